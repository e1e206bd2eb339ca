// CacheStore: where the cache keeps its two kinds of records, as a Bazel HTTP remote cache does:
// action results under ac/<key> and blobs under cas/<sha256 of the blob>. A store answers each
// request Ok, Missing, or Unavailable (cannot be reached, timed out, refused, an error answer); the
// first Unavailable marks the store down for the rest of the process, so a dead server costs one
// timeout, not one per image. Nothing it returns is trusted: callers check every blob against its
// digest and size (image_cache.h). FolderStore (folder_store.h) and HttpStore (http_store.h) are
// the two kinds; OpenCacheStore picks one from the location text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <span>
#include <string_view>

#include "store/cache_settings.h"

enum class CacheKind { Ac, Cas };
enum class StoreStatus { Ok, Missing, Unavailable };

// One record of a GetAll, with what came back.
struct StoreRequest {
    StoreRequest() = default;
    StoreRequest(CacheKind k, std::string n, uint64_t most) : kind(k), name(std::move(n)), maxBytes(most) {}

    CacheKind kind = CacheKind::Ac;
    std::string name;
    uint64_t maxBytes = 0;
    StoreStatus status = StoreStatus::Missing;
    std::string bytes;
};

// Records larger than this are refused on both ways.
constexpr uint64_t kMaxCacheRecord = uint64_t{1} << 30;

class CacheStore {
public:
    virtual ~CacheStore() = default;
    // Fills *bytes; Missing also when the record is larger than maxBytes.
    virtual StoreStatus Get(CacheKind kind, const std::string& name, uint64_t maxBytes, std::string* bytes) = 0;
    virtual StoreStatus Put(CacheKind kind, const std::string& name, std::string_view bytes) = 0;
    // Get of each request; a store that can fetches them at once, waiting for the slowest only.
    virtual void GetAll(std::span<StoreRequest> requests);

    bool Down() const { return !problem_.empty(); }
    const std::string& Problem() const { return problem_; }  // why it went down

protected:
    // Marks the store down (the first problem is kept) and returns Unavailable.
    StoreStatus Unavailable(std::string problem);

private:
    std::string problem_;
};

std::unique_ptr<CacheStore> OpenCacheStore(const CacheSettings& settings);

// The location as a line may show it: a URL without the user and password it may carry.
std::string LocationShown(const std::string& location);

const char* KindFolder(CacheKind kind);  // "ac" or "cas"
