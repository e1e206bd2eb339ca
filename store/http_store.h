// HttpStore: a Bazel HTTP remote cache (bazel-remote, nginx with WebDAV PUT, ...) through libcurl:
// GET and PUT of <base>/ac/<key> and <base>/cas/<sha256>. 200 is a record, 404 a miss; a refused or
// failed connection, a connection that takes longer than the timeout, a transfer that stalls as
// long, a request slower than its deadline (the timeout, one second more, and its bytes at
// kLeastCacheRate) and any other answer mark the store down. An answer announcing more than is
// accepted is a miss at once. A run's interrupt ends every transfer within a poll (100 ms): a miss,
// the store left up. Connections are kept and reused in one pool for GET and PUT, one per request
// a GetAll sends at once (up to 8, fewer when few descriptors may be opened). A PUT sends its body at once, not
// after waiting for the server's "100 Continue" (a round trip more for every record). Each process
// has its own store.
#pragma once

#include <string>
#include <vector>

#include "store/cache_store.h"

// The least rate a request may have past its first second: 64 KiB/s.
constexpr uint64_t kLeastCacheRate = 64 * 1024;

class HttpStore final : public CacheStore {
public:
    HttpStore(std::string baseUrl, int timeoutSeconds);
    ~HttpStore() override;
    HttpStore(const HttpStore&) = delete;
    HttpStore& operator=(const HttpStore&) = delete;

    StoreStatus Get(CacheKind kind, const std::string& name, uint64_t maxBytes, std::string* bytes) override;
    StoreStatus Put(CacheKind kind, const std::string& name, std::string_view bytes) override;
    void GetAll(std::span<StoreRequest> requests) override;

private:
    std::string Url(CacheKind kind, const std::string& name) const;
    void Prepare(void* handle, const std::string& url, void* deadline);
    bool Perform();  // until every transfer of the multi handle has ended

    std::string base_;
    int timeoutSeconds_;
    size_t parallel_;
    void* curl_ = nullptr;   // PUT
    void* multi_ = nullptr;  // GET
    void* putHeaders_ = nullptr;
    std::vector<void*> getHandles_;
};
