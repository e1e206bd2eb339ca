// The program's version, CMake's project VERSION; its output generation lives with the cache keys
// it guards.
#pragma once

#include "pipeline/cache/output_generation.h"  // kOutputGeneration

extern const char kTexkilnVersion[];

