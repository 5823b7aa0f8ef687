// Animated run-time meshes. UpdatePose of a 60-bone object with one and with two channels playing
// (controls weighed, sampled, skinning matrices of its binding) against the run-time's bare
// sampling of the same instance plus the 60 skinning products; the bone uploads of 500 skinned
// ops in a frame against writing the same rows into a plain array. Items are bones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchShaders.h"
#include "Platform/Granny/grControl.h"
#include "Platform/Granny/grFile.h"
#include "Platform/Granny/grMath.h"
#include "Platform/Granny/grObject.h"
#include "Platform/Granny/grWriter.h"
#include "QAR/memBlock.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Mesh/reGrannyRenderObj_AnimEx.h"
#include "ZQ/Mesh/reGrannyRenderOp.h"
#include "ZQ/Shader/reGrannyVF.h"
#include "ZQ/Shader/reShaderParams.h"

using namespace Granny;

namespace {

// Times skeletal posing and bone uploads on one hand-made rig, counting bones everywhere so that
// the figures compare. A Rig fills in the model, mesh and animation structures; its bytes pass
// through the writer and come back through the loaders as the mesh and animation that the render
// objects play. The bare reference skips that round trip and instantiates the Rig's model
// directly. Setup stays outside the timed loops, and each posing loop moves its clock before it
// samples.
constexpr int32_t kBones = 60;
constexpr int32_t kKeys = 30;
constexpr int32_t kObjects = 500;

struct MaterialExt {
    int32_t materialIndex = 0, wind = 0, maxBonesPerVertex = 4;
};
// Describes MaterialExt member by member in declaration order, with no offsets, so a field added
// or moved in the struct has to be added or moved here too.
const DataTypeDefinition kMaterialExtType[] = {{kInt32Member, "Material index", 0},
                                               {kInt32Member, "Wind", 0},
                                               {kInt32Member, "MaxBonesPerVertex", 0},
                                               {kEndMember, nullptr, 0}};

// A 60-bone chain with a skinned three-vertex mesh bound to every bone, and an animation of 30
// keys per bone; written to a file and read back as the engine reads its files.
struct Rig {
    // Owns the characters that bones, slots and tracks point to. The constructor sizes this vector
    // once and never grows it, so the pointers hold; a copied Rig would still point into the one
    // it was copied from.
    std::vector<std::string> names;
    std::vector<Bone> bones;
    std::vector<BoneBinding> slots;
    Skeleton skeleton;
    std::vector<uint8_t> vertices;
    VertexData vertexData;
    uint16_t indices[3] = {0, 1, 2};
    TriTopology topology{3, indices};
    MaterialExt ext;
    Material material;
    const Material* materials[1] = {&material};
    Mesh mesh;
    const Mesh* meshes[1] = {&mesh};
    Model model;
    const Model* models[1] = {&model};
    std::vector<float> times, positions, turns;
    std::vector<TransformTrack> tracks;
    TrackGroup group;
    const TrackGroup* groups[1] = {&group};
    Animation animation;
    const Animation* animations[1] = {&animation};
    FileInfo info;

    Rig() : names(kBones), bones(kBones), slots(kBones), tracks(kBones) {
        for (int32_t b = 0; b < kBones; ++b) {
            names[size_t(b)] = "bone" + std::to_string(b);
            bones[size_t(b)].name = names[size_t(b)].c_str();
            // Bone 0 gets parent -1 and is the root; every later bone hangs on the one before it,
            // so parents come before their children in the array.
            bones[size_t(b)].parentIndex = b - 1;
            bones[size_t(b)].localTransform.position[1] = 0.1f;
            slots[size_t(b)].boneName = names[size_t(b)].c_str();
        }
        BuildInverseWorldMatrices(bones.data(), kBones);
        skeleton = {"rig", kBones, bones.data()};
        const ZQ::GrannyVertexFormat& f = ZQ::GrannyVF_Get(uint32_t(ZQ::GrannyVF_FindByName("SKINNUVS")));
        const uint32_t stride = uint32_t(GrannyGetTotalObjectSize(f.sourceType));
        vertices.assign(3 * stride, 0);
        // All bytes are zero but the first of each vertex, which holds 0, 1 or 2, so no two
        // vertices are the same.
        for (uint32_t v = 0; v < 3; ++v) vertices[v * stride] = uint8_t(v);
        vertexData = {f.sourceType, 3, vertices.data()};
        material.extendedData = {kMaterialExtType, &ext};
        mesh = Mesh{"body", &vertexData, &topology, 1, materials, kBones, slots.data(), {}};
        model.name = "rig";
        model.skeleton = &skeleton;
        model.meshBindingCount = 1;
        model.meshBindings = meshes;
        // Times run from 0 to 29/30. Each turn is a quaternion about z, of unit length because it
        // holds the sine and cosine of the same a: key 29 has a = 1.45, a rotation of 2.9 radians.
        for (int32_t k = 0; k < kKeys; ++k) {
            times.push_back(float(k) / kKeys);
            const float a = 0.05f * float(k);
            positions.insert(positions.end(), {0, 0.1f, 0.01f * float(k)});
            turns.insert(turns.end(), {0, 0, std::sin(a), std::cos(a)});
        }
        for (int32_t b = 0; b < kBones; ++b) {
            tracks[size_t(b)].name = bones[size_t(b)].name;
            // All 60 tracks share the same three key arrays. Their addresses may be taken only
            // now, since the push_back and insert calls above can move the storage.
            tracks[size_t(b)].position = {kKeys, times.data(), positions.data()};
            tracks[size_t(b)].orientation = {kKeys, times.data(), turns.data()};
        }
        group.name = "rig";
        group.transformTrackCount = kBones;
        group.transformTracks = tracks.data();
        animation = {"walk", 1.0f, 1, groups};
        info = FileInfo{"rig.gr2", 1, models, 1, meshes, 1, animations};
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        if (!WriteFile(info, out)) std::exit(1);
        return out;
    }
};

QAR::RCPtr<ZQ::GrannyMesh> LoadRigMesh(const Rig& rig) {
    const std::vector<uint8_t> bytes = rig.Bytes();
    QAR::RCPtr<QAR::CMemBlock> block(new QAR::CMemBlock(256));
    // SetSize and Write report failure with a non-zero result, the opposite of LoadFile below,
    // which returns true on success.
    if (block->SetSize(uint32_t(bytes.size())) || block->Write(0, bytes.data(), uint32_t(bytes.size()))) std::exit(1);
    QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
    if (!mesh->LoadFile(block.Get(), "rig.gr2", ZQ::GrannyLoad::CpuCopies, 1)) std::exit(1);
    return mesh;
}

// The animation used in place: the bytes must outlive it.
QAR::RCPtr<ZQ::GrannyAnim> LoadRigAnim(const std::vector<uint8_t>& bytes) {
    QAR::RCPtr<ZQ::GrannyAnim> anim(new ZQ::GrannyAnim());
    if (!anim->LoadInplace(bytes.data(), uint32_t(bytes.size()))) std::exit(1);
    return anim;
}

void UpdatePose(benchmark::State& state, int channels) {
    static const Rig rig;
    QAR::RCPtr<ZQ::GrannyMesh> mesh = LoadRigMesh(rig);
    // Declared before anim and obj, so it is destroyed after them: the animation reads these bytes
    // in place.
    const std::vector<uint8_t> bytes = rig.Bytes();
    QAR::RCPtr<ZQ::GrannyAnim> anim = LoadRigAnim(bytes);
    ZQ::GrannyRenderObj obj;
    obj.SetMesh(mesh.Get());
    for (int c = 0; c < channels; ++c) {
        ZQ::AnimChannelRecord r;
        // Each channel gets its own state number and the same weight, so with two channels neither
        // outweighs the other; BareSampling does the same with 0.5 per control.
        r.state = c;
        r.weight = 50;
        obj.SetChannelAnim(c, &r, anim.Get(), 0, 0, 1);
    }
    uint32_t t = 0;
    for (auto _ : state) {
        // A new time for each iteration, so no two poses in a row are sampled at the same moment;
        // the step of 16 matches the 0.016 of the reference clock.
        obj.SetAnimTime(t += 16);
        obj.UpdatePose();
        benchmark::DoNotOptimize(obj.GetSkinningMatrices());
    }
    state.SetItemsProcessed(state.iterations() * kBones);
}
void BM_GrannyUpdatePose_OneChannel(benchmark::State& state) { UpdatePose(state, 1); }
void BM_GrannyUpdatePose_TwoChannels(benchmark::State& state) { UpdatePose(state, 2); }
BENCHMARK(BM_GrannyUpdatePose_OneChannel);
BENCHMARK(BM_GrannyUpdatePose_TwoChannels);

// The reference: the run-time samples the same instance and the 60 skinning products follow.
void BareSampling(benchmark::State& state, int controls) {
    static const Rig rig;
    ModelInstance* instance = GrannyInstantiateModel(&rig.model);
    std::vector<Control*> list;
    for (int c = 0; c < controls; ++c) {
        ControlledAnimationBuilder* b = GrannyBeginControlledAnimation(0, &rig.animation);
        GrannySetTrackGroupTarget(b, 0, instance);
        Control* control = GrannyEndControlledAnimation(b);
        // Zero loops without end in Granny. The clock passes the animation's one second after 63
        // steps of 0.016, and the control has to go on contributing after that.
        GrannySetControlLoopCount(control, 0);
        GrannySetControlWeight(control, 0.5f);
        list.push_back(control);
    }
    LocalPose* local = GrannyNewLocalPose(kMaxBones);
    // Made without a composite buffer, so the run-time delivers world matrices only and the
    // skinning products are left to the loop below.
    WorldPose* world = GrannyNewWorldPoseNoComposite(kBones);
    std::vector<float> matrices(size_t(kBones) * 16);
    float t = 0;
    for (auto _ : state) {
        GrannySetModelClock(instance, t += 0.016f);
        GrannySampleModelAnimationsAccelerated(instance, kBones, nullptr, local, world);
        const float* w = GrannyGetWorldPose4x4Array(world);
        // Inverse rest matrix times current world matrix gives the skinning matrix. Matrices lie
        // 16 floats apart, so bone 2 is read at w + 32 and written at matrices[32].
        for (int32_t b = 0; b < kBones; ++b)
            Multiply4x4(rig.bones[size_t(b)].inverseWorld4x4, w + b * 16, &matrices[size_t(b) * 16]);
        benchmark::DoNotOptimize(matrices.data());
    }
    state.SetItemsProcessed(state.iterations() * kBones);
    for (Control* c : list) GrannyFreeControl(c);
    GrannyFreeWorldPose(world);
    GrannyFreeLocalPose(local);
    GrannyFreeModelInstance(instance);
}
void BM_GrannyBareSampling_OneControl(benchmark::State& state) { BareSampling(state, 1); }
void BM_GrannyBareSampling_TwoControls(benchmark::State& state) { BareSampling(state, 2); }
BENCHMARK(BM_GrannyBareSampling_OneControl);
BENCHMARK(BM_GrannyBareSampling_TwoControls);

// 500 skinned objects' draws: each op gathers its 60 bones and uploads them with its object values.
void BM_GrannyOpUploads(benchmark::State& state) {
    static const Rig rig;
    BenchShaders::ShaderWorld world;
    ZQ::ShaderParams block;
    // The block is a local made current through a pointer, so the pointer is cleared at the end,
    // before the block goes out of scope.
    ZQ::SetCurrentShaderParams(&block);
    // Skeleton holds 180 float4 rows: 60 bones of three rows each.
    world.Write("shaders/g.fx", "float4 Skeleton[180];\nfloat4 UnpackCoef;\nfloat4x4 World;\ntechnique T { pass P { } }\n");
    QAR::RCPtr<ZQ::Shader> shader(new ZQ::Shader);
    if (!shader->CompileFromSource("shaders/g.fx", 0, ZQ::ShaderDesc{})) std::exit(1);
    QAR::RCPtr<ZQ::GrannyMesh> mesh = LoadRigMesh(rig);
    const std::vector<uint8_t> bytes = rig.Bytes();
    QAR::RCPtr<ZQ::GrannyAnim> anim = LoadRigAnim(bytes);
    std::vector<std::unique_ptr<ZQ::GrannyRenderObj>> objects;
    for (int i = 0; i < kObjects; ++i) {
        objects.push_back(std::make_unique<ZQ::GrannyRenderObj>());
        objects.back()->SetMesh(mesh.Get());
        objects.back()->GetTransform().SetPosition(float(i), 0, 0);
        ZQ::AnimChannelRecord r;
        r.state = 0;
        objects.back()->SetChannelAnim(0, &r, anim.Get(), 0, 0, 1);
        // Each object has its own time and position, and its pose is worked out here, before the
        // timed loop, so that the loop does only the renders.
        objects.back()->SetAnimTime(uint32_t(i));
        objects.back()->UpdatePose();
    }
    for (auto _ : state)
        for (const auto& o : objects) o->GetOp(0)->Render(shader.Get(), 0, 0);
    state.SetItemsProcessed(state.iterations() * kObjects * kBones);
    objects.clear();
    shader = nullptr;
    ZQ::SetCurrentShaderParams(nullptr);
}
BENCHMARK(BM_GrannyOpUploads);

// The reference: the same rows written into a plain array.
void BM_GrannyPlainRows(benchmark::State& state) {
    std::vector<float> source(size_t(kObjects) * kBones * 12, 0.5f);
    // Room for one object: 60 bones of 12 floats, 720 in all. Each of the 500 copies reads a fresh
    // stretch of source and overwrites the same 2,880 bytes.
    std::vector<float> rows(size_t(kBones) * 12);
    for (auto _ : state)
        for (int i = 0; i < kObjects; ++i) {
            std::memcpy(rows.data(), &source[size_t(i) * kBones * 12], rows.size() * sizeof(float));
            benchmark::DoNotOptimize(rows.data());
        }
    state.SetItemsProcessed(state.iterations() * kObjects * kBones);
}
BENCHMARK(BM_GrannyPlainRows);

}  // namespace
