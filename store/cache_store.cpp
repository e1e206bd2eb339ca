#include "store/cache_store.h"

#include "store/folder_store.h"
#include "store/http_store.h"

StoreStatus CacheStore::Unavailable(std::string problem) {
    if (problem_.empty()) problem_ = problem.empty() ? "unavailable" : std::move(problem);
    return StoreStatus::Unavailable;
}

std::unique_ptr<CacheStore> OpenCacheStore(const CacheSettings& settings) {
    const std::string& at = settings.location;
    if (at.rfind("http://", 0) == 0 || at.rfind("https://", 0) == 0) {
        return std::make_unique<HttpStore>(at, settings.timeoutSeconds);
    }
    return std::make_unique<FolderStore>(at);
}

void CacheStore::GetAll(std::span<StoreRequest> requests) {
    for (StoreRequest& request : requests) {
        request.status = Get(request.kind, request.name, request.maxBytes, &request.bytes);
    }
}

const char* KindFolder(CacheKind kind) { return kind == CacheKind::Ac ? "ac" : "cas"; }
