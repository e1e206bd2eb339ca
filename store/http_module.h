// The HTTP store (http_store.h) lives in a module beside the program, "texkiln-http.so", so that
// only a run that names an HTTP cache loads libcurl and the TLS, Kerberos and LDAP libraries it
// brings; every other run and worker starts without them. OpenCacheStore loads it the first time
// an http:// or https:// location is opened, from the path the locator gives. The module uses the
// program's own code (CacheStore, platform) through the symbols the executable exports.
#pragma once

#include <string>

class CacheStore;

inline constexpr const char* kHttpModuleFile = "texkiln-http.so";
// The module's one export: a new HttpStore, owned by the caller.
inline constexpr const char* kHttpModuleEntry = "texkiln_http_store";
using HttpStoreEntry = CacheStore* (*)(const std::string& baseUrl, int timeoutSeconds);

// Where the module is: the program sets its way of finding modules (app/window_module.h); without
// one it is looked for beside the executable.
void SetHttpModuleLocator(std::string (*locate)(const std::string& file));

// The module's entry, loaded once; null with *problem saying why when it cannot be loaded.
HttpStoreEntry LoadHttpModule(std::string* problem);
