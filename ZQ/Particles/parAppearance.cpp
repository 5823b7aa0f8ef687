// Appearance behaviours: resize, colorize (RGB and HSB), fade, rotate and texture frames.
#include "ZQ/Particles/parAppearance.h"

#include <algorithm>
#include <cmath>

#include "QAR/crString.h"
#include "QAR/crXml.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Particles/parFiles.h"
#include "ZQ/Particles/parSystem.h"

namespace ZQ::Particles {

namespace {

// Alpha is the top byte of a particle's colour. The colorize behaviours keep this byte and the
// fade replaces only this byte, so both can work on one particle.
constexpr uint32_t kAlphaMask = 0xFF000000u;

int32_t Channel(uint32_t c, int shift) { return int32_t((c >> shift) & 0xFFu); }
// Takes 64 bits so that an interpolated value is clamped before it is narrowed.
uint32_t ClampByte(int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, 255)); }
// A float held to [0, 1023], not-a-number as 0.
int32_t ClampTenBits(float v) { return std::clamp(ClampToInt(double(v)), 0, 1023); }

// The frame grid of an emitter: counts below 1 act as 1.
void FrameGrid(const Behavior* emitter, int32_t& fx, int32_t& fy) {
    // Both counts come out as at least 1, also without an emitter or render parameters, because
    // the frame code divides by them.
    const ParticleRenderParams* r = emitter ? emitter->GetRenderParams() : nullptr;
    fx = r ? std::max(r->texFramesX, 1) : 1;
    fy = r ? std::max(r->texFramesY, 1) : 1;
}

// The three HSV components of a packed value: hue (12 bits from bit 20), saturation, value.
void Unpack(uint32_t v, int32_t out[3]) {
    out[0] = int32_t(v >> 20);
    out[1] = int32_t((v >> 10) & 0x3FFu);
    out[2] = int32_t(v & 0x3FFu);
}
uint32_t Pack(const int32_t c[3]) {
    // The masks cut off high bits instead of saturating: a saturation of 1024 would become 0.
    // Callers bring the components into range first.
    return uint32_t(c[0] & 0xFFF) << 20 | uint32_t(c[1] & 0x3FF) << 10 | uint32_t(c[2] & 0x3FF);
}

void ReadHsbParam(const QAR::IXmlElement& e, const QAR::StrID& name, uint32_t& out) {
    // Another element's name leaves the output as it was, so Load can offer one element to several
    // of these readers in turn.
    if (e.GetNameID() != name) return;
    const FileNames& n = Names();
    out = ColorizeHsb::PackHsb(e.GetAttributeInt(n.r), e.GetAttributeInt(n.g), e.GetAttributeInt(n.b));
}

void ReadModeParam(const QAR::IXmlElement& e, TextureMode& out) {
    if (e.GetNameID() == Names().textureAnim) out = ParseTextureMode(e.GetAttributeString(Names().value));
}

// Types 1 and 2 pass through as the modes that change over life; other values become 0, which
// holds the birth colour.
int32_t ColourMode(int32_t colorType) { return colorType == 1 || colorType == 2 ? colorType : 0; }

Behavior* NewResize() { return new Resize(); }
Behavior* NewColorize() { return new Colorize(); }
Behavior* NewColorizeHsb() { return new ColorizeHsb(); }
Behavior* NewFadeInOut() { return new FadeInOut(); }
Behavior* NewRotate() { return new Rotate(); }
Behavior* NewTexturePickFrame() { return new TexturePickFrame(); }
Behavior* NewTextureAnimate() { return new TextureAnimate(); }

}  // namespace

void RegisterAppearanceBehaviors() {
    RegisterBehavior("resize", NewResize);
    RegisterBehavior("colorize", NewColorize);
    RegisterBehavior("colorize-hsb", NewColorizeHsb);
    RegisterBehavior("fade-in-out", NewFadeInOut);
    RegisterBehavior("rotate", NewRotate);
    RegisterBehavior("texture-pick-frame", NewTexturePickFrame);
    RegisterBehavior("texture-animation", NewTextureAnimate);
}

// The match is exact, including case. Empty or unknown text gives the random mode.
TextureMode ParseTextureMode(const std::string& text) {
    if (text == "cycle") return kTexCycle;
    if (text == "pingpong") return kTexPingPong;
    if (text == "cycleonce") return kTexCycleOnce;
    return kTexRandom;
}

// Frames count along a row, then down: with fx = 4, frame 5 is column 1, row 1. Both are held to
// 255 because the particle stores them in one byte each; fx must be at least 1.
void SetFrame(Particle* p, int64_t k, int32_t fx) {
    k = std::max<int64_t>(k, 0);  // a negative frame rate counts as frame 0
    p->frameColumn = uint8_t(std::min<int64_t>(k % fx, 255));
    p->frameRow = uint8_t(std::min<int64_t>(k / fx, 255));
}

// Runs up and back without showing either end twice. For n = 4 the period is 6 and k = 0 to 6
// gives 0, 1, 2, 3, 2, 1, 0. A single frame has period 0 and returns before the remainder would
// divide by it.
int64_t PingPongFrame(int64_t k, int64_t n) {
    const int64_t period = 2 * (n - 1);
    if (period <= 0) return 0;
    k %= period;
    return k > n - 1 ? period - k : k;
}

void SetFrameForMode(Particle* p, TextureMode mode, int64_t k, int32_t fx, int32_t fy) {
    const int64_t n = int64_t(fx) * fy;
    switch (mode) {
    case kTexRandom:
        // The product of the two counts can pass 32 bits, so it is capped to fit the draw's
        // argument. The step number k plays no part in this mode.
        SetFrame(p, Draws().Below(int32_t(std::min<int64_t>(n, INT32_MAX))), fx);
        break;
    case kTexPingPong:
        SetFrame(p, PingPongFrame(k, n), fx);
        break;
    case kTexCycleOnce:
    case kTexCycle: {
        // "cycleonce" stops at the last frame, n - 1, while "cycle" lets the number run on.
        const int64_t g = mode == kTexCycleOnce ? std::min(k, n - 1) : k;
        // Column and row wrap separately, which brings the number back into the grid: for a 4 x 2
        // grid, 9 gives column 1 and row 2 % 2 = 0, so frame 1.
        SetFrame(p, g % fx + (g / fx) % fy * fx, fx);
        break;
    }
    }
}

// ---- resize -------------------------------------------------------------------------------------

void Resize::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadFloatRange(e, n.startSize, params.x.startMin, params.x.startMax);
    ReadFloatRange(e, n.startSize2, params.y.startMin, params.y.startMax);
    ReadFloatParam(e, n.midSize, params.x.mid);
    ReadFloatParam(e, n.midSize2, params.y.mid);
    ReadFloatParam(e, n.midSpos, params.x.midPos);
    ReadFloatParam(e, n.midSpos2, params.y.midPos);
    ReadFloatParam(e, n.endSize, params.x.end);
    ReadFloatParam(e, n.endSize2, params.y.end);
    ReadIntParam(e, n.nonSquareSize, params.nonSquare);
}

void Resize::FinishLoad() {
    // Exactly -1 means no middle size and must survive the clamp. Other positions are kept off
    // both ends of the life.
    for (Axis* a : {&params.x, &params.y})
        if (a->midPos != -1.0f) a->midPos = std::clamp(a->midPos, 0.01f, 0.99f);
}

void Resize::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    const Axis& x = params.x;
    // The start sizes are stored besides the current ones because Update computes each size afresh
    // from the start, not from the previous step.
    p->sizeX = p->startSizeX = x.startMin + (x.startMax - x.startMin) * DrawUnit();
    const Axis& y = params.y;
    // A square particle copies its width and makes no second draw; a nonzero nonSquare draws the
    // height from its own range.
    p->sizeY = p->startSizeY = params.nonSquare ? y.startMin + (y.startMax - y.startMin) * DrawUnit() : p->sizeX;
}

// Two straight lines that meet at the middle size. With start 10, mid 20, end 0, midPos 0.5 and
// lifetime 100, m is 50: age 25 gives 15 and age 75 gives 10. Without a middle, one line runs from
// start to end.
float Resize::SizeAt(const Axis& a, float start, int32_t lifetime, int32_t age) {
    const float L = float(lifetime), A = float(age);
    if (a.midPos == -1.0f) return lifetime > 0 ? start + (a.end - start) * A / L : start;
    int64_t m = int64_t(double(a.midPos) * lifetime);
    // These two adjustments keep both divisors nonzero and must stay in this order. For lifetime
    // 1, m goes from 0 to 1 and then back to 0, so the second line divides by 1.
    if (m == 0) m = 1;
    if (m == lifetime) m = lifetime - 1;
    if (age < m) return start + (a.mid - start) * A / float(m);
    return lifetime > 0 ? a.mid + (a.end - a.mid) * (A - float(m)) / (L - float(m)) : a.mid;
}

void Resize::Update(Particle* p, System* system) {
    const int32_t ns = params.nonSquare;
    // A negative nonSquare leaves both sizes as they were at birth, 0 animates the width and
    // copies it to the height, and a positive value animates each axis by itself.
    const int axes = ns < 0 ? 0 : (ns > 0 ? 2 : 1);
    if (axes >= 1) p->sizeX = SizeAt(params.x, p->startSizeX, p->lifetime, p->age);
    if (axes >= 2) p->sizeY = SizeAt(params.y, p->startSizeY, p->lifetime, p->age);
    if (ns == 0) p->sizeY = p->sizeX;
    // Comes last because it overrides the height computed above: non-square rain keeps a fixed
    // height and takes its rotation from the shared rain angle.
    if (system && system->IsRain() && ns != 0) {
        p->rotation = float(Rain().angle);
        p->sizeY = params.y.startMin;
    }
}

// ---- colorize -----------------------------------------------------------------------------------

void Colorize::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadColorParam(e, n.startColorMin, params.startMin);
    ReadColorParam(e, n.startColorMax, params.startMax);
    ReadColorParam(e, n.midColor, params.mid);
    ReadColorParam(e, n.endColor, params.end);
    ReadIntParam(e, n.colorType, params.colorType);
    ReadFloatParam(e, n.midPos, params.midPos);
}

void Colorize::FinishLoad() {
    params.mode = ColourMode(params.colorType);
    // The middle position in 2048ths of the life, so that Update can work in integers: 0.25 gives
    // 512 and a complement of 1536. The values 0 and 2048 move inwards by one, as both parts are
    // used as divisors.
    int32_t mid = ClampToInt(double(params.midPos) * 2048);
    if (mid == 0) mid = 1;
    if (mid == 2048) mid = 2047;
    params.mid2048 = mid;
    params.complement = ClampToInt(2048.0 - mid);
}

void Colorize::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    // One 24-bit draw serves the three channels, a byte each. A channel from 100 to 200 with byte
    // 51 becomes 100 + 100 * 51 / 255 = 120.
    const uint32_t draw = uint32_t(Draws().Below(1 << 24));
    uint32_t rgb = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int64_t lo = Channel(params.startMin, shift), hi = Channel(params.startMax, shift);
        rgb |= ClampByte(lo + (hi - lo) * int64_t((draw >> shift) & 0xFFu) / 255) << shift;
    }
    // The base colour is what Update starts from at every step; only the visible colour has to
    // keep its current alpha.
    p->baseColour = kAlphaMask | rgb;
    p->colour = (p->colour & kAlphaMask) | rgb;
}

void Colorize::Update(Particle* p, System* /*system*/) {
    const int32_t L = p->lifetime;
    // Also covers a lifetime of 0, which the age would otherwise be divided by.
    if (params.mode == 0 || L == 0) {
        p->colour = (p->colour & kAlphaMask) | (p->baseColour & ~kAlphaMask);
        return;
    }
    // The age in 2048ths of the life, formed in 64 bits so the product can't overflow. Age 30 of
    // 60 gives 1024; in mode 2 with mid 512, a channel with middle 100 and end 200 is then 100 +
    // 100 * 512 / 1536 = 133.
    const int64_t t = int64_t(p->age) * 2048 / L;
    const int64_t mid = params.mid2048, rest = params.complement;
    uint32_t rgb = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int64_t base = Channel(p->baseColour, shift), m = Channel(params.mid, shift), e = Channel(params.end, shift);
        int64_t c;
        if (params.mode == 1) c = base + (e - base) * t / 2048;
        else if (t < mid) c = base + (m - base) * t / mid;
        else c = rest != 0 ? m + (e - m) * (t - mid) / rest : m;
        // An age outside the life carries the line past its end colours, so the channel is clamped
        // before it is shifted into place.
        rgb |= ClampByte(c) << shift;
    }
    p->colour = (p->colour & kAlphaMask) | rgb;
}

// ---- colorize HSB -------------------------------------------------------------------------------

uint32_t ColorizeHsb::PackHsb(int32_t h, int32_t s, int32_t b) {
    // A negative hue turns the other way round the circle; out-of-range percentages saturate.
    const int64_t hue = ((int64_t(h) % 360) + 360) % 360 * 1023 / 359;
    // Scales to ten bits in 64-bit arithmetic: 50 percent gives 511 and 100 percent 1023. For the
    // hue, 359 degrees gives 1023, and -90 wraps to 270 and gives 769.
    const int32_t c[3] = {int32_t(hue), int32_t(std::clamp<int64_t>(int64_t(s) * 1023 / 100, 0, 1023)),
                          int32_t(std::clamp<int64_t>(int64_t(b) * 1023 / 100, 0, 1023))};
    return Pack(c);
}

void ColorizeHsb::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadHsbParam(e, n.startColorMin, params.startMin);
    ReadHsbParam(e, n.startColorMax, params.startMax);
    ReadHsbParam(e, n.midColor, params.mid);
    ReadHsbParam(e, n.endColor, params.end);
    ReadIntParam(e, n.colorType, params.colorType);
    ReadFloatParam(e, n.midPos, params.midPos);
}

void ColorizeHsb::FinishLoad() { params.mode = ColourMode(params.colorType); }

void ColorizeHsb::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    int32_t lo[3], hi[3], c[3];
    Unpack(params.startMin, lo);
    Unpack(params.startMax, hi);
    // The order decides which component takes which draw, so changing it changes the colours a
    // given random sequence produces.
    for (int i = 2; i >= 0; --i) {  // value, saturation, hue
        const int64_t draw = DrawR20();
        // The draw acts as a fraction of 2^20: from 100 to 300, a draw of 524288 gives 200.
        c[i] = int32_t(lo[i] + ((int64_t(hi[i]) - lo[i]) * draw >> 20));
    }
    // Unlike in Colorize, the base colour holds packed HSV here, which Update unpacks again; only
    // the visible colour is RGB.
    p->baseColour = Pack(c);
    p->colour = (p->colour & kAlphaMask) | QAR::PackedHsvToRgb(p->baseColour);
}

void ColorizeHsb::Update(Particle* p, System* /*system*/) {
    const int32_t L = p->lifetime;
    uint32_t hsv = p->baseColour;
    if (params.mode != 0 && L != 0) {
        int32_t base[3], mid[3], end[3], c[3];
        Unpack(p->baseColour, base);
        Unpack(params.mid, mid);
        Unpack(params.end, end);
        const float f = float(p->age) / float(L), r = params.midPos, A = float(p->age), Lf = float(L);
        for (int i = 0; i < 3; ++i) {
            // The hue is interpolated as a plain number like the other two, so going from 1000 to
            // 20 runs down through the whole circle instead of across the wrap. Mode 2 example:
            // middle 400, end 100, r = 0.25 and age 50 of 100 give 400 - 300 / 0.75 * 0.25 = 300.
            const float b = float(base[i]), m = float(mid[i]), e = float(end[i]);
            float v;
            if (params.mode == 1) v = b + (e - b) * f;
            else if (A < Lf * r) v = b + (m - b) / r * f;
            else v = m + (e - m) / (1 - r) * (A - Lf * r) / Lf;
            // Clamped before packing, since Pack would wrap a value that is out of range.
            c[i] = ClampTenBits(v);
        }
        hsv = Pack(c);
    }
    p->colour = (p->colour & kAlphaMask) | QAR::PackedHsvToRgb(hsv);
}

// ---- fade ---------------------------------------------------------------------------------------

void FadeInOut::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadFloatParam(e, n.fadeInTime, params.inTime);
    ReadFloatParam(e, n.fadeOutTime, params.outTime);
    ReadFloatParam(e, n.fadeInAlpha, params.inAlpha);
    ReadFloatParam(e, n.fadeOutAlpha, params.outAlpha);
}

// Turns the times into whole update steps, cut towards zero: 0.5 at a rate of 30 is 15 steps. The
// rate is read here, so a later change of the variable does not alter steps already computed.
void FadeInOut::FinishLoad() {
    Params& f = params;
    f.inTime = std::max(f.inTime, 0.0f);
    f.outTime = std::max(f.outTime, 0.0f);
    const double fps = Vars::zq_ParticlesFPS.Get();
    f.inSteps = ClampToInt(std::trunc(double(f.inTime) * fps));
    f.outSteps = ClampToInt(std::trunc(double(f.outTime) * fps));
    // Added as doubles, because two large step counts could overflow an integer.
    f.sum = ClampToInt(double(f.inSteps) + f.outSteps);
    f.inA = std::clamp(ClampToInt(double(f.inAlpha)), 0, 255);
    f.outA = std::clamp(ClampToInt(double(f.outAlpha)), 0, 255);
    f.diff = f.outA - f.inA;
}

// A ramp from 0 to inA, a slope from inA to outA, then a ramp down to 0. With 10 steps in, 20 out,
// inA 200, outA 100 and lifetime 100: age 5 gives 100, age 80 gives 100, age 90 gives 50. A life
// no longer than both ramps skips the slope, so L - sum is never a divisor of 0 or less.
int32_t FadeInOut::AlphaAt(int32_t lifetime, int32_t age) const {
    const Params& f = params;
    const int64_t L = lifetime, A = age;
    int64_t a;
    if (L == 0) a = f.inA;
    else if (A < f.inSteps) a = A * f.inA / f.inSteps;
    else if (A <= L - f.outSteps && L > f.sum) a = f.inA + (A - f.inSteps) * f.diff / (L - f.sum);
    // Without fade-out steps the fade-out alpha holds instead of dividing by none.
    else if (f.outSteps == 0) a = f.outA;
    else a = (L - A) * f.outA / f.outSteps;
    // An age beyond the lifetime makes the fade-out negative; the clamp holds it at 0.
    return int32_t(std::clamp<int64_t>(a, 0, 255));
}

void FadeInOut::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    // A particle that fades in is born invisible; without fade-in steps it starts at the full
    // fade-in alpha.
    const uint32_t alpha = params.inSteps == 0 ? uint32_t(params.inA) : 0u;
    p->colour = (p->colour & ~kAlphaMask) | alpha << 24;
}

void FadeInOut::Update(Particle* p, System* /*system*/) {
    p->colour = (p->colour & ~kAlphaMask) | uint32_t(AlphaAt(p->lifetime, p->age)) << 24;
}

// ---- rotate -------------------------------------------------------------------------------------

void Rotate::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadFloatRange(e, Names().startRpm, params.startMin, params.startMax);
    ReadFloatRange(e, Names().endRpm, params.endMin, params.endMax);
}

void Rotate::FinishLoad() {
    // Revolutions per minute to degrees per second, 360 / 60 = 6. The values are scaled in place,
    // so this must run once per load.
    for (float* v : {&params.startMin, &params.startMax, &params.endMin, &params.endMax}) *v *= 6;
}

void Rotate::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    const float s = params.startMin + (params.startMax - params.startMin) * DrawUnit();
    const float e = params.endMin + (params.endMax - params.endMin) * DrawUnit();
    // Added to the speed the particle already has, not put in its place.
    p->rotationSpeed += s;
    // The effects were tuned with the change running start minus end over the life, not towards
    // the end speed: a spin whose end is below its start speeds up.
    p->rotationSpeedStep = s - e;
}

void Rotate::Update(Particle* p, System* /*system*/) {
    // Each update adds an equal share of the stored change. With start 60, end 20 and lifetime 40
    // the step is 40, so the speed rises by 1 per update. A lifetime of 0 skips the division.
    if (p->lifetime > 0) p->rotationSpeed += p->rotationSpeedStep / float(p->lifetime);
}

// ---- texture frames -----------------------------------------------------------------------------

void TexturePickFrame::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadModeParam(e, params.mode);
}

void TexturePickFrame::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* emitter) {
    // "cycleonce" picks nothing at birth; the others move the counter on.
    if (params.mode == kTexCycleOnce) return;
    int32_t fx, fy;
    FrameGrid(emitter, fx, fy);
    // The counter belongs to the behaviour, not the particle, so particles born one after another
    // get successive frames. Random draws do not use it and leave it alone.
    SetFrameForMode(p, params.mode, counter, fx, fy);
    if (params.mode != kTexRandom) ++counter;
}

void TextureAnimate::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadModeParam(e, params.mode);
    ReadIntParam(e, Names().textureFps, params.fps);
}

void TextureAnimate::Update(Particle* p, System* system) {
    // Without a system or a positive rate, age can't be turned into a frame number, and the
    // particle keeps its frame.
    const int64_t rate = system ? system->GetRate() : 0;
    if (rate <= 0) return;
    const int64_t f = int64_t(params.fps) * p->age / rate;
    // Acts only when the frame number differs from that of the previous age. At 10 frames per
    // second and rate 30, ages 0 to 2 keep the birth frame and age 3 moves to frame 1. In random
    // mode this also stops a new draw at every update.
    if (f == int64_t(params.fps) * (int64_t(p->age) - 1) / rate) return;
    int32_t fx, fy;
    // The grid comes from the emitter that the particle's index names, as one system can hold
    // several behaviours.
    FrameGrid(system->GetBehavior(p->emitterIndex), fx, fy);
    SetFrameForMode(p, params.mode, f, fx, fy);
}

}  // namespace ZQ::Particles
