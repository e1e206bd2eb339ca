// End-to-end: crash_victim fails on purpose in each way the reporter must catch; the report on its
// standard output is checked line by line against the report layout.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
// GCC 12 warns falsely inside <regex> when the sanitizers are on.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <unistd.h>

#include "tests/crash/report_text.h"
#include "tests/support/child_process.h"

namespace {

using testsupport::ChildResult;

// The report is expected to name the program by its path with links resolved. If that fails, the
// path is used as it was built in.
std::string VictimPath() {
    char resolved[PATH_MAX];
    return ::realpath(CRASH_VICTIM, resolved) != nullptr ? resolved : CRASH_VICTIM;
}

// The owner of the effective user ID, not the login name; "Unknown" when the ID has no entry in
// the user database.
std::string UserName() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : "Unknown";
}

// No display: the report goes to standard output only and the status tells of the failure.
ChildResult RunVictim(const std::vector<std::string>& arguments, testsupport::ChildOptions options = {}) {
    std::vector<std::string> argv = {VictimPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Set after the caller's options are taken, so it replaces a platform chosen there.
    options.environment["QT_QPA_PLATFORM"] = "offscreen";
    return testsupport::RunChild(argv, options);
}

// Number and Hex check nothing themselves: text without digits gives 0. Their callers pass groups
// that a regular expression has already matched.
int64_t Number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
uint64_t Hex(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

// What the two checks read out of a report, for comparisons between its parts. A value whose line
// did not match stays 0 or empty.
struct ParsedReport {
    uint64_t faultAddress = 0;
    uint64_t rip = 0;
    std::vector<std::string> frames;        // the function and source part of each call stack row
    // Runs parallel to frames: the same index is the same row.
    std::vector<uint64_t> frameAddresses;
};

// Checks the header (report steps 1 to 11) and returns the index of the line after it.
size_t CheckHeader(const std::vector<std::string>& lines, const std::string& codeLine, const std::string& message,
                   time_t before, time_t after, ParsedReport* parsed) {
    std::smatch m;
    EXPECT_GE(lines.size(), 12u);
    // ASSERT macros need a void function, so the early end is spelled out. The index returned
    // leaves no lines, and CheckRegistersAndStack then fails at its length check.
    if (lines.size() < 12) return lines.size();
    EXPECT_EQ(lines[0], "---- KVNTexkiln Log File ----");
    EXPECT_EQ(lines[1], "//" + std::string(53, '='));
    EXPECT_EQ(lines[2], codeLine);
    EXPECT_EQ(lines[3], "Message :  " + message);

    EXPECT_TRUE(std::regex_match(lines[4], m, std::regex(R"(Error occurred at (\d+)/(\d+)/(\d{4}) (\d\d):(\d\d):(\d\d)\.)")))
        << lines[4];
    // The whole match and six groups. After a failed match m is empty, and reading its groups
    // would only add misleading failures.
    if (m.size() == 7) {
        std::tm stamp{};
        // struct tm counts months from 0 and years from 1900, so 3/2024 becomes 2 and 124.
        stamp.tm_mon = static_cast<int>(Number(m[1])) - 1;
        stamp.tm_mday = static_cast<int>(Number(m[2]));
        stamp.tm_year = static_cast<int>(Number(m[3])) - 1900;
        stamp.tm_hour = static_cast<int>(Number(m[4]));
        stamp.tm_min = static_cast<int>(Number(m[5]));
        stamp.tm_sec = static_cast<int>(Number(m[6]));
        // Lets mktime work out whether daylight saving time applied, since the report does not
        // say.
        stamp.tm_isdst = -1;
        EXPECT_EQ(stamp.tm_sec % 2, 0) << "DOS time counts seconds in twos";
        const time_t when = std::mktime(&stamp);
        // The stamp is rounded down to an even second: a failure at 12:00:05 reads 12:00:04, one
        // second before the run began if that was at 12:00:05.
        EXPECT_GE(when, before - 1);
        EXPECT_LE(when, after);
    }
    EXPECT_EQ(lines[5], VictimPath() + ", run by " + UserName() + ".");

    // These labels become part of a regular expression, hence the escaped parentheses.
    const char* memoryLines[] = {"Process Memory : ", "Physical memory: ", "Page\\(swap\\) file: "};
    for (int i = 0; i < 3; ++i) {
        const std::regex form(std::string(memoryLines[i]) + R"( *(\d+) MB free out of +(\d+) MB total)");
        EXPECT_TRUE(std::regex_match(lines[6 + i], m, form)) << lines[6 + i];
        if (m.size() == 3) {
            EXPECT_LE(Number(m[1]), Number(m[2])) << lines[6 + i];
        }
    }
    EXPECT_TRUE(std::regex_match(lines[9], m, std::regex(R"(This exe is using (\d+) MB, peak use (\d+) MB)"))) << lines[9];
    if (m.size() == 3) {
        // A running program uses at least some memory, so 0 would mean the figure was not
        // obtained.
        EXPECT_GT(Number(m[1]), 0);
        EXPECT_LE(Number(m[1]), Number(m[2]));
    }
    EXPECT_EQ(lines[10], "");
    EXPECT_TRUE(std::regex_match(lines[11], m, std::regex(R"(Fault address:  ([0-9A-F]{16}) ([0-9A-F]{2}):([0-9A-F]{8}) (.*))")))
        << lines[11];
    // The whole match and four groups; only the address is kept, for comparison with the
    // instruction pointer.
    if (m.size() == 5) parsed->faultAddress = Hex(m[1]);
    return 12;
}

// Checks the register block and the call stack (steps 12 to 19) from line `at` on.
void CheckRegistersAndStack(const std::vector<std::string>& lines, size_t at, ParsedReport* parsed) {
    std::smatch m;
    const std::vector<std::string> registers = {"RAX", "RBX", "RCX", "RDX", "RSI", "RDI", "R8",  "R9",
                                                "R10", "R11", "R12", "R13", "R14", "R15"};
    // Two lines before the registers, the 14 registers, then nine more: seven fixed lines, at
    // least one stack row and the closing empty line. With `at` at 12 that makes 37, and lets the
    // fixed part below index without further checks.
    ASSERT_GE(lines.size(), at + 2 + registers.size() + 9);
    EXPECT_EQ(lines[at++], "");
    EXPECT_EQ(lines[at++], "Registers:");
    for (const std::string& name : registers) {
        EXPECT_TRUE(std::regex_match(lines[at], std::regex(name + ":[0-9A-F]{16}"))) << lines[at];
        ++at;
    }
    EXPECT_TRUE(std::regex_match(lines[at], m, std::regex("CS:RIP:[0-9A-F]{4}:([0-9A-F]{16})"))) << lines[at];
    if (m.size() == 2) parsed->rip = Hex(m[1]);
    ++at;
    EXPECT_TRUE(std::regex_match(lines[at], m, std::regex("SS:RSP:[0-9A-F]{4}:([0-9A-F]{16})  RBP:[0-9A-F]{16}")))
        << lines[at];
    if (m.size() == 2) {
            EXPECT_NE(Hex(m[1]), 0u);
        }
    ++at;
    EXPECT_TRUE(std::regex_match(lines[at++], std::regex("DS:[0-9A-F]{4}  ES:[0-9A-F]{4}  FS:[0-9A-F]{4}  GS:[0-9A-F]{4}")));
    EXPECT_TRUE(std::regex_match(lines[at++], std::regex("Flags:[0-9A-F]{8}")));
    EXPECT_EQ(lines[at++], "");
    EXPECT_EQ(lines[at++], "Call stack:");
    EXPECT_EQ(lines[at++], "Address           Return            Function            SourceFile");
    const std::regex row("([0-9A-F]{16})  ([0-9A-F]{16})  (.*)");
    std::vector<uint64_t> returns;
    // Ends at the first line that is no row; the checks after the loop make sure only the closing
    // line is left.
    for (; at < lines.size() && std::regex_match(lines[at], m, row); ++at) {
        parsed->frameAddresses.push_back(Hex(m[1]));
        returns.push_back(Hex(m[2]));
        parsed->frames.push_back(m[3]);
    }
    EXPECT_FALSE(parsed->frames.empty());
    // Each frame's return column is the next frame's address; the walk ends with 0.
    for (size_t i = 0; i + 1 < returns.size(); ++i) EXPECT_EQ(returns[i], parsed->frameAddresses[i + 1]) << i;
    // An empty stack has already failed above; back() must not be called on it.
    if (!returns.empty()) {
        EXPECT_EQ(returns.back(), 0u);
    }
    ASSERT_EQ(at + 1, lines.size()) << "the call stack ends the report, with one empty line";
    EXPECT_EQ(lines[at], "");
}

// Both texts must be in the same row, the function at its very start. An empty source is found in
// every string, so such a case checks the function alone.
bool StackHas(const ParsedReport& report, const std::string& function, const std::string& source) {
    for (const std::string& frame : report.frames) {
        if (frame.rfind(function, 0) == 0 && frame.find(source) != std::string::npos) return true;
    }
    return false;
}

struct FailureCase {
    const char* name;         // crash_victim's case
    const char* message;
    const char* codeLine;
    // A plus at the end closes the name: "VictimDivide+" does not match a longer name that merely
    // begins with VictimDivide.
    const char* function;     // a function the call stack shows, at the start of its function part
    const char* source;       // text its row must carry ("" when the function has no line information)
    // 128 plus the signal's number, as a shell reports it: 139 for SIGSEGV (11), 136 for SIGFPE
    // (8), 134 for SIGABRT (6), 133 for SIGTRAP (5), 132 for SIGILL (4). The process is expected
    // to exit with it, not to be killed.
    int status;
};

// GoogleTest finds this by the argument's type and prints the case's name; otherwise it would dump
// the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

const char* const kWriteNull = "Exception code: C0000005 (ACCESS VIOLATION) WRITING to 0000000000000000h";
const char* const kExceptionCode = "Exception code: E06D7363 the victim's own exception";
const char* const kAbortCode = "Exception code: 40000015 FATAL_APP_EXIT";

class CrashReport : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CrashReport, OneCompleteReportOnStandardOutput) {
    const FailureCase& c = GetParam();
    // Taken on both sides of the run, so that the time printed in the report can be checked
    // against them.
    const time_t before = std::time(nullptr);
    const ChildResult result = RunVictim({c.name});
    const time_t after = std::time(nullptr);
    ASSERT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.status, c.status);

    const crashtest::EchoedReport echo = crashtest::SplitEcho(result.out);
    ASSERT_TRUE(echo.wellFormed) << result.out;
    // Counted in the whole output, not just the echoed text, so a second report from another
    // failing thread is noticed.
    EXPECT_EQ(crashtest::Occurrences(result.out, "---- KVNTexkiln Log File ----"), 1u);
    const std::vector<std::string> lines = crashtest::ReportLines(echo.text);
    ParsedReport parsed;
    const size_t at = CheckHeader(lines, c.codeLine, c.message, before, after, &parsed);
    CheckRegistersAndStack(lines, at, &parsed);
    EXPECT_TRUE(StackHas(parsed, c.function, c.source)) << echo.text;
}

// Each row is one run of crash_victim. The message is "Unhandled Exception" where a thread other
// than the main one fails, and "Exception" elsewhere.
const FailureCase kFailures[] = {
    // name                   message                codeLine                      function                  source                 status
    {"main-null-write",       "Exception",           kWriteNull,                   "VictimWriteThroughNull+", "crash_victim.cpp line", 139},
    {"main-read",             "Exception",           "Exception code: C0000005 (ACCESS VIOLATION) READING from 0000000000000010h",
                                                                                   "VictimReadFrom+",        "crash_victim.cpp line", 139},
    {"worker-null-write",     "Unhandled Exception", kWriteNull,                   "VictimWriteThroughNull+", "crash_victim.cpp line", 139},
    {"divide-by-zero",        "Exception",           "Exception code: C0000094 INT_DIVIDE_BY_ZERO",
                                                                                   "VictimDivide+",          "crash_victim.cpp line", 136},
    {"abort",                 "Exception",           kAbortCode,                   "abort+",                 "",                      134},
    {"throw-main",            "Exception",           kExceptionCode,               "VictimThrow+",           "crash_victim.cpp line", 134},
    {"throw-worker",          "Unhandled Exception", kExceptionCode,               "VictimThrow+",           "crash_victim.cpp line", 134},
    {"terminate",             "Exception",           kAbortCode,                   "std::terminate()+",      "",                      134},
    {"null-call",             "Exception",           "Exception code: C0000005 (ACCESS VIOLATION) READING from 0000000000000000h",
                                                                                   "VictimCallThroughNull+", "crash_victim.cpp line", 139},
    {"stack-overflow-worker", "Unhandled Exception", "Exception code: C00000FD STACK_OVERFLOW",
                                                                                   "VictimRecurse",          "crash_victim.cpp line", 139},
    {"illegal-instruction",   "Exception",           "Exception code: C000001D ILLEGAL_INSTRUCTION",
                                                                                   "VictimIllegalInstruction+", "crash_victim.cpp line", 132},
    {"breakpoint",            "Exception",           "Exception code: 80000003 BREAKPOINT",
                                                                                   "VictimBreakpoint+",      "crash_victim.cpp line", 133},
    {"double-free",           "Exception",           kAbortCode,                   "abort+",                 "",                      134},
    {"heap-smash",            "Exception",           kWriteNull,                   "VictimWriteThroughNull+", "crash_victim.cpp line", 139},
    {"two-threads",           "Unhandled Exception", kWriteNull,                   "VictimWriteThroughNull+", "crash_victim.cpp line", 139},
    {"replace-handlers",      "Exception",           kWriteNull,                   "VictimWriteThroughNull+", "crash_victim.cpp line", 139},
};

INSTANTIATE_TEST_SUITE_P(Failures, CrashReport, ::testing::ValuesIn(kFailures),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names: main-null-write becomes main_null_write.
                             for (char& ch : name) ch = ch == '-' ? '_' : ch;
                             return name;
                         });

// For faults, the fault address, the instruction pointer and the first frame are the faulting
// instruction.
TEST(CrashReportFault, FaultAddressIsTheFaultingInstruction) {
    for (const char* name : {"main-null-write", "divide-by-zero", "illegal-instruction"}) {
        const ChildResult result = RunVictim({name});
        const crashtest::EchoedReport echo = crashtest::SplitEcho(result.out);
        const std::vector<std::string> lines = crashtest::ReportLines(echo.text);
        ParsedReport parsed;
        // The code and message lines are compared with themselves, and the time may be anything
        // from 0 on: the table's test checks those, here only the addresses matter. The 11 skipped
        // characters are "Message :  ", which CheckHeader puts back.
        const size_t at = CheckHeader(lines, lines.size() > 2 ? lines[2] : "", lines.size() > 3 ? lines[3].substr(11) : "",
                                      0, std::time(nullptr), &parsed);
        CheckRegistersAndStack(lines, at, &parsed);
        // Has to come with the comparison below: two lines that failed to match would both leave 0
        // and count as equal.
        EXPECT_NE(parsed.faultAddress, 0u) << name;
        EXPECT_EQ(parsed.faultAddress, parsed.rip) << name;
        // Guards the index below; ASSERT ends the whole test, so the remaining names are not run
        // after it.
        ASSERT_FALSE(parsed.frameAddresses.empty()) << name;
        EXPECT_EQ(parsed.frameAddresses[0], parsed.rip) << name;
    }
}

TEST(CrashReportFault, WithoutTheHelperTheReportEndsAtTheFaultAddress) {
    const ChildResult result = RunVictim({"main-null-write", "--no-symbols"});
    EXPECT_EQ(result.status, 139);
    const crashtest::EchoedReport echo = crashtest::SplitEcho(result.out);
    ASSERT_TRUE(echo.wellFormed);
    ASSERT_FALSE(echo.pieces.empty());
    // rfind from position 0 tests only the start of the piece: the last piece written must be the
    // fault address line.
    EXPECT_EQ(echo.pieces.back().rfind("Fault address:  ", 0), 0u) << echo.text;
    EXPECT_EQ(echo.text.find("Registers:"), std::string::npos);
}

// The helper is started by the first report that asks it something (the case table above has its
// answers): a process that never fails starts none.
TEST(CrashReportFault, AHealthyProcessStartsNoHelper) {
    const ChildResult result = RunVictim({"children"});
    EXPECT_EQ(result.status, 0);
    // Nothing between the quotes means that the victim found no child process of its own.
    EXPECT_EQ(result.out, "children: ''\n");
}

TEST(CrashReportFault, LaterHandlersCannotTakeTheFaultOnceLocked) {
    // Unlocked, the victim's own signal() call removes the reporter and the fault kills it bare;
    // locked (the case table above), the same calls change nothing.
    const ChildResult result = RunVictim({"replace-handlers", "--no-lock"});
    // Here the signal itself must end the process, the opposite of the table's cases, where it
    // exits with a status.
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGSEGV);
    EXPECT_EQ(result.out.find("KVNTexkiln Log File"), std::string::npos);
}

TEST(CrashReportFault, AClosedStandardOutputDoesNotCutTheReportShort) {
    // The reader of standard output is gone (a pipe into a program that has ended): writing the
    // report raises SIGPIPE, which must not be what ends the process.
    testsupport::ChildOptions noReader;
    // Nothing of the report can be read back in this run, so only the way the process ended is
    // checked.
    noReader.out = testsupport::ChildStream::kNoReader;
    const ChildResult result = RunVictim({"main-null-write"}, noReader);
    EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
    // Still the status of the original fault; an end by SIGPIPE would show as a signal, not as an
    // exit.
    EXPECT_EQ(result.status, 139);
}

TEST(CrashReportFault, ARunWithoutFailureWritesNoReport) {
    const ChildResult result = RunVictim({"ok"});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    // The exact text, so a single stray line of a report would fail the test.
    EXPECT_EQ(result.out, "finished\n");
}

// A traced process, as under a debugger: TracerPid is set and the victim sees it.
std::string DebuggerAnswer(bool traced) {
    // Calls RunChild directly, not RunVictim, because nothing fails here and no report or dialog
    // is expected.
    testsupport::ChildOptions options;
    options.err = testsupport::ChildStream::kInherit;
    options.traced = traced;
    return testsupport::RunChild({VictimPath(), "debugger"}, options).out;
}

TEST(CrashReportDebugger, ATracedProcessKnowsItIsDebugged) {
    // The untraced run is the control: a victim that always answered 1 would pass the second check
    // alone.
    EXPECT_EQ(DebuggerAnswer(false), "debugger attached: 0\n");
    EXPECT_EQ(DebuggerAnswer(true), "debugger attached: 1\n");
}

}  // namespace
