// The run report of the example tree. report.jsonl parses, holds one object per image in list
// order with the outcome the image had, and agrees with the files written: sizes, level sizes and
// bytes, and level-0 PSNR and maximum error recomputed here from the texture against the source
// (read by stb_image) where level 0 is the source unchanged. Each image's picture sheet holds its
// parts where the line says: the decoded level 0 is the texture's own level 0 where it fits a
// thumbnail, the source part the source, the heat map opaque. Workers report what one process
// reports. The page, in Debian's headless Chromium: one row per image with its outcome, every
// picture loads, the filter and the PSNR sort of the fragment work (rows the filter leaves out are
// not made); a screenshot at 1280 px stays in the build folder (report-screenshot.png) for a person
// to look at. Pictures the sheet shrinks are kept at full size, whole, for the viewer, up to the
// limit (report-full-size-viewer.png). tests/report/ holds the page's own tests with many rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "tests/e2e/stb_reader.h"
#include "tests/e2e/texkiln_runner.h"
#include "tests/support/fixture_images.h"
#include "tests/support/folder_flags.h"
#include "tests/support/headless_browser.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kSource = TEXKILN_SOURCE_DIR;

const std::map<std::string, std::string> kOutcomes = {
    {"brick.bmp", "processed"},        {"broken.jpg", "error"},          {"fence.png", "processed"},
    {"flag.gif", "processed"},         {"glass.tiff", "processed"},      {"hero.pic", "processed"},
    {"leaf.png", "processed"},         {"marble.jp2", "processed"},      {"metal.tif", "processed"},
    {"moss.jpe", "processed"},         {"odd.png", "error"},             {"panel.dds", "processed"},
    {"props/barrel.png", "processed"}, {"props/crate.tga", "processed"}, {"props/ghost.pic", "processed"},
    {"props/lamp_draft.png", "skipped"}, {"props/ui/button.png", "processed"}, {"props/ui/icon.png", "processed"},
    {"props/wide.tif", "processed"},   {"rock.tga", "processed"},        {"sand.jpeg", "processed"},
    {"skipme.bmp", "skipped"},         {"sky.jpg", "processed"},         {"tiny.png", "error"},
    {"tree.bark.tga", "processed"},
};

std::vector<json> ReadLines(const std::string& path) {
    std::vector<json> lines;
    for (const std::string& line : e2e::Lines(testsupport::ReadFile(path))) lines.push_back(json::parse(line));
    return lines;
}

// The example tree with a report; more arguments go before the paths.
std::vector<json> RunWithReport(const testsupport::TempDir& t, const std::string& report,
                                std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--report", report, kSource + "/examples/input", kSource + "/examples/KVNDXTOptions.cfg",
                             t / "out"});
    const e2e::Run run = e2e::RunTexkiln(args);
    EXPECT_EQ(run.exitStatus, 0);
    return ReadLines(report + "/report.jsonl");
}

// One part of a picture sheet, {"x", "y", "width", "height"}, cut out.
struct Part {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

Part PartOf(const e2e::StbPicture& sheet, const json& place) {
    Part part{place.at("width").get<int>(), place.at("height").get<int>(), {}};
    const int x = place.at("x").get<int>(), y = place.at("y").get<int>();
    for (int row = 0; row < part.height; ++row) {
        const auto from = sheet.rgba.begin() + (static_cast<ptrdiff_t>(y + row) * sheet.width + x) * 4;
        part.rgba.insert(part.rgba.end(), from, from + part.width * 4);
    }
    return part;
}

// What two runs may differ in: times and the job count.
json WithoutTimes(json line) {
    line.erase("milliseconds");
    line.erase("seconds");
    line.erase("jobs");
    return line;
}

TEST(RunReport, LinesAgreeWithTheFilesAndWorkersReportWhatOneProcessDoes) {
    testsupport::TempDir t;
    const std::vector<json> lines = RunWithReport(t, t / "report");
    ASSERT_EQ(lines.size(), kOutcomes.size() + 1);
    size_t recomputed = 0, decodedShown = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const json& line = lines[i];
        const std::string path = line.at("path");
        SCOPED_TRACE(path);
        EXPECT_EQ(line.at("type"), "image");
        EXPECT_EQ(line.at("index"), i + 1);
        EXPECT_EQ(line.at("outcome"), kOutcomes.at(path));
        for (const json& file : line.at("files")) EXPECT_EQ(fs::file_size(file.at("path").get<std::string>()), file.at("bytes"));
        if (path == "broken.jpg") {
            EXPECT_FALSE(line.contains("levels")) << "an image that did not load has no report part";
            continue;
        }
        const json& pictures = line.at("pictures");
        const json& levels = line.at("levels");
        const int side = std::max({line.at("source").at("width").get<int>(), line.at("source").at("height").get<int>(),
                                   levels.empty() ? 0 : levels.at(0).at("width").get<int>(),
                                   levels.empty() ? 0 : levels.at(0).at("height").get<int>()});
        EXPECT_EQ(pictures.at("full").is_null(), side <= 128) << "the sheet holds pictures of 128 px and less whole";
        const e2e::StbPicture sheet = e2e::ReadRgba(t / ("report/img/" + pictures.at("sheet").get<std::string>()));
        ASSERT_FALSE(sheet.rgba.empty()) << "the sheet reads as a PNG";
        for (const char* name : {"source", "level0", "chain", "heat"}) {
            const json& part = pictures.at(name);
            if (part.is_null()) continue;
            EXPECT_GT(part.at("width").get<int>(), 0) << name;
            EXPECT_LE(part.at("x").get<int>() + part.at("width").get<int>(), sheet.width) << name;
            EXPECT_LE(part.at("y").get<int>() + part.at("height").get<int>(), sheet.height) << name;
        }
        ASSERT_FALSE(pictures.at("source").is_null());
        if (line.at("outcome") != "processed") {
            EXPECT_TRUE(line.at("levels").empty());
            for (const char* name : {"level0", "chain", "heat"}) EXPECT_TRUE(pictures.at(name).is_null()) << name;
            continue;
        }
        for (const char* name : {"level0", "chain", "heat"}) ASSERT_FALSE(pictures.at(name).is_null()) << name;
        EXPECT_EQ(pictures.at("level0").at("x"), pictures.at("chain").at("x")) << "the chain starts with level 0";
        const Part chain = PartOf(sheet, pictures.at("chain"));
        if (line.at("levels").size() > 1 && chain.height > 16) {
            EXPECT_EQ(chain.rgba.back(), 0) << "the chain's corner below its smallest level is clear";
        }
        const Part heat = PartOf(sheet, pictures.at("heat"));
        for (size_t a = 3; a < heat.rgba.size(); a += 4) ASSERT_EQ(heat.rgba[a], 255) << "the heat map is opaque";
        const TextureFileContents texture = e2e::ReadTexture(line.at("files").at(0).at("path"));
        const Part level0 = PartOf(sheet, pictures.at("level0"));
        if (texture.header.baseWidth <= 128 && texture.header.baseHeight <= 128) {
            EXPECT_EQ(level0.width, texture.header.baseWidth);
            EXPECT_EQ(level0.height, texture.header.baseHeight);
            EXPECT_EQ(level0.rgba, e2e::DecodeLevel(texture, 0)) << "level 0 decoded, as it is";
            ++decodedShown;
        }
        ASSERT_EQ(line.at("levels").size(), texture.levels.size());
        EXPECT_EQ(line.at("format"), "DXT" + std::to_string(texture.header.dxtType));
        for (size_t level = 0; level < texture.levels.size(); ++level) {
            const json& l = line.at("levels").at(level);
            EXPECT_EQ(l.at("bytes"), texture.levels[level].size());
            EXPECT_EQ(l.at("width"), texture.header.baseWidth >> level);
            EXPECT_EQ(l.at("height"), texture.header.baseHeight >> level);
            EXPECT_TRUE(l.at("psnr").is_null() || l.at("psnr").get<double>() > 0) << "level " << level;
        }
        // Level 0 of an image built with the defaults at its own size is the source itself.
        const e2e::StbPicture source = e2e::ReadRgba(kSource + "/examples/input/" + path);
        if (line.at("chosen_by") != "defaults" || source.rgba.empty() || source.width != texture.header.baseWidth ||
            source.height != texture.header.baseHeight || path.ends_with(".jpg") || path.ends_with(".jpeg") ||
            path.ends_with(".jpe")) {
            continue;
        }
        const std::vector<uint8_t> decoded = e2e::DecodeLevel(texture, 0);
        EXPECT_NEAR(line.at("levels").at(0).at("psnr").get<double>(), e2e::Psnr(source.rgba, decoded), 1e-9);
        if (source.width <= 128 && source.height <= 128) {
            EXPECT_EQ(PartOf(sheet, pictures.at("source")).rgba, source.rgba) << "the source, as it is";
        }
        uint32_t maxError = 0;
        for (size_t b = 0; b < decoded.size(); ++b) maxError = std::max<uint32_t>(maxError, std::abs(decoded[b] - source.rgba[b]));
        EXPECT_EQ(line.at("levels").at(0).at("max_error"), maxError);
        ++recomputed;
    }
    EXPECT_GE(recomputed, 2u) << "too few images to recompute from";
    EXPECT_GE(decodedShown, 10u);
    const json& totals = lines.back();
    EXPECT_EQ(totals.at("type"), "totals");
    EXPECT_EQ(totals.at("images"), kOutcomes.size());
    EXPECT_EQ(totals.at("errors"), 3);
    EXPECT_EQ(totals.at("skipped"), 2);
    EXPECT_EQ(totals.at("processed"), 20);

    const std::vector<json> oneProcess = RunWithReport(t, t / "report1", {"--jobs", "1"});
    ASSERT_EQ(oneProcess.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(WithoutTimes(lines[i]), WithoutTimes(oneProcess[i]));
}

// Pictures the sheet shrinks are kept at full size too, up to 2048 px a side: the source as it is,
// level 0 and every smaller level decoded at its own size (an image without a texture, its source);
// the viewer shows them, and says when it has only the sheet's.
TEST(RunReport, FullSizePicturesUpToTheLimit) {
    testsupport::TempDir t;
    fs::create_directories(t / "in");
    fixtures::WriteTga(t / "in/big.tga", 256, 256, 4, fixtures::GradedAlpha(256));
    fixtures::WriteTga(t / "in/checker.tga", 512, 128, 3, fixtures::Checker(3));
    fixtures::WriteTga(t / "in/long.tga", 4096, 4, 3, fixtures::Checker(5));
    fixtures::WriteTga(t / "in/skipme.tga", 200, 150, 3, fixtures::Checker(7));
    testsupport::WriteFile(t / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\n[skipme]\nSkip = yes\n");
    const e2e::Run run = e2e::RunTexkiln({"--report", t / "report", t / "in", t / "rules.cfg", t / "out"});
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    const std::vector<json> lines = ReadLines(t / "report/report.jsonl");
    ASSERT_EQ(lines.size(), 5u);
    std::map<std::string, size_t> indexOf;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const json& line = lines[i];
        const std::string path = line.at("path");
        SCOPED_TRACE(path);
        indexOf[path] = line.at("index");
        const json& full = line.at("pictures").at("full");
        if (path == "skipme.tga") {
            // No texture: the source alone, whole.
            ASSERT_EQ(line.at("outcome"), "skipped");
            ASSERT_FALSE(full.is_null());
            const e2e::StbPicture picture = e2e::ReadRgba(t / ("report/img/" + full.at("file").get<std::string>()));
            EXPECT_EQ(PartOf(picture, full.at("source")).rgba, e2e::ReadRgba(t / "in/skipme.tga").rgba);
            for (const char* name : {"level0", "chain", "heat"}) EXPECT_TRUE(full.at(name).is_null()) << name;
            continue;
        }
        ASSERT_EQ(line.at("outcome"), "processed");
        if (path == "long.tga") {
            EXPECT_TRUE(full.is_null()) << "over the limit";
            continue;
        }
        ASSERT_FALSE(full.is_null());
        const e2e::StbPicture picture = e2e::ReadRgba(t / ("report/img/" + full.at("file").get<std::string>()));
        ASSERT_FALSE(picture.rgba.empty());
        const TextureFileContents texture = e2e::ReadTexture(line.at("files").at(0).at("path"));
        const int w = texture.header.baseWidth, h = texture.header.baseHeight;
        EXPECT_EQ(PartOf(picture, full.at("source")).rgba, e2e::ReadRgba(t / ("in/" + path)).rgba) << "the source whole";
        const json& level0 = full.at("level0");
        EXPECT_EQ(PartOf(picture, level0).rgba, e2e::DecodeLevel(texture, 0)) << "level 0 decoded, whole";
        EXPECT_EQ(full.at("chain").at("x"), level0.at("x"));
        // The smaller levels beside level 0, level 1 at the top, each at its own size.
        const json level1 = {{"x", level0.at("x").get<int>() + w + 4}, {"y", 0}, {"width", w / 2}, {"height", h / 2}};
        EXPECT_EQ(PartOf(picture, level1).rgba, e2e::DecodeLevel(texture, 1)) << "level 1 decoded, whole";
        EXPECT_GE(full.at("chain").at("width").get<int>(), w + 4 + w / 2);
        EXPECT_FALSE(full.at("heat").is_null());
    }
    const std::string page = "file://" + t / "report/index.html";
    struct Case {
        std::string fragment, pane, note;
    };
    // At 2x a level-0 pane is twice the texture; the long texture's viewer has only the sheet's.
    const Case cases[] = {
        {"#view=" + std::to_string(indexOf["big.tga"]) + "&zoom=2&heat=1", "data-part=\"z\" style=\"width:512px;height:512px\"",
         "full size"},
        {"#view=" + std::to_string(indexOf["checker.tga"]) + "&zoom=1", "data-part=\"z\" style=\"width:512px;height:128px\"",
         "full size"},
        {"#view=" + std::to_string(indexOf["long.tga"]), "data-part=\"z\"",
         "shrunk to at most 128 px a side: full-size pictures are kept up to 2048 px a side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        const std::string dom = testsupport::DumpDom(page + c.fragment, 1280, 900);
        EXPECT_NE(dom.find(c.pane), std::string::npos);
        EXPECT_NE(dom.find("<span class=\"pane-name\" id=\"vnote\">" + c.note + "</span>"), std::string::npos);
        const bool full = c.note == "full size";
        EXPECT_EQ(dom.find(".full.png\" style") != std::string::npos, full) << "the full-size pictures, or the sheet";
    }
    EXPECT_NE(testsupport::DumpDom(page + cases[0].fragment, 1280, 900).find("<img class=\"heat\" src=\"img/"),
              std::string::npos);
    const std::string shot = std::string(TEXKILN_BINARY_DIR) + "/report-full-size-viewer.png";
    testsupport::Screenshot(page + cases[0].fragment, shot, 1280, 900);
}

// A report folder the run makes is marked to keep its picture folder apart; one that was there
// keeps the flags it had.
TEST(RunReport, OnlyAFolderItMakesIsMarked) {
    testsupport::TempDir t;
    fs::create_directories(t / "had");
    const int had = testsupport::FolderFlags(t / "had");
    RunWithReport(t, t / "made");
    RunWithReport(t, t / "had");
    EXPECT_EQ(testsupport::FolderFlags(t / "had"), had);
    if (had < 0) GTEST_SKIP() << "the file system keeps no folder flags";
    EXPECT_NE(testsupport::FolderFlags(t / "made") & FS_TOPDIR_FL, 0);
    EXPECT_TRUE(fs::is_regular_file(t / "made/index.html"));
}

// The rows of a dumped page: name, outcome and PSNR, in page order.
struct Row {
    std::string name, outcome, psnr;
};

// The value of attribute name in tag, empty when it has none.
std::string Attribute(const std::string& tag, const std::string& name) {
    const size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return {};
    const size_t from = at + name.size() + 3;
    return tag.substr(from, tag.find('"', from) - from);
}

std::vector<Row> Rows(const std::string& dom) {
    std::vector<Row> rows;
    for (size_t at = dom.find("<div class=\"row "); at != std::string::npos; at = dom.find("<div class=\"row ", at + 1)) {
        const std::string tag = dom.substr(at, dom.find('>', at) - at);
        if (tag.find('\'') != std::string::npos) continue;  // the script's own text
        rows.push_back({Attribute(tag, "data-name"), Attribute(tag, "data-outcome"), Attribute(tag, "data-psnr")});
    }
    return rows;
}

TEST(RunReport, ThePageInABrowser) {
    testsupport::TempDir t;
    RunWithReport(t, t / "report");
    const std::string page = "file://" + t / "report/index.html";

    const std::string dom = testsupport::DumpDom(page);
    EXPECT_NE(dom.find(" data-loaded=\"\">"), std::string::npos) << "the page's script ran to its end";
    EXPECT_EQ(dom.find("data-broken=\"\""), std::string::npos) << "a picture did not load";
    const std::vector<Row> rows = Rows(dom);
    ASSERT_EQ(rows.size(), kOutcomes.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].outcome, kOutcomes.at(rows[i].name)) << rows[i].name;
        // Failures first.
        if (i > 0 && rows[i - 1].outcome != "error") {
            EXPECT_NE(rows[i].outcome, "error") << rows[i].name;
        }
    }
    size_t pictures = 0;
    const std::string picture = "<img loading=\"lazy\" src=\"img/0";  // not the script's own text
    for (size_t at = dom.find(picture); at != std::string::npos; at = dom.find(picture, at + 1)) ++pictures;
    EXPECT_EQ(pictures, 20u * 4 + 4) << "four per texture, the source alone for the other images that loaded";

    const std::vector<Row> filtered = Rows(testsupport::DumpDom(page + "#filter=props&outcome=processed"));
    for (const Row& row : filtered) {
        EXPECT_TRUE(row.name.starts_with("props/") && row.outcome == "processed") << row.name;
    }
    EXPECT_EQ(filtered.size(), 6u);

    std::vector<double> psnrs;
    for (const Row& row : Rows(testsupport::DumpDom(page + "#sort=psnr"))) {
        if (!row.psnr.empty()) psnrs.push_back(row.psnr == "inf" ? INFINITY : std::stod(row.psnr));
    }
    EXPECT_EQ(psnrs.size(), 20u);
    EXPECT_TRUE(std::is_sorted(psnrs.begin(), psnrs.end()));

    const std::string shot = std::string(TEXKILN_BINARY_DIR) + "/report-screenshot.png";
    fs::remove(shot);
    testsupport::Screenshot(page, shot, 1280, 1400);
    const std::string png = testsupport::ReadFile(shot);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace
