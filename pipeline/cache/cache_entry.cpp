/*
 * Turns cache records into bytes and back, and ties them to the texture path of the current run.
 * Writer and Reader share one layout, a magic line followed by little-endian numbers and
 * length-prefixed texts, so an encoder and its decoder must change together. RoleOfPath and CutLog
 * take the path out of a build's files and log for storing; PathOfRole and JoinLog put a path back
 * in for a replay. The decoders fill their result only once the whole record has passed.
 */
#include "pipeline/cache/cache_entry.h"

#include "texfile/output_path.h"
#include "store/digest.h"

namespace {

// The number belongs to the magic that Reader compares, so raising it with a layout change makes
// older records fail to decode instead of being misread.
constexpr std::string_view kEntryMagic = "texkiln-ac-entry 1\n";
constexpr std::string_view kFactsMagic = "texkiln-source-facts 1\n";
constexpr uint32_t kMaxFiles = 64;
constexpr uint32_t kMaxLevels = 32;
// A build prints a few lines a level and names its texture a few times in a line: an entry beyond
// these is no build's.
constexpr uint32_t kMaxPieces = 4096;
constexpr uint32_t kMaxSegments = 16;
constexpr int32_t kMaxSide = 1 << 20;

// Little-endian whatever the host, so machines share entries.
class Writer {
public:
    explicit Writer(std::string_view magic) : bytes_(magic) {}
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Text(std::string_view text) {
        U32(static_cast<uint32_t>(text.size()));
        bytes_.append(text);
    }
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// The first failure sticks: from then on numbers come back as 0 and texts empty, so a caller can
// read several fields and test once. It only views the bytes, which must outlive it.
class Reader {
public:
    Reader(std::string_view bytes, std::string_view magic) : bytes_(bytes) {
        ok_ = bytes_.substr(0, magic.size()) == magic;
        if (ok_) bytes_.remove_prefix(magic.size());
    }
    uint32_t U32() {
        if (!ok_ || bytes_.size() < 4) return Fail();
        uint32_t v = 0;
        // Through unsigned char, since a plain char may be signed and a byte such as 0x80 would
        // then set the higher bits too.
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes_[i])) << (8 * i);
        bytes_.remove_prefix(4);
        return v;
    }
    uint64_t U64() {
        const uint64_t low = U32();
        return low | (static_cast<uint64_t>(U32()) << 32);
    }
    std::string Text() {
        const uint32_t size = U32();
        // The length is compared with what is left before anything is allocated, so a false huge
        // length costs no memory.
        if (!ok_ || bytes_.size() < size) return Fail(), std::string();
        std::string text(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return text;
    }
    uint32_t Fail() {
        ok_ = false;
        return 0;
    }
    bool Ok() const { return ok_; }
    // False after a failure as well as with bytes left over, so one test at the end of a decoder
    // refuses both short and overlong records.
    bool AtEnd() const { return ok_ && bytes_.empty(); }

private:
    std::string_view bytes_;
    bool ok_;
};

std::string Stem(const std::string& outputPath) { return outputPath.substr(0, outputPath.rfind('.')); }

}  // namespace

std::string EncodeEntry(const CacheEntry& entry) {
    Writer w(kEntryMagic);
    w.U32(static_cast<uint32_t>(entry.files.size()));
    for (const EntryFile& file : entry.files) {
        w.U32(static_cast<uint32_t>(file.role));
        w.U32(file.level);
        w.Text(file.digest);
        w.U64(file.size);
    }
    w.U32(static_cast<uint32_t>(entry.log.size()));
    for (const CachedPiece& piece : entry.log) {
        w.U32(piece.colour);
        w.U32(piece.direct ? 1 : 0);
        w.U32(static_cast<uint32_t>(piece.segments.size()));
        for (const std::string& segment : piece.segments) w.Text(segment);
    }
    return w.Take();
}

bool DecodeEntry(std::string_view bytes, CacheEntry* entry) {
    Reader r(bytes, kEntryMagic);
    // Filled on the side, so a refusal at any point leaves the caller's entry as it was.
    CacheEntry decoded;
    const uint32_t files = r.U32();
    if (files == 0 || files > kMaxFiles) return false;
    for (uint32_t i = 0; i < files && r.Ok(); ++i) {
        EntryFile file;
        const uint32_t role = r.U32();
        file.level = r.U32();
        file.digest = r.Text();
        file.size = r.U64();
        // The role is checked as a number before the cast below; a new role after Preview needs
        // this bound moved.
        if (role > static_cast<uint32_t>(FileRole::Preview) || file.level >= kMaxLevels || !IsDigestText(file.digest)) {
            return false;
        }
        file.role = static_cast<FileRole>(role);
        decoded.files.push_back(std::move(file));
    }
    // The texture comes first; no role twice.
    if (decoded.files.empty() || decoded.files[0].role != FileRole::Texture) return false;
    for (size_t i = 0; i < decoded.files.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            // The level counts too, because an image may have several previews.
            if (decoded.files[i].role == decoded.files[j].role && decoded.files[i].level == decoded.files[j].level) {
                return false;
            }
        }
    }
    const uint32_t pieces = r.U32();
    if (pieces > kMaxPieces) return false;
    for (uint32_t i = 0; i < pieces && r.Ok(); ++i) {
        CachedPiece piece;
        piece.colour = r.U32();
        const uint32_t direct = r.U32();
        const uint32_t segments = r.U32();
        if (direct > 1 || segments == 0 || segments > kMaxSegments) return false;
        piece.direct = direct == 1;
        for (uint32_t s = 0; s < segments && r.Ok(); ++s) piece.segments.push_back(r.Text());
        decoded.log.push_back(std::move(piece));
    }
    if (!r.AtEnd()) return false;
    *entry = std::move(decoded);
    return true;
}

std::string PathOfRole(const std::string& outputPath, const EntryFile& file) {
    switch (file.role) {
        case FileRole::Texture: return outputPath;
        case FileRole::Dds: return BesideTexture(outputPath, ".dds");
        case FileRole::Preview: return BesideTexture(outputPath, ("_mip" + std::to_string(file.level) + ".tga").c_str());
    }
    return outputPath;
}

// Finds the role by building the paths PathOfRole would give and comparing, so both follow one
// naming rule. Digest and size come back empty for the caller to fill in.
bool RoleOfPath(const std::string& outputPath, const std::string& path, EntryFile* file) {
    for (const FileRole role : {FileRole::Texture, FileRole::Dds}) {
        EntryFile candidate{role, 0, {}, 0};
        if (PathOfRole(outputPath, candidate) == path) return *file = candidate, true;
    }
    for (uint32_t level = 0; level < kMaxLevels; ++level) {
        EntryFile candidate{FileRole::Preview, level, {}, 0};
        if (PathOfRole(outputPath, candidate) == path) return *file = candidate, true;
    }
    return false;
}

// Each occurrence of the path ends a segment, so n occurrences give n + 1 segments, some perhaps
// empty: with the path out/a.tex, "Saved out/a.tex now" becomes "Saved " and " now". After a false
// return, cached holds only the pieces before the refused one and must not be used.
bool CutLog(const std::vector<LogPiece>& pieces, const std::string& outputPath, std::vector<CachedPiece>* cached) {
    const std::string stem = Stem(outputPath);
    cached->clear();
    for (const LogPiece& piece : pieces) {
        CachedPiece cut{piece.colour, piece.direct, {}};
        size_t from = 0;
        for (size_t at = piece.text.find(outputPath); at != std::string::npos;
             at = piece.text.find(outputPath, from)) {
            cut.segments.push_back(piece.text.substr(from, at - from));
            from = at + outputPath.size();
        }
        cut.segments.push_back(piece.text.substr(from));
        for (const std::string& segment : cut.segments) {
            // Whole paths are already cut out, so a stem still found belongs to another name such
            // as out/a.dds, which would carry the old path into a replay. An empty stem would
            // match every text, so it is not searched for.
            if (!stem.empty() && segment.find(stem) != std::string::npos) return false;
        }
        cached->push_back(std::move(cut));
    }
    return true;
}

bool LogFits(const std::vector<CachedPiece>& cached, const std::string& outputPath) {
    uint64_t bytes = 0;
    for (const CachedPiece& cut : cached) {
        // One path goes between each two segments: segments of 6 and 4 bytes with a 9-byte path
        // count as 19. These are raw sizes, before JoinLog escapes anything.
        for (size_t i = 0; i < cut.segments.size(); ++i) bytes += cut.segments[i].size() + (i > 0 ? outputPath.size() : 0);
    }
    return cached.size() <= kMaxPieces && bytes <= kMaxLogBytes;
}

namespace {

// A stored text as the log shows it: while names are escaped, its control characters are (a build's
// own texts hold none but line ends, a stored one may hold anything).
std::string ShownText(const std::string& text) {
    if (!NameEscaping()) return text;
    std::string shown;
    size_t from = 0;
    // Runs one step past the last character, so the text after the final line end is added too.
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != '\n') continue;
        shown += Shown(std::string_view(text).substr(from, at - from));
        if (at < text.size()) shown += '\n';
        from = at + 1;
    }
    return shown;
}

}  // namespace

std::vector<LogPiece> JoinLog(const std::vector<CachedPiece>& cached, const std::string& outputPath) {
    std::vector<LogPiece> pieces;
    const std::string shownPath = Shown(outputPath);
    for (const CachedPiece& cut : cached) {
        LogPiece piece{cut.colour, cut.direct, {}};
        for (size_t i = 0; i < cut.segments.size(); ++i) {
            if (i > 0) piece.text += shownPath;
            piece.text += ShownText(cut.segments[i]);
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::string EncodeFacts(const SourceFacts& facts) {
    Writer w(kFactsMagic);
    w.U32(static_cast<uint32_t>(facts.width));
    w.U32(static_cast<uint32_t>(facts.height));
    return w.Take();
}

bool DecodeFacts(std::string_view bytes, SourceFacts* facts) {
    Reader r(bytes, kFactsMagic);
    const uint32_t width = r.U32();
    const uint32_t height = r.U32();
    // The upper bound also keeps both sizes within int32_t for the casts below.
    if (!r.AtEnd() || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
    facts->width = static_cast<int32_t>(width);
    facts->height = static_cast<int32_t>(height);
    return true;
}
