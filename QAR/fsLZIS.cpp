// LZIS: LZ77 with a 32 KB window and hash chains of fixed depth, Huffman-coded. A page's stream holds
// the code lengths of the 286 literal/length symbols and of the 60 distance symbols, then the tokens
// and the end symbol, all packed most significant bit first.
#include "QAR/fsLZIS.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "QAR/fsCompressed.h"

namespace QAR {

namespace {

// Symbols 0..255 are literal bytes, 256..284 the 29 length symbols and 285 the end, which makes
// 286. Deflate puts its end symbol at 256 instead, so its symbol numbers do not carry over.
constexpr int kLiteralSymbols = 286;
constexpr int kEndSymbol = 285;
// Thirty distance groups times two, because the low bit of a symbol is the lowest bit of the
// offset within its group.
constexpr int kDistanceSymbols = 60;
constexpr uint32_t kWindow = 32768;
constexpr uint32_t kMaxMatch = 258;
constexpr int kMaxCodeLength = 31;  // what the widest length field (5 bits) can hold

// Length symbols 256..284: base length and extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Length 20 falls under base 19 at index 12: symbol 268, then the value 1 in two extra bits.
// Length 258 has its own entry without extra bits, although base 227 with five bits could reach
// it.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance groups j = symbol >> 1: base distance and the extra bits of the group (one of them is
// carried in the symbol's low bit).
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Groups 0..3 cover one distance each and have no extra bits to give up, so the subtraction must
// not run for them. Group 4 covers distances 5 and 6 with the symbol bit alone and stores 0 extra
// bits.
inline int DistanceExtraBits(int group) { return kDistanceExtra[group] ? kDistanceExtra[group] - 1 : 0; }

// Length -> index into kLengthBase (the symbol minus 256): the largest base not above the length.
struct LengthSymbols {
    // Entries 0..2 stay 0 and are never looked up, since a match has at least 3 bytes.
    uint8_t index[kMaxMatch + 1] = {};
    constexpr LengthSymbols() {
        int s = 0;
        for (uint32_t len = 3; len <= kMaxMatch; ++len) {
            while (s + 1 < 29 && kLengthBase[s + 1] <= len) ++s;
            index[len] = uint8_t(s);
        }
    }
};
constexpr LengthSymbols kLengthSymbols;

// --- Huffman code lengths and canonical codes -----------------------------------------------------

// Code lengths from frequencies: the two smallest groups merge until one is left, a merged group
// standing behind the groups of equal frequency. Gives the longest length.
int BuildCodeLengths(const uint32_t* frequencies, int count, uint8_t* lengths) {
    // A copy, because the lone-symbol case below changes a frequency.
    std::vector<uint32_t> freq(frequencies, frequencies + count);
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) order[size_t(i)] = i;
    // The stable sort keeps equal frequencies in symbol order, so the same input gives the same
    // lengths.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return freq[size_t(a)] > freq[size_t(b)]; });
    std::memset(lengths, 0, size_t(count));
    int used = 0;
    while (used < count && freq[size_t(order[size_t(used)])] > 0) ++used;
    // Normal for the distance alphabet of a page without matches: all lengths stay 0.
    if (used == 0) return 0;
    // A lone symbol still needs a code of one bit: a symbol that never occurs takes the other one.
    if (used == 1) {
        // After the sort, order[1] is the lowest symbol with frequency 0. This needs an alphabet
        // of at least two symbols.
        freq[size_t(order[1])] = 1;
        used = 2;
    }
    struct Group {
        uint32_t freq;
        int head, tail;  // symbols linked through next
    };
    // Each group is a linked list of symbols, so a merge joins two lists through one link instead
    // of copying them.
    std::vector<int> next(size_t(count), -1);
    std::vector<Group> groups;
    groups.reserve(size_t(used));
    for (int i = 0; i < used; ++i) groups.push_back({freq[size_t(order[size_t(i)])], order[size_t(i)], order[size_t(i)]});
    // The groups stay sorted by falling frequency, so the two smallest are at the back. Each merge
    // puts the symbols of both one level deeper. Frequencies 5, 2, 1, 1 become 5, 2, 2, then 5, 4,
    // then 9, giving lengths 1, 2, 3, 3.
    while (groups.size() > 1) {
        const Group a = groups.back();
        groups.pop_back();
        const Group b = groups.back();
        groups.pop_back();
        for (int s = b.head; s >= 0; s = next[size_t(s)]) ++lengths[s];
        for (int s = a.head; s >= 0; s = next[size_t(s)]) ++lengths[s];
        next[size_t(b.tail)] = a.head;
        const Group merged{a.freq + b.freq, b.head, a.tail};
        size_t at = groups.size();
        while (at > 0 && groups[at - 1].freq < merged.freq) --at;
        groups.insert(groups.begin() + std::ptrdiff_t(at), merged);
    }
    int longest = 0;
    for (int i = 0; i < count; ++i) longest = std::max(longest, int(lengths[i]));
    return longest;
}

// The first code of each length (RFC 1951, 3.2.2). False when the lengths oversubscribe the code
// space.
bool FirstCodes(const uint8_t* lengths, int count, uint32_t first[kMaxCodeLength + 1], uint32_t perLength[kMaxCodeLength + 1]) {
    std::fill(perLength, perLength + kMaxCodeLength + 1, 0u);
    // Lengths must not exceed kMaxCodeLength, as they index the table directly. The count of
    // length 0 is cleared next, because unused symbols take no code space.
    for (int i = 0; i < count; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    uint64_t code = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
        // Lengths 1, 2, 3, 3 give the first codes 0, 10 and 110 in binary. At length 3 the two
        // codes end at 6 + 2 = 8, exactly the space available; three codes of length 1 would fail
        // with 3 > 2.
        if (len > 1) code = (code + perLength[len - 1]) << 1;
        if (code + perLength[len] > (uint64_t(1) << len)) return false;
        first[len] = uint32_t(code);
    }
    return true;
}

// Symbols of equal length take consecutive codes in symbol order, the order HuffmanDecoder::Build
// also uses. The result of FirstCodes can be ignored because lengths from BuildCodeLengths come
// from a binary tree and cannot oversubscribe. Entries of unused symbols are left unset.
void CanonicalCodes(const uint8_t* lengths, int count, uint32_t* codes) {
    uint32_t first[kMaxCodeLength + 1], perLength[kMaxCodeLength + 1];
    FirstCodes(lengths, count, first, perLength);
    for (int i = 0; i < count; ++i)
        if (lengths[i]) codes[i] = first[lengths[i]]++;
}

int Selector(int longest) { return longest <= 3 ? 0 : longest <= 7 ? 1 : longest <= 15 ? 2 : 3; }

// --- Decoding -------------------------------------------------------------------------------------

class BitReader {
public:
    BitReader(const uint8_t* in, uint32_t n) : m_in(in), m_n(n) {}

    // The next 32 bits, zeros past the end of the input.
    uint32_t Peek32() const {
        const uint64_t byte = m_pos >> 3;
        uint64_t v = 0;
        if (byte + 8 <= m_n) {
            std::memcpy(&v, m_in + byte, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            v = __builtin_bswap64(v);
#endif
        } else {
            for (uint64_t i = 0; i < 8; ++i) v = (v << 8) | (byte + i < m_n ? m_in[byte + i] : 0);
        }
        // The eight bytes are held with the first one on top; shifting out up to 7 used bits
        // leaves at least 57, enough for 32. At position 13 the load starts at byte 1 and is
        // shifted by 5.
        return uint32_t((v << (m_pos & 7)) >> 32);
    }
    uint32_t Get(int count) {
        // Needed for symbols without extra bits: a 32-bit value shifted by 32 is undefined.
        if (count == 0) return 0;
        const uint32_t v = Peek32() >> (32 - count);
        // The position may run past the input, where zeros are read; callers notice by comparing
        // Position with Bits.
        m_pos += uint64_t(count);
        return v;
    }
    void Skip(int count) { m_pos += uint64_t(count); }
    uint64_t Position() const { return m_pos; }
    uint64_t Bits() const { return uint64_t(m_n) * 8; }

private:
    const uint8_t* m_in;
    uint32_t m_n;
    uint64_t m_pos = 0;
};

// Decoding table of one alphabet: codes up to kFastBits long resolve with one lookup, longer ones
// continue bit by bit through the canonical counts.
class HuffmanDecoder {
public:
    static constexpr int kFastBits = 10;

    // False when the lengths do not form a usable prefix code.
    bool Build(const uint8_t* lengths, int count) {
        uint32_t first[kMaxCodeLength + 1];
        if (!FirstCodes(lengths, count, first, m_perLength)) return false;
        m_longest = 0;
        for (int i = 0; i < count; ++i) m_longest = std::max(m_longest, int(lengths[i]));
        // The code space left after the longest codes must be empty or a power of two.
        const uint64_t after = m_longest ? uint64_t(first[m_longest]) + m_perLength[m_longest] : 0;
        // The value is the code just past the longest ones. Lengths 1, 2, 3, 3 give 8 and pass;
        // lengths 1, 2 alone give 3 and are refused. An alphabet without codes gives 0 and passes,
        // as a page without matches has no distance codes.
        if (after & (after - 1)) return false;

        std::fill(std::begin(m_fast), std::end(m_fast), uint16_t(0));
        // After this pass offsets[len] is where the symbols of that length start in m_sorted. The
        // extra element takes the write at len + 1 for the longest length.
        uint32_t offsets[kMaxCodeLength + 2] = {};
        for (int len = 1; len <= kMaxCodeLength; ++len) offsets[len + 1] = offsets[len] + m_perLength[len];
        for (int i = 0; i < count; ++i) {
            const int len = lengths[i];
            if (!len) continue;
            m_sorted[offsets[len]++] = uint16_t(i);
            const uint32_t code = first[len]++;
            if (len <= kFastBits) {
                // A short code fills every slot whose 10 bits begin with it: code 110 fills
                // 768..895. An entry has the length above 9 symbol bits; symbols end at 285 and
                // fast lengths at 10, so it is neither 0 nor kLong.
                const uint32_t base = code << (kFastBits - len);
                for (uint32_t k = 0; k < (1u << (kFastBits - len)); ++k)
                    m_fast[base + k] = uint16_t(len << 9 | i);
            } else {
                // All codes sharing these first 10 bits are long ones, since no code may be the
                // prefix of another.
                m_fast[code >> (len - kFastBits)] = kLong;
            }
        }
        return true;
    }

    // The next symbol, or -1 when the bits match no code.
    int Decode(BitReader& bits) const {
        const uint32_t window = bits.Peek32();
        const uint16_t e = m_fast[window >> (32 - kFastBits)];
        if (e != kLong) {
            // An empty slot is reachable when the code is incomplete or the alphabet has no codes.
            if (e == 0) return -1;
            bits.Skip(e >> 9);
            return e & 0x1FF;
        }
        // Restarts at length 1. firstCode is the first code of the current length and index the
        // number of shorter codes. For lengths 1, 2, 3, 3 the bits 111 reach code 7 with firstCode
        // 6 and index 2, which selects m_sorted[3].
        int64_t code = 0, firstCode = 0, index = 0;
        for (int len = 1; len <= m_longest; ++len) {
            code |= (window >> (32 - len)) & 1;
            const int64_t n = m_perLength[len];
            if (code - firstCode < n) {
                bits.Skip(len);
                return m_sorted[index + code - firstCode];
            }
            index += n;
            firstCode = (firstCode + n) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    static constexpr uint16_t kLong = 0xFFFF;
    uint16_t m_fast[1 << kFastBits];
    uint32_t m_perLength[kMaxCodeLength + 1];
    uint16_t m_sorted[kLiteralSymbols];
    int m_longest = 0;
};

bool ReadCodeLengths(BitReader& bits, uint8_t* lengths, int count) {
    const int width = int(bits.Get(2)) + 2;
    for (int i = 0; i < count; ++i) lengths[i] = uint8_t(bits.Get(width));
    // One check after the loop is enough, because reads past the end give zeros and still advance
    // the position.
    return bits.Position() <= bits.Bits();
}

// --- Encoding -------------------------------------------------------------------------------------

// Tokens of the encoder: a literal byte, or a match with this flag, its length and distance - 1.
constexpr uint32_t kMatchFlag = 0x80000000u;

// Hash table of earlier positions: 4096 buckets, each a ring of 2^chainLog slots, where m_counter
// holds the slot to be written next and -1 marks an empty slot. Search walks a ring from newest to
// oldest, and Insert overwrites the oldest. A counter is one byte, so a ring can have at most 256
// slots.
class Matcher {
public:
    Matcher(const uint8_t* in, uint32_t n, int chainLog, int niceLength)
        : m_in(in), m_n(n), m_slots(1u << chainLog), m_nice(uint32_t(niceLength)),
          m_table(size_t(4096) << chainLog, -1), m_counter(4096, 0) {}

    bool Ok() const { return !m_table.empty() && !m_counter.empty(); }

    // The longest earlier match of position s (ties keep the newer position); 0 when there is none.
    uint32_t Search(uint32_t s, uint32_t& position) const {
        // The encoder's look-ahead may ask for the position just past the input.
        if (s >= m_n) return 0;
        const uint32_t bound = std::min(m_n - s, kMaxMatch);
        const uint32_t h = Hash(s);
        const int32_t* bucket = &m_table[size_t(h) * m_slots];
        const uint32_t newest = m_counter[h];
        uint32_t best = 0;
        for (uint32_t i = 0; i < m_slots; ++i) {
            const int32_t candidate = bucket[(newest - 1 - i) & (m_slots - 1)];
            // Slots run from newest to oldest, so after the first empty or too distant one the
            // rest are no better. Candidates lie before s because the encoder inserts a position
            // only once it has moved past it.
            if (candidate < 0 || s - uint32_t(candidate) > kWindow) break;
            const uint8_t* a = m_in + s;
            const uint8_t* b = m_in + candidate;
            uint32_t len = 0;
            while (len < bound && a[len] == b[len]) ++len;
            if (len > best) {
                best = len;
                position = uint32_t(candidate);
            }
            // A match of the nice length ends the search, but not before a second candidate has
            // been compared.
            if (i > 0 && best >= m_nice) break;
        }
        return best;
    }

    void Insert(uint32_t q) {
        const uint32_t h = Hash(q);
        uint8_t& counter = m_counter[h];
        m_table[size_t(h) * m_slots + counter] = int32_t(q);
        counter = uint8_t((counter + 1) & (m_slots - 1));
    }

private:
    // 12 bits from three bytes, each folded to 4 bits; bytes past the input count as 0.
    uint32_t Hash(uint32_t s) const {
        // The bytes 0x61 0x62 0x63 fold to 7, 4 and 5 and give 0x457. Different bytes may share a
        // bucket; that costs time but no correctness, as Search compares the real bytes.
        auto fold = [](uint32_t b) { return (b & 15) ^ (b >> 4); };
        const uint32_t b0 = m_in[s];
        const uint32_t b1 = s + 1 < m_n ? m_in[s + 1] : 0;
        const uint32_t b2 = s + 2 < m_n ? m_in[s + 2] : 0;
        return fold(b1) << 8 | fold(b2) << 4 | fold(b0);
    }

    const uint8_t* m_in;
    uint32_t m_n;
    uint32_t m_slots;
    uint32_t m_nice;
    std::vector<int32_t> m_table;
    std::vector<uint8_t> m_counter;
};

}  // namespace

// The values are chain log, nice length and lazy limit. Method 1 keeps 2 slots and never looks
// ahead, method 2 keeps 32 and looks ahead for matches up to 4 bytes, method 3 keeps 256 and does
// so up to 255 bytes.
bool GetLZISMethod(int method, LZISMethod& out) {
    switch (method) {
        case 1: out = {1, 0, 0}; return true;
        case 2: out = {5, 50, 4}; return true;
        case 3: out = {8, 255, 255}; return true;
        default: return false;
    }
}

// The distance must be 1..32768. The group is the last one whose base is not above it. Distance
// 100 has base 97 in group 13 and offset 3, giving symbol 27 and the value 1 in 4 extra bits;
// LZISDecode gets back 97 + 2 * 1 + 1.
void LZISDistanceSymbol(uint32_t distance, uint32_t& symbol, uint32_t& extra, int& extraBits) {
    const int group = int(std::upper_bound(std::begin(kDistanceBase), std::end(kDistanceBase), distance) -
                          std::begin(kDistanceBase)) - 1;
    const uint32_t r = distance - kDistanceBase[group];
    symbol = uint32_t(2 * group) + (r & 1);
    extra = r >> 1;
    extraBits = DistanceExtraBits(group);
}

bool LZISDecode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity, uint32_t& outLength) {
    // An empty page is an empty stream, without code lengths or end symbol, just as LZISEncode
    // writes it.
    if (n == 0) {
        outLength = 0;
        return true;
    }
    if (n < 6 || !in || !out) return false;
    BitReader bits(in, n);
    uint8_t lengths[kLiteralSymbols];
    HuffmanDecoder literals, distances;
    if (!ReadCodeLengths(bits, lengths, kLiteralSymbols) || !literals.Build(lengths, kLiteralSymbols))
        return false;
    if (!ReadCodeLengths(bits, lengths, kDistanceSymbols) || !distances.Build(lengths, kDistanceSymbols))
        return false;

    const uint64_t totalBits = bits.Bits();
    uint32_t o = 0;
    int symbol = literals.Decode(bits);
    // The encoder always begins with a literal, so a leading end symbol marks a damaged stream.
    if (symbol == kEndSymbol) return false;
    for (;;) {
        if (symbol < 0) return false;
        if (symbol == kEndSymbol) {
            // A valid stream ends inside its last byte: no byte missing, none appended.
            const uint64_t end = bits.Position();
            // For a 100-byte stream the position must be 793..800. The subtraction cannot wrap, as
            // at least 6 bytes are present here.
            if (end <= totalBits - 8 || end > totalBits) return false;
            outLength = o;
            return true;
        }
        if (bits.Position() >= totalBits) return false;  // out of input before the end symbol
        if (symbol < 256) {
            if (o >= capacity) return false;
            out[o++] = uint8_t(symbol);
        } else {
            const int s = symbol - 256;
            // Extra bits read past the input come out as zeros; the position check of a later pass
            // then refuses the stream.
            const uint32_t length = kLengthBase[s] + bits.Get(kLengthExtra[s]);
            const int d = distances.Decode(bits);
            if (d < 0) return false;
            const int group = d >> 1;
            const uint32_t distance =
                kDistanceBase[group] + 2 * bits.Get(DistanceExtraBits(group)) + uint32_t(d & 1);
            // o never exceeds capacity, so the subtraction cannot wrap. A distance above o would
            // point before the start of the output.
            if (length > capacity - o || distance > o) return false;
            const uint8_t* from = out + o - distance;
            // Must go byte by byte and forwards, because source and target overlap when the
            // distance is shorter than the length: distance 1 with length 5 repeats the last byte
            // five times.
            for (uint32_t i = 0; i < length; ++i) out[o + i] = from[i];
            o += length;
        }
        symbol = literals.Decode(bits);
    }
}

// Works in two passes, because the codes depend on the frequencies of the whole page: the first
// collects tokens and counts symbols, the second writes the code lengths and the coded tokens. On
// false, outLength is not set and out may hold part of a stream.
bool LZISEncode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity, int chainLog,
                int niceLength, int lazyLimit, uint32_t& outLength) {
    if (n == 0) {
        outLength = 0;
        return true;
    }
    // The chain log limit keeps the ring index within Matcher's one-byte counters.
    if (chainLog < 1 || chainLog > 8 || lazyLimit > niceLength || capacity <= 5 || !in || !out)
        return false;
    Matcher matcher(in, n, chainLog, niceLength);
    if (!matcher.Ok()) return false;

    uint32_t literalFreq[kLiteralSymbols] = {};
    uint32_t distanceFreq[kDistanceSymbols] = {};
    std::vector<uint32_t> tokens;
    tokens.reserve(n / 4 + 16);
    auto literal = [&](uint8_t b) {
        tokens.push_back(b);
        ++literalFreq[b];
    };
    auto match = [&](uint32_t length, uint32_t distance) {
        // Bit 31 is the flag, bits 16..24 hold the length (258 needs nine bits) and the low 16 the
        // distance minus 1. Length 20 at distance 100 gives 0x80140063.
        tokens.push_back(kMatchFlag | length << 16 | (distance - 1));
        ++literalFreq[256 + kLengthSymbols.index[length]];
        uint32_t symbol, extra;
        int extraBits;
        LZISDistanceSymbol(distance, symbol, extra, extraBits);
        ++distanceFreq[symbol];
    };

    const uint32_t lazy = uint32_t(std::max(lazyLimit, 0));
    for (uint32_t p = 0; p < n;) {
        uint32_t pos0 = 0;
        const uint32_t len0 = matcher.Search(p, pos0);
        uint32_t covered;
        // The shortest length that has a symbol is 3.
        if (len0 < 3) {
            literal(in[p]);
            covered = 1;
        } else if (len0 > lazy) {
            match(len0, p - pos0);
            covered = len0;
        } else {
            // A short match may hide a longer one a byte later.
            uint32_t pos1 = 0, pos2 = 0;
            const uint32_t len1 = matcher.Search(p + len0, pos1);
            // Taking the match now lets another of len1 bytes follow it; waiting costs a literal.
            // With len0 4 and len1 6 the later match must reach 8 bytes, with len1 0 it must reach
            // 5. len0 is at least 3 here, so the subtraction cannot wrap.
            const uint32_t threshold = std::max(len0 + 1, len0 + len1 - 2);
            const uint32_t len2 = matcher.Search(p + 1, pos2);
            if (len2 >= threshold) {
                literal(in[p]);
                match(len2, p + 1 - pos2);
                covered = 1 + len2;
            } else {
                match(len0, p - pos0);
                covered = len0;
            }
        }
        // Positions enter the chains only after the step, so its own look-ahead never sees them.
        for (uint32_t q = p; q < p + covered; ++q) matcher.Insert(q);
        // Search limits a match to the remaining input, so p ends exactly at n.
        p += covered;
    }
    // Counted before the lengths are built, or the end symbol would have no code to be written
    // with.
    ++literalFreq[kEndSymbol];

    uint8_t literalLengths[kLiteralSymbols], distanceLengths[kDistanceSymbols];
    const int literalLongest = BuildCodeLengths(literalFreq, kLiteralSymbols, literalLengths);
    const int distanceLongest = BuildCodeLengths(distanceFreq, kDistanceSymbols, distanceLengths);
    // Must come before CanonicalCodes, whose tables end at this length; a longer one would not fit
    // the stream's 5-bit field either.
    if (literalLongest > kMaxCodeLength || distanceLongest > kMaxCodeLength) return false;
    uint32_t literalCodes[kLiteralSymbols], distanceCodes[kDistanceSymbols];
    CanonicalCodes(literalLengths, kLiteralSymbols, literalCodes);
    CanonicalCodes(distanceLengths, kDistanceSymbols, distanceCodes);

    MsbBitWriter bits(out, capacity);
    bool ok = true;
    // Writes the selector and then a length for every symbol, zeros included, in the layout
    // ReadCodeLengths expects. Once ok is false, nothing more is put.
    auto lengthsOf = [&](const uint8_t* lengths, int count, int longest) {
        const int selector = Selector(longest);
        ok = ok && bits.Put(uint32_t(selector), 2);
        for (int i = 0; i < count && ok; ++i) ok = bits.Put(lengths[i], selector + 2);
    };
    lengthsOf(literalLengths, kLiteralSymbols, literalLongest);
    lengthsOf(distanceLengths, kDistanceSymbols, distanceLongest);
    for (size_t i = 0; i < tokens.size() && ok; ++i) {
        const uint32_t t = tokens[i];
        if (!(t & kMatchFlag)) {
            ok = bits.Put(literalCodes[t], literalLengths[t]);
            continue;
        }
        const uint32_t length = (t >> 16) & 0x1FF;
        const uint32_t distance = (t & 0xFFFF) + 1;
        const int s = kLengthSymbols.index[length];
        uint32_t symbol, extra;
        int extraBits;
        LZISDistanceSymbol(distance, symbol, extra, extraBits);
        // Length code, length extra bits, distance code, distance extra bits: LZISDecode reads
        // them in this order, so both must change together.
        ok = bits.Put(literalCodes[256 + s], literalLengths[256 + s]) &&
             bits.Put(length - kLengthBase[s], kLengthExtra[s]) &&
             bits.Put(distanceCodes[symbol], distanceLengths[symbol]) && bits.Put(extra, extraBits);
    }
    ok = ok && bits.Put(literalCodes[kEndSymbol], literalLengths[kEndSymbol]);
    if (!ok) return false;
    outLength = bits.Finish();
    return true;
}

// --- The LZIS page block --------------------------------------------------------------------------

namespace {

class CLZISBlock : public CPageCompressBlock {
public:
    explicit CLZISBlock(int method) : m_method(method) {}
    // Called here and not left to the base destructor: virtual calls made during the flush still
    // reach this class, whereas in the base destructor the overrides below would be gone.
    ~CLZISBlock() override { FlushOnRelease(); }

protected:
    uint32_t GetTag() const override { return kTagLZIS; }
    uint32_t GetExtraHeaderSize() const override { return 2; }
    ErrorCat ReadExtraHeader(IBlock* stored) override {
        uint8_t method = 0;
        if (ErrorCat err = stored->Read(12, &method, 1)) return err;
        LZISMethod settings;
        // Checked before m_method is set, so an unknown method leaves the old value. The second
        // header byte is not examined.
        if (!GetLZISMethod(method, settings))
            return RaiseError(Err::InvalidFormat, "invalid LZIS compression method");
        m_method = method;
        return nullptr;
    }
    ErrorCat WriteExtraHeader(IBlock* stored) override {
        const uint8_t header[2] = {uint8_t(m_method), 0};
        return stored->Write(12, header, 2);
    }
    // Both code-length tables at the widest field take 2 + 286 * 5 + 2 + 60 * 5 = 1734 bits, just
    // under 217 bytes, which the constant covers. n must stay below 2^30, or 4 * n wraps.
    uint32_t GetBound(uint32_t n) const override { return 4 * n / 3 + 218; }
    ErrorCat CompressPage(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity,
                          uint32_t& outLength) override {
        LZISMethod m;
        // CreateLZISBlock accepts any method number, so it has to be tested again here.
        if (!GetLZISMethod(m_method, m)) return RaiseError(Err::InvalidFormat, "invalid LZIS compression method");
        if (!LZISEncode(in, n, out, capacity, m.chainLog, m.niceLength, m.lazyLimit, outLength))
            return RaiseError(Err::InvalidFormat, "unable to compress");
        return nullptr;
    }
    ErrorCat DecompressPage(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity,
                            uint32_t& outLength) override {
        if (!LZISDecode(in, n, out, capacity, outLength))
            return RaiseError(Err::InvalidFormat, "unable to decompress");
        return nullptr;
    }

private:
    int m_method;
};

}  // namespace

ErrorCat CreateLZISBlock(RCPtr<IBlock>& out, IBlock* target, int method) {
    RCPtr<CLZISBlock> block(new CLZISBlock(method));
    // The local pointer owns the block, so an early return releases it, and out is set only after
    // success.
    if (ErrorCat err = block->Create(target, kLZPageSize)) return err;
    out = block;
    return nullptr;
}

ErrorCat OpenLZISBlock(RCPtr<IBlock>& out, IBlock* stored) {
    // 0 is not a valid method; it stands until ReadExtraHeader takes the real one from the stored
    // header.
    RCPtr<CLZISBlock> block(new CLZISBlock(0));
    if (ErrorCat err = block->Open(stored)) return err;
    out = block;
    return nullptr;
}

}  // namespace QAR
