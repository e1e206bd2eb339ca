// The records the cache keeps for one image. The AC entry of a built image names each file it
// wrote by its role (texture, DDS copy, preview of level N), never by path, with the digest and
// size of its CAS blob; a hit writes the roles under this run's own texture path. It also holds the
// image's log pieces with their colours, each cut at every occurrence of the texture path so this
// run's path goes back in on replay. The source-facts entry holds the size the decoded source had
// (kept only for sources whose decoding logged nothing).
// Decoding checks everything: an entry that is malformed, too large or names anything unknown is
// refused as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

enum class FileRole : uint32_t { Texture = 0, Dds = 1, Preview = 2 };

struct EntryFile {
    FileRole role = FileRole::Texture;
    uint32_t level = 0;  // previews only
    std::string digest;  // SHA-256 of the blob, lowercase hex
    uint64_t size = 0;
};

struct CachedPiece {
    LogColour colour = kLogDefault;
    bool direct = false;
    std::vector<std::string> segments;  // the text, with the texture path between each two
};

struct CacheEntry {
    std::vector<EntryFile> files;  // in the order the build reported them
    std::vector<CachedPiece> log;
};

std::string EncodeEntry(const CacheEntry& entry);
bool DecodeEntry(std::string_view bytes, CacheEntry* entry);

// Where a role's file goes beside the texture at outputPath.
std::string PathOfRole(const std::string& outputPath, const EntryFile& file);
// The role of a file the build wrote for the texture at outputPath; false for any other path.
bool RoleOfPath(const std::string& outputPath, const std::string& path, EntryFile* file);

// False when the log names the texture's path other than whole (its folder and name without the
// extension, as in a DDS copy's path): such a log could not be replayed for another path.
bool CutLog(const std::vector<LogPiece>& pieces, const std::string& outputPath, std::vector<CachedPiece>* cached);
// The log as this run shows it: names and stored texts escaped as log.h's Shown escapes a name, so
// the stored log holds raw text only and a terminal gets no control character from it.
std::vector<LogPiece> JoinLog(const std::vector<CachedPiece>& cached, const std::string& outputPath);
// True when the log joined for outputPath stays within what a build prints (pieces, bytes).
constexpr uint64_t kMaxLogBytes = uint64_t{1} << 20;
bool LogFits(const std::vector<CachedPiece>& cached, const std::string& outputPath);

struct SourceFacts {
    int32_t width = 0, height = 0;
};
std::string EncodeFacts(const SourceFacts& facts);
bool DecodeFacts(std::string_view bytes, SourceFacts* facts);
