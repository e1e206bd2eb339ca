// Outcomes that the exit status of a --strict run must count, run through the built program with one
// job and with worker processes: a texture that cannot be opened or written fails its image (the
// older texture of that name stays, no temporary file is left), and an image that replaces the
// texture of an earlier image of the run gets a yellow line. Without --strict the log and the
// status stay as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/fixture_images.h"
#include "tests/e2e/texkiln_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string kHello = "Hello, World.\n";
const char* kRules = "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\n";

std::map<std::string, std::string> FilesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = testsupport::ReadFile(entry.path());
    }
    return files;
}

struct WriteCase {
    const char* name;
    // Prepares the output folder after a first run without trouble has written out/a.dxtkvn.
    std::function<void(const testsupport::TempDir&)> spoil;
    std::string line;  // a.tga's outcome, <T> for the temporary folder
    rlim_t fileSizeLimit = 0;
    bool needsNonRoot = false;
    std::string otherLine = "Done.\n";  // b.tga's, a small texture in the same folder
    std::function<void(const testsupport::TempDir&)> cleanUp = [](const testsupport::TempDir&) {};
    bool needsRoot = false;
};

// Root may still be refused mounts (a container); the case needs them.
bool CanMount() {
    static const bool can = [] {
        if (::geteuid() != 0) return false;
        testsupport::TempDir t;
        if (std::system(("mount -t tmpfs -o size=4k tmpfs " + t.str() + " 2>/dev/null").c_str()) != 0) return false;
        return std::system(("umount " + t.str()).c_str()) == 0;
    }();
    return can;
}

// A file system of one page holding the first run's texture: the disk is full.
void MountFullDisk(const testsupport::TempDir& t) {
    const std::string older = testsupport::ReadFile(t / "out/a.dxtkvn");
    if (std::system(("mount -t tmpfs -o size=4k tmpfs " + (t / "out")).c_str()) != 0) throw std::runtime_error("mount failed");
    testsupport::WriteFile(t / "out/a.dxtkvn", older);
}

TEST(StrictRun, ATextureThatIsNotWrittenFailsItsImage) {
    const std::string cannotOpen =
        "Uhoh: Could not open output file (<T>/out/a.dxtkvn) for writing. If Vista/Win7, Texkiln might need to be "
        "run as admin to write here.\n";
    const WriteCase cases[] = {
        {"texture path is a folder",
         [](const testsupport::TempDir& t) {
             fs::remove(t / "out/a.dxtkvn");
             fs::create_directory(t / "out/a.dxtkvn");
         },
         cannotOpen},
        {"output folder is a file",
         [](const testsupport::TempDir& t) {
             fs::remove_all(t / "out");
             testsupport::WriteFile(t / "out", "a file");
         },
         "  Could not create output directory '<T>/out'\n", 0, false, "  Could not create output directory '<T>/out'\n"},
        {"output folder read-only", [](const testsupport::TempDir& t) { fs::permissions(t / "out", fs::perms(0555)); },
         cannotOpen, 0, true, cannotOpen},
        // Every level is written before the size limit stops the file, as a full disk would.
        {"disk full", [](const testsupport::TempDir&) {}, "Uhoh: Could not write output file (<T>/out/a.dxtkvn).\n",
         1024},
        {"disk full, a real one", MountFullDisk, "Uhoh: Could not write output file (<T>/out/a.dxtkvn).\n", 0, false,
         "Uhoh: Could not write output file (<T>/out/b.dxtkvn).\n",
         [](const testsupport::TempDir& t) { EXPECT_EQ(std::system(("umount " + (t / "out")).c_str()), 0); }, true},
    };
    for (const WriteCase& c : cases) {
        for (const char* jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(c.name) + ", jobs " + jobs);
            if (c.needsNonRoot && ::geteuid() == 0) continue;  // root writes where it likes
            if (c.needsRoot && !CanMount()) continue;
            testsupport::TempDir t;
            testsupport::WriteFile(t / "rules.cfg", kRules);
            fixtures::WriteTga(t / "in/a.tga", 64, 64, 3, fixtures::Checker(1));
            ASSERT_EQ(e2e::RunTexkiln({t / "in", t / "rules.cfg", t / "out"}).exitStatus, 0);
            // The second run's image differs, so an older texture left intact is told apart.
            fixtures::WriteTga(t / "in/a.tga", 64, 64, 3, fixtures::Checker(4));
            fixtures::WriteTga(t / "in/b.tga", 4, 4, 3, fixtures::Checker(1));
            c.spoil(t);
            const auto before = FilesBelow(t / "out");

            testsupport::ChildOptions options;
            options.fileSizeLimit = c.fileSizeLimit;
            std::string otherLine = c.otherLine;
            if (c.needsNonRoot) otherLine.replace(otherLine.find("a.dxtkvn"), 1, "b");
            const std::string expected = kHello + "   1/   2 a.tga " + c.line + "   2/   2 b.tga " + otherLine;
            for (const bool strict : {false, true}) {
                std::vector<std::string> args = {"--jobs", jobs, t / "in", t / "rules.cfg", t / "out"};
                if (strict) args.insert(args.begin(), "--strict");
                std::error_code ignored;
                fs::remove(t / "out/b.dxtkvn", ignored);
                const e2e::Run run = e2e::RunTexkiln(args, options);
                EXPECT_EQ(e2e::Masked(run.out, t.str()), expected) << "strict " << strict;
                EXPECT_EQ(run.exitStatus, strict ? 2 : 0);
            }
            std::error_code ignored;
            fs::permissions(t / "out", fs::perms(0755), ignored);
            (void)ignored;
            auto after = FilesBelow(t / "out");
            after.erase("b.dxtkvn");
            EXPECT_EQ(after, before) << "the older texture stays and nothing temporary is left";
            c.cleanUp(t);
        }
    }
}

struct SameTextureCase {
    const char* name;
    std::vector<std::string> images;  // in list order
    std::vector<std::string> lines;   // each image's outcome
};

TEST(StrictRun, AnImageThatReplacesAnEarlierImagesTextureIsCounted) {
    const SameTextureCase cases[] = {
        {"two dots in the name",
         {"hero.diffuse.png", "hero.normal.png"},
         {"Done.\n", "Done.\nReplaced <T>/out/hero.dxtkvn, which hero.diffuse.png wrote earlier in this run\n"}},
        {"one name in two folders",
         {"a/tex.png", "b/tex.png"},
         {"Done.\n", "Done.\nReplaced <T>/out/tex.dxtkvn, which a/tex.png wrote earlier in this run\n"}},
        {"two formats",
         {"tex.png", "tex.tga", "tex.tif"},
         {"Done.\n", "Done.\nReplaced <T>/out/tex.dxtkvn, which tex.png wrote earlier in this run\n",
          "Done.\nReplaced <T>/out/tex.dxtkvn, which tex.tga wrote earlier in this run\n"}},
        {"different textures", {"one.png", "two.png"}, {"Done.\n", "Done.\n"}},
    };
    for (const SameTextureCase& c : cases) {
        for (const char* jobs : {"1", "3"}) {
            SCOPED_TRACE(std::string(c.name) + ", jobs " + jobs);
            testsupport::TempDir t;
            testsupport::WriteFile(t / "rules.cfg", kRules);
            for (const std::string& image : c.images) {
                const std::string path = t / ("in/" + image);
                if (image.ends_with(".tga")) {
                    fixtures::WriteTga(path, 8, 8, 3, fixtures::Checker(2));
                } else {
                    fs::create_directories(fs::path(path).parent_path());
                    const char* example = image.ends_with(".png") ? "fence.png" : "metal.tif";
                    fs::copy_file(std::string(TEXKILN_SOURCE_DIR) + "/examples/input/" + example, path);
                }
            }
            for (const bool strict : {false, true}) {
                std::vector<std::string> args = {"--jobs", jobs, t / "in", t / "rules.cfg", t / "out"};
                if (strict) args.insert(args.begin(), "--strict");
                std::string expected = kHello;
                for (size_t i = 0; i < c.images.size(); ++i) {
                    const std::string name = fs::path(c.images[i]).filename();
                    std::string line = c.lines[i];
                    if (!strict) line = line.substr(0, line.find('\n') + 1);
                    expected += "   " + std::to_string(i + 1) + "/   " + std::to_string(c.images.size()) + " " + name +
                                " " + line;
                }
                const e2e::Run run = e2e::RunTexkiln(args);
                EXPECT_EQ(e2e::Masked(run.out, t.str()), expected);
                const bool replaced = c.lines.back().find("Replaced") != std::string::npos;
                EXPECT_EQ(run.exitStatus, strict && replaced ? 2 : 0);
            }
        }
    }
}

}  // namespace
