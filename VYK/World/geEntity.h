// Entities: the shared, read-only descriptions of kinds of visible game objects. An entity has
// states selected by a process-wide global state index; each state carries meshes with levels of
// detail, surfaces of 18 kinds, collision shapes, bounding volumes, spots and animation moments.
// A state may come from an inherited entity (behaviour) while its mesh stays the entity's own
// (geometry). The entity tables own every entity from load until DestroyAllEntities.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crPersist.h"
#include "QAR/crPoint.h"
#include "QAR/crStrID.h"
#include "ZQ/Mesh/reEntity.h"

namespace VYK {

// Surface kinds: bit k of a surface kind mask stands for slot k. Slots 12 and 17 have no name.
inline constexpr int kSurfaceKindCount = 18;
enum SurfaceKind : int {
    kSurfaceKindTerrain = 0,
    kSurfaceKindCollision = 1,
    kSurfaceKindBuild = 2,
    kSurfaceKindClearRoad = 3,
    kSurfaceKindHeight = 4,
    kSurfaceKindGate = 5,
    kSurfaceKindService = 6,
    kSurfaceKindOccluder = 7,
    kSurfaceKindSelection = 8,
    kSurfaceKindMinHeight = 9,
    kSurfaceKindMaxHeight = 10,
    kSurfaceKindScafHeight = 11,
    kSurfaceKindBlockPass = 13,
    kSurfaceKindWalk = 14,
    kSurfaceKindSail = 15,
    kSurfaceKindRoad = 16,
};
// The slot's name ("" for 12, 17 and slots outside 0..17).
const char* GetSurfaceTypeName(int slot);
// The first slot whose name equals text ignoring case (an empty text finds slot 12).
bool FindSurfaceKind(const char* text, int& slot);

// Spot type ids are this base plus the type's index; inherited spot indexes are this stride times
// the inherit slot (1..3) plus the spot's index in the inherited entity.
inline constexpr int32_t kSpotTypeIdBase = 0x100000;
inline constexpr int32_t kInheritSpotStride = 2000;
inline constexpr int kInheritSlotCount = 3;
// Sound moments beyond this many in one state are reported (and kept).
inline constexpr int kMaxSoundMoments = 12;

class Entity : public QAR::IPersistent {
public:
    // A typed triangle: value is the terrain type index of a "terrain" surface, the number of a
    // "blockpass" surface, else 0.
    struct Surface : QAR::IPersistent {
        uint8_t value = 0;
        QAR::Point corners[3];
        QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
        uint32_t GetClassID() override { return QAR::FourCC("ntsf"); }
    };

    // A spot: a named point of the entity (or a bone's frame) with its matrix (row-major, row
    // vectors, translation in the fourth row, metres).
    struct Attach : QAR::IPersistent {
        QAR::StrID type;
        QAR::StrID note;
        QAR::StrID bone;
        QAR::Point pos{0, 0, 0};
        int32_t angle = 0;
        int32_t rotation = 0;  // arc-minutes, 0..21599
        int32_t scale = 100;   // percent
        D3D9::Matrix matrix = D3D9::MatrixIdentity();
        QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
        uint32_t GetClassID() override { return QAR::FourCC("ntat"); }
    };

    // The renderer's per-state data, owned by the state's slot.
    using StateRenderData = ZQ::StateRenderDataBase;

    struct SpotRange {
        uint16_t first = 0;
        uint16_t end = 0;
    };
    struct CollisionSphere {
        int32_t x = 0, y = 0, z = 0, radius = 0;
    };
    // Spans centre plus or minus half of each axis.
    struct CollisionBox {
        QAR::Point centre, axisX, axisY, axisZ;
    };
    struct Moment {
        QAR::StrID type;
        int32_t time = 0;
        QAR::StrID sound;
    };
    using MomentList = std::vector<Moment>;

    // A state's moments, published as one pointer: frame threads search them without a lock
    // while the logic thread may replace them; a replaced list is retired, not freed, until
    // DestroyAllEntities.
    class Moments {
    public:
        Moments() = default;
        Moments(const Moments& other);
        Moments& operator=(const Moments& other);
        ~Moments();
        // Never null: an empty list when there are none.
        const MomentList& Get() const;
        // Publishes the new list; the old one is retired. Moments are the one part of a loaded
        // entity that scripts may change, so this works on const entities.
        void Replace(std::unique_ptr<MomentList> list) const;

    private:
        mutable std::atomic<MomentList*> m_list{nullptr};
    };

    struct TMtlPair : QAR::IPersistent {
        QAR::StrID materialId;
        std::string file;
        QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
        uint32_t GetClassID() override { return QAR::FourCC("emtl"); }
    };

    struct LOD : QAR::IPersistent {
        std::string file;
        std::vector<TMtlPair> materials;
        int32_t distance = 0;
        int32_t index = 0;
        QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
        uint32_t GetClassID() override { return QAR::FourCC("elod"); }
    };

    struct State : QAR::IPersistent {
        uint32_t occluderCount = 0;
        QAR::StrID name;
        QAR::StrID meshDescription;
        std::vector<LOD> lods;
        int32_t fadeMin = 0;
        int32_t fadeMax = 0;
        std::string animFile;
        std::unique_ptr<StateRenderData> renderData;
        uint32_t flags = 0;  // bit 0: casts no shadow
        int32_t stepLength = 0;
        QAR::Point stepVector;
        SpotRange spotRange;
        // One range per global spot type, present only for a state with several spots.
        bool hasTypeRanges = false;
        std::vector<SpotRange> typeRanges;
        int32_t singleSpotType = 0;
        int32_t singleSpot = -1;
        std::vector<Surface> surfaces[kSurfaceKindCount];
        uint32_t surfaceHashes[kSurfaceKindCount] = {};
        QAR::Box surfacesBox;
        uint32_t surfaceKindMask = 0;
        int32_t surfacesRadius = 0;
        int32_t animDuration = 0;
        int32_t actionMomentTime = 0;
        int32_t animSpeed = 100;
        QAR::StrID soundName;
        QAR::Point sphereCentre;
        int32_t sphereRadius = 0;
        QAR::Point bboxMin;
        QAR::Point bboxMax;
        int32_t sizeWidth = 0;
        int32_t sizeHeight = 0;
        int32_t sortKey = 0;
        std::vector<CollisionSphere> collisionSpheres;
        std::vector<CollisionBox> collisionBoxes;
        Moments moments;
        bool terrainDecal = false;
        bool looping = false;

        State() = default;
        State(State&&) = default;
        State& operator=(State&&) = default;
        // Copies everything but the render data.
        State(const State& other);
        QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
        uint32_t GetClassID() override { return QAR::FourCC("ntst"); }
    };

    struct InheritSlot {
        const Entity* entity = nullptr;  // not owned
        State* meshState = nullptr;      // this entity's inherit-mesh state of the slot
        std::string entityName;
        // The slot's mesh state when it is a separate copy (read from the persist file).
        std::unique_ptr<State> ownedMeshState;
    };

    QAR::StrID name;
    QAR::StrID soundName;
    std::unique_ptr<State> baseState;
    // The own states, then one inherit-mesh state per inherit element.
    std::vector<State> states;
    int32_t ownStateCount = 0;
    int32_t validStateCount = 0;
    int32_t inheritMeshCount = 0;
    // One value per global state index: n > 0 own state n (from 1), -k inherit slot k, 0 none.
    // Empty: no map, the entity has the default state only, as states[0].
    std::vector<int32_t> stateMap;
    std::vector<Attach> spots;
    QAR::Box surfacesBox;
    int32_t maxReach = 0;
    int32_t classValue1 = -1;
    bool classFlag = false;
    int32_t classValue2 = 0;
    bool inheritanceResolved = false;
    bool hasOccluders = false;
    int32_t classValue3 = -1;
    uint32_t surfaceKindMask = 0;
    std::string filePath;
    int32_t drawValue = 0;
    // Sound names of inherited states by global index (ordered, so a save is reproducible).
    std::map<int32_t, QAR::StrID> inheritedSoundNames;
    InheritSlot slots[kInheritSlotCount];
    // While loading: which files exist, asked once per path. Never stored.
    std::map<std::string, bool> fileExists;
    // Set while the inheritance is being resolved, so a cycle is seen instead of followed.
    bool resolving = false;

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return QAR::FourCC("entt"); }

    // Builds the entity from its description (the error entity's when it cannot be read); false
    // when neither can be read.
    bool Load(const char* path);
    // Links the inherit slots and builds the state map; runs once.
    void ResolveInheritance();

    const QAR::StrID& GetName() const { return name; }
    // The renderer's shadow-bias entry for the entity's objects (0 the default): set when the
    // renderer binds the script classes, read while frames are built; never saved.
    int32_t GetShadowBiasIndex() const { return m_shadowBiasIndex.load(std::memory_order_relaxed); }
    void SetShadowBiasIndex(int32_t index) const { m_shadowBiasIndex.store(index, std::memory_order_relaxed); }
    // The billboard atlas entry: state x 65536 + slot; -1 while the entity has none.
    int32_t GetBillboardValue() const { return m_billboardValue.load(std::memory_order_relaxed); }
    void SetBillboardValue(int32_t value) const { m_billboardValue.store(value, std::memory_order_relaxed); }
    // What the renderer collects of the classes drawing the entity: whether it draws a dynamic
    // texture, and its texture priority (per mille); never saved.
    bool IsDynamicTexture() const { return m_dynamicTexture.load(std::memory_order_relaxed); }
    int32_t GetTexturePriority() const { return m_texturePriority.load(std::memory_order_relaxed); }
    void SetTextureProperties(bool dynamicTexture, int32_t perMille) const {
        m_dynamicTexture.store(dynamicTexture, std::memory_order_relaxed);
        m_texturePriority.store(perMille, std::memory_order_relaxed);
    }
    // The state index the renderer draws this entity's objects in (SelectEntityRenderState), -1
    // before any: switched by the frame builders on const entities; never saved.
    int32_t GetRenderState() const { return m_renderState.load(std::memory_order_relaxed); }
    void SetRenderState(int32_t index) const { m_renderState.store(index, std::memory_order_relaxed); }
    bool HasOccluders() const { return hasOccluders; }
    bool IsSingleState() const { return stateMap.empty(); }
    bool HasSurfaceKinds(uint32_t mask) const { return (surfaceKindMask & mask) != 0; }

    // The state of a global index or null. Geometry mode reads this entity's inherit-mesh state
    // for an inherited index, behaviour mode the inherited entity's state.
    const State* GetState(bool geometry, int32_t index) const;
    // The next valid index after index (-1 starts); -1 at the end.
    int32_t GetNextState(int32_t index) const;
    bool HasState(int32_t index) const;
    bool IsInheritedState(int32_t index) const;
    void GetValidStates(std::vector<int32_t>& out) const;
    const Entity* GetStateSourceEntity(int32_t index) const;
    // Behaviour queries.
    const char* GetStateName(int32_t index) const;
    QAR::StrID GetStateSoundName(int32_t index) const;
    bool IsStateLooping(int32_t index) const;
    int32_t GetStateAnimDuration(int32_t index) const;
    QAR::Point GetStepVector(int32_t index) const;
    const State* GetStateBBox(int32_t index, QAR::Point& min, QAR::Point& max) const;
    void GetStateBSphere(int32_t index, QAR::Point& centre, int32_t& radius) const;
    // Geometry queries.
    const std::vector<CollisionBox>* GetStateCollisionBoxes(int32_t index) const;
    const std::vector<CollisionSphere>* GetStateCollisionSpheres(int32_t index) const;
    int32_t GetStateSurfaceCount(int32_t index, int kind) const;
    Surface GetStateSurface(int32_t index, int kind, int32_t i) const;
    void GetStateSurfacesBounds(int32_t index, QAR::Box& box, uint32_t& mask) const;
    void GetSurfacesConvexBounds(int32_t index, int kind, int32_t margin, std::vector<QAR::Point>& out) const;
    void GetSurfacesAsBoxes(int32_t index, int kind, std::vector<QAR::Point>& out) const;
    int32_t GetStateMeshDescriptionCount(int32_t index) const;
    const char* GetStateMeshDescriptionName(int32_t index, int32_t lod) const;
    int32_t GetStateMeshFileCount(int32_t index, int32_t lod) const;
    // Null when the LOD or the pair is out of range.
    const char* GetStateMeshFile(int32_t index, int32_t lod, int32_t pair) const;
    // Deletes the state's previous render data (the caller's mode picks the state).
    void SetStateRenderData(bool geometry, int32_t index, std::unique_ptr<StateRenderData> data) const;

    // ---- Spots: an index in [0, spot count) is an own spot, 2000 k + i spot i of inherit slot
    // k's entity, -1 none. Invalid indexes (but -1) are reported once per entity name.
    const Attach* GetSpot(int32_t index) const;
    // The identity when invalid.
    D3D9::Matrix GetSpotMatrix(int32_t index) const;
    // (0, 0, 0) when invalid.
    QAR::Point GetSpotPos(int32_t index) const;
    // Always (0, 0, 4096).
    QAR::Point GetSpotAxis(int32_t index) const;
    QAR::StrID GetSpotBone(int32_t index) const;
    QAR::StrID GetSpotName(int32_t index) const;
    int32_t GetSpotTypeIdOfSpot(int32_t index) const;
    // The spots of a type in the state (behaviour mode): (0, 0) for a missing state, (-1, -1) for
    // no such run; inherited states' ranges are moved into their slot's index space.
    void GetSpotRange(int32_t stateIndex, int32_t spotTypeId, int32_t& first, int32_t& end) const;
    void GetAllSpotsRange(int32_t stateIndex, int32_t& first, int32_t& end) const;
    void ReportInvalidSpot() const;

    // ---- Animation moments (behaviour mode).
    struct MomentHit {
        QAR::StrID type;
        int32_t delay = -1;
        QAR::StrID sound;
    };
    int32_t GetAnimMomentsCount(int32_t stateIndex, QAR::StrID type) const;
    // Forward: the delay from phase to the next matching moment at or after it; reverse: the time
    // since the last one at or before it. A looping state wraps once more. Skip passes over that
    // many matches first. Default { empty, -1 } and out index -1.
    MomentHit FindAnimMoment(int32_t stateIndex, int32_t phase, bool reverse, int32_t skip, QAR::StrID typeFilter,
                             int32_t& outIndex) const;
    // Reads AnimMoments.<entity>.<state> from the main script state; false when there is none.
    static bool LoadAnimMoments(const char* entityName, const char* stateName, MomentList& out);
    // Replaces the own state's moments with the script table when one exists; false when the
    // entity has no own state of that name.
    bool ReloadStateMoments(QAR::StrID stateName) const;

private:
    mutable std::atomic<int32_t> m_shadowBiasIndex{0};
    mutable std::atomic<int32_t> m_billboardValue{-1};
    mutable std::atomic<bool> m_dynamicTexture{false};
    mutable std::atomic<int32_t> m_texturePriority{1000};
    mutable std::atomic<int32_t> m_renderState{-1};

    const LOD* GetLOD(int32_t index, int32_t lod) const;
    // The inherit slot (1..3) an index is taken from, 0 for an own or missing one.
    int32_t InheritSlotOf(int32_t index) const;
};

// Replaces the state's moments; a single moment gets { "resABM", 0, "silence" } before it.
void SetStateMoments(const Entity::State& state, const Entity::MomentList& list);
// A spot's matrix: rotation about the axis rot[0..2] by rot[3] degrees, the first three rows
// scaled by scale percent, translation pos in centimetres turned into metres.
D3D9::Matrix BuildSpotMatrix(const float rot[4], int32_t scale, const QAR::Point& pos);
// The spot's rotation in arc-minutes, 0..21599: the angle negated for an axis with negative z.
int32_t SpotRotationArcMinutes(const float rot[4]);
// The state's per-type spot ranges from its spot range over the entity's spots (sorted by type).
void BuildStateSpotRanges(Entity::State& state, const std::vector<Entity::Attach>& spots);

// The hash of one kind's triangles: blind to the order of the corners inside a triangle and to
// the order of triangles whose lowest corners differ. Each triangle is three points; 0 for none.
uint32_t HashSurfaceTriangles(const std::vector<Entity::Surface>& triangles);

// ---- The entity tables ----------------------------------------------------------------------------

// The extents over every entity.
struct EntityExtents {
    QAR::Box maxSurfacesBox{{0, 0, QAR::NoZ}, {0, 0, QAR::NoZ}};
    int32_t maxSurfacesRadius = 0;
    int32_t maxReach = 0;
};

// The process-wide entity tables: entities by name, the load order, the global state names and
// the spot types. Code inside VYK names the functions unqualified through the using-directive
// below.
namespace EntityManager {


// The entity of a name, or null (also for the empty name).
const Entity* FindEntity(QAR::StrID name);
// The stand-in for missing entities: the entity "error" (may be null).
const Entity* GetErrorEntity();
// Takes the entity into the tables under its name (and the load-order list when new). An entity
// it replaces is retired, not freed: objects may still point at it.
void AddEntity(std::unique_ptr<Entity> entity);
// The same under a given name; returns the entity it replaced (retired), or null.
const Entity* AddEntityUnder(QAR::StrID name, std::unique_ptr<Entity> entity);
int32_t GetEntityCount();
// Loading: retires every entity (the map is empty afterwards, the load-order list stays), then
// adds entities under the names the file gives, without touching the load-order list.
void RetireAllEntities();
void AddLoadedEntity(QAR::StrID name, std::unique_ptr<Entity> entity);
// The entities in the order they were added (retired ones not among them).
std::vector<const Entity*> GetEntitiesInOrder();
// The same with the name each is entered under (which a failed load leaves different from the
// entity's own).
std::vector<std::pair<QAR::StrID, const Entity*>> GetEntityEntriesInOrder();
// Deletes every entity (retired ones too) and empties the state names, the spot types and the
// sets of reported spots; the load-order list and the global state count stay.
void DestroyAllEntities();

int32_t GetGlobalStateCount();
void SetGlobalStateCount(int32_t count);
// The global index of "idle" (0 after the persist file is read).
int32_t GetDefaultStateIndex();
void SetDefaultStateIndex(int32_t index);

// State names by global index: the first index of the name, -1 when absent; the name of an index,
// "--invalid state--" outside the table.
int32_t GetStateIndex(QAR::StrID name);
QAR::StrID GetStateName(int32_t index);
std::vector<QAR::StrID>& StateNames();
// Rebuilds the name-to-index table from the state names.
void RebuildStateIndex();
// The global index of a state name, entered with the next index (the count grows) when new.
int32_t RegisterStateName(QAR::StrID name);
// The index of a spot type, entered with the next index when new.
int32_t RegisterSpotType(QAR::StrID name);

// Entity names in load order; the empty id out of range.
QAR::StrID GetEntityNameAt(int32_t i);
int32_t GetEntityNameCount();
std::vector<QAR::StrID>& EntityLoadOrder();

// Spot types: names by index, and the name-to-index table.
std::map<QAR::StrID, int32_t>& SpotTypeTable();
std::vector<QAR::StrID>& SpotTypeNames();
int32_t GetSpotTypeCount();
// kSpotTypeIdBase plus the type's index, or -1.
int32_t GetSpotTypeId(QAR::StrID name);
int32_t GetOriginSpotTypeId();
void SetOriginSpotTypeId(int32_t id);

// The extents over every entity.
EntityExtents& GetEntityExtents();

}  // namespace EntityManager

using namespace EntityManager;

}  // namespace VYK
