// The texture inspector (texkiln --inspect). For each file, a .dxtkvn texture or a .dds copy (told
// apart by their magic), after validating it whole: the header (format, size, level count, mean
// colour; for a DX10 copy its DXGI format and sRGB flag) and every level's size and bytes. A file that does not validate is one line
// "FILE: not a texture: REASON" and the next file is inspected all the same; so is one that is no
// regular file (opened without blocking) or larger than the largest texture a run writes. With a source image
// (loaded as a run loads it), level 0's PSNR and largest channel error against it, over R, G, B
// and A; with a PNG folder, every level decoded as FOLDER/<file name>.level<L>.png.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct InspectRequest {
    std::vector<std::string> files;
    std::string source;     // empty: no comparison
    std::string pngFolder;  // empty: no pictures
};

// Writes to out; 0 when every file validated and every comparison and picture was made, else 1.
int Inspect(const InspectRequest& request, FILE* out);
