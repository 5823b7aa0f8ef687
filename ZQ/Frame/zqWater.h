// Water reflection and refraction: each built frame gets a reflection view, the camera mirrored in
// the water plane, filled like any other view; the device draws it into a reduced target every
// few frames (or when the camera moved far) and blurs it into a quarter-size target the water
// shader samples. Refraction needs no view: the scene drawn before the water is copied into its
// target. The engine owns one of these; its targets and blur effect go with it.
#pragma once

#include <cstdint>

#include "QAR/crRefCounted.h"
#include "ZQ/Shader/reShader.h"

namespace ZQ {

class Engine;
struct FrameData;
struct SceneView;
struct WaterFrameInputs;

// The blur's effect, with the passes "down_4x", "vgauss" and "hgauss".
extern const char kReflectionBlurShader[];

// Reflection target size: percent of the screen plus 3, rounded down to a multiple of 4.
void ReflectionTargetSize(uint32_t screenWidth, uint32_t screenHeight, int32_t percent, uint32_t& width,
                          uint32_t& height);
// Refraction target size: percent of the screen, rounded down.
void RefractionTargetSize(uint32_t screenWidth, uint32_t screenHeight, int32_t percent, uint32_t& width,
                          uint32_t& height);

class WaterReflection {
public:
    // The terrain's water reads the frame's inputs through this engine's water while it lives.
    explicit WaterReflection(Engine& engine);
    ~WaterReflection();
    WaterReflection(const WaterReflection&) = delete;
    WaterReflection& operator=(const WaterReflection&) = delete;

    // Scene side: the frame's reflection view mirrored from its main view and filled, or disabled
    // when no water is in sight or reflections are off.
    void RenderReflectionView(FrameData& frame);
    void FillReflectionView(SceneView& reflection, SceneView& main);
    // Device side: draws and blurs the reflection view when due; always marks it drawn.
    void RenderReflectionPass(FrameData& frame);
    void DrawReflectionView(SceneView& view);
    // The reflection target blurred into the small one through the temporary one.
    void BlurReflection();
    // At the frame's set-up: the targets made on first need, made again when the screen or the
    // size setting changed, released when the feature is off. A partial set is released and tried
    // again next frame.
    void EnsureReflectionTargets();
    void EnsureRefractionTarget();

    // The targets and the blur effect go (the engine's teardown); they are made again on need.
    void Release();

    int32_t GetReflectionTarget() const { return m_reflection; }
    int32_t GetSmallReflectionTarget() const { return m_small; }
    int32_t GetTemporaryTarget() const { return m_temporary; }
    int32_t GetRefractionTarget() const { return m_refraction; }
    int32_t GetSkipCounter() const { return m_skipCounter; }
    // What the water pass and the horizon water read of the frame being drawn: the options as
    // applied, the textures of the reflection, refraction and linear depth, the clocks and wind.
    void FillWaterInputs(WaterFrameInputs& out) const;

private:
    void ReleaseReflectionTargets();
    void ReleaseRefractionTarget();
    bool HasReflectionTargets() const { return m_reflection > 0 && m_small > 0 && m_temporary > 0; }
    using SizeRule = void (*)(uint32_t, uint32_t, int32_t, uint32_t&, uint32_t&);
    // The size a target should have now by its rule; false when the feature is off or there is no
    // screen.
    bool WantedSize(bool on, int32_t percent, SizeRule rule, uint32_t& width, uint32_t& height) const;
    bool ReflectionDue(const float probe[3]) const;
    void BlurPass(Shader& shader, const char* pass, int32_t source, int32_t destination);

    Engine& m_engine;
    int32_t m_reflection = -1, m_small = -1, m_temporary = -1, m_refraction = -1;
    int32_t m_skipCounter = 0;
    float m_lastProbe[3] = {};
    uint32_t m_previousTick = 0;
    QAR::RCPtr<Shader> m_blurShader;
};

}  // namespace ZQ
