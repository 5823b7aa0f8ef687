// Game object records, extensions, flags, fade ranges, lists, pools and statistics.
#include "VYK/World/geObject.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>

#include "QAR/crDebug.h"
#include "QAR/memAlloc.h"
#include "QAR/memFixedAlloc.h"
#include "VYK/World/geObjectRender.h"
#include "VYK/World/bldSurfaces.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectSounds.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"
#include "ZQ/Mesh/reGameRenderObj.h"

namespace VYK {

// ---- Extensions ---------------------------------------------------------------------------------

GameObjectEx::GameObjectEx() {
    // A starting value only: EnsureEx replaces it with the state of the object that gets the
    // extension.
    m_BaseChannel.state = int16_t(GetDefaultStateIndex());
    // Without a clock the born times keep their initial values.
    if (IObjectClock* clock = GetObjectClock()) {
        m_tBorn = clock->GetGameTime();
        m_tBornAnim = clock->GetAnimTime();
    }
}

// Frees only what the extension owns. The parent and the attached objects are plain references and
// stay alive.
GameObjectEx::~GameObjectEx() {
    delete[] m_pChannels;
    delete[] m_pMomentSounds;
    delete m_pSoundState;
    // reinterpret_cast does not adjust the address, so m_pPath must hold the address of the
    // IPersistent part itself.
    delete reinterpret_cast<QAR::IPersistent*>(m_pPath);
}

// Objects without data of their own share this instance, and its address is the mark for that:
// EnsureEx and the destructor of GameObject compare against it. Code that wants to write must go
// through EnsureEx first, or the change shows up in every sharing object.
GameObjectEx& GetDefaultGameObjectEx() {
    // Built before the entry point runs (its born times are 0) by the first object reader.
    static GameObjectEx shared;
    return shared;
}

// Constructed the same way as the shared extension but const, so it keeps the initial values to
// compare with.
const GameObjectEx& GetPristineGameObjectEx() {
    static const GameObjectEx pristine;
    return pristine;
}

namespace {
// Both instances exist before main, so neither reads a session clock.
[[maybe_unused]] const bool s_extensionsBuilt = (GetDefaultGameObjectEx(), GetPristineGameObjectEx(), true);

// Both pools are null before CreateGameObjectAllocators and after DestroyGameObjectAllocators, and
// the code below has to cope with that.
QAR::FixedSizeAllocator* s_objectAllocator = nullptr;
QAR::FixedSizeAllocator* s_exAllocator = nullptr;
// The extension pool's memory, to tell its elements from the global allocator's overflow.
const char* s_exMemoryBegin = nullptr;
// One past the last byte of the pool, so the range test in FreeExtension is begin <= p < end.
const char* s_exMemoryEnd = nullptr;
// The object pool's memory and one mark per element, set while an object lives there.
const char* s_objectMemoryBegin = nullptr;
uint32_t s_objectCount = 0;
// Parallel to the object pool: mark i belongs to element i. The array also serves as the sign that
// a pool exists.
std::unique_ptr<std::atomic<uint8_t>[]> s_liveMarks;

// The element index of an address in the object pool, or -1.
int64_t ObjectPoolIndex(const void* address) {
    const char* p = static_cast<const char*>(address);
    const size_t stride = QAR::FixedSizeAllocator::ElementStride(GameObjectRecordSize());
    if (!s_liveMarks || p < s_objectMemoryBegin || p >= s_objectMemoryBegin + size_t(s_objectCount) * stride)
        return -1;
    const size_t offset = size_t(p - s_objectMemoryBegin);
    // Only the start of an element counts. Were the stride 64, an offset of 128 would give index 2
    // and an offset of 130 would give -1.
    return offset % stride == 0 ? int64_t(offset / stride) : -1;
}

void ReportMember(const char* name) { QAR_LOG(QAR::Cat::Debug, "\t%s member is different", name); }

template <class T>
int Compare(const T& a, const T& b, const char* name) {
    // Yields 0 or 1 so that callers can add the results up to the number of differing members.
    if (a == b) return 0;
    ReportMember(name);
    return 1;
}

// The member names are put together even for equal values, so this suits diagnostics rather than
// code that runs each frame.
int CompareChannel(const AnimChannel& a, const AnimChannel& b, const std::string& prefix) {
    int n = 0;
    n += Compare(a.state, b.state, (prefix + ".state").c_str());
    n += Compare(a.flags, b.flags, (prefix + ".flags").c_str());
    n += Compare(a.start, b.start, (prefix + ".start").c_str());
    n += Compare(a.speed[0], b.speed[0], (prefix + ".speed[0]").c_str());
    n += Compare(a.speed[1], b.speed[1], (prefix + ".speed[1]").c_str());
    n += Compare(a.tSpeed[0], b.tSpeed[0], (prefix + ".tSpeed[0]").c_str());
    n += Compare(a.tSpeed[1], b.tSpeed[1], (prefix + ".tSpeed[1]").c_str());
    n += Compare(a.weight[0], b.weight[0], (prefix + ".weight[0]").c_str());
    n += Compare(a.weight[1], b.weight[1], (prefix + ".weight[1]").c_str());
    n += Compare(a.tWeight[0], b.tWeight[0], (prefix + ".tWeight[0]").c_str());
    n += Compare(a.tWeight[1], b.tWeight[1], (prefix + ".tWeight[1]").c_str());
    return n;
}
}  // namespace

// Logs each differing member and returns how many there were. Pointer members such as the sound
// state and the path are compared by address, not by what they point to.
int GameObjectEx::ReportDifferences(const GameObjectEx& ex, const GameObjectEx& d) {
    int n = 0;
    n += Compare(ex.m_pSoundState, d.m_pSoundState, "m_pSoundState");
    n += Compare(ex.m_pPath, d.m_pPath, "m_pPath");
    n += Compare(ex.m_idParFile, d.m_idParFile, "m_idParFile");
    n += Compare(ex.m_tBorn, d.m_tBorn, "m_tBorn");
    n += Compare(ex.m_tBornAnim, d.m_tBornAnim, "m_tBornAnim");
    n += Compare(ex.m_attaches, d.m_attaches, "m_attaches");
    n += Compare(ex.m_pParent, d.m_pParent, "m_pParent");
    n += Compare(ex.m_idxAttachSpot, d.m_idxAttachSpot, "m_idxAttachSpot");
    n += Compare(ex.m_VisualClass, d.m_VisualClass, "m_VisualClass");
    n += Compare(ex.m_ptPrevPos, d.m_ptPrevPos, "m_ptPrevPos");
    n += Compare(ex.m_PrevOrientation, d.m_PrevOrientation, "m_PrevOrientation");
    n += Compare(ex.m_timePos, d.m_timePos, "m_timePos");
    n += Compare(ex.m_timeAngle, d.m_timeAngle, "m_timeAngle");
    n += Compare(ex.m_timeAxis, d.m_timeAxis, "m_timeAxis");
    n += Compare(ex.m_timeColorModifier, d.m_timeColorModifier, "m_timeColorModifier");
    n += Compare(ex.m_timeOpacity, d.m_timeOpacity, "m_timeOpacity");
    n += Compare(ex.m_timePosDelta, d.m_timePosDelta, "m_timePosDelta");
    n += Compare(ex.m_timeAngleDelta, d.m_timeAngleDelta, "m_timeAngleDelta");
    n += Compare(ex.m_timeAxisDelta, d.m_timeAxisDelta, "m_timeAxisDelta");
    n += Compare(ex.m_timeColorModifierDelta, d.m_timeColorModifierDelta, "m_timeColorModifierDelta");
    n += Compare(ex.m_timeOpacityDelta, d.m_timeOpacityDelta, "m_timeOpacityDelta");
    n += Compare(ex.m_color, d.m_color, "m_color");
    n += Compare(ex.m_siModulation, d.m_siModulation, "m_siModulation");
    n += Compare(ex.m_animSpeedModifier, d.m_animSpeedModifier, "m_animSpeedModifier");
    n += Compare(ex.m_idMaterial, d.m_idMaterial, "m_idMaterial");
    n += Compare(ex.m_nPlayer, d.m_nPlayer, "m_nPlayer");
    n += Compare(ex.m_pShapeshifterEntity, d.m_pShapeshifterEntity, "m_pShapeshifterEntity");
    n += Compare(ex.m_cacheOrientationTime, d.m_cacheOrientationTime, "m_cacheOrientationTime");
    n += Compare(ex.m_cachedAttachOrient, d.m_cachedAttachOrient, "m_cachedAttachOrient");
    n += CompareChannel(ex.m_BaseChannel, d.m_BaseChannel, "m_BaseChannel");
    n += Compare(ex.m_pChannels, d.m_pChannels, "m_pChannels");
    // The addresses have just been compared, so two separate arrays count as one difference even
    // with equal contents. The channels themselves can only be compared when both sides have an
    // array.
    if (ex.m_pChannels && d.m_pChannels) {
        for (int i = 0; i < kExtraChannelCount; ++i)
            n += CompareChannel(ex.m_pChannels[i], d.m_pChannels[i], "m_pChannels[" + std::to_string(i) + "]");
    }
    n += Compare(ex.m_ChannelMajorMask, d.m_ChannelMajorMask, "m_ChannelMajorMask");
    n += Compare(ex.m_ChannelMinorMask, d.m_ChannelMinorMask, "m_ChannelMinorMask");
    return n;
}

// Gives the object an extension of its own on first need and returns the existing one afterwards.
// It never returns null: when the global allocator fails as well, the process is aborted.
GameObjectEx* GameObject::EnsureEx() {
    GameObjectEx* ex = Ex();
    if (ex != &GetDefaultGameObjectEx()) return ex;
    void* memory = s_exAllocator ? s_exAllocator->Alloc(sizeof(GameObjectEx)) : nullptr;
    if (!memory) {
        QAR_LOG(QAR::Cat::Debug, "Too many GameObjectEx objects created!");
        // Building this report takes the map lock and walks the objects of the map, so a call that
        // overflows the pool does far more than allocate.
        QAR_LOG(QAR::Cat::Debug, "%s", GetGameObjectStatsText().c_str());
        // The object must never be left without an extension: the overflow comes from the global
        // allocator and goes back there (the destructor tells the two apart by address).
        memory = QAR::GlobalAllocator()->Alloc(sizeof(GameObjectEx));
        if (!memory) std::abort();
    }
    ex = new (memory) GameObjectEx();
    // m_state is the object's real base state, and the constructor could only fill in the default
    // one.
    ex->m_BaseChannel.state = m_state;
    // The frame thread reads m_pEx without the game lock: publish the extension only once built.
    m_pEx.store(ex, std::memory_order_release);
    return ex;
}

namespace {
void FreeExtension(GameObjectEx* ex) {
    // The extension was built by placement new, so its destructor runs by hand before the raw
    // memory goes back to the allocator it came from.
    ex->~GameObjectEx();
    const char* p = reinterpret_cast<const char*>(ex);
    if (s_exAllocator && p >= s_exMemoryBegin && p < s_exMemoryEnd)
        s_exAllocator->Free(ex);
    else
        QAR::GlobalAllocator()->Free(ex);
}
}  // namespace

// ---- Lists and the attach lock ----------------------------------------------------------------

QAR::CriticalSection& GetAttachLock() {
    // The hierarchy walks below recurse into children while holding this lock and take it again
    // there, so it has to be re-entrant.
    static QAR::CriticalSection lock;
    return lock;
}

ObjectRenderList& GetAlwaysRenderableList() {
    static ObjectRenderList list;
    return list;
}

ObjectRenderList& GetCameraList() {
    static ObjectRenderList list;
    return list;
}

namespace {
// Duplicates are not checked for. SetFlags prevents them by passing only bits that were not set
// before.
void EnterList(ObjectRenderList& list, GameObject* object) {
    QAR::ScopedLock lock(list.lock);
    list.objects.push_back(object);
}

// Order is not kept: the last entry fills the gap.
void LeaveList(ObjectRenderList& list, GameObject* object) {
    QAR::ScopedLock lock(list.lock);
    auto it = std::find(list.objects.begin(), list.objects.end(), object);
    // An object that is not in the list is no error and leaves the list unchanged.
    if (it == list.objects.end()) return;
    *it = list.objects.back();
    list.objects.pop_back();
}
}  // namespace

void GameObject::EnterLists(uint32_t entering) {
    if (entering & gofAlwaysRenderable) EnterList(GetAlwaysRenderableList(), this);
    if (entering & gofAttachedToCamera) EnterList(GetCameraList(), this);
}

void GameObject::LeaveLists(uint32_t leaving) {
    if (leaving & gofAlwaysRenderable) LeaveList(GetAlwaysRenderableList(), this);
    if (leaving & gofAttachedToCamera) LeaveList(GetCameraList(), this);
}

// ---- Flags ----------------------------------------------------------------------------------------

void GameObject::SetFlags(uint32_t flags) {
    // Masks out bits that are already set, so setting gofAlwaysRenderable a second time adds no
    // second list entry.
    EnterLists(flags & ~GetFlags() & (gofAlwaysRenderable | gofAttachedToCamera));
    uint32_t add = flags;
    // A change of placement is also a visual change, so those bits are raised along with it.
    if (flags & gofPlacementMask) add |= gofVisualChangeMask;
    m_gofFlags.fetch_or(add, std::memory_order_acq_rel);
    // NoZ drops the cached ground height, which may no longer fit after the change.
    if (flags & gofVisualChangeMask) m_cachedGroundZ.store(QAR::NoZ, std::memory_order_relaxed);
    // Real-time animation spreads to the attached objects, and through their own SetFlags calls to
    // the whole subtree. Testing for an empty list first spares most of the work for objects
    // without attachments.
    if ((flags & gofRealTimeAnim) && !Ex()->m_attaches.empty()) {
        QAR::ScopedLock lock(GetAttachLock());
        for (GameObject* child : Ex()->m_attaches) child->SetFlags(gofRealTimeAnim);
    }
}

void GameObject::ClearFlags(uint32_t flags) {
    // Only bits that are set now lead to a list removal, mirroring SetFlags.
    LeaveLists(flags & GetFlags() & (gofAlwaysRenderable | gofAttachedToCamera));
    m_gofFlags.fetch_and(~flags, std::memory_order_acq_rel);
    // Comes after the fetch_and on purpose: clearing a placement bit must leave the visual-change
    // bits set, even if the same call asked to clear them.
    if (flags & gofPlacementMask) m_gofFlags.fetch_or(gofVisualChangeMask, std::memory_order_acq_rel);
    if ((flags & gofRealTimeAnim) && !Ex()->m_attaches.empty()) {
        QAR::ScopedLock lock(GetAttachLock());
        for (GameObject* child : Ex()->m_attaches) child->ClearFlags(gofRealTimeAnim);
    }
}

// Sets the flags on this object and then on everything attached below it, whereas SetFlags passes
// on only gofRealTimeAnim.
void GameObject::SetHierarchyFlags(uint32_t flags) {
    SetFlags(flags);
    QAR::ScopedLock lock(GetAttachLock());
    for (GameObject* child : Ex()->m_attaches) child->SetHierarchyFlags(flags);
}

void GameObject::ClearHierarchyFlags(uint32_t flags) {
    ClearFlags(flags);
    QAR::ScopedLock lock(GetAttachLock());
    for (GameObject* child : Ex()->m_attaches) child->ClearHierarchyFlags(flags);
}

namespace {
void RefreshArea(GameObject* object) {
    // The realm is optional; without one only the object's cached collision surface is dropped.
    if (IObjectRealm* realm = GetObjectRealm()) realm->RefreshObjectArea(object, -1);
    CollisionSurfaceCache::Get().Remove(object);
}
}  // namespace

// The flag word and the map's copy change together under the map lock: the frame thread's fade
// update changes flags too, and no update may be lost between them.
void GameObject::AddEnumFlags(uint32_t flags) {
    MapLockScope lock;
    // fetch_or returns the old word, so the new bits are added once more to get the current one:
    // an old 1 with flags 4 gives 5. The map is handed this full word, not just the change.
    const uint32_t now = m_efFlags.fetch_or(flags, std::memory_order_acq_rel) | flags;
    if (IMap* map = GetCurrentMap()) map->OnEnumFlagsAdded(this, now);
}

void GameObject::RemoveEnumFlags(uint32_t flags) {
    MapLockScope lock;
    // The same correction for removal: an old 5 without 4 gives 1.
    const uint32_t now = m_efFlags.fetch_and(~flags, std::memory_order_acq_rel) & ~flags;
    if (IMap* map = GetCurrentMap()) map->OnEnumFlagsRemoved(this, now);
}

void GameObject::SetEnumFlags(uint32_t flags) {
    // Leaves early only when all requested bits are set already. With some of them missing, the
    // map is told and the area is refreshed.
    if ((GetEnumFlags() & flags) == flags) return;
    AddEnumFlags(flags);
    // The refresh follows the change so that it already meets the object with its surfaces flag
    // set.
    if (flags & efSurfaces) RefreshArea(this);
}

void GameObject::ClearEnumFlags(uint32_t flags) {
    const uint32_t bits = flags & GetEnumFlags();
    if (bits == 0) return;
    // Here the refresh comes first, while the object still carries the surfaces flag. The scope
    // stays open until the flag is gone too.
    if (bits & efSurfaces) {
        PassEditScope suspend;
        RefreshArea(this);
        RemoveEnumFlags(flags);
        return;
    }
    RemoveEnumFlags(flags);
}

void GameObject::SetHierarchyEnumFlags(uint32_t flags) {
    // Both scopes in this function are opened again by each child during the recursion, so they
    // have to nest.
    PassEditScope suspend;
    SetEnumFlags(flags);
    AttachWalkScope lock;
    for (GameObject* child : Ex()->m_attaches) child->SetHierarchyEnumFlags(flags);
}

void GameObject::ClearHierarchyEnumFlags(uint32_t flags) {
    PassEditScope suspend;
    ClearEnumFlags(flags);
    AttachWalkScope lock;
    for (GameObject* child : Ex()->m_attaches) child->ClearHierarchyEnumFlags(flags);
}

// ---- Fade range -----------------------------------------------------------------------------------

namespace {
// The range is packed into 16 bits: the far distance in the upper 10, up to 1023, and the span
// down to the near distance in the lower 6, up to 63.
constexpr int32_t kMaxFadeFar = 1023;
constexpr int32_t kMaxFadeSpan = 63;

// A stable per-object value spread over 24 bits.
uint32_t FadeHash(const GameObject* object) {
    // Multiplying mixes the address and the shift leaves 24 bits. The address doesn't change while
    // the object lives, so its fade distances don't jump from one update to the next.
    return (uint32_t(reinterpret_cast<uintptr_t>(object)) * 0x5B76FC6Au) >> 8;
}
}  // namespace

void GameObject::GetFadeRange(int32_t& nearDist, int32_t& farDist) const {
    // A word of 0 means no range and reads as -1 for both. Otherwise 6420 unpacks to a far of 6420
    // >> 6 = 100 and a span of 6420 & 63 = 20, so near is 80.
    const uint32_t range = m_FadeRange.load(std::memory_order_acquire);
    if (range == 0) {
        nearDist = farDist = -1;
        return;
    }
    farDist = int32_t(range >> 6);
    nearDist = farDist - int32_t(range & 63);
}

// Takes the range from the class data or else from the entity's current state, picks a point in it
// for this object, scales it, limits it by the parent and packs it into m_FadeRange. It then sets
// or clears efVisibleAfterFCR and repeats the work for the attached objects.
void GameObject::UpdateDistanceModifiers() {
    const StaticClassData* cd = m_pClassData;
    int32_t nearDist = cd ? cd->fade_distance_min : -1;
    int32_t farDist = cd ? cd->fade_distance_max : -1;
    int32_t range = cd ? cd->fade_distance_range : 0;
    const Entity* entity = GetEntity();
    // The entity's distances count only when the class leaves at least one of its own negative.
    if (entity && (nearDist < 0 || farDist < 0)) {
        const Entity::State* state = entity->GetState(false, m_state);
        if (state && state->fadeMin > 0 && state->fadeMax > 0) {
            nearDist = state->fadeMin;
            farDist = state->fadeMax;
            // Half the distance between the two: 100 and 200 give a fade range of 50.
            range = (farDist - nearDist) / 2;
        }
    }
    // A negative range stands for the whole distance between near and far.
    if (range < 0) range = farDist - nearDist;
    if (nearDist >= 0 && farDist >= 0) {
        // The hash spreads the fade centres, so that neighbours of one class don't all vanish at
        // the same distance. With 100 and 200 and a hash remainder of 40 the centre is 140; a
        // range of 50 then gives 115 to 165 before scaling.
        const int32_t mid = farDist == nearDist ? nearDist : nearDist + int32_t(FadeHash(this) % uint32_t(farDist - nearDist));
        const int32_t half = range / 2;
        const float modifier = (GetEnumFlags() & efHasBillboard) ? Vars::zq_BillboardDistanceModifier.Get()
                                                                 : Vars::zq_DistanceModifier.Get();
        // Scale and modifier are both percentages, which is why the products below are divided by
        // 10000: 100 times 100 leaves the distances as they are.
        const int64_t m = int64_t(float(GetWorldScale()) * modifier);
        // 64-bit products: a large scale or modifier must not wrap the distance around.
        nearDist = int32_t(std::clamp<int64_t>(m * (mid - half) / 10000, INT32_MIN, INT32_MAX));
        farDist = int32_t(std::clamp<int64_t>(m * (mid + half) / 10000, INT32_MIN, INT32_MAX));
    } else {
        nearDist = farDist = -1;
    }
    GameObject* parent = Ex()->m_pParent;
    // The parent's stored range must be up to date here. The recursion at the end of this function
    // sees to that by storing the parent's range before visiting its children.
    if ((GetClassFlags() & cfFadeWithParent) && parent) {
        const uint32_t parentRange = parent->m_FadeRange.load(std::memory_order_acquire);
        if (parentRange != 0) {
            const int32_t parentFar = int32_t(parentRange >> 6);
            const int32_t parentNear = parentFar - int32_t(parentRange & 63);
            if (parentNear > 0) {
                // A child with a range of its own takes the smaller distances, so it is gone no
                // later than its parent; one without simply adopts the parent's.
                if (nearDist > 0) {
                    nearDist = std::min(nearDist, parentNear);
                    farDist = std::min(farDist, parentFar);
                } else {
                    nearDist = parentNear;
                    farDist = parentFar;
                }
            }
        }
    }
    // The flag is cleared and set again as the range demands; only a real change reaches the map.
    bool visibleAfterFCR = true;
    if (farDist < 0) {
        // No range (a negative far other than -1 only comes from a negative modifier).
        m_FadeRange.store(0, std::memory_order_release);
    } else {
        farDist = std::min(farDist, kMaxFadeFar);
        // Fits the span into its 6 bits by moving near up: 100 to 300 becomes 237 to 300, stored
        // as 300 * 64 + 63 = 19263.
        nearDist = std::clamp(nearDist, farDist - kMaxFadeSpan, farDist);
        // Strictly greater, so an object whose far distance equals the radius loses the flag.
        // Objects without a range keep it.
        visibleAfterFCR = farDist > Vars::const_FadeCullRadius.Get();
        m_FadeRange.store(uint16_t((farDist << 6) | (farDist - nearDist)), std::memory_order_release);
    }
    if (visibleAfterFCR)
        SetEnumFlags(efVisibleAfterFCR);
    else
        ClearEnumFlags(efVisibleAfterFCR);
    // Objects that share the default extension have no attachments.
    if (SharesDefaultEx()) return;
    // The children come last because cfFadeWithParent makes them read the range stored above.
    AttachWalkScope lock;
    for (GameObject* child : Ex()->m_attaches) child->UpdateDistanceModifiers();
}

void UpdateAllDistanceModifiers() {
    IMap* map = GetCurrentMap();
    if (!map) return;
    MapLockScope lock;
    // Every billboard may fade differently now: the billboard cells of the whole map are redone.
    QAR::Point size;
    map->GetSize(size);
    map->AddBillboardDirty(QAR::Point{0, 0, QAR::NoZ});
    // Coordinates run from 0 to size - 1, so this corner and the one before enclose the whole map.
    map->AddBillboardDirty(QAR::Point{size.x - 1, size.y - 1, QAR::NoZ});
    // The grid, the objects without a valid position and those placed outside the map.
    GameObjectList objects;
    map->CollectAll(objects, kEnumLiveBit, 0xFFFFFFFFu);
    map->CollectInvalid(objects, kEnumLiveBit, 0xFFFFFFFFu);
    map->CollectOutside(objects, kEnumLiveBit, 0xFFFFFFFFu);
    // Attached objects are reached through their parents. Starting with them here would update
    // them twice, perhaps before the parent's new range is stored.
    for (GameObject* object : objects)
        if (!object->GetParent()) object->UpdateDistanceModifiers();
}

// ---- Accessors ------------------------------------------------------------------------------------

const Entity* GameObject::GetEntity() const {
    // The object's own entity takes precedence over that of its class; with neither the result is
    // null.
    if (const Entity* own = Ex()->m_pShapeshifterEntity) return own;
    return m_pClassData ? m_pClassData->entity : nullptr;
}

uint32_t GameObject::GetClassFlags() const { return m_pClassData ? m_pClassData->classflags : 0; }

QAR::StrID GameObject::GetClassName() const { return m_pClassData ? m_pClassData->classId : QAR::StrID(); }

bool GameObject::HasNoCulling() const { return (GetClassFlags() & cfNoCulling) != 0; }

GameObject* GameObject::GetAttach(int32_t index) const {
    const std::vector<GameObject*>& attaches = Ex()->m_attaches;
    return index >= 0 && size_t(index) < attaches.size() ? attaches[size_t(index)] : nullptr;
}

// An index out of range gives 0, which can't be told from a stored 0.
int32_t GameObject::GetUserDataEx(int32_t index) const {
    return index >= 0 && index < kUserDataExCount ? Ex()->m_UserDataEx[index] : 0;
}

// Channel 0 is the base channel, kept in the object itself. Channels 1 to kExtraChannelCount are
// entries 0 and up of the extension's array, and -1 means that the channel doesn't exist.
int16_t GameObject::GetChannelState(int channel) const {
    if (channel == 0) return m_state;
    const AnimChannel* channels = Ex()->m_pChannels;
    if (channel < 0 || channel > kExtraChannelCount || !channels) return -1;
    return channels[channel - 1].state;
}

int16_t GameObject::GetChannelFlags(int channel) const {
    // Without an extension of its own the object reads the base flags of the shared one.
    if (channel == 0) return Ex()->m_BaseChannel.flags;
    const AnimChannel* channels = Ex()->m_pChannels;
    if (channel < 0 || channel > kExtraChannelCount || !channels) return -1;
    return channels[channel - 1].flags;
}

bool GameObject::IsChannelReversed(int channel) const {
    // A channel that doesn't exist counts as reversed, in line with GetChannelFlags, whose -1 has
    // all bits set.
    if (channel != 0 && (channel < 0 || channel > kExtraChannelCount || !Ex()->m_pChannels)) return true;
    return (GetChannelFlags(channel) & eReverse) != 0;
}

void GameObject::GetSoundLoopPoints(int32_t& start, int32_t& end) const {
    const GameObjectSoundState* sound = Ex()->m_pSoundState;
    start = sound ? sound->loopStart : -1;
    end = sound ? sound->loopEnd : -1;
}

int32_t GameObject::GetCurrentLOD() const {
    // Loaded once into a local, so the test and the use see the same pointer even if another
    // thread exchanges it in between.
    GameRenderObj* record = m_pRenderObj.load(std::memory_order_acquire);
    return record ? record->GetLodIndex() : -1;
}

// Attached objects follow their parents, so a flag on any ancestor is enough.
bool GameObject::NeedsVisualUpdate() const {
    constexpr uint32_t kFollow = gofVisualChangeMask | gofTurning | gofMoving;
    for (const GameObject* object = this; object; object = object->GetParent())
        if (object->GetFlags() & kFollow) return true;
    return false;
}

// ---- Destruction of the record --------------------------------------------------------------------

GameObject::~GameObject() {
    // Goes first so that IsLiveGameObject already denies the object while the rest is being taken
    // apart.
    MarkGameObjectRecord(this, false);
    CollisionSurfaceCache::Get().Remove(this);
    ForgetBlockpassHull(this);
    ReleaseFromRoadSystem(this);
    LeaveLists(GetFlags() & (gofAlwaysRenderable | gofAttachedToCamera));
    // The exchange hands the record to one caller only, which then tells it to forget this object.
    if (GameRenderObj* record = m_pRenderObj.exchange(nullptr, std::memory_order_acq_rel)) record->ForgetObject();
    GetObjectRenderer().ForgetHiResObject(this);
    GameObjectEx* ex = Ex();
    // The shared extension belongs to no single object, so it must not be freed here, nor are the
    // sounds asked to forget an object that uses it.
    const bool shared = ex == &GetDefaultGameObjectEx();
    if (!shared) {
        if (IObjectSounds* sounds = GetObjectSounds()) sounds->ForgetObject(this);
    }
    if (!shared && ex) FreeExtension(ex);
    m_pEx.store(nullptr, std::memory_order_release);
}

void GameObject::operator delete(void* p) {
    // Once the pool is gone there is nothing to return the element to, and the call does nothing.
    if (p && s_objectAllocator) s_objectAllocator->Free(p);
}

// ---- Pools ------------------------------------------------------------------------------------------

bool IsLiveGameObject(const void* address) {
    // The address is never dereferenced, so stale pointers may be asked about. The answer is only
    // that some object lives there now; it may be a newer one in the same element.
    const int64_t index = ObjectPoolIndex(address);
    return index >= 0 && s_liveMarks[index].load(std::memory_order_acquire) != 0;
}

void MarkGameObjectRecord(const GameObject* object, bool live) {
    const int64_t index = ObjectPoolIndex(object);
    // Objects outside the pool have no mark and are ignored. The release store pairs with the
    // acquire load in IsLiveGameObject.
    if (index >= 0) s_liveMarks[index].store(live ? 1 : 0, std::memory_order_release);
}

int32_t GameObjectRecordSize() { return int32_t(sizeof(GameObject)); }
int32_t GameObjectExRecordSize() { return int32_t(sizeof(GameObjectEx)); }

void CreateGameObjectAllocators(uint32_t objectCount, uint32_t exCount, void* objectMemory, void* exMemory) {
    // Calling this again replaces the pools, so objects of the old ones must be gone by then.
    DestroyGameObjectAllocators();
    // The pools' names head their lines of the statistics report.
    s_objectAllocator =
        new QAR::FixedSizeAllocator(GameObjectRecordSize(), objectCount, objectMemory, "s_pGameObjectAllocator");
    s_exAllocator = new QAR::FixedSizeAllocator(GameObjectExRecordSize(), exCount, exMemory, "s_pGameObjectExAllocator");
    s_objectMemoryBegin = static_cast<const char*>(objectMemory);
    s_objectCount = objectCount;
    // The trailing parentheses set the marks to zero, so no element counts as live before
    // MarkGameObjectRecord says so.
    s_liveMarks.reset(new std::atomic<uint8_t>[objectCount ? objectCount : 1]());
    s_exMemoryBegin = static_cast<const char*>(exMemory);
    // Uses the stride, the spacing between elements, because it need not equal the record size.
    s_exMemoryEnd = s_exMemoryBegin + size_t(exCount) * QAR::FixedSizeAllocator::ElementStride(GameObjectExRecordSize());
}

void DestroyGameObjectAllocators() {
    // Deleting null is allowed, so this also works before any pool exists. Destroy the objects
    // first: FreeExtension needs the extension pool to recognise its elements.
    delete s_objectAllocator;
    delete s_exAllocator;
    s_objectAllocator = nullptr;
    s_exAllocator = nullptr;
    s_exMemoryBegin = s_exMemoryEnd = nullptr;
    // Without a pool no address names a live object.
    s_liveMarks.reset();
    s_objectMemoryBegin = nullptr;
    s_objectCount = 0;
}

QAR::FixedSizeAllocator* GetGameObjectAllocator() { return s_objectAllocator; }
QAR::FixedSizeAllocator* GetGameObjectExAllocator() { return s_exAllocator; }

// ---- Statistics -------------------------------------------------------------------------------------

namespace {
void AppendCounts(std::string& text, const char* title, const std::map<std::string, int>& counts) {
    std::vector<std::pair<std::string, int>> lines(counts.begin(), counts.end());
    // The map delivers the names in alphabetical order and the stable sort keeps that order for
    // equal counts: a 2, b 5, c 2 is listed as b, a, c.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    int total = 0;
    for (const auto& line : lines) total += line.second;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "\n\n%s: %d\n", title, total);
    text += buffer;
    for (const auto& line : lines) {
        // snprintf cuts a line that exceeds the buffer and still terminates it.
        std::snprintf(buffer, sizeof buffer, "%s: %d\n", line.first.c_str(), line.second);
        text += buffer;
    }
}
}  // namespace

// Without a current map both sections appear with a total of 0.
std::string GetGameObjectStatsText() {
    std::map<std::string, int> shared, own;
    if (IMap* map = GetCurrentMap()) {
        MapLockScope lock;
        GameObjectList objects;
        map->CollectAll(objects, kEnumLiveBit, 0xFFFFFFFFu);
        map->CollectOutside(objects, kEnumLiveBit, 0xFFFFFFFFu);
        map->CollectInvalid(objects, kEnumLiveBit, 0xFFFFFFFFu);
        // The condition picks one of the two tables, so each collected object is counted once,
        // under its class name, depending on whether it has an extension of its own.
        for (GameObject* object : objects) ++(object->SharesDefaultEx() ? shared : own)[object->GetClassName().c_str()];
    }
    std::string text;
    AppendCounts(text, "GameObject", shared);
    AppendCounts(text, "GameObjectEx", own);
    return text;
}

}  // namespace VYK
