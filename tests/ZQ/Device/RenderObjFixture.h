// Render objects and operations for tests: an op whose geometry, translucency and stencil a test
// sets, an object owning such ops with a local sphere and an optional game object, and a fixture
// with the engine's shader cache over a temporary folder on the recording device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderCache.h"
#include "support/NativeRoot.h"

namespace ZQTest {

// Lets a test decide through plain fields what a render operation reports, and see through
// counters and recorded arguments what was called on it. FakeRenderObj owns such ops for its whole
// life and passes a material on to each of them. RenderObjTest supplies the surroundings: it
// writes small effect files under a temporary root, builds a shader cache and registers it as the
// engine's, then undoes this in an order that leaves no global pointer to a destroyed cache.
class FakeOp : public ZQ::IRenderOp {
public:
    void GetGeometry(uint32_t& vertices, ZQ::IndexBuffer*& indices, uint32_t& start, uint32_t& count,
                     D3D9::PrimitiveType& type) override {
        vertices = vertexCount;
        indices = indexBuffer;
        start = startIndex;
        count = indexCount;
        type = primitive;
    }
    void GetVertexBuffer(ZQ::VertexBuffer*& buffer, uint32_t& base) override {
        buffer = vertexBuffer;
        base = baseVertex;
    }
    ZQ::VertexBuffer* GetStream2() override { return stream2; }
    // The pass number is ignored: the answer depends on the instanced flag alone, and is null
    // until a test sets the matching field.
    D3D9::IVertexDeclaration* GetVertexDecl(int32_t, bool instanced) override {
        return instanced ? instancedDecl : singleDecl;
    }
    bool IsTranslucent() const override { return translucent; }
    int16_t GetStencilRef() const override { return stencil; }
    // The call is counted before the base class does the work, so a resolution that fails is
    // counted too.
    bool ResolveShaders(uint32_t flags) override {
        ++resolutions;
        return IRenderOp::ResolveShaders(flags);
    }
    // Keeps the address only and writes nothing there, so the destination's bytes stay as they
    // were.
    void WriteInstanceData(void* destination) override { written.push_back(destination); }
    void Render(ZQ::Shader*, int32_t, int32_t) override { ++renders; }
    void AddInstance(ZQ::Shader*, int32_t) override { ++instancesAdded; }
    int32_t GetMaxInstances() const override { return maxInstances; }
    // Indices are kept in call order, so a test can check the sequence as well as the number of
    // calls.
    void AddStreamInstance(ZQ::Shader*, int32_t, uint32_t index) override { streamIndices.push_back(index); }
    int32_t GetMaxStreamInstances(const ZQ::Shader*) const override { return maxStreamInstances; }
    // Sets the pass's shaders directly, as a resolution on the device thread would.
    void SetShaders(int32_t pass, ZQ::Shader* single, ZQ::Shader* instanced = nullptr) {
        // Both arrays are written each time: leaving out the third argument clears an instanced
        // shader set earlier for that pass.
        m_shaders[pass] = single;
        m_instancedShaders[pass] = instanced;
    }
    // Changes the material pointer alone; the shaders of the passes stay as they are and no
    // resolution is counted.
    void SetMaterialOnly(ZQ::Material* material) { m_material = material; }
    void SetShaderFlags(uint32_t flags) { m_shaderFlags = flags; }

    ZQ::VertexBuffer* vertexBuffer = nullptr;
    ZQ::VertexBuffer* stream2 = nullptr;
    ZQ::IndexBuffer* indexBuffer = nullptr;
    // The defaults describe two triangles over four vertices: 6 indices / 3 per triangle in a
    // triangle list.
    uint32_t baseVertex = 0, startIndex = 0, vertexCount = 4, indexCount = 6;
    D3D9::PrimitiveType primitive = D3D9::PrimitiveType::TriangleList;
    D3D9::IVertexDeclaration* singleDecl = nullptr;
    D3D9::IVertexDeclaration* instancedDecl = nullptr;
    bool translucent = false;
    int16_t stencil = -1;
    int32_t maxInstances = 1;
    int32_t maxStreamInstances = INT32_MAX;
    std::vector<uint32_t> streamIndices;  // the places in stream runs the op was given
    int resolutions = 0, renders = 0, instancesAdded = 0;
    std::vector<void*> written;
};

class FakeRenderObj : public ZQ::IRenderObj {
public:
    // The optional counter is borrowed and goes up by one in the destructor, so it must outlive
    // the object.
    explicit FakeRenderObj(uint32_t ops = 1, int* deleted = nullptr) : m_deleted(deleted) {
        for (uint32_t i = 0; i < ops; ++i) m_ops.push_back(std::make_unique<FakeOp>());
    }
    ~FakeRenderObj() override {
        if (m_deleted) ++*m_deleted;
    }
    void SetMaterial(ZQ::Material* material) override {
        ++materialsSet;
        for (auto& op : m_ops) op->SetMaterial(material, this, material);
    }
    bool AddToQueue(ZQ::IRenderQueue*) override { return false; }
    bool IsShadowExcluded() const override { return false; }
    bool CastsShadow() const override { return true; }
    bool ReceivesShadow() const override { return false; }
    void GetLocalSphere(float out[4]) const override { std::copy(sphere, sphere + 4, out); }
    // The box is all zeros whatever the sphere holds, so tests that depend on extent have to use
    // the sphere.
    void GetLocalBox(float out[6]) const override { std::fill(out, out + 6, 0.0f); }
    uint32_t GetOpCount() const override { return uint32_t(m_ops.size()); }
    // An index past the end gives null here, while Op below indexes unchecked and needs i below
    // the op count; an object made with 0 ops has no valid Op().
    ZQ::IRenderOp* GetOp(uint32_t i) const override { return i < m_ops.size() ? m_ops[i].get() : nullptr; }
    float GetVisibility() const override { return GetOpacity(); }
    bool IsZPassExcluded() const override { return false; }
    int32_t GetTypeId() const override { return 1; }
    VYK::GameObject* GetGameObject() const override { return gameObject; }
    FakeOp& Op(uint32_t i = 0) { return *m_ops[i]; }

    float sphere[4] = {0, 0, 0, 1};
    VYK::GameObject* gameObject = nullptr;
    int materialsSet = 0;

private:
    std::vector<std::unique_ptr<FakeOp>> m_ops;
    int* m_deleted;
};

// The engine's shader cache over effects in a temporary folder: "shaders/inst.fx" draws up to
// MAX_INST instances, "shaders/one.fx" one.
class RenderObjTest : public DeviceTest {
protected:
    // The device comes first because the shader globals take it, and the files are written before
    // the cache exists, so they are there whenever it looks for them.
    void SetUp() override {
        DeviceTest::SetUp();
        ZQ::InitShaderGlobals(device);
        root.dir.Write("shaders/ZQ/ErrorShader.fx", "technique E { pass P { } }\n");
        root.dir.Write("shaders/inst.fx",
                       "#ifdef MAX_INST\nint InstancesSupported = MAX_INST;\n#endif\nfloat4 Tint;\nfloat4x4 World;\n"
                       "technique T { pass P { } }\n");
        root.dir.Write("shaders/one.fx", "int InstancesSupported = 1;\nfloat4 Tint;\ntechnique T { pass P { } }\n");
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        ZQ::SetEngineShaderCache(cache.get());
    }
    // Queues are emptied while the cache and device still exist. The engine's pointer is cleared
    // before the cache is destroyed, and the shader globals let go of the device before the base
    // fixture takes it down.
    void TearDown() override {
        ZQ::ClearDeviceQueues();
        ZQ::SetEngineShaderCache(nullptr);
        cache.reset();
        ZQ::InitShaderGlobals(nullptr);
        DeviceTest::TearDown();
    }
    // A material of the effect; instanced materials ask for MAX_INST 8.
    static ZQ::Material MaterialOf(const char* file, bool instanced) {
        ZQ::Material m;
        m.key.file = QAR::StrID(file);
        m.key.desc.features = 0x1;
        if (instanced) {
            // Puts 7 in the top byte (0x07000000), one less than the instance count of 8 set
            // beside it; change the two together.
            m.key.desc.geometry = 7u << 24;
            m.instanceCount = 8;
        }
        return m;
    }

    // Being a member, the root exists before SetUp writes into it, and being declared ahead of the
    // cache, it is destroyed after it.
    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::ShaderCache> cache;
};

}  // namespace ZQTest
