// The interface layer's hot paths: UILBuildVertexBuffers turning 5000 mixed items (solid
// rectangles, atlas images, triangles, lines) into batches and uploading them, against writing the
// same number of 40-byte vertices into a reserved std::vector; and a complete rebuild of the image
// cache with 500 images (placed again, pixels from the snapshot), against placing the same
// rectangles into a fresh packer, and against a plain rebuild that also moves the pixels and sends
// the atlas as the cache does (side by side in the Ratio benchmark). Texts join the rebuild when the text cache does. Items are draw
// items and images.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchRatio.h"
#include "BenchShaders.h"
#include "Platform/D3D9/d3dImage.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/UI/zqUIL.h"

namespace {

constexpr int kItems = 5000;
constexpr int kImages = 500;

std::string SolidTga(uint32_t width, uint32_t height, uint32_t argb) {
    D3D9::ImageData image{D3D9::Format::A8R8G8B8, width, height, 1, false, {}};
    image.surfaces.emplace_back(size_t(width) * height * 4);
    for (size_t i = 0; i < size_t(width) * height; ++i)
        for (int c = 0; c < 4; ++c) image.surfaces[0][i * 4 + size_t(c)] = uint8_t(argb >> (8 * c));
    std::vector<uint8_t> bytes;
    if (D3D9::Failed(D3D9::SaveImageToMemory(image, D3D9::ImageFileFormat::Tga, bytes))) std::exit(1);
    return std::string(bytes.begin(), bytes.end());
}

QAR::Box Rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return QAR::Box{{x1, y1, QAR::NoZ}, {x2, y2, QAR::NoZ}}; }

// The layer on a recording device, with its effect, the white image and 500 images of sizes 8 to 39.
struct LayerWorld {
    BenchShaders::ShaderWorld world;
    std::vector<int32_t> images;
    LayerWorld() {
        world.Write(ZQ::kUILShaderFile, "texture tex;\ntexture tex2clamp;\ntechnique T { pass P0 { } }\n");
        world.Write(ZQ::kUILWhiteImage, SolidTga(4, 4, 0xFFFFFFFF));
        for (int i = 0; i < kImages; ++i)
            world.Write("img/" + std::to_string(i) + ".tga", SolidTga(8 + uint32_t(i % 32), 8 + uint32_t(i * 7 % 32), 0xFF000000u | uint32_t(i)));
        ZQ::UILInit();
        for (int i = 0; i < kImages; ++i) images.push_back(ZQ::UILFindOrAddImage(("img/" + std::to_string(i) + ".tga").c_str()));
    }
    ~LayerWorld() { ZQ::UILShutdown(); }
};

void AppendMixedItems(const std::vector<int32_t>& images) {
    ZQ::UILSetClip(Rect(0, 0, 1024, 768));  // the items lie inside: every one makes vertices
    for (int i = 0; i < kItems; ++i) {
        const int32_t x = (i * 13) % 600, y = (i * 7) % 400;
        switch (i % 4) {
            case 0: ZQ::UILDrawSolidRect(Rect(x, y, x + 20, y + 10), 0xFF808080u, 0); break;
            case 1: ZQ::UILAppendImage(ZQ::kUILEmptyBox, Rect(x, y, x + 16, y + 16), images[size_t(i) % images.size()], ~0u, 0, 0, nullptr); break;
            case 2: ZQ::UILDrawSolidTriangle({x, y, QAR::NoZ}, {x + 30, y, QAR::NoZ}, {x, y + 30, QAR::NoZ}, ~0u, 0); break;
            default: ZQ::UILDrawLine({x, y, QAR::NoZ}, {x + 40, y + 25, QAR::NoZ}, ~0u, 0); break;
        }
    }
}

void BM_UILBuildVertexBuffers(benchmark::State& state) {
    LayerWorld layer;
    AppendMixedItems(layer.images);
    ZQ::UILRebuildCache();
    for (auto _ : state) {
        ZQ::UILSetVerticesDirty();
        ZQ::UILBuildVertexBuffers();
        benchmark::DoNotOptimize(ZQ::UILBuiltVertices().data());
    }
    state.counters["vertices"] = double(ZQ::UILBuiltVertices().size());
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_UILBuildVertexBuffers)->Unit(benchmark::kMicrosecond);

// The same count of vertices (what the layer built for the items) written plainly.
void BM_ReservedVectorVertices(benchmark::State& state) {
    size_t count = 0;
    {
        LayerWorld layer;
        AppendMixedItems(layer.images);
        ZQ::UILRebuildCache();
        ZQ::UILBuildVertexBuffers();
        count = ZQ::UILBuiltVertices().size();
    }
    std::vector<ZQ::UILVertex> vertices;
    vertices.reserve(count);
    for (auto _ : state) {
        vertices.clear();
        for (size_t i = 0; i < count; ++i) {
            ZQ::UILVertex v;
            v.x = float(i) * 0.001f - 1.0f, v.y = 0.5f, v.u = v.v = v.u2 = v.v2 = 0.25f;
            v.color = uint32_t(i);
            vertices.push_back(v);
        }
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ReservedVectorVertices)->Unit(benchmark::kMicrosecond);

void BM_UILCompleteRebuild(benchmark::State& state) {
    LayerWorld layer;
    for (int32_t image : layer.images) ZQ::UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 8, 8), image, ~0u, 0, 0, nullptr);
    ZQ::UILRebuildCache();
    for (auto _ : state) {
        ZQ::UILGetImageCache().SetCacheFull();
        ZQ::UILSetVerticesDirty();
        ZQ::UILRebuildCache();
    }
    state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_UILCompleteRebuild)->Unit(benchmark::kMillisecond);

void BM_FreshPackerSameRectangles(benchmark::State& state) {
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int i = 0; i < kImages; ++i) sizes.emplace_back(8 + i % 32, 8 + i * 7 % 32);
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const auto& a, const auto& b) { return a.first * a.second > b.first * b.second; });
    for (auto _ : state) {
        ZQ::AtlasPacker packer;
        packer.Init(Rect(0, 0, 2048, 1024));
        for (const auto& [w, h] : sizes) benchmark::DoNotOptimize(packer.Insert(w, h, 1));
    }
    state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_FreshPackerSameRectangles)->Unit(benchmark::kMillisecond);

// A complete rebuild done plainly: the images ordered by area, placed into a fresh packer, the
// name map built again, the 2048 x 1024 atlas copied aside and its white texels written, each
// image's pixels copied from its old place to its new one, and the whole atlas copied into the
// device's copy, as the cache's rebuild does with its system copy and the device's surface.
struct PlainRebuild {
    static constexpr int32_t kWidth = 2048, kHeight = 1024;
    struct Image {
        std::string name;
        int32_t width, height;
        QAR::Box old{}, placed{};
    };
    std::vector<Image> images;
    std::vector<uint32_t> system, device, snapshot;
    std::unordered_map<std::string, int32_t> names;
    int32_t placed = 0;

    PlainRebuild() : system(size_t(kWidth) * kHeight), device(system.size()) {
        for (int i = 0; i < kImages; ++i)
            images.push_back({"img/" + std::to_string(i) + ".tga", 8 + i % 32, 8 + i * 7 % 32});
        Run();  // the first placement gives every image an old place
    }
    void Run() {
        std::vector<int32_t> order(images.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
        std::stable_sort(order.begin(), order.end(), [this](int32_t a, int32_t b) {
            return images[size_t(a)].width * images[size_t(a)].height > images[size_t(b)].width * images[size_t(b)].height;
        });
        ZQ::AtlasPacker packer;
        packer.Init(Rect(0, 0, kWidth, kHeight));
        placed = 0;
        for (int32_t index : order) {
            Image& image = images[size_t(index)];
            image.old = image.placed;
            const int32_t node = packer.Insert(image.width, image.height, uint32_t(index));
            image.placed = node >= 0 ? packer.NodeRect(node) : QAR::Box{};
            placed += node >= 0;
        }
        names.clear();
        for (size_t i = 0; i < images.size(); ++i) names[images[i].name] = int32_t(i);
        benchmark::DoNotOptimize(names.find("img/0.tga"));
        snapshot = system;
        for (size_t y = 0; y < 2; ++y) system[y * kWidth] = system[y * kWidth + 1] = 0xFFFFFFFFu;
        for (const Image& image : images) {
            const int32_t w = image.placed.max.x - image.placed.min.x, h = image.placed.max.y - image.placed.min.y;
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(&system[size_t(image.placed.min.y + y) * kWidth + size_t(image.placed.min.x)],
                            &snapshot[size_t(image.old.min.y + y) * kWidth + size_t(image.old.min.x)], size_t(w) * 4);
        }
        std::memcpy(device.data(), system.data(), system.size() * 4);
        benchmark::DoNotOptimize(device.data());
    }
};

void BM_PlainCompleteRebuild(benchmark::State& state) {
    PlainRebuild plain;
    for (auto _ : state) plain.Run();
    state.counters["placed"] = plain.placed;
    state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_PlainCompleteRebuild)->Unit(benchmark::kMillisecond);

// The complete rebuild and its plain counterpart side by side, and the old reference (the packer
// alone) beside them.
void BM_UILCompleteRebuildRatio(benchmark::State& state) {
    LayerWorld layer;
    for (int32_t image : layer.images) ZQ::UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 8, 8), image, ~0u, 0, 0, nullptr);
    ZQ::UILRebuildCache();
    PlainRebuild plain;
    bench::SideBySide(
        state,
        [] {
            ZQ::UILGetImageCache().SetCacheFull();
            ZQ::UILSetVerticesDirty();
            ZQ::UILRebuildCache();
        },
        [&] { plain.Run(); });
    state.counters["placed"] = plain.placed;
    state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_UILCompleteRebuildRatio)->Unit(benchmark::kMillisecond);

}  // namespace
