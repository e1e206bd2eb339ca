/*
 * Walks the format once, gathers each conversion's flags, width and precision into a Conversion,
 * fetches the argument and hands it to PutNumber or PutField. Both write through one Sink, which
 * drops characters once the buffer is full, so the padding and digit code needs no bounds checks
 * of its own. Arguments are still consumed after that point, which keeps the va_list in step with
 * the format.
 */
#include "crash/fixed_format.h"

#include <cstdint>

namespace crash {
namespace {

// length never passes room, and room is size - 1, so the terminator stored at out[length] has a
// place even when the text was cut.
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

struct Conversion {
    bool left = false;
    bool zero = false;
    int width = 0;
    // Negative means that no precision was given; 0 is a real precision and makes %s print
    // nothing.
    int precision = -1;
};

// Takes the length from the caller and needs no terminator in text, which lets %c pass the address
// of a single char.
void PutField(Sink& sink, const Conversion& conversion, const char* text, int length, bool allowZero) {
    const int pad = conversion.width > length ? conversion.width - length : 0;
    if (!conversion.left) sink.Repeat(allowZero && conversion.zero ? '0' : ' ', pad);
    for (int i = 0; i < length; ++i) sink.Put(text[i]);
    if (conversion.left) sink.Repeat(' ', pad);
}

// The output order is spaces, sign, zeros, digits. -42 under %05d has length 3 and pad 2 and gives
// -0042; 42 under %6.4d has minimumDigits 4 and pad 2 and gives two spaces, then 0042.
void PutNumber(Sink& sink, Conversion conversion, uint64_t magnitude, bool negative, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // A 64-bit value has at most 20 decimal digits, and 10 is the smallest base passed in.
    char reversed[24];
    int count = 0;
    do {
        reversed[count++] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    const int minimumDigits = conversion.precision > count ? conversion.precision : count;
    const int length = minimumDigits + (negative ? 1 : 0);
    // A precision turns the zero flag off, as in printf.
    const bool zeroPad = conversion.zero && !conversion.left && conversion.precision < 0;
    const int pad = conversion.width > length ? conversion.width - length : 0;
    if (!conversion.left && !zeroPad) sink.Repeat(' ', pad);
    if (negative) sink.Put('-');
    if (zeroPad) sink.Repeat('0', pad);
    sink.Repeat('0', minimumDigits - count);
    while (count > 0) sink.Put(reversed[--count]);
    if (conversion.left) sink.Repeat(' ', pad);
}

int ReadNumber(const char*& p) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        // The value stops growing at six digits, so a long run cannot overflow int. The remaining
        // digits are still skipped, so p ends on the character after the number.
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
        Conversion conversion;
        // Zeros before the width are taken as the flag here: %08x sets zero and leaves the 8 for
        // ReadNumber.
        for (;; ++p) {
            if (*p == '-') conversion.left = true;
            else if (*p == '0') conversion.zero = true;
            else break;
        }
        if (*p == '*') {
            conversion.width = va_arg(args, int);
            // As in printf, a width argument of -8 acts like the flag '-' with width 8.
            if (conversion.width < 0) {
                conversion.left = true;
                conversion.width = -conversion.width;
            }
            ++p;
        } else {
            conversion.width = ReadNumber(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                conversion.precision = va_arg(args, int);
                ++p;
            } else {
                conversion.precision = ReadNumber(p);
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
            // The type named in va_arg must match what the caller passed. The modifier h needs no
            // case, because short and char arguments are promoted to int.
            int64_t value = sizeT ? static_cast<int64_t>(va_arg(args, ptrdiff_t))
                            : longs >= 2 ? static_cast<int64_t>(va_arg(args, long long))
                            : longs == 1 ? static_cast<int64_t>(va_arg(args, long))
                                         : static_cast<int64_t>(va_arg(args, int));
            const bool negative = value < 0;
            // Negating as unsigned also gives the right magnitude for the smallest int64_t, whose
            // positive value does not fit the signed type.
            const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            PutNumber(sink, conversion, magnitude, negative, 10, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint64_t value = sizeT ? static_cast<uint64_t>(va_arg(args, size_t))
                             : longs >= 2 ? static_cast<uint64_t>(va_arg(args, unsigned long long))
                             : longs == 1 ? static_cast<uint64_t>(va_arg(args, unsigned long))
                                          : static_cast<uint64_t>(va_arg(args, unsigned int));
            PutNumber(sink, conversion, value, false, *p == 'u' ? 10 : 16, *p == 'X');
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            PutField(sink, conversion, &c, 1, false);
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) text = "(null)";
            int length = 0;
            while (text[length] != '\0' && (conversion.precision < 0 || length < conversion.precision)) ++length;
            PutField(sink, conversion, text, length, false);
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
