// The filter steps of BuildTexture and the trace they share; internal to batch/.
#pragma once

#include <cstdint>

#include "log/log.h"

class TexImage;
struct TextureOptions;

// Trace lines of one level: logged in the default colour only when the level's VerboseCompress is set.
struct LevelTrace {
    ImageLog& log;
    bool on;
    void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// A float option "differs from 1.0" when the single-precision distance is at least 1e-9.
bool DiffersFromOne(float value);

// The whole-image filters, in their fixed order; nothing is traced.
void ApplySourceFilters(const TextureOptions& options, TexImage& source);

// The per-level filters of settings level s, in their fixed order, each traced whether it runs or not.
void ApplyLevelFilters(const TextureOptions& options, int s, TexImage& level, const LevelTrace& trace);

// True when ApplyLevelFilters changes the pixels of settings level s (some filter of it is on).
bool AnyLevelFilter(const TextureOptions& options, int s);

// The mip quality steps of a made level after its filters, before the clamp, each only when its key
// is on and each traced: alpha coverage (level 0 sets *coverage, later levels are scaled to it),
// then renormalised normals. rgba is the level's w x h store.
void ApplyLevelQuality(const TextureOptions& options, int L, uint8_t* rgba, int32_t w, int32_t h, double* coverage,
                       const LevelTrace& trace);
// True when a mip quality key is on, so that ApplyLevelQuality changes the pixels.
bool AnyLevelQuality(const TextureOptions& options);
