// The runs these tests make in their own process load the program's HTTP module from the build
// tree, as the program loads it from beside itself; the module binds to this executable's copy of
// the core (exported).
#include <string>

#include "store/http_module.h"

namespace {

std::string BuiltModule(const std::string& file) { return std::string(TEXKILN_BINARY_DIR) + "/app/" + file; }

const bool located = (SetHttpModuleLocator(BuiltModule), true);

}  // namespace
