// The render object of a game object: the renderer's counterpart of one visible game object, made
// from a fixed-size pool whose memory the application hands over after boot. It links back to its
// object and draws through a child render object, the render object of the object's current state
// (a mesh, particle system, road piece or code renderable), whose ops call it before every draw.
// Once a frame it places the child where the object is seen (position, turn, scale, attachment to
// a parent's spot or bone), keeps the child's state, level of detail, material, animation
// channels and per-object shader values in step with the object, and before each draw of a child
// op it sets that object's culling, depth writing and wind.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crPoint.h"
#include "QAR/crStrID.h"
#include "ZQ/Scene/reRenderObj.h"

namespace QAR {
class FixedSizeAllocator;
}

namespace D3D9 {
class IBaseTexture;
}

namespace VYK {
class Entity;
class GameObject;
}

namespace ZQ {

struct StateRenderData;
struct ObjectPlacementFacts;

// Game-object flags the placement reads and clears.
namespace PlacementFlag {
constexpr uint32_t RealTimeAnim = 0x20, MoveInterpolated = 0x100, NoShadowCast = 0x200,
                   AttachedToCamera = 0x10000, LockedOrientation = 0x200000, TurnInterpolated = 0x400000,
                   Mirrored = 0x800000, BoneAttached = 0x2000000, FindBoneAgain = 0x4000000,
                   PositionChanged = 0x8000000, OrientationChanged = 0x10000000, ScaleChanged = 0x20000000,
                   TerrainOrient = 0x40000000;
constexpr uint32_t kPending = 0x38000040;     // cleared once the update applied them
constexpr uint32_t kSetupPending = 0x38000000;  // raised for a new child's first placement
}  // namespace PlacementFlag

// What the placement reads of the view being filled; the engine sets it before each view's walk
// (building thread) and before it makes render objects on the device thread.
struct GameRenderObjView {
    float cameraPos[3] = {};
    bool shadowView = false;    // the shadow view's walk: objects placed in this frame stay
    float sunDirection[3] = {0.0f, 0.0f, -1.0f};  // world, pointing from the sun
    // The frame being built, the same for all its views; 0 outside a build, where every update
    // takes up the object's placement.
    int32_t buildStamp = 0;
};
void SetGameRenderObjView(const GameRenderObjView& view);
GameRenderObjView GetGameRenderObjView();

// What a game object's draw takes of the shadows and the water, which live above this layer: the
// bias entry of the entity's shadow-bias class (the default entry without an entity) and the water
// bump texture of the current animation frame (null without one). The frame installs them; without
// them the draws keep the device's bias, cull the shadow pass counter-clockwise and bind no bump.
struct ObjectDrawBias {
    // [0] for single-sided ops, [1] for double-sided ones.
    float slopeScale[2] = {};
    float depth[2] = {};
    float shader[2] = {};  // the effect's "ShadowBias", where it has one
    int32_t shadowCull = 3;  // the shadow pass's cull mode of a single-sided, unmirrored object
};
class IGameRenderObjDrawServices {
public:
    virtual ObjectDrawBias GetDrawBias(const VYK::Entity* entity) = 0;
    virtual D3D9::IBaseTexture* GetWaterBumpTexture() = 0;

protected:
    ~IGameRenderObjDrawServices() = default;
};
void SetGameRenderObjDrawServices(IGameRenderObjDrawServices* services);
IGameRenderObjDrawServices* GetGameRenderObjDrawServices();

class ICodeRenderable;
class RenderDevice;

class GameRenderObj final : public IRenderObj, public IRenderObjCallback {
public:
    static constexpr int32_t kTypeId = 27214;

    // Built in a block of AllocGameRenderObj (placement new); delete gives the block back. The
    // child goes to the collector (deleted at once without one).
    GameRenderObj(VYK::GameObject* object, int32_t animTime);
    ~GameRenderObj() override;
    static void operator delete(void* block);

    // The object this record draws; null once the object's destructor has let go of it.
    VYK::GameObject* GetObject() const { return m_object.load(std::memory_order_acquire); }
    void ForgetObject() { m_object.store(nullptr, std::memory_order_release); }
    VYK::GameObject* GetGameObject() const override { return GetObject(); }

    // The render object of the current state (made outside for particle objects): its ops call
    // this object before every draw and carry its per-object values, and it is placed at once.
    void SetChildRenderObj(IRenderObj* child);
    IRenderObj* GetChildRenderObj() const { return m_child; }
    // Takes the per-object values out of every op of the child, deactivates them and forgets the
    // child; the caller hands it on.
    void DropChildRenderObj();

    // What the game object asks: the level of detail in use (-1 while nothing draws), its vertex
    // and triangle counts, and the world position of a spot at a time (false while no mesh can
    // tell, so the object answers from its entity).
    int32_t GetLodIndex() const override { return m_child ? m_lodIndex : -1; }
    int32_t GetLodVertexCount() const override { return m_child ? m_child->GetLodVertexCount() : 0; }
    int32_t GetLodTriangleCount() const override { return m_child ? m_child->GetLodTriangleCount() : 0; }
    bool GetSpotPos(int32_t spot, int32_t time, QAR::Point& out) const;
    // The turn of a spot that names a bone of the child, as the bone holds it now: the unit axis
    // in 1/100 and whole degrees (0..180). False while no mesh can tell, so the object answers
    // from its entity.
    bool GetSpotOrientation(int32_t spot, QAR::Point& axis, int32_t& degrees) const;
    int32_t GetAnimTime() const { return m_animTime; }
    // The object's clock for this frame: the child follows it, with the channels changed since.
    void SetAnimTime(uint32_t ms) override;
    // The dynamic light of a light-source object (-1 none); released with this record.
    void SetLightId(int32_t id) { m_lightId = id; }
    int32_t GetLightId() const { return m_lightId; }

    // The render object, through the child; without one nothing is drawn.
    void SetMaterial(Material* material) override;
    bool AddToQueue(IRenderQueue* queue) override { return m_child && m_child->AddToQueue(queue); }
    bool IsShadowExcluded() const override;
    // The child's answers; false without one.
    bool CastsShadow() const override { return m_child && m_child->CastsShadow(); }
    bool ReceivesShadow() const override { return m_child && m_child->ReceivesShadow(); }
    // Entity objects answer their state's bounds (metres), others their child's; zeros without.
    void GetLocalSphere(float out[4]) const override;
    void GetLocalBox(float out[6]) const override;
    uint32_t GetOpCount() const override { return m_child ? m_child->GetOpCount() : 0; }
    IRenderOp* GetOp(uint32_t index) const override { return m_child ? m_child->GetOp(index) : nullptr; }
    float GetVisibility() const override { return m_child ? m_child->GetVisibility() : 0.0f; }
    bool IsZPassExcluded() const override { return !m_child || m_child->IsZPassExcluded(); }
    int32_t GetTypeId() const override { return kTypeId; }
    int32_t FindBone(QAR::StrID name) const override { return m_child ? m_child->FindBone(name) : -1; }
    void GetBoneTransform(int32_t index, D3D9::Matrix& out) const override;
    void SetFlags(uint32_t flags) override;
    void UpdatePose() override;

    // Before a draw of a child's op: culling (none for double-sided ops, clockwise for a mirrored
    // object, the bias entry's in the shadow pass), the shadow pass's depth biases, depth writing,
    // the water bump texture of ops that sample it, the effect's bias value and the wind of its kind.
    void OnDraw(Shader* shader, IRenderOp* op) override;

    // The precise-selection id of this frame (even 2..254 under the cursor, 0 a full table, 255
    // not under it): written by the building thread, read when the queue fills its entries. The
    // child's ops draw their main pass with it as the stencil value; not under the cursor, none.
    std::atomic<uint8_t>& SelectionId() { return m_selectionId; }
    int16_t GetStencilRef() const override {
        const uint8_t id = m_selectionId.load(std::memory_order_relaxed);
        return id == 255 ? int16_t(-1) : int16_t(id);
    }

    // The frame's placement on the building thread; UpdateNow(true) places at once (a new child).
    // The first view of a built frame takes up the object's placement and state; a later view of
    // the same frame (and frame half) finds nothing new to take up and only measures its own
    // distance: the object is drawn in one placement in all views of a frame.
    void Update(uint32_t /*timeMs*/) override { UpdateNow(false); }
    void UpdateNow(bool immediate) { (void)TakeUpFrame(immediate); }
    // Update for the view being filled; true when the update stopped before the world sphere was
    // brought up to date, so the caller refreshes it. The sphere is kept until the placement,
    // the state, the entity or the child changes (objects without entity or with an animation,
    // whose bounds may change any frame, refresh it with every placement).
    bool UpdateForView() { return TakeUpFrame(false) == Took::Stopped; }
    // Once a frame from the walk: an object that moved out past the next level of detail (plus
    // the tolerance) or back inside its current one lets go of its link, so the walk makes it
    // again at the right level (only with zq.UseObjectLOD). So does a record whose child draws a
    // mesh or animation the device refused, which would never draw: the walk makes it again from
    // its state's error data.
    void SelectLod() override;

    // The entity state drawn: the entity, its state, the level of detail and the material id in use.
    const VYK::Entity* GetEntity() const { return m_entity; }
    int32_t GetState() const { return m_state; }
    int32_t GetLodEntry() const { return m_lodIndex; }
    bool HasAnim() const { return m_hasAnim; }
    QAR::StrID GetMaterialId() const { return m_materialId; }
    // Changes to a new state (and entity): the level is clamped to the new state's last, a new
    // mesh gets a new child, the material is chosen again, the channels follow.
    void ApplyStateChange(int32_t newState, bool entityChanged);
    // The current level's material pair for the material id: the only pair, else the first
    // with the id, else pair 0.
    void ApplyMaterial();
    // The texture a dynamic-texture object draws in place of its material's first (-1 none),
    // with offsets and scale in 1/1000; applied with the material at the next update.
    void SetTextureOverride(int32_t texture, int32_t offsetU, int32_t offsetV, int32_t scale);
    // The copy of the material that draws the override texture; null without an override.
    const Material* GetPrivateMaterial() const { return m_privateMaterial.get(); }

    // The per-object shader values: "Color", "ColorModifier", "MiscInstancedParams", "tcDiff".
    const D3D9::Vec4& GetColorParam() const { return m_colorParam; }
    const D3D9::Vec4& GetColorModifierParam() const { return m_colorModifierParam; }
    const D3D9::Vec4& GetMiscParam() const { return m_miscParam; }
    const D3D9::Vec4& GetTexCoordParam() const { return m_tcDiffParam; }
    int32_t GetBoneIndex() const { return m_boneIndex; }
    float GetAppliedScale() const { return m_appliedScale; }
    // The shape of a code-renderable object (owned; drawn by the code renderables' list, never a
    // child); null for other kinds.
    ICodeRenderable* GetCodeRenderable() const { return m_codeRenderable; }

private:
    // The child of the entry's mesh; the old child goes to the collector.
    void SetMesh(IMesh* mesh) override;
    void AttachChild(IRenderObj* child);
    void DiscardChild();
    void SetupChild();
    // The world matrix of a spot on a bone of the child (spot x bone x this object); false
    // without one.
    bool SpotBoneWorldMatrix(int32_t spot, D3D9::Matrix& out) const;
    float LodMetric(const ObjectPlacementFacts& facts) const;
    int32_t ChooseLOD(const StateRenderData& data) const;
    StateRenderData* CurrentData() const;
    // Lets go of the object's link (when it is still this record's): the walk makes a new record.
    void LetTheWalkRemake();
    void ApplyAnimChannels(bool forceAll);
    void RefreshBoneAttachments(VYK::GameObject* object);
    void UpdateColor(uint32_t color);
    void UpdateColorModifier(uint32_t modifier);
    void UpdateOpacity();
    void UpdateTerrainShading(const ObjectPlacementFacts& facts);
    // The private material handed to the device thread, which frees it between frames.
    void RetirePrivateMaterial();
    // The placement steps; false ends the update for this frame.
    bool PlaceAttached(VYK::GameObject* object, const ObjectPlacementFacts& facts, bool& changed);
    // A free object at its own position; one attached to the camera at the eye of the view being
    // filled.
    void PlaceFree(const ObjectPlacementFacts& facts, const GameRenderObjView& view, bool& changed, bool& rescaled);
    // The parent's index of the bone the object's spot names; -1 when missing, and then, unless the
    // parent may still be being made for this frame (waitForParent), the object falls back to its
    // spot for good.
    int32_t FindSpotBone(VYK::GameObject* object, VYK::GameObject* parent, IRenderObj* parentRenderObj,
                         bool waitForParent);
    void FinishPlacement(const ObjectPlacementFacts& facts, const GameRenderObjView& view, bool changed,
                         bool rescaled, bool immediate);
    enum class Took { Placement, Distance, Stopped };
    Took TakeUpFrame(bool immediate);
    void MeasureDistance(const GameRenderObjView& view);
    void StoreDrawMirror(const ObjectPlacementFacts& facts);
    void SetShadowPassStates(RenderDevice& device, const ObjectDrawBias& bias, bool doubleSided, bool mirrored);
    void SetSamplingParams(Shader& shader, const ObjectDrawBias& bias, uint32_t materialFlags);

    // The frame builder reads it while the logic thread's object destructor clears it.
    std::atomic<VYK::GameObject*> m_object;
    int32_t m_animTime;
    int32_t m_lightId = -1;
    IRenderObj* m_child = nullptr;
    ICodeRenderable* m_codeRenderable = nullptr;
    const VYK::Entity* m_entity = nullptr;
    int32_t m_state = -1;
    int32_t m_visualKind = -1;
    int32_t m_lodIndex = 0;
    int32_t m_stateFlags = 0;
    QAR::StrID m_materialId;
    bool m_hasAnim = false;
    bool m_drawsErrorData = false;  // the child draws error data: a refusal of its mesh is final
    bool m_materialDirty = false;
    float m_appliedScale = -1.0f;
    int32_t m_boneIndex = -1;
    int32_t m_attachSpot = -1;
    int32_t m_posedTime = -1;
    int32_t m_lastUpdateFrame = -1;
    int32_t m_placedBuild = 0;  // the build stamp and frame half of the last placement taken up
    int32_t m_placedHalf = -1;
    bool m_sphereStale = true;  // the state, entity or child changed since the world sphere was made
    uint32_t m_appliedColor = 0;
    uint32_t m_appliedColorModifier = 0;
    int32_t m_appliedModulation = -1;
    uint32_t m_materialFlags = 10;
    uint32_t m_objectFlags = 0;  // the game object's flags at the last update
    int32_t m_overrideTexture = -1;
    std::unique_ptr<Material> m_privateMaterial;
    int32_t m_texOffsetU = 0, m_texOffsetV = 0, m_texScale = 1000;
    D3D9::Vec4 m_colorParam{1.0f, 1.0f, 1.0f, 1.0f};
    D3D9::Vec4 m_colorModifierParam{1.0f, 1.0f, 1.0f, 1.0f};
    D3D9::Vec4 m_miscParam{0.0f, 0.0f, 1.0f, 1.0f};
    D3D9::Vec4 m_tcDiffParam{0.0f, 0.0f, 0.0f, 1.0f};
    // Per frame half: the colour modifier (its w the opacity), colour and misc values the ops draw
    // with, copied from the ones above by the update of that half.
    struct DrawParams {
        D3D9::Vec4 colorModifier{1.0f, 1.0f, 1.0f, 1.0f};
        D3D9::Vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
        D3D9::Vec4 misc{0.0f, 0.0f, 1.0f, 1.0f};
    };
    DrawParams m_drawParams[2];
    // Per frame half: the object's own mirroring (shadow passes) and that of its attach chain
    // (other passes), as the last update of that half saw them.
    static constexpr uint8_t kMirrorOwn = 1, kMirrorChain = 2;
    std::atomic<uint8_t> m_drawMirror[2] = {};
    // Per frame half: the shadow-bias entry of the entity the last update of that half drew.
    ObjectDrawBias m_drawBias[2];
    std::atomic<uint8_t> m_selectionId{255};
};

// The world matrix of a game object that needs no render object: a bone-attached object through
// its parent's bone, else its turn about its axis at its visual position (metres). False without
// a game world.
bool GetObjectWorldMatrix(VYK::GameObject* object, D3D9::Matrix& out);
// The object's visual position at its animation clock, centimetres; false without a game world.
bool GetObjectRenderPos(VYK::GameObject* object, QAR::Point& out);
// A rotation about an axis of 1/4096 units (a zero axis turns about z) by arc-minutes.
D3D9::Matrix RotationFromAxisAngle(const QAR::Point& axis, int32_t arcMinutes);

// The process-wide pool "GameRenderObj" over caller memory (count x ElementStride of the record
// size); a second call replaces the first pool.
void CreateGameRenderObjPool(uint32_t count, void* memory);
void DestroyGameRenderObjPool();
QAR::FixedSizeAllocator* GetGameRenderObjAllocator();
int32_t GameRenderObjRecordSize();
// One block of the pool; null when it is exhausted or there is no pool.
void* AllocGameRenderObj();
// Records alive now.
int32_t GetGameRenderObjCount();

}  // namespace ZQ
