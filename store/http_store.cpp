#include "store/http_store.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Download {
    std::string* bytes = nullptr;
    uint64_t maxBytes = 0;
    void* curl = nullptr;
    bool tooLarge = false;
    bool sized = false;
};

size_t Receive(char* data, size_t size, size_t count, void* user) {
    auto* download = static_cast<Download*>(user);
    const size_t n = size * count;
    // Room for the length the answer gives, within what is accepted, saves growing as it comes.
    if (!download->sized) {
        download->sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(static_cast<CURL*>(download->curl), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length > 0 && static_cast<uint64_t>(length) <= download->maxBytes) {
            download->bytes->reserve(static_cast<size_t>(length));
        }
    }
    if (download->bytes->size() + n > download->maxBytes) {
        download->tooLarge = true;
        return 0;  // ends the transfer
    }
    download->bytes->append(data, n);
    return n;
}

struct Upload {
    std::string_view rest;
};

size_t Send(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const size_t n = std::min(size * count, upload->rest.size());
    std::memcpy(buffer, upload->rest.data(), n);
    upload->rest.remove_prefix(n);
    return n;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

std::string Failure(const char* what, CURLcode code, const char* detail) {
    std::string text = std::string(what) + ": " + (detail[0] ? detail : curl_easy_strerror(code));
    return text;
}

}  // namespace

HttpStore::HttpStore(std::string baseUrl, int timeoutSeconds) : base_(std::move(baseUrl)), timeoutSeconds_(timeoutSeconds) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
    multi_ = curl_multi_init();
    putHeaders_ = curl_slist_append(nullptr, "Expect:");
}

HttpStore::~HttpStore() {
    for (void* handle : getHandles_) {
        curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(handle));
        curl_easy_cleanup(static_cast<CURL*>(handle));
    }
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_slist_free_all(static_cast<curl_slist*>(putHeaders_));
}

std::string HttpStore::Url(CacheKind kind, const std::string& name) const {
    return base_ + "/" + KindFolder(kind) + "/" + name;
}

void HttpStore::Prepare(void* handle, const std::string& url) {
    CURL* curl = static_cast<CURL*>(handle);
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutSeconds_));
    // A transfer below one byte a second for the timeout is a stalled server.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeoutSeconds_));
}

StoreStatus HttpStore::Get(CacheKind kind, const std::string& name, uint64_t maxBytes, std::string* bytes) {
    StoreRequest request{kind, name, maxBytes};
    GetAll(std::span<StoreRequest>(&request, 1));
    *bytes = std::move(request.bytes);
    return request.status;
}

// Each request on a handle of its own in one multi handle, whose connections stay open between
// calls: up to kParallelGets requests go out at once, each over a connection of its own.
void HttpStore::GetAll(std::span<StoreRequest> requests) {
    constexpr size_t kParallelGets = 8;
    while (requests.size() > kParallelGets) {
        GetAll(requests.first(kParallelGets));
        requests = requests.subspan(kParallelGets);
    }
    CURLM* multi = static_cast<CURLM*>(multi_);
    while (multi && getHandles_.size() < requests.size()) {
        CURL* handle = curl_easy_init();
        if (!handle) break;
        getHandles_.push_back(handle);
    }
    if (Down() || !multi || getHandles_.size() < requests.size()) {
        for (StoreRequest& request : requests) request.status = Unavailable("cannot start libcurl");
        return;
    }
    struct Transfer {
        Download download;
        char error[CURL_ERROR_SIZE] = "";
        CURLcode code = CURLE_FAILED_INIT;
    };
    std::vector<Transfer> transfers(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        StoreRequest& request = requests[i];
        request.bytes.clear();
        CURL* curl = static_cast<CURL*>(getHandles_[i]);
        transfers[i].download.bytes = &request.bytes;
        transfers[i].download.maxBytes = request.maxBytes;
        transfers[i].download.curl = curl;
        Prepare(curl, Url(request.kind, request.name));
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfers[i].error);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Receive);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfers[i].download);
        curl_multi_add_handle(multi, curl);
    }
    int running = 0;
    do {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running > 0 && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    } while (running > 0);
    int left = 0;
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
        if (transfer.download.tooLarge) {
            result = StoreStatus::Missing;
        } else if (transfer.code != CURLE_OK) {
            result = Unavailable(Failure("GET", transfer.code, transfer.error));
        } else if (status == 404) {
            result = StoreStatus::Missing;
        } else if (status != 200) {
            result = Unavailable("GET answered HTTP " + std::to_string(status));
        } else {
            result = StoreStatus::Ok;
        }
    }
}

StoreStatus HttpStore::Put(CacheKind kind, const std::string& name, std::string_view bytes) {
    if (Down() || !curl_) return Unavailable("cannot start libcurl");
    CURL* curl = static_cast<CURL*>(curl_);
    Prepare(curl, Url(kind, name));
    Upload upload{bytes};
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, Send);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(putHeaders_));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) return Unavailable(Failure("PUT", code, error));
    if (status < 200 || status > 299) return Unavailable("PUT answered HTTP " + std::to_string(status));
    return StoreStatus::Ok;
}
