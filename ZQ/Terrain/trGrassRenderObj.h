// Grass geometry and its render object: one grass instance turned into 24-byte vertices and
// indices in a slot's assembly blocks, and GrassRenderObj, which draws one run of one material in
// one slot through "shaders/ZQ/Grass.fx" with its fade, wind and point-light constants.
//
// Vertex (24 bytes, little-endian):
//   0  SHORT4   POSITION0  x, y, z quantised (block frame x 300); w 1, or the terrain shade x 300
//   8  D3DCOLOR COLOR0     packed rotated normal; the rotated up vector for an up-facing vertex;
//                          with a tangent frame the rotated tangent and its handedness
//   12 D3DCOLOR COLOR1     bits 0-23 the packed rotated tangent-frame vector (else 0); 24-31 tint c0
//   16 D3DCOLOR TEXCOORD0  bits 0-7 tint c2, 8-15 sway b + 128, 16-23 sway a + 128, 24-31 tint c1
//   20 SHORT2   TEXCOORD1  u x 5000, v x 5000
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dTypes.h"
#include "QAR/crPoint.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Terrain/trTerrainGrass.h"

namespace ZQ {

// The grass vertex declaration's elements, ended.
extern const D3D9::VertexElement kGrassVertexElements[];

// (c + 1) x 127.5 per component, rounded: x in bits 16-23, y 8-15, z 0-7 (w in 24-31).
uint32_t PackGrassDirection(float x, float y, float z);
uint32_t PackGrassVector4(float x, float y, float z, float w);

// The tint of an instance at block-local position p (metres): three percentages between the bytes
// of zq.GrassColorPercentMin and zq.GrassColorPercentMax, the same for the same position.
struct GrassTint {
    uint8_t c2 = 100, c1 = 100, c0 = 100;
};
GrassTint PickGrassColor(const float p[3]);

// The sway bytes' values (-128..127) of a mesh vertex at model position v of an instance at p
// (metres): a pattern repeating every 4 pi metres along x + y, scaled by the vertex's height.
void GrassSway(const float p[3], const float v[3], int32_t& a, int32_t& b);

// A normal that points straight up (x and y below 0.001, z above 0.999).
bool IsGrassUpFacing(const float n[3]);
// The up-facing flag of every vertex of a mesh without tangent frame.
void ComputeGrassUpFacing(GrassClassGeometry& g);

// The block-level inputs of one instance's bake.
struct GrassBakeContext {
    const ITerrainSource* model = nullptr;  // terrain normals for the shade (null: no shade)
    int32_t bx = 0, by = 0;                 // the block, for the absolute position of the shade
    GrassFrame frame;
};

// Appends the instance to the slot's assembly blocks; false when the slot is full (its last
// vertex and index places stay empty). A class without geometry adds nothing and answers true.
bool AppendGrassInstance(GrassSlot& slot, GrassScratch& scratch, const GrassInstance& instance,
                         const GrassClassGeometry* g, uint32_t materialFlags, const GrassBakeContext& context);

// The effect parameters grass sets itself, bound by name (a handle is null when the effect lacks
// the parameter). The shader owns it.
class GrassShaderData final : public IShaderData {
public:
    void Bind(Shader* shader) override;
    bool IsOwnedByShader() const override { return true; }

    D3D9::EffectHandle grassCoef{}, shadowRangeSq{}, windPhase{};
};
// The shader's GrassShaderData, made and attached when it has none (or another kind's).
GrassShaderData* GetGrassShaderData(Shader& shader);

// "GrassCoef" of a fade range (metres) and deviation: (-min² / (max² - min²), 1 / (max² - min²),
// deviation / worldScale, 0); an empty range gives (0, 0, deviation / worldScale, 0), no fade.
D3D9::Vec4 GrassFadeCoef(int32_t fadeMin, int32_t fadeMax, int32_t deviation, float worldScale);
// "WindPhase" at a clock (ms) from the grass wind variables.
D3D9::Vec4 GrassWindPhase(int64_t clockMs);

class GrassRenderObj final : public IRenderObj, public IRenderOp, public IRenderObjCallback {
public:
    static constexpr int32_t kTypeId = 16266;
    static constexpr const char* kEffectFile = "shaders/ZQ/Grass.fx";

    // The run [firstIndex, indexEnd) of the slot's indices addressing vertices below vertexEnd;
    // meshRadius the block's largest mesh radius (metres); the block's frame.
    GrassRenderObj(const Material& material, GrassSlot& slot, int32_t firstVertex, int32_t vertexEnd,
                   int32_t firstIndex, int32_t indexEnd, float meshRadius, const GrassFrame& frame);
    ~GrassRenderObj() override;

    void SetBounds(const float boxMin[3], const float boxMax[3], const float centre[3], float radius);

    // IRenderObj.
    void SetMaterial(Material* material) override { SetMaterials(material); }
    void SetMaterials(Material* material) override;
    using IRenderOp::SetMaterial;
    bool AddToQueue(IRenderQueue* queue) override;
    bool IsShadowExcluded() const override;
    bool CastsShadow() const override;
    bool ReceivesShadow() const override;
    void GetLocalSphere(float out[4]) const override;
    void GetLocalBox(float out[6]) const override;
    void SetFlags(uint32_t flags) override;
    uint32_t GetOpCount() const override { return 1; }
    IRenderOp* GetOp(uint32_t index) const override;
    float GetVisibility() const override;
    bool IsZPassExcluded() const override { return false; }
    int32_t GetTypeId() const override { return kTypeId; }

    // IRenderOp.
    void Render(Shader* shader, int32_t queuePass, int32_t shaderPass) override;
    void GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex, uint32_t& indexCount,
                     D3D9::PrimitiveType& type) override;
    void GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) override;
    D3D9::IVertexDeclaration* GetVertexDecl(int32_t pass, bool instanced) override;
    bool IsTranslucent() const override;

    // IRenderObjCallback: cull mode, wind and lights before every draw.
    void OnDraw(Shader* shader, IRenderOp* op) override;

    // The distance, texture requests and the lights near the object (any thread).
    void Update(float distance);

    // Inspection.
    GrassSlot& GetSlot() const { return m_slot; }
    Material* GetOwnMaterial() const { return m_ownMaterial; }
    int32_t GetIndexEnd() const { return m_indexEnd; }
    int32_t GetFirstIndex() const { return m_firstIndex; }
    int32_t GetVertexEnd() const { return m_vertexEnd; }
    const QAR::Box& GetIntegerBox() const { return m_intBox; }
    int32_t GetLightsFrame() const { return m_lightsFrame; }
    int32_t GetLightCount() const { return m_lightsCollected; }
    const D3D9::Vec4& GetUnpackCoef() const { return m_unpackCoef; }

    // The grass vertex declaration every grass object draws with (process-wide; the renderer
    // that made it sets it).
    static void SetDeclaration(D3D9::IVertexDeclaration* declaration);
    static D3D9::IVertexDeclaration* GetDeclaration();

private:
    GrassSlot& m_slot;
    int32_t m_firstIndex, m_vertexEnd, m_indexEnd;
    Material* m_ownMaterial = nullptr;
    float m_sphere[4] = {};
    float m_box[6] = {};
    D3D9::Vec4 m_radius;
    D3D9::Vec4 m_colour{1, 1, 1, 1};
    QAR::Box m_intBox;
    D3D9::Vec4 m_unpackCoef;
    int32_t m_lightsFrame = -1;
    int32_t m_lightsCollected = 0;
    std::vector<int32_t> m_lights;
    // The lights' shader values per frame half: the building thread writes the frame it builds
    // while the device thread draws the last one.
    int32_t m_lightCount[2] = {};
    D3D9::Vec4 m_lightPositions[2][3];
    D3D9::Vec4 m_lightColours[2][3];
};

// The object's refresh after its block was built or reached again.
inline void UpdateGrassObject(GrassRenderObj& object, float distance) { object.Update(distance); }

}  // namespace ZQ
