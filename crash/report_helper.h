// The report helper: a second process, forked while the program starts and still healthy, that
// does for a failing process what needs a working heap: symbol names and source lines for the call
// stack, and the error dialog. The two talk over a socket pair; the failing side (the Query and
// Show functions) uses only system calls and fixed buffers and gives up when the helper is gone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crash {

// Forks the helper. False when it could not be started.
bool StartReportHelper();
// Ends the helper and waits for it.
void StopReportHelper();
bool ReportHelperRunning();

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
