// Fuzzes the rules-file reader: the input becomes a file that is loaded, queried, applied as
// option sections and rules, and released.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rules/ini_store.h"
#include "rules/rule_selection.h"
#include "rules/texture_options.h"

namespace {

// mkstemp overwrites the X characters in place, so this must be a writable array and not a pointer
// to a literal.
char gPath[] = "/tmp/texkiln-ini-fuzz-XXXXXX";  // plain storage: still valid in the exit handler

// The static initialiser creates the file and registers its removal once per process; later calls
// just return the same path.
const char* InputPath() {
    static const bool made = [] {
        const int fd = mkstemp(gPath);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { std::remove(gPath); });
        return true;
    }();
    (void)made;
    return gPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = InputPath();
    // Opening with "wb" truncates, so a short input keeps no tail of a longer one before it.
    std::FILE* f = std::fopen(path, "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    if (!IniStore::Load(path)) std::abort();  // a regular file always loads
    const char* sections[] = {nullptr, "", "a", "__RULE1", "__DEFAULT_KVNDXTOPTIONS__"};
    const char* keys[] = {nullptr, "", "k", "NumMips", "IfFilenameMatches"};
    for (const char* s : sections) {
        IniStore::HasSection(path, s);
        for (const char* k : keys) {
            if (const char* v = IniStore::FindValue(path, s, k)) {
                // Building a string walks to the terminator, so a value without one is read past
                // its end where a sanitizer can notice. The volatile keeps the length from being
                // optimised away.
                volatile size_t n = std::string(v).size();
                (void)n;
            }
            int32_t i;
            float x;
            bool b;
            char text[260];
            // Results are ignored here; these calls only have to survive every pairing of section
            // and key, null and empty ones included.
            IniStore::GetInt(path, s, k, 1, &i);
            IniStore::GetFloat(path, s, k, 1.0f, &x);
            IniStore::GetBool(path, s, k, true, &b);
            IniStore::GetString(path, s, k, text, "d");
        }
    }
    TextureOptions defaults;
    defaults.ApplySection(path, "__DEFAULT_KVNDXTOPTIONS__");
    // Starts from a copy, so section "a" is applied on top of the defaults while the defaults stay
    // unchanged for the rules.
    TextureOptions own = defaults;
    own.ApplySection(path, "a");
    RuleSet rules;
    rules.Load(path, defaults);
    rules.Match("/in/trees/a.tga", "a", 64, 32);

    // The next input reuses this path, so the release must succeed and leave no section to be
    // found.
    if (!IniStore::Release(path) || IniStore::HasSection(path, nullptr)) std::abort();
    return 0;
}
