// Game object creation, destruction, copies, entities, players and script tables.
#include "VYK/World/geObjectLife.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "QAR/crDebug.h"
#include "QAR/fsFileSystem.h"
#include "QAR/memFixedAlloc.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {
const char kObjectTables[] = "__cobjectToCObject";

// The road system each road entered, so that the same one removes and releases it.
std::unordered_map<const GameObject*, IRoadSystem*>& RoadOwners() {
    static std::unordered_map<const GameObject*, IRoadSystem*> owners;
    return owners;
}
std::mutex& RoadOwnersLock() {
    static std::mutex lock;
    return lock;
}

IRoadSystem* RoadOwner(const GameObject* road, bool forget) {
    std::lock_guard<std::mutex> guard(RoadOwnersLock());
    auto it = RoadOwners().find(road);
    if (it == RoadOwners().end()) return nullptr;
    IRoadSystem* owner = it->second;
    if (forget) RoadOwners().erase(it);
    return owner;
}

uint32_t PlayerMask(uint8_t player) { return 1u << (player & 31); }

// The state an object of the entity may have: its own when the entity has it, else the entity's
// first state (the default state for an entity without a state map), else -1.
int16_t CheckedState(const Entity* entity, int16_t state) {
    if (state >= 0 && state < GetGlobalStateCount() && entity->HasState(state)) return state;
    return int16_t(entity->GetNextState(-1));
}
}  // namespace

// ---- Roads --------------------------------------------------------------------------------------

void AddToRoadSystem(GameObject* road) {
    IRoadSystem* roads = GetPublishedRoadSystem();
    if (!roads) {
        IObjectRealm* realm = GetObjectRealm();
        roads = realm ? realm->GetRoadSystem() : nullptr;
    }
    if (!roads) return;
    {
        std::lock_guard<std::mutex> guard(RoadOwnersLock());
        RoadOwners()[road] = roads;
    }
    roads->AddRoad(road);
}

void RemoveFromRoadSystem(GameObject* road) {
    if (IRoadSystem* roads = RoadOwner(road, false)) roads->RemoveRoad(road);
}

void ReleaseFromRoadSystem(GameObject* road) {
    if (IRoadSystem* roads = RoadOwner(road, true)) roads->ReleaseRoad(road);
}

// ---- Construction -------------------------------------------------------------------------------

GameObject::GameObject(bool createTable, const QAR::Point& pos, StaticClassData* classData)
    : m_pClassData(classData) {
    MarkGameObjectRecord(this, true);
    m_pEx.store(&GetDefaultGameObjectEx(), std::memory_order_release);
    m_efFlags.store(classData ? classData->enumflags : kEnumLiveBit, std::memory_order_release);
    if (classData && (classData->enumflags & efRoad)) {
        EnsureEx()->m_VisualClass = kVisualRoad;
        AddToRoadSystem(this);
    }
    SetFlags(classData ? classData->gameflags : 0);
    m_state = int16_t(GetDefaultStateIndex());
    if (GetCurrentMap() && pos == kInvalidPos)
        DetachFromMap();
    else
        SetPosNow(pos);
    m_ColorModifier = 0x64646464;
    SetFlags(gofVisualChangeMask);
    const Entity* classEntity = classData ? classData->entity : nullptr;
    SetEntity(classEntity ? classEntity->GetName() : QAR::StrID());
    if (const Entity* entity = GetEntity()) m_state = CheckedState(entity, m_state);
    PlaceOnTerrain();
    if (classData && !classData->ParSystem.empty()) EnsureEx()->m_idParFile = QAR::StrID(classData->ParSystem.c_str());
    if (GetClassFlags() & cfCodeRenderable) EnsureEx()->m_VisualClass = kVisualCodeRenderable;
    uint32_t visibility = 0;
    if (classData && classData->minimap_size > 0) visibility |= efVisibleOnMinimap;
    if (GetClassFlags() & cfHasBillboard) visibility |= efHasBillboard;
    SetEnumFlags(visibility);
    if (createTable) CreateLuaObject(GetMainLuaState(), this, false);
    UpdateDistanceModifiers();
}

// Objects with height surfaces never stand on the ground with an unset z: their height is taken
// from the terrain when they are made.
void GameObject::PlaceOnTerrain() {
    if (m_ptPos == kInvalidPos || m_ptPos.z != QAR::NoZ) return;
    const Entity* entity = GetEntity();
    if (!entity || entity->GetStateSurfaceCount(m_state, kSurfaceKindHeight) == 0) return;
    IObjectRealm* realm = GetObjectRealm();
    QAR::Point placed = m_ptPos;
    placed.z = realm ? realm->SampleTerrainHeight(m_ptPos) : 0;
    const bool hadSurfaces = (GetEnumFlags() & efSurfaces) != 0;
    ClearEnumFlags(efSurfaces);
    SetPosNow(placed);
    if (hadSurfaces) SetEnumFlags(efSurfaces);
}

GameObject* CreateGameObject(QAR::StrID className, const QAR::Point& pos) {
    StaticClassData* classData = FindStaticClassData(className);
    if (!classData) return nullptr;
    return ConstructGameObject(*classData, pos, (classData->classflags & cfLuaObject) != 0);
}

GameObject* ConstructGameObject(StaticClassData& classData, const QAR::Point& pos, bool createTable) {
    QAR::FixedSizeAllocator* pool = GetGameObjectAllocator();
    void* memory = pool ? pool->Alloc(uint32_t(GameObjectRecordSize())) : nullptr;
    if (!memory) return nullptr;
    return new (memory) GameObject(createTable, pos, &classData);
}

// ---- Entity and player ----------------------------------------------------------------------------

void GameObject::SetEntity(QAR::StrID entityName) {
    const Entity* previous = GetEntity();
    const Entity* classEntity = m_pClassData ? m_pClassData->entity : nullptr;
    const QAR::StrID className = GetClassName();
        if (entityName == (classEntity ? classEntity->GetName() : QAR::StrID())) {
        // For an object without extension this writes the null the default already holds.
        if (!SharesDefaultEx()) Ex()->m_pShapeshifterEntity = nullptr;
    } else {
        const Entity* entity = nullptr;
        if (!entityName.IsEmpty()) {
            entity = FindEntity(entityName);
            if (!entity) {
                QAR_LOG(QAR::Cat::Debug, "Unable to load entity '%s' for class '%s' (wrong name?)!", entityName.c_str(),
                        className.c_str());
                entity = GetErrorEntity();
            }
        }
        EnsureEx()->m_pShapeshifterEntity = entity;
    }
    const Entity* entity = GetEntity();
    if (entity && entity->HasOccluders()) SetFlags(gofHasOccluders);
    if (GetVisualClass() == kVisualRoad && !(GetEnumFlags() & efSurfaces)) {
        {
            MapLockScope lock;
            const uint32_t now = m_efFlags.fetch_or(efSurfaces, std::memory_order_acq_rel) | efSurfaces;
            if (IMap* map = GetCurrentMap()) map->OnEnumFlagsAdded(this, now);
        }
        if (IObjectRealm* realm = GetObjectRealm()) realm->RefreshObjectArea(this, -1);
        CollisionSurfaceCache::Get().Remove(this);
    }
    ReassignAttachSpots(m_state, entity, previous);
}

void GameObject::SetPlayer(uint8_t player) {
    GameObjectEx* ex = EnsureEx();
    // Bit 0 is the live bit as well as player 0's mask: a change of owner never clears it, else
    // the objects of every other player would leave every query.
    ClearEnumFlags(PlayerMask(ex->m_nPlayer) & ~kEnumLiveBit);
    ex->m_nPlayer = player;
    SetEnumFlags(PlayerMask(player));
}

// ---- Destruction ----------------------------------------------------------------------------------

namespace {
void MarkDestroyed(GameObject* object, IMap* map) {
    object->SetFlags(gofDestroyed);
    if (map) map->QueueDelete(object);
    object->LeaveLists(object->GetFlags() & (gofAlwaysRenderable | gofAttachedToCamera));
    object->ClearEnumFlags(kEnumLiveBit);
    if (IObjectRealm* realm = GetObjectRealm()) realm->RefreshObjectArea(object, -1);
    AttachWalkScope lock;
    const std::vector<GameObject*>& attaches = object->Ex()->m_attaches;
    for (size_t i = attaches.size(); i-- > 0;) MarkDestroyed(attaches[i], map);
}

void TakeOutOfMap(GameObject* object, IMap* map) {
    {
        MapLockScope lock;
        map->Detach(object);
        object->m_ptPos = kInvalidPos;
        object->ResetMovement();
        map->Forget(object);
    }
    AttachWalkScope lock;
    const std::vector<GameObject*>& attaches = object->Ex()->m_attaches;
    for (size_t i = attaches.size(); i-- > 0;) TakeOutOfMap(attaches[i], map);
}

// Takes the child off its parent's attachments (the last one fills the gap).
void DetachFromParent(GameObject* parent, GameObject* child) {
    QAR::ScopedLock lock(GetAttachLock());
    std::vector<GameObject*>& attaches = parent->Ex()->m_attaches;
    for (size_t i = 0; i < attaches.size(); ++i) {
        if (attaches[i] != child) continue;
        attaches[i] = attaches.back();
        attaches.pop_back();
        break;
    }
    GameObjectEx* ex = child->Ex();
    if (ex != &GetDefaultGameObjectEx()) {
        ex->m_pParent = nullptr;
        ex->m_idxAttachSpot = -1;
    }
}
}  // namespace

void DestroyGameObject(GameObject* object, bool callDelete) {
    // Without a realm there is no map to queue the record in: nothing happens. While the realm
    // shuts down its map deletes every object, in any order: a lock destroyed by its path's
    // destructor may be gone already, so the object is not touched before this test.
    IObjectRealm* realm = GetObjectRealm();
    if (!object || !realm || realm->IsShuttingDown() || (object->GetFlags() & gofDestroyed)) return;
    PassEditScope suspend;
    object->DeleteLuaObject(callDelete);
    // A `delete` method may have destroyed its own object already: queueing it twice would
    // delete the record twice.
    if (object->GetFlags() & gofDestroyed) return;
    IMap* map = GetCurrentMap();
    MarkDestroyed(object, map);
    if (GameObject* parent = object->GetParent()) DetachFromParent(parent, object);
    if (map) TakeOutOfMap(object, map);
    if (object->GetVisualClass() == kVisualRoad) RemoveFromRoadSystem(object);
}

// ---- Copies ---------------------------------------------------------------------------------------

GameObject* GameObject::Clone(GameObject* source, QAR::StrID className) {
    PassEditScope suspend;
    GameObject* copy = nullptr;
    const GameObjectEx* sourceEx = source->Ex();
    if (!sourceEx->m_idParFile.IsEmpty()) {
        copy = CreateParSystemObject(QAR::StrID(), sourceEx->m_idParFile);
        if (copy) CallCopyObj(copy, source);
    } else if (className.IsEmpty()) {
        copy = CreateGameObject(source->GetClassName(), kInvalidPos);
        if (copy) {
            const Entity* classEntity = copy->m_pClassData->entity;
            copy->SetEntity(classEntity ? classEntity->GetName() : QAR::StrID());
            CallCopyObj(copy, source);
        }
    } else {
        copy = CreateGameObject(className, source->m_ptPos);
        if (copy) {
            const Entity* classEntity = copy->m_pClassData->entity;
            copy->SetEntity(classEntity ? classEntity->GetName() : QAR::StrID());
        }
    }
    if (!copy) return nullptr;
    copy->SetEnumFlags(source->GetEnumFlags());
    const Orientation orientation = source->GetParent() ? sourceEx->m_cachedAttachOrient : source->m_Orientation;
    copy->CopyOrientation(orientation, *sourceEx);
    copy->m_scale = source->m_scale;
    copy->SetFlags(source->GetFlags());
    copy->CopyState(source->m_state);
    if (sourceEx->IsMoving()) {
        GameObjectEx* ex = copy->EnsureEx();
        ex->m_ptPrevPos = sourceEx->m_ptPrevPos;
        ex->m_PrevOrientation = sourceEx->m_PrevOrientation;
        ex->m_startColorModifier = sourceEx->m_startColorModifier;
        ex->m_timePos = sourceEx->m_timePos;
        ex->m_timeAngle = sourceEx->m_timeAngle;
        ex->m_timeAxis = sourceEx->m_timeAxis;
        ex->m_timeColorModifier = sourceEx->m_timeColorModifier;
        ex->m_timeOpacity = sourceEx->m_timeOpacity;
        ex->m_timePosDelta = sourceEx->m_timePosDelta;
        ex->m_timeAngleDelta = sourceEx->m_timeAngleDelta;
        ex->m_timeAxisDelta = sourceEx->m_timeAxisDelta;
        ex->m_timeColorModifierDelta = sourceEx->m_timeColorModifierDelta;
        ex->m_timeOpacityDelta = sourceEx->m_timeOpacityDelta;
    }
    return copy;
}

// The angle in whole degrees (arc-minutes truncated to a multiple of 60) and the axis of the
// source, with the source's running turn times.
void GameObject::CopyOrientation(const Orientation& orientation, const GameObjectEx& sourceEx) {
    m_Orientation.x = orientation.x;
    m_Orientation.y = orientation.y;
    m_Orientation.z = orientation.z;
    m_Orientation.angle = int16_t(orientation.angle / 60 * 60);
    if (sourceEx.m_timeAngleDelta || sourceEx.m_timeAxisDelta) {
        GameObjectEx* ex = EnsureEx();
        ex->m_timeAngle = sourceEx.m_timeAngle;
        ex->m_timeAngleDelta = sourceEx.m_timeAngleDelta;
        ex->m_timeAxis = sourceEx.m_timeAxis;
        ex->m_timeAxisDelta = sourceEx.m_timeAxisDelta;
    }
    SetFlags(gofVisualChangeMask);
}

// The source's state with flags 0, speed 100 and no sound, as far as the entity has it.
void GameObject::CopyState(int16_t state) {
    const Entity* entity = GetEntity();
    m_state = entity ? (entity->HasState(state) ? state : m_state) : state;
    if (!SharesDefaultEx()) {
        AnimChannel& base = Ex()->m_BaseChannel;
        base.state = m_state;
        base.flags = 0;
        base.speed[0] = 100;
        base.speed[1] = 0;
    }
}

// The particle-sound table: a name met for the first time gets the text after its first '/' when
// "Data/Sounds/<name>.xml" exists, else the empty id; never emptied.
QAR::StrID ParticleSoundName(QAR::StrID particleName) {
    static std::mutex lock;
    static std::unordered_map<QAR::StrID, QAR::StrID> table;
    std::lock_guard<std::mutex> guard(lock);
    auto it = table.find(particleName);
    if (it != table.end()) return it->second;
    QAR::StrID sound;
    const char* slash = std::strchr(particleName.c_str(), '/');
    if (slash) {
        const std::string path = std::string("Data/Sounds/") + particleName.c_str() + ".xml";
        if (QAR::FSExists(path.c_str())) sound = QAR::StrID(slash + 1);
    }
    table.emplace(particleName, sound);
    return sound;
}

GameObject* CreateParSystemObject(QAR::StrID className, QAR::StrID particleName) {
    GameObject* object = CreateGameObject(className.IsEmpty() ? QAR::StrID("ParSystem") : className, kInvalidPos);
    if (!object) return nullptr;
    if (!object->GetEntity()) {
        GameObjectEx* ex = object->EnsureEx();
        ex->m_VisualClass = kVisualParticles;
        ex->m_idParFile = particleName;
    }
    const QAR::StrID sound = ParticleSoundName(particleName);
    if (!sound.IsEmpty()) object->PlaySound(sound, QAR::StrID(), object->GetAnimTime());
    return object;
}

// ---- Script tables ----------------------------------------------------------------------------------

namespace {
// Protected body of CreateLuaObject: g_Classes[class].new(g_Classes[class], object). A missing class
// raises here, inside the protected call, and is reported like a failing constructor.
int CallClassNew(lua_State* L) {
    auto* object = static_cast<GameObject*>(lua_touserdata(L, 1));
    lua_getglobal(L, "g_Classes");
    lua_getfield(L, -1, object->GetClassName().c_str());
    lua_getfield(L, -1, "new");
    lua_pushvalue(L, -2);
    lua_pushlightuserdata(L, object);
    lua_call(L, 2, 1);
    return 1;
}

// Protected lookup through metamethods of the object table.
int LookupProtected(lua_State* L) {
    lua_getglobal(L, kObjectTables);
    lua_pushvalue(L, 1);
    lua_gettable(L, -2);
    return 1;
}
}  // namespace

void GameObject::CreateLuaObject(lua_State* L, GameObject* object, bool leaveResult) {
    if (!L) return;
    lua_pushcfunction(L, CallClassNew);
    lua_pushlightuserdata(L, object);
    if (lua_pcall(L, 1, 1, 0) == 0) {
        if (!leaveResult) lua_pop(L, 1);
        return;
    }
    const char* message = lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr;
    QAR_LOG(QAR::Cat::Debug, "Error creating game object - couldn't call 'PlaceObject' Lua function: %s",
            message ? message : "(null)");
    lua_pop(L, 1);
    if (leaveResult) lua_pushnil(L);
}

namespace {
// LookupLuaObject once the key kObjectTables is pushed.
void LookupAfterKey(lua_State* L, GameObject* object) {
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1)) {
        if (!lua_getmetatable(L, -1)) {
            lua_pushlightuserdata(L, object);
            lua_rawget(L, -2);
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // The lookup honours metamethods (or meets a value that is no table): inside a protected call,
    // so that a failing one gives nil instead of ending the process.
    lua_pushcfunction(L, LookupProtected);
    lua_pushlightuserdata(L, object);
    if (lua_pcall(L, 1, 1, 0) != 0) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}
}  // namespace

void LookupLuaObject(lua_State* L, GameObject* object) {
    lua_pushkey(L, kObjectTables);
    LookupAfterKey(L, object);
}

int GameObject::PushLuaObject(lua_State* L) {
    const int top = lua_gettop(L);
    LookupLuaObject(L, this);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        CreateLuaObject(L, this, true);
    }
    return top;
}

void GameObject::DeleteLuaObject(bool callDelete) {
    lua_State* L = GetMainLuaState();
    if (callDelete && L) {
        const int top = lua_gettop(L);
        LookupLuaObject(L, this);
        if (lua_istable(L, -1)) {
            const int table = lua_gettop(L);
            lua_pushcfunction(L, LuaErrorHandler);
            lua_getfield(L, table, "delete");
            lua_pushvalue(L, table);
            lua_pushboolean(L, 1);
            (void)CallLuaFunctionChecked(2, 0, L, "delete");  // reported there; destruction goes on
        }
        lua_settop(L, top);
    }
    // The scripts run on a copy taken under the attach lock, without it: a `delete` may detach
    // objects (changing the list under the walk) or reach the map (whose lock comes first).
    std::vector<GameObject*> attaches;
    {
        QAR::ScopedLock lock(GetAttachLock());
        attaches = Ex()->m_attaches;
    }
    for (size_t i = attaches.size(); i-- > 0;) attaches[i]->DeleteLuaObject(true);
}

void GameObject::CallCopyObj(GameObject* copy, GameObject* source) {
    lua_State* L = GetMainLuaState();
    if (!L) return;
    const int top = lua_gettop(L);
    lua_getglobal(L, "CopyObj");
    copy->PushLuaObject(L);
    source->PushLuaObject(L);
    if (lua_pcall(L, 2, 0, 0) != 0) {
        const char* message = lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr;
        QAR_LOG(QAR::Cat::Debug, "Error while copying objects - couldn't call 'CopyObj()' Lua function: %s",
                message ? message : "(null)");
    }
    lua_settop(L, top);
}

// ---- Fields of the script table ---------------------------------------------------------------------

namespace {
// Pushes the object's table; false (stack as before) when it is no table.
bool PushTable(lua_State* L, GameObject* object) {
    const int top = object->PushLuaObject(L);
    if (lua_istable(L, -1)) return true;
    lua_settop(L, top);
    return false;
}

// Pushes the field of the object's table; false (stack as before) without a table.
bool PushField(lua_State* L, GameObject* object, const char* name) {
    if (!PushTable(L, object)) return false;
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    return true;
}

// Stores the value on top of the stack as the field of the object's table and pops it.
void StoreField(lua_State* L, GameObject* object, const char* name) {
    const int value = lua_gettop(L);
    if (PushTable(L, object)) {
        lua_pushvalue(L, value);
        lua_setfield(L, -2, name);
    }
    lua_settop(L, value - 1);
}
}  // namespace

int GameObject::PushLuaField(const char* name) {
    lua_State* L = GetMainLuaState();
    const int top = lua_gettop(L);
    PushField(L, this, name);
    return top;
}

void GameObject::SetLuaFieldFalse(const char* name) {
    lua_State* L = GetMainLuaState();
    lua_pushboolean(L, 0);
    StoreField(L, this, name);
}

void GameObject::SetLuaEntityField(QAR::StrID entityName) {
    lua_State* L = GetMainLuaState();
    lua_pushstring(L, entityName.c_str());
    StoreField(L, this, "entity");
}

bool GameObject::GetLuaFieldBool(const char* name) {
    lua_State* L = GetMainLuaState();
    const int top = lua_gettop(L);
    const bool value = PushField(L, this, name) && lua_isboolean(L, -1) && lua_toboolean(L, -1);
    lua_settop(L, top);
    return value;
}

int32_t GameObject::GetLuaFieldNumber(const char* name) {
    lua_State* L = GetMainLuaState();
    const int top = lua_gettop(L);
    int32_t value = kNoFieldNumber;
    if (PushField(L, this, name)) {
        if (lua_type(L, -1) == LUA_TNUMBER)
            value = int32_t(lua_tointeger(L, -1));
        else if (lua_isboolean(L, -1))
            value = lua_toboolean(L, -1) ? 1 : 0;
    }
    lua_settop(L, top);
    return value;
}

const char* GameObject::GetLuaFieldString(const char* name) {
    lua_State* L = GetMainLuaState();
    const int top = lua_gettop(L);
    const char* text = PushField(L, this, name) && lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    lua_settop(L, top);
    return text;
}

QAR::Point GameObject::GetLuaFieldPoint() {
    lua_State* L = GetMainLuaState();
    const int top = lua_gettop(L);
    QAR::Point point{INT32_MIN, INT32_MIN, QAR::NoZ};
    if (PushField(L, this, "offset"))
        if (const QAR::Point* p = ToPoint(L, -1)) point = *p;
    lua_settop(L, top);
    return point;
}

void GameObject::GetLuaFieldPointList(const char* name, std::vector<QAR::Point>& out) {
    out.clear();
    lua_State* L = GetMainLuaState();
    const int top = lua_gettop(L);
    if (PushField(L, this, name) && lua_istable(L, -1)) {
        const int count = int(lua_objlen(L, -1));
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, -1, i);
            const QAR::Point* p = ToPoint(L, -1);
            lua_pop(L, 1);
            if (!p) {
                // Raising the script error here would end the process outside a protected call.
                ReportLuaError(L, "'point' expected", 1);
                out.clear();
                break;
            }
            out.push_back(*p);
        }
    }
    lua_settop(L, top);
}

void GameObject::GetLuaFieldNumberList(std::vector<int32_t>& out) {
    out.clear();
    lua_State* L = GetMainLuaState();
    const int top = lua_gettop(L);
    if (PushField(L, this, "__colors") && lua_istable(L, -1)) {
        const int count = int(lua_objlen(L, -1));
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, -1, i);
            if (lua_isnumber(L, -1)) out.push_back(int32_t(lua_tointeger(L, -1)));
            lua_pop(L, 1);
        }
    }
    lua_settop(L, top);
}

// ---- The script host's view of the world ------------------------------------------------------------

namespace {
class WorldObjectLookup final : public IScriptObjectLookup {
public:
    const Entity* FindEntity(QAR::StrID name) override { return VYK::FindEntity(name); }
    const Entity* GetObjectEntity(GameObject* object) override { return object ? object->GetEntity() : nullptr; }
    void PushObjectTable(lua_State* L, GameObject* object) override { object->PushLuaObject(L); }
    bool IsLiveObject(lua_State* L, int tableIndex, GameObject* object) override {
        if (!IsLiveGameObject(object)) return false;
        // A reused element holds a new object with a table of its own. Called on every object
        // method: a plain table of tables is answered without stack traffic, anything else the
        // general way.
        const int fast = lua_globalentryis(L, kObjectTables, object, tableIndex);
        if (fast >= 0) return fast != 0;
        return SameAfterKey(L, tableIndex, object);
    }
    // The field, the liveness and the table of tables in one host call while that table is plain.
    GameObject* LiveObjectAt(lua_State* L, int tableIndex) override {
        void* address = nullptr;
        const int fast = lua_tohostobject(L, tableIndex, kCObjectKey, IsLiveGameObject, kObjectTables, &address);
        auto* object = static_cast<GameObject*>(address);
        if (fast >= 0) return fast ? object : nullptr;
        return SameAfterKey(L, tableIndex, object) ? object : nullptr;
    }

private:
    // Whether the object's table, looked up the general way once kObjectTables is pushed, is the
    // one at tableIndex.
    static bool SameAfterKey(lua_State* L, int tableIndex, GameObject* object) {
        LookupAfterKey(L, object);
        const bool same = lua_rawequal(L, -1, tableIndex) != 0;
        lua_pop(L, 1);
        return same;
    }
};
}  // namespace

void InstallScriptObjectLookup() {
    static WorldObjectLookup lookup;
    (void)SetScriptObjectLookup(&lookup);  // the game world's lookup replaces whatever stood in
}

}  // namespace VYK
