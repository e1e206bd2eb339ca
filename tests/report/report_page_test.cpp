// The report page with 10,000 generated images in headless Chromium: it makes only the rows in
// view (and a few screens more), fits 1280 px without a horizontal scroll bar, sorts and filters
// from the address with the direction shown, opens the viewer from the address, and counts what
// was ruled out by size apart from failures; the viewer shows the full-size pictures where they
// were kept, fitting the window unless the address gives a zoom, and its state comes from the
// address too. Screenshots stay in the build folder
// (report-10000-*.png) for a person to look at; the time to the first rows is printed.
#include <gtest/gtest.h>

#include <filesystem>

#include "report/report_page.h"
#include "tests/support/headless_browser.h"
#include "tests/support/temp_dir.h"
#include "texfile/png_file.h"

namespace {

constexpr size_t kImages = 10000;

// Image i: every 10th failed to load, every 25th ruled out by size, every 7th skipped; the rest
// processed, DXT1 or DXT5, PSNR from 30 to 50 dB; 64 px, but every 11th from the 6th 512 px with
// full-size pictures, and the 9th 4096 px without.
ImageResult Result(size_t i) {
    ImageResult result;
    result.log = {{kLogDefault, false, "   " + std::to_string(i + 1) + "/10000 image" + std::to_string(i) + ".png "}};
    if (i % 10 == 3) {
        result.outcome = ImageOutcome::Error;
        result.log.push_back({kLogRed, false, "LOAD FAILED\n"});
        return result;
    }
    ImageReport report;
    report.sourceWidth = report.sourceHeight = 64;
    report.chosenBy = i % 2 ? "rule 1 (IfWidthGtEq 16)" : "defaults";
    report.sheet = "sheet.png";
    report.source = {0, 0, 64, 64};
    report.milliseconds = static_cast<double>(i % 97);
    if (i % 25 == 0) {
        result.outcome = ImageOutcome::Error;
        result.log.push_back({kLogYellow, false, "Skip: not power-2-size (is 64 x 60).\n"});
    } else if (i % 7 == 0) {
        result.outcome = ImageOutcome::Skipped;
        result.log.push_back({kLogYellow, false, "Skipped: due to rules CFG\n"});
    } else {
        result.outcome = ImageOutcome::Processed;
        result.log.push_back({kLogGreen, false, "Done.\n"});
        report.dxtType = i % 3 ? 1 : 5;
        report.levels = {{64, 64, 2048, 30.0 + static_cast<double>(i % 2000) / 100.0, static_cast<uint32_t>(i % 50)},
                         {32, 32, 512, 40, 2}};
        report.level0 = {68, 0, 64, 64};
        report.chain = {68, 0, 100, 64};
        report.heat = {172, 0, 64, 64};
        result.files = {{"image.dxtkvn", 2600 + i}};
        if (i % 11 == 5) {
            // 512 px, kept at full size.
            report.sourceWidth = report.sourceHeight = 512;
            report.levels.front().width = report.levels.front().height = 512;
            report.full = {"big.full.png", {0, 0, 512, 512}, {648, 0, 512, 512}, {648, 0, 772, 512}, {516, 0, 128, 128}};
        } else if (i == 8) {
            // Over the limit: the sheet's pictures alone.
            report.sourceWidth = report.sourceHeight = 4096;
            report.levels.front().width = report.levels.front().height = 4096;
        }
    }
    result.report = report;
    return result;
}

struct Page {
    testsupport::TempDir folder;
    std::string url;
    size_t processed = 0, dxt5Named07 = 0;
    Page() {
        std::filesystem::create_directories(folder / "img");
        std::vector<uint8_t> pixels(236 * 64 * 4, 200);
        EXPECT_TRUE(WritePngFile(folder / "img/sheet.png", pixels, 236, 64, 4, PngDeflate::Fast));
        // The full-size pictures in four colours: source, heat map, level 0, the rest of the chain.
        std::vector<uint8_t> full(1420 * 512 * 4);
        for (size_t p = 0; p < full.size() / 4; ++p) {
            const size_t x = p % 1420;
            const uint8_t part = x < 516 ? 0 : x < 648 ? 1 : x < 1164 ? 2 : 3;
            const uint8_t rgba[4][4] = {{200, 60, 60, 255}, {250, 220, 0, 255}, {60, 180, 60, 255}, {60, 90, 220, 255}};
            std::copy_n(rgba[part], 4, &full[p * 4]);
        }
        EXPECT_TRUE(WritePngFile(folder / "img/big.full.png", full, 1420, 512, 4, PngDeflate::Fast));
        std::string failed, others;
        for (size_t i = 0; i < kImages; ++i) {
            const std::string name = "textures/image" + std::to_string(i) + ".png";
            const ImageResult result = Result(i);
            processed += result.outcome == ImageOutcome::Processed;
            dxt5Named07 += result.report && result.report->dxtType == 5 && name.find("07") != std::string::npos;
            (result.outcome == ImageOutcome::Error ? failed : others) += ReportRow({i, name, result, 1000});
        }
        RunFacts facts;
        facts.summary.errors = 1400;
        facts.seconds = 12.5;
        facts.jobs = 4;
        testsupport::WriteFile(folder / "index.html", PageHead(kImages, facts) + failed + others + std::string(PageTail()));
        url = "file://" + folder / "index.html";
    }
};

const Page& ThePage() {
    static const Page page;
    return page;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string BodyAttribute(const std::string& dom, const std::string& name) {
    const size_t body = dom.find("<body");
    const std::string tag = dom.substr(body, dom.find('>', body) - body);
    const size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return "none";
    const size_t from = at + name.size() + 3;
    return tag.substr(from, tag.find('"', from) - from);
}

std::vector<std::string> Names(const std::string& dom) {
    std::vector<std::string> names;
    const std::string row = "<div class=\"row ", name = " data-name=\"";
    for (size_t at = dom.find(row); at != std::string::npos; at = dom.find(row, at + 1)) {
        const std::string tag = dom.substr(at, dom.find('>', at) - at);
        const size_t from = tag.find(name);
        if (tag.find('\'') != std::string::npos || from == std::string::npos) continue;  // the script's own text
        names.push_back(tag.substr(from + name.size(), tag.find('"', from + name.size()) - from - name.size()));
    }
    return names;
}

TEST(ReportPage, TenThousandRowsOpenWithOnlyTheRowsInViewMade) {
    const std::string dom = testsupport::DumpDom(ThePage().url, 1280, 900);
    ASSERT_NE(BodyAttribute(dom, "data-loaded"), "none") << "the script ran to its end";
    EXPECT_NE(dom.find("10000 of 10000 shown"), std::string::npos);
    const size_t made = Names(dom).size();
    EXPECT_GE(made, 10u);
    EXPECT_LE(made, 600u) << "rows are made as they come into view";
    EXPECT_EQ(Count(dom, "data-broken=\"\""), 0u);
    const int width = std::stoi(BodyAttribute(dom, "data-width"));
    EXPECT_LE(width, 1280) << "a horizontal scroll bar";
    // Failures first, and what was ruled out by size is not counted with them.
    EXPECT_EQ(Names(dom).front(), "textures/image0.png");
    EXPECT_NE(dom.find("<th>failed</th><td>1000</td>"), std::string::npos);
    EXPECT_NE(dom.find("<th>ruled out by size</th><td>400</td>"), std::string::npos);
    EXPECT_NE(dom.find("<th>processed</th><td>" + std::to_string(ThePage().processed) + "</td>"), std::string::npos);
    // The worst ten linked to the viewer.
    const size_t worst = dom.find("<ol id=\"worst\">");
    EXPECT_EQ(Count(dom.substr(worst, dom.find("</ol>", worst) - worst), "<li><a href=\"#view="), 10u);
    std::printf("first rows made %s ms after the page began loading\n", BodyAttribute(dom, "data-first-rows-ms").c_str());
    testsupport::Screenshot(ThePage().url, std::string(TEXKILN_BINARY_DIR) + "/report-10000-top.png", 1280, 900);
}

TEST(ReportPage, SortAndFiltersComeFromTheAddress) {
    struct Case {
        std::string fragment, first, shown, direction;
    };
    const Case cases[] = {
        {"#sort=name&dir=desc", "textures/image9999.png", "10000 of 10000 shown", "▼ descending"},
        {"#sort=name&dir=asc", "textures/image0.png", "10000 of 10000 shown", "▲ ascending"},
        {"#sort=psnr", "textures/image1.png", "", "▲ ascending"},  // 30.01 dB, the first of its ties
        {"#sort=bytes&dir=desc&outcome=processed", "textures/image9999.png", std::to_string(ThePage().processed) + " of",
         "▼ descending"},
        {"#filter=07&format=DXT5", "", std::to_string(ThePage().dxt5Named07) + " of 10000 shown", ""},
        {"#outcome=ruled-out", "textures/image0.png", "400 of 10000 shown", ""},
        {"#rule=defaults&outcome=failed", "", "0 of 10000 shown", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        const std::string dom = testsupport::DumpDom(ThePage().url + c.fragment, 1280, 900);
        const std::vector<std::string> names = Names(dom);
        if (!c.first.empty()) {
            ASSERT_FALSE(names.empty());
            EXPECT_EQ(names.front(), c.first);
        }
        EXPECT_NE(dom.find(c.shown), std::string::npos);
        if (!c.direction.empty()) {
            EXPECT_NE(dom.find(">" + c.direction + "</button>"), std::string::npos);
        }
    }
}

TEST(ReportPage, TheViewerOpensFromTheAddressAtItsZoom) {
    const std::string page = ThePage().url + "#view=2&zoom=8";
    const std::string dom = testsupport::DumpDom(page, 1280, 900);
    EXPECT_EQ(dom.find("<div id=\"viewer\" hidden"), std::string::npos) << "the viewer is open";
    EXPECT_NE(dom.find("<span id=\"vzoom\">8×</span>"), std::string::npos);
    // Source and level 0 at 8x of 64 px, the chain at level 0's scale.
    EXPECT_EQ(Count(dom, "class=\"pane\" data-part=\"s\" style=\"width:512px;height:512px\""), 1u);
    EXPECT_EQ(Count(dom, "class=\"pane\" data-part=\"z\" style=\"width:512px;height:512px\""), 1u);
    EXPECT_EQ(Count(dom, "class=\"pane\" data-part=\"c\" style=\"width:800px;height:512px\""), 1u);
    testsupport::Screenshot(page, std::string(TEXKILN_BINARY_DIR) + "/report-10000-viewer.png", 1280, 900);
}

TEST(ReportPage, TheViewerShowsTheFullSizePicturesWhereKept) {
    struct Case {
        std::string fragment;
        int width;  // the window's
        std::vector<std::string> present, absent;
    };
    const std::string sheet = "src=\"img/sheet.png\"", full = "src=\"img/big.full.png\"";
    const std::string fullNote = "<span class=\"pane-name\" id=\"vnote\">full size</span>";
    const auto pane = [](const char* part, int w, int h) {
        return "class=\"pane\" data-part=\"" + std::string(part) + "\" style=\"width:" + std::to_string(w) + "px;height:" +
               std::to_string(h) + "px\"";
    };
    const Case cases[] = {
        // Image 6 (the 6th, 512 px): 1x fits 1280 px side by side, the chain at level 0's scale.
        {"#view=6", 1280, {pane("s", 512, 512), pane("z", 512, 512), pane("c", 772, 512), full, fullNote, ">1×<"}, {sheet}},
        // In a narrower window the largest step at which source and level 0 fit.
        {"#view=6", 900, {pane("z", 256, 256), ">1/2×<"}, {}},
        {"#view=6&zoom=2&heat=1", 1280, {pane("z", 1024, 1024), "<img class=\"heat\" src=\"img/big.full.png\""}, {}},
        {"#view=6&flip=source", 1280, {pane("s", 512, 512)}, {pane("z", 512, 512)}},
        {"#view=6&flip=level0", 1280, {pane("z", 512, 512)}, {pane("s", 512, 512)}},
        // 64 px: the sheet's pictures are whole.
        {"#view=2", 1280, {pane("z", 64, 64), sheet, fullNote}, {full}},
        // 4096 px: the sheet's alone, and the viewer says so.
        {"#view=9", 1280,
         {sheet, "<span class=\"pane-name\" id=\"vnote\">shrunk to at most 128 px a side: full-size pictures are kept up to "
                 "2048 px a side</span>"},
         {full}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment + " at " + std::to_string(c.width));
        const std::string dom = testsupport::DumpDom(ThePage().url + c.fragment, c.width, 900);
        const size_t viewer = dom.find("<div id=\"viewer\"");
        ASSERT_NE(viewer, std::string::npos);
        const std::string shown = dom.substr(viewer, dom.find("<script", viewer) - viewer);
        for (const std::string& text : c.present) EXPECT_NE(shown.find(text), std::string::npos) << text;
        for (const std::string& text : c.absent) EXPECT_EQ(shown.find(text), std::string::npos) << text;
    }
    testsupport::Screenshot(ThePage().url + "#view=6&heat=1", std::string(TEXKILN_BINARY_DIR) + "/report-10000-full.png",
                            1280, 900);
}

}  // namespace
