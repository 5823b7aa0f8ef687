// A state's mesh that the device refuses, through the engine's own frames: the walk makes the
// object's record on the building thread, the mesh's upload runs on the device thread and is
// refused, and from then on the object draws its state's error mesh while every frame is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "OneObjectFrames.h"
#include "ZQ/Device/reVertexBufferList.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Mesh/reStaticMeshFile.h"
#include "support/NativeRoot.h"

namespace {

using namespace ZQ;
using namespace ZQTest;

class RefusedMesh : public OneObjectFrames {
protected:
    void SetUp() override {
        OneObjectFrames::SetUp();
        if (HasFatalFailure()) return;
        // Static meshes load through their real kind, on chunks of the size the game configures;
        // the error mesh (a run-time file) through the fake.
        ResetStateFileLoaders();
        SetStateMeshLoader("gr2", FakeMeshLoad);
        SetStateAnimLoader("gr2", FakeAnimLoad);
        materials.Add(ErrorStateFiles::kStaticMaterial);
        StaticMeshFactory::Init(engine->GetDevice()->GetDevice(), vertices, indices);
        g_meshLoads.clear();
        StaticMeshData house;
        house.format = 1;
        house.vertexCount = 3;
        house.indexCount = 3;
        house.bounds.radius = 1.0f;
        house.vertices.assign(size_t(house.vertexCount) * StaticMeshFormat::FloatsOf(house.format), 0.25f);
        house.indices = {0, 1, 2};
        std::vector<uint8_t> bytes;
        WriteStaticMeshFile(house, bytes);
        root.dir.Write("Meshes/house.smsh", std::string(bytes.begin(), bytes.end()));
        world.Own(StateEntity(0), 1, "idle", {Lod("Meshes/house.smsh")});
        RenderObjFacts& facts = world.renderFacts[Object()];
        facts.visualKind = VisualKind::EntityStates;
        facts.hasEntity = true;
        facts.entityRadius = 100;
        facts.alwaysVisible = true;
        walk.object = Object();
    }
    void TearDown() override {
        StaticMeshFactory::Shutdown();
        vertices.ReleaseAll();
        indices.ReleaseAll();
        OneObjectFrames::TearDown();
    }
    GameRenderObj* Record() { return world.links[Object()].load(); }

    TestSupport::ScopedNativeRoot root;
    VertexBufferChunkedList vertices{1 << 20};
    IndexBufferChunkedList indices{1 << 20};
};

TEST_F(RefusedMesh, TheObjectDrawsItsStatesErrorMeshAndTheFramesGoOn) {
    TestSupport::LogCapture log;
    FrameAt(1000);  // nothing is made before the first frame is presented
    BuildOnOtherThread();  // the walk makes the record; the mesh's upload waits for the device thread
    ASSERT_NE(Record(), nullptr);
    EXPECT_NE(dynamic_cast<StaticMeshRenderObj*>(Record()->GetChildRenderObj()), nullptr);
    control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);  // the mesh's chunk
    ProcessDeviceQueues();
    control->FailNthCreate(0, D3D9::Result::Ok);
    engine->Render();
    for (const int32_t clock : {1100, 1200, 1300}) FrameAt(clock);
    EXPECT_EQ(Presents(), 5u);
    EXPECT_FALSE(engine->GetDevice()->HasResourceFailure());
    ASSERT_NE(Record(), nullptr);
    auto* child = dynamic_cast<EntityFakeChild*>(Record()->GetChildRenderObj());
    ASSERT_NE(child, nullptr) << "the record was made again from the error data";
    ASSERT_NE(child->mesh, nullptr);
    EXPECT_EQ(std::count(g_meshLoads.begin(), g_meshLoads.end(), ErrorStateFiles::kStaticMesh), 1);
    EXPECT_TRUE(HasErrorRenderData(1, StateEntity(0)));
    const std::string text = log.Text();
    const std::string line = "StaticMesh 'Meshes/house.smsh': Failed to allocate";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
}

}  // namespace
