/*
 * Computes SHA-256 through OpenSSL's EVP interface and writes it as lower-case hex. A Sha256
 * object takes its input in any number of Update calls and then one FinishHex, which ends the
 * computation; the helpers run that sequence over a string and over a file read in blocks.
 */
#include "store/digest.h"

#include <openssl/evp.h>

#include <cstdio>

#include "platform/bounded_read.h"
#include "platform/descriptors.h"

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

namespace {

// Fetched once: naming the algorithm at each start looks it up in the providers again.
const EVP_MD* Sha256Method() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) { EVP_DigestInit_ex(context_->md, Sha256Method(), nullptr); }

// Defaulted here, where Context is complete, as the unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) { EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()); }

std::string Sha256::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xAF gives 'a' then 'f', and the 32 bytes of a SHA-256 give 64
        // characters.
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

std::string Sha256Hex(std::string_view bytes) {
    Sha256 sha;
    sha.Update(bytes);
    return sha.FinishHex();
}

bool Sha256OfFile(const std::string& path, std::string* hex) {
    uint64_t size = 0;
    platform::BoundedRead why;
    int fd = platform::OpenRegularFile(path, &size, &why);
    if (fd < 0) return false;
    Sha256 sha;
    char buffer[1 << 16];
    uint64_t total = 0;
    int64_t n = 0;
    while ((n = platform::ReadSome(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0) break;
        total += static_cast<uint64_t>(n);
        if (total > size) break;  // growing while read: not the bytes of one moment
        sha.Update(std::string_view(buffer, static_cast<size_t>(n)));
    }
    platform::CloseDescriptor(&fd);
    // A read error leaves n negative, and a file that shrank ends with total below size: 100 bytes
    // at opening but 90 read gives false, with *hex untouched.
    const bool whole = n == 0 && total == size;
    if (whole) *hex = sha.FinishHex();
    return whole;
}

// Accepts just the form FinishHex writes, so upper-case digits are refused.
bool IsDigestText(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}
