// The process start time's reader over arbitrary /proc/<pid>/stat text.
#include <cstdint>
#include <string_view>

#include "Platform/Sys/sysProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t ticks = Sys::StartTicksFromStatLine(std::string_view(reinterpret_cast<const char*>(data), size));
    // Either no start time or one whose milliseconds still fit in 64 bits.
    if (ticks < -1 || ticks > INT64_MAX / 1000) __builtin_trap();
    return 0;
}
