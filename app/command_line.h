// The process entry's two halves. RunApplication greets, initialises the upscaler and runs one
// mode: a command-line run when there are arguments, window mode otherwise; it returns the exit
// status, 0 on every path that returns. RunCommandLine handles "texkiln [/captureoutput]
// InputDirectory Options.cfg OutputDirectory": the usage text for any other argument count, one
// conversion run otherwise. It returns true only when there was nothing to run (window mode follows).
#pragma once

int RunApplication(int argc, char** argv);
bool RunCommandLine(int argc, char** argv);
