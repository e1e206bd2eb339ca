/*
 * Puts into words where an image's options came from and how they differ from a base set. A rule's
 * text draws on two places: its record says which conditions are set, and the rules file, read
 * through IniStore, gives the name patterns. The difference list and the hash work on key and
 * value texts alone and need no store.
 */
#include "pipeline/options_source.h"

#include <utility>

#include "rules/ini_store.h"
#include "rules/rule_selection.h"
#include "rules/texture_options.h"

namespace {

struct SizeCondition {
    const char* name;
    int32_t TextureOptions::*member;
};

// The order here is the order in which size conditions appear in a rule's text.
constexpr SizeCondition kSizeConditions[] = {
    {"IfWidthEq", &TextureOptions::IfWidthEq},     {"IfHeightEq", &TextureOptions::IfHeightEq},
    {"IfWidthNEq", &TextureOptions::IfWidthNEq},   {"IfHeightNEq", &TextureOptions::IfHeightNEq},
    {"IfWidthLt", &TextureOptions::IfWidthLt},     {"IfHeightLt", &TextureOptions::IfHeightLt},
    {"IfWidthGt", &TextureOptions::IfWidthGt},     {"IfHeightGt", &TextureOptions::IfHeightGt},
    {"IfWidthLtEq", &TextureOptions::IfWidthLtEq}, {"IfHeightLtEq", &TextureOptions::IfHeightLtEq},
    {"IfWidthGtEq", &TextureOptions::IfWidthGtEq}, {"IfHeightGtEq", &TextureOptions::IfHeightGtEq},
};

}  // namespace

// index counts from 0, sections and text from 1: index 2 reads __RULE3 and gives "rule 3
// (IfWidthGt 512)" when that is its one condition.
std::string RuleChoice(const RuleSet& rules, const std::string& rulesPath, size_t index) {
    const TextureRule& rule = rules.At(index);
    const std::string section = "__RULE" + std::to_string(index + 1);
    std::string conditions;
    const auto add = [&](const std::string& text) { conditions += (conditions.empty() ? "" : ", ") + text; };
    // The record holds the patterns widened for PCRE; the file's own text is what the user wrote.
    const std::pair<const char*, const std::string*> patterns[] = {{"IfFilenameMatches", &rule.IfFilenameMatches},
                                                                   {"IfPathnameMatches", &rule.IfPathnameMatches}};
    for (const auto& [key, widened] : patterns) {
        char written[260];
        if (!widened->empty() && IniStore::GetString(rulesPath.c_str(), section.c_str(), key, written, nullptr)) {
            add(std::string(key) + " " + written);
        }
    }
    // A negative value means the condition is unset; 0 counts as set and is listed.
    for (const SizeCondition& c : kSizeConditions) {
        if (rule.*c.member >= 0) add(std::string(c.name) + " " + std::to_string(rule.*c.member));
    }
    return "rule " + std::to_string(index + 1) + " (" + conditions + ")";
}

std::string SectionChoice(const std::string& rulesPath, const std::string& baseName) {
    if (IniStore::HasSection(rulesPath.c_str(), baseName.c_str())) return "section [" + baseName + "]";
    return "defaults";
}

// Entries are paired by position and keys are not compared, so both lists need the same keys in
// the same order, with base at least as long as values.
std::string ChangedOptions(const OptionValues& values, const OptionValues& base) {
    std::string changed;
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].second == base[i].second) continue;
        if (!changed.empty()) changed += ' ';
        changed += values[i].first + "=" + values[i].second;
    }
    return changed;
}

uint64_t OptionsHash(const OptionValues& options) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const auto& [key, value] : options) {
        for (const std::string* text : {&key, &value}) {
            for (const char c : *text) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
            // The separators keep the split between key and value in the hash: without them "ab",
            // "c" and "a", "bc" would feed it the same bytes.
            hash = (hash ^ static_cast<uint8_t>(text == &key ? '=' : '\n')) * 0x100000001b3ull;
        }
    }
    return hash;
}
