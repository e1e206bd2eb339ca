// The two texts made from the option table (option_table.h): the usage text the program prints
// for a command line it does not take, and the Markdown table of README.md's command-line section
// (scripts/options-table.sh writes it there; a test compares).
#pragma once

#include <string>

std::string UsageText();
std::string OptionsMarkdown();
