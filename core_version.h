// The program's version, CMake's project VERSION; its output generation lives with the pipeline.
#pragma once

#include "batch/pipeline/output_generation.h"  // kOutputGeneration

extern const char kTexkilnVersion[];

