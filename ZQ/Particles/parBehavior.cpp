// The behaviour base, the registry, the emitter and rename.
#include "ZQ/Particles/parBehavior.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>

#include "QAR/crXml.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Particles/parFiles.h"
#include "ZQ/Particles/parManager.h"
#include "ZQ/Particles/parSystem.h"

namespace ZQ::Particles {

namespace {

// The reciprocal of the 2^20 scale DrawR20 uses. A power of two is exact in a float, so a draw of
// 524288 becomes exactly 0.5.
constexpr float kUnitPerDraw = 1.0f / float(1 << 20);

// Created by the first registration, during static initialisation; lives to the end of the process.
std::map<std::string, BehaviorFactory>& Registry() {
    // Built on the first call, so a registration from another file's static initialiser finds a
    // constructed map whatever order the files initialise in.
    static std::map<std::string, BehaviorFactory> registry;
    return registry;
}

// Milliseconds to steps at the rate, in 64 bits: a file may give any time.
int32_t ScaleMs(int32_t ms, int rate) { return ClampToInt(double(int64_t(rate) * ms / 1000)); }

Behavior* NewEmitter() { return new PlainEmitter(); }
Behavior* NewRename() { return new Rename(); }

// The emitter registers under the name a temporary emitter gives.
const bool g_registered = [] {
    RegisterBehavior(PlainEmitter().GetTypeName(), NewEmitter);
    RegisterBehavior("rename", NewRename);
    RegisterForceBehaviors();
    RegisterPlacementBehaviors();
    RegisterAppearanceBehaviors();
    RegisterOrientationBehaviors();
    return true;
}();

}  // namespace

// The range tests come before the cast because converting a double outside the int32 range is
// undefined. In range, the cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
int32_t ClampToInt(double value) {
    if (!(value == value)) return 0;  // not a number
    if (value >= double(INT32_MAX)) return INT32_MAX;
    if (value <= double(INT32_MIN)) return INT32_MIN;
    return int32_t(value);
}

// ---- registry -----------------------------------------------------------------------------------

void RegisterBehavior(const char* typeName, BehaviorFactory factory) { Registry()[typeName] = factory; }

// Returns a newly made behaviour from the registered factory, or null for a null or unregistered
// name, so callers must test the result.
Behavior* CreateBehavior(const char* typeName) {
    (void)g_registered;  // keeps the registrations of this file linked in
    // Must come before the lookup: the map's key is a std::string, which cannot be built from a
    // null pointer.
    if (!typeName) return nullptr;
    auto it = Registry().find(typeName);
    return it == Registry().end() ? nullptr : it->second();
}

// ---- draws and rain -----------------------------------------------------------------------------

namespace {
// One pointer per thread, so a DrawsScope redirects the draws of its own thread only. Null selects
// the generator inside Draws().
thread_local QAR::IRandomGenerator* t_stepDraws = nullptr;
}  // namespace

QAR::IRandomGenerator& Draws() {
    static QAR::RandomGenMercenneTwister generator;
    return t_stepDraws ? *t_stepDraws : generator;
}

// Keeps only the address, so the generator must outlive the scope. Remembering the previous
// pointer lets scopes nest, provided they end in reverse order on the same thread.
DrawsScope::DrawsScope(QAR::IRandomGenerator& generator) : m_previous(t_stepDraws) { t_stepDraws = &generator; }
DrawsScope::~DrawsScope() { t_stepDraws = m_previous; }

int32_t DrawR20() { return Draws().Range(0, 1 << 20); }
float DrawUnit() { return float(DrawR20()) * kUnitPerDraw; }

// One state for the whole process: EmissionCount reads its intensity and InitParticle its angle,
// for emitters whose owner is rain.
RainState& Rain() {
    static RainState state;
    return state;
}

// ---- base ---------------------------------------------------------------------------------------

void Behavior::Load(const QAR::IXmlElement& e) {
    const FileNames& n = Names();
    ReadTimeParam(e, n.timeStart, timeStart);
    ReadTimeParam(e, n.timeStop, timeStop);
    ReadTimeParam(e, n.timePeriod, period);
    ReadIntParam(e, n.percentPeriod, percentPeriod);
    ReadBinsParam(e, n.bins, bins);
}

// Turns milliseconds into simulation steps in place: 500 ms at a rate of 60 becomes 30 steps. A
// second call would scale the values again.
void Behavior::ScaleTime(int rate) {
    timeStart = ScaleMs(timeStart, rate);
    // -1 means no stop time and must survive. Scaled at a rate of 60 it would truncate to 0, and
    // IsActiveAt would then find the window closed.
    if (timeStop != -1) timeStop = ScaleMs(timeStop, rate);
    period = ScaleMs(period, rate);
}

// Tests an age against the start and stop window, measured from the start of the current period if
// there is one. It moves periodStart on as it goes, so ages are expected in rising order, and each
// call moves on by one period at most.
bool Behavior::IsActiveAt(int age) {
    if (period != 0) {
        const int64_t boundary = int64_t(periodStart) + periodExtra + period;
        if (age >= boundary) {
            periodStart = ClampToInt(double(boundary));
            // Draws the extra length of the period just begun. With percentPeriod 20, a period of
            // 100 and a draw of 0.5, this is trunc(10.5) = 10, so the next boundary lies 110 steps
            // on.
            periodExtra = ClampToInt(std::trunc(double(percentPeriod) * 0.01 * DrawUnit() * period + 0.5));
        }
        age -= periodStart;
    }
    // The stop is exclusive: start 10 and stop 30 are active for ages 10 to 29 of each period.
    return age >= timeStart && (timeStop == -1 || age < timeStop);
}

// Copies the settings but not periodStart and periodExtra, so the copy keeps its own place in the
// repeating cycle.
void Behavior::CopyBase(const Behavior& other) {
    timeStart = other.timeStart;
    timeStop = other.timeStop;
    period = other.period;
    percentPeriod = other.percentPeriod;
    bins = other.bins;
    index = other.index;
    renderGroup = other.renderGroup;
}

// ---- emitter ------------------------------------------------------------------------------------

PlainEmitter::PlainEmitter() : world(D3D9::MatrixIdentity()) {
    renderParams.simulFps = Vars::zq_DefaultParticleSimulFps.Get();
}

Behavior* PlainEmitter::Clone() const {
    auto* copy = new PlainEmitter();
    copy->CopyFrom(this);
    return copy;
}

void PlainEmitter::CopyFrom(const Behavior* other) {
    // The base settings are copied from any behaviour, the emitter's own only when the cast below
    // succeeds. Live state such as liveCount, the transforms and the carried fraction stays as it
    // is in this emitter.
    CopyBase(*other);
    const auto* o = dynamic_cast<const PlainEmitter*>(other);
    if (!o) return;
    enabled = o->enabled;
    maxLiveCount = o->maxLiveCount;
    partsPerSecond = o->partsPerSecond;
    lodModifier = o->lodModifier;
    gameTimeAnimated = o->gameTimeAnimated;
    lifetimeMin = o->lifetimeMin;
    lifetimeMax = o->lifetimeMax;
    position = o->position;
    sizeMin = o->sizeMin;
    sizeMax = o->sizeMax;
    alphaMin = o->alphaMin;
    alphaMax = o->alphaMax;
    startAngleMin = o->startAngleMin;
    startAngleMax = o->startAngleMax;
    renderParams = o->renderParams;
    // New parameters: the rate is worked out again at the next emission.
    appliedDetail = -1;
}

void PlainEmitter::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadBoolParam(e, n.enabled, enabled);
    ReadIntParam(e, n.maxLiveCount, maxLiveCount);
    ReadFloatParam(e, n.partsPerSec, partsPerSecond);
    ReadFloatParam(e, n.lodModifier, lodModifier);
    ReadBoolParam(e, n.gameTimeAnimated, gameTimeAnimated);
    ReadLifetimeRange(e, lifetimeMin, lifetimeMax);
    ReadVectorParam(e, n.pos, position);
    ReadFloatRange(e, n.size, sizeMin, sizeMax);
    ReadIntRange(e, n.alpha, alphaMin, alphaMax);
    ReadFloatRange(e, n.startAngle, startAngleMin, startAngleMax);
    ParticleRenderParams& r = renderParams;
    if (e.GetNameID() == n.shader) {
        const std::string mode = e.GetAttributeString(n.value);
        static const char* const kModes[] = {"add", "blend", "blend-and-add", "overlay"};
        // Paired with kModes by position, so "add" gives 1 and "blend" gives 0. Both tables and
        // the loop bound must change together; an unknown word leaves blendMode as it was.
        static const int32_t kModeValues[] = {1, 0, 2, 3};
        for (int i = 0; i < 4; ++i)
            if (mode == kModes[i]) {
                r.blendMode = kModeValues[i];
                break;
            }
    }
    ReadStringParam(e, n.texture, r.texture);
    ReadStringParam(e, n.normalmap, r.normalMap);
    ReadIntParam(e, n.texFramesX, r.texFramesX);
    ReadIntParam(e, n.texFramesY, r.texFramesY);
    ReadBoolParam(e, n.global, r.global);
    ReadBoolParam(e, n.viewDependentOpacity, r.viewDependentOpacity);
    ReadBoolParam(e, n.depthWrite, r.depthWrite);
    ReadIntParam(e, n.alphaTestValue, r.alphaTestValue);
    ReadIntParam(e, n.drawOrder, r.drawOrder);
    ReadIntParam(e, n.simulFps, r.simulFps);
    if (e.GetNameID() == n.presimTimeSec) r.presimTimeMs = ClampToInt(double(e.GetAttributeFloat(n.value)) * 1000.0);
    ReadIntParam(e, n.softness, r.softness);
}

void PlainEmitter::FinishLoad() {
    // A rate of 0 or below would stop the system (stepping divides by it): the default rate.
    if (renderParams.simulFps <= 0) renderParams.simulFps = std::max(1, int(Vars::zq_DefaultParticleSimulFps.Get()));
    // A file's rates and counts are held to what the particle thread and the renderer can serve;
    // the emission rate is clamped before it is applied, and not a number counts as none.
    clampedOnLoad = renderParams.simulFps > kMaxSimulFps || maxLiveCount > kMaxLiveCount ||
                    partsPerSecond > kMaxPartsPerSecond;
    // The limits are applied only after clampedOnLoad has compared the raw values; the other way
    // round it could not tell that anything was cut.
    renderParams.simulFps = std::min(renderParams.simulFps, kMaxSimulFps);
    maxLiveCount = std::clamp(maxLiveCount, 0, kMaxLiveCount);
    partsPerSecond = partsPerSecond >= 0.0f ? std::min(partsPerSecond, kMaxPartsPerSecond) : 0.0f;
    UpdateEmissionRate();
    lodModifier = std::clamp(lodModifier, 0.0f, 1.0f);
    // Minimum and maximum are not sorted here or below. The draws in InitParticle interpolate from
    // one to the other, which works in either direction.
    lifetimeMin = std::max(lifetimeMin, 0);
    lifetimeMax = std::max(lifetimeMax, 0);
    sizeMin = std::max(sizeMin, 0.0f);
    sizeMax = std::max(sizeMax, 0.0f);
    alphaMin = std::clamp(alphaMin, 0, 255);
    alphaMax = std::clamp(alphaMax, 0, 255);
    renderParams.drawOrder = std::clamp(renderParams.drawOrder, 0, 10);
    // Stands in until SetTransform supplies a world matrix, so global particles emitted before
    // that start at the local position.
    worldPosition = position;
}

void PlainEmitter::ScaleTime(int rate) {
    Behavior::ScaleTime(rate);
    lifetimeMin = ScaleMs(lifetimeMin, rate);
    lifetimeMax = ScaleMs(lifetimeMax, rate);
}

// Works out what depends on the placement and the camera: the world position, the depth axis and
// the distance factor that UpdateEmissionRate picks up later. Both matrices are dereferenced, so
// neither may be null.
void PlainEmitter::SetTransform(const Matrix* w, const Matrix* view) {
    world = *w;
    worldPosition = D3D9::Vec3TransformCoord(position, world);
    // Global particles already hold world positions (see InitParticle), so the view alone applies
    // to them; local ones must go through the world matrix first.
    const Matrix axes = renderParams.global ? *view : D3D9::MatrixMultiply(world, *view);
    depthAxis = {axes.m[0][2], axes.m[1][2], axes.m[2][2]};
    const Vec3 t{view->m[3][0], view->m[3][1], view->m[3][2]};
    Vec3 camera{0, 0, 0};
    float* c[3] = {&camera.x, &camera.y, &camera.z};
    // Recovers the camera position as minus the translation times the transposed rotation. This
    // holds only while the upper 3x3 of the view is a pure rotation, whose inverse is its
    // transpose.
    for (int r = 0; r < 3; ++r) *c[r] = -(view->m[r][0] * t.x + view->m[r][1] * t.y + view->m[r][2] * t.z);
    const Vec3 d{camera.x - worldPosition.x, camera.y - worldPosition.y, camera.z - worldPosition.z};
    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float modifier = Vars::zq_DistanceModifier.Get() * 0.01f;
    const float nearDist = Vars::zq_ParticleMinLODDistance.Get() * modifier;
    const float farDist = Vars::zq_ParticleMaxLODDistance.Get() * modifier;
    const float f = (dist - nearDist) / (farDist - nearDist);
    // 1 up to the near distance, falling linearly to 0 at the far one: near 20, far 60 and a
    // distance of 30 give f = 0.25 and a factor of 0.75.
    distanceFactor = f < 0 ? 1.0f : 1.0f - std::min(f, 1.0f);
}

// Splits the rate for EmissionCount: 7.25 becomes 7 whole particles and a fraction of 0.25. The
// carry restarts too, so every call drops the fraction gathered so far.
void PlainEmitter::SetRate(float perSecond) {
    const float whole = std::floor(perSecond);
    wholePerSecond = ClampToInt(whole);
    fractionPerSecond = perSecond - whole;
    fractionCarry = fractionPerSecond;
}

void PlainEmitter::UpdateEmissionRate() {
    const int detail = GetDetail();
    if (detail != appliedDetail) {
        appliedDetail = detail;
        float x = partsPerSecond;
        // Detail, a percentage, thins an emitter only if more than 12 particles would be alive at
        // once, and about 12 are kept. At 60 steps per second, a lifetime of 120 steps and 20
        // particles per second make 40 alive: detail 50 gives 10 per second, while detail 10 would
        // give 2 and is raised to 6.
        if (lifetimeMax != 0 && float(lifetimeMax) * partsPerSecond / float(Rate()) > 12.0f)
            x = std::max(float(detail) * partsPerSecond * 0.01f, float(int64_t(Rate()) * 12 / lifetimeMax));
        // Kept without the distance factor, so later distance changes start from this value and do
        // not compound.
        effectiveRate = x;
        if (appliedDistanceFactor >= 0) x *= appliedDistanceFactor;
        SetRate(x);
    }
    const float change = std::fabs(distanceFactor - appliedDistanceFactor);
    // Small changes of distance are ignored because SetRate restarts the carry. Reaching exactly 0
    // is let through at once, so a step from 0.05 to 0 still takes effect.
    if (change > 0.1f || (distanceFactor != appliedDistanceFactor && distanceFactor == 0) ||
        lodModifier != appliedLodModifier) {
        // lodModifier sets how strongly distance counts: 0 ignores it, 1 applies it in full. A
        // factor of 0.5 with a modifier of 0.6 turns 10 per second into 7.
        const float x = (1.0f - (1.0f - distanceFactor) * lodModifier) * effectiveRate;
        appliedDistanceFactor = distanceFactor;
        appliedLodModifier = lodModifier;
        SetRate(x);
    }
}

// Gives the number of births for one step. The carry moves on at the first step of each second, so
// call it once per step; a repeated call there would add the fraction twice.
int PlainEmitter::EmissionCount(int age) {
    UpdateEmissionRate();
    const int rate = Rate();
    const int64_t k = age % rate;
    int64_t n = wholePerSecond;
    // Once the carry reaches 1, the rest of that second runs with one particle more, and the next
    // second takes the 1 off again. A fraction of 0.25 thus yields one extra particle every four
    // seconds.
    if (fractionCarry >= 1) {
        if (k != 0) ++n;
        else fractionCarry = fractionCarry - 1 + fractionPerSecond;
    } else if (k == 0) {
        fractionCarry += fractionPerSecond;
    }
    // Differences of rounded-down running totals spread n over the second without loss: n = 3 at a
    // rate of 6 emits one particle at k = 1, 3 and 5.
    int64_t count = n * (k + 1) / rate - n * k / rate;
    if (int64_t(liveCount) + count >= maxLiveCount) count = int64_t(maxLiveCount) - liveCount;
    if (owner && owner->IsRain()) count = int64_t(double(count) * Rain().intensity);
    // The particle thread's memory budget, shared by every live system.
    if (owner) count = std::min(count, owner->EmissionRoom());
    // The live cap above can go negative when liveCount already exceeds maxLiveCount; that counts
    // as no births.
    return count < 0 ? 0 : int(count);
}

void PlainEmitter::Emit(ParticleArray& particles, int stepAge) {
    if (!enabled) return;
    const int count = EmissionCount(stepAge);
    if (count == 0) return;
    const size_t first = particles.size();
    // Growing the array may move it, so pointers to particles taken before this call must not be
    // used afterwards.
    particles.resize(first + size_t(count), Particle{});
    for (size_t i = first; i < particles.size(); ++i) {
        InitParticle(&particles[i], stepAge);
        if (owner) owner->OnBirth(&particles[i]);
        Particle& p = particles[i];
        // Shifts a global particle by a random part of the owner's velocity, so births of one step
        // are strewn along the path instead of sharing a point. It follows InitParticle and
        // OnBirth because it adds to the position they leave.
        if (p.global && owner) {
            const Vec3 v = owner->GetVelocity();
            const float t = DrawUnit();
            p.position = {p.position.x + v.x * t, p.position.y + v.y * t, p.position.z + v.z * t};
        }
    }
    liveCount += count;
}

void PlainEmitter::InitParticle(Particle* p, int age) {
    p->emitterIndex = int8_t(index);
    p->renderGroup = uint8_t(renderGroup);
    p->birthStep = age;
    p->bins = bins;
    // Fixed-point interpolation: 60 to 120 with a draw of 524288 gives 60 + 30 = 90. The product
    // needs 64 bits, since a range of many steps times 2^20 overflows 32.
    p->lifetime = ClampToInt(double(lifetimeMin + ((int64_t(lifetimeMax) - lifetimeMin) * DrawR20() >> 20)));
    p->frameColumn = p->frameRow = 0;
    p->global = renderParams.global;
    p->position = p->global ? worldPosition : position;
    p->facing = {0, 0, 1};
    // One draw serves both axes, so a newborn is square. The order of draws in this method
    // matters: moving one changes what a given generator sequence produces.
    p->sizeX = p->sizeY = sizeMin + (sizeMax - sizeMin) * DrawUnit();
    const int64_t alpha = alphaMin + ((int64_t(alphaMax) - alphaMin) * DrawR20() >> 20);
    // Alpha goes in the top byte over white. It must lie within 0 to 255, which FinishLoad
    // ensures, or bits would be lost in the shift.
    p->colour = (uint32_t(alpha) << 24) | 0xFFFFFFu;
    if (owner && owner->IsRain()) p->rotation = float(Rain().angle);
    else p->rotation = startAngleMin + (startAngleMax - startAngleMin) * DrawUnit();
    p->velocity = {0, 0, 0};
    p->rotationSpeed = 0;
    p->baseColour = p->colour;
}

// ---- rename -------------------------------------------------------------------------------------

Behavior* Rename::Clone() const {
    auto* copy = new Rename();
    copy->CopyFrom(this);
    return copy;
}

void Rename::CopyFrom(const Behavior* other) {
    CopyBase(*other);
    const auto* o = dynamic_cast<const Rename*>(other);
    if (!o) return;
    lifetimeFraction = o->lifetimeFraction;
    removeBins = o->removeBins;
    addBins = o->addBins;
    resetAge = o->resetAge;
}

void Rename::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadFloatParam(e, n.lifetime, lifetimeFraction);
    ReadBinsParam(e, n.removeBins, removeBins);
    ReadBinsParam(e, n.addBins, addBins);
    ReadIntParam(e, n.resetNewFlag, resetAge);
}

// Keeps the switch point within the life: a fraction above 1 would put it past the particle's
// lifetime.
void Rename::FinishLoad() { lifetimeFraction = std::clamp(lifetimeFraction, 0.0f, 1.0f); }

void Rename::Update(Particle* p, System* system) {
    const float x = float(p->lifetime) * lifetimeFraction;
    // True only on the step where the age first reaches x. For a lifetime of 45 and a fraction of
    // 0.5, x is 22.5 and the test passes at age 23 alone, provided ages rise by one. With x = 0 it
    // passes at age 0.
    if (!(float(p->age) >= x && x > float(p->age - 1))) return;
    // Bins are removed before others are added, so a bin named in both sets ends up set: 0110
    // without 0010 and with 1000 gives 1100.
    p->bins = (p->bins & ~removeBins) | addBins;
    if (resetAge) p->age = 0;
    // Comes last so that the system's birth handling sees the new bins and, if asked for, the age
    // of 0.
    if (system) system->OnBirth(p);
}

}  // namespace ZQ::Particles
