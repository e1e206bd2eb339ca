// Test support: an X server of our own (Xvfb) on a free display number, and finding a top-level
// window by its title there and pressing Escape in it, over xcb.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

// An X server of our own on a free display number; display() is empty when none could start.
class Xvfb {
public:
    // Xvfb picks a free display itself; when several servers start at once, one may lose the race
    // for a display and give up, so a few attempts are made.
    Xvfb() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
            Start();
            if (!display_.empty() && !Reachable()) Stop();
        }
    }
    ~Xvfb() { Stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }
    // Whether the server is still running.
    bool Running() const { return server_ && server_->Running(); }

private:
    bool Reachable() const {
        xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
        const bool ok = !xcb_connection_has_error(connection);
        xcb_disconnect(connection);
        return ok;
    }

    void Stop() {
        if (server_) {
            server_->Signal(SIGTERM);
            server_->Wait();
        }
        server_.reset();
        display_.clear();
    }

    void Start() {
        // The server writes its display number into the write end, the one descriptor it inherits.
        int numbers[2];
        if (::pipe2(numbers, O_CLOEXEC) != 0) return;
        ::fcntl(numbers[1], F_SETFD, 0);
        // -noreset: without it the server resets when its last client leaves, and a client that
        // connects meanwhile is refused.
        ChildOptions options;
        options.out = options.err = ChildStream::kInherit;
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(numbers[1]), "-nolisten", "tcp",
                                     "-noreset", "-screen", "0", "1024x768x24"},
            options);
        ::close(numbers[1]);
        char text[32] = {};
        ssize_t n;
        do {
            n = ::read(numbers[0], text, sizeof text - 1);
        } while (n < 0 && errno == EINTR);
        ::close(numbers[0]);
        if (n > 0 && text[0] >= '0' && text[0] <= '9') {
            display_ = ":" + std::string(text, static_cast<size_t>(n - (text[n - 1] == '\n' ? 1 : 0)));
        } else {
            Stop();
        }
    }

    // Mutable: asking whether it still runs collects its end.
    mutable std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

// The environment changes that send a child's windows to display.
inline std::map<std::string, std::string> OnDisplay(const std::string& display) {
    return {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
}

inline std::string WindowName(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    if (reply == nullptr) return "";
    std::string name(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return name;
}

inline xcb_window_t FindWindow(xcb_connection_t* connection, xcb_window_t parent, const std::string& title) {
    if (WindowName(connection, parent) == title) return parent;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
    if (tree == nullptr) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    xcb_window_t found = 0;
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
        found = FindWindow(connection, children[i], title);
    }
    std::free(tree);
    return found;
}

// Waits for the window with this title on display and presses Escape in it, again and again
// until giveUp (a window can exist before it takes keys, so one early press may be lost); false if
// it never appeared within 30 seconds.
inline bool PressEscapeInWindow(const std::string& display, const std::string& title, const std::atomic<bool>& giveUp) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    bool pressed = false;
    for (int attempt = 0; attempt < 300 && !giveUp; ++attempt) {
        const xcb_window_t dialog = FindWindow(connection, screen->root, title);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (dialog == 0) continue;
        constexpr uint8_t kEscapeKeycode = 9;
        for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t key{};
            key.response_type = type;
            key.detail = kEscapeKeycode;
            key.root = screen->root;
            key.event = dialog;
            key.same_screen = 1;
            xcb_send_event(connection, 1, dialog, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&key));
        }
        xcb_flush(connection);
        pressed = true;
    }
    xcb_disconnect(connection);
    return pressed;
}

// Waits up to the limit for a window with this title on display; *why says what went wrong.
inline bool WaitForWindow(const std::string& display, const std::string& title, std::chrono::seconds limit,
                          std::string* why) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (const int error = xcb_connection_has_error(connection)) {
        *why = "cannot connect to " + display + ": xcb error " + std::to_string(error);
        xcb_disconnect(connection);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        found = FindWindow(connection, screen->root, title) != 0;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!found) *why = "no window \"" + title + "\" on " + display;
    xcb_disconnect(connection);
    return found;
}

}  // namespace testsupport
