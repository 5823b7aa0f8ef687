/*
 * Decodes videos into textures that other drawing code binds. An opened video gets its textures
 * from PrepareTextures; each DecodeAndBind then decodes the frame that is due into system-memory
 * planes, copies the changed rectangles into one set of drawing textures and hands those to the
 * caller. Each video's state is guarded by its own m_lock, and two process-wide lists hold a
 * reference on open and on closed videos, the closed ones until ReleaseClosedVideos. A device loss
 * drops the textures; they are made again on reset and the picture is rebuilt at the next decode.
 */
#include "ZQ/UI/zqBinkVideo.h"

#include <algorithm>
#include <climits>

namespace ZQ {

namespace {

// The open videos (each holding a reference) and the closed ones whose reference waits until no
// draw item can point at them.
struct VideoLists {
    // Guards both lists. It is taken only after a video's m_lock has been let go, so the two locks
    // are not nested and cannot deadlock against each other.
    std::mutex lock;
    std::vector<BinkWrapper*> open;
    std::vector<BinkWrapper*> closed;
};

VideoLists& Lists() {
    static VideoLists* lists = new VideoLists;  // used up to the last static destructor
    return *lists;
}

D3D9::IDevice* VideoDevice() {
    RenderDevice* rd = RenderDevice::Get();
    return rd ? rd->GetDevice() : nullptr;
}

// Nulls the pointer, so releasing again does nothing.
void ReleaseTexture(D3D9::ITexture*& texture) {
    if (texture) (void)texture->Release();  // the count left is of no interest
    texture = nullptr;
}

// Copies a rectangle of a system-memory texture into a drawing texture, clipped to both.
void CopyRect(D3D9::IDevice* device, D3D9::ITexture* from, D3D9::ITexture* to, D3D9::Rect r, uint32_t w,
              uint32_t h) {
    // The left and top edges are clipped first and then serve as lower bounds for right and
    // bottom, so the rectangle cannot turn inside out. With w = 100, 90..130 becomes 90..100, and
    // 120..130 becomes the empty 100..100, which is skipped.
    r.left = std::clamp<int32_t>(r.left, 0, static_cast<int32_t>(w));
    r.top = std::clamp<int32_t>(r.top, 0, static_cast<int32_t>(h));
    r.right = std::clamp<int32_t>(r.right, r.left, static_cast<int32_t>(w));
    r.bottom = std::clamp<int32_t>(r.bottom, r.top, static_cast<int32_t>(h));
    // A null texture is normal here: a video without alpha has no system-memory alpha plane.
    if (!from || !to || r.right == r.left || r.bottom == r.top) return;
    D3D9::ISurface* source = nullptr;
    D3D9::ISurface* dest = nullptr;
    if (from->GetSurfaceLevel(0, source) == D3D9::Result::Ok && to->GetSurfaceLevel(0, dest) == D3D9::Result::Ok)
        (void)device->UpdateSurface(source, &r, dest, r.left, r.top);  // a failed copy shows the older picture
    // GetSurfaceLevel adds a reference, so each surface obtained is released even when the other
    // one failed.
    if (source) (void)source->Release();
    if (dest) (void)dest->Release();
}

}  // namespace

// Fixes the plane numbering for the player and the wrapper alike: 0 Y, 1 Cr, 2 Cb, and alpha for
// anything else.
Bink::BinkPlane& PlaneOf(Bink::BinkFrameBufferSet& set, int plane) {
    switch (plane) {
        case 0: return set.yPlane;
        case 1: return set.cRPlane;
        case 2: return set.cBPlane;
        default: return set.aPlane;
    }
}

BinkWrapper::BinkWrapper() : DeviceLostRestorer(2) {}

BinkWrapper::~BinkWrapper() {
    // A listed video is held by its list's reference, so it has left both lists by the time it is
    // destroyed.
    std::lock_guard<std::mutex> guard(m_lock);
    ReleaseTextures();
    Bink::BinkClose(m_bink);
}

bool BinkWrapper::Open(const char* file, const std::vector<uint32_t>& tracks) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An open video is left untouched; it has to be closed before another file can be opened.
        if (m_bink) return false;
        m_tracks = tracks;
        uint32_t flags = Bink::kOpenNoFrameBuffers;
        if (!m_tracks.empty()) {
            // The track choice applies to the next BinkOpen, so it has to come before it, together
            // with the flag.
            Bink::BinkSetSoundTrack(static_cast<uint32_t>(m_tracks.size()), m_tracks.data());
            flags |= Bink::kOpenSoundTracks;
        }
        m_bink = Bink::BinkOpen(file, flags);
        if (!m_bink) return false;
        Bink::BinkGetSummary(m_bink, &m_summary);
        Bink::BinkGetFrameBuffersInfo(m_bink, &m_buffers);
        m_texturesCreated = m_looping = m_locked = false;
        m_closeRequested.store(false);
        m_volume = kBinkFullVolume;
    }
    VideoLists& lists = Lists();
    std::lock_guard<std::mutex> guard(lists.lock);
    // The reference is taken only after a successful open, so a failed one leaves nothing to
    // release. It keeps the video alive while it is listed, even if its maker lets go.
    AddRef();
    lists.open.push_back(this);
    return true;
}

void BinkWrapper::Close() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Textures and decoder go at once; the object itself stays until ReleaseClosedVideos,
        // because draw items may still point at it.
        ReleaseTextures();
        Bink::BinkClose(m_bink);
        m_bink = nullptr;
        m_summary = Bink::BinkSummary{};
    }
    VideoLists& lists = Lists();
    std::lock_guard<std::mutex> guard(lists.lock);
    auto it = std::find(lists.open.begin(), lists.open.end(), this);
    // A second Close ends here, so the reference is moved to the closed list only once.
    if (it == lists.open.end()) return;
    lists.open.erase(it);
    lists.closed.push_back(this);  // the open list's reference moves with it
}

bool BinkWrapper::IsOpen() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bink != nullptr;
}

QAR::Point BinkWrapper::Measure() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // A closed video measures 0 x 0.
    if (!m_bink) return QAR::Point{0, 0, INT_MAX};
    return QAR::Point{static_cast<int32_t>(m_summary.width), static_cast<int32_t>(m_summary.height), INT_MAX};
}

int32_t BinkWrapper::GetFrameCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bink ? static_cast<int32_t>(m_summary.totalFrames) : 0;
}

int32_t BinkWrapper::GetFrame() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bink ? static_cast<int32_t>(m_bink->FrameNum) : -1;
}

void BinkWrapper::GetFrameRate(int32_t& rate, int32_t& divisor) const {
    std::lock_guard<std::mutex> guard(m_lock);
    rate = m_bink ? static_cast<int32_t>(m_bink->FrameRate) : 0;
    // The divisor is 1 without a video, so a caller computing rate / divisor gets 0 and no
    // division by zero.
    divisor = m_bink ? static_cast<int32_t>(m_bink->FrameRateDiv) : 1;
}

void BinkWrapper::Pause(bool pause) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bink) (void)Bink::BinkPause(m_bink, pause ? 1 : 0);  // the answer repeats the request
}

void BinkWrapper::SetLooping(bool loop) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_looping = loop;
}

bool BinkWrapper::IsLooping() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_looping;
}

void BinkWrapper::GetLoopPoints(int32_t& start, int32_t& end) const {
    std::lock_guard<std::mutex> guard(m_lock);
    start = m_loopStart;
    end = m_loopEnd;
}

void BinkWrapper::SetLoopPoints(int32_t start, int32_t end) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_loopStart = start;
    m_loopEnd = end;
}

int32_t BinkWrapper::GetVolumePercent() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Both conversions cut off the fraction: 50 is kept as 16384 and reads back as 50, while 33 is
    // kept as 10813 and reads back as 32.
    return m_volume * 100 / kBinkFullVolume;
}

void BinkWrapper::SetVolumePercent(int32_t percent) {
    std::lock_guard<std::mutex> guard(m_lock);
    percent = std::clamp(percent, 0, 200);
    m_volume = percent * kBinkFullVolume / 100;
    // Before the textures exist the value is only stored; DecodeAndBind passes it on ahead of each
    // decoded frame.
    if (m_texturesCreated && m_bink) Bink::BinkSetVolume(m_bink, 0, m_volume);
}

int32_t BinkWrapper::PlaneWidth() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bink ? static_cast<int32_t>(m_buffers.yAWidth) : 0;
}

int32_t BinkWrapper::PlaneHeight() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bink ? static_cast<int32_t>(m_buffers.yAHeight) : 0;
}

bool BinkWrapper::TexturesCreated() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_texturesCreated;
}

// Cheap to call repeatedly: once the textures exist it returns true at once, and after a failure
// it tries again.
bool BinkWrapper::PrepareTextures() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_texturesCreated) return true;
    if (!m_bink) return false;
    return CreateTexturesLocked();
}

// The caller holds m_lock, which is not recursive, so this must not call the public methods that
// take it.
bool BinkWrapper::CreateTexturesLocked() {
    D3D9::IDevice* device = VideoDevice();
    // A picture without area has nothing to draw (and the layer's cover scale divides by its size).
    if (!device || m_buffers.yAWidth == 0 || m_buffers.yAHeight == 0) return false;
    const int32_t sets = std::clamp(m_buffers.totalFrames, 0, Bink::kMaxFrameBufferSets);
    bool ok = true;
    for (int32_t s = 0; s < sets && ok; ++s) {
        for (int p = 0; p < kPlanes && ok; ++p) {
            Bink::BinkPlane& plane = PlaneOf(m_buffers.frames[s], p);
            if (!plane.allocate) continue;
            // Y and alpha have the full size, Cr and Cb the smaller chroma size.
            const bool full = p == kY || p == kA;
            const uint32_t w = full ? m_buffers.yAWidth : m_buffers.cRcBWidth;
            const uint32_t h = full ? m_buffers.yAHeight : m_buffers.cRcBHeight;
            ok = device->CreateTexture(w, h, 1, 0, D3D9::Format::L8, D3D9::Pool::SystemMem, m_system[s][p]) ==
                 D3D9::Result::Ok;
            D3D9::LockedRect locked;
            // Locked once to give the decoder a first address and pitch; LockBuffers refreshes
            // both before each decode.
            if (ok) ok = m_system[s][p]->LockRect(0, locked, nullptr, 0) == D3D9::Result::Ok;
            if (ok) {
                plane.buffer = locked.bits;
                plane.pitch = static_cast<uint32_t>(locked.pitch);
                (void)m_system[s][p]->UnlockRect(0);  // unlocking a locked texture does not fail
            }
        }
    }
    // One drawing texture per plane serves all the sets, alpha included even when the video has
    // none. They lie in the default pool, which a device reset does not preserve, hence
    // OnLostDevice.
    for (int p = 0; p < kPlanes && ok; ++p) {
        const bool full = p == kY || p == kA;
        ok = device->CreateTexture(full ? m_buffers.yAWidth : m_buffers.cRcBWidth,
                                   full ? m_buffers.yAHeight : m_buffers.cRcBHeight, 1, D3D9::Usage::Dynamic,
                                   D3D9::Format::L8, D3D9::Pool::Default, m_draw[p]) == D3D9::Result::Ok;
    }
    if (!ok) {
        // Also frees what was made before the failure, so a later try starts from nothing.
        ReleaseTextures();
        return false;
    }
    m_texturesCreated = true;
    return true;
}

// The caller holds m_lock. Planes still locked are unlocked first, and the plane addresses are
// cleared because they pointed into the released textures.
void BinkWrapper::ReleaseTextures() {
    if (m_locked) UnlockBuffers();
    for (auto& set : m_system)
        for (D3D9::ITexture*& texture : set) ReleaseTexture(texture);
    for (D3D9::ITexture*& texture : m_draw) ReleaseTexture(texture);
    for (Bink::BinkFrameBufferSet& set : m_buffers.frames)
        for (int p = 0; p < kPlanes; ++p) {
            PlaneOf(set, p).buffer = nullptr;
            PlaneOf(set, p).pitch = 0;
        }
    m_texturesCreated = false;
}

bool BinkWrapper::LockBuffers() {
    // Already locked counts as success, so nested users do not lock a texture twice.
    if (m_locked) return true;
    const int32_t sets = std::clamp(m_buffers.totalFrames, 0, Bink::kMaxFrameBufferSets);
    for (int32_t s = 0; s < sets; ++s)
        for (int p = 0; p < kPlanes; ++p) {
            if (!m_system[s][p]) continue;
            D3D9::LockedRect locked;
            if (m_system[s][p]->LockRect(0, locked, nullptr, 0) != D3D9::Result::Ok) {
                // Set so that UnlockBuffers does not return early and really undoes the partial
                // lock.
                m_locked = true;
                UnlockBuffers();  // unlocks what was locked; the rest reports nothing
                return false;
            }
            Bink::BinkPlane& plane = PlaneOf(m_buffers.frames[s], p);
            plane.buffer = locked.bits;
            plane.pitch = static_cast<uint32_t>(locked.pitch);
        }
    Bink::BinkRegisterFrameBuffers(m_bink, &m_buffers);
    m_locked = true;
    return true;
}

void BinkWrapper::UnlockBuffers() {
    if (!m_locked) return;
    for (auto& set : m_system)
        for (D3D9::ITexture* texture : set)
            if (texture) (void)texture->UnlockRect(0);  // one not locked answers an error, harmlessly
    m_locked = false;
}

// Works inside or outside a lock: it locks only when the buffers are not locked yet, and then
// unlocks only its own lock. Advance relies on this, as it runs both within the catch-up loop and
// after the unlock.
void BinkWrapper::GotoLocked(uint32_t frame, bool upload) {
    const bool wasLocked = m_locked;
    if (!wasLocked && !LockBuffers()) return;
    Bink::BinkGoto(m_bink, frame, 0);
    if (!wasLocked) UnlockBuffers();
    if (upload) {
        // Done after the unlock, because a locked surface cannot be the source of a copy.
        UploadDirtyRects();
        m_shownFrame = m_bink->FrameNum;
    }
}

uint32_t BinkWrapper::LoopFrame(int32_t frame) const {
    // Keeps a loop point within the frames, which count from 1: in a video of 300 frames, 0
    // becomes 1 and 500 becomes 300.
    return static_cast<uint32_t>(std::clamp<int32_t>(frame, 1, static_cast<int32_t>(m_bink->Frames)));
}

// Steps to the next frame, or back to the loop start. With loop points 10 and 50, frame 50 steps
// to 51 and then jumps to 10; the end is tested first because BinkNextFrame changes FrameNum.
void BinkWrapper::Advance() {
    // An end point at or below 0 never matches: the whole video repeats.
    const bool atLoopEnd = m_loopEnd > 0 && m_bink->FrameNum == LoopFrame(m_loopEnd);
    Bink::BinkNextFrame(m_bink);  // also moves the clock on to the next frame's time
    // The jump replaces the frame after the end point; it is shown when its time comes.
    if (m_looping && atLoopEnd) GotoLocked(LoopFrame(m_loopStart), false);
}

void BinkWrapper::UploadDirtyRects() {
    D3D9::IDevice* device = VideoDevice();
    if (!device) return;
    const int32_t set = std::clamp(m_buffers.frameNum, 0, Bink::kMaxFrameBufferSets - 1);
    const int32_t rects = std::clamp(Bink::BinkGetRects(m_bink, 0), 0, Bink::kMaxRects);
    for (int32_t i = 0; i < rects; ++i) {
        const Bink::BinkRect& r = m_bink->FrameRects[i];
        const D3D9::Rect full{r.left, r.top, r.left + r.width, r.top + r.height};
        // Rounded outwards so that no touched chroma pixel is missed: columns 5 to 10 (left 5,
        // right 11) give 2 to 6, which is chroma columns 2 to 5.
        const D3D9::Rect half{r.left / 2, r.top / 2, (full.right + 1) / 2, (full.bottom + 1) / 2};
        CopyRect(device, m_system[set][kY], m_draw[kY], full, m_buffers.yAWidth, m_buffers.yAHeight);
        CopyRect(device, m_system[set][kA], m_draw[kA], full, m_buffers.yAWidth, m_buffers.yAHeight);
        CopyRect(device, m_system[set][kCr], m_draw[kCr], half, m_buffers.cRcBWidth, m_buffers.cRcBHeight);
        CopyRect(device, m_system[set][kCb], m_draw[kCb], half, m_buffers.cRcBWidth, m_buffers.cRcBHeight);
    }
}

// False only when the video is closed or has no textures. When no frame is due it still binds the
// last picture and returns true.
bool BinkWrapper::DecodeAndBind(const BindTexture& bind) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bink || !m_texturesCreated) return false;
    // After a device loss the planes are empty: rebuild the current picture from its key frame, even
    // on a video that stopped on its last frame.
    if (m_refreshNeeded) {
        const uint32_t current = m_bink->FrameNum;
        const uint32_t key = Bink::BinkGetKeyFrame(m_bink, current, 0);
        // Decoding restarts at the key frame and then goes to the current one, and only the final
        // picture is uploaded. With current 57 and key 50, frame 50 is decoded unseen and 57 is
        // shown; when both are the same, one step is enough.
        GotoLocked(key, key == current);
        if (key != current) GotoLocked(current, true);
        m_refreshNeeded = false;
    }
    // Runs once; the loop form lets each break skip the rest of the decoding and go straight to
    // the binding.
    do {
        // Stopped once the last frame has been shown (not merely reached: it is shown first).
        if (!m_looping && m_bink->FrameNum == m_bink->Frames && m_shownFrame == m_bink->Frames) break;
        if (Bink::BinkWait(m_bink)) break;
        Bink::BinkSetVolume(m_bink, 0, m_volume);
        if (!LockBuffers()) break;
        (void)Bink::BinkDoFrame(m_bink);  // a frame that fails to decode leaves the last picture
        while (Bink::BinkShouldSkip(m_bink)) {
            // The last frame of a video that does not loop is kept for showing.
            if (!m_looping && m_bink->FrameNum >= m_bink->Frames) break;
            Advance();
            (void)Bink::BinkDoFrame(m_bink);
        }
        // Unlocked before the upload, which copies from these same textures.
        UnlockBuffers();
        UploadDirtyRects();
        m_shownFrame = m_bink->FrameNum;
        // Not stepped past the end, so FrameNum stays on the last frame and the test at the top
        // holds the picture from then on.
        if (!m_looping && m_bink->FrameNum >= m_bink->Frames) break;
        Advance();
    } while (false);
    // The callback runs with m_lock held, so it must not call methods of this video that take the
    // lock.
    if (bind) {
        bind("tex_Y", m_draw[kY]);
        bind("tex_Cr", m_draw[kCr]);
        bind("tex_Cb", m_draw[kCb]);
    }
    return true;
}

void BinkWrapper::OnLostDevice() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Remembered before the release clears it, so that the reset makes textures again only for a
    // video that had them.
    m_recreate = m_texturesCreated;
    ReleaseTextures();
    m_refreshNeeded = true;
}

bool BinkWrapper::OnResetDevice(int /*pass*/) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Having nothing to restore counts as success; false is left for textures that could not be
    // made. The picture itself returns at the next DecodeAndBind through m_refreshNeeded.
    if (!m_recreate || !m_bink) return true;
    m_recreate = false;
    return CreateTexturesLocked();
}

void CloseAllVideos() {
    std::vector<BinkWrapper*> open;
    {
        VideoLists& lists = Lists();
        std::lock_guard<std::mutex> guard(lists.lock);
        // Works on a copy, because Close takes the same list lock and removes the video from the
        // open list.
        open = lists.open;
    }
    for (BinkWrapper* video : open) video->Close();
}

void ReleaseClosedVideos() {
    std::vector<BinkWrapper*> closed;
    {
        VideoLists& lists = Lists();
        std::lock_guard<std::mutex> guard(lists.lock);
        // Swapped out and released after the lock, since a last release runs the destructor. Call
        // this only when no draw item can still point at a closed video.
        closed.swap(lists.closed);
    }
    for (BinkWrapper* video : closed) (void)video->Release();  // the list's reference
}

size_t OpenVideoCount() {
    VideoLists& lists = Lists();
    std::lock_guard<std::mutex> guard(lists.lock);
    return lists.open.size();
}

size_t ClosedVideoCount() {
    VideoLists& lists = Lists();
    std::lock_guard<std::mutex> guard(lists.lock);
    return lists.closed.size();
}

}  // namespace ZQ
