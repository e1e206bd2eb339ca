#include "pipeline/cache/source_index.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "store/digest.h"
#include "platform/bounded_read.h"
#include "platform/descriptors.h"
#include "platform/file_state.h"
#include "platform/whole_file.h"

namespace {

// A record younger than this at reading time may share its times with a write still to come
// (file times move in clock ticks, not nanoseconds).
constexpr int64_t kSettledNs = 2'000'000'000;
// Only the newest part of a longer file is read (a later record of a file wins anyway), so no index
// costs a process more than about this and the maps it fills.
constexpr uint64_t kMaxIndexBytes = uint64_t{16} << 20;

uint64_t CheckValue(std::string_view text) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

std::string Hex16(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The line with its check value and end.
std::string Sealed(std::string line) {
    line += ' ';
    line += Hex16(CheckValue(line));
    line += '\n';
    return line;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at <= line.size()) {
        const size_t space = line.find(' ', at);
        const size_t end = space == std::string_view::npos ? line.size() : space;
        fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

template <typename T> bool Number(std::string_view text, T* value) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

std::string FileId(const SourceStat& stat) { return std::to_string(stat.device) + ":" + std::to_string(stat.inode); }

std::string FactsId(const std::string& digest, const std::string& libraries) { return digest + " " + libraries; }

std::string FileLine(const SourceStat& s, const std::string& digest) {
    return Sealed("F1 " + std::to_string(s.device) + " " + std::to_string(s.inode) + " " + std::to_string(s.size) + " " +
                  std::to_string(s.modifiedNs) + " " + std::to_string(s.changedNs) + " " + digest);
}

std::string FactsLine(const std::string& digest, const std::string& libraries, const SourceFacts& facts) {
    return Sealed("P1 " + digest + " " + libraries + " " + std::to_string(facts.width) + " " + std::to_string(facts.height));
}

// The hash of a file whose state before reading is before.
bool HashStated(const std::string& path, const SourceStat& before, std::string* digest, bool* stands) {
    if (!Sha256OfFile(path, digest)) return false;
    SourceStat after;
    const int64_t settled = platform::NowNs() - kSettledNs;
    *stands = StatSource(path, &after) && after == before && before.modifiedNs < settled && before.changedNs < settled;
    return true;
}

}  // namespace

bool StatSource(const std::string& path, SourceStat* stat) { return platform::StatRegularFile(path, stat); }

SourceIndex::SourceIndex(std::string path, std::string libraries)
    : path_(std::move(path)), libraries_(Hex16(CheckValue(libraries))) {}

void SourceIndex::Load() {
    if (loaded_) return;
    loaded_ = true;
    // Not through a link (the index is this machine's own file), never blocking on a FIFO.
    std::string text;
    bool cut = false;
    if (platform::ReadRegularFileTail(path_, kMaxIndexBytes, &text, &cut, false) != platform::BoundedRead::Ok) {
        text.clear();
    }
    if (cut) {  // the first line is cut at its start
        const size_t end = text.find('\n');
        text.erase(0, end == std::string::npos ? text.size() : end + 1);
    }
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // torn: no end
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++lines;
        const size_t lastSpace = line.rfind(' ');
        if (lastSpace == std::string_view::npos || line.substr(lastSpace + 1) != Hex16(CheckValue(line.substr(0, lastSpace + 1)))) {
            continue;
        }
        const std::vector<std::string_view> f = Fields(line.substr(0, lastSpace));
        if (f.size() == 7 && f[0] == "F1" && IsDigestText(f[6])) {
            Known known;
            if (Number(f[1], &known.stat.device) && Number(f[2], &known.stat.inode) && Number(f[3], &known.stat.size) &&
                Number(f[4], &known.stat.modifiedNs) && Number(f[5], &known.stat.changedNs)) {
                known.digest = f[6];
                files_[FileId(known.stat)] = std::move(known);
            }
        } else if (f.size() == 5 && f[0] == "P1" && IsDigestText(f[1])) {
            SourceFacts facts;
            if (Number(f[3], &facts.width) && Number(f[4], &facts.height) && facts.width > 0 && facts.height > 0) {
                facts_[FactsId(std::string(f[1]), std::string(f[2]))] = facts;
            }
        }
    }
    // Mostly stale lines: written afresh, under a unique name first so a reader never sees half.
    if (cut || (lines > 256 && lines > 2 * (files_.size() + facts_.size()))) {
        std::string fresh;
        for (const auto& [id, known] : files_) fresh += FileLine(known.stat, known.digest);
        for (const auto& [id, facts] : facts_) {
            const size_t space = id.find(' ');
            fresh += FactsLine(id.substr(0, space), id.substr(space + 1), facts);
        }
        ReplaceWholeFile(path_, fresh);  // else the next run tries again
    }
}

void SourceIndex::Append(const std::string& line) {
    // Never through a link nor into a FIFO or a device: only a regular file of our own is an index.
    int fd = platform::OpenForAppend(path_);
    if (fd < 0) return;  // no index: only slower
    // One write: lines of processes appending at once do not mix.
    WriteAll(fd, line);
    platform::CloseDescriptor(&fd);
}

bool HashSource(const std::string& path, std::string* digest, SourceStat* stat, bool* stands) {
    *stands = false;
    if (!StatSource(path, stat)) return Sha256OfFile(path, digest);
    return HashStated(path, *stat, digest, stands);
}

bool SameSource(const std::string& path, const SourceStat& stat) {
    SourceStat now;
    return StatSource(path, &now) && now == stat;
}

bool SourceIndex::Digest(const std::string& path, std::string* digest, SourceStat* stat, bool* trusted, bool* known) {
    Load();
    *trusted = false;
    if (known) *known = false;
    if (!StatSource(path, stat)) return Sha256OfFile(path, digest);
    if (const auto found = files_.find(FileId(*stat)); found != files_.end() && found->second.stat == *stat) {
        *digest = found->second.digest;
        *trusted = true;
        if (known) *known = true;
        return true;
    }
    if (!HashStated(path, *stat, digest, trusted)) return false;
    if (*trusted) {
        files_[FileId(*stat)] = Known{*stat, *digest};
        Append(FileLine(*stat, *digest));
    }
    return true;
}

bool SourceIndex::FindFacts(const std::string& digest, SourceFacts* facts) {
    Load();
    const auto found = facts_.find(FactsId(digest, libraries_));
    if (found == facts_.end()) return false;
    *facts = found->second;
    return true;
}

void SourceIndex::RememberFacts(const std::string& digest, const SourceFacts& facts) {
    Load();
    SourceFacts& known = facts_[FactsId(digest, libraries_)];
    if (known.width == facts.width && known.height == facts.height) return;
    known = facts;
    Append(FactsLine(digest, libraries_, facts));
}
