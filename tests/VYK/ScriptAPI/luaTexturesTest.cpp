// The texture and blend-image globals over the texture manager on the recording device: ids by
// name, synthesized textures and their refusals, blends and their quality, custom loads, saving.
#include "VYK/ScriptAPI/luaTextures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/D3D9/d3dImage.h"
#include "Platform/D3D9/d3dImagePixels.h"
#include "QAR/fsUtil.h"
#include "ScriptAPI/PointScriptSupport.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaUtility.h"
#include "ZQ/Device/StepReader.h"
#include "ZQ/Device/TextureFixture.h"
#include "ZQ/Texture/txBlend.h"

namespace VYK {
namespace {

using D3D9::Format;

// A 4 x 4 opaque image of scattered colours (a linear congruential sequence from the seed).
std::array<uint8_t, 64> Scatter(uint32_t seed) {
    std::array<uint8_t, 64> bgra{};
    for (int i = 0; i < 64; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same image on each run and
        // platform.
        seed = seed * 1103515245u + 12345u;
        // Bytes 3, 7, 11 and so on are alpha and stay at 255. The colours take bits 16 to 23 of
        // the state, because the low bits of such a sequence repeat after very few steps.
        bgra[size_t(i)] = i % 4 == 3 ? 255 : uint8_t(seed >> 16);
    }
    return bgra;
}

// The block of each fit for the first scattered image whose three fits all differ.
std::array<uint8_t, 64> Discerning(std::vector<uint8_t> (&byFit)[3]) {
    for (uint32_t seed = 1; seed < 1000; ++seed) {
        const std::array<uint8_t, 64> image = Scatter(seed);
        for (int fit = 0; fit < 3; ++fit) {
            // One DXT5 block covers 4 x 4 pixels in 16 bytes, so the whole image compresses to a
            // single block.
            byFit[fit].assign(16, 0);
            D3D9::CompressDXT5Block(image.data(), byFit[fit].data(), D3D9::DxtFit(fit));
        }
        // All three pairs are compared: if two fits gave the same block, a blend done with the
        // wrong one of them would still pass.
        if (byFit[0] != byFit[1] && byFit[1] != byFit[2] && byFit[0] != byFit[2]) return image;
    }
    // This marks the test as failed but does not stop it; the caller gets an all-zero image and
    // byFit keeps the blocks of the last seed tried.
    ADD_FAILURE() << "no image tells the fits apart";
    return {};
}

// Joins the texture manager on the recording device with a Lua session, so a test can call a
// script global and then look at the device texture behind the returned id. Creation, blending and
// destruction of synthesized textures go through a queue, which a test runs with ProcessSynthQueue
// before it checks their effect.
class TextureScript : public ZQTest::TextureTest, public ScriptTest::ScriptOutcomes {
protected:
    using ScriptSession::Run;  // not the test framework's own Run

    void SetUp() override {
        TextureTest::SetUp();
        ZQ::SetUseAsyncReader(false);
        ScriptSession::Open();
        RegisterPointFunctions(L);
        RegisterUtilityFunctions(L);
        // Drops whatever the registrations left on the Lua stack, so the tests start from an empty
        // one.
        lua_settop(L, 0);
        Write("c/small.dds", ZQTest::DDSFile(Format::DXT1, 64, 64));
        Write("c/other.dds", other);
        // Fills byFit as well as returning the pixels. The file written next must hold exactly
        // these pixels, since the blocks of a blend are compared byte for byte with byFit.
        const std::array<uint8_t, 64> spread = Discerning(byFit);
        Write("img/spread.tga", ZQTest::TGAFile(4, 4, 32, std::string(spread.begin(), spread.end()), true));
        Write("img/wide.tga", ZQTest::TGAFile(8, 4, 32, std::string(8 * 4 * 4, '\x7f'), true));
    }
    // The order matters: the queue runs while the blend images, the Lua state and the device are
    // still there, and the base fixture, set up first, goes last.
    void TearDown() override {
        ZQ::ProcessSynthQueue();  // nothing queued is left for the next test
        ZQ::DestroyAllBlendImages();
        ScriptSession::Close();
        TextureTest::TearDown();
    }
    // std::stoi throws when the text does not start with a number, so a call that answers nil
    // fails the test here instead of passing on a made-up id.
    int32_t Number(const std::string& expression) { return std::stoi(Eval("return tostring(" + expression + ")")); }
    // Level 0 of the id's device texture (one row of blocks is all these tests make).
    std::vector<uint8_t> FirstBlock(ZQ::TextureId id) {
        auto* texture = static_cast<D3D9::ITexture*>(textures->GetBaseTexture(id));
        // An id without a device texture gives an empty vector, which differs from any real
        // 16-byte block.
        if (!texture) return {};
        D3D9::LockedRect locked;
        EXPECT_TRUE(D3D9::Succeeded(texture->LockRect(0, locked, nullptr, 0)));
        std::vector<uint8_t> block(16);
        // The locked pointer is valid only until UnlockRect, hence the copy.
        std::memcpy(block.data(), locked.bits, 16);
        EXPECT_TRUE(D3D9::Succeeded(texture->UnlockRect(0)));
        return block;
    }

    const std::string other = ZQTest::DDSFile(Format::DXT1, 64, 64);
    std::vector<uint8_t> byFit[3];  // the blocks of "img/spread.tga" under each fit
};

TEST_F(TextureScript, IdsByNameAndTheirQuestions) {
    const int32_t id = Number("GetTextureId('c/small.dds')");
    EXPECT_GE(id, 0);
    // The same path in other letter case must find the existing entry, not make a second one.
    EXPECT_EQ(Number("GetTextureId('C/Small.DDS')"), id);
    const std::string small = std::to_string(id);
    // The c_str() pointers belong to temporary strings that live until the end of this full
    // statement. Moving the rows into a named table first would leave them dangling.
    ExpectResults({
        {"GetTextureId(''), GetTextureId('c/')", "-1 -1"},
        {("GetTextureSize(" + small + ")").c_str(), "64 64"},
        {("GetTextureFormat(" + small + ")").c_str(), "dxt1"},
        {"GetTextureFormat(-1), GetTextureSize(-1)", "unknown 0 0"},
        // Ids outside the table answer as -1 does.
        {"GetTextureFormat(99999), GetTextureSize(99999)", "unknown 0 0"},
        {"GetTextureFormat(-5), GetTextureSize(-5)", "unknown 0 0"},
    });
    ExpectErrors({
        {"GetTextureId(5)", "", "'string' expected"},
        {"GetTextureSize('x')", "", "'number' expected"},
        {"GetTextureFormat()", "", "1 expected, got 0"},
    });
}

TEST_F(TextureScript, SynthesizedTexturesAreNamedInTurnAndRefusedWithoutAnEntry) {
    const int32_t first = Number("CreateSynthTex(8, 4, 'dxt5', false)");
    const int32_t second = Number("CreateSynthTex(16, 16, 'argb32', true)");
    const std::string a = textures->GetFileName(first), b = textures->GetFileName(second);
    ASSERT_EQ(a.rfind(":synth_", 0), 0u) << a;
    // The prefix ":synth_" has 7 characters, so substr(7) is the number: after ":synth_4" the next
    // name has to be ":synth_5".
    EXPECT_EQ(b, ":synth_" + std::to_string(std::stoi(a.substr(7)) + 1));
    ZQ::ProcessSynthQueue();
    ExpectResults({
        {("GetTextureSize(" + std::to_string(first) + ")").c_str(), "8 4"},
        {("GetTextureFormat(" + std::to_string(first) + ")").c_str(), "dxt5"},
        {("GetTextureFormat(" + std::to_string(second) + ")").c_str(), "argb32"},
    });
    const auto levels = textures->GetTextureSize(second).levels;
    // 16 x 16 halves through 8, 4 and 2 down to 1, which makes five levels.
    EXPECT_EQ(levels, 5) << "the full chain with the mipmap flag";
    EXPECT_EQ(textures->GetTextureSize(first).levels, 1);

    // Counted after the two successful creations, so that any growth below can come only from a
    // refused call.
    const size_t entries = LowLevel().Count();
    // The rows cover a format that is not accepted, a missing argument, a wrong type, and then
    // sizes out of range: 0, a negative one, and 65536, the first value that no longer fits in 16
    // bits.
    ExpectErrors({
        {"CreateSynthTex(4, 4, 'rgb565', false)", "-1", "Unknown format specified"},
        {"CreateSynthTex(4, 4, 'dxt5')", "-1", "4 expected, got 3"},
        {"CreateSynthTex(4, 'x', 'dxt5', false)", "-1", "'number' expected"},
        {"CreateSynthTex(0, 4, 'dxt5', false)", "-1", ""},
        {"CreateSynthTex(4, -4, 'dxt5', false)", "-1", ""},
        {"CreateSynthTex(65536, 4, 'dxt5', false)", "-1", ""},
        {"CreateSynthTex(4, 65536, 'dxt1', false)", "-1", ""},
    });
    EXPECT_EQ(LowLevel().Count(), entries) << "a refused texture makes no entry";

    ExpectResults({{("DestroySynthTex(" + std::to_string(first) + ")").c_str(), ""}, {"DestroySynthTex(99999)", ""}});
    // The destroyed texture is checked only after the queue has run; the second one must survive
    // it.
    ZQ::ProcessSynthQueue();
    EXPECT_EQ(textures->GetBaseTexture(first), nullptr);
    EXPECT_NE(textures->GetBaseTexture(second), nullptr);
}

TEST_F(TextureScript, BlendImagesAndTheirMeasures) {
    ExpectResults({
        {"LoadBlendImage('img/missing.tga')", "-1"},
        {"MeasureBlendImage(12345)", "(0, 0)"},
    });
    const int32_t wide = Number("LoadBlendImage('img/wide.tga')");
    EXPECT_GE(wide, 0);
    const std::string handle = std::to_string(wide);
    // The rows build on each other: the handle measures (8, 4) until it is freed, and afterwards
    // answers (0, 0) like a handle that never existed.
    ExpectResults({
        {("MeasureBlendImage(" + handle + ")").c_str(), "(8, 4)"},
        {("FreeBlendImage(" + handle + ")").c_str(), ""},
        {("MeasureBlendImage(" + handle + ")").c_str(), "(0, 0)"},
    });
    ExpectErrors({
        {"LoadBlendImage()", "", "1 expected, got 0"},
        {"MeasureBlendImage('x')", "", "'number' expected"},
        {"FreeBlendImage({})", "", "'number' expected"},
    });
}

TEST_F(TextureScript, BlendQualityChoosesTheFit) {
    // A failed search in Discerning does not end SetUp, so these stop the test before it compares
    // blocks that cannot tell neighbouring fits apart.
    ASSERT_NE(byFit[0], byFit[1]);
    ASSERT_NE(byFit[1], byFit[2]);
    // Image is a Lua global, so the separate chunks run below can all use it.
    Run("Image = LoadBlendImage('img/spread.tga')");
    // The cases sit on both sides of each limit: up to 50 gives Range, 51 to 80 Cluster, from 81
    // IterativeCluster. A quality that is absent or not a number gives Range.
    const struct {
        const char* quality;
        D3D9::DxtFit fit;
    } cases[] = {{"", D3D9::DxtFit::Range},     {", 50", D3D9::DxtFit::Range},
                 {", 51", D3D9::DxtFit::Cluster}, {", 80", D3D9::DxtFit::Cluster},
                 {", 81", D3D9::DxtFit::IterativeCluster}, {", 'high'", D3D9::DxtFit::Range}};
    for (const auto& c : cases) {
        // A fresh texture for each case, so a blend that did nothing cannot pass on the block left
        // by the case before.
        const int32_t id = Number("CreateSynthTex(4, 4, 'dxt5', false)");
        ExpectResults({{("BlendImages(" + std::to_string(id) + ", { Image }" + c.quality + ")").c_str(), ""}});
        ZQ::ProcessSynthQueue();
        EXPECT_EQ(FirstBlock(id), byFit[int(c.fit)]) << "quality" << c.quality;
    }
}

TEST_F(TextureScript, BlendImagesLetsOtherArgumentsPassSilently) {
    Run("Image = LoadBlendImage('img/spread.tga')");
    const int32_t id = Number("CreateSynthTex(4, 4, 'dxt5', false)");
    // Runs the creation first, so the block read next is the settled state before any blend call.
    ZQ::ProcessSynthQueue();
    const std::vector<uint8_t> before = FirstBlock(id);
    const std::string target = std::to_string(id);
    ExpectResults({
        {("BlendImages(" + target + ", 'x')").c_str(), ""},
        {("BlendImages(" + target + ")").c_str(), ""},
        {"BlendImages('x', { Image })", ""},
        {"BlendImages(99999, { Image })", ""},
    });
    // Without this run, a blend queued by mistake would still be waiting and the comparison would
    // miss it.
    ZQ::ProcessSynthQueue();
    EXPECT_EQ(FirstBlock(id), before) << "nothing was blended";
}

TEST_F(TextureScript, CustomTexturesLoadAndTellTheirStatus) {
    ZQTest::StepReader* step = nullptr;
    {
        auto base = std::make_unique<ZQTest::StepReader>();
        // Ownership moves into the async reader below; the raw pointer is kept to step the read by
        // hand later.
        step = base.get();
        step->files["c/other.dds"] = other;
        LowLevel().UseDDSReaders(nullptr, std::make_unique<ZQ::CAsyncDDSReader>(LowLevel().Headers(), std::move(base)));
    }
    const int32_t id = Number("CreateCustomTexture()");
    EXPECT_EQ(Number("CreateCustomTexture()"), id + 1);
    const std::string t = std::to_string(id);
    // The rows run as one story. A status is a loaded flag and a file name. A missing file reports
    // its error and leaves the entry free for another load; the load with true stays pending under
    // its new name, and until it finishes further loads are refused, whatever their third
    // argument.
    ExpectResults({
        {("GetCustomTextureStatus(" + t + ")").c_str(), "false "},
        {("LoadCustomTexture(" + t + ", 'c/small.dds')").c_str(), ""},
        {("GetCustomTextureStatus(" + t + ")").c_str(), "true c/small.dds"},
        {("LoadCustomTexture(" + t + ", 'c/missing.dds')").c_str(), "Path Not Found"},
        {("LoadCustomTexture(" + t + ", 'c/other.dds', true)").c_str(), ""},
        {("GetCustomTextureStatus(" + t + ")").c_str(), "false c/other.dds"},
        {("LoadCustomTexture(" + t + ", 'c/small.dds', false)").c_str(), "Texture in use"},
        {("LoadCustomTexture(" + t + ", 'c/small.dds')").c_str(), "Texture in use"},
        {"GetCustomTextureStatus(99999)", "false "},
    });
    // The step lets the reader do its work, and ProcessPendingLoads then completes the load; only
    // after both does the status turn true.
    step->Step();
    textures->ProcessPendingLoads();
    ExpectResults({{("GetCustomTextureStatus(" + t + ")").c_str(), "true c/other.dds"}});
    ExpectErrors({
        {"LoadCustomTexture(1)", "", "2 expected, got 1"},
        {"LoadCustomTexture(1, 'c/small.dds', 'yes')", "", "'boolean' expected"},
        {"GetCustomTextureStatus()", "", "1 expected, got 0"},
    });
}

// Off the device thread a load waits for the next pending loads; a second one for the same entry
// meanwhile is refused.
TEST_F(TextureScript, AQueuedLoadKeepsTheEntryInUse) {
    const int32_t id = Number("CreateCustomTexture()");
    const std::string t = std::to_string(id);
    std::string first, second, status;
    // Joined at once, so the Lua state is never used by two threads together and the captured
    // strings are complete when they are checked.
    std::thread([&] {
        first = Outcome("LoadCustomTexture(" + t + ", 'c/small.dds')");
        second = Outcome("LoadCustomTexture(" + t + ", 'c/other.dds')");
        status = Outcome("GetCustomTextureStatus(" + t + ")");
    }).join();
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "Texture in use");
    EXPECT_EQ(status, "false ");
    // Back on the test's own thread, the waiting load is carried out; the refused one has left no
    // trace, as the status names the first file.
    textures->ProcessPendingLoads();
    ExpectResults({{("GetCustomTextureStatus(" + t + ")").c_str(), "true c/small.dds"}});
}

TEST_F(TextureScript, SaveTextureToFileWritesADDSFile) {
    const std::string small = std::to_string(Number("GetTextureId('c/small.dds')"));
    ExpectResults({
        {("SaveTextureToFile(" + small + ", 'saved_small.dds')").c_str(), ""},
        {"SaveTextureToFile(-1, 'saved_error.dds')", ""},
    });
    ExpectErrors({{"SaveTextureToFile(1)", "", "2 expected, got 1"}});
    // The id -1 has no texture of its own, yet saving it still has to write a DDS file.
    for (const char* file : {"saved_small.dds", "saved_error.dds"}) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(QAR::FSReadWholeFile(file, bytes), nullptr) << file;
        // A DDS file starts with 4 bytes of magic and a header of 124 bytes.
        ASSERT_GE(bytes.size(), 128u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DDS ") << file;
    }
    D3D9::ImageInfo info;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(QAR::FSReadWholeFile("saved_small.dds", bytes), nullptr);
    // Reading the file back as an image shows that the header describes the saved texture, not
    // just that the magic is right.
    ASSERT_TRUE(D3D9::Succeeded(D3D9::GetImageInfoFromMemory(bytes.data(), uint32_t(bytes.size()), info)));
    EXPECT_EQ(info.width, 64u);
}

}  // namespace
}  // namespace VYK
