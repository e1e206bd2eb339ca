// HttpStore: a Bazel HTTP remote cache (bazel-remote, nginx with WebDAV PUT, ...) through libcurl:
// GET and PUT of <base>/ac/<key> and <base>/cas/<sha256>. 200 is a record, 404 a miss; a refused or
// failed connection, a connection that takes longer than the timeout or a transfer that stalls as
// long, and any other answer mark the store down. One connection is kept and reused; each process
// has its own store.
#pragma once

#include <string>

#include "cache/cache_store.h"

class HttpStore final : public CacheStore {
public:
    HttpStore(std::string baseUrl, int timeoutSeconds);
    ~HttpStore() override;
    HttpStore(const HttpStore&) = delete;
    HttpStore& operator=(const HttpStore&) = delete;

    StoreStatus Get(CacheKind kind, const std::string& name, uint64_t maxBytes, std::string* bytes) override;
    StoreStatus Put(CacheKind kind, const std::string& name, std::string_view bytes) override;

private:
    std::string Url(CacheKind kind, const std::string& name) const;
    void Prepare(const std::string& url);

    std::string base_;
    int timeoutSeconds_;
    void* curl_ = nullptr;
};
