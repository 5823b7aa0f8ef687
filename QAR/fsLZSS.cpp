// LZSS: tokens packed most significant bit first. A literal is 1 and the byte (9 bits); a copy is 0,
// the offset field 2^W - distance (W bits) and length - 2 (B bits). The encoder keeps the last
// 2^W - 1 positions in a binary search tree of their strings, so the longest match in the window is
// found without scanning it.
#include "QAR/fsLZSS.h"

#include <vector>

#include "QAR/fsCompressed.h"

namespace QAR {

bool LZSSParameterSupported(uint8_t parameter) {
    const int w = parameter >> 4, b = parameter & 15;
    return w >= 10 && w <= 12 && b >= 1 && b <= 5;
}

namespace {

// --- Decoding -------------------------------------------------------------------------------------

// 32 bits of the stream from byte index on, big-endian, zeros past the end.
inline uint32_t Window32(const uint8_t* in, uint32_t n, uint32_t index) {
    if (index + 4 <= n)
        return uint32_t(in[index]) << 24 | uint32_t(in[index + 1]) << 16 | uint32_t(in[index + 2]) << 8 |
               in[index + 3];
    uint32_t w = 0;
    for (uint32_t i = 0; i < 4; ++i) w = (w << 8) | (index + i < n ? in[index + i] : 0);
    return w;
}

// One loop per parameter byte, so the field widths are constants. A token never exceeds 18 bits, so
// the 32-bit window at its first byte always holds it whole.
template <int W, int B>
bool DecodeTokens(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity, uint32_t& outLength) {
    constexpr int kCopyBits = 1 + W + B;
    const uint64_t totalBits = uint64_t(n) * 8;
    uint64_t bit = 0;
    uint32_t o = 0;
    // The stream has no end mark: it ends when the next token would start in the last byte, which
    // can only hold padding since every token has at least 9 bits.
    while ((bit >> 3) + 1 < n) {
        const uint32_t w = Window32(in, n, uint32_t(bit >> 3)) << (bit & 7);
        if (w & 0x80000000u) {
            if (o >= capacity) return false;
            out[o++] = uint8_t(w >> 23);
            bit += 9;
            continue;
        }
        if (bit + kCopyBits > totalBits) return false;
        const uint32_t field = w >> (32 - kCopyBits);
        const uint32_t offset = (field >> B) & ((1u << W) - 1);
        const uint32_t length = (field & ((1u << B) - 1)) + 2;
        if (length > capacity - o) return false;
        if (offset == 0) {
            // Never written by the encoder: the bytes are passed over and keep what the buffer held.
            o += length;
        } else {
            const uint32_t distance = (1u << W) - offset;
            if (distance > o) return false;
            const uint8_t* from = out + o - distance;
            for (uint32_t i = 0; i < length; ++i) out[o + i] = from[i];
            o += length;
        }
        bit += kCopyBits;
    }
    outLength = o;
    return true;
}

using DecodeFn = bool (*)(const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t&);

template <int W>
constexpr DecodeFn kRow[5] = {DecodeTokens<W, 1>, DecodeTokens<W, 2>, DecodeTokens<W, 3>,
                              DecodeTokens<W, 4>, DecodeTokens<W, 5>};

// --- Encoding -------------------------------------------------------------------------------------

constexpr int32_t kNil = -1;

// The binary search tree of recent positions. Node q mod N holds position q, so entering a position
// evicts the one N bytes older.
class MatchTree {
public:
    MatchTree(const uint8_t* in, uint32_t nodes)
        : m_in(in), m_nodes(nodes), m_parent(nodes, kNil), m_left(nodes, kNil),
          m_right(nodes, kNil), m_pos(nodes, 0) {
        m_root = 0;  // node 0 holds position 0
    }

    struct Result {
        int32_t best = kNil;     // candidate node
        uint32_t bestLength = 0;
        int32_t end = kNil;      // where the search stopped
        bool endRight = false;   // the side of end where the new node belongs
        bool full = false;       // end matched all bytes of the bound
    };

    Result Search(uint32_t q, uint32_t bound) const {
        Result r;
        int32_t upper = kNil, lower = kNil;
        uint32_t upperLength = 0, lowerLength = 0;
        int32_t node = m_root;
        for (;;) {
            const uint32_t i = Common(q, m_pos[node], bound);
            if (i == bound) {
                r.best = r.end = node;
                r.bestLength = bound;
                r.full = true;
                return r;
            }
            const bool smaller = m_in[q + i] < m_in[m_pos[node] + i];
            int32_t child;
            if (smaller) {
                upper = node;
                upperLength = i;
                child = m_left[node];
            } else {
                lower = node;
                lowerLength = i;
                child = m_right[node];
            }
            if (child == kNil) {
                r.end = node;
                r.endRight = !smaller;
                break;
            }
            node = child;
        }
        if (upperLength > lowerLength) {
            r.best = upper;
            r.bestLength = upperLength;
        } else {
            r.best = lower;
            r.bestLength = lowerLength;
        }
        return r;
    }

    uint32_t Position(int32_t node) const { return m_pos[node]; }

    void Enter(uint32_t q, uint32_t bound, const Result& r) {
        const int32_t x = int32_t(q % m_nodes);
        if (x == r.end) {
            m_pos[x] = q;
            return;
        }
        if (InTree(x)) Remove(x);
        m_pos[x] = q;
        if (r.full) {
            // The newer position stands in for the older one with the same string.
            const int32_t m = r.end;
            Slot(m) = x;
            m_parent[x] = m_parent[m];
            m_left[x] = m_left[m];
            m_right[x] = m_right[m];
            if (m_left[x] != kNil) m_parent[m_left[x]] = x;
            if (m_right[x] != kNil) m_parent[m_right[x]] = x;
            m_parent[m] = m_left[m] = m_right[m] = kNil;
            return;
        }
        // The removal may have filled the place found by the search; go on down from there.
        int32_t node = r.end;
        bool right = r.endRight;
        for (;;) {
            int32_t& child = right ? m_right[node] : m_left[node];
            if (child == kNil) {
                child = x;
                m_parent[x] = node;
                return;
            }
            node = child;
            const uint32_t i = Common(q, m_pos[node], bound);
            right = i == bound || m_in[q + i] >= m_in[m_pos[node] + i];
        }
    }

private:
    uint32_t Common(uint32_t a, uint32_t b, uint32_t bound) const {
        uint32_t i = 0;
        while (i < bound && m_in[a + i] == m_in[b + i]) ++i;
        return i;
    }

    bool InTree(int32_t x) const { return x == m_root || m_parent[x] != kNil; }

    // The link that points at x: the root or a child field of its parent.
    int32_t& Slot(int32_t x) {
        const int32_t p = m_parent[x];
        if (p == kNil) return m_root;
        return m_left[p] == x ? m_left[p] : m_right[p];
    }

    void Remove(int32_t x) {
        int32_t& slot = Slot(x);
        const int32_t l = m_left[x], r = m_right[x];
        if (l == kNil || r == kNil) {
            const int32_t c = l != kNil ? l : r;
            slot = c;
            if (c != kNil) m_parent[c] = m_parent[x];
        } else {
            // The rightmost node of the left subtree takes x's place; its left child takes its own.
            int32_t y = l;
            while (m_right[y] != kNil) y = m_right[y];
            Slot(y) = m_left[y];
            if (m_left[y] != kNil) m_parent[m_left[y]] = m_parent[y];
            m_parent[y] = m_parent[x];
            m_left[y] = m_left[x];
            m_right[y] = m_right[x];
            if (m_left[y] != kNil) m_parent[m_left[y]] = y;
            if (m_right[y] != kNil) m_parent[m_right[y]] = y;
            Slot(x) = y;
        }
        m_parent[x] = m_left[x] = m_right[x] = kNil;
    }

    const uint8_t* m_in;
    uint32_t m_nodes;
    int32_t m_root;
    std::vector<int32_t> m_parent, m_left, m_right;
    std::vector<uint32_t> m_pos;
};

}  // namespace

bool LZSSDecode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity, uint8_t parameter,
                uint32_t& outLength) {
    if (n == 0) {
        outLength = 0;
        return true;
    }
    if (!LZSSParameterSupported(parameter)) return false;
    const int w = parameter >> 4, b = parameter & 15;
    static constexpr const DecodeFn* kTable[3] = {kRow<10>, kRow<11>, kRow<12>};
    return kTable[w - 10][b - 1](in, n, out, capacity, outLength);
}

bool LZSSEncode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity, uint8_t parameter,
                uint32_t& outLength) {
    if (!LZSSParameterSupported(parameter)) return false;
    if (n == 0) {
        outLength = 0;
        return true;
    }
    const int w = parameter >> 4, b = parameter & 15;
    const uint32_t window = (1u << w) - 1;
    const uint32_t longest = (1u << b) + 1;
    MsbBitWriter bits(out, capacity);
    MatchTree tree(in, window);

    if (!bits.Put(0x100u | in[0], 9)) return false;
    for (uint32_t p = 1; p < n;) {
        const uint32_t bound = n - p < longest ? n - p : longest;
        MatchTree::Result r = tree.Search(p, bound);
        uint32_t covered;
        if (r.bestLength < 2) {
            if (!bits.Put(0x100u | in[p], 9)) return false;
            covered = 1;
        } else {
            const uint32_t distance = p - tree.Position(r.best);
            const uint32_t token = (((1u << w) - distance) << b) | (r.bestLength - 2);
            if (!bits.Put(token, 1 + w + b)) return false;
            covered = r.bestLength;
        }
        tree.Enter(p, bound, r);
        // Every covered position enters the tree, so later copies can reach into this one.
        for (uint32_t q = p + 1; q < p + covered; ++q) {
            const uint32_t qBound = n - q < longest ? n - q : longest;
            tree.Enter(q, qBound, tree.Search(q, qBound));
        }
        p += covered;
    }
    outLength = bits.Finish();
    return true;
}

// --- The LZSS page block --------------------------------------------------------------------------

namespace {

class CLZSSBlock : public CPageCompressBlock {
public:
    explicit CLZSSBlock(uint8_t parameter) : m_parameter(parameter) {}
    ~CLZSSBlock() override { FlushOnRelease(); }

protected:
    uint32_t GetTag() const override { return kTagLZSS; }
    uint32_t GetExtraHeaderSize() const override { return 2; }
    ErrorCat ReadExtraHeader(IBlock* stored) override { return stored->Read(12, &m_parameter, 1); }
    ErrorCat WriteExtraHeader(IBlock* stored) override {
        const uint8_t header[2] = {m_parameter, 0};
        return stored->Write(12, header, 2);
    }
    // The all-literal stream of n bytes needs ceil(9n / 8) bytes.
    uint32_t GetBound(uint32_t n) const override { return (n * 9 >> 3) + 2; }
    ErrorCat CompressPage(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity,
                          uint32_t& outLength) override {
        if (!LZSSEncode(in, n, out, capacity, m_parameter, outLength)) return RaiseError(Err::InvalidFormat);
        return nullptr;
    }
    ErrorCat DecompressPage(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity,
                            uint32_t& outLength) override {
        if (!LZSSDecode(in, n, out, capacity, m_parameter, outLength)) return RaiseError(Err::InvalidFormat);
        return nullptr;
    }

private:
    uint8_t m_parameter;
};

}  // namespace

ErrorCat CreateLZSSBlock(RCPtr<IBlock>& out, IBlock* target) {
    RCPtr<CLZSSBlock> block(new CLZSSBlock(kLZSSDefaultParameter));
    if (ErrorCat err = block->Create(target, kLZPageSize)) return err;
    out = block;
    return nullptr;
}

ErrorCat OpenLZSSBlock(RCPtr<IBlock>& out, IBlock* stored) {
    RCPtr<CLZSSBlock> block(new CLZSSBlock(0));
    if (ErrorCat err = block->Open(stored)) return err;
    out = block;
    return nullptr;
}

}  // namespace QAR
