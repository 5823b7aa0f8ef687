// The uploads of a draw on an effect declaring every value the engine knows: SetObjectParams and
// CommitChanges of one object, and 32 AddInstanceTransform with their FlushInstances, each against
// writing the same values into plain arrays (the least any upload does). Items are draws.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "BenchShaders.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Texture/txTexture.h"

namespace {

using D3D9::Matrix;
using D3D9::Vec4;

// Every matrix, float, vector, texture and remap a shader resolves, and two per-object values.
std::string FullEffect() {
    std::string s;
    for (const char* m : ZQ::kShaderMatrixNames) s += std::string("float4x4 ") + m + ";\n";
    for (const char* f : ZQ::kShaderFloatNames) s += std::string("float ") + f + ";\n";
    for (const char* v : ZQ::kShaderVectorNames) s += std::string("float4 ") + v + ";\n";
    for (const char* t : {"Diffuse", "Normal", "Gloss", "Colorization", "EnvMask", "AO", "SI"})
        s += std::string("texture ") + t + "Map;\nfloat4 " + t + "Remap;\n";
    s += "texture EnvMap;\ntexture ShadowMap;\ntexture LinearDepthMap;\nfloat UniformScale;\nfloat4 InstanceData;\n";
    return s + "float4 Tint;\nfloat Fade;\ntechnique T { pass P { } }\n";
}

constexpr char kInstancedEffect[] = "float4x4 World[32];\nfloat4 Tint[32];\nfloat Fade[32];\n"
                                    "technique T { pass P { } }\n";

// A device with a shader of the source drawing, a parameter block with a camera, a material
// with all seven textures and two per-object entries.
struct UploadScene {
    BenchShaders::ShaderWorld world;
    ZQ::ShaderParams block;
    QAR::RCPtr<ZQ::Shader> shader;
    ZQ::Material material;
    Vec4 tint{1, 0.5f, 0.25f, 1};
    float fade = 0.5f;
    ZQ::InstanceDataEntry entries[2];

    explicit UploadScene(const std::string& source) {
        ZQ::TextureManager::Create(false)->SetDevice(world.Device());
        world.Write("shaders/u.fx", source);
        shader = new ZQ::Shader;
        if (!shader->CompileFromSource("shaders/u.fx", 0, ZQ::ShaderDesc{})) std::exit(1);
        block.SetMatrix(ZQ::ShaderMatrix::View, D3D9::MatrixLookAtLH({0, -10, 10}, {0, 0, 0}, {0, 0, 1}));
        block.SetMatrix(ZQ::ShaderMatrix::Projection, D3D9::MatrixPerspectiveFovLH(1.2f, 1.5f, 1, 500));
        ZQ::SetCurrentShaderParams(&block);
        for (ZQ::TextureId& t : material.textures)
            t = ZQ::TextureManager::Get()->LoadTexture(0, ("t" + std::to_string(&t - material.textures)).c_str());
        const auto entry = [this](int i, const char* name, const void* value, int32_t kind) {
            entries[i].key = QAR::StrID(name);
            entries[i].value = value;
            entries[i].kind = kind;
            const D3D9::EffectHandle h = shader->GetParamHandle(entries[i].key, kind);
            entries[i].SetHandles(0, h, h);
        };
        entry(0, "Tint", &tint, ZQ::ParamKind::Vector);
        entry(1, "Fade", &fade, ZQ::ParamKind::Float);
        if (!shader->BeginShader()) std::exit(1);
        shader->BeginPass(0);
    }
    ~UploadScene() {
        shader->EndPass();
        shader->EndShader();
        shader = nullptr;
        ZQ::SetCurrentShaderParams(nullptr);
        ZQ::TextureManager::Destroy();
    }
};

Matrix WorldAt(int i) { return D3D9::MatrixTranslation(float(i & 63), 2.0f, 3.0f); }

void BM_SetObjectParamsAndCommit(benchmark::State& state) {
    UploadScene scene(FullEffect());
    int i = 0;
    for (auto _ : state) {
        scene.shader->SetObjectParams(WorldAt(i++), &scene.material, scene.entries, 2, 0, 0);
        scene.shader->CommitChanges();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetObjectParamsAndCommit);

// The values one object upload writes, as plain arrays: eight matrices, the world-view-projection
// product computed, seven textures with their remaps, the entries and the four model vectors.
struct PlainObject {
    Matrix matrices[8];
    void* textures[7];
    Vec4 vectors[7 + 2 + 4];
    float floats[2];
};

void BM_PlainObjectArraysReference(benchmark::State& state) {
    const Matrix view = D3D9::MatrixLookAtLH({0, -10, 10}, {0, 0, 0}, {0, 0, 1});
    const Matrix projection = D3D9::MatrixPerspectiveFovLH(1.2f, 1.5f, 1, 500);
    const Matrix viewProjection = D3D9::MatrixMultiply(view, projection);
    PlainObject out;
    const Vec4 v{1, 0.5f, 0.25f, 1};
    int i = 0;
    for (auto _ : state) {
        const Matrix w = WorldAt(i++);
        out.matrices[0] = D3D9::MatrixMultiply(w, viewProjection);
        for (int m = 1; m < 8; ++m) out.matrices[m] = w;
        for (void*& t : out.textures) t = &out;
        for (Vec4& x : out.vectors) x = v;
        out.floats[0] = out.floats[1] = 1.0f;
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainObjectArraysReference);

void BM_32InstancesAndFlush(benchmark::State& state) {
    UploadScene scene(kInstancedEffect);
    int i = 0;
    for (auto _ : state) {
        for (int k = 0; k < 32; ++k) (void)scene.shader->AddInstanceTransform(WorldAt(i++), scene.entries, 2, 0);
        scene.shader->FlushInstances();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_32InstancesAndFlush);

void BM_32PlainInstancesReference(benchmark::State& state) {
    static Matrix worlds[32];
    static Vec4 tints[32];
    static float fades[32];
    const Vec4 tint{1, 0.5f, 0.25f, 1};
    int i = 0;
    for (auto _ : state) {
        for (int k = 0; k < 32; ++k) {
            worlds[k] = WorldAt(i++);
            tints[k] = tint;
            fades[k] = 0.5f;
        }
        benchmark::DoNotOptimize(worlds);
        benchmark::DoNotOptimize(tints);
        benchmark::DoNotOptimize(fades);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_32PlainInstancesReference);

}  // namespace
