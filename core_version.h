// The program's version, CMake's project VERSION, and its output generation.
#pragma once

extern const char kTexkilnVersion[];

// Bumped whenever any output byte for the same input and options may change, so that a pipeline
// knows when textures made by an older build must be made again.
inline constexpr int kOutputGeneration = 2;
