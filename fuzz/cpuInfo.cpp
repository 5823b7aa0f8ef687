// The processor description parser over arbitrary /proc/cpuinfo text.
#include <cstdint>
#include <cstring>

#include "QAR/crCPUInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QAR::CPUInfo info;
    QAR::ParseCPUInfo(reinterpret_cast<const char*>(data), size, info);
    if (std::strlen(info.vendor) > 16 || std::strlen(info.name) > 48) __builtin_trap();
    (void)QAR::GetCPUName(info);
    return 0;
}
