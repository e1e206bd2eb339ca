// The generation of the program's output: bumped whenever any byte written for the same source and
// options may change, so that cached textures of an older generation are never reused. The golden
// test tests/e2e/output_generation_test.cpp holds the example textures' checksums for
// this number and fails, asking for a bump, when they change.
#pragma once

constexpr int kOutputGeneration = 3;
