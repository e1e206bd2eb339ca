/*
 * Compares crash::FixedFormat with the C library by sending the same format and arguments through
 * both and expecting equal text. Literal strings stand in where snprintf gives no usable answer: a
 * null text, an unknown conversion, a lone percent sign. Calls made through the Fixed helper also
 * check the returned length, and a separate table calls the formatter directly with small buffers
 * to see where it cuts and that it stays inside.
 */
#include "crash/fixed_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

template <class... Args>
std::string Fixed(const char* format, Args... args) {
    char buffer[256];
    const size_t length = crash::FixedFormat(buffer, sizeof buffer, format, args...);
    // The return value counts the characters stored, unlike snprintf, which returns the length the
    // full text would have had.
    EXPECT_EQ(length, std::string(buffer).size());
    return buffer;
}

// The C library's answer, for the conversions both understand.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... Args>
std::string Printf(const char* format, Args... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}
#pragma GCC diagnostic pop

#define EXPECT_AS_PRINTF(...) EXPECT_EQ(Fixed(__VA_ARGS__), Printf(__VA_ARGS__)) << #__VA_ARGS__

TEST(FixedFormat, MatchesPrintfForTheReportsConversions) {
    // format                                   arguments
    EXPECT_AS_PRINTF("%08X", 0xC0000005u);
    EXPECT_AS_PRINTF("%08X", 0x5u);
    EXPECT_AS_PRINTF("%016lX", uint64_t{0x00005612CA1C20D0});
    EXPECT_AS_PRINTF("%016lX", UINT64_MAX);
    EXPECT_AS_PRINTF("%02X:%08lX", 15u, uint64_t{0x8B0});
    EXPECT_AS_PRINTF("%04X", 0x33u);
    EXPECT_AS_PRINTF("%6ld MB", int64_t{134217728});
    EXPECT_AS_PRINTF("%6ld MB", int64_t{0});
    // The sign counts toward the width and zeros go after it: "   -42|-42   |-00042".
    EXPECT_AS_PRINTF("%6d|%-6d|%06d", -42, -42, -42);
    EXPECT_AS_PRINTF("%d %d", INT32_MIN, INT32_MAX);
    // The magnitude of INT64_MIN does not fit in int64_t, so plain negation would overflow.
    EXPECT_AS_PRINTF("%ld", INT64_MIN);
    EXPECT_AS_PRINTF("%lld %llu", -1LL, ~0ULL);
    EXPECT_AS_PRINTF("%zu %zd", size_t{123456}, ptrdiff_t{-5});
    EXPECT_AS_PRINTF("%u %x %X", 4000000000u, 0xabcdefu, 0xabcdefu);
    EXPECT_AS_PRINTF("%d/%d/%d %02d:%02d:%02d", 3, 5, 2013, 15, 7, 8);
    EXPECT_AS_PRINTF("%s+0x%08lX", "VictimThrow", uint64_t{0x35});
    EXPECT_AS_PRINTF("%-20s|", "left");
    EXPECT_AS_PRINTF("%20s|", "right");
    EXPECT_AS_PRINTF("%-*s %s line %u", 30, "row", "file.cpp", 12u);
    EXPECT_AS_PRINTF("%*d|%-*d", 5, 7, 5, 7);
    EXPECT_AS_PRINTF("%.3s|%.*s", "abcdef", 2, "xyz");
    // Precision on an integer is a minimum digit count, separate from the width: "00042|     007".
    EXPECT_AS_PRINTF("%.5d|%8.3d", 42, 7);
    EXPECT_AS_PRINTF("%c%c%%", 'o', 'k');
    EXPECT_AS_PRINTF("%hs", "narrow");
    EXPECT_AS_PRINTF("%s", "");
}

TEST(FixedFormat, ANullTextPrintsNull) { EXPECT_EQ(Fixed("[%s]", static_cast<const char*>(nullptr)), "[(null)]"); }

TEST(FixedFormat, CutsToTheBufferAndAlwaysTerminates) {
    struct Row {
        size_t size;
        const char* expected;
    };
    // size   text stored
    const Row rows[] = {
        {1, ""},
        {2, "A"},
        {6, "ABCDE"},
        {10, "ABCDEFGH9"},
        {11, "ABCDEFGH90"},
        {12, "ABCDEFGH90"},
    };
    // The full text "ABCDEFGH90" has 10 characters, so size 11 is the exact fit and size 10 cuts
    // inside the number.
    for (const Row& row : rows) {
        char buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        const size_t length = crash::FixedFormat(buffer, row.size, "%s%d", "ABCDEFGH", 90);
        EXPECT_STREQ(buffer, row.expected) << row.size;
        EXPECT_EQ(length, std::string(row.expected).size()) << row.size;
        // The largest size is 12 and the buffer holds 16, so this index stays in range.
        EXPECT_EQ(buffer[row.size], '#') << "wrote past the buffer of " << row.size;
    }
    char untouched = '#';
    // With size 0 there is no room even for the terminator, so nothing may be written.
    EXPECT_EQ(crash::FixedFormat(&untouched, 0, "%s", "text"), 0u);
    EXPECT_EQ(untouched, '#');
}

TEST(FixedFormat, AnUnknownConversionStaysVisible) {
    EXPECT_EQ(Fixed("a%qb"), "a%qb");
    // A percent sign that ends the format is dropped, whereas "%q" above is copied through.
    EXPECT_EQ(Fixed("end%"), "end");
}

}  // namespace
