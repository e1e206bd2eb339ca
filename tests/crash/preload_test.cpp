// The preload from AppDLLs: which libraries count as present, what is loaded from where, and the
// message naming the first one missing.
#include "app/preload.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Every loaded object whose file name is name, by its path.
std::vector<std::string> LoadedCopies(const std::string& name) {
    // The callback is passed as a plain function pointer and cannot capture, so the wanted name
    // and the paths found travel together through the data pointer.
    std::pair<std::string, std::vector<std::string>> search{name, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& found = *static_cast<std::pair<std::string, std::vector<std::string>>*>(data);
            const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (fs::path(path).filename() == found.first) found.second.push_back(path);
            // A nonzero return would end the walk at this object and hide further copies.
            return 0;
        },
        &search);
    return search.second;
}

// A bundle folder: AppDLLs with links to the system's copies of the listed libraries, except some.
std::string MakeBundle(const testsupport::TempDir& dir, const std::vector<std::string>& leaveOut) {
    const fs::path libraries = dir.path() / "AppDLLs";
    fs::create_directories(libraries);
    for (const char* name : kPreloadLibraries) {
        // A library left out gets no link at all, which is how the tests make it missing.
        if (std::find(leaveOut.begin(), leaveOut.end(), name) != leaveOut.end()) continue;
        for (const char* folder : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/"}) {
            if (fs::exists(std::string(folder) + name)) {
                fs::create_symlink(std::string(folder) + name, libraries / name);
                // The first folder holding the library wins. Where both paths lead to the same
                // file, going on would make create_symlink throw because the link already exists.
                break;
            }
        }
    }
    // The parent of AppDLLs is returned, since LoadAppLibraries takes the bundle folder and not
    // the library folder.
    return dir.str();
}

TEST(Preload, TheListPutsEachLibraryAfterWhatItNeeds) {
    const std::vector<std::string> list(std::begin(kPreloadLibraries), std::end(kPreloadLibraries));
    // A name not in the list gets position list.size(), one past the last valid index.
    auto position = [&](const char* name) { return std::find(list.begin(), list.end(), name) - list.begin(); };
    struct Need {
        const char* library;
        const char* needs;
    };
    const Need needs[] = {
        {"libpng16.so.16", "libz.so.1"},  {"libmng.so.1", "libjpeg.so.62"}, {"libmng.so.1", "liblcms2.so.2"},
        {"libtiff.so.6", "libjpeg.so.62"}, {"libIL.so.1", "libtiff.so.6"},  {"libIL.so.1", "libpng16.so.16"},
        {"libIL.so.1", "libmng.so.1"},     {"libILU.so.1", "libIL.so.1"},
    };
    for (const Need& need : needs) {
        // This must come first: an absent library would sit at list.size(), and the order check
        // below would then pass for any need that is listed. An absent need requires no check of
        // its own, because list.size() is never below a valid position.
        ASSERT_LT(position(need.library), static_cast<long>(list.size())) << need.library;
        EXPECT_LT(position(need.needs), position(need.library)) << need.library << " needs " << need.needs;
    }
}

TEST(Preload, FolderCases) {
    struct Row {
        const char* name;
        bool makeFolder;
        std::vector<std::string> leaveOut;
        bool loaded;
        const char* missing;
    };
    // A bundle without AppDLLs counts as loaded, while an AppDLLs folder that exists but is empty
    // fails at the first entry. The name reported follows the order of kPreloadLibraries: the
    // fourth row leaves out libILU.so.1 and libpng16.so.16, and libpng16.so.16 is named because it
    // comes earlier in that list.
    const Row rows[] = {
        // name                    AppDLLs  left out                              all loaded  first missing
        {"no AppDLLs folder",      false,   {},                                   true,       ""},
        {"complete",               true,    {},                                   true,       ""},
        {"libtiff missing",        true,    {"libtiff.so.6"},                     false,      "libtiff.so.6"},
        {"first of two in order",  true,    {"libILU.so.1", "libpng16.so.16"},    false,      "libpng16.so.16"},
        {"all missing",            true,    {std::begin(kPreloadLibraries), std::end(kPreloadLibraries)},
                                                                                  false,      "libz.so.1"},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        const std::string folder = row.makeFolder ? MakeBundle(dir, row.leaveOut) : dir.str();
        // Fresh for each row, so the empty string expected on success shows that no name was
        // stored.
        std::string missing;
        EXPECT_EQ(LoadAppLibraries(folder, kPreloadLibraries, &missing), row.loaded) << row.name;
        EXPECT_EQ(missing, row.missing) << row.name;
    }
}

TEST(Preload, LoadsALibraryFromTheFolderAndRefusesAFileThatIsNone) {
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "AppDLLs");
    const std::string probe = dir / "AppDLLs/libtexkilnprobe.so.1";
    fs::copy_file(PRELOAD_PROBE, probe);
    // The file exists under the right name but is not an ELF object, so a check for existence
    // alone would accept it.
    testsupport::WriteFile(dir / "AppDLLs/libtexkilnbroken.so.1", "not a shared library");

    const char* const good[] = {"libtexkilnprobe.so.1"};
    std::string missing;
    // The symbol must be unknown beforehand, or finding it after the load would prove nothing.
    ASSERT_EQ(::dlsym(RTLD_DEFAULT, "TexkilnPreloadProbe"), nullptr);
    EXPECT_TRUE(LoadAppLibraries(dir.str(), good, &missing)) << missing;
    // RTLD_DEFAULT searches the global scope, so a library opened with RTLD_LOCAL would not be
    // found here.
    void* probeFunction = ::dlsym(RTLD_DEFAULT, "TexkilnPreloadProbe");
    ASSERT_NE(probeFunction, nullptr) << "loaded for everyone's use";
    Dl_info info{};
    ASSERT_NE(::dladdr(probeFunction, &info), 0);
    // Both paths are resolved first, so a symbolic link in the temporary folder's path cannot make
    // the same file look different.
    EXPECT_EQ(fs::canonical(info.dli_fname), fs::canonical(probe));

    // The good library comes first, so the name reported has to be that of the entry that failed
    // and not simply the first in the list.
    const char* const broken[] = {"libtexkilnprobe.so.1", "libtexkilnbroken.so.1"};
    EXPECT_FALSE(LoadAppLibraries(dir.str(), broken, &missing));
    EXPECT_EQ(missing, "libtexkilnbroken.so.1");
}

TEST(Preload, ALibraryTheProcessHasIsNotLoadedTwice) {
    // The process took the system's copy (as with LD_LIBRARY_PATH pointing elsewhere); the bundle
    // holds another file of the same name.
    ASSERT_NE(::dlopen("libIL.so.1", RTLD_NOW | RTLD_GLOBAL), nullptr);
    const std::vector<std::string> before = LoadedCopies("libIL.so.1");
    // Exactly one copy has to be loaded at the start, since the final comparison takes this list
    // as its reference.
    ASSERT_EQ(before.size(), 1u);
    testsupport::TempDir dir;
    // libIL.so.1 is left out so that its name is free for the real file copied in next.
    MakeBundle(dir, {"libIL.so.1"});
    // A link would lead to the file already loaded, which the loader recognises by device and
    // inode. Only a separate copy could turn up as a second loaded object.
    fs::copy_file(fs::canonical(before[0]), dir.path() / "AppDLLs" / "libIL.so.1");
    std::string missing;
    EXPECT_TRUE(LoadAppLibraries(dir.str(), kPreloadLibraries, &missing)) << missing;
    // Comparing the paths, and not just their number, also catches the bundle's copy taking the
    // place of the first.
    EXPECT_EQ(LoadedCopies("libIL.so.1"), before);
}

TEST(Preload, MessageNamesTheFile) {
    EXPECT_EQ(MissingLibraryMessage("libtiff.so.6"),
              "Could not load required file AppDLLs/libtiff.so.6. Please reinstall the application.");
    // The name goes into the message as plain text, so percent signs in it are not read as
    // conversions.
    EXPECT_EQ(MissingLibraryMessage("%s%n"), "Could not load required file AppDLLs/%s%n. Please reinstall the application.");
}

}  // namespace
