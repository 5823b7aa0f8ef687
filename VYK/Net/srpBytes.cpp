// Byte strings of the password logins.
#include "VYK/Net/srpBytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace VYK {

// Keeps the login byte strings zero-terminated and wipes what they leave behind. The setters first
// call Reserve, then write the bytes, the new length and the terminating zero. A capacity of 0
// means that m_data points to the shared s_empty, which must be neither wiped nor released.
// Reserve allocates even for length 0 on a new string, so the setters write their terminator into
// a block of the string's own.
void SrpWipe(void* data, size_t size) {
    if (size) explicit_bzero(data, size);
}

const SrpBytes::Allocator SrpBytes::kHeap{[](size_t size) { return std::malloc(size); },
                                          [](void* block) { std::free(block); }};
uint8_t SrpBytes::s_empty[1] = {0};

SrpBytes::~SrpBytes() {
    if (m_capacity == 0) return;
    SrpWipe(m_data, m_capacity);
    m_allocator.release(m_data);
}

bool SrpBytes::Reserve(size_t needed) {
    // Strictly less, because the terminating zero needs one byte more: at capacity 6, a need of 6
    // regrows to max(7, 12, 4) = 12.
    if (needed < m_capacity) return true;
    // Doubling keeps appends to the hash inputs linear; 4 bytes is the least worth a block.
    const size_t capacity = std::max({needed + 1, m_capacity * 2, size_t{4}});
    // The old block is wiped and released only after this succeeds, so a failed allocation leaves
    // the string as it was.
    uint8_t* data = static_cast<uint8_t*>(m_allocator.allocate(capacity));
    if (!data) return false;
    std::memcpy(data, m_data, m_length + 1);
    if (m_capacity) {
        SrpWipe(m_data, m_capacity);
        m_allocator.release(m_data);
    }
    m_data = data;
    m_capacity = capacity;
    return true;
}

bool SrpBytes::Set(SrpView bytes) {
    if (!Reserve(bytes.size())) return false;
    if (!bytes.empty()) std::memmove(m_data, bytes.data(), bytes.size());
    if (bytes.size() < m_length) SrpWipe(m_data + bytes.size(), m_length - bytes.size());
    m_length = bytes.size();
    m_data[m_length] = 0;
    return true;
}

bool SrpBytes::SetText(const char* text) { return Set({reinterpret_cast<const uint8_t*>(text), std::strlen(text)}); }

bool SrpBytes::SetLength(size_t length) {
    if (!Reserve(length)) return false;
    if (length > m_length)
        std::memset(m_data + m_length, 0, length - m_length);
    else if (length < m_length)
        SrpWipe(m_data + length, m_length - length);
    m_length = length;
    m_data[m_length] = 0;
    return true;
}

bool SrpBytes::Append(SrpView bytes) {
    if (bytes.empty()) return true;
    if (!Reserve(m_length + bytes.size())) return false;
    std::memcpy(m_data + m_length, bytes.data(), bytes.size());
    m_length += bytes.size();
    m_data[m_length] = 0;
    return true;
}

void SrpBytes::Clear() {
    if (m_capacity == 0) return;
    SrpWipe(m_data, m_capacity);
    m_length = 0;
}

}  // namespace VYK
