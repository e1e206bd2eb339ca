/*
 * Turns the numbered sections of a rules file into ready-to-test rules and picks the first one
 * that holds for an image. Load fills two vectors in step, the options and their compiled
 * patterns, and Match walks both by one index, testing sizes before patterns. A local flag, seen,
 * records whether a rule had a condition to test at all.
 */
#include "rules/rule_selection.h"

#include <pcrecpp.h>

#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "rules/ini_store.h"

// The patterns of one rule, compiled when the set is loaded. A null pattern is a condition not set;
// a pattern that failed to compile is kept and never matches.
struct RuleSet::Compiled {
    std::unique_ptr<pcrecpp::RE> filename;
    std::unique_ptr<pcrecpp::RE> pathname;
};

namespace {

std::unique_ptr<pcrecpp::RE> Compile(const std::string& pattern) {
    if (pattern.empty()) return nullptr;
    return std::make_unique<pcrecpp::RE>(pattern, pcrecpp::RE_Options().set_caseless(true));
}

bool FullMatch(const pcrecpp::RE& re, std::string_view text) {
    if (!re.error().empty()) return false;
    return re.FullMatch(pcrecpp::StringPiece(text.data(), static_cast<int>(text.size())));
}

// Rules files written on Windows spell their path patterns with backslashes.
bool PathMatches(const pcrecpp::RE& re, const char* fullPath) {
    std::string_view native(fullPath);
    if (FullMatch(re, native)) return true;
    // Without a slash the second spelling would equal the first. The path tex/rock.png is tried
    // again as tex\rock.png.
    if (native.find('/') == std::string_view::npos) return false;
    std::string windows(native);
    for (char& c : windows)
        if (c == '/') c = '\\';
    return FullMatch(re, windows);
}

// The rule's value v is the left operand: IfWidthLt 256 holds for an image wider than 256.
bool SizeConditionsHold(const TextureRule& r, int32_t w, int32_t h, bool& seen) {
    struct Test {
        int32_t v;
        bool holds;
    };
    const Test tests[] = {
        {r.IfWidthEq, r.IfWidthEq == w},     {r.IfHeightEq, r.IfHeightEq == h},
        {r.IfWidthNEq, r.IfWidthNEq != w},   {r.IfHeightNEq, r.IfHeightNEq != h},
        {r.IfWidthLt, r.IfWidthLt < w},      {r.IfHeightLt, r.IfHeightLt < h},
        {r.IfWidthGt, r.IfWidthGt > w},      {r.IfHeightGt, r.IfHeightGt > h},
        {r.IfWidthLtEq, r.IfWidthLtEq <= w}, {r.IfHeightLtEq, r.IfHeightLtEq <= h},
        {r.IfWidthGtEq, r.IfWidthGtEq >= w}, {r.IfHeightGtEq, r.IfHeightGtEq >= h},
    };
    for (const Test& t : tests) {
        // Negative means not set, while 0 is a real condition. The table works out a result for
        // unset values too, so it has to be skipped here.
        if (t.v < 0) continue;
        // Raised before the result is looked at, so the caller learns of a condition even when it
        // fails; TestsSize relies on this.
        seen = true;
        if (!t.holds) return false;
    }
    return true;
}

}  // namespace

// Defaulted here, where Compiled is complete: the header only declares it, and destroying a
// unique_ptr to it needs the full type.
RuleSet::RuleSet() = default;
RuleSet::~RuleSet() = default;
RuleSet::RuleSet(RuleSet&&) noexcept = default;
RuleSet& RuleSet::operator=(RuleSet&&) noexcept = default;

void RuleSet::Load(const char* rulesPath, const TextureOptions& defaults) {
    char section[32];
    for (int64_t n = 1;; ++n) {
        std::snprintf(section, sizeof section, "__RULE%" PRId64, n);
        if (!IniStore::HasSection(rulesPath, section)) break;
        // A fresh copy each time, so no rule inherits keys from the one before it.
        TextureRule rule = defaults;
        rule.ApplySection(rulesPath, section);
        auto compiled = std::make_unique<Compiled>();
        // Compiled after the section is applied, so a pattern inherited from the defaults counts,
        // and before the rule is moved away below.
        compiled->filename = Compile(rule.IfFilenameMatches);
        compiled->pathname = Compile(rule.IfPathnameMatches);
        rules_.push_back(std::move(rule));
        compiled_.push_back(std::move(compiled));
    }
}

size_t RuleSet::Count() const { return rules_.size(); }

bool RuleSet::TestsSize() const {
    for (const TextureRule& rule : rules_) {
        bool seen = false;
        SizeConditionsHold(rule, 0, 0, seen);
        if (seen) return true;
    }
    return false;
}

const TextureRule& RuleSet::At(size_t index) const { return rules_.at(index); }

const TextureRule* RuleSet::Match(const char* fullPath, const char* name, int32_t width, int32_t height) const {
    for (size_t i = 0; i < rules_.size(); ++i) {
        const TextureRule& rule = rules_[i];
        const Compiled& c = *compiled_[i];
        bool seen = false;
        if (!SizeConditionsHold(rule, width, height, seen)) continue;
        if (name && c.filename) {
            seen = true;
            if (!FullMatch(*c.filename, name)) continue;
        }
        if (fullPath && c.pathname) {
            seen = true;
            if (!PathMatches(*c.pathname, fullPath)) continue;
        }
        // A null argument leaves seen alone: a rule with only a filename pattern is passed over
        // when name is null.
        if (seen) return &rule;
    }
    return nullptr;
}

bool RuleSet::FilenameMatches(size_t index, const char* name) const {
    const Compiled& c = *compiled_.at(index);
    return c.filename && FullMatch(*c.filename, name);
}

bool RuleSet::PathnameMatches(size_t index, const char* fullPath) const {
    const Compiled& c = *compiled_.at(index);
    return c.pathname && PathMatches(*c.pathname, fullPath);
}
