// Child processes and this process's place among them. A child is spawned with a channel to it:
// a SOCK_SEQPACKET socket pair (messages arrive whole or not at all) and a pipe for its standard
// output, and, where the system has them, a descriptor that turns readable when it ends (so one
// poll wakes on its messages, its output and its end). Every descriptor made here is closed on
// exec. Process ids are plain ints; wait statuses are those waitpid gives. Nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ChildSpawn {
    std::string program;
    std::string name;  // its argv[0]
    std::vector<std::string> environment;  // NAME=value, the whole of it
    int outputFd = 1;  // the child's number for its end of the output pipe
    int socketFd = 3;  // the child's number for its end of the socket pair
    // Descriptors of ours the child gets at the numbers given.
    std::vector<std::pair<int, int>> passed;
};
struct Child {
    int pid = -1;
    int socket = -1;  // our end of the socket pair
    int output = -1;  // the read end of its output pipe: non-blocking, with room for 1 MiB
    int endFd = -1;   // readable once the child has ended; -1 where the system has none
};
// Starts spec.program with standard input /dev/null, no signal blocked, and SIGPIPE, SIGCHLD,
// SIGINT, SIGTERM and SIGHUP at their defaults whatever this process does with them. False, with
// nothing left open and no child, when it could not be started; a child that fails to run the
// program ends with status 127.
bool SpawnChild(const ChildSpawn& spec, Child* child);

// The child's end, waited for through interrupts: its wait status.
int WaitForChild(int pid);
// True, with *status, when the child has ended (or cannot be waited for); false while it runs.
bool ChildEnded(int pid, int* status);
// SIGKILL: no chance to clean up. SIGTERM: a worker removes its temporary files first.
void KillChild(int pid);
void TerminateChild(int pid);
struct ChildEnd {
    int signal = 0;      // the signal that ended it, else 0
    int exitStatus = 0;  // its exit status when it exited
};
ChildEnd DecodeEnd(int waitStatus);
bool IsSignalNumber(int n);
// "SIGxxx (description)", or "signal N" for one the system has no name for.
std::string DescribeSignal(int signal);

int ProcessId();
int ParentProcessId();
// This process's environment, NAME=value each, in order.
std::vector<std::string> Environment();
void UnsetEnvironmentVariable(const char* name);
// This process gets SIGTERM when the thread that started it ends.
void TerminateWithParent();
// The processors this process may run on, at least 1.
int ProcessorCount();
// How many descriptors this process may have open at once; 0: no limit.
uint64_t OpenFileLimit();
// While it lives, the calling thread has the signals a run handles or sends blocked, so that a
// thread started meanwhile never takes them from the main thread.
class RunSignalsBlocked {
public:
    RunSignalsBlocked();
    ~RunSignalsBlocked();
    RunSignalsBlocked(const RunSignalsBlocked&) = delete;
    RunSignalsBlocked& operator=(const RunSignalsBlocked&) = delete;

private:
    alignas(8) unsigned char before_[128];  // the thread's mask before
};

}  // namespace platform
