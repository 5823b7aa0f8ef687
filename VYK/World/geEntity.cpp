// Entity state lookups, surface queries and the entity tables.
#include "VYK/World/geEntity.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "QAR/crBytes.h"
#include "QAR/crString.h"

namespace VYK {

namespace {

// Keeps the process-wide tables of entities, states and spot types, and answers questions about
// the states of an entity. Most state queries go through GetState, which turns a global state
// index into an entity's own state or follows an inheritance slot; the geometry flag chooses the
// slot's mesh state over the source entity's state. The tables own the entities, while lookups
// hand out plain pointers. What a reload or script replaces is therefore retired rather than
// freed, and those pointers stay good until DestroyAllEntities.
struct EntityTables {
    // Points into the owned list without owning, so an entry must be redirected or removed before
    // its entity is freed.
    std::unordered_map<QAR::StrID, Entity*> byName;
    std::vector<std::unique_ptr<Entity>> owned;  // in the order added
    // Runs parallel to owned: position i in both lists belongs to the same entity, so they grow
    // and are cleared together.
    std::vector<QAR::StrID> ownedNames;          // the name each is entered under
    // Entities replaced by a reload and moment lists replaced by a script: objects and frame
    // threads may still read them, so they live until DestroyAllEntities.
    std::vector<std::unique_ptr<Entity>> retired;
    std::vector<std::unique_ptr<Entity::MomentList>> retiredMoments;
    // Held wherever either of the two retired lists changes.
    std::recursive_mutex retireLock;
    // AddEntityUnder enters a name here once, and retiring or destroying the entities leaves the
    // list as it is.
    std::vector<QAR::StrID> loadOrder;
    std::vector<QAR::StrID> stateNames;
    // The reverse of stateNames, from name to position. Code that edits the names directly must
    // call RebuildStateIndex.
    std::unordered_map<QAR::StrID, int32_t> stateIndex;
    std::map<QAR::StrID, int32_t> spotTypes;
    std::vector<QAR::StrID> spotTypeNames;
    int32_t globalStateCount = 0;
    int32_t defaultState = 0;
    // Stays -1 until SetOriginSpotTypeId is called.
    int32_t originSpotTypeId = -1;
    EntityExtents extents;
};

EntityTables& Tables() {
    // Built on the first call, so static initialisers of other source files can use the tables
    // whatever order they run in.
    static EntityTables tables;
    return tables;
}

const Entity::MomentList& EmptyMoments() {
    // One shared empty list lets Moments::Get return a reference even when no list was set.
    static const Entity::MomentList empty;
    return empty;
}

// Indexed by surface kind, so the order must match the kind constants. Slots 12 and 17 have no
// name.
const char* const kSurfaceNames[kSurfaceKindCount] = {
    "terrain", "collision", "build",  "clear_road", "height",   "gate",      "service", "occluder", "selection",
    "minheight", "maxheight", "scafheight", "", "blockpass", "walk", "sail", "road", ""};

}  // namespace

// ---- Surface kinds ---------------------------------------------------------------------------------

const char* GetSurfaceTypeName(int slot) { return slot >= 0 && slot < kSurfaceKindCount ? kSurfaceNames[slot] : ""; }

bool FindSurfaceKind(const char* text, int& slot) {
    for (int k = 0; k < kSurfaceKindCount; ++k) {
        // Case is ignored, null text is compared as an empty string, and the first match wins.
        // slot is written only on a match.
        if (QAR::EqualNoCase(text ? text : "", kSurfaceNames[k])) {
            slot = k;
            return true;
        }
    }
    return false;
}

// ---- Records ---------------------------------------------------------------------------------------


Entity::Moments::Moments(const Moments& other) {
    // Copies the list itself rather than the pointer, so that each object frees or replaces its
    // own.
    const MomentList* list = other.m_list.load(std::memory_order_acquire);
    if (list) m_list.store(new MomentList(*list), std::memory_order_release);
}

Entity::Moments& Entity::Moments::operator=(const Moments& other) {
    // Self-assignment would needlessly retire a list and swap in an identical copy.
    if (this != &other) {
        const MomentList* list = other.m_list.load(std::memory_order_acquire);
        Replace(list ? std::make_unique<MomentList>(*list) : nullptr);
    }
    return *this;
}

// Frees the current list at once, unlike Replace. A reference from Get must not outlive this
// object, which is why replaced entities are retired whole.
Entity::Moments::~Moments() { delete m_list.load(std::memory_order_acquire); }

const Entity::MomentList& Entity::Moments::Get() const {
    // The acquire pairs with the release in Replace, so a reader that sees the new pointer also
    // sees the finished list behind it.
    const MomentList* list = m_list.load(std::memory_order_acquire);
    return list ? *list : EmptyMoments();
}

void Entity::Moments::Replace(std::unique_ptr<MomentList> list) const {
    // The exchange gives each old list to exactly one caller, so simultaneous replacements cannot
    // retire the same list twice. A null list is allowed and makes Get return the empty one.
    MomentList* old = m_list.exchange(list.release(), std::memory_order_acq_rel);
    if (!old) return;
    EntityTables& t = Tables();
    std::lock_guard<std::recursive_mutex> guard(t.retireLock);
    // The old list is kept because a reader may still hold the reference Get returned.
    t.retiredMoments.emplace_back(old);
}

// Members are copied by name, so a new member must be added here or copies will lack it.
// renderData is left out: it has a single owner, and a copy starts without any.
Entity::State::State(const State& other)
    : QAR::IPersistent(other),
      occluderCount(other.occluderCount), name(other.name), meshDescription(other.meshDescription),
      lods(other.lods), fadeMin(other.fadeMin), fadeMax(other.fadeMax), animFile(other.animFile),
      flags(other.flags), stepLength(other.stepLength), stepVector(other.stepVector),
      spotRange(other.spotRange), hasTypeRanges(other.hasTypeRanges), typeRanges(other.typeRanges),
      singleSpotType(other.singleSpotType), singleSpot(other.singleSpot),
      surfacesBox(other.surfacesBox), surfaceKindMask(other.surfaceKindMask),
      surfacesRadius(other.surfacesRadius), animDuration(other.animDuration),
      actionMomentTime(other.actionMomentTime), animSpeed(other.animSpeed), soundName(other.soundName),
      sphereCentre(other.sphereCentre), sphereRadius(other.sphereRadius), bboxMin(other.bboxMin),
      bboxMax(other.bboxMax), sizeWidth(other.sizeWidth), sizeHeight(other.sizeHeight),
      sortKey(other.sortKey), collisionSpheres(other.collisionSpheres),
      collisionBoxes(other.collisionBoxes), moments(other.moments), terrainDecal(other.terrainDecal),
      looping(other.looping) {
    for (int k = 0; k < kSurfaceKindCount; ++k) {
        surfaces[k] = other.surfaces[k];
        surfaceHashes[k] = other.surfaceHashes[k];
    }
}

// ---- State lookups ---------------------------------------------------------------------------------

const Entity::State* Entity::GetState(bool geometry, int32_t index) const {
    if (index < 0 || index >= GetGlobalStateCount()) return nullptr;
    // A damaged file may link entities in a circle: no chain is longer than the entity count.
    int32_t links = GetEntityCount();
    for (const Entity* e = this;;) {
        // An entity without a map has one state, its first, reachable only under the default
        // index.
        if (e->stateMap.empty())
            return index == GetDefaultStateIndex() && !e->states.empty() ? &e->states[0] : nullptr;
        // A map may be shorter than the global count, for instance when state names were
        // registered after it was made.
        if (size_t(index) >= e->stateMap.size()) return nullptr;
        const int32_t value = e->stateMap[size_t(index)];
        if (value > 0) return size_t(value) <= e->states.size() ? &e->states[size_t(value - 1)] : nullptr;
        // Rejecting values beyond the slots first also keeps the negation below from overflowing.
        if (value == 0 || value < -kInheritSlotCount) return nullptr;
        const InheritSlot& slot = e->slots[-value - 1];
        if (geometry) return slot.meshState;
        if (!slot.entity || links-- <= 0) return nullptr;
        e = slot.entity;
        geometry = false;
    }
}

// Looks only at this entity's map and does not follow inheritance, so GetState can still return
// null for an index accepted here.
bool Entity::HasState(int32_t index) const {
    if (index < 0 || index >= GetGlobalStateCount()) return false;
    if (stateMap.empty()) return index == GetDefaultStateIndex();
    return size_t(index) < stateMap.size() && stateMap[size_t(index)] != 0;
}

// Start at -1 and pass each result back in until -1 returns. With the map {0, 2, 0, -1} the walk
// gives 1, then 3. An entity without a map yields just the default index.
int32_t Entity::GetNextState(int32_t index) const {
    if (stateMap.empty()) return index < GetDefaultStateIndex() ? GetDefaultStateIndex() : -1;
    if (index < -1 || index >= GetGlobalStateCount()) return -1;
    for (int32_t i = index + 1; i < GetGlobalStateCount(); ++i)
        if (HasState(i)) return i;
    return -1;
}

bool Entity::IsInheritedState(int32_t index) const {
    return index >= 0 && size_t(index) < stateMap.size() && index < GetGlobalStateCount() &&
           stateMap[size_t(index)] < 0;
}

void Entity::GetValidStates(std::vector<int32_t>& out) const {
    out.clear();
    if (stateMap.empty()) {
        out.push_back(GetDefaultStateIndex());
        return;
    }
    // Bounded by both the global count and the map's length, since either can be the smaller.
    for (int32_t i = 0; i < GetGlobalStateCount() && size_t(i) < stateMap.size(); ++i)
        if (stateMap[size_t(i)] != 0) out.push_back(i);
}

// Goes one level up only: the entity returned may itself inherit the state from another.
const Entity* Entity::GetStateSourceEntity(int32_t index) const {
    if (!IsInheritedState(index)) return nullptr;
    const int32_t value = stateMap[size_t(index)];
    return value >= -kInheritSlotCount ? slots[-value - 1].entity : nullptr;
}

const char* Entity::GetStateName(int32_t index) const {
    const State* state = GetState(false, index);
    if (!state) return nullptr;
    // An unnamed state reads as "default", while null means the state was not found.
    return state->name.IsEmpty() ? "default" : state->name.c_str();
}

QAR::StrID Entity::GetStateSoundName(int32_t index) const {
    // An inherited state can have its own sound here; without an entry the source state's sound
    // name is used.
    if (IsInheritedState(index)) {
        auto it = inheritedSoundNames.find(index);
        if (it != inheritedSoundNames.end()) return it->second;
    }
    const State* state = GetState(false, index);
    return state ? state->soundName : QAR::StrID();
}

bool Entity::IsStateLooping(int32_t index) const {
    const State* state = GetState(false, index);
    return state && state->looping;
}

int32_t Entity::GetStateAnimDuration(int32_t index) const {
    const State* state = GetState(false, index);
    if (!state || state->animSpeed == 0) return 0;
    // The speed is a percentage: a duration of 1000 at speed 200 gives 500, and at 50 gives 2000.
    // The product is formed in 64 bits to avoid overflow, and the zero test above prevents a
    // division by zero.
    return int32_t(int64_t(state->animDuration) * 100 / state->animSpeed);
}

QAR::Point Entity::GetStepVector(int32_t index) const {
    const State* state = GetState(false, index);
    // A missing state gives -1 in each coordinate, which sets it apart from a zero step.
    return state ? state->stepVector : QAR::Point{-1, -1, -1};
}

const Entity::State* Entity::GetStateBBox(int32_t index, QAR::Point& min, QAR::Point& max) const {
    const State* state = GetState(false, index);
    // A missing state gives zero corners; the null return tells that apart from a real box of
    // zeros.
    min = state ? state->bboxMin : QAR::Point{0, 0, 0};
    max = state ? state->bboxMax : QAR::Point{0, 0, 0};
    return state;
}

void Entity::GetStateBSphere(int32_t index, QAR::Point& centre, int32_t& radius) const {
    const State* state = GetState(false, index);
    centre = state ? state->sphereCentre : QAR::Point{0, 0, 0};
    radius = state ? state->sphereRadius : 0;
}

const std::vector<Entity::CollisionBox>* Entity::GetStateCollisionBoxes(int32_t index) const {
    // The geometry lookup is used here, so an inherited state answers with the shapes of the
    // slot's mesh state. Null means no state, an empty list a state without boxes.
    const State* state = GetState(true, index);
    return state ? &state->collisionBoxes : nullptr;
}

const std::vector<Entity::CollisionSphere>* Entity::GetStateCollisionSpheres(int32_t index) const {
    const State* state = GetState(true, index);
    return state ? &state->collisionSpheres : nullptr;
}

int32_t Entity::GetStateSurfaceCount(int32_t index, int kind) const {
    // The kind is checked before the lookup because it indexes the state's surface array directly.
    const State* state = kind >= 0 && kind < kSurfaceKindCount ? GetState(true, index) : nullptr;
    return state ? int32_t(state->surfaces[kind].size()) : 0;
}

Entity::Surface Entity::GetStateSurface(int32_t index, int kind, int32_t i) const {
    const State* state = kind >= 0 && kind < kSurfaceKindCount ? GetState(true, index) : nullptr;
    if (!state || i < 0 || size_t(i) >= state->surfaces[kind].size()) return Surface();
    return state->surfaces[kind][size_t(i)];
}

void Entity::GetStateSurfacesBounds(int32_t index, QAR::Box& box, uint32_t& mask) const {
    const State* state = GetState(true, index);
    // The outputs stay untouched without a state, so callers must set them beforehand.
    if (!state) return;
    box = state->surfacesBox;
    mask = state->surfaceKindMask;
}

void Entity::GetSurfacesConvexBounds(int32_t index, int kind, int32_t margin, std::vector<QAR::Point>& out) const {
    out.clear();
    const State* state = kind >= 0 && kind < kSurfaceKindCount ? GetState(true, index) : nullptr;
    if (!state || state->surfaces[kind].empty()) return;
    QAR::Box box{{0, 0, 0}, {0, 0, 0}};
    bool first = true;
    for (const Surface& s : state->surfaces[kind]) {
        for (const QAR::Point& p : s.corners) {
            // The first corner seeds the box; starting from zeros would wrongly stretch it to the
            // origin.
            if (first) box = QAR::Box{{p.x, p.y, 0}, {p.x + 1, p.y + 1, 0}};
            box.min.x = std::min(box.min.x, p.x);
            box.min.y = std::min(box.min.y, p.y);
            box.max.x = std::max(box.max.x, p.x + 1);
            box.max.y = std::max(box.max.y, p.y + 1);
            first = false;
        }
    }
    // The four corners go around the box with z set to 0. Surfaces spanning x from 0 to 100 with a
    // margin of 10 give -10 and 111, as the upper side includes one extra unit.
    out.push_back({box.min.x - margin, box.min.y - margin, 0});
    out.push_back({box.min.x - margin, box.max.y + margin, 0});
    out.push_back({box.max.x + margin, box.max.y + margin, 0});
    out.push_back({box.max.x + margin, box.min.y - margin, 0});
}

void Entity::GetSurfacesAsBoxes(int32_t index, int kind, std::vector<QAR::Point>& out) const {
    const State* state = kind >= 0 && kind < kSurfaceKindCount ? GetState(true, index) : nullptr;
    if (!state) return;
    // Results are appended, and twins are looked for only among those added by this call.
    const size_t start = out.size();
    for (const Surface& s : state->surfaces[kind]) {
        // The longest edge first: a rectangle's two triangles share it as their diagonal.
        int first = 0;
        uint64_t longest = 0;
        for (int e = 0; e < 3; ++e) {
            const uint64_t len = QAR::IntSqrt64(s.corners[e].DistSquared(s.corners[(e + 1) % 3]));
            if (e == 0 || len > longest) {
                longest = len;
                first = e;
            }
        }
        // Rotated so that a to b is the longest edge and c lies opposite; the winding is kept.
        const QAR::Point a = s.corners[first], b = s.corners[(first + 1) % 3], c = s.corners[(first + 2) % 3];
        bool twin = false;
        // Two triangles of one winding run along their shared diagonal in opposite directions. For
        // a 100 by 50 rectangle the first may store (100, 50) to (0, 0); the second then has (0,
        // 0) to (100, 50) and is dropped. The stored triple still fixes the rectangle, whose
        // fourth corner is a + b - c.
        for (size_t i = start; i < out.size(); i += 3)
            if (out[i] == b && out[i + 1] == a) twin = true;
        if (twin) continue;
        out.push_back(a);
        out.push_back(b);
        out.push_back(c);
    }
}

const Entity::LOD* Entity::GetLOD(int32_t index, int32_t lod) const {
    const State* state = GetState(true, index);
    if (!state || lod < 0 || size_t(lod) >= state->lods.size()) return nullptr;
    return &state->lods[size_t(lod)];
}

int32_t Entity::GetStateMeshDescriptionCount(int32_t index) const {
    const State* state = GetState(true, index);
    // Counts the detail levels; valid lod arguments for GetLOD run from 0 to one less.
    return state ? int32_t(state->lods.size()) : 0;
}

const char* Entity::GetStateMeshDescriptionName(int32_t index, int32_t lod) const {
    const LOD* l = GetLOD(index, lod);
    return l ? l->file.c_str() : nullptr;
}

int32_t Entity::GetStateMeshFileCount(int32_t index, int32_t lod) const {
    const LOD* l = GetLOD(index, lod);
    return l ? int32_t(l->materials.size()) : 0;
}

const char* Entity::GetStateMeshFile(int32_t index, int32_t lod, int32_t pair) const {
    const LOD* l = GetLOD(index, lod);
    // pair is a position in the level's material list, below the count GetStateMeshFileCount
    // returns.
    if (!l || pair < 0 || size_t(pair) >= l->materials.size()) return nullptr;
    return l->materials[size_t(pair)].file.c_str();
}

void Entity::SetStateRenderData(bool geometry, int32_t index, std::unique_ptr<StateRenderData> data) const {
    // Render data is the one member the renderer owns inside a loaded entity.
    State* state = const_cast<State*>(GetState(geometry, index));
    if (state) state->renderData = std::move(data);
}

// ---- Surface hash ----------------------------------------------------------------------------------

namespace {
// Compares x, then y, and ignores z; corners differing only in height count as equal.
bool CornerLess(const QAR::Point& a, const QAR::Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }
}  // namespace

uint32_t HashSurfaceTriangles(const std::vector<Entity::Surface>& triangles) {
    if (triangles.empty()) return 0;
    struct Tri {
        QAR::Point c[3];
    };
    std::vector<Tri> sorted;
    sorted.reserve(triangles.size());
    for (const Entity::Surface& s : triangles) {
        Tri t{{s.corners[0], s.corners[1], s.corners[2]}};
        // Sorting the corners makes the hash independent of which corner comes first. The stable
        // sort leaves equal corners in their given order, so the result is repeatable.
        std::stable_sort(t.c, t.c + 3, CornerLess);
        sorted.push_back(t);
    }
    // The swapped arguments sort the triangles in descending order of their first corner. This
    // order is part of the hash, so changing it changes the values.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Tri& a, const Tri& b) { return CornerLess(b.c[0], a.c[0]); });
    // Three corners of three 4-byte coordinates make 36 bytes a triangle. They are stored
    // little-endian so that the hash does not depend on the machine's byte order.
    std::vector<uint8_t> bytes(sorted.size() * 36);
    uint8_t* out = bytes.data();
    for (const Tri& t : sorted) {
        for (const QAR::Point& p : t.c) {
            QAR::StoreLE32(out, uint32_t(p.x));
            QAR::StoreLE32(out + 4, uint32_t(p.y));
            QAR::StoreLE32(out + 8, uint32_t(p.z));
            out += 12;
        }
    }
    return QAR::SuperFastHash(bytes.data(), uint32_t(bytes.size()));
}

// ---- Tables ----------------------------------------------------------------------------------------

namespace EntityManager {


const Entity* FindEntity(QAR::StrID name) {
    if (name.IsEmpty()) return nullptr;
    const EntityTables& t = Tables();
    auto it = t.byName.find(name);
    return it == t.byName.end() ? nullptr : it->second;
}

const Entity* GetErrorEntity() {
    static const QAR::StrID error("error");
    // Null when no entity named "error" is loaded, so callers must check.
    return FindEntity(error);
}

void AddEntity(std::unique_ptr<Entity> entity) {
    // The name is copied first because the entity is moved away in the call.
    const QAR::StrID name = entity->name;
    (void)AddEntityUnder(name, std::move(entity));  // nobody here needs the replaced one
}

// Returns the entity replaced, or null if the name was new. The old one remains readable until
// DestroyAllEntities.
const Entity* AddEntityUnder(QAR::StrID name, std::unique_ptr<Entity> entity) {
    EntityTables& t = Tables();
    Entity*& slot = t.byName[name];
    if (slot) {
        for (std::unique_ptr<Entity>& owned : t.owned) {
            if (owned.get() != slot) continue;  // the name stays
            std::lock_guard<std::recursive_mutex> guard(t.retireLock);
            const Entity* old = owned.get();
            t.retired.push_back(std::move(owned));
            // The new entity takes over the old one's position, so the order and the parallel name
            // list stay correct.
            owned = std::move(entity);
            slot = owned.get();
            return old;
        }
    }
    // A name may already be listed from before RetireAllEntities; the search keeps it from being
    // entered twice.
    if (std::find(t.loadOrder.begin(), t.loadOrder.end(), name) == t.loadOrder.end()) t.loadOrder.push_back(name);
    slot = entity.get();
    t.owned.push_back(std::move(entity));
    t.ownedNames.push_back(name);
    return nullptr;
}

// Empties the lookup tables but keeps the entities alive, so pointers already handed out still
// work while new ones are loaded.
void RetireAllEntities() {
    EntityTables& t = Tables();
    std::lock_guard<std::recursive_mutex> guard(t.retireLock);
    for (std::unique_ptr<Entity>& e : t.owned) t.retired.push_back(std::move(e));
    t.owned.clear();
    t.ownedNames.clear();
    t.byName.clear();
}

void AddLoadedEntity(QAR::StrID name, std::unique_ptr<Entity> entity) {
    EntityTables& t = Tables();
    // The pointer is taken before the move, which empties the argument. A repeated name leads to
    // the newest entity, while the earlier one remains in owned; nothing is retired and the load
    // order is unchanged.
    t.byName[name] = entity.get();
    t.owned.push_back(std::move(entity));
    t.ownedNames.push_back(name);
}

// Counts distinct names, which can be fewer than the owned entities after AddLoadedEntity repeats
// a name.
int32_t GetEntityCount() { return int32_t(Tables().byName.size()); }

std::vector<const Entity*> GetEntitiesInOrder() {
    std::vector<const Entity*> out;
    for (const std::unique_ptr<Entity>& e : Tables().owned) out.push_back(e.get());
    return out;
}

std::vector<std::pair<QAR::StrID, const Entity*>> GetEntityEntriesInOrder() {
    const EntityTables& t = Tables();
    std::vector<std::pair<QAR::StrID, const Entity*>> out;
    for (size_t i = 0; i < t.owned.size(); ++i) out.emplace_back(t.ownedNames[i], t.owned[i].get());
    return out;
}

// Ends the life of current and retired entities and of replaced moment lists. No thread may still
// be using pointers or references to them.
void DestroyAllEntities() {
    EntityTables& t = Tables();
    t.byName.clear();
    t.byName.rehash(8);
    t.owned.clear();
    t.ownedNames.clear();
    {
        std::lock_guard<std::recursive_mutex> guard(t.retireLock);
        t.retired.clear();
        t.retiredMoments.clear();
    }
    t.stateNames.clear();
    t.stateIndex.clear();
    t.spotTypeNames.clear();
    t.spotTypes.clear();
}

int32_t GetGlobalStateCount() { return Tables().globalStateCount; }
void SetGlobalStateCount(int32_t count) { Tables().globalStateCount = count; }
int32_t GetDefaultStateIndex() { return Tables().defaultState; }
void SetDefaultStateIndex(int32_t index) { Tables().defaultState = index; }

int32_t GetStateIndex(QAR::StrID name) {
    const EntityTables& t = Tables();
    auto it = t.stateIndex.find(name);
    if (it != t.stateIndex.end()) return it->second;
    // Falls back to a scan because StateNames lets callers change the list before the index is
    // rebuilt.
    for (size_t i = 0; i < t.stateNames.size(); ++i)
        if (t.stateNames[i] == name) return int32_t(i);
    return -1;
}

QAR::StrID GetStateName(int32_t index) {
    static const QAR::StrID invalid("--invalid state--");
    const EntityTables& t = Tables();
    return index >= 0 && size_t(index) < t.stateNames.size() ? t.stateNames[size_t(index)] : invalid;
}

std::vector<QAR::StrID>& StateNames() { return Tables().stateNames; }

void RebuildStateIndex() {
    EntityTables& t = Tables();
    t.stateIndex.clear();
    // emplace keeps the first position of a repeated name, the same one the scan in GetStateIndex
    // finds.
    for (size_t i = 0; i < t.stateNames.size(); ++i) t.stateIndex.emplace(t.stateNames[i], int32_t(i));
}

int32_t RegisterStateName(QAR::StrID name) {
    EntityTables& t = Tables();
    // The old size becomes the new position: the first name gets 0, the second 1. A known name
    // keeps its number, and nothing else changes.
    auto [it, added] = t.stateIndex.emplace(name, int32_t(t.stateNames.size()));
    if (added) {
        t.stateNames.push_back(name);
        t.globalStateCount = int32_t(t.stateNames.size());
    }
    return it->second;
}

int32_t RegisterSpotType(QAR::StrID name) {
    EntityTables& t = Tables();
    auto [it, added] = t.spotTypes.emplace(name, int32_t(t.spotTypeNames.size()));
    if (added) t.spotTypeNames.push_back(name);
    // Returns the bare position, while GetSpotTypeId adds kSpotTypeIdBase: the third type is 2
    // here and kSpotTypeIdBase + 2 there.
    return it->second;
}

QAR::StrID GetEntityNameAt(int32_t i) {
    const EntityTables& t = Tables();
    return i >= 0 && size_t(i) < t.loadOrder.size() ? t.loadOrder[size_t(i)] : QAR::StrID();
}

int32_t GetEntityNameCount() { return int32_t(Tables().loadOrder.size()); }
std::vector<QAR::StrID>& EntityLoadOrder() { return Tables().loadOrder; }

// Callers that edit this table must keep SpotTypeNames in step, as new positions are taken from
// the length of that list.
std::map<QAR::StrID, int32_t>& SpotTypeTable() { return Tables().spotTypes; }
std::vector<QAR::StrID>& SpotTypeNames() { return Tables().spotTypeNames; }
int32_t GetSpotTypeCount() { return int32_t(Tables().spotTypes.size()); }

int32_t GetSpotTypeId(QAR::StrID name) {
    const EntityTables& t = Tables();
    auto it = t.spotTypes.find(name);
    return it == t.spotTypes.end() ? -1 : kSpotTypeIdBase + it->second;
}

int32_t GetOriginSpotTypeId() { return Tables().originSpotTypeId; }
void SetOriginSpotTypeId(int32_t id) { Tables().originSpotTypeId = id; }

EntityExtents& GetEntityExtents() { return Tables().extents; }

}  // namespace EntityManager

}  // namespace VYK
