// The Debian package of this build tree as a packager makes it (cpack -G DEB), unpacked with
// dpkg-deb -x instead of installed: it holds the program, its window and HTTP-cache modules, the manual page made
// from the option table, the documents, the examples, the menu entry and its icons, no maintainer
// script, and lintian finds no error in it; the unpacked program converts the examples as the
// built one does and shows its window. One test: cpack takes seconds, and every test here is a
// process of its own. A check whose tool (man, lintian, desktop-file-validate) is missing is left
// out with a note.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <utility>

#include "app/installed_folders.h"
#include "app/option_table.h"
#include "pipeline/version.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_masks.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = TEXKILN_SOURCE_DIR;

// The examples' log with the output folder written as <OUT>, and the files written.
struct Conversion {
    std::string log;
    std::set<std::string> files;
};

Conversion ConvertExamples(const std::string& program, const std::string& out) {
    const testsupport::ChildResult run = testsupport::RunChild(
        {program, "/captureoutput", kSource + "/examples/input", kSource + "/examples/KVNDXTOptions.cfg", out},
        testsupport::WithEnvironment({{"QT_QPA_PLATFORM", "offscreen"}}), std::chrono::minutes(5));
    EXPECT_EQ(run.status, 0) << program << "\n" << run.err;
    Conversion conversion;
    conversion.log = testsupport::WithoutAddresses(run.out);
    for (size_t at = conversion.log.find(out); at != std::string::npos; at = conversion.log.find(out)) {
        conversion.log.replace(at, out.size(), "<OUT>");
    }
    for (const auto& entry : fs::directory_iterator(out)) conversion.files.insert(entry.path().filename().string());
    return conversion;
}

// The regular files the package lists (dpkg-deb -c), each owned by root with the mode it must have.
std::set<std::string> ListedFiles(const std::string& deb) {
    const testsupport::ChildResult list = testsupport::RunChild({DPKG_DEB, "-c", deb});
    EXPECT_EQ(list.status, 0) << list.err;
    std::set<std::string> files;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        if (mode.empty() || mode[0] != '-') continue;
        path = path.substr(path.starts_with("./") ? 2 : 0);
        EXPECT_EQ(mode, path.starts_with("usr/bin/") ? "-rwxr-xr-x" : "-rw-r--r--") << line;
        files.insert(path);
    }
    return files;
}

// What the package must hold, the documents and examples as the source tree has them.
std::set<std::string> ExpectedFiles() {
    const auto module = [](const char* name) {
        return (fs::path("usr/bin") / kInstalledModuleFolder / name).lexically_normal().string();
    };
    std::set<std::string> files = {
        "usr/bin/texkiln",
        module("texkiln-window.so"),
        module("texkiln-http.so"),
        "usr/share/man/man1/texkiln.1.gz",
        "usr/share/doc/texkiln/copyright",
        "usr/share/doc/texkiln/changelog.gz",
        "usr/share/doc/texkiln/README.md",
        "usr/share/texkiln/examples/KVNDXTOptions.cfg",
        "usr/share/applications/texkiln.desktop",
        "usr/share/icons/hicolor/16x16/apps/texkiln.png",
        "usr/share/icons/hicolor/32x32/apps/texkiln.png",
        "usr/share/icons/hicolor/64x64/apps/texkiln.png",
    };
    for (const auto& entry : fs::directory_iterator(kSource + "/docs")) {
        if (entry.path().extension() == ".md") files.insert("usr/share/doc/texkiln/docs/" + entry.path().filename().string());
    }
    const fs::path input = kSource + "/examples/input";
    for (const auto& entry : fs::recursive_directory_iterator(input)) {
        if (!entry.is_directory()) files.insert("usr/share/texkiln/examples/input/" + fs::relative(entry.path(), input).string());
    }
    EXPECT_TRUE(files.contains("usr/share/doc/texkiln/docs/rules-file.md"));
    return files;
}

// Runs of white space as one space, so that a paragraph reads the same however it was filled.
std::string OneSpaced(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space) out.push_back(c);
        else if (!out.empty() && out.back() != ' ') out.push_back(' ');
    }
    return out;
}

// The manual page as man shows it: every row of the option table with its help as the usage text
// has it, the version, and every installed path it names present in the package.
void ExpectManPage(const fs::path& root) {
    if (std::string(MAN_PROGRAM).empty()) {
        std::cout << "note: no man on this machine; the manual page is not rendered\n";
        return;
    }
    const testsupport::ChildResult man = testsupport::RunChild(
        {MAN_PROGRAM, "-l", (root / "usr/share/man/man1/texkiln.1.gz").string()},
        testsupport::WithEnvironment({{"MANWIDTH", "2000"}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}}));
    ASSERT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.err, "");
    const std::string page = OneSpaced(man.out);
    EXPECT_NE(page.find(std::string("texkiln ") + kTexkilnVersion + " TEXKILN(1)"), std::string::npos) << page;
    for (const OptionRow& row : OptionTable()) {
        std::string entry = " " + std::string(row.name);
        if (!row.value.empty()) entry.append(row.joined ? "=" : " ").append(row.value);
        entry.append(" ").append(OneSpaced(std::string(row.help)));
        EXPECT_NE(page.find(entry), std::string::npos) << "not in the manual page:" << entry << "\n" << page;
    }
    for (size_t at = page.find(" /usr/"); at != std::string::npos; at = page.find(" /usr/", at + 1)) {
        std::string path = page.substr(at + 2, page.find(' ', at + 1) - at - 2);
        while (path.ends_with('.')) path.pop_back();
        EXPECT_TRUE(fs::exists(root / path)) << "the manual page names " << path;
    }
}

// The changelog's entry is this version's, by the package's maintainer.
void ExpectChangelog(const fs::path& root, const std::string& deb) {
    const testsupport::ChildResult changelog =
        testsupport::RunChild({GZIP_PROGRAM, "-dc", (root / "usr/share/doc/texkiln/changelog.gz").string()});
    ASSERT_EQ(changelog.status, 0) << changelog.err;
    EXPECT_TRUE(changelog.out.starts_with(std::string("texkiln (") + kTexkilnVersion + ") ")) << changelog.out;
    const testsupport::ChildResult maintainer = testsupport::RunChild({DPKG_DEB, "-f", deb, "Maintainer"});
    ASSERT_EQ(maintainer.status, 0) << maintainer.err;
    ASSERT_FALSE(maintainer.out.empty());
    const std::string contact = maintainer.out.substr(0, maintainer.out.find('\n'));
    EXPECT_NE(contact.find('@'), std::string::npos) << contact;
    EXPECT_NE(changelog.out.find("\n -- " + contact + "  "), std::string::npos) << changelog.out;
}

// The control archive holds the control file and the sums alone: no maintainer script.
void ExpectNoMaintainerScripts(const fs::path& control, const std::string& deb) {
    const testsupport::ChildResult extract = testsupport::RunChild({DPKG_DEB, "-e", deb, control.string()});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(testsupport::FolderNames(control.string()), (std::vector<std::string>{"control", "md5sums"}));
    const std::string fields = testsupport::ReadFile((control / "control").string());
    EXPECT_NE(fields.find("\nDescription: "), std::string::npos);
    EXPECT_NE(fields.find("\n Texkiln "), std::string::npos) << "no long description:\n" << fields;
}

void ExpectLintianClean(const std::string& deb) {
    if (std::string(LINTIAN_PROGRAM).empty()) {
        std::cout << "note: no lintian on this machine (scripts/deps.sh installs it); the package is not checked\n";
        return;
    }
    const testsupport::ChildResult lintian =
        testsupport::RunChild({LINTIAN_PROGRAM, deb}, {}, std::chrono::minutes(5));
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    std::istringstream lines(lintian.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.starts_with("E: ")) << line;
        if (!line.starts_with("E: ")) std::cout << "lintian: " << line << "\n";
    }
}

// A PNG's width and height from its header.
std::pair<uint32_t, uint32_t> PngSize(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    const auto at = [&](size_t i) {
        return uint32_t(uint8_t(bytes[i])) << 24 | uint32_t(uint8_t(bytes[i + 1])) << 16 |
               uint32_t(uint8_t(bytes[i + 2])) << 8 | uint32_t(uint8_t(bytes[i + 3]));
    };
    return {at(16), at(20)};
}

// The menu entry starts the installed program and shows an installed icon, each of its size.
void ExpectDesktopEntry(const fs::path& root) {
    const fs::path entry = root / "usr/share/applications/texkiln.desktop";
    const std::string text = testsupport::ReadFile(entry.string());
    EXPECT_NE(text.find("\nExec=texkiln\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=texkiln\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nCategories=Graphics;"), std::string::npos) << text;
    for (const uint32_t size : {16u, 32u, 64u}) {
        const std::string side = std::to_string(size);
        const fs::path icon = root / ("usr/share/icons/hicolor/" + side + "x" + side + "/apps/texkiln.png");
        EXPECT_EQ(PngSize(testsupport::ReadFile(icon.string())), std::make_pair(size, size)) << icon;
    }
    if (std::string(DESKTOP_FILE_VALIDATE).empty()) {
        std::cout << "note: no desktop-file-validate on this machine; the menu entry is not validated\n";
        return;
    }
    const testsupport::ChildResult validate = testsupport::RunChild({DESKTOP_FILE_VALIDATE, entry.string()});
    EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
    EXPECT_EQ(validate.out + validate.err, "");
}

TEST(Package, UnpackedItRunsWhereItLies) {
    if (!DEB_TOOLS_FOUND) GTEST_SKIP() << "no dpkg-deb or dpkg-shlibdeps on this machine";
    testsupport::TempDir t;
    const testsupport::ChildResult pack = testsupport::RunChild(
        {CPACK_COMMAND, "-G", "DEB", "--config", std::string(TEXKILN_BINARY_DIR) + "/CPackConfig.cmake", "-B",
         t / "pack"},
        {}, std::chrono::minutes(5));
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string deb;
    for (const auto& entry : fs::directory_iterator(t.path() / "pack")) {
        if (entry.path().extension() == ".deb") deb = entry.path().string();
    }
    const testsupport::ChildResult unpack = testsupport::RunChild({DPKG_DEB, "-x", deb, t / "root"});
    ASSERT_EQ(unpack.status, 0) << deb << "\n" << unpack.out << unpack.err;

    // The program and its modules, no AppDLLs: the package uses the system's libraries. Beside them
    // the manual page, the documents, the examples, the menu entry and its icons.
    const fs::path root = t.path() / "root";
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    }
    EXPECT_EQ(files, ExpectedFiles());
    EXPECT_EQ(ListedFiles(deb), files);
    ExpectNoMaintainerScripts(t.path() / "control", deb);
    ExpectChangelog(root, deb);
    ExpectManPage(root);
    ExpectDesktopEntry(root);
    ExpectLintianClean(deb);

    const std::string program = (root / "usr/bin/texkiln").string();
    const Conversion built = ConvertExamples(TEXKILN_EXE, t / "built");
    const Conversion unpacked = ConvertExamples(program, t / "unpacked");
    EXPECT_NE(built.log.find(" Done.\n"), std::string::npos) << built.log;
    EXPECT_EQ(unpacked.log, built.log);
    EXPECT_EQ(unpacked.files, built.files);
    for (const std::string& name : built.files) {
        EXPECT_EQ(testsupport::ReadFile(t / ("unpacked/" + name)), testsupport::ReadFile(t / ("built/" + name)))
            << name;
    }

    // Window mode needs the module: without it the program ends at once with status 1.
    testsupport::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
    testsupport::ChildOptions options = testsupport::WithEnvironment(testsupport::OnDisplay(server.display()));
    options.out = testsupport::ChildStream::kNull;
    options.err = testsupport::ChildStream::kInherit;
    testsupport::ChildProcess child({program}, options);
    std::string why;
    const bool shown = testsupport::WaitForWindow(server.display(), "KVN Texkiln", std::chrono::seconds(30), &why);
    const bool stillRunning = child.Running();
    child.Signal(SIGKILL);
    const testsupport::ChildResult result = child.Wait();
    EXPECT_TRUE(shown) << why;
    EXPECT_TRUE(stillRunning) << "status " << result.status << ", signal " << result.signal;
}

}  // namespace
