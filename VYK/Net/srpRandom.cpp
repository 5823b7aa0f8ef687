// The random pool of the password logins.
#include "VYK/Net/srpRandom.h"

#include <cstring>

#include "Platform/Sys/sysRandom.h"

namespace VYK {

namespace {

struct RandomPool {
    SrpDigest pool{};
    SrpDigest block{};     // the current output block
    size_t unread = 0;     // its last `unread` bytes are still to be handed out
    uint32_t counter = 0;  // mixed into each new pool
    bool seeded = false;
};
RandomPool g_random;

void Refill() {
    g_random.block = SrpSha1::Of(g_random.pool);
    uint8_t counter[4] = {uint8_t(g_random.counter), uint8_t(g_random.counter >> 8),
                          uint8_t(g_random.counter >> 16), uint8_t(g_random.counter >> 24)};
    SrpSha1 next;
    next.Update(counter, sizeof(counter));
    next.Update(g_random.pool);
    g_random.pool = next.Finish();
    ++g_random.counter;
    g_random.unread = g_random.block.size();
}

}  // namespace

bool SrpSeedRandom() {
    if (g_random.seeded) return true;
    // The seed comes from the kernel alone: time, process ids and file records are guessable.
    SrpDigest seed;
    if (!Sys::SystemRandom(seed.data(), seed.size())) return false;
    SrpSeedRandomWith(seed);
    SrpWipe(seed.data(), seed.size());
    return true;
}

void SrpSeedRandomWith(const SrpDigest& seed) {
    g_random.pool = seed;
    SrpWipe(g_random.block.data(), g_random.block.size());
    g_random.unread = 0;
    g_random.counter = 0;
    g_random.seeded = true;
}

bool SrpRandomBytes(void* out, size_t n) {
    if (!SrpSeedRandom()) return false;
    uint8_t* at = static_cast<uint8_t*>(out);
    const size_t blockSize = g_random.block.size();
    while (n > g_random.unread) {
        std::memcpy(at, g_random.block.data() + blockSize - g_random.unread, g_random.unread);
        at += g_random.unread;
        n -= g_random.unread;
        Refill();
    }
    if (n) std::memcpy(at, g_random.block.data() + blockSize - g_random.unread, n);
    g_random.unread -= n;
    return true;
}

}  // namespace VYK
