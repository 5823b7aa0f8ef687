// The texture manager: permanent ids by name, the fallback chain down to the error texture,
// rectangles and sizes through the atlases, deferred releases, aliases and priorities of streamed
// textures (with a fake streaming manager), late initialisation and preloading.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>

#include "ZQ/Device/LuaTestReader.h"
#include "ZQ/Device/TextureFixture.h"
#include "support/LogCapture.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderParams.h"

using namespace ZQ;
using ZQTest::AtlasIndex;
using ZQTest::DDSFile;
using ZQTest::PlainTGA;

namespace {

// Compares floats exactly. The expected corners are values such as 0.25 and 0.75, which a float
// holds without rounding, so no tolerance is needed. The order is left, top, right, bottom, and
// `what` names the failing case in the output.
void ExpectRect(const D3D9::Vec4& r, float u0, float v0, float u1, float v1, const char* what) {
    EXPECT_EQ(r.x, u0) << what;
    EXPECT_EQ(r.y, v0) << what;
    EXPECT_EQ(r.z, u1) << what;
    EXPECT_EQ(r.w, v1) << what;
}

class TextureManagerTest : public ZQTest::TextureTest {
protected:
    // Reads the device texture straight from the low-level entry of the error file, so a test can
    // tell the file's texture from the built-in texel. It is null while the file has not been made
    // into a texture. The tests call it after a GetTexture that fell back to the error texture.
    D3D9::IBaseTexture* ErrorFileTexture() {
        return LowLevel().Entry(LowLevel().FindByName(kErrorTextureFile)).device;
    }
};

TEST_F(TextureManagerTest, IdsArePermanentPerNameWithoutRegardToCase) {
    const TextureId a = textures->LoadTexture(TextureKind::Plain, "Textures/Rock.dds");
    const TextureId b = textures->LoadTexture(TextureKind::Streamed, "textures/other.dds");
    // New names get consecutive ids, whatever their kind.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(textures->LoadTexture(TextureKind::Plain, "TEXTURES/ROCK.DDS"), a);
    // Releasing drops the texture but not the name, so the next load by that name must return the
    // same id and not a fresh one.
    textures->ReleaseTexture(a);
    EXPECT_EQ(textures->LoadTexture(TextureKind::Plain, "textures/rock.dds"), a);
    // The stored name is the lower-case form, not the spelling used in the first call.
    EXPECT_EQ(textures->GetFileName(a), "textures/rock.dds");
    EXPECT_EQ(textures->GetLoadedFileName(a), "") << "no such file";
    const size_t count = LowLevel().Count();
    // The cast is needed because a braced list of a bare nullptr and string literals has no common
    // type to deduce. The last name is a folder with nothing after the slash.
    for (const char* none : {static_cast<const char*>(nullptr), "", "textures/"})
        EXPECT_EQ(textures->LoadTexture(TextureKind::Plain, none), kNoTexture) << (none ? none : "null");
    EXPECT_EQ(LowLevel().Count(), count) << "no entry for a name without a file part";
    TextureId cleared = a;
    // Unlike ReleaseTexture, this also resets the caller's variable, so the old id cannot be used
    // again by mistake.
    textures->ReleaseTextureAndClear(cleared);
    EXPECT_EQ(cleared, kNoTexture);
    EXPECT_FALSE(textures->IsDTMEnabled()) << "kind 1 stays plain while streaming is off";
    EXPECT_FALSE(LowLevel().Entry(b).streamed);
}

TEST_F(TextureManagerTest, IdsOutsideTheTableAnswerAsNone) {
    Write(kErrorTextureFile, DDSFile(D3D9::Format::A8R8G8B8, 4, 4));
    // Asking for the none id is enough to load the error file. The pointer is then the reference
    // for every id in the loop.
    D3D9::IBaseTexture* error = textures->GetTexture(kNoTexture);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error, ErrorFileTexture());
    // The none id, one far past the end of the table and a negative one must all take the same
    // path.
    for (TextureId id : {kNoTexture, TextureId(100000), TextureId(-7)}) {
        EXPECT_EQ(textures->GetTexture(id), error) << id;
        ExpectRect(textures->GetTextureRemap(id), 0, 0, 1, 1, "remap");
        const TextureSize size = textures->GetTextureSize(id);
        EXPECT_EQ(size.width, 0);
        EXPECT_EQ(size.height, 0);
        // The level count of a missing texture is the largest signed 32-bit value, not 0 like its
        // width and height.
        EXPECT_EQ(size.levels, 0x7FFFFFFF);
        EXPECT_EQ(textures->GetTextureFormat(id), 0u);
        EXPECT_EQ(textures->GetFileName(id), "");
        EXPECT_EQ(textures->GetLoadedFileName(id), "");
        EXPECT_EQ(textures->GetBaseTexture(id), nullptr);
        textures->ReleaseTexture(id);  // nothing to release, nothing breaks
    }
    // Runs the deferred work as well, so a bad id that the releases above had left in the queue
    // would be met here.
    textures->ProcessPendingLoads();
}

TEST_F(TextureManagerTest, FallbackChain) {
    SetUseAsyncReader(false);
    // Set before LoadAtlases, because the variable picks the folder, here Textures/Set1, whose
    // index is the primary atlas.
    ZQTest::StrVarScope set(Vars::zq_TextureSet, "Set1");
    Write(kErrorTextureFile, DDSFile(D3D9::Format::A8R8G8B8, 4, 4));
    Write("Textures/Set1/index.bin", AtlasIndex({{"ui/icon.tga", "atlas0.dds", 0.25f, 0.5f, 0.75f, 1.0f}}));
    Write("Textures/Set1/atlas0.dds", DDSFile(D3D9::Format::DXT5, 64, 32));
    Write("Textures/Fallback/Sky/index.bin", AtlasIndex({{"sky/clouds.tga", "fb.dds", 0.0f, 0.0f, 0.5f, 0.5f}}));
    Write("Textures/Fallback/Sky/fb.dds", DDSFile(D3D9::Format::DXT1, 16, 16));
    Write("sky/clouds.tga", PlainTGA(8, 8));
    Write("rock.tga", PlainTGA(4, 4));
    // The index files have to be on disk before this call. Names loaded afterwards are matched
    // against the rectangles it read.
    textures->LoadAtlases();

    const TextureId rock = textures->LoadTexture(TextureKind::Plain, "Rock.tga");
    D3D9::IBaseTexture* own = textures->GetTexture(rock);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own, textures->GetBaseTexture(rock)) << "its own file, loaded on first use";
    EXPECT_EQ(textures->GetLoadedFileName(rock), "rock.tga");

    D3D9::IBaseTexture* error = textures->GetTexture(kNoTexture);
    // This name has no file and no place in an atlas, so it reaches the end of the chain and
    // shares the one error texture.
    EXPECT_EQ(textures->GetTexture(textures->LoadTexture(TextureKind::Plain, "missing.tga")), error);

    // A packed texture without a file of its own: the primary atlas texture and its part of it.
    const TextureId icon = textures->LoadTexture(TextureKind::Plain, "UI/Icon.tga");
    // The atlas is an ordinary entry under its own path, so its id works with GetTexture and
    // GetTextureFormat like any other.
    const TextureId atlas = LowLevel().FindByName("Textures/Set1/atlas0.dds");
    ASSERT_NE(atlas, kNoTexture);
    EXPECT_EQ(textures->GetTexture(icon), textures->GetTexture(atlas));
    EXPECT_NE(textures->GetTexture(icon), error);
    ExpectRect(textures->GetTextureRemap(icon), 0.25f, 0.5f, 0.75f, 1.0f, "primary atlas");
    // The size is that of the rectangle in atlas texels: 64 * (0.75 - 0.25) = 32 wide and 32 *
    // (1.0 - 0.5) = 16 high.
    const TextureSize size = textures->GetTextureSize(icon);
    EXPECT_EQ(size.width, 32);
    EXPECT_EQ(size.height, 16);
    EXPECT_EQ(textures->GetTextureFormat(atlas), uint32_t(D3D9::Format::DXT5));

    // A whole-file texture shows its fallback until its bytes are made a texture.
    const TextureId sky = textures->LoadTexture(TextureKind::Plain, "sky/clouds.tga");
    const TextureId fallback = LowLevel().FindByName("Textures/Fallback/Sky/fb.dds");
    EXPECT_EQ(textures->GetTexture(sky), textures->GetTexture(fallback));
    ExpectRect(textures->GetTextureRemap(sky), 0, 0, 0.5f, 0.5f, "fallback while reading");
    // BeginFrame is the step that makes a texture of the bytes read. Until it runs, both the
    // texture and the rectangle come from the fallback atlas.
    textures->BeginFrame();
    EXPECT_EQ(textures->GetTexture(sky), textures->GetBaseTexture(sky));
    EXPECT_NE(textures->GetBaseTexture(sky), nullptr);
    // The rectangle has to change together with the texture. With the old one, a draw would show
    // only the top left quarter of the texture's own file.
    ExpectRect(textures->GetTextureRemap(sky), 0, 0, 1, 1, "arrived");
    EXPECT_EQ(textures->GetTextureSize(sky).width, 8);
}

// The rectangles come from the index file: one that is reversed, wider than its atlas or not a
// number gives a size held to the atlas, never a negative or undefined one.
TEST_F(TextureManagerTest, AtlasSizesStayWithinTheAtlasWhateverTheIndexSays) {
    SetUseAsyncReader(false);
    ZQTest::StrVarScope set(Vars::zq_TextureSet, "Set1");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first entry runs from -1 to 1e30 across and ends in NaN down, the second has both axes
    // reversed, and the third is valid but does not end on a whole texel.
    Write("Textures/Set1/index.bin", AtlasIndex({{"ui/wide.tga", "atlas0.dds", -1.0f, 0.0f, 1e30f, nan},
                                                 {"ui/back.tga", "atlas0.dds", 0.75f, 1.0f, 0.25f, 0.0f},
                                                 {"ui/part.tga", "atlas0.dds", 0.5f, 0.25f, 0.99f, 0.5f}}));
    Write("Textures/Set1/atlas0.dds", DDSFile(D3D9::Format::DXT5, 64, 32));
    textures->LoadAtlases();
    // Expected sizes in the 64 by 32 atlas. The wide one is cut to 64, and its NaN edge gives
    // height 0. The reversed one gives 0 on both axes. The valid one gives 64 * 0.49 = 31.36, cut
    // down to 31, and 32 * 0.25 = 8.
    struct Case {
        const char* name;
        int32_t width, height;
    } cases[] = {{"UI/wide.tga", 64, 0}, {"UI/back.tga", 0, 0}, {"UI/part.tga", 31, 8}};
    for (const Case& c : cases) {
        const TextureId id = textures->LoadTexture(TextureKind::Plain, c.name);
        ASSERT_NE(textures->GetTexture(id), nullptr) << c.name;  // the atlas texture, loaded on first use
        const TextureSize size = textures->GetTextureSize(id);
        EXPECT_EQ(size.width, c.width) << c.name;
        EXPECT_EQ(size.height, c.height) << c.name;
    }
}

TEST_F(TextureManagerTest, WithoutTheErrorFileABuiltInTexelStandsIn) {
    // The file exists but cannot be decoded, which has to end in the built-in texel just as an
    // absent file does.
    Write(kErrorTextureFile, "damaged");
    const TextureId missing = textures->LoadTexture(TextureKind::Plain, "missing.dds");
    D3D9::IBaseTexture* error = textures->GetTexture(missing);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(textures->GetTexture(kNoTexture), error);
    auto* texture = static_cast<D3D9::ITexture*>(error);
    D3D9::SurfaceDesc desc;
    ASSERT_TRUE(D3D9::Succeeded(texture->GetLevelDesc(0, desc)));
    EXPECT_EQ(desc.width, 1u);
    D3D9::LockedRect texel;
    // A null rectangle locks the whole level. The level is one texel wide, so the first four bytes
    // at `bits` are the colour.
    ASSERT_TRUE(D3D9::Succeeded(texture->LockRect(0, texel, nullptr, 0)));
    uint32_t colour = 0;
    std::memcpy(&colour, texel.bits, sizeof colour);
    EXPECT_TRUE(D3D9::Succeeded(texture->UnlockRect(0)));
    EXPECT_EQ(colour, TextureManager::kBuiltInErrorColour);
    // The file is tried once per generation of device textures, not on every draw.
    Write(kErrorTextureFile, DDSFile(D3D9::Format::A8R8G8B8, 4, 4));
    EXPECT_EQ(textures->GetTexture(missing), error);
    // Starts a new generation of device textures, which allows the error file another try. From
    // here on `error` is only compared, never used as a texture.
    textures->ReleaseAllDeviceTextures();
    D3D9::IBaseTexture* file = textures->GetTexture(missing);
    EXPECT_NE(file, error);
    EXPECT_EQ(file, ErrorFileTexture());
}

// A file that does not decode is tried once, not at every use or frame, whether it loads at
// first use or by a whole-file read; its change on disk lets it try again. The error file added
// after the built-in texel stood in is picked up the same way.
TEST_F(TextureManagerTest, AFailingFileIsTriedOncePerChange) {
    SetUseAsyncReader(false);
    // Counts how often `what` occurs in the log text, moving on one character after each match.
    auto countOf = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    struct Case {
        int32_t kind;
        const char* name;
    };
    // The two kinds load at different moments, Plain inside GetTexture and WholeFile through a
    // read that BeginFrame completes, so each needs its own guard against repeated tries.
    for (const Case c : {Case{TextureKind::Plain, "bad.tga"}, Case{TextureKind::WholeFile, "whole.tga"}}) {
        Write(c.name, "damaged");
        // Created anew for each case, so the counts below cover one file only.
        TestSupport::LogCapture log;
        const TextureId id = textures->LoadTexture(c.kind, c.name);
        D3D9::IBaseTexture* error = textures->GetTexture(kNoTexture);
        // Each round gives the manager three chances to try again: the frame start, the load by
        // name and the use. The log must still show a single attempt.
        for (int frame = 0; frame < 3; ++frame) {
            textures->BeginFrame();
            (void)textures->LoadTexture(c.kind, c.name);  // asked for again by name
            EXPECT_EQ(textures->GetTexture(id), error) << c.name;
        }
        const std::string text = log.Text();
        EXPECT_EQ(countOf(text, std::string("errors for '") + c.name + "'"), 1u) << c.name << "\n" << text;
        // At most one, not exactly one: this message is allowed to be absent.
        EXPECT_LE(countOf(text, "Can't get image info"), 1u) << text;
        Write(c.name, PlainTGA(4, 4));
        // The file is good by now, but the manager has only been told of another name. The failure
        // mark must stay, or any change on disk would retry every broken file.
        textures->FilesChanged({"other.tga"});
        textures->BeginFrame();
        EXPECT_EQ(textures->GetBaseTexture(id), nullptr) << "another file's change: " << c.name;
        // Naming the file lifts its mark. The frame start that follows lets the whole-file kind
        // finish its read before the texture is asked for.
        textures->FilesChanged({c.name});
        textures->BeginFrame();
        EXPECT_NE(textures->GetTexture(id), error) << c.name;
        EXPECT_EQ(textures->GetTexture(id), textures->GetBaseTexture(id)) << c.name;
    }

    D3D9::IBaseTexture* builtIn = textures->GetTexture(kNoTexture);
    // Makes sure `builtIn` really is the built-in texel, since otherwise the comparisons below
    // would prove nothing.
    ASSERT_EQ(ErrorFileTexture(), nullptr);
    Write(kErrorTextureFile, DDSFile(D3D9::Format::A8R8G8B8, 4, 4));
    EXPECT_EQ(textures->GetTexture(kNoTexture), builtIn);
    // No BeginFrame is needed here: the next GetTexture that falls back tries the error file
    // again.
    textures->FilesChanged({kErrorTextureFile});
    D3D9::IBaseTexture* file = textures->GetTexture(kNoTexture);
    EXPECT_NE(file, builtIn);
    EXPECT_EQ(file, ErrorFileTexture());
}

TEST_F(TextureManagerTest, OffTheDeviceThreadNothingLoads) {
    Write(kErrorTextureFile, DDSFile(D3D9::Format::A8R8G8B8, 4, 4));
    Write("rock.tga", PlainTGA(4, 4));
    // Loads the error texture on the device thread first, so that the other thread has something
    // to be given without loading.
    D3D9::IBaseTexture* error = textures->GetTexture(kNoTexture);
    const TextureId rock = textures->LoadTexture(TextureKind::Plain, "rock.tga");
    D3D9::IBaseTexture* seen = nullptr;
    // The thread is joined at once, so `seen` can be read afterwards without a lock.
    std::thread([&] { seen = textures->GetTexture(rock); }).join();
    EXPECT_EQ(seen, error);
    // The request from the other thread must not have started a load as a side effect either.
    EXPECT_EQ(textures->GetBaseTexture(rock), nullptr);
}

TEST_F(TextureManagerTest, ReleasesFromOtherThreadsWaitForTheDeviceThread) {
    Write("rock.tga", PlainTGA(4, 4));
    const TextureId rock = textures->LoadTexture(TextureKind::Plain, "rock.tga");
    ASSERT_NE(textures->GetTexture(rock), nullptr);
    // Queues two releases of one texture, by id and by name in another case. The second finds it
    // already released when the queue is run, and that must do no harm.
    std::thread([&] {
        textures->ReleaseTexture(rock);
        textures->ReleaseTextureByName("ROCK.TGA");
    }).join();
    EXPECT_NE(textures->GetBaseTexture(rock), nullptr) << "not yet";
    // Called on the device thread, this carries out the queued releases. Until then the texture
    // stays usable for draws.
    textures->ProcessPendingLoads();
    EXPECT_EQ(textures->GetBaseTexture(rock), nullptr);
    EXPECT_EQ(textures->LoadTexture(TextureKind::Plain, "rock.tga"), rock);
    EXPECT_NE(textures->GetTexture(rock), nullptr);
    EXPECT_EQ(textures->GetTexture(rock), textures->GetBaseTexture(rock)) << "loaded again under the same id";
}

TEST_F(TextureManagerTest, LoadTextureIfExists) {
    Write("rock.tga", PlainTGA(4, 4));
    const size_t count = LowLevel().Count();
    EXPECT_EQ(textures->LoadTextureIfExists("none.tga", TextureKind::Plain), kNoTexture);
    // A failed probe must leave the table as it was, or asking for optional files would fill it
    // with dead names.
    EXPECT_EQ(LowLevel().Count(), count);
    const TextureId rock = textures->LoadTextureIfExists("Rock.tga", TextureKind::Plain);
    EXPECT_NE(rock, kNoTexture);
    // LoadTexture registers a name even when it has no file. The later probe finds that entry and
    // returns its id, so the answer means "known or on disk".
    const TextureId known = textures->LoadTexture(TextureKind::Plain, "gone.tga");
    EXPECT_EQ(textures->LoadTextureIfExists("gone.tga", TextureKind::Plain), known) << "a known name keeps its id";
}

// Looking up by name ignores case and gives 0 for an unknown name or null. The way back gives
// lower-case text and "unknown" for a value it has no name for, never null in these cases.
TEST(TextureFormatNames, BothWays) {
    EXPECT_EQ(TextureFormatFromName("DXT5"), uint32_t(D3D9::Format::DXT5));
    EXPECT_EQ(TextureFormatFromName("Argb32"), 21u);
    EXPECT_EQ(TextureFormatFromName("dxt2"), 0u);
    EXPECT_EQ(TextureFormatFromName(nullptr), 0u);
    EXPECT_STREQ(TextureFormatName(22), "unknown");
    EXPECT_STREQ(TextureFormatName(uint32_t(D3D9::Format::DXT1)), "dxt1");
    EXPECT_STREQ(TextureFormatName(uint32_t(D3D9::Format::DXT3)), "dxt3");
}

// ---- Streaming, through a fake streaming manager ----

class FakeStreaming : public ITextureStreaming {
public:
    D3D9::IBaseTexture* GetTexture(TextureId) override { return nullptr; }
    // Differs from both the full rectangle and the fallback ones used in the tests, so a result
    // equal to it can only have come from here.
    D3D9::Vec4 GetTextureRemap(TextureId) override { return {0.5f, 0.5f, 1.0f, 1.0f}; }
    // Kept in call order, which lets a test check the sequence of requests as well as their
    // values.
    void RequestPriority(TextureId id, float priority) override { requests.emplace_back(id, priority); }
    void Uncache(TextureId id) override { uncached.push_back(id); }
    void ResetSlots() override { ++resets; }
    void BeginFrame() override {}
    void Update() override {}
    void Disable() override { ++disables; }
    void Enable() override { ++enables; }
    void SetDebugTextures(bool) override {}
    void AddForcedHiResObject(const void*) override {}
    void RemoveForcedHiResObject(const void*) override {}
    TextureId ErrorTextureId() const override { return -1; }

    std::vector<std::pair<TextureId, float>> requests;
    std::vector<TextureId> uncached;
    int resets = 0, enables = 0, disables = 0;
};

// Does not own the object: the manager holds it through the unique_ptr. It is valid from the
// factory call in SetUp until TearDown clears it.
FakeStreaming* g_fake = nullptr;

class StreamingTest : public ZQTest::TextureTest {
protected:
    void SetUp() override {
        ZQTest::TextureTest::SetUp();
        // The factory has to be in place before MakeManager, which builds the manager that calls
        // it. The lambda captures nothing and hands the fake out through the global.
        SetTextureStreamingFactory([](TextureManager&) -> std::unique_ptr<ITextureStreaming> {
            auto fake = std::make_unique<FakeStreaming>();
            g_fake = fake.get();
            return fake;
        });
        MakeManager(true);
    }
    void TearDown() override {
        // Cleared before the base class tears down the rest, so no pointer to the fake outlives
        // its owner.
        g_fake = nullptr;
        ZQTest::TextureTest::TearDown();
    }
};

TEST_F(StreamingTest, NamesOfOneFallbackRectangleShareTheLowerId) {
    ASSERT_TRUE(textures->IsDTMEnabled());
    EXPECT_EQ(g_fake->resets, 1) << "SetDevice builds the slots";
    // The first two entries agree in both atlas and rectangle. The third differs only in its
    // rectangle and the fourth only in its atlas, so each half of the match is tested alone.
    Write("Textures/Fallback/index.bin", AtlasIndex({{"t/a.dds", "fb.dds", 0, 0, 0.5f, 0.5f},
                                                     {"t/b.dds", "fb.dds", 0, 0, 0.5f, 0.5f},
                                                     {"t/c.dds", "fb.dds", 0.5f, 0, 1, 0.5f},
                                                     {"t/d.dds", "fb2.dds", 0, 0, 0.5f, 0.5f}}));
    Write("Textures/Fallback/fb.dds", DDSFile(D3D9::Format::DXT1, 16, 16));
    Write("Textures/Fallback/fb2.dds", DDSFile(D3D9::Format::DXT1, 16, 16));
    // Every name has a file of its own, so the shared id comes from the index entries and not from
    // files that are missing.
    for (const char* f : {"t/a.dds", "t/b.dds", "t/c.dds", "t/d.dds"}) Write(f, DDSFile(D3D9::Format::DXT1, 8, 8));
    textures->LoadAtlases();
    const TextureId a = textures->LoadTexture(TextureKind::Streamed, "t/a.dds");
    EXPECT_EQ(textures->LoadTexture(TextureKind::Streamed, "T/B.dds"), a);
    EXPECT_NE(textures->LoadTexture(TextureKind::Streamed, "t/c.dds"), a) << "another rectangle";
    EXPECT_NE(textures->LoadTexture(TextureKind::Streamed, "t/d.dds"), a) << "another atlas";
    // Streamed ids are the streaming manager's to draw and to drop.
    ExpectRect(textures->GetTextureRemap(a), 0.5f, 0.5f, 1, 1, "the streaming manager's rectangle");
    textures->ReleaseTexture(a);
    // The release is passed on exactly once and with the shared id.
    EXPECT_EQ(g_fake->uncached, std::vector<TextureId>{a});
    // The fake is only told of real changes of state, so switching on twice must not reach it.
    textures->EnableDTM(true);
    EXPECT_EQ(g_fake->enables, 0) << "already on";
    textures->EnableDTM(false);
    EXPECT_EQ(g_fake->disables, 1);
    EXPECT_FALSE(textures->IsDTMEnabled());
    // The answer no longer comes from the fake, and it is not the fallback's rectangle up to 0.5
    // either.
    ExpectRect(textures->GetTextureRemap(a), 0, 0, 1, 1, "streaming off: its own file");
}

TEST_F(StreamingTest, MaterialTexturesAreRequestedByTheirShare) {
    Material m;
    // The loop below reads one name for each value up to ShaderTexture::Count, so a new texture
    // slot needs a name here too.
    const char* names[] = {"m/d.dds", "m/n.dds", "m/g.dds", "m/c.dds", "m/e.dds", "m/ao.dds", "m/si.dds"};
    for (uint32_t i = 0; i < ShaderTexture::Count; ++i) {
        Write(names[i], DDSFile(D3D9::Format::DXT1, 8, 8));
        m.textures[i] = textures->LoadTexture(TextureKind::Streamed, names[i]);
    }
    // The sign of the scale is dropped: 10 * 2 gives a base of 20. Each slot then takes its share,
    // for example 20 * 0.8 = 16 for Normal and 20 * 1.2 = 24 for AO.
    m.perUseScale = -2.0f;
    // With this variable set the gloss texture is not requested, which is why six requests are
    // expected for a material with more textures than that.
    ZQTest::IntVarScope noGloss(Vars::zq_DisableGlossDtm, 1);
    textures->RequestMaterialTextures(&m, 10.0f);
    // A null material must add no request. The exact comparison below would show one.
    textures->RequestMaterialTextures(nullptr, 10.0f);
    const std::vector<std::pair<TextureId, float>> expected = {
        {m.textures[ShaderTexture::Diffuse], 20.0f}, {m.textures[ShaderTexture::Normal], 16.0f},
        {m.textures[ShaderTexture::Colorization], 18.0f}, {m.textures[ShaderTexture::EnvMask], 18.0f},
        {m.textures[ShaderTexture::AO], 24.0f}, {m.textures[ShaderTexture::SI], 14.0f}};
    EXPECT_EQ(g_fake->requests, expected);
    // Clears the ids by hand, so that the material holds no textures when it is destroyed at the
    // end of the test.
    for (TextureId& t : m.textures) t = kNoTexture;
}

TEST(TextureStreamingAbsent, StreamingStaysOff) {
    // Runs without the fixture, so the manager is created and destroyed by hand. Asking for
    // streaming, here and through EnableDTM, must leave it off when there is no streaming manager
    // to run it.
    TextureManager* manager = TextureManager::Create(true);
    EXPECT_FALSE(manager->IsDTMEnabled());
    manager->EnableDTM(true);
    EXPECT_FALSE(manager->IsDTMEnabled());
    TextureManager::Destroy();
}

// ---- Late initialisation and preloading ----

std::vector<std::string> g_rectangles;
bool g_rectanglesReady = false;

TEST_F(TextureManagerTest, TextureListsThenTheUserInterfaceRectangles) {
    // Only the list is written, not the file it names. The name must be known afterwards without
    // its line ending and regardless of case.
    Write("texlst/a.lst", "Listed/One.DDS\r\n");
    // The contents do not matter, because the replaced hook only records paths. The next two files
    // check a deeper folder under Common and the other extension, and that a name without ".rect"
    // is passed over.
    Write("UI/frame.rect.tga", "x");
    Write("Common/UI/deep/box.rect.ptc", "x");
    Write("UI/plain.tga", "x");
    TextureHooks& hooks = GetTextureHooks();
    // The hooks are shared by the whole process, so a copy is kept and put back right after the
    // call.
    const TextureHooks saved = hooks;
    g_rectangles.clear();
    g_rectanglesReady = false;
    hooks.computeCenterRectangle = [](const char* path) { g_rectangles.emplace_back(path); };
    hooks.setCenterRectanglesReady = [] { g_rectanglesReady = true; };
    textures->LoadTextureLists();
    hooks = saved;
    EXPECT_TRUE(LowLevel().IsKnownFile("listed/one.dds"));
    // The order in which folders are walked is not part of what is tested, so the paths are sorted
    // before they are compared.
    std::sort(g_rectangles.begin(), g_rectangles.end());
    EXPECT_EQ(g_rectangles, (std::vector<std::string>{"Common/UI/deep/box.rect.ptc", "UI/frame.rect.tga"}));
    EXPECT_TRUE(g_rectanglesReady);
}

TEST_F(TextureManagerTest, PreloadingLoadsEveryFileOfTheListedFolders) {
    Write("pre/a.dds", DDSFile(D3D9::Format::DXT1, 8, 8));
    Write("pre/sub/b.tga", PlainTGA(4, 4));
    Write("pre/note.txt", "x");
    TexturesProgressiveLoad job;
    job.Begin();
    EXPECT_FALSE(job.Step()) << "no script reader";
    // From here a script reader exists, so the next Step gets further and fails only for want of
    // the table. A failed Step can be repeated: the same job goes on once the table is there.
    ZQTest::LuaTestReader reader;
    EXPECT_FALSE(job.Step()) << "no script table to read";
    ASSERT_TRUE(reader.RunCode("textures = { 'pre', 'absent' }"));
    // This step reads the table. After it each step handles one folder, so two entries take two
    // steps, and the folder that does not exist counts as a success.
    ASSERT_TRUE(job.Step());
    int steps = 0;
    // The limit of ten keeps a job that never finishes from hanging the test.
    while (!job.IsDone() && steps < 10) {
        EXPECT_TRUE(job.Step());
        ++steps;
    }
    EXPECT_EQ(steps, 2);
    job.Finish();
    // The first file is pre/a.dds on disk but is found here under the .tga name. Nothing has asked
    // for either texture yet, so a base texture can only come from the preloading.
    for (const char* name : {"pre/a.tga", "pre/sub/b.tga"}) {
        const TextureId id = textures->FindByName(name);
        ASSERT_NE(id, kNoTexture) << name;
        EXPECT_NE(textures->GetBaseTexture(id), nullptr) << name;
    }
}

TEST_F(TextureManagerTest, TheEnvironmentMapOfAParameterBlock) {
    ShaderParams block;
    EXPECT_EQ(block.GetEnvMap(), kNoTexture);
    block.SetEnvMap("Textures/Sky/Env.dds");
    const TextureId env = block.GetEnvMap();
    EXPECT_EQ(textures->GetFileName(env), "textures/sky/env.dds");
    // The file does not exist, so both sides give the same fallback. The block has no texture of
    // its own and goes through the manager.
    EXPECT_EQ(block.GetEnvMapTexture(), textures->GetTexture(env));
    block.SetEnvMap("textures/sky/env.dds");
    EXPECT_EQ(block.GetEnvMap(), env);
    block.SetEnvMap("");
    EXPECT_EQ(block.GetEnvMap(), kNoTexture);
    // The block outlives the manager here, so its methods must cope with there being none.
    TextureManager::Destroy();
    block.SetEnvMap("Textures/Sky/Env.dds");  // no manager: nothing changes, nothing to bind
    EXPECT_EQ(block.GetEnvMap(), kNoTexture);
    EXPECT_EQ(block.GetEnvMapTexture(), nullptr);
}

}  // namespace
