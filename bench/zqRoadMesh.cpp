// Road mesh rebuilds: BuildRoadGeometry on a curved 40-m piece over rolling terrain whose start
// blends into a crossroad, against the reference of writing the same 60 vertices from 20 samples
// and cross-sections computed beforehand (the least work any rebuild must do). The ratio tells
// what sampling the curve and the terrain costs per rebuild.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ZQ/Terrain/trRoadSystem.h"

namespace {

using QAR::Point;

class BenchRecords final : public ZQ::IRoadRecords {
public:
    bool ReadRecord(int32_t, const VYK::GameObject*, bool, ZQ::RoadMeshInput&) override { return false; }
    bool IsMeshDirty(int32_t) const override { return false; }
    bool IsLockPending() const override { return false; }
    void SetRecordRenderObj(int32_t, ZQ::IRenderObj*) override {}
    ZQ::IRenderObj* GetRecordRenderObj(int32_t) const override { return nullptr; }
    int32_t SampleTerrainHeight(int32_t x, int32_t y) const override {
        return 1000 + int32_t(200.0 * std::sin(x * 0.001) * std::cos(y * 0.0013));
    }
};

ZQ::RoadMeshInput CurvedPiece() {
    ZQ::RoadMeshInput in;
    ZQ::RoadRecordView& r = in.self;
    r.present = true;
    r.points[0] = {0, 0, 1000};
    r.points[1] = {1500, 800, 1100};
    r.points[2] = {2800, -600, 1050};
    r.points[3] = {4000, 200, 1000};
    r.visualPos = {2000, 0, 1000};
    r.sizeWidth = 1200;
    r.sizeHeight = 1000;
    r.endIndex[0] = 1;
    ZQ::RoadRecordView& c = in.ends[0];
    c.present = true;
    c.flags = ZQ::RoadFlag::Crossroad;
    c.position = c.visualPos = {0, 0, 1000};
    c.points[0] = {-600, -600, 1000};
    c.points[1] = {600, -600, 1000};
    c.points[2] = {600, 600, 1000};
    c.points[3] = {-600, 600, 1000};
    c.sizeWidth = c.sizeHeight = 1200;
    return in;
}

void BM_BuildRoadMesh(benchmark::State& state) {
    BenchRecords records;
    const ZQ::RoadMeshInput in = CurvedPiece();
    ZQ::RoadMesh mesh;
    for (auto _ : state) {
        ZQ::BuildRoadGeometry(in, records, mesh);
        benchmark::DoNotOptimize(mesh.vertices);
    }
}
BENCHMARK(BM_BuildRoadMesh);

// The reference: each row's left edge, span and packed directions are known; only the three
// vertices of every row are written.
void BM_WriteVerticesFromSamples(benchmark::State& state) {
    BenchRecords records;
    ZQ::RoadMesh built;
    ZQ::BuildRoadGeometry(CurvedPiece(), records, built);
    struct Row {
        float left[3], span[3];
        uint32_t along, across;
        int16_t v;
    };
    std::vector<Row> rows(ZQ::kRoadRows);
    for (uint32_t i = 0; i < ZQ::kRoadRows; ++i) {
        const ZQ::RoadVertex& l = built.vertices[3 * i];
        const ZQ::RoadVertex& r = built.vertices[3 * i + 2];
        rows[i] = Row{{l.x * 0.01f, l.y * 0.01f, l.z * 0.01f},
                      {(r.x - l.x) * 0.01f, (r.y - l.y) * 0.01f, (r.z - l.z) * 0.01f},
                      l.along,
                      l.across,
                      l.u};
    }
    ZQ::RoadVertex out[ZQ::kRoadVertexCount];
    for (auto _ : state) {
        for (uint32_t i = 0; i < ZQ::kRoadRows; ++i) {
            const Row& row = rows[i];
            for (int k = 0; k < 3; ++k) {
                ZQ::RoadVertex& v = out[3 * i + k];
                const float f = float(k) / 2.0f;
                v.x = int16_t(std::nearbyint((row.left[0] + f * row.span[0]) * 100.0f));
                v.y = int16_t(std::nearbyint((row.left[1] + f * row.span[1]) * 100.0f));
                v.z = int16_t(std::nearbyint((row.left[2] + f * row.span[2]) * 100.0f));
                v.w = 1;
                v.u = row.v;
                v.v = int16_t(500 * k);
                v.along = row.along;
                v.across = row.across;
            }
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WriteVerticesFromSamples);

}  // namespace
