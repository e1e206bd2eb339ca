/*
 * Carries cache records over HTTP with one libcurl handle per store. Get and Put each call Prepare
 * first, then add their own options and callbacks, perform the transfer and turn the outcome into
 * a StoreStatus. The callbacks work on Download and Upload objects on the stack of Get or Put,
 * which stay valid because curl_easy_perform returns only when the transfer is over.
 */
#include "cache/http_store.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

struct Download {
    std::string* bytes;
    uint64_t maxBytes;
    bool tooLarge = false;
};

size_t Receive(char* data, size_t size, size_t count, void* user) {
    auto* download = static_cast<Download*>(user);
    const size_t n = size * count;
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

// Each call hands over the next part and shortens rest: 100000 bytes through a 65536-byte buffer
// go as 65536, then 34464.
size_t Send(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const size_t n = std::min(size * count, upload->rest.size());
    std::memcpy(buffer, upload->rest.data(), n);
    upload->rest.remove_prefix(n);
    return n;
}

// Without a write callback libcurl would print the server's answer to stdout.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

std::string Failure(const char* what, CURLcode code, const char* detail) {
    // The error buffer stays empty when libcurl has no details; the general text for the code is
    // used then.
    std::string text = std::string(what) + ": " + (detail[0] ? detail : curl_easy_strerror(code));
    return text;
}

}  // namespace

HttpStore::HttpStore(std::string baseUrl, int timeoutSeconds) : base_(std::move(baseUrl)), timeoutSeconds_(timeoutSeconds) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
    static std::once_flag global;
    // Global setup runs once, before the first handle is made, however many stores a process
    // opens.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
}

HttpStore::~HttpStore() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

std::string HttpStore::Url(CacheKind kind, const std::string& name) const {
    return base_ + "/" + KindFolder(kind) + "/" + name;
}

void HttpStore::Prepare(const std::string& url) {
    CURL* curl = static_cast<CURL*>(curl_);
    // Clears the last request's options, among them pointers to its locals, but keeps the open
    // connection for reuse.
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
    // This text sticks only when the handle is missing; a store already down keeps its first
    // problem.
    if (Down() || !curl_) return Unavailable("cannot start libcurl");
    CURL* curl = static_cast<CURL*>(curl_);
    Prepare(Url(kind, name));
    bytes->clear();
    Download download{bytes, maxBytes};
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Must come before the check of code: the 0 from Receive makes libcurl report a write error,
    // which would otherwise mark the store down.
    if (download.tooLarge) return StoreStatus::Missing;
    if (code != CURLE_OK) return Unavailable(Failure("GET", code, error));
    if (status == 404) return StoreStatus::Missing;
    if (status != 200) return Unavailable("GET answered HTTP " + std::to_string(status));
    return StoreStatus::Ok;
}

StoreStatus HttpStore::Put(CacheKind kind, const std::string& name, std::string_view bytes) {
    if (Down() || !curl_) return Unavailable("cannot start libcurl");
    CURL* curl = static_cast<CURL*>(curl_);
    Prepare(Url(kind, name));
    Upload upload{bytes};
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, Send);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    // With the size known, libcurl can announce it in a Content-Length header.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) return Unavailable(Failure("PUT", code, error));
    // Servers may answer a stored record with 200, 201 or 204, so the whole 2xx range passes.
    if (status < 200 || status > 299) return Unavailable("PUT answered HTTP " + std::to_string(status));
    return StoreStatus::Ok;
}
