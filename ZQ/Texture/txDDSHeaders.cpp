// DDS headers known ahead of the files: parsing, the header cache, header bundles, texture lists.
#include "ZQ/Texture/txDDSHeaders.h"

#include <atomic>
#include <string>

#include "QAR/crBytes.h"
#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsUtil.h"
#include "QAR/ioQarAsyncReader.h"

namespace ZQ {

using QAR::LoadLE32;
using QAR::StrID;

namespace {

// Field offsets of the 128 bytes: the magic, then the header and its pixel format.
enum : uint32_t {
    kSize = 4,
    kFlags = 8,
    kHeight = 12,
    kWidth = 16,
    kPitch = 20,
    kDepth = 24,
    kMipCount = 28,
    kPixelFlags = 80,
    kFourCC = 84,
    kRGBBits = 88,
};
// The bits of the pixel format flags that are looked at: the first selects the four-character
// code, the second the bit count.
constexpr uint32_t kPixelFourCC = 0x4, kPixelRGB = 0x40;

constexpr uint32_t kHeaderRecordsMagic = 0x54484452;  // "RDHT"
// The records begin after the magic and a second word that must be 0.
constexpr uint32_t kHeaderRecordsStart = 8;

// The code takes precedence: once its flag is set, a code other than DXT1 to DXT5 gives Unknown
// even if the RGB flag is set too. For RGB the bit count alone decides, and the channel masks are
// not read.
D3D9::Format PixelFormatOf(const uint8_t* h) {
    const uint32_t flags = LoadLE32(h + kPixelFlags);
    if (flags & kPixelFourCC) {
        const auto f = D3D9::Format(LoadLE32(h + kFourCC));
        for (D3D9::Format dxt : {D3D9::Format::DXT1, D3D9::Format::DXT2, D3D9::Format::DXT3, D3D9::Format::DXT4,
                                 D3D9::Format::DXT5})
            if (f == dxt) return f;
        return D3D9::Format::Unknown;
    }
    if (flags & kPixelRGB) {
        switch (LoadLE32(h + kRGBBits)) {
        case 16: return D3D9::Format::A4R4G4B4;
        case 24: return D3D9::Format::R8G8B8;
        case 32: return D3D9::Format::A8R8G8B8;
        default: break;
        }
    }
    return D3D9::Format::Unknown;
}

// A count and not a flag, so that HeaderReadsOff objects can nest or overlap across threads. Reads
// are allowed again when the last one is gone.
std::atomic<int32_t> g_readsOff{0};

}  // namespace

bool ParseDDSHeader(const void* bytes, size_t size, DDSHeaderInfo& out) {
    const auto* h = static_cast<const uint8_t*>(bytes);
    // 124 is the header size a DDS file states for itself, which together with the 4 magic bytes
    // makes up the 128. On failure out is left untouched.
    if (!h || size < kDDSHeaderBytes || LoadLE32(h) != kDDSMagic || LoadLE32(h + kSize) != 124) return false;
    out.flags = LoadLE32(h + kFlags);
    out.height = LoadLE32(h + kHeight);
    out.width = LoadLE32(h + kWidth);
    out.pitchOrLinearSize = LoadLE32(h + kPitch);
    out.depth = LoadLE32(h + kDepth);
    // The mip count field means something only when its flag is set; otherwise the texture counts
    // as having one level.
    out.mipCount = (out.flags & kDDSFlagMipCount) ? LoadLE32(h + kMipCount) : 1;
    out.format = PixelFormatOf(h);
    return true;
}

HeaderReadsOff::HeaderReadsOff() { g_readsOff.fetch_add(1); }
HeaderReadsOff::~HeaderReadsOff() { g_readsOff.fetch_sub(1); }
bool HeaderReadsAllowed() { return g_readsOff.load() == 0; }

// ---- Header cache ----

CDDSHeaderManager::CDDSHeaderManager(Resolver resolve)
    : m_resolve(std::move(resolve)), m_reader(QAR::CreateSyncReader()) {}

CDDSHeaderManager::~CDDSHeaderManager() = default;

const DDSHeaderInfo* CDDSHeaderManager::Cached(StrID file) const {
    const auto it = m_headers.find(file);
    return it == m_headers.end() ? nullptr : &it->second;
}

// The cache is keyed by what the resolver returns, so names that resolve to the same file share
// one entry. An entry already cached is found even while reads are off. Failed reads and headers
// that do not parse are not remembered, so a later call tries again.
const DDSHeaderInfo* CDDSHeaderManager::Find(const char* name) {
    if (!name || !*name) return nullptr;
    const StrID file = m_resolve(StrID(QAR::ToLowerCase(name)));
    if (file.IsEmpty()) return nullptr;
    if (const DDSHeaderInfo* known = Cached(file)) return known;
    if (!HeaderReadsAllowed()) return nullptr;
    uint8_t bytes[kDDSHeaderBytes];
    DDSHeaderInfo info;
    // Only the first 128 bytes are read, and the caller waits for them.
    if (m_reader->ReadNow(name, 0, kDDSHeaderBytes, bytes) != QAR::kReadDone) return nullptr;
    if (!ParseDDSHeader(bytes, sizeof bytes, info)) return nullptr;
    return &(m_headers[file] = info);
}

// bytes must hold a full 128-byte header. The name is lowered but not resolved, while Find looks
// up the resolver's result, so callers resolve first, as LoadHeaderBundle does. An existing entry
// is replaced.
bool CDDSHeaderManager::Add(const uint8_t* bytes, StrID name) {
    DDSHeaderInfo info;
    if (!ParseDDSHeader(bytes, kDDSHeaderBytes, info)) return false;
    m_headers[StrID(QAR::ToLowerCase(name.View()))] = info;
    return true;
}

// ---- Header bundles ----

BundleWalk WalkHeaderBundle(const uint8_t* strings, size_t stringsSize, const uint8_t* headers, size_t headersSize,
                            const std::function<void(const char* name, const uint8_t* record)>& visit) {
    BundleWalk walk;
    QAR::StringIndex index;
    // The bundle is walked in order and never searched: its hash column is not trusted or read.
    if (stringsSize > UINT32_MAX ||
        QAR::StringIndexAttach(index, strings, uint32_t(stringsSize), QAR::HashOrder::Unchecked)) {
        walk.fault = BundleFault::StringSet;
        return walk;
    }
    if (headersSize < kHeaderRecordsStart || LoadLE32(headers) != kHeaderRecordsMagic || LoadLE32(headers + 4) != 0) {
        walk.fault = BundleFault::Companion;
        return walk;
    }
    // A partial record at the end is ignored: 442 bytes leave 434 after the start, which is 3
    // whole records.
    const uint64_t records = (headersSize - kHeaderRecordsStart) / kDDSHeaderBytes;
    // No more names are walked than there are records: 5 names with 3 records stop after the
    // third.
    const uint32_t n = uint32_t(std::min<uint64_t>(records, index.count));
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t value = LoadLE32(index.values + 4 * k);
        // Each name carries the number of its record, so the two files need not be in the same
        // order. Value 2 selects the record at byte 8 + 2 * 128 = 264. A number outside the file
        // skips that name only, and the skipped name is not counted in walked.
        if (value >= records) continue;
        visit(index.names + LoadLE32(index.offsets + 4 * k), headers + kHeaderRecordsStart + uint64_t(value) * kDDSHeaderBytes);
        ++walk.walked;
    }
    return walk;
}

namespace {

// The name a bundle entry is kept under: a ".tga" name stands for its ".dds" sibling.
std::string BundleEntryName(const char* name) {
    std::string lower = QAR::ToLowerCase(name);
    const size_t dot = lower.find_last_of('.');
    // The name is lowered before the comparison, so "Textures/Wall.TGA" becomes
    // "textures/wall.dds". Other extensions stay as they are.
    if (dot != std::string::npos && lower.compare(dot + 1, std::string::npos, "tga") == 0)
        lower.replace(dot + 1, std::string::npos, "dds");
    return lower;
}

void LoadHeaderBundle(const std::string& path, CDDSHeaderManager& cache, const CDDSHeaderManager::Resolver& resolve) {
    std::vector<uint8_t> strings, headers;
    if (QAR::FSReadWholeFile(path.c_str(), strings)) return;  // a bundle that cannot be read is skipped
    // The magic is tested before the companion is opened, so a file of another kind costs no
    // second read.
    if (strings.size() < 4 || LoadLE32(strings.data()) != QAR::kStringIndexMagic) {
        QAR_LOG(QAR::Cat::ZQ, "Failed parsing of DDS header SSV %s", path.c_str());
        return;
    }
    const std::string companion = path + ".headers";
    if (QAR::FSReadWholeFile(companion.c_str(), headers)) return;
    const BundleWalk walk =
        WalkHeaderBundle(strings.data(), strings.size(), headers.data(), headers.size(), [&](const char* name, const uint8_t* record) {
            // The name is resolved here because Add does not do it. Names that resolve to nothing
            // are left out.
            const StrID file = resolve(StrID(BundleEntryName(name)));
            if (!file.IsEmpty()) cache.Add(record, file);
        });
    if (walk.fault == BundleFault::StringSet) QAR_LOG(QAR::Cat::ZQ, "Failed parsing of DDS header SSV %s", path.c_str());
    if (walk.fault == BundleFault::Companion)
        QAR_LOG(QAR::Cat::ZQ, "Invalid header of DDS headers file %s", companion.c_str());
}

}  // namespace

void LoadHeaderBundles(CDDSHeaderManager& headers, const CDDSHeaderManager::Resolver& resolve) {
    std::vector<std::string> bundles;
    (void)QAR::FSListFiles("Materials/", bundles, "*.hdrbin");  // no folder: no bundles
    // Bundles load in listing order, and where two describe the same file the later one wins.
    for (const std::string& path : bundles) LoadHeaderBundle(path, headers, resolve);
}

// ---- Texture lists ----

void SplitTextureList(std::string_view text, const std::function<void(std::string_view line)>& visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        // Empty pieces are skipped, which also handles Windows line ends: in "a\r\nb" the gap
        // between the two end characters has no length, so only "a" and "b" are visited. Spaces
        // are kept.
        if (end > start) visit(text.substr(start, end - start));
        start = end + 1;
    }
}

void LoadTextureLists(const std::function<void(StrID lowerName)>& add) {
    std::vector<std::string> lists;
    (void)QAR::FSListFiles("texlst/", lists, "*.lst");  // no folder: no lists
    for (const std::string& path : lists) {
        std::vector<uint8_t> bytes;
        if (QAR::FSReadWholeFile(path.c_str(), bytes) || bytes.empty()) continue;
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Each line is a view into bytes, so it is turned into an id before the buffer goes away
        // with this pass of the loop.
        SplitTextureList(text, [&](std::string_view line) { add(StrID(QAR::ToLowerCase(line))); });
    }
    std::vector<std::string> billboards;
    (void)QAR::FSListFiles("Textures/", billboards, "billboard*.*");
    // Billboard files are added after the lists whether or not a list names them, so add can
    // receive the same name twice.
    for (const std::string& path : billboards) add(StrID(QAR::ToLowerCase(path)));
}

}  // namespace ZQ
