// Process entry of texkiln.
#include "app/command_line.h"

int main(int argc, char** argv) { return RunApplication(argc, argv); }
