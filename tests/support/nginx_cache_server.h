// Test support: Debian's nginx as a Bazel-style HTTP cache (WebDAV PUT into a root folder, GET
// back), on 127.0.0.1 at a free port, with its configuration, logs, temporary files and data in a
// temporary folder of its own. By default one process (no master), so Freeze stops the server
// whole, as an overloaded machine would, and Stop ends it; benchmarks ask for worker processes. The
// server ends with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// A port nothing listens on at the moment of asking.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class NginxCacheServer {
public:
    // workers 0: the one process serves (Freeze stops it); N: a master and N worker processes.
    explicit NginxCacheServer(int workers = 0) : port_(FreeLoopbackPort()) {
        const std::string d = dir_.str();
        std::filesystem::create_directories(dir_ / "data");
        std::string conf;
        // PUT needs a worker user that owns the root; as root, root itself.
        if (::geteuid() == 0) conf += "user root;\n";
        conf += "daemon off;\n";
        conf += workers == 0 ? "master_process off;\nworker_processes 1;\n"
                             : "worker_processes " + std::to_string(workers) + ";\n";
        conf += "pid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\n";
        conf += "events { worker_connections 256; }\n";
        conf += "http {\n  access_log " + d + "/access.log;\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            conf += std::string("  ") + kind + "_temp_path " + d + "/" + kind + ";\n";
        }
        conf += "  client_max_body_size 0;\n";
        conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + d + "/data;\n";
        conf += "    location / {\n      dav_methods PUT DELETE;\n      create_full_put_path on;\n";
        conf += "      dav_access user:rw group:r all:r;\n    }\n";
        // Below RefusingUrl, reads find nothing and writes are refused (405), as a misconfigured cache's.
        conf += "    location /refusing/ {\n    }\n  }\n}\n";
        WriteFile(dir_ / "nginx.conf", conf);
        ChildOptions options;
        options.out = ChildStream::kNull;
        options.err = ChildStream::kNull;
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/nginx", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
            options);
        for (int i = 0; i < 500 && !Accepts(port_); ++i) {
            if (!server_->Running()) throw std::runtime_error("nginx ended: " + ReadFile(dir_ / "error.log"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!Accepts(port_)) throw std::runtime_error("nginx does not answer on its port");
    }
    ~NginxCacheServer() {
        Thaw();
        Stop();
    }
    NginxCacheServer(const NginxCacheServer&) = delete;
    NginxCacheServer& operator=(const NginxCacheServer&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string RefusingUrl() const { return Url() + "/refusing"; }
    std::string DataRoot() const { return dir_ / "data"; }  // holds ac/ and cas/
    void Stop() {
        if (!server_) return;
        server_->Signal(SIGTERM);
        server_->Wait(std::chrono::seconds(10));
        server_.reset();
    }
    void Freeze() {
        if (server_) server_->Signal(SIGSTOP);
    }
    void Thaw() {
        if (server_) server_->Signal(SIGCONT);
    }

private:
    TempDir dir_;
    int port_;
    std::unique_ptr<ChildProcess> server_;
};

}  // namespace testsupport
