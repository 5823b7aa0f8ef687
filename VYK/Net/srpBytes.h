// Byte strings of the password logins: growable, always followed by a zero byte so they read as
// text, and overwritten with zeros before their memory goes back, since most of them hold secrets
// (salts, keys, proofs). Also the wiping helper that the numbers and hash states use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace VYK {

// Bytes passed into the login code; never owned.
using SrpView = std::span<const uint8_t>;

inline SrpView AsSrpView(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Overwrites memory in a way the optimiser may not drop.
void SrpWipe(void* data, size_t size);

class SrpBytes {
public:
    // Where a string's memory comes from; the standard heap unless another is given.
    struct Allocator {
        void* (*allocate)(size_t size);
        void (*release)(void* block);
    };
    static const Allocator kHeap;

    SrpBytes() : SrpBytes(kHeap) {}
    explicit SrpBytes(const Allocator& allocator) : m_allocator(allocator) {}
    // Wipes the whole capacity before it is released.
    ~SrpBytes();
    SrpBytes(const SrpBytes&) = delete;
    SrpBytes& operator=(const SrpBytes&) = delete;

    // Each returns false only when memory runs out; the string is then unchanged.
    [[nodiscard]] bool Set(SrpView bytes);
    // The bytes before the terminating zero.
    [[nodiscard]] bool SetText(const char* text);
    // Shrinking cuts; growing fills with zero bytes.
    [[nodiscard]] bool SetLength(size_t length);
    [[nodiscard]] bool Append(SrpView bytes);
    // Wipes and empties the string, keeping its memory.
    void Clear();

    const uint8_t* Data() const { return m_data; }
    uint8_t* Data() { return m_data; }
    size_t Length() const { return m_length; }
    size_t Capacity() const { return m_capacity; }
    bool Empty() const { return m_length == 0; }
    SrpView View() const { return {m_data, m_length}; }
    std::string_view Text() const { return {reinterpret_cast<const char*>(m_data), m_length}; }

private:
    // Makes room for `needed` bytes and the terminating zero.
    bool Reserve(size_t needed);

    static uint8_t s_empty[1];
    Allocator m_allocator;
    uint8_t* m_data = s_empty;  // a new string shares one empty text
    size_t m_length = 0;
    size_t m_capacity = 0;
};

}  // namespace VYK
