// libcurl and the libraries it brings (TLS, Kerberos, LDAP) come with texkiln-http.so only: the
// program and its workers start without them, a run with an HTTP cache loads the module, and a
// program without the module gives the cache's one yellow line and builds every image as usual.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/pipeline/cache/cache_test_support.h"
#include "tests/support/nginx_cache_server.h"

namespace {

namespace fs = std::filesystem;
using namespace cache_test;

// What the dynamic loader would load for the file, as ldd lists it.
std::string LoadedBy(const std::string& file) {
    testsupport::ChildOptions options = testsupport::WithEnvironment({{"LD_TRACE_LOADED_OBJECTS", "1"}});
    const testsupport::ChildResult result = testsupport::RunChild({"/lib64/ld-linux-x86-64.so.2", file}, options);
    EXPECT_TRUE(result.exited && result.status == 0) << result.err;
    return result.out;
}

TEST(HttpModule, OnlyTheModuleBringsLibcurlAndItsLibraries) {
    const std::string program = LoadedBy(TEXKILN_EXE);
    const std::string module = LoadedBy(std::string(TEXKILN_BINARY_DIR) + "/app/texkiln-http.so");
    EXPECT_NE(program.find("libIL.so"), std::string::npos) << program;
    for (const char* library : {"libcurl", "libssl", "libgnutls", "libgssapi", "libkrb5", "libldap", "libnghttp2"}) {
        EXPECT_EQ(program.find(library), std::string::npos) << library << "\n" << program;
    }
    EXPECT_NE(module.find("libcurl"), std::string::npos) << module;
}

TEST(HttpModule, WithoutItTheCacheIsDownWithOneLineAndEveryImageIsBuilt) {
    testsupport::TempDir t;
    fs::copy(kSource + "/examples/input", t / "in", fs::copy_options::recursive);
    // The program alone: no module beside it, none where the system install would have it.
    fs::create_directories(t / "bin");
    const std::string lonely = t / "bin/texkiln";
    fs::copy_file(TEXKILN_EXE, lonely);
    testsupport::NginxCacheServer server;
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const std::string none = t / ("none" + std::string(jobs)), out = t / ("out" + std::string(jobs));
        const std::string expected = RunTexkiln({"--jobs", jobs, t / "in", kRules, none}, none);
        const testsupport::ChildResult result =
            parallel_test::RunProgram(lonely, {"--jobs", jobs, "--cache", server.Url(), t / "in", kRules, out});
        ASSERT_TRUE(result.exited && result.status == 0) << result.err;
        const std::string masked = parallel_test::WithoutAddresses(parallel_test::Replaced(result.out, out, "<OUT>"));
        EXPECT_EQ(FilesBelow(out), FilesBelow(none));
        ASSERT_EQ(LinesWith(masked, kCacheLine), 1) << masked;
        const size_t line = masked.find(kCacheLine);
        EXPECT_EQ(masked.substr(0, line), expected) << "the images' log is as without the cache";
        EXPECT_EQ(masked.substr(line), "Texture cache " + server.Url() +
                                           " could not be used (texkiln-http.so could not be loaded: " +
                                           (t / "bin/texkiln-http.so") +
                                           ": cannot open shared object file: No such file or directory); "
                                           "images were built here\n");
        EXPECT_FALSE(fs::exists(server.DataRoot() + "/ac")) << "nothing reached the server";
    }
}

}  // namespace
