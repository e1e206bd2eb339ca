#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/report_page.h"

namespace {

constexpr const char* kStyle = R"(
body{font:14px/1.4 sans-serif;margin:16px;color:#111;background:#fafafa}
h1{font-size:20px;margin:0 0 8px}
table{border-collapse:collapse}
.summary td,.summary th{padding:2px 10px 2px 0;text-align:left;vertical-align:top}
#controls{margin:12px 0;display:flex;gap:8px;align-items:center}
#images>tbody>tr{border-top:1px solid #ccc}
#images>thead th{text-align:left;padding:4px;background:#eee;position:sticky;top:0}
#images td{padding:6px 4px;vertical-align:top}
.frame{display:flex;align-items:center;justify-content:center;height:128px;min-width:128px}
.frame.chain{justify-content:flex-start}
.pic{display:block;overflow:hidden;background:repeating-conic-gradient(#ccc 0% 25%,#fff 0% 50%) 50%/16px 16px}
.pic img{display:block;max-width:none;image-rendering:pixelated}
.none{color:#888;font-style:italic}
.error .outcome{color:#b00;font-weight:bold}.skipped .outcome{color:#a80}.processed .outcome{color:#080}
pre.log{margin:0;padding:4px 6px;background:#1e1e1e;color:#ddd;font-size:12px;white-space:pre-wrap;max-width:40em}
.facts td{padding:0 8px 0 0;font-size:12px;white-space:nowrap}
code{font-size:12px;word-break:break-all}
)";

constexpr const char* kScript = R"(
(function(){
var body=document.querySelector('#images tbody'),rows=[].slice.call(body.rows);
var filter=document.getElementById('filter'),outcome=document.getElementById('outcome');
function apply(){var t=filter.value.toLowerCase(),o=outcome.value,n=0;
rows.forEach(function(r){var show=r.dataset.name.toLowerCase().indexOf(t)>=0&&(!o||r.dataset.outcome===o);
r.hidden=!show;if(show)n++;});
document.getElementById('shown').textContent=n+' of '+rows.length+' shown';}
function psnr(r){var v=r.dataset.psnr;return v===''||v==='inf'?Infinity:parseFloat(v);}
var ascending=true;
function sort(){rows.slice().sort(function(a,b){var d=psnr(a)-psnr(b);return (ascending?1:-1)*(isNaN(d)?0:d);})
.forEach(function(r){body.appendChild(r);});ascending=!ascending;}
var hash=new URLSearchParams(location.hash.slice(1));
if(hash.has('filter'))filter.value=hash.get('filter');
if(hash.has('outcome'))outcome.value=hash.get('outcome');
if(hash.get('sort')==='psnr')sort();
filter.oninput=apply;outcome.onchange=apply;document.getElementById('sort').onclick=sort;apply();
window.addEventListener('load',function(){[].forEach.call(document.images,function(i){
if(!i.complete||i.naturalWidth===0)i.setAttribute('data-broken','');});
document.body.setAttribute('data-loaded','');});
})();
)";

}  // namespace

std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

std::string Number(double value, const char* format) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Decibels(double psnr) { return std::isfinite(psnr) ? Number(psnr, "%.2f dB") : "lossless"; }

// Whole numbers, nearly always, go without snprintf: the page is written while the run waits.
std::string Pixels(double value) {
    const double whole = std::round(value);
    if (whole == value && std::fabs(value) < 1e9) return std::to_string(static_cast<long long>(whole)) + "px";
    return Number(value, "%.6g") + "px";
}

// One part of the image's picture sheet, as large as fits maxWidth x maxHeight: a box of the part's
// size holding the whole sheet, shifted so that only the part shows (one file per image instead
// of one per picture, and every browser shows it so).
std::string Part(const ImageReport& r, const SheetPart& part, const char* alt, double maxWidth = 128,
                 double maxHeight = 128, const char* kind = "") {
    if (r.sheet.empty() || part.width <= 0 || part.height <= 0) return "<span class=\"none\">none</span>";
    int32_t sheetWidth = 0, sheetHeight = 0;
    for (const SheetPart* p : {&r.source, &r.level0, &r.chain, &r.heat}) {
        sheetWidth = std::max(sheetWidth, p->x + p->width);
        sheetHeight = std::max(sheetHeight, p->y + p->height);
    }
    const double scale = std::min(maxWidth / part.width, maxHeight / part.height);
    return "<div class=\"frame" + std::string(kind) + "\"><span class=\"pic\" style=\"width:" + Pixels(part.width * scale) +
           ";height:" + Pixels(part.height * scale) + "\"><img src=\"img/" + Escaped(r.sheet) + "\" alt=\"" + alt +
           "\" style=\"width:" + Pixels(sheetWidth * scale) + ";height:" + Pixels(sheetHeight * scale) +
           ";margin:" + Pixels(-part.y * scale) + " 0 0 " + Pixels(-part.x * scale) + "\"></span></div>";
}

// A log colour is COLORREF (0x00BBGGRR); the default colour is the box's own.
std::string Log(const std::vector<LogPiece>& pieces) {
    std::string out = "<pre class=\"log\">";
    for (const LogPiece& piece : pieces) {
        if (piece.colour == kLogDefault || piece.direct) {
            out += Escaped(piece.text);
            continue;
        }
        const unsigned r = piece.colour & 0xFF, g = (piece.colour >> 8) & 0xFF, b = (piece.colour >> 16) & 0xFF;
        out += "<span style=\"color:rgb(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) +
               ")\">" + Escaped(piece.text) + "</span>";
    }
    return out + "</pre>";
}

std::string TextureFacts(const ReportedImage& row) {
    const ImageReport& r = *row.result.report;
    std::string out = "<table class=\"facts\">";
    const auto fact = [&](const std::string& name, const std::string& value) {
        out += "<tr><td>" + name + "</td><td>" + value + "</td></tr>";
    };
    fact("source", std::to_string(r.sourceWidth) + " &times; " + std::to_string(r.sourceHeight));
    if (r.dxtType != 0 && !r.levels.empty()) {
        const LevelReport& level0 = r.levels.front();
        fact("format", DxtName(r.dxtType));
        fact("size", std::to_string(level0.width) + " &times; " + std::to_string(level0.height) + ", " +
                         std::to_string(r.levels.size()) + " levels");
        if (!row.result.files.empty()) fact("bytes", std::to_string(row.result.files.front().bytes));
        fact("PSNR", Decibels(level0.psnr));
        fact("max error", std::to_string(level0.maxError));
        std::string levels;
        for (size_t i = 0; i < r.levels.size(); ++i) {
            const LevelReport& l = r.levels[i];
            levels += std::to_string(i) + ": " + std::to_string(l.width) + "&times;" + std::to_string(l.height) + ", " +
                      std::to_string(l.bytes) + " B, " + Decibels(l.psnr) + ", max " + std::to_string(l.maxError) +
                      "<br>";
        }
        fact("levels", "<details><summary>each</summary>" + levels + "</details>");
    }
    fact("time", Number(r.milliseconds, "%.1f ms"));
    return out + "</table>";
}

std::string Options(const ImageReport& r) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(r.optionsHash));
    return "<div class=\"chosen\">" + Escaped(r.chosenBy) + "</div><code>" +
           (r.changedOptions.empty() ? std::string("no option differs from the defaults") : Escaped(r.changedOptions)) +
           "</code><div><code>hash " + hash + "</code></div>";
}

}  // namespace

std::string ReportRow(const ReportedImage& row) {
    const char* outcome = OutcomeName(row.result.outcome);
    const ImageReport* r = row.result.report ? &*row.result.report : nullptr;
    const bool measured = r && !r->levels.empty();
    std::string psnr;
    if (measured) psnr = std::isfinite(r->levels.front().psnr) ? Number(r->levels.front().psnr, "%.4f") : "inf";
    std::string out = "<tr class=\"" + std::string(outcome) + "\" data-name=\"" + Escaped(row.relativePath) +
                      "\" data-outcome=\"" + outcome + "\" data-psnr=\"" + psnr + "\">";
    out += "<td><div class=\"name\">" + Escaped(row.relativePath) + "</div><div class=\"outcome\">" + outcome +
           "</div></td>";
    if (r) {
        out += "<td>" + Part(*r, r->source, "source") + "</td><td>" + Part(*r, r->level0, "level 0") + "</td><td>" +
               Part(*r, r->chain, "mip chain", 520, 128, " chain") + "</td><td>" + Part(*r, r->heat, "error") +
               "</td><td>" + TextureFacts(row) + "</td><td>" + Options(*r) + "</td>";
    } else {
        out += "<td colspan=\"6\" class=\"none\">not loaded</td>";
    }
    return out + "<td>" + Log(row.result.log) + "</td></tr>\n";
}

namespace {

std::string Summary(size_t images, const RunFacts& facts) {
    std::string out = "<table class=\"summary\">";
    const auto fact = [&](const std::string& name, const std::string& value) {
        out += "<tr><th>" + name + "</th><td>" + value + "</td></tr>";
    };
    fact("images", std::to_string(images));
    fact("processed", std::to_string(facts.summary.processed));
    fact("skipped", std::to_string(facts.summary.skipped));
    fact("errors", std::to_string(facts.summary.errors));
    if (facts.summary.replacedTextures > 0) fact("replaced textures", std::to_string(facts.summary.replacedTextures));
    fact("time", Number(facts.seconds, "%.2f s"));
    fact("jobs", std::to_string(facts.jobs));
    for (const auto& [name, value] : facts.settings) fact(Escaped(name), Escaped(value));
    return out + "</table>";
}

}  // namespace

std::string PageHead(size_t images, const RunFacts& facts) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>Texkiln run report</title><style>";
    page += kStyle;
    page += "</style></head><body>\n<h1>Texkiln run report</h1>\n" + Summary(images, facts);
    page += "<div id=\"controls\"><input id=\"filter\" type=\"search\" placeholder=\"name\">"
            "<select id=\"outcome\"><option value=\"\">every outcome</option><option value=\"error\">error</option>"
            "<option value=\"skipped\">skipped</option><option value=\"processed\">processed</option></select>"
            "<button id=\"sort\" type=\"button\">sort by PSNR</button><span id=\"shown\"></span></div>\n";
    page += "<table id=\"images\"><thead><tr><th>image</th><th>source</th><th>level 0 decoded</th>"
            "<th>mip chain decoded</th><th>error (4&times;)</th><th>texture</th><th>options</th><th>log</th></tr>"
            "</thead><tbody>\n";
    return page;
}

std::string_view PageTail() {
    static const std::string tail = std::string("</tbody></table>\n<script>") + kScript + "</script></body></html>\n";
    return tail;
}
