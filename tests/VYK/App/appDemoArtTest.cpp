// The demo's art as the build made it: every mesh an entity of the demo names loads through its
// kind's cache, every animation loads and fits its state's mesh, the worker is a run-time
// skinned mesh with its idle and walk, every material an entity names
// (under the entity's path) and the two error materials are in the demo's material set, and the
// interface's white image is there, and so is every texture a particle system names. Skipped when the demo was not built.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/D3D9/d3dImage.h"
#include "Platform/Granny/grFile.h"
#include "QAR/crRefCounted.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "QAR/fsUtil.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geEntityPersist.h"
#include "ZQ/Device/DeviceFixture.h"
#include "Platform/Granny/grControl.h"
#include "ZQ/Mesh/reGrannyAnim.h"
#include "ZQ/Mesh/reGrannyBinaryPack.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Mesh/reSkinMesh.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Mesh/reVertexMesh.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Shader/reGrannyVF.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/UI/zqCursor.h"
#include "ZQ/Sky/reSkybox.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/zqUILImageCache.h"
#include "../World/geEntityTestSupport.h"
#include "appProcessSupport.h"

namespace {

namespace fs = std::filesystem;

class DemoArtTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        demo = AppProcess::BuildFolder() / "demo";
        if (!fs::exists(demo / "artgen.stamp") || !fs::exists(demo / "Packs/Entities.dat"))
            GTEST_SKIP() << "the demo is not built";
        DeviceTest::SetUp();
        QAR::GetRootFS(previous);
        QAR::RCPtr<QAR::IFileSystem> native;
        ASSERT_EQ(QAR::CreateNativeFS(native, demo.c_str()), nullptr);
        QAR::SetRootFS(native);
        ZQ::StaticMeshFactory::Init(device, vertices, indices);
        ZQ::SkinMeshFactory::Init(device, vertices, indices);
        ZQ::VertexMeshFactory::Init(device, vertices, indices);
        EntityTest::ResetEntityTables();
    }
    void TearDown() override {
        if (!device) return;
        if (runTimeMeshes) StopRunTimeMeshes();  // a failed assertion left them running
        EntityTest::ResetEntityTables();
        ZQ::VertexMeshFactory::Shutdown();
        ZQ::SkinMeshFactory::Shutdown();
        ZQ::StaticMeshFactory::Shutdown();
        vertices.ReleaseAll();
        indices.ReleaseAll();
        if (previous) QAR::SetRootFS(previous);
        else QAR::ReleaseRootFS();
        DeviceTest::TearDown();
    }

    // The run-time meshes' module with its animation loaders, as the mesh service starts it.
    void StartRunTimeMeshes() {
        ZQ::GrannyInit(vertices, indices);
        ZQ::InstallGrannyAnimation();
        runTimeMeshes = true;
    }
    void StopRunTimeMeshes() {
        ZQ::GrannyShutdown();
        ZQ::SetGrannyAnimLoaders(ZQ::GrannyAnimLoaders());
        ZQ::SetGrannyRenderObjFactory(nullptr);
        runTimeMeshes = false;
    }

    bool runTimeMeshes = false;
    fs::path demo;
    QAR::RCPtr<QAR::IFileSystem> previous;
    ZQ::VertexBufferChunkedList vertices{1 << 20};
    ZQ::IndexBufferChunkedList indices{1 << 20};
};

TEST_F(DemoArtTest, EveryNamedMeshLoadsAndEveryNamedMaterialExists) {
    std::vector<uint8_t> persist;
    ASSERT_EQ(QAR::FSReadWholeFile("Packs/Entities.dat", persist), nullptr);
    ASSERT_EQ(VYK::LoadEntityPersistFile(persist.data(), uint32_t(persist.size())), nullptr);
    std::set<std::string> meshes, materials = {"Common/ui/system/ErrorStaticMesh/mesh.mtl.xml",
                                               "Common/ui/system/erroranimatedmesh/mesh.mtl.xml"};
    for (const VYK::Entity* entity : VYK::GetEntitiesInOrder())
        for (const VYK::Entity::State& state : entity->states)
            for (const VYK::Entity::LOD& lod : state.lods) {
                // Joined with the entity's path; a road's state names its material without a mesh.
                for (const auto& pair : lod.materials) materials.insert(pair.file);
                if (!lod.file.empty()) meshes.insert(lod.file);
            }
    EXPECT_GE(meshes.size(), 6u);  // house and its far version, cottage, tree, worker, error
    StartRunTimeMeshes();  // the worker is a run-time mesh
    for (const std::string& name : meshes) {
        QAR::RCPtr<ZQ::IMesh> mesh;
        ASSERT_TRUE(ZQ::LoadStateMesh(name.c_str(), mesh, 1, false)) << name;
        EXPECT_TRUE(mesh->IsUploaded()) << name;
        EXPECT_GT(mesh->GetTriangleCount(), 0) << name;
    }
    // The swaying trees and the walking workers: each state's animation fits its first mesh.
    int animated = 0;
    for (const VYK::Entity* entity : VYK::GetEntitiesInOrder())
        for (const VYK::Entity::State& state : entity->states) {
            if (state.animFile.empty() || state.lods.empty()) continue;
            QAR::RCPtr<ZQ::IMesh> mesh;
            QAR::RCPtr<ZQ::IRenderAnim> anim;
            ASSERT_TRUE(ZQ::LoadStateMesh(state.lods[0].file.c_str(), mesh, 1, false)) << state.lods[0].file;
            EXPECT_TRUE(ZQ::LoadStateAnimation(mesh.Get(), anim, state.animFile.c_str())) << state.animFile;
            ASSERT_TRUE(anim) << state.animFile;
            EXPECT_TRUE(anim->IsCompatible(mesh.Get())) << state.animFile;
            EXPECT_EQ(anim->GetType(), mesh->GetType()) << state.animFile;
            ++animated;
        }
    EXPECT_GE(animated, 3);  // the tree's sway, the worker's idle and walk
    StopRunTimeMeshes();
    ZQ::MaterialSet set;
    ASSERT_EQ(ZQ::LoadMaterialsFile(set, "Materials/demo.mtlbin"), nullptr);
    for (const std::string& name : materials) {
        uint32_t record = 0;
        EXPECT_TRUE(QAR::StringIndexFind(set.index, name.c_str(), &record)) << name;
        ASSERT_LT(record, set.materials.size());
        EXPECT_EQ(std::string(set.materials[record].name.c_str()), name);
    }
    // The road entity's material, drawn through the road effect with the art tool's road texture.
    uint32_t road = 0;
    ASSERT_TRUE(QAR::StringIndexFind(set.index, "Entities/Demo/road.mtl.xml", &road));
    EXPECT_TRUE(QAR::FSExists("Entities/Demo/road.tga"));
    EXPECT_TRUE(QAR::FSExists("shaders/ZQ/Road.fx"));
    // The interface layer's white image, which it names in lower case (paths fold case).
    EXPECT_TRUE(QAR::FSExists(ZQ::kUILWhiteImage)) << ZQ::kUILWhiteImage;
}

// The error meshes and their animation as the art tool wrote them: each file reads back, the
// meshes' vertices are of the plain and the skinned format with normals and one uv, the skinned
// one hangs on the bone its skeleton has, and the animation turns that bone.
TEST_F(DemoArtTest, TheErrorMeshesAndAnimationReadBack) {
    const struct {
        const char* file;
        const char* format;
        int32_t boneBindings;
    } meshes[] = {{ZQ::ErrorStateFiles::kStaticMesh, "NUV", 0}, {ZQ::ErrorStateFiles::kAnimatedMesh, "SKINNUVS", 1}};
    for (const auto& m : meshes) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(QAR::FSReadWholeFile(m.file, bytes), nullptr) << m.file;
        const Granny::FileInfo* info = Granny::GrannyRebasePointers(Granny::GrannyFileInfoType, bytes.data(),
                                                                    uint32_t(bytes.size()), bytes.data(), true);
        ASSERT_NE(info, nullptr) << m.file;
        ASSERT_EQ(info->modelCount, 1) << m.file;
        ASSERT_EQ(info->meshCount, 1) << m.file;
        const Granny::Mesh& mesh = *info->meshes[0];
        EXPECT_EQ(info->models[0]->meshBindings[0], &mesh) << m.file;
        ASSERT_EQ(info->models[0]->skeleton->boneCount, 1) << m.file;
        EXPECT_EQ(mesh.primaryVertexData->vertexCount, 24) << m.file;
        EXPECT_EQ(mesh.primaryTopology->indexCount, 36) << m.file;
        const int32_t format = ZQ::GrannyVF_FindByVertexType(mesh.primaryVertexData->vertexType, 0);
        ASSERT_GE(format, 0) << m.file;
        EXPECT_STREQ(ZQ::GrannyVF_Get(uint32_t(format)).name, m.format) << m.file;
        ASSERT_EQ(mesh.boneBindingCount, m.boneBindings) << m.file;
        if (m.boneBindings) {
            EXPECT_STREQ(mesh.boneBindings[0].boneName, info->models[0]->skeleton->bones[0].name);
        }
        Granny::GrannyFreeFileInfo(info);
    }
    std::vector<uint8_t> bytes;
    ASSERT_EQ(QAR::FSReadWholeFile(ZQ::ErrorStateFiles::kAnimation, bytes), nullptr);
    const Granny::FileInfo* info = Granny::GrannyRebasePointers(Granny::GrannyFileInfoType, bytes.data(),
                                                                uint32_t(bytes.size()), bytes.data(), true);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->animationCount, 1);
    const Granny::Animation& anim = *info->animations[0];
    EXPECT_EQ(anim.duration, 4.0f);
    ASSERT_EQ(anim.trackGroupCount, 1);
    ASSERT_EQ(anim.trackGroups[0]->transformTrackCount, 1);
    EXPECT_STREQ(anim.trackGroups[0]->transformTracks[0].name, "root");
    EXPECT_EQ(anim.trackGroups[0]->transformTracks[0].orientation.keyCount, 5);
    Granny::GrannyFreeFileInfo(info);
}

// The worker as the art tool wrote it for its entity: a run-time skinned mesh on seven bones whose
// idle and walk animations load under the names its states give, move the worker's own model
// and last as long as the states say.
TEST_F(DemoArtTest, TheWorkerIsARunTimeSkinnedMeshWithIdleAndWalk) {
    StartRunTimeMeshes();
    {
        QAR::RCPtr<ZQ::IMesh> mesh;
        ASSERT_TRUE(ZQ::LoadStateMesh("Entities/Demo/worker.m.gr2", mesh, 1, false));
        ASSERT_EQ(mesh->GetType(), ZQ::MeshKind::Granny);
        const auto* worker = static_cast<const ZQ::GrannyMesh*>(mesh.Get());
        EXPECT_FALSE(worker->IsStatic());
        EXPECT_EQ(worker->GetBoneCount(), 7);
        EXPECT_EQ(worker->GetTriangleCount(), 6 * 12);  // six boxes
        ASSERT_NE(worker->GetModel(), nullptr);
        const struct {
            const char* file;
            int32_t duration;
        } anims[] = {{"Entities/Demo/worker_idle.a.gr2", 2000}, {"Entities/Demo/worker_walk.a.gr2", 500}};
        for (const auto& a : anims) {
            QAR::RCPtr<ZQ::IRenderAnim> anim;
            ASSERT_TRUE(ZQ::LoadStateAnimation(mesh.Get(), anim, a.file)) << a.file;
            ASSERT_EQ(anim->GetType(), ZQ::MeshKind::Granny) << a.file;
            const auto* granny = static_cast<const ZQ::GrannyAnim*>(anim.Get());
            EXPECT_EQ(granny->GetDuration(), a.duration) << a.file;
            int32_t group = -1;
            ASSERT_TRUE(Granny::GrannyFindTrackGroupForModel(granny->GetAnimation(), worker->GetModel()->name, &group))
                << a.file;
            EXPECT_EQ(granny->GetAnimation()->trackGroups[group]->transformTrackCount, 7) << a.file;
        }
    }
    StopRunTimeMeshes();
}

// The binary mesh pack the art tool wrote: its steps register both error meshes and the worker,
// and the error turn and the worker's idle and walk. The error state's render data (what an entity
// whose mesh file is missing draws) takes the pack's static error mesh, in place over the pack's
// buffers, never its file; the worker's state loads take its mesh and animations from the pack.
TEST_F(DemoArtTest, TheMeshPackHoldsTheErrorMeshesAndTheWorker) {
    StartRunTimeMeshes();
    EXPECT_EQ(ZQ::GrannyBinaryPack::InitMeshes(), nullptr);
    std::thread boot([] {
        EXPECT_EQ(ZQ::GrannyBinaryPack::LoadMeshes(), nullptr);
        EXPECT_EQ(ZQ::GrannyBinaryPack::LoadAnimations(), nullptr);
    });
    boot.join();
    ZQ::GrannyBinaryPack::FinishMeshes();
    EXPECT_EQ(ZQ::GrannyBinaryPack::MeshCount(), 3u);
    EXPECT_EQ(ZQ::GrannyBinaryPack::AnimCount(), 3u);
    {
        QAR::RCPtr<ZQ::IMesh> mesh, packed;
        ASSERT_TRUE(ZQ::GrannyBinaryPack::FindMesh("Entities/Demo/worker.m.gr2", packed));
        ASSERT_TRUE(ZQ::LoadStateMesh("Entities/Demo/worker.m.gr2", mesh, 1, false));
        EXPECT_EQ(mesh.Get(), packed.Get());
        ASSERT_EQ(mesh->GetType(), ZQ::MeshKind::Granny);
        const auto* worker = static_cast<const ZQ::GrannyMesh*>(mesh.Get());
        EXPECT_TRUE(worker->IsInplace());
        EXPECT_TRUE(worker->IsUploaded());
        EXPECT_EQ(worker->GetBoneCount(), 7);
        EXPECT_EQ(worker->GetTriangleCount(), 6 * 12);
        EXPECT_FALSE(ZQ::GetGrannyMeshCache()->Contains("Entities/Demo/worker.m.gr2"));
        for (const char* file : {"Entities/Demo/worker_idle.a.gr2", "Entities/Demo/worker_walk.a.gr2"}) {
            QAR::RCPtr<ZQ::IRenderAnim> anim, packedAnim;
            ASSERT_TRUE(ZQ::GrannyBinaryPack::FindAnim(file, packedAnim)) << file;
            ASSERT_TRUE(ZQ::LoadStateAnimation(mesh.Get(), anim, file)) << file;
            EXPECT_EQ(anim.Get(), packedAnim.Get()) << file;
            EXPECT_TRUE(anim->IsCompatible(mesh.Get())) << file;
        }
    }
    {
        std::unique_ptr<ZQ::StateRenderData> data(ZQ::CreateErrorStateRenderData(true));
        ASSERT_TRUE(data && data->entries.size() == 1u && data->entries[0].mesh);
        ZQ::IMesh* mesh = data->entries[0].mesh.Get();
        QAR::RCPtr<ZQ::IMesh> packed;
        ASSERT_TRUE(ZQ::GrannyBinaryPack::FindMesh(ZQ::ErrorStateFiles::kStaticMesh, packed));
        EXPECT_EQ(mesh, packed.Get());
        ASSERT_EQ(mesh->GetType(), ZQ::MeshKind::Granny);
        EXPECT_TRUE(static_cast<ZQ::GrannyMesh*>(mesh)->IsInplace());
        EXPECT_TRUE(mesh->IsUploaded());
        EXPECT_EQ(mesh->GetTriangleCount(), 12);
        EXPECT_FALSE(ZQ::GetGrannyMeshCache()->Contains(ZQ::ErrorStateFiles::kStaticMesh));
    }
    StopRunTimeMeshes();
}

// The world texts' bitmap font: 10 x 17-pixel cells, (width / 10) a row, from character 32; every
// printable character has white ink inside its own cell, the blank has none, and the characters
// differ from each other.
TEST_F(DemoArtTest, TheBitmapFontHasACellForEveryPrintableCharacter) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(QAR::FSReadWholeFile("Common/ui/courier.tga", bytes), nullptr);
    ASSERT_GE(bytes.size(), 18u);
    const uint32_t width = bytes[12] | uint32_t(bytes[13]) << 8, height = bytes[14] | uint32_t(bytes[15]) << 8;
    ASSERT_EQ(bytes[2], 2);  // uncompressed true colour
    ASSERT_EQ(bytes[16], 32);
    ASSERT_EQ(bytes.size(), 18u + bytes[0] + size_t(width) * height * 4);
    const uint32_t perRow = width / 10;
    ASSERT_GT(perRow, 0u);
    ASSERT_GE((height / 17) * perRow, 95u);  // 32 to 126
    const uint8_t* rows = bytes.data() + 18 + bytes[0];
    auto pixel = [&](uint32_t x, uint32_t y) { return rows + (size_t(height - 1 - y) * width + x) * 4; };  // bottom row first
    std::set<std::vector<uint8_t>> shapes;
    for (uint32_t c = 32; c < 127; ++c) {
        const uint32_t cell = c - 32, cx = cell % perRow * 10, cy = cell / perRow * 17;
        std::vector<uint8_t> alpha;
        uint32_t ink = 0;
        for (uint32_t y = cy; y < cy + 17; ++y)
            for (uint32_t x = cx; x < cx + 10; ++x) {
                const uint8_t* p = pixel(x, y);
                alpha.push_back(p[3]);
                if (!p[3]) continue;
                ++ink;
                EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << c;
            }
        if (c == ' ') {
            EXPECT_EQ(ink, 0u);
            continue;
        }
        EXPECT_GT(ink, 0u) << char(c);
        EXPECT_TRUE(shapes.insert(alpha).second) << char(c) << " looks like another character";
    }
}

// The demo's sky loads through the sky as a script would set it: prefetched, ready, then set; its
// side is eight times as wide as high, so it wraps the cylinder once.
TEST_F(DemoArtTest, TheDemoSkyIsPrefetchedAndSet) {
    ZQ::TextureManager* textures = ZQ::TextureManager::Create(false);
    textures->SetDevice(device);
    ZQ::SetUseAsyncReader(false);
    {
        ZQ::SkyCylinder sky([] { return 0; });
        sky.PrefetchStart("terrain/sky/demo/day");
        for (int32_t i = 0; i < 4 && !sky.PrefetchDone(); ++i) sky.LoadTextures();
        EXPECT_TRUE(sky.PrefetchDone());
        EXPECT_EQ(sky.PrefetchedName(), "terrain/sky/demo/day");
        EXPECT_TRUE(sky.SetSky("terrain/sky/demo/day", 0, 255, true));
        const ZQ::TextureSize side = textures->GetTextureSize(sky.GetState().currentSide);
        EXPECT_EQ(side.width, 8 * side.height);
        EXPECT_GT(side.height, 0);
    }
    ZQ::TextureManager::Destroy();
    ZQ::SetUseAsyncReader(true);
}

// The cursors: both images load, and their hotspots are the arrow's tip and the hourglass's
// centre, found under the names the application uses.
TEST_F(DemoArtTest, TheCursorsHaveTheirHotspots) {
    struct Case {
        const char* image;
        int32_t x, y;
    } cases[] = {{"Common/ui/cursor.tga", 1, 1}, {"Common/UI/cursor.tga", 1, 1}, {"Common/UI/waitcursor.tga", 16, 16}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(QAR::FSReadWholeFile(c.image, bytes), nullptr) << c.image;
        D3D9::ImageInfo info;
        ASSERT_EQ(D3D9::GetImageInfoFromMemory(bytes.data(), uint32_t(bytes.size()), info), D3D9::Result::Ok);
        EXPECT_EQ(info.width, 32u);
        const ZQ::CursorHotspot hotspot = ZQ::ReadCursorHotspot(c.image);
        EXPECT_EQ(hotspot.x, c.x) << c.image;
        EXPECT_EQ(hotspot.y, c.y) << c.image;
    }
}

// Every texture the demo's particle systems name is made by the build and loads; the smoke's puff
// is opaque in its middle and clear in its corners, so that puffs blend into soft smoke instead of
// squares (a missing texture draws no smoke at all).
TEST_F(DemoArtTest, EveryParticleTextureLoadsAndTheSmokePuffIsSoft) {
    std::set<std::string> named;
    for (const auto& entry : fs::directory_iterator(demo / "Particles")) {
        if (entry.path().extension() != ".xml") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string key = "<my:texture my:value=\"";
        for (size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at + 1)) {
            const size_t from = at + key.size(), to = xml.find('"', from);
            ASSERT_NE(to, std::string::npos) << entry.path();
            named.insert(xml.substr(from, to - from));
        }
    }
    EXPECT_EQ(named, (std::set<std::string>{"Particles/raindrop.dds", "Particles/smoke.dds"}));
    for (const std::string& name : named) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(QAR::FSReadWholeFile(name.c_str(), bytes), nullptr) << name;
        D3D9::ImageData image, argb;
        ASSERT_TRUE(D3D9::Succeeded(D3D9::LoadImageFromMemory(bytes.data(), uint32_t(bytes.size()), image))) << name;
        EXPECT_GT(image.levels, 1u) << name << ": a whole chain of levels, for the puffs far away";
        ASSERT_TRUE(D3D9::Succeeded(D3D9::ConvertImage(image, D3D9::Format::A8R8G8B8, image.width, image.height, 1, argb)));
        const auto alpha = [&](uint32_t x, uint32_t y) {
            return argb.surfaces[0][(size_t(y) * image.width + x) * 4 + 3];
        };
        EXPECT_GT(alpha(image.width / 2, image.height / 2), 200) << name;
        EXPECT_EQ(alpha(0, 0), 0) << name;
        EXPECT_EQ(alpha(image.width - 1, image.height - 1), 0) << name;
    }
}

}  // namespace
