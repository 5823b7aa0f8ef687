// Run-time meshes loading: the binary mesh pack's four steps over 64 packed meshes, in bytes a
// second, against reading the same three files into memory; and a 20000-vertex rigid mesh file
// loaded with its buffers, against the run-time's bare read of it plus packing its vertices.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchDevice.h"
#include "Platform/Granny/grFile.h"
#include "Platform/Granny/grWriter.h"
#include "QAR/crBytes.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reIndexBufferList.h"
#include "ZQ/Device/reVertexBufferList.h"
#include "ZQ/Mesh/reGrannyBinaryPack.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Shader/reGrannyVF.h"

namespace {

namespace fs = std::filesystem;
using namespace Granny;

// Generates a mesh pack and a rigid mesh file in a temporary folder, then times the engine loading
// them beside barer reads of the same data. OneMesh builds the file structures, Setup writes them
// out, mounts the folder as the root file system and starts the mesh module, and the benchmarks
// share that single Setup. Each engine benchmark undoes its load within the iteration, so the next
// one starts from the same state.
constexpr int kPackMeshes = 64;
constexpr int32_t kPackVertices = 2000;
constexpr int32_t kRigidVertices = 20000;

const DataTypeDefinition kMaterialType[] = {{kInt32Member, "Material index", 0}, {kEndMember, nullptr, 0}};
// The members must follow the order and types of PackedRecord, because this table is what
// describes that struct's raw memory to the writer. The kEndMember entry ends the list.
const DataTypeDefinition kPackedType[] = {{kInt32Member, "Version", 0},     {kStringMember, "Vertex format", 0},
                                          {kReal32Member, "Box", 6},        {kInt32Member, "NumVertices", 0},
                                          {kInt32Member, "NumIndices", 0}, {kEndMember, nullptr, 0}};
struct PackedRecord {
    int32_t version = 1;
    const char* format = "NUV";
    float box[6] = {-10, -10, 0, 10, 10, 20};
    int32_t numVertices = 0, numIndices = 0;
};

// One mesh of one model: plain float vertices, or the NUV packed form with its record.
struct OneMesh {
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    int32_t materialIndex = 0;
    Material material;
    // This and the arrays below point at members of the same object. A copied or moved OneMesh
    // would still point into the old one, so build it in place and keep it alive while info is in
    // use.
    const Material* materials[1] = {&material};
    VertexData data;
    TriTopology topology;
    PackedRecord record;
    Mesh mesh;
    const Mesh* meshes[1] = {&mesh};
    Model model;
    const Model* models[1] = {&model};
    FileInfo info;

    OneMesh(const char* name, int32_t count, bool packed) {
        const ZQ::GrannyVertexFormat& f = ZQ::GrannyVF_Get(uint32_t(ZQ::GrannyVF_FindByName("NUV")));
        // The packed form stays all zero bytes, since the loop below runs for float vertices
        // alone; the pack benchmark needs the right size, not a real shape.
        vertices.resize(size_t(count) * (packed ? f.packedStride : f.sourceStride));
        for (int32_t v = 0; v < count && !packed; ++v) {
            // Position, normal and texture coordinates on a grid 100 vertices wide: vertex 1234
            // lies at x = 3.4, y = 1.2, z = 1, with its normal along z.
            const float p[8] = {float(v % 100) * 0.1f, float(v / 100) * 0.1f, 1.0f, 0, 0, 1, 0.5f, 0.5f};
            std::memcpy(vertices.data() + size_t(v) * f.sourceStride, p, sizeof p);
        }
        // Three indices per vertex, wrapping at count. Indices are 16 bits wide, so count must not
        // exceed 65,536; the larger mesh here has 20,000. The list must be complete before
        // topology takes its pointer and size below.
        for (int32_t k = 0; k < count * 3; ++k) indices.push_back(uint16_t(k % count));
        material.extendedData = {kMaterialType, &materialIndex};
        data = {packed ? f.packedType : f.sourceType, count, vertices.data()};
        topology = {int32_t(indices.size()), indices.data()};
        record.numVertices = count;
        record.numIndices = int32_t(indices.size());
        mesh.primaryVertexData = &data;
        mesh.primaryTopology = &topology;
        mesh.materialBindingCount = 1;
        mesh.materialBindings = materials;
        // The extra record goes on packed meshes alone; the rigid file keeps ordinary float
        // vertices.
        if (packed) mesh.extendedData = {kPackedType, &record};
        model.meshBindingCount = 1;
        model.meshBindings = meshes;
        info.fromFileName = name;
        info.modelCount = 1;
        info.models = models;
        info.meshCount = 1;
        info.meshes = meshes;
    }
};

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::exit(1);
    std::fclose(f);
}

// Rounds the size up to a multiple of 32 with zero bytes: 33 becomes 64, while 0 and 32 stay as
// they are.
void Pad32(std::vector<uint8_t>& bytes) { bytes.resize((bytes.size() + 31) / 32 * 32, 0); }

// The device, the module, and a temporary root with the pack and the rigid file, made once.
struct Setup {
    // Declared before the two buffer lists, so it is built first and destroyed after them.
    BenchSetup::RecordingRenderDevice device;
    ZQ::VertexBufferChunkedList vertices{4 << 20};
    ZQ::IndexBufferChunkedList indices{4 << 20};
    fs::path folder;
    uint64_t packBytes = 0;
    std::vector<uint8_t> rigidFile;

    Setup() {
        // The random suffix keeps runs at the same time out of each other's folder.
        folder = fs::temp_directory_path() / ("bench_granny_pack_" + std::to_string(std::random_device()()));
        fs::create_directories(folder);
        std::vector<uint8_t> vb, ib, gr2;
        for (int m = 0; m < kPackMeshes; ++m) {
            const std::string name = "units/mesh" + std::to_string(m) + ".gr2";
            OneMesh mesh(name.c_str(), kPackVertices, true);
            // Records, vertices and indices are appended in the same mesh order, so the three
            // files stay in step.
            if (!AppendPackRecord(mesh.info, gr2)) std::exit(1);
            vb.insert(vb.end(), mesh.vertices.begin(), mesh.vertices.end());
            Pad32(vb);
            // Indices are written low byte first whatever the host order: 300 becomes 0x2C, 0x01.
            // One mesh has 6,000 indices, or 12,000 bytes, already a multiple of 32.
            for (uint16_t i : mesh.indices) ib.insert(ib.end(), {uint8_t(i & 0xFF), uint8_t(i >> 8)});
            Pad32(ib);
        }
        WriteBytes(folder / "meshes.vb.bin", vb);
        WriteBytes(folder / "meshes.ib.bin", ib);
        WriteBytes(folder / "meshes.gr2.bin", gr2);
        packBytes = vb.size() + ib.size() + gr2.size();
        OneMesh rigid("rigid.gr2", kRigidVertices, false);
        // The bytes are kept in memory as well, so the bare-read reference parses exactly what the
        // engine reads from disk.
        if (!Granny::WriteFile(rigid.info, rigidFile)) std::exit(1);
        WriteBytes(folder / "rigid.gr2", rigidFile);
        QAR::RCPtr<QAR::IFileSystem> native;
        // A non-zero result means failure here, as it does for FSReadWholeFile below.
        if (QAR::CreateNativeFS(native, folder.c_str())) std::exit(1);
        QAR::SetRootFS(native);
        ZQ::GrannyInit(vertices, indices);
    }
    ~Setup() {
        // The module was given references to both lists, so it shuts down before they are emptied.
        // The folder goes last, after the root file system has let go of it.
        ZQ::GrannyShutdown();
        vertices.ReleaseAll();
        indices.ReleaseAll();
        QAR::ReleaseRootFS();
        std::error_code ignored;
        // This overload reports failure through the error code instead of throwing, which matters
        // in a destructor.
        fs::remove_all(folder, ignored);
    }
};

Setup& TheSetup() {
    // Built on the first call, which the benchmarks make before their timed loops, and destroyed
    // at program exit.
    static Setup setup;
    return setup;
}

void BM_PackLoad(benchmark::State& state) {
    Setup& s = TheSetup();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZQ::GrannyBinaryPack::InitMeshes());
        benchmark::DoNotOptimize(ZQ::GrannyBinaryPack::LoadMeshes());
        ZQ::GrannyBinaryPack::FinishMeshes();
        // The count is checked before Release, while the meshes are still held; a partial load
        // shows up as a number other than 64.
        if (ZQ::GrannyBinaryPack::MeshCount() != size_t(kPackMeshes)) state.SkipWithError("the pack did not load");
        ZQ::GrannyBinaryPack::Release();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.packBytes));
}
BENCHMARK(BM_PackLoad)->Unit(benchmark::kMillisecond);

// The reference: the three files read into memory, nothing else.
void BM_ReadPackFilesReference(benchmark::State& state) {
    // Needed even though no file is opened through it: the first call creates the files and mounts
    // the root that the reads below depend on.
    Setup& s = TheSetup();
    std::vector<uint8_t> bytes;
    for (auto _ : state)
        for (const char* name : {"meshes.vb.bin", "meshes.ib.bin", "meshes.gr2.bin"}) {
            if (QAR::FSReadWholeFile(name, bytes)) state.SkipWithError("a pack file did not read");
            benchmark::DoNotOptimize(bytes.data());
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.packBytes));
}
BENCHMARK(BM_ReadPackFilesReference)->Unit(benchmark::kMillisecond);

void BM_LoadFileRigid(benchmark::State& state) {
    Setup& s = TheSetup();
    for (auto _ : state) {
        QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
        // The temporary returned by OpenGrannyFile lives until the whole condition is evaluated,
        // so the raw pointer stays valid throughout LoadFile. Opening the file is part of the
        // measured time.
        if (!mesh->LoadFile(ZQ::OpenGrannyFile("rigid.gr2").Get(), "rigid.gr2", ZQ::GrannyLoad::GpuBuffers, 1))
            state.SkipWithError("the mesh did not load");
        state.PauseTiming();
        // The mesh is dropped before the lists are emptied, so it does not outlive the buffers it
        // was loaded into.
        mesh = nullptr;
        s.vertices.ReleaseAll();  // the chunked lists never take ranges back
        s.indices.ReleaseAll();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRigidVertices);
}
BENCHMARK(BM_LoadFileRigid)->Unit(benchmark::kMillisecond);

// The reference: the run-time reads the same file from memory and its vertices are packed.
void BM_BareReadAndPackReference(benchmark::State& state) {
    Setup& s = TheSetup();
    struct Memory {
        FileReader record;
        const std::vector<uint8_t>* bytes;
    } memory{{}, &s.rigidFile};
    // The callback captures nothing, so it finds the byte array through this pointer back to the
    // enclosing struct, which must stay in place while the reader is used.
    memory.record.user = &memory;
    memory.record.read = [](FileReader* r, uint32_t at, uint32_t count, void* out) -> int32_t {
        const auto& b = *static_cast<Memory*>(r->user)->bytes;
        // Testing at first keeps the unsigned subtraction from wrapping. A read past the end gives
        // 0, not a part: with 100 bytes, 20 from position 90 fails because just 10 remain.
        if (at > b.size() || count > b.size() - at) return 0;
        std::memcpy(out, b.data() + at, count);
        return int32_t(count);
    };
    const uint32_t nuv = uint32_t(ZQ::GrannyVF_FindByName("NUV"));
    // Allocated once outside the loop, so the timing covers reading and packing but not this
    // buffer.
    std::vector<uint8_t> packed(size_t(kRigidVertices) * ZQ::GrannyVF_Get(nuv).packedStride);
    const float offset[3] = {0, 0, 0};
    for (auto _ : state) {
        File* file = GrannyReadEntireFileFromReader(&memory.record);
        const FileInfo* info = GrannyGetFileInfo(file);
        if (!info) state.SkipWithError("the file did not read");
        else
            ZQ::GrannyVF_PackVertices(nuv, packed.data(), info->meshes[0]->primaryVertexData->vertices,
                                      kRigidVertices, offset, 1000.0f, 1, 0);
        benchmark::DoNotOptimize(packed.data());
        // Freed after packing, because the source vertices are reached through the file's own
        // info.
        GrannyFreeFile(file);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRigidVertices);
}
BENCHMARK(BM_BareReadAndPackReference)->Unit(benchmark::kMillisecond);

}  // namespace
