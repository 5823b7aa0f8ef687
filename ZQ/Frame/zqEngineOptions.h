// Renderer options that cannot change in the middle of a frame: the main loop carries them over
// once per pass, before the frame hand-over (Engine::ApplyChangedOptions). Each option's changed
// flag is read and cleared, and the change applied; the first pass, and the first after a reload
// request, applies every option as if it had changed. Some values are also copied for the frame.
#pragma once

#include <cstdint>

namespace ZQ {

class RenderDevice;

// The copies the frame code reads, made at every pass.
struct FrameOptions {
    bool shadows = false;  // zq.Shadowmap, never on a "GPU_DX81" adapter
    bool refraction = false;
    bool reflection = false;
    int32_t instanceLimit = 1;
};
FrameOptions GetFrameOptions();
// Advanced whenever the render path is applied again: terrain and shadow code compare it with the
// value they last saw to choose their shaders again.
uint32_t GetRenderPathGeneration();
// The next pass applies every option again.
void RequestApplyAllOptions();

// One pass: hasTerrain says whether the engine has a renderer-side terrain; device (may be null)
// takes the fill mode.
void ApplyChangedOptions(bool hasTerrain, RenderDevice* device);

}  // namespace ZQ
