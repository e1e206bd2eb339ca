// Little-endian bit fields of a 128-bit BC7 block, read and written from bit 0 up.
#pragma once

#include <cstdint>
#include <cstring>

namespace bc {

class Bc7BitReader {
public:
    explicit Bc7BitReader(const uint8_t block[16]) { std::memcpy(words_, block, 16); }
    int Read(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i, ++at_) value |= static_cast<int>(words_[at_ >> 6] >> (at_ & 63) & 1) << i;
        return value;
    }
    int position() const { return at_; }

private:
    uint64_t words_[2];
    int at_ = 0;
};

class Bc7BitWriter {
public:
    void Write(uint32_t value, int count) {
        if (count == 0) return;
        words_[at_ >> 6] |= static_cast<uint64_t>(value) << (at_ & 63);
        if ((at_ & 63) + count > 64) words_[1] |= static_cast<uint64_t>(value) >> (64 - (at_ & 63));
        at_ += count;
    }
    int position() const { return at_; }
    void Store(uint8_t out[16]) const { std::memcpy(out, words_, 16); }

private:
    uint64_t words_[2] = {0, 0};
    int at_ = 0;
};

// An endpoint channel of `bits` bits (the p-bit below them, if any) widened to 8 bits by
// replicating its top bits.
inline int Bc7Unquantise(int code, int bits, int pbit /* -1: none */) {
    int v = code, n = bits;
    if (pbit >= 0) v = (v << 1) | pbit, ++n;
    v <<= 8 - n;
    return v | (v >> n);
}

}  // namespace bc
