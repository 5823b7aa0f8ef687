// Text and data utilities: comparison and hashes of names, paths, wildcards, source references,
// colours, UTF-16 <-> UTF-8 and Base64.
#include "QAR/crString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "QAR/crBytes.h"

namespace QAR {

namespace {

// The signed value of a lower-cased byte: names compare and hash as signed chars.
inline int SignedLower(char c) { return int(static_cast<signed char>(ToLowerAscii(c))); }
// Gives 0..255 where SignedLower gives -128..127: the byte 0xE9 is 233 here and -23 there.
// Swapping the two would reorder names that hold non-ASCII bytes.
inline int UnsignedLower(char c) { return int(static_cast<unsigned char>(ToLowerAscii(c))); }

}  // namespace

// --- Comparison, ordering, hashing ----------------------------------------------------------------

int CompareNoCase(const char* a, const char* b, uint32_t n) {
    // A zero byte does not end the loop, so both sides must have n readable bytes; the callers
    // here pass the shorter length for that reason.
    for (uint32_t i = 0; i < n; ++i) {
        const int ca = SignedLower(a[i]);
        const int cb = SignedLower(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

int CompareStringNoCase(const char* s, uint32_t max, const char* data, uint32_t count) {
    // strnlen stops at max, so s needs no terminator within those bytes. Comparing the smaller of
    // m and count then keeps the reads inside both texts.
    const uint32_t m = uint32_t(strnlen(s, max));
    const int c = CompareNoCase(s, data, m < count ? m : count);
    if (c != 0) return c;
    if (m < count) return -1;
    return m > count ? 1 : 0;
}

bool LessNoCase(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    const int c = CompareNoCase(a.data(), b.data(), uint32_t(n));
    // A difference inside the common part decides, otherwise the length does: "Data" comes before
    // "data1", while "Data" and "DATA" are each not less than the other and so form one key in an
    // ordered container.
    if (c != 0) return c < 0;
    return a.size() < b.size();
}

bool LessStricmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int ca = UnsignedLower(*a);
        const int cb = UnsignedLower(*b);
        if (ca != cb) return ca < cb;
        // Both bytes are equal here, so testing one is enough to know that both texts end
        // together. Without this stop, equal texts would be read past their terminators.
        if (ca == 0) return false;
    }
}

uint32_t HashNoCase(std::string_view s) {
    uint32_t h = 0xDEADBEEF;
    const uint32_t length = uint32_t(s.size());
    // Leaves before the loop bound is computed: with length 0 and step 1, length - step would wrap
    // to the largest uint32_t and the loop would read far outside the text.
    if (length == 0) return h;
    // Long names are sampled: about 16 bytes whatever the length.
    const uint32_t step = length / 16 + 1;
    // The bound keeps pos inside the text. For 100 bytes step is 7 and pos runs 0, 7 .. 91, which
    // makes 14 samples. The samples are simply added, so their order does not count: "abc" and
    // "cab" hash alike.
    for (uint32_t pos = 0; pos <= length - step; pos += step) h += uint32_t(SignedLower(s[pos]));
    return h;
}

// Seeds the hash with the length, mixes in whole groups of four bytes as two 16-bit halves, then
// the 1 to 3 bytes left over, then stirs the result. Empty data keeps h at 0 through all steps and
// so gives 0, as null data does.
uint32_t SuperFastHash(const void* data, uint32_t length) {
    if (!data) return 0;
    const auto* d = static_cast<const uint8_t*>(data);
    uint32_t h = length;
    for (uint32_t groups = length >> 2; groups; --groups, d += 4) {
        h += LoadLE16(d);
        const uint32_t t = (uint32_t(LoadLE16(d + 2)) << 11) ^ h;
        h = (h << 16) ^ t;
        h += h >> 11;
    }
    // After the loop d stands behind the last whole group. Seven bytes make one group and leave
    // three: d[0] and d[1] go in as one half, d[2] on its own. That odd byte is taken as unsigned;
    // sign extension would change the hash for bytes from 0x80 up.
    switch (length & 3) {
        case 3:
            h += LoadLE16(d);
            h ^= h << 16;
            h ^= uint32_t(d[2]) << 18;
            h += h >> 11;
            break;
        case 2:
            h += LoadLE16(d);
            h ^= h << 11;
            h += h >> 17;
            break;
        case 1:
            h += d[0];
            h ^= h << 10;
            h += h >> 1;
            break;
        default:
            break;
    }
    // Final stirring, so that the last bytes added also reach the high and low bits of the result.
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 2;
    h += h >> 15;
    h ^= h << 10;
    return h;
}

bool CharEqualNoCase(char a, char b) { return ToLowerAscii(a) == ToLowerAscii(b); }

bool EqualNoCase(std::string_view a, std::string_view b) {
    // The length test also guards the loop, which indexes b with positions of a.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
    return true;
}

// --- Paths and texts ------------------------------------------------------------------------------

const char* GetFileNameFromPath(const char* path) {
    // A path that ends in a separator is not covered by this null result: "Data/" gives a pointer
    // to the terminator, an empty name.
    if (!path || !*path) return nullptr;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

const char* GetFileExtension(const char* path) {
    if (!path) return nullptr;
    const char* dot = std::strrchr(path, '.');
    // The result points into path, behind the dot. A text ending in a dot gives an empty extension
    // and not null, so callers can tell the two apart.
    return dot ? dot + 1 : nullptr;
}

std::string PathJoin(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string JoinPath(const char* name, const char* folder) {
    // Null is replaced first because a string_view cannot be built from a null pointer.
    const std::string_view f = folder ? folder : "";
    const std::string_view n = name ? name : "";
    // PathJoin knows '/' alone as a separator and would turn "Data\" and "a.lua" into
    // "Data\/a.lua".
    if (!f.empty() && f.back() == '\\') return std::string(f).append(n);
    return PathJoin(f, n);
}

void SplitString(const char* s, const char* delimiters, std::vector<std::string>& out) {
    if (!s) return;
    const char* delims = delimiters ? delimiters : "";
    while (*s) {
        s += std::strspn(s, delims);
        const size_t n = std::strcspn(s, delims);
        // n is 0 when delimiters ran up to the terminator, so ",a,,b," split at "," appends "a"
        // and "b" and nothing else. With an empty delimiter set the whole text is one piece.
        // Pieces already in out are kept.
        if (n) out.emplace_back(s, n);
        s += n;
    }
}

std::string ToLowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ToLowerAscii(c);
    return out;
}

std::string FormatString(const char* format, ...) {
    char work[16384];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(work, sizeof(work), format, args);
    va_end(args);
    if (n < 0) return std::string();
    // Built from the terminated buffer and not from n, because n is the untruncated length and can
    // exceed the buffer when the text was cut.
    return std::string(work);
}

bool WildcardMatch(const char* text, const char* pattern) {
    // A greedy scan with one retry point: after a literal that followed a '*' matched at r, a later
    // failure restarts the pattern behind the '*' one text character further on.
    size_t t = 0, p = 0, s = 0, sp = 0, k = 0;
    // True while a '*' is open, that is, while the scan may still skip text characters to find the
    // literal that follows it.
    bool star = false;
    const size_t kNone = size_t(-1);
    size_t r = kNone;
    // Scan consumes characters; the two end states sort out why it stopped. TextEnd is also
    // entered on a mismatch, since both cases lead to Retry while pattern is left.
    enum Step { Scan, PatternEnd, TextEnd, Retry };
    Step step = Scan;
    for (;;) {
        switch (step) {
            case Scan:
                if (!pattern[p]) {
                    step = PatternEnd;
                    break;
                }
                if (!text[t]) {
                    step = TextEnd;
                    break;
                }
                if (pattern[p] == '*') {
                    k = 0;
                    // A run of '*' and '?' is folded into one star: k counts its '?', s marks
                    // where the run began in the text and sp the first pattern character behind
                    // it.
                    while (pattern[p] == '*' || pattern[p] == '?') {
                        if (pattern[p] == '?') ++k;
                        ++p;
                    }
                    star = true;
                    s = t;
                    sp = p;
                } else if (pattern[p] == '?') {
                    ++t;
                    ++p;
                } else if (star) {
                    if (CharEqualNoCase(text[t], pattern[p])) {
                        r = t;
                        // The '?' of the run need k characters between s and the literal. For
                        // "*?b" against "bb" the first b is at distance 0, below k = 1, so the
                        // retry moves on to the second b, at distance 1.
                        if (t - s < k) {
                            step = TextEnd;
                            break;
                        }
                        star = false;
                        ++t;
                        ++p;
                    } else {
                        ++t;
                    }
                } else if (CharEqualNoCase(text[t], pattern[p])) {
                    ++t;
                    ++p;
                } else {
                    step = TextEnd;
                    break;
                }
                if (!pattern[p]) step = PatternEnd;
                break;
            case TextEnd:
                step = pattern[p] ? Retry : PatternEnd;
                break;
            case PatternEnd:
                // The pattern ended behind an open star, which takes the rest of the text whatever
                // it is.
                if (star) return true;
                step = Retry;
                break;
            case Retry:
                // Text and pattern ending together is a match, and stars left at the end match
                // nothing: "abc" fits "abc**".
                if (!text[t]) {
                    while (pattern[p] == '*') ++p;
                    if (!pattern[p]) return true;
                }
                if (r == kNone) return false;
                // For "*ab" against "aab", a matches at 0 and b then fails at 1; r becomes 1, the
                // pattern restarts at sp and the match succeeds. r only grows and stops at the
                // terminator, which bounds the retries.
                ++r;
                if (!text[r]) return false;
                t = r;
                p = sp;
                star = true;
                step = Scan;
                break;
        }
    }
}

namespace {

// Slashes, backslashes and the colon belong to a name, so folders and a drive stay in it. A blank
// does not: in "in C:/Data/a.lua:12" the name starts at the C.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == ':' || c == '_' || c == '\\' || c == '/';
}


// Matches the keyword backwards so that it ends at text[end] (spaces in the text are skipped).
bool KeywordEndsAt(const char* text, long end, const char* keyword) {
    // The match is case-sensitive. An empty keyword never enters the loop and so matches at any
    // position.
    for (long k = long(std::strlen(keyword)) - 1; k >= 0; --k, --end) {
        while (end >= 0 && text[end] == ' ') --end;
        if (end < 0 || text[end] != keyword[k]) return false;
    }
    return true;
}

}  // namespace

// Walks the text backwards, collects each run of digits and tests what stands in front of it, so
// the first hit is the last reference of the message. With no hit, name and line keep their old
// values and rest is null.
const char* ParseSourceReference(const char* keyword, const char* text, std::string& name,
                                 int& line, const char*& rest) {
    rest = nullptr;
    if (!text) return nullptr;
    if (!keyword) keyword = "";
    bool runOpen = false;
    long runEnd = 0;  // the run's last digit
    for (long i = long(std::strlen(text)) - 1; i >= 0; --i) {
        if (IsDigitAscii(text[i])) {
            if (!runOpen) {
                runOpen = true;
                runEnd = i;
            }
            continue;
        }
        // Reached on a character that is no digit. With a run open, that run is now complete and
        // starts at i + 1.
        if (!runOpen) continue;
        const long runStart = i + 1;
        long j = i;
        while (j >= 0 && text[j] == ' ') --j;
        // The mark for "no reference" is -2 because -1 is a valid result: ":12" with an empty
        // keyword has its colon at 0 and gives an empty name.
        long before = -2;  // the position before ':' or '('
        const char* after = nullptr;
        if (j >= 0 && text[j] == ':' && KeywordEndsAt(text, j - 1, keyword)) {
            before = j - 1;
            after = text + runEnd + 1;
        } else if (j >= 0 && text[j] == '(' && KeywordEndsAt(text, j - 1, keyword)) {
            // In the bracket form the ')' must follow the digits, with blanks allowed between;
            // otherwise the run counts as an ordinary number.
            long close = runEnd + 1;
            while (text[close] == ' ') ++close;
            if (text[close] == ')') {
                before = j - 1;
                after = text + close + 1;
            }
        }
        if (before == -2) {
            // Drops this run and goes on to the left. In "a.lua:12: bad value 7" with the keyword
            // "lua", the 7 fails here and the 12 is found next.
            runOpen = false;
            continue;
        }
        // An overlong number ends the whole search; references further left are not tried.
        if (runEnd - runStart + 1 > 11) return nullptr;
        uint32_t value = 0;
        for (long d = runStart; d <= runEnd; ++d) value = value * 10 + uint32_t(text[d] - '0');
        // before is the keyword's last character, so the keyword stays part of the name:
        // "Data/Script.lua" and not "Data/Script.".
        long end = before;
        while (end >= 0 && text[end] == ' ') --end;
        long start = end + 1;
        while (start > 0 && IsNameChar(text[start - 1])) --start;
        name.assign(text + start, size_t(end + 1 - start));
        line = int(value);
        rest = after;
        return text + start;
    }
    return nullptr;
}

// --- Colours --------------------------------------------------------------------------------------

uint32_t LerpColor(uint32_t from, uint32_t to, float t) {
    uint32_t out = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const int fc = int((from >> shift) & 0xFF);
        const int tc = int((to >> shift) & 0xFF);
        // Works on signed differences, so a channel may fall as well as rise: 255 to 0 at 0.5
        // gives 127.5, cut to 127.
        const float v = float(tc - fc) * t + float(fc);
        // Out-of-range factors give garbage channels, never undefined behaviour.
        const int32_t c = (v > -2147483520.0f && v < 2147483520.0f) ? int32_t(v) : 0;
        // The mask wraps and does not clamp: 0 to 200 at 1.5 gives 300, stored as 44. It also
        // keeps a channel from spilling into its neighbours.
        out |= (uint32_t(c) & 0xFF) << shift;
    }
    return out;
}

uint32_t PackedHsvToRgb(uint32_t hsv) {
    const int vb = int((hsv >> 2) & 0xFF);
    const int s = int((hsv >> 10) & 0x3FF);
    const int v = int(hsv & 0x3FF);
    const int h = int((hsv >> 20) & 0x3FF);
    // Without saturation the hue has no effect; the factor copies the 8-bit value into all three
    // channels.
    if (s == 0) return uint32_t(vb) * 0x010101u;
    // e is the saturation scaled by the place within the sector. One channel stays at vb, one at
    // low, and the third rises (up) or falls (down) between them. Hue 85 with s = v = 1023 gives e
    // = 511, up = 127 and low = 0, so 0xFF7F00. The shift by 12 removes the 1024 scale and the two
    // extra bits of v.
    const int e = s * (h % 170) / 170;
    const int up = ((e - s + 1024) * v) >> 12;
    const int down = ((1024 - e) * v) >> 12;
    const int low = ((1024 - s) * v) >> 12;
    auto rgb = [](int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); };
    // Ten hue bits reach 1023, but six sectors end at 1019; hues 1020..1023 fall to the default
    // and give black.
    switch (h / 170) {
        case 0: return rgb(vb, up, low);
        case 1: return rgb(down, vb, low);
        case 2: return rgb(low, vb, up);
        case 3: return rgb(low, down, vb);
        case 4: return rgb(up, low, vb);
        case 5: return rgb(vb, low, down);
        default: return 0;
    }
}

// --- Encodings ------------------------------------------------------------------------------------

ErrorCat Utf16ToUtf8(const char16_t* text, char* buffer, char* bufferEnd) {
    char* out = buffer;
    auto put = [&](uint32_t byte) {
        if (out >= bufferEnd) return false;
        *out++ = char(byte);
        return true;
    };
    for (;; ++text) {
        const uint32_t u = *text;
        bool ok;
        if (u < 0x80) {
            ok = put(u);
        } else if (u < 0x800) {
            ok = put(0xC0 | (u >> 6)) && put(0x80 | (u & 0x3F));
        } else {
            // The unit 0x20AC becomes E2 82 AC. A surrogate takes this branch too, so a pair comes
            // out as six bytes. The && chain stops at the first byte that does not fit.
            ok = put(0xE0 | (u >> 12)) && put(0x80 | ((u >> 6) & 0x3F)) && put(0x80 | (u & 0x3F));
        }
        if (!ok) return RaiseError(Err::Utf8Overflow);
        // Tested after the write, so a successful result carries its terminator.
        if (u == 0) return nullptr;
    }
}

std::string Utf16ToUtf8String(const char16_t* text) {
    size_t units = 0;
    while (text[units]) ++units;
    std::string buffer(units * 4 + 1, '\0');
    (void)Utf16ToUtf8(text, buffer.data(), buffer.data() + buffer.size());  // 3 bytes a unit at most: fits
    // Cuts the spare room and the written terminator off the string.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

ErrorCat Utf8ToUtf16(const char* text, char16_t* first, char16_t* last, int count) {
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    char16_t* out = first;
    for (int done = 0; count < 0 || done < count; ++done) {
        uint32_t value = *in++;
        if (value >= 0x80) {
            // d counts the leading one bits, which is the length of the sequence: 0xE2 gives 3,
            // and the mask 0x7F >> 3 leaves its four data bits. A stray continuation byte gives 1
            // and is decoded alone.
            int d = 0;
            while (d < 8 && (value & (0x80u >> d))) ++d;
            value &= 0x7Fu >> d;
            // A zero byte inside a sequence ends the text: it is never skipped over.
            for (int i = 1; i < d && *in; ++i) value = (value << 6) | (*in++ & 0x3Fu);
        }
        if (out >= last) return RaiseError(Err::Utf8Overflow);
        *out++ = char16_t(value);
        // The bytes C0 80 also decode to 0, but the last byte read is then 80 and decoding goes
        // on. A real zero byte has been stored as the terminator before the loop ends.
        if (value == 0 && in[-1] == 0) break;
    }
    return nullptr;
}

uint32_t Utf8Length(const char* text) {
    uint32_t n = 0;
    for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p; ++p)
        if (*p < 0x80 || *p > 0xBF) ++n;
    return n;
}

namespace {
inline bool IsContinuation(char c) {
    const auto b = static_cast<uint8_t>(c);
    return b >= 0x80 && b <= 0xBF;
}
}  // namespace

const char* Utf8Advance(const char* begin, const char* position, int n) {
    // One of the two loops runs, depending on the sign of n. Each step takes one byte and then
    // skips continuation bytes, so position lands on the start of a character; forwards, begin is
    // not used.
    for (; n > 0; --n) {
        if (!*position) break;
        ++position;
        while (*position && IsContinuation(*position)) ++position;
    }
    for (; n < 0; ++n) {
        if (position <= begin) break;
        --position;
        while (position > begin && IsContinuation(*position)) --position;
    }
    return position;
}

namespace {

// The 64 digits in the standard order, then the pad character.
constexpr char kBase64Alphabet[66] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// The pad character also gives -1, which is why Base64Decode tests for it before calling.
int Base64Index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(const void* data, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(size_t(length) / 3 * 4 + size_t(length) / 57 + 8);
    // The positions of the last four digits are remembered because a line feed may stand between
    // them, so counting back from the end would hit the wrong characters.
    size_t lastGroup[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < length; i += 3) {
        const uint32_t b0 = in[i];
        const uint32_t b1 = i + 1 < length ? in[i + 1] : 0;
        const uint32_t b2 = i + 2 < length ? in[i + 2] : 0;
        const uint32_t w = b0 << 24 | b1 << 16 | b2 << 8;
        const uint32_t digits[4] = {w >> 26, (w >> 20) & 63, (w >> 14) & 63, (w >> 8) & 63};
        for (int c = 0; c < 4; ++c) {
            lastGroup[c] = out.size();
            out += kBase64Alphabet[digits[c]];
            // The line feed counts in out.size(), so the first line has 76 digits and the
            // following ones 75: after size 77, the next multiple, 152, is 75 digits away.
            if (out.size() % 76 == 0) out += '\n';
        }
    }
    // Padding replaces the last group's own characters, never a line feed behind them.
    const char pad = kBase64Alphabet[64];
    // One leftover byte fills two digits and two bytes fill three; the places beyond were encoded
    // from zero bits. The single byte 0x4D gives "TQ==".
    if (length % 3 == 1) out[lastGroup[2]] = out[lastGroup[3]] = pad;
    if (length % 3 == 2) out[lastGroup[3]] = pad;
    return out;
}

uint32_t Base64Decode(const char* text, void* out, uint32_t capacity) {
    auto* dst = static_cast<uint8_t*>(out);
    uint32_t index = 0, pads = 0;
    while (*text) {
        uint32_t w = 0;
        int places = 0;
        bool data = false;
        for (; *text && places < 4; ++text) {
            // A pad takes a place in the group and leaves its six bits zero, while a skipped
            // character takes none.
            if (*text == kBase64Alphabet[64]) {
                ++pads;
                ++places;
                continue;
            }
            const int x = Base64Index(*text);
            if (x < 0) continue;
            w |= uint32_t(x) << (26 - 6 * places);
            ++places;
            data = true;
        }
        // Four pads, or a tail of line feeds, hold no digits and add no bytes.
        if (!data) continue;
        const uint8_t bytes[3] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8)};
        for (uint8_t b : bytes) {
            // index runs on past capacity, so the full length is known even when the bytes are not
            // stored. A padded group stores its zero bytes as well: "TQ==" writes up to three
            // bytes and returns 3 - 2 = 1.
            if (dst && index < capacity) dst[index] = b;
            ++index;
        }
    }
    // A text of pads alone would count below zero.
    return index > pads ? index - pads : 0;
}

}  // namespace QAR
