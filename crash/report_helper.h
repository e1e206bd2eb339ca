// The report helper: a second process that does for a failing process what needs a working heap:
// symbol names and source lines for the call stack, and the error dialog. It is the program itself,
// started afresh (posix_spawn of /proc/self/exe, argv "texkiln-report --report-helper <pid> <fd>")
// the first time a failing process asks it something, so a process that never fails never pays for
// it, in time or descriptors. What the start needs beyond system calls (its attributes and
// arguments) is made while the program is healthy, by PrepareReportHelper. The two talk over the socket pair; the failing side
// (the Query and Show functions) uses only system calls and fixed buffers and gives up when the
// helper is gone. The program's entry hands a helper call to RunReportHelper before anything else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crash {

// Makes the means to start the helper. False when they could not be made.
bool PrepareReportHelper();
// Ends the helper (if it was started) and waits for it.
void StopReportHelper();
// Prepared or started, and not gone: a failing process can ask it.
bool ReportHelperRunning();

// Whether these are the arguments of a helper started by a failing process.
bool IsReportHelperCall(int argc, char** argv);
// The helper's life: answers its parent until the parent closes the socket, then ends the process.
[[noreturn]] void RunReportHelper(char** argv);

struct SymbolQuery {
    const char* module;       // full path of the module file
    uint64_t address;         // module address of the frame's program counter
    bool returnAddress;       // the frame's pc is a return address: look up the call before it
};

struct SymbolAnswer {
    bool haveSymbol = false;
    char name[1001] = {};     // demangled
    uint64_t displacement = 0;
    bool haveLine = false;
    char file[1001] = {};
    uint32_t line = 0;
};

// Sends the queries of one call stack, then receives one answer per query in the same order.
// Each returns false once the helper has gone or stopped answering in time; give up then.
bool SendSymbolQueries(const SymbolQuery* queries, size_t count);
bool ReceiveSymbolAnswer(SymbolAnswer* answer);

enum class DialogVerdict { kQuit, kDebug, kNotShown };

// Shows the report in the error dialog and waits for the user's choice.
DialogVerdict ShowReportDialog(const char* text, size_t length, bool debugEnabled);

}  // namespace crash
