// The particle renderer: the live particle systems turned into draws. One renderer owns what every
// particle render object shares (the budget, the two halves of vertex memory with their staging
// blocks, the shared index buffer, the vertex declaration and the 32 particle shaders, the list of
// all particle render objects and the pairs queued for the frame being built). A particle render
// object is the child of a particle game object's render object: it owns one system instance and
// draws it through two ops per render group, one for the camera-facing and one for the oriented
// particles. Vertices are 16 bytes, quantised into each op's box.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "QAR/crStats.h"
#include "ZQ/Device/reDynVBStack.h"
#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Particles/parSystem.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reSceneDescr.h"

namespace ZQ::Particles {

// The vertex: a quantised position and a fourth short, the colour, four bytes (u, v and two more).
// Camera-facing: the fourth short and the last byte are the corner offsets, the third byte the
// rotation. Oriented: the fourth short and the last two bytes are the packed facing vector's z, x
// and y.
struct ParticleVertex {
    int16_t x, y, z, w;
    uint32_t colour;
    uint8_t u, v, b2, b3;
};
static_assert(sizeof(ParticleVertex) == 16, "the particle vertex is 16 bytes");

// Four vertices behind 16-bit indices: past this many particles 4i wraps and quads would read the
// vertices of other particles.
constexpr int32_t kMaxBudget = 16384;
constexpr int32_t kDrawnListReserve = 3000;
constexpr int32_t kStatsOrder = 900;
constexpr int32_t kParRenderObjTypeId = 681;
// A build older than this against its system's time is taken as a restarted clock.
constexpr int32_t kRebuildAfterMs = 5000;

// The pieces of a vertex, for the build and its tests. A half extent of 0 quantises to 0; the
// result is held to -32767..32767.
int16_t QuantiseCoord(float p, float centre, float halfExtent);
// 128 -/+ 126 x s / S, low 8 bits; 128 when S is 0.
uint8_t CornerByte(float size, float largest, bool plus);
// Degrees truncated, remainder by 360 with the sign kept, times 255 / 360, low 8 bits.
uint8_t RotationByte(float degrees);
// A texture coordinate times 180, truncated, low 8 bits.
uint8_t TexByte(float t);

// The fields of two emitters' records that must agree for them to share ops.
bool CompareParticleRenderParams(const ParticleRenderParams& a, const ParticleRenderParams& b);
// The render-group test installed while a renderer exists.
bool CanShareRenderGroup(const Behavior* a, const Behavior* b);

// The particle shaders' parameter handles, looked up by name on the shader's effect.
class PaShaderData final : public IShaderData {
public:
    enum : uint32_t {
        DiffuseMap, DiffuseRemap, NormalMap, NormalRemap, SunDirWorld, SunColor, SkyColor, FogColor, FogColor2,
        FogCoef, WorldView, Projection, WorldViewProjection, MaxParticleSize, ColorModifier, Softness, Count
    };
    static const char* const kNames[Count];
    void Bind(Shader* shader) override;
    bool IsOwnedByShader() const override { return true; }
    D3D9::EffectHandle handles[Count];
};

// The shader variant of an op: bit 0 oriented, 1 normal map, 2 view-dependent opacity, 3 soft,
// 4 blend mode "add".
int32_t ShaderVariantIndex(const ParticleRenderParams& params, bool soft, bool oriented);
// The shader key of a variant (the effect file and description).
TShaderKey ShaderVariantKey(int32_t variant);

// Source blend, destination blend and whether the mode is additive, by blend mode.
struct BlendState {
    uint32_t source, destination;
    bool additive;
};
BlendState BlendStateOf(int32_t blendMode);

class ParRenderObj;
class ParRenderer;
// A particle-system instance (not a render object).
using ParticleSystem = Particles::ISystem;

class ParRenderOp final : public IRenderOp {
public:
    ParRenderOp() = default;
    ~ParRenderOp() override;

    void Setup(ParRenderObj* owner, ParticleSystem* system, int32_t group, bool oriented);
    void SetFrameState(float depth, const D3D9::Matrix& world, float value);
    void CopyToPrevious();
    // Gives the vertices back to the half they came from.
    void ReleaseVertices();
    bool HasVertices() const { return m_half >= 0 && m_vertexCount > 0; }

    void Render(Shader* shader, int32_t queuePass, int32_t shaderPass) override;
    void GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex, uint32_t& indexCount,
                     D3D9::PrimitiveType& type) override;
    void GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) override;
    D3D9::IVertexDeclaration* GetVertexDecl(int32_t pass, bool instanced) override;
    bool IsTranslucent() const override { return true; }

    // What the build and the tests read and write.
    ParRenderObj* owner = nullptr;
    int32_t renderGroup = 0;
    bool oriented = false;
    std::vector<int32_t> textureIds;  // per behaviour, -1 for none
    int32_t textureId = -1, normalTextureId = -1;
    uint32_t sourceBlend = 1, destinationBlend = 1;
    float drawOrderTerm = 0;
    D3D9::Vec3 previousCentre, currentCentre;
    D3D9::Vec3 previousHalf, currentHalf;
    AABox box;
    D3D9::Matrix previousWorld, currentWorld;
    float objectValue = 0;
    bool additive = false;
    bool global = false;
    int32_t particleCount = 0;
    bool aligned = false;
    D3D9::Vec3 alignDirection;
    int32_t depthWrite = 0;
    int32_t alphaReference = 10;
    float previousLargest = 0, currentLargest = 0;
    bool soft = false;
    float softness = 0.25f;
    ParticleRenderParams params;
    int32_t variant = -1;
    // The op's vertices: the half, the first vertex in that half and their count.
    int32_t m_half = -1;
    int32_t m_first = -1;
    uint32_t m_vertexCount = 0;

private:
    void ChooseShader();
};

class ParRenderObj final : public ZQ::IRenderObj {
public:
    // A render object over a new instance of the named system, born at the animation clock and
    // owned by the game object. Made with the particle render lock held.
    ParRenderObj(const char* systemName, int32_t bornAnim, const void* owner);
    // Takes the particle render lock.
    ~ParRenderObj() override;

    bool GetGameBox(QAR::Point& min, QAR::Point& max) const override;
    void Update(uint32_t timeMs) override;
    void SetMaterial(Material*) override {}
    bool AddToQueue(IRenderQueue* queue) override;
    bool IsShadowExcluded() const override { return true; }
    bool CastsShadow() const override { return false; }
    bool ReceivesShadow() const override { return false; }
    void GetLocalSphere(float out[4]) const override;
    void GetLocalBox(float out[6]) const override;
    uint32_t GetOpCount() const override { return uint32_t(m_ops.size()); }
    IRenderOp* GetOp(uint32_t index) const override;
    float GetVisibility() const override { return m_opacity; }
    bool IsZPassExcluded() const override { return true; }
    int32_t GetTypeId() const override { return kParRenderObjTypeId; }

    // The steps the renderer drives (particle render lock held).
    void BuildOps();
    void Build(ParRenderer& renderer, const SceneView* view);
    void Place(ParRenderer& renderer, IRenderQueue* queue, const SceneView* view);
    void ReleaseVertexRanges();

    ParticleSystem* GetSystem() const { return m_system; }
    bool IsBuilt() const { return m_built; }
    bool IsSorted() const { return m_sorted; }
    int32_t GetBuildTime() const { return m_buildTime; }
    int32_t GetPreviousBuildTime() const { return m_previousBuildTime; }
    std::vector<std::unique_ptr<ParRenderOp>>& Ops() { return m_ops; }
    uint32_t listPosition = 0;

private:
    friend class ParRenderer;
    ParticleSystem* m_system = nullptr;
    int32_t m_buildTime = 0, m_previousBuildTime = 0;
    float m_sphere[4] = {};
    AABox m_box;
    std::vector<std::unique_ptr<ParRenderOp>> m_ops;
    bool m_sorted = false;
    bool m_built = false;
};

class ParRenderer final : public QAR::StatsSender {
public:
    ParRenderer();
    ~ParRenderer() override;
    ParRenderer(const ParRenderer&) = delete;
    ParRenderer& operator=(const ParRenderer&) = delete;

    // The renderer while one exists.
    static ParRenderer* Get();

    void Simulate();
    // The caller may hold the particle render lock; it is taken here in any case.
    void SubmitVisible(const SceneView* view);
    void FlipFrame();
    int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) override;

    // The drawn list; an object that goes leaves it.
    void AddDrawn(ParRenderObj* object, IRenderQueue* queue);
    void RemoveObject(ParRenderObj* object);
    // The op arrays an object replaced, deleted once no frame in flight can still draw them.
    void RetireOps(std::vector<std::unique_ptr<ParRenderOp>>&& ops);

    // The vertex build. The sort order holds {key, particle index}, farthest first.
    const std::vector<std::pair<float, int32_t>>& GetSortOrder() const { return m_sort; }
    void SortParticles(ParticleSystem* system, const SceneView* view);
    void BuildVertices(ParRenderOp& op, ParticleSystem* system, const D3D9::Matrix& world, bool sorted);
    // count vertices from the current half; false when they do not fit.
    bool AllocateVertices(ParRenderOp& op, uint32_t count);
    void FreeVertices(ParRenderOp& op);
    void CountPlacement(int32_t particles);

    int32_t GetBudget() const { return m_budget; }
    int32_t GetCurrentHalf() const { return m_half; }
    const ParticleVertex* GetStaging(int32_t half) const { return m_staging[half & 1].data(); }
    IDynVbStack* GetStack(int32_t half) const { return m_stacks[half & 1].get(); }
    IndexBuffer& GetIndexBuffer() { return m_indices; }
    D3D9::IVertexDeclaration* GetDeclaration() const { return m_declaration; }
    Shader* GetShader(int32_t variant) const;
    // Puts another shader at a variant (a tool or test without the engine's cache); ops set up
    // afterwards take it.
    void SetShader(int32_t variant, Shader* shader);
    const std::vector<std::pair<ParRenderObj*, IRenderQueue*>>& GetDrawn() const { return m_drawn; }
    // Every live particle render object (process-wide; particle render lock).
    static const std::vector<ParRenderObj*>& GetObjects();
    int32_t GetLastClock() const { return m_lastClock; }
    // The view matrix the objects hand their systems (the last main view submitted).
    D3D9::Matrix GetCameraView() const;

private:
    void CreateBuffers();
    void CreateShaders();
    void FillCurrentHalf();

    int32_t m_lastClock = 0;
    int32_t m_budget = 0;
    int32_t m_half = 0;
    D3D9::IVertexDeclaration* m_declaration = nullptr;
    std::unique_ptr<IDynVbStack> m_stacks[2];
    std::vector<ParticleVertex> m_staging[2];
    uint32_t m_top[2] = {};
    uint32_t m_liveRanges[2] = {};
    std::vector<std::pair<float, int32_t>> m_sort;
    IndexBuffer m_indices;
    QAR::RCPtr<Shader> m_shaders[32];
    std::vector<std::pair<ParRenderObj*, IRenderQueue*>> m_drawn;
    std::vector<ParRenderObj*> m_distinct;
    // Retired op arrays with the frame number from which they may go.
    std::vector<std::pair<int32_t, std::vector<std::unique_ptr<ParRenderOp>>>> m_retired;
    D3D9::Matrix m_cameraView;
    // Written by the builder, read and reset by the statistics report.
    std::atomic<int32_t> m_placements{0}, m_placedParticles{0};
    std::atomic<int32_t> m_placementFrames{0}, m_particleFrames{0};
};

}  // namespace ZQ::Particles
