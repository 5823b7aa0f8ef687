// The renderer's pipeline-facing state and the null engine.
#include "VYK/App/appEngine.h"

#include "VYK/App/appBillboards.h"
#include "VYK/App/appConsole.h"
#include "VYK/App/appRoadRender.h"
#include "VYK/UI/uiMinimapMarkers.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "QAR/crHooks.h"
#include "QAR/crNotBuilt.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Map/trGrass.h"
#include "VYK/Map/trSample.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Script/luaClasses.h"
#include "VYK/Script/luaScriptReader.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaZQ.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geEntityRender.h"
#include "VYK/World/geGrassObjects.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectRender.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "VYK/World/geStaticClassData.h"
#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqShadows.h"
#include "ZQ/Frame/zqVisibleObjects.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Mesh/reMeshSystem.h"
#include "ZQ/Particles/parManager.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Scene/reSceneParams.h"
#include "ZQ/Terrain/trOcclusion.h"
#include "ZQ/Terrain/trTerrainService.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/zqBinkPlayer.h"
#include "ZQ/UI/zqUIL.h"
#include "ZQ/UI/zqUserInterface.h"

namespace VYK {

namespace {

constexpr const char* kOpNames[] = {
    "ClearFrameData", "BuildFrame", "DeviceRender", "SetTerrain", "DestroyTerrain", "LateInit",
    "ApplyChangedOptions", "ResetTextureSlots", "ProcessMemoryRequests", "ProcessPendingLoads",
    "ChangeVideoMode", "UpdateSky", "GenerateBillboardAtlas", "PrecompileShaders", "RequestReset",
    "BeginScene", "Clear", "RenderLoadingFrame", "Present", "UpdateView"};
static_assert(std::size(kOpNames) == size_t(EngineOp::Count));

}  // namespace

namespace {

std::unique_ptr<ZQ::TerrainService> g_terrainService;

// The top face of the box of the object's state, corners (min x, min y), (min x, max y), (max x,
// max y), (max x, min y) at the box's top, in the world. None without an entity or for a state
// that draws no mesh: the horizon has nothing to test and the object counts as visible.
void DescribeCullingTopFace(const GameObject& object, ZQ::CullObjectFacts& out) {
    const Entity* entity = object.GetEntity();
    if (!entity) return;
    QAR::Point lo, hi;
    if (!entity->GetStateBBox(object.m_state, lo, hi)) return;
    const Entity::State* drawn = entity->GetState(true, object.m_state);
    if (!drawn || drawn->lods.empty()) return;
    const QAR::Point local[4] = {{lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}};
    for (int i = 0; i < 4; ++i) object.GetRelativePoint(out.topFace[i], local[i]);
    out.hasTopFace = true;
}

// The radius of the hexagon a particle object without a render object is tested as (30 m).
constexpr int32_t kParticleOutlineRadius = 3000;

// A point in metres as centimetres (saturated).
QAR::Point UnitsOf(float x, float y, float z) {
    return {QAR::SaturateToInt32(std::round(double(x) * 100.0)), QAR::SaturateToInt32(std::round(double(y) * 100.0)),
            QAR::SaturateToInt32(std::round(double(z) * 100.0))};
}

// The object's render object while it has one that was placed (a new one stands nowhere yet).
const ZQ::IRenderObj* PlacedRenderObj(const GameObject& object) {
    const ZQ::IRenderObj* r = object.m_pRenderObj.load(std::memory_order_acquire);
    return r && r->GetTransform().IsPlaced() ? r : nullptr;
}

// The sphere the culling sorts and tests a tilted object by: the render object's world sphere,
// else the object's own bounding sphere.
void DescribeCullingSphere(const GameObject& object, ZQ::CullObjectFacts& out) {
    const ZQ::IRenderObj* r = PlacedRenderObj(object);
    const float* sphere = r ? r->GetWorldSphere() : nullptr;
    if (sphere && sphere[3] > 0.0f) {
        out.sphereCentre = UnitsOf(sphere[0], sphere[1], sphere[2]);
        out.sphereRadius = QAR::SaturateToInt32(std::round(double(sphere[3]) * 100.0));
        return;
    }
    object.GetBSphere(out.sphereCentre, out.sphereRadius);
}

// A particle system has no state box: the top face of its render object's box, moved to where the
// render object stands (neither turned nor scaled), or while it has none a hexagon 30 m round the
// object's visual position.
void DescribeParticleOutline(const GameObject& object, ZQ::CullObjectFacts& out) {
    if (const ZQ::IRenderObj* r = PlacedRenderObj(object)) {
        float box[6];
        r->GetLocalBox(box);
        const D3D9::Vec3& at = r->GetTransform().position;
        const float x[2] = {box[0] + at.x, box[3] + at.x}, y[2] = {box[1] + at.y, box[4] + at.y};
        const float top = box[5] + at.z;
        const int corner[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        for (int i = 0; i < 4; ++i) out.topFace[i] = UnitsOf(x[corner[i][0]], y[corner[i][1]], top);
        out.hasTopFace = true;
        return;
    }
    object.GetVisualPos(out.hexagonCentre, object.GetAnimTime(), false);
    out.hexagonRadius = kParticleOutlineRadius;
    out.hexagon = true;
}

// The points the occluder triangles of the object's state raise the horizon with (one per
// triangle, in pairs, at most ZQ::kMaxOccluderPoints), placed by the object's world matrix.
void DescribeCullingOccluders(GameObject& object, ZQ::CullObjectFacts& out) {
    const Entity* entity = object.GetEntity();
    if (!entity) return;
    const int32_t count = std::min(entity->GetStateSurfaceCount(object.m_state, kSurfaceKindOccluder),
                                   ZQ::kMaxOccluderPoints);
    D3D9::Matrix world;
    if (count <= 0 || !ZQ::GetObjectWorldMatrix(&object, world)) return;
    D3D9::Vec3 triangles[3 * ZQ::kMaxOccluderPoints];
    for (int32_t t = 0; t < count; ++t) {
        const Entity::Surface surface = entity->GetStateSurface(object.m_state, kSurfaceKindOccluder, t);
        for (int k = 0; k < 3; ++k) {
            const QAR::Point& p = surface.corners[k];
            triangles[3 * t + k] = {float(p.x), float(p.y), float(p.HasZ() ? p.z : 0)};
        }
    }
    D3D9::Vec3 chosen[ZQ::kMaxOccluderPoints];
    out.occluderPointCount = ZQ::ChooseOccluderPoints(triangles, count, chosen);
    for (int32_t i = 0; i < out.occluderPointCount; ++i) {
        const D3D9::Vec3 metres = D3D9::Vec3TransformCoord({chosen[i].x * 0.01f, chosen[i].y * 0.01f,
                                                            chosen[i].z * 0.01f}, world);
        out.occluderPoints[i] = {QAR::SaturateToInt32(std::round(double(metres.x) * 100.0)),
                                 QAR::SaturateToInt32(std::round(double(metres.y) * 100.0)),
                                 QAR::SaturateToInt32(std::round(double(metres.z) * 100.0))};
    }
}

// The grass classes as the grass renderer takes them: the material of each class's "idle" state
// and, for a static or a run-time mesh, the mesh file of the state's first level of detail as CPU
// geometry (a run-time file gives one only with a single submesh of an unskinned format). Other
// kinds of mesh have no geometry to bake: the class draws nothing.
void LoadGrassClassSetups(std::vector<ZQ::GrassClassSetup>& out) {
    const int32_t idle = GetDefaultStateIndex();
    for (const QAR::StrID& name : GetGrassClasses()) {
        ZQ::GrassClassSetup setup;
        const StaticClassData* data = FindStaticClassData(name);
        const Entity* entity = data ? data->entity : nullptr;
        ZQ::StateRenderData* render = entity ? ZQ::GetStateRenderData(entity, idle, true) : nullptr;
        if (render && !render->entries.empty()) {
            const ZQ::StateRenderData::Entry& entry = render->entries[0];
            if (!entry.materials.empty()) setup.material = entry.materials[0].second;
            const int32_t kind = entry.mesh ? entry.mesh->GetType() : ZQ::MeshKind::Static;
            if (entry.mesh && (kind == ZQ::MeshKind::Static || kind == ZQ::MeshKind::Granny)) {
                ZQ::EntityStateFacts facts;
                const bool described = VYK::DescribeEntityState(*entity, idle, facts) && !facts.lods.empty();
                const char* file = described ? facts.lods[0].file.c_str() : "";
                auto geometry = std::make_unique<ZQ::MeshGeometry>();
                const bool loaded = kind == ZQ::MeshKind::Static ? ZQ::LoadStaticMeshGeometry(file, *geometry)
                                                                 : ZQ::LoadGrannyGeometry(file, *geometry);
                if (loaded) setup.geometry = std::move(geometry);
            }
        }
        out.push_back(std::move(setup));
    }
}

void InstallGrassHooks(ZQ::Engine* engine) {
    ZQ::GrassHooks& hooks = ZQ::GetGrassHooks();
    hooks.loadClasses = LoadGrassClassSetups;
    hooks.clearFrameData = [engine] { engine->ClearFrameData(); };
    hooks.sunDirection = [engine](float out[3]) {
        const D3D9::Vec4& sun = engine->GetShaderParams().GetVector(ZQ::ShaderVector::SunDirWorld);
        out[0] = sun.x, out[1] = sun.y, out[2] = sun.z;
    };
    hooks.screenSizeFactor = [] {
        uint32_t w = 0, h = 0;
        ZQ::RenderDevice* device = ZQ::RenderDevice::Get();
        return device && device->GetRenderTargetSize(0, w, h) ? float(w) : 0.0f;
    };
    hooks.shadowRange = [engine] { return engine->GetShadowRange(); };
    hooks.gameClock = [engine] { return engine->GetSessionClocks().gameTime; };
}

// The real terrain renderer in place of the null objects; the engine wires its walk into the
// culling, the world gives the fade radius and the clock.
void InstallTerrainService(ZQ::Engine* engine) {
    InstallGrassHooks(engine);
    std::unique_ptr<ZQ::TerrainService> service = ZQ::MakeTerrainService(
        *engine, [] { return Vars::const_FadeCullRadius.Get(); },
        [] {
            const GameSession* session = GetGameSession();
            return session ? int64_t(session->Time().realTime.load(std::memory_order_relaxed)) : int64_t(0);
        });
    const ZQ::TerrainService* ours = g_terrainService.get();
    ZQ::ITerrainLifeCycle* lifeCycle = ZQ::SetTerrainLifeCycle(service.get());
    ZQ::ITerrainFrameSteps* frameSteps = ZQ::SetTerrainFrameSteps(service.get());
    ZQ::ITerrainRequests* requests = ZQ::SetTerrainRequests(service.get());
    ZQ::ITerrainQueries* queries = ZQ::SetTerrainQueries(service.get());
    // Interfaces of another terrain renderer a test installed stay where they are, and the service
    // is not installed beside them.
    const bool another = (lifeCycle && lifeCycle != ours) || (frameSteps && frameSteps != ours) ||
                         (requests && requests != ours) || (queries && queries != ours);
    if (another) {
        (void)ZQ::SetTerrainLifeCycle(lifeCycle);
        (void)ZQ::SetTerrainFrameSteps(frameSteps);
        (void)ZQ::SetTerrainRequests(requests);
        (void)ZQ::SetTerrainQueries(queries);
        return;
    }
    g_terrainService = std::move(service);
}

void RemoveTerrainService() {
    ZQ::GetGrassHooks() = ZQ::GrassHooks{};
    if (!g_terrainService) return;
    ZQ::EmptyTerrainSlots(g_terrainService.get());  // the null objects again
    g_terrainService.reset();
}

}  // namespace

void DestroyRenderEngine() {
    // The engine's teardown hands every entity state's render data back through the object
    // access (their meshes must go before the mesh factories do), so the access goes after it.
    delete ZQ::SetRenderEngine(nullptr);
    InstallRendererObjectAccess(false);
    // The layer goes with the renderer; an interface a test installed stays.
    ZQ::RemoveUILInterface();
    if (&ZQ::GetMeshSystem() == &ZQ::GetRealMeshSystem()) (void)ZQ::SetMeshSystem(nullptr);  // it was the null object
    RemoveTerrainService();
}

// ---- the renderer's engine ----------------------------------------------------------------------

namespace {

// The visual kind of an object's class: a particle system, a code renderable, a road, or the
// states of its entity.
int32_t VisualKindOf(const GameObject& object) {
    const StaticClassData* data = object.m_pClassData;
    if (data && !data->ParSystem.empty()) return ZQ::VisualKind::Particles;
    if (object.GetClassFlags() & cfCodeRenderable) return ZQ::VisualKind::CodeRenderable;
    if (object.GetEnumFlags() & efRoad) return ZQ::VisualKind::Road;
    return object.GetEntity() ? ZQ::VisualKind::EntityStates : ZQ::VisualKind::None;
}

// The current realm's object map and terrain model; null without them.
IMap* CurrentObjectMap() {
    const GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    return realm ? realm->GetMap() : nullptr;
}

const TerrainModel* CurrentTerrainModel() {
    IPathfindRealm* realm = GetCurrentPathfindRealm();
    return realm ? realm->GetTerrainModel() : nullptr;
}

// Objects with this flag live on the session's real-time clock.
constexpr uint32_t kRealTimeClockFlag = 0x20;

// The current realm's terrain box, (0, 0)-(width, height) in units; false without a realm or map.
bool CurrentTerrainBox(QAR::Box& out) {
    const GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    if (!realm || !realm->GetMap()) return false;
    out = realm->GetTerrainBox();
    return true;
}

class RenderObjLinksAccess final : public ZQ::IRenderObjLinks {
public:
    std::atomic<GameRenderObj*>& RenderObjLink(GameObject* object) override { return object->m_pRenderObj; }
    bool IsParticleObject(GameObject* object) override { return VisualKindOf(*object) == ZQ::VisualKind::Particles; }
    ZQ::IRenderObj* CreateRoadRenderObj(GameObject* object) override {
        IObjectRealm* realm = GetObjectRealm();
        IRoadSystem* roads = realm ? realm->GetRoadSystem() : nullptr;
        return roads ? VYK::CreateRoadRenderObj(*roads, object) : nullptr;
    }
    void Describe(GameObject* object, ZQ::RenderObjFacts& out) override {
        out.visualKind = VisualKindOf(*object);
        out.animTime = object->GetAnimTime();
        object->GetVisualPos(out.visualPos, out.animTime, false);
        const Entity* entity = object->GetEntity();
        out.hasEntity = entity != nullptr;
        if (entity) {
            QAR::Point centre;
            entity->GetStateBSphere(object->m_state < 0 ? 0 : object->m_state, centre, out.entityRadius);
        }
        out.worldScale = object->GetWorldScale();
        out.alwaysVisible = (object->GetClassFlags() & cfNoCulling) || (object->GetFlags() & 0x10008u);
        out.particleSystem = object->m_pClassData ? object->m_pClassData->ParSystem.c_str() : nullptr;
        out.pointLight = (object->GetClassFlags() & cfPointLight) != 0;
    }
};

// The logic thread moves and animates game objects under the map lock; the frame builder reads
// what they draw with under it too. The device thread never waits for it: the logic thread holds
// it through a world change, during which it waits for the device thread to take the new terrain.
class ObjectReadScope {
public:
    ObjectReadScope() : m_held(!ZQ::IsDeviceThread()) {
        if (m_held) GetMapLock().Enter();
    }
    ~ObjectReadScope() {
        if (m_held) GetMapLock().Leave();
    }
    ObjectReadScope(const ObjectReadScope&) = delete;
    ObjectReadScope& operator=(const ObjectReadScope&) = delete;

private:
    bool m_held;
};

class VisibleObjectAccess final : public ZQ::IVisibleObjectSource {
public:
    // The walk's visit stamp is the object's render stamp.
    bool Visit(GameObject* object, int32_t stamp) override {
        if (object->m_RenderStamp == uint32_t(stamp)) return false;
        object->m_RenderStamp = uint32_t(stamp);
        return true;
    }
    void DescribeVisible(GameObject* object, int32_t gameTime, ZQ::VisibleObjectFacts& out) override {
        const ObjectReadScope objects;
        DescribeVisibleLocked(object, gameTime, out);
    }
    // A visible block's objects under one take of the map lock.
    bool DescribeVisibleHeads(GameObject* const* list, size_t count, ZQ::VisibleObjectHead* out) override {
        const ObjectReadScope objects;
        for (size_t i = 0; i < count; ++i) {
            GameObject* object = list[i];
            out[i].stamp = &object->m_RenderStamp;
            out[i].link = &object->m_pRenderObj;
            out[i].flags = object->GetFlags();
            out[i].hasEntity = object->GetEntity() != nullptr;
        }
        return true;
    }
    bool DescribeVisibleList(GameObject* const* list, size_t count, int32_t gameTime,
                             ZQ::VisibleObjectFacts* out) override {
        const ObjectReadScope objects;
        for (size_t i = 0; i < count; ++i) {
            out[i] = ZQ::VisibleObjectFacts{};
            DescribeVisibleLocked(list[i], gameTime, out[i]);
        }
        return true;
    }
    void DescribeVisiblePosition(GameObject* object, ZQ::VisibleObjectFacts& out) override {
        const ObjectReadScope objects;
        out.worldScale = object->GetWorldScale();
        object->GetVisualPos(out.visualPos, out.clock, false);
        out.renderPos = out.visualPos;
        out.entityRadius = 0;
        if (const Entity* entity = object->GetEntity()) {
            QAR::Point centre;
            entity->GetStateBSphere(object->m_state < 0 ? 0 : object->m_state, centre, out.entityRadius);
        }
    }
    void DescribeVisibleOpacity(GameObject* object, ZQ::VisibleObjectFacts& out) override {
        const ObjectReadScope objects;
        out.visualOpacity = object->GetVisualOpacity(out.clock);
    }
    // What the terrain's object culling reads: the object's fade range, sphere and axis, whether
    // it is opaque and standing, the top face of its state's box and, for an occluder, the points
    // its state's occluder triangles raise the horizon with.
    bool DescribeForCulling(GameObject* object, ZQ::CullObjectFacts& out) override {
        const ObjectReadScope objects;
        if (!object) return false;
        out.flags = object->GetFlags();
        out.enumFlags = object->GetEnumFlags();
        object->GetFadeRange(out.fadeNear, out.fadeFar);
        out.pos = object->m_ptPos;
        // Without a height of its own it stands on the ground, whose height under it is cached.
        out.groundHeight = object->GetCachedGroundZ();
        out.onGround = !out.pos.HasZ() && out.groundHeight != QAR::NoZ;
        if (!out.onGround) out.groundHeight = 0;
        DescribeCullingSphere(*object, out);
        QAR::Point axis;
        object->GetAxis(axis);
        out.tilted = axis.x != 0 || axis.y != 0;
        out.opacity = object->GetVisualOpacity(object->GetAnimTime());
        out.moving = object->TimeToPosInterpolationEnd() != 0;
        if (VisualKindOf(*object) == ZQ::VisualKind::Particles || object->GetVisualClass() == kVisualParticles) {
            DescribeParticleOutline(*object, out);
        } else if (out.tilted) {
            out.hexagon = true;
            out.hexagonCentre = out.sphereCentre;
            out.hexagonRadius = out.sphereRadius;
        } else {
            DescribeCullingTopFace(*object, out);
        }
        if (out.flags & gofHasOccluders) DescribeCullingOccluders(*object, out);
        return true;
    }
    void CopyAlwaysRenderable(std::vector<GameObject*>& out) override {
        ObjectRenderList& list = GetAlwaysRenderableList();
        QAR::ScopedLock hold(list.lock);
        out = list.objects;
    }
    void CopyCameraAttached(std::vector<GameObject*>& out) override {
        ObjectRenderList& list = GetCameraList();
        QAR::ScopedLock hold(list.lock);
        out = list.objects;
    }
    // No fade range is kept per attachment yet: each is drawn without a distance fade.
    void GetAttachments(GameObject* object, std::vector<std::pair<GameObject*, uint16_t>>& out) override {
        QAR::ScopedLock hold(GetAttachLock());
        out.clear();
        for (GameObject* child : object->Ex()->m_attaches) out.emplace_back(child, uint16_t(0));
    }

private:
    static void DescribeVisibleLocked(GameObject* object, int32_t gameTime, ZQ::VisibleObjectFacts& out) {
        out.pos = object->m_ptPos;
        out.flags = object->GetFlags();
        out.scalePercent = object->m_scale;
        // The object's own clock, as GameObject::GetAnimTime reads it: the frame's game time, or the
        // session's animation time for objects on the real-time animation clock.
        const GameSession* session = GetGameSession();
        out.clock = (out.flags & kRealTimeClockFlag) && session ? session->Time().animTime.load(std::memory_order_relaxed)
                                                                : gameTime;
        const Entity* entity = object->GetEntity();
        out.hasEntity = entity != nullptr;
        out.takesRenderState = entity != nullptr;
        const GameObjectEx* ex = object->Ex();
        out.extensionKind = ex->m_VisualClass;
        out.hasAttachments = !ex->m_attaches.empty();
    }
};

class EntityRenderStatesAccess final : public ZQ::IEntityRenderStates {
public:
    int32_t GetEntityBillboard(const Entity* entity) override { return entity ? entity->GetBillboardValue() : -1; }
    void SetEntityBillboard(const Entity* entity, int32_t value) override {
        if (entity) entity->SetBillboardValue(value);
    }
    bool SelectEntityRenderState(GameObject* object, int32_t state) override {
        const Entity* entity = object->GetEntity();
        return entity && VYK::SelectEntityRenderState(state, *entity);
    }
    void ReleaseEntityRenderData() override { VYK::ReleaseEntityRenderData(); }
    bool DescribeEntityState(const Entity* entity, int32_t state, ZQ::EntityStateFacts& out) override {
        return entity && VYK::DescribeEntityState(*entity, state, out);
    }
    ZQ::StateRenderDataBase* GetStateRenderSlot(const Entity* entity, int32_t state, bool own) override {
        return entity ? VYK::GetStateRenderSlot(*entity, state, own) : nullptr;
    }
    bool SetStateRenderSlot(const Entity* entity, int32_t state, bool own, ZQ::StateRenderDataBase* data) override {
        return entity && VYK::SetStateRenderSlot(*entity, state, own, data);
    }
    void SetEntityTextureProperties(const Entity* entity, bool dynamicTexture, int32_t perMille) override {
        if (entity) entity->SetTextureProperties(dynamicTexture, perMille);
    }
    void ForEachEntityState(const std::function<void(const Entity*, int32_t)>& visit) override {
        VYK::ForEachEntityState(visit);
    }
    bool DescribeObjectEntity(GameObject* object, ZQ::ObjectEntityFacts& out) override {
        const ObjectReadScope objects;
        out.entity = object->GetEntity();
        out.state = object->m_state;
        out.visualKind = VisualKindOf(*object);
        out.materialId = object->GetMaterial();
        return true;
    }
};

class ShadowWorldAccess final : public ZQ::IShadowWorld {
public:
    int32_t GetEntityShadowBias(const Entity* entity) override { return entity ? entity->GetShadowBiasIndex() : 0; }
    void SetEntityShadowBias(const Entity* entity, int32_t index) override {
        if (entity) entity->SetShadowBiasIndex(index);
    }
};

class FrameWorldAccess final : public ZQ::IFrameWorld {
public:
    bool GetSessionClocks(ZQ::SessionClocks& out) override {
        const GameSession* session = GetGameSession();
        if (!session) return false;
        out.gameTime = session->Time().gameTime.load(std::memory_order_relaxed);
        out.realTime = session->Time().realTime.load(std::memory_order_relaxed);
        return true;
    }
    ZQ::SceneParams* GetSceneParams() override {
        const GameSession* session = GetGameSession();
        Realm* realm = session ? session->GetRealm() : nullptr;
        QAR::IPersistent* params = realm ? realm->GetSceneParams() : nullptr;
        // Only the renderer's own record is read as one; a stand-in of a test is not.
        return params && params->GetClassID() == ZQ::SceneParams::kClassID ? static_cast<ZQ::SceneParams*>(params)
                                                                          : nullptr;
    }
};

class LightSourcesAccess final : public ZQ::ILightSources {
public:
    bool DescribeLight(GameObject* object, const ZQ::SessionClocks& clocks, ZQ::LightSourceFacts& out) override {
        out.enumFlags = object->GetEnumFlags();
        out.realTimeAnim = (object->GetFlags() & kRealTimeClockFlag) != 0;
        object->GetVisualPos(out.visualPos, out.realTimeAnim ? clocks.realTime : clocks.gameTime, false);
        const ObjectLightParams& light = object->Ex()->m_light;
        out.color1 = light.color1;
        out.color2 = light.color2;
        out.innerRange = light.innerRange;
        out.outerRange = light.outerRange;
        out.intensities = light.intensities;
        out.modeWord = light.modeWord;
        out.startTime = light.startTime;
        out.endTime = light.endTime;
        return true;
    }
};

class ParticleWorldAccess final : public ZQ::IParticleWorld {
public:
    uint32_t GetParticleObjectFlags(const GameObject* object) override { return object ? object->GetFlags() : 0; }
    void GetParticlePolyline(const GameObject* object, std::vector<QAR::Point>& out) override {
        out.clear();
        // The script table is read on the logic thread, as every field reader is.
        if (object) const_cast<GameObject*>(object)->GetLuaFieldPointList("polyline", out);
    }
};

class ObjectPlacementAccess final : public ZQ::IObjectPlacement {
public:
    // The game render objects' placement: the object at its own animation clock.
    bool DescribePlacement(GameObject* object, ZQ::ObjectPlacementFacts& out) override {
        const ObjectReadScope objects;
        if (!object) return false;
        const GameObjectEx* ex = object->Ex();
        out.flags = object->GetFlags();
        out.animTime = object->GetAnimTime();
        object->GetVisualPosPrecise(out.visualPos, out.animTime);
        object->GetVisualPos(out.renderPos, out.animTime, false);
        out.scalePercent = object->m_scale;
        out.worldScale = object->GetWorldScale();
        out.visualAngle = object->GetVisualAngle(out.animTime);
        object->GetVisualAxis(out.animTime, out.rotationAxis);
        out.interpolatedAngle = object->GetInterpolatedAngle(out.animTime);
        object->GetInterpolatedAxis(out.animTime, out.interpolatedAxis);
        out.needsVisualUpdate = object->NeedsVisualUpdate();
        out.color = ex->m_color;
        out.colorModifier = object->GetColorModifier(out.animTime);
        out.modulation = ex->m_siModulation;
        out.opacity = object->GetVisualOpacity(out.animTime);
        out.parent = ex->m_pParent;
        out.attachSpot = ex->m_idxAttachSpot;
        return true;
    }
    void SetObjectFlags(GameObject* object, uint32_t flags) override {
        if (object) object->m_gofFlags.fetch_or(flags, std::memory_order_acq_rel);
    }
    void ClearObjectFlags(GameObject* object, uint32_t flags) override {
        if (object) object->m_gofFlags.fetch_and(~flags, std::memory_order_acq_rel);
    }
    bool GetSpotPlacement(const Entity* entity, int32_t spot, ZQ::SpotFacts& out) override {
        const Entity::Attach* attach = entity ? entity->GetSpot(spot) : nullptr;
        if (!attach) return false;
        out.matrix = attach->matrix;
        out.name = entity->GetSpotName(spot);
        out.bone = attach->bone;
        return true;
    }
    bool GetStateBounds(const Entity* entity, int32_t state, QAR::Point& centre, int32_t& radius, QAR::Point& min,
                        QAR::Point& max) override {
        if (!entity || !entity->GetStateBBox(state, min, max)) return false;
        entity->GetStateBSphere(state, centre, radius);
        return true;
    }
    bool GetAnimChannels(GameObject* object, ZQ::ObjectChannelFacts& out) override {
        const ObjectReadScope objects;
        if (!object) return false;
        const GameObjectEx* ex = object->Ex();
        out.majorMask = ex->m_ChannelMajorMask;
        out.minorMask = ex->m_ChannelMinorMask;
        out.hasExtraChannels = ex->m_pChannels != nullptr;
        // The renderer reads a channel as its flags, start, current speed and the time that speed
        // took effect; the game's channel keeps a speed ramp of which [0] is the current end.
        auto record = [&](int c, const AnimChannel& channel) {
            out.records[c] = {channel.flags,      channel.start,      channel.speed[0],    channel.tSpeed[0],
                              channel.state,      channel.phase,      channel.speed[1],    channel.tSpeed[1],
                              channel.weight[0],  channel.weight[1],  channel.tWeight[0],  channel.tWeight[1]};
            out.hasRecord[c] = true;
        };
        out.states[0] = object->m_state;
        record(0, ex->m_BaseChannel);
        for (int c = 1; c < 8; ++c) {
            out.states[c] = object->GetChannelState(c);
            if (ex->m_pChannels) record(c, ex->m_pChannels[c - 1]);
        }
        out.speedModifier = ex->m_animSpeedModifier;
        return true;
    }
    void ClearChannelMasks(GameObject* object) override {
        const ObjectReadScope objects;
        // The shared default extension is never written: it has no channels to clear.
        if (!object || object->SharesDefaultEx()) return;
        GameObjectEx* ex = object->Ex();
        ex->m_ChannelMajorMask = 0;
        ex->m_ChannelMinorMask = 0;
    }
};

class MinimapWorldAccess final : public ZQ::IMinimapWorld {
public:
    // The minimap's world: the current realm's map and terrain box.
    bool TakeMinimapDirtyBox(QAR::Box& out) override {
        IMap* map = CurrentObjectMap();
        return map && map->TakeMinimapDirtyBox(out);
    }
    bool GetTerrainBox(QAR::Box& out) override { return CurrentTerrainBox(out); }
    void CollectMinimapMarkers(const QAR::Box& box, std::vector<ZQ::MinimapMarker>& out) override {
        if (IMap* map = CurrentObjectMap()) VYK::CollectMinimapMarkers(*map, box, out);
    }
};

class TerrainDecalWorldAccess final : public ZQ::ITerrainDecalWorld {
public:
    // The decal refresh: the state of the object's entity (its shapeshifter's when set), read as
    // GameObject::GetEntity reads it.
    bool DescribeTerrainDecal(GameObject* object, ZQ::TerrainDecalFacts& out) override {
        if (!object) return false;
        const Entity* entity = object->GetEntity();
        const Entity::State* state = entity ? entity->GetState(false, object->m_state) : nullptr;
        out.terrainDecal = state && state->terrainDecal;
        out.enumFlags = object->GetEnumFlags();
        return true;
    }
};

class CodeRenderableWorldAccess final : public ZQ::ICodeRenderableWorld {
public:
    // The code renderables' world: their objects' facts and script fields (logic thread), and the
    // current realm's map size.
    bool IsOfClass(GameObject* object, const char* className) override {
        IClassManager* classes = GetStaticClassManager();
        return object && classes && classes->IsKindOf(object->GetClassName(), QAR::StrID(className));
    }
    bool DescribeCodeRenderable(GameObject* object, ZQ::CodeRenderableFacts& out) override {
        if (!object) return false;
        out.flags = object->GetFlags();
        out.visible = (object->GetEnumFlags() & efVisible) != 0;
        const GameObject* parent = object->Ex()->m_pParent;
        out.parentVisible = !parent || (parent->GetEnumFlags() & efVisible) != 0;
        out.outsider = (object->GetClassFlags() & cfOutsider) != 0;
        object->GetVisualPos(out.visualPos, object->GetAnimTime(), false);
        object->GetAxis(out.axis);
        out.angleDeg = object->GetAngleDeg();
        return true;
    }
    bool GetLuaFieldBool(GameObject* object, const char* name) override { return object->GetLuaFieldBool(name); }
    int32_t GetLuaFieldNumber(GameObject* object, const char* name) override { return object->GetLuaFieldNumber(name); }
    bool GetLuaFieldString(GameObject* object, const char* name, std::string& out) override {
        const char* text = object->GetLuaFieldString(name);
        out = text ? text : "";
        return text != nullptr;
    }
    QAR::Point GetLuaFieldPoint(GameObject* object) override { return object->GetLuaFieldPoint(); }
    void GetLuaFieldPointList(GameObject* object, const char* name, std::vector<QAR::Point>& out) override {
        object->GetLuaFieldPointList(name, out);
    }
    void GetLuaFieldNumberList(GameObject* object, std::vector<int32_t>& out) override {
        object->GetLuaFieldNumberList(out);
    }
    void SetLuaFieldFalse(GameObject* object, const char* name) override { object->SetLuaFieldFalse(name); }
    bool GetMapSize(int32_t& width, int32_t& height) override {
        QAR::Box box;
        if (!CurrentTerrainBox(box)) return false;
        width = box.max.x;
        height = box.max.y;
        return true;
    }
};

class GroundHeightsAccess final : public ZQ::IGroundHeights {
public:
    bool SampleSurfaceHeight(int32_t x, int32_t y, int32_t& height) override {
        IPathfindRealm* realm = GetCurrentPathfindRealm();
        const TerrainModel* terrain = realm ? realm->GetTerrainModel() : nullptr;
        if (!terrain) return false;
        height = VYK::SampleSurfaceHeight(*terrain, x, y);
        return true;
    }
    // The particles' heights and normals: the current realm's terrain model, read without a lock.
    bool SampleParticleHeight(ZQ::ParticleHeight kind, int32_t x, int32_t y, int32_t& height) override {
        const TerrainModel* terrain = CurrentTerrainModel();
        if (!terrain) return false;
        if (kind == ZQ::ParticleHeight::Terrain) height = VYK::SampleTerrainHeight(*terrain, x, y);
        else if (kind == ZQ::ParticleHeight::Water) height = VYK::SampleWaterHeight(*terrain, x, y);
        else height = WalkableSurfaces::GetHeight(x, y, false);
        return true;
    }
    bool SampleParticleNormal(bool surface, int32_t x, int32_t y, ZQ::ParticleNormal& out) override {
        const TerrainModel* terrain = CurrentTerrainModel();
        if (!terrain) return false;
        const QAR::Point at{x, y, 0};
        const TerrainNormal n = surface ? SampleSurfaceNormal(*terrain, at) : SampleTerrainNormal(*terrain, at);
        out = {n.x, n.y, n.z};
        return true;
    }
    bool SampleHeightGrid(int32_t x, int32_t y, int32_t& height) override {
        const TerrainModel* terrain = CurrentTerrainModel();
        if (!terrain) return false;
        height = VYK::SampleTerrainHeight(*terrain, x, y);
        return true;
    }
};

class ObjectDebugWorldAccess final : public ZQ::IObjectDebugWorld {
public:
    // The per-object debug shapes' world, read on the device thread: surfaces are computed
    // afresh (the surface cache belongs to the logic thread).
    bool DescribeDebugObject(GameObject* object, int32_t& visualKind, bool& entityHasSurfaces) override {
        if (!object) return false;
        visualKind = VisualKindOf(*object);
        entityHasSurfaces = object->GetEntity() != nullptr;
        return true;
    }
    void GetDebugSurfaces(GameObject* object, int32_t kind, std::vector<ZQ::DebugSurfaceTriangle>& out) override {
        out.clear();
        WorldSurfaces surfaces;
        if (object) ComputeObjectSurfaces(*object, kind, surfaces);
        for (const Entity::Surface& s : surfaces) out.push_back(ZQ::DebugSurfaceTriangle{{s.corners[0], s.corners[1], s.corners[2]}});
    }
    void GetCollisionSpheres(const Entity* entity, int32_t state, std::vector<ZQ::DebugCollisionSphere>& out) override {
        out.clear();
        const auto* spheres = entity ? entity->GetStateCollisionSpheres(state) : nullptr;
        if (spheres)
            for (const Entity::CollisionSphere& c : *spheres) out.push_back({c.x, c.y, c.z, c.radius});
    }
    void GetCollisionBoxes(const Entity* entity, int32_t state, std::vector<ZQ::DebugCollisionBox>& out) override {
        out.clear();
        const auto* boxes = entity ? entity->GetStateCollisionBoxes(state) : nullptr;
        if (boxes)
            for (const Entity::CollisionBox& b : *boxes) out.push_back({b.centre, b.axisX, b.axisY, b.axisZ});
    }
};

// The map shows an object's render object as if it stood at a point (objects that keep their
// render object after destruction): the position is swapped in for the update and put back.
class EngineObjectRenderer final : public IObjectRenderer {
public:
    void UpdateRenderAt(GameObject* object, const QAR::Point& at) override {
        RenderEngine* engine = GetRenderEngine();
        if (!engine) return;
        const QAR::Point kept = object->m_ptPos;
        object->m_ptPos = at;
        engine->UpdateObjectRenderObj(object, (object->GetEnumFlags() & efHasBillboard) == 0, true);
        object->m_ptPos = kept;
    }
    void ForgetHiResObject(GameObject* object) override {
        if (ZQ::TextureManager* textures = ZQ::TextureManager::Get()) textures->RemoveForcedHiResObject(object);
    }
};

// The scripts' debug lists stand no-height points on the current realm's terrain (the logic
// thread fills them); without a terrain the ground is at 0.
int32_t DebugTerrainHeight(int32_t x, int32_t y) {
    IObjectRealm* realm = GetObjectRealm();
    const int32_t z = realm ? realm->SampleTerrainHeight(QAR::Point{x, y, QAR::NoZ}) : QAR::NoZ;
    return z == QAR::NoZ ? 0 : z;
}
// The non-empty mesh description names of the entity's valid states, state by state.
void CollectMeshNames(const Entity& entity, std::vector<std::string>& out) {
    for (int32_t state = entity.GetNextState(-1); state != -1; state = entity.GetNextState(state)) {
        const int32_t count = entity.GetStateMeshDescriptionCount(state);
        for (int32_t lod = 0; lod < count; ++lod) {
            const char* name = entity.GetStateMeshDescriptionName(state, lod);
            if (name && *name) out.emplace_back(name);
        }
    }
}

// The renderer's script reader, and the script classes with their static data.
class EngineScriptReader final : public LuaScriptReader {
public:
    void EnumClasses(const std::function<void(const ZQ::ScriptClassInfo&)>& visit) override {
        struct Visitor final : IClassEnum {
            const std::function<void(const ZQ::ScriptClassInfo&)>* visit = nullptr;
            void OnClass(QAR::StrID classId) override {
                const StaticClassData* data = FindStaticClassData(classId);
                ZQ::ScriptClassInfo info;
                info.name = classId.c_str();
                if (data) {
                    info.shadowBias = data->ShadowBias.c_str();
                    info.entity = data->entity;
                    info.dtmPriority = data->dtm_priority_modifier;
                    IClassManager* classes = GetStaticClassManager();
                    info.dynamicTexture = classes && classes->IsKindOf(classId, QAR::StrID("CDTObject"));
                    if (data->entity) info.entityName = data->entity->GetName().c_str();
                    info.classFlags = data->classflags;
                    if (data->entity) CollectMeshNames(*data->entity, info.meshNames);
                }
                (*visit)(info);
            }
        } visitor;
        visitor.visit = &visit;
        VYK::EnumClasses(visitor);
    }
};

RenderObjLinksAccess g_renderObjLinksAccess;
VisibleObjectAccess g_visibleObjectAccess;
EntityRenderStatesAccess g_entityRenderStatesAccess;
ShadowWorldAccess g_shadowWorldAccess;
FrameWorldAccess g_frameWorldAccess;
LightSourcesAccess g_lightSourcesAccess;
ParticleWorldAccess g_particleWorldAccess;
ObjectPlacementAccess g_objectPlacementAccess;
MinimapWorldAccess g_minimapWorldAccess;
TerrainDecalWorldAccess g_terrainDecalWorldAccess;
CodeRenderableWorldAccess g_codeRenderableWorldAccess;
ObjectDebugWorldAccess g_objectDebugWorldAccess;
GroundHeightsAccess g_groundHeightsAccess;
EngineObjectRenderer g_objectRenderer;
EngineScriptReader g_scriptReader;

}  // namespace

void InstallRendererObjectAccess(bool on) {
    ZQ::SetRenderObjLinks(on ? &g_renderObjLinksAccess : nullptr);
    ZQ::SetVisibleObjectSource(on ? &g_visibleObjectAccess : nullptr);
    ZQ::SetEntityRenderStates(on ? &g_entityRenderStatesAccess : nullptr);
    ZQ::SetShadowWorld(on ? &g_shadowWorldAccess : nullptr);
    ZQ::SetFrameWorld(on ? &g_frameWorldAccess : nullptr);
    ZQ::SetLightSources(on ? &g_lightSourcesAccess : nullptr);
    ZQ::SetParticleWorld(on ? &g_particleWorldAccess : nullptr);
    ZQ::SetObjectPlacement(on ? &g_objectPlacementAccess : nullptr);
    ZQ::SetMinimapWorld(on ? &g_minimapWorldAccess : nullptr);
    ZQ::SetTerrainDecalWorld(on ? &g_terrainDecalWorldAccess : nullptr);
    ZQ::SetCodeRenderableWorld(on ? &g_codeRenderableWorldAccess : nullptr);
    ZQ::SetObjectDebugWorld(on ? &g_objectDebugWorldAccess : nullptr);
    ZQ::SetGroundHeights(on ? &g_groundHeightsAccess : nullptr);
    ZQ::GetDebugDrawHooks().terrainHeight = on ? DebugTerrainHeight : nullptr;
    ZQ::SetScriptReader(on ? &g_scriptReader : nullptr);
    InstallBillboardAccess(on);
    IObjectRenderer* previous = SetObjectRenderer(on ? &g_objectRenderer : nullptr);
    // Another renderer a test installed stays where it is.
    if (previous && previous != &g_objectRenderer) (void)SetObjectRenderer(previous);
}

namespace {

// The renderer's grass options changed: every grass block of the current realm is built again.
bool MarkAllGrassDirty() {
    // The options are applied on the device thread, while the realm and its terrain belong to the
    // logic thread, whose world change deletes them: they are read under the game lock, which this
    // thread only tries. Not had, the options stay pending for a later frame.
    const QAR::GameLockTryScope game;
    if (!game.Held()) return false;
    IPathfindRealm* realm = GetCurrentPathfindRealm();
    TerrainModel* terrain = realm ? realm->GetTerrainModel() : nullptr;
    if (!terrain) return false;
    terrain->MarkGrassBlocksDirty(QAR::Box{{0, 0, QAR::NoZ}, {terrain->GetSizeX(), terrain->GetSizeY(), QAR::NoZ}});
    return true;
}

// The scripts' ApplyOptions, on the main state; a script error goes to the console and the
// renderer comes up all the same.
void ApplyScriptOptions() { CallLuaApplyOptions(GetMainLuaState()); }

}  // namespace

bool InitRenderEngine(int32_t minWidth, int32_t minHeight, int32_t defaultWidth, int32_t defaultHeight) {
    ZQ::RendererHooks& hooks = ZQ::GetRendererHooks();
    hooks.applyOptions = ApplyScriptOptions;
    hooks.buildGrassClassTable = BuildGrassClassTable;
    hooks.markAllGrassDirty = MarkAllGrassDirty;
    hooks.gameObjectSize = int32_t(sizeof(GameObject));
    hooks.gameObjectExSize = int32_t(sizeof(GameObjectEx));
    // The movie player's "OnBinkLooped" and "OnBinkStopped" reach scripts through the terminal's
    // event queue, on the logic thread.
    ZQ::SetMovieEventHook(RaiseTerminalEvent);
    // The renderer's development aids (frame-time overlay, shader writes under "write/") follow
    // config.Developer.
    ZQ::GetRendererVarHooks().developerMode = IsLuaDeveloperMode;
    // The interface layer draws over every frame; it comes with the renderer unless a test put an
    // interface of its own in place.
    ZQ::InstallUILInterface();
    // The real mesh service, before the engine's Init makes the factories; one installed already
    // (a test's) stays.
    if (ZQ::IMeshSystem* installed = ZQ::SetMeshSystem(&ZQ::GetRealMeshSystem())) (void)ZQ::SetMeshSystem(installed);
    auto* engine = new ZQ::Engine();
    ZQ::RenderWindowDesc desc;
    ZQ::GetRenderWindowParams(desc);
    desc.icon = 101;
    ZQ::ApplyMinimumWindowSize(desc, minWidth, minHeight, defaultWidth, defaultHeight);
    const bool ready = engine->Init(desc);
    if (ready) ZQ::GetInterfaceCursor().InitCursor();
    delete ZQ::SetRenderEngine(engine);
    ZQ::Particles::InstallService();
    InstallRendererObjectAccess(true);
    InstallTerrainService(engine);
    return ready;
}

const char* EngineOpName(EngineOp op) { return op < EngineOp::Count ? kOpNames[size_t(op)] : "?"; }

// ---- NullRenderEngine ---------------------------------------------------------------------------

NullRenderEngine::NullRenderEngine() : m_view(MakeCameraRecord()) {}

void NullRenderEngine::Record(EngineOp op) {
    m_counts[size_t(op)].fetch_add(1, std::memory_order_relaxed);
    if (!m_logOn.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> guard(m_logLock);
    m_log.push_back(op);
}

void NullRenderEngine::SetCallLog(bool on) {
    std::lock_guard<std::mutex> guard(m_logLock);
    m_log.clear();
    m_logOn.store(on);
}

std::vector<EngineOp> NullRenderEngine::TakeCallLog() {
    std::lock_guard<std::mutex> guard(m_logLock);
    std::vector<EngineOp> log;
    log.swap(m_log);
    return log;
}

void NullRenderEngine::ProcessPendingLoads() {
    Record(EngineOp::ProcessPendingLoads);
    if (ZQ::TextureManager* textures = ZQ::TextureManager::Get()) textures->ProcessPendingLoads();
}

void NullRenderEngine::Render() {
    if (!OnDeviceThread()) {
        // The building side takes the frame the device released; a frame built while the render
        // queue is paused is the last one until the pause ends.
        Record(EngineOp::BuildFrame);
        Handover().CloseBuildTurn();
        MarkSceneView();
        if (Handover().IsQueuePaused()) Handover().MarkPausedFrameBuilt();
        ZQ::RunRenderHooks(ZQ::RenderEvent::FrameBegin);
        ZQ::RunRenderHooks(ZQ::RenderEvent::PostProcessed);
        return;
    }
    Record(EngineOp::DeviceRender);
    const bool paused = Vars::zq_PauseRQ.Get() != 0;
    Handover().SetQueuePaused(paused);
    Handover().OpenBuildTurn();
    // The frame after ClearFrameData is not drawn: it may hold what was just dropped.
    if (Handover().TakeSkippedDraw()) return;
    Handover().MarkComposed(true);
    Handover().CountPresentedFrame();
    Present();
}

void NullRenderEngine::SetTerrain(ZQ::ITerrainSource* source) {
    Record(EngineOp::SetTerrain);
    m_terrainSource = source;
    m_hasTerrain.store(source != nullptr);
}

void NullRenderEngine::DestroyTerrain() {
    Record(EngineOp::DestroyTerrain);
    m_terrainSource = nullptr;
    m_hasTerrain.store(false);
}

void NullRenderEngine::LateInit() {
    Record(EngineOp::LateInit);
    Handover().MarkLateInitialised();
}

bool NullRenderEngine::RequestReset() {
    Record(EngineOp::RequestReset);
    return m_deviceReady.load();
}

void NullRenderEngine::Present() {
    Record(EngineOp::Present);
    Pace();
}

void NullRenderEngine::UpdateView(const CameraRecord& camera) {
    Record(EngineOp::UpdateView);
    m_view = camera;
}

void NullRenderEngine::ClearFrameData() {
    Record(EngineOp::ClearFrameData);
    RenderEngine::ClearFrameData();
}

bool NullRenderEngine::IsVSync() const { return ZQ::Vars::config_VSync.Get() != 0; }

bool NullRenderEngine::IsFullScreen() const { return ZQ::Vars::config_IsFullscreen.Get(); }

void NullRenderEngine::InitPreload() { QAR::LogNotBuilt("InitPreload (the main view)"); }

void NullRenderEngine::PostInit() { QAR::LogNotBuilt("Engine::PostInit"); }

void NullRenderEngine::InitRoadRendering() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "InitRoadRendering");
}

// Presents are spaced by the interval, as a display's refresh would space them.
void NullRenderEngine::Pace() {
    const uint64_t interval = uint64_t(m_presentIntervalMs.load()) * 1000000u;
    if (!interval) return;
    const uint64_t now = Sys::MonotonicNs();
    const uint64_t due = m_lastPresentNs + interval;
    if (m_lastPresentNs && now < due) {
        Sys::SleepMs(uint32_t((due - now) / 1000000u));
        m_lastPresentNs = due;
    } else {
        m_lastPresentNs = now;
    }
}

}  // namespace VYK
