// The interface layer's hot paths: UILBuildVertexBuffers turning 5000 mixed items (solid
// rectangles, atlas images, triangles, lines) into batches and uploading them, against writing the
// same number of 40-byte vertices into a reserved std::vector; and a complete rebuild of the image
// cache with 500 images (placed again, pixels from the snapshot), against placing the same
// rectangles into a fresh packer, and against a plain rebuild that also moves the pixels and sends
// the atlas as the cache does (side by side in the Ratio benchmark). Texts join the rebuild when
// the text cache does. Items are draw items and images. BM_UILBuildVertexBuffersFairRatio measures
// the build side by side against that old loop and a fair plain build over its own items:
// rectangles and their texture rectangles clipped, triangles clipped by four lines, lines by their
// end codes, a draw command a batch, and the vertices copied to a device buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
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

size_t BuiltVertexCount() {
    LayerWorld layer;
    AppendMixedItems(layer.images);
    ZQ::UILRebuildCache();
    ZQ::UILBuildVertexBuffers();
    return ZQ::UILBuiltVertices().size();
}

// The same count of vertices (what the layer built for the items) written plainly.
void ReservedVectorVertices(std::vector<ZQ::UILVertex>& vertices, size_t count) {
    vertices.clear();
    for (size_t i = 0; i < count; ++i) {
        ZQ::UILVertex v;
        v.x = float(i) * 0.001f - 1.0f, v.y = 0.5f, v.u = v.v = v.u2 = v.v2 = 0.25f;
        v.color = uint32_t(i);
        vertices.push_back(v);
    }
    benchmark::DoNotOptimize(vertices.data());
}

void BM_ReservedVectorVertices(benchmark::State& state) {
    const size_t count = BuiltVertexCount();
    std::vector<ZQ::UILVertex> vertices;
    vertices.reserve(count);
    for (auto _ : state) ReservedVectorVertices(vertices, count);
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ReservedVectorVertices)->Unit(benchmark::kMicrosecond);

// The build's job written plainly over the same 5000 items, kept in its own array: each item
// clipped to the screen and turned into vertices (a rectangle with its texture rectangle cut by
// the clip, a triangle cut by the clip's four lines, a line by its end codes), batches of
// triangles and of lines closed into draw commands, and the vertices copied to a device buffer.
struct FairPlainBuild {
    enum Kind : uint8_t { kSolid, kImage, kTriangle, kLine };
    struct Item {
        Kind kind;
        float x1, y1, x2, y2, x3, y3;  // a rectangle's corners, a triangle's three points, a line's ends
        float u1, v1, u2, v2;          // the texture rectangle in the atlas
        uint32_t color;
    };
    struct Command {
        bool lines;
        int32_t first, count;
    };
    struct Point {
        float x, y;
    };

    FairPlainBuild() {
        for (int i = 0; i < kItems; ++i) {
            const float x = float((i * 13) % 600), y = float((i * 7) % 400);
            const float u = float(i % 32) / 2048.0f, v = float(i % 16) / 1024.0f;
            switch (i % 4) {
                case 0: items.push_back({kSolid, x, y, x + 20, y + 10, 0, 0, au, av, au, av, 0xFF808080u}); break;
                case 1:
                    items.push_back({kImage, x, y, x + 16, y + 16, 0, 0, u, v, u + 16 / 2048.0f, v + 16 / 1024.0f, ~0u});
                    break;
                case 2: items.push_back({kTriangle, x, y, x + 30, y, x, y + 30, au, av, au, av, ~0u}); break;
                default: items.push_back({kLine, x + 40, y + 25, x, y, 0, 0, au, av, au, av, ~0u}); break;
            }
        }
        vertices.reserve(size_t(kItems) * 6);
        device.resize(size_t(kItems) * 6);
    }

    void Vertex(float x, float y, float u, float v, uint32_t color) {
        ZQ::UILVertex out;
        out.x = (x - 0.5f) * sx - 1.0f;
        out.y = (y - 0.5f) * sy - 1.0f;
        out.u = u, out.v = v;
        out.u2 = au, out.v2 = av;
        out.color = color;
        vertices.push_back(out);
    }
    void Open(bool lines) {
        if (open && openLines == lines) return;
        Close();
        open = true, openLines = lines, first = int32_t(vertices.size());
    }
    void Close() {
        const int32_t count = int32_t(vertices.size()) - first;
        if (open && count > 0) commands.push_back({openLines, first, count});
        open = false;
    }
    // The span [a, b] cut to [lo, hi], its texture coordinates [ta, tb] with it.
    static bool ClipSpan(float& a, float& b, float lo, float hi, float& ta, float& tb) {
        if (b <= lo || a >= hi || b <= a) return false;
        const float t0 = ta, span = tb - ta, width = b - a;
        if (a < lo) ta = t0 + span * (lo - a) / width, a = lo;
        if (b > hi) tb = t0 + span * (hi - a) / width, b = hi;
        return true;
    }
    void Rect(const Item& item) {
        float x1 = item.x1, x2 = item.x2, y1 = item.y1, y2 = item.y2;
        float u1 = item.u1, u2 = item.u2, v1 = item.v1, v2 = item.v2;
        if (!ClipSpan(x1, x2, 0, clipW, u1, u2) || !ClipSpan(y1, y2, 0, clipH, v1, v2)) return;
        Vertex(x1, y1, u1, v1, item.color), Vertex(x2, y2, u2, v2, item.color), Vertex(x2, y1, u2, v1, item.color);
        Vertex(x1, y1, u1, v1, item.color), Vertex(x1, y2, u1, v2, item.color), Vertex(x2, y2, u2, v2, item.color);
    }
    // One cut of a convex polygon by a line: keeps the points where side(p) >= 0.
    template <class Side>
    static size_t Cut(const Point* in, size_t n, Point* out, Side side) {
        size_t m = 0;
        for (size_t i = 0; i < n; ++i) {
            const Point p = in[i], q = in[(i + 1) % n];
            const float sp = side(p), sq = side(q);
            if (sp >= 0) out[m++] = p;
            if ((sp >= 0) != (sq >= 0)) {
                const float t = sp / (sp - sq);
                out[m++] = {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t};
            }
        }
        return m;
    }
    void Triangle(const Item& item) {
        Point a[8] = {{item.x1, item.y1}, {item.x2, item.y2}, {item.x3, item.y3}}, b[8];
        size_t n = Cut(a, 3, b, [](Point p) { return p.x; });
        n = Cut(b, n, a, [this](Point p) { return clipW - p.x; });
        n = Cut(a, n, b, [](Point p) { return p.y; });
        n = Cut(b, n, a, [this](Point p) { return clipH - p.y; });
        for (size_t i = 1; i + 1 < n; ++i)
            for (const Point& p : {a[0], a[i], a[i + 1]}) Vertex(p.x, p.y, au, av, item.color);
    }
    uint32_t Code(float x, float y) const {
        return (x < 0 ? 1u : x > clipW ? 2u : 0u) | (y < 0 ? 4u : y > clipH ? 8u : 0u);
    }
    void Line(const Item& item) {
        float x0 = item.x1, y0 = item.y1, x1 = item.x2, y1 = item.y2;
        uint32_t c0 = Code(x0, y0), c1 = Code(x1, y1);
        while (c0 | c1) {
            if (c0 & c1) return;
            const uint32_t out = c0 ? c0 : c1;
            float x, y;
            if (out & 8) x = x0 + (x1 - x0) * (clipH - y0) / (y1 - y0), y = clipH;
            else if (out & 4) x = x0 + (x1 - x0) * (0 - y0) / (y1 - y0), y = 0;
            else if (out & 2) y = y0 + (y1 - y0) * (clipW - x0) / (x1 - x0), x = clipW;
            else y = y0 + (y1 - y0) * (0 - x0) / (x1 - x0), x = 0;
            if (out == c0) x0 = x, y0 = y, c0 = Code(x0, y0);
            else x1 = x, y1 = y, c1 = Code(x1, y1);
        }
        Vertex(x0, y0, au, av, item.color);
        Vertex(x1, y1, au, av, item.color);
    }

    void Build() {
        vertices.clear();
        commands.clear();
        open = false;
        first = 0;
        for (const Item& item : items) {
            Open(item.kind == kLine);
            switch (item.kind) {
                case kSolid:
                case kImage: Rect(item); break;
                case kTriangle: Triangle(item); break;
                case kLine: Line(item); break;
            }
        }
        Close();
        std::memcpy(device.data(), vertices.data(), vertices.size() * sizeof(ZQ::UILVertex));
        benchmark::DoNotOptimize(device.data());
        benchmark::DoNotOptimize(commands.data());
    }

    static constexpr float clipW = 1024, clipH = 768, sx = 2.0f / 1024, sy = 2.0f / 768;
    static constexpr float au = 1.0f / 2048, av = 1.0f / 1024;
    std::vector<Item> items;
    std::vector<ZQ::UILVertex> vertices, device;
    std::vector<Command> commands;
    bool open = false, openLines = false;
    int32_t first = 0;
};

// The layer's build, the old plain loop and the fair plain build, one round of each per iteration,
// timed by this thread's processor time. ratio is engine / fair plain, old_ratio engine / old plain.
void BM_UILBuildVertexBuffersFairRatio(benchmark::State& state) {
    const size_t count = BuiltVertexCount();
    std::vector<ZQ::UILVertex> plainVertices;
    plainVertices.reserve(count);
    FairPlainBuild fair;
    LayerWorld layer;
    AppendMixedItems(layer.images);
    ZQ::UILRebuildCache();
    double engineNs = 0, oldNs = 0, fairNs = 0;
    for (auto _ : state) {
        const double t0 = bench::ThreadNanos();
        ZQ::UILSetVerticesDirty();
        ZQ::UILBuildVertexBuffers();
        benchmark::DoNotOptimize(ZQ::UILBuiltVertices().data());
        const double t1 = bench::ThreadNanos();
        ReservedVectorVertices(plainVertices, count);
        const double t2 = bench::ThreadNanos();
        fair.Build();
        const double t3 = bench::ThreadNanos();
        engineNs += t1 - t0;
        oldNs += t2 - t1;
        fairNs += t3 - t2;
    }
    const double rounds = double(state.iterations());
    state.counters["vertices"] = double(ZQ::UILBuiltVertices().size());
    state.counters["fair_vertices"] = double(fair.vertices.size());
    state.counters["fair_commands"] = double(fair.commands.size());
    state.counters["engine_us"] = engineNs / rounds * 1e-3;
    state.counters["old_plain_us"] = oldNs / rounds * 1e-3;
    state.counters["fair_plain_us"] = fairNs / rounds * 1e-3;
    state.counters["old_ratio"] = oldNs > 0 ? engineNs / oldNs : 0;
    state.counters["ratio"] = fairNs > 0 ? engineNs / fairNs : 0;
}
BENCHMARK(BM_UILBuildVertexBuffersFairRatio)->Unit(benchmark::kMicrosecond);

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
