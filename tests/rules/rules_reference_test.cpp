// docs/rules-file.md is tied to the code: its key tables list exactly the keys the key table knows
// (per-level keys as NameN), and its table of findings exactly the checker's kinds with their help.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "rules/rules_check.h"
#include "rules/texture_options.h"

namespace {

// The backticked first cells of the table rows between two headings.
std::set<std::string> FirstCells(const std::string& from, const std::string& to) {
    std::ifstream in(TEXKILN_SOURCE_DIR "/docs/rules-file.md");
    std::string line;
    bool inside = false;
    std::set<std::string> cells;
    while (std::getline(in, line)) {
        if (line.rfind(from, 0) == 0) inside = true;
        else if (line.rfind(to, 0) == 0) inside = false;
        if (!inside || line.rfind("| `", 0) != 0) continue;
        const size_t end = line.find('`', 3);
        cells.insert(line.substr(3, end - 3));
    }
    return cells;
}

TEST(RulesReference, ListsEveryKeyTheCodeKnowsAndNoOther) {
    std::set<std::string> known;
    for (const OptionKey& key : OptionKeys()) known.insert(key.level >= 0 ? key.stem + "N" : key.name);
    EXPECT_EQ(FirstCells("## Keys", "## Worked examples"), known);
}

TEST(RulesReference, ListsEveryKindOfFinding) {
    std::set<std::string> kinds;
    for (const RulesProblemKind& kind : RulesProblemKinds()) kinds.insert(kind.name);
    EXPECT_EQ(FirstCells("## What `texkiln --check` reports", "## End"), kinds);
    std::ifstream in(TEXKILN_SOURCE_DIR "/docs/rules-file.md");
    std::stringstream text;
    text << in.rdbuf();
    for (const RulesProblemKind& kind : RulesProblemKinds()) EXPECT_NE(text.str().find(kind.help), std::string::npos) << kind.name;
}

}  // namespace
