// What the renderer asks of every visible object per frame: AnimChannel::GetPhase (standing, in
// and after a speed ramp, holding at the end), GetAnimPhase through the entity, GetColorModifier
// and GetVisualOpacity with 0 and 2 ancestors, each against the plain 32-bit formula inline; and
// 10k objects with extensions written to memory and read back.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchWorld.h"
#include "QAR/crPersist.h"
#include "QAR/memBlock.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using VYK::AnimChannel;
using VYK::GameObject;

// The values serve as benchmark arguments and as indices into kPhaseNames, so both lists must keep
// the same order.
enum PhaseCase { kStanding, kInRamp, kAfterRamp, kHolding };
const char* const kPhaseNames[] = {"standing", "in ramp", "after ramp", "holding"};

AnimChannel MakeChannel(int64_t c) {
    AnimChannel ch;
    ch.speed[0] = 100;
    if (c == kInRamp || c == kAfterRamp) {
        ch.speed[1] = 100;
        // At the starting time of 5000 a ramp of 1000000 is still running, while one of 100 is
        // long over.
        ch.tSpeed[1] = c == kInRamp ? 1000000 : 100;
    }
    if (c == kHolding) ch.flags = VYK::eHoldAtEnd;
    return ch;
}

void BM_ChannelPhase(benchmark::State& state) {
    const AnimChannel ch = MakeChannel(state.range(0));
    state.SetLabel(kPhaseNames[state.range(0)]);
    int32_t t = 5000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ch.GetPhase(t, 1000, 100));
        // Moves time on, so the call can't be computed once and reused.
        t += 3;
    }
}
BENCHMARK(BM_ChannelPhase)->DenseRange(kStanding, kHolding);

// The same phase in 32-bit arithmetic written out inline.
void BM_ChannelPhase32Inline(benchmark::State& state) {
    const AnimChannel ch = MakeChannel(state.range(0));
    state.SetLabel(kPhaseNames[state.range(0)]);
    int32_t t = 5000;
    for (auto _ : state) {
        const int32_t T = 1000;
        // e is the time since the channel's start, e2 the time since the ramp's end. A negative e2
        // means the ramp is still running, or that the start is still ahead.
        const int32_t e = t - ch.tSpeed[0], e2 = e - ch.tSpeed[1];
        int32_t a;
        if (e2 < 0) {
            const int32_t d = ch.tSpeed[1];
            // The speed reached so far grows in a straight line over d. The test for d == 0 keeps
            // the division from failing, and before the start the first speed holds.
            const int32_t s = d == 0 || e < 0 ? ch.speed[0] : ch.speed[0] + ch.speed[1] * (e < d ? e : d) / d;
            // Distance is time multiplied by the mean of first and current speed; 200 is the 2 of
            // the mean times 100 for percent. Half way through the long ramp, e = 500000 gives s =
            // 150 and a = 625000.
            a = e * (s + ch.speed[0]) / 200;
        } else {
            // The ramp counts with its mean speed, the rest with the full one. With a ramp of 100
            // and e = 5000 that is 150 * 100 + 4900 * 200 = 995000, so a = 9950.
            a = ((ch.speed[0] + ch.speed[1] / 2) * ch.tSpeed[1] + e2 * (ch.speed[0] + ch.speed[1])) / 100;
        }
        a = 100 * a / 100;
        // Holding compares whole rounds of T: once more are complete than at the starting phase,
        // the result stays at T - 1. With a = 5000 and phase 0 that gives 999. Without the flag
        // the phase wraps, 9950 to 950.
        const int32_t p = (ch.flags & VYK::eHoldAtEnd) && ch.phase / T < (a + ch.phase) / T ? T - 1 : (a + ch.phase) % T;
        benchmark::DoNotOptimize(p);
        t += 3;
    }
}
BENCHMARK(BM_ChannelPhase32Inline)->DenseRange(kStanding, kHolding);

// Pools for count objects with extensions, a clock, an entity of one looping state and its class.
class Scene {
public:
    // Eight spare places beyond count in both pools.
    explicit Scene(uint32_t count) : m_pools(count + 8, count + 8) {
        VYK::SetObjectClock(&clock);
        VYK::SetGlobalStateCount(1);
        VYK::StateNames() = {QAR::StrID("idle")};
        // Called after each change of the state names, here and in the destructor, to bring the
        // index in line with them.
        VYK::RebuildStateIndex();
        m_entity.name = QAR::StrID("thing");
        m_entity.states.resize(1);
        m_entity.states[0].animDuration = 1000;
        m_entity.states[0].looping = true;
        // The class keeps a pointer to this member, so the class data must be destroyed before the
        // scene's members go, as the destructor body does.
        BenchWorld::MakeClass("Thing").entity = &m_entity;
    }
    ~Scene() {
        // A separate pass before the first delete, so that no deletion finds another listed object
        // through m_attaches. Ex() is not tested, so each object needs an extension.
        for (GameObject* o : objects) o->Ex()->m_attaches.clear();
        for (GameObject* o : objects) delete o;
        VYK::SetObjectClock(nullptr);
        VYK::DestroyStaticClassData();
        VYK::StateNames().clear();
        VYK::RebuildStateIndex();
    }
    GameObject* Add() {
        // The scene sets no realm, and the object is created without a valid position.
        GameObject* o = VYK::CreateGameObject(QAR::StrID("Thing"), VYK::kInvalidPos);
        o->SetAnim(0, 0, VYK::eKeepWeight, 120, 100, nullptr);
        // Both ramps last 1000000, so the queries for early times have to interpolate.
        o->SetColorModifier(1000000, 0x804020, 0);
        o->SetOpacity(50, 0, 1000000);
        objects.push_back(o);
        return o;
    }
    // Game and animation time move together.
    void Advance(int32_t ms) {
        clock.gameTime += ms;
        clock.animTime += ms;
    }
    std::vector<GameObject*> objects;

private:
    BenchWorld::TestPools m_pools;
    BenchWorld::FakeClock clock;
    VYK::Entity m_entity;
};

void BM_GetAnimPhase(benchmark::State& state) {
    Scene scene(1);
    GameObject* o = scene.Add();
    for (auto _ : state) {
        benchmark::DoNotOptimize(o->GetAnimPhase(0));
        // GetAnimPhase takes no time argument and depends on the scene's clock, so the clock is
        // moved between calls. This small cost is in the result.
        scene.Advance(3);
    }
}
BENCHMARK(BM_GetAnimPhase);

void BM_GetColorModifier(benchmark::State& state) {
    Scene scene(1);
    GameObject* o = scene.Add();
    int32_t t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(o->GetColorModifier(t));
        t += 3;
    }
}
BENCHMARK(BM_GetColorModifier);

// The colour ramp's bytes in 32-bit arithmetic written out inline.
void BM_ColorModifier32Inline(benchmark::State& state) {
    const uint32_t start = 0x102030, target = 0x804020;
    const int32_t d = 1000000;
    int32_t t = 0;
    for (auto _ : state) {
        uint32_t out = 0;
        // The three colour bytes are interpolated apart, so that none carries into its neighbour.
        for (int shift = 0; shift < 24; shift += 8) {
            const int32_t s = int32_t(start >> shift) & 0xFF, g = int32_t(target >> shift) & 0xFF;
            // At half time the lowest byte goes from 48 towards 32 and gives 48 + 500000 * -16 /
            // 1000000 = 40.
            out |= uint32_t(s + t * (g - s) / d) << shift;
        }
        benchmark::DoNotOptimize(out);
        // Wrapping at d keeps the factor at or below 1 and the product small: the largest step,
        // 112, times 999999 fits in 32 bits.
        t = (t + 3) % d;
    }
}
BENCHMARK(BM_ColorModifier32Inline);

void BM_GetVisualOpacity(benchmark::State& state) {
    // Room for the leaf and the two ancestors of the larger case.
    Scene scene(3);
    GameObject* o = scene.Add();
    for (int64_t i = 0; i < state.range(0); ++i) {
        GameObject* parent = scene.Add();
        // The link is written by hand on both sides, in the parent's list and in the child's
        // m_pParent. Then o moves up, so the next parent goes on top of the chain.
        parent->EnsureEx()->m_attaches.push_back(o);
        o->EnsureEx()->m_pParent = parent;
        o = parent;
    }
    // The first object added is the leaf; after the loop o is the topmost ancestor.
    GameObject* leaf = scene.objects.front();
    int32_t t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(leaf->GetVisualOpacity(t));
        t += 3;
    }
}
BENCHMARK(BM_GetVisualOpacity)->Arg(0)->Arg(2);

constexpr uint32_t kPersistCount = 10000;

std::string WriteAll(const std::vector<GameObject*>& objects) {
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock();
    {
        // Lives in its own scope, so the stream is released before the block is copied into the
        // string.
        QAR::RCPtr<QAR::IPersistStream> out = QAR::CreatePersistStream(1, block);
        for (GameObject* o : objects) {
            // PersistObject takes the pointer by reference, so a GameObject* can't be passed
            // directly and needs this variable of the base type.
            QAR::IPersistent* p = o;
            if (out->PersistObject(p)) std::abort();
        }
    }
    return std::string(static_cast<const char*>(block->GetData()), block->GetSize());
}

void BM_WriteObjects(benchmark::State& state) {
    Scene scene(kPersistCount * 2);
    for (uint32_t i = 0; i < kPersistCount; ++i) scene.Add();
    for (auto _ : state) benchmark::DoNotOptimize(WriteAll(scene.objects).size());
    state.SetItemsProcessed(state.iterations() * kPersistCount);
}
BENCHMARK(BM_WriteObjects)->Unit(benchmark::kMillisecond);

void BM_ReadObjects(benchmark::State& state) {
    // Twice the count because the originals stay alive while a full set of copies is read.
    Scene scene(kPersistCount * 2);
    for (uint32_t i = 0; i < kPersistCount; ++i) scene.Add();
    const std::string bytes = WriteAll(scene.objects);
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock();
    // The block gets its size first, then the bytes. An error in either step ends the program,
    // since the timings would mean nothing.
    if (block->SetSize(uint32_t(bytes.size())) || block->Write(0, bytes.data(), uint32_t(bytes.size()))) std::abort();
    std::vector<GameObject*> read;
    // Keeps the vector from growing inside the timed loop.
    read.reserve(kPersistCount);
    for (auto _ : state) {
        // A new stream in each round starts reading at the front of the block again.
        QAR::RCPtr<QAR::IPersistStream> in = QAR::CreatePersistStream(0, block);
        for (uint32_t i = 0; i < kPersistCount; ++i) {
            // Starts as null and is filled in by the reading stream, the reverse of its use in
            // WriteAll.
            QAR::IPersistent* p = nullptr;
            if (in->PersistObject(p)) std::abort();
            read.push_back(static_cast<GameObject*>(p));
        }
        state.PauseTiming();
        // The copies must go before the next round, as the pools have no room for a second set;
        // this is not timed.
        for (GameObject* o : read) delete o;
        read.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPersistCount);
}
BENCHMARK(BM_ReadObjects)->Unit(benchmark::kMillisecond);

}  // namespace
