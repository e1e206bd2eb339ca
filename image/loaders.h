// Decoders registered with the image library for files its own decoders cannot read or read
// wrongly: JPEG 2000 (OpenJPEG), bitmaps with V4/V5 headers (stb_image), RGB TIFF with straight
// alpha (libtiff); and, in front of the library's own decoders for DDS, GIF, JPEG, PNG and Targa,
// checks that keep files its decoders mishandle (cut short, sizes beyond the data) away from them. They
// run inside ilLoadImage, leave their pixels in the library's current image with the top row
// first, and put the reason for a refusal on the library's error queue.
#pragma once

#include <IL/il.h>

// Registers every loader; called after each ilInit. Registering again replaces, never duplicates.
void RegisterImageLoaders();

// True when a registered loader refused its file since the previous call. ilLoadImage then still
// reports success: a refused file must not reach the library's own decoder for the extension.
bool TakeLoaderRefusal();
