// The report itself: its text, line by line, in a static buffer and echoed to standard output
// between marker lines. Everything here runs in the failing process and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ucontext.h>

#include "crash/exception_codes.h"

namespace crash {

struct CpuRegisters {
    uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0;
    uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
    uint64_t rip = 0, rsp = 0, rbp = 0;
    uint32_t flags = 0;
    uint16_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
};

// The registers of a context: from a signal handler's ucontext, or from getcontext().
CpuRegisters RegistersOf(const ucontext_t& context, bool fromSignal);

struct CrashInfo {
    bool hasRecord = false;             // false: the report has no exception code line
    ExceptionRecord record;
    const char* exceptionName = nullptr;  // in place of the table's name (a C++ exception's text)
    CpuRegisters registers;
    ucontext_t* signalContext = nullptr;  // a signal's context: the call stack is walked from it
    const uint64_t* frames = nullptr;     // without a signal: the call stack, taken beforehand
    size_t frameCount = 0;
    int exitStatus = 1;                   // the status when no dialog is shown
};

// Formats one report line into a 2000-byte buffer, echoes it between "<< Exception Start >>" and
// "<< Exception End >>" lines on standard output and appends it to the report text.
void ReportPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Gathers at installation what cannot be had safely in a failing process (the user name, the
// time zone).
void PrepareCrashReport();

// Writes the whole report once per process; later calls do nothing.
void WriteCrashReport(const CrashInfo& info, const char* message);

// The report text so far (at most 65,535 characters) and its length.
const char* ReportText();
size_t ReportLength();

// For the signal handler when the reporting thread faults again: leaves the report step in
// progress and carries on with the next one. Returns only when no step is in progress.
void ResumeAfterNestedFault();

}  // namespace crash
