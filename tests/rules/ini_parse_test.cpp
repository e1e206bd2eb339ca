// How the reader splits a rules file into sections, keys and values.
#include <gtest/gtest.h>

#include <string>

#include "rules/ini_store.h"
#include "tests/rules/rules_file.h"

namespace {

using rulestest::LoadedRules;
using namespace std::string_literals;

// One row of the table: the text to load, the name to ask for and the answer. In expected, null
// and "" are different answers: null means FindValue returns null, "" means the key is stored with
// empty text.
struct ParseCase {
    const char* name;
    // A std::string, not a C string, because one row puts a zero byte in the middle of the file
    // and a C string would end there.
    std::string file;
    const char* section;   // null: the unnamed section
    const char* key;
    const char* expected;  // null: no value stored
};

// Rows cover one form each and share nothing, so a new form needs just a new row. Where several
// lines compete, the first stored value stays: in "[a] k=1, [b] k=2, [a] k=3" the query a/k gives
// 1. Literals such as "a\xE9" "b" are split because a hex escape takes as many hex digits as
// follow, and the b would become part of the number.
const ParseCase kParseCases[] = {
    // name                              file                                       section  key  expected
    {"key before any header", "k=v\n[a]\nk=w\n", nullptr, "k", "v"},
    {"empty header is the unnamed one", "x=1\n[]\nk=v\n", nullptr, "k", "v"},
    {"header in capitals", "[MySection]\nk=v\n", "mysection", "k", "v"},
    {"query in capitals", "[mysection]\nk=v\n", "MYSECTION", "k", "v"},
    {"key in any case", "[a]\nNumMips=4\n", "a", "NUMMIPS", "4"},
    {"blanks inside header belong to it", "[ a ]\nk=v\n", " a ", "k", "v"},
    {"header with blanks is another name", "[ a ]\nk=v\n", "a", "k", nullptr},
    {"rest of header line ignored", "[a] k=junk\nk=v\n", "a", "k", "v"},
    {"unclosed header runs to line end", "[abc\nk=v\n", "abc", "k", "v"},
    {"repeated header merges, first wins", "[a]\nk=1\n[b]\nk=2\n[a]\nk=3\n", "a", "k", "1"},
    {"merged header adds new keys", "[a]\nk=1\n[b]\nj=2\n[a]\nj=3\n", "a", "j", "3"},
    {"first line wins in a section", "[a]\nk=1\nk=2\n", "a", "k", "1"},
    {"unquoted value ends at a space", "k=one two\n", nullptr, "k", "one"},
    {"unquoted value ends at a tab", "k=one\ttwo\n", nullptr, "k", "one"},
    {"double quotes keep the space", "k=\"one two\"\n", nullptr, "k", "one two"},
    {"single quotes keep the space", "k='one two'\n", nullptr, "k", "one two"},
    {"single quotes keep double quotes", "k='say \"hi\"'\n", nullptr, "k", "say \"hi\""},
    {"double quotes keep single quotes", "k=\"it's\"\n", nullptr, "k", "it's"},
    {"unclosed quote runs to line end", "k=\"one two\nj=1\n", nullptr, "k", "one two"},
    {"line after unclosed quote is read", "k=\"one two\nj=1\n", nullptr, "j", "1"},
    {"remark after closing quote", "k=\"a b\" remark\n", nullptr, "k", "a b"},
    {"remark after unquoted value", "k=5 ; five\n", nullptr, "k", "5"},
    {"blanks around the equals sign", "k \t=\t 5\n", nullptr, "k", "5"},
    {"text between key and equals skipped", "k junk = 5\n", nullptr, "k", "5"},
    {"key alone stores empty text", "k\n", nullptr, "k", ""},
    {"key and equals store empty text", "k=\n", nullptr, "k", ""},
    {"key, equals and blanks", "k =   \n", nullptr, "k", ""},
    {"empty key", "=5\n", nullptr, "", "5"},
    {"NULL stores nothing", "k=NULL\n", nullptr, "k", nullptr},
    {"null stores nothing", "k=null\n", nullptr, "k", nullptr},
    {"Nullable stores nothing", "k=Nullable\n", nullptr, "k", nullptr},
    {"NULL lets a later line win", "k=NULL\nk=5\n", nullptr, "k", "5"},
    {"quoted NULL is a value", "k=\"NULL\"\n", nullptr, "k", "NULL"},
    {"NULL without equals is no value", "k NULL\n", nullptr, "k", ""},
    {"semicolon comment", "; k=1\n", nullptr, "k", nullptr},
    {"slash comment after blanks", "  // k=1\n", nullptr, "k", nullptr},
    {"single slash starts a key", "/k=1\n", nullptr, "/k", "1"},
    {"comment between keys", "a=1\n;b=2\nb=3\n", nullptr, "b", "3"},
    {"0xE9 ends an unquoted value", "k=a\xE9" "b\n", nullptr, "k", "a"},
    {"0xE9 inside quotes is text", "k=\"a\xE9" "b\"\n", nullptr, "k", "a\xE9" "b"},
    {"0xE9 before a key is a blank", "\xE9k=1\n", nullptr, "k", "1"},
    {"0xE9 ends a key name", "k\xE9x=1\n", nullptr, "k", "1"},
    {"CR LF: no CR in the value", "[a]\r\nk=v\r\n", "a", "k", "v"},
    {"CR LF: unclosed header", "[a\r\nk=v\r\n", "a", "k", "v"},
    {"CR LF: unclosed quote", "k=\"x y\r\nj=1\r\n", nullptr, "k", "x y"},
    {"lone CR is a blank", "k=a\rb\n", nullptr, "k", "a"},
    {"last line without line feed", "a=1\nk=v", nullptr, "k", "v"},
    {"unclosed header at end of file", "[abc", "abc", "k", nullptr},
    {"quote at end of file", "k=\"", nullptr, "k", ""},
    {"NUL at end of file", "k=NUL", nullptr, "k", "NUL"},
    {"zero byte is a blank", "k=a"s + '\0' + "b\n", nullptr, "k", "a"},
    // The pool holds the file's size less one byte: a one-byte file has no room for any value.
    {"one-byte file stores nothing", "k", nullptr, "k", nullptr},
    {"two-byte file has room for empty text", "k=", nullptr, "k", ""},
};

// Builds a separate LoadedRules for each row and asks one question of it while that object is
// still in scope.
TEST(IniStoreParse, FindsTheValueOfEachForm) {
    for (const ParseCase& c : kParseCases) {
        LoadedRules rules(c.file);
        const char* v = IniStore::FindValue(rules.path(), c.section, c.key);
        if (!c.expected) {
            EXPECT_EQ(v, nullptr) << c.name << ": got \"" << (v ? v : "") << "\"";
        } else {
            // ASSERT_NE returns from the whole test, so a missing value ends the walk through the
            // table, while a wrong text is reported and the later rows still run.
            ASSERT_NE(v, nullptr) << c.name;
            EXPECT_STREQ(v, c.expected) << c.name;
        }
    }
}

// Loads one text with both kinds of line end and compares the answers pair by pair, so the two
// readings must agree on every query listed.
TEST(IniStoreParse, CrLfFileReadsLikeLfFile) {
    // The text gathers the places where a stray CR could slip into a name or value: an open quote,
    // an empty value, an unclosed header and a last line without line feed.
    const std::string lf =
        "; options\nGlobal=1\n[__DEFAULT_KVNDXTOPTIONS__]\nNumMips = 5\nIfComment=\"two words\"\n"
        "[rock01]\nSkip=yes\nPattern='a*b'\nOpen=\"open quote\nEmpty=\n[unclosed\nInside=1\nLast=end";
    std::string crlf;
    // The source text holds no CR of its own, so each line feed turns into exactly one CR LF pair.
    for (char c : lf) crlf += c == '\n' ? "\r\n" : std::string(1, c);
    LoadedRules a(lf, "lf.cfg");
    LoadedRules b(crlf, "crlf.cfg");
    const char* queries[][2] = {{nullptr, "Global"},
                                {"__default_kvndxtoptions__", "NumMips"},
                                {"__DEFAULT_KVNDXTOPTIONS__", "IfComment"},
                                {"rock01", "Skip"},
                                {"rock01", "Pattern"},
                                {"rock01", "Open"},
                                {"rock01", "Empty"},
                                {"unclosed", "Inside"},
                                {"unclosed", "Last"}};
    for (const auto& q : queries) {
        const char* va = IniStore::FindValue(a.path(), q[0], q[1]);
        const char* vb = IniStore::FindValue(b.path(), q[0], q[1]);
        // These two checks are needed because EXPECT_STREQ treats two null pointers as equal: a
        // key lost in both files would otherwise pass.
        ASSERT_NE(va, nullptr) << q[1];
        ASSERT_NE(vb, nullptr) << q[1];
        EXPECT_STREQ(va, vb) << q[1];
    }
    // Agreement alone would also hold if both files were read wrongly in the same way, so two of
    // the values most exposed to line ends are compared with fixed text as well.
    EXPECT_STREQ(IniStore::FindValue(b.path(), "rock01", "Open"), "open quote");
    EXPECT_STREQ(IniStore::FindValue(b.path(), "unclosed", "Last"), "end");
}

// A line that starts with the equals sign stores its value under the empty key. Null and "" both
// hash to zero, so either finds it: before any header the answer is "top", inside [a] it is
// "inner".
TEST(IniStoreParse, NullNamesMeanHashZero) {
    LoadedRules rules("=top\n[a]\n=inner\n");
    EXPECT_STREQ(IniStore::FindValue(rules.path(), nullptr, nullptr), "top");
    EXPECT_STREQ(IniStore::FindValue(rules.path(), "", ""), "top");
    EXPECT_STREQ(IniStore::FindValue(rules.path(), "a", nullptr), "inner");
}

// A header line is enough to create a section, even with no key below it. The unnamed section is
// there too, although this file starts with a header and puts nothing in it; "none" shows that the
// answer is not simply true.
TEST(IniStoreParse, SectionsExistEvenWithoutKeys) {
    LoadedRules rules("[empty]\n[full]\nk=1\n");
    struct {
        const char* section;
        bool expected;
    } cases[] = {{"empty", true}, {"EMPTY", true}, {"full", true}, {nullptr, true}, {"", true}, {"none", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IniStore::HasSection(rules.path(), c.section), c.expected) << (c.section ? c.section : "(null)");
}

// A file of zero bytes still loads. Its unnamed section exists but holds no keys, so even the
// empty key gives null.
TEST(IniStoreParse, EmptyFileHasOnlyTheUnnamedSection) {
    LoadedRules rules("");
    EXPECT_TRUE(IniStore::HasSection(rules.path(), nullptr));
    EXPECT_FALSE(IniStore::HasSection(rules.path(), "a"));
    EXPECT_EQ(IniStore::FindValue(rules.path(), nullptr, ""), nullptr);
}

// Guards against cutting names to a fixed length before hashing. The two keys are 200 and 63
// letters of k: if both were cut to 63 they would be one name, the first line would win and the
// second query would give "deep" instead of "short". The section name is 112 characters with
// blanks inside, and its first 63 characters must not find it.
TEST(IniStoreParse, LongNamesAreHashedWhole) {
    const std::string longKey(200, 'k');
    const std::string longSection = std::string(100, 's') + " with blanks";
    LoadedRules rules("[" + longSection + "]\n" + longKey + "=deep\n" + longKey.substr(0, 63) + "=short\n");
    EXPECT_STREQ(IniStore::FindValue(rules.path(), longSection.c_str(), longKey.c_str()), "deep");
    EXPECT_STREQ(IniStore::FindValue(rules.path(), longSection.c_str(), longKey.substr(0, 63).c_str()), "short");
    EXPECT_FALSE(IniStore::HasSection(rules.path(), longSection.substr(0, 63).c_str()));
}

}  // namespace
