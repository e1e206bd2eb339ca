/*
 * Makes the SHA-256 keys that cached results are filed under. CanonicalOptions writes the option
 * fields as text lines; ImageKey hashes them with the DDS flag, the source digest and the
 * KeyBasis, while SourceFactsKey leaves options and flag out. Any change to the hashed text, even
 * to its labels or order, gives other keys, so records stored under the old ones are no longer
 * found.
 */
#include "pipeline/cache/cache_key.h"

#include <IL/il.h>
#include <jpeglib.h>
#include <openjpeg.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/library.h"
#include "store/digest.h"
#include "rules/option_fields.h"
#include "rules/texture_options.h"

namespace {

// Appends in place: the text is made for every image of a cached run.
class Lines {
public:
    Lines() { text_.reserve(8192); }
    void Add(const char* name, int64_t value) {
        Name(name);
        Number(value);
        text_ += '\n';
    }
    // A char pointer would land here rather than in the string overload, so text must be passed as
    // std::string.
    void Add(const char* name, bool value) { Add(name, static_cast<int64_t>(value ? 1 : 0)); }
    void Add(const char* name, int32_t value) { Add(name, static_cast<int64_t>(value)); }
    void Add(const char* name, float value) {
        char buffer[64];
        // Hexadecimal floats are exact, so two different numbers cannot share a text as rounded
        // decimals could; 0.5 becomes 0x1p-1 with glibc.
        const int n = std::snprintf(buffer, sizeof buffer, "%a", static_cast<double>(value));
        Name(name);
        text_.append(buffer, static_cast<size_t>(n));
        text_ += '\n';
    }
    void Add(const char* name, const std::string& value) {
        // Length first, so no text can pose as the lines after it.
        Name(name);
        Number(static_cast<int64_t>(value.size()));
        text_ += ':';
        text_ += value;
        text_ += '\n';
    }
    void Add(const char* name, DdsCopyFormat value) { Add(name, static_cast<int64_t>(value)); }
    // Unset, a later field is no line at all: the keys of records without it stay as they were.
    template <typename T> void Add(const char* name, const LaterField<T>& field) {
        if (field.Set()) Add(name, field.value);
    }
    template <typename T, size_t N> void Add(const char* name, const std::array<T, N>& values) {
        std::string indexed = std::string(name) + "[";
        const size_t stem = indexed.size();
        for (size_t i = 0; i < N; ++i) {
            char digits[24];
            // Drops the last index but keeps the name and bracket: the array {7, 9} in field f
            // gives the lines f[0]=7 and f[1]=9.
            indexed.resize(stem);
            indexed.append(digits, std::to_chars(digits, digits + sizeof digits, i).ptr);
            indexed += ']';
            Add(indexed.c_str(), values[i]);
        }
    }
    const std::string& Text() const { return text_; }

private:
    void Name(const char* name) {
        text_ += name;
        text_ += '=';
    }
    void Number(int64_t value) {
        char buffer[24];
        text_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    }

    std::string text_;
};

// The runtime version a library that DevIL loads reports; asked by symbol, as there are no headers
// of its own to build against.
template <typename Fn> Fn Loaded(const char* symbol) {
    // Fn must match the real signature, since the cast checks nothing; callers test the result for
    // null before calling it.
    return reinterpret_cast<Fn>(platform::FindSymbol(nullptr, symbol));
}

std::string KeyOver(const char* prefix, const KeyBasis& basis, const std::string& sourceDigest,
                    const std::string& rest) {
    Sha256 sha;
    // The prefix keeps the two kinds of key apart even for the same source.
    const std::string head = std::string(prefix) + "\ngeneration=" + std::to_string(basis.outputGeneration) +
                             "\nlibraries=" + basis.libraries + "\nsource=" + sourceDigest + "\n";
    sha.Update(head);
    sha.Update(rest);
    return sha.FinishHex();
}


// Equal as the canonical text sees it: floats by their bits (0 and -0 are two texts).
template <typename T> bool Identical(const T& a, const T& b) {
    if constexpr (requires { a.Set(); }) {
        // Set() is not compared, so it has to follow from the value alone.
        return Identical(a.value, b.value);
    } else if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    } else if constexpr (requires { a.size(); a[0]; } && !std::is_same_v<T, std::string>) {
        // Elements go through Identical again, so floats in arrays are compared by bits too. Only
        // fixed-size types fit here, as the length of b is not looked at.
        for (size_t i = 0; i < a.size(); ++i) {
            if (!Identical(a[i], b[i])) return false;
        }
        return true;
    } else {
        return a == b;
    }
}

bool SameCanonicalOptions(const TextureOptions& a, const TextureOptions& b) {
    bool same = true;
    // Walks the same field list as CanonicalOptions, so a field missing from that list reaches
    // neither the key nor this comparison.
    ForEachOptionField([&](const char*, const auto& x, const auto& y) { same = same && Identical(x, y); }, a, b);
    return same;
}

}  // namespace

std::string CanonicalOptions(const TextureOptions& o) {
    Lines lines;
    ForEachOptionField([&](const char* name, const auto& value) { lines.Add(name, value); }, o);
    return lines.Text();
}

const std::string& ImageLibraryVersions() {
    // Built at the first call and kept for the process: a library whose symbol is not found then
    // stays out of the text.
    static const std::string versions = [] {
        std::string text = "devil=" + std::to_string(ilGetInteger(IL_VERSION_NUM));
        if (auto png = Loaded<unsigned long (*)()>("png_access_version_number")) text += " png=" + std::to_string(png());
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
        text += " jpeg=" + std::to_string(JPEG_LIB_VERSION) + "/" + std::to_string(LIBJPEG_TURBO_VERSION_NUMBER);
#else
        // A header macro, so this is the version compiled against, not one asked at run time.
        text += " jpeg=" + std::to_string(JPEG_LIB_VERSION);
#endif
        if (auto tiff = Loaded<const char* (*)()>("TIFFGetVersion")) {
            const std::string banner = tiff();
            text += " tiff=" + banner.substr(0, banner.find('\n'));
        }
        text += std::string(" openjp2=") + opj_version();
        return text;
    }();
    return versions;
}

std::string ImageKey(const std::string& sourceDigest, const TextureOptions& options, bool writeDds,
                     const KeyBasis& basis) {
    // Most images of a run share their options: comparing them costs less than writing the text.
    thread_local std::optional<std::pair<TextureOptions, std::string>> last;
    // One remembered set per thread needs no lock; a thread alternating between two sets writes
    // the text anew each time.
    if (!last || !SameCanonicalOptions(last->first, options)) last.emplace(options, CanonicalOptions(options));
    return KeyOver("texkiln-texture-key 1", basis, sourceDigest,
                   std::string("dds=") + (writeDds ? "1" : "0") + "\n" + last->second);
}

// One record serves every build of the same source under the same basis, whatever the options.
std::string SourceFactsKey(const std::string& sourceDigest, const KeyBasis& basis) {
    return KeyOver("texkiln-source-facts-key 1", basis, sourceDigest, std::string());
}
