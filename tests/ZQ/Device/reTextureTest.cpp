// The texture manager's ids and fallback: permanent ids by name without regard to case, no id for
// empty names, the error texture behind every id, and the environment map of a parameter block.
#include <gtest/gtest.h>

#include <cstring>

#include "DeviceFixture.h"
#include "ZQ/Device/reShaderParams.h"
#include "ZQ/Device/reTexture.h"

using namespace ZQ;

namespace {

// The manager is reached through static Create and Destroy, and is made after the device and
// removed before it. One test destroys it early, so Destroy in TearDown must also accept that
// there is none.
class TextureManagerTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        textures = TextureManager::Create(false);
        textures->SetDevice(device);
    }
    void TearDown() override {
        TextureManager::Destroy();
        DeviceTest::TearDown();
    }
    TextureManager* textures = nullptr;
};

TEST_F(TextureManagerTest, IdsArePermanentPerNameWithoutRegardToCase) {
    const TextureId a = textures->LoadTexture(TextureKind::Plain, "Textures/Rock.dds");
    const TextureId b = textures->LoadTexture(TextureKind::Streamed, "textures/other.dds");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // The spelling differs in case but finds the entry made first, so id 0 comes back and no third
    // id is given out.
    EXPECT_EQ(textures->LoadTexture(TextureKind::Plain, "TEXTURES/ROCK.DDS"), a);
    // A release does not give up the id: the next load of the name finds it again, and the file
    // name keeps the spelling of the first load.
    textures->ReleaseTexture(a);
    EXPECT_EQ(textures->LoadTexture(TextureKind::Plain, "textures/rock.dds"), a);
    EXPECT_EQ(textures->GetFileName(a), "Textures/Rock.dds");
    // A path that ends in its folder has no file name and counts as empty, like null and "".
    for (const char* none : {static_cast<const char*>(nullptr), "", "textures/"})
        EXPECT_EQ(textures->LoadTexture(TextureKind::Plain, none), kNoTexture) << (none ? none : "null");
    EXPECT_EQ(textures->GetFileName(kNoTexture), "");
    TextureId cleared = a;
    // The id is taken by reference and overwritten, so the caller is not left with a released one.
    textures->ReleaseTextureAndClear(cleared);
    EXPECT_EQ(cleared, kNoTexture);
}

TEST_F(TextureManagerTest, EveryIdShowsTheWholeErrorTexture) {
    const TextureId id = textures->LoadTexture(TextureKind::Plain, "missing.dds");
    D3D9::IBaseTexture* error = textures->GetTexture(id);
    ASSERT_NE(error, nullptr);
    // The very same texture object stands behind a named id and behind no id, so callers get
    // something to bind in both cases.
    EXPECT_EQ(textures->GetTexture(kNoTexture), error);
    auto* texture = static_cast<D3D9::ITexture*>(error);
    D3D9::SurfaceDesc desc;
    ASSERT_TRUE(D3D9::Succeeded(texture->GetLevelDesc(0, desc)));
    EXPECT_EQ(desc.width, 1u);
    EXPECT_EQ(desc.height, 1u);
    D3D9::LockedRect texel;
    ASSERT_TRUE(D3D9::Succeeded(texture->LockRect(0, texel, nullptr, 0)));
    uint32_t colour = 0;
    // The texel's four bytes are copied out while the lock is held, because the pointer is valid
    // just until the unlock.
    std::memcpy(&colour, texel.bits, sizeof colour);
    EXPECT_TRUE(D3D9::Succeeded(texture->UnlockRect(0)));
    EXPECT_EQ(colour, TextureManager::kErrorColour);
    for (TextureId t : {id, kNoTexture}) {
        // The remap (0, 0, 1, 1) leaves texture coordinates as they are, so the one texel is shown
        // whole for both ids.
        const D3D9::Vec4 remap = textures->GetTextureRemap(t);
        EXPECT_EQ(remap.x, 0.0f);
        EXPECT_EQ(remap.y, 0.0f);
        EXPECT_EQ(remap.z, 1.0f);
        EXPECT_EQ(remap.w, 1.0f);
    }
}

TEST_F(TextureManagerTest, TheEnvironmentMapOfAParameterBlock) {
    ShaderParams block;
    EXPECT_EQ(block.GetEnvMap(), kNoTexture);
    block.SetEnvMap("Textures/Sky/Env.dds");
    const TextureId env = block.GetEnvMap();
    EXPECT_EQ(textures->GetFileName(env), "Textures/Sky/Env.dds");
    EXPECT_EQ(block.GetEnvMapTexture(), textures->GetTexture(env));
    // Setting the same path in another case resolves to the id already held.
    block.SetEnvMap("textures/sky/env.dds");
    EXPECT_EQ(block.GetEnvMap(), env);
    block.SetEnvMap("");
    EXPECT_EQ(block.GetEnvMap(), kNoTexture);
    // The block was cleared just before, so the id that stays unchanged below is kNoTexture.
    TextureManager::Destroy();
    block.SetEnvMap("Textures/Sky/Env.dds");  // no manager: nothing changes, nothing to bind
    EXPECT_EQ(block.GetEnvMap(), kNoTexture);
    EXPECT_EQ(block.GetEnvMapTexture(), nullptr);
}

}  // namespace
