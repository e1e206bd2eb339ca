#include "pipeline/cache/image_cache.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "texfile/staged_file.h"
#include "texfile/texture_file.h"
#include "platform/bounded_read.h"
#include "platform/file_state.h"
#include "pipeline/cache/cache_key.h"
#include "store/digest.h"

namespace {

// Files, digests and a log of at most kMaxLogBytes.
constexpr uint64_t kMaxEntry = uint64_t{2} << 20;

std::unique_ptr<ImageCache> g_processCache;

// Exactly expected bytes, from a regular file only.
bool ReadWholeFile(const std::string& path, uint64_t expected, std::string* bytes) {
    return platform::ReadRegularFile(path, expected, bytes) == platform::BoundedRead::Ok && bytes->size() == expected;
}

// Blocks of one level, 16 bytes each (DXT3 and 5; DXT1 takes half).
uint64_t LevelBlockBytes(int32_t width, int32_t height, int level) {
    const uint64_t w = static_cast<uint64_t>(std::max(1, width >> level));
    const uint64_t h = static_cast<uint64_t>(std::max(1, height >> level));
    return (w + 3) / 4 * ((h + 3) / 4) * 16;
}

// The most a file of this role can hold for the image the options make, or 0 when the options
// make no such file: what is larger is no build's, and is never fetched.
uint64_t LargestFile(const ExpectedFiles& expected, const EntryFile& file) {
    uint64_t blocks = 0;
    for (int level = 0; level < expected.levels; ++level) blocks += LevelBlockBytes(expected.width, expected.height, level);
    switch (file.role) {
        case FileRole::Texture: return kTextureHeaderBytes + 4 * static_cast<uint64_t>(expected.levels) + blocks;
        case FileRole::Dds: return expected.dds ? 256 + blocks : 0;
        case FileRole::Preview: {
            if (file.level >= 32 || (expected.previews >> file.level & 1) == 0) return 0;
            const uint64_t w = static_cast<uint64_t>(std::max(1, expected.width >> file.level));
            const uint64_t h = static_cast<uint64_t>(std::max(1, expected.height >> file.level));
            return 1024 + w * h * 4;
        }
    }
    return 0;
}

// A texture blob is one of the size the options give, with all its levels.
bool IsExpectedTexture(const std::string& bytes, const ExpectedFiles& expected) {
    TextureFileContents contents;
    std::string error;
    return ParseTextureFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &contents, &error) &&
           contents.header.baseWidth == expected.width && contents.header.baseHeight == expected.height &&
           contents.header.levelCount == expected.levels;
}

// True when bytes are the blob the entry names, by size and digest.
bool IsBlob(const std::string& bytes, const EntryFile& file) {
    return bytes.size() == file.size && Sha256Hex(bytes) == file.digest;
}

// True when path is a file of exactly the blob's bytes, now given the current time as a write
// would: such a file need not be fetched nor written again.
bool HoldsBlob(const std::string& path, const EntryFile& file) {
    platform::FileState state;
    if (!platform::StatRegularFile(path, &state, false) || state.size != file.size) return false;
    std::string bytes;
    return ReadWholeFile(path, file.size, &bytes) && IsBlob(bytes, file) && platform::TouchFile(path);
}

}  // namespace

ImageCache::ImageCache(CacheSettings settings) : settings_(std::move(settings)) {
    if (!settings_.indexPath.empty()) index_ = std::make_unique<SourceIndex>(settings_.indexPath, ImageLibraryVersions());
}

ImageCache::~ImageCache() = default;

CacheStore& ImageCache::Store() {
    if (!store_) store_ = OpenCacheStore(settings_);
    return *store_;
}

std::string ImageCache::Problem() const { return store_ && store_->Down() ? store_->Problem() : std::string(); }

bool ImageCache::ReadSource(const std::string& path, SourceRead* read) {
    if (index_) return index_->Digest(path, &read->digest, &read->stat, &read->statStands, &read->fromIndex);
    return HashSource(path, &read->digest, &read->stat, &read->statStands);
}

bool ImageCache::SourceUnchanged(const std::string& path, const SourceRead& read) {
    if (read.statStands && !read.fromIndex) return SameSource(path, read.stat);
    if (read.fromIndex && !SameSource(path, read.stat)) return false;
    std::string now;
    return Sha256OfFile(path, &now) && now == read.digest;
}

bool ImageCache::FindFacts(const std::string& sourceDigest, SourceFacts* facts, const std::string& entryKey) {
    prefetched_ = {};
    const bool indexed = index_ && index_->FindFacts(sourceDigest, facts);
    std::vector<StoreRequest> requests;
    if (!indexed) requests.push_back({CacheKind::Ac, SourceFactsKey(sourceDigest), 4096});
    if (!entryKey.empty()) requests.push_back({CacheKind::Ac, entryKey, kMaxEntry});
    if (!requests.empty()) Store().GetAll(requests);
    if (!entryKey.empty()) prefetched_ = {entryKey, std::move(requests.back())};
    if (indexed) return true;
    const bool found = requests[0].status == StoreStatus::Ok && DecodeFacts(requests[0].bytes, facts);
    if (found && index_) index_->RememberFacts(sourceDigest, *facts);
    return found;
}

void ImageCache::StoreFacts(const std::string& sourceDigest, const SourceFacts& facts) {
    if (index_) index_->RememberFacts(sourceDigest, facts);
    if (settings_.readOnly || Store().Down()) return;
    Store().Put(CacheKind::Ac, SourceFactsKey(sourceDigest), EncodeFacts(facts));
}

std::optional<CachedImage> ImageCache::Replay(const std::string& key, const std::string& outputPath,
                                              const ExpectedFiles& expected) {
    CacheStore& store = Store();
    StoreRequest found;
    if (prefetched_.first == key) {
        found = std::move(prefetched_.second);
    } else {
        found.status = store.Get(CacheKind::Ac, key, kMaxEntry, &found.bytes);
    }
    prefetched_ = {};
    CacheEntry entry;
    if (found.status != StoreStatus::Ok || !DecodeEntry(found.bytes, &entry)) return std::nullopt;
    // The roles and sizes are the entry's word only: each must be one these options make, no larger
    // than they make it, and the log no longer than a build prints; checked before any is fetched.
    for (const EntryFile& file : entry.files) {
        if (file.size > LargestFile(expected, file)) return std::nullopt;
    }
    if (!LogFits(entry.log, outputPath)) return std::nullopt;
    CachedImage replayed;
    replayed.log = JoinLog(entry.log, outputPath);
    // A file already in place with the blob's bytes (a re-run over a full output folder) is only
    // given the time a write would give it; the others are fetched and written.
    std::vector<std::string> paths;
    std::vector<size_t> wanted;
    std::vector<StoreRequest> blobs;
    for (size_t i = 0; i < entry.files.size(); ++i) {
        const EntryFile& file = entry.files[i];
        paths.push_back(PathOfRole(outputPath, file));
        if (HoldsBlob(paths.back(), file)) continue;
        wanted.push_back(i);
        blobs.push_back({CacheKind::Cas, file.digest, file.size});
    }
    if (!blobs.empty()) store.GetAll(blobs);
    for (size_t w = 0; w < wanted.size(); ++w) {
        const EntryFile& file = entry.files[wanted[w]];
        if (blobs[w].status != StoreStatus::Ok || !IsBlob(blobs[w].bytes, file)) return std::nullopt;
        if (file.role == FileRole::Texture && !IsExpectedTexture(blobs[w].bytes, expected)) return std::nullopt;
    }
    // Every file is staged before any is put in place; the texture goes in last, as a build does.
    std::vector<std::unique_ptr<StagedFile>> staged;
    for (size_t w = 0; w < wanted.size(); ++w) {
        auto file = std::make_unique<StagedFile>();
        std::string folder;
        if (file->Open(paths[wanted[w]], &folder) != StagedFile::OpenResult::Ok) return std::nullopt;
        file->Write(blobs[w].bytes.data(), blobs[w].bytes.size());
        staged.push_back(std::move(file));
    }
    for (size_t i = staged.size(); i-- > 0;) {
        if (!staged[i]->Commit()) return std::nullopt;
    }
    for (size_t i = 0; i < entry.files.size(); ++i) replayed.files.push_back({paths[i], entry.files[i].size});
    return replayed;
}

void ImageCache::Store(const std::string& key, const std::string& outputPath, const CachedImage& built) {
    if (settings_.readOnly || Store().Down()) return;
    // Escaping is for showing: a log that holds this run's path escaped would carry it to others.
    if (Shown(outputPath) != outputPath) return;
    CacheEntry entry;
    if (!CutLog(built.log, outputPath, &entry.log) || !LogFits(entry.log, outputPath)) return;
    std::vector<std::string> blobs;
    for (const CachedImage::File& written : built.files) {
        EntryFile file;
        std::string bytes;
        if (!RoleOfPath(outputPath, written.path, &file) || written.bytes > kMaxCacheRecord ||
            !ReadWholeFile(written.path, written.bytes, &bytes)) {
            return;
        }
        file.digest = Sha256Hex(bytes);
        file.size = bytes.size();
        entry.files.push_back(std::move(file));
        blobs.push_back(std::move(bytes));
    }
    const std::string encoded = EncodeEntry(entry);
    CacheEntry check;
    if (!DecodeEntry(encoded, &check)) return;  // what a reader would refuse is not stored
    // Blobs first: an entry is only ever visible with its blobs in place.
    for (size_t i = 0; i < blobs.size(); ++i) {
        if (Store().Put(CacheKind::Cas, entry.files[i].digest, blobs[i]) != StoreStatus::Ok) return;
    }
    Store().Put(CacheKind::Ac, key, encoded);
}

ImageCache* ProcessImageCache(const CacheSettings& settings) {
    if (settings.location.empty()) return nullptr;
    if (!g_processCache || !(g_processCache->Settings() == settings)) {
        g_processCache = std::make_unique<ImageCache>(settings);
    }
    return g_processCache.get();
}

void ResetProcessImageCache() { g_processCache.reset(); }
