/*
 * Runs the cache's GETs and PUTs as libcurl easy handles inside one multi handle. GetAll and Put
 * both prepare a handle, add it, let Perform drive the transfers to their end, read the result
 * messages and remove the handle again. While a transfer runs, libcurl calls back into Progress,
 * Receive and Send, which note in Deadline and Download why they stopped it. Those notes are
 * looked at before libcurl's own code, because they decide between a mere miss and marking the
 * store down.
 */
#include "store/http_store.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/interrupt.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Room made at once for an answer's announced length: a length only announced costs no more.
constexpr size_t kMostReserved = size_t{1} << 20;

// What ended a transfer before libcurl did: its deadline or the run's interrupt.
enum class Cut { None, TooSlow, Interrupted };

// The budget of one request: the timeout for the connection and the first answer, one second
// more, and the time its bytes take at the least rate accepted.
// The bytes are those sent for a PUT (its answer is no record: what it announces gains no time)
// and those received for a GET (announced no more than accepted, Receive sees to it).
struct Deadline {
    Clock::time_point start;
    int timeoutSeconds = 0;
    bool upload = false;
    // Set by Progress before it aborts: libcurl reports both kinds of cut with the same error
    // code.
    Cut cut = Cut::None;
};

// Called by libcurl throughout a transfer; a result other than 0 aborts it. With a timeout of 10 s
// and 1 MiB to move, the request may take 11 s plus 1048576 * 1000 / 65536 = 16000 ms, 27 s in
// all.
int Progress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow) {
    auto* deadline = static_cast<Deadline*>(user);
    if (platform::InterruptSignal() != 0) {
        deadline->cut = Cut::Interrupted;
        return 1;
    }
    // The total is 0 while no length is known; the bytes moved so far then count instead, so the
    // budget grows as they arrive.
    const curl_off_t counted = deadline->upload ? std::max(upTotal, upNow) : std::max(downTotal, downNow);
    const auto bytes = static_cast<uint64_t>(std::max(counted, curl_off_t{0}));
    const auto allowed = std::chrono::seconds(deadline->timeoutSeconds + 1) +
                         std::chrono::milliseconds(bytes * 1000 / kLeastCacheRate);
    if (Clock::now() - deadline->start > allowed) {
        deadline->cut = Cut::TooSlow;
        return 1;
    }
    return 0;
}

struct Download {
    std::string* bytes = nullptr;
    uint64_t maxBytes = 0;
    void* curl = nullptr;
    // This flag and noMemory turn an aborted transfer into a miss; without them the write error
    // would mark the store down.
    bool tooLarge = false;
    bool noMemory = false;
    bool sized = false;
};

// Called from C: nothing may be thrown through it.
size_t Receive(char* data, size_t size, size_t count, void* user) {
    auto* download = static_cast<Download*>(user);
    const size_t n = size * count;
    // Only at the first piece of the body: the headers have been read by then, so an announced
    // length is known.
    if (!download->sized) {
        download->sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(static_cast<CURL*>(download->curl), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length > 0) {
            if (static_cast<uint64_t>(length) > download->maxBytes) {
                download->tooLarge = true;
                return 0;  // ends the transfer
            }
            try {
                // Failing to reserve is no error yet: append below may still find room, and sets
                // noMemory if it does not.
                download->bytes->reserve(std::min(static_cast<size_t>(length), kMostReserved));
            } catch (const std::bad_alloc&) {
            }
        }
    }
    // Needed besides the check of the announced length, since an answer may come without one.
    if (download->bytes->size() + n > download->maxBytes) {
        download->tooLarge = true;
        return 0;
    }
    try {
        download->bytes->append(data, n);
    } catch (const std::bad_alloc&) {
        download->noMemory = true;
        return 0;
    }
    return n;
}

struct Upload {
    std::string_view rest;
};

// Hands out the next part of the body and shortens rest by it. Once rest is empty it returns 0,
// which libcurl takes as the end of the body.
size_t Send(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const size_t n = std::min(size * count, upload->rest.size());
    std::memcpy(buffer, upload->rest.data(), n);
    upload->rest.remove_prefix(n);
    return n;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The deadline needs words of its own, as libcurl would only speak of an aborted callback.
// Otherwise the error buffer's text is used, or the code's general text when libcurl left the
// buffer empty.
std::string Failure(const char* what, CURLcode code, const char* detail, Cut cut) {
    if (cut == Cut::TooSlow) return std::string(what) + ": slower than " + std::to_string(kLeastCacheRate / 1024) + " KiB/s";
    return std::string(what) + ": " + (detail[0] ? detail : curl_easy_strerror(code));
}

// Requests at once, as the descriptors this process may open allow: each is a connection.
size_t ParallelRequests() {
    const uint64_t files = platform::OpenFileLimit();
    if (files == 0) return 8;
    // Keeps 24 descriptors aside and counts four for each request: a limit of 40 gives (40 - 24) /
    // 4 = 4 requests, 56 or more give 8. Very low limits still give 1, without which GetAll could
    // not advance through its batches.
    const uint64_t spare = files > 24 ? files - 24 : 0;
    return std::clamp<size_t>(static_cast<size_t>(spare / 4), 1, 8);
}

}  // namespace

HttpStore::HttpStore(std::string baseUrl, int timeoutSeconds)
    : base_(std::move(baseUrl)), timeoutSeconds_(timeoutSeconds), parallel_(ParallelRequests()) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
    static std::once_flag global;
    // Once per process, however many stores are made, and before the first handle.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (multi_) curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAXCONNECTS, static_cast<long>(parallel_));
    // A header name with nothing after its colon makes libcurl leave that header out.
    putHeaders_ = curl_slist_append(nullptr, "Expect:");
}

// GetAll and Put take their handles out of the multi handle before returning, so none is attached
// here. The header list goes last because curl_ may still point to it.
HttpStore::~HttpStore() {
    for (void* handle : getHandles_) curl_easy_cleanup(static_cast<CURL*>(handle));
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_slist_free_all(static_cast<curl_slist*>(putHeaders_));
}

std::string HttpStore::Url(CacheKind kind, const std::string& name) const {
    return base_ + "/" + KindFolder(kind) + "/" + name;
}

void HttpStore::Prepare(void* handle, const std::string& url, void* deadline) {
    CURL* curl = static_cast<CURL*>(handle);
    // Drops every option of the previous request, among them pointers to locals of a call that has
    // returned. Callers must therefore set their own options after Prepare.
    curl_easy_reset(curl);
    // libcurl copies the string, so the caller may pass a temporary.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with other
    // threads or handlers.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutSeconds_));
    // A transfer below one byte a second for the timeout is a stalled server.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeoutSeconds_));
    // And every request has its deadline, and ends on the run's interrupt.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, deadline);
}

// False only when the multi handle itself fails. How each transfer ended is left in the message
// queue for the caller to read.
bool HttpStore::Perform() {
    CURLM* multi = static_cast<CURLM*>(multi_);
    // When negative there is nothing to wait on, and the 100 ms limit of the poll alone lets
    // Progress notice an interrupt.
    const int wake = platform::InterruptFd();
    curl_waitfd interrupt{wake, CURL_WAIT_POLLIN, 0};
    int running = 0;
    do {
        if (curl_multi_perform(multi, &running) != CURLM_OK) return false;
        // Woken by an interrupt at once, and often enough that each deadline is looked at.
        if (running > 0 && curl_multi_poll(multi, wake >= 0 ? &interrupt : nullptr, wake >= 0 ? 1 : 0, 100, nullptr) !=
                               CURLM_OK) {
            return false;
        }
    } while (running > 0);
    return true;
}

StoreStatus HttpStore::Get(CacheKind kind, const std::string& name, uint64_t maxBytes, std::string* bytes) {
    // A batch of one; on anything but Ok the caller's bytes end up empty.
    StoreRequest request{kind, name, maxBytes};
    GetAll(std::span<StoreRequest>(&request, 1));
    *bytes = std::move(request.bytes);
    return request.status;
}

// Each request on a handle of its own in one multi handle, whose connections stay open between
// calls: up to parallel_ requests go out at once, each over a connection of its own.
void HttpStore::GetAll(std::span<StoreRequest> requests) {
    // With parallel_ at 8, twenty requests go out as 8, 8 and 4, each batch finished before the
    // next starts.
    while (requests.size() > parallel_) {
        GetAll(requests.first(parallel_));
        requests = requests.subspan(parallel_);
    }
    CURLM* multi = static_cast<CURLM*>(multi_);
    // Handles are made as larger batches need them and kept for later calls.
    while (multi && getHandles_.size() < requests.size()) {
        CURL* handle = curl_easy_init();
        if (!handle) break;
        getHandles_.push_back(handle);
    }
    // Asked before Down() and without Unavailable, so that an interrupt does not count against the
    // store.
    if (platform::InterruptSignal() != 0) {
        for (StoreRequest& request : requests) request.status = StoreStatus::Missing;
        return;
    }
    if (Down() || !multi || getHandles_.size() < requests.size()) {
        for (StoreRequest& request : requests) request.status = Unavailable("cannot start libcurl");
        return;
    }
    struct Transfer {
        Download download;
        Deadline deadline;
        char error[CURL_ERROR_SIZE] = "";
        // Stands for failure until a finished message replaces it, so a transfer without a message
        // is not taken for a success.
        CURLcode code = CURLE_FAILED_INIT;
    };
    // Given its full size at once: the handles keep pointers into the elements, which growing the
    // vector would move.
    std::vector<Transfer> transfers(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        StoreRequest& request = requests[i];
        request.bytes.clear();
        CURL* curl = static_cast<CURL*>(getHandles_[i]);
        Transfer& transfer = transfers[i];
        transfer.download.bytes = &request.bytes;
        transfer.download.maxBytes = request.maxBytes;
        transfer.download.curl = curl;
        transfer.deadline = Deadline{Clock::now(), timeoutSeconds_, false};
        Prepare(curl, Url(request.kind, request.name), &transfer.deadline);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.error);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Receive);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer.download);
        curl_multi_add_handle(multi, curl);
    }
    const bool performed = Perform();
    int left = 0;
    // Read before the handles are removed, as removing one discards its message.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        for (size_t i = 0; i < requests.size(); ++i) {
            if (getHandles_[i] == message->easy_handle) transfers[i].code = message->data.result;
        }
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        CURL* curl = static_cast<CURL*>(getHandles_[i]);
        curl_multi_remove_handle(multi, curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        const Transfer& transfer = transfers[i];
        StoreStatus& result = requests[i].status;
        // First, because these cases also end with a libcurl error, and the branches below would
        // mark the store down for them.
        if (transfer.download.tooLarge || transfer.download.noMemory || transfer.deadline.cut == Cut::Interrupted) {
            result = StoreStatus::Missing;
        } else if (!performed) {
            result = Unavailable("GET: libcurl failed");
        } else if (transfer.code != CURLE_OK) {
            result = Unavailable(Failure("GET", transfer.code, transfer.error, transfer.deadline.cut));
        } else if (status == 404) {
            result = StoreStatus::Missing;
        } else if (status != 200) {
            result = Unavailable("GET answered HTTP " + std::to_string(status));
        } else {
            result = StoreStatus::Ok;
        }
        // A cut transfer or an error page may have left bytes behind; no caller may take them for
        // a record.
        if (result != StoreStatus::Ok) requests[i].bytes.clear();
    }
}

StoreStatus HttpStore::Put(CacheKind kind, const std::string& name, std::string_view bytes) {
    // Missing here means only that nothing was stored; the store stays up.
    if (platform::InterruptSignal() != 0) return StoreStatus::Missing;
    if (Down() || !curl_ || !multi_) return Unavailable("cannot start libcurl");
    CURL* curl = static_cast<CURL*>(curl_);
    Deadline deadline{Clock::now(), timeoutSeconds_, true};
    Prepare(curl, Url(kind, name), &deadline);
    Upload upload{bytes};
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, Send);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    // Announces the length to the server and gives Progress the upload's total, so the deadline
    // covers the whole body from the start.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(putHeaders_));
    // Without a write function libcurl would print the answer's body on standard output.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    // Through the GETs' multi handle: its connections, and the same wait for interrupts.
    CURLM* multi = static_cast<CURLM*>(multi_);
    curl_multi_add_handle(multi, curl);
    const bool performed = Perform();
    CURLcode code = CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
    }
    curl_multi_remove_handle(multi, curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (deadline.cut == Cut::Interrupted) return StoreStatus::Missing;
    if (!performed) return Unavailable("PUT: libcurl failed");
    if (code != CURLE_OK) return Unavailable(Failure("PUT", code, error, deadline.cut));
    // Any 2xx will do: servers answer 201 for a new file and 204 for a replaced one, for example.
    if (status < 200 || status > 299) return Unavailable("PUT answered HTTP " + std::to_string(status));
    return StoreStatus::Ok;
}
