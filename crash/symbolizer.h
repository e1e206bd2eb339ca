// Symbol names and source lines for module addresses, as the report helper answers them: the
// covering symbol from the module's ELF symbol table, demangled, with the displacement from its
// start, and the source file and line from the module's debug information through binutils'
// addr2line (run with an argument vector, never a shell). Allocates freely: it runs in the helper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crash {

struct FrameSymbol {
    bool haveSymbol = false;
    std::string name;
    uint64_t displacement = 0;
    bool haveLine = false;
    std::string file;
    uint32_t line = 0;
};

struct FrameAddress {
    std::string module;      // full path of the ELF file
    uint64_t address = 0;    // module address of the frame's pc
    bool returnAddress = false;  // look up the call just before address
};

std::vector<FrameSymbol> LookUpFrames(const std::vector<FrameAddress>& frames);

// One line of addr2line's output ("file:line", "file:line (discriminator 3)", "??:0").
bool ParseAddr2lineLine(const std::string& text, std::string* file, uint32_t* line);

}  // namespace crash
