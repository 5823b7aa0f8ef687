// Wind vectors of the three wind kinds.
#include "ZQ/Scene/reWind.h"

#include <atomic>
#include <cmath>

#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reRenderObj.h"

namespace ZQ {

namespace {

constexpr double kTurn = 6.283185307179586;
constexpr float kWindUnit = 1.0f / 4096.0f;

// [half][kind - 1][component]; each value alone is atomic so the device may read a half that the
// builder refreshes after an early hand-over.
std::atomic<float> g_wind[2][3][4];

}  // namespace

// The four floats form two pairs at right angles: v[0], v[1] follow (sin, cos) scaled by cx, and
// v[2], v[3] follow (cos, -sin) scaled by cy, so one phase drives both. With period 2000 at 1000
// ms the phase is 2000 radians, reduced to about 1.95.
WindVector ComputeWindVector(int32_t period, int32_t coefX, int32_t coefY, int64_t timeMs) {
    const int64_t product = int64_t(period) * timeMs;
    const double phase = std::fmod(double(product) / 1000.0, kTurn);
    const float s = float(std::sin(phase)), c = float(std::cos(phase));
    const float cx = float(coefX) / 1000.0f * kWindUnit, cy = float(coefY) / 1000.0f * kWindUnit;
    WindVector out;
    out.v[0] = cx * s;
    out.v[1] = cx * c;
    out.v[2] = cy * c;
    out.v[3] = -cy * s;
    return out;
}

void UpdateWindVectors(int64_t timeMs) {
    const WindVector kinds[3] = {
        ComputeWindVector(Vars::zq_GrassWindPeriod.Get(), Vars::zq_GrassWindCoefX.Get(), Vars::zq_GrassWindCoefY.Get(),
                          timeMs),
        ComputeWindVector(Vars::zq_TreeWindPeriod.Get(), Vars::zq_TreeWindCoefX.Get(), Vars::zq_TreeWindCoefY.Get(),
                          timeMs),
        ComputeWindVector(Vars::zq_WaterWindPeriod.Get(), Vars::zq_WaterWindCoefX.Get(), Vars::zq_WaterWindCoefY.Get(),
                          timeMs)};
    // Looked up once, so all twelve stores land in the same half. Relaxed stores keep each float
    // whole but don't tie the four together: a concurrent reader may get components of two
    // updates.
    const int32_t half = CurrentFrameHalf();
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t i = 0; i < 4; ++i) g_wind[half][k][i].store(kinds[k].v[i], std::memory_order_relaxed);
}

WindVector GetWindVector(int32_t kind) {
    WindVector out;
    // Kind 0 has no slot; the test also keeps kind - 1 within the table.
    if (kind < WindKind::Grass || kind > WindKind::Water) return out;
    const int32_t half = CurrentFrameHalf();
    for (int32_t i = 0; i < 4; ++i) out.v[i] = g_wind[half][kind - 1][i].load(std::memory_order_relaxed);
    return out;
}

}  // namespace ZQ
