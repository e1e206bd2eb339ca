// Reading files that anyone may have put in place of the ones expected (a shared cache folder, an
// index, a source swapped after its check): the file is opened without blocking (a FIFO or a
// device cannot hold the reader), must be a regular file, and is read only up to the size it may
// legitimately have, decided before a byte is read. O_NOFOLLOW where a link must not be followed.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class BoundedRead { Ok, Missing, NotRegular, TooLarge, Failed };

// An open descriptor of a regular file, its size in *size; -1 with *why set otherwise.
int OpenRegularFile(const std::string& path, uint64_t* size, BoundedRead* why, bool followLinks = true);
// The whole file into *bytes when it holds at most maxBytes.
BoundedRead ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* bytes);
// Its last maxBytes when larger (*cut tells), else the whole file; bytes appended meanwhile are
// left for the next reader.
BoundedRead ReadRegularFileTail(const std::string& path, uint64_t maxBytes, std::string* bytes, bool* cut,
                                bool followLinks = true);
// What the result means in a sentence: "not a regular file", "larger than N bytes", ...
std::string BoundedReadProblem(BoundedRead why, uint64_t maxBytes);

}  // namespace platform
