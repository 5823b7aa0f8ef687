// Behaviours that change how particles look over their life: size, colour (RGB or packed HSV),
// alpha, rotation speed and the frame of the texture grid. Channels and alphas are integers; a
// lifetime of 0 (immortal) keeps what birth gave.
#pragma once

#include "ZQ/Particles/parBehavior.h"

namespace ZQ::Particles {

// Texture modes of "my:texture-anim".
enum TextureMode : int32_t { kTexRandom = 0, kTexCycle = 1, kTexPingPong = 2, kTexCycleOnce = 3 };
TextureMode ParseTextureMode(const std::string& text);
// The frame of index k (held below 255 for the particle's bytes) in a grid of fx columns.
void SetFrame(Particle* p, int64_t k, int32_t fx);
// The k-th frame of a texture mode (a drawn one for "random"; "cycleonce" stops at the last).
void SetFrameForMode(Particle* p, TextureMode mode, int64_t k, int32_t fx, int32_t fy);
// The k-th frame of a run that goes 0 .. n-1 and back down to 1, then again.
int64_t PingPongFrame(int64_t k, int64_t n);

// "resize": from a drawn start size through an optional middle to an end size.
class Resize final : public BehaviorOf<Resize> {
public:
    int GetPhaseMask() const override { return 3; }
    const char* GetTypeName() const override { return "resize"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;
    void Update(Particle* p, System* system) override;

    struct Axis {
        float startMin = 0, startMax = 0, mid = 0, midPos = -1, end = 0;  // midPos -1: no middle
    };
    struct Params {
        Axis x, y;
        int32_t nonSquare = 0;
    } params;

private:
    static float SizeAt(const Axis& a, float start, int32_t lifetime, int32_t age);
};

// "colorize": RGB from a drawn start colour to the end, straight or through a middle colour.
class Colorize final : public BehaviorOf<Colorize> {
public:
    int GetPhaseMask() const override { return 3; }
    const char* GetTypeName() const override { return "colorize"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;
    void Update(Particle* p, System* system) override;

    struct Params {
        uint32_t startMin = 0, startMax = 0, mid = 0, end = 0;  // 0xFFRRGGBB
        int32_t colorType = 0;
        float midPos = 0;
        int32_t mode = 0, mid2048 = 1, complement = 2047;
    } params;
};

// "colorize-hsb": the same over packed hue, saturation and brightness.
class ColorizeHsb final : public BehaviorOf<ColorizeHsb> {
public:
    int GetPhaseMask() const override { return 3; }
    const char* GetTypeName() const override { return "colorize-hsb"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;
    void Update(Particle* p, System* system) override;
    // Hue in degrees, saturation and brightness in percent, packed into 10 bits each.
    static uint32_t PackHsb(int32_t h, int32_t s, int32_t b);

    struct Params {
        uint32_t startMin = 0, startMax = 0, mid = 0, end = 0;  // packed
        int32_t colorType = 0;
        float midPos = 0;
        int32_t mode = 0;
    } params;
};

// "fade-in-out": alpha up over the fade-in, across to the fade-out alpha, down at the end.
class FadeInOut final : public BehaviorOf<FadeInOut> {
public:
    int GetPhaseMask() const override { return 3; }
    const char* GetTypeName() const override { return "fade-in-out"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;
    void Update(Particle* p, System* system) override;
    int32_t AlphaAt(int32_t lifetime, int32_t age) const;

    struct Params {
        float inTime = 0, outTime = 0, inAlpha = 0, outAlpha = 0;
        int32_t inSteps = 0, outSteps = 0, sum = 0, inA = 0, outA = 0, diff = 0;
    } params;
};

// "rotate": a rotation speed drawn at birth that changes over the life by the start speed minus a
// drawn end speed (effects are tuned to that direction: start 10 and end 0 rpm spins up to 20 rpm).
class Rotate final : public BehaviorOf<Rotate> {
public:
    int GetPhaseMask() const override { return 3; }
    const char* GetTypeName() const override { return "rotate"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;
    void Update(Particle* p, System* system) override;

    struct Params {
        float startMin = 0, startMax = 0, endMin = 0, endMax = 0;  // degrees per second once loaded
    } params;
};

// "texture-pick-frame": a frame for each newborn; the counter runs over the whole system.
class TexturePickFrame final : public BehaviorOf<TexturePickFrame> {
public:
    int GetPhaseMask() const override { return 2; }
    const char* GetTypeName() const override { return "texture-pick-frame"; }
    void Load(const QAR::IXmlElement& element) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;

    struct Params {
        TextureMode mode = kTexRandom;
    } params;
    int64_t counter = 0;
};

// "texture-animation": frames advance with the particle's age at a frame rate.
class TextureAnimate final : public BehaviorOf<TextureAnimate> {
public:
    int GetPhaseMask() const override { return 1; }
    const char* GetTypeName() const override { return "texture-animation"; }
    void Load(const QAR::IXmlElement& element) override;
    void Update(Particle* p, System* system) override;

    struct Params {
        TextureMode mode = kTexRandom;
        int32_t fps = 0;
    } params;
};

}  // namespace ZQ::Particles
