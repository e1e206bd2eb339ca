/*
 * Builds the HTML page of a run as text, in pieces that must be joined in one order: PageHead, one
 * ReportRow per image, PageTail. The head ends inside an open JavaScript array, each row adds one
 * element, and the tail closes the array and appends the script. The C++ side only supplies data:
 * the script in the browser makes the summary, the list, the filters and the viewer from RUN and
 * ROWS. The short keys set in ReportRow and PageHead are therefore a contract with kScript, and a
 * key renamed on one side must be renamed on the other.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

#include "report/report_page.h"
#include "pipeline/level_check.h"
#include "run/failure_reason.h"

namespace {

using nlohmann::json;

// The script writes the outcome name as a class of the row, and adds "ruled" to errors ruled out
// by size. The .ruled rule has the same weight as .error, so it must stay after it to win the
// colour. The hidden overflow of .pic and .pane does the cropping: each shows one part of a larger
// picture that is shifted by negative margins, and max-width:none keeps the picture from being
// shrunk to its box.
constexpr const char* kStyle = R"(
body{font:14px/1.4 sans-serif;margin:16px;color:#111;background:#fafafa}
h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:8px 0 4px}
table{border-collapse:collapse}
#summary{display:flex;flex-wrap:wrap;gap:24px;align-items:flex-start}
.summary td,.summary th{padding:1px 10px 1px 0;text-align:left;vertical-align:top;font-size:13px}
#histogram{display:flex;align-items:flex-end;gap:3px;height:90px;border-bottom:1px solid #888}
#histogram div{width:26px;background:#4a7;position:relative}
#histogram span{position:absolute;bottom:-18px;left:0;font-size:10px;white-space:nowrap}
#worst{font-size:12px;margin:24px 0 0;padding-left:24px;columns:2;column-gap:48px}
#controls{margin:12px 0;display:flex;flex-wrap:wrap;gap:8px;align-items:center;position:sticky;top:0;background:#fafafa;padding:4px 0;z-index:1}
.row{display:flex;flex-wrap:wrap;gap:8px;border-top:1px solid #ccc;padding:6px 0;align-items:flex-start}
.who{width:230px;overflow:hidden}
.name{font-weight:bold;overflow-wrap:anywhere;max-height:40px;overflow:hidden}
.why{color:#b00;font-size:12px;max-height:48px;overflow:hidden}
.pics{display:flex;gap:6px;align-items:center;height:96px}
.pic{display:block;overflow:hidden;cursor:zoom-in;background:repeating-conic-gradient(#ccc 0% 25%,#fff 0% 50%) 50%/16px 16px}
.pic img,.pane img{display:block;max-width:none;image-rendering:pixelated}
.none{color:#888;font-style:italic}
.error .outcome{color:#b00;font-weight:bold}.skipped .outcome{color:#a80}.processed .outcome{color:#080}
.ruled .outcome{color:#a80;font-weight:bold}
.facts td{padding:0 8px 0 0;font-size:12px;white-space:nowrap}
details{flex-basis:100%;font-size:12px}details summary{cursor:pointer;color:#555}
pre.log{margin:0;padding:4px 6px;background:#1e1e1e;color:#ddd;font-size:12px;white-space:pre-wrap;overflow-wrap:anywhere}
code{font-size:12px;word-break:break-all}
#viewer{position:fixed;inset:0;background:#141414;color:#eee;z-index:2;overflow:auto;padding:8px 16px}
#viewer .bar{display:flex;gap:8px;align-items:center;flex-wrap:wrap;position:sticky;top:0}
#vbody{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start;margin-top:8px}
.pane{position:relative;overflow:hidden;background:repeating-conic-gradient(#555 0% 25%,#777 0% 50%) 50%/16px 16px}
.pane .heat{position:absolute;left:0;top:0;opacity:.65}
.pane-name{font-size:12px;color:#bbb}
)";

// The address hash holds sort, filters and viewer state. Controls change state, write the hash
// with replaceState, which fires no hashchange, and call apply; a hash changed from outside comes
// in through hashchange. apply filters and sorts ROWS, then grow adds 60 rows at a time as #more
// nears the window. Rows without a sort value go last in both directions, and ties keep the order
// of ROWS. The histogram has steps of 5 dB: 42.3 gives floor((42.3-15)/5) = 5, labelled 40; bin 0
// is below 20, bin 10 is 65 and up, bin 11 is lossless.
constexpr const char* kScript = R"(
(function(){
var $=function(id){return document.getElementById(id);};
var CHUNK=60,ZOOMS=[0.25,0.5,1,2,4,8];
function esc(t){return String(t).replace(/[&<>"']/g,function(c){return '&#'+c.charCodeAt(0)+';';});}
function mb(b){return b>=1048576?(b/1048576).toFixed(1)+' MiB':b>=10240?(b/1024).toFixed(1)+' KiB':b+' B';}
function db(p){return p==null?'-':p===Infinity?'lossless':p.toFixed(2)+' dB';}
ROWS.forEach(function(r,at){r.at=at;if(r.l)r.p=Infinity;});
var byIndex={};ROWS.forEach(function(r){byIndex[r.i]=r;});
var keys={name:function(r){return r.n.toLowerCase();},psnr:function(r){return r.p==null?null:r.p;},
error:function(r){return r.e==null?null:r.e;},bytes:function(r){return r.b==null?null:r.b;},
size:function(r){return r.tw==null?null:r.tw*r.th;},time:function(r){return r.ms==null?null:r.ms;}};
var state={};
function readHash(){var h=new URLSearchParams(location.hash.slice(1));
state={sort:keys[h.get('sort')]?h.get('sort'):'',dir:h.get('dir')==='desc'?'desc':'asc',filter:h.get('filter')||'',
outcome:h.get('outcome')||'',format:h.get('format')||'',rule:h.get('rule')||'',view:h.get('view'),zoom:h.get('zoom'),
flip:h.get('flip')||'',heat:h.get('heat')==='1'};}
function writeHash(){var h=new URLSearchParams();
['sort','filter','outcome','format','rule'].forEach(function(k){if(state[k])h.set(k,state[k]);});
if(state.sort)h.set('dir',state.dir);if(state.view!=null)h.set('view',state.view);if(state.view!=null){if(state.zoom)h.set('zoom',state.zoom);if(state.flip)h.set('flip',state.flip);if(state.heat)h.set('heat','1');}
history.replaceState(null,'','#'+h.toString());}
function matches(r){return r.n.toLowerCase().indexOf(state.filter.toLowerCase())>=0&&
(!state.outcome||(state.outcome==='ruled-out'?r.ro:state.outcome==='failed'?r.o==='error'&&!r.ro:r.o===state.outcome))&&
(!state.format||r.fmt===state.format)&&(!state.rule||r.rule===state.rule);}
function part(r,k,s,maxW,alt){var p=r.parts&&r.parts[k];if(!r.sheet||!p)return '<span class="none">no '+alt+'</span>';
var w=Math.min(p[2]*s,maxW||1e9);
return '<span class="pic" data-i="'+r.i+'" title="'+alt+': click to view" style="width:'+w+'px;height:'+p[3]*s+'px">'+
'<img loading="lazy" src="img/'+esc(r.sheet)+'" alt="'+alt+'" style="width:'+r.sw*s+'px;height:'+r.sh*s+'px;margin:'+
(-p[1]*s)+'px 0 0 '+(-p[0]*s)+'px"></span>';}
function scaleOf(p,side){return p?Math.min(side/p[2],side/p[3]):1;}
function facts(r){if(!r.fmt)return '<table class="facts"><tr><td>source</td><td>'+r.w+' &times; '+r.h+'</td></tr><tr><td>time</td><td>'+
(r.ms==null?'-':r.ms.toFixed(1)+' ms')+'</td></tr></table>';
return '<table class="facts"><tr><td>'+r.fmt+'</td><td>'+r.tw+' &times; '+r.th+', '+r.lv.length+' levels, '+mb(r.b)+
'</td></tr><tr><td>PSNR</td><td title="level 0 against the level\'s pixels before encoding">'+db(r.p)+', max error '+r.e+
'</td></tr>'+(r.dds?'<tr><td>DDS copy</td><td title="its level 0 against the same pixels">'+esc(r.dds)+'</td></tr>':'')+
'<tr><td>source</td><td>'+r.w+' &times; '+r.h+', '+mb(r.sb)+'</td></tr><tr><td>time</td><td>'+r.ms.toFixed(1)+
' ms</td></tr><tr><td>rule</td><td>'+esc(r.rule)+'</td></tr></table>';}
function levels(r){return (r.lv||[]).map(function(l,n){return n+': '+l[0]+'&times;'+l[1]+', '+l[2]+' B, '+db(l[3]==null?Infinity:l[3])+', max '+l[4];}).join('<br>');}
function row(r){var cls=r.o+(r.ro?' ruled':'');
var h='<div class="row '+cls+'" data-i="'+r.i+'" data-name="'+esc(r.n)+'" data-outcome="'+r.o+'" data-psnr="'+
(r.p==null?'':r.p===Infinity?'inf':r.p.toFixed(4))+'"><div class="who"><div class="name">'+esc(r.n)+'</div><div class="outcome">'+
(r.ro?'ruled out by size':r.o)+'</div>'+(r.why?'<div class="why">'+esc(r.why)+'</div>':'')+'</div>';
if(r.parts){var s=scaleOf(r.parts.z||r.parts.s,96);
h+='<div class="pics">'+part(r,'s',scaleOf(r.parts.s,96),0,'source')+part(r,'z',s,0,'level 0 decoded')+
part(r,'c',s,300,'mip chain decoded')+part(r,'h',s,0,'error')+'</div>'+facts(r);}
else h+='<div class="none">not loaded</div>';
return h+'<details><summary>options and log</summary>'+(r.opts!=null?'<div>'+esc(r.rule)+'</div><code>'+
(r.opts?esc(r.opts):'no option differs from the defaults')+'</code> <code>hash '+r.hash+'</code><div>'+levels(r)+'</div>':'')+
r.log+'</details></div>';}
var list=$('images'),more=$('more'),view=[],made=0;
function grow(){var end=Math.min(view.length,made+CHUNK),h='';for(;made<end;made++)h+=row(view[made]);
list.insertAdjacentHTML('beforeend',h);}
function apply(){view=ROWS.filter(matches);if(state.sort){var key=keys[state.sort],sign=state.dir==='desc'?-1:1;
view.sort(function(a,b){var x=key(a),y=key(b);if(x===y)return a.at-b.at;if(x==null)return 1;if(y==null)return -1;
return (x<y?-1:1)*sign;});}
list.innerHTML='';made=0;grow();
$('shown').textContent=view.length+' of '+ROWS.length+' shown';
$('sort').value=state.sort;$('dir').textContent=state.dir==='desc'?'\u25bc descending':'\u25b2 ascending';
$('dir').disabled=!state.sort;$('filter').value=state.filter;$('outcome').value=state.outcome;
$('format').value=state.format;$('rule').value=state.rule;}
new IntersectionObserver(function(e){if(e[0].isIntersecting&&made<view.length)grow();},{rootMargin:'1200px'}).observe(more);
var rules={};ROWS.forEach(function(r){if(r.rule)rules[r.rule]=1;});
Object.keys(rules).sort().forEach(function(k){var o=document.createElement('option');o.value=k;o.textContent=k;$('rule').appendChild(o);});
function set(k,v){state[k]=v;writeHash();apply();}
$('filter').oninput=function(){set('filter',this.value);};$('outcome').onchange=function(){set('outcome',this.value);};
$('format').onchange=function(){set('format',this.value);};$('rule').onchange=function(){set('rule',this.value);};
$('sort').onchange=function(){set('sort',this.value);};$('dir').onclick=function(){set('dir',state.dir==='desc'?'asc':'desc');};
// The viewer: level 0 and the source at one scale, zoomed in steps, from the full-size pictures
// where the report kept them, else from the sheet.
var vr=null,zoom=2,flip=false,heat=false;
function pics(r){return r.full?{f:r.full,w:r.fw,h:r.fh,p:r.fparts}:{f:r.sheet,w:r.sw,h:r.sh,p:r.parts};}
function cut(P,k,w,h,cls){var p=P.p[k],sx=w/p[2],sy=h/p[3];return '<img'+(cls?' class="'+cls+'"':'')+' src="img/'+esc(P.f)+
'" style="width:'+P.w*sx+'px;height:'+P.h*sy+'px;margin:'+(-p[1]*sy)+'px 0 0 '+(-p[0]*sx)+'px">';}
function pane(P,k,w,h,extra,title){if(!P.p[k])return '';return '<div><div class="pane-name">'+title+'</div><div class="pane" data-part="'+
k+'" style="width:'+w+'px;height:'+h+'px">'+cut(P,k,w,h)+(extra||'')+'</div></div>';}
function note(r){var side=Math.max(r.w||0,r.h||0,r.tw||0,r.th||0);
return r.full||side<=RUN.sheetSide?'full size':'shrunk to at most '+RUN.sheetSide+' px a side: full-size pictures are kept up to '+
RUN.fullSide+' px a side';}
function drawViewer(){var r=vr,P=pics(r),z=ZOOMS[zoom],base=P.p.z||P.p.s,w=base[2]*z,h=base[3]*z;
var over=heat&&P.p.h?cut(P,'h',w,h,'heat'):'';
var src=pane(P,'s',w,h,'','source'),dec=pane(P,'z',w,h,over,'level 0 decoded'+(over?', heat map over it':''));
var out=flip?(flip===1?src:dec):src+dec;
if(P.p.c)out+=pane(P,'c',P.p.c[2]*w/base[2],P.p.c[3]*h/base[3],'','mip chain decoded, every level at level 0\'s scale');
$('vbody').innerHTML=out;$('vzoom').textContent=(z<1?'1/'+(1/z):z)+'\u00d7';$('vnote').textContent=note(r);
$('vname').textContent=r.n+' (PSNR '+db(r.p)+' against the level\'s pixels before encoding)';}
// Unless the address says, 1x, or the largest step below at which source and level 0 fit side by side.
function firstZoom(r){var at=ZOOMS.indexOf(+state.zoom);if(at>=0)return at;var P=pics(r),base=P.p.z||P.p.s;
for(at=ZOOMS.indexOf(1);at>0&&2*base[2]*ZOOMS[at]+64>window.innerWidth;at--);return at;}
function openViewer(r){if(!r||!r.parts)return;vr=r;zoom=firstZoom(r);flip=state.flip==='source'?1:state.flip==='level0'?2:false;heat=state.heat;$('viewer').hidden=false;drawViewer();
if(state.view!=r.i){state.view=r.i;writeHash();}}
function closeViewer(){$('viewer').hidden=true;vr=null;state.view=null;state.zoom=null;state.flip='';state.heat=false;writeHash();}
list.addEventListener('click',function(e){var p=e.target.closest('.pic');if(p)openViewer(byIndex[p.dataset.i]);});
$('summary').addEventListener('click',function(e){var a=e.target.closest('a[data-i]');if(a){e.preventDefault();openViewer(byIndex[a.dataset.i]);}});
function key(c){if(!vr)return;if(c==='Escape')closeViewer();else if(c==='+'||c==='=')zoom=Math.min(ZOOMS.length-1,zoom+1);
else if(c==='-')zoom=Math.max(0,zoom-1);else if(c==='f'||c==='F')flip=flip===1?2:1;else if(c==='h'||c==='H')heat=!heat;else return;
if(vr){state.zoom=ZOOMS[zoom];state.flip=flip===1?'source':flip===2?'level0':'';state.heat=heat;writeHash();drawViewer();}}
document.addEventListener('keydown',function(e){key(e.key);});
[].forEach.call(document.querySelectorAll('#viewer button[data-key]'),function(b){b.onclick=function(){key(b.dataset.key);};});
// The summary from the rows.
(function(){var t={img:ROWS.length,proc:0,skip:0,fail:0,ruled:0,mpix:0,bin:0,bout:0},bins=[0,0,0,0,0,0,0,0,0,0,0,0],worst=[];
ROWS.forEach(function(r){if(r.o==='processed')t.proc++;else if(r.o==='skipped')t.skip++;else if(r.ro)t.ruled++;else t.fail++;
if(r.w)t.mpix+=r.w*r.h/1e6;t.bin+=r.sb||0;t.bout+=r.out||0;if(r.p!=null){worst.push(r);
var b=r.p===Infinity?11:Math.max(0,Math.min(10,Math.floor((r.p-15)/5)));bins[b]++;}});
var rows=[['images',t.img],['processed',t.proc],['skipped (rules, up to date)',t.skip],['failed',t.fail],['ruled out by size',t.ruled]];
if(RUN.replaced)rows.push(['replaced textures',RUN.replaced]);
rows.push(['source',t.mpix.toFixed(2)+' MPix'],['bytes in (sources)',mb(t.bin)],['bytes out (written)',mb(t.bout)],
['ratio',t.bout?(t.bin/t.bout).toFixed(2)+' : 1':'-'],['time',RUN.seconds.toFixed(2)+' s'],['jobs',RUN.jobs]);
RUN.settings.forEach(function(s){rows.push([esc(s[0]),esc(s[1])]);});
var h='<table class="summary">'+rows.map(function(x){return '<tr><th>'+x[0]+'</th><td>'+x[1]+'</td></tr>';}).join('')+'</table>';
var most=Math.max.apply(null,bins.concat([1]));
h+='<div><h2>Level-0 PSNR against the level\'s pixels before encoding</h2><div id="histogram">';
for(var b=0;b<12;b++){var n=bins[b],label=b===11?'lossless':b===0?'<20':b===10?'65+':(15+5*b);
h+='<div title="'+label+' dB: '+n+'" style="height:'+Math.round(80*n/most)+'px"><span>'+label+'</span></div>';}
worst.sort(function(a,b){return a.p-b.p;});
h+='</div><ol id="worst">'+worst.slice(0,10).map(function(r){return '<li><a href="#view='+r.i+'" data-i="'+r.i+'">'+esc(r.n)+'</a> '+db(r.p)+'</li>';}).join('')+'</ol></div>';
$('summary').innerHTML=h;})();
readHash();apply();document.body.setAttribute('data-first-rows-ms',Math.round(performance.now()));
if(state.view!=null)openViewer(byIndex[state.view]);
window.addEventListener('hashchange',function(){readHash();apply();document.body.setAttribute('data-first-rows-ms',Math.round(performance.now()));
if(state.view!=null)openViewer(byIndex[state.view]);else if(vr)closeViewer();});
list.addEventListener('error',function(e){if(e.target.tagName==='IMG')e.target.setAttribute('data-broken','');},true);
window.addEventListener('load',function(){[].forEach.call(document.images,function(i){
if(i.complete&&i.naturalWidth===0)i.setAttribute('data-broken','');});
document.body.setAttribute('data-width',document.documentElement.scrollWidth);document.body.setAttribute('data-loaded','');});
})();
)";

}  // namespace

// Works in one pass over the bytes, so an ampersand it has just added is not escaped again: a<b &
// c gives a&lt;b &amp; c. The five characters are ASCII and never occur inside a longer UTF-8
// sequence, so other text passes unchanged. Both quotes are covered, which lets the result stand
// in an attribute as well as between tags.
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

// A log colour is COLORREF (0x00BBGGRR); the default colour is the box's own.
std::string Log(const std::vector<LogPiece>& pieces) {
    // The result is finished HTML: the script puts r.log into the page without its own esc, so
    // each piece must be escaped here. Nothing is put between pieces; line breaks have to come
    // from their texts, and pre keeps them.
    std::string out = "<pre class=\"log\">";
    for (const LogPiece& piece : pieces) {
        if (piece.colour == kLogDefault || piece.direct) {
            out += Escaped(piece.text);
            continue;
        }
        // Red is the lowest byte, the reverse of the CSS hex order: 0x0000B0FF gives r 255, g 176,
        // b 0, written as rgb(255,176,0).
        const unsigned r = piece.colour & 0xFF, g = (piece.colour >> 8) & 0xFF, b = (piece.colour >> 16) & 0xFF;
        out += "<span style=\"color:rgb(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) +
               ")\">" + Escaped(piece.text) + "</span>";
    }
    return out + "</pre>";
}

json Part(const SheetPart& part) {
    // The script reads these by position, p[0] to p[3], so the order x, y, width, height is fixed.
    // Null makes it show "no source" or the like in the list, and leave the pane out in the
    // viewer.
    return part.width > 0 ? json::array({part.x, part.y, part.width, part.height}) : json(nullptr);
}

// A picture file's width and height, as far as its parts reach.
std::pair<int32_t, int32_t> Extent(std::initializer_list<const SheetPart*> parts) {
    // Parts at (0,0) and (260,0), each 256 x 128, give 516 x 128. The script sizes the whole
    // picture by this result, so the parts must reach the right and bottom edges of the file; a
    // margin beyond them would put the crops out of place. A part that is all zeros changes
    // nothing.
    int32_t right = 0, bottom = 0;
    for (const SheetPart* p : parts) {
        right = std::max(right, p->x + p->width);
        bottom = std::max(bottom, p->y + p->height);
    }
    return {right, bottom};
}

// JSON inside a script element: "</" would end it.
std::string ForScript(const json& value) {
    // Compact output keeps the value on one line, since dump writes line breaks inside texts as
    // escapes. Bytes that are not UTF-8 are replaced instead of making dump throw, so one odd file
    // name does not cost the whole page.
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // A copy rather than inserts in place: GCC 12 warns falsely on string::insert at -O3.
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // JSON has "<" only inside strings, where a backslash before "/" is a valid escape that
        // reads back as "/". So "</pre>" goes out as "<\/pre>" and the script still sees "</pre>".
        // Log texts need this in every row, as Log ends with that tag.
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') out += '\\';
    }
    return out;
}

}  // namespace

std::string ReportRow(const ReportedImage& row) {
    // "i" is the number counted from 1; the script finds rows by it and writes it into the address
    // as the view, so it must be unique. Apart from "log", which is already HTML, the free texts
    // go in plain and are escaped by the script; escaping them here too would show the entities to
    // the reader.
    json r = {{"i", row.index + 1}, {"n", row.relativePath}, {"o", OutcomeName(row.result.outcome)},
              {"sb", row.sourceBytes}, {"log", Log(row.result.log)}};
    // "out" adds up every file written for the image and feeds the "bytes out" of the summary,
    // while "b" below is the first file alone.
    uint64_t written = 0;
    for (const WrittenFile& file : row.result.files) written += file.bytes;
    r["out"] = written;
    // Both values are worked out from the log and set for errors only. For other outcomes "ro" is
    // missing, which the script takes as false. It splits the errors in the filter and the
    // summary: with "ro" they count as ruled out by size, without it as failed.
    if (row.result.outcome == ImageOutcome::Error) {
        r["why"] = FailureReason(row.result.log);
        r["ro"] = RuledOutBySize(row.result.log);
    }
    // An image without a report skips this whole block. Its row then has no "parts", and the
    // script shows "not loaded" beside the name and the log.
    if (const ImageReport* report = row.result.report ? &*row.result.report : nullptr) {
        r["w"] = report->sourceWidth;
        r["h"] = report->sourceHeight;
        r["rule"] = report->chosenBy;
        r["opts"] = report->changedOptions;
        // Room for sixteen hex digits and the closing zero. The hash must be text, as a JavaScript
        // number holds integers exactly only up to 2^53.
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(report->optionsHash));
        r["hash"] = hash;
        r["ms"] = report->milliseconds;
        // The test for levels guards front(), which is undefined on an empty vector. When the
        // block is skipped there is no "fmt", and the script falls back to a short table with the
        // source size and the time.
        if (report->dxtType != 0 && !report->levels.empty()) {
            const LevelReport& level0 = report->levels.front();
            r["fmt"] = DxtName(report->dxtType);
            r["tw"] = level0.width;
            r["th"] = level0.height;
            if (!row.result.files.empty()) r["b"] = row.result.files.front().bytes;
            // JSON cannot carry infinity, so a lossless level 0 is sent as "l" with a null "p",
            // and the script turns "p" back into Infinity before it sorts or counts. Without "l"
            // the null would read as no PSNR at all, and the image would drop out of the
            // histogram. The comma joins both assignments into the one statement of the else.
            if (std::isfinite(level0.psnr)) r["p"] = level0.psnr;
            else r["l"] = true, r["p"] = nullptr;
            r["e"] = level0.maxError;
            json levels = json::array();
            for (const LevelReport& l : report->levels) {
                // Read by position as l[0] to l[4]. Each level listed has a PSNR, so null can
                // stand for lossless here without a flag of its own.
                levels.push_back({l.width, l.height, l.bytes, std::isfinite(l.psnr) ? json(l.psnr) : json(nullptr), l.maxError});
            }
            r["lv"] = levels;
            if (const DdsCopyReport& copy = report->ddsCopy; !copy.format.empty()) {
                // The text is made in any case but used only for a finite value: 41.237 gives
                // "41.24 dB" after the format and a comma, an infinite one gives "lossless".
                char psnr[32];
                std::snprintf(psnr, sizeof psnr, "%.2f dB", copy.psnr);
                r["dds"] = copy.format + ", " + (std::isfinite(copy.psnr) ? psnr : "lossless");
            }
        }
        // "parts" exists only together with a sheet. The script relies on this: it draws pictures,
        // and opens the viewer, only for rows that have "parts".
        if (!report->sheet.empty()) {
            const auto [width, height] = Extent({&report->source, &report->level0, &report->chain, &report->heat});
            r["sheet"] = report->sheet;
            r["sw"] = width;
            r["sh"] = height;
            // The coordinates are pixels of the sheet. With level 0 at [260,0,256,128] in a sheet
            // 516 wide, the list scales by 96/256 = 0.375: the picture becomes 193.5 px wide with
            // a left margin of -97.5 px, inside a box of 96 x 48 px.
            r["parts"] = {{"s", Part(report->source)}, {"z", Part(report->level0)}, {"c", Part(report->chain)},
                          {"h", Part(report->heat)}};
        }
        // The sheet is required too, because the viewer refuses a row without "parts" and would
        // never reach the full-size file. When "full" is set, the viewer takes the file, its size
        // and its parts from these keys instead of the sheet's; the two sets of coordinates must
        // not be mixed.
        if (const FullPictures& full = report->full; !full.file.empty() && !report->sheet.empty()) {
            const auto [width, height] = Extent({&full.source, &full.level0, &full.chain, &full.heat});
            r["full"] = full.file;
            r["fw"] = width;
            r["fh"] = height;
            r["fparts"] = {{"s", Part(full.source)}, {"z", Part(full.level0)}, {"c", Part(full.chain)},
                           {"h", Part(full.heat)}};
        }
    }
    // Each row ends with a comma, the last one too. JavaScript allows that at the end of an array
    // literal and adds no element for it, so rows can be appended without knowing which is the
    // last.
    return ForScript(r) + ",\n";
}

std::string PageHead(size_t images, const RunFacts& facts) {
    // An array of pairs keeps the order of the settings, where a json object would sort them by
    // name. Made as an array from the start, it is [] when there are none, and the script's
    // forEach over it still works.
    json settings = json::array();
    for (const auto& [name, value] : facts.settings) settings.push_back({name, value});
    // The two sides serve the note in the viewer. A row without full-size pictures whose sides are
    // all within sheetSide is still called full size, as its sheet did not have to shrink it; a
    // larger one gets the text that names both limits.
    const json run = {{"images", images}, {"replaced", facts.summary.replacedTextures}, {"seconds", facts.seconds},
                      {"jobs", facts.jobs}, {"settings", settings}, {"sheetSide", kThumbnailSide},
                      {"fullSide", kFullSideLimit}};
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\"><title>Texkiln run report</title><style>";
    page += kStyle;
    // The summary stays empty here: the script counts outcomes, pixels and bytes from ROWS, and
    // takes the time, jobs, replaced textures and settings from RUN.
    page += "</style></head><body>\n<h1>Texkiln run report</h1>\n<div id=\"summary\"></div>\n";
    // The ids and option values are what the script looks up. "failed" and "ruled-out" are not
    // outcome names but the two halves of "error", told apart by "ro". A format option has no
    // value attribute, so its text is compared with "fmt" and must equal what DxtName returns. The
    // rules are added by the script from the rows. With no sort chosen, the list keeps the order
    // of ROWS, so "failures first" holds only if the rows were appended that way. The data-key
    // buttons go through the same function as the keyboard.
    page += "<div id=\"controls\"><input id=\"filter\" type=\"search\" placeholder=\"name\">"
            "<select id=\"outcome\"><option value=\"\">every outcome</option><option value=\"error\">error</option>"
            "<option value=\"failed\">failed</option><option value=\"ruled-out\">ruled out by size</option>"
            "<option value=\"skipped\">skipped</option><option value=\"processed\">processed</option></select>"
            "<select id=\"format\"><option value=\"\">every format</option><option>DXT1</option><option>DXT3</option>"
            "<option>DXT5</option></select><select id=\"rule\"><option value=\"\">every rule</option></select>"
            "<label>sort <select id=\"sort\"><option value=\"\">failures first</option><option value=\"name\">name</option>"
            "<option value=\"psnr\">PSNR</option><option value=\"error\">largest error</option>"
            "<option value=\"bytes\">bytes</option><option value=\"size\">size</option><option value=\"time\">time</option>"
            "</select></label><button id=\"dir\" type=\"button\"></button><span id=\"shown\"></span></div>\n"
            "<div id=\"images\"></div><div id=\"more\"></div>\n"
            "<div id=\"viewer\" hidden><div class=\"bar\"><b id=\"vname\"></b><button type=\"button\" data-key=\"-\">"
            "&minus;</button><span id=\"vzoom\"></span><button type=\"button\" data-key=\"+\">+</button>"
            "<button type=\"button\" data-key=\"f\">flip source / level 0 (F)</button><button type=\"button\" "
            "data-key=\"h\">heat map (H)</button><button type=\"button\" data-key=\"Escape\">close (Esc)</button>"
            "<span class=\"pane-name\" id=\"vnote\"></span></div>"
            "<div id=\"vbody\"></div></div>\n<script>var RUN=" + ForScript(run) + ";\nvar ROWS=[\n";
    // The text stops inside the array literal of an open script element, so only rows, or PageTail
    // at once for a run without images, may follow.
    return page;
}

std::string_view PageTail() {
    // Built on the first call and kept until the program ends, so the returned view stays valid; a
    // local string would leave it dangling. The data script is closed before the second one
    // starts, so ROWS is complete when kScript runs. Standing at the end of the body, kScript also
    // finds the elements from PageHead already in place.
    static const std::string tail = std::string("];\n</script><script>") + kScript + "</script></body></html>\n";
    return tail;
}
