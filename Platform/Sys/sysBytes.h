// Byte helpers for every reader and writer of stored formats, the platform layers' included: little-endian loads and
// stores of 16, 32 and 64 bits (the formats are little-endian whatever the machine), and a bounded
// read cursor that refuses to read past the end of what it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Sys {

inline uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t LoadLE64(const uint8_t* p) { return uint64_t(LoadLE32(p)) | uint64_t(LoadLE32(p + 4)) << 32; }

inline void StoreLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void StoreLE64(uint8_t* p, uint64_t v) {
    StoreLE32(p, uint32_t(v));
    StoreLE32(p + 4, uint32_t(v >> 32));
}

// Reads fields one after another from a block of bytes. Every read checks the bytes that remain
// first: one that does not fit returns false and leaves both the cursor and the output untouched,
// so a reader answers truncated input with its error category instead of reading past the end.
class ByteReader {
public:
    ByteReader(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}

    size_t Position() const { return m_pos; }
    size_t Remaining() const { return m_size - m_pos; }
    bool AtEnd() const { return m_pos == m_size; }

    // Points at the next n bytes inside the block without copying them, and steps over them.
    bool ReadSpan(const uint8_t*& out, size_t n) {
        if (Remaining() < n) return false;
        out = m_data + m_pos;
        m_pos += n;
        return true;
    }
    bool ReadU8(uint8_t& out) {
        const uint8_t* p = nullptr;
        if (!ReadSpan(p, 1)) return false;
        out = *p;
        return true;
    }
    bool ReadU16(uint16_t& out) {
        const uint8_t* p = nullptr;
        if (!ReadSpan(p, 2)) return false;
        out = LoadLE16(p);
        return true;
    }
    bool ReadU32(uint32_t& out) {
        const uint8_t* p = nullptr;
        if (!ReadSpan(p, 4)) return false;
        out = LoadLE32(p);
        return true;
    }
    bool ReadU64(uint64_t& out) {
        const uint8_t* p = nullptr;
        if (!ReadSpan(p, 8)) return false;
        out = LoadLE64(p);
        return true;
    }
    // Copies n bytes out.
    bool ReadBytes(void* out, size_t n) {
        const uint8_t* p = nullptr;
        if (!ReadSpan(p, n)) return false;
        if (n) std::memcpy(out, p, n);
        return true;
    }
    bool Skip(size_t n) {
        const uint8_t* p = nullptr;
        return ReadSpan(p, n);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace Sys
