// The shared pieces of colour_block.h, and the lower setting: endpoints at the extremes of the
// pixels along their principal axis, found through an integer copy of the axis, and each pixel on
// its nearest palette entry.
#include "encoder/colour_block.h"

#include <algorithm>
#include <cmath>

#include "encoder/dxt_block.h"

namespace dxt {

// Error and indices of the endpoints; a three-colour palette never offers its black entry.
void Evaluate(const ColourPixels& px, const BlockKernels& kernels, Candidate* c) {
    const int* v = c->ends.v;
    int16_t palette[4][3] = {
        {static_cast<int16_t>(Expand5(v[0])), static_cast<int16_t>(Expand6(v[1])), static_cast<int16_t>(Expand5(v[2]))},
        {static_cast<int16_t>(Expand5(v[3])), static_cast<int16_t>(Expand6(v[4])), static_cast<int16_t>(Expand5(v[5]))},
    };
    if (c->threeColour) {
        palette[2][0] = kBlend5Half[v[0]][v[3]], palette[2][1] = kBlend6Half[v[1]][v[4]];
        palette[2][2] = kBlend5Half[v[2]][v[5]];
        std::memcpy(palette[3], palette[0], sizeof palette[0]);
    } else {
        palette[2][0] = kBlend5Third[v[0]][v[3]], palette[2][1] = kBlend6Third[v[1]][v[4]];
        palette[2][2] = kBlend5Third[v[2]][v[5]];
        palette[3][0] = kBlend5Third[v[3]][v[0]], palette[3][1] = kBlend6Third[v[4]][v[1]];
        palette[3][2] = kBlend5Third[v[5]][v[2]];
    }
    c->error = kernels.colourIndices(px, palette, c->indices);
}

// Mean and principal axis (in the weight-scaled space) of the valid pixels, from their moments.
void PrincipalAxis(const int32_t moments[9], int count, float mean[3], float axis[3]) {
    const int32_t r = moments[0], g = moments[1], b = moments[2];
    const float n = static_cast<float>(count);
    mean[0] = static_cast<float>(r) / n, mean[1] = static_cast<float>(g) / n, mean[2] = static_cast<float>(b) / n;
    // count^2 times the covariance, of the weight-scaled colours.
    const float rr = static_cast<float>(count * moments[3] - r * r) * kWeightR;
    const float rg = static_cast<float>(count * moments[4] - r * g) * (kSqrtWeightF[0] * kSqrtWeightF[1]);
    const float rb = static_cast<float>(count * moments[5] - r * b) * (kSqrtWeightF[0] * kSqrtWeightF[2]);
    const float gg = static_cast<float>(count * moments[6] - g * g) * kWeightG;
    const float gb = static_cast<float>(count * moments[7] - g * b) * (kSqrtWeightF[1] * kSqrtWeightF[2]);
    const float bb = static_cast<float>(count * moments[8] - b * b) * kWeightB;
    // Power iteration from the row of the largest variance.
    float x = rr, y = rg, z = rb, top = rr;
    if (gg > rr && gg >= bb) {
        x = rg, y = gg, z = gb, top = gg;
    } else if (bb > rr && bb > gg) {
        x = rb, y = gb, z = bb, top = bb;
    }
    if (top > 0) {
        // Scaled by the largest variance the matrix has entries of at most one and eigenvalues of at
        // most three, so two steps need no normalising.
        const float s = 1.0f / top;
        const float m[6] = {rr * s, rg * s, rb * s, gg * s, gb * s, bb * s};
        x *= s, y *= s, z *= s;
        for (int iteration = 0; iteration < 2; ++iteration) {
            const float nx = m[0] * x + m[1] * y + m[2] * z;
            const float ny = m[1] * x + m[3] * y + m[4] * z;
            const float nz = m[2] * x + m[4] * y + m[5] * z;
            x = nx, y = ny, z = nz;
        }
    }
    axis[0] = x, axis[1] = y, axis[2] = z;
}

Candidate SingleColour(const int32_t* rgb, bool threeColour) {
    Candidate c;
    c.threeColour = threeColour;
    const SingleFit fits[3] = {
        threeColour ? kSingleFit5Half[rgb[0]] : kSingleFit5Third[rgb[0]],
        threeColour ? kSingleFit6Half[rgb[1]] : kSingleFit6Third[rgb[1]],
        threeColour ? kSingleFit5Half[rgb[2]] : kSingleFit5Third[rgb[2]],
    };
    static constexpr uint32_t kWeights[3] = {kWeightR, kWeightG, kWeightB};
    c.error = 0;
    for (int ch = 0; ch < 3; ++ch) {
        c.ends.v[ch] = fits[ch].first;
        c.ends.v[3 + ch] = fits[ch].second;
        c.error += kWeights[ch] * fits[ch].error * fits[ch].error;
    }
    std::memset(c.indices, 2, sizeof c.indices);
    return c;
}

void WriteBlock(const Candidate& c, uint32_t transparent, uint8_t out[8]) {
    uint16_t c0 = Pack(c.ends.v), c1 = Pack(c.ends.v + 3);
    uint8_t indices[16];
    std::memcpy(indices, c.indices, 16);
    if (c.threeColour && c0 > c1) {
        std::swap(c0, c1);
        for (uint8_t& i : indices) i = i < 2 ? i ^ 1 : i;
    }
    for (int i = 0; transparent != 0 && i < 16; ++i) {
        if (transparent >> i & 1) indices[i] = 3;
    }
    WriteLe16(out, c0);
    WriteLe16(out + 2, c1);
    for (int row = 0; row < 4; ++row) {
        uint32_t w;  // four indices, one a byte, become one byte of two-bit fields
        std::memcpy(&w, indices + 4 * row, 4);
        out[4 + row] = static_cast<uint8_t>((w & 0x3) | ((w >> 6) & 0xC) | ((w >> 12) & 0x30) | ((w >> 18) & 0xC0));
    }
    if (!c.threeColour) MakeFourColour(out);
}

void FastFourColour(const uint8_t* rgba, const BlockKernels& kernels, uint8_t out[8]) {
    ColourPixels px;
    if (kernels.loadPixels(rgba, &px)) {
        const int32_t rgb[3] = {rgba[0], rgba[1], rgba[2]};
        WriteBlock(SingleColour(rgb, false), 0, out);
        return;
    }
    int32_t moments[9];
    kernels.moments(px, moments);
    float mean[3], axis[3];
    PrincipalAxis(moments, 16, mean, axis);
    float scaled[3], largest = 0;
    for (int ch = 0; ch < 3; ++ch) {
        scaled[ch] = axis[ch] * kSqrtWeightF[ch];
        largest = std::max(largest, std::fabs(scaled[ch]));
    }
    int16_t step[3];
    float along = 0, meanAlong = 0, direction[3];
    for (int ch = 0; ch < 3; ++ch) {
        step[ch] = static_cast<int16_t>(std::lrint(scaled[ch] * (4096.0f / largest)));
        direction[ch] = axis[ch] / kSqrtWeightF[ch];
        along += static_cast<float>(step[ch]) * direction[ch];
        meanAlong += static_cast<float>(step[ch]) * mean[ch];
    }
    int32_t lo, hi;
    kernels.axisRange(px, step, &lo, &hi);
    Candidate c;
    for (int ch = 0; ch < 3; ++ch) {
        c.ends.v[ch] = Quantise(mean[ch] + (static_cast<float>(hi) - meanAlong) / along * direction[ch], ch);
        c.ends.v[3 + ch] = Quantise(mean[ch] + (static_cast<float>(lo) - meanAlong) / along * direction[ch], ch);
    }
    Evaluate(px, kernels, &c);
    WriteBlock(c, 0, out);
}

}  // namespace dxt
