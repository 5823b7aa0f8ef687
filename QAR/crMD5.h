// MD5 digests (RFC 1321) behind the hashing interface IHash. The shader cache and the script
// functions that hash files and texts see only IHash: the digest as 16 bytes and as 32 lower-case
// hexadecimal characters.
#pragma once

#include <cstdint>
#include <memory>

namespace QAR {

class IHash {
public:
    virtual ~IHash() = default;
    // Starts a new digest; a hasher is reused by calling Init again.
    virtual void Init() = 0;
    virtual void Update(const void* data, uint32_t length) = 0;
    // Finishes the digest and makes the hex text.
    virtual void Final() = 0;
    // The 16 digest bytes, valid after Final.
    virtual const uint8_t* GetDigest() const = 0;
    virtual uint32_t GetDigestSize() const = 0;
    // The zero-terminated 32-character lower-case hex digest, valid after Final.
    virtual const char* GetHexDigest() const = 0;
};

// The engine's own MD5. A new object is ready for Update, as after Init.
class MD5Hash final : public IHash {
public:
    MD5Hash();
    void Init() override;
    void Update(const void* data, uint32_t length) override;
    void Final() override;
    const uint8_t* GetDigest() const override { return m_digest; }
    uint32_t GetDigestSize() const override { return 16; }
    const char* GetHexDigest() const override { return m_hex; }

private:
    void Transform(const uint8_t block[64]);

    uint8_t m_digest[16];
    char m_hex[33];
    uint32_t m_bitCountLow;
    uint32_t m_bitCountHigh;
    uint32_t m_state[4];
    uint8_t m_block[64];
};

// A ready hasher. Linux has no system MD5 library to defer to, so this is always MD5Hash.
std::unique_ptr<IHash> CreateMd5Hash();

}  // namespace QAR
