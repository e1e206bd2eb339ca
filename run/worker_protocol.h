// What a run and its worker processes say to each other. A worker is the program started with
// kWorkerChannelVariable set to the run's process id and these descriptors: its end of a message
// socket and the rules file as the run read it. Its standard output is a pipe the run reads, which
// holds nothing but what a dying worker's crash reporter writes (and anything a library prints
// behind our back). Messages are datagrams of a sequenced-packet socket:
//   run -> worker   kImage   full path, relative path, base name, output path, DDS copy (0/1),
//                            explain (0/1), picture folder (empty: no report part), list place,
//                            cache location (empty: none), cache read-only (0/1), cache timeout,
//                            cache index path, threads, then the run's lookup in the cache: 0,
//                            or 1, the digest, device, inode, size, modified and changed ns (u64),
//                            flags (1 state stands, 2 from the index, 4 facts found), width,
//                            height (end of socket: finish)
//   worker -> run   kReady   1 when the rules file loaded, else 0 (sent once, first)
//                   kLog     one piece of the image's log: colour, direct (0/1), text (sent at once)
//                   kDone    the image's outcome, then the files it wrote: count, (path, bytes) each,
//                            then the report part: 0, or 1 and the part (report_message.h),
//                            then from the cache (0/1) and the cache's problem (empty: none),
//                            then the pieces of the log not sent as kLog: count, each as kLog's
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
constexpr int kRulesFd = 4;

enum : uint32_t { kImage = 1, kReady = 2, kDone = 3, kLog = 4 };

// A log piece longer than this goes as several pieces, so every datagram fits the receive buffer.
constexpr size_t kMaxPieceText = 60000;
// Largest datagram: four paths of at most PATH_MAX, or a piece, or a few files' paths; with room.
constexpr size_t kMaxMessage = 256 * 1024;

class MessageWriter {
public:
    explicit MessageWriter(uint32_t kind) { PutU32(kind); }
    void PutU32(uint32_t value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
    void PutU64(uint64_t value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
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
    bool GetU32(uint32_t* value) { return Get(value, sizeof *value); }
    bool GetU64(uint64_t* value) { return Get(value, sizeof *value); }
    bool GetText(std::string* text) {
        uint32_t length = 0;
        if (!GetU32(&length) || size_ - at_ < length) return false;
        text->assign(data_ + at_, length);
        at_ += length;
        return true;
    }

private:
    bool Get(void* value, size_t size) {
        if (size_ - at_ < size) return false;
        std::memcpy(value, data_ + at_, size);
        at_ += size;
        return true;
    }

    const char* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace worker_protocol
