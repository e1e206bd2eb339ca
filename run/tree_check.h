// The rules-file checks that need the input tree: a pattern or a per-file section that no image
// matches, a per-file section every image of which a rule takes first, and two images that write
// one texture. The images are listed as a run lists them (a run's order, the flat or the kept
// folder layout); an image's size comes from its header (image/picture_size.h) and only when a
// rule tests sizes. Nothing is decoded or written.
#pragma once

#include <string>
#include <vector>

#include "rules/rules_check.h"
#include "run/run_status.h"

// Appends the tree's findings for the rules file checked as check.
void CheckRulesAgainstTree(const std::string& rulesPath, const RulesCheck& check, const std::string& inputFolder,
                           bool preserveHierarchy, std::vector<RulesFinding>* findings);
// The whole check: the file's findings and, with an input folder, the tree's, in line order.
std::vector<RulesFinding> CheckRules(const std::string& rulesPath, const std::string& inputFolder,
                                     bool preserveHierarchy);
// Under --strict, before the first image: every problem (no note) as a yellow log line, the tree's
// when the input folder exists, but texture collisions, which the run names as it replaces them.
// Nothing for a rules file that cannot be opened: the run says so.
size_t LogRulesProblems(const std::string& rulesPath, const std::string& inputFolder, bool preserveHierarchy,
                        RunStatus& out);
