// Tables of the 5- and 6-bit endpoint grid, generated at compile time: bit-replicated expansion,
// nearest grid point of an 8-bit value, and the endpoint pairs that render a single value best
// through an interpolated palette entry (as the decoder computes it, truncating).
#pragma once

#include <array>
#include <cstdint>

namespace dxt {

constexpr int Expand5(int v) { return (v << 3) | (v >> 2); }
constexpr int Expand6(int v) { return (v << 2) | (v >> 4); }

struct SingleFit {
    uint8_t first, second;  // grid values of the two endpoints
    uint8_t error;          // distance of the rendered value from the wanted one
};

// For every 8-bit value: the endpoints whose palette entry (weight x of the first endpoint in
// (x * E(first) + (d - x) * E(second)) / d, d = 3 or 2) comes nearest; ties go to the closer pair.
template <int Bits, int Weight, int Divisor>
constexpr std::array<SingleFit, 256> MakeSingleFit() {
    // First the closest pair that renders each value exactly, where one does.
    constexpr int top = (1 << Bits) - 1;
    int spreadOf[256] = {};
    SingleFit exact[256] = {};
    for (int& s : spreadOf) s = -1;
    for (int a = 0; a <= top; ++a) {
        for (int b = 0; b <= top; ++b) {
            const int ea = Bits == 5 ? Expand5(a) : Expand6(a);
            const int eb = Bits == 5 ? Expand5(b) : Expand6(b);
            const int rendered = (Weight * ea + (Divisor - Weight) * eb) / Divisor;
            const int spread = ea > eb ? ea - eb : eb - ea;
            if (spreadOf[rendered] < 0 || spread < spreadOf[rendered]) {
                spreadOf[rendered] = spread;
                exact[rendered] = SingleFit{static_cast<uint8_t>(a), static_cast<uint8_t>(b), 0};
            }
        }
    }
    // Then each value takes the nearest rendered value (the closer pair on a tie of distance).
    std::array<SingleFit, 256> table{};
    for (int v = 0; v < 256; ++v) {
        for (int d = 0; d < 256; ++d) {
            const int below = v - d >= 0 && spreadOf[v - d] >= 0 ? spreadOf[v - d] : -1;
            const int above = v + d <= 255 && spreadOf[v + d] >= 0 ? spreadOf[v + d] : -1;
            if (below < 0 && above < 0) continue;
            const bool useBelow = below >= 0 && (above < 0 || below <= above);
            table[v] = useBelow ? exact[v - d] : exact[v + d];
            table[v].error = static_cast<uint8_t>(d);
            break;
        }
    }
    return table;
}

template <int Bits>
constexpr std::array<uint8_t, 256> MakeNearest() {
    std::array<uint8_t, 256> table{};
    constexpr int top = (1 << Bits) - 1;
    for (int v = 0; v < 256; ++v) {
        int best = 1 << 30;
        for (int a = 0; a <= top; ++a) {
            const int e = (Bits == 5 ? Expand5(a) : Expand6(a)) - v;
            if (e * e < best) {
                best = e * e;
                table[v] = static_cast<uint8_t>(a);
            }
        }
    }
    return table;
}

// Four-colour mode: the value rendered by palette entry 2, two thirds of the first endpoint.
inline constexpr auto kSingleFit5Third = MakeSingleFit<5, 2, 3>();
inline constexpr auto kSingleFit6Third = MakeSingleFit<6, 2, 3>();
// Three-colour mode: palette entry 2, the mean of the endpoints.
inline constexpr auto kSingleFit5Half = MakeSingleFit<5, 1, 2>();
inline constexpr auto kSingleFit6Half = MakeSingleFit<6, 1, 2>();
// Interpolated palette values of a channel for every endpoint pair: [first][second], two thirds
// of the first (four-colour mode) or the mean (three-colour mode), truncated as decoders do.
template <int Bits, int Weight, int Divisor>
constexpr std::array<std::array<uint8_t, 1 << Bits>, 1 << Bits> MakeBlend() {
    std::array<std::array<uint8_t, 1 << Bits>, 1 << Bits> table{};
    for (int a = 0; a < (1 << Bits); ++a) {
        for (int b = 0; b < (1 << Bits); ++b) {
            const int ea = Bits == 5 ? Expand5(a) : Expand6(a);
            const int eb = Bits == 5 ? Expand5(b) : Expand6(b);
            table[a][b] = static_cast<uint8_t>((Weight * ea + (Divisor - Weight) * eb) / Divisor);
        }
    }
    return table;
}

inline constexpr auto kBlend5Third = MakeBlend<5, 2, 3>();
inline constexpr auto kBlend6Third = MakeBlend<6, 2, 3>();
inline constexpr auto kBlend5Half = MakeBlend<5, 1, 2>();
inline constexpr auto kBlend6Half = MakeBlend<6, 1, 2>();

inline constexpr auto kNearest5 = MakeNearest<5>();
inline constexpr auto kNearest6 = MakeNearest<6>();

}  // namespace dxt
