// The file reader and writer: round trips, damaged files refused, reads through the caller's
// reader, pack records decoded in place at any alignment, and two threads reading at once.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "GrannyTestFiles.h"
#include "Platform/Granny/grFormat.h"
#include "Platform/Granny/grObject.h"
#include "Platform/Granny/grStats.h"
#include "QAR/crBytes.h"

using namespace GrannyTest;

namespace {

// Checks a decoded chain file against the description it was written from.
void ExpectChain(const FileInfo& got, const ChainFile& want) {
    // The ASSERT macros return from this helper only, so after a mismatch the caller still runs on
    // to its own free call. The counts are asserted before the arrays behind them are indexed.
    EXPECT_STREQ(got.fromFileName, "units/chain.gr2");
    ASSERT_EQ(got.modelCount, 1);
    ASSERT_EQ(got.meshCount, 1);
    ASSERT_EQ(got.animationCount, 1);
    const Model& model = *got.models[0];
    EXPECT_STREQ(model.name, "Chain");
    ASSERT_EQ(model.meshBindingCount, 1);
    EXPECT_EQ(model.meshBindings[0], got.meshes[0]);  // one mesh, referenced twice, decoded once
    const Skeleton& s = *model.skeleton;
    ASSERT_EQ(s.boneCount, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(s.bones[i].name, want.bones[i].name);
        // The bones form a single chain, each hanging from the one before it: the root's parent is
        // -1, then 0, then 1.
        EXPECT_EQ(s.bones[i].parentIndex, i - 1);
        // 64 bytes are the 16 floats of the matrix. Comparing them bit for bit means the round
        // trip may not recompute or round them.
        EXPECT_EQ(std::memcmp(s.bones[i].inverseWorld4x4, want.bones[i].inverseWorld4x4, 64), 0);
    }
    const Mesh& mesh = *got.meshes[0];
    EXPECT_STREQ(mesh.name, "body");
    ASSERT_EQ(mesh.primaryVertexData->vertexCount, 4);
    EXPECT_EQ(GrannyGetTotalObjectSize(mesh.primaryVertexData->vertexType), 32);
    EXPECT_EQ(std::memcmp(mesh.primaryVertexData->vertices, want.vertices, sizeof want.vertices), 0);
    ASSERT_EQ(mesh.primaryTopology->indexCount, 6);
    EXPECT_EQ(std::memcmp(mesh.primaryTopology->indices16, want.indices, sizeof want.indices), 0);
    ASSERT_EQ(mesh.boneBindingCount, 2);
    // The name keeps the capital it was written with; the reader does not fold case.
    EXPECT_STREQ(mesh.boneBindings[1].boneName, "Root");
    EXPECT_EQ(mesh.extendedData.object, nullptr);
    ASSERT_EQ(mesh.materialBindingCount, 1);
    // The object is read through a plain cast, with no conversion by member name, so the layout of
    // MaterialData has to agree with the one the decoder builds from the stored type.
    const MaterialData* m = static_cast<const MaterialData*>(mesh.materialBindings[0]->extendedData.object);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->materialIndex, 7);
    EXPECT_STREQ(m->shader, "shaders/zq/MeshShader.fx");
    EXPECT_EQ(m->wind, 2.5f);
    const Animation& a = *got.animations[0];
    EXPECT_STREQ(a.name, "walk");
    EXPECT_EQ(a.duration, 2.0f);
    ASSERT_EQ(a.trackGroupCount, 1);
    EXPECT_EQ(a.trackGroups[0]->initialPlacement.position[2], 5.0f);
    ASSERT_EQ(a.trackGroups[0]->transformTrackCount, 2);
    const TransformTrack& mid = a.trackGroups[0]->transformTracks[1];
    EXPECT_STREQ(mid.name, "MID");
    EXPECT_EQ(mid.position.keyCount, 0);
    ASSERT_EQ(mid.orientation.keyCount, 2);
    // Each orientation key holds four floats, so index 7 is the last component of the second key
    // (4 * 1 + 3). For a quarter turn it is cos 45 degrees.
    EXPECT_NEAR(mid.orientation.values[7], 0.70710678f, 1e-6);
}

TEST(GrannyFile, WholeFileRoundTrip) {
    ChainFile chain;
    const std::vector<uint8_t> bytes = Write(chain.info);
    MemoryReader reader(bytes);
    File* file = GrannyReadEntireFileFromReader(&reader.record);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(reader.closed);  // closing is the caller's
    // The FileInfo is reached through the file and is checked before the file is freed.
    ExpectChain(*GrannyGetFileInfo(file), chain);
    GrannyFreeFile(file);
    // The same description writes the same bytes.
    EXPECT_EQ(Write(chain.info), bytes);
}

// A pack record's blob starts 4 bytes into its block, so it is decoded at any alignment.
TEST(GrannyFile, PackRecordsDecodeInPlace) {
    ChainFile chain;
    std::vector<uint8_t> pack;
    ASSERT_TRUE(AppendPackRecord(chain.info, pack));
    ASSERT_TRUE(AppendPackRecord(chain.info, pack));
    // The length in front of a record counts the blob alone and not its own 4 bytes, hence the + 4
    // wherever records are stepped over.
    const uint32_t first = QAR::LoadLE32(pack.data());
    // Two equal records and nothing else. This must hold before the loop, which takes the second
    // record to start at first + 4.
    ASSERT_EQ(pack.size(), 2 * (size_t(first) + 4));
    for (size_t at : {size_t(0), size_t(first) + 4}) {
        const uint8_t* data = pack.data() + at + 4;
        // The blob's start is passed twice, as the data and as the base. The checks after the loop
        // show that a base 4 bytes further on gives null.
        const FileInfo* info = GrannyRebasePointers(GrannyFileInfoType, data, QAR::LoadLE32(pack.data() + at), data, true);
        ASSERT_NE(info, nullptr);
        ExpectChain(*info, chain);
        // Only what the decoding returned is released here; the blob's bytes belong to the pack
        // vector.
        GrannyFreeFileInfo(info);
    }
    const uint8_t* data = pack.data() + 4;
    // One byte less than the size held in the blob's own header: the two have to agree.
    EXPECT_EQ(GrannyRebasePointers(GrannyFileInfoType, data, first - 1, data, true), nullptr);
    EXPECT_EQ(GrannyRebasePointers(GrannyFileInfoType, data, first, data + 4, true), nullptr);
    EXPECT_EQ(GrannyRebasePointers(nullptr, data, first, data, true), nullptr);
}

TEST(GrannyFile, ShortOrFailedReadsGiveNull) {
    ChainFile chain;
    const std::vector<uint8_t> bytes = Write(chain.info);
    MemoryReader shortReader(bytes);
    shortReader.shortBy = 1;
    EXPECT_EQ(GrannyReadEntireFileFromReader(&shortReader.record), nullptr);
    MemoryReader failing(bytes);
    failing.fail = true;
    EXPECT_EQ(GrannyReadEntireFileFromReader(&failing.record), nullptr);
    // The header promises more than the reader holds.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
    EXPECT_EQ(ReadBytes(cut), nullptr);
    EXPECT_EQ(GrannyReadEntireFileFromReader(nullptr), nullptr);
}

// Patches applied to a good blob: offsets of the header and of the file-info record.
struct Damage {
    const char* name;
    // The vector comes by reference, so a patch can shorten or empty it as well as overwrite
    // bytes.
    std::function<void(std::vector<uint8_t>&)> apply;
};

// The header is four 4-byte fields: magic at 0, version at 4, total size at 8, and the file info's
// offset at 12. These helpers follow offsets without checking them, so they need a blob whose
// offsets on that path are still intact.
uint32_t FileInfoOffset(const std::vector<uint8_t>& b) { return QAR::LoadLE32(b.data() + 12); }
// The first mesh record and its vertex type description.
uint32_t MeshOffset(const std::vector<uint8_t>& b) {
    // Two steps: the file info holds at + 16 the offset of the array of mesh references, and the
    // first entry of that array is the offset of the mesh record.
    return QAR::LoadLE32(b.data() + QAR::LoadLE32(b.data() + FileInfoOffset(b) + 16));
}
uint32_t VertexTypeOffset(const std::vector<uint8_t>& b) { return QAR::LoadLE32(b.data() + MeshOffset(b) + 4); }

TEST(GrannyFile, DamagedBytesAreRefused) {
    ChainFile chain;
    const std::vector<uint8_t> good = Write(chain.info);
    const uint32_t size = uint32_t(good.size());
    // Several values aim at one particular check. "body cut" also rewrites the size field, so the
    // sizes agree and something else has to refuse it. A model count of 0x40000000 times 4 bytes a
    // reference is 2^32, which is 0 in 32 bits. "text without an end" points the name at the last
    // byte and makes that byte nonzero. An index offset of size - 4 leaves 4 bytes for six 16-bit
    // indices, which need 12.
    const Damage cases[] = {
        {"empty", [](auto& b) { b.clear(); }},
        {"header cut", [](auto& b) { b.resize(15); }},
        {"body cut", [&](auto& b) { b.resize(size / 2); QAR::StoreLE32(b.data() + 8, size / 2); }},
        {"magic", [](auto& b) { b[0] = 'X'; }},
        {"version", [](auto& b) { QAR::StoreLE32(b.data() + 4, 2); }},
        {"size below header", [](auto& b) { QAR::StoreLE32(b.data() + 8, 8); }},
        {"no file info", [](auto& b) { QAR::StoreLE32(b.data() + 12, 0); }},
        {"file info past the end", [&](auto& b) { QAR::StoreLE32(b.data() + 12, size - 8); }},
        {"name offset past the end", [&](auto& b) { QAR::StoreLE32(b.data() + FileInfoOffset(b), size + 100); }},
        {"text without an end", [&](auto& b) { QAR::StoreLE32(b.data() + FileInfoOffset(b), size - 1); b.back() = 'x'; }},
        {"model count too large", [](auto& b) { QAR::StoreLE32(b.data() + FileInfoOffset(b) + 4, 0x40000000); }},
        {"model count negative", [](auto& b) { QAR::StoreLE32(b.data() + FileInfoOffset(b) + 4, 0x80000000); }},
        {"models offset stray", [&](auto& b) { QAR::StoreLE32(b.data() + FileInfoOffset(b) + 8, size - 2); }},
        {"model reference stray", [&](auto& b) {
             // The array of references stays where it is and only its first entry goes bad.
             // 0xFFFFFFF0 is 16 below 2^32, so a 32-bit sum of offset and length can wrap round to
             // a small number.
             const uint32_t models = QAR::LoadLE32(b.data() + FileInfoOffset(b) + 8);
             QAR::StoreLE32(b.data() + models, 0xFFFFFFF0u);
         }},
        {"animations offset 0 with a count", [](auto& b) { QAR::StoreLE32(b.data() + FileInfoOffset(b) + 24, 0); }},
        {"unknown member code", [](auto& b) { QAR::StoreLE32(b.data() + VertexTypeOffset(b), 11); }},
        {"member width too large", [](auto& b) { QAR::StoreLE32(b.data() + VertexTypeOffset(b) + 8, 0x7FFFFFFF); }},
        {"member width negative", [](auto& b) { QAR::StoreLE32(b.data() + VertexTypeOffset(b) + 8, 0xFFFFFFFF); }},
        {"vertex count past the bytes", [](auto& b) { QAR::StoreLE32(b.data() + MeshOffset(b) + 8, 0x01000000); }},
        {"index offset stray", [&](auto& b) { QAR::StoreLE32(b.data() + MeshOffset(b) + 20, size - 4); }},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        // Each case patches a fresh copy, so damage does not add up from one case to the next.
        std::vector<uint8_t> bytes = good;
        d.apply(bytes);
        EXPECT_EQ(ReadBytes(bytes), nullptr);
        // Both ways in must refuse the same bytes. The empty case is left out here because an
        // empty vector's data() may be null.
        if (!bytes.empty()) {
            EXPECT_EQ(GrannyRebasePointers(GrannyFileInfoType, bytes.data(), uint32_t(bytes.size()), bytes.data(), true),
                      nullptr);
        }
    }
}

// Descriptions the writer stores as given but the reader refuses.
TEST(GrannyFile, UnsoundRecordsAreRefused) {
    // The list holds nothing but its end marker, so a vertex would have no size.
    const DataTypeDefinition noMembers[] = {{kEndMember, nullptr, 0}};
    static Bone many[513];
    const struct {
        const char* name;
        std::function<void(ChainFile&)> change;
    } cases[] = {
        {"parent after its bone", [](ChainFile& c) { c.bones[1].parentIndex = 2; }},
        {"parent of itself", [](ChainFile& c) { c.bones[0].parentIndex = 0; }},
        {"parent below -1", [](ChainFile& c) { c.bones[0].parentIndex = -2; }},
        {"513 bones", [](ChainFile& c) { c.skeleton = {"big", 513, many}; }},
        {"negative duration", [](ChainFile& c) { c.animation.duration = -1; }},
        {"duration not finite", [](ChainFile& c) { c.animation.duration = INFINITY; }},
        {"key times going back", [](ChainFile& c) { c.midTimes[1] = -1; }},
        {"key value not finite", [](ChainFile& c) { c.rootPositions[4] = NAN; }},
        {"vertex type of nothing", [&](ChainFile& c) { c.vertexData.vertexType = noMembers; }},
        {"bone transform not finite", [](ChainFile& c) { c.bones[2].localTransform.scaleShear[4] = NAN; }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new chain for each case. The change is made before writing, and chain.info leads to
        // the altered members, so it reaches the bytes.
        ChainFile chain;
        test.change(chain);
        EXPECT_EQ(ReadBytes(Write(chain.info)), nullptr);
    }
    // 512 bones are held.
    static Bone most[512];
    // These bones are default ones, as in the 513 case, so the refusal there comes from the count
    // and not from the bones.
    ChainFile chain;
    chain.skeleton = {"big", 512, most};
    File* file = ReadBytes(Write(chain.info));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(GrannyGetFileInfo(file)->models[0]->skeleton->boneCount, 512);
    GrannyFreeFile(file);
}

TEST(GrannyFile, ZeroRotationReadsAsIdentityAndOthersAsUnit) {
    ChainFile chain;
    float* q = chain.bones[1].localTransform.orientation;
    q[0] = q[1] = q[2] = q[3] = 0;
    float* q2 = chain.bones[2].localTransform.orientation;
    // With z = 2 and w = 0 the length is 2, and dividing by it gives exactly 1, so the check below
    // can compare for equality.
    q2[2] = 2;
    q2[3] = 0;
    File* file = ReadBytes(Write(chain.info));
    ASSERT_NE(file, nullptr);
    const Bone* bones = GrannyGetFileInfo(file)->models[0]->skeleton->bones;
    EXPECT_EQ(bones[1].localTransform.orientation[3], 1.0f);
    EXPECT_EQ(bones[2].localTransform.orientation[2], 1.0f);
    GrannyFreeFile(file);
}

TEST(GrannyFile, TwoThreadsReadAtOnce) {
    ChainFile chain;
    const std::vector<uint8_t> bytes = Write(chain.info);
    // Both threads add to this counter, so it is atomic. A failed read just leaves it short, and
    // one check after the joins covers both threads.
    std::atomic<int> good{0};
    auto work = [&] {
        for (int i = 0; i < 20; ++i) {
            MemoryReader reader(bytes);  // each thread reads through its own record
            File* file = GrannyReadEntireFileFromReader(&reader.record);
            if (file && GrannyGetFileInfo(file)->models[0]->skeleton->boneCount == 3) ++good;
            GrannyFreeFile(file);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Two threads of 20 reads each.
    EXPECT_EQ(good.load(), 40);
}

TEST(GrannyFile, WriterRefusesCountsWithoutArrays) {
    ChainFile chain;
    // The count of bone bindings stays at 2 while the array is gone.
    chain.mesh.boneBindings = nullptr;
    // Two bytes are already in the buffer. A refused write must leave its size at 2, so a pack
    // being built up does not end in half a record.
    std::vector<uint8_t> out = {1, 2};
    EXPECT_FALSE(WriteFile(chain.info, out));
    EXPECT_EQ(out.size(), 2u);
    ChainFile other;
    other.vertexData.vertexType = nullptr;
    EXPECT_FALSE(WriteFile(other.info, out));
    EXPECT_FALSE(AppendPackRecord(other.info, out));
    EXPECT_EQ(out.size(), 2u);
}

}  // namespace

namespace {

// A file of `meshes` references to empty mesh records laid `stride` bytes apart in a run of zeros:
// at stride 48 each record has bytes of its own, at stride 1 each shares all but one with the next.
std::vector<uint8_t> EmptyMeshesFile(uint32_t meshes, uint32_t stride) {
    constexpr uint32_t kInfo = Format::kHeaderSize, kRefs = kInfo + Format::kFileInfoSize;
    const uint32_t records = kRefs + 4 * meshes;
    // The extra record's length at the end gives the last record room at any stride. At stride 1
    // it starts at records + meshes - 1 and still ends inside the file.
    const uint32_t size = records + meshes * stride + Format::kMeshSize;
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), Format::kMagic, 4);
    QAR::StoreLE32(&b[4], Format::kVersion);
    QAR::StoreLE32(&b[8], size);
    QAR::StoreLE32(&b[12], kInfo);
    QAR::StoreLE32(&b[kInfo + 12], meshes);  // name, models (count, offset), meshes (count, offset)
    QAR::StoreLE32(&b[kInfo + 16], kRefs);
    // Even at stride 1 the offsets all differ, so decoding once per offset does not merge the
    // records.
    for (uint32_t i = 0; i < meshes; ++i) QAR::StoreLE32(&b[kRefs + 4 * i], records + i * stride);
    return b;
}

}  // namespace

// Records decoded once per offset are charged as memory: a file of many references to distinct
// records that share their bytes would decode into hundreds of times its size, and is refused.
TEST(GrannyFile, DecodedRecordsAreChargedAgainstTheFileSize) {
    // The same count as the first refused file below, so it is the sharing of bytes and not the
    // number of meshes that gets a file refused. Here a mesh costs 4 + 48 = 52 bytes of file; at
    // stride 1 it costs 4 + 1 = 5.
    File* honest = ReadBytes(EmptyMeshesFile(2000, Format::kMeshSize));
    ASSERT_NE(honest, nullptr);
    EXPECT_EQ(GrannyGetFileInfo(honest)->meshCount, 2000);
    EXPECT_NE(GrannyGetFileInfo(honest)->meshes[0], GrannyGetFileInfo(honest)->meshes[1]);
    GrannyFreeFile(honest);
    // The snapshot is freed before returning, so measuring leaves nothing of its own behind.
    const auto heldBytes = [] {
        Stats* stats = GrannyCaptureCurrentStats(0);
        const int64_t bytes = stats->allocatedBytes;
        GrannyFreeStats(stats);
        return bytes;
    };
    // Taken after the honest file is freed, so the baseline does not include its blocks.
    const int64_t before = heldBytes();
    for (uint32_t meshes : {2000u, 200000u}) {
        const std::vector<uint8_t> amplifying = EmptyMeshesFile(meshes, 1);
        EXPECT_EQ(ReadBytes(amplifying), nullptr) << meshes;
        EXPECT_EQ(heldBytes(), before) << "the refused file's blocks are given back";
    }
}
