// The memory a run may give its images at once: what the system has available (MemAvailable of
// /proc/meminfo) or, when this process's control group sets a limit (cgroup v2 memory.max or v1
// memory.limit_in_bytes), what the group leaves, whichever is less. 0 when neither can be read.
#pragma once

#include <cstdint>
#include <string>

uint64_t AvailableMemory();

// "4096", "512K", "300M", "4G" (powers of 1024; a lower-case letter too). False for anything else.
bool ParseMemorySize(const std::string& text, uint64_t* bytes);
