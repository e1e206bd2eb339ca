// The module's side of http_module.h.
#include "store/http_module.h"
#include "store/http_store.h"

// C linkage keeps the exported name unmangled, so that FindSymbol finds it as kHttpModuleEntry
// spells it.
extern "C" __attribute__((visibility("default"))) CacheStore* texkiln_http_store(const std::string& baseUrl,
                                                                                  int timeoutSeconds) {
    return new HttpStore(baseUrl, timeoutSeconds);
}
