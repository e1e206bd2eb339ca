// SHA-256 through OpenSSL's EVP interface, written as 64 lowercase hex digits: the names of the
// cache's blobs and keys. Sha256 hashes pieces fed one after another; the functions hash one text
// or one file's bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::string_view bytes);
    std::string FinishHex();  // once; the object is spent afterwards

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

std::string Sha256Hex(std::string_view bytes);
// False when the file cannot be read to its end, is no regular file (opened without blocking, so a
// FIFO holds nothing) or grows while it is read.
bool Sha256OfFile(const std::string& path, std::string* hex);
// True for 64 lowercase hex digits, the only digest text the cache accepts from anywhere.
bool IsDigestText(std::string_view text);
