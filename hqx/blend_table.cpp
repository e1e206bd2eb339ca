// How the blend table is derived.
//
// Each corner of the centre pixel touches three neighbours: the vertical and horizontal edge
// neighbours and the diagonal one across the corner. When both edge neighbours differ from the
// centre (and are alike, so they form one colour Q), the corner lies on an outline between Q and
// the centre's colour P, and it may get a cut: a straight line that gives a triangle or wedge of the
// pixel to Q. Which line depends on how the outline goes on at the far end of each of the corner's
// two sides: it steps (the neighbour beyond the edge neighbour is P again), runs on straight past
// the pixel, or turns round a second outward corner (the side is the tip of something one pixel
// wide).
//
//   diagonal differs (the centre pokes into Q):
//     both sides step                    -> 45 degree staircase: cut through the side midpoints
//     one side runs on, the other steps  -> shallow slope: cut from the stepping side's midpoint to
//                                           the far end of the running side
//     otherwise (square corner, tip)     -> only the very tip is rounded off
//   diagonal is alike (diagonals of P and Q cross at the corner): only one of them can stay joined.
//   The centre gives way to Q's diagonal when P fills most of the 3x3 window (so Q's is the thin
//   line); its corner is then cut like a staircase or a shallow slope.
//
// Each sub-pixel takes Q in the proportion of its area that the cuts cover (sampled on a fine grid),
// from the edge neighbours beside the cut. The rest is P, interpolated bilinearly with the
// neighbours that are like the centre, so gradients inside one colour stay smooth while edges
// between colours stay sharp. Weights are rounded to sixteenths.
#include "hqx/blend_table.h"

#include <array>
#include <cassert>
#include <cmath>

namespace hqx {
namespace {

enum Neighbour { kUpLeft, kUp, kUpRight, kLeft, kRight, kDownLeft, kDown, kDownRight };

struct Corner {
    Neighbour vertical, horizontal, diagonal;
    Neighbour beyondVertical;    // beside the vertical neighbour, away from the corner
    Neighbour beyondHorizontal;  // beside the horizontal neighbour, away from the corner
    Neighbour oppositeVertical, oppositeHorizontal;
    bool right, bottom;
};

// Indexed like the corner bits of the key and like the quadrants of the output.
constexpr std::array<Corner, 4> kCorners = {{
    {kUp, kLeft, kUpLeft, kUpRight, kDownLeft, kDown, kRight, false, false},
    {kUp, kRight, kUpRight, kUpLeft, kDownRight, kDown, kLeft, true, false},
    {kDown, kLeft, kDownLeft, kDownRight, kUpLeft, kUp, kRight, false, true},
    {kDown, kRight, kDownRight, kDownLeft, kUpRight, kUp, kLeft, true, true},
}};

// The cut shapes. A cut gives Q the part of the pixel where u * alongU + v * alongV < limit, in
// the corner's own frame: u runs from the corner along the side shared with the vertical
// neighbour, v along the side shared with the horizontal one, both 0 at the corner and 1 at the far
// side of the pixel.
enum CutKind { kNoCut, kSquareTip, kStaircase, kLongVerticalSide, kLongHorizontalSide, kCutKinds };

struct CutLine {
    int alongU, alongV;
    double limit;
};
constexpr std::array<CutLine, kCutKinds> kCutLines = {{
    {0, 0, 0},     // no cut
    {1, 1, 0.25},  // square tip: a small triangle at the very corner
    {1, 1, 0.5},   // staircase: from the middle of one side to the middle of the other
    {1, 2, 1.0},   // long side: from the middle of one side to the far end of the other
    {2, 1, 1.0},
}};

bool Differs(int key, Neighbour n) { return (key >> n) & 1; }

// At a crossing of diagonals, the centre gives way when its own colour fills most of the window,
// or a good share of it with both sides facing away from the corner alike (an inside bend).
bool CentreGivesWay(int key, const Corner& k) {
    int alike = 0;
    for (int n = 0; n < 8; ++n) {
        const auto nb = Neighbour(n);
        if (nb != k.vertical && nb != k.horizontal && nb != k.diagonal && !Differs(key, nb)) ++alike;
    }
    const bool backAlike = !Differs(key, k.oppositeVertical) && !Differs(key, k.oppositeHorizontal);
    return alike >= 4 || (alike == 3 && backAlike);
}

// How the outline goes on at the far end of one side of the corner: it steps (turns back into the
// centre's colour), runs straight on past the pixel, or turns round a second outward corner (the
// side is the tip of something one pixel wide).
enum class SideEnd { kSteps, kRuns, kTip };

SideEnd FarEnd(int key, Neighbour beyond, Neighbour opposite) {
    if (!Differs(key, beyond)) return SideEnd::kSteps;
    return Differs(key, opposite) ? SideEnd::kTip : SideEnd::kRuns;
}

CutKind CornerCut(int key, int corner) {
    const Corner& k = kCorners[corner];
    if (!Differs(key, k.vertical) || !Differs(key, k.horizontal)) return kNoCut;
    if ((key >> (kCornerBit + corner)) & 1) return kNoCut;  // three colours meet: nothing to round
    // The side shared with the vertical neighbour ends at the opposite horizontal one, and so on.
    const SideEnd verticalSide = FarEnd(key, k.beyondVertical, k.oppositeHorizontal);
    const SideEnd horizontalSide = FarEnd(key, k.beyondHorizontal, k.oppositeVertical);
    const bool verticalSteps = verticalSide == SideEnd::kSteps;
    const bool horizontalSteps = horizontalSide == SideEnd::kSteps;
    if (Differs(key, k.diagonal)) {
        if (!verticalSteps && !horizontalSteps) return kSquareTip;
        if (verticalSteps && horizontalSteps) return kStaircase;
    } else if (!CentreGivesWay(key, k)) {
        return kNoCut;
    }
    if (verticalSide == SideEnd::kRuns && horizontalSteps) return kLongVerticalSide;
    if (horizontalSide == SideEnd::kRuns && verticalSteps) return kLongHorizontalSide;
    return kStaircase;
}

// Share of Q that one sample point takes from a cut: 1 inside, 1/2 on the line.
double CutShare(CutKind kind, const Corner& k, double x, double y) {
    const CutLine& cut = kCutLines[kind];
    if (cut.limit == 0) return 0;
    const double u = k.right ? 1 - x : x;
    const double v = k.bottom ? 1 - y : y;
    const double s = u * cut.alongU + v * cut.alongV;
    return s < cut.limit ? 1 : s == cut.limit ? 0.5 : 0;
}

constexpr int kSamplesPerPixel = 32;  // per side; a power of two keeps every sample sum exact

// The part of a sub-pixel that a cut covers, credited to the edge neighbours of the sub-pixel's
// quadrant that border the cut: both halves in the cut's own quadrant, the shared side's
// neighbour where a long cut reaches into the next quadrant.
struct Covered {
    double vertical = 0, horizontal = 0;
};

Covered CutCoverage(CutKind kind, int corner, int scale, int i, int j) {
    const int quadrant = (j >= scale / 2) * 2 + (i >= scale / 2);
    const int n = kSamplesPerPixel / scale;
    double share = 0;
    for (int sy = 0; sy < n; ++sy)
        for (int sx = 0; sx < n; ++sx)
            share += CutShare(kind, kCorners[corner], (i * n + sx + 0.5) / kSamplesPerPixel,
                              (j * n + sy + 0.5) / kSamplesPerPixel);
    share /= n * n;
    if (quadrant == corner) return {share / 2, share / 2};
    if ((quadrant ^ corner) == 1) return {share, 0};  // the corner beside it on the same row
    return {0, share};  // the corner above or below it (cuts never reach the opposite quadrant)
}

// Coverage of every sub-pixel by every cut at every corner, for one scale. Cuts of different
// corners never overlap (a long cut needs the far corner's side alike, so that corner has none),
// so the cuts of a neighbourhood simply add up.
class CoverageTable {
public:
    explicit CoverageTable(int scale) : scale_(scale) {
        for (int kind = 0; kind < kCutKinds; ++kind)
            for (int corner = 0; corner < 4; ++corner)
                for (int j = 0; j < scale; ++j)
                    for (int i = 0; i < scale; ++i)
                        at_[kind][corner][j * scale + i] = CutCoverage(CutKind(kind), corner, scale, i, j);
    }
    Covered Sum(const std::array<CutKind, 4>& cuts, int i, int j) const {
        Covered sum;
        for (int corner = 0; corner < 4; ++corner) {
            const Covered& c = at_[cuts[corner]][corner][j * scale_ + i];
            sum.vertical += c.vertical;
            sum.horizontal += c.horizontal;
        }
        return sum;
    }

private:
    int scale_;
    Covered at_[kCutKinds][4][16];
};

int Sixteenths(double share) { return int(std::ceil(share * 16 - 0.5)); }  // ties go to the centre

uint32_t SubPixelEntry(int key, const Covered& covered, int scale, int i, int j) {
    const Corner& k = kCorners[(j >= scale / 2) * 2 + (i >= scale / 2)];
    const double rest = 1 - covered.vertical - covered.horizontal;

    // Bilinear weights of the sub-pixel centre between the centre pixel and the quadrant's
    // neighbours; a neighbour unlike the centre gives its weight back to the centre.
    const double dx = std::abs((i + 0.5) / scale - 0.5);
    const double dy = std::abs((j + 0.5) / scale - 0.5);
    const double vertical = Differs(key, k.vertical) ? 0 : (1 - dx) * dy;
    const double horizontal = Differs(key, k.horizontal) ? 0 : dx * (1 - dy);
    const double diagonal = Differs(key, k.diagonal) ? 0 : dx * dy;

    const int wv = Sixteenths(covered.vertical + rest * vertical);
    const int wh = Sixteenths(covered.horizontal + rest * horizontal);
    const int wd = Sixteenths(rest * diagonal);
    const int wc = 16 - wv - wh - wd;
    assert(wc >= 0);
    return uint32_t(wc) | uint32_t(wv) << 8 | uint32_t(wh) << 16 | uint32_t(wd) << 24;
}

}  // namespace

void BuildBlendTable(int scale, std::span<uint32_t> table) {
    const int perKey = scale * scale;
    assert((scale == 2 || scale == 4) && table.size() == size_t(kKeyCount) * perKey);
    const CoverageTable coverage(scale);
    for (int key = 0; key < kKeyCount; ++key) {
        const std::array<CutKind, 4> cuts = {CornerCut(key, 0), CornerCut(key, 1), CornerCut(key, 2),
                                             CornerCut(key, 3)};
        for (int j = 0; j < scale; ++j)
            for (int i = 0; i < scale; ++i)
                table[size_t(key) * perKey + j * scale + i] =
                    SubPixelEntry(key, coverage.Sum(cuts, i, j), scale, i, j);
    }
}

}  // namespace hqx
