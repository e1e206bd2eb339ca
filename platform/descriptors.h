// Open descriptors: closing and passing them on, reading what is there, whole messages over a
// SOCK_SEQPACKET socket, and one wait over many. Every call goes on through interrupts (EINTR);
// none raises SIGPIPE. Descriptors made here are closed on exec. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Opens path for reading without blocking (a FIFO cannot hold the reader) and closed on exec;
// -1 on failure.
int OpenForReading(const std::string& path);
// True when fd is open on a regular file, its size in *size.
bool RegularFileSize(int fd, uint64_t* size);
// A stdio stream reading the open *fd, which then owns it (*fd becomes -1); null on failure, *fd
// left open.
std::FILE* StreamOf(int* fd);
// Closes *fd when it is open and sets it to -1.
void CloseDescriptor(int* fd);
// A new descriptor for what fd is open on, numbered at least lowest; -1 on failure.
int DuplicateDescriptor(int fd, int lowest = 0);
void SetCloseOnExec(int fd);
bool IsOpenDescriptor(int fd);
bool IsSocket(int fd);
bool IsTerminal(int fd);
// The columns of the terminal fd is open on; 0 when it is none or does not say.
int TerminalColumns(int fd);

// Appends what a non-blocking fd holds now, until it would block, ends or fails.
void ReadAvailable(int fd, std::string* into);
// Up to size bytes from where fd stands: how many (0 at the end), -1 on failure.
int64_t ReadSome(int fd, void* buffer, size_t size);
// Up to size bytes at offset: how many (0 at the end), -1 on failure.
int64_t ReadAt(int fd, void* buffer, size_t size, int64_t offset);

// A sealed in-memory copy of the file at path, so that whoever reads it later reads what it held
// now (copyName names it in /proc); the file itself, open for reading, when no copy can be made;
// -1 when it cannot be opened.
int SealedCopyOfFile(const std::string& path, const char* copyName);

// One whole message; false when it did not go whole (the peer gone, or it too large).
bool SendMessage(int socket, std::string_view bytes);
// The next message into buffer: its size, 0 when the peer has closed its end (also with messages
// of ours unread), -1 on failure, and
// kNoMessageYet without wait when none is there.
constexpr int64_t kNoMessageYet = -2;
int64_t ReceiveMessage(int socket, char* buffer, size_t size, bool wait);

// A descriptor that any thread of this process makes readable (SignalWake) for a wait on another
// (WaitForAny), until DrainWake; -1 on failure.
int CreateWakeDescriptor();
void SignalWake(int fd);
void DrainWake(int fd);

struct Waited {
    int fd = -1;
    bool woke = false;   // readable, hung up or failed
    bool ended = false;  // hung up or failed
};
// Until one of waits wakes, or timeoutMs passes (-1: no limit); false on a failure other than an
// interrupt, which returns true with whatever woke.
bool WaitForAny(std::vector<Waited>& waits, int timeoutMs);

}  // namespace platform
