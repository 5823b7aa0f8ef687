// The image cache: sizes read from the files (and from a DDS header only when the file holds what
// it claims), one index per name in any case, atlas nodes for images up to half the atlas and own
// textures beyond, complete rebuilds that drop unused images and renumber the draw list, the white
// image kept, refetches, and the pixels that reach the atlas.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "ZQ/UI/UILFixture.h"

namespace {

using namespace ZQ;
using ZQTest::ImageFile;
using ZQTest::IntVarScope;
using ZQTest::Rect;

class UILImageCacheTest : public ZQTest::UILTest {
protected:
    UILImageCache& Cache() { return UILGetImageCache(); }
    // The pixel of the system-memory atlas.
    uint32_t AtlasPixel(int32_t x, int32_t y) { return TexturePixel(Cache().SystemCopy(), x, y); }
    // The pixel of a system-memory texture's level 0.
    static uint32_t TexturePixel(D3D9::ITexture* texture, int32_t x, int32_t y) {
        if (!texture) return 0;
        D3D9::SurfaceDesc desc;
        EXPECT_EQ(texture->GetLevelDesc(0, desc), D3D9::Result::Ok);
        D3D9::LockedRect lr;
        EXPECT_EQ(texture->LockRect(0, lr, nullptr, D3D9::LockFlag::ReadOnly), D3D9::Result::Ok);
        uint32_t value = 0;
        if (x < 0 || y < 0 || uint32_t(x) >= desc.width || uint32_t(y) >= desc.height) ADD_FAILURE() << x << "," << y;
        else std::memcpy(&value, static_cast<const uint8_t*>(lr.bits) + size_t(y) * lr.pitch + size_t(x) * 4, 4);
        EXPECT_EQ(texture->UnlockRect(0), D3D9::Result::Ok);
        return value;
    }
    std::string NameOf(int32_t index) {
        const UILImage* image = Cache().Image(index);
        return image ? image->name : "(none)";
    }
    QAR::Box NodeOf(int32_t index) {
        const UILImage* image = Cache().Image(index);
        return image && image->node >= 0 ? Cache().Packer().NodeRect(image->node) : ZQ::kUILEmptyBox;
    }
};

TEST(UILImageBytes, SizesAndRefusals) {
    int32_t w = 0, h = 0;
    const std::string tga = ImageFile(7, 3, 0xFF00FF00);
    EXPECT_TRUE(UILImageSizeFromBytes(reinterpret_cast<const uint8_t*>(tga.data()), tga.size(), w, h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
    const std::string dds = ImageFile(8, 4, 0xFF102030, D3D9::ImageFileFormat::Dds);
    EXPECT_TRUE(UILImageSizeFromBytes(reinterpret_cast<const uint8_t*>(dds.data()), dds.size(), w, h));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    // A DDS header that claims more than the file holds, a header alone, nothing, and noise.
    const std::string shortDds = dds.substr(0, dds.size() - 1);
    const std::string headerOnly = dds.substr(0, 128);
    const std::string noise(300, 'x');
    for (const std::string* bytes : {&shortDds, &headerOnly, &noise}) {
        EXPECT_FALSE(UILImageSizeFromBytes(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), w, h));
        EXPECT_EQ(w, 0);
    }
    EXPECT_FALSE(UILImageSizeFromBytes(nullptr, 0, w, h));
    // A DDS header claiming an edge above the image limit is refused before anything is read.
    std::string huge = dds;
    const uint32_t edge = D3D9::kMaxImageEdge + 1;
    std::memcpy(&huge[16], &edge, 4);  // the width field
    EXPECT_FALSE(UILImageSizeFromBytes(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), w, h));
}

TEST_F(UILImageCacheTest, OneIndexForANameInAnyCaseAndMissingFilesGiveMinusOne) {
    root.dir.Write("ui/Button.tga", ImageFile(10, 6, 0xFF0000FF));
    const int32_t a = UILFindOrAddImage("ui/Button.tga");
    ASSERT_GE(a, 0);
    EXPECT_EQ(UILFindOrAddImage("UI/BUTTON.TGA"), a);
    EXPECT_EQ(UILFindOrAddImage("ui/button.tga"), a);
    EXPECT_TRUE(UILIsCachedImage("Ui/bUtton.tga"));
    EXPECT_EQ(Cache().Image(a)->name, "ui/button.tga");
    EXPECT_EQ(UILFindOrAddImage("ui/missing.tga"), -1);
    EXPECT_FALSE(UILIsCachedImage("ui/missing.tga"));
    const QAR::Box measured = UILMeasureImage("ui/button.tga");
    EXPECT_EQ(measured.max.x, 10);
    EXPECT_EQ(measured.max.y, 6);
    EXPECT_TRUE(UILMeasureImage("ui/missing.tga").IsEmpty());
    EXPECT_EQ(Cache().Images().size(), 2u) << "the white image and the button";
}

TEST_F(UILImageCacheTest, HalfTheAtlasGoesInAndMoreGetsAnOwnTexture) {
    root.dir.Write("a.tga", ImageFile(1024, 512, 0xFF112233));
    root.dir.Write("wide.tga", ImageFile(1025, 10, 0xFF445566));
    root.dir.Write("tall.tga", ImageFile(10, 513, 0xFF778899));
    for (const char* name : {"a.tga", "wide.tga", "tall.tga"})
        UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 4, 4), UILFindOrAddImage(name), ~0u, 0, 0, nullptr);
    UILRebuildCache();  // complete: the items now hold the new numbers
    const int32_t a = UILItems()[0].index, wide = UILItems()[1].index, tall = UILItems()[2].index;
    EXPECT_EQ(Cache().Image(wide)->name, "wide.tga");
    EXPECT_GE(Cache().Image(a)->node, 0);
    EXPECT_EQ(Cache().Image(a)->texture, nullptr);
    for (int32_t index : {wide, tall}) {
        EXPECT_EQ(Cache().Image(index)->node, -1) << index;
        EXPECT_NE(Cache().Image(index)->texture, nullptr) << index;
        EXPECT_TRUE(Cache().Image(index)->fileData.empty()) << "the file is freed once its pixels are placed";
    }
    const QAR::Box node = NodeOf(a);
    EXPECT_EQ(AtlasPixel(node.min.x, node.min.y), 0xFF112233u);
    EXPECT_EQ(AtlasPixel(node.max.x - 1, node.max.y - 1), 0xFF112233u);
    EXPECT_EQ(AtlasPixel(0, 0), 0xFFFFFFFFu) << "the white texels";
    EXPECT_EQ(AtlasPixel(1, 1), 0xFFFFFFFFu);
    EXPECT_NE(Cache().Atlas(), nullptr);
    EXPECT_EQ(Cache().PlacedImages(), 4u);
    // Images decode through the staging texture of half the atlas's width and height in system
    // memory: "a" fills it whole, and the white image decoded after it its top-left 4 x 4.
    D3D9::ITexture* staging = Cache().Staging();
    ASSERT_NE(staging, nullptr);
    D3D9::SurfaceDesc desc;
    ASSERT_EQ(staging->GetLevelDesc(0, desc), D3D9::Result::Ok);
    EXPECT_EQ(desc.width, 1024u);
    EXPECT_EQ(desc.height, 512u);
    EXPECT_EQ(desc.pool, D3D9::Pool::SystemMem);
    EXPECT_EQ(desc.format, D3D9::Format::A8R8G8B8);
    EXPECT_EQ(TexturePixel(staging, 3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(TexturePixel(staging, 4, 0), 0xFF112233u);
    EXPECT_EQ(TexturePixel(staging, 1023, 511), 0xFF112233u);
}

TEST_F(UILImageCacheTest, ACompleteRebuildDropsUnusedImagesAndRenumbersItems) {
    root.dir.Write("one.tga", ImageFile(8, 8, 0xFF0000AA));
    root.dir.Write("two.tga", ImageFile(6, 6, 0xFF00AA00));
    root.dir.Write("three.tga", ImageFile(4, 4, 0xFFAA0000));
    const int32_t one = UILFindOrAddImage("one.tga"), two = UILFindOrAddImage("two.tga");
    const int32_t three = UILFindOrAddImage("three.tga");
    UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 8, 8), one, ~0u, 0, 0, nullptr);
    UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 8, 8), three, ~0u, 0, 0, nullptr);
    UILRebuildCache();  // the first rebuild makes the atlas: complete
    ASSERT_EQ(Cache().Images().size(), 3u) << "the white image went (no item used it) and came back";
    EXPECT_FALSE(UILIsCachedImage("two.tga"));
    (void)two;
    const std::vector<UILDrawItem>& items = UILItems();
    EXPECT_EQ(NameOf(items[0].index), "one.tga");
    EXPECT_EQ(NameOf(items[1].index), "three.tga");
    EXPECT_EQ(items[1].index, 1);
    EXPECT_EQ(NameOf(Cache().WhiteImage()), kUILWhiteImage);
    EXPECT_EQ(Cache().WhiteImage(), 2) << "appended after the used images";
    EXPECT_EQ(UILFindOrAddImage("three.tga"), 1) << "the name map follows the new numbers";
    // The pixels arrived where the new layout put them.
    EXPECT_EQ(AtlasPixel(NodeOf(items[1].index).min.x, NodeOf(items[1].index).min.y), 0xFFAA0000u);
}

TEST_F(UILImageCacheTest, AFullAtlasRepacksAndReusesPixelsFromTheSnapshot) {
    IntVarScope width(Vars::zq_uiTextureWidth, 64), height(Vars::zq_uiTextureHeight, 64);
    UILShutdown();
    UILInit();
    // Only one 32 x 32 image fits the 63 x 63 root.
    root.dir.Write("a.tga", ImageFile(32, 32, 0xFF0000A0));
    root.dir.Write("b.tga", ImageFile(32, 32, 0xFF00A000));
    root.dir.Write("c.tga", ImageFile(32, 32, 0xFFA00000));
    const int32_t a = UILFindOrAddImage("a.tga");
    UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 8, 8), a, ~0u, 0, 0, nullptr);
    UILRebuildCache();
    ASSERT_GE(Cache().Image(a)->node, 0);
    // b does not fit beside a: the incremental placement fails, the
    // rebuild repacks; a is then no longer in use and is dropped.
    UILInvalidate();
    ZQ::SetRenderFrameNumber(5000);
    UILUpdate();
    const int32_t b = UILFindOrAddImage("b.tga"), c = UILFindOrAddImage("c.tga");
    UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 8, 8), b, ~0u, 0, 0, nullptr);
    UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 8, 8), c, ~0u, 0, 0, nullptr);
    UILRebuildCache();
    EXPECT_FALSE(UILIsCachedImage("a.tga"));
    const std::vector<UILDrawItem>& items = UILItems();
    ASSERT_EQ(items.size(), 2u);
    const UILImage* bi = Cache().Image(items[0].index);
    const UILImage* ci = Cache().Image(items[1].index);
    ASSERT_TRUE(bi && ci);
    EXPECT_EQ(bi->name, "b.tga");
    // One of them got a node, the other its own texture (forced placement into the full atlas).
    EXPECT_TRUE((bi->node >= 0) != (ci->node >= 0));
    EXPECT_TRUE(bi->texture || ci->texture);
}

// A complete rebuild moves the images it placed before with their pixels from the atlas's copy:
// the file is not read again (here it is gone).
TEST_F(UILImageCacheTest, ACompleteRebuildMovesPlacedImagesWithTheirPixels) {
    root.dir.Write("p.tga", ImageFile(5, 5, 0xFF0A0B0C));
    root.dir.Write("big.tga", ImageFile(24, 24, 0xFF102030));
    UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 5, 5), UILFindOrAddImage("p.tga"), ~0u, 0, 0, nullptr);
    UILRebuildCache();
    const QAR::Box before = NodeOf(UILFindOrAddImage("p.tga"));
    ASSERT_EQ(AtlasPixel(before.min.x, before.min.y), 0xFF0A0B0Cu);
    std::remove((root.dir / "p.tga").c_str());
    // The larger image is placed first, so the smaller one moves.
    UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 24, 24), UILFindOrAddImage("big.tga"), ~0u, 0, 0, nullptr);
    Cache().SetCacheFull();
    UILRebuildCache();
    const QAR::Box after = NodeOf(UILFindOrAddImage("p.tga"));
    ASSERT_FALSE(after.min.x == before.min.x && after.min.y == before.min.y) << "the image did not move";
    EXPECT_EQ(AtlasPixel(after.min.x, after.min.y), 0xFF0A0B0Cu);
    EXPECT_EQ(AtlasPixel(after.min.x + 4, after.min.y + 4), 0xFF0A0B0Cu);
}

TEST_F(UILImageCacheTest, TheWhiteImageSurvivesEveryCompleteRebuild) {
    for (int round = 0; round < 3; ++round) {
        Cache().SetCacheFull();
        UILSetVerticesDirty();
        UILRebuildCache();
        const UILImage* white = Cache().Image(Cache().WhiteImage());
        ASSERT_NE(white, nullptr) << round;
        EXPECT_EQ(white->name, kUILWhiteImage);
        EXPECT_GE(white->node, 0);
        EXPECT_EQ(AtlasPixel(0, 0), 0xFFFFFFFFu);
    }
}

TEST_F(UILImageCacheTest, RefetchRenamesAKnownImageOnly) {
    root.dir.Write("old.tga", ImageFile(4, 4, 0xFF000001));
    root.dir.Write("new.tga", ImageFile(12, 5, 0xFF000002));
    EXPECT_FALSE(UILRefetchImage("old.tga", "new.tga")) << "not cached yet";
    EXPECT_FALSE(UILIsCachedImage("new.tga"));
    UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 4, 4), UILFindOrAddImage("old.tga"), ~0u, 0, 0, nullptr);
    UILRebuildCache();
    const int32_t index = UILItems()[0].index;
    EXPECT_TRUE(UILRefetchImage("OLD.tga", "New.tga"));
    EXPECT_FALSE(UILIsCachedImage("old.tga"));
    EXPECT_EQ(UILFindOrAddImage("new.tga"), index);
    EXPECT_EQ(Cache().Image(index)->width, 12);
    EXPECT_EQ(Cache().PlacedImages(), 0u);
}

TEST_F(UILImageCacheTest, ADdsIsMeasuredFromItsHeader) {
    root.dir.Write("t.dds", ImageFile(16, 8, 0xFF203040, D3D9::ImageFileFormat::Dds));
    const std::string dds = ImageFile(16, 8, 0xFF203040, D3D9::ImageFileFormat::Dds);
    root.dir.Write("cut.dds", dds.substr(0, 200));
    const QAR::Box box = UILMeasureImage("t.dds");
    EXPECT_EQ(box.max.x, 16);
    EXPECT_EQ(box.max.y, 8);
    EXPECT_EQ(UILFindOrAddImage("cut.dds"), -1);
}

TEST_F(UILImageCacheTest, ADeviceLossRebuildsTheAtlasAndDecodesAgain) {
    root.dir.Write("p.tga", ImageFile(5, 5, 0xFF0A0B0C));
    UILAppendImage(ZQ::kUILEmptyBox, Rect(0, 0, 5, 5), UILFindOrAddImage("p.tga"), ~0u, 0, 0, nullptr);
    (void)DrawFrame();
    const int32_t p = UILItems()[0].index;
    ASSERT_NE(Cache().Atlas(), nullptr);
    rd->EndScene();
    ASSERT_TRUE(rd->Reset());
    EXPECT_EQ(Cache().Atlas(), nullptr);
    EXPECT_EQ(Cache().PlacedImages(), 0u);
    EXPECT_EQ(UILVertexBufferCapacity(), 0u);
    rd->BeginScene();
    const std::vector<D3D9::DrawRecord> draws = DrawFrame();
    EXPECT_NE(Cache().Atlas(), nullptr);
    EXPECT_EQ(draws.size(), 1u);
    EXPECT_EQ(AtlasPixel(NodeOf(p).min.x, NodeOf(p).min.y), 0xFF0A0B0Cu);
}

}  // namespace
