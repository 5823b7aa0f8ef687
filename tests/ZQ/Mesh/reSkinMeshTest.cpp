// Skinned meshes: the two files and their refusals, the packing of both layouts, the weights'
// floor, the factory, compatibility, and the render object's clock, bone map and palette.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "AnimatedMeshFixture.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "support/LogCapture.h"

using namespace ZQ;
using namespace ZQTest;

namespace {

// A 4x4 row-vector translation.
SkinBoneRecord SkinBone(const char* name, int32_t parent, float tx, float ty, float tz) {
    SkinBoneRecord b;
    b.name = name;
    b.parent = parent;
    // A step of 5 walks the diagonal of the 16 floats (0, 5, 10, 15). The translation goes to 12,
    // 13 and 14, the fourth row, because a row vector multiplies the matrix from the left.
    for (int i = 0; i < 4; ++i) b.matrix[i * 5] = 1.0f;
    b.matrix[12] = tx;
    b.matrix[13] = ty;
    b.matrix[14] = tz;
    return b;
}

// Three vertices, each weighted fully to bone i mod bones (or to bone 0 without bones).
SkinMeshData SkinMeshOf(std::vector<SkinBoneRecord> bones, uint32_t version = 2) {
    SkinMeshData d;
    d.version = version;
    // A value unlike any default, so that the round trip can tell the word was carried through the
    // file.
    d.reserved = 0xABCD;
    d.bones = std::move(bones);
    for (int i = 0; i < 3; ++i) {
        SkinFileVertex v;
        v.position[0] = 0.5f * float(i);
        v.position[2] = 1.0f;
        v.normal[2] = 1.0f;
        v.uv[0] = 0.25f;
        v.uv[1] = 0.5f;
        // With two bones the three vertices take bones 0, 1 and 0. The empty case is kept apart
        // because a remainder by zero bones is undefined.
        v.bones[0] = uint8_t(d.bones.empty() ? 0 : i % int(d.bones.size()));
        v.weights[0] = 1.0f;
        v.tangent[0] = 1.0f;
        v.tangent[3] = -1.0f;
        v.frame[1] = 1.0f;
        d.vertices.push_back(v);
    }
    d.indices = {0, 1, 2};
    return d;
}

// Writes the plain form, whose bone records depend on the version in d: 132 bytes each in version
// 1, 136 in version 2.
std::vector<uint8_t> SkinPlainFile(const SkinMeshData& d) {
    std::vector<uint8_t> out;
    WriteSkinMeshFile(d, out);
    return out;
}

// Writes the same mesh in the form whose header carries ExtraFlag bits for its arrays.
// ReadSkinMesh accepts either form, so one set of checks can serve both.
std::vector<uint8_t> SkinExtraFile(const SkinMeshData& d) {
    std::vector<uint8_t> out;
    WriteSkinMeshExtraFile(d, out);
    return out;
}

// Three rows of a translation, or of a quarter turn about z then a translation.
std::vector<float> TranslationRows(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }
// The first column is (0, 1, 0), so the x axis turns onto y. The fourth value of each row is the
// translation, which puts x, y and z at indices 3, 7 and 11 of the twelve.
std::vector<float> QuarterTurnRows(float x, float y, float z) { return {0, -1, 0, x, 1, 0, 0, y, 0, 0, 1, z}; }

// Keys run frame by frame and, within a frame, in track order, 12 floats each. Nothing here checks
// their number against frames times names; the old-layout test relies on that when it passes two
// keys for three frames.
SkinAnimData SkinAnimOf(int32_t frames, int32_t duration, std::vector<std::string> names,
                        const std::vector<std::vector<float>>& keys) {
    SkinAnimData a;
    a.frameCount = frames;
    // The count follows the names, so a test that wants tracks without names has to set trackCount
    // itself or clear the names afterwards.
    a.trackCount = int32_t(names.size());
    a.duration = duration;
    // Centre (0, 0, 1) and radius 2 span -1 to 3 along z, the two ends that the render object's
    // local box is checked against.
    a.sphere[2] = 1.0f;
    a.sphere[3] = 2.0f;
    for (const std::string& n : names) a.tracks.push_back(SkinBone(n.c_str(), -1, 0, 0, 0));
    for (const auto& k : keys) a.keys.insert(a.keys.end(), k.begin(), k.end());
    return a;
}

std::vector<uint8_t> SkinAnimFile(const SkinAnimData& a) {
    std::vector<uint8_t> out;
    WriteSkinAnimFile(a, out);
    return out;
}

SkinReadResult ReadSkinMesh(const std::vector<uint8_t>& bytes, SkinMeshData& out) {
    QAR::ByteReader reader(bytes.data(), bytes.size());
    return ReadSkinMeshData(reader, out);
}

// The cast brings the sign back: the bytes 06 FF load as 0xFF06 and read as -250. The caller must
// leave two bytes from at on.
int16_t SkinShortAt(const std::vector<uint8_t>& b, size_t at) { return int16_t(QAR::LoadLE16(&b[at])); }

TEST(SkinMeshFile, BothFormsRoundTripWithTheirRecordSizes) {
    const SkinMeshData d = SkinMeshOf({SkinBone("Root", -1, 0, 0, -1), SkinBone("Tip", 0, 0, 0, -2)}, 1);
    const std::vector<uint8_t> v1 = SkinPlainFile(d);
    // Only the version differs between the two meshes, so any difference in file size comes from
    // the bone records.
    SkinMeshData d2 = d;
    d2.version = 2;
    // A header of 32 bytes, two bones, three vertices of 52 and three 16-bit indices make 458
    // bytes. Version 2 adds 4 bytes to each bone, which gives 466.
    EXPECT_EQ(v1.size(), 32u + 2 * 132 + 3 * 52 + 6);
    EXPECT_EQ(SkinPlainFile(d2).size(), 32u + 2 * 136 + 3 * 52 + 6);
    for (const std::vector<uint8_t>& file : {v1, SkinPlainFile(d2), SkinExtraFile(d2)}) {
        SkinMeshData back;
        ASSERT_EQ(ReadSkinMesh(file, back), SkinReadResult::Ok);
        // These size checks are ASSERTs because the lines after them index into the arrays.
        ASSERT_EQ(back.bones.size(), 2u);
        EXPECT_EQ(back.bones[1].name, "Tip");
        EXPECT_EQ(back.bones[1].parent, 0);
        EXPECT_EQ(back.bones[1].matrix[14], -2.0f);
        EXPECT_EQ(back.reserved, 0xABCDu);
        ASSERT_EQ(back.vertices.size(), 3u);
        EXPECT_EQ(back.vertices[2].bones[0], 0);  // vertex 2 weighs bone 2 mod 2
        EXPECT_EQ(back.indices, d.indices);
    }
}

TEST(SkinMeshFile, LongNamesAreCutAt63Characters) {
    SkinMeshData d = SkinMeshOf({SkinBone(std::string(80, 'b').c_str(), -1, 0, 0, 0)});
    SkinMeshData back;
    // The cut shows only after the write and the read, so this fixes what the two do together and
    // not which of them shortens the name.
    ASSERT_EQ(ReadSkinMesh(SkinPlainFile(d), back), SkinReadResult::Ok);
    EXPECT_EQ(back.bones[0].name, std::string(63, 'b'));
}

TEST(SkinMeshFile, DamagedFilesAreRefusedWithTheirReason) {
    std::vector<SkinBoneRecord> many;
    // The records are good apart from their number, so the count alone is what refuses the file.
    // The same 71 are tried in both forms.
    for (int i = 0; i < 71; ++i) many.push_back(SkinBone("b", -1, 0, 0, 0));
    SkinMeshData farBone = SkinMeshOf({SkinBone("a", -1, 0, 0, 0)});
    farBone.vertices[1].bones[1] = 1;  // a kept weight on bone 1 of 1
    // The weight has to lie above the floor. One below it is dropped together with its bone
    // number, and the file would then pass.
    farBone.vertices[1].weights[1] = 0.5f;
    SkinMeshData farIndex = SkinMeshOf({SkinBone("a", -1, 0, 0, 0)});
    // Three vertices allow the indices 0 to 2, so 3 is the first one outside.
    farIndex.indices[2] = 3;
    std::vector<uint8_t> format2 = SkinPlainFile(SkinMeshOf({}));
    // Byte 24 is the low byte of the little-endian format. Format 2 is refused in the plain form
    // only; the weight test reads it from the extra form.
    format2[24] = 2;
    std::vector<uint8_t> badMagic = SkinPlainFile(SkinMeshOf({}));
    badMagic[0] ^= 1;
    std::vector<uint8_t> hugeBones = SkinPlainFile(SkinMeshOf({}));
    // The bone count sits at offset 8. The expected answer is TooManyBones and not Truncated, so
    // the limit on bones has to be applied before the count is measured against the bytes.
    QAR::StoreLE32(&hugeBones[8], 0x7FFFFFFF);
    std::vector<uint8_t> hugeVertices = SkinPlainFile(SkinMeshOf({}));
    // The vertex count sits at offset 16. At 52 bytes a vertex this count needs far more than 32
    // bits for its size, so a product taken in 32 bits would come out too small.
    QAR::StoreLE32(&hugeVertices[16], 0xFFFFFFFF);
    SkinMeshData noPositions = SkinMeshOf({});
    std::vector<uint8_t> extraNoPositions = SkinExtraFile(noPositions);
    // In the extra form offset 16 holds the flags. Only the Positions bit is cleared; the arrays
    // and counts stay as they were written.
    QAR::StoreLE32(&extraNoPositions[16], QAR::LoadLE32(&extraNoPositions[16]) & ~ExtraFlag::Positions);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        SkinReadResult result;
    } cases[] = {
        {"71 bones", SkinPlainFile(SkinMeshOf(many)), SkinReadResult::TooManyBones},
        {"71 bones, extra form", SkinExtraFile(SkinMeshOf(many)), SkinReadResult::TooManyBones},
        {"weight past the bones", SkinPlainFile(farBone), SkinReadResult::BadBone},
        {"index past the vertices", SkinPlainFile(farIndex), SkinReadResult::BadIndex},
        {"plain format 2", format2, SkinReadResult::BadFormat},
        {"magic", badMagic, SkinReadResult::BadHeader},
        {"bone count past the bytes", hugeBones, SkinReadResult::TooManyBones},
        {"vertex count past the bytes", hugeVertices, SkinReadResult::Truncated},
        {"extra form without positions", extraNoPositions, SkinReadResult::MissingArray},
    };
    for (const auto& c : cases) {
        // A new record for each case, so that no result can lean on what an earlier file left
        // behind.
        SkinMeshData out;
        EXPECT_EQ(ReadSkinMesh(c.bytes, out), c.result) << c.what;
    }
}

TEST(SkinMeshFile, WeightsBelowTheFloorDropWithTheirBone) {
    SkinMeshData d = SkinMeshOf({SkinBone("a", -1, 0, 0, 0), SkinBone("b", 0, 0, 0, 0)});
    SkinFileVertex& v = d.vertices[0];
    v.bones[1] = 1;
    // 0.005 lies below this format's floor and 0.02 above it. Both influences name bone 1, so the
    // weight alone decides which one survives.
    v.weights[1] = 0.005f;
    v.bones[2] = 1;
    v.weights[2] = 0.02f;
    SkinMeshData back;
    ASSERT_EQ(ReadSkinMesh(SkinPlainFile(d), back), SkinReadResult::Ok);
    EXPECT_EQ(back.vertices[0].weights[1], 0.0f);
    // The bone number is cleared along with its weight, so a dropped influence cannot name a bone
    // that later checks or the packing would still see.
    EXPECT_EQ(back.vertices[0].bones[1], 0);
    EXPECT_EQ(back.vertices[0].bones[2], 1);
    std::vector<uint8_t> packed(SkinLayout::kStrideA);
    PackSkinVertex(back.vertices[0], 1, packed.data());
    // Weights are scaled by 10000, so 1.0 gives 10000 and 0.02 gives 200. The remaining weights
    // are not brought back to a sum of one: these add up to 10200.
    EXPECT_EQ(SkinShortAt(packed, 20), 10000);
    EXPECT_EQ(SkinShortAt(packed, 22), 0);
    EXPECT_EQ(SkinShortAt(packed, 24), 200);
    // The tangent-frame format keeps weights down to 0.0038.
    d.format = 2;
    d.vertices[0].weights[1] = 0.005f;
    // Written in the extra form because the plain form refuses format 2. The same 0.005 that was
    // dropped above now survives with its exact value.
    ASSERT_EQ(ReadSkinMesh(SkinExtraFile(d), back), SkinReadResult::Ok);
    EXPECT_EQ(back.format, 2u);
    EXPECT_EQ(back.vertices[0].weights[1], 0.005f);
}

TEST(SkinMeshFile, BothLayoutsPackTheirFields) {
    SkinFileVertex v;
    v.position[0] = 0.5f;
    v.position[1] = -0.25f;
    v.position[2] = 1.0f;
    v.normal[2] = 1.0f;
    v.uv[0] = 0.5f;
    v.uv[1] = 0.1f;
    const uint8_t bones[4] = {1, 2, 3, 4};
    std::memcpy(v.bones, bones, 4);
    v.weights[0] = 0.75f;
    v.tangent[0] = 1.0f;
    v.tangent[3] = -1.0f;
    v.frame[1] = 0.5f;
    int16_t sway[2];
    // The expected sway comes from the static mesh's own function, which holds both kinds of mesh
    // to the same sway for the same position.
    StaticSway(v.position, sway);
    std::vector<uint8_t> a(SkinLayout::kStrideA), b(SkinLayout::kStrideB);
    PackSkinVertex(v, 1, a.data());
    PackSkinVertex(v, 2, b.data());
    // Each bone number is tripled because the palette holds three rows per bone: 1, 2, 3 and 4
    // become 3, 6, 9 and 12. The first three go to the third, second and lowest byte and the
    // fourth to the top one, as red, green, blue and alpha lie in a Direct3D ARGB colour.
    EXPECT_EQ(PackBoneIndices(bones), 0x0C030609u);
    // Skinned positions are scaled by 1000, and both layouts start with them.
    const int16_t position[] = {500, -250, 1000};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SkinShortAt(a, 2 * size_t(i)), position[i]);
        EXPECT_EQ(SkinShortAt(b, 2 * size_t(i)), position[i]);
    }
    // After the position the layouts part: at byte 6 the first holds 1, while the second already
    // holds the first sway word.
    EXPECT_EQ(SkinShortAt(a, 6), 1);
    // Texture coordinates are scaled by 5000: 0.5 gives 2500 and 0.1 gives 500.
    EXPECT_EQ(SkinShortAt(a, 8), 2500);
    EXPECT_EQ(SkinShortAt(a, 10), 500);
    // A normal component of 0 becomes 0x80 and one of 1 becomes 0xFF, with z in the lowest byte,
    // so (0, 0, 1) reads 0x8080FF.
    EXPECT_EQ(QAR::LoadLE32(&a[12]), 0x008080FFu);
    EXPECT_EQ(QAR::LoadLE32(&a[16]), 0x0C030609u);
    EXPECT_EQ(SkinShortAt(a, 20), 7500);
    EXPECT_EQ(SkinShortAt(a, 28), sway[0]);
    EXPECT_EQ(SkinShortAt(a, 30), sway[1]);
    EXPECT_EQ(SkinShortAt(b, 6), sway[0]);
    EXPECT_EQ(QAR::LoadLE32(&b[12]), 0x0C030609u);
    EXPECT_EQ(SkinShortAt(b, 16), 7500);
    // Tangent and frame are scaled by 1000, so 1.0, -1.0 and 0.5 give 1000, -1000 and 500. The
    // second sway word follows them at byte 38, far from the first.
    EXPECT_EQ(SkinShortAt(b, 24), 1000);
    EXPECT_EQ(SkinShortAt(b, 30), -1000);
    EXPECT_EQ(SkinShortAt(b, 34), 500);
    EXPECT_EQ(SkinShortAt(b, 38), sway[1]);
}

TEST(SkinAnimFile, OldLayoutConvertsKeysAndRepeatsFrameZero) {
    SkinAnimData old = SkinAnimOf(3, 900, {}, {TranslationRows(1, 0, 0), TranslationRows(2, 0, 0)});
    // No names were passed, so SkinAnimOf left the count at 0 and it has to be set by hand.
    old.trackCount = 1;
    old.version = 2;
    old.flags = 1;  // 2 frames stored, the third repeats the first
    const std::vector<uint8_t> bytes = SkinAnimFile(old);
    // An old key is a 4x4 matrix of 64 bytes, not twelve floats. Two of the three frames are
    // stored after the 40-byte header, which makes 168 bytes.
    EXPECT_EQ(bytes.size(), 40u + 2 * 64);
    QAR::ByteReader reader(bytes.data(), bytes.size());
    SkinAnimData back;
    ASSERT_EQ(ReadSkinAnimData(reader, back), SkinAnimReadResult::Ok);
    EXPECT_TRUE(back.tracks.empty());
    // Three frames of one track at 12 floats each. Frame n starts at 12n and its x translation
    // lies 3 further on, so the repeated frame starts at 24.
    ASSERT_EQ(back.keys.size(), 36u);
    EXPECT_EQ(back.keys[3], 1.0f);
    EXPECT_EQ(back.keys[12 + 3], 2.0f);
    EXPECT_EQ(std::vector<float>(back.keys.begin() + 24, back.keys.end()), TranslationRows(1, 0, 0));
}

TEST(SkinAnimFile, CountsBelowOneAndShortFilesAreRefused) {
    const SkinAnimData good = SkinAnimOf(2, 1000, {"a"}, {TranslationRows(0, 0, 0), TranslationRows(0, 0, 1)});
    const std::vector<uint8_t> bytes = SkinAnimFile(good);
    // Each case overwrites one 32-bit field of a good file: frames at 12, tracks at 16, duration
    // at 20. The counts of 0x7FFFFFFF are still positive as signed numbers, so they pass the test
    // for counts below one and have to fail on their size.
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
        SkinAnimReadResult result;
    } cases[] = {
        {"frames 0", 12, 0, SkinAnimReadResult::BadCounts},
        {"tracks 0", 16, 0, SkinAnimReadResult::BadCounts},
        {"duration 0", 20, 0, SkinAnimReadResult::BadCounts},
        {"duration negative", 20, 0x80000000u, SkinAnimReadResult::BadCounts},
        {"frames past the bytes", 12, 0x7FFFFFFF, SkinAnimReadResult::Truncated},
        {"tracks past the bytes", 16, 0x7FFFFFFF, SkinAnimReadResult::Truncated},
        {"magic", 0, 0x54AA3220, SkinAnimReadResult::BadHeader},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> b = bytes;
        QAR::StoreLE32(&b[c.at], c.value);
        QAR::ByteReader reader(b.data(), b.size());
        SkinAnimData out;
        EXPECT_EQ(ReadSkinAnimData(reader, out), c.result) << c.what;
    }
    // An old file whose frame and track counts (2^29 each) multiply past 64 bits to a size that
    // seemed to fit (a fuzzer's find): refused before anything is made.
    {
        std::vector<uint8_t> wraps = bytes;
        // Version 0 selects the old layout, whose keys take 64 bytes each; the flag that leaves
        // out the last frame is cleared with it.
        QAR::StoreLE32(&wraps[4], 0);
        QAR::StoreLE32(&wraps[8], 0);
        // 2^29 frames times 2^29 tracks times 64 bytes is 2^64, which is 0 in 64-bit arithmetic. A
        // product compared with the bytes left would therefore let this file through.
        QAR::StoreLE32(&wraps[12], 0x20000000);
        QAR::StoreLE32(&wraps[16], 0x20000000);
        QAR::ByteReader r(wraps.data(), wraps.size());
        SkinAnimData wrapped;
        EXPECT_EQ(ReadSkinAnimData(r, wrapped), SkinAnimReadResult::Truncated);
    }
    // An old file of one frame whose last frame repeats the first stores nothing.
    std::vector<uint8_t> oneFrame = bytes;
    QAR::StoreLE32(&oneFrame[4], 2);
    QAR::StoreLE32(&oneFrame[8], 1);
    // With flag 1 the last frame is not stored, so one frame leaves 1 - 1 = 0 keys in the file and
    // nothing for that frame to repeat.
    QAR::StoreLE32(&oneFrame[12], 1);
    QAR::ByteReader reader(oneFrame.data(), oneFrame.size());
    SkinAnimData out;
    EXPECT_EQ(ReadSkinAnimData(reader, out), SkinAnimReadResult::BadCounts);
    // Every length from nothing to one byte short. Only Ok is ruled out, since the reason may
    // depend on where the cut falls.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        QAR::ByteReader r(bytes.data(), cut);
        EXPECT_NE(ReadSkinAnimData(r, out), SkinAnimReadResult::Ok) << cut;
    }
}

// ---- loads, caches and the factory --------------------------------------------------------------

TEST_F(AnimatedMeshTest, SkinnedLoadsThroughTheCachesAndUploads) {
    Write("m.skmsh", SkinPlainFile(SkinMeshOf({SkinBone("Root", -1, 0, 0, -1)})));
    // The track is spelled ROOT and the bone Root, so the compatibility check further down passes
    // only if case is ignored.
    Write("a.skanm", SkinAnimFile(SkinAnimOf(1, 1000, {"ROOT"}, {TranslationRows(0, 0, 1)})));
    QAR::RCPtr<IMesh> mesh = GetSkinMesh("m.skmsh");
    QAR::RCPtr<IMesh> again = GetSkinMesh("m.skmsh");
    QAR::RCPtr<IRenderAnim> anim = GetSkinAnim("a.skanm");
    ASSERT_TRUE(mesh && anim);
    EXPECT_EQ(mesh.Get(), again.Get());
    // The three holders are mesh, again and the cache.
    EXPECT_EQ(mesh->GetRefCount(), 3);
    EXPECT_EQ(mesh->GetType(), MeshKind::Skin);
    EXPECT_EQ(mesh->GetInstanceCount(), 1);
    EXPECT_FALSE(mesh->IsStatic());
    EXPECT_TRUE(mesh->IsUploaded());
    EXPECT_EQ(mesh->GetTriangleCount(), 1);
    auto* skin = static_cast<SkinMesh*>(mesh.Get());
    EXPECT_EQ(skin->GetReserved(), 0xABCDu);
    EXPECT_EQ(skin->FindBone(QAR::StrID("root")), 0);
    // One copy of three vertices in the first layout; a skinned mesh is not repeated for
    // instancing.
    EXPECT_EQ(RangeBytes(skin->GetBuffers().GetVertexBuffer()).size(), 3u * SkinLayout::kStrideA);
    EXPECT_TRUE(anim->IsCompatible(mesh.Get()));  // names compare lower-cased
    // The second reference goes first, so that only mesh and the cache still hold the object when
    // ReleaseSkinResources runs. Both caches must be empty after it.
    again = nullptr;
    ReleaseSkinResources(mesh, anim);
    EXPECT_FALSE(mesh);
    EXPECT_EQ(SkinMeshFactory::GetMeshCache()->Size(), 0u);
    EXPECT_EQ(SkinMeshFactory::GetAnimCache()->Size(), 0u);
    EXPECT_FALSE(GetSkinMesh("missing.skmsh"));
}

TEST_F(AnimatedMeshTest, SkinnedRefusalsAreLoggedAndNotCached) {
    std::vector<uint8_t> badMesh = SkinPlainFile(SkinMeshOf({}));
    badMesh[1] ^= 1;
    std::vector<uint8_t> badAnim = SkinAnimFile(SkinAnimOf(1, 1000, {"a"}, {TranslationRows(0, 0, 0)}));
    badAnim[1] ^= 1;
    Write("bad.skmsh", badMesh);
    Write("bad.skanm", badAnim);
    // Cut short inside their counted arrays: refused, and named once too.
    const std::vector<uint8_t> mesh = SkinPlainFile(SkinMeshOf({}));
    const std::vector<uint8_t> anim = SkinAnimFile(SkinAnimOf(1, 1000, {"a"}, {TranslationRows(0, 0, 0)}));
    // Only the last byte is missing, so the header and its counts read well and the refusal has to
    // come from the array that ends too early.
    Write("cut.skmsh", std::vector<uint8_t>(mesh.begin(), mesh.end() - 1));
    Write("cut.skanm", std::vector<uint8_t>(anim.begin(), anim.end() - 1));
    TestSupport::LogCapture log;
    EXPECT_FALSE(GetSkinMesh("bad.skmsh"));
    EXPECT_FALSE(GetSkinAnim("bad.skanm"));
    EXPECT_FALSE(GetSkinMesh("cut.skmsh"));
    EXPECT_FALSE(GetSkinAnim("cut.skanm"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("[Load error] SkinMesh 'bad.skmsh' has bad header!"), std::string::npos) << text;
    EXPECT_NE(text.find("[Load error] SkinMeshAnim 'bad.skanm' has bad header!"), std::string::npos) << text;
    for (const char* line : {"SkinMesh 'cut.skmsh' is cut short or counts more than it holds!",
                             "SkinMeshAnim 'cut.skanm' is cut short or counts more than it holds!"}) {
        // The second search starts one character after the first hit, so it finds the line again
        // only if it was logged twice.
        const size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << text;
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line;
    }
    EXPECT_EQ(SkinMeshFactory::GetMeshCache()->Size(), 0u);
}

TEST_F(AnimatedMeshTest, ASecondSkinFactoryInitSaysSoAndGoesOn) {
    ASSERT_NE(SkinMeshFactory::GetDeclaration(false), nullptr);
    ASSERT_NE(SkinMeshFactory::GetDeclaration(true), nullptr);
    // The cache pointer is taken before the second Init. Finding the same one afterwards shows
    // that the first set-up stayed in place.
    SkinMeshCache* cache = SkinMeshFactory::GetMeshCache();
    TestSupport::LogCapture log;
    SkinMeshFactory::Init(device, vertices, indices);
    EXPECT_NE(log.Text().find("SkinMeshFactory is singleton"), std::string::npos);
    EXPECT_EQ(SkinMeshFactory::GetMeshCache(), cache);
}

// Every cut of each form fails on a loading thread without a device call; the whole files queue
// their upload for the device thread.
TEST_F(AnimatedMeshTest, SkinnedLoadsOffTheDeviceThreadOnlyQueue) {
    const SkinMeshData d = SkinMeshOf({SkinBone("a", -1, 0, 0, 0)});
    const std::vector<uint8_t> files[] = {SkinPlainFile(d), SkinExtraFile(d)};
    std::thread loader([&] {
        for (const std::vector<uint8_t>& file : files) {
            for (size_t cut = 0; cut < file.size(); ++cut) {
                // A new mesh for each cut, released on this thread right after its load has
                // failed. Neither the load nor the release may queue a step, or the count below
                // would exceed 2.
                QAR::RCPtr<SkinMesh> mesh(new SkinMesh());
                QAR::ByteReader reader(file.data(), cut);
                EXPECT_FALSE(mesh->Load(reader, "cut", nullptr)) << cut;
            }
            QAR::RCPtr<SkinMesh> whole(new SkinMesh());
            QAR::ByteReader reader(file.data(), file.size());
            EXPECT_TRUE(whole->Load(reader, "whole", nullptr));
        }
    });
    loader.join();
    // One step for each whole file and none for the cuts. The thread's own references are gone by
    // now, so the queue has to manage without them.
    EXPECT_EQ(GetQueuedDeviceStepCount(), 2u);
    ProcessDeviceQueues();
    EXPECT_EQ(GetQueuedDeviceStepCount(), 0u);
}

TEST_F(AnimatedMeshTest, CompatibilityNeedsATrackForEveryBone) {
    Write("two.skmsh", SkinPlainFile(SkinMeshOf({SkinBone("a", -1, 0, 0, 0), SkinBone("b", 0, 0, 0, 0)})));
    Write("one.skanm", SkinAnimFile(SkinAnimOf(1, 100, {"a"}, {TranslationRows(0, 0, 0)})));
    Write("other.skanm",
          SkinAnimFile(SkinAnimOf(1, 100, {"a", "c"}, {TranslationRows(0, 0, 0), TranslationRows(0, 0, 0)})));
    SkinAnimData unnamed = SkinAnimOf(1, 100, {"x", "y"}, {TranslationRows(0, 0, 0), TranslationRows(0, 0, 0)});
    unnamed.version = 2;
    // Clearing the names leaves trackCount at 2, which is enough for two bones. An old file
    // without names is matched by count alone.
    unnamed.tracks.clear();
    Write("unnamed.skanm", SkinAnimFile(unnamed));
    QAR::RCPtr<IMesh> mesh = GetSkinMesh("two.skmsh");
    ASSERT_TRUE(mesh);
    EXPECT_FALSE(GetSkinAnim("one.skanm")->IsCompatible(mesh.Get()));    // fewer tracks than bones
    EXPECT_FALSE(GetSkinAnim("other.skanm")->IsCompatible(mesh.Get()));  // no track "b"
    EXPECT_TRUE(GetSkinAnim("unnamed.skanm")->IsCompatible(mesh.Get()));
    EXPECT_FALSE(GetSkinAnim("unnamed.skanm")->IsCompatible(nullptr));
}

// ---- the render object --------------------------------------------------------------------------

class SkinRenderObjTest : public AnimatedMeshTest {
protected:
    // A two-bone chain: root's offset moves down 1, tip's down 2. The animation names its tracks
    // tip first; root moves up from 1 to 3 over two frames, tip turns a quarter about z and rises 2.
    void SetUp() override {
        // The base goes first because the files written next and the two loads depend on what it
        // prepares.
        AnimatedMeshTest::SetUp();
        Write("chain.skmsh", SkinPlainFile(SkinMeshOf({SkinBone("root", -1, 0, 0, -1), SkinBone("tip", 0, 0, 0, -2)})));
        // The keys are laid out as tip, root for the first frame and then tip, root for the
        // second. The order is the reverse of the mesh's bones, so a map that took tracks by index
        // would give wrong poses.
        Write("chain.skanm", SkinAnimFile(SkinAnimOf(2, 1000, {"tip", "root"},
                                                     {QuarterTurnRows(0, 0, 2), TranslationRows(0, 0, 1),
                                                      QuarterTurnRows(0, 0, 2), TranslationRows(0, 0, 3)})));
        mesh = GetSkinMesh("chain.skmsh");
        anim = GetSkinAnim("chain.skanm");
        ASSERT_TRUE(mesh && anim);
        obj.reset(static_cast<SkinMeshRenderObj*>(mesh->CreateRenderObj()));
    }
    void TearDown() override {
        // The object goes before the mesh and the animation it plays, and all three before the
        // base takes down its own set-up.
        obj.reset();
        mesh = nullptr;
        anim = nullptr;
        AnimatedMeshTest::TearDown();
    }
    // Plays on channel 0, the one the object listens to. The default record has no flags, so the
    // clock runs forward and wraps.
    void Play(IRenderAnim* a, uint32_t time, AnimChannelRecord record = {}) {
        obj->SetChannelAnim(0, &record, a, time, 0, 1);
    }
    std::vector<float> PaletteOf(int32_t bone) const {
        // Each bone takes three consecutive four-float vectors, so bone 1 starts at vector 3. The
        // twelve floats come out in the order of TranslationRows and can be compared with it
        // directly.
        const float* p = &obj->GetPalette()[bone * 3].x;
        return std::vector<float>(p, p + 12);
    }

    QAR::RCPtr<IMesh> mesh;
    QAR::RCPtr<IRenderAnim> anim;
    std::unique_ptr<SkinMeshRenderObj> obj;
};

// An animation with fewer tracks than the mesh has bones maps no bone; its file is named once,
// however many objects play it.
TEST_F(SkinRenderObjTest, TooFewTracksAreNamedOnce) {
    Write("short.skanm", SkinAnimFile(SkinAnimOf(1, 100, {"root"}, {TranslationRows(0, 0, 0)})));
    QAR::RCPtr<IRenderAnim> shortAnim = GetSkinAnim("short.skanm");
    ASSERT_TRUE(shortAnim);
    TestSupport::LogCapture log;
    // A second object of the same mesh plays the same animation, so a message kept per object
    // would appear twice in the log.
    std::unique_ptr<SkinMeshRenderObj> other(static_cast<SkinMeshRenderObj*>(mesh->CreateRenderObj()));
    Play(shortAnim.Get(), 0);
    AnimChannelRecord record;
    other->SetChannelAnim(0, &record, shortAnim.Get(), 0, 0, 1);
    EXPECT_FALSE(obj->HasBoneMap());
    EXPECT_FALSE(other->HasBoneMap());
    other.reset();
    const std::string text = log.Text();
    const std::string line = "SkinMeshAnim 'short.skanm' has 1 tracks for a mesh of 2 bones";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
}

TEST_F(SkinRenderObjTest, ThePaletteOfAChainMatchesTheHandComputedMatrices) {
    // Time 500 of a duration of 1000 is halfway between the two keys: the root rises 1 + 0.5 x (3
    // - 1) = 2.
    Play(anim.Get(), 500);
    ASSERT_TRUE(obj->HasBoneMap());
    EXPECT_EQ(obj->GetMappedTrack(0), 1);  // root is the second track
    EXPECT_EQ(obj->GetMappedTrack(1), 0);
    // The root's own rise must not show in the tip's palette. Keys are relative to the model and
    // not to the parent bone, so parents are not multiplied in.
    obj->UpdatePose();
    // Halfway the root key is a rise of 2; after its offset the palette rises 1.
    EXPECT_EQ(PaletteOf(0), TranslationRows(0, 0, 1));
    // The tip's offset moves down 2, its key turns and rises 2: the turn alone remains.
    EXPECT_EQ(PaletteOf(1), QuarterTurnRows(0, 0, 0));
    // Bone transforms are the keys themselves (bind first), as row-vector matrices.
    D3D9::Matrix tip;
    obj->GetBoneTransform(1, tip);
    // The transpose of the key's rows: the turn's columns become rows and the rise of 2 moves to
    // the fourth row. The offset of -2 that the palette includes is absent here.
    const float expected[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 2, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(tip.m[r][c], expected[r][c], 1e-6f) << r << c;
    EXPECT_EQ(obj->FindBone(QAR::StrID("tip")), 1);
    EXPECT_EQ(obj->FindBone(QAR::StrID("none")), -1);
    EXPECT_EQ(obj->GetBoneCount(), 2);
    EXPECT_EQ(obj->GetTypeId(), 2497);
    float sphere[4], box[6];
    obj->GetLocalSphere(sphere);
    obj->GetLocalBox(box);
    EXPECT_EQ(sphere[3], 2.0f);
    // The sphere's centre of 1 less and plus its radius of 2, both taken from the animation's
    // record.
    EXPECT_EQ(box[2], -1.0f);
    EXPECT_EQ(box[5], 3.0f);
}

TEST_F(SkinRenderObjTest, TheClockWrapsHoldsReversesAndFollowsTheSpeed) {
    // 1500 is one and a half durations, so the clock wraps to 1500 - 1000 = 500.
    Play(anim.Get(), 1500);
    obj->UpdatePose();
    EXPECT_EQ(obj->GetClock(), 500);
    AnimChannelRecord hold;
    hold.flags = AnimChannelRecord::kHoldAtEnd;
    Play(anim.Get(), 1500, hold);
    obj->UpdatePose();
    // Holding stops at the duration less one, not at the duration itself, which would wrap back to
    // 0.
    EXPECT_EQ(obj->GetClock(), 999);
    EXPECT_NEAR(PaletteOf(0)[11], 1.998f, 1e-5f);  // the key 0.999 of the way up, after the offset
    AnimChannelRecord reverse;
    reverse.flags = AnimChannelRecord::kReverse;
    reverse.start = 200;
    reverse.speedTime = 1000;
    Play(anim.Get(), 1000, reverse);
    // c is 800 + 1000 = 1800, so the clock expected next is 999 - (1000 - 1800) = 1799. That lies
    // past the duration: the clock is wrapped only by UpdatePose, which takes it to 799.
    const int32_t c = (1000 - 200) * 100 / 100 + 1000;
    EXPECT_EQ(obj->GetClock(), 1000 - 1 - (1000 - c));
    obj->UpdatePose();
    EXPECT_EQ(obj->GetClock(), 799);
    Play(anim.Get(), 0);
    // Speed is a percentage: at 50, time 40 gives 20. Time 43 gives 21.5, and the fraction is cut
    // off.
    obj->SetAnimSpeed(50);
    obj->SetAnimTime(40);
    EXPECT_EQ(obj->GetClock(), 20);
    obj->SetAnimTime(43);
    EXPECT_EQ(obj->GetClock(), 21);
}

TEST_F(SkinRenderObjTest, ChannelSpeedZeroStandsAtTheStartPhase) {
    AnimChannelRecord stopped;
    // With no speed the elapsed time counts for nothing, so time 5000 still gives the start of
    // 300. Reversed, it is 1000 - 1 - 300 = 699.
    stopped.speed = 0;
    stopped.start = 300;
    Play(anim.Get(), 5000, stopped);
    EXPECT_EQ(obj->GetClock(), 300);
    stopped.flags = AnimChannelRecord::kReverse;
    Play(anim.Get(), 5000, stopped);
    EXPECT_EQ(obj->GetClock(), 699);
}

TEST_F(SkinRenderObjTest, OneFrameGivesThatFrameAtEveryClock) {
    Write("still.skanm",
          SkinAnimFile(SkinAnimOf(1, 1000, {"root", "tip"}, {TranslationRows(0, 0, 5), TranslationRows(0, 0, 5)})));
    QAR::RCPtr<IRenderAnim> still = GetSkinAnim("still.skanm");
    // A single frame has no second key to blend towards. The times cover both ends of the duration
    // and one far beyond it; each must give the key's 5 less the root offset of 1.
    for (uint32_t t : {0u, 1u, 499u, 999u, 123456u}) {
        Play(still.Get(), t);
        obj->UpdatePose();
        EXPECT_EQ(PaletteOf(0), TranslationRows(0, 0, 4)) << t;
    }
}

TEST_F(SkinRenderObjTest, OldTracksMapByIndexAndMissingNamesFailTheMap) {
    SkinAnimData byIndex = SkinAnimOf(1, 100, {"x", "y"}, {TranslationRows(0, 0, 7), TranslationRows(0, 0, 9)});
    byIndex.version = 2;
    Write("index.skanm", SkinAnimFile(byIndex));
    QAR::RCPtr<IRenderAnim> indexed = GetSkinAnim("index.skanm");
    Play(indexed.Get(), 0);
    ASSERT_TRUE(obj->HasBoneMap());
    // The names x and y match no bone, so only mapping by index can give bone 0 the first track.
    // The tip then takes the second, and its rise of 9 less the offset of 2 leaves 7.
    EXPECT_EQ(obj->GetMappedTrack(0), 0);
    obj->UpdatePose();
    EXPECT_EQ(PaletteOf(1), TranslationRows(0, 0, 7));  // track 1 after tip's offset
    Write("wrong.skanm",
          SkinAnimFile(SkinAnimOf(1, 100, {"root", "toe"}, {TranslationRows(0, 0, 0), TranslationRows(0, 0, 0)})));
    QAR::RCPtr<IRenderAnim> wrong = GetSkinAnim("wrong.skanm");
    TestSupport::LogCapture log;
    Play(wrong.Get(), 0);
    // There are enough tracks and root has its own, but tip has none, and one bone without a track
    // fails the whole map.
    EXPECT_FALSE(obj->HasBoneMap());
    EXPECT_NE(log.Text().find("Mesh can not use '' animation!"), std::string::npos);
}

TEST_F(SkinRenderObjTest, OtherChannelsAndKindsAreIgnored) {
    AnimChannelRecord record;
    obj->SetChannelAnim(1, &record, anim.Get(), 700, 0, 2);
    // Channel 1 was ignored, so no animation is set and the duration stays 0 until channel 0 plays
    // one.
    EXPECT_EQ(obj->GetAnimDuration(), 0);
    Play(anim.Get(), 700);
    EXPECT_EQ(obj->GetAnimDuration(), 1000);
    EXPECT_EQ(obj->GetMaxInstances(), 1);
    obj->SetMesh(nullptr);
    // Without a mesh the bones go, and the map from bones to tracks goes with them.
    EXPECT_EQ(obj->GetBoneCount(), 0);
    EXPECT_FALSE(obj->HasBoneMap());
}

}  // namespace
