// Which module (mapped file) holds an address, found in one pass over /proc/self/maps with fixed
// buffers; then the module's own address, section and section offset from its ELF file. Safe to
// use inside a signal handler: the results point into a static table of module paths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crash {

struct ModuleLocation {
    const char* path = "";        // full path of the mapped file, "" when the address is in none
    bool haveModuleAddress = false;
    uint64_t moduleAddress = 0;   // the address as the module's ELF file counts it
    uint32_t section = 0;         // counted from 1; 0 when no section holds the address
    uint64_t sectionOffset = 0;
};

// Locates count addresses (the first kMaxLocatedAddresses of them; any further ones stay unknown).
// The paths stay valid until the next call.
constexpr size_t kMaxLocatedAddresses = 256;
void LocateAddresses(const uint64_t* addresses, size_t count, ModuleLocation* out);

// Parses one line of /proc/<pid>/maps. The path is what follows the inode ("" for anonymous
// memory); it points into line, which is cut there.
struct MapsLine {
    uint64_t start = 0, end = 0, fileOffset = 0;
    const char* path = "";
};
bool ParseMapsLine(char* line, MapsLine* out);

}  // namespace crash
