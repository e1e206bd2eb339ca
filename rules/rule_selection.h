// Rule selection: the numbered rules "__RULE1", "__RULE2", ... of a rules file, loaded in number
// order until the first missing number, each a copy of the job's defaults with its section applied.
// RuleSet::Match finds the first rule whose conditions all hold for an image (size conditions with
// the rule's value as the left operand; caseless full-match PCRE patterns on the name and the path).
// Patterns are compiled once, when the set is built; an invalid pattern never matches and says nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rules/texture_options.h"

class RuleSet {
public:
    RuleSet();
    ~RuleSet();
    RuleSet(RuleSet&&) noexcept;
    RuleSet& operator=(RuleSet&&) noexcept;

    // Appends every rule of rulesPath (loaded in IniStore) built over defaults.
    void Load(const char* rulesPath, const TextureOptions& defaults);

    size_t Count() const;
    // True when some rule has a size condition: only then may the image's size change a Match.
    bool TestsSize() const;
    const TextureRule& At(size_t index) const;

    // The first rule that holds, or nullptr; the rule lives as long as the set. A rule with no condition
    // set never holds. Nothing is logged: writing the rule's IfComment is the caller's part.
    // fullPath or name may be null (that condition is skipped).
    // The pathname pattern is tried against the native path and against it with every '/' as '\\'.
    const TextureRule* Match(const char* fullPath, const char* name, int32_t width, int32_t height) const;
    // One pattern of the rule at index alone, as Match tries it; false when the rule has none.
    bool FilenameMatches(size_t index, const char* name) const;
    bool PathnameMatches(size_t index, const char* fullPath) const;

private:
    struct Compiled;
    std::vector<TextureRule> rules_;
    std::vector<std::unique_ptr<Compiled>> compiled_;
};
