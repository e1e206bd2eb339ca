/*
 * Works out how many bytes are free for images, and reads a size given as text. AvailableMemory
 * asks two sources, the whole system and this process's control group, and combines their answers.
 * Both use 0 for no answer, so a group that has used up its limit is passed on as 1.
 */
#include "run/memory_budget.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {

bool ReadNumber(const std::string& path, uint64_t* value) {
    std::ifstream file(path);
    std::string text;
    // strtoull would accept a minus sign and wrap the value, so the first character must be a
    // digit.
    if (!(file >> text) || text.empty() || text[0] < '0' || text[0] > '9') return false;  // "max": no limit
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *value = number;
    return true;
}

// What the limit of this process's control group leaves, or 0 without a limit.
uint64_t GroupRoom() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        // "0::/path" for v2, "N:memory:/path" (or a list holding memory) for v1.
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        uint64_t limit = 0, usage = 0;
        // Lines are tried in turn, and one whose limit or usage can't be read falls through to the
        // next.
        if (controllers.empty()) {
            if (ReadNumber("/sys/fs/cgroup" + path + "/memory.max", &limit) &&
                ReadNumber("/sys/fs/cgroup" + path + "/memory.current", &usage)) {
                return limit > usage ? limit - usage : 1;
            }
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            // The added commas match whole names: "cpu,memory" becomes ",cpu,memory," and matches,
            // while "memory2" would not.
            const std::string folder = "/sys/fs/cgroup/memory" + path;
            // v1 reports "no limit" as a huge page-rounded number.
            if (ReadNumber(folder + "/memory.limit_in_bytes", &limit) && limit < (uint64_t{1} << 62) &&
                ReadNumber(folder + "/memory.usage_in_bytes", &usage)) {
                return limit > usage ? limit - usage : 1;
            }
        }
    }
    return 0;
}

uint64_t SystemAvailable() {
    std::ifstream info("/proc/meminfo");
    std::string key;
    uint64_t kilobytes = 0;
    std::string unit;
    while (info >> key >> kilobytes >> unit) {
        if (key == "MemAvailable:") return kilobytes * 1024;
    }
    return 0;
}

}  // namespace

uint64_t AvailableMemory() {
    const uint64_t system = SystemAvailable(), group = GroupRoom();
    // With one answer missing, max returns the other; with both missing the result is 0.
    if (system == 0 || group == 0) return std::max(system, group);
    return std::min(system, group);
}

bool ParseMemorySize(const std::string& text, uint64_t* bytes) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    int shift = 0;
    switch (*end) {
        case '\0': break;
        case 'k': case 'K': shift = 10; ++end; break;
        case 'm': case 'M': shift = 20; ++end; break;
        case 'g': case 'G': shift = 30; ++end; break;
        default: return false;
    }
    // Anything after the unit, as in "4GB", is refused. The shifted bound stops overflow: with G,
    // 17179869183 passes, while 17179869184 (2^34) would need 65 bits.
    if (*end != '\0' || number == 0 || number > (~0ULL >> shift)) return false;
    *bytes = static_cast<uint64_t>(number) << shift;
    return true;
}
