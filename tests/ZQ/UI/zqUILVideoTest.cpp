// Video items drawn by the interface layer on the recording device, from step-controlled synthetic
// clips: the pass and plane textures a draw binds, closing on draw and at shutdown, and when the
// layer lets go of closed objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Platform/Bink/binkSynthetic.h"
#include "UILFixture.h"
#include "ZQ/UI/zqBinkVideo.h"
#include "ZQ/UI/zqUILCommon.h"

namespace {

using ZQTest::Rect;

// Each pass leaves its own cull mode in the draw's changes; the video passes sample the planes.
constexpr const char kVideoEffect[] =
    "texture tex;\ntexture tex2wrap;\ntexture tex2clamp;\ntexture tex_Y;\ntexture tex_Cr;\ntexture tex_Cb;\n"
    "sampler2D YS = sampler_state { Texture = <tex_Y>; };\n"
    "sampler2D CrS = sampler_state { Texture = <tex_Cr>; };\n"
    "sampler2D CbS = sampler_state { Texture = <tex_Cb>; };\n"
    "sampler2D SecondS = sampler_state { Texture = <tex2clamp>; };\n"
    "technique T { pass P0 { CullMode = None; } pass P1 { CullMode = None; }\n"
    " pass P2 { CullMode = CW; Sampler[0] = <YS>; Sampler[1] = <CrS>; Sampler[2] = <CbS>; }\n"
    " pass P3 { CullMode = CCW; Sampler[0] = <YS>; Sampler[1] = <CrS>; Sampler[2] = <CbS>;"
    " Sampler[3] = <SecondS>; } }\n";

class UILVideoTest : public ZQTest::UILTest {
protected:
    const char* Effect() const override { return kVideoEffect; }
    void SetUp() override {
        Bink::SetVideoBackend(&backend);
        Bink::SetVideoClock([this] { return now; });
        backend.AddClip("clip", {.width = 6, .height = 4, .frames = 60, .frameRate = 10});
        UILTest::SetUp();
    }
    void TearDown() override {
        UILTest::TearDown();
        Bink::SetVideoClock(nullptr);
        Bink::SetVideoBackend(nullptr);
    }
    QAR::RCPtr<ZQ::BinkWrapper> Open() {
        QAR::RCPtr<ZQ::BinkWrapper> video(new ZQ::BinkWrapper);
        EXPECT_TRUE(video->Open("clip", {}));
        return video;
    }
    // The renderer draws the video over rect while `shown` holds.
    void DrawVideoWhileShown(ZQ::BinkWrapper* video, QAR::Box rect) {
        Register(0, [this, video, rect] {
            if (shown) ZQ::UILDrawVideo(video, rect, 0xFFFFFFFFu, 0);
        });
    }
    // One frame, one frame period later.
    std::vector<D3D9::DrawRecord> Frame() {
        now += 100000;
        return DrawFrame();
    }
    static uint32_t CullOf(const D3D9::DrawRecord& draw) {
        uint32_t cull = 0;
        for (const D3D9::StateChange& c : draw.changes)
            if (c.kind == D3D9::StateChange::Kind::Render && c.state == uint32_t(D3D9::RenderState::CullMode)) cull = c.value;
        return cull;
    }
    static std::vector<uint32_t> TexturedSamplers(const D3D9::DrawRecord& draw) {
        std::vector<uint32_t> samplers;
        for (const D3D9::StateChange& c : draw.changes)
            if (c.kind == D3D9::StateChange::Kind::Texture && c.value != 0) samplers.push_back(c.slot);
        std::sort(samplers.begin(), samplers.end());
        samplers.erase(std::unique(samplers.begin(), samplers.end()), samplers.end());
        return samplers;
    }

    Bink::SyntheticBackend backend;
    uint64_t now = 5000000;
    bool shown = true;
};

TEST_F(UILVideoTest, AVideoItemDecodesAndDrawsFromItsPlanes) {
    auto video = Open();
    EXPECT_EQ(ZQ::UILVideoWidth(video.Get()), 6);
    EXPECT_EQ(ZQ::UILVideoHeight(video.Get()), 4);
    EXPECT_EQ(ZQ::UILVideoWidth(nullptr), 0);
    DrawVideoWhileShown(video.Get(), Rect(10, 10, 70, 50));
    Rebuild();
    ASSERT_EQ(ZQ::UILItems().size(), 1u);
    EXPECT_EQ(ZQTest::BoxText(ZQ::UILItems()[0].source), ZQTest::BoxText(Rect(0, 0, 6, 4)));

    const std::vector<D3D9::DrawRecord> draws = Frame();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, D3D9::PrimitiveType::TriangleStrip);
    EXPECT_EQ(draws[0].primitiveCount, 2u);
    EXPECT_EQ(CullOf(draws[0]), uint32_t(D3D9::CullMode::Clockwise));  // pass 2
    EXPECT_EQ(TexturedSamplers(draws[0]), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(backend.Record("clip").decoded, (std::vector<uint32_t>{1}));
    ASSERT_EQ(Frame().size(), 1u);
    EXPECT_EQ(backend.Record("clip").decoded, (std::vector<uint32_t>{1, 2}));

    // Wholly clipped away, or no longer drawn: not decoded, the video stays on its frame.
    ZQ::UILSetClip(Rect(100, 100, 200, 200));
    Rebuild();
    ZQ::UILSetClip(ZQ::UILGetScreenBox());
    EXPECT_TRUE(Frame().empty());
    shown = false;
    Rebuild();
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(backend.Record("clip").decoded, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(video->GetFrame(), 3);
}

TEST_F(UILVideoTest, WithASecondTextureTheVideoTakesTheSecondPass) {
    root.dir.Write("second.tga", ZQTest::ImageFile(8, 8, 0xFF00FF00));
    auto video = Open();
    Register(0, [&video] {
        ZQ::UILSetSecondTexture("second.tga", ZQ::kUILEmptyBox, false, true, 0.0f, nullptr);
        ZQ::UILDrawVideo(video.Get(), Rect(0, 0, 60, 40), 0xFFFFFFFFu, 0);
    });
    Rebuild();
    const std::vector<D3D9::DrawRecord> draws = Frame();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(CullOf(draws[0]), uint32_t(D3D9::CullMode::CounterClockwise));  // pass 3
    EXPECT_EQ(TexturedSamplers(draws[0]), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST_F(UILVideoTest, ClosesOnDrawAndIsReleasedOnceNoItemPointsAtIt) {
    ZQ::BinkWrapper* raw = new ZQ::BinkWrapper;
    QAR::RCPtr<ZQ::BinkWrapper> held(raw);
    ASSERT_TRUE(raw->Open("clip", {}));
    DrawVideoWhileShown(raw, Rect(0, 0, 60, 40));
    Rebuild();
    ASSERT_EQ(Frame().size(), 1u);

    // The collected script value: asks for the close and lets go of its reference.
    raw->RequestClose();
    held = nullptr;
    EXPECT_EQ(raw->GetRefCount(), 1);  // the open list's
    EXPECT_TRUE(Frame().empty());       // closed by the draw, not drawn
    EXPECT_FALSE(raw->IsOpen());
    EXPECT_FALSE(backend.Record("clip").open);
    EXPECT_EQ(ZQ::OpenVideoCount(), 0u);
    // The item still points at it: drawing it again finds it closed (and alive).
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(raw->GetRefCount(), 1);
    EXPECT_EQ(ZQ::ClosedVideoCount(), 1u);
    EXPECT_EQ(backend.Record("clip").decoded, (std::vector<uint32_t>{1}));
    // The next list no longer holds it: the layer frees it.
    shown = false;
    Rebuild();
    EXPECT_EQ(ZQ::ClosedVideoCount(), 0u);
    EXPECT_TRUE(Frame().empty());
}

TEST_F(UILVideoTest, ShutdownClosesEveryVideo) {
    auto drawn = Open();
    auto idle = Open();
    DrawVideoWhileShown(drawn.Get(), Rect(0, 0, 60, 40));
    Rebuild();
    ASSERT_EQ(Frame().size(), 1u);
    idle->RequestClose();  // never drawn again: stays open until the layer stops
    EXPECT_TRUE(idle->IsOpen());
    rd->EndScene();
    ZQ::UILShutdown();
    EXPECT_FALSE(drawn->IsOpen());
    EXPECT_FALSE(idle->IsOpen());
    EXPECT_EQ(ZQ::OpenVideoCount(), 0u);
    EXPECT_EQ(ZQ::ClosedVideoCount(), 0u);
    EXPECT_EQ(drawn->GetRefCount(), 1);  // only the test's
    ZQ::UILInit();
    rd->BeginScene();
}

}  // namespace
