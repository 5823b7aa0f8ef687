// MD5 as RFC 1321 describes it: 64-byte blocks, four rounds, little-endian words.
#include "QAR/crMD5.h"
#include "QAR/crBytes.h"

#include <cstring>

namespace QAR {

namespace {

// Per-operation shift amounts and the sine-derived constants floor(abs(sin(i + 1)) * 2^32).
constexpr uint8_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The amounts in kShift run from 4 to 23, so neither shift here reaches 32, which C++ leaves
// undefined.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

MD5Hash::MD5Hash() {
    std::memset(m_digest, 0, sizeof m_digest);
    std::memset(m_hex, 0, sizeof m_hex);
    // A new object can take Update at once; until Final has run, the digest reads as zeros and the
    // hex text as empty.
    Init();
}

void MD5Hash::Init() {
    m_bitCountLow = 0;
    m_bitCountHigh = 0;
    m_state[0] = 0x67452301;
    m_state[1] = 0xEFCDAB89;
    m_state[2] = 0x98BADCFE;
    m_state[3] = 0x10325476;
    std::memset(m_block, 0, sizeof m_block);
}

void MD5Hash::Transform(const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each round of 16 steps has its own mixing function and its own order through the words:
        // step 17 reads word (5 * 17 + 1) % 16 = 6.
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        const uint32_t rotated = RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void MD5Hash::Update(const void* data, uint32_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint32_t used = (m_bitCountLow >> 3) & 63;
    const uint32_t addedLow = length << 3;
    m_bitCountLow += addedLow;
    // An unsigned sum smaller than what was added has wrapped: 0xFFFFFFF8 + 16 gives 8, so one is
    // carried.
    if (m_bitCountLow < addedLow) ++m_bitCountHigh;
    // These are the top three bits that length << 3 dropped.
    m_bitCountHigh += length >> 29;

    if (used) {
        const uint32_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(m_block + used, in, take);
        in += take;
        length -= take;
        used += take;
        // Still short of 64 bytes: the data waits in m_block for a later Update or Final.
        if (used < 64) return;
        Transform(m_block);
    }
    // Whole blocks are hashed straight from the caller's memory; only the tail is copied, to the
    // start of m_block, which holds nothing pending by now.
    for (; length >= 64; in += 64, length -= 64) Transform(in);
    if (length) std::memcpy(m_block, in, length);
}

// The padding goes through the state as well, so another text needs Init first.
void MD5Hash::Final() {
    // The count is saved before padding, because Update also counts the padding bytes.
    uint8_t count[8];
    StoreLE32(count, m_bitCountLow);
    StoreLE32(count + 4, m_bitCountHigh);
    // Pad to 56 bytes modulo 64 with 0x80 and zeros (1 to 64 bytes), then the bit count.
    static const uint8_t kPadding[64] = {0x80};
    const uint32_t used = (m_bitCountLow >> 3) & 63;
    // Room for the 8 count bytes must remain: 3 bytes used take 53 of padding, while 60 used take
    // 60 and run into a second block.
    Update(kPadding, used < 56 ? 56 - used : 120 - used);
    // This fills the last block exactly, so Update transforms it and m_state is complete.
    Update(count, 8);
    for (int i = 0; i < 4; ++i) StoreLE32(m_digest + 4 * i, m_state[i]);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        m_hex[2 * i] = kHex[m_digest[i] >> 4];
        m_hex[2 * i + 1] = kHex[m_digest[i] & 15];
    }
    m_hex[32] = '\0';
}

std::unique_ptr<IHash> CreateMd5Hash() { return std::make_unique<MD5Hash>(); }

}  // namespace QAR
