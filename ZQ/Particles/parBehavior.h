// What a particle system is made of: the particle record every behaviour reads and writes, the
// behaviour base (time window, periods, bins), the registry that turns a file's type name into a
// behaviour, and the two behaviours every system starts from, the emitter and rename. The draws
// of the simulation come from the particle core's own generator, used under the render lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "ZQ/Device/reMaths.h"
#include "QAR/crRandom.h"

namespace QAR {
class IXmlElement;
}

namespace ZQ::Particles {

using D3D9::Matrix;
using D3D9::Vec3;

// Every bin a..i: what a behaviour acts on when its file gives no "my:bins".
constexpr uint32_t kAllBins = 0x1FF;

// The most an emitter's file may ask for; a larger value is lowered to it when the file is read
// (logged once per file). Simulation steps a second bound what one catch-up of the particle thread
// costs; the live count is the renderer's draw budget, more of one emitter's particles than it can
// draw in a frame; the emission rate keeps the particles born in one step within a live count.
constexpr int32_t kMaxSimulFps = 100;
constexpr int32_t kMaxLiveCount = 16384;
constexpr float kMaxPartsPerSecond = 100000.0f;

struct Particle {
    Vec3 position;  // metres; emitter-local, or world when global
    Vec3 facing;    // (0, 0, 1) at birth
    Vec3 velocity;  // metres per second
    float sizeX, sizeY;
    float rotation;       // degrees
    float rotationSpeed;  // degrees per second
    uint32_t colour;      // alpha in the top byte, then red, green, blue
    int32_t birthStep;    // the system's age when the particle was born
    int32_t lifetime;     // steps; 0 never dies of age
    int32_t age;          // steps since birth
    float startSizeX, startSizeY;
    uint32_t baseColour;
    float rotationSpeedStep;
    uint32_t bins;
    int8_t emitterIndex;
    uint8_t renderGroup;
    uint8_t frameColumn, frameRow;
    bool global;
    float heightOffset;
    uint32_t stepFlags;
};
using ParticleArray = std::vector<Particle>;

// How an emitter's particles are drawn; the emitter only stores what its file says.
struct ParticleRenderParams {
    int32_t blendMode = 0;  // 0 blend, 1 add, 2 blend-and-add, 3 overlay
    std::string texture;
    std::string normalMap;
    int32_t texFramesX = -1;
    int32_t texFramesY = -1;
    bool global = false;
    bool viewDependentOpacity = false;
    bool depthWrite = false;
    int32_t alphaTestValue = 10;
    int32_t drawOrder = 0;
    int32_t simulFps = 20;  // steps per second
    int32_t presimTimeMs = 0;
    int32_t softness = 0;
    // Camera-facing quads turned to a fixed direction (set by "face-along-const-dir").
    bool alignToDirection = false;
    Vec3 alignDirection{0, 0, 0};
};

class System;

class Behavior {
public:
    virtual ~Behavior() = default;
    // 0 for an emitter; bit 0: updates every live particle each step; bit 1: acts on newborns.
    virtual int GetPhaseMask() const = 0;
    virtual const char* GetTypeName() const = 0;
    virtual Behavior* Clone() const = 0;
    // The base fields, then the class's parameters when other is of the same class.
    virtual void CopyFrom(const Behavior* other) = 0;
    // One parameter element of the file; the base reads the window and the bins.
    virtual void Load(const QAR::IXmlElement& element);
    virtual void FinishLoad() {}
    virtual void Emit(ParticleArray& /*particles*/, int /*stepAge*/) {}
    virtual void Update(Particle* /*p*/, System* /*system*/) {}
    virtual void OnBirth(Particle* /*p*/, ParticleArray& /*particles*/, Behavior* /*emitter*/) {}
    virtual void OnParticleDied() {}
    virtual void SetTransform(const Matrix* /*world*/, const Matrix* /*view*/) {}
    virtual bool IsDone() { return true; }
    virtual void Attach(System* /*system*/) {}
    virtual int GetPresimTime() const { return 0; }
    virtual bool UsesGameTime() const { return false; }
    virtual const ParticleRenderParams* GetRenderParams() const { return nullptr; }
    virtual void SetRenderParams(const ParticleRenderParams& /*params*/) {}
    // Milliseconds read from the file to steps at the system's rate.
    virtual void ScaleTime(int rate);
    virtual void SetOwner(const void* /*owner*/) {}

    // Whether the window holds the system's age; moves a periodic behaviour into its next period.
    bool IsActiveAt(int age);
    bool IsEmitter() const { return GetPhaseMask() == 0; }

    int32_t timeStart = 0;
    int32_t timeStop = -1;  // -1: no end
    int32_t period = 0;
    int32_t periodStart = 0;
    int32_t periodExtra = 0;
    int32_t percentPeriod = 0;
    uint32_t bins = kAllBins;
    System* owner = nullptr;
    int32_t index = 0;
    int32_t renderGroup = -1;

protected:
    void CopyBase(const Behavior& other);
};

// The base of a behaviour class T with file parameters kept in T::params: cloning and taking
// another's parameters copy those (what is derived from the transform is worked out again).
template <class T>
class BehaviorOf : public Behavior {
public:
    Behavior* Clone() const override {
        auto* copy = new T();
        copy->CopyFrom(this);
        return copy;
    }
    void CopyFrom(const Behavior* other) override {
        CopyBase(*other);
        if (const auto* o = dynamic_cast<const T*>(other)) static_cast<T*>(this)->params = o->params;
    }
};

// Each behaviour module registers its classes (CreateBehavior calls them once).
void RegisterForceBehaviors();
void RegisterPlacementBehaviors();
void RegisterAppearanceBehaviors();
void RegisterOrientationBehaviors();

using BehaviorFactory = Behavior* (*)();

// Registers a class under its file type name (a second registration replaces the first). Called by
// static initialisers.
void RegisterBehavior(const char* typeName, BehaviorFactory factory);
// A new behaviour of that type name; null when no class has it.
Behavior* CreateBehavior(const char* typeName);

// "emitter": creates particles and carries how they are drawn.
class PlainEmitter final : public Behavior {
public:
    PlainEmitter();
    int GetPhaseMask() const override { return 0; }
    const char* GetTypeName() const override { return "emitter"; }
    Behavior* Clone() const override;
    void CopyFrom(const Behavior* other) override;
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void Emit(ParticleArray& particles, int stepAge) override;
    void OnParticleDied() override { --liveCount; }
    void SetTransform(const Matrix* world, const Matrix* view) override;
    int GetPresimTime() const override { return renderParams.presimTimeMs; }
    bool UsesGameTime() const override { return gameTimeAnimated; }
    const ParticleRenderParams* GetRenderParams() const override { return &renderParams; }
    void SetRenderParams(const ParticleRenderParams& params) override { renderParams = params; }
    void ScaleTime(int rate) override;

    void UpdateEmissionRate();
    // How many particles this step of the given age brings.
    int EmissionCount(int age);
    void InitParticle(Particle* p, int age);

    bool enabled = true;
    // Set by FinishLoad when the file asked for more than the limits above.
    bool clampedOnLoad = false;
    int32_t liveCount = 0;
    int32_t maxLiveCount = 0;
    float partsPerSecond = 0;
    float effectiveRate = 0;
    int32_t appliedDetail = -1;
    float lodModifier = 1;
    float appliedLodModifier = 1;
    float distanceFactor = -1;
    float appliedDistanceFactor = -1;
    int32_t wholePerSecond = 0;
    float fractionPerSecond = 0;
    float fractionCarry = 0;
    bool gameTimeAnimated = false;
    int32_t lifetimeMin = 0, lifetimeMax = 0;
    Vec3 position{0, 0, 0};
    float sizeMin = 0, sizeMax = 0;
    int32_t alphaMin = 0, alphaMax = 0;
    float startAngleMin = 0, startAngleMax = 0;
    Matrix world;
    Vec3 worldPosition{0, 0, 0};
    Vec3 depthAxis{0, 0, 0};
    ParticleRenderParams renderParams;

private:
    void SetRate(float perSecond);
    int Rate() const { return renderParams.simulFps > 0 ? renderParams.simulFps : 1; }
};

// "rename": moves particles into other bins part-way through their life.
class Rename final : public Behavior {
public:
    int GetPhaseMask() const override { return 1; }
    const char* GetTypeName() const override { return "rename"; }
    Behavior* Clone() const override;
    void CopyFrom(const Behavior* other) override;
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void Update(Particle* p, System* system) override;

    float lifetimeFraction = 0;
    uint32_t removeBins = 0;
    uint32_t addBins = 0;
    int32_t resetAge = 0;
};

// The generator of the simulation's draws. While a system steps it is that system's own, seeded
// from the order systems were created in, so two runs draw the same particles whichever steps the
// particle thread has caught up with; outside a step a shared one, used only under the particle
// render lock (tests seed it). The process-wide generator of the logic thread is never drawn here.
QAR::IRandomGenerator& Draws();
// Makes `generator` the one Draws() answers on this thread until the scope ends.
class DrawsScope {
public:
    explicit DrawsScope(QAR::IRandomGenerator& generator);
    ~DrawsScope();
    DrawsScope(const DrawsScope&) = delete;
    DrawsScope& operator=(const DrawsScope&) = delete;

private:
    QAR::IRandomGenerator* m_previous;
};
// A draw in [0, 2^20) and the same as a fraction in [0, 1).
int32_t DrawR20();
float DrawUnit();
// A draw in [-1, 1).
inline float DrawSigned() { return -1.0f + 2.0f * DrawUnit(); }

// The rain state the manager writes each update and the behaviours read.
struct RainState {
    float offset = 0;     // [-1, 1]
    int32_t angle = 0;    // degrees, screen space
    float slant = 0;      // [0, 1]
    float intensity = 0;  // [0, 1]
};
RainState& Rain();

// A float turned into an int, held to the int's range (a file may give any number).
int32_t ClampToInt(double value);

}  // namespace ZQ::Particles
