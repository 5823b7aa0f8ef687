// The trails' shared resources on the recording device, and the particle effects of the demo in
// every variant the renderer asks for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../Device/DeviceFixture.h"
#include "BuildInfo.h"
#include "Platform/D3D9/d3dEffect.h"
#include "Platform/D3D9/d3dGLEffect.h"
#include "Platform/D3D9/d3dGLShader.h"
#include "ZQ/Particles/parRenderer.h"
#include "ZQ/Particles/parTrail.h"
#include "ZQ/Scene/reRenderQueue.h"

namespace ParTrailTests {

using namespace ZQ;
using namespace ZQ::Particles;
using ZQTest::IntVarScope;

namespace {

// The trails' buffers are shared by the whole process, so each test has to start and end with
// none. Releasing them leaves the capacity as it was, and a capacity already set makes
// CreateSharedBuffers do nothing, so the fixture puts it back to -1 by hand.
class TrailTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        TrailRenderObj::ReleaseSharedBuffers();
        GetTrailShared().capacity = -1;
    }
    void TearDown() override {
        // The shared buffers go before the base fixture is torn down, the reverse of the order in
        // SetUp.
        TrailRenderObj::ReleaseSharedBuffers();
        GetTrailShared().capacity = -1;
        DeviceTest::TearDown();
    }
};

TEST_F(TrailTest, NothingWithoutTrails) {
    TrailRenderObj::CreateSharedBuffers();
    TrailShared& shared = GetTrailShared();
    // Zero means that creation ran and found no trails to serve, as distinct from the fixture's
    // -1.
    EXPECT_EQ(shared.capacity, 0);
    EXPECT_EQ(shared.vertices.GetDeviceBuffer(), nullptr);
    for (IndexBuffer& entry : shared.indices) EXPECT_EQ(entry.GetDeviceBuffer(), nullptr);
    TrailRenderObj::ReleaseSharedBuffers();  // harmless
    EXPECT_EQ(shared.capacity, 0);
}

TEST_F(TrailTest, SharedBuffersOnceAndTheirLayout) {
    IntVarScope trails(Vars::zq_MaxTrails, 3);
    IntVarScope length(Vars::zq_MaxTrailLength, 1);  // raised to 2
    TrailRenderObj::CreateSharedBuffers();
    TrailShared& shared = GetTrailShared();
    EXPECT_EQ(shared.capacity, 3);
    EXPECT_EQ(shared.ringLength, 2);
    EXPECT_EQ(shared.slots.size(), 3u);
    // Three trails of two points, with room for 8 vertices at each point: 48 in all.
    EXPECT_EQ(shared.vertices.GetCount(), 3u * 2 * 8);
    EXPECT_EQ(shared.indices[0].GetDeviceBuffer(), nullptr);
    EXPECT_EQ(shared.indices[1].GetDeviceBuffer(), nullptr);
    // The entry's index is the number of vertices in a cross-section. A section of a vertices
    // spans a - 1 quads of 6 indices, and a ring of two points has 2 segments, hence 12 x (a - 1).
    for (int a = 2; a <= 7; ++a) EXPECT_EQ(shared.indices[a].GetCount(), uint32_t(12 * (a - 1))) << a;
    {
        IntVarScope more(Vars::zq_MaxTrails, 9);
        TrailRenderObj::CreateSharedBuffers();  // a second call changes nothing
        EXPECT_EQ(shared.capacity, 3);
    }
    TrailRenderObj trail;
    trail.poolSlot = 2;
    trail.sectionVertexCount = 3;
    trail.pointCount = 2;
    // With 3 vertices a section, one segment is 2 quads or 12 indices. Starting at segment 1 skips
    // 12 indices, and two points leave a single segment of 12 to draw.
    trail.firstSegment = 1;
    uint32_t vertexCount = 0, start = 0, count = 0;
    IndexBuffer* indices = nullptr;
    D3D9::PrimitiveType type{};
    trail.GetGeometry(vertexCount, indices, start, count, type);
    EXPECT_EQ(vertexCount, 6u);
    EXPECT_EQ(indices, &shared.indices[3]);
    EXPECT_EQ(start, 12u);
    EXPECT_EQ(count, 12u);
    VertexBuffer* buffer = nullptr;
    uint32_t base = 0;
    trail.GetVertexBuffer(buffer, base);
    // A slot takes its full 2 x 8 vertices even though this trail uses only 3 a point, so slot 2
    // starts at vertex 32.
    EXPECT_EQ(base, 2u * 2 * 8);
    shared.slots[2] = 1;
    EXPECT_EQ(trail.GetTypeId(), 698);
}

TEST(TrailIndices, RingWrittenTwice) {
    std::vector<uint16_t> out;
    ASSERT_TRUE(BuildTrailIndices(2, 2, out));
    // Vertices 0 and 1 are the first point, 2 and 3 the second. The first six indices join point 0
    // to point 1, the next six join point 1 back to point 0, so a trail may start at either point
    // and still read one unbroken range.
    const std::vector<uint16_t> expected = {0, 1, 3, 0, 3, 2, 2, 3, 1, 2, 1, 0};
    EXPECT_EQ(out, expected);
    // A section may have 2 to 7 vertices, and a ring needs at least two points to form a segment.
    EXPECT_FALSE(BuildTrailIndices(8, 2, out));
    EXPECT_FALSE(BuildTrailIndices(2, 1, out));
    ASSERT_TRUE(BuildTrailIndices(7, kMaxTrailLength, out));
    // Seven vertices a section make 6 quads, and the doubled ring has 2 x (kMaxTrailLength - 1)
    // segments of 6 indices a quad.
    EXPECT_EQ(out.size(), size_t(12) * (kMaxTrailLength - 1) * 6);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 7 * kMaxTrailLength - 1);  // fits 16 bits
}

TEST(TrailQueue, PointsAndSwitch) {
    class Count final : public IRenderQueue {
    public:
        void SetPass(int32_t) override {}
        int32_t GetPass() const override { return 0; }
        void Clear() override {}
        // The comma operator counts the op and then reports success, so a false from AddToQueue
        // below comes from the trail and not from the queue.
        bool Add(IRenderOp*, bool) override { return ++n, true; }
        void Render() override {}
        void RenderZList() override {}
        void RenderTranslucent() override {}
        int32_t GetOpCount() const override { return n; }
        void SetStateHook(IQueueStateHook*) override {}
        void Prepare() override {}
        int n = 0;
    } q;
    TrailRenderObj trail;
    trail.pointCount = 1;
    // A single point has no segment to draw.
    EXPECT_FALSE(trail.AddToQueue(&q));
    trail.pointCount = 2;
    EXPECT_TRUE(trail.AddToQueue(&q));
    IntVarScope off(Vars::zq_RenderTrails, 0);
    EXPECT_FALSE(trail.AddToQueue(&q));
    // Only the middle call reached the queue; the two refusals added nothing.
    EXPECT_EQ(q.n, 1);
}

// ---- the demo's effects ---------------------------------------------------------------------------

std::string DemoEffect(const char* file) {
    // A file that can't be opened gives an empty string, which the caller checks for before
    // compiling.
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/data/demo/loose/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every variant compiles and both stages of its pass generate.
TEST(ParticleEffects, EveryVariantCompiles) {
    for (int32_t variant = 0; variant < 33; ++variant) {
        // Variants 0 to 31 get their key from ShaderVariantKey; 32 stands for the trail effect,
        // whose key has an empty description.
        const bool trail = variant == 32;
        const TShaderKey key = trail ? TShaderKey{QAR::StrID("shaders/ZQ/trail.fx"), {}} : ShaderVariantKey(variant);
        const std::string source = DemoEffect(key.file.c_str());
        ASSERT_FALSE(source.empty()) << key.file.c_str();
        D3D9::EffectMacro macros[kShaderMacroCapacity];
        const uint32_t n = BuildShaderMacros(key.desc, macros);
        // The compiler is passed n - 1 macros, and as n is unsigned a zero would wrap round to a
        // huge count.
        ASSERT_GT(n, 0u);
        std::vector<uint8_t> bytes;
        std::string messages;
        ASSERT_EQ(D3D9::CompileEffect(source.data(), uint32_t(source.size()), macros, n - 1, nullptr, bytes, &messages),
                  D3D9::Result::Ok)
            << variant << ": " << messages;
        D3D9::EffectData data;
        ASSERT_TRUE(D3D9::ReadCompiledEffect(bytes.data(), bytes.size(), data)) << variant;
        ASSERT_EQ(data.techniques.size(), 1u);
        ASSERT_EQ(data.techniques[0].passes.size(), 1u);
        const D3D9::StageData* stages[2] = {};
        // A state's value is a one-based index into data.stages, with 0 for no shader. The
        // comparison used as a subscript puts the vertex stage at 0 and the pixel stage at 1. The
        // pointers refer into data, which has to outlive them.
        for (const D3D9::StateAssignment& a : data.techniques[0].passes[0].states)
            if ((a.target == D3D9::StateTarget::VertexShader || a.target == D3D9::StateTarget::PixelShader) && a.value)
                stages[a.target == D3D9::StateTarget::PixelShader] = &data.stages[a.value - 1];
        ASSERT_TRUE(stages[0] && stages[1]) << variant;
        for (int pixel = 0; pixel < 2; ++pixel)
            EXPECT_FALSE(D3D9::GenerateGlsl(data, stages[pixel], pixel != 0, {}).text.empty()) << variant;
    }
}

}  // namespace

}  // namespace ParTrailTests
