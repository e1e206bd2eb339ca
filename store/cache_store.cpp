/*
 * Turns a cache location into a store and keeps what stores have in common. OpenCacheStore goes by
 * the start of the text: a web URL needs the loadable HTTP module, anything else is taken as a
 * folder path. The text kept by Unavailable is also what makes a store count as down.
 */
#include "store/cache_store.h"

#include "store/folder_store.h"
#include "store/http_module.h"

StoreStatus CacheStore::Unavailable(std::string problem) {
    // Down() tests this text for emptiness, so an empty problem gets a word of its own.
    if (problem_.empty()) problem_ = problem.empty() ? "unavailable" : std::move(problem);
    return StoreStatus::Unavailable;
}

namespace {

// An HTTP cache without its module: down from the start, so the run says why in its one line.
class AbsentStore final : public CacheStore {
public:
    explicit AbsentStore(std::string problem) { Unavailable(std::move(problem)); }
    StoreStatus Get(CacheKind, const std::string&, uint64_t, std::string*) override { return StoreStatus::Unavailable; }
    StoreStatus Put(CacheKind, const std::string&, std::string_view) override { return StoreStatus::Unavailable; }
};

}  // namespace

std::unique_ptr<CacheStore> OpenCacheStore(const CacheSettings& settings) {
    const std::string& at = settings.location;
    if (at.rfind("http://", 0) == 0 || at.rfind("https://", 0) == 0) {
        std::string problem;
        const HttpStoreEntry open = LoadHttpModule(&problem);
        if (!open) return std::make_unique<AbsentStore>(std::string(kHttpModuleFile) + " could not be loaded: " + problem);
        return std::unique_ptr<CacheStore>(open(at, settings.timeoutSeconds));
    }
    return std::make_unique<FolderStore>(at);
}

void CacheStore::GetAll(std::span<StoreRequest> requests) {
    for (StoreRequest& request : requests) {
        // One after another; an Unavailable answer lands in its own request and does not stop the
        // rest.
        request.status = Get(request.kind, request.name, request.maxBytes, &request.bytes);
    }
}

const char* KindFolder(CacheKind kind) { return kind == CacheKind::Ac ? "ac" : "cas"; }

std::string LocationShown(const std::string& location) {
    const size_t scheme = location.find("://");
    if (scheme == std::string::npos) return location;
    const size_t hostAt = scheme + 3;
    const size_t end = location.find_first_of("/?#", hostAt);
    // Searching back from the end of the host part spares a later '@': after the scheme, u:p@h/a@b
    // becomes h/a@b. The last '@' before that end counts, so a password holding one is removed
    // whole.
    const size_t at = location.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < hostAt) return location;
    return location.substr(0, hostAt) + location.substr(at + 1);
}
