// Vertex meshes: the two files and their refusals, the bake into frame pairs, one bake per mesh,
// loads off the device thread, the factory and the render object's clock, pair and tween.
#include <gtest/gtest.h>

#include <thread>

#include "AnimatedMeshFixture.h"
#include "support/LogCapture.h"

using namespace ZQ;
using namespace ZQTest;

namespace {

// V vertices with uv (0.1 i, 0.5 + scale) and a triangle per three.
VertexMeshData VMeshOf(uint32_t vertices, float scale = 0.0f) {
    // The u coordinate tells vertices apart, and scale shifts only v, so two meshes of the same
    // size can differ in nothing but their texture coordinates.
    VertexMeshData d;
    for (uint32_t i = 0; i < vertices; ++i) d.uv.insert(d.uv.end(), {0.1f * float(i), 0.5f + scale});
    // The bound is tested as i + 2 so that a leftover vertex or two gets no triangle and no index
    // points past the end: 2 vertices give no triangle, 4 give one.
    for (uint32_t i = 0; i + 2 < vertices; i += 3)
        d.indices.insert(d.indices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
    return d;
}

// Frame f puts vertex j at (f, j, 0.5) with normal (0, 0, 1) when f is even, else (0, 1, 0).
VertexAnimData VAnimOf(uint32_t vertices, int32_t frames, bool looped, int32_t duration = 1000) {
    // StoredFrames() below depends on looped and frameCount, so both have to be set before the
    // frames are filled. A looped animation of 5 frames stores 4, because its last frame is the
    // first one again.
    VertexAnimData a;
    a.looped = looped;
    a.vertexCount = vertices;
    a.frameCount = frames;
    a.duration = duration;
    a.sphere[3] = 3.0f;
    for (int32_t f = 0; f < a.StoredFrames(); ++f)
        for (uint32_t j = 0; j < vertices; ++j)
            a.frames.insert(a.frames.end(), {float(f), float(j), 0.5f, 0.0f, f % 2 ? 1.0f : 0.0f, f % 2 ? 0.0f : 1.0f});
    // Each stored vertex is six floats, position then normal, or 24 bytes in the file. The
    // positions spell out frame and vertex number, so a baked value shows which frame it came
    // from.
    return a;
}

std::vector<uint8_t> VMeshFile(const VertexMeshData& d) {
    std::vector<uint8_t> out;
    WriteVertexMeshFile(d, out);
    return out;
}

std::vector<uint8_t> VAnimFile(const VertexAnimData& a) {
    std::vector<uint8_t> out;
    WriteVertexAnimFile(a, out);
    return out;
}

// The cast to a signed type matters for negative coordinates, which would otherwise come back as
// large positive numbers.
int16_t BakedShort(const std::vector<uint8_t>& b, size_t at) { return int16_t(QAR::LoadLE16(&b[at])); }

// Follows one animation through the writer, the reader and the bake. A baked vertex takes 32
// bytes: start position at 0, end position at 8, start normal at 16, end normal at 20 and texture
// coordinates at 24. Five frames make four pairs, each holding every vertex once.
TEST(VertexMeshFile, ALoopedFiveFrameAnimationBakesFourPairsTheLastEndingAtFrameZero) {
    const VertexAnimData a = VAnimOf(2, 5, true);
    const std::vector<uint8_t> file = VAnimFile(a);
    EXPECT_EQ(file.size(), 64u + 4 * 2 * 24);  // four frames stored
    QAR::ByteReader reader(file.data(), file.size());
    VertexAnimData back;
    ASSERT_EQ(ReadVertexAnimData(reader, back), VertexReadResult::Ok);
    std::vector<uint8_t> baked;
    BakeVertexAnim(back, VMeshOf(2).uv, baked);
    ASSERT_EQ(baked.size(), 4u * 2 * 32);
    for (int32_t k = 0; k < 4; ++k) {
        // Pairs lie one after another with 2 vertices each, so vertex 1 of pair 3 starts at (3 * 2
        // + 1) * 32 = 224.
        const size_t v = (size_t(k) * 2 + 1) * 32;  // vertex 1 of pair k
        // Positions are baked as shorts at 300 to the unit: x is the frame number, so pair 2
        // starts at 600, while y = 1 gives 300 and z = 0.5 gives 150.
        EXPECT_EQ(BakedShort(baked, v), k * 300) << k;
        EXPECT_EQ(BakedShort(baked, v + 8), (k == 3 ? 0 : k + 1) * 300) << k;
        EXPECT_EQ(BakedShort(baked, v + 2), 300);
        EXPECT_EQ(BakedShort(baked, v + 4), 150);
        EXPECT_EQ(BakedShort(baked, v + 6), 1);
        // A normal packs x, y and z into bytes from bit 16 down, with 0 stored as 0x80 and 1 as
        // 0xFF. An even frame's (0, 0, 1) is therefore 0x8080FF and an odd frame's (0, 1, 0) is
        // 0x80FF80.
        EXPECT_EQ(QAR::LoadLE32(&baked[v + 16]), k % 2 ? 0x80FF80u : 0x8080FFu) << k;
        // The end normal belongs to frame k + 1, so its parity is the reverse of the start
        // normal's; pair 3 closes on frame 0, which is even.
        EXPECT_EQ(QAR::LoadLE32(&baked[v + 20]), k % 2 || k == 3 ? 0x8080FFu : 0x80FF80u) << k;
        // Texture coordinates are scaled by 5000: u = 0.1 becomes 500 and v = 0.5 becomes 2500.
        EXPECT_EQ(BakedShort(baked, v + 24), 500);
        EXPECT_EQ(BakedShort(baked, v + 26), 2500);
        EXPECT_EQ(BakedShort(baked, v + 28), 1);
        EXPECT_EQ(BakedShort(baked, v + 30), 1);
    }
    // Not looped, the last pair runs into the last stored frame.
    BakeVertexAnim(VAnimOf(2, 5, false), VMeshOf(2).uv, baked);
    // Offset 232 is the end x of vertex 1 in pair 3: 1200 from frame 4, where the looped bake had
    // 0. The same vector is passed again, so this also relies on the bake replacing old contents
    // instead of appending.
    EXPECT_EQ(BakedShort(baked, (3 * 2 + 1) * 32 + 8), 4 * 300);
}

TEST(VertexMeshFile, DamagedFilesAreRefused) {
    const std::vector<uint8_t> mesh = VMeshFile(VMeshOf(3));
    const std::vector<uint8_t> anim = VAnimFile(VAnimOf(3, 2, false));
    // Tries every proper prefix, the empty one included. A cut inside the header must also report
    // Truncated, not a bad header.
    for (size_t cut = 0; cut < mesh.size(); ++cut) {
        QAR::ByteReader r(mesh.data(), cut);
        VertexMeshData out;
        EXPECT_EQ(ReadVertexMeshData(r, out), VertexReadResult::Truncated) << cut;
    }
    for (size_t cut = 0; cut < anim.size(); ++cut) {
        QAR::ByteReader r(anim.data(), cut);
        VertexAnimData out;
        EXPECT_EQ(ReadVertexAnimData(r, out), VertexReadResult::Truncated) << cut;
    }
    // Each case overwrites one field of a well-formed file, so the result has a single cause. In
    // the animation file the vertex count is at byte 12, the frame count at 16 and the duration at
    // 20; the mesh file has its vertex count at 8, and its indices follow 16 header bytes and 3 *
    // 8 bytes of texture coordinates.
    const struct {
        const char* what;
        bool isMesh;
        size_t at;
        uint32_t value;
        VertexReadResult result;
    } cases[] = {
        {"mesh magic", true, 0, 0, VertexReadResult::BadHeader},
        {"mesh index past the vertices", true, 16 + 24 + 4, 3, VertexReadResult::BadIndex},
        {"mesh vertices past the bytes", true, 8, 0xFFFFFFFF, VertexReadResult::Truncated},
        {"anim magic", false, 0, 1, VertexReadResult::BadHeader},
        {"anim one frame", false, 16, 1, VertexReadResult::BadCounts},
        {"anim frames negative", false, 16, 0x80000000u, VertexReadResult::BadCounts},
        {"anim duration 0", false, 20, 0, VertexReadResult::BadCounts},
        {"anim vertices past the bytes", false, 12, 0xFFFFFFFF, VertexReadResult::Truncated},
        {"anim frames past the bytes", false, 16, 0x7FFFFFFF, VertexReadResult::Truncated},
        {"anim without vertices", false, 12, 0, VertexReadResult::BadCounts},
    };
    // No vertices and 2^31 - 1 frames: no frame takes a byte, so only the empty vertex set refuses
    // it, before anything is read or baked.
    {
        VertexAnimData empty = VAnimOf(1, 2, false);
        empty.vertexCount = 0;
        empty.frames.clear();
        std::vector<uint8_t> file = VAnimFile(empty);
        // The huge count is patched into the finished bytes, so no frame data of that size is ever
        // built in memory.
        QAR::StoreLE32(&file[16], 0x7FFFFFFFu);
        QAR::ByteReader r(file.data(), file.size());
        VertexAnimData a;
        EXPECT_EQ(ReadVertexAnimData(r, a), VertexReadResult::BadCounts);
        EXPECT_TRUE(a.frames.empty());
        // Starts with one byte in it, so that an empty vector afterwards proves the bake cleared
        // its output.
        std::vector<uint8_t> baked{1};
        BakeVertexAnim(a, {}, baked);  // what a reader that let it through would bake: nothing
        EXPECT_TRUE(baked.empty());
    }
    // 2^31 vertices in 2^30 frames: their float count times 4 wraps 64 bits to 0 bytes.
    {
        // 2^31 * 2^30 vertices of 24 bytes come to 3 * 2^64, which is 0 in 64 bits. A size check
        // that only multiplies would find that these frames fit, so the reader has to bound the
        // counts in another way.
        std::vector<uint8_t> wraps = anim;
        QAR::StoreLE32(&wraps[12], 0x80000000u);
        QAR::StoreLE32(&wraps[16], 0x40000000u);
        QAR::ByteReader r(wraps.data(), wraps.size());
        VertexAnimData a;
        EXPECT_EQ(ReadVertexAnimData(r, a), VertexReadResult::Truncated);
    }
    for (const auto& c : cases) {
        std::vector<uint8_t> b = c.isMesh ? mesh : anim;
        // Indices are 16 bits wide and this is the last of the three, so a 32-bit store would
        // write two bytes beyond it.
        if (c.isMesh && c.at == 16 + 24 + 4)
            QAR::StoreLE16(&b[c.at], uint16_t(c.value));
        else
            QAR::StoreLE32(&b[c.at], c.value);
        QAR::ByteReader r(b.data(), b.size());
        VertexMeshData m;
        VertexAnimData a;
        EXPECT_EQ(c.isMesh ? ReadVertexMeshData(r, m) : ReadVertexAnimData(r, a), c.result) << c.what;
    }
}

// The bake copies the mesh's texture coordinates into the animation's vertices, so one animation
// file needs a separate result for each mesh, and the cache has to tell them apart by mesh as well
// as by name.
TEST_F(AnimatedMeshTest, AnAnimationIsBakedOncePerMesh) {
    Write("a.vmsh", VMeshFile(VMeshOf(3, 0.0f)));
    Write("b.vmsh", VMeshFile(VMeshOf(3, 0.25f)));
    Write("sway.vanm", VAnimFile(VAnimOf(3, 3, true)));
    QAR::RCPtr<IMesh> a = GetVertexMesh("a.vmsh");
    QAR::RCPtr<IMesh> b = GetVertexMesh("b.vmsh");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetType(), MeshKind::Vertex);
    EXPECT_EQ(a->GetTriangleCount(), 1);
    EXPECT_FALSE(a->IsStatic());
    QAR::RCPtr<IRenderAnim> onA = GetVertexAnim(a.Get(), "sway.vanm");
    QAR::RCPtr<IRenderAnim> onB = GetVertexAnim(b.Get(), "sway.vanm");
    QAR::RCPtr<IRenderAnim> onAAgain = GetVertexAnim(a.Get(), "sway.vanm");
    ASSERT_TRUE(onA && onB);
    EXPECT_NE(onA.Get(), onB.Get());
    EXPECT_EQ(onA.Get(), onAAgain.Get());
    // Three lookups leave two entries: the repeated one on mesh a was served from the cache.
    EXPECT_EQ(VertexMeshFactory::GetAnimCache()->Size(), 2u);
    EXPECT_EQ(VertexMeshFactory::GetCurrentMesh(), nullptr);  // cleared after the lookup
    const std::vector<uint8_t> bakedA =
        RangeBytes(static_cast<VertexMeshAnim*>(onA.Get())->GetBuffers().GetVertexBuffer());
    const std::vector<uint8_t> bakedB =
        RangeBytes(static_cast<VertexMeshAnim*>(onB.Get())->GetBuffers().GetVertexBuffer());
    // Three looped frames make 2 pairs of 3 vertices at 32 bytes each. Byte 26 is v of the first
    // vertex: 0.5 * 5000 = 2500 on mesh a and 0.75 * 5000 = 3750 on mesh b.
    ASSERT_EQ(bakedA.size(), 2u * 3 * 32);
    EXPECT_EQ(BakedShort(bakedA, 26), 2500);
    EXPECT_EQ(BakedShort(bakedB, 26), 3750);
    EXPECT_TRUE(onA->IsCompatible(nullptr));
    // Only a vertex mesh gets a vertex animation.
    EXPECT_FALSE(GetVertexAnim(nullptr, "sway.vanm"));
    // onAAgain refers to the same animation as onA, so it is dropped first; after the release only
    // mesh b and its animation should remain in the caches.
    onAAgain = nullptr;
    ReleaseVertexResources(a, onA);
    EXPECT_FALSE(a);
    EXPECT_EQ(VertexMeshFactory::GetAnimCache()->Size(), 1u);
    EXPECT_EQ(VertexMeshFactory::GetMeshCache()->Size(), 1u);
}

TEST_F(AnimatedMeshTest, VertexRefusalsAreLoggedAndNotCached) {
    std::vector<uint8_t> badMesh = VMeshFile(VMeshOf(3));
    // Flipping one bit of the first byte spoils the magic and leaves everything else well formed.
    badMesh[0] ^= 1;
    std::vector<uint8_t> badAnim = VAnimFile(VAnimOf(3, 2, false));
    badAnim[0] ^= 1;
    Write("m.vmsh", VMeshFile(VMeshOf(3)));
    Write("bad.vmsh", badMesh);
    Write("bad.vanm", badAnim);
    Write("four.vanm", VAnimFile(VAnimOf(4, 2, false)));
    // Cut short, and an animation of no vertices asking for 2^31 - 1 frames: each named once.
    const std::vector<uint8_t> goodMesh = VMeshFile(VMeshOf(3)), goodAnim = VAnimFile(VAnimOf(3, 2, false));
    Write("cut.vmsh", std::vector<uint8_t>(goodMesh.begin(), goodMesh.end() - 1));
    Write("cut.vanm", std::vector<uint8_t>(goodAnim.begin(), goodAnim.end() - 1));
    VertexAnimData emptyAnim = VAnimOf(1, 2, false);
    emptyAnim.vertexCount = 0;
    emptyAnim.frames.clear();
    std::vector<uint8_t> empty = VAnimFile(emptyAnim);
    QAR::StoreLE32(&empty[16], 0x7FFFFFFFu);
    Write("empty.vanm", empty);
    // Loaded before the capture starts, so the log holds only what the refused loads say.
    QAR::RCPtr<IMesh> mesh = GetVertexMesh("m.vmsh");
    ASSERT_TRUE(mesh);
    TestSupport::LogCapture log;
    EXPECT_FALSE(GetVertexMesh("bad.vmsh"));
    EXPECT_FALSE(GetVertexAnim(mesh.Get(), "bad.vanm"));
    EXPECT_FALSE(GetVertexAnim(mesh.Get(), "four.vanm"));  // 4 vertices a frame on a 3-vertex mesh
    EXPECT_FALSE(GetVertexMesh("cut.vmsh"));
    EXPECT_FALSE(GetVertexAnim(mesh.Get(), "cut.vanm"));
    EXPECT_FALSE(GetVertexAnim(mesh.Get(), "empty.vanm"));
    const std::string text = log.Text();
    for (const char* line : {"VertexMesh 'cut.vmsh' is cut short or counts more than it holds!",
                             "VertexMeshAnim 'cut.vanm' is cut short or counts more frames than it holds!",
                             "VertexMeshAnim 'empty.vanm' has fewer than 2 frames, no duration or no vertices!"}) {
        const size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << text;
        // Searching again from just past the first hit shows that the message appears exactly
        // once. If the first search failed, at + 1 wraps to 0 and the search simply runs over the
        // whole text again.
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line;
    }
    EXPECT_NE(text.find("[Load error] VertexMesh 'bad.vmsh' has bad header!"), std::string::npos) << text;
    EXPECT_NE(text.find("[Load error] VertexMeshAnim 'bad.vanm' has bad header!"), std::string::npos) << text;
    EXPECT_NE(text.find("VertexMeshAnim 'four.vanm' does not have the vertex count of its mesh!"), std::string::npos)
        << text;
    EXPECT_EQ(VertexMeshFactory::GetAnimCache()->Size(), 0u);
}

TEST_F(AnimatedMeshTest, VertexLoadsOffTheDeviceThreadMakeNoDeviceCall) {
    root.dir.Write("m.vmsh", BytesText(VMeshFile(VMeshOf(6))));
    root.dir.Write("m.vanm", BytesText(VAnimFile(VAnimOf(6, 4, true))));
    QAR::RCPtr<IMesh> mesh;
    QAR::RCPtr<IRenderAnim> anim;
    // The animation is baked here against a mesh that has not been uploaded yet, so the bake must
    // work from data in memory and not from the device's buffers.
    std::thread loader([&] {
        mesh = GetVertexMesh("m.vmsh");
        anim = GetVertexAnim(mesh.Get(), "m.vanm");
    });
    // The loader writes both pointers through references, so they may be read only after the join.
    loader.join();
    ASSERT_TRUE(mesh && anim);
    EXPECT_FALSE(mesh->IsUploaded());
    // One step waits for the mesh and one for the animation; both run when the queues are
    // processed on this thread.
    EXPECT_EQ(GetQueuedDeviceStepCount(), 2u);
    ProcessDeviceQueues();
    EXPECT_TRUE(mesh->IsUploaded());
    EXPECT_TRUE(static_cast<VertexMeshAnim*>(anim.Get())->IsUploaded());
    EXPECT_EQ(control->Counters().violations, 0u);
}

TEST_F(AnimatedMeshTest, ASecondVertexFactoryInitSaysSoAndGoesOn) {
    // The fixture has already initialised the factory, which makes the call below the second one.
    ASSERT_NE(VertexMeshFactory::GetDeclaration(), nullptr);
    TestSupport::LogCapture log;
    VertexMeshFactory::Init(device, vertices, indices);
    EXPECT_NE(log.Text().find("[Load error] VertexMeshFactory is singleton"), std::string::npos);
}

// Gives each test a render object over a 3-vertex mesh and an unlooped animation of 5 frames in
// 1000 ms, which is four pairs of 250 ms.
class VertexRenderObjTest : public AnimatedMeshTest {
protected:
    void SetUp() override {
        AnimatedMeshTest::SetUp();
        Write("m.vmsh", VMeshFile(VMeshOf(3)));
        Write("m.vanm", VAnimFile(VAnimOf(3, 5, false)));
        mesh = GetVertexMesh("m.vmsh");
        // A failed assertion leaves SetUp early with obj still null; the test body is then skipped
        // but TearDown still runs, and it copes with null members.
        ASSERT_TRUE(mesh);
        anim = GetVertexAnim(mesh.Get(), "m.vanm");
        ASSERT_TRUE(anim);
        obj.reset(static_cast<VertexMeshRenderObj*>(mesh->CreateRenderObj()));
    }
    void TearDown() override {
        // GoogleTest destroys the members only after TearDown, so they are let go by hand here,
        // the render object before the animation and mesh it uses, and all of them before the base
        // fixture shuts down.
        obj.reset();
        anim = nullptr;
        mesh = nullptr;
        AnimatedMeshTest::TearDown();
    }
    QAR::RCPtr<IMesh> mesh;
    QAR::RCPtr<IRenderAnim> anim;
    std::unique_ptr<VertexMeshRenderObj> obj;
};

TEST_F(VertexRenderObjTest, TheClockPicksThePairAndTheTween) {
    // The clock is the time now less the start time: 1000 - 400 = 600. Divided by 250 ms that is
    // 2.4, so pair 2 is drawn from vertex 6 with a tween of 0.4.
    obj->SetAnim(anim.Get(), 1000, 400);
    obj->SelectFrame();
    EXPECT_EQ(obj->GetClock(), 600);
    EXPECT_EQ(obj->GetFirstVertex(), 2 * 3);
    EXPECT_NEAR(obj->GetTween(), 0.4f, 1e-6f);
    // A start that lies ahead gives -100, which wraps round the 1000 ms duration to 900 and falls
    // in pair 3.
    obj->SetAnim(anim.Get(), 0, 100);
    obj->SelectFrame();
    EXPECT_EQ(obj->GetClock(), 900);
    EXPECT_EQ(obj->GetFirstVertex(), 3 * 3);
    obj->SetAnim(anim.Get(), 0, 0);
    // Speed is a percentage: 100 ms at 50 moves the clock by 50. The 3 ms after that are worth
    // 1.5, and the fraction is dropped, giving 51.
    obj->SetAnimSpeed(50);
    obj->SetAnimTime(100);
    EXPECT_EQ(obj->GetClock(), 50);
    obj->SetAnimTime(103);
    EXPECT_EQ(obj->GetClock(), 51);
}

TEST_F(VertexRenderObjTest, ChannelRecordsStartAtTheirPhaseAndOnlyTheKindIsTaken) {
    AnimChannelRecord record;
    record.start = 250;
    record.speedTime = 4000;
    // The clock starts at the record's phase and adds the time since speedTime: 250 + (4100 -
    // 4000) = 350.
    obj->SetChannelAnim(0, &record, anim.Get(), 4100, 0, 1);
    EXPECT_EQ(obj->GetClock(), 350);
    obj->SetChannelAnim(3, &record, nullptr, 9000, 0, 8);  // other channels change nothing
    EXPECT_EQ(obj->GetClock(), 350);
    float sphere[4];
    obj->GetLocalSphere(sphere);
    // The 3 is the value VAnimOf put in sphere[3], carried through the file to the render object.
    EXPECT_EQ(sphere[3], 3.0f);
    EXPECT_EQ(obj->GetTypeId(), 4369);
    EXPECT_EQ(obj->GetMaxInstances(), 1);
    VertexBuffer* vb = nullptr;
    // Seeded with a value the call should not return, so that the 3 expected below must have been
    // written by it.
    uint32_t base = 99;
    obj->SelectFrame();
    obj->GetVertexBuffer(vb, base);
    // Comparing addresses shows that the object draws straight from the animation's own buffer and
    // keeps no copy.
    EXPECT_EQ(vb, &static_cast<VertexMeshAnim*>(anim.Get())->GetBuffers().GetVertexBuffer());
    EXPECT_EQ(base, 3u);  // pair 1 at clock 350
    EXPECT_EQ(obj->GetVertexDecl(0, false), VertexMeshFactory::GetDeclaration());
}

}  // namespace
