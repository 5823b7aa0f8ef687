// The shader cache in a temporary folder: keys to shaders under the renderer's settings, the pack
// of compiled effects across runs (named by the includes, indexed by source and binary digests),
// sharing of identical compiled bytes, companions, the error-effect fallback and the device-thread
// rule, a disk that fills up; on the OpenGL back end, a GLSL error's fallback.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/D3D9/d3dGLEffect.h"
#include "QAR/crProfile.h"
#include "QAR/crString.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Shader/reGrannyVF.h"
#include "Platform/D3D9/d3dEffect.h"
#include "ZQ/Shader/reShaderCache.h"
#include "support/LogCapture.h"
#include "support/MemoryFileSystem.h"
#include "support/NativeRoot.h"

using namespace ZQ;
using QAR::RCPtr;
using ZQTest::IntVarScope;

namespace {

// The include ties this effect to common.fh. It does not declare UseSelfForShadowAndZPass, so no
// companions are made for it.
constexpr char kEffect[] = "#include \"common.fh\"\nfloat4x4 World;\ntechnique T { pass P { } }\n";
// The int parameter asks for companion shaders. Shadow exists only under RT_SHADOWMAP, so finding
// it proves that a companion was compiled with that define.
constexpr char kCompanionEffect[] =
    "int UseSelfForShadowAndZPass = 1;\n#ifdef RT_SHADOWMAP\nfloat Shadow;\n#endif\ntechnique T { pass P { } }\n";

// A read error is reported without ending the test, and the caller then gets whatever text was
// read, possibly none.
std::string ReadPackFile(QAR::IFileSystem* pack, const char* name) {
    std::string text;
    EXPECT_EQ(ReadShaderFile(pack, name, text), nullptr) << name;
    return text;
}

// Replaces a file of the pack. The size is set before the bytes are written. A failed ASSERT
// leaves just this helper, not the calling test.
void WritePackFile(QAR::IFileSystem* pack, const std::string& name, const std::string& bytes) {
    RCPtr<QAR::IBlock> block;
    ASSERT_EQ(pack->Open(block, name.c_str(), QAR::OpenNewFile), nullptr);
    ASSERT_EQ(block->SetSize(uint32_t(bytes.size())), nullptr);
    ASSERT_EQ(block->Write(0, bytes.data(), uint32_t(bytes.size())), nullptr);
}

// Each test plays one or more runs of the game on one file root. Run makes a fresh cache each
// time, so whatever a later run finds without compiling must have come from the pack on disk.
// OpenPack looks into that pack, or damages it, between runs.
class ShaderCacheTest : public ZQTest::DeviceTest {
protected:
    // The globals need the device, so the base class goes first. The files written here are the
    // include, the fallback effect and the effect that most tests ask for.
    void SetUp() override {
        DeviceTest::SetUp();
        InitShaderGlobals(device);
        Write("shaders/common.fh", "float Common;\n");
        Write("shaders/ZQ/ErrorShader.fx", "float Error;\ntechnique E { pass P { } }\n");
        Write("shaders/obj.fx", kEffect);
    }
    void TearDown() override {
        InitShaderGlobals(nullptr);
        DeviceTest::TearDown();
    }
    void Write(const std::string& path, const std::string& text) { root.dir.Write(path, text); }

    // Reads a running total kept by a timing hook. The hook may not exist before the first
    // compilation, which counts as 0. Only differences between two readings mean something, since
    // the total goes on across caches.
    static uint32_t Compiles() {
        const QAR::TimingHook* hook = QAR::FindTimingHook("Shader :: CompileEffect");
        return hook ? hook->calls.load() : 0;
    }
    // Parses the form file|DEFINE|DEFINE. The tests write x in the first place because the file is
    // handed to GetShader separately.
    static ShaderDesc Desc(const char* text) {
        ShaderDesc d;
        EXPECT_TRUE(ParseShaderKey(text, d)) << text;
        return d;
    }
    // One run of the game: a cache made, used and written back. Answers the compilations it did.
    uint32_t Run(const std::function<void(ShaderCache&)>& use) {
        const uint32_t before = Compiles();
        ShaderCache cache;
        cache.UpdateHardwareFlags();
        // Kept beyond the life of the cache, because OpenPack needs the name after the run.
        packName = cache.GetPackName();
        use(cache);
        // The count is taken before the local cache is destroyed, and the cache is gone by the
        // time the caller goes on, so the pack can then be opened again.
        return Compiles() - before;
    }
    static void Get(ShaderCache& cache, const char* file, const char* key = "x|DIFFUSEMAP") {
        RCPtr<Shader> s;
        EXPECT_TRUE(cache.GetShader(s, file, Desc(key), true)) << file << key;
        // Fatal, unlike the check before it, because the next line dereferences the shader.
        ASSERT_TRUE(s);
        EXPECT_NE(s->GetEffect(), nullptr);
    }
    // The cache pack of the last run, opened as the cache opens it.
    RCPtr<QAR::IFileSystem> OpenPack() {
        // Three layers, opened from the outside in: the container file, the block pool inside it,
        // and the file system inside the pool.
        RCPtr<QAR::IBlock> container;
        RCPtr<QAR::IPool> pool;
        RCPtr<QAR::IFileSystem> pack;
        const std::string path = "AppData/ShaderCache/" + packName + ".zpk";
        // Opened for writing as well, since some tests change files in the pack.
        EXPECT_EQ(QAR::FSOpen(container, path.c_str(), QAR::OpenRead | QAR::OpenWrite), nullptr) << path;
        EXPECT_EQ(QAR::OpenBlockPool(pool, container.Get()), nullptr);
        EXPECT_EQ(QAR::CreatePackFS(pack, pool.Get()), nullptr);
        return pack;
    }
    TestSupport::ScopedNativeRoot root;
    std::string packName;
};

// The first run compiles once for two requests of one key. The second run has a new cache with
// nothing in memory and still compiles nothing.
TEST_F(ShaderCacheTest, ASecondRunCompilesNothing) {
    EXPECT_EQ(Run([](ShaderCache& c) {
                  Get(c, "shaders/obj.fx");
                  Get(c, "shaders/obj.fx");  // a hit
                  EXPECT_EQ(c.GetShaderCount(), 1u);
              }),
              1u);
    EXPECT_EQ(packName.size(), 32u);
    EXPECT_TRUE(root.dir.Exists("AppData/ShaderCache/" + packName + ".zpk"));
    {
        RCPtr<QAR::IFileSystem> pack = OpenPack();
        const std::string binary = ReadPackFile(pack.Get(), "binary.idx");
        // A single line: a field of 32 characters, a separator, a second field of 32 characters
        // and the line end, 66 bytes in all.
        ASSERT_EQ(binary.size(), 32u + 1 + 32 + 1);
        // The second field starts at character 33 and is also the name of the pack file that holds
        // the compiled bytes.
        EXPECT_TRUE(pack->Exists(binary.substr(33, 32).c_str()));
        EXPECT_NE(ReadPackFile(pack.Get(), "source.idx").find("shaders/obj.fx|"), std::string::npos);
    }
    EXPECT_EQ(Run([](ShaderCache& c) { Get(c, "shaders/obj.fx"); }), 0u);
}

TEST_F(ShaderCacheTest, AnIncludeEditStartsANewPackAnEffectEditOnlyItsKeys) {
    Write("shaders/other.fx", kEffect);
    const auto both = [](ShaderCache& c) {
        Get(c, "shaders/obj.fx");
        Get(c, "shaders/other.fx");
    };
    // Both files hold the same text, yet each is compiled once.
    EXPECT_EQ(Run(both), 2u);
    const std::string first = packName;
    Write("shaders/other.fx", std::string(kEffect) + "float Edited;\n");
    // Only the edited effect is compiled again, and the pack keeps its name.
    EXPECT_EQ(Run(both), 1u);
    EXPECT_EQ(packName, first);
    // No effect includes this new file. It still changes the name of the pack, so the next run
    // starts with an empty one and compiles both effects.
    Write("shaders/ZQ/deep.fh", "float Deep;\n");
    EXPECT_EQ(Run(both), 2u);
    EXPECT_NE(packName, first);
}

// Spoils the stored effect or its index entry in five ways. After each, one run must notice and
// compile again, and the run after that must find the pack whole.
TEST_F(ShaderCacheTest, AMissingOrDamagedCompiledFileIsCompiledAgain) {
    const auto get = [](ShaderCache& c) { Get(c, "shaders/obj.fx"); };
    struct Case {
        const char* what;
        std::function<void(QAR::IFileSystem*, const std::string& digest)> damage;
    };
    const Case cases[] = {
        {"deleted", [](QAR::IFileSystem* p, const std::string& d) { EXPECT_EQ(p->Delete(d.c_str()), nullptr); }},
        {"damaged", [](QAR::IFileSystem* p, const std::string& d) { WritePackFile(p, d, "FXLB?"); }},
        // Bytes that parse but are another effect's: the name is no longer their digest.
        {"changed", [](QAR::IFileSystem* p, const std::string& d) {
             // Compiled for real, so the bytes parse and only the comparison with the digest in
             // their name can expose them.
             const std::string other = "float Changed;\ntechnique T { pass P { } }\n";
             std::vector<uint8_t> bytes;
             ASSERT_EQ(D3D9::CompileEffect(other.data(), uint32_t(other.size()), nullptr, 0, nullptr, bytes, nullptr),
                       D3D9::Result::Ok);
             WritePackFile(p, d, std::string(bytes.begin(), bytes.end()));
         }},
        // Index values that are no digests are never taken as file names.
        {"index value", [](QAR::IFileSystem* p, const std::string&) {
             // Keeps the first 33 characters, which are the first field and its separator, and
             // puts a path where the digest belongs.
             const std::string index = ReadPackFile(p, "binary.idx");
             WritePackFile(p, "binary.idx", index.substr(0, 33) + "../../../AppData/x\n");
         }},
        {"index case", [](QAR::IFileSystem* p, const std::string&) {
             std::string index = ReadPackFile(p, "binary.idx");
             // Characters 33 to 64 are the digest. Written in upper case it no longer counts as
             // one.
             for (size_t i = 33; i < 65; ++i) index[i] = QAR::ToUpperAscii(index[i]);
             WritePackFile(p, "binary.idx", index);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case compiles here. Later cases find the pack that the case before left
        // repaired and compile nothing, hence at most one.
        EXPECT_LE(Run(get), 1u);
        {
            RCPtr<QAR::IFileSystem> pack = OpenPack();
            const std::string digest = ReadPackFile(pack.Get(), "binary.idx").substr(33, 32);
            c.damage(pack.Get(), digest);
            // Writes the damage out before the scope closes the pack and the next run opens it.
            ASSERT_EQ(pack->Flush(), nullptr);
        }
        EXPECT_EQ(Run(get), 1u);  // compiled and stored again
        EXPECT_EQ(Run(get), 0u);
    }
}

// The disk fills after the pack is opened: the compiled effect is still handed out, the failed
// store and the failed index write are logged, and the next run on a disk with room compiles the
// effect once more and keeps it.
TEST_F(ShaderCacheTest, AFullDiskCostsOnlyWhatCouldNotBeStored) {
    RCPtr<TestSupport::MemoryFileSystem> disk(new TestSupport::MemoryFileSystem);
    // Covers just the cache folder, so the shader sources still come from the ordinary root and
    // only the pack meets the full disk.
    ASSERT_EQ(root.dispatch->Mount(disk.Get(), "AppData/ShaderCache"), nullptr);
    const auto get = [](ShaderCache& c) { Get(c, "shaders/obj.fx"); };
    {
        TestSupport::LogCapture log;
        EXPECT_EQ(Run([&](ShaderCache& c) {
                      ASSERT_TRUE(c.HasPack());
                      // From here on there is no free byte. The pack is already open, so the
                      // failure hits the storing and not the opening.
                      disk->capacity = disk->Used();
                      get(c);
                  }),
                  1u);
        const std::string text = log.Text();
        EXPECT_NE(text.find("unable to load object"), std::string::npos) << text;
        EXPECT_NE(text.find("cannot write the cache pack"), std::string::npos) << text;
    }
    // With room again the effect is compiled once more, as nothing of it was kept, and the run
    // after that finds it.
    disk->capacity = UINT64_MAX;
    EXPECT_EQ(Run(get), 1u);
    EXPECT_EQ(Run(get), 0u);
}

TEST_F(ShaderCacheTest, IdenticalCompiledBytesShareOneEffect) {
    // The first round compiles, the second loads from the pack. Sharing must hold on both ways.
    for (int run = 0; run < 2; ++run) {
        Run([](ShaderCache& c) {
            RCPtr<Shader> a, b;
            ASSERT_TRUE(c.GetShader(a, "shaders/obj.fx", Desc("x|DIFFUSEMAP"), true));
            // The source never mentions this define, so both keys compile to the same bytes.
            ASSERT_TRUE(c.GetShader(b, "shaders/obj.fx", Desc("x|DIFFUSEMAP|UNUSED_DEFINE"), true));
            // Two keys stay two Shader objects, each with its own description. What they share is
            // the effect, and with it the queue index.
            EXPECT_NE(a.Get(), b.Get());
            EXPECT_EQ(a->GetEffect(), b->GetEffect());
            EXPECT_EQ(a->GetQueueIndex(), b->GetQueueIndex());
            // A define with no bit of its own is kept as text in the extras, with its leading bar.
            EXPECT_EQ(b->GetDesc().extras, QAR::StrID("|UNUSED_DEFINE"));
            EXPECT_EQ(c.GetInsertionCount(), 2u);
        });
    }
}

// The key asks for GLOSSMAP 2 and INST_METHOD 2, while the settings force gloss maps off and
// method 1. The shader's description must show the settings, not the request.
TEST_F(ShaderCacheTest, KeysCarryTheHardwareFlagsAndTheRenderersSettings) {
    ZQTest::IntVarScope soft(Vars::zq_SoftShadows, 1);
    ZQTest::IntVarScope linear(Vars::zq_UseLinearColor, 1);
    ZQTest::IntVarScope gloss(Vars::zq_ForceGlossMapsOff, 1);
    ZQTest::IntVarScope method(Vars::zq_InstancingMethod, 1);
    Run([](ShaderCache& c) {
        RCPtr<Shader> s;
        ASSERT_TRUE(c.GetShader(s, "shaders/obj.fx", Desc("x|DIFFUSEMAP|GLOSSMAP 2|INST_METHOD 2"), true));
        const ShaderDesc& d = s->GetDesc();
        EXPECT_EQ(d.hardware, GetShaderHardwareFlags());
        // DIFFUSEMAP is 0x1 and comes from the key; the other two bits are added by the settings.
        EXPECT_EQ(d.features, 0x1u | ShaderFeature::SOFTSHADOWS | ShaderFeature::LINEAR_COLOR);
        // The gloss request is gone, and the method from the settings, 1, stands in place of the
        // key's 2.
        EXPECT_EQ(d.geometry, 0x10000u);
        // Run has already updated the flags, so a second call finds no change and answers false.
        EXPECT_FALSE(c.UpdateHardwareFlags());
    });
    // The sm3 adapter: shader model 3; the class as detected.
    const uint16_t flags = GetShaderHardwareFlags();
    EXPECT_TRUE(flags & ShaderHardware::SM3);
    EXPECT_EQ((flags & ShaderHardware::GPU_DX9) != 0, GetGpuClass() == GpuClassDX9());
}

TEST_F(ShaderCacheTest, WithoutTheCacheNoPackIsTouched) {
    ZQTest::IntVarScope off(Vars::zq_UseShaderCache, 0);
    EXPECT_EQ(Run([](ShaderCache& c) { Get(c, "shaders/obj.fx"); }), 0u);  // compiled straight into an effect
    // The pack file is there, but both of its index files are empty.
    RCPtr<QAR::IFileSystem> pack = OpenPack();
    EXPECT_EQ(ReadPackFile(pack.Get(), "binary.idx"), "");
    EXPECT_EQ(ReadPackFile(pack.Get(), "source.idx"), "");
}

TEST_F(ShaderCacheTest, ExtensionsAndTheErrorEffect) {
    // The extension is compared without regard to case.
    Write("shaders/upper.FX", kEffect);
    Write("shaders/old.fxo", kEffect);
    Write("shaders/broken.fx", "float = ;\n");
    TestSupport::LogCapture log;
    Run([](ShaderCache& c) {
        Get(c, "shaders/upper.FX");
        RCPtr<Shader> s;
        // Shaders that cannot be built become the error effect, with the key's defines.
        ASSERT_TRUE(c.GetShader(s, "shaders/broken.fx", Desc("x|AO"), true));
        EXPECT_EQ(s->GetFile(), QAR::StrID("shaders/broken.fx"));
        // Only the error effect declares this parameter, so finding it shows which effect stands
        // behind the shader. The file name still is the one asked for.
        EXPECT_TRUE(s->GetParamHandle("Error", ParamKind::Float));
        EXPECT_EQ(s->GetDesc().features & 0x20, 0x20u);
        // Without an error effect a shader that cannot be built is a plain failure. The three
        // requests below fail for an unknown extension, for no extension and for a missing file.
        c.SetErrorShaderName(QAR::StrID());
        EXPECT_FALSE(c.GetShader(s, "shaders/old.fxo", Desc("x|AO"), true));
        EXPECT_FALSE(c.GetShader(s, "shaders/none", Desc("x|AO"), true));
        EXPECT_FALSE(c.GetShader(s, "shaders/missing.fx", Desc("x|AO"), true));
    });
    const std::string text = log.Text();
    EXPECT_NE(text.find("Unknown shader extension 'fxo'"), std::string::npos);
    EXPECT_NE(text.find("unable to load object shaders/none"), std::string::npos);
    EXPECT_NE(text.find("unable to load object shaders/missing.fx"), std::string::npos);
}

TEST_F(ShaderCacheTest, OffTheDeviceThreadOnlyExistingShadersAreHandedOut) {
    Run([](ShaderCache& c) {
        RCPtr<Shader> loaded;
        ASSERT_TRUE(c.GetShader(loaded, "shaders/obj.fx", Desc("x|DIFFUSEMAP"), true));
        // Both start with the wrong answer, so the test cannot pass unless the thread has set
        // them.
        bool hit = false, miss = true;
        std::thread other([&] {
            RCPtr<Shader> s;
            hit = c.GetShader(s, "shaders/obj.fx", Desc("x|DIFFUSEMAP"), true) && s.Get() == loaded.Get();
            miss = c.GetShader(s, "shaders/obj.fx", Desc("x|NORMALMAP"), true);
        });
        other.join();
        EXPECT_TRUE(hit);
        EXPECT_FALSE(miss);
        // The refused request leaves no entry behind, neither in the shader count nor in the
        // insertions.
        EXPECT_EQ(c.GetShaderCount(), 1u);
        EXPECT_EQ(c.GetInsertionCount(), 1u);
    });
}

// Runs once with the depth pass and once without. The shadow companion exists both times, the
// depth companion only with the pass switched on.
TEST_F(ShaderCacheTest, CompanionsOnlyForEffectsThatAskForThem) {
    Write("shaders/comp.fx", kCompanionEffect);
    for (int zpass : {1, 0}) {
        ZQTest::IntVarScope z(Vars::zq_EnableZPass, zpass);
        Run([zpass](ShaderCache& c) {
            RCPtr<Shader> s;
            ASSERT_TRUE(c.GetShader(s, "shaders/comp.fx", Desc("x|DIFFUSEMAP|NORMALMAP|STIPPLE"), true));
            Shader* shadow = s->GetShadowCompanion();
            ASSERT_NE(shadow, nullptr);
            // The companion keeps DIFFUSEMAP, loses NORMALMAP and STIPPLE, and gains RT_SHADOWMAP.
            // LINEAR_COLOR is masked out because a setting may add it to any key.
            EXPECT_EQ(shadow->GetDesc().features & ~ShaderFeature::LINEAR_COLOR,
                      ShaderFeature::RT_SHADOWMAP | ShaderFeature::DIFFUSEMAP);
            EXPECT_EQ(shadow->GetDesc().variant, 0);
            EXPECT_TRUE(shadow->GetParamHandle("Shadow", ParamKind::Float));
            // A companion has no shadow companion of its own, though it comes from the same file
            // that asks for them.
            EXPECT_EQ(shadow->GetShadowCompanion(), nullptr);
            EXPECT_EQ(s->GetDepthCompanion() != nullptr, zpass != 0);
            // The shader, its shadow companion and, with the depth pass, its depth companion.
            EXPECT_EQ(c.GetShaderCount(), zpass ? 3u : 2u);
            ASSERT_TRUE(c.GetShader(s, "shaders/obj.fx", Desc("x|DIFFUSEMAP"), true));
            EXPECT_EQ(s->GetShadowCompanion(), nullptr);
        });
    }
}

// The lists a shader-statistics run leaves under write/, and the ini naming the hardware words.
class ShaderPrecompileTest : public ShaderCacheTest {
protected:
    // The two .txt lists hold three different keys: one stands in both, and a.txt also has CRLF
    // ends and a blank line. The .log file must be passed over, or its NORMALMAP key would raise
    // the count. The ini has no path_3, which is the gap that keeps path_4 from being read.
    void SetUp() override {
        ShaderCacheTest::SetUp();
        Write("shaders/other.fx", kEffect);
        Write("write/stats/a.txt", "shaders/obj.fx|DIFFUSEMAP\r\n\r\nshaders/other.fx|AO\n");
        Write("write/stats/b.txt", "shaders/obj.fx|DIFFUSEMAP\nshaders/obj.fx\n");
        Write("write/stats/skip.log", "shaders/other.fx|NORMALMAP\n");
        Write("shaders.ini", "[Precompile]\npath_1=x\npath_2=x|GPU_DX81\npath_4=x|SM3|GPU_DX9\n");
    }
    using Target = ZQTest::StrVarScope;
};

TEST_F(ShaderPrecompileTest, BuildsEveryListedKeyForEveryHardwareWordUpToTheFirstGap) {
    Target target(Vars::config_ShaderStatsTarget, "stats");
    TestSupport::LogCapture log;
    Run([](ShaderCache& c) {
        const uint16_t device = c.GetHardwareFlags();
        ASSERT_EQ(c.Precompile("shaders.ini"), nullptr);
        // Precompiling changes the cache's hardware word for each path of the ini and must put the
        // device's own word back.
        EXPECT_EQ(c.GetHardwareFlags(), device);
        // Three keys (one listed twice) for the device and for GPU_DX81; path_4 is past the gap.
        EXPECT_EQ(c.GetShaderCount(), 6u);
        RCPtr<Shader> s;
        for (uint16_t hw : {device, uint16_t(ShaderHardware::GPU_DX81)}) {
            c.SetHardwareFlags(hw);
            // The key of other.fx|AO written out: 0x20 is AO, and the last word is the hardware
            // under test.
            EXPECT_TRUE(c.LookupOrLoad({"shaders/other.fx", {QAR::StrID(), 0x20, 0x20000, 0, hw}}, s, false)) << hw;
        }
    });
    EXPECT_NE(log.Text().find("shader compilation finished in 0 seconds"), std::string::npos);
}

// Without a target the ini is not even opened, so a missing one is no error and nothing is logged.
TEST_F(ShaderPrecompileTest, NothingWithoutATargetAndErrorsOfItsInputs) {
    {
        TestSupport::LogCapture log;
        Run([](ShaderCache& c) {
            EXPECT_EQ(c.Precompile("missing.ini"), nullptr);
            EXPECT_EQ(c.GetShaderCount(), 0u);
        });
        EXPECT_EQ(log.Text().find("shader compilation"), std::string::npos);
    }
    {
        Target target(Vars::config_ShaderStatsTarget, "stats");
        Run([](ShaderCache& c) {
            // With a target set, the same missing ini is an error.
            EXPECT_EQ(c.Precompile("missing.ini"), QAR::Err::FileNotFound);
            EXPECT_EQ(c.GetShaderCount(), 0u);
        });
    }
    // Here the ini is good, but there is no folder of lists with this name under write/.
    Target target(Vars::config_ShaderStatsTarget, "none");
    Run([](ShaderCache& c) { EXPECT_NE(c.Precompile("shaders.ini"), nullptr); });
}

// A request is only noted and is carried out by the next RunRequestedPrecompile. Two requests
// before that count as one, and running it uses the request up.
TEST_F(ShaderPrecompileTest, ARequestRunsOnceOnTheNextFrame) {
    Target target(Vars::config_ShaderStatsTarget, "stats");
    Run([](ShaderCache& c) {
        EXPECT_FALSE(RunRequestedPrecompile(c));
        RequestShaderPrecompile();
        RequestShaderPrecompile();
        EXPECT_TRUE(RunRequestedPrecompile(c));
        EXPECT_EQ(c.GetShaderCount(), 6u);
        EXPECT_FALSE(RunRequestedPrecompile(c));
    });
}

TEST_F(ShaderCacheTest, ReloadAllKeepsEachShaderObjectAndItsQueueIndex) {
    // Differs from obj.fx, so it compiles to other bytes and gets an effect and a queue index of
    // its own.
    Write("shaders/other.fx", std::string(kEffect) + "float Other;\n");
    Run([this](ShaderCache& c) {
        RCPtr<Shader> a, b;
        ASSERT_TRUE(c.GetShader(a, "shaders/obj.fx", Desc("x|DIFFUSEMAP"), true));
        ASSERT_TRUE(c.GetShader(b, "shaders/other.fx", Desc("x|DIFFUSEMAP"), true));
        EXPECT_FALSE(b->GetParamHandle("Edited", ParamKind::Float));
        Write("shaders/other.fx", std::string(kEffect) + "float Edited;\n");
        // Emptied before the reload, so that it cannot be answered from entries made before the
        // edit.
        c.ClearIndexes();
        c.ReloadAll();
        RCPtr<Shader> again;
        ASSERT_TRUE(c.GetShader(again, "shaders/other.fx", Desc("x|DIFFUSEMAP"), true));
        // The reload swaps the effect inside the existing object. Holders of the old pointer see
        // the edited effect, as the parameter below shows, and the queue indexes stay 0 and 1.
        EXPECT_EQ(again.Get(), b.Get());
        EXPECT_EQ(b->GetQueueIndex(), 1);
        EXPECT_EQ(a->GetQueueIndex(), 0);
        EXPECT_TRUE(b->GetParamHandle("Edited", ParamKind::Float));
        EXPECT_TRUE(a->GetEffect());
        EXPECT_EQ(c.GetShaderCount(), 2u);
    });
}

TEST_F(ShaderCacheTest, TheWarmUpDrawsOneTriangleForEachKeyWithAVertexFormat) {
    TestSupport::LogCapture log;
    Run([this](ShaderCache& c) {
        // With no keys in the cache the load is done as soon as it begins.
        const std::unique_ptr<QAR::IProgressiveLoad> empty = c.CreatePrecacheLoad();
        empty->Begin();
        EXPECT_TRUE(empty->IsDone());
        // VNUV names a vertex format, so this key can be drawn. The next key names none.
        Get(c, "shaders/obj.fx", "x|DIFFUSEMAP|VNUV");
        Get(c, "shaders/obj.fx", "x|DIFFUSEMAP");
        control->SetLogging(true);
        // Earlier draws are dropped, so that the log holds those of the warm-up alone.
        control->ClearDraws();
        const std::unique_ptr<QAR::IProgressiveLoad> load = c.CreatePrecacheLoad();
        load->Begin();
        int steps = 0;
        // The limit of 10 ends the loop even if the load never reports that it is done.
        for (; !load->IsDone() && steps < 10; ++steps) EXPECT_TRUE(load->Step());
        load->Finish();
        // One step for each key, also for the one that draws nothing.
        EXPECT_EQ(steps, 2);
        EXPECT_EQ(c.GetShaderCount(), 2u);  // every key was already there
        const std::vector<D3D9::DrawRecord>& draws = control->Draws();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].kind, D3D9::DrawKind::PrimitiveFromMemory);
        EXPECT_EQ(draws[0].primitiveCount, 1u);
        ASSERT_EQ(draws[0].streams.size(), 1u);
        // The stride is the packed one of the format found as NUV, the define without its leading
        // V.
        EXPECT_EQ(draws[0].streams[0].stride, GrannyVF_Get(uint32_t(GrannyVF_FindByName("NUV"))).packedStride);
        control->SetLogging(false);
    });
    EXPECT_NE(log.Text().find("shader precache done"), std::string::npos);
}

// UpdateHardwareFlags answers true once for each change of the setting. The new setting changes
// the key, so the same request gives a different shader.
TEST_F(ShaderCacheTest, AChangedSoftShadowSettingIsReportedOnceAndGivesNewKeys) {
    Run([](ShaderCache& c) {
        RCPtr<Shader> before, after;
        ASSERT_TRUE(c.GetShader(before, "shaders/obj.fx", Desc("x|DIFFUSEMAP"), true));
        EXPECT_FALSE(c.UpdateHardwareFlags());
        {
            ZQTest::IntVarScope soft(Vars::zq_SoftShadows, 1);
            EXPECT_TRUE(c.UpdateHardwareFlags());
            EXPECT_FALSE(c.UpdateHardwareFlags());
            ASSERT_TRUE(c.GetShader(after, "shaders/obj.fx", Desc("x|DIFFUSEMAP"), true));
        }
        EXPECT_NE(after.Get(), before.Get());
        EXPECT_TRUE(after->GetDesc().features & ShaderFeature::SOFTSHADOWS);
        // The scope has put the old setting back, which is a change again.
        EXPECT_TRUE(c.UpdateHardwareFlags());
    });
}

// A shader asked for before the first frame already carries the device's word; the shadow map's
// mode gives its define, and a new mode is a change the frame answers with a reload.
TEST_F(ShaderCacheTest, TheShadowMapsModeIsADefineOfEveryKey) {
    struct Case {
        int32_t mode;
        uint16_t define;
    };
    // The last row, mode -1, stands for no shadow map and leaves the masked part of the word at
    // zero.
    const Case cases[] = {{0, ShaderHardware::SHADOWNV},
                          {1, ShaderHardware::SHADOWFP},
                          {2, ShaderHardware::SHADOWATI},
                          {3, ShaderHardware::SHADOWXBOX},
                          {-1, 0}};
    for (const Case& c : cases) {
        SetShaderShadowMapMode(c.mode);
        // 0x38 picks the shadow-map part out of the hardware word; the rest depends on the device.
        EXPECT_EQ(GetShaderHardwareFlags() & 0x38, c.define) << c.mode;
    }
    SetShaderShadowMapMode(1);
    ShaderCache cache;  // no frame has updated its flags yet
    RCPtr<Shader> early, later;
    ASSERT_TRUE(cache.GetShader(early, "shaders/obj.fx", Desc("x|DIFFUSEMAP"), true));
    EXPECT_EQ(early->GetDesc().hardware & 0x38, ShaderHardware::SHADOWFP);
    EXPECT_EQ(early->GetDesc().hardware, GetShaderHardwareFlags());
    EXPECT_FALSE(cache.UpdateHardwareFlags()) << "the first frame finds the word it keyed with";
    SetShaderShadowMapMode(0);
    EXPECT_TRUE(cache.UpdateHardwareFlags());
    ASSERT_TRUE(cache.GetShader(later, "shaders/obj.fx", Desc("x|DIFFUSEMAP"), true));
    EXPECT_EQ(later->GetDesc().hardware & 0x38, ShaderHardware::SHADOWNV);
    EXPECT_NE(later.Get(), early.Get());
    // The mode outlives the cache and the test, so it is set back to none for the tests that
    // follow.
    SetShaderShadowMapMode(-1);
}

// On the OpenGL back end a stage whose GLSL does not build is an effect error: the log names its
// line of the .fx file and the cache hands out the error effect, from source and through the pack.
TEST_F(ShaderCacheTest, AGlslErrorFallsBackToTheErrorEffect) {
    std::string why;
    // A machine without a usable GL display skips the test instead of failing it.
    if (!D3D9::SurfacelessDisplayOpens(why)) GTEST_SKIP() << "no GL here: " << why;
    const std::shared_ptr<D3D9::CGLContext> context = D3D9::CreateSurfacelessGLContext(why);
    ASSERT_TRUE(context) << why;
    D3D9::CGLEffectPrograms programs(context);
    EXPECT_FALSE(programs.Attach(device));  // effects on the recording device link their programs too
    // The undeclared name nothing stands on the third line of this file, which is the line number
    // the log must show.
    Write("shaders/glsl.fx", "float4 C;\nvertex_shader VS {\n    void main() { gl_Position = inPosition * nothing; }\n}\n"
                             "pixel_shader PS { void main() { outColor0 = C; } }\n"
                             "technique T { pass P { VertexShader = VS; PixelShader = PS; } }\n");
    Write("shaders/fine.fx", "float4 C;\nvertex_shader VS { void main() { gl_Position = inPosition; } }\n"
                             "pixel_shader PS { void main() { outColor0 = C; } }\n"
                             "technique T { pass P { VertexShader = VS; PixelShader = PS; } }\n");
    // With 0 the effect is built straight from source, with 1 it goes through the pack. The
    // fallback and the log text must be the same both ways.
    for (int32_t useCache : {0, 1}) {
        IntVarScope cacheOn(Vars::zq_UseShaderCache, useCache);
        TestSupport::LogCapture log;
        Run([](ShaderCache& c) {
            RCPtr<Shader> s;
            ASSERT_TRUE(c.GetShader(s, "shaders/glsl.fx", Desc("x|AO"), true));
            EXPECT_EQ(s->GetFile(), QAR::StrID("shaders/glsl.fx"));
            EXPECT_TRUE(s->GetParamHandle("Error", ParamKind::Float));  // the error effect's own parameter
            // A sound effect in the same run shows that the GL programs do build and that the
            // fallback is limited to the broken file.
            ASSERT_TRUE(c.GetShader(s, "shaders/fine.fx", Desc("x|AO"), true));
            EXPECT_FALSE(s->GetParamHandle("Error", ParamKind::Float));
        });
        const std::string text = log.Text();
        EXPECT_NE(text.find("glsl.fx(3,"), std::string::npos) << useCache << "\n" << text;
        EXPECT_NE(text.find("error X3550: "), std::string::npos) << useCache;
    }
}

}  // namespace
