/*
 * Compares a rules file with the images it would be used on. One walk over the input tree records,
 * for each image, the rule that takes it, the patterns it matches and the texture it writes.
 * Patterns and sections are judged after the walk, since only then is it known that nothing
 * matched them. The findings go to the end of the list that the rules file's own check began, so
 * sorting comes last. The logging entry point runs the same check, prints the problems it keeps
 * and returns how many it printed.
 */
#include "run/tree_check.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "files/recurse_filelist.h"
#include "image/picture_size.h"
#include "log/log.h"
#include "platform/platform.h"
#include "pipeline/load_and_build.h"
#include "rules/ini_store.h"
#include "run/batch_converter.h"
#include "texfile/output_path.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void CheckRulesAgainstTree(const std::string& rulesPath, const RulesCheck& check, const std::string& inputFolder,
                           bool preserveHierarchy, std::vector<RulesFinding>* findings) {
    RunRules rules;
    if (!check.readable || !rules.Load(rulesPath)) return;
    RecurseFilelist files;
    files.root = ListRoot(inputFolder);
    files.Walk(files.root, [](const std::string& path) { return IsSourceImage(path); });

    const RuleSet& set = rules.Rules();
    // Index r must be valid in both the rule set and the line map, so the shorter of the two sets
    // the bound.
    const size_t ruleCount = std::min(set.Count(), check.map.rules.size());
    std::vector<bool> nameSeen(ruleCount), pathSeen(ruleCount);
    std::map<std::string, std::vector<size_t>> byName;  // lower-case base name: images
    std::vector<const TextureRule*> chosen(files.Count());
    std::map<std::string, size_t> textures;
    for (size_t i = 0; i < files.Count(); ++i) {
        const FileEntry& file = files.At(i);
        const std::string base = BaseNameOf(FileNameOf(file.fullPath));
        byName[Lower(base)].push_back(i);
        uint32_t w = 0, h = 0;
        // An image whose size cannot be read counts as 0 x 0 and is still matched.
        if (set.TestsSize() && !ReadPictureSize(file.fullPath, &w, &h)) w = h = 0;
        chosen[i] = set.Match(file.fullPath.c_str(), base.c_str(), static_cast<int32_t>(w), static_cast<int32_t>(h));
        for (size_t r = 0; r < ruleCount; ++r) {
            // Patterns are tested apart from Match, so one counts as used even when an earlier
            // rule takes the image.
            if (!nameSeen[r]) nameSeen[r] = set.FilenameMatches(r, base.c_str());
            if (!pathSeen[r]) pathSeen[r] = set.PathnameMatches(r, file.fullPath.c_str());
        }
        const std::string texture = ComposeOutputPath("", base, file.relativePath, preserveHierarchy).path;
        // The first image keeps the entry: if A, B and C write one texture, the findings are A
        // with B and A with C.
        const auto [earlier, first] = textures.try_emplace(texture, i);
        if (!first) {
            findings->push_back(MakeFinding(RulesProblem::TextureCollision, 0,
                                            {files.At(earlier->second).relativePath, file.relativePath,
                                             FileNameOf(texture)}));
        }
    }

    for (size_t r = 0; r < ruleCount; ++r) {
        const TextureRule& rule = set.At(r);
        const RulesFileMap::Rule& where = check.map.rules[r];
        const std::pair<const char*, bool> patterns[] = {{"IfFilenameMatches", !rule.IfFilenameMatches.empty() && !nameSeen[r]},
                                                         {"IfPathnameMatches", !rule.IfPathnameMatches.empty() && !pathSeen[r]}};
        for (const auto& [key, unmatched] : patterns) {
            if (!unmatched) continue;
            const bool isName = key[2] == 'F';
            const int line = isName ? where.filenameLine : where.pathnameLine;
            // Without a line of its own the pattern comes from the defaults section, and the
            // finding is placed at the rule's header instead.
            const std::string section = line > 0 ? "__RULE" + std::to_string(r + 1) : "__DEFAULT_KVNDXTOPTIONS__";
            char written[260];
            if (!IniStore::GetString(rulesPath.c_str(), section.c_str(), key, written, nullptr)) continue;
            findings->push_back(MakeFinding(RulesProblem::PatternMatchesNothing, line > 0 ? line : where.header,
                                            {key, written, inputFolder}));
        }
    }

    for (const auto& [name, line] : check.map.fileSections) {
        const auto found = byName.find(Lower(name));
        if (found == byName.end()) {
            findings->push_back(MakeFinding(RulesProblem::SectionMatchesNothing, line, {name, inputFolder}));
            continue;
        }
        const TextureRule* first = nullptr;
        size_t image = 0;
        bool allTaken = true;
        // One image that no rule takes is enough to keep the section in use. The list holds at
        // least one image, so first is set whenever allTaken survives the loop.
        for (const size_t i : found->second) {
            if (!chosen[i]) {
                allTaken = false;
                break;
            }
            if (!first) first = chosen[i], image = i;
        }
        if (!allTaken) continue;
        // The distance from the first rule gives the section number: a pointer to At(2) becomes
        // __RULE3.
        const size_t number = static_cast<size_t>(first - &set.At(0)) + 1;
        findings->push_back(MakeFinding(RulesProblem::SectionShadowed, line,
                                        {name, "__RULE" + std::to_string(number), files.At(image).relativePath}));
    }
}

std::vector<RulesFinding> CheckRules(const std::string& rulesPath, const std::string& inputFolder,
                                     bool preserveHierarchy) {
    RulesCheck check = CheckRulesFile(rulesPath);
    // The output list is a member of check itself; the callee reads just readable and map, so
    // appending does not disturb its input.
    if (!inputFolder.empty()) CheckRulesAgainstTree(rulesPath, check, inputFolder, preserveHierarchy, &check.findings);
    SortFindings(check.findings);
    // A member of a local is not moved implicitly on return; without std::move the list would be
    // copied.
    return std::move(check.findings);
}

size_t LogRulesProblems(const std::string& rulesPath, const std::string& inputFolder, bool preserveHierarchy,
                        RunStatus& out) {
    platform::FileStatus status;
    // Anything but an existing folder turns into an empty name, which leaves out the tree's
    // checks.
    const bool folder = platform::Stat(inputFolder, &status) && status.isDirectory;
    size_t problems = 0;
    for (const RulesFinding& finding : CheckRules(rulesPath, folder ? inputFolder : "", preserveHierarchy)) {
        // A collision is the run's own yellow line under strict, when the texture is replaced.
        if (!IsProblem(finding) || finding.kind == RulesProblem::Unreadable ||
            finding.kind == RulesProblem::TextureCollision) {
            continue;
        }
        out.RunLine(LogPiece{kLogYellow, false, FindingLine(rulesPath, finding) + "\n"});
        ++problems;
    }
    return problems;
}
