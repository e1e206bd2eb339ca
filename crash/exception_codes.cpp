#include "crash/exception_codes.h"

#include <csignal>

namespace crash {
namespace {

struct CodeName {
    uint32_t code;
    const char* name;
};

constexpr CodeName kNames[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
    // Where Windows looks further codes up in the system's message table, these are ours.
    {0x40000015, "FATAL_APP_EXIT"},
};

constexpr uint64_t kPageFaultTrap = 14;
constexpr uint64_t kBreakpointTrap = 3;
constexpr uint64_t kPageFaultWriteBit = 0x2;
// A page fault this close to the stack pointer is the stack running into its guard page.
constexpr uint64_t kStackOverflowReach = 64 * 1024;

bool NearStackPointer(uint64_t address, uint64_t stackPointer) {
    const uint64_t distance = address > stackPointer ? address - stackPointer : stackPointer - address;
    return stackPointer != 0 && distance < kStackOverflowReach;
}

uint32_t CodeForFpe(int signalCode) {
    switch (signalCode) {
    case FPE_INTDIV: return 0xC0000094;
    case FPE_INTOVF: return 0xC0000095;
    case FPE_FLTDIV: return 0xC000008E;
    case FPE_FLTOVF: return 0xC0000091;
    case FPE_FLTUND: return 0xC0000093;
    case FPE_FLTRES: return 0xC000008F;
    case FPE_FLTINV: return 0xC0000090;
    case FPE_FLTSUB: return 0xC000008C;
    default: return 0xC0000094;  // sent by kill(): the integer divide is the usual FPE source
    }
}

}  // namespace

const char* ExceptionName(uint32_t code) {
    for (const CodeName& entry : kNames) {
        if (entry.code == code) return entry.name;
    }
    return "";
}

ExceptionRecord RecordForSignal(const SignalFacts& input) {
    SignalFacts facts = input;
    if (facts.signalCode <= 0) {
        // Sent by kill() or raise(): no fault, and the trap details are left over from an older one.
        facts.faultAddress = 0;
        facts.trapNumber = 0;
        facts.errorCode = 0;
    }
    ExceptionRecord record;
    record.address = facts.instructionPointer;
    switch (facts.signalNumber) {
    case SIGSEGV:
        if (facts.trapNumber == kPageFaultTrap && NearStackPointer(facts.faultAddress, facts.stackPointer)) {
            record.code = kStackOverflow;
        } else {
            record.code = kAccessViolation;
            record.isWrite = facts.trapNumber == kPageFaultTrap && (facts.errorCode & kPageFaultWriteBit) != 0;
            record.dataAddress = facts.faultAddress;
        }
        break;
    case SIGBUS:
        record.code = facts.signalCode == BUS_ADRALN ? 0x80000002 : 0xC0000006;
        break;
    case SIGFPE:
        record.code = CodeForFpe(facts.signalCode);
        break;
    case SIGILL:
        record.code = facts.signalCode == ILL_PRVOPC || facts.signalCode == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
        break;
    case SIGTRAP:
        record.code = facts.signalCode == TRAP_TRACE ? 0x80000004 : 0x80000003;
        // The kernel reports the instruction after an int3; the breakpoint is the one before.
        if (facts.trapNumber == kBreakpointTrap && record.address != 0) --record.address;
        break;
    case SIGABRT:
    default:
        record.code = kFatalAppExit;
        break;
    }
    return record;
}

}  // namespace crash
