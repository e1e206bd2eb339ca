// ImageCache: the texture cache as one image's turn uses it (load_and_build.cpp), over the store
// its settings name. Replay is a hit only when the AC entry decodes, names only files
// this run's options make and none larger than they make it (the texture's header checked too),
// holds no more log than a build prints, and every blob it names is there with the digest and size
// the entry gives; the files are then written through staged files
// beside this run's texture path (a file already holding its blob's bytes is left in place, its
// time set as a write would) and the result carries the entry's log with this path put back.
// Anything else is a miss and nothing is written. Store keeps a built image: its files as blobs,
// then the entry; images whose files or log cannot be described by roles are not stored. Nothing
// fails an image: a store that goes down leaves its problem in Problem() and every later call a
// miss. Before a store, a source whose file times had settled when it was read is checked by its
// file's state, others are hashed again. With an index (--cache-index), a source whose file has
// not changed since it was hashed is not read again, and its facts come from the index. The cache
// speaks in its own values (CachedImage), never in a build's result. ProcessImageCache keeps the
// one ImageCache of a process (one thread uses it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "pipeline/cache/cache_entry.h"
#include "store/cache_store.h"
#include "pipeline/cache/source_index.h"

// A built image as the cache takes it and gives it back: the files written beside the texture (the
// texture first, in the order the build reported them) and the image's log.
struct CachedImage {
    struct File {
        std::string path;
        uint64_t bytes = 0;
    };
    std::vector<File> files;
    std::vector<LogPiece> log;
};

// What this run's options make of the image, which a stored entry must match: the texture's
// level 0 size and level count, the DDS copy, and the levels that get a preview (bit L for level L).
struct ExpectedFiles {
    int32_t width = 0, height = 0;
    int32_t levels = 0;
    bool dds = false;
    uint32_t previews = 0;
};

class ImageCache {
public:
    explicit ImageCache(CacheSettings settings);
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    const CacheSettings& Settings() const { return settings_; }
    // Non-empty once the store is down: the one line the run prints names it.
    std::string Problem() const;

    // The digest of the source's bytes; false when it cannot be read. SourceUnchanged afterwards
    // tells whether the file still holds those bytes.
    struct SourceRead {
        std::string digest;
        SourceStat stat;
        bool statStands = false;  // the file's state stands for its bytes (settled, as the index keeps)
        bool fromIndex = false;   // the digest is the index's word: these bytes were not read
    };
    // SourceUnchanged reads a source whose digest came from the index: what is stored goes only
    // under the digest of the bytes that were there.
    bool ReadSource(const std::string& path, SourceRead* read);
    bool SourceUnchanged(const std::string& path, const SourceRead& read);

    // With entryKey (options that need no facts of the source make it), the entry under it comes
    // at once with the facts and is kept for the Replay of that key that follows.
    bool FindFacts(const std::string& sourceDigest, SourceFacts* facts, const std::string& entryKey = {});
    void StoreFacts(const std::string& sourceDigest, const SourceFacts& facts);

    // The image stored under key, its files written beside outputPath; nothing on a miss, also when
    // the entry names a file the options do not make, or one larger than they make it.
    std::optional<CachedImage> Replay(const std::string& key, const std::string& outputPath,
                                      const ExpectedFiles& expected);
    // Keeps a built image's files and log under key; what cannot be kept whole is not kept.
    void Store(const std::string& key, const std::string& outputPath, const CachedImage& built);

private:
    CacheStore& Store();

    CacheSettings settings_;
    std::unique_ptr<CacheStore> store_;
    std::unique_ptr<SourceIndex> index_;
    std::pair<std::string, StoreRequest> prefetched_;  // the key, and its entry as fetched
};

// The process's cache for these settings, opened afresh when they differ from the last call's or
// after ResetProcessImageCache (a new run); null for an empty location.
ImageCache* ProcessImageCache(const CacheSettings& settings);
void ResetProcessImageCache();
