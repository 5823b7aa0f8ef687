// The render-target table: indices kept and reused, entry 0 the back buffer, the main render
// target from the scene-size and antialiasing variables, copies, and targets across a reset.
#include <gtest/gtest.h>

#include <cstring>

#include "DeviceFixture.h"
#include "Platform/D3D9/d3dImage.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace ZQ;
using namespace ZQTest;
using D3D9::Format;
using D3D9::Result;

namespace {

// The expectations below rest on a device from DeviceTest whose back buffer is 64 x 32, so a
// different fixture size would change the sizes expected here. The tests reach the table through
// rd, read the bound state from device, and use control to make a chosen creation fail.
class RenderTargetTest : public DeviceTest {
protected:
    // Fills in only size and name. The other fields keep their defaults, which the tests rely on:
    // a colour texture in A8R8G8B8, so a test that needs a colour surface or depth must set those
    // fields itself.
    RenderTargetDesc Desc(uint32_t w = 16, uint32_t h = 8, const char* name = "t") {
        RenderTargetDesc d;
        d.width = w;
        d.height = h;
        d.name = QAR::StrID(name);
        return d;
    }
};

TEST_F(RenderTargetTest, EntryZeroIsTheBackBuffer) {
    const RenderTarget* entry0 = rd->GetRenderTarget(0);
    ASSERT_NE(entry0, nullptr);
    EXPECT_TRUE(entry0->IsBackBuffer());
    EXPECT_TRUE(entry0->IsValid());
    EXPECT_EQ(entry0->Desc().colourKind, TargetKind::Surface);
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(rd->GetRenderTargetSize(0, w, h));
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 32u);
    // The back buffer's colour is a surface, so there is no texture to hand out even though the
    // entry is valid.
    EXPECT_EQ(rd->GetRenderTargetTexture(0), nullptr);
    // Index 9 was never created. The size query reports that through its return value, and the
    // format query through Unknown.
    EXPECT_FALSE(rd->GetRenderTargetSize(9, w, h));
    EXPECT_EQ(rd->GetRenderTargetFormat(9), Format::Unknown);
}

// Indices are handed out from 1 upwards because entry 0 is taken. With 1, 2 and 3 in use and 2
// released, the next creation fills the hole at 2, and only the one after that extends the table
// to 4.
TEST_F(RenderTargetTest, ReleasedIndicesAreReusedAndReleasesOfZeroOrPastTheEndDoNothing) {
    const int32_t a = rd->CreateRenderTarget(Desc());
    const int32_t b = rd->CreateRenderTarget(Desc());
    const int32_t c = rd->CreateRenderTarget(Desc());
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    rd->ReleaseRenderTarget(0);
    rd->ReleaseRenderTarget(42);
    // Indices are signed, so a negative one has to be refused as well as one past the end; -1 is
    // also what a failed creation returns.
    rd->ReleaseRenderTarget(-1);
    EXPECT_NE(rd->GetRenderTarget(0), nullptr);
    rd->ReleaseRenderTarget(b);
    rd->ReleaseRenderTarget(b);  // an empty entry is ignored
    EXPECT_EQ(rd->GetRenderTarget(b), nullptr);
    EXPECT_EQ(rd->CreateRenderTarget(Desc()), b);
    EXPECT_EQ(rd->CreateRenderTarget(Desc()), 4);
    for (int32_t i : {1, 2, 3, 4}) rd->ReleaseRenderTarget(i);
}

TEST_F(RenderTargetTest, ReleasingTheCurrentTargetLeavesEntryZeroCurrent) {
    const int32_t t = rd->CreateRenderTarget(Desc());
    rd->SelectRenderTarget(t, false);
    EXPECT_EQ(rd->GetCurrentRenderTarget(), t);
    rd->ReleaseRenderTarget(t);
    EXPECT_EQ(rd->GetCurrentRenderTarget(), 0);
    // The index alone would not prove that the device was rebound, so the surface bound in slot 0
    // is compared with the back buffer itself. Both getters add a reference, which is given back
    // below.
    D3D9::ISurface* bound = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, bound), Result::Ok);
    D3D9::ISurface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(back), Result::Ok);
    EXPECT_EQ(bound, back);
    (void)bound->Release();
    (void)back->Release();
    rd->SelectRenderTarget(17, false);  // out of range: nothing
    EXPECT_EQ(rd->GetCurrentRenderTarget(), 0);
}

TEST_F(RenderTargetTest, AFailedCreationGivesMinusOneTheFlagAndTheMessage) {
    TestSupport::LogCapture log;
    // The name and both formats are set because the logged message is built from them.
    RenderTargetDesc d = Desc(32, 16, "reflection");
    d.depthKind = TargetKind::Surface;
    d.depthFormat = Format::D24S8;
    allowedRefusals = 1;  // the failure asked for
    control->FailNthCreate(2, Result::OutOfVideoMemory);  // the colour after the depth
    EXPECT_EQ(rd->CreateRenderTarget(d), -1);
    EXPECT_TRUE(rd->HasResourceFailure());
    const std::string text = log.Text();
    // The message lists the colour line before the depth line, although the depth is created
    // first. The two lines are indented differently, a tab and then four spaces, and the
    // comparison is exact.
    EXPECT_NE(text.find("failed to allocate render target 'reflection':\n\t32 x 16 x A8R8G8B8\n    32 x 16 x D24S8\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("D3DERR_OUTOFVIDEOMEMORY"), std::string::npos) << text;
}

// A negative setting is a percentage of the back buffer, zero means the back buffer's own size,
// and a positive one is a size in pixels. For example, -50 of 1366 gives 683, which rounds up to
// 688, while a setting of 300 stays 300 although it is no multiple of 8.
TEST(SceneSize, PercentagesRoundUpToEightAndStayInTheTextureLimit) {
    struct Case {
        int32_t setting;
        uint32_t backBuffer, limit, expected;
    };
    // The last three rows cover the limit: -200000 asks for 2000 times 4096 and is cut to 4096.
    // INT32_MIN has no positive counterpart in 32 bits, so the percentage cannot simply be negated
    // in that type.
    const Case cases[] = {
        {-50, 1366, 4096, 688}, {0, 1366, 4096, 1366}, {-100, 1024, 4096, 1024}, {300, 1024, 4096, 300},
        {-1, 1, 4096, 1},       // (1 - 50) / 100 rounds toward zero, then up to 8... and never below 1
        {INT32_MIN, 4000, 8192, 8192}, {-200000, 4096, 4096, 4096}, {100000, 800, 2048, 2048},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RenderDevice::SceneSize(c.setting, c.backBuffer, c.limit), c.expected) << c.setting << " of " << c.backBuffer;
    }
}

TEST_F(RenderTargetTest, AntialiasingOnMakesTheMainTargetAndOffGivesEntryZeroItsDepthBack) {
    IntVarScope aa(Vars::zq_Antialiasing, 0);
    rd->SetupMainRenderTarget();
    EXPECT_EQ(rd->GetMainRenderTarget(), 0);
    ASSERT_NE(rd->GetRenderTarget(0)->DepthSurface(), nullptr);

    Vars::zq_Antialiasing.Set(2);
    rd->SetupMainRenderTarget();
    const int32_t main = rd->GetMainRenderTarget();
    ASSERT_GT(main, 0);
    const RenderTarget* target = rd->GetRenderTarget(main);
    EXPECT_STREQ(target->Desc().name.c_str(), "main_render_target");
    EXPECT_EQ(target->Desc().antialiasing, 2u);
    EXPECT_EQ(target->Desc().colourKind, TargetKind::Surface);
    EXPECT_EQ(target->Desc().depthKind, TargetKind::Surface);
    EXPECT_EQ(target->Desc().width, 64u);
    // The main target now carries its own depth surface, so entry 0 gives up the one it had.
    EXPECT_EQ(rd->GetRenderTarget(0)->DepthSurface(), nullptr);
    rd->SetupMainRenderTarget();  // unchanged: the same target
    EXPECT_EQ(rd->GetMainRenderTarget(), main);

    Vars::zq_Antialiasing.Set(0);
    rd->SetupMainRenderTarget();
    EXPECT_EQ(rd->GetMainRenderTarget(), 0);
    // Going back to entry 0 also releases the old main target, so an index kept from before the
    // change no longer leads to a target.
    EXPECT_EQ(rd->GetRenderTarget(main), nullptr);
    EXPECT_NE(rd->GetRenderTarget(0)->DepthSurface(), nullptr);
}

TEST_F(RenderTargetTest, AReadableDepthFormatGivesEntryZeroADepthTexture) {
    // The variable is set before the device is opened, and it stays set for both devices below.
    IntVarScope custom(Vars::zq_UseCustomDepth, 1);
    Open("sm3");
    rd->SetupMainRenderTarget();
    EXPECT_NE(rd->GetRenderTargetDepthTexture(0), nullptr);
    EXPECT_EQ(rd->GetRenderTarget(0)->Desc().depthFormat, Format::INTZ);
    // With DF24 the texture is read and a separate surface is drawn into.
    Open("sm2");
    rd->SetupMainRenderTarget();
    const RenderTarget* entry0 = rd->GetRenderTarget(0);
    ASSERT_NE(entry0->DepthTexture(), nullptr);
    ASSERT_NE(entry0->DepthSurface(), nullptr);
    EXPECT_EQ(entry0->DepthSurface()->GetDesc().format, Format::D24S8);
}

TEST_F(RenderTargetTest, AScaledSceneGetsItsOwnTargetOfThatSize) {
    // Half of 64 is 32, already a multiple of 8, and height 0 takes the back buffer's 32.
    IntVarScope width(Vars::zq_SceneWidth, -50);
    IntVarScope height(Vars::zq_SceneHeight, 0);
    rd->SetupMainRenderTarget();
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(rd->GetRenderTargetSize(rd->GetMainRenderTarget(), w, h));
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 32u);
    // One hundred percent brings the width back to 64. Only the size is checked, not which entry
    // serves as the main target.
    Vars::zq_SceneWidth.Set(-100);
    rd->SetupMainRenderTarget();
    ASSERT_TRUE(rd->GetRenderTargetSize(rd->GetMainRenderTarget(), w, h));
    EXPECT_EQ(w, 64u);
}

// Direct3D 9 needs default-pool resources released before a reset, so the target is created anew
// under its old index. The index, description and name survive, but the pixels do not: the target
// is valid while its content is not, and must be drawn again before use.
TEST_F(RenderTargetTest, AResetKeepsTheIndexAndMarksTheContentStale) {
    RenderTargetDesc d = Desc(8, 8, "minimap");
    d.depthKind = TargetKind::Texture;
    d.depthFormat = Format::INTZ;
    const int32_t t = rd->CreateRenderTarget(d);
    ASSERT_GT(t, 0);
    rd->MarkRenderTargetContentValid(t);
    EXPECT_TRUE(rd->HasValidRenderTargetContent(t));
    D3D9::ITexture* before = rd->GetRenderTargetTexture(t);
    ASSERT_NE(before, nullptr);
    EXPECT_NE(rd->GetRenderTargetDepthTexture(t), nullptr);
    EXPECT_TRUE(rd->Reset());
    EXPECT_FALSE(rd->HasValidRenderTargetContent(t));
    EXPECT_TRUE(rd->GetRenderTarget(t)->IsValid());
    // Only the presence of a texture is checked. It is not compared with the earlier pointer,
    // since a new object may land at the same address.
    EXPECT_NE(rd->GetRenderTargetTexture(t), nullptr);
    EXPECT_STREQ(rd->GetRenderTarget(t)->Desc().name.c_str(), "minimap");
    EXPECT_TRUE(rd->GetRenderTarget(0)->IsBackBuffer());
    rd->SetRenderTargetName(t, QAR::StrID("renamed"));
    EXPECT_STREQ(rd->GetRenderTarget(t)->Desc().name.c_str(), "renamed");
}

TEST_F(RenderTargetTest, ATargetThatCannotComeBackFailsTheReset) {
    const int32_t t = rd->CreateRenderTarget(Desc(8, 8, "reflection_small"));
    ASSERT_GT(t, 0);
    // Creates after the hardware reset: the back-buffer entry needs none, the state block is the
    // first, the target's texture the second.
    allowedRefusals = 1;  // the failure asked for
    control->FailNthCreate(2, Result::OutOfVideoMemory);
    EXPECT_FALSE(rd->Reset());
    EXPECT_TRUE(rd->HasResourceFailure());
    // The entry stays in the table without its resources, so callers must check IsValid as well as
    // the pointer. A released entry, by contrast, gives null.
    EXPECT_NE(rd->GetRenderTarget(t), nullptr);
    EXPECT_FALSE(rd->GetRenderTarget(t)->IsValid());
}

// The copy shrinks 64 x 32 to 16 x 8, a factor of four each way. The source is one flat colour, so
// filtering cannot alter the pixel compared at the end.
TEST_F(RenderTargetTest, CopyCurrentToTargetStretchesTheColour) {
    const int32_t t = rd->CreateRenderTarget(Desc(16, 8));
    rd->SetClearColour(0xFF00FF00);
    rd->Clear(1);
    rd->CopyCurrentToTarget(t);
    EXPECT_TRUE(rd->GetRenderTarget(t)->IsColourResolved());
    rd->SelectRenderTarget(t, false);
    rd->CopyCurrentToTarget(t);  // onto itself: nothing
    // Read the copy back through a system-memory surface.
    D3D9::ISurface* level = rd->GetRenderTarget(t)->TakeColourSurface();
    D3D9::ISurface* copy = nullptr;
    ASSERT_EQ(rd->CreateOffscreenSurface(16, 8, Format::A8R8G8B8, copy), Result::Ok);
    // GetRenderTargetData needs a destination in system memory with the same size and format as
    // the source, hence the 16 x 8 A8R8G8B8 surface.
    ASSERT_EQ(device->GetRenderTargetData(level, copy), Result::Ok);
    D3D9::LockedRect locked;
    ASSERT_EQ(copy->LockRect(locked, nullptr, D3D9::LockFlag::ReadOnly), Result::Ok);
    uint32_t pixel = 0;
    // Only the first pixel is read, so the row pitch does not matter. An A8R8G8B8 pixel read as a
    // 32-bit word has the same layout as the clear colour.
    std::memcpy(&pixel, locked.bits, 4);
    EXPECT_EQ(pixel, 0xFF00FF00u);
    (void)copy->UnlockRect();
    (void)copy->Release();
    (void)level->Release();
    rd->ResolveRenderTarget(t, 3);
    EXPECT_TRUE(rd->GetRenderTarget(t)->IsDepthResolved());
    // Binding a target again makes its resolves stale.
    rd->SelectRenderTarget(0, false);
    // The target was already current, so entry 0 is selected in between to make this a real change
    // of binding.
    rd->SelectRenderTarget(t, false);
    EXPECT_FALSE(rd->GetRenderTarget(t)->IsColourResolved());
    EXPECT_FALSE(rd->GetRenderTarget(t)->IsDepthResolved());
}

// Saving: the ending picks the format in any case; other endings, short names and targets without a
// colour texture write nothing.
TEST_F(RenderTargetTest, SaveRenderTargetToFileByTheNamesEnding) {
    TestSupport::TempDir dir;
    const int32_t texture = rd->CreateRenderTarget(Desc(16, 8));
    RenderTargetDesc surfaceDesc = Desc(16, 8);
    surfaceDesc.colourKind = TargetKind::Surface;
    const int32_t surface = rd->CreateRenderTarget(surfaceDesc);
    ASSERT_GT(texture, 0);
    ASSERT_GT(surface, 0);
    rd->SetClearColour(0xFF00FF00);
    rd->Clear(1);
    rd->CopyCurrentToTarget(texture);

    struct Case {
        int32_t index;
        const char* name;
        bool saved;
        D3D9::ImageFileFormat format;
    };
    // The refused rows fail for different reasons: two endings that are not supported, a colour
    // surface with no texture, the back buffer, and an index past the end.
    const Case cases[] = {
        {texture, "shot.png", true, D3D9::ImageFileFormat::Png},
        {texture, "shot.JPG", true, D3D9::ImageFileFormat::Jpg},
        {texture, "shot.Tga", true, D3D9::ImageFileFormat::Tga},
        {texture, "shot.bmp", true, D3D9::ImageFileFormat::Bmp},
        {texture, "shot.jpeg", false, {}},
        {texture, "shot.dds", false, {}},
        {surface, "surface.png", false, {}},
        {0, "backbuffer.png", false, {}},
        {42, "missing.png", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rd->SaveRenderTargetToFile(c.index, (dir / c.name).c_str()), c.saved);
        // A refused save must not leave an empty or partial file behind.
        EXPECT_EQ(dir.Exists(c.name), c.saved);
        if (!c.saved) continue;
        const std::string bytes = dir.Read(c.name);
        D3D9::ImageInfo info;
        // The format is read from the file's bytes, which shows that the ending chose the encoding
        // and not just the name.
        ASSERT_EQ(D3D9::GetImageInfoFromMemory(bytes.data(), uint32_t(bytes.size()), info), Result::Ok);
        EXPECT_EQ(info.fileFormat, c.format);
        EXPECT_EQ(info.width, 16u);
        EXPECT_EQ(info.height, 8u);
    }
    // A name of four characters is only an ending.
    const std::string cwdName = ".png";
    EXPECT_FALSE(rd->SaveRenderTargetToFile(texture, cwdName.c_str()));
    EXPECT_FALSE(rd->SaveRenderTargetToFile(texture, nullptr));
    rd->ReleaseRenderTarget(texture);
    rd->ReleaseRenderTarget(surface);
}

}  // namespace
