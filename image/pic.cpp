// Softimage PIC: big-endian header, one RGB channel packet and an optional alpha packet, each line
// of each packet plain or mixed run-length.
#include "image/pic.h"

#include <IL/il.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/loader_support.h"
#include "image/tex_image.h"

namespace {

constexpr uint32_t kMagic = 0x5380F634;
constexpr size_t kHeaderSize = 104;
constexpr size_t kPacketSize = 4;
constexpr uint8_t kRgbMask = 0xE0;
constexpr uint8_t kMixedRunLength = 2;

// The unread rest of the file; every read is checked against it.
struct Reader {
    const uint8_t* next;
    size_t left;

    const uint8_t* Take(size_t n) {
        if (left < n) return nullptr;
        const uint8_t* at = next;
        next += n;
        left -= n;
        return at;
    }
};

uint32_t BigEndian16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
uint32_t BigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

struct Packet {
    bool chained;
    uint8_t size, type, channels;
};

Packet ReadPacket(const uint8_t* p) { return {p[0] != 0, p[1], p[2], p[3]}; }

// One packet's data for one line: `channels` bytes per pixel into `line` (4 bytes per pixel, the
// packet's bytes starting at `offset`). False when the file ends first.
bool DecodeLine(Reader& in, const Packet& packet, int channels, int offset, uint8_t* line, uint32_t width) {
    auto store = [&](uint32_t x, const uint8_t* pixel) { std::memcpy(line + x * 4 + offset, pixel, channels); };
    if (packet.type != kMixedRunLength) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* pixel = in.Take(channels);
            if (!pixel) return false;
            store(x, pixel);
        }
        return true;
    }
    for (uint32_t x = 0; x < width;) {
        const uint8_t* count = in.Take(1);
        if (!count) return false;
        if (*count < 128) {
            // Literal pixels; those past the end of the line are read and dropped.
            for (uint32_t i = 0; i <= *count; ++i, ++x) {
                const uint8_t* pixel = in.Take(channels);
                if (!pixel) return false;
                if (x < width) store(x, pixel);
            }
            continue;
        }
        uint32_t run = *count - 127u;
        if (*count == 128) {
            const uint8_t* longRun = in.Take(2);
            if (!longRun) return false;
            run = BigEndian16(longRun);
        }
        const uint8_t* pixel = in.Take(channels);
        if (!pixel) return false;
        for (uint32_t i = 0; i < run && x < width; ++i, ++x) store(x, pixel);
    }
    return true;
}

// The fewest bytes one line of a packet can take: a plain line holds every pixel, a run-length
// line at least one run.
size_t SmallestLine(const Packet& packet, int channels, uint32_t width) {
    return packet.type == kMixedRunLength ? 1u + channels : size_t{width} * channels;
}


struct PictureLayout {
    uint32_t width = 0, height = 0;
    Packet colour{}, alpha{};
    bool hasAlpha = false;
};

// Reads the header and the channel packets. Returns the message of the first failure, or null.
const char* ReadLayout(Reader& in, PictureLayout& layout) {
    const uint8_t* header = in.Take(kHeaderSize);
    if (!header) return "Unexpected EOF";
    if (BigEndian32(header) != kMagic || std::memcmp(header + 88, "PICT", 4) != 0)
        return "Not a valid pic file";
    layout.width = BigEndian16(header + 92);
    layout.height = BigEndian16(header + 94);
    const uint8_t* first = in.Take(kPacketSize);
    if (!first) return "Unexpected EOF";
    layout.colour = ReadPacket(first);
    if (layout.colour.channels != kRgbMask || layout.colour.size != 8) return "Unsupported pic format";
    if (layout.colour.chained) {
        const uint8_t* second = in.Take(kPacketSize);
        if (!second) return "Unexpected EOF";
        layout.alpha = ReadPacket(second);
        layout.hasAlpha = true;
        // One alpha byte per pixel, and nothing after it, is all the line layout can hold.
        if (layout.alpha.size != 8 || layout.alpha.chained) return "Unsupported pic format";
    }
    // The library sizes its store in 32 bits, and an empty picture is no texture.
    const uint64_t storeBytes = uint64_t{layout.width} * layout.height * 4;
    if (storeBytes == 0 || storeBytes > UINT32_MAX) return "Unsupported pic format";
    // Refused before any pixel store is made: data that cannot cover every line.
    const size_t perLine = SmallestLine(layout.colour, 3, layout.width) +
                           (layout.hasAlpha ? SmallestLine(layout.alpha, 1, layout.width) : 0);
    if (in.left / perLine < layout.height) return "Unexpected EOF";
    return nullptr;
}

// An RGBA store of the picture's size cleared to transparent black; null if the library
// could not make one.
uint8_t* CreateStore(TexImage& image, const PictureLayout& layout) {
    image.Bind();
    ilTexImage(layout.width, layout.height, 1, 4, IL_RGBA, IL_UNSIGNED_BYTE, nullptr);
    CheckImageErrors();
    ilClearColour(0, 0, 0, 0);
    ilClearImage();
    CheckImageErrors();
    image.alphaFormat = layout.hasAlpha ? ALPHAFORMAT_8BIT : ALPHAFORMAT_NONE;
    if (image.Width() != static_cast<int32_t>(layout.width) ||
        image.Height() != static_cast<int32_t>(layout.height))
        return nullptr;
    uint8_t* store = image.LockRGBA();
    image.Bind();
    const auto stored = static_cast<uint32_t>(ilGetInteger(IL_IMAGE_SIZE_OF_DATA));
    return stored == layout.width * layout.height * 4 ? store : nullptr;
}

// Header, packets, twice every pixel of both packets as a literal of one (a count byte each) and
// a literal's overrun on every line; only the head of a file that is no PIC.
uint64_t MostNeeded(const std::vector<uint8_t>& head) {
    if (BigEndian32(head.data()) != kMagic) return head.size();
    const uint64_t height = BigEndian16(&head[94]), pixels = uint64_t{BigEndian16(&head[92])} * height;
    return kHeaderSize + 2 * kPacketSize + 2 * pixels * ((1 + 3) + (1 + 1)) + height * 128 * 4 +
           loaders::kMetadataRoom;
}

}  // namespace

bool Pic::Load(const char* path, TexImage& image) {
    std::vector<uint8_t> bytes;
    const loaders::FileRead read = loaders::ReadBoundedFile(path, MostNeeded, bytes);
    if (read == loaders::FileRead::kNotOpened) {
        PrintImageText(("Error opening [" + std::string(path) + "]").c_str());
        return false;
    }
    if (read != loaders::FileRead::kRead) {
        PrintImageText("Unexpected EOF");
        return false;
    }
    Reader in{bytes.data(), bytes.size()};
    PictureLayout layout;
    if (const char* failure = ReadLayout(in, layout)) {
        PrintImageText(failure);
        return false;
    }
    uint8_t* store = CreateStore(image, layout);
    if (!store) {
        PrintImageText("Unsupported pic format");
        return false;
    }
    std::vector<uint8_t> line(size_t{layout.width} * 4, 255);
    const size_t pitch = line.size();
    for (uint32_t y = 0; y < layout.height; ++y) {
        if (!DecodeLine(in, layout.colour, 3, 0, line.data(), layout.width) ||
            (layout.hasAlpha && !DecodeLine(in, layout.alpha, 1, 3, line.data(), layout.width))) {
            image.Unlock();
            PrintImageText("Unexpected EOF");
            return false;
        }
        std::memcpy(store + y * pitch, line.data(), pitch);
    }
    image.Unlock();
    return true;
}
