// The texture manager's hot paths against the least the same work takes:
// - GetTexture and GetTextureRemap over 10^5 ids (a third loaded, a third packed in an atlas, a
//   third missing) against a vector lookup of texture and rectangle under the same kind of lock;
// - ResolveFileName of 10^4 names that stand for listed siblings in a 10^5-name texture list,
//   against the same two probes of a bare unordered_set;
// - the normal-map compressor against libsquish's DXT5 compressor on the same pixels (bytes are
//   source pixel bytes).
#include <benchmark/benchmark.h>

#include <squish.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "BenchShaders.h"
#include "QAR/crString.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/Texture/txNormalMap.h"

namespace {

// Sets up texture ids, file names and pixels outside the timed loops, then times each engine path
// next to a simpler equivalent that works on the same input. The two lookup benchmarks each build
// a TextureScene, which creates the global texture manager and destroys it again, so only one
// scene may live at a time. The name benchmarks share ListedNames and the compressors share
// NormalPixels. Both sides of a pair count the same items or bytes per pass, which makes their
// rates directly comparable.
constexpr int kIds = 100000;

void Append32(std::string& s, uint32_t v) {
    // Writes the lowest byte first whatever the host's byte order: 124 becomes 7C 00 00 00.
    for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}

std::string HeaderOnlyDDS() {
    std::string h(128, '\0');
    h.replace(0, 4, "DDS ");
    std::string fields;
    for (uint32_t v : {124u, 0x1007u, 4u, 4u, 8u, 0u, 1u}) Append32(fields, v);
    // The seven fields take 28 bytes and replace exactly 28, so the header stays 128 bytes long
    // and the fixed offsets below still hold.
    h.replace(4, fields.size(), fields);
    h[76] = 32;
    h[80] = 4;
    h.replace(84, 4, "DXT1");
    // One 4 x 4 DXT1 block is 8 bytes, so the file is 136 bytes and complete despite the
    // function's name.
    return h + std::string(8, '\0');
}

// The manager with the three kinds of ids, every one looked at once so that loading is behind.
struct TextureScene {
    BenchShaders::ShaderWorld world;
    std::vector<ZQ::TextureId> ids;

    TextureScene() {
        world.Write("b/one.dds", HeaderOnlyDDS());
        world.Write("Textures/S/sheet.dds", HeaderOnlyDDS());
        std::string index = "SLTA";
        Append32(index, 1);
        // Each entry is a length and a name, a length and the sheet's name (9 characters), then
        // four floats as raw bits. The 33333 entries are a/0.tga to a/33332.tga, just the names
        // that the load loop below asks for.
        for (int i = 0; i < kIds / 3; ++i) {
            const std::string name = "a/" + std::to_string(i) + ".tga";
            Append32(index, uint32_t(name.size()));
            index += name;
            Append32(index, 9);
            index += "sheet.dds";
            for (float f : {0.0f, 0.0f, 0.5f, 0.5f}) {
                uint32_t bits = 0;
                std::memcpy(&bits, &f, 4);
                Append32(index, bits);
            }
        }
        world.Write("Textures/S/index.bin", index);
        // The setting names the folder just written under Textures, so both must be in place
        // before LoadAtlases.
        ZQ::Vars::zq_TextureSet.Set("S");
        ZQ::TextureManager* textures = ZQ::TextureManager::Create(false);
        textures->SetDevice(world.Device());
        textures->LoadAtlases();
        // Exactly one id is added per step, so i runs from 0 to 99999: 33334 loaded ids, 33333
        // packed and 33333 missing, interleaved so that neighbouring lookups take different paths.
        for (int i = 0; ids.size() < size_t(kIds); ++i) {
            switch (i % 3) {
            case 0: ids.push_back(textures->LoadNew("b/one.dds")); break;
            case 1: ids.push_back(textures->LoadTexture(0, ("a/" + std::to_string(i / 3) + ".tga").c_str())); break;
            default: ids.push_back(textures->LoadTexture(0, ("m/" + std::to_string(i / 3) + ".tga").c_str())); break;
            }
        }
        for (ZQ::TextureId id : ids) (void)textures->GetTexture(id);
    }
    ~TextureScene() {
        // The destructor body runs before the members are destroyed, so the manager goes while the
        // world and its device still exist.
        ZQ::TextureManager::Destroy();
        ZQ::Vars::zq_TextureSet.Set("");
    }
};

void BM_GetTextureAndRemap(benchmark::State& state) {
    TextureScene scene;
    ZQ::TextureManager* textures = ZQ::TextureManager::Get();
    for (auto _ : state) {
        for (ZQ::TextureId id : scene.ids) {
            benchmark::DoNotOptimize(textures->GetTexture(id));
            benchmark::DoNotOptimize(textures->GetTextureRemap(id));
        }
    }
    // An item is one id with both lookups, as in BM_VectorLookupUnderLock.
    state.SetItemsProcessed(int64_t(state.iterations()) * kIds);
}
BENCHMARK(BM_GetTextureAndRemap)->Unit(benchmark::kMillisecond);

void BM_VectorLookupUnderLock(benchmark::State& state) {
    TextureScene scene;
    ZQ::TextureManager* textures = ZQ::TextureManager::Get();
    std::vector<D3D9::IBaseTexture*> table;
    std::vector<D3D9::Vec4> rects;
    for (ZQ::TextureId id : scene.ids) {
        // Filled in load order but later indexed by id, so this relies on the ids running from 0
        // to kIds - 1 in that order.
        table.push_back(textures->GetTexture(id));
        rects.push_back(textures->GetTextureRemap(id));
    }
    QAR::CriticalSection& lock = ZQ::TextureLock();
    for (auto _ : state) {
        for (ZQ::TextureId id : scene.ids) {
            {
                // The inner block releases the lock before the second lookup takes it again,
                // giving two acquisitions per id to stand against two separate manager calls.
                QAR::ScopedLock held(lock);
                benchmark::DoNotOptimize(table[size_t(id)]);
            }
            QAR::ScopedLock held(lock);
            benchmark::DoNotOptimize(rects[size_t(id)]);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kIds);
}
BENCHMARK(BM_VectorLookupUnderLock)->Unit(benchmark::kMillisecond);

// Names "k/<i>.tga" whose ".dds" siblings are listed.
struct ListedNames {
    std::vector<QAR::StrID> listed, asked;
    ListedNames() {
        for (int i = 0; i < kIds; ++i) listed.emplace_back("k/" + std::to_string(i) + ".dds");
        // The step is 100000 / 10000 = 10, so the names asked are k/0.tga, k/10.tga and so on to
        // k/99990.tga. No .tga name is listed itself.
        for (int i = 0; i < kIds; i += kIds / 10000) asked.emplace_back("k/" + std::to_string(i) + ".tga");
    }
};

void BM_ResolveFileName(benchmark::State& state) {
    BenchShaders::ShaderWorld world;
    ListedNames names;
    ZQ::CTextureLowLevel table;
    // The table is filled before timing starts, so only the resolving is measured.
    for (QAR::StrID name : names.listed) table.AddKnownFile(name);
    for (auto _ : state)
        for (QAR::StrID name : names.asked) benchmark::DoNotOptimize(table.ResolveFileName(name));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.asked.size()));
}
BENCHMARK(BM_ResolveFileName)->Unit(benchmark::kMicrosecond);

void BM_BareSetTwoProbes(benchmark::State& state) {
    ListedNames names;
    std::unordered_set<std::string> set;
    for (QAR::StrID name : names.listed) set.emplace(name.c_str());
    std::string candidate;
    for (auto _ : state) {
        for (QAR::StrID name : names.asked) {
            // Misses each time, since only .dds names are in the set. The key type is std::string,
            // so a temporary string is built for this probe.
            benchmark::DoNotOptimize(set.count(name.c_str()));
            // Drops the last three characters and keeps the dot: k/10.tga becomes k/10.dds, which
            // the next probe finds. The string is reused so that its buffer is too.
            candidate.assign(name.View().substr(0, name.View().size() - 3)).append("dds");
            benchmark::DoNotOptimize(set.count(candidate));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.asked.size()));
}
BENCHMARK(BM_BareSetTwoProbes)->Unit(benchmark::kMicrosecond);

// A 512 x 512 normal map of varied directions, as B, G, R, A.
std::vector<uint8_t> NormalPixels() {
    std::vector<uint8_t> pixels(512 * 512 * 4);
    for (size_t i = 0; i < 512 * 512; ++i) {
        // Blue stays within 200..254, while green and red cover the whole byte range.
        pixels[4 * i + 0] = uint8_t(200 + (i * 7) % 55);
        pixels[4 * i + 1] = uint8_t((i * 13) % 256);
        // i / 512 is the row, so red shifts by 3 from one row to the next: it starts at 0 in row 0
        // and at 3 in row 1.
        pixels[4 * i + 2] = uint8_t((i / 512 * 3 + i) % 256);
        pixels[4 * i + 3] = 255;
    }
    return pixels;
}

void BM_NormalMapLevel(benchmark::State& state) {
    const std::vector<uint8_t> pixels = NormalPixels();
    // 128 x 128 blocks of 16 bytes make exactly 262144 bytes; one row of blocks is 128 * 16 = 2048
    // bytes, the pitch passed below.
    std::vector<uint8_t> blocks(512 * 512);
    for (auto _ : state) {
        ZQ::EncodeNormalMapLevel(pixels.data(), 512, 512, 4, true, blocks.data(), 128 * 16);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_NormalMapLevel)->Unit(benchmark::kMillisecond);

void BM_SquishDXT5(benchmark::State& state) {
    const std::vector<uint8_t> pixels = NormalPixels();
    std::vector<uint8_t> blocks(512 * 512);
    for (auto _ : state) {
        squish::CompressImage(pixels.data(), 512, 512, blocks.data(), int(state.range(0)));
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
// The argument goes to squish unchanged as its flags: the same format with the quicker range fit,
// then with the slower, more thorough cluster fit.
BENCHMARK(BM_SquishDXT5)
    ->Arg(squish::kDxt5 | squish::kColourRangeFit)
    ->Arg(squish::kDxt5 | squish::kColourClusterFit)
    ->Unit(benchmark::kMillisecond);

}  // namespace
