// texkiln-options-table: prints README.md's option table as the option table makes it, for
// scripts/options-table.sh. Built beside the program, never installed.
#include <cstdio>

#include "app/option_text.h"

int main() {
    std::fputs(OptionsMarkdown().c_str(), stdout);
    return 0;
}
