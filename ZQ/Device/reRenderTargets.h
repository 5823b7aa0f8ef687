// A surface the renderer draws into: a colour texture or surface with an optional depth buffer,
// an entry of the render device's table. Its resources go with a device loss and come back, under
// the same index, after the reset, with their content marked stale.
#pragma once

#include <string>

#include "Platform/D3D9/d3dImage.h"
#include "ZQ/Device/reRenderDevice.h"

namespace ZQ {

// The image file format a name's last four characters choose (".jpg", ".tga", ".png", ".bmp", any
// case); false for another ending or a name shorter than five characters.
bool ImageFileFormatOf(const char* path, D3D9::ImageFileFormat& out);

// The path on disk the root file system gives the name (a file not yet written included); the
// name itself where nothing maps it. The image savers write native files.
std::string NativeFilePath(const char* name);


class RenderTarget final : public DeviceLostRestorer {
public:
    explicit RenderTarget(const RenderTargetDesc& desc, bool backBuffer = false);
    ~RenderTarget() override;

    // Makes the depth and colour resources (the back buffer's only its depth); false, with a log
    // line, when one cannot be made.
    bool Create(int pass);
    void OnLostDevice() override;
    bool OnResetDevice(int pass) override { return Create(pass); }

    // Binds the depth surface (or none) and the colour as render target 0.
    void Activate();
    // Colour resolve: a multisampled colour surface into the texture.
    void Deactivate();
    // Depth resolve: needs a vendor path, of which none exists here; only the flag is set.
    void Resolve();

    const RenderTargetDesc& Desc() const { return m_desc; }
    // A counted reference to the colour surface (level 0 of the texture), or null.
    D3D9::ISurface* TakeColourSurface() const;
    D3D9::ITexture* ColourTexture() const { return m_colourTexture; }
    D3D9::ITexture* DepthTexture() const { return m_depthTexture; }
    D3D9::ISurface* DepthSurface() const { return m_depthSurface; }
    bool IsBackBuffer() const { return m_backBuffer; }
    bool IsValid() const { return m_valid; }
    bool IsContentValid() const { return m_contentValid; }
    void MarkContentValid() { m_contentValid = true; }
    bool IsColourResolved() const { return m_colourResolved; }
    bool IsDepthResolved() const { return m_depthResolved; }
    void SetName(QAR::StrID name) { m_desc.name = name; }
    // Entry 0: takes the device's back buffer as its colour surface.
    void AdoptBackBuffer(D3D9::ISurface* surface);
    // Entry 0 gets or drops a depth buffer of its own.
    void SetDepth(TargetKind kind, D3D9::Format format);
    void ReleaseDepth();

    // "A8R8G8B8", "D24S8", ... for the formats the renderer's targets use; "unknown" otherwise.
    static const char* FormatName(D3D9::Format format);

private:
    bool CreateDepth(D3D9::IDevice& device);
    bool CreateColour(D3D9::IDevice& device);

    D3D9::ITexture* m_colourTexture = nullptr;
    D3D9::ISurface* m_colourSurface = nullptr;
    D3D9::ITexture* m_depthTexture = nullptr;
    D3D9::ISurface* m_depthSurface = nullptr;
    RenderTargetDesc m_desc;
    bool m_contentValid = false;
    bool m_backBuffer = false;
    bool m_colourResolved = false;
    bool m_depthResolved = false;
    bool m_valid = false;
};

}  // namespace ZQ
