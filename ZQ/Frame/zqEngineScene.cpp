// The realm's scene parameters reach the frame: once per built frame they are evaluated at the
// session's real-time clock into the engine's default shader parameter block (fog, sun, sky,
// post-processing strengths), the device's clear colour and the camera's projection.
#include <algorithm>
#include <cmath>

#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Scene/reSceneParams.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace ZQ {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegrees = kPi / 180.0f;

// Takes 64-bit input so callers can multiply before clamping without 32-bit overflow.
int32_t ClampByte(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, 255)); }

uint32_t Channel(uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }

// The camera's heading and elevation in degrees, read off its forward axis.
void CameraAngles(const View& view, float& yaw, float& pitch) {
    // Yaw is 0 along +x and 90 along +y. The minus on z makes looking down positive, so a forward
    // axis of (0, 0, -1) gives pitch 90.
    const D3D9::Vec3& f = view.placement.rows[2];
    yaw = std::atan2(f.y, f.x) / kDegrees;
    pitch = std::atan2(-f.z, std::hypot(f.x, f.y)) / kDegrees;
}

// Reads four consecutive curves, so first + 3 must still be a valid index into values.
D3D9::Vec4 Scaled(const SceneParams& p, int first, int32_t t, float factor) {
    auto v = [&](int i) { return float(QAR::RemapClamped(p.values[i], t)) * factor; };
    return {v(first), v(first + 1), v(first + 2), v(first + 3)};
}

D3D9::Vec4 Combine(const D3D9::Vec4& a, float k, const D3D9::Vec4& b) {
    return {k * a.x - b.x, k * a.y - b.y, k * a.z - b.z, k * a.w - b.w};
}

// The rows of the table whose values are plain scaled parameters.
void ApplyValues(ShaderParams& sp, const SceneParams& p, int32_t t) {
    auto v = [&](int i) { return float(QAR::RemapClamped(p.values[i], t)); };
    // These curves hold hundredths: a FogStart value of 12500 reaches the shader as 125.
    const struct {
        uint32_t slot;
        int value;
    } fog[] = {{ShaderFloat::FogStart, 0}, {ShaderFloat::FogEnd, 1}, {ShaderFloat::FogStart2, 2},
               {ShaderFloat::FogEnd2, 3},  {ShaderFloat::FarZ, 4},   {ShaderFloat::ShadowDarkness, 5}};
    for (const auto& row : fog) sp.SetFloat(row.slot, v(row.value) * 0.01f);
    sp.SetFloat(ShaderFloat::ShadowmapRange, Vars::zq_ShadowRange.Get());
    // The remainder keeps the sign of a negative clock.
    sp.SetFloat(ShaderFloat::Time, float(t % 8192) / 8192.0f);
    // A percentage held to 0..1, so 250 still gives 1.
    sp.SetFloat(ShaderFloat::WindPower, std::clamp(float(Vars::zq_WindPower.Get()) * 0.01f, 0.0f, 1.0f));
    const struct {
        uint32_t slot;
        int first;
        float factor;
    } vectors[] = {{ShaderVector::PostProcBloom, 25, 0.01f},     {ShaderVector::PostProcBloomScene, 29, 0.01f},
                   {ShaderVector::PostProcBloomColor, 33, 1 / 255.0f}, {ShaderVector::DiffuseDesat, 13, 0.01f},
                   {ShaderVector::DebugConst, 37, 0.001f}};
    for (const auto& row : vectors) sp.SetVector(row.slot, Scaled(p, row.first, t, row.factor));
    // Set apart from the table because its third component has a different scale from the other
    // three.
    sp.SetVector(ShaderVector::PostProcSSAOParams, {v(21) * 0.001f, v(22) * 0.001f, v(23) * 0.01f, v(24) * 0.001f});
}

}  // namespace

// Moves a towards b by g thousandths per channel, where g is the squared mean of three sines times
// strength. With channels 200 and 100 and g = 500 the result is 150. The returned alpha is always
// 0.
uint32_t PulseColour(uint32_t a, uint32_t b, uint32_t ticks, int32_t period, int32_t strength) {
    // The floor of 10 keeps a zero or negative period from dividing by zero or reversing the
    // phase.
    const double x = double(ticks) / double(std::max(period, 10)) * 2.0 * 3.14159265358979;
    const double s = (std::sin(x / 11) + std::sin(x / 17) + std::sin(x / 6)) / 3;
    const int64_t g = int64_t(s * s * strength);
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const int64_t from = Channel(a, shift), to = Channel(b, shift);
        // A strength above 1000 can overshoot b; the clamp stops a channel from spilling into its
        // neighbours.
        out |= uint32_t(ClampByte(from + (to - from) * g / 1000)) << shift;
    }
    return out;
}

void Engine::ApplySceneParams() {
    IFrameWorld* world = GetFrameWorld();
    // The clocks are refreshed before the parameter check, so they are current, or reset, even
    // when the function returns early.
    if (!world || !world->GetSessionClocks(m_sessionClocks)) m_sessionClocks = SessionClocks{};
    SceneParams* params = world ? world->GetSceneParams() : nullptr;
    if (!params) return;
    // Held to the end of the function, because the cubemap step at the bottom also writes to
    // params.
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    const SceneParams& p = *params;
    const int32_t t = m_sessionClocks.realTime;
    const bool linear = Vars::zq_UseLinearColor.Get() != 0;
    auto colour = [&](int i) { return QAR::PackColorFromCurves(t, p.colors[i], linear); };
    auto value = [&](int i) { return QAR::RemapClamped(p.values[i], t); };
    ShaderParams& sp = m_shaderParams;
    ApplyValues(sp, p, t);

    const int32_t walkHeight = GetTerrainFrameSteps().GetVisibilityWalkHeight();
    // Walk height becomes the fog colour's alpha: 20000 gives 100, and 51000 or more saturates at
    // 255.
    const uint32_t fogAlpha = uint32_t(ClampByte(int64_t(float(walkHeight) * 0.01f * 0.5f)));
    sp.SetColor((colour(0) & 0x00FFFFFF) | fogAlpha << 24, ShaderVector::FogColor);
    sp.SetColor(colour(1), ShaderVector::FogColor2);
    const uint32_t heightFog = colour(5);
    // The + 1 makes a value of 0 yield 1 instead of a division by zero; 99 yields 0.01.
    sp.SetVector(ShaderVector::HeightFog, {Channel(heightFog, 16) / 255.0f, Channel(heightFog, 8) / 255.0f,
                                           Channel(heightFog, 0) / 255.0f, 1.0f / float(value(12) + 1)});

    float yaw = 0, pitch = 0;
    CameraAngles(m_cameraView, yaw, pitch);
    const float soft = float(Vars::zq_ShadowSoftBS.Get());
    // With zq_ShadowSoftBS at 0 the direction depends on the curves alone; otherwise it turns with
    // the camera.
    sp.SetVector(ShaderVector::SunDirWorld,
                 DirectionFromAngles(yaw * soft + float(value(6)) / 1000, pitch * soft + float(value(7)) / 1000));
    sp.SetVector(ShaderVector::SunBeamsDirWorld, DirectionFromAngles(float(value(8)) / 1000, float(value(9)) / 1000));

    const uint32_t sky = colour(4);
    // Halves all four channels at once; the mask drops the bit each one shifts into the channel
    // below, so 0x00FF8040 becomes 0x007F4020.
    const uint32_t halfSky = (sky >> 1) & 0x7F7F7F7F;
    const uint32_t sun = PulseColour(colour(2), halfSky, EngineTickMs(), Vars::zq_SunPulsePeriod.Get(),
                                     Vars::zq_SunPulseStrength.Get());
    sp.SetColor(Vars::zq_DisableSunColor.Get() ? 0 : sun, ShaderVector::SunColor);
    sp.SetColor(Vars::zq_DisableBackColor.Get() ? 0 : colour(3), ShaderVector::SunBackColor);
    sp.SetColor(Vars::zq_DisableSkyColor.Get() ? 0 : sky, ShaderVector::SkyColor);
    // Read back only after the disable switches have been applied, so both derived colours below
    // use the overridden values.
    const D3D9::Vec4 skyColour = sp.GetVector(ShaderVector::SkyColor);
    sp.SetVector(ShaderVector::SunRealColor, Combine(sp.GetVector(ShaderVector::SunColor), 2, skyColour));
    sp.SetVector(ShaderVector::SunRealBackColor, Combine(sp.GetVector(ShaderVector::SunBackColor), 1, skyColour));

    // A percentage placed in the alpha byte over black: 50 becomes 127.
    m_sceneClearColour.store(uint64_t(uint32_t(ClampByte(int64_t(value(29)) * 255 / 100)) << 24));

    View& camera = m_cameraView;
    // Same curve and scale as the shader's FarZ, so the two must change together.
    camera.zFar = float(value(4)) * 0.01f;
    camera.zNear = Vars::zq_NearZ.Get();
    camera.fovX = Vars::zq_FovAngle.Get() * kDegrees;
    uint32_t width = 0, height = 0;
    // Without a usable target size the previous aspect is kept.
    if (m_device && m_device->GetRenderTargetSize(0, width, height) && height) camera.aspect = float(width) / float(height);
    // Needs the aspect set above: a 90 degree fovX at 16:9 gives about 58.7 degrees vertically.
    camera.fovY = 2 * std::atan(std::tan(camera.fovX / 2) / camera.aspect);
    camera.UpdateMatrices();

    // A negative due time means nothing is pending; resetting it to -1 makes each scheduled
    // cubemap apply once.
    if (params->cubemapDueTime >= 0 && t >= params->cubemapDueTime) {
        sp.SetEnvMap(params->cubemap.c_str());
        params->cubemapDueTime = -1;
    }
}

}  // namespace ZQ
