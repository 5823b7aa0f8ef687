// The run-time mesh module: the cache lookups and what they load, the grass builder's geometry,
// the statistics line, and readers on several threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "GrannyMeshFixture.h"
#include "Platform/Granny/grStats.h"
#include "support/LogCapture.h"

namespace {

using namespace ZQTest;

// The tests write small model files into the fixture's temporary root and then ask the mesh module
// for them by name, so a file has to be written before its lookup. Meshes and animations come from
// caches that share one object among all holders of a name, while geometry is copied out to the
// caller and meshes loaded through LoadFile belong to the test. The installed animation loaders
// are state of the whole module and are put back to the empty set by the test that changes them.
// Tests that load directly also check that the count of open readers is back at zero.
class GrannyCoreTest : public GrannyTest {};

// A fake animation kind for the module's animation cache.
class FakeAnim final : public ZQ::IRenderAnim {
public:
    int32_t GetType() const override { return ZQ::MeshKind::Granny; }
    // A null mesh is answered with false, so the type is read only from a mesh that exists.
    bool IsCompatible(const ZQ::IMesh* mesh) const override { return mesh && mesh->GetType() == ZQ::MeshKind::Granny; }

protected:
    bool HoldsDeviceData() const override { return false; }
};

TEST_F(GrannyCoreTest, CacheLoadsOnceAndReleasesTheLastHolder) {
    GrModel model("units/hut.gr2");
    model.Add(GrMeshSpec());
    root.dir.Write("units/hut.gr2", model.Text());
    QAR::RCPtr<ZQ::IMesh> a, b;
    // Asking whether a mesh is loaded does not load it: the file is already there, and the answer
    // is still no.
    EXPECT_FALSE(ZQ::IsGrannyMeshLoaded("units/hut.gr2"));
    ASSERT_TRUE(ZQ::GetGrannyMesh("units/hut.gr2", a, 1));
    ASSERT_TRUE(ZQ::GetGrannyMesh("units/hut.gr2", b, 1));
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_TRUE(ZQ::IsGrannyMeshLoaded("units/hut.gr2"));
    // The cache asks for GPU buffers only, so its meshes carry no CPU copies.
    EXPECT_EQ(ZQ::GetGrannyMeshCache()->GetLoadFlags(), ZQ::GrannyLoad::GpuBuffers);
    EXPECT_TRUE(a->IsUploaded());
    QAR::RCPtr<ZQ::IRenderAnim> noAnim;
    // The release clears the caller's pointer and accepts an empty animation beside it. b still
    // holds the mesh here, so the cache entry stays until b is released too.
    ZQ::ReleaseGrannyResources(a, noAnim);
    EXPECT_FALSE(a);
    EXPECT_TRUE(ZQ::IsGrannyMeshLoaded("units/hut.gr2"));
    ZQ::ReleaseGrannyResources(b, noAnim);
    EXPECT_FALSE(ZQ::IsGrannyMeshLoaded("units/hut.gr2"));
    EXPECT_FALSE(ZQ::GetGrannyMesh("units/missing.gr2", a, 1));
}

TEST_F(GrannyCoreTest, AnimationsGoThroughTheInstalledLoader) {
    root.dir.Write("walk.gr2", "bytes");
    QAR::RCPtr<ZQ::IRenderAnim> anim;
    // The failure is not remembered: the same name succeeds below once a loader is installed.
    EXPECT_FALSE(ZQ::GetGrannyAnim("walk.gr2", anim));  // no loader installed
    ZQ::GrannyAnimLoaders loaders;
    loaders.loadFile = [](QAR::IBlock* stream, const char*, QAR::RCPtr<ZQ::IRenderAnim>& out) {
        // The file's text "bytes" is 5 bytes long, so the size check shows that the loader was
        // handed this file's stream.
        if (!stream || stream->GetSize() != 5) return false;
        out = QAR::RCPtr<ZQ::IRenderAnim>(new FakeAnim());
        return true;
    };
    ZQ::SetGrannyAnimLoaders(loaders);
    EXPECT_TRUE(ZQ::GetGrannyAnim("walk.gr2", anim));
    EXPECT_TRUE(ZQ::IsGrannyAnimLoaded("walk.gr2"));
    // The loaders outlive the test, so the empty set goes back in before another test runs.
    ZQ::SetGrannyAnimLoaders(ZQ::GrannyAnimLoaders());
}

TEST_F(GrannyCoreTest, GeometryOfOneSubmeshInPlainAndTangentFormats) {
    GrModel plain("plain.gr2"), tangent("tangent.gr2"), two("two.gr2");
    GrMeshSpec ts;
    ts.kind = GrKind::TangentSpace;
    plain.Add(GrMeshSpec());
    tangent.Add(ts);
    two.Add(GrMeshSpec()).Add(GrMeshSpec());
    root.dir.Write("plain.gr2", plain.Text());
    root.dir.Write("tangent.gr2", tangent.Text());
    root.dir.Write("two.gr2", two.Text());

    ZQ::MeshGeometry untouched;
    // The odd count is a marker: a model with two submeshes is refused, and the refusal must leave
    // the caller's geometry as it was.
    untouched.vertexCount = -7;
    EXPECT_FALSE(ZQ::LoadGrannyGeometry("two.gr2", untouched));
    EXPECT_EQ(untouched.vertexCount, -7);
    EXPECT_TRUE(untouched.vertices.empty());

    ZQ::MeshGeometry g;
    ASSERT_TRUE(ZQ::LoadGrannyGeometry("plain.gr2", g));
    EXPECT_EQ(g.vertexCount, 4);
    EXPECT_EQ(g.indexCount, 6);
    EXPECT_EQ(g.tangentFrame, 0);
    ASSERT_EQ(g.vertices.size(), 4u * ZQ::MeshGeometry::kFloatsPerVertex);
    // The vertices lie in one flat float array, so vertex 2 starts at twice the floats per vertex
    // and the k constants are offsets from there.
    const float* v2 = &g.vertices[2 * ZQ::MeshGeometry::kFloatsPerVertex];
    EXPECT_FLOAT_EQ(v2[ZQ::MeshGeometry::kPosition + 1], 0.4f);
    EXPECT_FLOAT_EQ(v2[ZQ::MeshGeometry::kNormal + 2], 1.0f);
    EXPECT_FLOAT_EQ(v2[ZQ::MeshGeometry::kUV], 0.02f);
    EXPECT_FLOAT_EQ(v2[ZQ::MeshGeometry::kUV + 1], 0.5f);
    EXPECT_EQ(g.indices, (std::vector<uint16_t>{0, 1, 2, 3, 0, 1}));
    EXPECT_FALSE(ZQ::IsGrannyMeshLoaded("plain.gr2"));  // geometry is never cached

    ZQ::MeshGeometry t;
    ASSERT_TRUE(ZQ::LoadGrannyGeometry("tangent.gr2", t));
    EXPECT_EQ(t.tangentFrame, 1);
    const float* v1 = &t.vertices[ZQ::MeshGeometry::kFloatsPerVertex];
    EXPECT_FLOAT_EQ(v1[ZQ::MeshGeometry::kTangent], 1.0f);
    // The fourth tangent float is the handedness, the sign that tells a mirrored tangent frame
    // from a plain one.
    EXPECT_FLOAT_EQ(v1[ZQ::MeshGeometry::kTangent + 3], -1.0f);  // N . (T x B) = -1
    EXPECT_FLOAT_EQ(v1[ZQ::MeshGeometry::kTangentFrame + 1], -1.0f);
    EXPECT_FLOAT_EQ(v1[ZQ::MeshGeometry::kUV], 0.01f);
    // The sphere of the box from (0, 0, 1) to (0.3, 0.6, 1.15).
    EXPECT_FLOAT_EQ(t.centre[1], 0.3f);
    // The half sides 0.15, 0.3 and 0.075 give the square root of 0.118125, about 0.3437.
    EXPECT_NEAR(t.radius, std::sqrt(0.15f * 0.15f + 0.3f * 0.3f + 0.075f * 0.075f), 1e-5f);
}

TEST_F(GrannyCoreTest, StatisticsLine) {
    // The list hands out base pointers, so the sender is picked by its order number. The cast is
    // unchecked and relies on no other sender using that number.
    ZQ::GrannyStatsSender& sender = *static_cast<ZQ::GrannyStatsSender*>([] {
        for (QAR::StatsSender* s : QAR::StatsSender::ListSenders())
            if (s->GetOrder() == ZQ::GrannyStatsSender::kOrder) return s;
        return static_cast<QAR::StatsSender*>(nullptr);
    }());
    // The "x" must be gone afterwards: a call that has nothing to write still terminates the
    // buffer.
    char buffer[256] = "x";
    EXPECT_EQ(sender.WriteStatsText(1, 0, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    const int n = sender.WriteStatsText(1, 1, buffer, sizeof buffer);
    EXPECT_EQ(n, int(std::strlen(buffer)));
    EXPECT_EQ(std::string(buffer).rfind("Granny: ", 0), 0u);
    EXPECT_NE(std::string(buffer).find(" max bones/model\n"), std::string::npos);
    char small[12];
    // A text that does not fit returns the buffer's size, not the length it would have needed. The
    // line is longer than 12 characters by its fixed parts alone.
    EXPECT_EQ(sender.WriteStatsText(1, 1, small, sizeof small), int(sizeof small));
}

// Each thread reads its own file through its own reader entry.
TEST_F(GrannyCoreTest, TwoThreadsLoadAtOnce) {
    GrModel a("a.gr2"), b("b.gr2");
    // One file has 300 vertices in one submesh and the other two small submeshes, so a thread that
    // got the other's data would show it in the counts.
    GrMeshSpec many;
    many.vertices = 300;
    a.Add(many);
    b.Add(GrMeshSpec()).Add(GrMeshSpec());
    root.dir.Write("a.gr2", a.Text());
    root.dir.Write("b.gr2", b.Text());
    QAR::RCPtr<ZQ::GrannyMesh> meshes[2] = {QAR::RCPtr<ZQ::GrannyMesh>(new ZQ::GrannyMesh()),
                                            QAR::RCPtr<ZQ::GrannyMesh>(new ZQ::GrannyMesh())};
    // Each thread writes only its own element of ok and meshes, and the test reads them after the
    // joins, so no lock is needed.
    bool ok[2] = {false, false};
    const char* names[2] = {"a.gr2", "b.gr2"};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
                // The temporary stream lives until the end of this statement, which covers the
                // whole load. CpuCopies alone asks for no device buffers.
                ok[t] = mesh->LoadFile(ZQ::OpenGrannyFile(names[t]).Get(), names[t], ZQ::GrannyLoad::CpuCopies, 1);
                // Leaving at the first failure keeps it in ok; a later good round would overwrite
                // it.
                if (!ok[t]) return;
                meshes[t] = mesh;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
    EXPECT_EQ(meshes[0]->GetVertexCount(), 300);
    EXPECT_EQ(meshes[1]->GetSubMeshCount(), 2);
    EXPECT_EQ(ZQ::GrannyReaderCount(), 0u);
}

// A file cut short: the reads past its end fail, the run-time gets nothing it did not read and
// the load fails; the reader entry goes.
TEST_F(GrannyCoreTest, FailedReadsFailTheLoad) {
    GrModel model("cut.gr2");
    model.Add(GrMeshSpec());
    const std::string bytes = model.Text();
    TestSupport::LogCapture log;
    QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
    // The GPU buffers are asked for, yet no vertex bytes may be taken: the load has to fail before
    // it reaches for a range.
    EXPECT_FALSE(LoadMesh(*mesh, "cut.gr2", bytes.substr(0, bytes.size() / 2), ZQ::GrannyLoad::GpuBuffers));
    EXPECT_EQ(ZQ::GrannyReaderCount(), 0u);
    EXPECT_EQ(VerticesTaken(), 0u);
}

}  // namespace
