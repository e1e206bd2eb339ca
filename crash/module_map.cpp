/*
 * Works in two passes: the first matches the addresses against the lines of the maps file and
 * notes path and file offset, the second opens the ELF file of each located address to turn that
 * offset into a module address and section. Paths are copied into a static table because the line
 * buffer is reused. LocateAddresses resets that shared table when it starts, so calls must not
 * overlap.
 */
#include "crash/module_map.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "crash/elf_file.h"

namespace crash {
namespace {

constexpr size_t kMaxModules = 32;
// Static so that results can point here after the call, and so that 32 buffers of PATH_MAX bytes
// stay off the stack.
char g_modulePaths[kMaxModules][PATH_MAX];
size_t g_moduleCount = 0;

const char* KeepPath(const char* path) {
    for (size_t i = 0; i < g_moduleCount; ++i) {
        if (std::strcmp(g_modulePaths[i], path) == 0) return g_modulePaths[i];
    }
    // With the table full the path stays empty, and the address is treated as lying in no module.
    if (g_moduleCount == kMaxModules) return "";
    char* slot = g_modulePaths[g_moduleCount++];
    std::strncpy(slot, path, PATH_MAX - 1);
    slot[PATH_MAX - 1] = '\0';
    return slot;
}

// Leaves p on the first character that is not a hex digit, for the caller to check or skip.
// Finding no digit at all is a failure.
bool ReadHex(const char*& p, uint64_t* value) {
    uint64_t result = 0;
    const char* begin = p;
    for (;; ++p) {
        const char c = *p;
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else break;
        result = result * 16 + digit;
    }
    *value = result;
    return p != begin;
}

void SkipField(const char*& p) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
    while (*p == ' ') ++p;
}

// Reads a file line by line through a fixed buffer; over-long lines are cut.
class LineReader {
public:
    explicit LineReader(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~LineReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The returned line lies in buffer_ and is valid only until the next call, which may move or
    // overwrite it.
    char* Next() {
        for (;;) {
            char* newline = static_cast<char*>(std::memchr(buffer_ + begin_, '\n', end_ - begin_));
            if (newline != nullptr) {
                *newline = '\0';
                char* line = buffer_ + begin_;
                begin_ = static_cast<size_t>(newline - buffer_) + 1;
                return line;
            }
            if (begin_ > 0) {
                std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            }
            if (end_ == sizeof buffer_ - 1) end_ = 0;  // a line longer than the buffer: drop it
            if (fd_ < 0) return nullptr;
            // One byte is held back from each read, so the line break added at the end of the file
            // fits.
            const ssize_t n = ::read(fd_, buffer_ + end_, sizeof buffer_ - 1 - end_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (end_ == 0) return nullptr;
                buffer_[end_] = '\n';  // last line without its line break
                ++end_;
                continue;
            }
            end_ += static_cast<size_t>(n);
        }
    }

private:
    int fd_;
    char buffer_[PATH_MAX + 512];
    size_t begin_ = 0, end_ = 0;
};

}  // namespace

bool ParseMapsLine(char* line, MapsLine* out) {
    const char* p = line;
    MapsLine result;
    // "401000-402000 r-xp 00001000 08:01 42 /bin/app" gives start 0x401000, end 0x402000,
    // fileOffset 0x1000 and path /bin/app. The path is the whole rest of the line, so spaces
    // inside it are kept.
    if (!ReadHex(p, &result.start) || *p++ != '-' || !ReadHex(p, &result.end)) return false;
    SkipField(p);  // permissions
    if (!ReadHex(p, &result.fileOffset)) return false;
    SkipField(p);  // device
    SkipField(p);  // inode
    result.path = p;
    *out = result;
    return true;
}

void LocateAddresses(const uint64_t* addresses, size_t count, ModuleLocation* out) {
    g_moduleCount = 0;
    uint64_t fileOffsets[kMaxLocatedAddresses];
    const size_t tracked = count < kMaxLocatedAddresses ? count : kMaxLocatedAddresses;
    for (size_t i = 0; i < count; ++i) out[i] = ModuleLocation{};
    LineReader maps("/proc/self/maps");
    while (char* line = maps.Next()) {
        MapsLine entry;
        if (!ParseMapsLine(line, &entry) || entry.path[0] != '/') continue;
        for (size_t i = 0; i < tracked; ++i) {
            if (addresses[i] < entry.start || addresses[i] >= entry.end || out[i].path[0] != '\0') continue;
            out[i].path = KeepPath(entry.path);
            // An address 0x234 bytes into a mapping with file offset 0x1000 lies at 0x1234 in the
            // file.
            fileOffsets[i] = addresses[i] - entry.start + entry.fileOffset;
        }
    }
    for (size_t i = 0; i < tracked; ++i) {
        // fileOffsets[i] is not set for an address that no mapping matched, so such entries must
        // be skipped before it is read.
        if (out[i].path[0] == '\0') continue;
        ElfFile file(out[i].path);
        ModuleLocation& location = out[i];
        location.haveModuleAddress = file.AddressOfFileOffset(fileOffsets[i], &location.moduleAddress);
        if (location.haveModuleAddress) {
            file.SectionOf(location.moduleAddress, &location.section, &location.sectionOffset);
        }
    }
}

}  // namespace crash
