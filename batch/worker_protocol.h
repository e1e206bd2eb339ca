// What a run and its worker processes say to each other. A worker is the program started with
// kWorkerChannelVariable set to the run's process id and these descriptors: its end of a message
// socket, a file that collects where each log text lies in its standard output, and the rules
// file as the run read it. Standard output is a memory file of the run's, emptied by the worker
// when an image begins, so whatever the image wrote (a crash report included) stays readable when
// the worker dies. Messages are datagrams of a sequenced-packet socket:
//   run -> worker   kImage   full path, base name, output path   (end of the socket: finish)
//   worker -> run   kReady   1 when the rules file loaded, else 0 (sent once, first)
//                   kDone    the image's outcome
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace worker_protocol {

constexpr const char* kWorkerChannelVariable = "TEXKILN_WORKER_CHANNEL";

// Descriptor numbers inside the worker.
constexpr int kOutputFd = 1;
constexpr int kSocketFd = 3;
constexpr int kMarksFd = 4;
constexpr int kRulesFd = 5;

enum : uint32_t { kImage = 1, kReady = 2, kDone = 3 };

// One log text in the worker's standard output, as written to the marks file.
struct LogMark {
    uint64_t offset;
    uint64_t length;
    uint32_t colour;
    uint32_t unused;
};

// Largest datagram: three paths of at most PATH_MAX and their lengths, with room to spare.
constexpr size_t kMaxMessage = 3 * 4096 + 64;

class MessageWriter {
public:
    explicit MessageWriter(uint32_t kind) { PutU32(kind); }
    void PutU32(uint32_t value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
    void PutText(std::string_view text) {
        PutU32(static_cast<uint32_t>(text.size()));
        bytes_.append(text);
    }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class MessageReader {
public:
    MessageReader(const char* data, size_t size) : data_(data), size_(size) {}
    bool GetU32(uint32_t* value) {
        if (size_ - at_ < sizeof *value) return false;
        std::memcpy(value, data_ + at_, sizeof *value);
        at_ += sizeof *value;
        return true;
    }
    bool GetText(std::string* text) {
        uint32_t length = 0;
        if (!GetU32(&length) || size_ - at_ < length) return false;
        text->assign(data_ + at_, length);
        at_ += length;
        return true;
    }

private:
    const char* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace worker_protocol
