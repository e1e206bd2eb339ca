// FolderStore: the cache in a folder, with the HTTP cache's layout (ac/<key>, cas/<sha256>). Each
// record is written under a unique temporary name in its final folder and renamed into place, so
// several runs, on this machine or over a shared file system, may use one folder at once: a reader
// sees a whole record or none. Down when a folder cannot be made or a record not written.
#pragma once

#include <string>

#include "store/cache_store.h"

class FolderStore final : public CacheStore {
public:
    explicit FolderStore(std::string root) : root_(std::move(root)) {}
    StoreStatus Get(CacheKind kind, const std::string& name, uint64_t maxBytes, std::string* bytes) override;
    StoreStatus Put(CacheKind kind, const std::string& name, std::string_view bytes) override;

private:
    std::string root_;
};
