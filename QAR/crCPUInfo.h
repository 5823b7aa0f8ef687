// Processor identification for the log header, scripts and the renderer: vendor, name and clock
// of the first processor, read from /proc/cpuinfo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QAR {

struct CPUInfo {
    char vendor[16 + 1];  // "GenuineIntel", "AuthenticAMD", ...
    char name[48 + 1];    // "Intel(R) Core(TM) ..." or empty
    uint32_t mhz;
};

// Clears the record and fills it from the system; it stays clear when nothing can be read.
void ReadCPUInfo(CPUInfo& info);
// Clears the record and fills it from the text of /proc/cpuinfo (first processor only): the
// "vendor_id", "model name" and "cpu MHz" lines. Vendor and name are cut to their field sizes.
void ParseCPUInfo(const char* text, size_t size, CPUInfo& info);

// The name when there is one, else "<vendor word> <model text>".
std::string GetCPUName(const CPUInfo& info);
// "AMD", "Cyrix", "Intel" by vendor identifier (ignoring case), else "Unknown processor".
const char* GetCPUVendorName(const CPUInfo& info);
// "unknown family and model" for the three known vendors, else empty.
const char* GetCPUModelText(const CPUInfo& info);
uint32_t GetCPUClockMHz(const CPUInfo& info);

}  // namespace QAR
