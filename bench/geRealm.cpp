// Surface re-apply of one terrain refresh: 10000 objects gathered in 8 apply orders and painted
// lowest order first, in time and heap allocations per refresh. The reference is one stable sort
// of the same (order, object) pairs in a vector, which gives the same painting order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "QAR/fsUtil.h"
#include "MallocCount.h"
#include "VYK/World/geRealm.h"

namespace {

constexpr int kObjects = 10000;
constexpr int kOrders = 8;

// Objects arrive in map order, their apply orders interleaved as a map walk finds them.
int32_t OrderOf(int i) { return (i * 5) % kOrders - 3; }

int g_objects[kObjects];
int64_t g_painted = 0;

class FlatTerrain : public VYK::ITerrainModel {
public:
    QAR::ErrorCat LoadFiles(const VYK::TerrainFiles&) override { return nullptr; }
    QAR::ErrorCat Persist(QAR::IPersistStream*) override { return nullptr; }
    int32_t GetWidth() override { return 100000; }
    int32_t GetHeight() override { return 100000; }
    void SetUpdateArea(const QAR::Box&) override {}
    void ResetUpdateArea() override {}
    void RebuildPassability(const QAR::Box&) override {}
    void InvalidatePassability(const QAR::Box&) override {}
    void InvalidateHeights(const QAR::Box&) override {}
};

VYK::RealmServices Services() {
    VYK::RealmServices s;
    s.createTerrain = []() -> VYK::ITerrainModel* { return new FlatTerrain(); };
    s.gatherSurfaces = [](VYK::IMap*, const QAR::Box&, const QAR::Box&, VYK::ReapplySurfaces& out) {
        for (int i = 0; i < kObjects; ++i) out.Add(OrderOf(i), &g_objects[i]);
    };
    s.applySurfaces = [](void* object, uint32_t) { g_painted += *static_cast<int*>(object); };
    return s;
}

// A realm folder with the two files a realm cannot load without, in a temporary folder that
// becomes the root file system; the caller removes it.
std::string MakeRealmFolder() {
    char dir[] = "/tmp/bench-realm-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    QAR::RCPtr<QAR::IFileSystem> native;
    if (QAR::CreateNativeFS(native, dir)) std::abort();
    QAR::SetRootFS(native);
    if (QAR::FSCreateDirectory("r") || QAR::FSWriteFile(std::string("x"), "r/b.terrain") ||
        QAR::FSWriteFile(std::string("x"), "r/b.type"))
        std::abort();
    return dir;
}

void BM_RefreshReapply(benchmark::State& state) {
    const std::string folder = MakeRealmFolder();
    VYK::SetRealmServices(Services());
    VYK::Realm realm("r");
    realm.ResumePassEdits();
    const QAR::Box box{QAR::Point{100, 100, QAR::NoZ}, QAR::Point{5000, 5000, QAR::NoZ}};
    const long before = MallocCount();
    for (auto _ : state) realm.RefreshTerrainRegion(box, VYK::RefreshKind::All);
    state.counters["allocs/refresh"] = double(MallocCount() - before) / double(state.iterations());
    benchmark::DoNotOptimize(g_painted);
    VYK::SetRealmServices(VYK::RealmServices());
    QAR::ReleaseRootFS();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RefreshReapply)->Unit(benchmark::kMicrosecond);

void BM_StableSortReference(benchmark::State& state) {
    const long before = MallocCount();
    for (auto _ : state) {
        std::vector<std::pair<int32_t, int*>> pairs;
        pairs.reserve(kObjects);
        for (int i = 0; i < kObjects; ++i) pairs.emplace_back(OrderOf(i), &g_objects[i]);
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& p : pairs) g_painted += *p.second;
    }
    state.counters["allocs/refresh"] = double(MallocCount() - before) / double(state.iterations());
    benchmark::DoNotOptimize(g_painted);
}
BENCHMARK(BM_StableSortReference)->Unit(benchmark::kMicrosecond);

}  // namespace
