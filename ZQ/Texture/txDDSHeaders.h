// What the texture code knows of DDS files before it opens them: the header record of a DDS file,
// the header cache (headers by resolved file name, a missing one read at once when reads are
// allowed), the DDS header bundles ("*.hdrbin" with their ".headers" companions) that fill it, and
// the texture lists ("texlst/*.lst") that name the files that exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/D3D9/d3dTypes.h"
#include "QAR/crError.h"
#include "QAR/crStrID.h"

namespace QAR {
class IAsyncReader;
}

namespace ZQ {

constexpr uint32_t kDDSMagic = 0x20534444;       // "DDS "
constexpr uint32_t kDDSHeaderBytes = 128;        // the magic and the 124-byte header
constexpr uint32_t kDDSFlagPitch = 0x8;          // the pitch field holds a row pitch
constexpr uint32_t kDDSFlagMipCount = 0x20000;   // the mip-count field is valid

// The header of a DDS file as the texture code keeps it.
struct DDSHeaderInfo {
    uint32_t flags = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t pitchOrLinearSize = 0;
    uint32_t depth = 0;
    uint32_t mipCount = 1;  // 1 when the flags lack kDDSFlagMipCount
    D3D9::Format format = D3D9::Format::Unknown;
};

// True when the bytes start with "DDS " and a header whose size field is 124; fills the record.
// The format follows the pixel format: DXT1 to DXT5 by FourCC, 16-, 24- and 32-bit RGB as
// A4R4G4B4, R8G8B8 and A8R8G8B8, anything else Unknown.
bool ParseDDSHeader(const void* bytes, size_t size, DDSHeaderInfo& out);

// Header reads of the cache are allowed unless a scope of this class is alive on some thread: a DDS
// read being queued asks the cache from memory only.
class HeaderReadsOff {
public:
    HeaderReadsOff();
    ~HeaderReadsOff();
    HeaderReadsOff(const HeaderReadsOff&) = delete;
    HeaderReadsOff& operator=(const HeaderReadsOff&) = delete;
};
bool HeaderReadsAllowed();

// The header cache. Names are resolved to files by the texture table's resolver (lower-cased name
// in, file out; the empty id for none).
class CDDSHeaderManager {
public:
    using Resolver = std::function<QAR::StrID(QAR::StrID lowerName)>;
    explicit CDDSHeaderManager(Resolver resolve);
    ~CDDSHeaderManager();
    CDDSHeaderManager(const CDDSHeaderManager&) = delete;
    CDDSHeaderManager& operator=(const CDDSHeaderManager&) = delete;

    // The header of the name's file: from the cache, else (reads allowed) the first 128 bytes of
    // the name as given, read at once and kept. Null when there is none.
    const DDSHeaderInfo* Find(const char* name);
    // The cached header of a resolved file name, without reading; null when none.
    const DDSHeaderInfo* Cached(QAR::StrID file) const;
    // Keeps the header of 128 bytes that start with "DDS " under the lower-cased name (replacing an
    // older one); false, keeping nothing, for other bytes.
    bool Add(const uint8_t* bytes, QAR::StrID name);
    size_t Count() const { return m_headers.size(); }

private:
    Resolver m_resolve;
    std::unique_ptr<QAR::IAsyncReader> m_reader;  // synchronous, for single header reads
    std::unordered_map<QAR::StrID, DDSHeaderInfo> m_headers;
};

// A header bundle in memory: the string set and the header records of its companion. Each walked
// entry gives its name and its 128-byte record; the walk covers min(strings, records) entries and
// skips the entries whose value lies beyond the records. "Invalid Format" for a bundle whose string
// set or companion header is damaged (nothing walked then).
enum class BundleFault : uint8_t { None, StringSet, Companion };
struct BundleWalk {
    BundleFault fault = BundleFault::None;
    uint32_t walked = 0;
};
BundleWalk WalkHeaderBundle(const uint8_t* strings, size_t stringsSize, const uint8_t* headers, size_t headersSize,
                            const std::function<void(const char* name, const uint8_t* record)>& visit);

// Every "Materials/*.hdrbin" bundle with its ".headers" companion into the cache: names of ".tga"
// files go under their ".dds" sibling, names that resolve to no file are skipped. Damaged bundles
// are logged and skipped.
void LoadHeaderBundles(CDDSHeaderManager& headers, const CDDSHeaderManager::Resolver& resolve);

// The lines of a texture list: CR and LF in any mix separate them; empty lines are dropped,
// nothing is trimmed.
void SplitTextureList(std::string_view text, const std::function<void(std::string_view line)>& visit);
// The names of every "texlst/*.lst" list and every "Textures/billboard*.*" file, lower-cased.
void LoadTextureLists(const std::function<void(QAR::StrID lowerName)>& add);

}  // namespace ZQ
