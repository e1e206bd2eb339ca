/*
 * Checks a rules file and reports, line by line, what in it will not act as written. The text is
 * scanned here with the same parsing rules as the store, because findings need line numbers,
 * leftovers and repeats; the values themselves come from IniStore and the option reader, so that
 * both views can be compared. CheckRulesFile drives it all: it reads the bytes, scans them,
 * rejects what is no rules file, loads the store, runs a Checker over the sections, releases the
 * store and sorts the findings. Each finding's text is a template from one table with its numbered
 * marks filled in.
 */
#include "rules/rules_check.h"

#include <pcrecpp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/platform.h"
#include "rules/ini_store.h"
#include "rules/rule_selection.h"
#include "rules/texture_options.h"

namespace {

// The marks {1}, {2}, ... stand for the words given to MakeFinding, by position, so a changed
// message must keep step with each place that raises it. The first entry is also what KindOf falls
// back to. The entries whose explanation begins "Only with the input folder" are not raised by
// Checker, which sees the rules file alone.
constexpr RulesProblemKind kKinds[] = {
    {RulesProblem::Unreadable, "unreadable", false, false, "cannot open rules file: {1}",
     "The file cannot be read; a run says \"Could not open rules file\" and treats nothing."},
    {RulesProblem::NotRulesFile, "not-rules-file", false, false, "is not a rules file ({1}): nothing in it is read",
     "Binary data, or text without a single [section] line, e.g. an image given in the rules file's place."},
    {RulesProblem::KeyBeforeSection, "key-before-section", false, false, "{1} stands before any [section] and is never read",
     "Only keys below a [section] line are read."},
    {RulesProblem::UnknownKey, "unknown-key", false, false, "unknown key {1}: no option reads it{2}",
     "A misspelt key is not read at all; the nearest known key is named."},
    {RulesProblem::KeyDoesNothing, "key-does-nothing", false, false, "{1} does nothing in [{2}]: {3}",
     "Conditions and IfComment work in numbered rules only; in a per-file section they are never read."},
    {RulesProblem::KeyInDefaults, "key-in-defaults", false, false, "{1} in [{2}] {3}",
     "Every rule starts from the defaults section, so a condition there becomes a condition of every rule."},
    {RulesProblem::NoEquals, "no-equals", false, false, "{1} has no '=' and sets nothing",
     "A key line is KEY = VALUE; without '=' the key counts as not set."},
    {RulesProblem::TextAfterValue, "text-after-value", false, false,
     "{1} = {2}: the text after it ('{3}') is ignored; a value ends at its first blank unless quoted",
     "Quote a value with blanks in it (\"...\" or '...'); start a comment with ; or //."},
    {RulesProblem::NotANumber, "not-a-number", false, false, "{1} = {2} is not a {3}: it is read as {4}",
     "A number is read as far as it goes: abc is 0, 1.5 is 1 for a whole-number key, then forced into range."},
    {RulesProblem::OutOfRange, "out-of-range", false, false, "{1} = {2} is out of range ({3}): it is forced to {4}",
     "Values outside a key's range are replaced as its range says; the table of keys gives every range."},
    {RulesProblem::NotYesNo, "not-yes-no", false, false,
     "{1} = {2} is neither yes nor no (only the first character counts: 1 T Y for yes, 0 F N for no): {1} stays {3}",
     "on and off start with neither: write yes or no."},
    {RulesProblem::SurprisingValue, "surprising-value", false, false, "{1} = {2} {3}",
     "A value that is read as written but does something else than it seems."},
    {RulesProblem::NearReservedSection, "near-reserved-section", false, false,
     "[{1}] is not [{2}]: it is read only as the section of an image named '{1}'",
     "Reserved names are __DEFAULT_KVNDXTOPTIONS__ and __RULE1, __RULE2, ... without leading zeros."},
    {RulesProblem::RuleAfterGap, "rule-after-gap", false, false,
     "[{1}] is never read: there is no [__RULE{2}], and rules are read from __RULE1 up to the first missing number",
     "Number the rules without gaps."},
    {RulesProblem::DuplicateSection, "duplicate-section", false, false,
     "[{1}] appears again (first at line {2}): its keys join that section, and a key set in both keeps its first value",
     "Write each section once."},
    {RulesProblem::DuplicateKey, "duplicate-key", false, false, "{1} is set again in [{2}]: line {3} is used, this line is not",
     "The first value of a key in a section wins."},
    {RulesProblem::SectionWithExtension, "section-with-extension", false, false,
     "[{1}] is never used: a per-file section is named after the image without its last extension, [{2}]",
     "rock.png is ruled by [rock]; tree.bark.tga by [tree.bark]."},
    {RulesProblem::RuleWithoutCondition, "rule-without-condition", false, false, "[{1}] has no condition and never matches",
     "A rule needs at least one size condition or pattern."},
    {RulesProblem::ImpossibleSize, "impossible-size", false, false, "[{1}] can never match: no {2} is {3}",
     "Its size conditions exclude each other; mind that a size value is the left operand."},
    {RulesProblem::SizeMeaning, "size-meaning", true, false,
     "{1} in [{2}] {3} images {4} (a size value is the left operand: {5})",
     "Says in words which sizes a rule's size conditions match."},
    {RulesProblem::DdsOnly, "dds-only", true, false, "{1} only acts with --dds{2}",
     "DdsFormat and DdsSrgb shape the .dds copy a run with --dds writes; without it they change nothing."},
    {RulesProblem::PatternError, "pattern-error", false, false, "{1} = {2} does not compile ({3}): the rule never matches",
     "Patterns are PCRE after every * has become .*; a bracket or parenthesis left open breaks them."},
    {RulesProblem::PatternExtension, "pattern-extension", false, false,
     "{1} = {2} looks for the extension '{3}', but names are matched without it: write {4}",
     "IfFilenameMatches sees rock_n for rock_n.png."},
    {RulesProblem::PatternMatchesNothing, "pattern-matches-nothing", false, true, "{1} = {2} matches no image of {3}",
     "Only with the input folder: the pattern holds for no image there."},
    {RulesProblem::SectionMatchesNothing, "section-matches-nothing", false, true, "[{1}] matches no image of {2}",
     "Only with the input folder: no image there has that name."},
    {RulesProblem::SectionShadowed, "section-shadowed", false, true, "[{1}] is never used: [{2}] matches {3} first",
     "Only with the input folder: a rule that holds for an image replaces its per-file section."},
    {RulesProblem::TextureCollision, "texture-collision", false, true, "{1} and {2} both write {3}: the later replaces the earlier",
     "Only with the input folder: texture names drop the folder and everything from the first dot."},
};

constexpr const char* kDefaultsSection = "__DEFAULT_KVNDXTOPTIONS__";
// The extensions a run lists as source images.
constexpr const char* kImageExtensions[] = {"jpeg", "tiff", "bmp", "dds", "gif", "jpe", "jp2",
                                            "jpg",  "pic",  "png", "tga", "tif"};

std::string Lower(std::string text) {
    // The cast to unsigned char is needed: tolower is undefined for negative values other than
    // EOF, and bytes from 0x80 up can be negative as char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Edits (insert, delete, change, swap of neighbours) from a to b, letter case ignored.
size_t Distance(const std::string& a0, const std::string& b0) {
    const std::string a = Lower(a0), b = Lower(b0);
    // d[i][j] is the number of edits from the first i characters of a to the first j of b. The
    // first row and column are pure inserts and deletes.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two swapped neighbours count as one edit: "wdith" is 1 away from "width", where
            // changes alone would make it 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// As the store's parser sees a character: everything up to the space and every byte from 0x80 up
// is a blank, the line feed never.
bool IsBlank(char c) { return static_cast<signed char>(c) <= 32 && c != '\n'; }

// One key line as written. The key keeps its letter case, so comparisons go through Lower, and the
// value has lost its quotes.
struct KeyLine {
    int line = 0;
    std::string key;
    bool hasEquals = false;
    bool dropped = false;  // a value starting with "null": the line is not stored
    std::string value;
    std::string after;     // what follows the value on its line
};

// A section gathers the keys of each header that repeats its name, whatever the letter case.
struct Section {
    std::string name;  // as first written
    int line = 0;
    std::vector<KeyLine> keys;  // of every header with this name, in file order
};

// The file's lines as the store parses them.
struct Scan {
    std::vector<Section> sections;  // [0] is the text before any header
    // Lowercased name to index in sections. The text before the first header has no entry here.
    std::map<std::string, size_t> byName;
    std::vector<std::pair<int, size_t>> repeats;  // a header line that repeats a section, and it
};

Scan ScanText(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    // Only the carriage return of a CR LF pair is removed. One standing alone stays in the text
    // and counts as a blank.
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
    Scan scan;
    // Entry 0 must exist before the first header is met, so that early keys have a place to go and
    // real sections start at index 1.
    scan.sections.push_back(Section{});
    size_t current = 0;
    int number = 0;
    for (size_t from = 0; from < text.size();) {
        size_t eol = text.find('\n', from);
        if (eol == std::string::npos) eol = text.size();
        // Blank and comment lines are counted too, so the numbers agree with those of a text
        // editor.
        ++number;
        size_t p = from;
        const size_t lineEnd = eol;
        // Moved on before the line is looked at, so that each continue below goes to the next line
        // instead of repeating this one.
        from = eol + 1;
        while (p < lineEnd && IsBlank(text[p])) ++p;
        // A comment needs two slashes; a single one starts a key.
        if (p == lineEnd || text[p] == ';' || (text[p] == '/' && p + 1 < lineEnd && text[p + 1] == '/')) continue;
        if (text[p] == '[') {
            // A header without its closing bracket takes the rest of the line as its name. A
            // bracket found on a later line does not count.
            size_t close = text.find(']', p + 1);
            if (close == std::string::npos || close > lineEnd) close = lineEnd;
            std::string name = text.substr(p + 1, close - p - 1);
            // Names are handed to the store as C strings, which end at the first zero byte, so the
            // name is cut there as well.
            if (const size_t zero = name.find('\0'); zero != std::string::npos) name.resize(zero);
            // try_emplace leaves an existing entry untouched. For a new name the stored index is
            // that of the section pushed just below; for a repeated one it is the first section,
            // which then receives the keys that follow.
            const auto [it, added] = scan.byName.try_emplace(Lower(name), scan.sections.size());
            if (added) {
                scan.sections.push_back(Section{name, number, {}});
            } else {
                scan.repeats.emplace_back(number, it->second);
            }
            current = it->second;
            continue;
        }
        KeyLine k;
        k.line = number;
        const size_t keyStart = p;
        while (p < lineEnd && !IsBlank(text[p]) && text[p] != '=') ++p;
        k.key = text.substr(keyStart, p - keyStart);
        // The search starts where the key ended and passes over anything in between: "My Key = 1"
        // gives the key "My" and the value "1".
        const size_t eq = text.find('=', p);
        // Without '=' the whole line counts as used up, which leaves both value and after empty.
        size_t valueEnd = lineEnd;
        if (eq != std::string::npos && eq < lineEnd) {
            k.hasEquals = true;
            size_t v = eq + 1;
            while (v < lineEnd && IsBlank(text[v])) ++v;
            // Only the first four characters are compared, so "nullable" is dropped as well. A
            // quoted "null" is not, since its first character is the quote.
            k.dropped = lineEnd - v >= 4 && Lower(text.substr(v, 4)) == "null";
            // The value ends at the same kind of quote or, when that is missing, at the end of the
            // line. From KEY = "a b" c come the value a b and the leftover c.
            if (v < lineEnd && (text[v] == '"' || text[v] == '\'')) {
                const char quote = text[v++];
                size_t close = text.find(quote, v);
                if (close == std::string::npos || close > lineEnd) close = lineEnd;
                k.value = text.substr(v, close - v);
                valueEnd = close < lineEnd ? close + 1 : lineEnd;
            } else {
                // Only a blank ends an unquoted value. "2 ; half" gives the value 2 and the
                // leftover "; half", while "2;half" is one value.
                valueEnd = v;
                while (valueEnd < lineEnd && !IsBlank(text[valueEnd])) ++valueEnd;
                k.value = text.substr(v, valueEnd - v);
            }
        }
        size_t rest = valueEnd;
        while (rest < lineEnd && IsBlank(text[rest])) ++rest;
        // The leftover is kept with its comment sign; CheckKey decides whether it is a comment or
        // lost text.
        k.after = text.substr(rest, lineEnd - rest);
        while (!k.after.empty() && IsBlank(k.after.back())) k.after.pop_back();
        scan.sections[current].keys.push_back(std::move(k));
    }
    return scan;
}

// Binary data, or no header at all: one reason, else empty.
std::string NotRulesText(const std::string& raw, const Scan& scan) {
    size_t control = 0;
    // At most the first 64 KiB are judged, which bounds the work on a large file given by mistake.
    const size_t sample = std::min<size_t>(raw.size(), 65536);
    for (size_t i = 0; i < sample; ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == 0) return "binary data";
        if (c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++control;
    }
    // More than one control character in twenty means binary: of 1000 bytes, 50 still pass and 51
    // do not. An empty file passes, as 0 is not above 0.
    if (control * 20 > sample) return "binary data";
    // An empty or comment-only file is a file of defaults; keys with no section at all are not.
    if (scan.sections.size() == 1 && !scan.sections[0].keys.empty()) return "no [section] line";
    return "";
}

// A rule's number when the name is exactly one a run reads ("__rule7"), else 0.
long RuleNumber(const std::string& lowerName) {
    // Expects a lowercased name. The first digit must be 1 to 9 because the loader writes plain
    // numbers: "__rule07" gives 0, as the loader looks for __RULE7.
    if (lowerName.size() < 7 || lowerName.compare(0, 6, "__rule") != 0 || lowerName[6] < '1' || lowerName[6] > '9') return 0;
    for (size_t i = 6; i < lowerName.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(lowerName[i]))) return 0;
    // Fifteen characters are the prefix of six and nine digits, so the number fits a long even
    // where that has 32 bits.
    if (lowerName.size() > 15) return 0;
    return std::strtol(lowerName.c_str() + 6, nullptr, 10);
}

// The reserved name a section is one edit from, or empty.
std::string NearReserved(const std::string& name) {
    const std::string lower = Lower(name);
    // An exact reserved name is right as it stands, so it must not be reported as a near miss.
    if (lower == Lower(kDefaultsSection) || RuleNumber(lower) > 0) return "";
    if (Distance(lower, kDefaultsSection) <= 1) return kDefaultsSection;
    // The trailing digits are split off so that a mistake in the word is measured apart from the
    // number.
    size_t digits = lower.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(lower[digits - 1]))) --digits;
    const std::string stem = lower.substr(0, digits);
    if (stem.size() < 4 || Distance(stem, "__rule") > 1) return "";
    // For "_RULE3" the stem "_rule" is one edit away and the answer is __RULE3. "__RULE07" has a
    // perfect stem and gives __RULE7. With no number, or with 0, the answer is __RULE1.
    const long n = digits < lower.size() ? std::strtol(lower.c_str() + digits, nullptr, 10) : 0;
    return "__RULE" + std::to_string(n > 0 ? n : 1);
}

std::string Suggestion(const std::string& key) {
    const OptionKey* best = nullptr;
    size_t bestDistance = SIZE_MAX;
    for (const OptionKey& k : OptionKeys()) {
        const size_t d = Distance(key, k.name);
        // Only a strictly smaller distance replaces the best so far, so among equals the earlier
        // key in OptionKeys is named.
        if (d < bestDistance) bestDistance = d, best = &k;
    }
    // Keys of up to 10 characters may be 2 edits off and longer ones 3; beyond that a guess would
    // be noise. The result is empty then, and the message simply ends after its first part.
    const size_t allowed = key.size() > 10 ? 3 : 2;
    return best && bestDistance <= allowed ? ", did you mean " + best->name + "?" : "";
}

// True when text is a whole number or number as written (blanks before it allowed).
bool IsNumberText(const std::string& text, bool whole) {
    const char* s = text.c_str();
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    // For a whole number, an optional sign and at least one digit must reach the end of the text:
    // "-5" passes, "1.5" and "12px" do not.
    if (whole) {
        if (*s == '+' || *s == '-') ++s;
        if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
        while (std::isdigit(static_cast<unsigned char>(*s))) ++s;
        return *s == '\0';
    }
    char* end = nullptr;
    errno = 0;
    std::strtod(s, &end);
    // strtod must have used at least one character and all of them: "1e5" passes, "1.5x" does not.
    // Size is not judged here; CheckKey finds values that were forced into range.
    return end != s && *end == '\0';
}

// Ties a size key to its field and its wording, so CheckRule can walk all size conditions in one
// loop through the member pointer.
struct SizeTest {
    const char* key;
    int32_t TextureOptions::*member;
    bool width;
    const char* words;  // with the value
};

// The wording turns the comparison round because the rule's value is the left operand: IfWidthLt =
// 256 means 256 < width, hence "more than 256 wide". It must agree with SizeConditionsHold in rule
// selection.
constexpr SizeTest kSizeTests[] = {
    {"IfWidthEq", &TextureOptions::IfWidthEq, true, "exactly {v} wide"},
    {"IfHeightEq", &TextureOptions::IfHeightEq, false, "exactly {v} high"},
    {"IfWidthNEq", &TextureOptions::IfWidthNEq, true, "not {v} wide"},
    {"IfHeightNEq", &TextureOptions::IfHeightNEq, false, "not {v} high"},
    {"IfWidthLt", &TextureOptions::IfWidthLt, true, "more than {v} wide"},
    {"IfHeightLt", &TextureOptions::IfHeightLt, false, "more than {v} high"},
    {"IfWidthGt", &TextureOptions::IfWidthGt, true, "less than {v} wide"},
    {"IfHeightGt", &TextureOptions::IfHeightGt, false, "less than {v} high"},
    {"IfWidthLtEq", &TextureOptions::IfWidthLtEq, true, "at least {v} wide"},
    {"IfHeightLtEq", &TextureOptions::IfHeightLtEq, false, "at least {v} high"},
    {"IfWidthGtEq", &TextureOptions::IfWidthGtEq, true, "at most {v} wide"},
    {"IfHeightGtEq", &TextureOptions::IfHeightGtEq, false, "at most {v} high"},
};

// The operator each condition applies with the value on the left.
const char* OperatorOf(const std::string& key) {
    const std::string k = Lower(key);
    if (k.ends_with("neq")) return "!=";
    if (k.ends_with("lteq")) return "<=";
    if (k.ends_with("gteq")) return ">=";
    if (k.ends_with("lt")) return "<";
    if (k.ends_with("gt")) return ">";
    // What is left is plain Eq. A size key with a new ending would land here too, so it needs its
    // own test above.
    return "==";
}

// Goes on after each replacement and never looks into the inserted text, so a word that contains
// its own mark cannot loop. what must not be empty, or the search would stay in one place forever.
std::string Replaced(const std::string& text, const std::string& what, const std::string& with) {
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from).append(with);
        from = at + what.size();
    }
    return out.append(text, from, std::string::npos);
}

// Judges the sections of one scanned file. The file must be loaded in IniStore for as long as Run
// works, since the values are read through it. An object serves one Run: rules are appended and
// the findings handed out at the end.
class Checker {
public:
    Checker(const std::string& path, const Scan& scan) : path_(path), scan_(scan) {}

    void Run(RulesCheck& out) {
        // The defaults have to be complete before the rules are loaded, because each rule starts
        // as a copy of them.
        defaults_.ApplySection(path_.c_str(), kDefaultsSection);
        rules_.Load(path_.c_str(), defaults_);
        // Follows the loader's count. With rules 1, 2 and 4 the loop stops at 3, so firstMissing_
        // is 3 and __RULE4 is one that no run reads. With no rule 1 it is set to 1 below.
        for (long n = 1; scan_.byName.count("__rule" + std::to_string(n)); ++n) firstMissing_ = n + 1;
        if (firstMissing_ == 0) firstMissing_ = 1;
        // Reported at the repeating header, with the line of the first as a word. The keys under
        // it are judged with the first section, where the scan put them.
        for (const auto& [line, index] : scan_.repeats) {
            Add(RulesProblem::DuplicateSection, line, {scan_.sections[index].name, std::to_string(scan_.sections[index].line)});
        }
        for (size_t i = 0; i < scan_.sections.size(); ++i) CheckSection(i, out.map);
        findings_.swap(out.findings);
    }

private:
    // What a section is to a run. It decides which keys make sense in it and what its values are
    // built over.
    enum class Role { BeforeAny, Defaults, Rule, UnreadRule, File };

    void Add(RulesProblem kind, int line, std::initializer_list<std::string> words) {
        findings_.push_back(MakeFinding(kind, line, words));
    }

    void CheckSection(size_t index, RulesFileMap& map) {
        const Section& s = scan_.sections[index];
        const std::string lower = Lower(s.name);
        const long number = RuleNumber(lower);
        Role role = Role::File;
        // The index decides and not the empty name, since a header "[]" has an empty name too.
        if (index == 0) role = Role::BeforeAny;
        else if (lower == Lower(kDefaultsSection)) role = Role::Defaults;
        else if (number > 0 && number < firstMissing_) role = Role::Rule;
        else if (number > 0) role = Role::UnreadRule;

        if (role == Role::UnreadRule) Add(RulesProblem::RuleAfterGap, s.line, {s.name, std::to_string(firstMissing_)});
        if (role == Role::File) {
            // A near-reserved name is reported first and alone. Only a name that passes both tests
            // goes into the map as a per-file section.
            const std::string reserved = NearReserved(s.name);
            if (!reserved.empty()) {
                Add(RulesProblem::NearReservedSection, s.line, {s.name, reserved});
            } else if (const size_t dot = s.name.rfind('.'); dot != std::string::npos && IsExtension(s.name.substr(dot + 1))) {
                Add(RulesProblem::SectionWithExtension, s.line, {s.name, s.name.substr(0, dot)});
            } else {
                map.fileSections.emplace_back(s.name, s.line);
            }
        }

        // The defaults section is read over built-in values, the others over the finished
        // defaults, just as Run and RuleSet::Load do. base keeps the state before the section,
        // record the state after it.
        TextureOptions record = role == Role::Defaults ? TextureOptions{} : defaults_;
        const TextureOptions base = record;
        if (role != Role::BeforeAny) record.ApplySection(path_.c_str(), s.name.c_str());
        // Lowercased key to the line of its first use. It finds duplicates here and later tells
        // CheckRule which conditions the section sets itself.
        std::map<std::string, int> firstLine;
        for (const KeyLine& k : s.keys) {
            if (role == Role::BeforeAny) {
                Add(RulesProblem::KeyBeforeSection, k.line, {k.key});
                continue;
            }
            // Skipped before the key is noted: the store holds no such line, so a later line with
            // the same key is the one in force and not a duplicate.
            if (k.dropped) continue;
            const auto [seen, first] = firstLine.try_emplace(Lower(k.key), k.line);
            if (!first) {
                // A line that loses to an earlier one has no effect, so nothing else about it is
                // judged.
                Add(RulesProblem::DuplicateKey, k.line, {k.key, s.name, std::to_string(seen->second)});
                continue;
            }
            const OptionKey* key = FindOptionKey(k.key);
            if (!key) {
                Add(RulesProblem::UnknownKey, k.line, {k.key, Suggestion(k.key)});
                continue;
            }
            CheckKey(role, s, k, *key, base, record);
        }
        // Rules are numbered from 1 and stored from 0. The role holds only for numbers below
        // firstMissing_, which keeps the index within the loaded rules.
        if (role == Role::Rule) CheckRule(static_cast<size_t>(number - 1), s, firstLine, map);
    }

    // Goes from the key's place to its form and then to its value. A finding about the place does
    // not end the check, but a missing '=' does, as there is no value to judge.
    void CheckKey(Role role, const Section& s, const KeyLine& k, const OptionKey& key, const TextureOptions& base,
                  const TextureOptions& record) {
        if (key.group == OptionKeyGroup::Condition) {
            const bool comment = Lower(key.name) == "ifcomment";
            if (role == Role::File) {
                Add(RulesProblem::KeyDoesNothing, k.line,
                    {k.key, s.name, comment ? "a comment is written for a numbered rule only"
                                            : "only numbered rules test conditions"});
            } else if (role == Role::Defaults) {
                Add(RulesProblem::KeyInDefaults, k.line,
                    {k.key, s.name, comment ? "becomes the comment of every rule without its own"
                                            : "becomes a condition of every rule"});
            }
        }
        if (!k.hasEquals) {
            Add(RulesProblem::NoEquals, k.line, {k.key});
            return;
        }
        // Leftover text is harmless only when it starts as a comment: "2 ; half" passes, "2 half"
        // is reported with "half" as lost.
        if (!k.after.empty() && k.after[0] != ';' && k.after.compare(0, 2, "//") != 0) {
            Add(RulesProblem::TextAfterValue, k.line, {k.key, k.value, k.after});
        }
        // Must come before the yes/no test: strchr would take the end of an empty text for a
        // match.
        if (k.value.empty()) return;
        const std::string read = ReadOptionValue(record, key, k.value.c_str());
        if (Lower(key.name).starts_with("dds")) {
            // Looks at the finished record and not at this line alone, so a DdsFormat from the
            // defaults or from further down the section counts.
            const bool noSrgbForm = Lower(key.name) == "ddssrgb" && record.DdsSrgb &&
                                    (record.DdsFormat == DdsCopyFormat::kBc4 || record.DdsFormat == DdsCopyFormat::kBc5);
            Add(RulesProblem::DdsOnly, k.line,
                {k.key, noSrgbForm ? ", and BC4 and BC5 have no sRGB form: their header stays UNORM" : ""});
        }
        switch (key.type) {
            case OptionKeyType::Bool:
                if (!std::strchr("1TtYy0FfNn", k.value[0])) {
                    // An unrecognised word changes nothing, so the message shows the value from
                    // before the section.
                    Add(RulesProblem::NotYesNo, k.line, {k.key, k.value, OptionValue(base, key)});
                }
                return;
            case OptionKeyType::Int:
            case OptionKeyType::Float: {
                const bool whole = key.type == OptionKeyType::Int;
                if (!IsNumberText(k.value, whole)) {
                    Add(RulesProblem::NotANumber, k.line, {k.key, k.value, whole ? "whole number" : "number", read});
                    return;
                }
                // The same text read without the key's range. If the two results differ, the range
                // has changed the value. Comparing results and not spelling keeps "1.50" from
                // being reported against 1.5.
                const std::string asWritten =
                    whole ? std::to_string(IniStore::ReadInt(k.value.c_str())) : ReadFloatText(k.value);
                if (read != asWritten) {
                    Add(RulesProblem::OutOfRange, k.line, {k.key, k.value, key.range, read});
                    return;
                }
                Surprising(k, key);
                return;
            }
            case OptionKeyType::Choice:
                // Letter case is ignored, so a choice written in another case is not reported as
                // replaced.
                if (Lower(read) != Lower(k.value)) Add(RulesProblem::OutOfRange, k.line, {k.key, k.value, key.range, read});
                return;
            case OptionKeyType::Text: return;
        }
    }

    static std::string ReadFloatText(const std::string& value) {
        char text[32];
        // This text is compared with the one from ReadOptionValue, so both must be formatted
        // alike; otherwise a value within range would be reported as forced.
        std::snprintf(text, sizeof text, "%g", static_cast<double>(IniStore::ReadFloat(value.c_str())));
        return text;
    }

    // Reached only by numbers that are well formed and within range, so it looks at the meaning
    // alone.
    void Surprising(const KeyLine& k, const OptionKey& key) {
        const int32_t v = IniStore::ReadInt(k.value.c_str());
        if (key.group == OptionKeyGroup::Condition && v < 0) {
            Add(RulesProblem::SurprisingValue, k.line, {k.key, k.value, "sets no condition: a negative size means not set"});
        } else if ((Lower(key.name) == "prescalex" || Lower(key.name) == "prescaley") && (v == 0 || v == 1)) {
            Add(RulesProblem::SurprisingValue, k.line, {k.key, k.value, "scales nothing: only a size above 1 does"});
        }
    }

    // Works on the loaded rule, which includes conditions inherited from the defaults, and uses
    // lines to tell which of them the section wrote itself.
    void CheckRule(size_t index, const Section& s, const std::map<std::string, int>& lines, RulesFileMap& map) {
        const TextureRule& rule = rules_.At(index);
        const auto lineOf = [&](const char* key) {
            const auto found = lines.find(Lower(key));
            // 0 marks a key that this section does not set. Findings about such a condition point
            // to the section's header instead.
            return found == lines.end() ? 0 : found->second;
        };
        map.rules.push_back({s.line, lineOf("IfFilenameMatches"), lineOf("IfPathnameMatches")});

        bool any = !rule.IfFilenameMatches.empty() || !rule.IfPathnameMatches.empty();
        std::string set, words, example;
        int firstLine = 0;
        // The sizes still possible, inclusive, with index 0 for width and 1 for height. 64 bits
        // leave room for one more than the largest 32-bit value.
        int64_t lo[2] = {1, INT32_MAX}, hi[2] = {INT32_MAX, INT32_MAX};
        lo[1] = 1;
        int64_t eq[2] = {-1, -1};
        std::vector<int64_t> neq[2];
        for (const SizeTest& t : kSizeTests) {
            const int32_t v = rule.*t.member;
            if (v < 0) continue;
            any = true;
            const int side = t.width ? 0 : 1;
            const int line = lineOf(t.key);
            if (line > 0 && (firstLine == 0 || line < firstLine)) firstLine = line;
            set += (set.empty() ? "" : ", ") + std::string(t.key) + " = " + std::to_string(v);
            words += (words.empty() ? "" : " and ") + Replaced(t.words, "{v}", std::to_string(v));
            if (example.empty()) {
                // The first condition found serves as the example in the note, e.g. "256 < width".
                example = std::to_string(v) + " " + OperatorOf(t.key) + (t.width ? " width" : " height");
            }
            const std::string k = Lower(t.key);
            // Each condition narrows one end of the range. IfWidthLt = 256 raises the lowest width
            // to 257 and IfWidthGt = 512 lowers the highest to 511; the forms with Eq keep the
            // value itself.
            if (k.ends_with("lteq")) lo[side] = std::max<int64_t>(lo[side], v);
            else if (k.ends_with("gteq")) hi[side] = std::min<int64_t>(hi[side], v);
            else if (k.ends_with("lt")) lo[side] = std::max<int64_t>(lo[side], int64_t{v} + 1);
            else if (k.ends_with("gt")) hi[side] = std::min<int64_t>(hi[side], int64_t{v} - 1);
            else if (k.ends_with("neq")) neq[side].push_back(v);
            else eq[side] = v;
        }
        if (!any) {
            Add(RulesProblem::RuleWithoutCondition, s.line, {s.name});
            return;
        }
        if (!set.empty()) {
            // Conditions are joined with commas, so a comma means more than one and the verb
            // becomes plural.
            const bool several = set.find(',') != std::string::npos;
            Add(RulesProblem::SizeMeaning, firstLine > 0 ? firstLine : s.line,
                {set, s.name, several ? "match" : "matches", words, example});
            for (int side = 0; side < 2; ++side) {
                int64_t a = lo[side], b = hi[side];
                // An exact size closes the range from both ends. For IfWidthEq = 0 the low end
                // stays 1 and the high end becomes 0, so no image fits.
                if (eq[side] >= 0) a = std::max(a, eq[side]), b = std::min(b, eq[side]);
                bool empty = a > b;
                // An excluded size can empty the range only when a single size is left: at least
                // 64, at most 64 and not 64 leaves nothing. A wider range keeps other sizes.
                if (!empty && a == b && std::find(neq[side].begin(), neq[side].end(), a) != neq[side].end()) empty = true;
                if (empty) {
                    std::string what;
                    // Collected again for this side alone, because words mixes width and height.
                    for (const SizeTest& t : kSizeTests) {
                        if ((t.width ? 0 : 1) != side || rule.*t.member < 0) continue;
                        what += (what.empty() ? "" : " and ") + Replaced(t.words, "{v}", std::to_string(rule.*t.member));
                    }
                    Add(RulesProblem::ImpossibleSize, firstLine > 0 ? firstLine : s.line,
                        {s.name, "image", what});
                }
            }
        }
        CheckPattern(s, "IfFilenameMatches", rule.IfFilenameMatches, lineOf("IfFilenameMatches"), true);
        CheckPattern(s, "IfPathnameMatches", rule.IfPathnameMatches, lineOf("IfPathnameMatches"), false);
    }

    // widened is the pattern as the rule holds it and is what gets compiled. The text as written
    // is fetched from the store, so that messages show what stands in the file.
    void CheckPattern(const Section& s, const char* key, const std::string& widened, int line, bool isName) {
        if (widened.empty()) return;
        char written[260];
        const char* section = line > 0 ? s.name.c_str() : kDefaultsSection;
        if (!IniStore::GetString(path_.c_str(), section, key, written, nullptr)) return;
        if (line == 0) line = s.line;
        // The options must be the same as those RuleSet compiles with, or this verdict could
        // differ from what a run does.
        const pcrecpp::RE re(widened, pcrecpp::RE_Options().set_caseless(true));
        if (!re.error().empty()) {
            Add(RulesProblem::PatternError, line, {key, written, re.error()});
            return;
        }
        // The extension test concerns names only, since those are matched without one.
        if (!isName) return;
        const std::string text = written;
        const size_t dot = text.rfind('.');
        if (dot == std::string::npos) return;
        std::string ext = text.substr(dot);
        // For *_n\.png$ the last dot leaves "png$", and dropping the closing signs gives "png", a
        // known extension.
        std::string tail = ext.substr(1);
        while (!tail.empty() && (tail.back() == '$' || tail.back() == ')')) tail.pop_back();
        // A backslash that escapes the dot belongs to the part to remove: from *_n\.png$ the
        // advice becomes *_n, with no stray backslash at the end.
        const size_t cut = dot > 0 && text[dot - 1] == '\\' ? dot - 1 : dot;
        if (tail == "*" || IsExtension(tail)) {
            Add(RulesProblem::PatternExtension, line, {key, text, text.substr(cut), text.substr(0, cut)});
        }
    }

    // Takes the extension without its dot and compares it whole, ignoring letter case.
    static bool IsExtension(const std::string& text) {
        const std::string lower = Lower(text);
        return std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                           [&](const char* e) { return lower == e; });
    }

    // Both references belong to the caller and must outlive the object.
    const std::string& path_;
    const Scan& scan_;
    TextureOptions defaults_;
    RuleSet rules_;
    // The lowest rule number the file has no section for; 0 until Run has worked it out.
    long firstMissing_ = 0;
    std::vector<RulesFinding> findings_;
};

}  // namespace

// The table has static storage, so the span stays valid for the whole program.
std::span<const RulesProblemKind> RulesProblemKinds() { return kKinds; }

const RulesProblemKind& KindOf(RulesProblem kind) {
    for (const RulesProblemKind& k : kKinds)
        if (k.id == kind) return k;
    return kKinds[0];
}

RulesFinding MakeFinding(RulesProblem kind, int line, std::initializer_list<std::string> words) {
    std::string text = KindOf(kind).message;
    int n = 1;
    for (const std::string& word : words) {
        // Built by appending: GCC 12 warns falsely on "{" + std::string at -O3.
        std::string mark(1, '{');
        mark.append(std::to_string(n++)).push_back('}');
        // Each occurrence of a mark is filled, which the yes/no message needs as it uses {1}
        // twice. An empty word removes its mark.
        text = Replaced(text, mark, word);
    }
    return RulesFinding{kind, line, text};
}

bool IsProblem(const RulesFinding& finding) { return !KindOf(finding.kind).note; }

// Gives "rules.ini:12: text", or "rules.ini: text" for a finding about the whole file, whose line
// is 0. Notes get "note: " before the text.
std::string FindingLine(const std::string& path, const RulesFinding& finding) {
    std::string line = path + ":";
    if (finding.line > 0) line += std::to_string(finding.line) + ":";
    line += " ";
    if (!IsProblem(finding)) line += "note: ";
    return line + finding.text;
}

void SortFindings(std::vector<RulesFinding>& findings) {
    std::stable_sort(findings.begin(), findings.end(), [](const RulesFinding& a, const RulesFinding& b) {
        // Findings without a line sort after all others. The sort is stable, so those on one line
        // keep the order in which they were found.
        const int la = a.line > 0 ? a.line : INT_MAX, lb = b.line > 0 ? b.line : INT_MAX;
        return la < lb;
    });
}

RulesCheck CheckRulesFile(const std::string& path) {
    RulesCheck check;
    platform::FileStatus status;
    if (!platform::Stat(path, &status)) {
        check.findings.push_back(MakeFinding(RulesProblem::Unreadable, 0, {std::strerror(errno)}));
        return check;
    }
    if (!status.isRegular) {
        check.findings.push_back(MakeFinding(RulesProblem::Unreadable, 0, {"not a regular file"}));
        return check;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The state of in is tested and not that of bytes: copying an empty file sets the fail bit on
    // bytes, yet such a file is a valid one.
    if (!in && !in.eof()) {
        check.findings.push_back(MakeFinding(RulesProblem::Unreadable, 0, {std::strerror(errno)}));
        return check;
    }
    const std::string raw = bytes.str();
    const Scan scan = ScanText(raw);
    if (const std::string why = NotRulesText(raw, scan); !why.empty()) {
        check.findings.push_back(MakeFinding(RulesProblem::NotRulesFile, 0, {why}));
        return check;
    }
    // Loaded only after the text test, so binary data never reaches the store.
    if (!IniStore::Load(path.c_str())) {
        check.findings.push_back(MakeFinding(RulesProblem::Unreadable, 0, {"it could not be read whole"}));
        return check;
    }
    check.readable = true;
    Checker(path, scan).Run(check);
    // Released only after Run, which reads sections and patterns through the store. The findings
    // hold their own strings and stay valid.
    IniStore::Release(path.c_str());
    SortFindings(check.findings);
    return check;
}
