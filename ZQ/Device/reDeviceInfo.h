// What the adapter can do, gathered once and kept process-wide: its identifier and caps, readable
// depth formats, the sRGB 16-bit flag, video memory, the display modes, and the GPU class the
// effects are chosen for with the instance limit that follows from it and the user's settings.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/Window/winMain.h"
#include "QAR/crStrID.h"

namespace QAR {
class IVersion;
}

namespace ZQ {

// Makes the adapter object (the graphics system's entry) the renderer works through: the engine
// installs its back end's at start, tests a recording adapter of their profile. Without a source
// no adapter can be made.
using AdapterSource = std::function<D3D9::IAdapter*()>;
void SetAdapterSource(AdapterSource source);
// A new counted adapter, or null.
D3D9::IAdapter* CreateAdapter();

// Vendor paths for resolving multisampled depth. No vendor library exists here, so the class is
// always None.
enum class VendorClass : uint32_t { None = 0, Nvidia = 1, Amd = 2 };

struct DeviceInfo {
    bool gathered = false;
    D3D9::AdapterIdentifier identifier;
    D3D9::Caps caps;
    // 2: INTZ or DF24 readable depth textures, 1: RAWZ, 0: none.
    uint8_t depthTextureSupport = 0;
    bool srgbR5G6B5 = false;
    VendorClass vendorClass = VendorClass::None;
    uint32_t driverNumber = 0;
    uint32_t videoMemoryMB = 0;  // 0 until first asked
};

// Gathers once; false only when no adapter can be made.
bool GetDeviceInfo();
const DeviceInfo& GetDeviceInfoRecord();
// (major << 8) + minor from the gathered caps, or 0.
uint32_t GetPixelShaderVersion();
uint32_t GetVertexShaderVersion();
const char* GetAdapterDescription();
// The vendor id shifted left by 16, exclusive-or the four words of the device identifier, the
// device id and the version's major, minor, build and revision numbers; 0xFFFFFFFF without device
// information.
uint32_t GetHardwareHash(const QAR::IVersion& version);
VendorClass GetVendorClass();
uint32_t GetDriverNumber();
uint8_t GetDepthTextureSupport();
bool HasSrgbR5G6B5();
// The adapter's video memory in MB, asked once and kept.
uint32_t GetVideoMemory();

// GPU classes: the shader generation the effects are chosen for.
QAR::StrID GpuClassDX7();
QAR::StrID GpuClassDX81();
QAR::StrID GpuClassDX9();
constexpr int32_t kPixelShaderLevelUnknown = -13;
// Reads the pixel shader level and the old-ATI flag from the render device's adapter, or from a
// new one when there is no device.
void DetectGpuClass();
// (major << 8) + minor of the pixel shaders (0x300 for shader model 3); detected on first use.
int32_t GetPixelShaderLevel();
bool IsOldAtiCard();
// After the scripts' options: the pixel shader level detected when still unknown, and below
// shader model 3 zq.InstancingMethod back to 0, announced as a change (whatever the scripts set).
void LimitInstancingToShaderLevel();
// The best class the adapter allows, lowered by the request: "GPU_DX7" for no pixel shaders or
// when asked; "GPU_DX9" from level 0x200 unless "GPU_DX81" is asked; else "GPU_DX81".
QAR::StrID ChooseGpuClass(const char* requested);
QAR::StrID GetGpuClass();
// The effective instances per draw call for a requested cap, from the GPU class and
// zq.InstancingMethod.
int32_t GetInstanceLimit(int32_t cap);
// The limit kept since the last zq.MaxInstanceCap change or options pass.
int32_t GetCurrentInstanceLimit();
void OnRenderPathChanged(const char* path);
void OnMaxInstanceCapChanged(int32_t cap);
// Sets the class for "GPU_DX9", the instance limit for zq.MaxInstanceCap, and fills the GPU class
// and the two change entries of the renderer's variable hooks.
void InitGpuClass();
// Forgets everything gathered and detected, for a new adapter (a new adapter source).
void ForgetDeviceInfo();

// Display modes: one record per width, height and depth with its refresh rates ascending; the
// records sorted by depth, width, height.
struct DisplayModeRecord {
    int32_t width = 0, height = 0, bitsPerPixel = 0;
    std::vector<int32_t> refreshRates;
    bool operator==(const DisplayModeRecord&) const = default;
};
// Answers the primary display's mode at an index: -1 the current one, then 0, 1, 2, ...; false
// past the last.
using DisplayModeSource = std::function<bool(int32_t index, Window::DisplayMode& mode)>;
// Null restores the window layer's modes.
void SetDisplayModeSource(DisplayModeSource source);
void EnumerateDisplayModes(std::vector<DisplayModeRecord>& list, int32_t minWidth, int32_t minHeight,
                           std::vector<int32_t> allowedDepths);
// The desktop's current mode; false without a display.
bool GetCurrentDisplayMode(Window::DisplayMode& mode);
// The 1-based number of the display mode equal to the desktop's (size, depth and refresh), 0 when
// none is.
int32_t FindCurrentDisplayMode();
// Display mode n, 1-based; false when there is no such mode.
bool GetDisplayMode(int32_t n, Window::DisplayMode& mode);

}  // namespace ZQ
