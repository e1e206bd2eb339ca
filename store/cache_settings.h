// The per-run settings of the texture cache (--cache, --cache-read-only, --cache-timeout,
// --cache-index), carried
// with each image to whichever process builds it.
#pragma once

#include <string>

struct CacheSettings {
    std::string location;  // a folder or an http:// or https:// URL; empty: no cache
    bool readOnly = false;
    int timeoutSeconds = 5;  // connecting, and a transfer that stalls as long, for HTTP
    std::string indexPath;   // this machine's index of source digests; empty: none
    bool operator==(const CacheSettings&) const = default;
};
