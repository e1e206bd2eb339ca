/*
 * Turns module addresses into symbol names and source lines. LookUpFrames makes two passes: the
 * first finds each frame's symbol through ElfFile and notes which frames belong to which module,
 * and the second runs addr2line once per module and spreads its output lines back over those
 * frames by position. When addr2line cannot run or its output does not match, haveLine stays false
 * and the symbol names are still returned.
 */
#include "crash/symbolizer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "crash/elf_file.h"

namespace crash {
namespace {

constexpr size_t kMaxText = 1000;
constexpr int kAddr2lineSeconds = 15;
constexpr const char* kAddr2linePaths[] = {"/usr/bin/addr2line", "/bin/addr2line"};

std::string Demangled(const char* name) {
    int status = 0;
    // __cxa_demangle allocates with malloc, hence the free deleter. A name that is not mangled,
    // such as main, gives a nonzero status and is kept as it is.
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    std::string text = status == 0 && plain ? plain.get() : name;
    if (text.size() > kMaxText) text.resize(kMaxText);
    return text;
}

const char* Addr2linePath() {
    for (const char* path : kAddr2linePaths) {
        if (::access(path, X_OK) == 0) return path;
    }
    return nullptr;
}

// Runs addr2line on one module for the given addresses; one output line per address, or none at
// all when it cannot run.
std::vector<std::string> RunAddr2line(const std::string& module, const std::vector<uint64_t>& addresses) {
    const char* program = Addr2linePath();
    if (program == nullptr) return {};
    std::vector<std::string> arguments = {"addr2line", "-e", module};
    for (const uint64_t address : addresses) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", address);
        arguments.emplace_back(hex);
    }
    std::vector<char*> argv;
    // These pointers refer into the strings of arguments, which must not grow or change from here
    // until the exec.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // This is the child's whole environment; the C locale keeps the output in the untranslated
    // form that ParseAddr2lineLine expects.
    char localeC[] = "LC_ALL=C";
    char* environment[] = {localeC, nullptr};

    int output[2];
    // O_CLOEXEC closes both pipe ends when addr2line starts; the dup2 copy on standard output does
    // not carry the flag and stays open.
    if (::pipe2(output, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(output[0]);
        ::close(output[1]);
        return {};
    }
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::execve(program, argv.data(), environment);
        ::_exit(127);
    }
    ::close(output[1]);
    std::string text;
    timespec started{};
    ::clock_gettime(CLOCK_MONOTONIC, &started);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // Counted in whole seconds: 4 s in, (15 - 4) * 1000 = 11000 ms remain for the next wait.
        const long left = (kAddr2lineSeconds - (now.tv_sec - started.tv_sec)) * 1000;
        pollfd wait{output[0], POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) == 0) {
            ::kill(child, SIGKILL);
            break;
        }
        char chunk[4096];
        const ssize_t n = ::read(output[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(output[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        lines.push_back(text.substr(begin, end - begin));
    }
    // Without exactly one line per address there is no telling which line belongs to which frame,
    // so the lot is dropped.
    if (lines.size() != addresses.size()) return {};
    return lines;
}

}  // namespace

bool ParseAddr2lineLine(const std::string& text, std::string* file, uint32_t* line) {
    // From "/src/a.cpp:42 (discriminator 3)" this keeps "/src/a.cpp:42". Splitting at the last
    // colon then gives "/src/a.cpp" and "42", and leaves other colons in the path alone.
    std::string location = text.substr(0, text.find(" (discriminator"));
    const size_t colon = location.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string name = location.substr(0, colon);
    const std::string number = location.substr(colon + 1);
    // strtoul would accept a sign or leading spaces, so anything but digits is refused first.
    if (name == "??" || number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::strtoul(number.c_str(), nullptr, 10);
    if (value == 0 || value > UINT32_MAX) return false;
    *file = name.size() > kMaxText ? name.substr(0, kMaxText) : name;
    *line = static_cast<uint32_t>(value);
    return true;
}

std::vector<FrameSymbol> LookUpFrames(const std::vector<FrameAddress>& frames) {
    std::vector<FrameSymbol> symbols(frames.size());
    std::map<std::string, std::vector<size_t>> byModule;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameAddress& frame = frames[i];
        // When a call is the last instruction of a function, its return address already belongs to
        // whatever follows, so one byte less is looked up: 0x1200 becomes 0x11ff. Address 0 is
        // left alone, as subtracting would wrap round.
        const uint64_t lookup = frame.address - (frame.returnAddress && frame.address > 0 ? 1 : 0);
        ElfFile file(frame.module.c_str());
        char name[4096];
        uint64_t start = 0;
        if (file.SymbolOf(lookup, name, sizeof name, &start)) {
            symbols[i].haveSymbol = true;
            symbols[i].name = Demangled(name);
            // Measured from the address itself, not the reduced one: with a symbol starting at
            // 0x1000, 0x1200 gives 0x200.
            symbols[i].displacement = frame.address - start;
        }
        byModule[frame.module].push_back(i);
    }
    for (const auto& [module, indices] : byModule) {
        std::vector<uint64_t> addresses;
        for (const size_t i : indices) addresses.push_back(frames[i].address - (frames[i].returnAddress ? 1 : 0));
        const std::vector<std::string> lines = RunAddr2line(module, addresses);
        // lines is either empty or matches indices one for one, so k selects the right frame.
        for (size_t k = 0; k < lines.size(); ++k) {
            FrameSymbol& symbol = symbols[indices[k]];
            symbol.haveLine = ParseAddr2lineLine(lines[k], &symbol.file, &symbol.line);
        }
    }
    return symbols;
}

}  // namespace crash
