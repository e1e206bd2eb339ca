// Reads what the report needs from a 64-bit ELF file on disk: where a file offset lands in the
// module's own address numbering, which section holds an address, and the symbol that covers it.
// Reads with pread into fixed buffers and allocates nothing, so the failing process may use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crash {

class ElfFile {
public:
    explicit ElfFile(const char* path);
    ~ElfFile();
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    // True when the file opened and has a 64-bit ELF header of this machine's byte order.
    bool IsOpen() const { return fd_ >= 0; }

    // The module address (the numbering of the ELF headers, as addr2line takes it) of a file offset
    // inside a loadable segment.
    bool AddressOfFileOffset(uint64_t fileOffset, uint64_t* address) const;

    // The first allocated section, counted from 1 as the section table does, whose range holds
    // address (its end included), and the offset of address inside it.
    bool SectionOf(uint64_t address, uint32_t* section, uint64_t* offset) const;

    // The function or object symbol whose extent holds address, from the full symbol table or,
    // when the file has none, the dynamic one. Writes its (mangled) name, cut to size - 1.
    bool SymbolOf(uint64_t address, char* name, size_t size, uint64_t* start) const;

private:
    bool ReadAt(uint64_t offset, void* out, size_t size) const;
    bool SymbolIn(uint32_t type, uint64_t address, char* name, size_t size, uint64_t* start) const;

    int fd_ = -1;
    uint64_t sectionTable_ = 0, programTable_ = 0;
    uint16_t sectionCount_ = 0, programCount_ = 0;
};

}  // namespace crash
