// CRC-32/BZIP2 (polynomial 0x04C11DB7, most-significant bit first, preset and final inversion all
// ones). NameHash folds ASCII A-Z to a-z first and is how IniStore matches paths, sections and keys;
// Crc32 is the same register over raw bytes, the checksum of the build's trace lines.
// NameHash("123456789") == 0xFC891918; NameHash("") == 0. Passing one hash as the seed of the next
// text gives the hash of the two texts joined.
#pragma once

#include <cstddef>
#include <cstdint>

// A null text hashes like the empty text.
uint32_t NameHash(const char* text, uint32_t seed = 0);
// Hashes exactly length bytes of text (a zero byte is folded in like any other).
uint32_t NameHash(const char* text, size_t length, uint32_t seed);
uint32_t Crc32(const void* bytes, size_t length);
