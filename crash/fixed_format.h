// printf-style formatting into a caller's fixed buffer, safe inside a signal handler: no heap, no
// locale, no locks. Understands the conversions the crash report uses: %d %i %u %x %X %c %s %%, the
// flags '-' and '0', a width and a precision (also as '*'), and the length modifiers h, l, ll, z
// (h is accepted and ignored, so "%hs" is plain "%s"). A null %s argument prints "(null)".
// The result is cut to size - 1 characters and always zero-terminated; the return value is the
// number of characters stored.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace crash {

size_t FixedFormat(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t FixedFormatV(char* out, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace crash
