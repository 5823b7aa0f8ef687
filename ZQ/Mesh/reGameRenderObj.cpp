// The game render object's record and its pool, its child by visual kind, state, level of detail,
// material and channels, the per-frame placement and the per-draw values.
#include "ZQ/Mesh/reGameRenderObj.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "QAR/crDebug.h"
#include "QAR/memFixedAlloc.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reCodeRenderable.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Mesh/reObjectDebug.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reDynLights.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Scene/reWind.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderKey.h"

namespace ZQ {

namespace {

// Null before CreateGameRenderObjPool and after DestroyGameRenderObjPool; allocation then answers
// null. The pointer is a plain one without a lock, so the pool must not be made or destroyed while
// another thread makes or deletes records.
QAR::FixedSizeAllocator* g_pool = nullptr;
// Counts constructed records, including those whose constructor returned early without a child.
// Relaxed order is enough, as no other data is published through it.
std::atomic<int32_t> g_liveCount{0};

// The view being filled, each value alone atomic: the building thread sets it while the device
// thread may make a render object.
struct ViewSlot {
    // No order holds between the fields: a reader that overlaps SetGameRenderObjView may get one
    // coordinate of the new view and another of the old, though no single value is torn.
    std::atomic<float> camera[3] = {};
    std::atomic<bool> shadow{false};
    std::atomic<float> sun[3] = {};
    // Zero means that no built frame is named; TakeUpFrame then places the object afresh instead
    // of reusing an earlier view's placement.
    std::atomic<int32_t> buildStamp{0};
} g_view;

// Compared with the child's type id in GetLocalSphere, so that a road answers with its child's own
// sphere and not with the bounds of the entity state.
constexpr uint32_t kRoadTypeId = 0x119F5C93u;
// Bits of Material::flags. The first turns culling off and picks the second set of bias values,
// the second turns depth writes on outside the shadow pass, the third asks for the bump texture
// and the last for shading by the ground's slope.
constexpr uint32_t kMaterialDoubleSided = 0x1, kMaterialWritesDepth = 0x8, kMaterialWaterBump = 0x20,
                   kMaterialTerrainShade = 0x40;
std::atomic<IGameRenderObjDrawServices*> g_drawServices{nullptr};
// Game angles are in arc minutes, so they are divided by 60 before this factor: 5400 / 60 = 90
// degrees, about 1.5708 radians.
constexpr float kDegToRad = 3.14159265358979f / 180.0f;

// This key and the ones below are made on the first call and then handed out by reference. The
// language runs such an initialisation once even when two threads arrive together, and nothing
// depends on the start-up order of other source files.
const QAR::StrID& KeyColor() {
    static const QAR::StrID key("Color");
    return key;
}
const QAR::StrID& KeyColorModifier() {
    static const QAR::StrID key("ColorModifier");
    return key;
}
const QAR::StrID& KeyMisc() {
    static const QAR::StrID key("MiscInstancedParams");
    return key;
}
const QAR::StrID& KeyTexCoord() {
    static const QAR::StrID key("tcDiff");
    return key;
}
const QAR::StrID& KeyWindPhase() {
    static const QAR::StrID key("WindPhase");
    return key;
}
const QAR::StrID& KeyShadowBias() {
    static const QAR::StrID key("ShadowBias");
    return key;
}

// The order of the arguments fixes the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and
// swapping them gives (0, 0, -1). The terrain alignment in PlaceFree relies on it to keep the
// axes' handedness.
D3D9::Vec3 PlacementCross(const D3D9::Vec3& a, const D3D9::Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

D3D9::Matrix Scaling(float s) {
    D3D9::Matrix out = D3D9::MatrixIdentity();
    out.m[0][0] = out.m[1][1] = out.m[2][2] = s;
    return out;
}

// A 3 x 4 bone matrix as the parent's child gives it, widened: the fourth column (0, 0, 0, 1).
D3D9::Matrix Widened(D3D9::Matrix m) {
    // Positions are row vectors here, with the translation in row 3. Anything else left in the
    // fourth column would enter the later products and spoil that translation, hence the overwrite
    // before any multiplication.
    m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
    m.m[3][3] = 1.0f;
    return m;
}

// The parent's placement as the game knows it, for a parent without render object: a turn about
// the vertical only, by whole degrees in 1/4096 steps, its world scale, at its visual position.
D3D9::Matrix ParentMatrixFromGame(const ObjectPlacementFacts& parent) {
    // World scale is a percentage: 150 becomes 1.5.
    const float s = float(parent.worldScale) / 100.0f;
    // The integer division drops the odd minutes before the conversion: 5459 / 60 gives 90
    // degrees, the same as 5400.
    const float radians = float(parent.visualAngle / 60) * kDegToRad;
    // Rounded to the nearest 1/4096: at 45 degrees the cosine 0.70711 becomes 2896 / 4096 =
    // 0.70703. Attachments therefore line up with the game's own coarse turn, not with the exact
    // angle.
    const float c = float(int32_t(std::lround(std::cos(radians) * 4096.0f))) / 4096.0f;
    const float n = float(int32_t(std::lround(std::sin(radians) * 4096.0f))) / 4096.0f;
    D3D9::Matrix out = D3D9::MatrixIdentity();
    out.m[0][0] = c * s;
    out.m[0][1] = n * s;
    out.m[1][0] = -n * s;
    out.m[1][1] = c * s;
    out.m[2][2] = s;
    out.m[3][0] = parent.visualPos[0];
    out.m[3][1] = parent.visualPos[1];
    out.m[3][2] = parent.visualPos[2];
    return out;
}

// The acquire load pairs with the releasing exchanges on the slot. Null comes back for a null
// object, for missing links and for an empty slot, so callers need one test. The record is
// borrowed, not owned.
GameRenderObj* LinkedRenderObj(VYK::GameObject* object) {
    IRenderObjLinks* links = GetRenderObjLinks();
    return links && object ? links->RenderObjLink(object).load(std::memory_order_acquire) : nullptr;
}

// Metres to a game position: trunc(100 v + 0.1), saturated to the 32-bit range.
int32_t ToUnits(float metres) {
    // The added 0.1 absorbs float error before truncation: 1.29f is slightly below 1.29, so times
    // 100 it is 128.999996, which would truncate to 128; with the offset it gives 129.
    const double v = double(metres) * 100.0 + 0.1;
    // Written as a negated comparison so that a NaN, which fails every comparison, also ends here
    // instead of reaching the integer conversion, which is undefined for it.
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

// The rotation of a row-vector matrix (its rows may carry a scale) through a normalised
// quaternion: the unit axis and the angle in radians, 0..pi. Without a turn the axis stays as given.
void AxisAngleOfRotation(const D3D9::Matrix& m, double axis[3], double& radians) {
    // Dividing every row by its length removes the scale, as the quaternion formulas below hold
    // for pure rotations. A row of length zero gives zeros instead of a division by zero.
    double r[3][3];  // r[i][j]: column-vector form, the transpose of the rows normalised
    for (int row = 0; row < 3; ++row) {
        const double len = std::sqrt(double(m.m[row][0]) * m.m[row][0] + double(m.m[row][1]) * m.m[row][1] +
                                     double(m.m[row][2]) * m.m[row][2]);
        for (int col = 0; col < 3; ++col) r[col][row] = len > 0.0 ? m.m[row][col] / len : 0.0;
    }
    double q[4];  // x, y, z, w
    const double trace = r[0][0] + r[1][1] + r[2][2];
    // The four branches compute the largest quaternion component first, so that the divisor s
    // stays well away from zero. A quarter turn about z has trace 1: s = 2.828, w = 0.707 and z =
    // 2 / 2.828 = 0.707. A half turn about z has trace -1 and takes the last branch: s = 4, z = 1,
    // w = 0.
    if (trace > 0.0) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        q[0] = (r[2][1] - r[1][2]) / s, q[1] = (r[0][2] - r[2][0]) / s, q[2] = (r[1][0] - r[0][1]) / s, q[3] = s / 4.0;
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2.0;
        q[0] = s / 4.0, q[1] = (r[0][1] + r[1][0]) / s, q[2] = (r[0][2] + r[2][0]) / s, q[3] = (r[2][1] - r[1][2]) / s;
    } else if (r[1][1] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2.0;
        q[0] = (r[0][1] + r[1][0]) / s, q[1] = s / 4.0, q[2] = (r[1][2] + r[2][1]) / s, q[3] = (r[0][2] - r[2][0]) / s;
    } else {
        const double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2.0;
        q[0] = (r[0][2] + r[2][0]) / s, q[1] = (r[1][2] + r[2][1]) / s, q[2] = s / 4.0, q[3] = (r[1][0] - r[0][1]) / s;
    }
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero or NaN length leaves both outputs as the caller set them.
    if (!(length > 0.0)) return;
    // A quaternion and its negative mean the same turn, so w is made non-negative, which keeps the
    // angle at or below pi. A turn of 270 degrees about z has w = -0.707 and comes out as 90
    // degrees about -z.
    const double sign = q[3] < 0.0 ? -1.0 : 1.0;  // the shorter way round
    for (double& v : q) v *= sign / length;
    // Rounding can lift w just above 1, where acos gives NaN; the minimum prevents that.
    radians = 2.0 * std::acos(std::min(1.0, q[3]));
    const double half = std::sqrt(std::max(0.0, 1.0 - q[3] * q[3]));
    // This is the sine of half the angle and the length of the vector part. Near zero the division
    // would magnify rounding noise into an arbitrary axis, so the caller's axis is kept with the
    // tiny angle already written.
    if (half < 1e-6) return;
    for (int i = 0; i < 3; ++i) axis[i] = q[i] / half;
}

}  // namespace

// To be called before the objects are taken up for the view, since TakeUpFrame copies the values
// at its start and a later change reaches it with the next take-up.
void SetGameRenderObjView(const GameRenderObjView& view) {
    for (int i = 0; i < 3; ++i) {
        g_view.camera[i].store(view.cameraPos[i], std::memory_order_relaxed);
        g_view.sun[i].store(view.sunDirection[i], std::memory_order_relaxed);
    }
    g_view.shadow.store(view.shadowView, std::memory_order_relaxed);
    g_view.buildStamp.store(view.buildStamp, std::memory_order_relaxed);
}

// The release store pairs with the acquire load of the getter, so a thread that sees the pointer
// also sees the finished services object. The pointer is borrowed: whoever sets it keeps the
// object alive until it has been replaced and is out of use. Null is allowed and gives default
// bias values.
void SetGameRenderObjDrawServices(IGameRenderObjDrawServices* services) {
    g_drawServices.store(services, std::memory_order_release);
}
IGameRenderObjDrawServices* GetGameRenderObjDrawServices() { return g_drawServices.load(std::memory_order_acquire); }

// Gives a copy, so one take-up works from the same values throughout, even if the slot is filled
// for the next view meanwhile.
GameRenderObjView GetGameRenderObjView() {
    GameRenderObjView out;
    for (int i = 0; i < 3; ++i) {
        out.cameraPos[i] = g_view.camera[i].load(std::memory_order_relaxed);
        out.sunDirection[i] = g_view.sun[i].load(std::memory_order_relaxed);
    }
    out.shadowView = g_view.shadow.load(std::memory_order_relaxed);
    out.buildStamp = g_view.buildStamp.load(std::memory_order_relaxed);
    return out;
}

// Keeps the odd arc minutes, unlike ParentMatrixFromGame: 5430 turns by 90.5 degrees. A zero axis
// names no direction and is read as the vertical.
D3D9::Matrix RotationFromAxisAngle(const QAR::Point& axis, int32_t arcMinutes) {
    D3D9::Vec3 a{float(axis.x), float(axis.y), float(axis.z)};
    if (a.x == 0.0f && a.y == 0.0f && a.z == 0.0f) a.z = 1.0f;
    return D3D9::MatrixRotationAxis(a, float(arcMinutes) / 60.0f * kDegToRad);
}

// ---- construction, child, destruction -----------------------------------------------------------

GameRenderObj::GameRenderObj(VYK::GameObject* object, int32_t animTime) : m_object(object), m_animTime(animTime) {
    // Counted before any early return, because the destructor lowers the count whatever the
    // constructor achieved.
    g_liveCount.fetch_add(1, std::memory_order_relaxed);
    IEntityRenderStates* world = GetEntityRenderStates();
    ObjectEntityFacts facts;
    // A record may end up without a child here and at several points below. That is a valid state:
    // TakeUpFrame answers Stopped for it and the forwarded calls test the child first.
    if (!object || !world || !world->DescribeObjectEntity(object, facts)) return;
    m_entity = facts.entity;
    m_state = facts.state;
    m_visualKind = facts.visualKind;
    m_materialId = facts.materialId;
    // The road's child comes from the links and not from state data. The material goes on before
    // the set-up, which then resolves the parameters of ops that already have it.
    if (m_visualKind == VisualKind::Road) {
        IRenderObjLinks* links = GetRenderObjLinks();
        AttachChild(links ? links->CreateRoadRenderObj(object) : nullptr);
        ApplyMaterial();
        if (m_child) SetupChild();
        return;
    }
    // Owned by this record and deleted in its destructor.
    if (m_visualKind == VisualKind::CodeRenderable) m_codeRenderable = CreateCodeRenderableForObject(object);
    // Other kinds stop here without a child; one made outside, such as a particle system's,
    // arrives later through SetChildRenderObj.
    if (m_visualKind != VisualKind::EntityStates || !m_entity) return;
    StateRenderData* data = GetStateRenderData(m_entity, m_state, true);
    EntityStateFacts state;
    // The description is fetched before the data is tested for null, because both exits below need
    // it: a decal leaves without an error message, and the message itself takes its names from
    // here.
    const bool described = world->DescribeEntityState(m_entity, m_state, state);
    if (described && state.terrainDecal) return;  // decals are drawn by the terrain
    if (!data) {
        QAR::Cat::ZQ.Error("Failed GetStateRenderData for entity %s, state %s (%d)", state.entityName.c_str(),
                           state.stateName.c_str(), int(m_state));
        return;
    }
    // Bit 0 is the one kept; IsShadowExcluded reads it to leave the object out of shadows.
    m_stateFlags = int32_t(state.ownFlags & 1);
    m_drawsErrorData = data->isError;
    m_lodIndex = ChooseLOD(*data);
    // The order matters: the level picks the mesh, SetMesh makes the child, and both the material
    // and the animation channels need that child. With no entries the level is 0, which is not
    // below a count of 0, and the record stays without a child.
    if (m_lodIndex < data->count && data->entries[size_t(m_lodIndex)].mesh) {
        SetMesh(data->entries[size_t(m_lodIndex)].mesh.Get());
        ApplyMaterial();
        m_hasAnim = bool(data->anim);
        if (m_hasAnim) ApplyAnimChannels(true);
    }
    SetupChild();
}

// Everything that could lead back to this record is cut before its memory returns to the pool: the
// debug shapes, the light, the object's slot, and the child's pointers into the draw values.
GameRenderObj::~GameRenderObj() {
    ForgetObjectDebugShapes(this);
    // A negative id means that no light was taken.
    if (m_lightId >= 0) ReleaseDynamicLight(m_lightId);
    // The slot may already hold a newer record: only this one is taken out.
    if (VYK::GameObject* object = GetObject())
        if (IRenderObjLinks* links = GetRenderObjLinks()) {
            // A failed exchange writes the value it found into its first argument, so it needs a
            // local copy of the pointer.
            GameRenderObj* self = this;
            (void)links->RenderObjLink(object).compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
        }
    DiscardChild();
    // A resolution of the child's ops to the copy may still wait in the device queue (the child
    // waits in the collector): the copy goes after it too.
    RetirePrivateMaterial();
    delete m_codeRenderable;
    g_liveCount.fetch_sub(1, std::memory_order_relaxed);
}

// Runs after the destructor and hands the block back to the pool it came from. The pool must
// therefore outlive its records: without a pool nothing is freed here.
void GameRenderObj::operator delete(void* block) {
    if (block && g_pool) g_pool->Free(block);
}

void GameRenderObj::AttachChild(IRenderObj* child) {
    // The former child is not freed here; SetMesh discards it before calling this.
    m_child = child;
    // Makes FinishPlacement compute the world sphere anew even if the object itself has not moved.
    m_sphereStale = true;
    // The child's ops take this object's draw states (culling by the material and mirroring, depth
    // writes, sampling) before they draw, except a particle system's: its camera-facing quads keep
    // their pass's states (a material's culling drops them, as they are all wound one way).
    if (child && m_visualKind != VisualKind::Particles) child->SetOpsCallback(this);
}

void GameRenderObj::SetChildRenderObj(IRenderObj* child) {
    AttachChild(child);
    // A child made outside (a particle system's) is set up and placed as a mesh's is.
    if (child) SetupChild();
}

// Lets go of the child without deleting it, for a child that somebody else owns. DiscardChild uses
// the same steps and then disposes of the child as well.
void GameRenderObj::DropChildRenderObj() {
    if (!m_child) return;
    // The ops hold pointers into this record's draw values, and the child may outlive the record.
    // They are cleared first so that no op reads from a freed block.
    m_child->ClearInstanceData();
    // An op that already sits in a queue cannot be pulled out from here, so it is switched off
    // instead.
    for (uint32_t i = 0, n = m_child->GetOpCount(); i < n; ++i)
        if (IRenderOp* op = m_child->GetOp(i)) op->SetActive(false);
    m_child = nullptr;
}

void GameRenderObj::DiscardChild() {
    // Kept in a local, as DropChildRenderObj sets the member to null.
    IRenderObj* child = m_child;
    if (!child) return;
    // The child may sit in a queue of a frame in flight.
    DropChildRenderObj();
    // The ops must not call OnDraw on this record after it is gone, and the child can wait in the
    // collector longer than the record lives.
    child->SetOpsCallback(nullptr);
    // The collector delays the deletion past the frames that may still refer to the child. Without
    // one there is nothing to wait on and the child is deleted at once.
    if (RenderObjGC* gc = GetRenderObjGC())
        gc->Add(child);
    else
        delete child;
}

void GameRenderObj::SetMesh(IMesh* mesh) {
    // The old child goes even when the new mesh is null or makes no render object; the record is
    // then left without a child.
    DiscardChild();
    IRenderObj* child = mesh ? mesh->CreateRenderObj() : nullptr;
    if (child) child->SetMesh(mesh);
    AttachChild(child);
    // No pose has been computed for the new child. Without this reset UpdatePose would skip it
    // whenever the object's clock stood still.
    m_posedTime = -1;
}

// To be called once after a child is attached: it links the ops to the draw values, forces a first
// placement, then fills in colours and pose, so the child can be drawn before the next regular
// take-up.
void GameRenderObj::SetupChild() {
    VYK::GameObject* object = GetObject();
    if (m_child) {
        // The ops get the address in the first element and the distance to the next. There is one
        // DrawParams for each frame half, so the device thread can read one half while
        // MeasureDistance fills the other.
        constexpr uint32_t stride = sizeof(DrawParams);
        m_child->AddInstanceDataToOps(KeyColorModifier(), &m_drawParams[0].colorModifier, stride);
        m_child->AddInstanceDataToOps(KeyColor(), &m_drawParams[0].color, stride);
        m_child->AddInstanceDataToOps(KeyMisc(), &m_drawParams[0].misc, stride);
        // Comes after the three additions, so that they are included when the ops look up their
        // parameters.
        m_child->ResolveAllOpParams();
        m_child->SetOwnerFlags(m_objectFlags);
        if (m_visualKind == VisualKind::EntityStates) m_child->SetOpsCallback(this);
    }
    IObjectPlacement* placement = GetObjectPlacement();
    // A new child has no placement yet, although the object may not have moved or turned. The
    // flags mark it as pending before the update below; FinishPlacement clears them once the
    // placement is applied.
    if (placement && object) placement->SetObjectFlags(object, PlacementFlag::kSetupPending);
    UpdateNow(true);
    if (m_child && m_visualKind == VisualKind::EntityStates) UpdateWorldSphere();
    ObjectPlacementFacts facts;
    // Set without comparing, and the applied values are recorded, so later take-ups need to react
    // to differences alone. Modulation is a percentage: 50 gives 0.5.
    if (placement && object && placement->DescribePlacement(object, facts)) {
        UpdateColorModifier(facts.colorModifier);
        UpdateColor(facts.color);
        m_appliedModulation = facts.modulation;
        m_miscParam.z = float(facts.modulation) / 100.0f;
    }
    UpdatePose();
}

// ---- forwarded answers --------------------------------------------------------------------------

void GameRenderObj::SetMaterial(Material* material) {
    if (m_child) m_child->SetMaterial(material);
}

// Without a child there is nothing to cast, which counts as excluded. The object flags are those
// of the last take-up, so a change in the game shows here one take-up later.
bool GameRenderObj::IsShadowExcluded() const {
    return !m_child || m_child->IsShadowExcluded() || (m_objectFlags & PlacementFlag::NoShadowCast) ||
           (m_stateFlags & 1);
}

void GameRenderObj::GetBoneTransform(int32_t index, D3D9::Matrix& out) const {
    if (m_child) m_child->GetBoneTransform(index, out);
}

void GameRenderObj::SetFlags(uint32_t flags) {
    if (m_child) m_child->SetFlags(flags);
    IRenderObj::SetFlags(flags);
}

void GameRenderObj::UpdatePose() {
    // The pose depends on the clock, so one computation for each time value is enough. TakeUpFrame
    // sets the posed time to -1 at a new frame, which allows one pose per frame even on a stopped
    // clock.
    if (!m_child || m_animTime == m_posedTime) return;
    m_posedTime = m_animTime;
    m_child->UpdatePose();
}

void GameRenderObj::GetLocalSphere(float out[4]) const {
    // The result is a zero sphere when there are neither state bounds nor a child.
    std::fill(out, out + 4, 0.0f);
    IObjectPlacement* placement = GetObjectPlacement();
    QAR::Point centre, lo, hi;
    int32_t radius = 0;
    const bool road = m_child && uint32_t(m_child->GetTypeId()) == kRoadTypeId;
    // The state's bounds win over those of the mesh. They are in game units, hundredths of a world
    // unit: a radius of 250 becomes 2.5.
    if (m_entity && !road && placement && placement->GetStateBounds(m_entity, m_state, centre, radius, lo, hi)) {
        out[0] = float(centre.x) / 100.0f;
        out[1] = float(centre.y) / 100.0f;
        out[2] = float(centre.z) / 100.0f;
        out[3] = float(radius) / 100.0f;
    } else if (m_child) {
        m_child->GetLocalSphere(out);
    }
}

void GameRenderObj::GetLocalBox(float out[6]) const {
    std::fill(out, out + 6, 0.0f);
    IObjectPlacement* placement = GetObjectPlacement();
    QAR::Point centre, lo, hi;
    int32_t radius = 0;
    if (m_entity && placement && placement->GetStateBounds(m_entity, m_state, centre, radius, lo, hi)) {
        // The low corner comes first and then the high one, converted from hundredths as the
        // sphere is.
        const int32_t corners[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
        for (int i = 0; i < 6; ++i) out[i] = float(corners[i]) / 100.0f;
    } else if (m_child) {
        m_child->GetLocalBox(out);
    }
}

bool GameRenderObj::SpotBoneWorldMatrix(int32_t spot, D3D9::Matrix& out) const {
    IObjectPlacement* placement = GetObjectPlacement();
    SpotFacts spotFacts;
    // A spot without a bone name is refused, as the caller can place such a spot by the entity
    // alone. On every failure the output stays untouched.
    if (!m_entity || !m_child || !placement || !placement->GetSpotPlacement(m_entity, spot, spotFacts) ||
        spotFacts.bone == QAR::StrID())
        return false;
    const D3D9::Matrix& spotMatrix = spotFacts.matrix;
    const int32_t index = m_child->FindBone(spotFacts.bone);
    if (index < 0) return false;
    D3D9::Matrix boneMatrix;
    m_child->GetBoneTransform(index, boneMatrix);
    // With row vectors the leftmost matrix applies first: from the spot into the bone's space,
    // from the bone into the model and from there into the world. Another order would turn the
    // spot about the wrong origin.
    out = D3D9::MatrixMultiply(D3D9::MatrixMultiply(spotMatrix, Widened(boneMatrix)), m_transform.ToMatrix());
    return true;
}

bool GameRenderObj::GetSpotPos(int32_t spot, int32_t, QAR::Point& out) const {
    D3D9::Matrix world;
    if (!SpotBoneWorldMatrix(spot, world)) return false;
    out = QAR::Point{ToUnits(world.m[3][0]), ToUnits(world.m[3][1]), ToUnits(world.m[3][2])};
    return true;
}

bool GameRenderObj::GetSpotOrientation(int32_t spot, QAR::Point& axis, int32_t& degrees) const {
    D3D9::Matrix world;
    if (!SpotBoneWorldMatrix(spot, world)) return false;
    // The vertical is the answer for a spot that is not turned, because AxisAngleOfRotation leaves
    // the axis alone in that case.
    double unit[3] = {0.0, 0.0, 1.0};
    double radians = 0.0;
    AxisAngleOfRotation(world, unit, radians);
    // The unit axis is given in hundredths to fit the integer point: a component of 1.0 is passed
    // on as 100.1, one of 0.7071 as 70.81.
    const auto component = [](double v) { return QAR::SaturateToInt32(v * 100.0 + 0.1); };
    axis = QAR::Point{component(unit[0]), component(unit[1]), component(unit[2])};
    degrees = QAR::SaturateToInt32(radians * 180.0 / 3.14159265358979323846);
    return true;
}

// ---- state, level of detail, material, channels ---------------------------------------------------

float GameRenderObj::LodMetric(const ObjectPlacementFacts& facts) const {
    const GameRenderObjView view = GetGameRenderObjView();
    const float dx = facts.visualPos[0] - view.cameraPos[0];
    const float dy = facts.visualPos[1] - view.cameraPos[1];
    const float dz = facts.visualPos[2] - view.cameraPos[2];
    // Both factors are percentages, so 100 and 100 give a divisor of 1. An object at scale 200 has
    // a divisor of 2: at a distance of 40 it counts as 20 away and keeps its finer level for twice
    // as long.
    const float divisor = Vars::zq_LODDistanceModifier.Get() * float(facts.worldScale) * 0.0001f;
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A setting or scale of zero would divide by zero and a negative one would turn the order
    // round; the plain distance is used then.
    return divisor > 0.0f ? distance / divisor : distance;
}

int32_t GameRenderObj::ChooseLOD(const StateRenderData& data) const {
    // Without the switch, or with one level, every object draws the first level.
    if (data.count <= 1 || Vars::zq_UseObjectLOD.Get() == 0) return 0;
    IObjectPlacement* placement = GetObjectPlacement();
    ObjectPlacementFacts facts;
    VYK::GameObject* object = GetObject();
    if (!placement || !object || !placement->DescribePlacement(object, facts)) return 0;
    const float metric = LodMetric(facts);
    // Finds the first level that starts beyond the metric and takes the one before it, which needs
    // the distances in ascending order. With starts 0, 20 and 60 and a metric of 35 the third
    // level is the first beyond, so index 1 is chosen. The maximum covers a first level that
    // itself starts beyond the metric.
    for (int32_t i = 0; i < data.count; ++i)
        if (float(data.entries[size_t(i)].distance) > metric) return std::max(0, i - 1);
    return data.count - 1;
}

void GameRenderObj::SelectLod() {
    // A refusal comes from the device step after the record was made; the state's data then gives
    // its error stand-in.
    if (m_child && !m_drawsErrorData && m_child->HasRefusedDeviceData()) {
        LetTheWalkRemake();
        return;
    }
    // With the switch off every object stays at its first level: checking would only rebuild
    // far objects at that same level every frame.
    if (Vars::zq_UseObjectLOD.Get() == 0 || !m_entity || !m_child) return;
    const StateRenderData* data = CurrentData();
    if (!data || data->count <= 1) return;
    IObjectPlacement* placement = GetObjectPlacement();
    VYK::GameObject* object = GetObject();
    ObjectPlacementFacts facts;
    if (!placement || !object || !placement->DescribePlacement(object, facts)) return;
    const float metric = LodMetric(facts);
    const int32_t last = data->count - 1;
    const int32_t level = std::min(m_lodIndex, last);
    const float tolerance = float(Vars::zq_LODToleranceObjects.Get());
    // The tolerance applies on the way out alone, which keeps an object near the border from
    // switching every frame. With the next level at 20 and a tolerance of 5 it goes out above 25
    // and comes back below 20; in between it keeps the level it has.
    const bool outward = level < last && metric > float(data->entries[size_t(level) + 1].distance) + tolerance;
    const bool inward = level > 0 && metric < float(data->entries[size_t(level)].distance);
    if (!outward && !inward) return;
    LetTheWalkRemake();  // at the right level
}

void GameRenderObj::LetTheWalkRemake() {
    IRenderObjLinks* links = GetRenderObjLinks();
    VYK::GameObject* object = GetObject();
    GameRenderObj* self = this;
    // This record ages out in the collector.
    if (links && object &&
        links->RenderObjLink(object).compare_exchange_strong(self, nullptr, std::memory_order_acq_rel))
        ForgetObject();
}

StateRenderData* GameRenderObj::CurrentData() const {
    return m_entity ? GetStateRenderData(m_entity, m_state, true) : nullptr;
}

// Stores the values and marks the material; the ops change at the next take-up, which calls
// ApplyMaterial. A negative texture id means no override. Offsets and scale are in thousandths:
// 250 is a quarter, and a scale of 1000 is the plain size.
void GameRenderObj::SetTextureOverride(int32_t texture, int32_t offsetU, int32_t offsetV, int32_t scale) {
    m_overrideTexture = texture;
    m_texOffsetU = offsetU;
    m_texOffsetV = offsetV;
    m_texScale = scale;
    m_materialDirty = true;
}

void GameRenderObj::ApplyMaterial() {
    if (!m_entity || !m_child) return;
    const StateRenderData* data = CurrentData();
    if (!data || m_lodIndex >= data->count) return;
    const auto& pairs = data->entries[size_t(m_lodIndex)].materials;
    if (pairs.empty()) return;
    // The first pair is the default: it is used when no pair carries the object's material id, and
    // a single pair is taken without comparing ids.
    size_t chosen = 0;
    if (pairs.size() > 1)
        for (size_t i = 0; i < pairs.size(); ++i)
            if (pairs[i].first == m_materialId) {
                chosen = i;
                break;
            }
    Material* material = pairs[chosen].second;
    if (!material) return;
    m_child->SetMaterials(material);
    // Kept for PlaceFree, which decides by them whether a move needs new terrain shading.
    m_materialFlags = material->flags;
    EntityStateFacts state;
    IEntityRenderStates* world = GetEntityRenderStates();
    if (!world || !world->DescribeEntityState(m_entity, m_state, state) || !state.dynamicTexture) return;
    // Dynamic-texture objects scroll and scale their diffuse map by their own values; an override
    // draws through a private copy of the material with that texture first. The copy reaches the
    // ops on the device thread (a queued resolution, served before the retired copy goes); a copy
    // dropped leaves a resolution to the pair's material behind it, so the ops end on that one.
    const bool hadCopy = m_privateMaterial != nullptr;
    RetirePrivateMaterial();
    // The queue keeps the bare material pointer until the device thread serves it, so the material
    // must live that long; RetirePrivateMaterial sees to this for the copies.
    const auto resolve = [this](Material* m) {
        if (IsDeviceThread()) m_child->SetMaterial(m);
        else QueueRenderOpShaderResolve(m_child, m);
    };
    if (m_overrideTexture >= 0) {
        m_privateMaterial = std::make_unique<Material>();
        // The pair's material is shared by every object in this state, so the texture is replaced
        // in a copy of it and not in the original.
        m_privateMaterial->Assign(*material);
        m_privateMaterial->textures[ShaderTexture::Diffuse] = m_overrideTexture;
        resolve(m_privateMaterial.get());
        // The offset goes into x and y and the scale into w. The z value is carried over, because
        // it is not part of the override.
        m_tcDiffParam = D3D9::Vec4{float(m_texOffsetU) * 0.001f, float(m_texOffsetV) * 0.001f, m_tcDiffParam.z,
                                   float(m_texScale) * 0.001f};
    } else {
        // Without an earlier copy the ops already draw with the pair's material from SetMaterials
        // above, and nothing needs resolving.
        if (hadCopy) resolve(material);
        m_tcDiffParam = D3D9::Vec4{0.0f, 0.0f, m_tcDiffParam.z, 1.0f};
    }
    m_child->AddInstanceDataToOps(KeyTexCoord(), &m_tcDiffParam);
    m_child->ResolveAllOpParams();
}

// The ops were given the pair's material before this is called, yet the frame drawn meanwhile may
// still read the copy: off the device thread it goes at the device's next frame set-up, after the
// queued resolutions. Its texture ids are the material's, copied without references, so nothing
// of them is released with it.
void GameRenderObj::RetirePrivateMaterial() {
    if (!m_privateMaterial) return;
    // The step itself does nothing; it serves to hold the shared pointer. The material is deleted
    // when the last copy of the step is dropped, which is after the device has reached it.
    std::shared_ptr<Material> retired(m_privateMaterial.release());
    RunOrQueueDeviceStep([retired] {});
}

void GameRenderObj::ApplyAnimChannels(bool forceAll) {
    VYK::GameObject* object = GetObject();
    IObjectPlacement* placement = GetObjectPlacement();
    IEntityRenderStates* world = GetEntityRenderStates();
    if (!m_child || !m_hasAnim || !object || !placement || !world) return;
    ObjectChannelFacts channels;
    if (!placement->GetAnimChannels(object, channels)) return;
    EntityStateFacts state;
    // Both speeds are percentages: a state at 100 with a modifier of 50 plays at 50. A state that
    // cannot be described counts as 100.
    const int32_t speed = world->DescribeEntityState(m_entity, m_state, state) ? state.animSpeed : 100;
    m_child->SetAnimSpeed(speed * channels.speedModifier / 100);
    m_child->SetAnimTime(uint32_t(m_animTime));
    uint32_t mask = channels.majorMask | channels.minorMask;
    uint32_t major = channels.majorMask;
    // On an ordinary frame without changed channels the speed and the clock set above are all that
    // is needed.
    if (!forceAll && mask == 0) return;
    if (forceAll) {
        // A new child plays nothing yet, so every channel that has a state is started as a major
        // change, whatever the game's masks say. States 5 and 7 on channels 0 and 2 with -1
        // elsewhere give a mask of binary 101.
        mask = 0;
        for (int32_t c = 0; c < 8; ++c)
            if (channels.states[c] != -1) mask |= 1u << c;
        major = mask;
    }
    // Clamped before the conversion, as a negative setting would otherwise turn into a huge
    // unsigned time.
    const uint32_t crossfade = uint32_t(std::max(0, Vars::zq_ObjAnimDefaultCrossfadeTime.Get()));
    if ((mask & 1) && channels.states[0] != -1) {
        const StateRenderData* data = GetStateRenderData(m_entity, channels.states[0], true);
        // A base channel without animation keeps what the child plays.
        if (data && data->anim)
            m_child->SetChannelAnim(0, channels.hasRecord[0] ? &channels.records[0] : nullptr, data->anim.Get(), uint32_t(m_animTime), crossfade, major & 1);
    }
    if (channels.hasExtraChannels)
        for (int32_t c = 1; c < 8; ++c) {
            if (!(mask & (1u << c))) continue;
            const StateRenderData* data =
                channels.states[c] == -1 ? nullptr : GetStateRenderData(m_entity, channels.states[c], true);
            // An extra channel without animation is sent too: the child stops playing it.
            m_child->SetChannelAnim(c, channels.hasRecord[c] ? &channels.records[c] : nullptr,
                                    data ? data->anim.Get() : nullptr, uint32_t(m_animTime),
                                    crossfade, (major >> c) & 1);
        }
    // Marks the changes as taken; otherwise the same animations would be started again next frame.
    // The early returns above come before this, so masks that could not be served wait for a later
    // call.
    placement->ClearChannelMasks(object);
}

void GameRenderObj::SetAnimTime(uint32_t ms) {
    if (m_child) m_child->SetOwnerFlags(m_objectFlags);
    // Stored before the channels are applied, as ApplyAnimChannels takes its start times from the
    // member.
    m_animTime = int32_t(ms);
    if (m_hasAnim) ApplyAnimChannels(false);
    // A state without animation keeps its child on the clock all the same: a static mesh scrolls
    // its texture by it.
    else if (m_child) m_child->SetAnimTime(ms);
}

// Bone indices belong to one mesh. After this object's mesh has changed, the indices cached by its
// attachments would point at other bones, so each is looked up again by the name of its spot's
// bone.
void GameRenderObj::RefreshBoneAttachments(VYK::GameObject* object) {
    IVisibleObjectSource* source = GetVisibleObjectSource();
    IObjectPlacement* placement = GetObjectPlacement();
    if (!source || !placement || !m_child) return;
    std::vector<std::pair<VYK::GameObject*, uint16_t>> attached;
    source->GetAttachments(object, attached);
    for (const auto& entry : attached) {
        VYK::GameObject* child = entry.first;
        ObjectPlacementFacts facts;
        GameRenderObj* childRecord = LinkedRenderObj(child);
        if (!childRecord || !placement->DescribePlacement(child, facts) || !(facts.flags & PlacementFlag::BoneAttached))
            continue;
        // The parent's new mesh is the one it draws: a bone it lacks is gone for good.
        childRecord->m_boneIndex = FindSpotBone(child, object, this, false);
    }
}

// Keeps the child when the old and the new state share the same mesh, and rebuilds it otherwise.
// For a changed entity the caller must have set m_entity first, since all the data here is fetched
// through it.
void GameRenderObj::ApplyStateChange(int32_t newState, bool entityChanged) {
    if (!m_entity || !m_child) return;
    const int32_t oldState = m_state;
    m_state = newState;
    m_sphereStale = true;  // the state's bounds
    StateRenderData* next = GetStateRenderData(m_entity, newState, true);
    // Without data for the new state the old child goes on being drawn, although the new state
    // number is already recorded.
    if (!next || next->count == 0) return;
    // After a change of entity the old state number belongs to the other entity, so there is no
    // data to compare with and the child is rebuilt.
    StateRenderData* before = (oldState >= 0 && !entityChanged) ? GetStateRenderData(m_entity, oldState, true) : nullptr;
    // Read with the old level, before the index is clamped to the new state's count below.
    const IMesh* oldMesh =
        before && m_lodIndex < before->count ? before->entries[size_t(m_lodIndex)].mesh.Get() : nullptr;
    const QAR::RCPtr<IRenderAnim> oldAnim = before ? before->anim : QAR::RCPtr<IRenderAnim>();
    m_lodIndex = std::min(m_lodIndex, next->count - 1);
    m_drawsErrorData = next->isError;
    IMesh* mesh = next->entries[size_t(m_lodIndex)].mesh.Get();
    bool recreated = false;
    if (mesh && (!before || mesh != oldMesh || entityChanged)) {
        SetMesh(mesh);
        ApplyMaterial();
        recreated = true;
    } else if (mesh != oldMesh || m_visualKind == VisualKind::Road) {
        ApplyMaterial();
    }
    if (mesh) {
        if (!before || recreated || next->anim.Get() != oldAnim.Get()) m_hasAnim = bool(next->anim);
        // A rebuilt child needs all its channels started; one that was kept gets the changed ones
        // alone.
        ApplyAnimChannels(recreated);
        if (mesh != oldMesh)
            if (VYK::GameObject* object = GetObject()) RefreshBoneAttachments(object);
    }
    EntityStateFacts state;
    IEntityRenderStates* world = GetEntityRenderStates();
    if (world && world->DescribeEntityState(m_entity, m_state, state)) m_stateFlags = int32_t(state.ownFlags & 1);
    // Last, as the placement it forces relies on the state, the level and the flags set above.
    if (recreated) SetupChild();
}

// ---- colours ------------------------------------------------------------------------------------

void GameRenderObj::UpdateColor(uint32_t color) {
    m_appliedColor = color;
    // The colour is packed as red, green and blue from the high byte down: 0xFF8000 gives 1.0,
    // 0.502 and 0. The top byte is ignored and alpha is fixed at 1.
    m_colorParam = D3D9::Vec4{float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                              float(color & 0xFF) / 255.0f, 1.0f};
}

void GameRenderObj::UpdateColorModifier(uint32_t modifier) {
    m_appliedColorModifier = modifier;
    // Each byte is a percentage, so 100 leaves a colour as it is and 255 brightens it to 2.55
    // times. The w component is left out because UpdateOpacity owns it.
    m_colorModifierParam.x = float((modifier >> 16) & 0xFF) / 100.0f;
    m_colorModifierParam.y = float((modifier >> 8) & 0xFF) / 100.0f;
    m_colorModifierParam.z = float(modifier & 0xFF) / 100.0f;
}

void GameRenderObj::UpdateOpacity() { m_colorModifierParam.w = m_child ? m_child->GetOpacity() : 1.0f; }

void GameRenderObj::UpdateTerrainShading(const ObjectPlacementFacts& facts) {
    IGroundHeights* terrain = GetGroundHeights();
    ParticleNormal n;
    // The position is given in game units, not in the scaled units of the transform. Without
    // ground data the last shading stays.
    if (!terrain || !terrain->SampleParticleNormal(false, facts.renderPos.x, facts.renderPos.y, n)) return;
    const GameRenderObjView view = GetGameRenderObjView();
    // The stored direction is negated, so that the vector points towards the sun and its z is
    // positive by day.
    D3D9::Vec3 l = D3D9::Vec3Normalize({-view.sunDirection[0], -view.sunDirection[1], -view.sunDirection[2]});
    // A sun at or below the horizon leaves the shading as it was: the ratio has no meaning there.
    if (!(l.z > 0.0f)) return;
    const D3D9::Vec3 nn = D3D9::Vec3Normalize({n.x, n.y, n.z});
    // The light on the slope is compared with that on flat ground. With the sun overhead, level
    // ground gives 1 and a normal of (0, 0.6, 0.8) gives 0.8. A slope that faces a low sun can
    // exceed 1: with l.z = 0.8 and the normal along the light it is 1.25. Slopes turned away stop
    // at 0.
    const float lit = std::max(nn.x * l.x + nn.y * l.y + nn.z * l.z, 0.0f);
    m_miscParam.w = lit / l.z;
}

// ---- the frame's placement ------------------------------------------------------------------------

int32_t GameRenderObj::FindSpotBone(VYK::GameObject* object, VYK::GameObject* parent, IRenderObj* parentRenderObj,
                                    bool waitForParent) {
    IObjectPlacement* placement = GetObjectPlacement();
    IEntityRenderStates* world = GetEntityRenderStates();
    ObjectPlacementFacts facts;
    ObjectEntityFacts parentEntity;
    if (!placement || !world || !parentRenderObj || !placement->DescribePlacement(object, facts) ||
        !world->DescribeObjectEntity(parent, parentEntity))
        return -1;
    SpotFacts spot;
    (void)placement->GetSpotPlacement(parentEntity.entity, facts.attachSpot, spot);  // none: the empty name
    const QAR::StrID bone = spot.bone;
    const int32_t index = parentRenderObj->FindBone(bone);
    // While the parent is still in the frame list its mesh may yet provide the bone, so a waiting
    // caller gets the negative index with the attachment flag left in place and can ask again next
    // frame.
    if (index >= 0 || (waitForParent && IsObjectInFrameList(parent))) return index;
    // The parent is drawn without that bone: the object falls back to its spot.
    placement->ClearObjectFlags(object, PlacementFlag::BoneAttached);
    if (QAR::Cat::GameRenderObjectDbg.IsEnabled()) {
        EntityStateFacts state;
        (void)world->DescribeEntityState(parentEntity.entity, parentEntity.state, state);  // names stay empty without
        QAR::Cat::GameRenderObjectDbg.Printf("Spot '%s' for '%s'(state: '%s') can't find bone '%s' in the mesh '%s'!\n",
                                             spot.name.c_str(), state.entityName.c_str(), state.stateName.c_str(),
                                             bone.c_str(), state.lods.empty() ? "" : state.lods[0].file.c_str());
    }
    return -1;
}

bool GameRenderObj::PlaceAttached(VYK::GameObject* object, const ObjectPlacementFacts& facts, bool& changed) {
    IObjectPlacement* placement = GetObjectPlacement();
    IEntityRenderStates* world = GetEntityRenderStates();
    // The cached index belongs to the old spot's bone, so a new spot forces a fresh search.
    if (facts.attachSpot != m_attachSpot) {
        m_attachSpot = facts.attachSpot;
        m_boneIndex = -1;
    }
    ObjectEntityFacts parentEntity;
    ObjectPlacementFacts parentFacts;
    // True with the changed flag untouched: the object stays where it was and the rest of the
    // take-up still runs.
    if (!world->DescribeObjectEntity(facts.parent, parentEntity) || !placement->DescribePlacement(facts.parent, parentFacts))
        return true;
    SpotFacts spotFacts;
    if (!placement->GetSpotPlacement(parentEntity.entity, facts.attachSpot, spotFacts)) spotFacts = SpotFacts();
    const D3D9::Matrix& spot = spotFacts.matrix;
    GameRenderObj* parentRecord = LinkedRenderObj(facts.parent);
    // The render object's transform is preferred to the game's coarser placement, so the
    // attachment sits exactly on what is drawn. This uses the parent's transform as it stands now,
    // so a parent taken up earlier in the frame gives the current position.
    const D3D9::Matrix parentMatrix =
        parentRecord ? parentRecord->GetTransform().ToMatrix() : ParentMatrixFromGame(parentFacts);
    D3D9::Matrix worldMatrix;
    if ((facts.flags & PlacementFlag::BoneAttached) && parentRecord) {
        // The search by name runs only without a cached index or when the game asks for it;
        // otherwise the index from an earlier frame is used.
        if (m_boneIndex == -1 || (facts.flags & PlacementFlag::FindBoneAgain)) {
            m_boneIndex = FindSpotBone(object, facts.parent, parentRecord, true);
            placement->ClearObjectFlags(object, PlacementFlag::FindBoneAgain);
        }
        // The false answer makes TakeUpFrame stop before it records the placement, so the object
        // is tried again instead of being shown at a wrong place.
        if (m_boneIndex == -1) return false;  // the parent's bone is not there yet
        D3D9::Matrix boneMatrix = D3D9::MatrixIdentity();
        parentRecord->GetBoneTransform(m_boneIndex, boneMatrix);
        worldMatrix = D3D9::MatrixMultiply(D3D9::MatrixMultiply(spot, Widened(boneMatrix)), parentMatrix);
    } else {
        // A plain spot moves with its parent alone, so without a pending update the old transform
        // is still right. The bone branch has no such exit, because a bone can move while both
        // objects stand still.
        if (!facts.needsVisualUpdate) return true;
        worldMatrix = D3D9::MatrixMultiply(spot, parentMatrix);
        // An object without a height of its own (none known yet) keeps the spot's.
        if (!(parentFacts.flags & PlacementFlag::BoneAttached) && facts.renderPos.z != QAR::NoZ)
            worldMatrix.m[3][2] = float(facts.renderPos.z) / 100.0f;
    }
    changed = true;
    D3D9::Matrix rotation = D3D9::MatrixIdentity();
    if (facts.flags & PlacementFlag::LockedOrientation) {
        // Both angles are cut to whole degrees before the subtraction: an object at 7200 and a
        // parent at 1800 arc minutes give 120 - 30 = 90 degrees. Turning by the difference cancels
        // the parent's turn.
        const int32_t degrees = facts.visualAngle / 60 - parentFacts.visualAngle / 60;
        rotation = D3D9::MatrixRotationZ(float(degrees) * kDegToRad);
    } else if (facts.interpolatedAngle != 0) {
        rotation = RotationFromAxisAngle(facts.interpolatedAxis, facts.interpolatedAngle);
    }
    // Multiplied from the left, so the turn and then the scale act in the object's own space,
    // before the spot moves it. From the right they would swing the object around the world's
    // origin.
    worldMatrix = D3D9::MatrixMultiply(rotation, worldMatrix);
    if (facts.scalePercent != 100)
        worldMatrix = D3D9::MatrixMultiply(Scaling(float(facts.scalePercent) / 100.0f), worldMatrix);
    m_transform.FromMatrix(worldMatrix);
    // Recorded so that FinishPlacement does not take the parent's scale for a change still to be
    // applied.
    m_appliedScale = float(facts.worldScale);
    return true;
}

void GameRenderObj::PlaceFree(const ObjectPlacementFacts& facts, const GameRenderObjView& view, bool& changed,
                              bool& rescaled) {
    const uint32_t flags = facts.flags;
    if (flags & PlacementFlag::AttachedToCamera) {
        // The game keeps no offset from the camera for such an object: it goes with the eye every
        // frame, whatever its own position says.
        m_transform.SetPosition(view.cameraPos[0], view.cameraPos[1], view.cameraPos[2]);
        changed = true;
    } else if (flags & (PlacementFlag::MoveInterpolated | PlacementFlag::PositionChanged)) {
        m_transform.SetPosition(facts.visualPos[0], facts.visualPos[1], facts.visualPos[2]);
        changed = true;
        // The shading depends on the ground below, so it is sampled on a move and not on a turn.
        if (m_materialFlags & kMaterialTerrainShade) UpdateTerrainShading(facts);
    }
    // A scale change alone rebuilds the turn as well, so the mirroring below always starts from
    // an unmirrored turn instead of flipping an already flipped one back.
    if (flags & (PlacementFlag::TurnInterpolated | PlacementFlag::OrientationChanged | PlacementFlag::ScaleChanged)) {
        m_transform.SetRotationFromMatrix(RotationFromAxisAngle(facts.rotationAxis, facts.visualAngle));
        changed = true;
    }
    if ((flags & PlacementFlag::Mirrored) &&
        (flags & (PlacementFlag::OrientationChanged | PlacementFlag::ScaleChanged | PlacementFlag::TurnInterpolated))) {
        // Negating one axis reverses the winding of the triangles. StoreDrawMirror records the
        // same flag so that OnDraw can reverse the culling to match; the two must stay in step.
        D3D9::Vec3& up = m_transform.rows[1];
        up = D3D9::Vec3{-up.x, -up.y, -up.z};
        changed = true;
    }
    if (flags & PlacementFlag::TerrainOrient) {
        IGroundHeights* terrain = GetGroundHeights();
        ParticleNormal n;
        // Positions below zero are sampled at the ground's edge, coordinate 0.
        if (terrain && terrain->SampleParticleNormal(false, std::max(0, ToUnits(m_transform.position.x)),
                                                     std::max(0, ToUnits(m_transform.position.y)), n)) {
            D3D9::Vec3* rows = m_transform.rows;
            // The normal becomes the up axis, and the other two are rebuilt at right angles to it
            // from the old first row. That keeps the heading: on level ground with a first row of
            // (1, 0, 0) the second becomes (0, 1, 0) and the first comes out unchanged.
            rows[2] = D3D9::Vec3Normalize({n.x, n.y, n.z});
            rows[1] = D3D9::Vec3Normalize(PlacementCross(rows[2], rows[0]));
            rows[0] = D3D9::Vec3Normalize(PlacementCross(rows[1], rows[2]));
        }
    }
    const float scale = float(facts.worldScale);
    if (scale != m_appliedScale) {
        m_appliedScale = scale;
        m_transform.SetScale(scale / 100.0f);
        rescaled = true;
    }
}

void GameRenderObj::FinishPlacement(const ObjectPlacementFacts& facts, const GameRenderObjView& view, bool changed,
                                    bool rescaled, bool immediate) {
    VYK::GameObject* object = GetObject();
    // Roads, particles and the other kinds are applied at every take-up; objects with entity
    // states need a change.
    bool apply = changed || rescaled || m_visualKind != VisualKind::EntityStates;
    // An animated mesh can reach further without the object moving, so its sphere is computed anew
    // at each take-up.
    bool bounds = apply || m_sphereStale || m_hasAnim || !m_entity || facts.needsVisualUpdate ||
                  float(facts.worldScale) != m_appliedScale;
    if (apply) {
        // Cleared once the placement has been worked out, so that the next frame does not repeat a
        // move or turn already taken.
        if (IObjectPlacement* placement = GetObjectPlacement()) placement->ClearObjectFlags(object, PlacementFlag::kPending);
        Transform& childPlacement = m_child->GetTransform();
        childPlacement = m_transform;
        m_child->Update(uint32_t(m_animTime));
        // The device side takes up the new placement with the frame it draws.
        if (!immediate) {
            QueueRenderObjUpdate(this);
            QueueRenderObjUpdate(m_child);
        }
    }
    if (bounds) {
        UpdateWorldSphere();
        m_child->UpdateWorldSphere();
        m_sphereStale = false;
    }
    MeasureDistance(view);
    // Read after the sphere has been brought up to date. The ops get the squared radius: 3 gives
    // 9.
    const float* sphere = GetWorldSphere();
    m_child->SetOpsCullSize(sphere[3] * sphere[3]);
    if (m_hasAnim) UpdatePose();
}

// The distance of the view's camera to the sphere's surface, for the ops' sorting and fading; the values
// the ops draw with go into the calling thread's frame half with it.
void GameRenderObj::MeasureDistance(const GameRenderObjView& view) {
    if (!m_child) return;
    // The opacity has to come before the line below, which copies the colour modifier with its w
    // into the half the device will read.
    UpdateOpacity();
    m_drawParams[CurrentFrameHalf()] = DrawParams{m_colorModifierParam, m_colorParam, m_miscParam};
    const float* sphere = GetWorldSphere();
    const float dx = view.cameraPos[0] - sphere[0], dy = view.cameraPos[1] - sphere[1], dz = view.cameraPos[2] - sphere[2];
    // Negative when the camera is inside the sphere: 2 away from the centre of a sphere with
    // radius 3 gives -1. From 10 away it is 7.
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz) - sphere[3];
    SetOpsDistance(distance);
    m_child->SetOpsDistance(distance);
}

GameRenderObj::Took GameRenderObj::TakeUpFrame(bool immediate) {
    const GameRenderObjView view = GetGameRenderObjView();
    const int32_t half = CurrentFrameHalf();
    // Taken up by an earlier view of this built frame: the views draw the object in one placement.
    if (!immediate && view.buildStamp != 0 && m_placedBuild == view.buildStamp && m_placedHalf == half) {
        if (!view.shadowView) MeasureDistance(view);
        return Took::Distance;
    }
    const int32_t frame = GetRenderFrameNumber();
    const bool sameFrame = m_lastUpdateFrame == frame;
    if (sameFrame && view.shadowView) return Took::Stopped;
    if (!sameFrame) m_posedTime = -1;
    VYK::GameObject* object = GetObject();
    IObjectPlacement* placement = GetObjectPlacement();
    IEntityRenderStates* world = GetEntityRenderStates();
    ObjectPlacementFacts facts;
    // Tested before the frame number is stored, so a failed take-up does not count and a later
    // view of the same frame may try again.
    if (!m_child || !object || !placement || !world || !placement->DescribePlacement(object, facts)) return Took::Stopped;
    m_lastUpdateFrame = frame;
    // Stored before the state is handled, because SetupChild and SetAnimTime pass these flags on
    // to the child.
    m_objectFlags = facts.flags;
    StoreDrawMirror(facts);
    IGameRenderObjDrawServices* services = GetGameRenderObjDrawServices();
    // Kept for each half, like the draw values, so that a change in the services does not reach a
    // frame already being drawn.
    m_drawBias[half] = services ? services->GetDrawBias(m_entity) : ObjectDrawBias();
    m_animTime = facts.animTime;
    m_child->SetOwnerFlags(facts.flags);
    SetOwnerFlags(facts.flags);

    ObjectEntityFacts entity;
    if (m_visualKind == VisualKind::EntityStates && world->DescribeObjectEntity(object, entity)) {
        // A null entity from the game counts as no change and the record keeps the one it has.
        const bool entityChanged = entity.entity && entity.entity != m_entity;
        if (entityChanged) m_entity = entity.entity;
        // The state goes before the material: it may replace the child, and the material pair is
        // looked up in the new state's data.
        if (entity.state != m_state || entityChanged) ApplyStateChange(entity.state, entityChanged);
        if (!m_child) return Took::Stopped;
        if (entity.materialId != m_materialId || m_materialDirty) {
            m_materialId = entity.materialId;
            m_materialDirty = false;
            ApplyMaterial();
        }
    }
    // The object's clock reaches the child once a frame: its animation and pose advance from it,
    // and the channels the game changed since the last frame start playing.
    if (!immediate) SetAnimTime(uint32_t(facts.animTime));
    if (facts.colorModifier != m_appliedColorModifier) UpdateColorModifier(facts.colorModifier);
    if (facts.modulation != m_appliedModulation) {
        m_appliedModulation = facts.modulation;
        m_miscParam.z = float(facts.modulation) / 100.0f;
    }
    if (facts.color != m_appliedColor) UpdateColor(facts.color);

    bool changed = false, rescaled = false;
    if (facts.parent) {
        if (!PlaceAttached(object, facts, changed)) return Took::Stopped;
    } else {
        PlaceFree(facts, view, changed, rescaled);
    }
    FinishPlacement(facts, view, changed, rescaled, immediate);
    // A new child's placement at once leaves the frame's own take-up to the walk's update.
    if (!immediate) {
        // Reached only by a completed take-up. After a stop the stamp stays old, so the next view
        // of this build tries the whole placement again instead of measuring a distance.
        m_placedBuild = view.buildStamp;
        m_placedHalf = half;
    }
    return Took::Placement;
}

// ---- the draw -----------------------------------------------------------------------------------

void GameRenderObj::StoreDrawMirror(const ObjectPlacementFacts& facts) {
    // A mirrored parent mirrors its attachments: the flags combine by exclusive or. Read here on
    // the building thread; the device thread reads the half it draws.
    bool chain = (facts.flags & PlacementFlag::Mirrored) != 0;
    IObjectPlacement* placement = GetObjectPlacement();
    VYK::GameObject* parent = facts.parent;
    // The depth limit ends the walk should the parents ever form a ring.
    for (int depth = 0; parent && placement && depth < 64; ++depth) {
        ObjectPlacementFacts up;
        if (!placement->DescribePlacement(parent, up)) break;
        // Two mirrorings cancel: a mirrored object on a mirrored parent has its own bit set and
        // the chain bit clear.
        chain ^= (up.flags & PlacementFlag::Mirrored) != 0;
        parent = up.parent;
    }
    // Both answers are stored, as OnDraw uses the object's own flag in the shadow pass and the
    // whole chain in the others.
    const uint8_t own = (facts.flags & PlacementFlag::Mirrored) ? kMirrorOwn : 0;
    m_drawMirror[CurrentFrameHalf()].store(uint8_t(own | (chain ? kMirrorChain : 0)), std::memory_order_relaxed);
}

void GameRenderObj::SetShadowPassStates(RenderDevice& device, const ObjectDrawBias& bias, bool doubleSided,
                                        bool mirrored) {
    // The bias record supplies the usual culling. A double-sided material overrides it first, and
    // only then does mirroring count, since without culling the winding makes no difference.
    uint32_t cull = uint32_t(bias.shadowCull);
    if (doubleSided) cull = uint32_t(D3D9::CullMode::None);
    else if (mirrored) cull = uint32_t(D3D9::CullMode::Clockwise);
    device.SetRenderState(D3D9::RenderState::CullMode, cull);
    const int side = doubleSided ? 1 : 0;
    // Direct3D 9 takes render states as 32-bit integers and expects the float's bit pattern here:
    // 1.0f is passed as 0x3F800000. A numeric conversion would turn small biases into 0.
    device.SetRenderState(D3D9::RenderState::DepthBias, std::bit_cast<uint32_t>(bias.depth[side]));
    device.SetRenderState(D3D9::RenderState::SlopeScaleDepthBias, std::bit_cast<uint32_t>(bias.slopeScale[side]));
}

void GameRenderObj::SetSamplingParams(Shader& shader, const ObjectDrawBias& bias, uint32_t materialFlags) {
    D3D9::IEffect* effect = shader.GetEffect();
    if (!effect) return;
    IGameRenderObjDrawServices* services = GetGameRenderObjDrawServices();
    if ((materialFlags & kMaterialWaterBump) && services)
        if (const D3D9::EffectHandle bump =
                shader.FindParam("WaterBump", D3D9::ParameterClass::Object, D3D9::ParameterType::Texture))
            shader.SetTexture(services->GetWaterBumpTexture(), bump);
    // The lookup answers null for a shader without this parameter, and the value is skipped. Index
    // 1 holds the value for double-sided materials, as in the shadow pass.
    if (const D3D9::EffectHandle handle = shader.GetParamHandle(KeyShadowBias(), ParamKind::Float))
        (void)effect->SetFloat(handle, bias.shader[(materialFlags & kMaterialDoubleSided) ? 1 : 0]);  // a float it has
}

// Runs as the callback for an op that is about to draw, so these states replace whatever the
// previous object left on the device. It reads the values stored for the current half and not the
// game's placement, which the game may be changing at this time.
void GameRenderObj::OnDraw(Shader* shader, IRenderOp* op) {
    RenderDevice* device = RenderDevice::Get();
    if (!shader || !op || !device) return;
    const Material* material = op->GetMaterial();
    const uint32_t materialFlags = material ? material->flags : 0;
    const bool doubleSided = (materialFlags & kMaterialDoubleSided) != 0;
    const bool shadowPass = (shader->GetDesc().variant & ShaderVariant::SHADOW) != 0;
    const int32_t half = CurrentFrameHalf();
    const uint8_t mirror = m_drawMirror[half].load(std::memory_order_relaxed);
    const bool mirrored = (mirror & (shadowPass ? kMirrorOwn : kMirrorChain)) != 0;
    const ObjectDrawBias& bias = m_drawBias[half];
    if (shadowPass) {
        SetShadowPassStates(*device, bias, doubleSided, mirrored);
    } else {
        // A mirrored object's front faces are wound the other way round, so the opposite side is
        // culled. Without this it would show its inside.
        D3D9::CullMode cull = mirrored ? D3D9::CullMode::Clockwise : D3D9::CullMode::CounterClockwise;
        if (doubleSided) cull = D3D9::CullMode::None;
        device->SetRenderState(D3D9::RenderState::CullMode, uint32_t(cull));
        device->SetRenderState(D3D9::RenderState::ZWriteEnable, (materialFlags & kMaterialWritesDepth) ? 1u : 0u);
        SetSamplingParams(*shader, bias, materialFlags);
    }
    const int32_t kind = op->GetWindKind();
    // Each kind of wind has its own switch. An op of any other kind, or one whose switch is off,
    // ends here and its shader keeps the wind value it had.
    const bool windOn = (kind == WindKind::Grass && Vars::zq_GrassWind.Get() != 0) ||
                        (kind == WindKind::Trees && Vars::zq_TreeWind.Get() != 0) ||
                        (kind == WindKind::Water && Vars::zq_WaterWind.Get() != 0);
    if (!windOn || !shader->GetEffect()) return;
    const D3D9::EffectHandle handle = shader->GetParamHandle(KeyWindPhase(), ParamKind::Vector);
    if (!handle) return;
    const WindVector wind = GetWindVector(kind);
    (void)shader->GetEffect()->SetVector(handle, D3D9::Vec4{wind.v[0], wind.v[1], wind.v[2], wind.v[3]});  // an effect without it ignores it
}

// ---- the world matrix and visual position of any object -----------------------------------------

bool GetObjectRenderPos(VYK::GameObject* object, QAR::Point& out) {
    IObjectPlacement* placement = GetObjectPlacement();
    ObjectPlacementFacts facts;
    if (!placement || !object || !placement->DescribePlacement(object, facts)) return false;
    out = facts.renderPos;
    return true;
}

// Works for objects with or without a render object. The bone path needs the parent's record, the
// spot and the bone; if one of them is missing, the object's own placement below is used, so false
// means that the placement itself is unknown.
bool GetObjectWorldMatrix(VYK::GameObject* object, D3D9::Matrix& out) {
    IObjectPlacement* placement = GetObjectPlacement();
    IEntityRenderStates* world = GetEntityRenderStates();
    ObjectPlacementFacts facts;
    if (!placement || !world || !object || !placement->DescribePlacement(object, facts)) return false;
    if ((facts.flags & PlacementFlag::BoneAttached) && facts.parent) {
        GameRenderObj* parentRecord = LinkedRenderObj(facts.parent);
        ObjectEntityFacts parentEntity;
        SpotFacts spotFacts;
        if (parentRecord && world->DescribeObjectEntity(facts.parent, parentEntity) &&
            placement->GetSpotPlacement(parentEntity.entity, facts.attachSpot, spotFacts)) {
            const D3D9::Matrix& spot = spotFacts.matrix;
            // Searched by name on every call, without the cached index and without touching the
            // attachment flag, so a query does not alter the object.
            const int32_t index = parentRecord->FindBone(spotFacts.bone);
            if (index >= 0) {
                D3D9::Matrix boneMatrix = D3D9::MatrixIdentity();
                parentRecord->GetBoneTransform(index, boneMatrix);
                out = D3D9::MatrixMultiply(D3D9::MatrixMultiply(spot, Widened(boneMatrix)),
                                           parentRecord->GetTransform().ToMatrix());
                return true;
            }
        }
    }
    // Whole degrees, as the objects without render object have always been turned.
    out = RotationFromAxisAngle(facts.rotationAxis, facts.visualAngle / 60 * 60);
    out.m[3][0] = float(facts.renderPos.x) / 100.0f;
    out.m[3][1] = float(facts.renderPos.y) / 100.0f;
    // An unknown height is a marker value and not a coordinate, so it must not be scaled; 0 stands
    // in for it.
    out.m[3][2] = facts.renderPos.z == QAR::NoZ ? 0.0f : float(facts.renderPos.z) / 100.0f;
    return true;
}

// ---- the pool -----------------------------------------------------------------------------------

void CreateGameRenderObjPool(uint32_t count, void* memory) {
    // An earlier pool goes first, so no record from it may still be alive at this point.
    DestroyGameRenderObjPool();
    g_pool = new QAR::FixedSizeAllocator(GameRenderObjRecordSize(), count, memory, "GameRenderObj");
}

void DestroyGameRenderObjPool() {
    delete g_pool;
    g_pool = nullptr;
}

QAR::FixedSizeAllocator* GetGameRenderObjAllocator() { return g_pool; }
// The pool's block size and the size of each request both come from here, so they cannot drift
// apart when the record grows.
int32_t GameRenderObjRecordSize() { return int32_t(sizeof(GameRenderObj)); }
// Gives raw memory without running the constructor. The caller tests for null before constructing
// a record in it.
void* AllocGameRenderObj() { return g_pool ? g_pool->Alloc(uint32_t(GameRenderObjRecordSize())) : nullptr; }
int32_t GetGameRenderObjCount() { return g_liveCount.load(std::memory_order_relaxed); }

}  // namespace ZQ
