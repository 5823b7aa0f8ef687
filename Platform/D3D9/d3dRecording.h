// The recording back end: an adapter described by a profile (caps, identifier, display mode, the
// formats it offers per use, its multisampling, its video memory) and a device whose images and
// buffers hold their bytes in memory. Clears, copies and stretches act on those bytes; draws are
// counted and, with the log on, recorded by the shared front. It runs every test and the headless
// demo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"

namespace D3D9 {

// What a format may be used for on a profile's adapter.
namespace FormatUse {
constexpr uint32_t Texture = 0x1;
constexpr uint32_t CubeTexture = 0x2;
constexpr uint32_t RenderTarget = 0x4;   // render-target textures and surfaces
constexpr uint32_t DepthSurface = 0x8;   // depth-stencil surfaces
constexpr uint32_t DepthTexture = 0x10;  // depth-stencil textures a shader can read
constexpr uint32_t Dynamic = 0x20;
constexpr uint32_t Filter = 0x40;
constexpr uint32_t SrgbRead = 0x80;
constexpr uint32_t SrgbWrite = 0x100;
constexpr uint32_t Blending = 0x200;
constexpr uint32_t VertexTexture = 0x400;
}  // namespace FormatUse

struct AdapterProfile {
    struct FormatRow {
        Format format;
        uint32_t uses;  // FormatUse bits
    };
    struct MultisampleRow {
        MultisampleType type;
        uint32_t qualities;  // quality levels offered on every render-target and depth format
    };
    Caps caps;
    AdapterIdentifier identifier;
    DisplayMode mode;
    std::vector<FormatRow> formats;
    std::vector<MultisampleRow> multisample;
    uint64_t videoMemory = uint64_t(256) << 20;
};

// The named profiles: "sm3" (shader model 3 with instancing, stream offsets and readable depth),
// "sm2", "ps14" (pixel shader 1.4 on vendor 0x1002, described as a "9200") and "none" (no
// shaders). False for an unknown name.
bool RecordingProfile(const std::string& name, AdapterProfile& out);

// The count every adapter of this layer keeps: the last Release deletes it.
class CCountedAdapter : public IAdapter {
public:
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override {
        if (m_refs == 0) return 0;
        if (--m_refs == 0) {
            delete this;
            return 0;
        }
        return m_refs;
    }

protected:
    virtual ~CCountedAdapter() = default;

private:
    uint32_t m_refs = 1;
};

// A counted adapter over the profile.
IAdapter* CreateRecordingAdapter(const AdapterProfile& profile);

}  // namespace D3D9
