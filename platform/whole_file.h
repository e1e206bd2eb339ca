// Writing a whole file for readers that may look at any moment: under a unique hidden name beside
// it first (".NAME.XXXXXX", readable by all, as a shared cache is), then renamed into place, so a
// reader sees the old file or the new one, never a part. Both caches' records and the source index
// are written so.
#pragma once

#include <string>
#include <string_view>

// Every byte to fd, through short writes and interrupts.
bool WriteAll(int fd, std::string_view bytes);
// False, with errno telling why and no temporary file left, when the file could not be put in place.
bool ReplaceWholeFile(const std::string& path, std::string_view bytes);
