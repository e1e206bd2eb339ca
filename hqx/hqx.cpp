// hq2x / hq4x: one pass over the source rows. Each source row is padded with its edge pixel
// repeated on both sides (rows above the first and below the last repeat that row, which is the
// clamping), converted to YUV once, and compared once with its right neighbour and with the row
// below; every pixel's neighbourhood key is then put together from those row-wide comparisons, and
// its scale x scale outputs are mixed as the blend table says.
#include "hqx/hqx.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "hqx/blend_table.h"
#include "hqx/yuv.h"

namespace {

std::once_flag g_tablesBuilt;
std::vector<uint32_t> g_table2;
std::vector<uint32_t> g_table4;

void BuildTables() {
    g_table2.resize(size_t(hqx::kKeyCount) * 4);
    g_table4.resize(size_t(hqx::kKeyCount) * 16);
    hqx::BuildBlendTable(2, g_table2);
    hqx::BuildBlendTable(4, g_table4);
}

void EnsureTables() { std::call_once(g_tablesBuilt, BuildTables); }

// The four bytes of a pixel in 16-bit lanes, so that weighted sums of up to 16 parts cannot carry
// from one byte into the next.
inline uint64_t Spread(uint32_t p) { return (p & 0x00FF00FFu) | uint64_t(p & 0xFF00FF00u) << 24; }

inline uint32_t Mix(uint32_t weights, uint64_t centre, uint64_t vertical, uint64_t horizontal,
                    uint64_t diagonal) {
    const uint64_t sum = (weights & 0xFF) * centre + (weights >> 8 & 0xFF) * vertical +
                         (weights >> 16 & 0xFF) * horizontal + (weights >> 24) * diagonal +
                         0x0008000800080008u;  // rounds to nearest
    const uint64_t lanes = sum >> 4 & 0x00FF00FF00FF00FFu;
    return uint32_t(lanes & 0x00FF00FFu) | uint32_t(lanes >> 24 & 0xFF00FF00u);
}

// One padded source row: index 0 and width + 1 repeat the first and last pixel.
struct Row {
    std::vector<uint32_t> words;
    std::vector<uint64_t> spread;
    std::vector<int16_t> y, u, v;

    explicit Row(int width) : words(width + 2), spread(width + 2), y(width + 2), u(width + 2), v(width + 2) {}

    void Fill(const uint32_t* src, int width) {
        words[0] = src[0];
        std::copy(src, src + width, words.begin() + 1);
        words[width + 1] = src[width - 1];
        for (int x = 0; x < width + 2; ++x) {
            const hqx::Yuv c = hqx::ToYuv(words[x]);
            y[x] = int16_t(c.y), u[x] = int16_t(c.u), v[x] = int16_t(c.v);
            spread[x] = Spread(words[x]);
        }
    }
};

inline uint8_t DiffersAt(const Row& a, int i, const Row& b, int j) {
    return hqx::DiffersBy(a.y[i] - b.y[j], a.u[i] - b.u[j], a.v[i] - b.v[j]);
}

// Comparisons of each padded position x of one row with the row below: straight down, down to the
// right (x + 1) and down to the left (x - 1).
struct Across {
    std::vector<uint8_t> down, downRight, downLeft;
    explicit Across(int width) : down(width + 2), downRight(width + 2), downLeft(width + 2) {}

    void Compare(const Row& top, const Row& bottom, int width) {
        for (int x = 1; x <= width; ++x) down[x] = DiffersAt(top, x, bottom, x);
        for (int x = 0; x <= width; ++x) downRight[x] = DiffersAt(top, x, bottom, x + 1);
        for (int x = 1; x <= width + 1; ++x) downLeft[x] = DiffersAt(top, x, bottom, x - 1);
    }
};

// The three rows around the current one; source row sy lives in slot sy % 3, so the rows around
// any y are in different slots and each row is prepared once.
class RowWindow {
public:
    RowWindow(const uint32_t* src, int width, int height)
        : src_(src), width_(width), height_(height), rows_{Row(width), Row(width), Row(width)} {}

    // Rows y - 1, y and y + 1, clamped to the image.
    void Load(int y) {
        for (int r = 0; r < 3; ++r) {
            const int sy = std::clamp(y - 1 + r, 0, height_ - 1);
            slot_[r] = sy % 3;
            if (held_[slot_[r]] != sy) {
                rows_[slot_[r]].Fill(src_ + size_t(sy) * width_, width_);
                held_[slot_[r]] = sy;
            }
        }
    }
    const Row& operator[](int r) const { return rows_[slot_[r]]; }

private:
    const uint32_t* src_;
    int width_, height_;
    Row rows_[3];
    int held_[3] = {-1, -1, -1};
    int slot_[3] = {0, 0, 0};
};

// Key bits as the blend table names them (see blend_table.h) for every pixel of the middle row:
// above compares the row above with this one, below this one with the row below, right each
// pixel of this row with the next.
void MakeKeys(const Across& above, const std::vector<uint8_t>& right, const Across& below,
              int width, std::vector<uint16_t>& keys) {
    for (int x = 1; x <= width; ++x) {
        const int up = above.down[x], left = right[x - 1], rightDiff = right[x], down = below.down[x];
        int key = above.downRight[x - 1] | up << 1 | above.downLeft[x + 1] << 2 | left << 3 |
                  rightDiff << 4 | below.downLeft[x] << 5 | down << 6 | below.downRight[x] << 7;
        // Edge neighbours of each corner against each other: up-left, up-right, down-left, down-right.
        key |= (up & left & above.downLeft[x]) << hqx::kCornerBit;
        key |= (up & rightDiff & above.downRight[x]) << (hqx::kCornerBit + 1);
        key |= (down & left & below.downRight[x - 1]) << (hqx::kCornerBit + 2);
        key |= (down & rightDiff & below.downLeft[x + 1]) << (hqx::kCornerBit + 3);
        keys[x] = uint16_t(key);
    }
}

template <int Scale>
void Magnify(const uint32_t* src, uint32_t* dst, int width, int height, const uint32_t* table) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    RowWindow rows(src, width, height);
    Across above(width), below(width);
    std::vector<uint8_t> right(width + 2);
    std::vector<uint16_t> keys(width + 2);
    const size_t pitch = size_t(width) * Scale;
    for (int y = 0; y < height; ++y) {
        rows.Load(y);
        const Row &top = rows[0], &mid = rows[1], &bottom = rows[2];
        if (y == 0) {
            above.Compare(top, mid, width);
        } else {
            std::swap(above, below);
        }
        below.Compare(mid, bottom, width);
        for (int x = 0; x <= width; ++x) right[x] = DiffersAt(mid, x, mid, x + 1);
        MakeKeys(above, right, below, width, keys);

        uint32_t* out = dst + size_t(y) * Scale * pitch;
        for (int x = 1; x <= width; ++x, out += Scale) {
            const uint32_t c = mid.words[x];
            const int key = keys[x];
            if (key == 0 && top.words[x - 1] == c && top.words[x] == c && top.words[x + 1] == c &&
                mid.words[x - 1] == c && mid.words[x + 1] == c && bottom.words[x - 1] == c &&
                bottom.words[x] == c && bottom.words[x + 1] == c) {
                for (int j = 0; j < Scale; ++j) std::fill_n(out + j * pitch, Scale, c);
                continue;
            }
            // Per quadrant: vertical, horizontal and diagonal neighbour.
            const uint64_t centre = mid.spread[x];
            const uint64_t n[4][3] = {
                {top.spread[x], mid.spread[x - 1], top.spread[x - 1]},
                {top.spread[x], mid.spread[x + 1], top.spread[x + 1]},
                {bottom.spread[x], mid.spread[x - 1], bottom.spread[x - 1]},
                {bottom.spread[x], mid.spread[x + 1], bottom.spread[x + 1]},
            };
            const uint32_t* entry = table + size_t(key) * Scale * Scale;
            for (int j = 0; j < Scale; ++j) {
                for (int i = 0; i < Scale; ++i) {
                    const uint64_t* q = n[(j >= Scale / 2) * 2 + (i >= Scale / 2)];
                    out[j * pitch + i] = Mix(entry[j * Scale + i], centre, q[0], q[1], q[2]);
                }
            }
        }
    }
}

}  // namespace

void hqxInit() { EnsureTables(); }

void hq2x_32(const uint32_t* src, uint32_t* dst, int width, int height) {
    EnsureTables();
    Magnify<2>(src, dst, width, height, g_table2.data());
}

void hq4x_32(const uint32_t* src, uint32_t* dst, int width, int height) {
    EnsureTables();
    Magnify<4>(src, dst, width, height, g_table4.data());
}
