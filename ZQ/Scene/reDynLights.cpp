// Dynamic lights: the slot array under one lock (render objects make and release lights on the
// device or logic thread while the frame builder refreshes and queries them, and growing the
// array moves the records), the flicker table, the per-frame update and the area queries.
#include "ZQ/Scene/reDynLights.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

#include "QAR/crSpline.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reSceneParams.h"

namespace ZQ {

namespace {

constexpr int kFlickerSize = 128;
constexpr uint32_t kVisibleFlag = 0x8;         // the object's enumeration flag efVisible
constexpr uint32_t kTemplateFlag = 0x80000;    // efTemplate
constexpr float kHiddenRange = 0.0001f;
// Up to this many lights are chosen by insertion into a short sorted run instead of a sort.
constexpr int32_t kShortChoice = 8;

// What the area query reads of a lit light, packed: the records are long and the query runs for
// every object, grass and terrain block of a frame.
struct LitEntry {
    float x, y, reach2, weight;
    int32_t index;
};

struct LightTable {
    std::recursive_mutex lock;
    std::vector<DynamicLight> lights;
    uint32_t version = 0;
    std::vector<std::pair<float, int32_t>> kept;  // the area query's candidates, kept between calls
    // Rebuilt by the first query after any light changed, sorted by x so that a query visits only
    // the lights whose reach can meet its square.
    std::vector<LitEntry> lit;
    float maxReach = 0;
    bool litStale = true;
};

LightTable& Table() {
    static LightTable table;
    return table;
}

float g_flicker[kFlickerSize] = {};
float g_flickerStep[kFlickerSize] = {};

// A signed 2.2 power: a negative intensity stays a negative (darkening) light instead of no number.
float Linear(float c) { return std::copysign(std::pow(std::fabs(c), 2.2f), c); }

void SetColour(float out[3], uint32_t rgb, int16_t intensity, bool linear) {
    for (int i = 0; i < 3; ++i) {
        const float c = float((rgb >> (16 - 8 * i)) & 0xFF) * float(intensity) * (1.0f / 25500.0f);
        out[i] = linear ? Linear(c) : c;
    }
}

int32_t Hide(DynamicLight& light) {
    const int32_t wasOn = light.off == 0;
    light.outerRange = kHiddenRange;
    light.off = 1;
    light.shown = false;
    return wasOn;
}

void TakeParameters(DynamicLight& light, const LightSourceFacts& f) {
    light.gameClock = f.realTimeAnim ? 0 : 1;
    light.innerRange = float(f.innerRange) * 0.01f;
    light.outerRange = float(f.outerRange) * 0.01f;
    const float span = light.outerRange - light.innerRange;
    light.falloff = span > 0.01f ? 1.0f / span : 100.0f;
    const bool linear = Vars::zq_UseLinearColor.Get() != 0;
    SetColour(light.color1, f.color1, int16_t(f.intensities >> 16), linear);
    SetColour(light.color2, f.color2, int16_t(f.intensities & 0xFFFF), linear);
    light.startTime = f.startTime;
    light.endTime = f.endTime;
    light.mode = int32_t(f.modeWord >> 16);
    light.boost = (f.modeWord & 0xFFFF) ? 1000.0f : 1.0f;
    if (!light.HasWindow()) return;
    light.windowRecip = 1.0f / float(int64_t(light.endTime) - light.startTime);
    for (int i = 0; i < 3; ++i) light.color2[i] -= light.color1[i];
}

int32_t Refresh(DynamicLight& light, const SessionClocks& clocks) {
    if (light.released) return 0;
    ILightSources* world = GetLightSources();
    VYK::GameObject* object = light.owner ? light.owner->GetGameObject() : nullptr;
    LightSourceFacts f;
    if (!object || !world || !world->DescribeLight(object, clocks, f)) return Hide(light);
    if (!(f.enumFlags & kVisibleFlag) || (f.enumFlags & kTemplateFlag)) return Hide(light);
    const int32_t changed = light.off != 0;
    light.off = 0;
    light.shown = true;
    light.moved = f.visualPos != light.lastPos;
    if (light.moved) light.lastPos = f.visualPos;
    light.position[0] = float(f.visualPos.x) * 0.01f;
    light.position[1] = float(f.visualPos.y) * 0.01f;
    light.position[2] = float(f.visualPos.z) * 0.01f;
    light.position[3] = 0;
    TakeParameters(light, f);
    return changed;
}

// The window's fraction at t for ramp and flicker lights, 0 for the others.
float WindowFraction(const DynamicLight& light, int32_t t) {
    if (light.mode == LightMode::Ramp) {
        if (t < light.startTime) return 0;
        return light.windowRecip * float(int64_t(std::min(light.endTime, t)) - light.startTime);
    }
    if (light.mode != LightMode::Flicker) return 0;
    const int64_t period = int64_t(light.endTime) - light.startTime;
    const int64_t d = std::llabs((int64_t(t) - light.startTime) % period);
    // |h| < 128 but for rounding of very long windows; the index stays inside the table.
    const float h = std::fabs(light.windowRecip) * 128.0f * float(d);
    const int i = std::clamp(int(std::floor(h)), 0, kFlickerSize - 1);
    return g_flicker[i] + (h - float(i)) * g_flickerStep[i];
}

LightEnvColour* EnvColour(const QAR::InterpolatedColor& colour, int32_t t, LightEnvColour& out) {
    const uint32_t argb = QAR::PackColorFromCurves(t, colour, Vars::zq_UseLinearColor.Get() != 0);
    for (int i = 0; i < 3; ++i) out.rgb[i] = float((argb >> (16 - 8 * i)) & 0xFF) * 2.0f / 255.0f;
    return out.rgb[0] + out.rgb[1] + out.rgb[2] < 0.05f ? nullptr : &out;
}

// Squared distance from the point to the square of half width h around (cx, cy); 0 inside.
float SquareDistance(const float* p, float cx, float cy, float h) {
    const float dx = std::max(0.0f, std::fabs(p[0] - cx) - h);
    const float dy = std::max(0.0f, std::fabs(p[1] - cy) - h);
    return dx * dx + dy * dy;
}

// The lit lights heavy enough to be chosen, by x.
void RebuildLit(LightTable& table) {
    table.lit.clear();
    table.maxReach = 0;
    for (size_t i = 0; i < table.lights.size(); ++i) {
        const DynamicLight& l = table.lights[i];
        const float weight = l.boost * l.outerRange;
        if (l.off != 0 || !(weight > 0.01f)) continue;
        table.lit.push_back({l.position[0], l.position[1], l.outerRange * l.outerRange, weight, int32_t(i)});
        table.maxReach = std::max(table.maxReach, l.outerRange);
    }
    std::sort(table.lit.begin(), table.lit.end(), [](const LitEntry& a, const LitEntry& b) { return a.x < b.x; });
    table.litStale = false;
}

// The lights whose x lies within the widest reach of the square's sides.
std::pair<const LitEntry*, const LitEntry*> LitInReach(const LightTable& table, float cx, float h) {
    const float from = cx - h - table.maxReach, to = cx + h + table.maxReach;
    const auto first = std::lower_bound(table.lit.begin(), table.lit.end(), from,
                                        [](const LitEntry& l, float x) { return l.x < x; });
    const auto last = std::upper_bound(first, table.lit.end(), to, [](float x, const LitEntry& l) { return x < l.x; });
    return {table.lit.data() + (first - table.lit.begin()), table.lit.data() + (last - table.lit.begin())};
}

// The light's weight when it reaches the square, else 0.
float AreaWeight(const LitEntry& light, float cx, float cy, float h) {
    const float p[2] = {light.x, light.y};
    return SquareDistance(p, cx, cy, h) > light.reach2 ? 0.0f : light.weight;
}

// Inserts into the sorted run best[0..n) of at most max entries, strongest first.
void InsertShort(std::pair<float, int32_t>* best, int32_t& n, int32_t max, float weight, int32_t index) {
    if (n == max && weight <= best[n - 1].first) return;
    int32_t at = n < max ? n++ : n - 1;
    while (at > 0 && best[at - 1].first < weight) {
        best[at] = best[at - 1];
        --at;
    }
    best[at] = {weight, index};
}

}  // namespace

void BuildLightFlickerTable() {
    std::minstd_rand random(0x5EED);
    for (float& v : g_flicker) v = float(random() & 0x3FF) * (1.0f / 1024.0f);
    for (int i = 0; i < kFlickerSize; ++i) g_flickerStep[i] = g_flicker[(i + 1) % kFlickerSize] - g_flicker[i];
}

const float* GetLightFlickerTable() { return g_flicker; }

int32_t AllocDynamicLight(IRenderObj* owner) {
    LightTable& table = Table();
    std::lock_guard<std::recursive_mutex> hold(table.lock);
    auto it = std::find_if(table.lights.begin(), table.lights.end(), [](const DynamicLight& l) { return l.released; });
    const int32_t index = int32_t(it - table.lights.begin());
    if (it == table.lights.end()) table.lights.emplace_back();
    DynamicLight& light = table.lights[size_t(index)];
    light = DynamicLight{};
    light.owner = owner;
    SessionClocks clocks;
    if (IFrameWorld* world = GetFrameWorld()) (void)world->GetSessionClocks(clocks);  // none: both 0
    (void)Refresh(light, clocks);  // a new light counts as no change
    table.litStale = true;
    table.version += 100;
    return index;
}

void ReleaseDynamicLight(int32_t index) {
    LightTable& table = Table();
    std::lock_guard<std::recursive_mutex> hold(table.lock);
    if (index < 0 || size_t(index) >= table.lights.size() || table.lights[size_t(index)].released) return;
    DynamicLight& light = table.lights[size_t(index)];
    (void)Hide(light);
    light.released = true;
    light.owner = nullptr;
    light.releaseStamp = int32_t(table.version);
    table.litStale = true;
    table.version += 100;
}

int32_t UpdateLightFromObject(int32_t index, const SessionClocks& clocks) {
    LightTable& table = Table();
    std::lock_guard<std::recursive_mutex> hold(table.lock);
    if (index < 0 || size_t(index) >= table.lights.size()) return 0;
    table.litStale = true;
    return Refresh(table.lights[size_t(index)], clocks);
}

void EvalLightColor(int32_t a, const LightEnvColour* s1, DynamicLight& light, const LightEnvColour* s2, int32_t b) {
    const int32_t t = light.gameClock == 1 ? a : b;
    if (light.mode == LightMode::FirstEnvColour || light.mode == LightMode::SecondEnvColour) {
        const LightEnvColour* s = light.mode == LightMode::FirstEnvColour ? s1 : s2;
        if (!s) {
            light.off = 1;
            return;
        }
        for (int i = 0; i < 3; ++i) light.current[i] = light.color1[i] * s->rgb[i];
        // A hidden, template or released light stays dark whatever the environment does.
        light.off = light.shown && !light.released ? 0 : 1;
        return;
    }
    const float f = light.HasWindow() ? WindowFraction(light, t) : 0.0f;
    for (int i = 0; i < 3; ++i) light.current[i] = light.color1[i] + light.color2[i] * f;
}

int32_t UpdateDynamicLights(int32_t gameClock, int32_t realClock) {
    LightEnvColour env1, env2;
    const LightEnvColour* s1 = nullptr;
    const LightEnvColour* s2 = nullptr;
    IFrameWorld* world = GetFrameWorld();
    if (SceneParams* params = world ? world->GetSceneParams() : nullptr) {
        std::lock_guard<std::recursive_mutex> scene(params->Lock());
        s1 = EnvColour(params->colors[6], gameClock, env1);
        s2 = EnvColour(params->colors[7], gameClock, env2);
    }
    const SessionClocks clocks{gameClock, realClock};
    LightTable& table = Table();
    std::lock_guard<std::recursive_mutex> hold(table.lock);
    int32_t count = 0;
    table.litStale = true;
    for (DynamicLight& light : table.lights) {
        count += Refresh(light, clocks);
        EvalLightColor(gameClock, s1, light, s2, realClock);
    }
    return count;
}

int32_t RefreshDynamicLights(int32_t gameClock, int32_t realClock) {
    AdvanceLightVersion(1);
    const int32_t count = UpdateDynamicLights(gameClock, realClock);
    if (count) AdvanceLightVersion(100);
    return count;
}

bool GetLightShaderConstants(int32_t index, D3D9::Vec4& colour, D3D9::Vec4& position) {
    LightTable& table = Table();
    std::lock_guard<std::recursive_mutex> hold(table.lock);
    colour = position = {0, 0, 0, 0};
    if (index < 0 || size_t(index) >= table.lights.size()) return false;
    const DynamicLight& l = table.lights[size_t(index)];
    position = {l.position[0], l.position[1], l.position[2], l.outerRange * l.falloff};
    colour = {l.current[0], l.current[1], l.current[2], -l.falloff};
    return true;
}

int32_t CollectLightsInArea(float cx, float cy, int32_t max, std::vector<int32_t>& out, float h) {
    out.clear();
    if (max <= 0) return 0;
    LightTable& table = Table();
    std::lock_guard<std::recursive_mutex> hold(table.lock);
    if (table.litStale) RebuildLit(table);
    std::pair<float, int32_t> shortRun[kShortChoice];
    std::pair<float, int32_t>* best = shortRun;
    int32_t n = 0;
    const auto [first, last] = LitInReach(table, cx, h);
    if (max <= kShortChoice) {
        for (const LitEntry* l = first; l != last; ++l)
            if (const float w = AreaWeight(*l, cx, cy, h); w > 0) InsertShort(best, n, max, w, l->index);
    } else {
        table.kept.clear();
        for (const LitEntry* l = first; l != last; ++l)
            if (const float w = AreaWeight(*l, cx, cy, h); w > 0) table.kept.emplace_back(w, l->index);
        n = std::min(max, int32_t(table.kept.size()));
        std::partial_sort(table.kept.begin(), table.kept.begin() + n, table.kept.end(),
                          [](const auto& x, const auto& y) { return x.first > y.first; });
        best = table.kept.data();
    }
    int32_t moved = 0;
    for (int32_t k = 0; k < n; ++k) {
        out.push_back(best[k].second);
        moved += table.lights[size_t(best[k].second)].moved == 1;
    }
    return moved;
}

int32_t CollectLightsInBox(const QAR::Box& box, int32_t max, std::vector<int32_t>& out) {
    // Sums in 64 bits: the halves of two large corners must not wrap.
    const float cx = float((int64_t(box.min.x) + box.max.x) / 2) * 0.01f;
    const float cy = float((int64_t(box.min.y) + box.max.y) / 2) * 0.01f;
    const float h = float(int64_t(box.max.x) - box.min.x) * 0.01f * 0.5f;
    return CollectLightsInArea(cx, cy, max, out, h);
}

int32_t GetDynamicLightCount() {
    LightTable& table = Table();
    std::lock_guard<std::recursive_mutex> hold(table.lock);
    return int32_t(table.lights.size());
}

bool GetDynamicLight(int32_t index, DynamicLight& out) {
    LightTable& table = Table();
    std::lock_guard<std::recursive_mutex> hold(table.lock);
    if (index < 0 || size_t(index) >= table.lights.size()) return false;
    out = table.lights[size_t(index)];
    return true;
}

uint32_t GetLightVersion() {
    LightTable& table = Table();
    std::lock_guard<std::recursive_mutex> hold(table.lock);
    return table.version;
}

void AdvanceLightVersion(uint32_t amount) {
    LightTable& table = Table();
    std::lock_guard<std::recursive_mutex> hold(table.lock);
    table.version += amount;
}

void ResetDynamicLights(uint32_t version) {
    LightTable& table = Table();
    std::lock_guard<std::recursive_mutex> hold(table.lock);
    table.lights.clear();
    table.kept.clear();
    table.lit.clear();
    table.litStale = true;
    table.version = version;
}

}  // namespace ZQ
