// The report's exception codes and names, and how a fatal signal maps onto them. The codes are the
// ones a Windows build reports, so reports read the same on every platform; a signal's si_code and
// the processor's trap details choose the code.
#pragma once

#include <cstdint>

namespace crash {

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kStackOverflow = 0xC00000FD;
constexpr uint32_t kFatalAppExit = 0x40000015;    // abort()
constexpr uint32_t kCppException = 0xE06D7363;    // a C++ exception nobody caught

// The name printed after a code, "" for a code outside the table.
const char* ExceptionName(uint32_t code);

// What the kernel told the signal handler, in plain numbers.
struct SignalFacts {
    int signalNumber = 0;
    int signalCode = 0;          // siginfo_t::si_code
    uint64_t faultAddress = 0;   // siginfo_t::si_addr
    uint64_t instructionPointer = 0;
    uint64_t stackPointer = 0;
    uint64_t trapNumber = 0;     // x86-64 REG_TRAPNO
    uint64_t errorCode = 0;      // x86-64 REG_ERR: page-fault error bits
};

// The exception record a fault reports: code, the access kind and data address (access
// violations), and the exception address (the faulting instruction).
struct ExceptionRecord {
    uint32_t code = 0;
    bool isWrite = false;
    uint64_t dataAddress = 0;
    uint64_t address = 0;
};

ExceptionRecord RecordForSignal(const SignalFacts& facts);

}  // namespace crash
