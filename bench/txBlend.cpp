// BlendImages of a 512 x 512 target with four layers (an opaque TGA, a transparent one, a mixed one
// and an rledxt5 image with empty and opaque blocks) against one libsquish compression of the final
// image at the same fit. Untouched and opaque blocks are copied in compressed form, so the blend
// compresses the bottom once and again only the blocks a mixed layer left on top. Real time:
// libsquish compresses a whole image on several threads, the blend one block at a time on one.
#include <benchmark/benchmark.h>

#include <squish.h>

#include <string>
#include <vector>

#include "BenchShaders.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/Texture/txBlend.h"

namespace {

constexpr uint32_t kEdge = 512;

void Append32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}

// A top-down 32-bit TGA whose pixels come from f(x, y) as B, G, R, A.
template <class F>
std::string TGA(F f) {
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = char(kEdge & 0xFF), out[13] = char(kEdge >> 8), out[14] = char(kEdge & 0xFF), out[15] = char(kEdge >> 8);
    out[16] = 32, out[17] = 0x28;
    for (uint32_t y = 0; y < kEdge; ++y)
        for (uint32_t x = 0; x < kEdge; ++x) {
            const uint32_t p = f(x, y);
            Append32(out, p);
        }
    return out;
}

// Every other block empty, the rest fully opaque literal blocks.
std::string HalfEmptyRle() {
    std::string out;
    for (uint32_t v : {ZQ::kRleDxt5Magic, 0u, kEdge, kEdge}) Append32(out, v);
    for (uint32_t row = 0; row < kEdge / 4; ++row)
        for (uint32_t pair = 0; pair < kEdge / 8; ++pair) {
            Append32(out, 0x01010000);
            out += std::string(16, char(0xFF));
        }
    return out;
}

uint32_t OpaquePixel(uint32_t x, uint32_t y) { return 0xFF000000u | ((x * 7919u + y * 104729u) & 0xFFFFFF); }

struct BlendScene {
    BenchShaders::ShaderWorld world;
    std::vector<int32_t> handles;
    ZQ::TextureId target = ZQ::kNoTexture;

    BlendScene() {
        ZQ::TextureManager* textures = ZQ::TextureManager::Create(false);
        textures->SetDevice(world.Device());
        world.Write("b/opaque.tga", TGA(OpaquePixel));
        world.Write("b/clear.tga", TGA([](uint32_t, uint32_t) { return 0x00808080u; }));
        world.Write("b/mixed.tga", TGA([](uint32_t x, uint32_t y) { return uint32_t((x + y) & 0xFF) << 24 | 0x2040C0u; }));
        world.Write("b/half.rledxt5", HalfEmptyRle());
        for (const char* name : {"b/opaque.tga", "b/clear.tga", "b/mixed.tga", "b/half.rledxt5"})
            handles.push_back(ZQ::CreateBlendImage(name));
        target = ZQ::CreateSynthTexture(kEdge, kEdge, D3D9::Format::DXT5, false);
        ZQ::ProcessSynthQueue();
    }
    ~BlendScene() {
        ZQ::DestroySynthTexture(target);
        ZQ::ProcessSynthQueue();
        ZQ::DestroyAllBlendImages();
        ZQ::TextureManager::Destroy();
    }
};

void BM_BlendImagesFourLayers(benchmark::State& state) {
    BlendScene scene;
    for (auto _ : state)
        if (ZQ::BlendImages(scene.target, 60, scene.handles)) state.SkipWithError("blend failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kEdge * kEdge * 4);
}
BENCHMARK(BM_BlendImagesFourLayers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SquishCompressOnce(benchmark::State& state) {
    std::vector<uint8_t> rgba(size_t(kEdge) * kEdge * 4);
    // The opaque layer's pixels: the same colour spread the blend compresses.
    for (uint32_t y = 0; y < kEdge; ++y)
        for (uint32_t x = 0; x < kEdge; ++x) {
            const uint32_t p = OpaquePixel(x, y);
            uint8_t* d = rgba.data() + (size_t(y) * kEdge + x) * 4;
            d[0] = uint8_t(p >> 16), d[1] = uint8_t(p >> 8), d[2] = uint8_t(p), d[3] = 255;
        }
    std::vector<uint8_t> blocks(size_t(kEdge) * kEdge);
    for (auto _ : state) {
        squish::CompressImage(rgba.data(), kEdge, kEdge, blocks.data(),
                              squish::kDxt5 | squish::kWeightColourByAlpha | squish::kColourClusterFit);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kEdge * kEdge * 4);
}
BENCHMARK(BM_SquishCompressOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
