// Pieces of a colour block shared by the two settings: endpoints on the 5:6:5 grid, a candidate
// encoding and its error, the principal axis, single colours, and writing the block.
#pragma once

#include <cstdint>
#include <cstring>

#include "encoder/block_kernels.h"
#include "encoder/quantise_tables.h"

namespace dxt {

// Endpoints on the 5:6:5 grid: r0, g0, b0, r1, g1, b1.
struct Ends {
    int v[6];
    // Value by value: a wide compare would wait on the separate stores that usually just wrote them.
    bool operator==(const Ends& o) const {
        return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3] && v[4] == o.v[4] && v[5] == o.v[5];
    }
};

inline constexpr float kSqrtWeightF[3] = {8.0f, 8.0f, 8.0f};  // square roots of kWeightR, G, B
static_assert(kWeightR == 64 && kWeightG == 64 && kWeightB == 64, "kSqrtWeightF must follow the weights");
inline constexpr int kWeight4[4] = {3, 0, 2, 1};  // thirds of the first endpoint in each palette entry
inline constexpr int kWeight3[4] = {2, 0, 1, 0};  // halves, three-colour mode

inline uint16_t Pack(const int* rgb) { return static_cast<uint16_t>((rgb[0] << 11) | (rgb[1] << 5) | rgb[2]); }

// The grid value (5 bits, 6 for green, ch 1) nearest to a channel value, clamped to 0..255.
inline int Quantise(float value, int ch) {
    const float clamped = value < 0.0f ? 0.0f : value > 255.0f ? 255.0f : value;
    const int v = static_cast<int>(clamped + 0.5f);
    return ch == 1 ? kNearest6[v] : kNearest5[v];
}

// An encoding under consideration: endpoints, mode, and the error and indices they give.
struct Candidate {
    Ends ends;
    bool threeColour = false;
    uint32_t error = ~0u;
    uint8_t indices[16];
};

// Error and indices of the endpoints; a three-colour palette never offers its black entry.
void Evaluate(const ColourPixels& px, const BlockKernels& kernels, Candidate* c);

// Mean and principal axis (in the weight-scaled space) of the valid pixels, from their moments.
void PrincipalAxis(const int32_t moments[9], int count, float mean[3], float axis[3]);

// One colour: endpoints from the tables, every pixel on palette entry 2.
Candidate SingleColour(const int32_t* rgb, bool threeColour);

// Writes the candidate (in four-colour form unless it is a three-colour one), with the transparent
// index on the given pixels.
void WriteBlock(const Candidate& c, uint32_t transparent, uint8_t out[8]);

// The lower setting on a whole four-colour block.
void FastFourColour(const uint8_t* rgba, const BlockKernels& kernels, uint8_t out[8]);

}  // namespace dxt
