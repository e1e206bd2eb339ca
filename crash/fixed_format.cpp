#include "crash/fixed_format.h"

#include <cstdint>

namespace crash {
namespace {

struct Sink {
    char* out;
    size_t room;  // characters that may still be stored, the terminator excluded
    size_t length = 0;

    void Put(char c) {
        if (length < room) out[length++] = c;
    }
    void Repeat(char c, int count) {
        for (int i = 0; i < count; ++i) Put(c);
    }
};

struct Spec {
    bool left = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
};

void PutField(Sink& sink, const Spec& spec, const char* text, int length, bool allowZero) {
    const int pad = spec.width > length ? spec.width - length : 0;
    if (!spec.left) sink.Repeat(allowZero && spec.zero ? '0' : ' ', pad);
    for (int i = 0; i < length; ++i) sink.Put(text[i]);
    if (spec.left) sink.Repeat(' ', pad);
}

void PutNumber(Sink& sink, Spec spec, uint64_t magnitude, bool negative, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[24];
    int count = 0;
    do {
        reversed[count++] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    const int minimumDigits = spec.precision > count ? spec.precision : count;
    const int length = minimumDigits + (negative ? 1 : 0);
    // A precision turns the zero flag off, as in printf.
    const bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
    const int pad = spec.width > length ? spec.width - length : 0;
    if (!spec.left && !zeroPad) sink.Repeat(' ', pad);
    if (negative) sink.Put('-');
    if (zeroPad) sink.Repeat('0', pad);
    sink.Repeat('0', minimumDigits - count);
    while (count > 0) sink.Put(reversed[--count]);
    if (spec.left) sink.Repeat(' ', pad);
}

int ReadNumber(const char*& p) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value < 100000) value = value * 10 + (*p - '0');
        ++p;
    }
    return value;
}

}  // namespace

size_t FixedFormatV(char* out, size_t size, const char* format, va_list args) {
    if (size == 0) return 0;
    Sink sink{out, size - 1};
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            sink.Put(*p);
            continue;
        }
        ++p;
        Spec spec;
        for (;; ++p) {
            if (*p == '-') spec.left = true;
            else if (*p == '0') spec.zero = true;
            else break;
        }
        if (*p == '*') {
            spec.width = va_arg(args, int);
            if (spec.width < 0) {
                spec.left = true;
                spec.width = -spec.width;
            }
            ++p;
        } else {
            spec.width = ReadNumber(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                spec.precision = va_arg(args, int);
                ++p;
            } else {
                spec.precision = ReadNumber(p);
            }
        }
        int longs = 0;
        bool sizeT = false;
        for (;; ++p) {
            if (*p == 'l') ++longs;
            else if (*p == 'z') sizeT = true;
            else if (*p != 'h') break;
        }
        switch (*p) {
        case 'd':
        case 'i': {
            int64_t value = sizeT ? static_cast<int64_t>(va_arg(args, ptrdiff_t))
                            : longs >= 2 ? static_cast<int64_t>(va_arg(args, long long))
                            : longs == 1 ? static_cast<int64_t>(va_arg(args, long))
                                         : static_cast<int64_t>(va_arg(args, int));
            const bool negative = value < 0;
            const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            PutNumber(sink, spec, magnitude, negative, 10, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint64_t value = sizeT ? static_cast<uint64_t>(va_arg(args, size_t))
                             : longs >= 2 ? static_cast<uint64_t>(va_arg(args, unsigned long long))
                             : longs == 1 ? static_cast<uint64_t>(va_arg(args, unsigned long))
                                          : static_cast<uint64_t>(va_arg(args, unsigned int));
            PutNumber(sink, spec, value, false, *p == 'u' ? 10 : 16, *p == 'X');
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            PutField(sink, spec, &c, 1, false);
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) text = "(null)";
            int length = 0;
            while (text[length] != '\0' && (spec.precision < 0 || length < spec.precision)) ++length;
            PutField(sink, spec, text, length, false);
            break;
        }
        case '%':
            sink.Put('%');
            break;
        case '\0':
            --p;  // a lone '%' at the end: stop at the terminator
            break;
        default:
            // Unknown conversion: shown as written, so a mistake is visible in the report.
            sink.Put('%');
            sink.Put(*p);
            break;
        }
    }
    out[sink.length] = '\0';
    return sink.length;
}

size_t FixedFormat(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const size_t length = FixedFormatV(out, size, format, args);
    va_end(args);
    return length;
}

}  // namespace crash
