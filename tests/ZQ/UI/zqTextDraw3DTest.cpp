// World-placed texts on the recording device: the queue's depths, the order and texture bindings of
// the draws, the bitmap font's cells each character takes and where the quads stand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "QAR/crStrID.h"
#include "ZQ/Device/ImmediateFixture.h"
#include "ZQ/Device/reView.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/UILFixture.h"
#include "ZQ/UI/zqTextDraw.h"

namespace {

using ZQ::WorldTextRecord;

constexpr const char kTestWorldTextEffect[] =
    "float4 position;\nfloat4 color;\ntexture image;\nsampler2D S = sampler_state { Texture = <image>; };\n"
    "technique T { pass P { Sampler[0] = <S>; } }\n";

// A bitmap font of 4 x 2 cells (characters 32 to 39) and three images of their own sizes.
class Text3DTest : public ZQTest::ImmediateTest {
protected:
    void SetUp() override {
        ImmediateTest::SetUp();
        root.dir.Write(ZQ::kWorldTextFontFile, ZQTest::ImageFile(40, 34, 0xFFFFFFFF));
        root.dir.Write(ZQ::kWorldTextShaderFile, kTestWorldTextEffect);
        root.dir.Write("img/a.tga", ZQTest::ImageFile(4, 4, 0xFFFF0000));
        root.dir.Write("img/b.tga", ZQTest::ImageFile(8, 2, 0xFF00FF00));
        root.dir.Write("img/c.tga", ZQTest::ImageFile(2, 6, 0xFF0000FF));
        ASSERT_NE(ZQ::TextureManager::Create(false), nullptr);
        textures = ZQ::TextureManager::Get();
        textures->SetDevice(device);
        ZQ::InitTextDraw(cache.get());
        // The eye at the origin looking along +z.
        view.placement.position = D3D9::Vec3{0, 0, 0};
        view.UpdateMatrices();
        ZQ::BeginText3DFrame(view);
        ASSERT_TRUE(rd->GetRenderTargetSize(0, W, H));
    }
    void TearDown() override {
        ZQ::ReleaseTextDraw();
        ZQ::TextureManager::Destroy();
        ImmediateTest::TearDown();
    }
    static void Image(float x, float y, float z, const char* file) {
        const float at[3] = {x, y, z}, white[4] = {1, 1, 1, 1};
        ZQ::QueueImage3D(at, white, ZQ::TextureManager::Get()->LoadTexture(0, file));
    }
    static void Text(float x, float y, float z, const char* text) {
        const float at[3] = {x, y, z}, white[4] = {1, 1, 1, 1};
        ZQ::QueueText3D(at, white, text);
    }
    // The device texture a draw's changes bound, 0 when it bound none.
    static uint32_t BoundTexture(const D3D9::DrawRecord& draw) {
        uint32_t id = 0;
        for (const D3D9::StateChange& c : draw.changes)
            if (c.kind == D3D9::StateChange::Kind::Texture && c.value) id = c.value;
        return id;
    }
    uint32_t TextureIdOf(const char* file) { return control->IdOf(textures->GetTexture(textures->LoadTexture(0, file))); }
    // Vertex i of the last primitive: x, y (clip offsets from the anchor), u, v.
    static float Word(uint32_t i, uint32_t w) { return ZQTest::WordAsFloat(ZQ::ImVertexData()[i * ZQ::ImVertexWords() + w]); }
    // The anchor the last record was drawn at.
    D3D9::Vec4 LastAnchor() {
        QAR::RCPtr<ZQ::Shader> shader;
        EXPECT_TRUE(cache->GetShaderDefault(shader, QAR::StrID(ZQ::kWorldTextShaderFile)));
        D3D9::Vec4 v{};
        if (!shader || !shader->GetEffect()) return v;
        const D3D9::EffectHandle h =
            shader->FindParam("position", D3D9::ParameterClass::Vector, D3D9::ParameterType::Float);
        EXPECT_EQ(shader->GetEffect()->GetValue(h, &v, sizeof v), D3D9::Result::Ok);
        return v;
    }

    ZQ::TextureManager* textures = nullptr;
    ZQ::View view;
    uint32_t W = 0, H = 0;
};

TEST_F(Text3DTest, RecordsAreDrawnFarthestFirstEachWithItsTexture) {
    Image(0, 0, 5, "img/a.tga");
    Image(1, 0, 20, "img/b.tga");
    Image(0, 1, 10, "img/c.tga");
    Image(0, 0, 12, "img/c.tga");
    Image(0, 0, -5, "img/a.tga");  // behind the eye
    Image(0, 0, 0.5f, "img/a.tga");  // nearer than the near distance (1 m)
    const std::vector<WorldTextRecord>& queue = ZQ::GetText3DQueue();
    ASSERT_EQ(queue.size(), 6u);
    EXPECT_FLOAT_EQ(queue[0].depth, 5.0f);
    EXPECT_FLOAT_EQ(queue[1].depth, 20.0f);
    EXPECT_EQ(queue[1].kind, WorldTextRecord::Image);
    ZQ::DrawText3D();
    const std::vector<D3D9::DrawRecord>& draws = control->Draws();
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_EQ(BoundTexture(draws[0]), TextureIdOf("img/b.tga"));
    EXPECT_EQ(BoundTexture(draws[1]), TextureIdOf("img/c.tga"));
    EXPECT_EQ(BoundTexture(draws[2]), TextureIdOf("img/c.tga"));
    EXPECT_EQ(BoundTexture(draws[3]), TextureIdOf("img/a.tga"));
    for (const D3D9::DrawRecord& draw : draws) EXPECT_EQ(draw.primitiveCount, 2u);
    // The last, nearest image: its own size in pixels centred on the anchor, the whole texture.
    ASSERT_EQ(ZQ::ImVertexCount(), 6u);
    EXPECT_FLOAT_EQ(Word(0, 0), -2.0f * 2.0f / float(W));
    EXPECT_FLOAT_EQ(Word(0, 1), 2.0f * 2.0f / float(H));
    EXPECT_FLOAT_EQ(Word(5, 0), 2.0f * 2.0f / float(W));
    EXPECT_FLOAT_EQ(Word(5, 1), -2.0f * 2.0f / float(H));
    EXPECT_FLOAT_EQ(Word(0, 3), 0.0f);
    EXPECT_FLOAT_EQ(Word(5, 3), 1.0f);
    EXPECT_FLOAT_EQ(Word(5, 4), 1.0f);
    // The screen's centre, less the half pixel of the device's pixel centres.
    const D3D9::Vec4 anchor = LastAnchor();
    EXPECT_FLOAT_EQ(anchor.x, -1.0f / float(W));
    EXPECT_FLOAT_EQ(anchor.y, 1.0f / float(H));
}

TEST_F(Text3DTest, CharactersTakeTheirCellsInCentredLines) {
    // '!' is cell 1 and '&' cell 6, '\'' cell 7; 'A', an invalid byte and a tab have no cell.
    Text(0, 0, 10, "!A&\xff\n'\t");
    ZQ::DrawText3D();
    ASSERT_EQ(control->Draws().size(), 1u);
    EXPECT_EQ(BoundTexture(control->Draws()[0]), TextureIdOf(ZQ::kWorldTextFontFile));
    ASSERT_EQ(ZQ::ImVertexCount(), 18u);
    struct Cell {
        int32_t left, top;  // pixels from the anchor, y downwards
        float u0, v0, u1, v1;
    };
    // Two lines of 17 pixels centred on the anchor: the first 20 pixels wide, the second 10.
    const Cell cells[] = {{-10, -17, 0.25f, 0.0f, 0.5f, 0.5f}, {0, -17, 0.5f, 0.5f, 0.75f, 1.0f},
                          {-5, 0, 0.75f, 0.5f, 1.0f, 1.0f}};
    for (uint32_t i = 0; i < 3; ++i) {
        const Cell& c = cells[i];
        const uint32_t first = i * 6, last = first + 5;  // top left, bottom right
        EXPECT_FLOAT_EQ(Word(first, 0), float(c.left) * 2.0f / float(W)) << i;
        EXPECT_FLOAT_EQ(Word(first, 1), -float(c.top) * 2.0f / float(H)) << i;
        EXPECT_FLOAT_EQ(Word(last, 0), float(c.left + 10) * 2.0f / float(W)) << i;
        EXPECT_FLOAT_EQ(Word(last, 1), -float(c.top + 17) * 2.0f / float(H)) << i;
        EXPECT_FLOAT_EQ(Word(first, 3), c.u0) << i;
        EXPECT_FLOAT_EQ(Word(first, 4), c.v0) << i;
        EXPECT_FLOAT_EQ(Word(last, 3), c.u1) << i;
        EXPECT_FLOAT_EQ(Word(last, 4), c.v1) << i;
    }
}

TEST_F(Text3DTest, TheAnchorIsSnappedToAWholePixel) {
    Text(0.37f, -0.5f, 10, " ");  // pixel (33.6, 17.1) of 64 x 32 before the snap
    ZQ::DrawText3D();
    const D3D9::Vec4 anchor = LastAnchor();
    const float px = (anchor.x + 1.0f) * 0.5f * float(W) + 0.5f, py = (1.0f - anchor.y) * 0.5f * float(H) + 0.5f;
    EXPECT_FLOAT_EQ(px, std::round(px));
    EXPECT_FLOAT_EQ(py, std::round(py));
    EXPECT_GT(px, float(W) / 2.0f) << "right of the centre";
    EXPECT_GT(py, float(H) / 2.0f) << "below the centre";
}

TEST_F(Text3DTest, NothingIsDrawnWithoutAQueueOrAfterTheRelease) {
    ZQ::DrawText3D();
    EXPECT_EQ(DrawCount(), 0u);
    Text(0, 0, 10, "!");
    ZQ::BeginText3DFrame(view);  // a new frame empties the queue
    EXPECT_TRUE(ZQ::GetText3DQueue().empty());
    ZQ::DrawText3D();
    EXPECT_EQ(DrawCount(), 0u);
    Text(0, 0, 10, "!");
    ZQ::ReleaseTextDraw();
    EXPECT_TRUE(ZQ::GetText3DQueue().empty());
    Text(0, 0, 10, "!");
    ZQ::DrawText3D();
    EXPECT_EQ(DrawCount(), 0u);
    ZQ::InitTextDraw(cache.get());  // the next initialisation draws again
    ZQ::BeginText3DFrame(view);
    Text(0, 0, 10, "!");
    ZQ::DrawText3D();
    EXPECT_EQ(DrawCount(), 1u);
}

}  // namespace
