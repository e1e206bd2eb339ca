// IniStore's typed readers, reference counting and robustness against hostile files.
#include "rules/ini_store.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/rules/rules_file.h"
#include "tests/support/temp_dir.h"

namespace {

using rulestest::LoadedRules;

// The line has no line feed; the test adds it. The found field is the return value, and expected
// is what the out parameter holds afterwards, in both outcomes.
struct IntCase {
    const char* name;
    const char* line;  // the key "k" in the unnamed section
    bool found;
    int32_t expected;  // read with the default 77
};

// Found tells whether the key has any text, not whether that text is a number: "abc" is found and
// reads as 0, while an empty or NULL value is not found and gives the default 77. Reading stops at
// the first character that does not fit, so "12.9" gives 12 and "0x10" gives the 0 before the x.
// Numbers outside the 32-bit range stop at its nearest end.
const IntCase kIntCases[] = {
    // name                     line                      found  expected
    {"plain number", "k=42", true, 42},
    {"negative", "k=-7", true, -7},
    {"plus sign", "k=+12", true, 12},
    {"stops at other text", "k=12.9", true, 12},
    {"hex is not read", "k=0x10", true, 0},
    {"words read as zero", "k=abc", true, 0},
    {"leading blanks in quotes", "k=\"  -3x\"", true, -3},
    {"too large saturates", "k=99999999999", true, INT32_MAX},
    {"too small saturates", "k=-99999999999", true, INT32_MIN},
    {"empty is not found", "k=", false, 77},
    {"NULL is not found", "k=NULL", false, 77},
    {"absent is not found", "j=5", false, 77},
};

// A missing value must still write the default, since out starts at 0 and the rows without a value
// expect 77.
TEST(IniStoreReaders, GetInt) {
    for (const IntCase& c : kIntCases) {
        LoadedRules rules(std::string(c.line) + "\n");
        int32_t out = 0;
        EXPECT_EQ(IniStore::GetInt(rules.path(), nullptr, "k", 77, &out), c.found) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
        // The out pointer may be null, for a caller that just wants to know whether the value is
        // there; the return value must stay the same.
        EXPECT_EQ(IniStore::GetInt(rules.path(), nullptr, "k", 77, nullptr), c.found) << c.name;
    }
}

struct FloatCase {
    const char* name;
    const char* line;
    bool found;
    float expected;  // read with the default 7.5
};

// Follows the same rule as the integers: text that is no number is found and reads as 0, and just
// a missing or empty value gives the default. "1,5" reads as 1 because the comma ends the number.
const FloatCase kFloatCases[] = {
    // name                  line            found  expected
    {"decimal", "k=1.5", true, 1.5f},
    {"negative", "k=-0.25", true, -0.25f},
    {"no leading digit", "k=.5", true, 0.5f},
    {"exponent", "k=1e3", true, 1000.0f},
    {"comma stops the number", "k=1,5", true, 1.0f},
    {"words read as zero", "k=abc", true, 0.0f},
    {"empty is not found", "k=", false, 7.5f},
    {"absent is not found", "j=1", false, 7.5f},
};

TEST(IniStoreReaders, GetFloat) {
    for (const FloatCase& c : kFloatCases) {
        LoadedRules rules(std::string(c.line) + "\n");
        float out = 0;
        EXPECT_EQ(IniStore::GetFloat(rules.path(), nullptr, "k", 7.5f, &out), c.found) << c.name;
        EXPECT_FLOAT_EQ(out, c.expected) << c.name;
    }
}

// Builds a numeric locale with a decimal comma in dir; false if the machine cannot.
bool MakeCommaLocale(const testsupport::TempDir& dir) {
    // Defines nothing but the numeric category, which is the one the test switches; U+002C is the
    // comma.
    testsupport::WriteFile(dir / "comma.src",
                           "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n");
    // The -c flag lets localedef write its output in spite of warnings, which a source with a
    // single category provokes. The quotes keep a folder name with blanks in one piece.
    const std::string command =
        "localedef -c -i '" + (dir / "comma.src") + "' -f UTF-8 '" + (dir / "comma") + "' >/dev/null 2>&1";
    // The exit status is not compared with zero, because localedef can report warnings that way
    // after writing a usable locale. The file it should have produced decides instead.
    return std::system(command.c_str()) != -1 && std::filesystem::exists(dir / "comma/LC_NUMERIC");
}

TEST(IniStoreReaders, GetFloatIgnoresTheProcessLocale) {
    // A dialog toolkit may switch LC_NUMERIC to the user's comma locale; rules keep the decimal point.
    testsupport::TempDir dir;
    if (!MakeCommaLocale(dir)) GTEST_SKIP() << "localedef cannot build a locale here";
    // Copied into a string at once, because a later setlocale call may overwrite the text this
    // pointer refers to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // glibc looks in LOCPATH for locales by name, so it must be set before the switch to "comma".
    setenv("LOCPATH", dir.str().c_str(), 1);
    const bool switched = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    // A control reading: with a decimal comma strtod stops at the point and gives 1.0. Without it
    // the test could pass while the switch had no effect.
    const double libraryReading = std::strtod("1.5", nullptr);
    LoadedRules rules("k=1.5\n");
    float out = 0;
    IniStore::GetFloat(rules.path(), nullptr, "k", 0.0f, &out);
    // The locale and the variable are put back before the first ASSERT, since a failing ASSERT
    // returns at once and would leave the comma locale on for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
    unsetenv("LOCPATH");
    ASSERT_TRUE(switched);
    ASSERT_EQ(libraryReading, 1.0);  // the locale really has a decimal comma
    EXPECT_FLOAT_EQ(out, 1.5f);
}

// The default is part of each row here, because a word that is neither yes nor no leaves the
// result at the default, and that shows only if both defaults are tried.
struct BoolCase {
    const char* name;
    const char* line;
    bool def;
    bool found;
    bool expected;
};

// An unknown word such as "maybe" counts as found even though the result is the default; an empty
// or absent value gives the default too but returns false.
const BoolCase kBoolCases[] = {
    // name                     line          def    found  expected
    {"Yes", "k=Yes", false, true, true},
    {"true", "k=true", false, true, true},
    {"1", "k=1", false, true, true},
    {"T", "k=T", false, true, true},
    {"No", "k=No", true, true, false},
    {"false", "k=false", true, true, false},
    {"0", "k=0", true, true, false},
    {"f", "k=f", true, true, false},
    {"other word keeps true", "k=maybe", true, true, true},
    {"other word keeps false", "k=maybe", false, true, false},
    {"digit 2 keeps default", "k=2", false, true, false},
    {"empty is not found", "k=", true, false, true},
    {"absent is not found", "j=1", false, false, false},
};

TEST(IniStoreReaders, GetBool) {
    for (const BoolCase& c : kBoolCases) {
        LoadedRules rules(std::string(c.line) + "\n");
        // Starts as the opposite of the expected value, so a call that never writes to out fails
        // the row.
        bool out = !c.expected;
        EXPECT_EQ(IniStore::GetBool(rules.path(), nullptr, "k", c.def, &out), c.found) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// The target holds 260 bytes with the closing zero, which leaves 259 for text. Values and defaults
// of 300 characters must both be cut to that, and a missing value with a null default gives empty
// text.
TEST(IniStoreReaders, GetStringCutsAndTerminates) {
    const std::string longValue(300, 'x');
    const std::string longDefault(300, 'd');
    LoadedRules rules("short=hello\nlong=" + longValue + "\nempty=\n");
    struct {
        const char* name;
        const char* key;
        const char* def;
        bool found;
        std::string expected;
    } cases[] = {
        // name                 key        def                    found  expected
        {"short value", "short", "dflt", true, "hello"},
        {"long value is cut", "long", nullptr, true, std::string(259, 'x')},
        {"absent gives default", "none", "dflt", false, "dflt"},
        {"empty gives default", "empty", "dflt", false, "dflt"},
        {"absent, no default", "none", nullptr, false, ""},
        {"long default is cut", "none", longDefault.c_str(), false, std::string(259, 'd')},
    };
    for (const auto& c : cases) {
        // Ten bytes longer than the 260 the reader may use. The tail is filled with # and checked
        // afterwards, so a write past the limit shows up here instead of damaging the stack.
        char buffer[270];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(IniStore::GetString(rules.path(), nullptr, c.key, buffer, c.def), c.found) << c.name;
        EXPECT_EQ(std::string(buffer), c.expected) << c.name;
        for (size_t i = 260; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << c.name << " wrote past 260";
        // A null buffer is allowed as well and must not change the return value.
        EXPECT_EQ(IniStore::GetString(rules.path(), nullptr, c.key, nullptr, c.def), c.found) << c.name;
    }
}

// The path was never loaded and has no file behind it. Each variable starts at something other
// than its default, so the checks prove that the readers wrote to it. Even the unnamed section is
// absent, though an empty file has one once loaded.
TEST(IniStoreReaders, UnloadedPathYieldsDefaults) {
    testsupport::TempDir dir;
    const std::string path = dir / "never.cfg";
    int32_t i = 0;
    float f = 0;
    bool b = false;
    char s[260] = "junk";
    EXPECT_FALSE(IniStore::GetInt(path.c_str(), nullptr, "k", 5, &i));
    EXPECT_FALSE(IniStore::GetFloat(path.c_str(), nullptr, "k", 2.5f, &f));
    EXPECT_FALSE(IniStore::GetBool(path.c_str(), nullptr, "k", true, &b));
    EXPECT_FALSE(IniStore::GetString(path.c_str(), nullptr, "k", s, "d"));
    EXPECT_EQ(i, 5);
    EXPECT_EQ(f, 2.5f);
    EXPECT_TRUE(b);
    EXPECT_STREQ(s, "d");
    EXPECT_FALSE(IniStore::HasSection(path.c_str(), nullptr));
}

// Counts three loads against three releases of one path, changing the file on disk in between to
// tell kept content from content read again.
TEST(IniStoreLifetime, ReferenceCounting) {
    testsupport::TempDir dir;
    const std::string path = dir / "rules.cfg";
    testsupport::WriteFile(path, "[a]\nk=first\n");

    ASSERT_TRUE(IniStore::Load(path.c_str()));
    ASSERT_TRUE(IniStore::Load(path.c_str()));
    // A changed file is not read again while it stays loaded.
    testsupport::WriteFile(path, "[a]\nk=second\n");
    // The third reference. The answer stays "first" although the disk now says "second", because a
    // loaded path just gains a reference.
    ASSERT_TRUE(IniStore::Load(path.c_str()));
    EXPECT_STREQ(IniStore::FindValue(path.c_str(), "a", "k"), "first");

    EXPECT_TRUE(IniStore::Release(path.c_str()));
    EXPECT_TRUE(IniStore::Release(path.c_str()));
    // Two of three references are gone and the content must still be there; the next release drops
    // it.
    EXPECT_STREQ(IniStore::FindValue(path.c_str(), "a", "k"), "first");
    EXPECT_TRUE(IniStore::Release(path.c_str()));
    EXPECT_EQ(IniStore::FindValue(path.c_str(), "a", "k"), nullptr);
    EXPECT_FALSE(IniStore::HasSection(path.c_str(), "a"));
    // With no reference left, a further release reports false.
    EXPECT_FALSE(IniStore::Release(path.c_str()));

    // Once dropped, the next load reads the file anew.
    ASSERT_TRUE(IniStore::Load(path.c_str()));
    EXPECT_STREQ(IniStore::FindValue(path.c_str(), "a", "k"), "second");
    EXPECT_TRUE(IniStore::Release(path.c_str()));
}

// Loads under one spelling and asks under another. The two loads add up to two references on a
// single entry, so one release under each spelling empties it and a third fails.
TEST(IniStoreLifetime, PathsMatchInAnyLetterCase) {
    testsupport::TempDir dir;
    const std::string path = dir / "rules.cfg";
    testsupport::WriteFile(path, "k=v\n");
    std::string upper = path;
    // The cast to unsigned char is required: toupper is undefined for negative values other than
    // EOF, which a plain char above 0x7F can be.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(IniStore::Load(path.c_str()));
    EXPECT_STREQ(IniStore::FindValue(upper.c_str(), nullptr, "k"), "v");
    EXPECT_TRUE(IniStore::Load(upper.c_str()));  // no such file on disk: it is the loaded one
    EXPECT_TRUE(IniStore::Release(path.c_str()));
    EXPECT_TRUE(IniStore::Release(upper.c_str()));
    EXPECT_FALSE(IniStore::Release(path.c_str()));
}

// A folder is a case of its own because on Linux it can be opened for reading, and the failure
// comes only with the read. A failed load must leave no reference behind, hence the false from
// Release.
TEST(IniStoreLifetime, UnreadablePathsFailToLoad) {
    testsupport::TempDir dir;
    const std::string missing = dir / "missing.cfg";
    EXPECT_FALSE(IniStore::Load(missing.c_str()));
    EXPECT_FALSE(IniStore::Load(dir.str().c_str()));  // a folder
    EXPECT_FALSE(IniStore::Release(missing.c_str()));
    EXPECT_FALSE(IniStore::Load(nullptr));
}

// Each thread loads and releases its own file 300 times while both read a shared one, so entries
// come and go during the other thread's lookups. The shared file stays loaded throughout and must
// always give 11.
TEST(IniStoreLifetime, TwoThreadsShareTheStore) {
    LoadedRules shared("[s]\nk=11\n", "shared.cfg");
    testsupport::TempDir dir;
    // Captures by reference, which works because both threads are joined before shared and dir go
    // out of scope. A failing ASSERT in here ends just this worker, and the joins still happen.
    auto worker = [&](int id) {
        const std::string own = dir / ("own" + std::to_string(id) + ".cfg");
        testsupport::WriteFile(own, "[s]\nk=" + std::to_string(id) + "\n");
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(IniStore::Load(own.c_str()));
            // Starts at -1, which is also the default passed below and equals none of the expected
            // numbers, so a failed lookup cannot look like a success.
            int32_t v = -1, w = -1;
            IniStore::GetInt(own.c_str(), "s", "k", -1, &v);
            IniStore::GetInt(shared.path(), "s", "k", -1, &w);
            ASSERT_EQ(v, id);
            ASSERT_EQ(w, 11);
            ASSERT_TRUE(IniStore::Release(own.c_str()));
        }
    };
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
}

// Hostile files: the sanitizer build turns any read past a buffer into a failure.
TEST(IniStoreRobustness, HostileFilesParseWithoutHarm) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    std::string junk(10 * 1024 * 1024, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    std::string bracketJunk = junk.substr(0, 1 << 20);
    // Puts a syntax byte at every seventh position. The literal has eight characters, and since 7
    // and 8 share no factor the index runs through all of them: 0, 7, 6, 5 and so on.
    for (size_t i = 0; i < bracketJunk.size(); i += 7) bracketJunk[i] = "[]=\"'\n;/"[i % 8];

    const std::string longLine(100000, 'v');
    struct {
        const char* name;
        std::string text;
    } files[] = {
        {"10 MB of random bytes", junk},
        {"1 MB dense with syntax bytes", bracketJunk},
        {"100,000-character value", "k=" + longLine + "\nj=1\n"},
        {"100,000-character quoted value", "k=\"" + longLine},
        {"100,000-character key", longLine + "=1\n"},
        {"100,000-character header, never closed", "[" + longLine},
        {"only zero bytes", std::string(4096, '\0')},
        {"only line feeds", std::string(4096, '\n')},
        {"only CR", std::string(4096, '\r')},
        {"NULL cut by end of file", "k=NU"},
    };
    for (const auto& f : files) {
        LoadedRules rules(f.text);
        // The results of these two lookups are not checked, because for such input the point is
        // that the calls finish without touching foreign memory.
        IniStore::HasSection(rules.path(), "a");
        IniStore::FindValue(rules.path(), nullptr, "k");
        // Left uninitialised on purpose of the check below: GetString has to end the text within
        // 260 bytes whether or not it finds k.
        char buffer[260];
        IniStore::GetString(rules.path(), nullptr, "k", buffer, nullptr);
        EXPECT_LT(std::strlen(buffer), 260u) << f.name;
    }
    // FindValue returns the whole 100,000 characters, since the cut at 259 belongs to GetString.
    // The short line after it must still be read.
    LoadedRules longValue("k=" + longLine + "\nj=1\n");
    EXPECT_EQ(std::strlen(IniStore::FindValue(longValue.path(), nullptr, "k")), longLine.size());
    EXPECT_STREQ(IniStore::FindValue(longValue.path(), nullptr, "j"), "1");
}

}  // namespace
