// An OpenGL 3.3 core context with its entry-point table: made surfaceless over EGL (Mesa's
// software renderer where there is no GPU) for tests, CI and headless runs, or by the window layer
// for an SDL2 window. The GL back end of the device draws through one; effect code compiles and
// links its programs through the same table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/D3D9/d3dGLFunctions.h"

namespace D3D9 {

// What the context offers, read once when it is made.
struct GLContextInfo {
    int major = 0, minor = 0;
    std::string version, renderer, vendor;
    bool s3tc = false;         // EXT_texture_compression_s3tc
    bool clipControl = false;  // GL 4.5 or ARB_clip_control: glClipControl is loaded
    bool anisotropy = false;   // EXT_texture_filter_anisotropic or GL 4.6
    bool srgbDecode = false;   // EXT_texture_sRGB_decode: sRGB images sampled with or without decoding
    bool compressedSrgb = false;  // EXT_texture_sRGB beside S3TC: DXT images in sRGB forms
    uint64_t videoMemory = 0;  // from a memory-info extension; 0 when the driver tells nothing
    int32_t maxTextureSize = 0, maxSamples = 0, maxDrawBuffers = 0, maxVertexAttribs = 0;
};

class CGLContext {
public:
    virtual ~CGLContext() = default;
    // Makes the context current on the calling thread; false when the system refuses.
    virtual bool MakeCurrent() = 0;
    // The calling thread lets go of the context (before the thread ends, or another takes it).
    virtual void DoneCurrent() = 0;
    // Shows the window's back buffer; nothing for a surfaceless context.
    virtual void SwapBuffers() {}
    // 1 waits for the display's refresh, 0 does not; false when the context has no window.
    virtual bool SetSwapInterval(int) { return false; }
    // True when frames reach a window (the default framebuffer exists).
    virtual bool HasWindow() const { return false; }
    // The device's window handle (CreateDevice's): a window context draws into it from now on;
    // false when it cannot. Contexts without windows take any handle.
    virtual bool AttachWindow(void*) { return true; }
    // The window's drawable size in pixels; false without a window.
    virtual bool DrawableSize(int32_t&, int32_t&) const { return false; }

    const GLContextInfo& Info() const { return m_info; }
    // Tests only, before devices and effect programs are made over the context: it answers as one
    // without clip control, so that the code for drivers lacking it (the y and z remap, facing for
    // culling and stencil) runs on any driver.
    void ForgoClipControl() { m_info.clipControl = false; }
    const CGLCalls& GL() const { return m_calls; }
    CGLCalls& MutableGL() { return m_calls; }

protected:
    // Loads the table through lookup while the context is current and reads its facts; false (with
    // the reason) when the context is below 3.3 or an entry point is missing.
    bool Load(GLProcLookup lookup, std::string& why);

private:
    GLContextInfo m_info;
    CGLCalls m_calls;
};

// True when an EGL display without a window opens (Mesa is installed); the reason otherwise. Tests
// skip on false and fail on every other missing piece.
bool SurfacelessDisplayOpens(std::string& why);

// A current 3.3 core context over EGL without a window. Null, with the reason, when no EGL display
// opens (no Mesa installed) or no 3.3 core context can be made.
std::shared_ptr<CGLContext> CreateSurfacelessGLContext(std::string& why);

}  // namespace D3D9
