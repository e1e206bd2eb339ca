// IniStore: the process-wide table of loaded INI-style files (the rules file, options files).
// A file is read once by Load, parsed whole into memory and queried by the same path text until
// every Load has been matched by a Release. Paths, sections and keys are matched only by NameHash
// of their lower-cased text. Values live in the file's pool and die when the file is dropped.
// Every operation takes the store's lock, so the job's thread and the dialog may both use it; a
// FindValue text stays valid only while its file stays loaded. A carriage return directly before a
// line feed is dropped, so CR LF files parse as LF files. Section and key names of any length are
// hashed whole (a query with the same long name finds them). Nothing throws; failure is a false
// result (Load) or a not-found answer (the readers).
#pragma once

#include <cstdint>

namespace IniStore {

// Reads and parses the file, or references an already loaded one once more. False if unreadable.
bool Load(const char* path);
// Drops one reference; at zero the file and its values are freed. False if it was not loaded.
bool Release(const char* path);
// True if the file is loaded and has that section (a null name is the unnamed section).
bool HasSection(const char* path, const char* section);
// The first stored value of key in section, or nullptr. Null section or key means hash 0.
const char* FindValue(const char* path, const char* section, const char* key);

// Typed readers: true when a non-empty value was found. Not found: *out becomes the default.
bool GetInt(const char* path, const char* section, const char* key, int32_t def, int32_t* out);
bool GetFloat(const char* path, const char* section, const char* key, float def, float* out);
// Found but the first character is none of 1 T t Y y 0 F f N n: *out becomes def, result true.
bool GetBool(const char* path, const char* section, const char* key, bool def, bool* out);
// buffer holds 260 bytes; the value (or def, or "") is cut to 259 characters and terminated.
bool GetString(const char* path, const char* section, const char* key, char* buffer, const char* def);

// How the typed readers read a found, non-empty value: a number as atoi does (saturating at 32
// bits), a float as strtod in the C locale, a yes/no by its first character (def when that is none
// of 1 T t Y y 0 F f N n).
int32_t ReadInt(const char* text);
float ReadFloat(const char* text);
bool ReadBool(const char* text, bool def);

}  // namespace IniStore
