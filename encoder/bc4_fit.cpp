// BC4 fit: the low setting is the DXT5 alpha fit as it stands. The high one scores three sets of
// pairs: sixteen starts about the values' extremes (bc4_starts.h) and, where some values near 0
// or 255 are better off there, sixteen six-value starts about the inner values of the two
// likeliest ways of sending the outer ones to 0 and 255; then every start's least-squares refit
// (a mode whose best start trails the other's by a quarter drops out here); then the neighbours
// of the best two pairs of each mode, unless the best so far is within a few units. Starts and
// refits are scored by places rounded to the nearest ideal entry, which is cheaper; the
// neighbours, which tell close pairs apart, exactly. Narrow spans, whose errors are small whatever
// the fit, skip the refits. That lands within a few hundredths of a dB of trying every endpoint
// pair on real textures.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "encoder/bc4_kernels.h"
#include "encoder/bc_blocks.h"
#include "encoder/dxt_block.h"
#include "encoder/own_block.h"

namespace bc {
namespace {

// The two likeliest inner ranges of six values: those whose outer values (each nearer 0, or 255,
// than the next inner one) cost least sent to 0 and 255 with the inner ones spread over five
// steps, by an estimate of the steps' mean squared error. One range when only one qualifies, and
// none when the likeliest is all the values: with no value better off on 0 or 255, six values
// over the range do not beat eight.
int SixRanges(const Bc4Sorted& sorted, int ranges[2][2]) {
    const uint8_t* s = sorted.s;
    // The best two as estimate << 8 | low << 4 | high, kept without branches.
    int64_t first = INT64_MAX, second = INT64_MAX;
    for (uint32_t l = sorted.firsts; l != 0; l &= l - 1) {
        const int low = __builtin_ctz(l);
        for (uint32_t h = sorted.lasts >> low << low; h != 0; h &= h - 1) {
            const int high = __builtin_ctz(h), spread = s[high] - s[low];
            const int64_t estimate = 600 * (sorted.below[low] + sorted.above[high]) + (high - low + 1) * spread * spread;
            const int64_t key = estimate << 8 | low << 4 | high;
            second = std::min(second, std::max(first, key));
            first = std::min(first, key);
        }
    }
    for (int k = 0; k < 2; ++k) {
        const int64_t key = k == 0 ? first : second;
        if (key == INT64_MAX) break;
        ranges[k][0] = s[key >> 4 & 15], ranges[k][1] = s[key & 15];
    }
    if ((first & 0xFF) == 0x0F) return 0;
    return second == INT64_MAX ? 1 : 2;
}

// One channel-block's search, in stages, so that two searches (the channels of a BC5 block) can
// run side by side.
class Bc4Search {
public:
    Bc4Search(const uint8_t rgba[64], int channel, const Bc4Kernels& k) : k_(k) {
        k_.load(rgba, channel, &px_);
        const int lo = px_.lo, hi = px_.hi;
        if (lo == hi) {  // six-value mode, every value on the first end
            done_ = true, a0_ = a1_ = lo;
            return;
        }
        if (hi - lo <= 7) {  // eight values one apart hold every value of the block
            done_ = true, a1_ = std::min(lo, 248), a0_ = a1_ + 7;
            return;
        }
        k_.prepare(&px_);
        int ranges[2][2] = {};
        int sixCount = 0;
        if (lo <= 16 || hi >= 239) {
            Bc4Sorted sorted;
            k_.sort(px_, &sorted);
            sixCount = SixRanges(sorted, ranges), lanes_ = sixCount > 0 ? 32 : 16;
        }
        k_.starts(lo, hi, ranges, sixCount, &starts_.pairs);
    }

    // Every start scored, with its least-squares refit; narrow spans take the starts alone,
    // scored exactly. Where one mode's best start is a quarter ahead of the other's, only its
    // lanes go on.
    void Refit() {
        if (done_) return;
        if (px_.hi - px_.lo < kNarrow && lanes_ == 16) {
            k_.pairErrors(px_, lanes_, false, &starts_);
            refits_ = starts_, narrow_ = true;
            return;
        }
        k_.pairRefits(px_, lanes_, &starts_, &refits_.pairs);
        if (lanes_ == 32) {
            const uint16_t eight = *std::min_element(starts_.errors, starts_.errors + 16);
            const uint16_t six = *std::min_element(starts_.errors + 16, starts_.errors + 32);
            if (4 * six > 5 * eight) {
                lanes_ = 16;
            } else if (4 * eight > 5 * six) {
                lanes_ = 16;
                for (Bc4Pairs* p : {&starts_.pairs, &refits_.pairs}) {
                    std::memcpy(p->a0, p->a0 + 16, 16), std::memcpy(p->a1, p->a1 + 16, 16);
                }
                std::memcpy(starts_.errors, starts_.errors + 16, 32);
            }
        }
    }
    void ScoreRefits() {
        if (!done_ && !narrow_) k_.pairErrors(px_, lanes_, true, &refits_);
    }
    // The neighbours of the best two pairs of each mode, then the best of all.
    void FindNeighbours() {
        if (!done_) sofar_ = k_.neighbours(starts_, refits_, lanes_, &near_.pairs);
    }
    // Neighbours can gain little on a fit already within a few units.
    void ScoreNeighbours() {
        if (!done_ && (sofar_ >> 16) > kClose) k_.pairErrors(px_, lanes_, false, &near_);
    }
    void Choose() {
        if (done_) return;
        const int best = (sofar_ >> 16) > kClose ? k_.best(near_, lanes_, sofar_) : static_cast<int>(sofar_ & 0xFFFF);
        a0_ = best >> 8, a1_ = best & 0xFF;
    }

    void Write(uint8_t out[8]) const {
        if (px_.lo == px_.hi) {  // one value: the six-value mode, every index on the first end
            out[0] = out[1] = static_cast<uint8_t>(a0_);
            std::memset(out + 2, 0, 6);
            return;
        }
        k_.block(px_, a0_, a1_, out);
    }

private:
    const Bc4Kernels& k_;
    Bc4Values px_;
    static constexpr int kNarrow = 40;  // spans below this skip the refits
    static constexpr uint32_t kClose = 16;  // fits whose error is no more skip the neighbours
    bool done_ = false, narrow_ = false;
    int lanes_ = 16;  // eight-value lanes, then (32) six-value ones
    int a0_ = 0, a1_ = 0;
    uint32_t sofar_ = 0;  // the best of the starts and refits (Bc4Kernels::neighbours)
    Bc4Scored starts_, refits_, near_;
};

}  // namespace

void EncodeBc4Block(const uint8_t rgba[64], int channel, bool high, dxt::SimdPath path, uint8_t out[8]) {
    if (!high) {
        // A BC4 block is a DXT5 alpha block: the alpha fit reads the channel moved into alpha.
        uint8_t moved[64] = {};
        for (int i = 0; i < 16; ++i) moved[4 * i + 3] = rgba[4 * i + channel];
        dxt::EncodeAlphaDxt5(moved, 0xFFFF, false, dxt::KernelsFor(path), out);
        return;
    }
    Bc4Search search(rgba, channel, Bc4KernelsFor(path));
    search.Refit();
    search.ScoreRefits();
    search.FindNeighbours();
    search.ScoreNeighbours();
    search.Choose();
    search.Write(out);
}

void EncodeBc5Block(const uint8_t rgba[64], bool high, dxt::SimdPath path, uint8_t out[16]) {
    if (!high) {
        EncodeBc4Block(rgba, 0, false, path, out);
        EncodeBc4Block(rgba, 1, false, path, out + 8);
        return;
    }
    // Stage by stage, so that the processor overlaps the two channels' chains.
    const Bc4Kernels& k = Bc4KernelsFor(path);
    Bc4Search red(rgba, 0, k), green(rgba, 1, k);
    red.Refit(), green.Refit();
    red.ScoreRefits(), green.ScoreRefits();
    red.FindNeighbours(), green.FindNeighbours();
    red.ScoreNeighbours(), green.ScoreNeighbours();
    red.Choose(), green.Choose();
    red.Write(out), green.Write(out + 8);
}

}  // namespace bc
