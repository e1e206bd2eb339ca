#include "pipeline/encoded_level.h"

#include <vector>

namespace {

std::vector<uint8_t>& Buffer() {
    static std::vector<uint8_t> buffer;
    return buffer;
}

}  // namespace

namespace EncodedLevel {

const uint8_t* Data() { return Buffer().empty() ? nullptr : Buffer().data(); }

size_t Size() { return Buffer().size(); }

// The capacity is kept: levels of a texture come largest first, so it is never regrown.
void Release() { Buffer().clear(); }

}  // namespace EncodedLevel

int OnEncoderWrite(const void* data, size_t byteCount, const LevelInfo* level, void* /*user*/) {
    if (!level) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    Buffer().assign(bytes, bytes + byteCount);
    return 0;
}
