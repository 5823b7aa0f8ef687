// Device information and the GPU class.
#include "ZQ/Device/reDeviceInfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "QAR/crVersion.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"

namespace ZQ {

using namespace D3D9;

namespace {

// Gathers what the graphics adapter reports and derives the GPU class and the instance limit from
// it. GetDeviceInfo fills one record and keeps it; the shader level and the old-card flag are
// detected separately on first request, so they do not need the record. InitGpuClass chooses the
// class, then the limit that depends on it, and hooks both to their variables. The display-mode
// functions walk a replaceable source, or the window layer with its video brought up for the walk.
// ForgetDeviceInfo puts the record and the derived values back to their start.
std::mutex s_sourceLock;
AdapterSource s_adapterSource;

DeviceInfo s_info;
// Unknown means not detected yet, while 0 is a real result: no pixel shaders, or no adapter to
// ask.
std::atomic<int32_t> s_pixelShaderLevel{kPixelShaderLevelUnknown};
std::atomic<bool> s_oldAti{false};
QAR::StrID s_gpuClass;
std::atomic<int32_t> s_instanceLimit{1};

// Releases a counted adapter at the end of a scope.
struct AdapterRef {
    IAdapter* adapter = nullptr;
    ~AdapterRef() {
        if (adapter) (void)adapter->Release();
    }
};

// The render device's adapter with a reference of its own, or a new one.
IAdapter* TakeAdapter() {
    if (RenderDevice* device = RenderDevice::Get()) {
        if (IAdapter* adapter = device->GetAdapter()) {
            // AdapterRef releases whatever it is given; without this extra reference it would take
            // away the device's own.
            adapter->AddRef();
            return adapter;
        }
    }
    return CreateAdapter();
}

bool SupportsDepthTexture(IAdapter& adapter, Format display, Format format) {
    return adapter.CheckDeviceFormat(display, Usage::DepthStencil, ResourceType::Texture, format) == Result::Ok;
}

// Index -1 stands for the current desktop mode and 0 upwards for the listed modes. The functions
// below rely on this numbering, so a replacement source has to follow it.
bool DefaultModeSource(int32_t index, Window::DisplayMode& mode) {
    return index < 0 ? Window::GetDesktopMode(mode) : Window::GetDisplayModeAt(index, mode);
}
DisplayModeSource s_modeSource;

// Runs f with the mode source, the window layer's video brought up around it when that is the
// source; false when the video cannot be brought up.
template <class F>
bool WithModeSource(F f) {
    if (s_modeSource) {
        f(s_modeSource);
        return true;
    }
    if (!Window::VideoUp(nullptr)) return false;
    f(DisplayModeSource(DefaultModeSource));
    Window::VideoDown();
    return true;
}

bool SameMode(const Window::DisplayMode& a, const Window::DisplayMode& b) {
    return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel &&
           a.refreshRate == b.refreshRate;
}

}  // namespace

void SetAdapterSource(AdapterSource source) {
    std::lock_guard<std::mutex> lock(s_sourceLock);
    s_adapterSource = std::move(source);
}

IAdapter* CreateAdapter() {
    // Copied under the lock but called outside it, so a source that itself calls SetAdapterSource
    // does not deadlock.
    AdapterSource source;
    {
        std::lock_guard<std::mutex> lock(s_sourceLock);
        source = s_adapterSource;
    }
    return source ? source() : nullptr;
}

bool GetDeviceInfo() {
    if (s_info.gathered) return true;
    AdapterRef ref{CreateAdapter()};
    if (!ref.adapter) return false;
    IAdapter& adapter = *ref.adapter;
    DeviceInfo info;
    DisplayMode mode;
    (void)adapter.GetIdentifier(info.identifier);
    (void)adapter.GetCaps(info.caps);
    (void)adapter.GetDisplayMode(mode);
    // These two are tried before RAWZ, so an adapter that has both INTZ and RAWZ gets 2.
    if (SupportsDepthTexture(adapter, mode.format, Format::INTZ) ||
        SupportsDepthTexture(adapter, mode.format, Format::DF24)) {
        info.depthTextureSupport = 2;
    } else if (SupportsDepthTexture(adapter, mode.format, Format::RAWZ)) {
        info.depthTextureSupport = 1;
    }
    // No vendor library is loaded here: the vendor class stays None, and only the driver number
    // of the one vendor that reads it from the driver version is kept.
    if (info.identifier.vendorId == 0x1002) info.driverNumber = uint32_t(info.identifier.driverVersion & 0xFFFF);
    info.srgbR5G6B5 = adapter.CheckDeviceFormat(Format::X8R8G8B8, Usage::QuerySrgbRead, ResourceType::Texture,
                                                Format::R5G6B5) == Result::Ok;
    // Carried over, because GetVideoMemory may have filled it before this record was gathered and
    // the assignment below would set it back to 0.
    info.videoMemoryMB = s_info.videoMemoryMB;
    info.gathered = true;
    s_info = info;
    return true;
}

const DeviceInfo& GetDeviceInfoRecord() { return s_info; }

// The low 16 bits hold the major and minor version as one byte each, so shader model 3.0 reads as
// 0x300.
uint32_t GetPixelShaderVersion() { return s_info.gathered ? s_info.caps.pixelShaderVersion & 0xFFFF : 0; }
uint32_t GetVertexShaderVersion() { return s_info.gathered ? s_info.caps.vertexShaderVersion & 0xFFFF : 0; }
const char* GetAdapterDescription() { return s_info.gathered ? s_info.identifier.description : ""; }

uint32_t GetHardwareHash(const QAR::IVersion& version) {
    if (!s_info.gathered) return 0xFFFFFFFFu;
    const AdapterIdentifier& id = s_info.identifier;
    // Vendor 0x1002 starts the hash at 0x10020000. The rest is folded in by exclusive or, so the
    // order of the steps does not affect the result.
    uint32_t hash = id.vendorId << 16;
    for (uint32_t word : id.deviceIdentifier) hash ^= word;
    hash ^= id.deviceId;
    hash ^= uint32_t(version.GetMajor()) ^ uint32_t(version.GetMinor()) ^ uint32_t(version.GetBuild()) ^
            uint32_t(version.GetRevision());
    return hash;
}

VendorClass GetVendorClass() { return s_info.vendorClass; }
uint32_t GetDriverNumber() { return s_info.driverNumber; }
uint8_t GetDepthTextureSupport() { return s_info.depthTextureSupport; }
bool HasSrgbR5G6B5() { return s_info.srgbR5G6B5; }

uint32_t GetVideoMemory() {
    // 0 counts as not known, so the adapter is asked again at each call until it reports at least
    // one megabyte.
    if (s_info.videoMemoryMB == 0) {
        AdapterRef ref{TakeAdapter()};
        // Bytes become whole megabytes, capped at the 32-bit maximum: 536870912 bytes give 512.
        if (ref.adapter) s_info.videoMemoryMB = uint32_t(std::min<uint64_t>(ref.adapter->GetVideoMemory() >> 20, UINT32_MAX));
    }
    return s_info.videoMemoryMB;
}

QAR::StrID GpuClassDX7() {
    static const QAR::StrID id("GPU_DX7");
    return id;
}
QAR::StrID GpuClassDX81() {
    static const QAR::StrID id("GPU_DX81");
    return id;
}
QAR::StrID GpuClassDX9() {
    static const QAR::StrID id("GPU_DX9");
    return id;
}

void DetectGpuClass() {
    AdapterRef ref{TakeAdapter()};
    // Level 0 stays when there is no adapter or its caps cannot be read, and ChooseGpuClass then
    // settles on the DX7 class.
    int32_t level = 0;
    bool oldAti = false;
    if (ref.adapter) {
        Caps caps;
        if (ref.adapter->GetCaps(caps) == Result::Ok) level = int32_t(caps.pixelShaderVersion & 0xFFFF);
        AdapterIdentifier id;
        if (ref.adapter->GetIdentifier(id) == Result::Ok && id.vendorId == 0x1002) {
            for (const char* model : {"9250", "9200", "9000"}) {
                // A substring match, so the number may stand anywhere in the description.
                if (std::strstr(id.description, model)) {
                    oldAti = true;
                    break;
                }
            }
        }
    }
    // Stored before the level, because IsOldAtiCard takes a known level as the sign that this flag
    // is valid.
    s_oldAti = oldAti;
    s_pixelShaderLevel = level;
}

int32_t GetPixelShaderLevel() {
    if (s_pixelShaderLevel == kPixelShaderLevelUnknown) DetectGpuClass();
    return s_pixelShaderLevel;
}

void LimitInstancingToShaderLevel() {
    // A method that is already 0 returns here too, so the variable is touched only when its value
    // really changes.
    if (GetPixelShaderLevel() >= 0x300 || Vars::zq_InstancingMethod.Get() == 0) return;
    Vars::zq_InstancingMethod.Set(0);
    Vars::zq_InstancingMethod.Touch();
}

bool IsOldAtiCard() {
    if (s_pixelShaderLevel == kPixelShaderLevelUnknown) DetectGpuClass();
    return s_oldAti;
}

QAR::StrID ChooseGpuClass(const char* requested) {
    const int32_t level = GetPixelShaderLevel();
    const QAR::StrID request(requested);
    // A request can lower the class but not raise it above the hardware: level 0x300 with GPU_DX81
    // gives DX81, and level 0x104 with GPU_DX9 gives DX81 as well. From level 0x200 a name that is
    // none of the three counts as DX9.
    if (level == 0 || request == GpuClassDX7()) return GpuClassDX7();
    if (level >= 0x200 && request != GpuClassDX81()) return GpuClassDX9();
    return GpuClassDX81();
}

QAR::StrID GetGpuClass() { return s_gpuClass; }

int32_t GetInstanceLimit(int32_t cap) {
    if (IsOldAtiCard()) return 1;
    // A cap of 0 or less asks for no particular cap; 10000 takes its place and the limits below
    // still apply.
    if (cap < 1) cap = 10000;
    // Tested before the method, so this class gets at most 7 instances whatever the method is.
    if (s_gpuClass == GpuClassDX81()) return std::min(cap, 7);
    switch (Vars::zq_InstancingMethod.Get()) {
        // A method's limit can only lower the cap: a cap of 100 becomes 16, 32 or 100 for methods
        // 0, 1 and 2.
        case 0: return std::min(cap, 16);
        case 1: return std::min(cap, 32);
        case 2: return std::min(cap, 128);
        default: return cap;
    }
}

int32_t GetCurrentInstanceLimit() { return s_instanceLimit; }

void OnRenderPathChanged(const char* path) { s_gpuClass = ChooseGpuClass(path); }

void OnMaxInstanceCapChanged(int32_t cap) { s_instanceLimit = GetInstanceLimit(cap); }

void InitGpuClass() {
    // Asking for the highest class yields the best one the detected shader level allows.
    s_gpuClass = ChooseGpuClass(GpuClassDX9().c_str());
    s_instanceLimit = GetInstanceLimit(Vars::zq_MaxInstanceCap.Get());
    RendererVarHooks& hooks = GetRendererVarHooks();
    hooks.renderPathChanged = OnRenderPathChanged;
    hooks.maxInstanceCapChanged = OnMaxInstanceCapChanged;
    hooks.gpuClass = GetPixelShaderLevel;
}

void ForgetDeviceInfo() {
    // The adapter source, the mode source and the variable hooks are left in place.
    s_info = DeviceInfo();
    s_pixelShaderLevel = kPixelShaderLevelUnknown;
    s_oldAti = false;
    s_gpuClass = QAR::StrID();
    s_instanceLimit = 1;
}

void SetDisplayModeSource(DisplayModeSource source) { s_modeSource = std::move(source); }

void EnumerateDisplayModes(std::vector<DisplayModeRecord>& list, int32_t minWidth, int32_t minHeight,
                           std::vector<int32_t> allowedDepths) {
    list.clear();
    // Decided once, so that VideoUp and VideoDown stay paired even if the source is replaced
    // during the walk.
    const bool windowLayer = !s_modeSource;
    if (windowLayer && !Window::VideoUp(nullptr)) return;
    const DisplayModeSource source = windowLayer ? DisplayModeSource(DefaultModeSource) : s_modeSource;
    Window::DisplayMode mode;
    // Starting at -1 puts the current mode through the same filter as the listed ones; the
    // searches below keep it from appearing twice.
    for (int32_t index = -1;; ++index) {
        if (!source(index, mode)) {
            if (index < 0) continue;  // no current mode: the list still walks the others
            break;
        }
        // An empty list of depths lets no mode through.
        if (mode.width < minWidth || mode.height < minHeight ||
            std::find(allowedDepths.begin(), allowedDepths.end(), mode.bitsPerPixel) == allowedDepths.end()) {
            continue;
        }
        auto same = std::find_if(list.begin(), list.end(), [&](const DisplayModeRecord& r) {
            return r.width == mode.width && r.height == mode.height && r.bitsPerPixel == mode.bitsPerPixel;
        });
        // Modes that differ only in refresh rate share a record: 1920 by 1080 at 32 bits with 60
        // and 144 Hz makes one record with two rates.
        if (same == list.end()) same = list.insert(list.end(), DisplayModeRecord{mode.width, mode.height, mode.bitsPerPixel, {}});
        if (std::find(same->refreshRates.begin(), same->refreshRates.end(), mode.refreshRate) == same->refreshRates.end())
            same->refreshRates.push_back(mode.refreshRate);
    }
    if (windowLayer) Window::VideoDown();
    std::sort(list.begin(), list.end(), [](const DisplayModeRecord& a, const DisplayModeRecord& b) {
        if (a.bitsPerPixel != b.bitsPerPixel) return a.bitsPerPixel < b.bitsPerPixel;
        if (a.width != b.width) return a.width < b.width;
        return a.height < b.height;
    });
    for (DisplayModeRecord& r : list) std::sort(r.refreshRates.begin(), r.refreshRates.end());
}

bool GetCurrentDisplayMode(Window::DisplayMode& mode) {
    // Stays false when the video cannot be brought up, because the function passed in is then not
    // run.
    bool found = false;
    mode = Window::DisplayMode();
    (void)WithModeSource([&](const DisplayModeSource& source) { found = source(-1, mode); });  // false: no display
    return found;
}

int32_t FindCurrentDisplayMode() {
    // Numbers count from 1, which leaves 0 to mean that no listed mode matches; GetDisplayMode
    // takes the same numbers.
    int32_t number = 0;
    (void)WithModeSource([&](const DisplayModeSource& source) {  // false: no display, no match
        Window::DisplayMode current, mode;
        if (!source(-1, current)) return;
        // The walk ends at the first index the source refuses, so the listed modes have to be
        // numbered without gaps.
        for (int32_t index = 0; source(index, mode); ++index) {
            if (SameMode(mode, current)) {
                number = index + 1;
                return;
            }
        }
    });
    return number;
}

bool GetDisplayMode(int32_t n, Window::DisplayMode& mode) {
    bool found = false;
    mode = Window::DisplayMode();
    // Without this test number 0 would turn into index -1 and return the current mode.
    if (n < 1) return false;
    (void)WithModeSource([&](const DisplayModeSource& source) { found = source(n - 1, mode); });  // false: no display
    return found;
}

}  // namespace ZQ
