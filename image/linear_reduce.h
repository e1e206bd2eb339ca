// A TexImage reduced in linear light (pixels/linear_light.h) into another TexImage.
#pragma once

#include <cstdint>

class TexImage;

// Makes level the source (an RGBA store) reduced to width x height in linear light, in the
// source's channel order, origin and alpha class. Levels under 4 pixels on a side take bilinear,
// as the image layer's own reductions do. False when a store could not be made.
bool ReduceImageInLinearLight(TexImage& source, TexImage& level, int32_t width, int32_t height, int32_t algorithm);
