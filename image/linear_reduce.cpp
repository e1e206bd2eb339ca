/*
 * Runs one reduction between two images of the library: it takes the source's bytes, filters them
 * into a temporary buffer, then binds the level and builds its store from that buffer, so a failed
 * filter leaves the level untouched.
 */
#include "image/linear_reduce.h"

#include <IL/il.h>

#include <cstddef>
#include <vector>

#include "image/tex_image.h"
#include "pixels/linear_light.h"
#include "pixels/scale_algorithm.h"

bool ReduceImageInLinearLight(TexImage& source, TexImage& level, int32_t width, int32_t height, int32_t algorithm) {
    const int32_t srcWidth = source.Width(), srcHeight = source.Height();
    const uint8_t* from = source.LockRGBA();
    if (!from) return false;
    // Both queries answer for the image currently bound, so they have to come before level.Bind().
    const ILint format = ilGetInteger(IL_IMAGE_FORMAT);
    const ILint origin = ilGetInteger(IL_IMAGE_ORIGIN);
    // Widened before multiplying: 32768 x 16384 x 4 is 2^31, one more than an int32_t holds.
    const size_t srcBytes = static_cast<size_t>(srcWidth) * static_cast<size_t>(srcHeight) * 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    const int32_t filter = width < 4 || height < 4 ? SCALEALGORITHM_BILINEAR : algorithm;
    if (!ReduceInLinearLight({from, srcBytes}, srcWidth, srcHeight, pixels, width, height, filter)) return false;
    level.Bind();
    const bool made = ilTexImage(static_cast<ILuint>(width), static_cast<ILuint>(height), 1, 4,
                                 static_cast<ILenum>(format), IL_UNSIGNED_BYTE, pixels.data()) == IL_TRUE;
    // Only labels the row order and moves no rows; the reduced rows are still in the source's
    // order, so another origin would show the level upside down.
    ilRegisterOrigin(static_cast<ILenum>(origin));
    CheckImageErrors();
    level.alphaFormat = source.alphaFormat;
    return made;
}
