// Mersenne Twister with the engine's own seeding and output rule.
#include "QAR/crRandom.h"

#include "QAR/crPersist.h"

namespace QAR {

IRandomGenerator::~IRandomGenerator() = default;

namespace {

// The seeding sequence: a private copy of the classic runtime generator, so seeding neither
// depends on nor disturbs the C library's rand().
struct SeedSequence {
    uint32_t s;
    uint32_t Draw() {
        s = s * 214013u + 2531011u;
        return (s >> 16) & 0x7FFF;
    }
};

constexpr int kN = RandomGenMercenneTwister::kStateWords;
constexpr int kM = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;

inline uint32_t Twist(uint32_t upper, uint32_t lower, uint32_t far) {
    uint32_t y = (upper & 0x80000000u) | (lower & 0x7FFFFFFFu);
    return far ^ (y >> 1) ^ ((y & 1) ? kMatrix : 0u);
}

}  // namespace

void RandomGenMercenneTwister::Seed(uint32_t seed) {
    SeedSequence seq{seed};
    for (uint32_t& word : m_state) {
        uint32_t high = seq.Draw();
        uint32_t low = seq.Draw();
        word = (high << 16) + low;
    }
    m_offset = 0;
}

void RandomGenMercenneTwister::Regenerate() {
    int k = 0;
    for (; k < kN - kM; ++k) m_state[k] = Twist(m_state[k], m_state[k + 1], m_state[k + kM]);
    // From here the far word wraps round to the words already regenerated.
    for (; k < kN - 1; ++k) m_state[k] = Twist(m_state[k], m_state[k + 1], m_state[k + kM - kN]);
    m_state[kN - 1] = Twist(m_state[kN - 1], m_state[0], m_state[kM - 1]);
    m_offset = 0;
}

int32_t RandomGenMercenneTwister::Next() {
    if (m_offset >= kExhausted) Regenerate();
    int32_t value = static_cast<int32_t>(m_state[m_offset / 4]);
    m_offset += 4;
    // Negation wraps for 0x80000000, which stays as it is.
    return value < 0 ? -value : value;
}

int32_t RandomGenMercenneTwister::Range(int32_t lo, int32_t hi) {
    if (hi <= lo) return lo;
    // The span is taken as a 32-bit signed value like the rest of the game arithmetic; a span past
    // 2^31 wraps negative and the truncating remainder then stays below its magnitude. The wide
    // arithmetic keeps a span of -1 from trapping, and a negative remainder (only from the draw
    // 0x80000000) is folded back so the result never leaves [lo, hi).
    int64_t span = static_cast<int32_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo));
    int64_t r = static_cast<int64_t>(Next()) % span;
    if (r < 0) r += span < 0 ? -span : span;
    return static_cast<int32_t>(static_cast<uint32_t>(lo) + static_cast<uint32_t>(r));
}

ErrorCat RandomGenMercenneTwister::Persist(IPersistStream* stream) {
    QAR_CHECK(stream->Section("RandomGenMercenneTwister"));
    int32_t offset = m_offset;
    QAR_CHECK(stream->Persist(offset));
    // A savegame is outside input: an offset off the word grid or past the state would read
    // outside it, so the generator keeps its own offset and the load stops here.
    if (offset < 0 || offset > kExhausted || offset % 4 != 0)
        return RaiseError(Err::PersistError, "random generator word offset %d", offset);
    m_offset = offset;
    for (uint32_t& word : m_state) QAR_CHECK(stream->Persist(word));
    return nullptr;
}

IRandomGenerator* CreateRandomGenerator() { return new RandomGenMercenneTwister(); }

}  // namespace QAR
