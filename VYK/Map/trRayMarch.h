// The terrain ray march behind the intersections of trRay.h, for the files that march over heights
// of their own: fixed horizontal steps, then bisection of the bracket around the crossing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "VYK/Map/trRay.h"

namespace VYK {

namespace RayMarch {

inline constexpr int32_t kMaxSteps = 2048;

// Floats far outside the map become integers the samplers clamp, never an out-of-range conversion.
inline int32_t ToUnits(float v) { return int32_t(std::clamp(v, -1.0e9f, 1.0e9f)); }

inline RayVec Add(const RayVec& a, const RayVec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline RayVec Mid(const RayVec& a, const RayVec& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }
inline bool Finite(const RayVec& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The steps the march may take before it leaves the map (or the 16-bit height range), at most
// 2048. Each limit is taken in floating point and clamped before it becomes an integer.
inline int32_t StepLimit(const RayVec& o, const RayVec& s, float sizeX, float sizeY) {
    double n = kMaxSteps;
    if (s.x < -0.01f) n = std::min(n, -std::trunc(double(o.x) / s.x) - 1);
    if (s.x > 0.01f) n = std::min(n, std::floor((double(sizeX) - o.x) / s.x) - 1);
    if (s.y < -0.01f) n = std::min(n, -std::trunc(double(o.y) / s.y) - 1);
    if (s.y > 0.01f) n = std::min(n, std::floor((double(sizeY) - o.y) / s.y) - 1);
    if (s.z < -0.01f) n = std::min(n, 1 - std::floor(double(o.z) / s.z));
    if (s.z > 0.01f) n = std::min(n, std::floor(65536.0 / s.z));
    return int32_t(std::clamp(n, 0.0, double(kMaxSteps)));
}

}  // namespace RayMarch

// Marches from o along v over a map of sizeX x sizeY units whose height at (x, y) is height(x, y);
// the crossing found is hit. False without one, for a non-finite ray or one shorter than 0.1.
template <class Height>
bool MarchRay(RayVec& hit, float sizeX, float sizeY, const RayVec& o, const RayVec& v, Height height) {
    using namespace RayMarch;
    if (!Finite(o) || !Finite(v)) return false;
    const float r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(r >= 0.1f)) return false;
    const RayVec d{v.x / r, v.y / r, v.z / r};
    const float hl = std::sqrt(d.x * d.x + d.y * d.y);
    const float k = hl > 0.1f ? 200.0f / hl : 2000.0f;
    const RayVec s{d.x * k, d.y * k, d.z * k};
    const int32_t n = StepLimit(o, s, sizeX, sizeY);
    // A limit of 0 means the ray leaves the map at once (or starts outside, heading away): there
    // is no crossing to bisect.
    if (n <= 0) return false;
    const auto below = [&](const RayVec& p) { return p.z < float(height(ToUnits(p.x), ToUnits(p.y))); };
    const auto above = [&](const RayVec& p) { return p.z > float(height(ToUnits(p.x), ToUnits(p.y))); };

    RayVec p = o;
    int32_t steps = 0;
    // An origin under the surface first climbs out: the crossing asked for is the next one.
    while (below(p) && steps < n) {
        p = Add(p, s);
        ++steps;
    }
    if (steps >= n) return false;
    RayVec a;
    do {
        a = p;
        p = Add(p, s);
        ++steps;
    } while (above(p) && steps < n);
    if (above(p)) return false;

    float length = k * hl;
    const RayVec end = Add(o, v);
    if (r < float(steps) * k && below(end)) {
        // The march passed the ray's own end: the crossing lies between origin and end.
        a = o;
        p = end;
        length = r;
    }
    while (length > 0.05f) {
        const RayVec m = Mid(a, p);
        if (below(m)) p = m;
        else a = m;
        length /= 2;
    }
    const RayVec m = Mid(a, p);
    hit = {m.x, m.y, float(height(ToUnits(m.x), ToUnits(m.y)))};
    return true;
}

}  // namespace VYK
