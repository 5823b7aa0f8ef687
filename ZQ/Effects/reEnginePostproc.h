// Post-processing: a chain of full-screen shader stages that a script file describes in the table
// pp_effect, one effect per GPU class. Loading picks the effect of the current class, makes the
// render targets of its registers (reusing those of earlier loads), loads its shaders and records
// its stages; every frame the stages run in two phases, after the solid scene and before the
// interface. Stages can be switched by named predicates the scripts set. Loading and running
// happen on the device thread; the predicates may be set from the logic thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "Platform/D3D9/d3dTypes.h"
#include "QAR/crRefCounted.h"
#include "ZQ/Shader/reShader.h"

namespace ZQ {

class RenderDevice;
class SceneParams;
class ShaderParams;

// What a register holds: a render target's colour, a texture, a target's depth texture, or the
// engine's linear depth.
namespace PostRegisterKind {
constexpr int32_t Target = 0, Texture = 1, Depth = 2, LinearDepth = 3;
}
// Register indices a name can give besides a position: none named, and an unknown name.
constexpr int32_t kPostRegisterNone = -2, kPostRegisterUnknown = -1;

struct PostRegister {
    int32_t kind = PostRegisterKind::Target;
    int32_t index = -1;  // render-target index or texture id
};

struct PostStage {
    int32_t inputs[4] = {-1, -1, -1, -1};
    int32_t output = kPostRegisterUnknown;
    int32_t resolve = -1;
    QAR::RCPtr<Shader> shader;
    int32_t pass = -1;
    int32_t predicate = -1;
    uint32_t flags = 0;  // bit 0: not while stereo is active
    std::string name;
};

// The parameters every post-processing shader is given, looked up when it binds.
class PostShaderData final : public IShaderData {
public:
    void Bind(Shader* shader) override;
    bool IsOwnedByShader() const override { return true; }

    D3D9::EffectHandle params, data, noise, sunBeams;
    D3D9::EffectHandle tex[4], texParams[4];
};

// ---- The rules, also for tests -------------------------------------------------------------------
// The colour format a register's format name selects (any case); the fallback for others.
D3D9::Format PostFormatFromName(const std::string& name, D3D9::Format fallback);
// A register's target size on a w x h screen target: w / sizeDiv and h / sizeDiv when sizeDiv is
// not 0, else the size factor's share, truncated; each side clamped to 1..limit.
void PostRegisterSize(uint32_t w, uint32_t h, float size, int32_t sizeDiv, uint32_t limit, uint32_t& outW,
                      uint32_t& outH);
// The vertices (x, y, u, v) of a stage's quad on a w x h target as c x c cells of two triangles,
// shifted by half a pixel; c is clamped to 1..256.
void BuildPostGrid(uint32_t w, uint32_t h, int32_t subdivision, std::vector<float>& out);
// The sun's screen position for sun beams from a view's parameters, or (-20, 0, 0, 1) when the sun
// stands high.
D3D9::Vec4 SunBeamsParams(ShaderParams& params);

// ---- The chain ------------------------------------------------------------------------------------
// What a run needs of the engine for the frame.
struct PostFrame {
    int32_t screenTarget = 0;
    D3D9::ITexture* linearDepth = nullptr;
    int32_t gameTime = 0;  // milliseconds
    SceneParams* scene = nullptr;
    ShaderParams* view = nullptr;  // the drawn view's parameters
};

// Loads the chain of the file for the device's screen target (the script reader runs the file,
// under the game lock). False, with the chain as it was, while the game lock is held elsewhere.
bool LoadPostProcessing(const char* file, RenderDevice& device, int32_t screenTarget);
// Phase 0 after the solid scene, 1 before the interface.
void RunPostProcessing(int32_t phase, RenderDevice& device, const PostFrame& frame);
// Before a device reset: every register's target but the screen's is released and the tables
// emptied, so the forced reload makes them again.
void ReleasePostProcessingTargets(RenderDevice& device);
// At teardown: the vertex declaration, the stages' shaders and every pooled target.
void FreePostProcessing(RenderDevice* device);
// At late initialisation: the vertex declaration and the noise texture.
void InitPostProcessing(RenderDevice& device);
bool GetPostProcPredicate(const std::string& name);
void SetPostProcPredicate(const std::string& name, bool value);

// The loaded chain, for the renderer's diagnostics and tests.
const std::vector<PostRegister>& GetPostRegisters();
const std::vector<std::string>& GetPostRegisterNames();
const std::vector<PostStage>& GetPostStages();
uint32_t GetPostSolidMarker();
size_t GetPostTargetPoolSize();

}  // namespace ZQ
