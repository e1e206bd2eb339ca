// A command line that goes wrong keeps its standard output and status (the usage text, or the
// run's own red line) and says on standard error, in one line, what was wrong. --help and -h
// print the usage text alone.
#include <gtest/gtest.h>

#include "tests/e2e/texkiln_runner.h"

namespace {

struct ErrorCase {
    std::vector<std::string> args;  // <T> is a temporary folder holding in/ and rules.cfg
    std::string err;                // the whole of standard error
    bool usage = true;              // standard output is the greeting and the usage text
};

const std::vector<ErrorCase> kCases = {
    {{"--versoin", "<T>/in", "<T>/rules.cfg", "<T>/out"}, "texkiln: unknown option '--versoin'\n"},
    {{"--jobs", "abc", "<T>/in", "<T>/rules.cfg", "<T>/out"}, "texkiln: --jobs needs a whole number above 0, not 'abc'\n"},
    {{"--jobs", "0", "<T>/in", "<T>/rules.cfg", "<T>/out"}, "texkiln: --jobs needs a whole number above 0, not '0'\n"},
    {{"--shard", "3/2", "<T>/in", "<T>/rules.cfg", "<T>/out"}, "texkiln: --shard needs I/N with 0 <= I < N, not '3/2'\n"},
    {{"--max-memory", "lots", "<T>/in", "<T>/rules.cfg", "<T>/out"},
     "texkiln: --max-memory needs a size such as 4G or 512M, not 'lots'\n"},
    {{"<T>/in", "<T>/rules.cfg", "<T>/out", "--jobs", "2"}, "texkiln: options go before the three paths\n"},
    {{"<T>/in", "<T>/rules.cfg"}, "texkiln: needs three paths: InputDirectory Options.cfg OutputDirectory\n"},
    {{"--cache-read-only", "<T>/in", "<T>/rules.cfg", "<T>/out"}, "texkiln: --cache-read-only needs --cache\n"},
    {{"--help"}, ""},
    {{"-h"}, ""},
    {{"<T>/in", "<T>/x.cfg", "<T>/out"}, "texkiln: cannot open rules file '<T>/x.cfg': No such file or directory\n", false},
    {{"<T>/x", "<T>/rules.cfg", "<T>/out"}, "texkiln: input folder '<T>/x' does not exist\n", false},
};

TEST(CommandLineErrors, OneLineOnStandardErrorSaysWhatWasWrong) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\n");
    std::filesystem::create_directories(dir / "in");
    const std::string root = dir.path().string();
    const e2e::Run usage = e2e::RunTexkiln({"one", "two"});
    for (const ErrorCase& c : kCases) {
        std::vector<std::string> args = {TEXKILN_EXE};
        for (const std::string& a : c.args) args.push_back(a.rfind("<T>", 0) == 0 ? root + a.substr(3) : a);
        SCOPED_TRACE(args[1]);
        const testsupport::ChildResult result =
            testsupport::RunChild(args, testsupport::WithEnvironment({{"QT_QPA_PLATFORM", "offscreen"}}), std::chrono::minutes(1));
        EXPECT_EQ(e2e::Masked(result.err, root), c.err);
        EXPECT_EQ(result.status, 0);
        if (c.usage) {
            EXPECT_EQ(result.out, usage.out);
        } else {
            EXPECT_EQ(result.out.find("Usage:"), std::string::npos);
        }
    }
}

}  // namespace
