// Shader keys: flag tables, parsing, macro lists and the text form.
#include "ZQ/Shader/reShaderKey.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "QAR/crBytes.h"
#include "ZQ/Shader/reGrannyVF.h"

namespace ZQ {

namespace {

// A flag word matches an entry when (word & mask) == value. Entries whose name holds a blank
// ("AO 2") serve parsing only: the entry before them with the same bits claims them first when
// macros are emitted.
struct ShaderFlagName {
    std::string_view name;
    uint32_t value;
    // Covers the whole field the value lives in, so values sharing bits stay apart: a hardware
    // word of 0x18 masked with 0x38 is 0x18, which matches SHADOWFP and not SHADOWNV's 0x10.
    uint32_t mask;
    const char* definition;  // null: defined as "1" and written without a value
};

// A mask of 0 means the value is its own mask, which suits a flag that owns its bits; a value
// inside a wider field must pass the field's mask.
constexpr ShaderFlagName F(std::string_view name, uint32_t value, uint32_t mask = 0, const char* def = nullptr) {
    return {name, value, mask ? mask : value, def};
}

// Table order is also the order in which macros and key text come out, here and in the tables
// below.
constexpr ShaderFlagName kHardware[] = {
    F("GPU_DX9", 0x4, 0x6),       F("SHADOWNV", 0x10, 0x38),    F("SHADOWFP", 0x18, 0x38),
    F("SHADOWXBOX", 0x20, 0x38),  F("GPU_DX81", 0x2, 0x6),      F("SM3", 0x1, 0x1),
    F("SHADOWATI", 0x8, 0x38),    F("USE_FXL", 0x40, 0x40),     F("DEPTH_INTZ", 0x80, 0x380),
    F("DEPTH_RAWZ", 0x100, 0x380),
};

// Parsing ORs values in, so two tokens of one masked field merge: BBLEND with BADD gives
// 0xC0000000, which is written back as BPREMUL.
constexpr ShaderFlagName kFeatures[] = {
    F("RT_SHADOWMAP", 0x10000000), F("RT_ZBUFFER", 0x20000000), F("DIFFUSEMAP", 0x1), F("NORMALMAP", 0x2),
    F("GLOSSMAP", 0x8), F("SIMAP", 0x80), F("SPECPOWER", 0x1000), F("EYESPECULAR", 0x2000), F("RIM", 0x4000),
    F("AO", 0x20), F("AO", 0x40, 0, "2"), F("AO 2", 0x40), F("NORMALMAP", 0x4, 0, "2"), F("NORMALMAP 2", 0x4),
    F("GLOSSMAP", 0x10, 0, "2"), F("GLOSSMAP 2", 0x10), F("SIMAP", 0x100, 0, "2"), F("SIMAP 2", 0x100),
    F("ENVMAP", 0x200), F("ENVMASKMAP", 0x400), F("ENVMASKMAP", 0x1000000, 0, "2"), F("ENVMASKMAP 2", 0x1000000),
    F("COLORIZATION", 0x800), F("SELFILLUM", 0x40000), F("TERRAINSHADED", 0x20000),
    F("VIEWDEPENDENTOPACITY", 0x8000), F("BBLEND", 0x40000000, 0xC0000000), F("BADD", 0x80000000, 0xC0000000),
    F("BPREMUL", 0xC0000000, 0xC0000000), F("ALPHATEST", 0x10000), F("SPLAT", 0x100000), F("VERTICAL", 0x80000),
    F("FOGONLY", 0x200000), F("LOD", 0x400000), F("BAKED", 0x800000), F("SOFTSHADOWS", 0x2000000),
    F("LINEAR_COLOR", 0x4000000),
};
static_assert(std::size(kFeatures) == 37);

// A field value without an entry, such as 0x30000 under the INST_METHOD mask, emits no define at
// all.
constexpr ShaderFlagName kGeometry[] = {
    F("WIND", 0x40),  F("VFSKIN", 0x10), F("VFSTAT", 0x20), F("BONES1", 0x1000, 0x7000), F("BONES2", 0x2000, 0x7000),
    F("BONES3", 0x3000, 0x7000), F("BONES4", 0x4000, 0x7000), F("INST_METHOD", 0x10000, 0x30000, "1"),
    F("INST_METHOD 1", 0x10000, 0x30000), F("INST_METHOD", 0x20000, 0x30000, "2"),
    F("INST_METHOD 2", 0x20000, 0x30000),
};

constexpr ShaderFlagName kVariant[] = {F("SHADOW", 0x2), F("STIPPLE", 0x4), F("RED", 0x8), F("FLATNM", 0x10)};

// Limit in bytes of the joined extras text, counting the "|" before each extra.
constexpr uint32_t kMaxExtras = 2047;

// The comparison is exact and case-sensitive, and the first entry wins: a bare "AO" yields 0x20,
// while "AO 2" reaches 0x40 through its own entry.
const ShaderFlagName* FindFlag(std::span<const ShaderFlagName> table, std::string_view token) {
    for (const ShaderFlagName& e : table)
        if (e.name == token) return &e;
    return nullptr;
}

// A decimal number after the prefix, held to [low, high]; no digits read as 0.
uint32_t ReadCount(std::string_view digits, uint32_t low, uint32_t high) {
    uint32_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        // The cap keeps a long run of digits from overflowing: the largest intermediate result is
        // 100000 * 10 + 9.
        n = std::min<uint32_t>(n * 10 + uint32_t(c - '0'), 100000);
    }
    return std::clamp(n, low, high);
}

// The first format whose name begins with the prefix; -1 when none.
int32_t FindFormatByPrefix(std::string_view prefix) {
    // Each name starts with an empty prefix, so without this test a lone "V" would select format
    // 0.
    if (prefix.empty()) return -1;
    for (uint32_t i = 0; i < kGrannyVertexFormatCount; ++i)
        if (std::string_view(GrannyVF_Get(i).name).starts_with(prefix)) return int32_t(i);
    return -1;
}

// Folds a token into desc; false when it is none of the known defines.
bool ParseKnownToken(std::string_view token, ShaderDesc& desc) {
    // The tables come before the prefix tests because VFSKIN, VFSTAT, VERTICAL and
    // VIEWDEPENDENTOPACITY also start with "V" and would otherwise be tried as vertex formats.
    if (const ShaderFlagName* e = FindFlag(kHardware, token)) {
        desc.hardware |= uint16_t(e->value);
        return true;
    }
    if (const ShaderFlagName* e = FindFlag(kFeatures, token)) {
        desc.features |= e->value;
        return true;
    }
    if (const ShaderFlagName* e = FindFlag(kGeometry, token)) {
        desc.geometry |= e->value;
        return true;
    }
    if (const ShaderFlagName* e = FindFlag(kVariant, token)) {
        desc.variant |= uint16_t(e->value);
        return true;
    }
    constexpr std::string_view kMaxInst = "MAX_INST ", kPointLights = "POINTLIGHTS ";
    if (token.starts_with(kMaxInst)) {
        // The field holds the count minus one: "MAX_INST 64" stores 63 and "MAX_INST 500" is held
        // to 256 and stores 255. A count of 1 stores 0, the same as no token.
        desc.geometry |= (ReadCount(token.substr(kMaxInst.size()), 1, 256) - 1) << ShaderGeometry::MaxInstShift;
        return true;
    }
    if (token.starts_with(kPointLights)) {
        desc.variant |= uint16_t(ReadCount(token.substr(kPointLights.size()), 0, 15) << ShaderVariant::PointLightShift);
        return true;
    }
    if (token.starts_with('V')) {
        const int32_t format = FindFormatByPrefix(token.substr(1));
        // An unknown format name is refused here, so ParseShaderKey keeps the token as an extra
        // instead of losing it.
        if (format < 0) return false;
        // Stored as index plus one, so format 0 becomes 1 and stays distinct from a field left at
        // zero.
        desc.geometry |= uint32_t(format + 1) << ShaderGeometry::FormatShift;
        return true;
    }
    return false;
}

// "V" + the format's name.
const char* FormatMacroName(uint32_t format) {
    // Built once, on the first call; the static array keeps the ids whose text pointers are handed
    // out. The index is not checked here, so callers test the range first.
    static const auto names = [] {
        std::array<QAR::StrID, kGrannyVertexFormatCount> out;
        for (uint32_t i = 0; i < out.size(); ++i) out[i] = QAR::StrID(std::string("V") + GrannyVF_Get(i).name);
        return out;
    }();
    return names[format].c_str();
}

// The decimal text of a count of 0..256.
const char* CountText(uint32_t n) {
    static const auto texts = [] {
        // 257 entries, since MAX_INST can reach 256 and the index is the count itself.
        std::array<QAR::StrID, 257> out;
        for (uint32_t i = 0; i < out.size(); ++i) out[i] = QAR::StrID(std::to_string(i));
        return out;
    }();
    return texts[n].c_str();
}

// Calls emit(name, value) for each define of desc in macro order, both zero-terminated texts
// that live as long as the process; value is null for a table entry without a definition and an
// extra without a value. Stops early when emit answers false.
template <typename Emit>
bool WalkShaderDefines(const ShaderDesc& desc, Emit&& emit) {
    const auto walkTable = [&](std::span<const ShaderFlagName> table, uint32_t word) {
        for (const ShaderFlagName& e : table) {
            if (word == 0) break;
            if ((word & e.mask) != e.value) continue;
            // Clearing the whole field stops later aliases from matching: 0x40 is emitted as AO
            // with "2", the word drops to 0 and the loop ends before "AO 2".
            word &= ~e.mask;
            if (!emit(e.name.data(), e.definition)) return false;  // table names are literals
        }
        return true;
    };
    // Each table gets its own copy of the word. Bits without an entry, such as the vertex format
    // in geometry or the light count in variant, pass through silently and are handled below.
    if (!walkTable(kHardware, desc.hardware) || !walkTable(kFeatures, desc.features) ||
        !walkTable(kGeometry, desc.geometry) || !walkTable(kVariant, desc.variant))
        return false;
    const int32_t format = desc.VertexFormat();
    if (format >= 0 && uint32_t(format) < kGrannyVertexFormatCount)
        if (!emit(FormatMacroName(uint32_t(format)), nullptr)) return false;
    // Undoes the minus one of parsing: a stored 63 gives "64". A stored 0 emits nothing, so an
    // effect sees no MAX_INST for a count of 1.
    if (const uint32_t inst = desc.geometry >> ShaderGeometry::MaxInstShift; inst != 0)
        if (!emit("MAX_INST", CountText(inst + 1))) return false;
    if (const uint32_t lights = (desc.variant & ShaderVariant::PointLightMask) >> ShaderVariant::PointLightShift)
        if (!emit("POINTLIGHTS", CountText(lights))) return false;
    std::string_view extras = desc.extras.View();
    while (!extras.empty()) {
        extras.remove_prefix(1);  // the "|"
        const std::string_view item = extras.substr(0, extras.find('|'));
        extras.remove_prefix(item.size());
        // Only the first blank splits, so "FOO 3 4" becomes the name FOO with the value "3 4".
        const size_t blank = item.find(' ');
        const std::string_view name = item.substr(0, blank);
        // The item is a slice without a terminating zero; going through StrID gives a terminated
        // text whose pointer must outlive the temporary id.
        const char* value = blank == std::string_view::npos ? nullptr : QAR::StrID(item.substr(blank + 1)).c_str();
        if (!emit(QAR::StrID(name).c_str(), value)) return false;
    }
    return true;
}

// Bytes of the description after the extras id, as stored: four little-endian words.
void DescBytes(const ShaderDesc& d, uint8_t out[12]) {
    QAR::StoreLE32(out, d.features);
    QAR::StoreLE32(out + 4, d.geometry);
    QAR::StoreLE16(out + 8, d.variant);
    QAR::StoreLE16(out + 10, d.hardware);
}

}  // namespace

// A strict order by file, then extras, then the packed words. The words compare as little-endian
// bytes, not as numbers: features 0x100 (00 01 ..) sorts before 0x1 (01 00 ..).
bool ShaderKeyLess(const TShaderKey& a, const TShaderKey& b) {
    if (a.file != b.file) return a.file < b.file;
    if (a.desc.extras != b.desc.extras) return a.desc.extras < b.desc.extras;
    uint8_t x[12], y[12];
    DescBytes(a.desc, x);
    DescBytes(b.desc, y);
    return std::memcmp(x, y, sizeof x) < 0;
}

// Hashes the address of each id's text, not its characters, so equal ids must share one pointer.
// The result can differ between runs and must not be stored. The plain sum lets different keys
// collide; the table's equality test has to separate them.
uint32_t ShaderKeyHash(const TShaderKey& key) {
    const auto id = [](const QAR::StrID& s) { return uint32_t(reinterpret_cast<uintptr_t>(s.c_str())); };
    const ShaderDesc& d = key.desc;
    return (id(key.file) + id(d.extras) + d.features + d.geometry + d.variant + d.hardware) & 0x7FFFFFFFu;
}

// Skips everything before the first "|", then sorts each token into a flag word or the extras:
// "a.fx|AO 2|FOO 3" gives features 0x40 and extras "|FOO 3". False means there was no "|"; desc is
// reset even then, so callers may ignore the result.
bool ParseShaderKey(const char* text, ShaderDesc& desc) {
    desc = ShaderDesc{};
    std::string_view rest(text);
    const size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    rest.remove_prefix(bar);
    std::string extras;
    bool extrasFull = false;
    while (!rest.empty()) {
        rest.remove_prefix(1);
        const std::string_view token = rest.substr(0, rest.find('|'));
        rest.remove_prefix(token.size());
        // Empty tokens, from "||" or a trailing "|", are dropped. Unknown ones keep their order
        // and duplicates, so "|A|B" and "|B|A" make different keys.
        if (token.empty() || ParseKnownToken(token, desc)) continue;
        // Extras are cut at a token boundary, so no define is ever left half-written.
        extrasFull = extrasFull || extras.size() + 1 + token.size() > kMaxExtras;
        // Once one extra does not fit, all later extras are dropped too, even shorter ones, while
        // known defines are still read.
        if (!extrasFull) extras.append("|").append(token);
    }
    if (!extras.empty()) desc.extras = QAR::StrID(extras);
    return true;
}

// Returns the number of entries written including the null terminator, or 0 when they do not fit.
// With capacity 3, two defines return 3 and a third define makes it 0.
uint32_t BuildShaderMacros(const ShaderDesc& desc, D3D9::EffectMacro* out, uint32_t capacity) {
    uint32_t count = 0;
    const bool fits = WalkShaderDefines(desc, [&](const char* name, const char* value) {
        // Two slots must be free: one for this macro and one for the terminator.
        if (capacity - count < 2) return false;
        out[count++] = {name, value ? value : "1"};
        return true;
    });
    // Terminates the list after a failure as well, so a nonzero capacity leaves a well-formed,
    // shortened array.
    if (capacity > count) out[count++] = {nullptr, nullptr};
    return fits ? count : 0;
}

// On false the buffer still holds a terminated text of the whole defines that fitted, except at
// capacity 0, when nothing is written.
bool FormatShaderKey(char* out, const ShaderDesc& desc, uint32_t capacity) {
    if (capacity == 0) return false;
    char* at = out;
    const auto room = [&] { return capacity - uint32_t(at - out); };
    *at = '\0';
    return WalkShaderDefines(desc, [&](const char* text, const char* value) {
        const std::string_view name(text);
        // Counts the blank before the value: "|AO 2" needs 2 + 2 + 2 = 6 bytes with its "|" and
        // the final zero.
        const size_t valueLength = value ? std::strlen(value) + 1 : 0;
        if (room() < name.size() + valueLength + 2) return false;  // "|", the define and the end
        *at++ = '|';
        at = std::copy(name.begin(), name.end(), at);
        if (value) {
            *at++ = ' ';
            at = std::copy(value, value + valueLength - 1, at);
        }
        *at = '\0';
        return true;
    });
}

bool FormatShaderKeyWithFile(std::string& out, const TShaderKey& key) {
    char text[kShaderKeyTextCapacity];
    const std::string_view file = key.file.View();
    // Leaves at least one byte after the file name, which FormatShaderKey needs for its
    // terminator; that call also ends the name when there are no defines.
    if (file.size() >= sizeof text) return false;
    std::copy(file.begin(), file.end(), text);
    if (!FormatShaderKey(text + file.size(), key.desc, uint32_t(sizeof text - file.size()))) return false;
    // Assigned only on success, so a key that is too long leaves the caller's string as it was.
    out = text;
    return true;
}

}  // namespace ZQ
