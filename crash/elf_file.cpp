/*
 * Each lookup walks a table in the file through ReadAt; the object itself keeps just the
 * descriptor and the table positions and counts taken from the header. A caller first turns a file
 * offset into a module address through the loadable segments, then asks for the section or symbol
 * at that address. A file that fails to open or validate leaves the descriptor at -1, and each
 * lookup then returns false without reading.
 */
#include "crash/elf_file.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace crash {

ElfFile::ElfFile(const char* path) {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    Elf64_Ehdr header;
    // The lookups step through both tables by the size of the entry structs, so a header that
    // declares other entry sizes is refused. A failed read ends the test before the unfilled
    // header is looked at.
    const bool valid = ReadAt(0, &header, sizeof header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                       header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
                       header.e_shentsize == sizeof(Elf64_Shdr) && header.e_phentsize == sizeof(Elf64_Phdr);
    if (!valid) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    sectionTable_ = header.e_shoff;
    sectionCount_ = header.e_shnum;
    programTable_ = header.e_phoff;
    programCount_ = header.e_phnum;
}

ElfFile::~ElfFile() {
    if (fd_ >= 0) ::close(fd_);
}

// pread may deliver less than asked, so the loop runs until size bytes are in. Reaching the end of
// the file first is a failure, and out may then be partly filled.
bool ElfFile::ReadAt(uint64_t offset, void* out, size_t size) const {
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd_, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ElfFile::AddressOfFileOffset(uint64_t fileOffset, uint64_t* address) const {
    for (uint16_t i = 0; IsOpen() && i < programCount_; ++i) {
        Elf64_Phdr segment;
        if (!ReadAt(programTable_ + i * sizeof segment, &segment, sizeof segment)) return false;
        if (segment.p_type != PT_LOAD) continue;
        // With p_offset 0x1000 and p_vaddr 0x2000, file offset 0x1234 becomes module address
        // 0x2234.
        if (fileOffset >= segment.p_offset && fileOffset < segment.p_offset + segment.p_memsz) {
            *address = fileOffset - segment.p_offset + segment.p_vaddr;
            return true;
        }
    }
    return false;
}

bool ElfFile::SectionOf(uint64_t address, uint32_t* section, uint64_t* offset) const {
    // Entry 0 of a section table is the reserved null section.
    for (uint16_t i = 1; IsOpen() && i < sectionCount_; ++i) {
        Elf64_Shdr header;
        if (!ReadAt(sectionTable_ + i * sizeof header, &header, sizeof header)) return false;
        if ((header.sh_flags & SHF_ALLOC) == 0 || header.sh_addr == 0) continue;
        if (address >= header.sh_addr && address <= header.sh_addr + header.sh_size) {
            *section = i;
            *offset = address - header.sh_addr;
            return true;
        }
    }
    return false;
}

bool ElfFile::SymbolOf(uint64_t address, char* name, size_t size, uint64_t* start) const {
    // The dynamic table is searched whenever the full one gives no match, also when reading the
    // full one fails.
    return SymbolIn(SHT_SYMTAB, address, name, size, start) || SymbolIn(SHT_DYNSYM, address, name, size, start);
}

bool ElfFile::SymbolIn(uint32_t type, uint64_t address, char* name, size_t size, uint64_t* start) const {
    for (uint16_t i = 1; IsOpen() && i < sectionCount_; ++i) {
        Elf64_Shdr table;
        if (!ReadAt(sectionTable_ + i * sizeof table, &table, sizeof table)) return false;
        if (table.sh_type != type || table.sh_entsize != sizeof(Elf64_Sym)) continue;
        Elf64_Shdr strings;
        if (table.sh_link >= sectionCount_ ||
            !ReadAt(sectionTable_ + table.sh_link * sizeof strings, &strings, sizeof strings)) {
            return false;
        }
        const uint64_t count = table.sh_size / sizeof(Elf64_Sym);
        Elf64_Sym chunk[128];
        for (uint64_t first = 0; first < count; first += 128) {
            const uint64_t inChunk = count - first < 128 ? count - first : 128;
            if (!ReadAt(table.sh_offset + first * sizeof(Elf64_Sym), chunk, inChunk * sizeof(Elf64_Sym))) return false;
            for (uint64_t k = 0; k < inChunk; ++k) {
                const Elf64_Sym& symbol = chunk[k];
                const unsigned kind = ELF64_ST_TYPE(symbol.st_info);
                if (kind != STT_FUNC && kind != STT_OBJECT && kind != STT_GNU_IFUNC) continue;
                if (symbol.st_shndx == SHN_UNDEF || symbol.st_size == 0) continue;
                // Subtracting keeps st_value + st_size from overflowing. A symbol at 0x1000 of
                // size 0x20 covers 0x101f but not 0x1020.
                if (address < symbol.st_value || address - symbol.st_value >= symbol.st_size) continue;
                if (size == 0 || symbol.st_name >= strings.sh_size) return false;
                // The read takes the smaller of what is left in the string table and what fits in
                // name. It may run on into the following names; the zero byte that ends this one
                // in the table ends it for the caller too.
                const uint64_t room = strings.sh_size - symbol.st_name;
                const size_t length = room < size - 1 ? static_cast<size_t>(room) : size - 1;
                if (!ReadAt(strings.sh_offset + symbol.st_name, name, length)) return false;
                name[length] = '\0';
                *start = symbol.st_value;
                return true;
            }
        }
    }
    return false;
}

}  // namespace crash
