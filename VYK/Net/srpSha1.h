// SHA-1 (FIPS 180-1) with a running state: started, fed over several calls and finished once. The
// password logins hash their proofs, keys and random pool with it; scripts reach it as srp.hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "VYK/Net/srpBytes.h"

namespace VYK {

using SrpDigest = std::array<uint8_t, 20>;

class SrpSha1 {
public:
    SrpSha1() { Start(); }
    // The state may have seen secrets: it is wiped.
    ~SrpSha1();
    SrpSha1(const SrpSha1&) = delete;
    SrpSha1& operator=(const SrpSha1&) = delete;

    void Start();
    void Update(const void* data, size_t size);
    void Update(SrpView bytes) { Update(bytes.data(), bytes.size()); }
    // The digest of everything fed since Start; the state is wiped afterwards.
    SrpDigest Finish();

    // The digest of one byte string.
    static SrpDigest Of(SrpView bytes);

private:
    void Block(const uint8_t* block);

    uint32_t m_h[5];
    uint64_t m_bytes;  // fed so far
    uint8_t m_pending[64];
};

}  // namespace VYK
