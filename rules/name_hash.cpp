/*
 * Computes a 32-bit CRC one byte per step from a table filled during compilation. The two NameHash
 * overloads and Crc32 run the same Step; only NameHash passes its bytes through Fold, so Crc32
 * stays case sensitive.
 */
#include "rules/name_hash.h"

#include <array>

namespace {

// The non-reflected table of polynomial 0x04C11DB7, built at compile time.
constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
        table[i] = r;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x04C11DB7u && kTable[255] == 0xB1F740B4u);

// The register's top byte, mixed with the input byte, selects the table entry that stands in for
// eight single-bit shifts.
inline uint32_t Step(uint32_t r, unsigned char c) { return (r << 8) ^ kTable[(r >> 24) ^ c]; }

inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

uint32_t NameHash(const char* text, uint32_t seed) {
    // The inversion here undoes the one on return, so a hash passed as seed continues the same
    // register; seed 0 gives the all-ones preset.
    uint32_t r = ~seed;
    if (text)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) r = Step(r, Fold(*p));
    return ~r;
}

uint32_t NameHash(const char* text, size_t length, uint32_t seed) {
    uint32_t r = ~seed;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length; ++i) r = Step(r, Fold(p[i]));
    return ~r;
}

uint32_t Crc32(const void* bytes, size_t length) {
    uint32_t r = ~0u;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i) r = Step(r, p[i]);
    return ~r;
}
