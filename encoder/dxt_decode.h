// Decoder of S3TC blocks back to 8-bit RGBA, for tests and tools that check what was written.
// DXT1 blocks in three-colour mode decode their fourth index as transparent black; the colour half
// of DXT3 and DXT5 blocks is always read in four-colour form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes one block (8 bytes for DXT1, 16 otherwise) into 16 RGBA pixels, rows from the top.
void DecodeDxtBlock(const uint8_t* block, int32_t format, uint8_t rgba[64]);

// Decodes a whole level of blocks (format: kFormatDxt1, kFormatDxt3 or kFormatDxt5) into
// width x height RGBA pixels. False if blocks is shorter than DxtLevelBytes.
bool DecodeDxtLevel(const uint8_t* blocks, size_t byteCount, int32_t width, int32_t height,
                    int32_t format, std::vector<uint8_t>* rgba);
