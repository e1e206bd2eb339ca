#include "rules/ini_store.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/descriptors.h"
#include "rules/name_hash.h"

namespace {

struct IniValue {
    uint32_t keyHash;
    const char* text;  // inside the owning file's pool, zero-terminated
};

struct IniSection {
    uint32_t nameHash;
    std::vector<IniValue> values;
};

struct LoadedFile {
    uint32_t pathHash = 0;
    int32_t refCount = 1;
    std::unique_ptr<char[]> pool;
    size_t poolSize = 0;  // the file's size in bytes
    size_t poolUsed = 0;
    std::vector<IniSection> sections;
    // Section name hash to its place in sections. Names are unique there (a repeated header merges),
    // so this finds exactly what a scan from the start would, without walking hundreds of sections.
    std::unordered_map<uint32_t, size_t> sectionIndex;
};

// The process-wide table. One lock serialises every operation: the job's thread and the dialog's
// settings loader may both reach the store.
struct Store {
    std::mutex mutex;
    std::vector<std::unique_ptr<LoadedFile>> files;  // in load order; searches take the first match
};

Store& TheStore() {
    static Store store;
    return store;
}

// Everything up to the space, and every byte from 0x80 up, is a blank; the line feed never is.
inline bool IsBlank(char c) { return static_cast<signed char>(c) <= 32 && c != '\n'; }

inline bool StartsWithNull(const char* p, const char* end) {
    static const char kNull[] = "null";
    if (end - p < 4) return false;
    for (int i = 0; i < 4; ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != kNull[i]) return false;
    }
    return true;
}

class Parser {
public:
    explicit Parser(LoadedFile& file) : file_(file) {}

    void Run(const char* p, const char* end) {
        while (p < end) {
            while (p < end && IsBlank(*p)) ++p;
            if (p == end) break;
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!eol) eol = end;
            if (p == eol || *p == ';' || (*p == '/' && eol - p >= 2 && p[1] == '/')) {
                // empty line or comment
            } else if (*p == '[') {
                Header(p + 1, eol);
            } else {
                KeyLine(p, eol);
            }
            p = eol < end ? eol + 1 : end;
        }
    }

private:
    void Header(const char* name, const char* eol) {
        const char* close = static_cast<const char*>(std::memchr(name, ']', static_cast<size_t>(eol - name)));
        if (!close) close = eol;
        // A name is text: a zero byte inside the brackets ends it, as it ends any queried name.
        const char* zero = static_cast<const char*>(std::memchr(name, '\0', static_cast<size_t>(close - name)));
        if (zero) close = zero;
        const uint32_t hash = NameHash(name, static_cast<size_t>(close - name), 0);
        const auto [it, added] = file_.sectionIndex.try_emplace(hash, file_.sections.size());
        if (added) file_.sections.push_back(IniSection{hash, {}});
        current_ = it->second;
    }

    void KeyLine(const char* p, const char* eol) {
        const char* key = p;
        while (p < eol && !IsBlank(*p) && *p != '=') ++p;
        const uint32_t keyHash = NameHash(key, static_cast<size_t>(p - key), 0);

        const char* value = eol;
        const char* valueEnd = eol;
        if (const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(eol - p)))) {
            value = eq + 1;
            while (value < eol && IsBlank(*value)) ++value;
            if (StartsWithNull(value, eol)) return;
            if (value < eol && (*value == '"' || *value == '\'')) {
                const char quote = *value++;
                valueEnd = static_cast<const char*>(std::memchr(value, quote, static_cast<size_t>(eol - value)));
                if (!valueEnd) valueEnd = eol;
            } else {
                valueEnd = value;
                while (valueEnd < eol && !IsBlank(*valueEnd)) ++valueEnd;
            }
        }
        Keep(keyHash, value, static_cast<size_t>(valueEnd - value));
    }

    void Keep(uint32_t keyHash, const char* value, size_t length) {
        // The pool holds the file's size less one byte; a value that would overflow it is dropped.
        const size_t capacity = file_.poolSize > 0 ? file_.poolSize - 1 : 0;
        if (length >= capacity - file_.poolUsed) return;
        char* text = file_.pool.get() + file_.poolUsed;
        std::memcpy(text, value, length);
        text[length] = '\0';
        file_.poolUsed += length + 1;
        file_.sections[current_].values.push_back(IniValue{keyHash, text});
    }

    LoadedFile& file_;
    size_t current_ = 0;
};

// Drops every carriage return that directly precedes a line feed, as a text-mode read does.
size_t FoldLineEnds(char* text, size_t size) {
    size_t out = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n') continue;
        text[out++] = text[i];
    }
    return out;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// One read of the whole file into one buffer, then the parse. Null if the file cannot be read.
std::unique_ptr<LoadedFile> ReadWholeFile(const char* path) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path, "rb"));
    if (!f) return nullptr;
    uint64_t fileSize = 0;
    if (!platform::RegularFileSize(fileno(f.get()), &fileSize)) return nullptr;
    const size_t size = static_cast<size_t>(fileSize);
    // Exactly the file's size, so that a parser step past the end is a sanitizer report.
    const size_t allocation = std::max<size_t>(size, 1);
    std::unique_ptr<char[]> work(new (std::nothrow) char[allocation]);
    auto file = std::make_unique<LoadedFile>();
    file->pool.reset(new (std::nothrow) char[allocation]);
    if (!work || !file->pool) return nullptr;
    const size_t got = size > 0 ? std::fread(work.get(), 1, size, f.get()) : 0;
    // A byte past the size means the file grew since fstat; either way it is not read whole.
    if (got != size || std::fgetc(f.get()) != EOF || std::ferror(f.get())) return nullptr;
    f.reset();

    file->poolSize = size;
    file->sections.push_back(IniSection{0, {}});
    file->sectionIndex.emplace(0, 0);
    const size_t textSize = FoldLineEnds(work.get(), size);
    Parser(*file).Run(work.get(), work.get() + textSize);
    return file;
}

LoadedFile* FindFile(Store& store, const char* path) {
    const uint32_t hash = NameHash(path);
    for (auto& file : store.files)
        if (file->pathHash == hash) return file.get();
    return nullptr;
}

const IniSection* FindSection(const LoadedFile& file, const char* section) {
    const auto it = file.sectionIndex.find(NameHash(section));
    return it == file.sectionIndex.end() ? nullptr : &file.sections[it->second];
}

const char* FindLocked(Store& store, const char* path, const char* section, const char* key) {
    const LoadedFile* file = FindFile(store, path);
    if (!file) return nullptr;
    const IniSection* s = FindSection(*file, section);
    if (!s) return nullptr;
    const uint32_t hash = NameHash(key);
    for (const IniValue& v : s->values)
        if (v.keyHash == hash) return v.text;
    return nullptr;
}

// A number is read in the manner of atoi: leading white space, a sign, decimal digits up to the
// first other character. Values beyond 32 bits saturate instead of wrapping.
int32_t ParseInt(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
    }
    if (negative) v = -v;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// atof without the process locale: a dialog toolkit may switch the decimal point to a comma.
float ParseFloat(const char* s) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return static_cast<float>(cLocale ? strtod_l(s, nullptr, cLocale) : std::strtod(s, nullptr));
}

void CopyCut(char* buffer, const char* text) {
    constexpr size_t kMaxChars = 259;
    size_t n = text ? strnlen(text, kMaxChars) : 0;
    if (n) std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

}  // namespace

namespace IniStore {

bool Load(const char* path) {
    if (!path) return false;
    Store& store = TheStore();
    {
        std::lock_guard lock(store.mutex);
        if (LoadedFile* file = FindFile(store, path)) {
            ++file->refCount;
            return true;
        }
    }
    // Read and parse outside the lock; a second loader of the same path may have won meanwhile.
    std::unique_ptr<LoadedFile> file;
    try {
        file = ReadWholeFile(path);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!file) return false;
    file->pathHash = NameHash(path);
    std::lock_guard lock(store.mutex);
    if (LoadedFile* existing = FindFile(store, path)) {
        ++existing->refCount;
        return true;
    }
    try {
        store.files.push_back(std::move(file));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool Release(const char* path) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    const uint32_t hash = NameHash(path);
    for (auto it = store.files.begin(); it != store.files.end(); ++it) {
        if ((*it)->pathHash != hash) continue;
        if (--(*it)->refCount <= 0) store.files.erase(it);
        return true;
    }
    return false;
}

bool HasSection(const char* path, const char* section) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    const LoadedFile* file = FindFile(store, path);
    return file && FindSection(*file, section);
}

const char* FindValue(const char* path, const char* section, const char* key) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    return FindLocked(store, path, section, key);
}

bool GetInt(const char* path, const char* section, const char* key, int32_t def, int32_t* out) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    const char* v = FindLocked(store, path, section, key);
    const bool found = v && *v;
    if (out) *out = found ? ParseInt(v) : def;
    return found;
}

bool GetFloat(const char* path, const char* section, const char* key, float def, float* out) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    const char* v = FindLocked(store, path, section, key);
    const bool found = v && *v;
    if (out) *out = found ? ParseFloat(v) : def;
    return found;
}

bool GetBool(const char* path, const char* section, const char* key, bool def, bool* out) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    const char* v = FindLocked(store, path, section, key);
    const bool found = v && *v;
    if (out) *out = found ? ReadBool(v, def) : def;
    return found;
}

int32_t ReadInt(const char* text) { return ParseInt(text); }
float ReadFloat(const char* text) { return ParseFloat(text); }

bool ReadBool(const char* text, bool def) {
    if (*text != '\0' && std::strchr("1TtYy", *text)) return true;
    if (*text != '\0' && std::strchr("0FfNn", *text)) return false;
    return def;
}

bool GetString(const char* path, const char* section, const char* key, char* buffer, const char* def) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    const char* v = FindLocked(store, path, section, key);
    const bool found = v && *v;
    if (buffer) CopyCut(buffer, found ? v : def);
    return found;
}

}  // namespace IniStore
