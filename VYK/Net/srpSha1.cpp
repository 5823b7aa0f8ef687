// SHA-1 of FIPS 180-1.
#include "VYK/Net/srpSha1.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace VYK {

namespace {

// Each byte is widened before its shift: a plain uint8_t promotes to int, where a high byte
// shifted by 24 would reach the sign bit.
uint32_t LoadBig32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void StoreBig32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

SrpSha1::~SrpSha1() { SrpWipe(this, sizeof(*this)); }

void SrpSha1::Start() {
    m_h[0] = 0x67452301;
    m_h[1] = 0xEFCDAB89;
    m_h[2] = 0x98BADCFE;
    m_h[3] = 0x10325476;
    m_h[4] = 0xC3D2E1F0;
    m_bytes = 0;
}

void SrpSha1::Block(const uint8_t* block) {
    // The message schedule lives in a ring of 16 words instead of 80.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBig32(block + 4 * i);
    uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4];
    for (int t = 0; t < 80; ++t) {
        // Modulo 16, the offsets 13, 8, 2 and 0 are t-3, t-8, t-14 and t-16, so the slot
        // overwritten holds the oldest word, which no later round reads.
        if (t >= 16) w[t & 15] = std::rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t next = std::rotl(a, 5) + f + e + k + w[t & 15];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = next;
    }
    m_h[0] += a;
    m_h[1] += b;
    m_h[2] += c;
    m_h[3] += d;
    m_h[4] += e;
    // The schedule begins as a plain copy of the input, which can be a password or a session key.
    SrpWipe(w, sizeof(w));
}

void SrpSha1::Update(const void* data, size_t size) {
    if (size == 0) return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // The low six bits of the running byte count tell how many bytes wait in m_pending, so no
    // separate fill counter is kept.
    size_t used = m_bytes & 63;
    m_bytes += size;
    if (used) {
        const size_t take = std::min(size, 64 - used);
        std::memcpy(m_pending + used, in, take);
        in += take;
        size -= take;
        if (used + take < 64) return;
        Block(m_pending);
    }
    for (; size >= 64; in += 64, size -= 64) Block(in);
    if (size) std::memcpy(m_pending, in, size);
}

SrpDigest SrpSha1::Finish() {
    // Padding: one set bit, zeros up to 56 bytes of the last block, then the bit count.
    uint8_t tail[72] = {0x80};
    const size_t used = m_bytes & 63;
    // With 3 bytes used, padding is 53 and one block ends the hash (3+53+8=64); with 60 used the
    // length no longer fits, so padding is 60 and two blocks do (128). The longest case, 56 used,
    // fills all 72 bytes of tail.
    const size_t padding = used < 56 ? 56 - used : 120 - used;
    // Taken before the Update below, which adds the padding to m_bytes.
    const uint64_t bits = m_bytes * 8;
    for (int i = 0; i < 8; ++i) tail[padding + i] = uint8_t(bits >> (56 - 8 * i));
    Update(tail, padding + 8);
    SrpDigest digest;
    for (int i = 0; i < 5; ++i) StoreBig32(digest.data() + 4 * i, m_h[i]);
    // This clears the chaining values too, so another hash on this object has to begin with Start.
    SrpWipe(this, sizeof(*this));
    return digest;
}

SrpDigest SrpSha1::Of(SrpView bytes) {
    SrpSha1 sha;
    sha.Update(bytes);
    return sha.Finish();
}

}  // namespace VYK
