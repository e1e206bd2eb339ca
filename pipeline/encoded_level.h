// The encoder hand-over buffer: OnEncoderWrite, the write callback given to EncodeDxt, keeps a copy
// of the level's blocks here until the build has written them. It ignores the encoder's own header
// parts (null LevelInfo). Process-wide, like the encoder's callback contract; empty (null, 0)
// between levels. Used by one build at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct LevelInfo;

namespace EncodedLevel {

const uint8_t* Data();  // null when empty
size_t Size();
void Release();  // back to empty

}  // namespace EncodedLevel

// Always 0 (go on).
int OnEncoderWrite(const void* data, size_t byteCount, const LevelInfo* level, void* user);
