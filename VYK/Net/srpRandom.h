// The process-wide random pool of the password logins (secret exponents, salts, srp.random_key).
// The pool is seeded once from the system's generator and then stretched with SHA-1: each output
// block is the hash of the pool, and the pool moves on to the hash of a counter and itself. Logic
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VYK/Net/srpSha1.h"

namespace VYK {

// Seeds the pool from the system's generator unless it is seeded; false when the generator
// cannot be read (the pool stays unseeded and draws fail).
[[nodiscard]] bool SrpSeedRandom();
// Replaces the pool with a fixed seed and starts its block sequence again (tests, benchmarks).
void SrpSeedRandomWith(const SrpDigest& seed);
// Fills n bytes, seeding first when needed; false (and no bytes) when the pool cannot be seeded.
[[nodiscard]] bool SrpRandomBytes(void* out, size_t n);

}  // namespace VYK
