// DDS files read level by level into textures: the level plan, requests, staging and copies.
#include "ZQ/Texture/txDDSReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Platform/D3D9/d3dFormat.h"
#include "QAR/ioQarAsyncReader.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reVars.h"

namespace ZQ {

namespace {

// One counter for every reader, so that a table owning two readers finds a request's reader by id.
std::atomic<int32_t> g_nextRequest{0};

// Hands out the counter's old value and stores the next one, so with 5 in the counter the caller
// gets 5 and 6 is left. A failed exchange reloads id, which makes the loop retry with the current
// value. After INT32_MAX the count restarts at 0, so an id is never negative and -1 stays free as
// QueueRead's refusal.
int32_t NextRequestId() {
    int32_t id = g_nextRequest.load();
    while (!g_nextRequest.compare_exchange_weak(id, id == INT32_MAX ? 0 : id + 1)) {
    }
    return id;
}

bool IsPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

bool IsDXT(D3D9::Format f) {
    return f == D3D9::Format::DXT1 || f == D3D9::Format::DXT2 || f == D3D9::Format::DXT3 || f == D3D9::Format::DXT4 ||
           f == D3D9::Format::DXT5;
}

// The list ends at the first level whose description fails, so a plan made from it never names a
// level behind that one. It is empty when level 0 already fails.
std::vector<DDSTargetLevel> LevelsOf(D3D9::ITexture* texture) {
    std::vector<DDSTargetLevel> levels(texture->GetLevelCount());
    for (uint32_t l = 0; l < levels.size(); ++l) {
        D3D9::SurfaceDesc desc;
        if (D3D9::Failed(texture->GetLevelDesc(l, desc))) {
            levels.resize(l);
            break;
        }
        levels[l] = {desc.width, desc.height};
    }
    return levels;
}

// Unknown on failure is enough to stop the request, because PlanDDSLevels refuses Unknown even
// when the header's format is Unknown too.
D3D9::Format FormatOf(D3D9::ITexture* texture) {
    D3D9::SurfaceDesc desc;
    return D3D9::Succeeded(texture->GetLevelDesc(0, desc)) ? desc.format : D3D9::Format::Unknown;
}

}  // namespace

// Writes its results into the record it is given. A 256 x 256 image without a stored size gets
// 32768 for DXT1 and 65536 for DXT5; as A8R8G8B8 with the pitch flag it gets 1024, the bytes of
// one row. Other formats, and edges that are no power of two, keep a size of 0 and so return
// false.
bool ComputeDDSLevelSize(DDSHeaderInfo& info, D3D9::Format format) {
    if (info.pitchOrLinearSize == 0 && IsPowerOfTwo(info.width) && IsPowerOfTwo(info.height)) {
        const uint64_t pixels = uint64_t(info.width) * info.height;
        const bool pitchFlag = (info.flags & kDDSFlagPitch) != 0;
        uint64_t size = 0;
        if (format == D3D9::Format::DXT1) size = pitchFlag ? 0 : pixels / 2;
        else if (IsDXT(format)) size = pixels;
        else if (format == D3D9::Format::A8R8G8B8) size = pitchFlag ? uint64_t(info.width) * 4 : 0;
        // A size beyond 32 bits becomes 0, which the return value reports as not computable,
        // rather than a truncated number.
        info.pitchOrLinearSize = size <= UINT32_MAX ? uint32_t(size) : 0;
    }
    if (info.mipCount == 0) info.mipCount = 1;
    return info.pitchOrLinearSize != 0 && info.mipCount != 0;
}

bool PlanDDSLevels(DDSHeaderInfo header, D3D9::Format targetFormat, const std::vector<DDSTargetLevel>& target,
                   uint32_t minWidth, uint32_t maxWidth, std::vector<DDSLevelRead>& out) {
    out.clear();
    if (target.empty() || header.format != targetFormat || header.format == D3D9::Format::Unknown) return false;
    // The header came in by value, so the sizes filled in here do not reach the caller's record.
    if (!ComputeDDSLevelSize(header, header.format)) return false;
    // With the pitch flag the field covers a single row and is multiplied by the height: 1024 x
    // 256 rows gives 262144 bytes. The product is taken in 64 bits so that the check below can see
    // an overflow.
    uint64_t size = (header.flags & kDDSFlagPitch) ? uint64_t(header.pitchOrLinearSize) * header.height
                                                   : header.pitchOrLinearSize;
    if (size > UINT32_MAX) return false;
    // maxWidth can only lower the limit; a value above the width of target level 0 has no effect.
    const uint32_t widest = maxWidth && maxWidth < target[0].width ? maxWidth : target[0].width;
    const uint32_t narrowest = std::max(1u, minWidth);
    uint64_t offset = kDDSHeaderBytes;
    uint32_t width = header.width, level = 0;
    // i counts levels of the file and level those of the target; they drift apart by the number of
    // levels skipped at the top. Keeping narrowest at 1 or more leaves the mip count and the
    // target's level count to end the chain once the width has reached 1.
    for (uint32_t i = 0; width >= narrowest && i < header.mipCount && level < target.size(); ++i) {
        if (width <= widest) {
            // What lands in a level is the level's own size: anything else would write past it.
            const DDSTargetLevel& t = target[level];
            if (size != D3D9::ImageBytes(header.format, t.width, t.height) || width != t.width ||
                D3D9::LevelEdge(header.height, i) != t.height || offset + size > UINT32_MAX) {
                out.clear();
                return false;
            }
            out.push_back({uint32_t(offset), uint32_t(size), level++});
        }
        // Skipped levels move the offset too. For a 1024 x 1024 DXT5 file and a 256 x 256 target,
        // levels of 1048576 and 262144 bytes are passed over, so target level 0 is read from 128 +
        // 1310720 = 1310848.
        offset += size;
        // Each edge halves down to 1 on its own: a quarter of the size holds only while both
        // edges still halve, so a wide or tall chain is sized level by level.
        width = D3D9::LevelEdge(header.width, i + 1);
        size = D3D9::ImageBytes(header.format, D3D9::LevelEdge(header.width, i + 1), D3D9::LevelEdge(header.height, i + 1));
    }
    return true;
}

// ---- Reader ----

CAsyncDDSReader::CAsyncDDSReader(CDDSHeaderManager& headers, bool asynchronous)
    : CAsyncDDSReader(headers, std::unique_ptr<QAR::IAsyncReader>(asynchronous ? QAR::CreateAsyncReader("", 1)
                                                                               : QAR::CreateSyncReader())) {}

// The reader takes ownership of base but only refers to the header cache, which must therefore
// outlive it.
CAsyncDDSReader::CAsyncDDSReader(CDDSHeaderManager& headers, std::unique_ptr<QAR::IAsyncReader> base)
    : m_headers(headers), m_base(std::move(base)) {}

// Each Cancel erases its request, which is what ends the loop. The order matters: the reads write
// into locked levels, so they are stopped and the base reader destroyed before the staging
// textures are released.
CAsyncDDSReader::~CAsyncDDSReader() {
    while (!m_requests.empty()) Cancel(m_requests.begin()->first);
    m_base.reset();
    for (Staging& s : m_staging) s.texture->Release();
}

// A request starts in one of two phases: with a cached header its level reads are issued here,
// otherwise only the header is read and Poll issues the levels later. A destination that does not
// fit is thus refused here in the first case and by Poll in the second.
int32_t CAsyncDDSReader::QueueRead(D3D9::ITexture* destination, const char* file, bool direct) {
    if (!destination || !file || !*file) return -1;
    Request r;
    r.destination = destination;
    r.file = file;
    r.direct = direct;
    const DDSHeaderInfo* header = nullptr;
    {
        // A header missing from memory has to come back as null here, so that it is fetched
        // through the queue below instead of by a blocking read inside Find.
        HeaderReadsOff memoryOnly;
        header = m_headers.Find(file);
    }
    if (header) {
        if (!IssueLevelReads(r, *header)) return -1;
    } else {
        r.header = std::make_unique<uint8_t[]>(kDDSHeaderBytes);
        // The read writes into the heap buffer, whose address stays the same when the request is
        // moved into the map below.
        r.headerRead = m_base->QueueRead(file, 0, kDDSHeaderBytes, r.header.get(), 0);
    }
    // Taken only after the last refusal, so the early returns owe no release. Drop gives this
    // reference back.
    destination->AddRef();
    const int32_t id = NextRequestId();
    m_requests[id] = std::move(r);
    return id;
}

// A staged request must already hold a staging index, since -1 would index far outside the vector.
// Requests keep an index rather than a pointer because m_staging may reallocate as it grows; its
// entries are never removed, so an index stays valid.
D3D9::ITexture* CAsyncDDSReader::Target(const Request& r) const {
    return r.direct ? r.destination : m_staging[size_t(r.staging)].texture;
}

// On false no level is locked, no read is queued and no staging texture is held, so the caller
// only has to drop the request.
bool CAsyncDDSReader::IssueLevelReads(Request& r, const DDSHeaderInfo& header) {
    r.reads.clear();
    std::vector<DDSLevelRead> plan;
    const std::vector<DDSTargetLevel> shape = LevelsOf(r.destination);
    // The zeros set no lower width limit and leave the destination's own width as the upper one.
    if (!PlanDDSLevels(header, FormatOf(r.destination), shape, 0, 0, plan)) return false;
    if (!r.direct) {
        // shape[0] exists here because the plan is refused for an empty shape.
        r.staging = AcquireStaging(header.format, shape[0].width, shape[0].height);
        if (r.staging < 0) return false;
    }
    D3D9::ITexture* target = Target(r);
    for (const DDSLevelRead& read : plan) {
        D3D9::LockedRect bits;
        if (read.targetLevel >= target->GetLevelCount() ||
            D3D9::Failed(ZQ_CHECK(target->LockRect(read.targetLevel, bits, nullptr, 0))))
            continue;  // that level stays as it is
        LevelRead level;
        level.level = read.targetLevel;
        // The level stays locked from here until FinishLevels, as the base reader writes through
        // this pointer in the meantime.
        level.baseId = m_base->QueueRead(r.file.c_str(), read.offset, read.bytes, bits.bits, 0);
        r.reads.push_back(level);
    }
    return true;
}

// A non-null header buffer marks the header phase. Once the header has arrived the request moves
// on to its level reads and still answers Pending, so a request without a cached header needs at
// least one more call. Forget erases the request, so r must not be touched after it.
int32_t CAsyncDDSReader::Poll(int32_t id) {
    const auto it = m_requests.find(id);
    if (it == m_requests.end()) return DDSRead::Unknown;
    Request& r = it->second;
    if (r.header) {
        const int32_t status = m_base->GetFinished(r.headerRead);
        if (status == QAR::kReadPending) return DDSRead::Pending;
        r.headerRead = -1;
        DDSHeaderInfo info;
        const bool parsed = status == QAR::kReadDone && ParseDDSHeader(r.header.get(), kDDSHeaderBytes, info);
        // Kept in the cache so that later requests for the file can skip the header read.
        if (parsed) m_headers.Add(r.header.get(), QAR::StrID(r.file));
        r.header.reset();
        if (status != QAR::kReadDone || !parsed || !IssueLevelReads(r, info)) {
            Forget(id);
            // A header that arrived but could not be used is Failed; otherwise the base reader's
            // own answer is passed on as a DDSRead value.
            return status == QAR::kReadDone ? DDSRead::Failed : status;
        }
        return DDSRead::Pending;
    }
    const int32_t result = PollLevels(r);
    if (result != DDSRead::Pending) Forget(id);
    return result;
}

// The base reader's answers are stored as DDSRead values without translation, so both sets of
// numbers must stay the same. One failed or lost read ends the request without waiting for the
// others: with Finished, Failed and Pending, the third is cancelled, all three levels are unlocked
// and the answer is Failed.
int32_t CAsyncDDSReader::PollLevels(Request& r) {
    bool failed = false, lost = false, pending = false;
    for (LevelRead& read : r.reads) {
        // Only reads still pending are asked about; an answer once given is remembered in the
        // state.
        if (read.state == DDSRead::Pending) read.state = m_base->GetFinished(read.baseId);
        failed |= read.state == DDSRead::Failed;
        lost |= read.state == DDSRead::Unknown;
        pending |= read.state == DDSRead::Pending;
    }
    if (pending && !failed && !lost) return DDSRead::Pending;
    const bool copied = FinishLevels(r, !failed && !lost);
    if (failed || !copied) return DDSRead::Failed;
    return lost ? DDSRead::Unknown : DDSRead::Finished;
}

// Every read still running is stopped before any level is unlocked: a failed or lost read leaves
// its siblings writing into the levels otherwise. Copies only when everything arrived; false when
// a staged level could not be copied.
bool CAsyncDDSReader::FinishLevels(Request& r, bool keep) {
    for (LevelRead& read : r.reads)
        if (read.state == DDSRead::Pending) m_base->Cancel(read.baseId);
    D3D9::ITexture* target = Target(r);
    bool copied = true;
    for (const LevelRead& read : r.reads) {
        (void)ZQ_CHECK(target->UnlockRect(read.level));  // logged; nothing else to do with it
        // The copy follows the unlock because CopyLevel has to lock the staging level again or
        // hand it to the device. After one failed copy the remaining levels are still unlocked,
        // but no longer copied.
        if (keep && !r.direct && copied) copied = CopyLevel(target, r.destination, read.level);
    }
    r.reads.clear();
    return copied;
}

// Managed slots are written through locks; default-pool ones take a device copy.
bool CAsyncDDSReader::CopyLevel(D3D9::ITexture* source, D3D9::ITexture* destination, uint32_t level) {
    if (Vars::DTM_UseManagedPool.Get()) {
        D3D9::SurfaceDesc desc;
        D3D9::LockedRect from, to;
        if (D3D9::Failed(source->GetLevelDesc(level, desc))) return false;
        if (D3D9::Failed(ZQ_CHECK(source->LockRect(level, from, nullptr, D3D9::LockFlag::ReadOnly)))) return false;
        // A failed lock does not return at once, because the source is locked by now and must
        // reach its unlock below.
        const bool locked = D3D9::Succeeded(ZQ_CHECK(destination->LockRect(level, to, nullptr, 0)));
        const uint64_t row = D3D9::RowPitch(desc.format, desc.width);
        // The two pitches may differ, so rows are copied one at a time, and only when a full row
        // fits into both.
        if (locked && row <= uint64_t(from.pitch) && row <= uint64_t(to.pitch)) {
            const uint32_t rows = D3D9::StoredRows(desc.format, desc.height);
            for (uint32_t y = 0; y < rows; ++y)
                std::memcpy(static_cast<uint8_t*>(to.bits) + uint64_t(y) * to.pitch,
                            static_cast<const uint8_t*>(from.bits) + uint64_t(y) * from.pitch, row);
        }
        if (locked) (void)ZQ_CHECK(destination->UnlockRect(level));  // logged
        (void)ZQ_CHECK(source->UnlockRect(level));                   // logged
        return locked && row <= uint64_t(from.pitch) && row <= uint64_t(to.pitch);
    }
    // Both start as null so that the cleanup releases just the surfaces that were obtained,
    // whichever step of the chain failed. Without a device the copy counts as failed.
    D3D9::ISurface* from = nullptr;
    D3D9::ISurface* to = nullptr;
    bool ok = D3D9::Succeeded(ZQ_CHECK(source->GetSurfaceLevel(level, from))) &&
              D3D9::Succeeded(ZQ_CHECK(destination->GetSurfaceLevel(level, to))) && m_device &&
              D3D9::Succeeded(ZQ_CHECK(m_device->UpdateSurface(from, nullptr, to, 0, 0)));
    if (from) from->Release();
    if (to) to->Release();
    return ok;
}

// Returns an index into m_staging that is marked as used until Drop frees it, or -1. Only a free
// texture of exactly this format and size is reused; the limit counts every texture of the format
// and width, whatever its height and whether or not it is busy. With two DXT5 textures of 512 x
// 512 in use, a third request gets -1.
int32_t CAsyncDDSReader::AcquireStaging(D3D9::Format format, uint32_t width, uint32_t height) {
    uint32_t sameWidth = 0;
    for (size_t i = 0; i < m_staging.size(); ++i) {
        Staging& s = m_staging[i];
        if (s.format != format || s.width != width) continue;
        ++sameWidth;
        if (s.height == height && !s.inUse) {
            s.inUse = true;
            return int32_t(i);
        }
    }
    // Large staging textures are costly: one of 1024 and more, two of each smaller width.
    if (sameWidth >= (width < 1024 ? 2u : 1u) || !m_device) return -1;
    D3D9::ITexture* texture = nullptr;
    // Zero levels ask Direct3D for the full mip chain, so the staging levels carry the same
    // numbers as the destination's.
    if (D3D9::Failed(ZQ_CHECK(m_device->CreateTexture(width, height, 0, 0, format, D3D9::Pool::SystemMem, texture))))
        return -1;
    m_staging.push_back({texture, format, width, height, true});
    return int32_t(m_staging.size() - 1);
}

// The reads are stopped before Forget, which frees the header buffer and the staging texture they
// write into.
void CAsyncDDSReader::Cancel(int32_t id) {
    const auto it = m_requests.find(id);
    if (it == m_requests.end()) return;
    Request& r = it->second;
    if (r.header) m_base->Cancel(r.headerRead);
    // In the header phase there are no level reads, and a staged request has no staging index yet,
    // so FinishLevels must not run.
    if (!r.reads.empty()) (void)FinishLevels(r, false);  // nothing is copied
    Forget(id);
}

void CAsyncDDSReader::Forget(int32_t id) {
    const auto it = m_requests.find(id);
    if (it == m_requests.end()) return;
    Drop(it->second);
    m_requests.erase(it);
}

// Gives back what the request holds but neither stops reads nor unlocks levels; that has to be
// done before. The staging texture itself is kept for the next request of its shape.
void CAsyncDDSReader::Drop(Request& r) {
    if (r.staging >= 0) m_staging[size_t(r.staging)].inUse = false;
    r.staging = -1;
    r.header.reset();
    if (r.destination) r.destination->Release();
    r.destination = nullptr;
}

}  // namespace ZQ
