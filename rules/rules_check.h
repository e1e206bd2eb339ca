// RulesCheck: what a rules file does that a run would pass over in silence, each finding on the
// file's own line. The file is read as IniStore reads it (the same lines, comments, sections,
// quotes and first-value-wins); the reading itself is never changed, the user is only told. The
// kinds of finding are one table (RulesProblemKinds): the messages, the tests and the reference
// all come from it. A note says what a line means and is no problem. Checks that need the input
// tree (patterns that match no image, shadowed sections, texture collisions) are run/tree_check.h.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

enum class RulesProblem {
    Unreadable,
    NotRulesFile,
    KeyBeforeSection,
    UnknownKey,
    KeyDoesNothing,
    KeyInDefaults,
    NoEquals,
    TextAfterValue,
    NotANumber,
    OutOfRange,
    NotYesNo,
    SurprisingValue,
    NearReservedSection,
    RuleAfterGap,
    DuplicateSection,
    DuplicateKey,
    SectionWithExtension,
    RuleWithoutCondition,
    ImpossibleSize,
    SizeMeaning,
    DdsOnly,
    PatternError,
    PatternExtension,
    PatternMatchesNothing,
    SectionMatchesNothing,
    SectionShadowed,
    TextureCollision,
};

struct RulesProblemKind {
    RulesProblem id;
    const char* name;     // "unknown-key": how tests and the reference name the kind
    bool note;            // says what a line means; not a problem
    bool needsTree;       // found only when the input folder is given
    const char* message;  // {1}, {2}, ... stand for the finding's words
    const char* help;     // for the reference: why it matters and what to write instead
};
std::span<const RulesProblemKind> RulesProblemKinds();
const RulesProblemKind& KindOf(RulesProblem kind);

struct RulesFinding {
    RulesProblem kind;
    int line = 0;  // 1 is the file's first line; 0: the finding stands on no line
    std::string text;
};
// The kind's message with its words put in.
RulesFinding MakeFinding(RulesProblem kind, int line, std::initializer_list<std::string> words);
bool IsProblem(const RulesFinding& finding);
// "rules.cfg:12: text", "rules.cfg:12: note: text", or "rules.cfg: text" on no line.
std::string FindingLine(const std::string& path, const RulesFinding& finding);

// Where the sections a run reads stand, for the checks over the tree.
struct RulesFileMap {
    struct Rule {
        int header = 0;        // the line of [__RULEn]
        int filenameLine = 0;  // the line of its IfFilenameMatches, 0 when it has none of its own
        int pathnameLine = 0;
    };
    std::vector<Rule> rules;                                // __RULE1 on, as a run reads them
    std::vector<std::pair<std::string, int>> fileSections;  // per-file sections as written, and their lines
};

struct RulesCheck {
    std::vector<RulesFinding> findings;  // in line order
    RulesFileMap map;
    bool readable = false;  // false: not read as a rules file at all (one finding says why)
};
RulesCheck CheckRulesFile(const std::string& path);
// Puts findings in line order, those on no line last; the order found is kept within a line.
void SortFindings(std::vector<RulesFinding>& findings);
