// The binary mesh pack: its four steps over pack files in a temporary root, the registries and
// their lookups, damaged records and ranges, the boot thread's part without a device call, and the
// class walk that runs once the meshes are in place.
#include <gtest/gtest.h>

#include <thread>

#include "../Device/FakeScriptReader.h"
#include "GrannyMeshFixture.h"
#include "ZQ/Mesh/reMeshProperties.h"
#include "support/LogCapture.h"

namespace {

using namespace ZQTest;
namespace Pack = ZQ::GrannyBinaryPack;

class FakePackAnim final : public ZQ::IRenderAnim {
public:
    int32_t GetType() const override { return ZQ::MeshKind::Granny; }
    bool IsCompatible(const ZQ::IMesh*) const override { return true; }

protected:
    bool HoldsDeviceData() const override { return false; }
};

class GrannyPackTest : public GrannyTest {
protected:
    // Two packed meshes of 100 and 10 NUV vertices, 300 and 30 indices.
    void MakePack(const char* first = "units/Tree.gr2", const char* second = "units/bush.gr2") {
        models.push_back(std::make_unique<GrModel>(first));
        models.push_back(std::make_unique<GrModel>(second));
        GrMeshSpec hundred, ten;
        hundred.kind = ten.kind = GrKind::Packed;
        hundred.vertices = 100;
        hundred.indices = 300;
        ten.vertices = 10;
        ten.indices = 30;
        models[0]->Add(hundred);
        models[1]->Add(ten);
        pack.Add(*models[0]);
        pack.Add(*models[1]);
    }
    // The four steps, the loads on a thread of their own as the boot runs them.
    void RunSteps(const char** loadError = nullptr) {
        EXPECT_EQ(Pack::InitMeshes(), nullptr);
        const char* err = nullptr;
        std::thread boot([&err] {
            err = Pack::LoadMeshes();
            (void)Pack::LoadAnimations();  // the tests without an animation file expect its failure
        });
        boot.join();
        if (loadError) *loadError = err;
        else
            EXPECT_EQ(err, nullptr);
        Pack::FinishMeshes();
    }
    ZQ::GrannyMesh* Found(const char* name) {
        QAR::RCPtr<ZQ::IMesh> mesh;
        if (!Pack::FindMesh(name, mesh)) return nullptr;
        return static_cast<ZQ::GrannyMesh*>(mesh.Get());  // the registry keeps it
    }

    std::vector<std::unique_ptr<GrModel>> models;
    GrPackFiles pack;
};

TEST_F(GrannyPackTest, NoVertexFileCreatesNothing) {
    RunSteps();
    EXPECT_EQ(Pack::MeshCount(), 0u);
    QAR::RCPtr<ZQ::IMesh> mesh;
    EXPECT_FALSE(Pack::FindMesh("units/tree.gr2", mesh));
}

TEST_F(GrannyPackTest, MeshesLieAtTheirOffsetsAndAreFoundInAnyCase) {
    MakePack();
    WritePack(pack);
    RunSteps();
    EXPECT_EQ(Pack::MeshCount(), 2u);
    ZQ::GrannyMesh* tree = Found("UNITS/TREE.GR2");
    ZQ::GrannyMesh* bush = Found("units/bush.gr2");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(bush, nullptr);
    EXPECT_EQ(Found("units/Tree.gr2"), tree);
    EXPECT_TRUE(tree->IsUploaded());
    EXPECT_EQ(tree->GetSubMesh(0).GetVertexBuffer().GetOffset(), 0);
    EXPECT_EQ(bush->GetSubMesh(0).GetVertexBuffer().GetOffset(), 1600);
    EXPECT_EQ(tree->GetSubMesh(0).GetIndexBuffer().GetStart(), 0);
    EXPECT_EQ(bush->GetSubMesh(0).GetIndexBuffer().GetStart(), 608);
    EXPECT_EQ(bush->GetSubMesh(0).GetIndexBuffer().GetCount(), 30u);
    EXPECT_EQ(VertexRangeBytes(bush->GetSubMesh(0).GetVertexBuffer()), models[1]->PackedVertices(0));
    // The lookups take the pack's mesh and never read the file of the name.
    root.dir.Write("units/tree.gr2", "not a mesh file");
    QAR::RCPtr<ZQ::IMesh> mesh;
    ASSERT_TRUE(ZQ::GetGrannyMesh("units/tree.gr2", mesh, 1));
    EXPECT_EQ(mesh.Get(), tree);
    EXPECT_FALSE(ZQ::GetGrannyMeshCache()->Contains("units/tree.gr2"));
    EXPECT_TRUE(ZQ::IsGrannyMeshLoaded("Units/Bush.gr2"));
}

TEST_F(GrannyPackTest, InstancingMethodZeroRegistersNothing) {
    IntVarScope method(ZQ::Vars::zq_InstancingMethod, 0);
    MakePack();
    WritePack(pack);
    const char* err = nullptr;
    RunSteps(&err);
    EXPECT_STREQ(err, "Inplace granny meshes do not support InstancingMethod == 0");
    EXPECT_EQ(Pack::MeshCount(), 0u);
}

// A record that claims more than the file holds ends the walk; a mesh whose range passes the
// shared buffer is skipped with its message, the others are registered.
TEST_F(GrannyPackTest, DamagedRecordsAndRangesAreSkipped) {
    struct Case {
        const char* what;
        void (*damage)(GrPackFiles&);
        size_t registered;
        const char* message;
    };
    const Case cases[] = {
        {"record past the end", [](GrPackFiles& p) { p.gr2 += std::string("\xE8\x03\x00\x00xx", 6); }, 2,
         "GrannyBinaryPack :: LoadMeshes: a record runs past the end of the pack!"},
        {"range past the buffer", [](GrPackFiles& p) { p.vb.resize(1700); }, 1,
         "mesh 'mesh0' lies past the end of the pack's buffers!"},
        {"index past its vertices", [](GrPackFiles& p) { p.ib[608] = char(10); }, 1,
         "an index of mesh 'mesh0' is past its 10 vertices!"},
        // Where an unreadable record's blocks end is unknown: the next mesh is looked for at the
        // wrong place, and its index check refuses it rather than drawing another mesh's bytes.
        {"record that does not decode", [](GrPackFiles& p) { p.gr2[10] = char(p.gr2[10] ^ 0x5A); }, 0,
         "GrannyBinaryPack :: LoadMeshes: mesh inplace load failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        models.clear();
        pack = GrPackFiles();
        MakePack();
        c.damage(pack);
        WritePack(pack);
        TestSupport::LogCapture log;
        RunSteps();
        EXPECT_EQ(Pack::MeshCount(), c.registered);
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << c.message;
        Pack::Release();
    }
}

TEST_F(GrannyPackTest, AnimationNamesSplitAtCommasAndRepeatsAreReported) {
    std::vector<uint8_t> records;
    const char* lists[2] = {"anims/Walk.gr2,,anims/run.gr2", "anims/RUN.gr2"};
    for (const char* list : lists) {
        Granny::Animation animation;
        animation.name = "a";
        animation.duration = 1;
        const Granny::Animation* animations[1] = {&animation};
        Granny::FileInfo info;
        info.fromFileName = list;
        info.animationCount = 1;
        info.animations = animations;
        ASSERT_TRUE(Granny::AppendPackRecord(info, records));
    }
    root.dir.Write("animations.bin", std::string(records.begin(), records.end()));
    ZQ::GrannyAnimLoaders loaders;
    loaders.loadInplace = [](const void*, uint32_t, QAR::RCPtr<ZQ::IRenderAnim>& out) {
        out = QAR::RCPtr<ZQ::IRenderAnim>(new FakePackAnim());
        return true;
    };
    ZQ::SetGrannyAnimLoaders(loaders);
    TestSupport::LogCapture log;
    EXPECT_EQ(Pack::LoadAnimations(), nullptr);
    ZQ::SetGrannyAnimLoaders(ZQ::GrannyAnimLoaders());
    EXPECT_EQ(Pack::AnimCount(), 2u);
    QAR::RCPtr<ZQ::IRenderAnim> walk, run;
    ASSERT_TRUE(ZQ::GetGrannyAnim("anims/walk.gr2", walk));
    ASSERT_TRUE(Pack::FindAnim("Anims/Run.gr2", run));
    EXPECT_EQ(walk.Get(), run.Get());  // both names of the first record
    EXPECT_NE(log.Text().find("packed animation 'anims/RUN.gr2' already loaded!"), std::string::npos);
}

TEST_F(GrannyPackTest, BootThreadMakesNoDeviceCall) {
    MakePack();
    WritePack(pack);
    ASSERT_EQ(Pack::InitMeshes(), nullptr);
    const uint64_t callsBefore = control->Counters().violations;
    std::thread boot([] { EXPECT_EQ(Pack::LoadMeshes(), nullptr); });
    boot.join();
    EXPECT_EQ(control->Counters().violations, callsBefore);
    EXPECT_EQ(control->Counters().violations, 0u);
    EXPECT_FALSE(Found("units/tree.gr2")->IsUploaded());
    Pack::FinishMeshes();
    EXPECT_TRUE(Found("units/tree.gr2")->IsUploaded());
}

TEST_F(GrannyPackTest, ClassFlagsReachThePackMeshes) {
    MakePack();
    WritePack(pack);
    FakeScriptReader reader;
    int entity = 0;
    const auto* anEntity = reinterpret_cast<const VYK::Entity*>(&entity);  // only compared with null
    reader.classes = {{"Tree", "", anEntity, "tree"}, {"Bush", "", anEntity, "bush"}, {"Ghost", "", nullptr, ""}};
    reader.classMeshes["Tree"] = {ZQ::kClassFlagImportantNM, {"units/TREE.gr2", ""}};
    reader.classMeshes["Bush"] = {0, {"units/bush.gr2"}};
    reader.classMeshes["Ghost"] = {ZQ::kClassFlagImportantNM, {"units/bush.gr2"}};  // no entity: skipped
    RunSteps();
    EXPECT_TRUE(Found("units/tree.gr2")->GetImportantNM());
    EXPECT_FALSE(Found("units/bush.gr2")->GetImportantNM());
}

}  // namespace
