// Texture streaming's hot paths against the least the same work takes:
// - one streaming frame (frame start, 20000 requested ids, the update) over 200 slots kept full,
//   every other id a candidate that finds no slot, against a plain pass that keeps the requests,
//   computes fitted sizes and sorts the candidates (BM_StreamingFrameRatio), and against the same
//   pass also taking each request under a lock and placing the candidates into the size classes
//   (BM_StreamingFrameRatioSameJob);
// - QueueRead plus Poll of a 256-wide DXT5 file (9 levels) on the synchronous reader into a managed
//   texture, against bare range reads of the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "BenchShaders.h"
#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dImageDDS.h"
#include "QAR/ioQarAsyncReader.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Texture/txTextureDTM.h"

namespace {

constexpr int kIds = 20000;

// A DDS file of that format and edge with its whole chain.
std::string DDSFile(D3D9::Format format, uint32_t edge) {
    D3D9::ImageData image;
    image.format = format;
    image.width = image.height = edge;
    image.levels = D3D9::FullChainLength(edge, edge);
    for (uint32_t l = 0; l < image.levels; ++l)
        image.surfaces.emplace_back(D3D9::ImageBytes(format, D3D9::LevelEdge(edge, l), D3D9::LevelEdge(edge, l)), uint8_t(l));
    std::vector<uint8_t> bytes;
    D3D9::WriteDDS(image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Every read lands at once: the slots fill in the first frames and stay full.
class InstantReader final : public QAR::IAsyncReader {
public:
    int32_t GetFinished(int32_t id) override { return id > 0 ? QAR::kReadDone : QAR::kReadUnknown; }
    void Cancel(int32_t) override {}
    int32_t QueueFile(const char*, QAR::FileBuffer*, uint32_t) override { return -1; }
    int32_t QueueRange(const char*, uint32_t, uint32_t length, void* buffer, QAR::ReadCallback, void*, uint32_t) override {
        std::memset(buffer, 0x5A, length);
        return ++m_next;
    }
    int32_t QueueRead(const char* path, uint32_t offset, uint32_t length, void* buffer, uint32_t priority) override {
        return QueueRange(path, offset, length, buffer, nullptr, nullptr, priority);
    }
    int32_t ReadNow(const char*, uint32_t, uint32_t, void*) override { return QAR::kReadFailed; }
    int32_t CountPending() override { return 0; }
    static inline int32_t m_next = 0;  // level reads queued by every reader
};

struct Setting {
    QAR::LuaInt& var;
    int32_t old;
    Setting(QAR::LuaInt& v, int32_t value) : var(v), old(v.Get()) { v.Set(value); }
    ~Setting() { var.Set(old); }
};

// 20000 streamed ids (headers known, files listed), 40 slots of each size from 1024 to 64.
struct StreamingScene {
    BenchShaders::ShaderWorld world;
    std::vector<Setting> settings;
    std::vector<std::pair<ZQ::TextureId, float>> requests;
    std::vector<uint32_t> widths;
    ZQ::TextureManager* textures = nullptr;

    StreamingScene() {
        settings.reserve(16);  // never moved: each puts its variable back once
        for (QAR::LuaInt* num : ZQ::Vars::DTM_num) settings.emplace_back(*num, 40);
        ZQ::SetTextureStreamingFactory(ZQ::CreateDynamicTextureManager);
        ZQ::SetUseAsyncReader(false);
        textures = ZQ::TextureManager::Create(true);
        textures->SetDevice(world.Device());
        ZQ::CTextureLowLevel& table = textures->LowLevel();
        table.UseDDSReaders(std::make_unique<ZQ::CAsyncDDSReader>(table.Headers(), std::make_unique<InstantReader>()),
                            nullptr);
        for (int i = 0; i < kIds; ++i) {
            const uint32_t edge = 64u << (i % 5);
            const D3D9::Format format = i % 2 ? D3D9::Format::DXT5 : D3D9::Format::DXT1;
            const std::string name = "s/" + std::to_string(i) + ".dds";
            std::string sized = DDSFile(format, 4).substr(0, 128);  // the header, then this edge's sizes
            const uint32_t levels = D3D9::FullChainLength(edge, edge);
            for (int k = 0; k < 4; ++k) {
                sized[12 + k] = sized[16 + k] = char(edge >> (8 * k));
                sized[20 + k] = 0;  // computed from the edge
                sized[28 + k] = char(levels >> (8 * k));
            }
            table.AddKnownFile(QAR::StrID(name));
            table.Headers().Add(reinterpret_cast<const uint8_t*>(sized.data()), QAR::StrID(name));
            const ZQ::TextureId id = textures->LoadTexture(ZQ::TextureKind::Streamed, name.c_str());
            requests.emplace_back(id, float(20 + (i * 7919) % 600));
            widths.push_back(edge);
        }
        for (int frame = 0; frame < 200; ++frame) Frame();  // one staging texture of 1024: a read a frame
    }
    ~StreamingScene() {
        ZQ::TextureManager::Destroy();
        ZQ::SetTextureStreamingFactory(nullptr);
        ZQ::SetUseAsyncReader(true);
    }
    void Frame() {
        textures->BeginFrame();
        for (const auto& [id, priority] : requests) textures->RequestTexturePriority(id, priority);
        textures->UpdateStreaming();
    }
};

void BM_StreamingFrame(benchmark::State& state) {
    StreamingScene scene;
    const int32_t before = InstantReader::m_next;
    for (auto _ : state) scene.Frame();
    state.counters["levels read per frame"] = double(InstantReader::m_next - before) / double(state.iterations());
    state.counters["slots"] = double(ZQ::GetDynamicTextureManager()->Slots().size());
    state.SetItemsProcessed(int64_t(state.iterations()) * kIds);
}
BENCHMARK(BM_StreamingFrame)->Unit(benchmark::kMillisecond);

// The same requests kept in a plain array, fitted sizes computed and the candidates sorted.
struct PlainSelection {
    PlainSelection() {
        for (int i = 0; i < kIds; ++i) {
            requests.emplace_back(i, float(20 + (i * 7919) % 600));
            widths.push_back(64u << (i % 5));
        }
    }
    void Frame() {
        std::fill(requested.begin(), requested.end(), -1.0f);
        for (const auto& [id, priority] : requests) requested[size_t(id)] = std::max(requested[size_t(id)], priority);
        candidates.clear();
        for (int id = 0; id < kIds; ++id)
            if (ZQ::FittedSize(widths[size_t(id)], requested[size_t(id)], 1.7f, true) >= 64)
                candidates.emplace_back(id, requested[size_t(id)]);
        std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        benchmark::DoNotOptimize(candidates.data());
    }
    // The same, doing what the streaming frame's job holds besides it, written plainly: each request
    // taken under a lock, and the sorted candidates placed into five size classes of 40 slots each,
    // largest first, a candidate asking in every class it fits whether a slot there shows it; the
    // slots show the ids the streaming frame's slots settle on (ids of the class's edge).
    void FrameSameJob() {
        std::fill(requested.begin(), requested.end(), -1.0f);
        for (const auto& [id, priority] : requests) {
            std::lock_guard<std::mutex> hold(lock);
            requested[size_t(id)] = std::max(requested[size_t(id)], priority);
        }
        fitted.clear();
        for (int id = 0; id < kIds; ++id) {
            const uint32_t size = ZQ::FittedSize(widths[size_t(id)], requested[size_t(id)], 1.7f, true);
            if (size >= 64) fitted.push_back({id, requested[size_t(id)], size});
        }
        std::sort(fitted.begin(), fitted.end(), [](const Fitted& a, const Fitted& b) { return a.priority > b.priority; });
        for (uint32_t size = 1024; size >= 64 && !fitted.empty(); size /= 2) {
            for (int k = 0, id = 0; k < 40 && id < kIds; ++id)
                if (widths[size_t(id)] == size) slotOf[size_t(id)] = k++;
            size_t kept = 0;
            for (const Fitted& c : fitted)
                if (c.size < size || slotOf[size_t(c.id)] < 0) fitted[kept++] = c;
            fitted.resize(kept);
            std::fill(slotOf.begin(), slotOf.end(), -1);
        }
        benchmark::DoNotOptimize(fitted.data());
    }
    std::vector<std::pair<int32_t, float>> requests;
    std::vector<uint32_t> widths;
    std::vector<float> requested = std::vector<float>(kIds);
    std::vector<std::pair<int32_t, float>> candidates;
    struct Fitted {
        int32_t id;
        float priority;
        uint32_t size;
    };
    std::vector<Fitted> fitted;
    std::vector<int32_t> slotOf = std::vector<int32_t>(kIds, -1);
    std::mutex lock;
};

void BM_PlainFittedSizesAndSort(benchmark::State& state) {
    PlainSelection plain;
    for (auto _ : state) plain.Frame();
    state.SetItemsProcessed(int64_t(state.iterations()) * kIds);
}
BENCHMARK(BM_PlainFittedSizesAndSort)->Unit(benchmark::kMillisecond);

// The streaming frame and the plain selection side by side, the ratio printed.
void BM_StreamingFrameRatio(benchmark::State& state) {
    StreamingScene scene;
    PlainSelection plain;
    bench::SideBySide(state, [&] { scene.Frame(); }, [&] { plain.Frame(); });
    state.SetItemsProcessed(int64_t(state.iterations()) * kIds);
}
BENCHMARK(BM_StreamingFrameRatio)->Unit(benchmark::kMillisecond);

// The streaming frame against the plain selection that also takes each request under a lock and
// places the candidates into the size classes.
void BM_StreamingFrameRatioSameJob(benchmark::State& state) {
    StreamingScene scene;
    PlainSelection plain;
    bench::SideBySide(state, [&] { scene.Frame(); }, [&] { plain.FrameSameJob(); });
    state.SetItemsProcessed(int64_t(state.iterations()) * kIds);
}
BENCHMARK(BM_StreamingFrameRatioSameJob)->Unit(benchmark::kMillisecond);

// ---- Level reads ----

struct ReadScene {
    BenchShaders::ShaderWorld world;
    std::string file = DDSFile(D3D9::Format::DXT5, 256);
    ZQ::CDDSHeaderManager headers{[](QAR::StrID name) { return name; }};
    D3D9::ITexture* texture = nullptr;

    ReadScene() {
        world.Write("r/a.dds", file);
        headers.Add(reinterpret_cast<const uint8_t*>(file.data()), QAR::StrID("r/a.dds"));
        if (D3D9::Failed(world.Device()->CreateTexture(256, 256, 0, 0, D3D9::Format::DXT5, D3D9::Pool::Managed, texture)))
            std::exit(1);
    }
    ~ReadScene() { texture->Release(); }
};

void BM_QueueReadAndPoll(benchmark::State& state) {
    ReadScene scene;
    ZQ::CAsyncDDSReader reader(scene.headers, false);
    for (auto _ : state) {
        const int32_t id = reader.QueueRead(scene.texture, "r/a.dds", true);
        if (reader.Poll(id) != ZQ::DDSRead::Finished) state.SkipWithError("the read failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene.file.size() - 128));
}
BENCHMARK(BM_QueueReadAndPoll)->Unit(benchmark::kMicrosecond);

void BM_BareRangeReads(benchmark::State& state) {
    ReadScene scene;
    std::unique_ptr<QAR::IAsyncReader> reader(QAR::CreateSyncReader());
    std::vector<uint8_t> level(65536);
    for (auto _ : state) {
        uint32_t offset = 128;
        for (uint32_t l = 0; l < 9; ++l) {
            const uint32_t edge = D3D9::LevelEdge(256, l);
            const uint32_t bytes = uint32_t(D3D9::ImageBytes(D3D9::Format::DXT5, edge, edge));
            if (reader->ReadNow("r/a.dds", offset, bytes, level.data()) != QAR::kReadDone)
                state.SkipWithError("the read failed");
            offset += bytes;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene.file.size() - 128));
}
BENCHMARK(BM_BareRangeReads)->Unit(benchmark::kMicrosecond);

}  // namespace
