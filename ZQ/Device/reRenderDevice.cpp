// The render device: opening, scenes, guarded draws and clears, resource creation, and the reset
// that carries every default-pool holder through a device loss.
#include "ZQ/Device/reRenderDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crSystem.h"
#include "ZQ/Device/reParticleRenderLock.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderTargets.h"
#include "ZQ/Device/reStats.h"
#include "ZQ/Device/reVars.h"

namespace ZQ {

using namespace D3D9;

// ---- the restorer registry and the callback lists ---------------------------------------------

namespace {

// Registration order is restore order. Each entry has a serial number so that a walk over a copy
// can tell a restorer removed meanwhile from a new one at the same address.
struct Registry {
    struct Entry {
        DeviceLostRestorer* restorer;
        uint64_t serial;
    };
    // Guards the other fields. It is not recursive, so no restorer or callback may run while it is
    // held: one that registers or drops another would lock it a second time.
    std::mutex lock;
    std::vector<Entry> entries;
    // Mirrors entries by address so that a lookup needs no search; the two are changed together
    // under the lock.
    std::unordered_map<const DeviceLostRestorer*, uint64_t> serials;
    // Raised before use, so the first serial is 1. Clear leaves it alone, which keeps a serial
    // from before a Clear from matching a later registration.
    uint64_t nextSerial = 0;
    std::vector<LostCallback> lost;
    std::vector<ResetCallback> reset;

    // Returns a copy, so the lock is free again while the caller runs the restorers.
    std::vector<Entry> Snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return entries;
    }
    // Compares addresses without touching the restorer, which may be gone. If entry {A, 5} was
    // copied, A was destroyed and a new restorer at A got serial 9, then 9 differs from 5 and the
    // old entry is skipped.
    bool StillRegistered(const Entry& e) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = serials.find(e.restorer);
        return it != serials.end() && it->second == e.serial;
    }
    // Restorers that are still alive become unregistered here; their destructors later find no
    // serial and leave at once.
    void Clear() {
        std::lock_guard<std::mutex> guard(lock);
        entries.clear();
        serials.clear();
        lost.clear();
        reset.clear();
    }
};

// The registry is built at its first use, so a static restorer in another source file can register
// whatever the order of static initialisation, and the registry outlives it.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Set by the constructor; the destructor resets it only if it still points at the object being
// destroyed.
RenderDevice* s_device = nullptr;

FrameLockHooks s_frameLockHooks;

// Prefers the hook that does not wait. With just enter set, the call blocks until the lock is got,
// outside the deadline of ResetLockHold; with neither set there is no frame lock and the step
// counts as done.
bool TryFrameLock() {
    if (s_frameLockHooks.tryEnter) return s_frameLockHooks.tryEnter();
    if (s_frameLockHooks.enter) s_frameLockHooks.enter();
    return true;
}

const char* PoolName(Pool pool) {
    switch (pool) {
        case Pool::Default: return "DEFAULT";
        case Pool::Managed: return "MANAGED";
        case Pool::SystemMem: return "SYSTEMMEM";
        default: return "UNKNOWN POOL";
    }
}

// Matches whole values, not single bits, so a combination not listed gives an empty name in the
// log.
const char* UsageName(uint32_t usage) {
    switch (usage) {
        case Usage::WriteOnly: return "WRITEONLY";
        case Usage::Dynamic: return "DYNAMIC";
        case Usage::Dynamic | Usage::WriteOnly: return "DYNAMIC+WRITEONLY";
        default: return "";
    }
}

// Takes the major version from the second byte and the minor from the lowest, ignoring the upper
// word that marks the shader kind: 0xFFFF0104 gives 1 * 10 + 4 = 14, 0xFFFE0300 gives 30.
uint32_t ShaderVersionTens(uint32_t version) { return ((version >> 8) & 0xFF) * 10 + (version & 0xFF); }

}  // namespace

// Bit 0 of the mask asks for restore pass 1 and bit 1 for pass 2, so 3 means both. A mask of 0
// still gets OnLostDevice but no OnResetDevice.
DeviceLostRestorer::DeviceLostRestorer(uint8_t passMask) : m_passMask(passMask) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    const uint64_t serial = ++r.nextSerial;
    r.entries.push_back({this, serial});
    r.serials[this] = serial;
}

DeviceLostRestorer::~DeviceLostRestorer() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Nothing to erase means that the registry was cleared since this restorer registered, and
    // entries holds no trace of it either.
    if (r.serials.erase(this) == 0) return;
    auto it = std::find_if(r.entries.begin(), r.entries.end(), [this](const Registry::Entry& e) { return e.restorer == this; });
    if (it != r.entries.end()) r.entries.erase(it);
}

// Duplicates are not filtered: a callback registered twice runs twice at a loss, until one
// unregister call removes both copies.
void RegisterLostCallback(LostCallback callback) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.lost.push_back(callback);
}

void RegisterResetCallback(ResetCallback callback) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.reset.push_back(callback);
}

void UnregisterLostCallback(LostCallback callback) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::erase(r.lost, callback);
}

// Reset walks a copy of the list, so a callback removed by an earlier one in the same walk still
// runs that time.
void UnregisterResetCallback(ResetCallback callback) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::erase(r.reset, callback);
}

// Gives access to the hooks themselves. Changing them while a ResetLockHold has the frame lock
// would pair its leave with another hook's enter.
FrameLockHooks& GetFrameLockHooks() { return s_frameLockHooks; }

// ---- the reset's locks ------------------------------------------------------------------------

ResetLockHold::ResetLockHold(IDeviceOwner* owner) : m_owner(owner) {
    // One deadline covers the whole set of locks, not each by itself. The widening to 64 bits
    // comes before the multiplication, so the nanoseconds cannot overflow 32 bits.
    const uint64_t end = Sys::MonotonicNs() + uint64_t(kWaitMs) * 1000000u;
    while (m_taken < kAll) {
        // The try comes before the look at the clock, so a lock that is free is taken even when
        // the time has already run out.
        if (TryNext()) {
            ++m_taken;
            continue;
        }
        // The locks taken so far are kept while the next is tried again: the tries end in time, so
        // a holder of the next that waits for one of them is only held up until they are let go.
        if (Sys::MonotonicNs() >= end) {
            LeaveTaken();
            return;
        }
        Sys::SleepMs(1);
    }
}

ResetLockHold::~ResetLockHold() { LeaveTaken(); }

// The count of locks taken is also the index of the next one, which fixes the order: frame lock,
// the owner's frames, game lock, particle render lock. A missing owner counts as taken, so the
// count stays in step.
bool ResetLockHold::TryNext() {
    switch (m_taken) {
    case 0: return TryFrameLock();
    case 1: return !m_owner || m_owner->TryHoldFrames();
    case 2: return QAR::HookGameLockTryEnter();
    default: return ParticleRenderLock().TryEnter();
    }
}

// Lets go in reverse order, judging by the count: at 2 it releases the owner's frames and then the
// frame lock. The count ends at 0, so the destructor does nothing after the constructor has given
// up.
void ResetLockHold::LeaveTaken() {
    if (m_taken >= 4) ParticleRenderLock().Leave();
    if (m_taken >= 3) QAR::HookGameLockLeave();
    if (m_taken >= 2 && m_owner) m_owner->ReleaseFrames();
    if (m_taken >= 1 && s_frameLockHooks.leave) s_frameLockHooks.leave();
    m_taken = 0;
}

// ---- the device -------------------------------------------------------------------------------

const RenderDevice::Antialiasing RenderDevice::kAntialiasingTable[kAntialiasingLevels] = {
    {MultisampleType::None, 0},
    {MultisampleType::Samples2, 0},
    {MultisampleType::Samples4, 0},
    {MultisampleType::Samples4, 4},
};

// The constructing thread becomes the device thread. The registry is emptied here, so restorers
// and callbacks registered before this point are dropped and would have to register again.
RenderDevice::RenderDevice() : QAR::StatsSender(100), m_deviceThread(std::this_thread::get_id()) {
    ClearState();
    TheRegistry().Clear();
    s_device = this;
}

// Teardown callbacks run first, while the device can still be used. The declaration and the state
// block are released before the device that made them, and the device before its adapter.
RenderDevice::~RenderDevice() {
    for (TeardownCallback callback : m_teardown) callback(*this);
    ReleaseTable();
    TheRegistry().Clear();
    if (m_quadDeclaration) (void)m_quadDeclaration->Release();
    m_quadDeclaration = nullptr;
    if (m_stateBlock) (void)m_stateBlock->Release();
    m_stateBlock = nullptr;
    if (m_device) (void)m_device->Release();
    m_device = nullptr;
    if (m_adapter) (void)m_adapter->Release();
    m_adapter = nullptr;
    m_created = false;
    if (s_device == this) s_device = nullptr;
}

// Adding the same callback again changes nothing, so a user may call this at each of its own
// starts and still be called once at the end.
void RenderDevice::AddTeardown(TeardownCallback callback) {
    QAR::ScopedLock hold(m_deviceLock);
    if (std::find(m_teardown.begin(), m_teardown.end(), callback) == m_teardown.end()) m_teardown.push_back(callback);
}

RenderDevice* RenderDevice::Get() { return s_device; }

// Without a device the answer is false on every thread.
bool IsDeviceThread() { return s_device && s_device->IsDeviceThread(); }

void RenderDevice::ClearState() {
    m_clearColour = 0;
    // 1.0 is the far end of the depth range, so with the LessEqual test set in BeginScene the
    // first surface drawn at a pixel passes.
    m_clearDepth = 1.0f;
    m_clearStencil = 0;
    m_frameNumber.store(0);
    m_frameDraws = m_framePrimitives = m_frameVertices = 0;
    m_fillMode = FillMode::Solid;
}

// Drops the adapter so that a later Init can start afresh, and returns false so that callers can
// return its result directly.
bool RenderDevice::FailInit(bool reportCard) {
    if (m_adapter) (void)m_adapter->Release();
    m_adapter = nullptr;
    if (reportCard) ReportUnsupportedVideoCard();
    return false;
}

// Opens the device from the setup. A second call on an open device returns true and ignores the
// new setup. Up to CreateDevice a failure is fatal and undone by FailInit; the support queries
// after it merely choose formats and levels.
bool RenderDevice::Init(const DeviceSetup& setup) {
    if (m_device) return true;
    ClearState();
    m_adapter = CreateAdapter();
    if (!m_adapter) {
        ReportRenderFatal(kGraphicsFailedText);
        return false;
    }
    Caps caps;
    if (Failed(m_adapter->GetCaps(caps))) return FailInit(true);
    m_vertexShaderVersion = ShaderVersionTens(caps.vertexShaderVersion);
    m_pixelShaderVersion = ShaderVersionTens(caps.pixelShaderVersion);
    m_textureUnits = caps.maxSimultaneousTextures;
    m_streams = caps.maxStreams;
    m_streamOffset = (caps.devCaps2 & DevCaps2::StreamOffset) != 0;
    // Held to at least 1, the lowest anisotropy Direct3D accepts, since SetAnisotropy hands this
    // value on.
    m_maxAnisotropy = std::max(caps.maxAnisotropy, 1u);
    // The smaller of the two sides, so a square texture of this size fits both limits.
    m_maxTextureSize = std::max(std::min(caps.maxTextureWidth, caps.maxTextureHeight), 1u);

    m_params = PresentParams();
    m_params.backBufferWidth = setup.width;
    m_params.backBufferHeight = setup.height;
    m_params.swapEffect = SwapEffect::Discard;
    m_params.presentationInterval = kPresentIntervalImmediate;
    // No depth buffer comes with the swap chain; depth surfaces are made and bound separately.
    m_params.autoDepthStencil = false;
    QAR_LOG(QAR::Cat::ZQ, "RenderDevice :: Init\n");

    if (Failed(m_adapter->GetDisplayMode(m_displayMode))) return FailInit(true);
    m_params.windowed = !setup.fullScreen;
    // The refresh rate is filled in for full screen alone, because Direct3D 9 wants it to be 0 for
    // a windowed device.
    if (setup.fullScreen) {
        m_params.refreshRate = setup.refresh;
        QAR_LOG(QAR::Cat::ZQ, "    fullscreen video mode: %i x %i @ %iHz", int(setup.width), int(setup.height),
                int(setup.refresh));
    }
    // A desktop without alpha still gets a back buffer with alpha. The flags below override this
    // choice, and the 16-bit flag wins if both are set.
    m_params.backBufferFormat = m_displayMode.format == Format::X8R8G8B8 ? Format::A8R8G8B8 : m_displayMode.format;
    if (setup.flags & DeviceFlag::BackBuffer16) {
        m_params.backBufferFormat = Format::R5G6B5;
    } else if (setup.flags & DeviceFlag::BackBuffer32) {
        m_params.backBufferFormat = Format::A8R8G8B8;
    }
    if (setup.flags & DeviceFlag::VSync) m_params.presentationInterval = kPresentIntervalDefault;
    const DeviceType type = (setup.flags & DeviceFlag::Reference) ? DeviceType::Ref : DeviceType::Hal;

    if (Failed(m_adapter->CheckDeviceMultiSampleType(Format::A8R8G8B8, false, MultisampleType::NonMaskable,
                                                      &m_nonMaskableQualities)))
        m_nonMaskableQualities = 0;
    AdapterIdentifier id;
    (void)m_adapter->GetIdentifier(id);
    // The vendor goes into the upper half and the device into the lower: 0x1234 and 0x0056 give
    // 0x12340056.
    m_adapterIdentity = (id.vendorId & 0xFFFF) << 16 | (id.deviceId & 0xFFFF);
    // The length is bounded by the array, so a description that fills it without a terminating
    // zero is not read past its end.
    m_adapterDescription.assign(id.description, strnlen(id.description, sizeof id.description));
    QAR_LOG(QAR::Cat::ZQ, "    video hardware: %04x,%04x (%s)", id.vendorId, id.deviceId, m_adapterDescription.c_str());

    if (Failed(m_adapter->CreateDevice(type, setup.window, m_params, m_device))) {
        // A null device keeps the opening test of Init and the destructor from taking a failed
        // creation for a live device.
        m_device = nullptr;
        return FailInit(true);
    }
    QAR_LOG(QAR::Cat::ZQ, "    approx video memory: %dMB", int(GetVideoMemory()));
    QAR_LOG(QAR::Cat::ZQ, "    approx texture memory: %dMB", int(m_device->GetAvailableTextureMem() >> 20));

    // D24S8 stays when custom depth is off or none of the candidates is supported. The candidates
    // are tried in order of preference and the first usable one wins.
    m_depthTextureFormat = Format::D24S8;
    if (Vars::zq_UseCustomDepth.Get()) {
        for (Format f : {Format::INTZ, Format::RAWZ, Format::DF24}) {
            if (m_adapter->CheckDeviceFormat(m_displayMode.format, Usage::DepthStencil, ResourceType::Texture, f) ==
                Result::Ok) {
                m_depthTextureFormat = f;
                break;
            }
        }
    }

    m_aaSupport[0] = true;
    for (int level = 1; level < kAntialiasingLevels; ++level) {
        uint32_t qualities = 0;
        // A level counts as supported if its quality index lies below the number the driver
        // reports. Four samples at quality 4 need at least 5 qualities, while the levels at
        // quality 0 need just 1.
        m_aaSupport[level] = Succeeded(m_adapter->CheckDeviceMultiSampleType(
                                 Format::A8R8G8B8, false, kAntialiasingTable[level].type, &qualities)) &&
                             qualities > kAntialiasingTable[level].quality;
    }
    (void)ZQ_CHECK(m_device->SetTransform(TransformState::World, MatrixIdentity()));
    (void)ZQ_CHECK(m_device->SetTransform(TransformState::View, MatrixIdentity()));
    (void)ZQ_CHECK(m_device->SetRenderState(RenderState::Lighting, 0));
    (void)ZQ_CHECK(m_device->SetRenderState(RenderState::DitherEnable, 1));
    (void)ZQ_CHECK(m_device->SetRenderState(RenderState::CullMode, uint32_t(CullMode::CounterClockwise)));
    (void)ZQ_CHECK(m_device->SetRenderState(RenderState::ZEnable, 1));

    // Comes before the state block, which captures the device state as it stands when created;
    // ApplyStateBlock later returns to exactly that state.
    CreateBackBufferTarget();
    (void)ZQ_CHECK(m_device->CreateStateBlock(StateBlockType::All, m_stateBlock));
    m_created = true;
    return true;
}

// Pass 1 tests mask value 1 and pass 2 tests value 2. The first restorer that fails ends the pass.
// The snapshot is taken anew per pass, so a restorer made during pass 1 can still take part in
// pass 2.
bool RenderDevice::RestorePass(int pass) {
    const uint8_t bit = uint8_t(1u << (pass - 1));
    for (const Registry::Entry& e : TheRegistry().Snapshot()) {
        // A restorer made or dropped by another's restore must not invalidate the walk.
        if (!TheRegistry().StillRegistered(e) || !(e.restorer->PassMask() & bit)) continue;
        if (!e.restorer->OnResetDevice(pass)) return false;
    }
    return true;
}

// Releases what Direct3D 9 will not reset around, resets the hardware, then restores in
// registration order. Returns true when the restore succeeded too. The locks stay held until the
// return, so no frame sees a half-restored device.
bool RenderDevice::Reset() {
    if (!m_device) return false;
    ResetLockHold locks(m_owner);
    // Lets RequestReset tell a reset that did not start, and is still owed, from one that ran and
    // failed.
    m_resetPostponed = !locks.Held();
    if (m_resetPostponed) {
        QAR_LOG(QAR::Cat::ZQ, "RenderDevice::Reset postponed: the frame, game or particle lock is held elsewhere");
        return false;
    }
    QAR_LOG(QAR::Cat::ZQ, "RenderDevice::Reset begin\n");
    QAR_LOG(QAR::Cat::ZQ, "  > RenderDevice::Reset - clearing frames...");
    if (m_owner) m_owner->ClearFrameData();
    QAR_LOG(QAR::Cat::ZQ, "  > RenderDevice::Reset - clearing DEFAULT resources...");
    // Taken last, after the locks in ResetLockHold, to keep the lock order.
    QAR::ScopedLock deviceLock(m_deviceLock);

    // Skipped on a retry after a failed hardware reset: the holders have already let go, and
    // reading the samplers again could replace the saved anisotropy with other values.
    if (!m_inLost) {
        if (m_owner) m_owner->ReleasePostProcessTargets();
        for (const Registry::Entry& e : TheRegistry().Snapshot()) {
            // One restorer's OnLostDevice may destroy another, so the entry is checked before its
            // pointer is used.
            if (TheRegistry().StillRegistered(e)) e.restorer->OnLostDevice();
        }
        std::vector<LostCallback> lost;
        {
            // The list is copied under the lock and run without it, so a callback may register or
            // unregister.
            std::lock_guard<std::mutex> guard(TheRegistry().lock);
            lost = TheRegistry().lost;
        }
        for (LostCallback callback : lost) callback();
        // Direct3D 9 refuses a reset while a state block exists, so it is released here and
        // created again afterwards.
        if (m_stateBlock) (void)m_stateBlock->Release();
        m_stateBlock = nullptr;
        for (uint32_t s = 0; s < 4; ++s) {
            // A reset returns sampler states to their defaults, so the first four samplers are
            // saved here and written back later. An unreadable value is taken as 1, the default.
            if (Failed(m_device->GetSamplerState(s, SamplerState::MaxAnisotropy, m_savedAnisotropy[s])))
                m_savedAnisotropy[s] = 1;
        }
        if (Vars::zq_EvictManagedAtReset.Get()) (void)ZQ_CHECK(m_device->EvictManagedResources());
    }
    m_inLost = true;
    (void)ZQ_CHECK(m_device->SetDepthStencilSurface(nullptr));
    QAR_LOG(QAR::Cat::ZQ, "  > RenderDevice::Reset - HW reset...");

    // The first reset after a loss may come back early on some drivers; the second one decides.
    (void)m_device->Reset(m_params);
    if (Failed(ZQ_CHECK(m_device->Reset(m_params)))) {
        QAR_LOG_ERROR(QAR::Cat::ZQ, "failed.\n");
        // m_inLost stays set and nothing is restored. The next attempt goes straight to the
        // hardware reset.
        return false;
    }

    QAR_LOG(QAR::Cat::ZQ, "  > RenderDevice::Reset - restoring DEFAULT resources...");
    for (uint32_t s = 0; s < 4; ++s)
        (void)ZQ_CHECK(m_device->SetSamplerState(s, SamplerState::MaxAnisotropy, m_savedAnisotropy[s]));
    // The back buffer's target is rebuilt before the restorers run, so they can already rely on
    // it.
    CreateBackBufferTarget();
    (void)ZQ_CHECK(m_device->SetRenderState(RenderState::Lighting, 0));
    (void)ZQ_CHECK(m_device->SetRenderState(RenderState::DitherEnable, 1));
    bool ok = Succeeded(ZQ_CHECK(m_device->CreateStateBlock(StateBlockType::All, m_stateBlock)));
    (void)ZQ_CHECK(m_device->EvictManagedResources());

    // Pass 1 finishes for all its restorers before pass 2 begins, so a pass 2 restorer may use
    // what others restored in pass 1, whatever the registration order.
    ok = ok && RestorePass(1);
    ok = ok && RestorePass(2);
    if (ok) {
        std::vector<ResetCallback> reset;
        {
            std::lock_guard<std::mutex> guard(TheRegistry().lock);
            reset = TheRegistry().reset;
        }
        for (ResetCallback callback : reset) {
            // The assignment is intended: the callback's answer becomes the result, and the first
            // false ends the walk.
            if (!(ok = callback())) break;
        }
    }

    if (m_owner) m_owner->ReloadPostProcess(true);
    // Makes DrawIndexed return early, so nothing is drawn through it from buffers that were not
    // restored.
    if (!ok) m_resourceFailure = true;
    // Goes up even when restoring failed, since the hardware reset has happened and resources from
    // before it are gone either way.
    m_resetCounter.fetch_add(1, std::memory_order_acq_rel);
    m_inLost = false;
    QAR_LOG(QAR::Cat::ZQ, "RenderDevice::Reset end.\n");
    if (m_owner) m_owner->SetFrameEvent();
    return ok;
}

// Answers whether the device can be drawn with now, resetting it first if needed. A changed
// zq_ForceReset value forces one reset; the number itself does not matter, just that it differs
// from the last one handled.
bool RenderDevice::RequestReset() {
    if (!m_device) return false;
    const int32_t generation = Vars::zq_ForceReset.Get();
    if (generation != m_forcedResetGeneration) {
        const bool reset = Reset();
        // A postponed reset is still owed: the next check asks again.
        if (!m_resetPostponed) m_forcedResetGeneration = generation;
        return reset;
    }
    const RenderTarget* entry0 = GetRenderTarget(0);
    // With no back buffer target, or one of zero size, there is nothing to draw to: the answer is
    // false, yet the recorded level is Ok because the device itself was not found lost.
    if (!entry0 || entry0->Desc().width == 0 || entry0->Desc().height == 0) {
        m_lastCooperativeLevel = Result::Ok;
        return false;
    }
    m_lastCooperativeLevel = m_device->TestCooperativeLevel();
    switch (m_lastCooperativeLevel) {
        case Result::Ok: return true;
        // A device that is still lost cannot be reset yet, so the caller has to ask again later.
        // Once it reports that it is ready for a reset, the default case does it.
        case Result::DeviceLost:
        case Result::DriverInternalError: return false;
        default: return Reset();
    }
}

// The new mode is stored before the reset and kept if that fails or is postponed, so the next
// Reset uses it as well. A colour depth other than 16 means 32 bits.
bool RenderDevice::ChangeMode(bool fullScreen, uint32_t width, uint32_t height, uint32_t colourBits, uint32_t refresh,
                              bool vsync) {
    if (!m_modeChanging) return false;
    m_params.backBufferWidth = width;
    m_params.backBufferHeight = height;
    m_params.refreshRate = fullScreen ? refresh : 0;
    m_params.windowed = !fullScreen;
    m_params.backBufferFormat = colourBits == 16 ? Format::R5G6B5 : Format::A8R8G8B8;
    m_params.presentationInterval = vsync ? kPresentIntervalDefault : kPresentIntervalImmediate;
    return Reset();
}

void RenderDevice::BeginScene() {
    (void)ZQ_CHECK(m_device->BeginScene());
    (void)ZQ_CHECK(m_device->SetRenderState(RenderState::CullMode, uint32_t(CullMode::None)));
    (void)ZQ_CHECK(m_device->SetRenderState(RenderState::ZWriteEnable, 1));
    (void)ZQ_CHECK(m_device->SetRenderState(RenderState::ZFunc, uint32_t(Compare::LessEqual)));
    // Present adds up the counts gathered since the latest BeginScene.
    m_frameDraws = m_framePrimitives = m_frameVertices = 0;
}

void RenderDevice::EndScene() { (void)ZQ_CHECK(m_device->EndScene()); }

void RenderDevice::Present() {
    m_frameNumber.fetch_add(1, std::memory_order_acq_rel);
    // Comes before the reporter's tick, so a report written now includes this frame.
    AccumulateFrame();
    (void)m_statsReporter.Tick(QAR::GetTimeMs());  // whether this frame wrote the report matters to nobody
    // A lost device answers here too; the next RequestReset deals with it.
    (void)m_device->Present();
    // Zero means that no start was marked. Clearing it after use keeps one mark from timing two
    // frames.
    if (m_frameStartNs != 0) {
        m_statFrameNs.fetch_add(Sys::MonotonicNs() - m_frameStartNs, std::memory_order_relaxed);
        m_statTimedFrames.fetch_add(1, std::memory_order_relaxed);
        m_frameStartNs = 0;
    }
}

// Held to at least 1 because 0 stands for no mark.
void RenderDevice::MarkFrameStart() { m_frameStartNs = std::max<uint64_t>(1, Sys::MonotonicNs()); }

// Average since WriteStats last cleared the sums. 50,000,000 ns over 3 frames give 16,666,666 ns
// and then 16,666 microseconds; both divisions round down.
int32_t RenderDevice::GetDeviceFrameMicroseconds() const {
    const uint64_t frames = m_statTimedFrames.load(std::memory_order_relaxed);
    return frames ? int32_t(m_statFrameNs.load(std::memory_order_relaxed) / frames / 1000) : 0;
}

void RenderDevice::DrawIndexed(PrimitiveType type, uint32_t startIndex, uint32_t instances, uint32_t vertexCount,
                               uint32_t primitiveCount) {
    if (m_resourceFailure) return;
    // Changed before the counting below, so the statistics show the one triangle as well.
    if (Vars::zq_RenderSingleTriangle.Get()) primitiveCount = 1;
    uint32_t fill = 0;
    // The fill mode is set just when it differs or cannot be read, which spares a state change on
    // most draws.
    if (Failed(m_device->GetRenderState(RenderState::FillMode, fill)) || fill != uint32_t(m_fillMode))
        (void)ZQ_CHECK(m_device->SetRenderState(RenderState::FillMode, uint32_t(m_fillMode)));
    (void)ZQ_CHECK(m_device->DrawIndexedPrimitive(type, 0, 0, vertexCount, startIndex, primitiveCount));
    ++m_frameDraws;
    // The instance count affects the statistics alone and is not passed to the draw: 100 vertices
    // with 8 instances count as 800.
    m_frameVertices += vertexCount * instances;
    m_framePrimitives += primitiveCount * instances;
}

// Bit 1 asks for colour and bit 2 for depth, with stencil where the format has it.
void RenderDevice::Clear(uint32_t flags) {
    uint32_t clear = 0;
    // Wireframe and single-triangle drawing leave most of the screen uncovered, so without a
    // forced colour clear the previous image would show through.
    if ((flags & 1) || m_fillMode == FillMode::Wireframe || Vars::zq_RenderSingleTriangle.Get())
        clear |= ClearFlag::Target;
    if (flags & 2) {
        ISurface* depth = nullptr;
        // Direct3D rejects a depth clear when no depth surface is bound, and a stencil clear on a
        // format without stencil, so both flags depend on what is bound now. The query adds a
        // reference, released below.
        if (Succeeded(m_device->GetDepthStencilSurface(depth)) && depth) {
            clear |= ClearFlag::ZBuffer;
            const Format f = depth->GetDesc().format;
            if (f == Format::D24S8 || f == Format::INTZ || f == Format::RAWZ) clear |= ClearFlag::Stencil;
            (void)depth->Release();
        }
    }
    if (clear) (void)ZQ_CHECK(m_device->Clear(0, nullptr, clear, m_clearColour, m_clearDepth, m_clearStencil));
}

void RenderDevice::SetRenderState(RenderState state, uint32_t value) { (void)ZQ_CHECK(m_device->SetRenderState(state, value)); }
void RenderDevice::SetViewport(const Viewport& viewport) { (void)ZQ_CHECK(m_device->SetViewport(viewport)); }
void RenderDevice::SetTransform(TransformState which, const Matrix& m) { (void)ZQ_CHECK(m_device->SetTransform(which, m)); }
void RenderDevice::ClearPixelShader() { (void)ZQ_CHECK(m_device->SetPixelShader(nullptr)); }

void RenderDevice::DisableTextureTransform(uint32_t stage) {
    (void)ZQ_CHECK(m_device->SetTextureStageState(stage, TextureStageState::TextureTransformFlags, kTextureTransformDisable));
}

void RenderDevice::SetWireframe(bool on) { m_fillMode = on ? FillMode::Wireframe : FillMode::Solid; }

// Mode 1 gives 2, mode 2 the card's maximum, and other values 1, which means no anisotropy. The
// texture filters are left as they are.
void RenderDevice::SetAnisotropy(int32_t mode) {
    const uint32_t value = mode == 1 ? 2 : mode == 2 ? m_maxAnisotropy : 1;
    for (uint32_t s = 0; s < 4; ++s) (void)ZQ_CHECK(m_device->SetSamplerState(s, SamplerState::MaxAnisotropy, value));
}

void RenderDevice::SetMipLodBias(float bias) {
    uint32_t bits;
    // The sampler state takes the float's bit pattern in an integer: -1.0 goes in as 0xBF800000. A
    // plain conversion would lose the fraction.
    std::memcpy(&bits, &bias, 4);
    for (uint32_t s = 0; s < 4; ++s) (void)ZQ_CHECK(m_device->SetSamplerState(s, SamplerState::MipMapLodBias, bits));
}

void RenderDevice::ApplyStateBlock() {
    if (m_stateBlock) (void)ZQ_CHECK(m_stateBlock->Apply());
    // Applying the block brings back the anisotropy captured when it was created, so the current
    // setting has to follow it.
    SetAnisotropy(Vars::zq_Anisotropy.Get());
}

// Fills four strip vertices of x, y, u, v: top left, top right, bottom left, bottom right.
// Direct3D 9 puts pixel centres on whole coordinates, so the quad moves half a pixel left and up
// to line texels up with pixels. Clip space is 2 wide, so half a pixel is 1 / width: at 800 wide,
// x runs from -1.00125 to 0.99875.
void RenderDevice::FullScreenQuadVertices(uint32_t width, uint32_t height, float out[16]) {
    const float dx = 1.0f / float(std::max(width, 1u)), dy = 1.0f / float(std::max(height, 1u));
    const float v[16] = {-1 - dx, 1 + dy, 0, 0, 1 - dx, 1 + dy, 1, 0, -1 - dx, -1 + dy, 0, 1, 1 - dx, -1 + dy, 1, 1};
    std::memcpy(out, v, sizeof v);
}

// Made at first use and kept. A vertex declaration lives through a device reset, so it takes no
// part in the restore.
bool RenderDevice::CreateQuadDeclaration() {
    if (m_quadDeclaration) return true;
    if (!m_device) return false;
    const VertexElement elements[] = {
        {0, 0, DeclType::Float2, 0, DeclUsage::Position, 0},
        {0, 8, DeclType::Float2, 0, DeclUsage::TexCoord, 0},
        kDeclEnd,
    };
    return Succeeded(ZQ_CHECK(m_device->CreateVertexDeclaration(elements, m_quadDeclaration)));
}

// The size comes from the bound target, not the back buffer, so the half-pixel shift also fits
// smaller targets. If the size cannot be read, 1 by 1 is assumed.
void RenderDevice::DrawFullScreenQuad() {
    if (!CreateQuadDeclaration()) return;
    uint32_t width = 1, height = 1;
    ISurface* target = nullptr;
    if (Succeeded(m_device->GetRenderTarget(0, target)) && target) {
        const SurfaceDesc d = target->GetDesc();
        width = d.width;
        height = d.height;
        (void)target->Release();
    }
    // Four vertices of 16 bytes, matching the stride in the draw call. Drawing from memory leaves
    // stream 0 unbound in Direct3D 9, so a later buffer draw must bind its own.
    float vertices[16];
    FullScreenQuadVertices(width, height, vertices);
    (void)ZQ_CHECK(m_device->SetVertexDeclaration(m_quadDeclaration));
    (void)ZQ_CHECK(m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, vertices, 16));
}

// Copies one pixel to a 1 by 1 render target, from there to system memory, and reads it. A pixel
// outside the back buffer or a failed step gives 0, which a black pixel with zero alpha also
// gives.
uint32_t RenderDevice::ReadBackBufferPixel(int32_t x, int32_t y) {
    if (!m_device || x < 0 || y < 0 || uint32_t(x) >= m_params.backBufferWidth || uint32_t(y) >= m_params.backBufferHeight)
        return 0;
    uint32_t colour = 0;
    ISurface* backBuffer = nullptr;
    ISurface* pixel = nullptr;
    ISurface* copy = nullptr;
    if (Succeeded(ZQ_CHECK(m_device->GetBackBuffer(backBuffer)))) {
        const Format format = backBuffer->GetDesc().format;
        // The right and bottom edges are exclusive, so this covers exactly one pixel.
        const Rect one{x, y, x + 1, y + 1};
        LockedRect locked;
        // The chain stops at the first failure. GetRenderTargetData needs both surfaces equal in
        // size and format, so each is made with the back buffer's format.
        if (Succeeded(ZQ_CHECK(m_device->CreateRenderTarget(1, 1, format, MultisampleType::None, 0, false, pixel))) &&
            Succeeded(ZQ_CHECK(m_device->StretchRect(backBuffer, &one, pixel, nullptr, TextureFilter::Point))) &&
            Succeeded(ZQ_CHECK(m_device->CreateOffscreenPlainSurface(1, 1, format, Pool::SystemMem, copy))) &&
            Succeeded(ZQ_CHECK(m_device->GetRenderTargetData(pixel, copy))) &&
            Succeeded(ZQ_CHECK(copy->LockRect(locked, nullptr, LockFlag::ReadOnly)))) {
            // A 16-bit pixel fills the low two bytes and the rest stay 0 from the initial value.
            std::memcpy(&colour, locked.bits, format == Format::R5G6B5 ? 2 : 4);
            (void)copy->UnlockRect();
        }
    }
    // Runs on success and failure alike; surfaces that were not made are still null and are
    // skipped.
    for (ISurface* s : {copy, pixel, backBuffer}) {
        if (s) (void)s->Release();
    }
    return colour;
}

Result RenderDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format,
                                   Pool pool, ITexture*& out) {
    if (!m_device) return Result::InvalidCall;
    return m_device->CreateTexture(width, height, levels, usage, format, pool, out);
}

Result RenderDevice::CreateOffscreenSurface(uint32_t width, uint32_t height, Format format, ISurface*& out) {
    if (!m_device) return Result::InvalidCall;
    return m_device->CreateOffscreenPlainSurface(width, height, format, Pool::SystemMem, out);
}

// On failure out is null and the refusal is logged with the caller's file and line. With
// Refusal::StopsFrames it also sets m_resourceFailure, after which DrawIndexed draws nothing.
bool RenderDevice::CreateDefaultVertexBuffer(IVertexBuffer*& out, uint32_t size, uint32_t usage, Pool pool,
                                             const char* file, int line, Refusal refusal) {
    out = nullptr;
    if (pool == Pool::Default) {
        if (Vars::zq_ReportDefaultPool.Get()) QAR_LOG(QAR::Cat::ZQ, "%s(%d): creating DEFAULT vertex buffer", file, line);
        // Moves managed resources out of video memory first to make room for the new buffer; they
        // are uploaded again when next used.
        if (Vars::zq_EvictManagedAtCreate.Get() && m_device) (void)m_device->EvictManagedResources();
    }
    if (!m_device || Failed(m_device->CreateVertexBuffer(size, usage, pool, out))) {
        out = nullptr;
        LogRenderError(Result::Ok, "%s(%d): Failed to allocate %s %s vertex buffer (%u Kb)", file, line, PoolName(pool),
                       UsageName(usage), size / 1024);
        if (refusal == Refusal::StopsFrames) m_resourceFailure = true;
        return false;
    }
    return true;
}

// Takes a count of 16-bit indices, not bytes: 6144 indices make 12,288 bytes, logged as 6144 / 512
// = 12 Kb.
bool RenderDevice::CreateDefaultIndexBuffer(IIndexBuffer*& out, uint32_t indices, uint32_t usage, Pool pool,
                                            const char* file, int line, Refusal refusal) {
    out = nullptr;
    if (pool == Pool::Default) {
        if (Vars::zq_ReportDefaultPool.Get()) QAR_LOG(QAR::Cat::ZQ, "%s(%d): creating DEFAULT index buffer", file, line);
        if (Vars::zq_EvictManagedAtCreate.Get() && m_device) (void)m_device->EvictManagedResources();
    }
    if (!m_device || Failed(m_device->CreateIndexBuffer(indices * 2, usage, Format::Index16, pool, out))) {
        out = nullptr;
        LogRenderError(Result::Ok, "%s(%d): Failed to allocate %s %s index buffer (%u Kb)", file, line, PoolName(pool),
                       UsageName(usage), indices / 512);
        if (refusal == Refusal::StopsFrames) m_resourceFailure = true;
        return false;
    }
    return true;
}

void RenderDevice::EvictManaged() { (void)ZQ_CHECK(m_device->EvictManagedResources()); }

// Relaxed order is enough because the sums are plain counters that guard no other data. A reader
// may catch them between two of these additions.
void RenderDevice::AccumulateFrame() {
    m_statFrames.fetch_add(1, std::memory_order_relaxed);
    m_statDraws.fetch_add(m_frameDraws, std::memory_order_relaxed);
    m_statTriangles.fetch_add(m_framePrimitives, std::memory_order_relaxed);
    m_statVertices.fetch_add(m_frameVertices, std::memory_order_relaxed);
}

// A rate with nothing to divide by reads 0.
namespace {
double Rate(double value, double divisor) { return divisor != 0 ? value / divisor : 0.0; }
}  // namespace

int RenderDevice::WriteStats(char* buffer, int size, float secondsSinceLast, bool) {
    StatsText text(buffer, size);
    const double f = double(m_statFrames.exchange(0, std::memory_order_relaxed));
    const double d = double(m_statDraws.exchange(0, std::memory_order_relaxed));
    const double t = double(m_statTriangles.exchange(0, std::memory_order_relaxed));
    const double v = double(m_statVertices.exchange(0, std::memory_order_relaxed));
    m_statTimedFrames.store(0, std::memory_order_relaxed);
    m_statFrameNs.store(0, std::memory_order_relaxed);
    const double s = secondsSinceLast;
    text.Append("%0.2f fps %0.2f ms %0.1f DIPs/sec %0.2f MTris/sec %0.2f MVerts/sec\n"
                "    %0.2f DIPs/frame %0.2f KTris/frame %02.f KVerts/frame\n",
                Rate(f, s), Rate(s, f) * 1000, Rate(d, s), Rate(t, s) / 1048576, Rate(v, s) / 1048576, Rate(d, f),
                Rate(t, f) / 1024, Rate(v, f) / 1024);
    if (Vars::zq_PrintRT.Get() != 0) {
        text.Append("  %d render targets\n", int(m_targets.size()));
        for (const std::unique_ptr<RenderTarget>& target : m_targets) {
            if (!target) continue;
            const RenderTargetDesc& desc = target->Desc();
            text.Append("    %s,", desc.name.c_str());
            if (desc.width != 0) text.Append(" color=%dx%d", int(desc.width), int(desc.height));
            if (desc.width != 0 && desc.depthKind != TargetKind::None)
                text.Append(" depth=%dx%d", int(desc.width), int(desc.height));
            text.Append("\n");
        }
    }
    return text.Result();
}

// Reads the sums without clearing them, so WriteStats still gets them in full. Whole-number
// division rounds down: 900 triangles per frame show as 0 thousands. Before the first frame of a
// period the results are all 0.
void RenderDevice::GetFrameStatistics(int32_t& draws, int32_t& kiloTriangles, int32_t& kiloVertices) const {
    const uint64_t f = m_statFrames.load(std::memory_order_relaxed);
    draws = kiloTriangles = kiloVertices = 0;
    if (f == 0) return;
    draws = int32_t(m_statDraws.load(std::memory_order_relaxed) / f);
    kiloTriangles = int32_t(m_statTriangles.load(std::memory_order_relaxed) / f / 1024);
    kiloVertices = int32_t(m_statVertices.load(std::memory_order_relaxed) / f / 1024);
}

}  // namespace ZQ
