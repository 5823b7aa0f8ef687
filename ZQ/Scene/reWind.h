// The wind of grass, trees and water: one four-float vector per kind, computed once a frame from
// the clock and each kind's period and coefficients, and read while the ops of that kind are drawn
// (and by the water's bump offset). Kept per frame half: the builder writes the next frame's while
// the device draws with the current one.
#pragma once

#include <cstdint>

namespace ZQ {

namespace WindKind {
constexpr int32_t None = 0, Grass = 1, Trees = 2, Water = 3;
}

struct WindVector {
    float v[4] = {};
};

// (cx k sin p, cx k cos p, cy k cos p, -cy k sin p) with cx = coefX / 1000, cy = coefY / 1000,
// k = 1/4096 and the phase p = period x t / 1000 radians. The product is formed in 64 bits and the
// phase reduced to one turn before the sine, so a long session keeps a smooth wind.
WindVector ComputeWindVector(int32_t period, int32_t coefX, int32_t coefY, int64_t timeMs);
// The three kinds at the clock (ms) from their engine variables, into the calling thread's half.
void UpdateWindVectors(int64_t timeMs);
// The kind's vector of the calling thread's half; zeros for another kind.
WindVector GetWindVector(int32_t kind);

}  // namespace ZQ
