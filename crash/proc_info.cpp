/*
 * Loads a /proc file into a stack buffer, picks numbers out of it by the key at the start of a
 * line, and converts kilobytes to bytes and then to rounded-up megabytes. A missing field travels
 * as -1 through the lookup helpers and ends as 0 in the figures. The tracer test and the time
 * stamp work on values the caller hands in and read nothing themselves.
 */
#include "crash/proc_info.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "crash/fixed_format.h"

namespace crash {
namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;
// The user half of the x86-64 address space with four-level page tables.
constexpr uint64_t kUserAddressSpace = 0x7FFFFFFFF000ull;

bool StartsWith(const char* text, const char* prefix) {
    while (*prefix != '\0') {
        if (*text++ != *prefix++) return false;
    }
    return true;
}

// The unit is assumed, not read: "VmRSS: 2048 kB" gives 2097152 bytes. A missing field is passed
// on as -1 before the multiplication.
int64_t KilobyteField(const char* text, const char* key) {
    const int64_t kilobytes = FindNumberField(text, key);
    return kilobytes < 0 ? -1 : kilobytes * 1024;
}

int64_t MegabytesOf(int64_t bytes) { return bytes < 0 ? 0 : MegabytesRoundedUp(static_cast<uint64_t>(bytes)); }

}  // namespace

// A file longer than size - 1 bytes is cut there. A read error part way keeps what has arrived,
// and an empty file gives 0, so a caller that needs text tests for more than 0.
long ReadSmallFile(const char* path, char* buffer, size_t size) {
    if (size == 0) return -1;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t length = 0;
    while (length + 1 < size) {
        const ssize_t n = ::read(fd, buffer + length, size - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    buffer[length] = '\0';
    return static_cast<long>(length);
}

int64_t FindNumberField(const char* text, const char* key) {
    const char* line = text;
    while (*line != '\0') {
        // The colon in the key keeps it from matching a longer field name. The first matching line
        // decides, with -1 when no digit follows the key.
        if (StartsWith(line, key)) {
            const char* p = line;
            for (const char* k = key; *k != '\0'; ++k) ++p;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p < '0' || *p > '9') return -1;
            int64_t value = 0;
            while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
            return value;
        }
        while (*line != '\0' && *line != '\n') ++line;
        if (*line == '\n') ++line;
    }
    return -1;
}

bool StatusShowsTracer(const char* statusText) { return FindNumberField(statusText, "TracerPid:") != 0; }

// 1 byte gives 1, 1048576 bytes give 1, 1048577 give 2, and 0 stays 0.
int64_t MegabytesRoundedUp(uint64_t bytes) { return static_cast<int64_t>((bytes + kMegabyte - 1) / kMegabyte); }

MemoryFigures ReadMemoryFigures() {
    MemoryFigures figures;
    char text[4096];
    if (ReadSmallFile("/proc/meminfo", text, sizeof text) > 0) {
        figures.physicalTotal = MegabytesOf(KilobyteField(text, "MemTotal:"));
        figures.physicalFree = MegabytesOf(KilobyteField(text, "MemAvailable:"));
        figures.swapTotal = MegabytesOf(KilobyteField(text, "SwapTotal:"));
        figures.swapFree = MegabytesOf(KilobyteField(text, "SwapFree:"));
    }
    uint64_t addressSpace = kUserAddressSpace;
    rlimit limit{};
    // A limit set for the process lowers the total. Without one, the total is 2^47 bytes less one
    // page, which rounds up to 134217728 MB.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < addressSpace) {
        addressSpace = limit.rlim_cur;
    }
    figures.addressSpaceTotal = MegabytesRoundedUp(addressSpace);
    if (ReadSmallFile("/proc/self/status", text, sizeof text) > 0) {
        const int64_t used = KilobyteField(text, "VmSize:");
        const int64_t resident = KilobyteField(text, "VmRSS:");
        const int64_t peak = KilobyteField(text, "VmHWM:");
        if (used >= 0) {
            const uint64_t usedBytes = static_cast<uint64_t>(used);
            // The unsigned subtraction would wrap if more were in use than the total, so that case
            // counts as 0 free.
            figures.addressSpaceFree = MegabytesRoundedUp(usedBytes < addressSpace ? addressSpace - usedBytes : 0);
        }
        if (resident >= 0 && peak >= 0) {
            figures.haveProcessCounters = true;
            figures.workingSet = MegabytesRoundedUp(static_cast<uint64_t>(resident));
            figures.peakWorkingSet = MegabytesRoundedUp(static_cast<uint64_t>(peak));
        }
    }
    return figures;
}

size_t FormatTimeStamp(const std::tm& local, char* out, size_t size) {
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    // tm_mon counts from 0, hence the + 1. Seconds are capped at 59 and then rounded down to even:
    // 37 prints as 36, and a leap second of 60 prints as 58.
    return FixedFormat(out, size, "%d/%d/%d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday, year, local.tm_hour,
                       local.tm_min, (local.tm_sec > 59 ? 59 : local.tm_sec) & ~1);
}

}  // namespace crash
