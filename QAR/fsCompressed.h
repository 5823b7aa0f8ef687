// Page-compressed files: a logical file cut into pages of fixed size, each compressed on its own
// behind a header and a table of page offsets, so any offset can be read or rewritten while one page
// is held uncompressed. Also the bit writer shared by the LZSS and LZIS codecs.
#pragma once

#include <cstdint>

namespace QAR {

// Packs fields most significant bit first into a byte buffer of fixed capacity.
class MsbBitWriter {
public:
    MsbBitWriter(uint8_t* out, uint32_t capacity) : m_out(out), m_limit(uint64_t(capacity) * 8) {}

    // Appends the low count (0..32) bits of value; false, writing nothing, when they do not fit.
    bool Put(uint32_t value, int count) {
        if (m_bits + uint64_t(count) > m_limit) return false;
        m_acc = (m_acc << count) | (uint64_t(value) & ((uint64_t(1) << count) - 1));
        m_accBits += count;
        m_bits += uint64_t(count);
        while (m_accBits >= 8) {
            m_accBits -= 8;
            m_out[m_byte++] = uint8_t(m_acc >> m_accBits);
        }
        return true;
    }
    // Pads the last byte with zero bits; the number of bytes that hold a bit.
    uint32_t Finish() {
        if (m_accBits) m_out[m_byte++] = uint8_t(m_acc << (8 - m_accBits));
        m_accBits = 0;
        return m_byte;
    }

private:
    uint8_t* m_out;
    uint64_t m_limit;
    uint64_t m_bits = 0;
    uint64_t m_acc = 0;
    int m_accBits = 0;
    uint32_t m_byte = 0;
};

}  // namespace QAR
