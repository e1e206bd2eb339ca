// Where an image's options came from, in the words of the --explain line and the run report, and
// what they change. A rule is named by its number and its conditions that are set, patterns as the
// rules file writes them; a per-file section only when the rules file has one for the image, else
// the run's defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class RuleSet;

// "rule 2 (IfWidthGtEq 16, IfHeightGtEq 16)" for the rule at index (0 is __RULE1) of the rules read
// from rulesPath.
std::string RuleChoice(const RuleSet& rules, const std::string& rulesPath, size_t index);
// "section [rock]" or "defaults".
std::string SectionChoice(const std::string& rulesPath, const std::string& baseName);
// Options as TextureOptions::Values spells them: made once per image, since making them cost more
// than anything else a report does per image but its pictures.
using OptionValues = std::vector<std::pair<std::string, std::string>>;
// "NumMips=1 HighQuality=no": each option whose value differs from defaults, in reading order.
std::string ChangedOptions(const OptionValues& chosen, const OptionValues& defaults);
// FNV-1a (64 bits) over every "key=value\n" of the options: equal options, equal hash. Made from
// Values(LaterFields::kOnlySet), so that fields added later leave the hash of every record that
// does not set them as it was.
uint64_t OptionsHash(const OptionValues& options);
