/*
 * Pins the name hash and the plain CRC to fixed numbers, then checks the rules that callers can
 * build on. NameHash folds ASCII capitals, treats null as empty text and takes a seed, so a name
 * can be hashed in pieces; its counted form must agree with the zero-terminated one. Crc32 gives
 * the same number for text without letters but does not fold.
 */
#include "rules/name_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Reference values from a bit-by-bit CRC-32/BZIP2 of the lower-cased text.
struct HashCase {
    const char* name;
    const char* text;
    uint32_t expected;
};

const HashCase kHashCases[] = {
    // name                     text                          expected
    {"check value", "123456789", 0xFC891918u},
    {"empty text", "", 0x00000000u},
    {"one letter", "a", 0x19939B6Bu},
    {"capitals fold", "A", 0x19939B6Bu},
    {"rule section", "__RULE1", 0x73A295F9u},
    {"defaults section", "__DEFAULT_KVNDXTOPTIONS__", 0x3A1E39E3u},
    {"mixed case with space", "Hello World", 0x44F71378u},
    {"bytes above 0x7f unchanged", "\xC9\xE9", 0x83B37BAEu},
};

TEST(NameHash, MatchesReferenceValues) {
    for (const HashCase& c : kHashCases) {
        EXPECT_EQ(NameHash(c.text), c.expected) << c.name;
        EXPECT_EQ(NameHash(c.text, std::strlen(c.text), 0), c.expected) << c.name;
    }
}

TEST(NameHash, NullTextIsTheEmptyText) {
    EXPECT_EQ(NameHash(nullptr), 0u);
    // Text with no bytes hands the seed back unchanged.
    EXPECT_EQ(NameHash(nullptr, 0x1234u), 0x1234u);
}

// Hashing "__RULE" and passing the result as seed for "12" equals hashing "__RULE12" in one go.
// Empty parts on either side must change nothing.
TEST(NameHash, SeedChainsTexts) {
    const char* parts[][2] = {{"hello ", "WORLD"}, {"", "abc"}, {"__RULE", "12"}, {"x", ""}};
    for (const auto& p : parts) {
        const std::string joined = std::string(p[0]) + p[1];
        EXPECT_EQ(NameHash(p[1], NameHash(p[0])), NameHash(joined.c_str())) << joined;
        EXPECT_EQ(NameHash(p[1], std::strlen(p[1]), NameHash(p[0])), NameHash(joined.c_str())) << joined;
    }
}

TEST(NameHash, OnlyAsciiLettersFold) {
    // 0xC9 and 0xE9 are É and é in Latin-1: different names to the store.
    EXPECT_NE(NameHash("\xC9"), NameHash("\xE9"));
    EXPECT_NE(NameHash("["), NameHash("{"));  // 0x5B and 0x7B differ by the case bit
    EXPECT_NE(NameHash("@"), NameHash("`"));
}

TEST(NameHash, LengthFormHashesExactlyThoseBytes) {
    EXPECT_EQ(NameHash("abcdef", 3, 0), NameHash("abc"));
    // A hash that stopped at the zero byte would give the same result as "a".
    const char withZero[] = {'a', '\0', 'b'};
    EXPECT_NE(NameHash(withZero, 3, 0), NameHash("a"));
}

TEST(Crc32, RawBytesWithoutFolding) {
    EXPECT_EQ(Crc32("123456789", 9), 0xFC891918u);
    EXPECT_EQ(Crc32("", 0), 0u);
    EXPECT_EQ(Crc32("ABC", 3), 0xE719AB55u);
    EXPECT_EQ(Crc32("abc", 3), 0x648CBB73u);
    const unsigned char bytes[] = {0x00, 0xFF, 0x00};
    EXPECT_NE(Crc32(bytes, 3), Crc32(bytes, 2));
}

}  // namespace
