// The OpenGL back end of the device layer: an adapter over a 3.3 core context whose devices keep
// their images and buffers as GL textures, renderbuffers and buffers (lockable ones with a copy in
// memory), draw into framebuffers (the back buffer is an offscreen one, shown in the window on
// Present when the context has one), and carry out clears, copies (uploads and glReadPixels),
// StretchRect (blits, resolving multisampled targets) and draws through the shared front.
#pragma once

#include <GL/glcorearb.h>

#include <memory>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dRecording.h"
#include "Platform/D3D9/d3dStates.h"

namespace D3D9 {

class CGLContext;
class CShader;
struct GLContextInfo;

// What the effect side gives the back end: the linked program for the bound shaders and the
// upload of what it reads. Without it, or when it answers 0, a draw uses the back end's own small
// program (transformed or pre-transformed positions, the first colour, texture stage 0
// modulated, alpha test, clip plane 0).
// What the device sets up around a program's draws: the input its vertex stage reads the binormal
// at (-1: none), and whether the stage writes the point size itself.
struct GLProgramInputs {
    int32_t binormalLocation = -1;
    bool writesPointSize = false;
};

class IGLPrograms {
public:
    virtual GLuint Program(const CShader* vertexShader, const CShader* pixelShader) = 0;
    // Before each draw with a program Program gave, with the program current.
    virtual void Upload(GLuint program, const DeviceValues& values) = 0;
    virtual GLProgramInputs Inputs(GLuint program) const = 0;

protected:
    ~IGLPrograms() = default;
};

// The sources of the back end's own program (benchmarks feed it by raw GL calls to compare).
extern const char* const kGLOwnVertexShader;
extern const char* const kGLOwnPixelShader;

// The "sm3" profile cut to what the context holds: formats it maps (S3TC only with the
// extension; never RAWZ or DF16), its largest texture and sample count, and its video memory
// figure (256 MB when the driver tells none).
AdapterProfile GLProfile(const GLContextInfo& info);

// A counted adapter over the context (may be null: CreateDevice then answers NotAvailable), offering
// what the profile and the context both offer. Its devices draw on the thread that creates them,
// where the context is made current.
IAdapter* CreateGLAdapter(std::shared_ptr<CGLContext> context, const AdapterProfile& profile);

// The programs for a device of the GL back end (null: the back end's own); false for any other
// device.
bool SetGLPrograms(IDevice* device, IGLPrograms* programs);

}  // namespace D3D9
