// Softimage PIC reader: 8-bit RGB in one channel packet, optionally one 8-bit alpha packet, each
// uncompressed or mixed run-length. The whole file is read into memory and every read is bounds-
// checked. On failure one message goes to standard output (no line break) and the result is false.
#pragma once

class TexImage;

struct Pic {
    // Decodes path into a freshly created image as 8-bit RGBA, top row first.
    static bool Load(const char* path, TexImage& image);
};
