// The size of a picture from its file's header alone, for planning work before any image is
// decoded: every source format the run reads (PNG, JPEG, TGA, BMP, GIF and Softimage PIC through
// stb_image's header readers, TIFF through libtiff, DDS and JPEG 2000 from their own headers).
// False when the header cannot be read or names no size, and for anything but a regular file,
// which is never opened in a way that could wait.
#pragma once

#include <cstdint>
#include <string>

bool ReadPictureSize(const std::string& path, uint32_t* width, uint32_t* height);
