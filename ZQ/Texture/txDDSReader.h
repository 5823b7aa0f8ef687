// Reads the mip levels of a DDS file straight into the levels of an existing texture, nothing
// decoded: the header comes from the header cache (or a 128-byte read first), then one byte-range
// read per level lands in the locked level. Levels wider than the destination are skipped in the
// file. A direct read fills the destination itself (managed textures); a staged one fills a
// system-memory staging texture that is copied over when every level has arrived (streaming slots).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "ZQ/Texture/txDDSHeaders.h"

namespace QAR {
class IAsyncReader;
}

namespace ZQ {

// Answers of CAsyncDDSReader::Poll.
namespace DDSRead {
constexpr int32_t Unknown = 0;  // no such request, or a level read the base reader forgot
constexpr int32_t Pending = 1;
constexpr int32_t Finished = 2;  // every level in place
constexpr int32_t Failed = -1;
}  // namespace DDSRead

// The shape of one level of the texture a read lands in.
struct DDSTargetLevel {
    uint32_t width = 0, height = 0;
};

// One byte-range read of a level plan: the file's bytes [offset, offset + bytes) into a level.
struct DDSLevelRead {
    uint32_t offset = 0;
    uint32_t bytes = 0;
    uint32_t targetLevel = 0;
};

// Fills a missing pitch or linear size for power-of-two images (DXT2..5: w x h, DXT1: w x h / 2
// unless the pitch flag is set, A8R8G8B8: 4 x w only with the pitch flag) and a mip count of 0 as
// 1; true when both are non-zero.
bool ComputeDDSLevelSize(DDSHeaderInfo& info, D3D9::Format format);

// The reads that bring a file's levels into a target of that format and level shapes: file levels
// wider than maxWidth (0: the target's width) are skipped, levels narrower than minWidth end the
// plan. False, with nothing planned, when the format differs, the level size cannot be computed, a
// planned file level differs in bytes or height from its target level (a non-square file in a
// square slot, a bogus pitch), or an offset leaves the 32-bit file range.
bool PlanDDSLevels(DDSHeaderInfo header, D3D9::Format targetFormat, const std::vector<DDSTargetLevel>& target,
                   uint32_t minWidth, uint32_t maxWidth, std::vector<DDSLevelRead>& out);

class CAsyncDDSReader {
public:
    // Over the base library's asynchronous reader (a worker thread) or its synchronous one.
    CAsyncDDSReader(CDDSHeaderManager& headers, bool asynchronous);
    // Over a reader of the caller's (tests drive one step by step).
    CAsyncDDSReader(CDDSHeaderManager& headers, std::unique_ptr<QAR::IAsyncReader> base);
    // Cancels every request, then stops the base reader and releases the staging textures.
    ~CAsyncDDSReader();
    CAsyncDDSReader(const CAsyncDDSReader&) = delete;
    CAsyncDDSReader& operator=(const CAsyncDDSReader&) = delete;

    // The device staging textures are made on and staged levels copied with.
    void SetDevice(D3D9::IDevice* device) { m_device = device; }

    // Queues the file's levels into the destination (held until the request ends); the request id,
    // or -1 when the header does not fit the destination or a staged read finds no staging texture.
    int32_t QueueRead(D3D9::ITexture* destination, const char* file, bool direct);
    // DDSRead answers; any answer but Pending ends the request.
    int32_t Poll(int32_t id);
    // Stops the request's reads, unlocks its levels and forgets it; nothing for an unknown id.
    void Cancel(int32_t id);
    bool Knows(int32_t id) const { return m_requests.count(id) != 0; }

    size_t RequestCount() const { return m_requests.size(); }
    size_t StagingCount() const { return m_staging.size(); }
    QAR::IAsyncReader& Base() { return *m_base; }

private:
    struct Staging {
        D3D9::ITexture* texture = nullptr;
        D3D9::Format format = D3D9::Format::Unknown;
        uint32_t width = 0, height = 0;
        bool inUse = false;
    };
    struct LevelRead {
        int32_t baseId = -1;
        int32_t state = DDSRead::Pending;
        uint32_t level = 0;  // of the target
    };
    struct Request {
        D3D9::ITexture* destination = nullptr;  // counted
        std::string file;
        std::unique_ptr<uint8_t[]> header;  // while the 128-byte read is pending
        int32_t headerRead = -1;
        int32_t staging = -1;
        bool direct = false;
        std::vector<LevelRead> reads;
    };

    bool IssueLevelReads(Request& r, const DDSHeaderInfo& header);
    int32_t PollLevels(Request& r);
    bool FinishLevels(Request& r, bool keep);
    D3D9::ITexture* Target(const Request& r) const;
    int32_t AcquireStaging(D3D9::Format format, uint32_t width, uint32_t height);
    bool CopyLevel(D3D9::ITexture* source, D3D9::ITexture* destination, uint32_t level);
    void Forget(int32_t id);
    void Drop(Request& r);

    CDDSHeaderManager& m_headers;
    std::unique_ptr<QAR::IAsyncReader> m_base;
    D3D9::IDevice* m_device = nullptr;
    std::unordered_map<int32_t, Request> m_requests;
    std::vector<Staging> m_staging;
};

}  // namespace ZQ
