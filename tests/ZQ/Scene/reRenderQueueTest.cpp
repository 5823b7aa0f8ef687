// Render queues on the recording device: what is added where, the entries read from the ops, the
// two orders, the Z-list trim, instanced runs and what is left to single draws, the instance stream
// running full or unread, the stream cache, priority rounds, the full bucket, and a frame's views
// prepared in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "ZQ/Device/RenderObjFixture.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "support/LogCapture.h"

using namespace ZQ;
using D3D9::PrimitiveType;
using D3D9::RenderState;
using ZQTest::FakeOp;
using ZQTest::IntVarScope;

namespace {

constexpr uint32_t kVertices = 4096, kStride = 16, kIndices = 8192;

class RenderQueueTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        InitShaderGlobals(device);
        D3D9::IVertexBuffer* vertices = nullptr;
        D3D9::IIndexBuffer* indices = nullptr;
        ASSERT_TRUE(rd->CreateDefaultVertexBuffer(vertices, kVertices * kStride, 0, D3D9::Pool::Managed, __FILE__, __LINE__));
        ASSERT_TRUE(rd->CreateDefaultIndexBuffer(indices, kIndices, 0, D3D9::Pool::Managed, __FILE__, __LINE__));
        vb.Attach(vertices, 0, kVertices, kStride);
        ib.Attach(indices, 0, kIndices);
        (void)vertices->Release();
        (void)indices->Release();
        const D3D9::VertexElement single[] = {{0, 0, D3D9::DeclType::Float4, 0, D3D9::DeclUsage::Position, 0},
                                              D3D9::kDeclEnd};
        const D3D9::VertexElement instanced[] = {{0, 0, D3D9::DeclType::Float4, 0, D3D9::DeclUsage::Position, 0},
                                                 {1, 0, D3D9::DeclType::Float4, 0, D3D9::DeclUsage::TexCoord, 1},
                                                 D3D9::kDeclEnd};
        ASSERT_EQ(device->CreateVertexDeclaration(single, singleDecl), D3D9::Result::Ok);
        ASSERT_EQ(device->CreateVertexDeclaration(instanced, instancedDecl), D3D9::Result::Ok);
        AllocInstanceBuffer();
        stream = std::make_unique<InstStreamData>();
        queue = CreateRenderQueue(rd.get(), stream.get());
        SetPass(RenderPass::Main);
    }
    void TearDown() override {
        queue.reset();
        stream.reset();
        FreeInstanceBuffer();
        ops.clear();
        shaders.clear();
        (void)device->SetVertexDeclaration(nullptr);
        (void)singleDecl->Release();
        (void)instancedDecl->Release();
        vb.Release();
        ib.Release();
        InitShaderGlobals(nullptr);
        DeviceTest::TearDown();
    }
    void SetPass(int32_t pass) {
        queue->SetPass(pass);
        queue->Clear();
    }
    // A shader of the bucket; instanced shaders draw up to 8 instances with 4 float4 registers each.
    Shader* MakeShader(int32_t queueIndex, int32_t priority = 1, bool instanced = false) {
        const std::string file = "shaders/s" + std::to_string(shaders.size()) + ".fx";
        root.dir.Write(file, "int ShaderPriority = " + std::to_string(priority) + ";\nint InstancesSupported = " +
                                 (instanced ? "8" : "1") + ";\ntechnique T { pass P { } }\n");
        ShaderDesc desc;
        if (instanced) desc.geometry = 7u << 24;
        shaders.push_back(new Shader);
        EXPECT_TRUE(shaders.back()->CompileFromSource(file.c_str(), queueIndex, desc));
        return shaders.back().Get();
    }
    // An op of the shared buffers at the base vertex; shaders for every pass.
    FakeOp& MakeOp(Shader* shader, Shader* instanced = nullptr, uint32_t baseVertex = 0) {
        ops.push_back(std::make_unique<FakeOp>());
        FakeOp& op = *ops.back();
        op.vertexBuffer = &vb;
        op.indexBuffer = &ib;
        op.baseVertex = baseVertex;
        op.singleDecl = singleDecl;
        op.instancedDecl = instancedDecl;
        op.SetSize(1.0f);
        op.SetSortKey(MakeRenderSortKey(vb.GetDeviceBuffer(), baseVertex * kStride, ib.GetDeviceBuffer(), 0));
        for (int32_t pass = 0; pass < 4; ++pass) op.SetShaders(pass, shader, instanced);
        return op;
    }
    // Prepares and draws the queue's buckets inside a scene; the draws it made.
    std::vector<D3D9::DrawRecord> Draw(bool translucent = false) {
        queue->Prepare();
        stream->Upload();
        control->SetLogging(true);
        control->ClearDraws();
        rd->BeginScene();
        queue->Render();
        if (translucent) queue->RenderTranslucent();
        queue->RenderZList();
        rd->EndScene();
        std::vector<D3D9::DrawRecord> draws = control->Draws();
        control->SetLogging(false);
        return draws;
    }
    static uint32_t StateIn(const D3D9::DrawRecord& draw, RenderState state, uint32_t missing = UINT32_MAX) {
        uint32_t value = missing;
        for (const D3D9::StateChange& c : draw.changes)
            if (c.kind == D3D9::StateChange::Kind::Render && c.state == uint32_t(state)) value = c.value;
        return value;
    }

    TestSupport::ScopedNativeRoot root;
    VertexBuffer vb;
    IndexBuffer ib;
    D3D9::IVertexDeclaration* singleDecl = nullptr;
    D3D9::IVertexDeclaration* instancedDecl = nullptr;
    std::vector<QAR::RCPtr<Shader>> shaders;
    std::vector<std::unique_ptr<FakeOp>> ops;
    std::unique_ptr<InstStreamData> stream;
    std::unique_ptr<RenderQueue> queue;
};

TEST_F(RenderQueueTest, WhatIsAddedAndWhere) {
    struct Case {
        const char* what;
        int32_t pass;
        float threshold, size, distance;
        bool translucent, alphaTested, hasShader;
        int where;  // -1 not added, 0 its bucket, 1 translucent, 2 Z list
    };
    const Case cases[] = {
        {"size equal to threshold", 0, 2, 2, 1, false, false, true, 0},
        {"below threshold", 0, 2, 1.9f, 1, false, false, true, -1},
        {"near distance counts as 1", 0, 2, 2, 0.5f, false, false, true, 0},
        {"far distance shrinks", 0, 2, 2, 2, false, false, true, -1},
        {"no shader for the pass", 0, 0, 1, 1, false, false, false, -1},
        {"translucent", 0, 0, 1, 1, true, false, true, 1},
        {"z pass", 3, 0, 1, 1, false, false, true, 2},
        {"z pass translucent", 3, 0, 1, 1, true, false, true, -1},
        {"z pass alpha-tested", 3, 0, 1, 1, false, true, true, -1},
        {"z pass default threshold 0.5", 3, -1, 0.5f, 1, false, false, true, 2},
    };
    Shader* shader = MakeShader(2);
    for (const Case& c : cases) {
        IntVarScope none(Vars::zq_ZPassRenderOps, 30);
        Vars::zq_SceneThreshold.Set(c.threshold < 0 ? 0 : c.threshold);
        Material material;
        material.flags = c.alphaTested ? MaterialFlag::AlphaTest : 0;
        FakeOp& op = MakeOp(c.hasShader ? shader : nullptr);
        op.SetMaterialOnly(&material);
        op.SetSize(c.size);
        op.SetDistance(c.distance);
        op.translucent = c.translucent;
        SetPass(c.pass);
        Vars::zq_SceneThreshold.Set(0.0f);
        EXPECT_EQ(queue->Add(&op, false), c.where >= 0) << c.what;
        EXPECT_EQ(queue->GetOpCount(), c.where >= 0 ? 1 : 0) << c.what;
        const size_t inBucket = queue->GetBuckets().size() > 2 ? queue->GetBuckets()[2].entries.size() : 0;
        EXPECT_EQ(inBucket, c.where == 0 ? 1u : 0u) << c.what;
        EXPECT_EQ(queue->GetTranslucent().entries.size(), c.where == 1 ? 1u : 0u) << c.what;
        EXPECT_EQ(queue->GetZList().entries.size(), c.where == 2 ? 1u : 0u) << c.what;
        if (c.where >= 0) {
            EXPECT_EQ(queue->GetBuckets().size(), 3u) << c.what;  // grown to the queue index
        }
        op.SetMaterialOnly(nullptr);
    }
}

TEST_F(RenderQueueTest, AnEntryReadsItsOp) {
    Shader* shader = MakeShader(0);
    FakeOp& op = MakeOp(shader, nullptr, 10);
    D3D9::IVertexBuffer* device2 = nullptr;
    ASSERT_TRUE(rd->CreateDefaultVertexBuffer(device2, 64, 0, D3D9::Pool::Managed, __FILE__, __LINE__));
    VertexBuffer second;
    second.Attach(device2, 0, 4, 16);
    (void)device2->Release();
    IndexBuffer offsetIndices;
    offsetIndices.Attach(ib.GetDeviceBuffer(), 40, 100);
    op.indexBuffer = &offsetIndices;
    op.startIndex = 6;
    op.stream2 = &second;
    op.stencil = 3;
    op.SetSize(8);
    op.SetDistance(4);
    op.SetShaderFlags(5);
    op.SetTranslucentFirst(false);
    QueueEntry e;
    e.op = &op;
    e.Fill(RenderPass::Main);
    EXPECT_EQ(e.shaderFlags, 5u);
    EXPECT_EQ(e.translucentFirst, 0);
    EXPECT_EQ(e.vertexOffset, 10 * kStride);
    EXPECT_EQ(e.startIndex, 6u + 20u);
    EXPECT_EQ(e.deviceIndexBuffer, ib.GetDeviceBuffer());
    EXPECT_EQ(e.deviceStream2, second.GetDeviceBuffer());
    EXPECT_EQ(e.projectedSize, 2.0f);
    EXPECT_EQ(e.stencilRef, 3);
    EXPECT_EQ(e.shader, shader);
    EXPECT_EQ(e.sortKey, op.GetSortKey());
    op.startIndex = 0;
    e.Fill(RenderPass::Main);  // filled already: nothing read again
    EXPECT_EQ(e.startIndex, 26u);
    QueueEntry shadowEntry;
    shadowEntry.op = &op;
    shadowEntry.Fill(RenderPass::Shadow);
    EXPECT_EQ(shadowEntry.stencilRef, -1);  // only the main pass uses the stencil
}

TEST_F(RenderQueueTest, OrdersAsTables) {
    FakeOp a, b;
    a.SetShaderFlags(1);
    b.SetShaderFlags(2);
    a.SetTranslucentFirst(true);
    b.SetTranslucentFirst(false);
    struct Case {
        uint64_t keyX, keyY;
        FakeOp *opX, *opY;
        float distanceX, distanceY;
        bool opaque, translucent;
    };
    const Case cases[] = {
        {1, 2, &b, &a, 9, 1, true, false},     // key first
        {2, 1, &a, &b, 1, 9, false, true},     // translucent-first byte first
        {5, 5, &a, &b, 9, 1, true, true},      // shader flags, then translucent-first
        {5, 5, &a, &a, 1, 2, true, false},     // near first / far first
        {5, 5, &a, &a, 2, 1, false, true},
        {5, 5, &a, &a, 1, 1, false, false},    // equal: neither
        {~0ull, 1, &a, &a, 1, 1, false, false},  // keys compare unsigned
    };
    for (const Case& c : cases) {
        QueueEntry x, y;
        x.sortKey = c.keyX;
        y.sortKey = c.keyY;
        x.op = c.opX;
        y.op = c.opY;
        // What Fill reads of the ops for the sorts.
        x.shaderFlags = c.opX->GetShaderFlags();
        y.shaderFlags = c.opY->GetShaderFlags();
        x.translucentFirst = c.opX->GetTranslucentFirst();
        y.translucentFirst = c.opY->GetTranslucentFirst();
        x.distance = c.distanceX;
        y.distance = c.distanceY;
        EXPECT_EQ(OpaqueBefore(x, y), c.opaque) << c.keyX << " " << c.distanceX;
        EXPECT_EQ(TranslucentBefore(x, y), c.translucent) << c.keyX << " " << c.distanceX;
    }
}

// The radix order is the stable sort's: keys in every byte of the sort key, the flags and the
// distance (negative, both zeros, far), ties that must keep their order of entry, a second sort
// into the kept buffers, and no entries at all.
TEST(OpaqueSort, TheRadixOrderIsTheStableSortsOrder) {
    const uint64_t keys[] = {0, 1, 0xFF, 0x100, 0x8000000000000000ull, ~0ull, 0x0102030405060708ull};
    const uint32_t flags[] = {0, 1, 0x80000000u, 7};
    const float distances[] = {0.0f, -0.0f, -1.5f, 1.5f, 1e30f, -1e30f, 0.25f, 1e-40f};
    std::vector<QueueEntry> entries;
    uint32_t step = 12345;
    for (int i = 0; i < 600; ++i) {
        step = step * 1103515245u + 12345u;
        QueueEntry e;
        e.sortKey = keys[(step >> 8) % 7];
        e.shaderFlags = flags[(step >> 16) % 4];
        e.distance = distances[(step >> 20) % 8];
        entries.push_back(e);
    }
    OpaqueSortScratch scratch;
    for (size_t count : {size_t(600), size_t(37), size_t(1), size_t(0)}) {
        entries.resize(count);
        std::vector<uint16_t> expected(count), order;
        std::iota(expected.begin(), expected.end(), uint16_t(0));
        std::stable_sort(expected.begin(), expected.end(),
                         [&](uint16_t a, uint16_t b) { return OpaqueBefore(entries[a], entries[b]); });
        SortOpaqueOrder(entries, order, scratch);
        EXPECT_EQ(order, expected) << count << " entries";
    }
}

TEST_F(RenderQueueTest, PrimitiveCounts) {
    struct Case {
        PrimitiveType type;
        uint32_t indices, primitives;
    };
    const Case cases[] = {{PrimitiveType::TriangleStrip, 10, 8}, {PrimitiveType::TriangleStrip, 2, 0},
                          {PrimitiveType::TriangleStrip, 0, 0},  {PrimitiveType::TriangleList, 12, 4},
                          {PrimitiveType::TriangleList, 2, 0},   {PrimitiveType::TriangleStrip, 3, 1}};
    for (const Case& c : cases) EXPECT_EQ(PrimitiveCount(c.type, c.indices), c.primitives) << c.indices;

    // Drawn: the strip of 10 makes 8 triangles, the strip of 2 draws nothing.
    Shader* shader = MakeShader(0);
    FakeOp& ten = MakeOp(shader);
    ten.primitive = PrimitiveType::TriangleStrip;
    ten.indexCount = 10;
    FakeOp& two = MakeOp(shader, nullptr, 100);
    two.primitive = PrimitiveType::TriangleStrip;
    two.indexCount = 2;
    queue->Add(&ten, false);
    queue->Add(&two, false);
    const std::vector<D3D9::DrawRecord> draws = Draw();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].primitiveCount, 8u);
    EXPECT_EQ(draws[0].type, PrimitiveType::TriangleStrip);
    EXPECT_EQ(ten.renders, 1);
    EXPECT_EQ(two.renders, 1);  // its parameters were set, only the draw is left out
}

TEST_F(RenderQueueTest, ZListKeepsTheBiggestOccludersOrNothing) {
    Shader* shader = MakeShader(0);
    SetPass(RenderPass::ZPrepass);
    const float sizes[] = {3, 9, 1, 7, 5};
    for (float size : sizes) {
        FakeOp& op = MakeOp(shader, nullptr, uint32_t(size) * 8);
        op.SetSize(size);
        queue->Add(&op, false);
    }
    {
        IntVarScope none(Vars::zq_ZPassRenderOps, 0);
        EXPECT_TRUE(Draw().empty());
        EXPECT_EQ(queue->GetZList().entries.size(), 5u);  // neither trimmed nor drawn
    }
    IntVarScope two(Vars::zq_ZPassRenderOps, 2);
    const std::vector<D3D9::DrawRecord> draws = Draw();
    ASSERT_EQ(queue->GetZList().entries.size(), 2u);
    std::vector<float> kept;
    for (const QueueEntry& e : queue->GetZList().entries) kept.push_back(e.projectedSize);
    EXPECT_EQ(kept, (std::vector<float>{9, 7}));
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].streams.at(0).offset, 7 * 8 * kStride);  // then sorted by key: the lower offset first
}

// Instancing with a data stream, up to 8 instances a draw; one single and one instanced shader.
class InstancedQueueTest : public RenderQueueTest {
protected:
    void SetUp() override {
        RenderQueueTest::SetUp();
        ApplyChangedOptions(false, nullptr);  // the frame's instance limit from the cap below
        shader = MakeShader(0);
        instanced = MakeShader(0, 1, true);
    }

    IntVarScope cap{Vars::zq_MaxInstanceCap, 8};
    IntVarScope method{Vars::zq_InstancingMethod, 2};
    Shader* shader = nullptr;
    Shader* instanced = nullptr;
};

TEST_F(InstancedQueueTest, InstancedRunsFirstAndShortRunsSinglyBehindThem) {
    // Two equal ops at base 0 (too few), three at base 64 (one run: the same buffer at another
    // position is other geometry), three with stencil 1 (never).
    for (int i = 0; i < 2; ++i) queue->Add(&MakeOp(shader, instanced, 0), false);
    for (int i = 0; i < 3; ++i) queue->Add(&MakeOp(shader, instanced, 64), false);
    for (int i = 0; i < 3; ++i) {
        FakeOp& stencilled = MakeOp(shader, instanced, 128);
        stencilled.stencil = 1;
        queue->Add(&stencilled, false);
    }
    const std::vector<D3D9::DrawRecord> draws = Draw();
    const RenderBucket& bucket = queue->GetBuckets()[0];
    EXPECT_EQ(bucket.instancedCount, 3u);
    ASSERT_EQ(draws.size(), 1u + 2u + 3u);
    EXPECT_EQ(draws[0].instances, 3u);
    EXPECT_EQ(draws[0].streams.at(0).offset, 64 * kStride);
    EXPECT_EQ(draws[0].streams.at(1).stride, 64u);  // four registers a instance
    EXPECT_EQ(draws[0].primitiveCount, 2u * 3u);
    for (size_t i = 1; i < draws.size(); ++i) EXPECT_EQ(draws[i].instances, 1u) << i;
    EXPECT_EQ(draws[1].streams.at(0).offset, 0u);  // the two equal ones, singly
    EXPECT_EQ(draws[2].streams.at(0).offset, 0u);
    EXPECT_EQ(StateIn(draws[3], RenderState::StencilRef), 1u);
    EXPECT_EQ(StateIn(draws[3], RenderState::StencilEnable), 1u);
    EXPECT_EQ(stream->GetReadOffset(), 3u * 64u);
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(ops[i]->written.size(), 1u);  // the run's instance data
    EXPECT_TRUE(ops[0]->written.empty());
}

// A run holds at most the instance limit (8 here): the limit's worth of equal ops is one run, one
// more is a run of 8 and an op left over, drawn singly with no instance data written for it.
TEST_F(InstancedQueueTest, ARunStopsAtTheInstanceLimit) {
    struct Case {
        int ops;
        uint32_t instanced;
        std::vector<uint32_t> runs;
    };
    for (const Case& c : {Case{8, 8, {8}}, Case{9, 8, {8, 1}}, Case{17, 16, {8, 8, 1}}}) {
        queue->Clear();
        ops.clear();
        for (int i = 0; i < c.ops; ++i) queue->Add(&MakeOp(shader, instanced, 0), false);
        std::vector<uint32_t> runs;
        for (const D3D9::DrawRecord& d : Draw()) runs.push_back(d.instances);
        EXPECT_EQ(runs, c.runs) << c.ops << " ops";
        EXPECT_EQ(queue->GetBuckets()[0].instancedCount, c.instanced) << c.ops << " ops";
        uint32_t withData = 0;
        for (const auto& op : ops) withData += op->written.empty() ? 0u : 1u;
        EXPECT_EQ(withData, c.instanced) << c.ops << " ops";
    }
}

// From the instance stream a run also stops where the ops' own values beside the stream (a skinned
// mesh's bones) fill the shader, here 3 instances: each op is told its place in its run, and only
// under method 2; a limit below 1 draws singly.
TEST_F(InstancedQueueTest, AStreamRunStopsWhereTheOpsOwnValuesFillTheShader) {
    struct Case {
        int32_t method, maxStream;
        std::vector<uint32_t> runs;
        std::vector<std::vector<uint32_t>> places;
    };
    const Case cases[] = {
        {2, 3, {3, 3, 1}, {{0}, {1}, {2}, {0}, {1}, {2}, {}}},
        {2, 0, {1, 1, 1, 1, 1, 1, 1}, {{}, {}, {}, {}, {}, {}, {}}},
        {1, 3, {7}, {{}, {}, {}, {}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        IntVarScope use(Vars::zq_InstancingMethod, c.method);
        SetPass(RenderPass::Main);
        ops.clear();
        for (int i = 0; i < 7; ++i) {
            FakeOp& op = MakeOp(shader, instanced, 0);
            op.maxStreamInstances = c.maxStream;
            queue->Add(&op, false);
        }
        std::vector<uint32_t> runs;
        for (const D3D9::DrawRecord& d : Draw()) runs.push_back(d.instances);
        EXPECT_EQ(runs, c.runs) << c.method << " " << c.maxStream;
        std::vector<std::vector<uint32_t>> places;
        for (const auto& op : ops) places.push_back(op->streamIndices);
        EXPECT_EQ(places, c.places) << c.method << " " << c.maxStream;
    }
}

// Without a data stream: method 1 binds the index stream, both collect each op's instance into
// the shader's arrays; method 0 draws no more than the op allows and binds no instance stream.
TEST_F(InstancedQueueTest, MethodsWithoutADataStream) {
    struct Case {
        int32_t method, maxInstances;
        size_t draws;
        uint32_t primitivesFirst;
        int addedEach;
    };
    for (const Case c : {Case{1, 1, 1, 6, 1}, Case{0, 8, 1, 6, 1}, Case{0, 1, 3, 2, 0}}) {
        IntVarScope use(Vars::zq_InstancingMethod, c.method);
        SetPass(RenderPass::Main);
        ops.clear();
        for (int i = 0; i < 3; ++i) {
            FakeOp& op = MakeOp(shader, instanced, 0);
            op.maxInstances = c.maxInstances;
            if (c.method == 0) op.instancedDecl = singleDecl;
            queue->Add(&op, false);
        }
        const std::vector<D3D9::DrawRecord> draws = Draw();
        ASSERT_EQ(draws.size(), c.draws) << c.method;
        EXPECT_EQ(draws[0].primitiveCount, c.primitivesFirst) << c.method;
        if (c.method == 1) {
            EXPECT_EQ(draws[0].instances, 3u);
            EXPECT_EQ(draws[0].streams.at(1).stride, 4u);
        }
        for (const auto& op : ops) {
            EXPECT_EQ(op->instancesAdded, c.addedEach) << c.method;
            EXPECT_TRUE(op->written.empty()) << c.method;
        }
    }
}

// Runs take the instance limit the options pass kept: zq.MaxInstanceCap written while a frame is
// on its way leaves that frame's runs (grouping and draws) as they were.
TEST_F(InstancedQueueTest, ACapChangedMidFrameWaitsForTheNextOptionsPass) {
    const auto frame = [&](bool changeMidFrame) {
        queue->Clear();
        ops.clear();
        for (int i = 0; i < 8; ++i) queue->Add(&MakeOp(shader, instanced, 0), false);
        if (changeMidFrame) Vars::zq_MaxInstanceCap.Set(4);
        std::vector<uint32_t> runs;
        for (const D3D9::DrawRecord& d : Draw()) runs.push_back(d.instances);
        return runs;
    };
    EXPECT_EQ(frame(true), (std::vector<uint32_t>{8})) << "mid-frame";
    EXPECT_EQ(frame(false), (std::vector<uint32_t>{8})) << "no options pass yet";
    ApplyChangedOptions(false, nullptr);
    EXPECT_EQ(frame(false), (std::vector<uint32_t>{4, 4}));
}

// The index stream holds the instance numbers for the limit of the last reset; a limit raised
// since then makes runs no longer than the numbers it holds, so no draw reads past it.
TEST_F(InstancedQueueTest, IndexStreamRunsStayWithinTheNumbersItHolds) {
    IntVarScope use(Vars::zq_InstancingMethod, 1);
    IntVarScope four(Vars::zq_MaxInstanceCap, 4);
    ApplyChangedOptions(false, nullptr);
    queue.reset();
    stream = std::make_unique<InstStreamData>();  // four numbers
    queue = CreateRenderQueue(rd.get(), stream.get());
    SetPass(RenderPass::Main);
    Vars::zq_MaxInstanceCap.Set(8);
    ApplyChangedOptions(false, nullptr);
    for (int i = 0; i < 8; ++i) queue->Add(&MakeOp(shader, instanced, 0), false);
    std::vector<uint32_t> runs;
    for (const D3D9::DrawRecord& d : Draw()) runs.push_back(d.instances);
    EXPECT_EQ(runs, (std::vector<uint32_t>{4, 4}));
    ASSERT_TRUE(rd->Reset());  // the stream is made again for the new limit
    queue->Clear();
    for (size_t i = 0; i < 8; ++i) queue->Add(ops[i].get(), false);
    runs.clear();
    for (const D3D9::DrawRecord& d : Draw()) runs.push_back(d.instances);
    EXPECT_EQ(runs, (std::vector<uint32_t>{8}));
}

TEST_F(InstancedQueueTest, StencilZeroIsInstancedAndDrawnWithReferenceZero) {
    for (int i = 0; i < 3; ++i) {
        FakeOp& op = MakeOp(shader, instanced, 0);
        op.stencil = 0;
        queue->Add(&op, false);
    }
    const std::vector<D3D9::DrawRecord> draws = Draw();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].instances, 3u);
    EXPECT_EQ(StateIn(draws[0], RenderState::StencilEnable), 1u);
    EXPECT_EQ(StateIn(draws[0], RenderState::StencilRef), 0u);
}

// Precise-selection ids above 127 stay positive: each is drawn singly with its own reference,
// never as an instanced run with reference 0.
TEST_F(InstancedQueueTest, SelectionIdsAbove127AreDrawnSinglyWithTheirReference) {
    for (const int16_t id : {int16_t(130), int16_t(130), int16_t(254)}) {
        FakeOp& op = MakeOp(shader, instanced, 0);
        op.stencil = id;
        queue->Add(&op, false);
    }
    const std::vector<D3D9::DrawRecord> draws = Draw();
    ASSERT_EQ(draws.size(), 3u);
    std::vector<uint32_t> refs;
    for (const D3D9::DrawRecord& d : draws) {
        EXPECT_EQ(d.instances, 1u);
        const uint32_t ref = StateIn(d, RenderState::StencilRef);
        refs.push_back(ref);
    }
    std::sort(refs.begin(), refs.end());
    EXPECT_EQ(refs, (std::vector<uint32_t>{130, 130, 254}));
}

// A frame's queues are prepared on the device side once the builder handed the frame over: the
// reflection view, the shadow view and then the main view write their instance data one after
// the other into the frame's stream, which is uploaded once, after all of them.
TEST_F(InstancedQueueTest, AFramesViewsArePreparedReflectionShadowMainThenUploaded) {
    FrameData frame;
    CreateFrameData(frame, rd.get());
    struct ViewOps {
        SceneView* view;
        const char* name;
        size_t firstOp;
    };
    // Filled in another order than the one they are prepared in.
    ViewOps views[] = {{frame.main.get(), "main", 0}, {frame.shadow.get(), "shadow", 0},
                       {frame.reflection.get(), "reflection", 0}};
    uint32_t base = 0;
    for (ViewOps& v : views) {
        v.firstOp = ops.size();
        for (int i = 0; i < 3; ++i) v.view->queue0->Add(&MakeOp(shader, instanced, base), false);
        base += 64;
    }
    frame.PrepareQueues();
    const auto firstWrite = [&](const ViewOps& v) {
        const std::vector<void*>& written = ops[v.firstOp]->written;
        EXPECT_EQ(written.size(), 1u) << v.name;
        return written.empty() ? uintptr_t(0) : reinterpret_cast<uintptr_t>(written[0]);
    };
    const uintptr_t main = firstWrite(views[0]), shadow = firstWrite(views[1]), reflection = firstWrite(views[2]);
    EXPECT_LT(reflection, shadow);
    EXPECT_LT(shadow, main);
    EXPECT_EQ(frame.stream->GetUploadedSize(), 3u * 3u * 64u);  // everything written is uploaded
    DestroyFrameData(frame);
}

TEST_F(InstancedQueueTest, AFullStreamDrawsTheRestSinglyForTheFrame) {
    for (int i = 0; i < 3; ++i) queue->Add(&MakeOp(shader, instanced, 0), false);
    for (int i = 0; i < 3; ++i) queue->Add(&MakeOp(shader, instanced, 64), false);
    stream->AdvanceWrite(kInstanceBufferBytes - 4 * 64);  // room for four instances
    queue->Prepare();
    EXPECT_TRUE(stream->IsFull());
    EXPECT_EQ(queue->GetBuckets()[0].instancedCount, 4u);  // the fifth did not fit
    // A stream full from an earlier bucket takes nothing more this frame.
    RenderBucket later = queue->GetBuckets()[0];
    later.instancedCount = 3;
    later.WriteInstanceData(stream.get());
    EXPECT_EQ(later.instancedCount, 0u);
}

TEST_F(InstancedQueueTest, ARunWithoutUploadedDataIsSkipped) {
    for (int i = 0; i < 3; ++i) queue->Add(&MakeOp(shader, instanced, 0), false);
    queue->Add(&MakeOp(shader, instanced, 64), false);
    queue->Prepare();
    stream->ResetWrite();  // the upload finds nothing: the run's data never reaches the device
    stream->Upload();
    control->SetLogging(true);
    rd->BeginScene();
    queue->Render();
    rd->EndScene();
    ASSERT_EQ(control->Draws().size(), 1u);  // only the single op
    EXPECT_EQ(control->Draws()[0].instances, 1u);
    control->SetLogging(false);
}

TEST_F(RenderQueueTest, EqualStreamsAreBoundOnce) {
    Shader* shader = MakeShader(0);
    for (int i = 0; i < 4; ++i) queue->Add(&MakeOp(shader, nullptr, 0), false);
    const std::vector<D3D9::DrawRecord> draws = Draw();
    EXPECT_EQ(draws.size(), 4u);
    EXPECT_EQ(queue->GetBindCalls(), 3u);  // stream 0, indices, declaration
    queue->Add(&MakeOp(shader, nullptr, 32), false);
    (void)Draw();
    EXPECT_EQ(queue->GetBindCalls(), 3u + 3u + 1u);  // a new frame binds again; the new offset once more
}

TEST_F(RenderQueueTest, PriorityRoundsAndReflectionOrder) {
    Shader* late = MakeShader(0, 1);
    Shader* early = MakeShader(1, 0);
    queue->Add(&MakeOp(late, nullptr, 8), false);
    queue->Add(&MakeOp(early, nullptr, 16), false);
    std::vector<D3D9::DrawRecord> draws = Draw();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].streams.at(0).offset, 16 * kStride);  // the priority-0 bucket first
    EXPECT_EQ(draws[1].streams.at(0).offset, 8 * kStride);

    // Reflections keep the order the ops came in; the main pass sorts by key.
    for (int32_t pass : {RenderPass::Reflection, RenderPass::Main}) {
        SetPass(pass);
        for (uint32_t base : {30u, 10u, 20u}) queue->Add(&MakeOp(late, nullptr, base), false);
        draws = Draw();
        ASSERT_EQ(draws.size(), 3u);
        std::vector<uint32_t> offsets;
        for (const D3D9::DrawRecord& d : draws) offsets.push_back(d.streams.at(0).offset / kStride);
        EXPECT_EQ(offsets, pass == RenderPass::Reflection ? (std::vector<uint32_t>{30, 10, 20})
                                                          : (std::vector<uint32_t>{10, 20, 30}));
    }
}

TEST_F(RenderQueueTest, AFullBucketTakesNoMoreOps) {
    Shader* shader = MakeShader(0);
    FakeOp& op = MakeOp(shader);
    TestSupport::LogCapture log;
    for (uint32_t i = 0; i < RenderBucket::kMaxEntries; ++i) ASSERT_TRUE(queue->Add(&op, false));
    EXPECT_FALSE(queue->Add(&op, false));
    EXPECT_FALSE(queue->Add(&op, false));
    EXPECT_EQ(queue->GetOpCount(), int32_t(RenderBucket::kMaxEntries));
    queue->Prepare();
    EXPECT_EQ(queue->GetBuckets()[0].order.back(), RenderBucket::kMaxEntries - 1);
    const std::string text = log.Text();
    const size_t first = text.find("a bucket is full");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("a bucket is full", first + 1), std::string::npos);  // one line a frame
}

}  // namespace
