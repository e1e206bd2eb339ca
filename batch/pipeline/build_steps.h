// The filter steps of BuildTexture and the trace they share; internal to batch/.
#pragma once

#include "batch/log/log.h"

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
