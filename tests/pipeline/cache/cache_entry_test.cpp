// The AC entry read back from a store is never trusted: malformed, oversized or unknown contents
// refuse the whole entry, files are named by roles whose paths stay beside this run's texture, and
// the log travels with the texture path cut out and put back.
#include <gtest/gtest.h>

#include <functional>

#include "pipeline/cache/cache_entry.h"
#include "store/digest.h"

namespace {

// Cache entries, source facts and logs are taken through their encoders and back, and spoiled ones
// must be refused. One sample entry serves as the valid starting point: it is encoded, compared
// after decoding, and then damaged either as a structure or as raw bytes. The path tests use
// made-up output folders and touch no disk, since roles and log gaps are worked out from the
// texture's path as text.
CacheEntry SampleEntry() {
    CacheEntry entry;
    // The order matters to the refusal table below, which reaches the texture as files[0] and the
    // preview as files[2]. The sizes are the lengths of the hashed words, 7, 3 and 7.
    entry.files = {{FileRole::Texture, 0, Sha256Hex("texture"), 7},
                   {FileRole::Dds, 0, Sha256Hex("dds"), 3},
                   {FileRole::Preview, 1, Sha256Hex("preview"), 7}};
    // Two segments mean one gap: the texture's path goes between "Shrinking " and " to 8 x 8".
    entry.log = {{kLogBlue, false, {"(prop) "}}, {kLogDefault, false, {"Shrinking ", " to 8 x 8\n"}},
                 {kLogDefault, true, {""}}, {kLogGreen, false, {"Done.\n"}}};
    return entry;
}

bool SameEntry(const CacheEntry& a, const CacheEntry& b) {
    // Equal counts are settled first, because the loops index b with positions taken from a.
    if (a.files.size() != b.files.size() || a.log.size() != b.log.size()) return false;
    for (size_t i = 0; i < a.files.size(); ++i) {
        const EntryFile &x = a.files[i], &y = b.files[i];
        if (x.role != y.role || x.level != y.level || x.digest != y.digest || x.size != y.size) return false;
    }
    for (size_t i = 0; i < a.log.size(); ++i) {
        const CachedPiece &x = a.log[i], &y = b.log[i];
        if (x.colour != y.colour || x.direct != y.direct || x.segments != y.segments) return false;
    }
    return true;
}

TEST(CacheEntry, RoundTripsAndRefusesWhatItCannotTrust) {
    const CacheEntry sample = SampleEntry();
    const std::string bytes = EncodeEntry(sample);
    CacheEntry decoded;
    ASSERT_TRUE(DecodeEntry(bytes, &decoded));
    EXPECT_TRUE(SameEntry(decoded, sample));

    using Change = std::function<void(CacheEntry&)>;
    // Each change breaks one rule and the result is encoded again, so the bytes are well formed
    // and the refusal has to come from a check of the contents. Level 32 is one past the last
    // preview level, 31.
    const std::vector<std::pair<const char*, Change>> refused = {
        {"no files", [](CacheEntry& e) { e.files.clear(); }},
        {"texture not first", [](CacheEntry& e) { std::swap(e.files[0], e.files[1]); }},
        {"a role twice", [](CacheEntry& e) { e.files.push_back(e.files[2]); }},
        {"preview level 32", [](CacheEntry& e) { e.files[2].level = 32; }},
        {"unknown role", [](CacheEntry& e) { e.files[1].role = static_cast<FileRole>(7); }},
        {"a path for a digest", [](CacheEntry& e) { e.files[0].digest = "../../../../etc/passwd"; }},
        {"upper-case digest", [](CacheEntry& e) { e.files[0].digest[0] = 'A'; }},
        {"piece without text", [](CacheEntry& e) { e.log[0].segments.clear(); }},
    };
    for (const auto& [name, change] : refused) {
        // A fresh copy for each row, so that one row's damage cannot cause the next row's refusal.
        CacheEntry bad = sample;
        change(bad);
        EXPECT_FALSE(DecodeEntry(EncodeEntry(bad), &decoded)) << name;
    }
    // These rows damage the bytes themselves. The format line with its line break is 19 bytes
    // long, so the file count sits at 19 to 22, and bytes 31 to 34 hold the length of a text. A
    // decoder that believed either number would run past the end or reserve far too much memory.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"empty", ""},
        {"another format", "texkiln-ac-entry 2\n" + bytes.substr(19)},
        {"cut short", bytes.substr(0, bytes.size() - 1)},
        {"trailing bytes", bytes + "x"},
        {"a file count of 2^32-1", bytes.substr(0, 19) + std::string(4, '\xFF') + bytes.substr(23)},
        {"a text longer than the entry",
         bytes.substr(0, 31) + std::string("\xFF\xFF\xFF\x7F", 4) + bytes.substr(35)},
    };
    for (const auto& [name, text] : damaged) EXPECT_FALSE(DecodeEntry(text, &decoded)) << name;
}

TEST(CacheEntry, RolesArePathsBesideThisRunsTexture) {
    const std::string texture = "/out/sub/rock.dxtkvn";
    // Digest and size stay blank because a path depends on role and level alone.
    const std::vector<std::pair<EntryFile, std::string>> table = {
        {{FileRole::Texture, 0, {}, 0}, "/out/sub/rock.dxtkvn"},
        {{FileRole::Dds, 0, {}, 0}, "/out/sub/rock.dds"},
        {{FileRole::Preview, 0, {}, 0}, "/out/sub/rock_mip0.tga"},
        {{FileRole::Preview, 31, {}, 0}, "/out/sub/rock_mip31.tga"},
    };
    // The two functions must undo each other, so the table is walked in both directions.
    for (const auto& [file, path] : table) {
        EXPECT_EQ(PathOfRole(texture, file), path);
        EntryFile back;
        ASSERT_TRUE(RoleOfPath(texture, path, &back)) << path;
        EXPECT_EQ(back.role, file.role);
        EXPECT_EQ(back.level, file.level);
    }
    EntryFile unused;
    // Near misses: another name, another folder, a level one too high, and an unknown extension.
    for (const char* other : {"/out/sub/other.dxtkvn", "/out/rock.dxtkvn", "/out/sub/rock_mip32.tga", "/out/sub/rock.txt"}) {
        EXPECT_FALSE(RoleOfPath(texture, other, &unused)) << other;
    }
}

TEST(CacheEntry, TheLogCarriesTheTexturePathAsAGap) {
    const std::string stored = "/machine-a/out/rock.dxtkvn";
    const std::vector<LogPiece> log = {{kLogBlue, false, "(prop) "},
                                       {kLogDefault, false, "Shrinking " + stored + " to 8 x 8, mip 0 (" + stored + ")\n"},
                                       {kLogDefault, true, "printed\n"}};
    std::vector<CachedPiece> cut;
    ASSERT_TRUE(CutLog(log, stored, &cut));
    // The path occurs twice in this piece, which leaves three segments: the text before, between
    // and after. The check must stop the test on failure, as the lines below index the pieces.
    ASSERT_EQ(cut[1].segments.size(), 3u);
    for (const CachedPiece& piece : cut) {
        for (const std::string& segment : piece.segments) EXPECT_EQ(segment.find("machine-a"), std::string::npos);
    }
    EXPECT_EQ(JoinLog(cut, stored), log);
    // The same cut log joined with another path must name that path in both gaps, while the piece
    // without a gap comes back unchanged.
    const std::vector<LogPiece> there = JoinLog(cut, "/b/rock.dxtkvn");
    EXPECT_EQ(there[1].text, "Shrinking /b/rock.dxtkvn to 8 x 8, mip 0 (/b/rock.dxtkvn)\n");
    EXPECT_EQ(there[2], log[2]);

    // A log that names the texture's path otherwise could not be replayed for another path.
    const std::vector<LogPiece> namesDds = {{kLogRed, false, "could not write /machine-a/out/rock.dds\n"}};
    // The .dds path shares the folder and the stem but is not the texture's path, so no gap can
    // stand for it and the whole log is refused.
    EXPECT_FALSE(CutLog(namesDds, stored, &cut));
}

TEST(CacheEntry, SourceFactsAreCheckedSizes) {
    SourceFacts facts;
    ASSERT_TRUE(DecodeFacts(EncodeFacts({256, 64}), &facts));
    EXPECT_EQ(facts.width, 256);
    EXPECT_EQ(facts.height, 64);
    // Zero and negative sides are refused, and so is 1048577, one more than 2^20.
    for (const SourceFacts bad : {SourceFacts{0, 4}, SourceFacts{4, 0}, SourceFacts{-1, 4}, SourceFacts{4, (1 << 20) + 1}}) {
        EXPECT_FALSE(DecodeFacts(EncodeFacts(bad), &facts)) << bad.width << " x " << bad.height;
    }
    // Valid facts with one byte left over are refused, as is an entry offered in place of facts.
    EXPECT_FALSE(DecodeFacts(EncodeFacts({4, 4}) + "x", &facts));
    EXPECT_FALSE(DecodeFacts(EncodeEntry(SampleEntry()), &facts));
}

}  // namespace
