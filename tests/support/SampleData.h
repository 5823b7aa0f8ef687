// Deterministic sample bytes for codec tests and benchmarks: noise, zeros and text-like data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// Bytes of a fixed linear congruential sequence: incompressible.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return out;
}

// Script-like lines from a small vocabulary with varying numbers: compresses like real data files.
inline std::vector<uint8_t> TextLikeBytes(size_t n, uint32_t seed = 7) {
    static const char* const kWords[] = {"local", "function", "end", "return", "if", "then", "else",
                                         "self", "entity", "Tree", "position", "=", "nil", "for",
                                         "in", "pairs(", ")", "Building", "Storage", "--", "\n"};
    std::vector<uint8_t> out;
    out.reserve(n);
    uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1664525u + 1013904223u;
        std::string word = kWords[(x >> 16) % (sizeof(kWords) / sizeof(kWords[0]))];
        if ((x >> 8) % 5 == 0) word += std::to_string((x >> 4) % 1000);
        word += ' ';
        for (char c : word) {
            if (out.size() == n) break;
            out.push_back(uint8_t(c));
        }
    }
    return out;
}

}  // namespace TestSupport
