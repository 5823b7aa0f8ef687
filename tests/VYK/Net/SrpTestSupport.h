// Helpers of the login tests: bytes as hexadecimal text and back, and the built-in groups' bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "VYK/Net/srpBytes.h"
#include "VYK/Net/srpGroups.h"

namespace SrpTest {

inline std::string Hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}
inline std::string Hex(std::string_view bytes) { return Hex(VYK::AsSrpView(bytes)); }

inline std::string Unhex(std::string_view text) {
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(char(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

inline const VYK::SrpBuiltinGroupEntry& Group(size_t index) { return *VYK::SrpBuiltinGroup(index); }

}  // namespace SrpTest
