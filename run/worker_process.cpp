/*
 * Takes one image after another from a socket, builds it and sends the result back; it also holds
 * the setting that decides whether such processes are used. IsWorkerProcess has to succeed before
 * RunWorkerProcess, which compares its parent with the process id stored there. In the loop a
 * datagram becomes an ImageTask, LoadAndBuild works on it with SendPiece as the outlet for its
 * log, and SendDone closes the image. The two senders share g_piecesSent, which tells the second
 * what the first has already sent.
 */
#include "run/worker_process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "pipeline/load_and_build.h"
#include "log/log.h"
#include "run/report_message.h"
#include "run/worker_protocol.h"
#include "platform/descriptors.h"
#include "platform/interrupt.h"
#include "platform/process.h"

namespace {

using namespace worker_protocol;

std::string g_workerProgram;
int g_runPid = 0;
WorkerImageHook g_imageHook = nullptr;

bool Send(const MessageWriter& message) { return platform::SendMessage(kSocketFd, message.Bytes()); }

size_t g_piecesSent = 0;  // of the image under way

// Each piece goes to the run as it is written, so a crash later in the image loses none of it.
void SendPiece(const LogPiece& piece) {
    // Counts whole pieces, not datagrams: a piece split in three still adds one, so the count
    // stays an index into result.log for SendDone.
    ++g_piecesSent;
    std::string_view text = piece.text;
    // Runs at least once, so a piece with empty text is still sent; 130000 bytes go as 60000,
    // 60000 and 10000, each with the same colour and direct flag.
    do {
        const std::string_view part = text.substr(0, kMaxPieceText);
        text.remove_prefix(part.size());
        MessageWriter message(kLog);
        message.PutU32(piece.colour);
        message.PutU32(piece.direct ? 1 : 0);
        message.PutText(part);
        Send(message);
    } while (!text.empty());
}

// The pieces of the result's log not sent as they were written go with it, when they fit.
bool SendDone(const ImageResult& result) {
    // The first entries of result.log are taken to be the ones already sent, in the same order;
    // the bound keeps the index inside a log shorter than the count.
    const size_t sent = std::min(g_piecesSent, result.log.size());
    size_t unsentBytes = 0;
    // The 12 bytes are a piece's colour, direct flag and text length, four each: two pieces of 100
    // bytes need 224.
    for (size_t i = sent; i < result.log.size(); ++i) unsentBytes += result.log[i].text.size() + 12;
    const bool together = unsentBytes <= kMaxPieceText;
    if (!together) {
        // These go ahead of kDone, which then carries a count of 0 because first is the log's end.
        // SendPiece raises g_piecesSent meanwhile, but sent was read before.
        for (size_t i = sent; i < result.log.size(); ++i) SendPiece(result.log[i]);
    }
    MessageWriter done(kDone);
    done.PutU32(static_cast<uint32_t>(result.outcome));
    done.PutU32(static_cast<uint32_t>(result.files.size()));
    for (const WrittenFile& file : result.files) {
        done.PutText(file.path);
        done.PutU64(file.bytes);
    }
    PutReport(done, result.report);
    done.PutU32(result.fromCache ? 1 : 0);
    done.PutText(result.cacheProblem);
    const size_t first = together ? sent : result.log.size();
    done.PutU32(static_cast<uint32_t>(result.log.size() - first));
    for (size_t i = first; i < result.log.size(); ++i) {
        done.PutU32(result.log[i].colour);
        done.PutU32(result.log[i].direct ? 1 : 0);
        done.PutText(result.log[i].text);
    }
    return Send(done);
}

// kImage's last fields: 0, or 1 and the run's lookup.
bool GetLookup(MessageReader& message, std::optional<SourceLookup>* lookup) {
    uint32_t present = 0;
    if (!message.GetU32(&present)) return false;
    if (present == 0) return true;
    // Engaged before the fields are read, so a short message leaves it half filled; the caller
    // ends the worker on false.
    SourceLookup& found = lookup->emplace();
    uint64_t modified = 0, changed = 0;
    uint32_t flags = 0, width = 0, height = 0;
    if (!message.GetText(&found.digest) || !message.GetU64(&found.stat.device) || !message.GetU64(&found.stat.inode) ||
        !message.GetU64(&found.stat.size) || !message.GetU64(&modified) || !message.GetU64(&changed) ||
        !message.GetU32(&flags) || !message.GetU32(&width) || !message.GetU32(&height)) {
        return false;
    }
    found.stat.modifiedNs = static_cast<int64_t>(modified);
    found.stat.changedNs = static_cast<int64_t>(changed);
    found.statStands = (flags & 1) != 0;
    found.fromIndex = (flags & 2) != 0;
    found.factsFound = (flags & 4) != 0;
    found.width = static_cast<int32_t>(width);
    found.height = static_cast<int32_t>(height);
    return true;
}

}  // namespace

void SetWorkerImageHook(WorkerImageHook hook) { g_imageHook = hook; }

void AllowWorkerProcesses(const std::string& program) { g_workerProgram = program; }

bool WorkerProcessesAllowed() { return !g_workerProgram.empty(); }

const std::string& WorkerProgram() { return g_workerProgram; }

bool IsWorkerProcess() {
    const char* channel = std::getenv(kWorkerChannelVariable);
    if (channel == nullptr) return false;
    char* end = nullptr;
    const long runPid = std::strtol(channel, &end, 10);
    // Refuses an empty value, text after the number as in 12x, and 0, 1 or negatives. Worked out
    // before the variable is removed, as channel and end point into the environment.
    const bool named = end != channel && *end == '\0' && runPid > 1;
    platform::UnsetEnvironmentVariable(kWorkerChannelVariable);
    // A value inherited from further up names a process other than the direct parent, and is
    // turned down here.
    if (!named || runPid != platform::ParentProcessId()) return false;
    if (!platform::IsSocket(kSocketFd) || !platform::IsOpenDescriptor(kRulesFd)) return false;
    g_runPid = static_cast<int>(runPid);
    return true;
}

int RunWorkerProcess() {
    // Nothing outlives its run, even one that is killed outright; the signal lets this worker
    // remove its temporary files first.
    platform::EndOnInterrupts();
    platform::TerminateWithParent();
    // Asked after TerminateWithParent: a run that ended before that took hold has left this
    // process with another parent, whose end is not the run's.
    if (platform::ParentProcessId() != g_runPid) return 1;
    // Keeps a program started from here from holding the run's socket open after this worker has
    // ended.
    for (const int fd : {kSocketFd, kRulesFd}) platform::SetCloseOnExec(fd);
    // Unbuffered, so whatever reaches standard output is with the run before the image's end.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    RouteImageTextsToLog();

    RunRules rules;
    const bool loaded = rules.Load("/proc/self/fd/" + std::to_string(kRulesFd));
    MessageWriter ready(kReady);
    ready.PutU32(loaded ? 1 : 0);
    // A run that closed its end before this worker was ready has no image for it.
    if (!Send(ready)) return 0;
    if (!loaded) return 1;

    static char buffer[kMaxMessage];
    for (;;) {
        const int64_t size = platform::ReceiveMessage(kSocketFd, buffer, sizeof buffer, true);
        if (size == 0) return 0;  // the run is over
        if (size < 0) return 1;
        MessageReader message(buffer, static_cast<size_t>(size));
        uint32_t kind = 0;
        ImageTask task;
        uint32_t writeDds = 0, escapeNames = 0, explain = 0, cacheReadOnly = 0, cacheTimeout = 0, threads = 1;
        uint64_t index = 0;
        if (!message.GetU32(&kind) || kind != kImage || !message.GetText(&task.fullPath) ||
            !message.GetText(&task.relativePath) || !message.GetText(&task.baseName) ||
            !message.GetText(&task.outputPath) || !message.GetU32(&writeDds) || !message.GetU32(&escapeNames) ||
            !message.GetU32(&explain) || !message.GetText(&task.pictureFolder) || !message.GetU64(&index) ||
            !message.GetText(&task.cache.location) || !message.GetU32(&cacheReadOnly) || !message.GetU32(&cacheTimeout) ||
            !message.GetText(&task.cache.indexPath) || !message.GetU32(&threads)) {
            return 1;
        }
        task.index = static_cast<size_t>(index);
        task.writeDds = writeDds != 0;
        task.escapeNames = escapeNames != 0;
        task.explain = explain != 0;
        task.cache.readOnly = cacheReadOnly != 0;
        task.cache.timeoutSeconds = static_cast<int>(cacheTimeout);
        task.threads = static_cast<int32_t>(threads);
        if (!GetLookup(message, &task.lookup)) return 1;
        if (g_imageHook) g_imageHook(task.fullPath, task.outputPath);
        // Has to precede LoadAndBuild: a count left from the previous image would make SendDone
        // skip pieces that were not sent.
        g_piecesSent = 0;
        if (!SendDone(LoadAndBuild(rules, task, SendPiece))) return 1;
    }
}
