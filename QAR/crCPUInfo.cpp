// Processor identification from /proc/cpuinfo.
#include "QAR/crCPUInfo.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "QAR/crString.h"

namespace QAR {

namespace {

constexpr size_t kMaxRead = 64 * 1024;  // the first processor's block is far shorter

// The result is a view into the caller's text, so it lives only as long as that text does.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// N comes from the array itself; cutting to N - 1 bytes keeps room for the terminator, so a
// 17-byte field holds at most 16 characters.
template <size_t N>
void CopyField(char (&field)[N], std::string_view value) {
    const size_t n = value.size() < N - 1 ? value.size() : N - 1;
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

// Whole megahertz from a decimal text such as "2400.000", without the locale's number rules.
uint32_t ParseMHz(std::string_view value) {
    // Before each step v is at most 0xFFFFFFFF, so v * 10 + 9 cannot overflow 64 bits. "2400.000"
    // stops at the dot and gives 2400; text without leading digits gives 0.
    uint64_t v = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xFFFFFFFFu) return 0;
    }
    return static_cast<uint32_t>(v);
}

}  // namespace

void ParseCPUInfo(const char* text, size_t size, CPUInfo& info) {
    std::memset(&info, 0, sizeof info);
    // A null text counts as empty whatever size says, which leaves the record cleared.
    std::string_view rest(text ? text : "", text ? size : 0);
    bool seenField = false;
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        // A last line without a newline makes eol npos: substr then takes all that is left, and
        // rest becomes empty, which ends the loop.
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        if (Trim(line).empty()) {
            if (seenField) break;  // end of the first processor's block
            continue;
        }
        seenField = true;
        // Splits at the first colon, so further colons stay in the value.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (key == "vendor_id")
            CopyField(info.vendor, value);
        else if (key == "model name")
            CopyField(info.name, value);
        else if (key == "cpu MHz")
            info.mhz = ParseMHz(value);
    }
}

void ReadCPUInfo(CPUInfo& info) {
    // Cleared before the open, since the early return below skips the clearing in ParseCPUInfo.
    std::memset(&info, 0, sizeof info);
    FILE* f = std::fopen("/proc/cpuinfo", "rb");
    if (!f) return;
    std::string text;
    char buffer[4096];
    size_t n;
    while (text.size() < kMaxRead && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    ParseCPUInfo(text.data(), text.size(), info);
}

// With vendor "GenuineIntel" and no name this gives "Intel unknown family and model".
std::string GetCPUName(const CPUInfo& info) {
    if (info.name[0]) return info.name;
    return std::string(GetCPUVendorName(info)) + " " + GetCPUModelText(info);
}

const char* GetCPUVendorName(const CPUInfo& info) {
    if (EqualNoCase(info.vendor, "AuthenticAMD")) return "AMD";
    if (EqualNoCase(info.vendor, "CyrixInstead")) return "Cyrix";
    if (EqualNoCase(info.vendor, "GenuineIntel")) return "Intel";
    return "Unknown processor";
}

// Recognises an unknown vendor by GetCPUVendorName's fallback text, so both literals must change
// together.
const char* GetCPUModelText(const CPUInfo& info) {
    return std::strcmp(GetCPUVendorName(info), "Unknown processor") == 0 ? "" : "unknown family and model";
}

uint32_t GetCPUClockMHz(const CPUInfo& info) { return info.mhz; }

}  // namespace QAR
