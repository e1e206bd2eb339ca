// Facts about the process and the machine for the report header, read from /proc with fixed
// buffers and plain system calls, so they are safe to gather inside a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace crash {

// Reads a small file whole into buffer, zero-terminated. Returns its length, or -1.
long ReadSmallFile(const char* path, char* buffer, size_t size);

// The number after key ("VmRSS:", "TracerPid:") at the start of a line of text, or -1.
int64_t FindNumberField(const char* text, const char* key);

// True unless the status text names TracerPid 0: an unreadable answer counts as "attached", so that
// the reporter stays out of a debugger's way.
bool StatusShowsTracer(const char* statusText);

// (bytes + 1 MB - 1) / 1 MB: the report's whole megabytes, rounded up.
int64_t MegabytesRoundedUp(uint64_t bytes);

struct MemoryFigures {
    int64_t addressSpaceFree = 0, addressSpaceTotal = 0;  // the process's virtual address space
    int64_t physicalFree = 0, physicalTotal = 0;
    int64_t swapFree = 0, swapTotal = 0;
    bool haveProcessCounters = false;
    int64_t workingSet = 0, peakWorkingSet = 0;  // resident set and its peak
};

// All in megabytes rounded up; figures that cannot be read stay 0.
MemoryFigures ReadMemoryFigures();

// "month/day/year hh:mm:ss" in the two-second steps of the DOS time form; empty outside the years
// that form can hold (1980 to 2107). Returns the length stored.
size_t FormatTimeStamp(const std::tm& local, char* out, size_t size);

}  // namespace crash
