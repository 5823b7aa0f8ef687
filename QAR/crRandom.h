// Random generators for game logic: a Mersenne Twister whose whole state is saved with the game, so
// a loaded game and a second machine seeded alike draw exactly the same numbers.
#pragma once

#include <cstdint>

#include "QAR/crError.h"

namespace QAR {

class IPersistStream;

class IRandomGenerator {
public:
    virtual ~IRandomGenerator();
    // lo when hi <= lo (nothing drawn); otherwise one draw reduced into [lo, hi).
    virtual int32_t Range(int32_t lo, int32_t hi) = 0;
    // Range(0, n).
    virtual int32_t Below(int32_t n) = 0;
    // The next value, 0 to 0x7FFFFFFF (0x80000000 for the one state word that cannot be negated).
    virtual int32_t Next() = 0;
    virtual void Seed(uint32_t seed) = 0;
    // Saved in place by its owner: the next-word offset and the 624 state words (2500 bytes).
    virtual ErrorCat Persist(IPersistStream* stream) = 0;
};

// A Mersenne Twister seeded by its own small linear congruential sequence and handing out its
// state words without tempering.
class RandomGenMercenneTwister : public IRandomGenerator {
public:
    static constexpr int kStateWords = 624;
    static constexpr int32_t kExhausted = 4 * kStateWords;  // offset that forces a regeneration

    RandomGenMercenneTwister() { Seed(0); }
    int32_t Range(int32_t lo, int32_t hi) override;
    int32_t Below(int32_t n) override { return Range(0, n); }
    int32_t Next() override;
    void Seed(uint32_t seed) override;
    ErrorCat Persist(IPersistStream* stream) override;

private:
    void Regenerate();

    int32_t m_offset = 0;  // byte offset 4*i of the next state word to hand out
    uint32_t m_state[kStateWords];
};

// A new generator seeded with 0; the caller owns it and deletes it.
IRandomGenerator* CreateRandomGenerator();

}  // namespace QAR
