// The particle renderer on the recording device: budget, halves and rebuilds, the vertex build,
// the render objects with their ops, render groups and the statistics line. Systems are made from
// templates put together here, their particles written directly, so each case shows its numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "../Device/DeviceFixture.h"
#include "../Scene/RecordingQueue.h"
#include "ZQ/Device/reParticleRenderLock.h"
#include "ZQ/Particles/parManager.h"
#include "ZQ/Particles/parRenderer.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reGameObjects.h"

namespace ParRendererTests {

using namespace ZQ;
using namespace ZQ::Particles;
using ZQTest::IntVarScope;

namespace {

using ZQTest::RecordingQueue;

ParticleRenderParams Params(int32_t blendMode = 0) {
    ParticleRenderParams p;
    p.blendMode = blendMode;
    return p;
}

Particle MakeParticle(D3D9::Vec3 at, float size, uint8_t group = 0, uint32_t flags = 0) {
    Particle p{};
    p.position = at;
    p.facing = {0, 0, 1};
    p.sizeX = p.sizeY = size;
    p.colour = 0xFF808080u;
    p.renderGroup = group;
    p.stepFlags = flags;
    p.bins = kAllBins;
    return p;
}

class ParRendererTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        Shutdown();
        CreateManager();
        ResetClocks();
        Draws().Seed(7);
        view.planesB.planes[0] = D3D9::Plane{0, 0, 1, 0};  // looking along +z from the origin
        view.planesB.count = 1;
        view.planesB.valid = true;
        view.view.viewMatrix = D3D9::MatrixIdentity();
    }
    void TearDown() override {
        objects.clear();
        renderer.reset();
        Shutdown();
        // The views the particle core keeps go back to the identity.
        SetMainViewMatrix(D3D9::MatrixIdentity());
        Update(0, 0);
        Update(0, 0);
        ResetClocks();
        DeviceTest::TearDown();
    }
    void MakeRenderer(int32_t budget) {
        IntVarScope max(Vars::zq_MaxParticles, budget);
        renderer = std::make_unique<ParRenderer>();
    }
    // A template of one emitter per record; the groups as the renderer's test gives them.
    void AddTemplate(const char* name, const std::vector<ParticleRenderParams>& emitters) {
        auto* t = new System();
        for (const ParticleRenderParams& p : emitters) {
            auto* e = new PlainEmitter();
            e->renderParams = p;
            if (e->renderParams.simulFps <= 0) e->renderParams.simulFps = 20;
            ASSERT_GE(t->AddBehavior(e), 0);
        }
        t->AssignRenderGroups();
        GetManager()->templates[QAR::StrID(name)] = t;
    }
    ParRenderObj* MakeObject(const char* name) {
        objects.push_back(std::make_unique<ParRenderObj>(name, 0, nullptr));
        ParRenderObj* o = objects.back().get();
        o->GetTransform().SetPosition(0, 0, 0);
        return o;
    }
    // The system's time moves to t (a step without emission).
    static void Advance(ParRenderObj* o, int32_t t) {
        const D3D9::Matrix identity = D3D9::MatrixIdentity();
        o->GetSystem()->SetWorldTransform(&identity, &identity);
        ASSERT_TRUE(o->GetSystem()->Step(t / 50, t));
    }
    static void Add(ParRenderObj* o, const Particle& p) { o->GetSystem()->GetParticles().push_back(p); }
    const ParticleVertex* Vertices(const ParRenderOp& op) const {
        return renderer->GetStaging(op.m_half) + op.m_first;
    }
    void Submit(std::initializer_list<std::pair<ParRenderObj*, IRenderQueue*>> pairs) {
        IntVarScope on(Vars::zq_RenderParticles, 1);
        for (const auto& [o, q] : pairs) EXPECT_TRUE(o->AddToQueue(q));
        renderer->SubmitVisible(&view);
    }

    SceneView view;
    std::unique_ptr<ParRenderer> renderer;
    std::vector<std::unique_ptr<ParRenderObj>> objects;
};

// ---- the vertex's pieces and the tables ------------------------------------------------------------

TEST(ParticleVertexPieces, BytesOfCornersRotationsAndFrames) {
    EXPECT_EQ(CornerByte(2.0f, 2.0f, false), 2);
    EXPECT_EQ(CornerByte(2.0f, 2.0f, true), 254);
    EXPECT_EQ(CornerByte(0.0f, 2.0f, false), 128);
    EXPECT_EQ(CornerByte(0.0f, 2.0f, true), 128);
    EXPECT_EQ(CornerByte(0.0f, 0.0f, true), 128);  // every selected particle of size 0
    EXPECT_EQ(RotationByte(-90.0f), 193);           // -63 in 8 bits
    EXPECT_EQ(RotationByte(90.0f), 63);
    EXPECT_EQ(RotationByte(450.0f), 63);
    EXPECT_EQ(TexByte(0.25f - 0.001f), 44);
    EXPECT_EQ(TexByte(0.001f), 0);
    EXPECT_EQ(QuantiseCoord(3.0f, 1.0f, 2.0f), 32767);
    EXPECT_EQ(QuantiseCoord(-1.0f, 1.0f, 2.0f), -32767);
    EXPECT_EQ(QuantiseCoord(2.0f, 1.0f, 2.0f), 16384);
    // A flat axis quantises to 0; a point outside the box is held to the range.
    EXPECT_EQ(QuantiseCoord(5.0f, 5.0f, 0.0f), 0);
    EXPECT_EQ(QuantiseCoord(100.0f, 0.0f, 1.0f), 32767);
}

TEST(ParticleShaderVariants, BitsAndKeys) {
    struct Case {
        int32_t blend;
        bool soft, vdo, normal, oriented;
        int32_t index;
    };
    const Case cases[] = {
        {0, false, false, false, false, 0}, {1, false, false, false, false, 16},  // "add": bit 4
        {3, false, false, false, false, 0},                                       // "overlay": none
        {2, true, false, false, true, 9},   {0, false, true, true, false, 6},
    };
    for (const Case& c : cases) {
        ParticleRenderParams p = Params(c.blend);
        p.viewDependentOpacity = c.vdo;
        if (c.normal) p.normalMap = "n.dds";
        EXPECT_EQ(ShaderVariantIndex(p, c.soft, c.oriented), c.index) << c.blend;
    }
    EXPECT_TRUE(BlendStateOf(3).additive);
    EXPECT_EQ(BlendStateOf(3).source, 10u);
    EXPECT_EQ(BlendStateOf(1).destination, 2u);
    EXPECT_FALSE(BlendStateOf(2).additive);
    const TShaderKey all = ShaderVariantKey(31);
    EXPECT_STREQ(all.file.c_str(), "shaders/ZQ/ParticleFN.fx");
    EXPECT_STREQ(all.desc.extras.c_str(), "|SOFT|ADDITIVE");
    EXPECT_EQ(all.desc.features, 0x8002u);
    const TShaderKey none = ShaderVariantKey(0);
    EXPECT_STREQ(none.file.c_str(), "shaders/ZQ/ParticleFC.fx");
    EXPECT_TRUE(none.desc.extras.IsEmpty());
    EXPECT_STREQ(ShaderVariantKey(8).desc.extras.c_str(), "|SOFT");
}

TEST(ParticleRenderGroups, WhoShares) {
    PlainEmitter a, b;
    a.renderParams = Params();
    b.renderParams = Params();
    b.renderParams.simulFps = a.renderParams.simulFps + 10;  // the rate takes no part
    b.renderParams.presimTimeMs = 500;
    EXPECT_TRUE(CanShareRenderGroup(&a, &b));
    PlainEmitter aligned;
    aligned.renderParams = Params();
    aligned.renderParams.alignToDirection = true;
    EXPECT_FALSE(CanShareRenderGroup(&a, &aligned));
    b.renderParams.normalMap = "n.dds";  // one with a normal map, one without
    EXPECT_FALSE(CanShareRenderGroup(&a, &b));
    b.renderParams.normalMap.clear();
    b.renderParams.drawOrder = 1;
    EXPECT_FALSE(CanShareRenderGroup(&a, &b));
    b.renderParams.drawOrder = a.renderParams.drawOrder;
    ASSERT_TRUE(CanShareRenderGroup(&a, &b));
    // A sheet of other frame rows or columns cuts other texture coordinates from its quads.
    b.renderParams.texFramesY = a.renderParams.texFramesY + 3;
    EXPECT_FALSE(CanShareRenderGroup(&a, &b));
    b.renderParams.texFramesY = a.renderParams.texFramesY;
    b.renderParams.texFramesX = a.renderParams.texFramesX + 3;
    EXPECT_FALSE(CanShareRenderGroup(&a, &b));
    Rename notEmitter;
    EXPECT_FALSE(CanShareRenderGroup(&a, &notEmitter));
}

// ---- render objects and ops --------------------------------------------------------------------------

TEST_F(ParRendererTest, OpsPerGroupAndTheirSetUp) {
    MakeRenderer(100);
    ParticleRenderParams soft = Params(1);
    soft.softness = 50;
    soft.drawOrder = 3;
    ParticleRenderParams other = Params(0);
    other.global = true;  // a group of its own
    AddTemplate("two", {soft, other});
    ParRenderObj* o = MakeObject("two");
    ASSERT_EQ(o->GetOpCount(), 4u);
    auto& ops = o->Ops();
    EXPECT_EQ(ops[0]->renderGroup, 0);
    EXPECT_FALSE(ops[0]->oriented);
    EXPECT_TRUE(ops[1]->oriented);
    EXPECT_EQ(ops[3]->renderGroup, 1);
    EXPECT_FLOAT_EQ(ops[0]->softness, 2.0f);
    EXPECT_FLOAT_EQ(ops[0]->drawOrderTerm, 0.75f);
    EXPECT_TRUE(ops[0]->additive);
    EXPECT_EQ(ops[0]->sourceBlend, 5u);
    EXPECT_EQ(ops[0]->destinationBlend, 2u);
    EXPECT_FALSE(ops[0]->soft);  // no depth texture here
    EXPECT_EQ(ops[0]->variant, 16);
    EXPECT_TRUE(ops[2]->global);
    EXPECT_FLOAT_EQ(ops[2]->softness, 0.0f);
    EXPECT_TRUE(o->IsSorted());  // one emitter blends
    EXPECT_EQ(o->GetTypeId(), 681);
}

TEST_F(ParRendererTest, EngineBoxInCentimetres) {
    MakeRenderer(100);
    AddTemplate("s", {Params(1)});
    ParRenderObj* o = MakeObject("s");
    Add(o, MakeParticle({1.0f, 0.0f, 0.0f}, 4.0f / 3.0f));  // margin 1: the box reaches 2.0 m
    Advance(o, 50);
    RecordingQueue q;
    Submit({{o, &q}});
    float box[6];
    o->GetLocalBox(box);
    EXPECT_FLOAT_EQ(box[3], 2.0f);
    QAR::Point lo, hi;
    EXPECT_TRUE(o->GetGameBox(lo, hi));
    EXPECT_EQ(hi.x, 100);  // 2.0 x 0.5 x 100 + 0.1 truncated
    EXPECT_FALSE(o->IsSorted());
}

TEST_F(ParRendererTest, QueuedOnlyWithVerticesAndAfterAStep) {
    MakeRenderer(100);
    AddTemplate("s", {Params(0)});
    ParRenderObj* o = MakeObject("s");
    Add(o, MakeParticle({0, 0, 0}, 1.0f));
    RecordingQueue q;
    Submit({{o, &q}});
    EXPECT_TRUE(o->IsBuilt());  // time 0: built...
    EXPECT_TRUE(q.ops.empty());  // ...but not queued
    renderer->FlipFrame();
    Advance(o, 50);
    Submit({{o, &q}});
    // The camera-facing op has the particle; the oriented op has none and stays out.
    ASSERT_EQ(q.ops.size(), 1u);
    EXPECT_EQ(q.ops[0], o->GetOp(0));
    EXPECT_FALSE(o->Ops()[1]->HasVertices());
    // Switched off, or finished: nothing.
    EXPECT_FALSE(o->AddToQueue(&q));
}

TEST_F(ParRendererTest, BudgetZeroSubmitsNothing) {
    MakeRenderer(0);
    EXPECT_EQ(renderer->GetBudget(), 0);
    EXPECT_EQ(renderer->GetStack(0), nullptr);
    AddTemplate("s", {Params(0)});
    ParRenderObj* o = MakeObject("s");
    Add(o, MakeParticle({0, 0, 0}, 1.0f));
    Advance(o, 50);
    RecordingQueue q;
    Submit({{o, &q}});
    EXPECT_TRUE(q.ops.empty());
    EXPECT_FALSE(o->IsBuilt());
}

TEST_F(ParRendererTest, BudgetKeptBelowWhatSixteenBitIndicesReach) {
    MakeRenderer(20000);
    EXPECT_EQ(renderer->GetBudget(), kMaxBudget);
    ASSERT_NE(renderer->GetStack(0), nullptr);
    EXPECT_EQ(renderer->GetIndexBuffer().GetCount(), uint32_t(kMaxBudget) * 6);
}

TEST_F(ParRendererTest, HalvesSwitchOnlyWhenSomethingAdvanced) {
    MakeRenderer(100);
    AddTemplate("s", {Params(1)});
    ParRenderObj* a = MakeObject("s");
    ParRenderObj* b = MakeObject("s");
    Add(a, MakeParticle({0, 0, 0}, 1.0f));
    Add(b, MakeParticle({0, 0, 0}, 1.0f));
    Advance(a, 50);
    Advance(b, 50);
    RecordingQueue main, other;
    Submit({{a, &main}, {b, &main}});
    const int32_t half = renderer->GetCurrentHalf();
    renderer->FlipFrame();
    Submit({{a, &main}, {b, &main}});
    EXPECT_EQ(renderer->GetCurrentHalf(), half);  // nothing advanced
    renderer->FlipFrame();
    Advance(a, 100);  // one advanced: every visible one is built again into the other half
    main.ops.clear();
    Submit({{a, &main}, {b, &main}, {a, &other}});
    EXPECT_NE(renderer->GetCurrentHalf(), half);
    EXPECT_EQ(b->Ops()[0]->m_half, renderer->GetCurrentHalf());
    // One build for two views, one placement each.
    EXPECT_EQ(main.ops.size(), 2u);
    EXPECT_EQ(other.ops.size(), 1u);
    EXPECT_EQ(renderer->GetDrawn().size(), 3u);
    renderer->FlipFrame();
    EXPECT_TRUE(renderer->GetDrawn().empty());
    EXPECT_EQ(a->Ops()[0]->previousHalf.x, a->Ops()[0]->currentHalf.x);
}

TEST_F(ParRendererTest, RestartedClockRebuilds) {
    MakeRenderer(100);
    AddTemplate("s", {Params(1)});
    ParRenderObj* o = MakeObject("s");
    Add(o, MakeParticle({0, 0, 0}, 1.0f));
    Advance(o, 10000);
    RecordingQueue q;
    Submit({{o, &q}});
    const int32_t half = renderer->GetCurrentHalf();
    renderer->FlipFrame();
    Advance(o, 6000);  // 4000 ms behind the build: kept
    Submit({{o, &q}});
    EXPECT_EQ(renderer->GetCurrentHalf(), half);
    renderer->FlipFrame();
    Advance(o, 4999);  // more than 5000 ms behind: a restarted clock
    Submit({{o, &q}});
    EXPECT_NE(renderer->GetCurrentHalf(), half);
    EXPECT_EQ(o->GetBuildTime(), 4999);
}

TEST_F(ParRendererTest, ThinningOnlyAboveTheBudget) {
    MakeRenderer(10);
    AddTemplate("s", {Params(1)});
    ParRenderObj* a = MakeObject("s");
    ParRenderObj* b = MakeObject("s");
    for (int i = 0; i < 5; ++i) Add(a, MakeParticle({float(i), 0, 0}, 1.0f));
    for (int i = 0; i < 5; ++i) Add(b, MakeParticle({float(i), 0, 0}, 1.0f));
    Advance(a, 50);
    Advance(b, 50);
    RecordingQueue q;
    Submit({{a, &q}, {b, &q}});
    EXPECT_EQ(a->GetSystem()->GetParticleCount(), 5);  // 10 of 10
    EXPECT_EQ(b->GetSystem()->GetParticleCount(), 5);
    renderer->FlipFrame();
    for (int i = 0; i < 10; ++i) Add(b, MakeParticle({float(i), 1, 0}, 1.0f));
    Advance(b, 100);
    Submit({{a, &q}, {b, &q}});
    const int32_t left = a->GetSystem()->GetParticleCount() + b->GetSystem()->GetParticleCount();
    EXPECT_LT(left, 20);
    EXPECT_LE(left, 11);
}

TEST_F(ParRendererTest, AFullStackLeavesTheOpWithoutVertices) {
    MakeRenderer(2);
    AddTemplate("s", {Params(1)});
    ParRenderObj* a = MakeObject("s");
    ParRenderObj* b = MakeObject("s");
    Add(a, MakeParticle({0, 0, 0}, 1.0f));
    Add(a, MakeParticle({1, 0, 0}, 1.0f));
    Add(b, MakeParticle({0, 0, 0}, 1.0f));
    // b's particle is thinned away or finds the stack full: the budget holds.
    Advance(a, 50);
    Advance(b, 50);
    RecordingQueue q;
    Submit({{a, &q}, {b, &q}});
    uint32_t vertices = 0;
    for (ParRenderObj* o : {a, b})
        for (auto& op : o->Ops()) vertices += op->m_vertexCount;
    EXPECT_LE(vertices, 8u);
    // Past the budget without thinning (a system grown after the count): the stack says no.
    ParRenderOp& op = *a->Ops()[0];
    for (int i = 0; i < 3; ++i) Add(a, MakeParticle({float(i), 2, 0}, 1.0f));
    renderer->BuildVertices(op, a->GetSystem(), D3D9::MatrixIdentity(), false);
    EXPECT_FALSE(op.HasVertices());
    EXPECT_EQ(op.particleCount, 0);
}

TEST_F(ParRendererTest, CameraFacingVertices) {
    MakeRenderer(100);
    ParticleRenderParams frames = Params(1);
    frames.texFramesX = 4;
    frames.texFramesY = 1;
    AddTemplate("s", {frames});
    ParRenderObj* o = MakeObject("s");
    Particle big = MakeParticle({-1, 0, 0}, 2.0f);
    big.rotation = -90.0f;
    Add(o, big);
    Add(o, MakeParticle({1, 0, 0}, 0.0f));
    Advance(o, 50);
    RecordingQueue q;
    Submit({{o, &q}});
    const ParRenderOp& op = *o->Ops()[0];
    ASSERT_EQ(op.m_vertexCount, 8u);
    const ParticleVertex* v = Vertices(op);
    EXPECT_EQ(v[0].w, 2);  // size equal to the largest
    EXPECT_EQ(v[0].b3, 2);
    EXPECT_EQ(v[2].w, 254);
    EXPECT_EQ(v[2].b3, 254);
    EXPECT_EQ(v[4].w, 128);  // size 0
    EXPECT_EQ(v[6].b3, 128);
    EXPECT_EQ(v[0].b2, 193);
    EXPECT_EQ(v[0].u, 0);  // column 0 of 4
    EXPECT_EQ(v[1].u, 44);
    EXPECT_EQ(v[0].colour, 0xFF808080u);
    // Centres inside the margin: never at the extremes.
    EXPECT_GT(v[0].x, -32767);
    EXPECT_LT(v[4].x, 32767);
    EXPECT_EQ(v[0].x, -v[4].x);
}

TEST_F(ParRendererTest, SizeZeroParticlesReachTheExtremes) {
    MakeRenderer(100);
    AddTemplate("s", {Params(1)});
    ParRenderObj* o = MakeObject("s");
    Add(o, MakeParticle({-3, 1, 0}, 0.0f));
    Add(o, MakeParticle({5, 1, 0}, 0.0f));
    Advance(o, 50);
    RecordingQueue q;
    Submit({{o, &q}});
    const ParticleVertex* v = Vertices(*o->Ops()[0]);
    EXPECT_EQ(v[0].x, -32767);
    EXPECT_EQ(v[4].x, 32767);
    EXPECT_EQ(v[0].y, 0);  // a flat axis
    EXPECT_EQ(v[0].z, 0);
}

TEST_F(ParRendererTest, OrientedAlongTheViewTakesTheCameraUp) {
    MakeRenderer(100);
    AddTemplate("s", {Params(1)});
    ParRenderObj* o = MakeObject("s");
    // The view matrix a step before: up is +z, forward +y (third and second columns).
    D3D9::Matrix camera = D3D9::MatrixIdentity();
    camera.m[1][1] = 0;
    camera.m[2][1] = 1;
    camera.m[1][2] = 1;
    camera.m[2][2] = 0;
    SetMainViewMatrix(camera);
    Update(1, 1);
    Update(2, 2);
    Advance(o, 50);  // a step clears the per-step flags: the particles come after it
    Particle p = MakeParticle({0, 0, 0}, 1.0f, 0, 2);  // long edge along its movement
    p.velocity = {0, 3, 0};                            // along the view
    p.facing = {1, 0, 0};
    Add(o, p);
    Add(o, MakeParticle({2, 2, 2}, 1.0f, 0, 2));  // the box
    o->GetSystem()->GetParticles()[1].velocity = {1, 0, 0};
    RecordingQueue q;
    Submit({{o, &q}});
    const ParRenderOp& op = *o->Ops()[1];
    ASSERT_TRUE(op.HasVertices());
    const ParticleVertex* v = Vertices(op);
    // E1 = up (0, 0, 1), E2 = (0, 1, 0): vertex 1 is start + E1 above vertex 0.
    EXPECT_EQ(v[0].x, v[1].x);
    EXPECT_EQ(v[0].y, v[1].y);
    EXPECT_GT(v[1].z, v[0].z);
    EXPECT_GT(v[3].y, v[0].y);
    EXPECT_EQ(v[0].b2, 255);  // facing x packed
    EXPECT_EQ(v[0].u, v[3].u);
}

// A particle facing up (+z) turned by its rotation: each corner of its quad goes where a turn of
// that many degrees about the facing puts it, the corners of the unturned quad taking each other's
// places (quantised into the box of 1.5 m around the particle: 1 m is 21845).
TEST_F(ParRendererTest, OrientedQuadsTurnByTheirRotationInDegrees) {
    MakeRenderer(100);
    AddTemplate("s", {Params(1)});
    constexpr int16_t k = 21845;
    const int16_t unturned[4][2] = {{-k, -k}, {k, -k}, {k, k}, {-k, k}};
    struct Case {
        float degrees;
        int shift;  // the unturned corner each corner takes the place of, counted on
    } cases[] = {{0, 0}, {90, 1}, {180, 2}, {-90, 3}, {270, 3}, {450, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        ParRenderObj* o = MakeObject("s");
        Advance(o, 50);  // a step clears the per-step flags: the particle comes after it
        Particle p = MakeParticle({0, 0, 0}, 2.0f, 0, 1);  // oriented by its facing alone
        p.rotation = c.degrees;
        Add(o, p);
        RecordingQueue q;
        Submit({{o, &q}});
        const ParRenderOp& op = *o->Ops()[1];
        ASSERT_TRUE(op.HasVertices());
        const ParticleVertex* v = Vertices(op);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(v[i].x, unturned[(i + c.shift) % 4][0], 1) << "corner " << i;
            EXPECT_NEAR(v[i].y, unturned[(i + c.shift) % 4][1], 1) << "corner " << i;
            EXPECT_EQ(v[i].z, 0) << "corner " << i;
        }
        renderer->FlipFrame();
    }
}

TEST_F(ParRendererTest, StatisticsLine) {
    MakeRenderer(100);
    AddTemplate("s", {Params(1)});
    ParRenderObj* o = MakeObject("s");
    Add(o, MakeParticle({0, 0, 0}, 1.0f));
    Add(o, MakeParticle({1, 0, 0}, 1.0f));
    Advance(o, 50);
    RecordingQueue q;
    Submit({{o, &q}});
    renderer->FlipFrame();
    Submit({{o, &q}});
    char line[200];
    EXPECT_EQ(renderer->WriteStats(line, sizeof line, 1.0f, false), 0);
    const int n = renderer->WriteStats(line, sizeof line, 1.0f, true);
    EXPECT_EQ(n, int(std::strlen(line)));
    EXPECT_STREQ(line, "ParSys( sim: 0, vis: 1 )  Particles( sim: -1, vis: 2 )\n");
    char small[8];
    EXPECT_EQ(renderer->WriteStats(small, sizeof small, 1.0f, true), 8);
}

// The session's clocks as the world tells them.
class ClockWorld final : public IRenderObjLinks,
                         public IFrameWorld {
public:
    ClockWorld() { FillWorldSlots(this); }
    ~ClockWorld() { EmptyWorldSlots(this); }
    ClockWorld(const ClockWorld&) = delete;
    ClockWorld& operator=(const ClockWorld&) = delete;
    std::atomic<GameRenderObj*>& RenderObjLink(VYK::GameObject*) override { return link; }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, RenderObjFacts&) override {}
    bool GetSessionClocks(SessionClocks& out) override {
        out = clocks;
        return true;
    }
    std::atomic<GameRenderObj*> link{nullptr};
    SessionClocks clocks;
};

TEST_F(ParRendererTest, SimulationStepsOnlyForward) {
    MakeRenderer(0);
    renderer->Simulate();  // no world: nothing
    EXPECT_EQ(renderer->GetLastClock(), 0);
    ClockWorld world;
    IntVarScope simulate(Vars::zq_SimulateParticles, 1);
    struct Step {
        int32_t real, game;
        bool gameTime;
        int32_t last, particleClock;
    };
    const Step steps[] = {
        {100, 7, false, 100, 100},  // forward: a step
        {50, 7, false, 50, 100},    // backwards: stored, no step
        {50, 7, false, 50, 100},    // the same: nothing
        {80, 7, false, 80, 80},     // forward again from the stored clock
        {90, 300, true, 300, 300},  // on the game clock
    };
    for (const Step& s : steps) {
        IntVarScope gameTime(Vars::zq_ParticlesGameTime, s.gameTime ? 1 : 0);
        world.clocks = {s.game, s.real};
        renderer->Simulate();
        EXPECT_EQ(renderer->GetLastClock(), s.last) << s.real;
        EXPECT_EQ(GetClock(), s.particleClock) << s.real;
    }
    IntVarScope off(Vars::zq_SimulateParticles, 0);
    world.clocks = {400, 400};
    renderer->Simulate();
    EXPECT_EQ(renderer->GetLastClock(), 400);
    EXPECT_EQ(GetClock(), 300);  // not simulated
}

TEST_F(ParRendererTest, SharedIndicesTwoTrianglesPerParticle) {
    MakeRenderer(4);
    IndexBuffer& indices = renderer->GetIndexBuffer();
    ASSERT_EQ(indices.GetCount(), 24u);
    const auto* read = static_cast<const uint16_t*>(indices.Lock(0, 24, LockMode::NoOverwrite));
    ASSERT_NE(read, nullptr);
    const std::vector<uint16_t> second(read + 6, read + 12), last(read + 18, read + 24);
    indices.Unlock();
    EXPECT_EQ(second, (std::vector<uint16_t>{4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(last, (std::vector<uint16_t>{12, 13, 14, 12, 14, 15}));
}

TEST_F(ParRendererTest, BuildOnAnotherThreadMakesNoDeviceCall) {
    MakeRenderer(100);
    AddTemplate("s", {Params(1)});
    ParRenderObj* o = MakeObject("s");
    Add(o, MakeParticle({0, 0, 0}, 1.0f));
    Advance(o, 50);
    RecordingQueue q;
    const uint32_t before = GetQueuedBufferFillCount();
    std::thread builder([&] { Submit({{o, &q}}); });
    builder.join();
    EXPECT_EQ(q.ops.size(), 1u);
    EXPECT_EQ(GetQueuedBufferFillCount(), before + 1);
    ProcessBufferFills(true);  // the device thread runs the fill; the fixture checks no rule was broken
}

TEST_F(ParRendererTest, ReloadReplacesTheOpsAndKeepsTheOldOnesForAFrame) {
    MakeRenderer(100);
    AddTemplate("s", {Params(1)});
    ParRenderObj* o = MakeObject("s");
    Add(o, MakeParticle({0, 0, 0}, 1.0f));
    Advance(o, 50);
    RecordingQueue q;
    Submit({{o, &q}});
    const IRenderOp* old = o->GetOp(0);
    // The template gains a second, different emitter: the instance is rebuilt.
    System* t = GetManager()->templates[QAR::StrID("s")];
    auto* e = new PlainEmitter();
    e->renderParams = Params(0);
    ASSERT_GE(t->AddBehavior(e), 0);
    t->AssignRenderGroups();
    {
        std::lock_guard<QAR::CriticalSection> lock(ParticleRenderLock());
        o->GetSystem()->ReinitFromTemplate();
    }
    ASSERT_EQ(o->GetSystem()->GetChangeState(), kRebuilt);
    IntVarScope on(Vars::zq_RenderParticles, 1);
    EXPECT_TRUE(o->AddToQueue(&q));
    EXPECT_EQ(o->GetOpCount(), 4u);
    EXPECT_NE(o->GetOp(0), old);
    EXPECT_EQ(o->GetSystem()->GetChangeState(), kUnchanged);
    renderer->FlipFrame();  // the frame in flight may still draw the old ops; the renderer keeps them
}

TEST_F(ParRendererTest, AnObjectGoneBeforeTheFlipLeavesTheDrawnList) {
    MakeRenderer(100);
    AddTemplate("s", {Params(1)});
    ParRenderObj* keep = MakeObject("s");
    MakeObject("s");
    RecordingQueue q;
    IntVarScope on(Vars::zq_RenderParticles, 1);
    ASSERT_TRUE(keep->AddToQueue(&q));
    ASSERT_TRUE(objects.back()->AddToQueue(&q));
    objects.pop_back();  // the collector deleted it while the frame was built
    ASSERT_EQ(renderer->GetDrawn().size(), 1u);
    EXPECT_EQ(renderer->GetDrawn()[0].first, keep);
    EXPECT_EQ(ParRenderer::GetObjects().size(), 1u);
    EXPECT_EQ(keep->listPosition, 0u);
    renderer->FlipFrame();
}

TEST_F(ParRendererTest, SortingASystemLargerThanTheBudget) {
    MakeRenderer(2);
    AddTemplate("s", {Params(0)});
    ParRenderObj* o = MakeObject("s");
    for (float z : {1.0f, 5.0f, 3.0f, 2.0f, 4.0f}) Add(o, MakeParticle({0, 0, z}, 1.0f));
    renderer->SortParticles(o->GetSystem(), &view);
    // Every particle has its key, the farthest along the view first (not only as many as the budget).
    std::vector<int32_t> order;
    for (const auto& entry : renderer->GetSortOrder()) order.push_back(entry.second);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 4, 2, 3, 0}));
    ParRenderOp& op = *o->Ops()[0];
    renderer->BuildVertices(op, o->GetSystem(), D3D9::MatrixIdentity(), true);
    EXPECT_FALSE(op.HasVertices());  // 20 vertices do not fit a budget of 2
}

}  // namespace

}  // namespace ParRendererTests
