// Test-only: linked into texkiln_faulty (texkiln's own entry plus this file), never into texkiln.
// In a worker it fails on purpose on images whose file name holds "fault-<kind>":
//   fault-segv     writes through a null pointer
//   fault-abort    calls abort()
//   fault-kill     is killed outright, as the out-of-memory killer does (no crash report)
//   fault-partial  leaves a half-written temporary texture beside its output, then is killed
//   fault-hang     never finishes
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "texfile/output_path.h"
#include "run/worker_process.h"
#include "platform/platform.h"

namespace {

__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

void Fail(const std::string& fullPath, const std::string& outputPath) {
    const std::string name = FileNameOf(fullPath);
    const auto is = [&](const char* kind) { return name.find(std::string("fault-") + kind) != std::string::npos; };
    if (is("segv")) WriteThroughNull();
    if (is("abort")) std::abort();
    if (is("kill")) ::raise(SIGKILL);
    if (is("partial")) {
        std::string temporary;
        if (FILE* file = platform::CreateUniqueFile(outputPath + ".tmp", &temporary)) {
            std::fputs("!HSG half a texture", file);
            std::fflush(file);
        }
        ::raise(SIGKILL);
    }
    if (is("hang")) {
        for (;;) ::pause();
    }
}

const bool installed = (SetWorkerImageHook(Fail), true);

}  // namespace
