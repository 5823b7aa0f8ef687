// Game objects: the pooled record of everything that stands in a realm's object map, its optional
// pooled extension (movement, channels, attachments, sound, path, player, overrides), the flag
// words and their operations, the fade-distance range, the always-renderable and camera lists and
// the statistics text. Objects without an extension share one default extension of neutral
// values, so every reader reads through m_pEx without a test.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crPersist.h"
#include "QAR/crPoint.h"
#include "QAR/crStrID.h"
#include "QAR/crSync.h"
#include "VYK/Map/mapInterface.h"

struct lua_State;

namespace QAR {
class FixedSizeAllocator;
}

namespace VYK {

class Entity;
class GameRenderObj;
struct StaticClassData;

// Game-object flags (m_gofFlags).
enum GameObjectFlags : uint32_t {
    gofEditorSelection = 0x1,
    gofEditorCursorObj = 0x2,
    gofPermanent = 0x4,
    gofAlwaysRenderable = 0x8,
    gofHasOccluders = 0x10,
    gofRealTimeAnim = 0x20,
    gofRedColored = 0x80,
    gofMoving = 0x100,
    gofNoShadowCast = 0x200,
    gofSyncState = 0x400,
    gofOnGround = 0x800,
    gofOnWater = 0x1000,
    gofDestroyed = 0x2000,
    gofKeepRender = 0x4000,
    gofKeepRenderAnimated = 0x8000,
    gofAttachedToCamera = 0x10000,
    gofPauseAnim = 0x20000,
    gofUserRadius = 0x40000,
    gofFreeFlag = 0x80000,
    gofExplicitSound = 0x100000,
    gofLockedOrientation = 0x200000,
    gofTurning = 0x400000,
    gofMirrored = 0x800000,
    gofCDTChanged = 0x1000000,
    gofBoneAttached = 0x2000000,
    gofAttachSpotChanged = 0x4000000,
    gofPositionChanged = 0x08000000,
    gofTerrainOrient = 0x40000000,
    gofGameSpecificFlag0 = 0x80000000,
    // Raised by changes the renderer must follow; it clears them once it has.
    gofVisualChangeMask = 0x38000040,
    // Flags whose change also changes how the object stands: the visual-change bits follow.
    gofPlacementMask = gofOnGround | gofOnWater | gofLockedOrientation | gofMirrored,
};

// Enumeration flags (m_efFlags) the game objects set or test.
enum EnumFlags : uint32_t {
    efPlayer0 = 0x1,  // the live bit, also the mask of player 0
    efVisibleAfterFCR = 0x2,
    efAudible = 0x4,
    efVisible = 0x8,
    efSurfaces = 0x10,
    efVisibleOnMinimap = 0x40,
    efWalkable = 0x4000,
    efHasBillboard = 0x8000,
    efRoad = 0x200000,
};

// Visual classes (GameObjectEx::m_VisualClass).
enum VisualClass : uint8_t {
    kVisualEntity = 0,
    kVisualParticles = 1,
    kVisualCodeRenderable = 3,
    kVisualRoad = 5,
};

// The invalid position: the object is known to the map but stands in no slot.
inline constexpr QAR::Point kInvalidPos{INT32_MIN, INT32_MIN, INT32_MIN};

// Rotation axis (4096 = 1.0) and angle about it in arc-minutes.
struct Orientation {
    int16_t x = 0;
    int16_t y = 0;
    int16_t z = 4096;
    int16_t angle = 0;
    bool operator==(const Orientation&) const = default;
};

// Channel flag: the phase is counted backwards.
inline constexpr int16_t eReverse = 0x1;

// One animation channel; reset values are an idle channel at full speed and weight.
struct AnimChannel {
    int16_t state = -1;
    int16_t flags = 0;
    int32_t phase = 0;
    int32_t start = 0;
    int16_t weight[2] = {100, 0};
    int32_t tWeight[2] = {0, 0};
    int16_t speed[2] = {100, 0};
    int32_t tSpeed[2] = {0, 0};
    void Reset() { *this = AnimChannel(); }
};

struct GameObjectSoundState {
    QAR::StrID sound{"silence"};
    QAR::StrID type;
    int32_t startTime = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = -1;
};

inline constexpr int kExtraChannelCount = 7;
inline constexpr int kUserDataExCount = 8;
inline constexpr int kMomentSoundCount = 12;

class GameObject;

class GameObjectEx {
public:
    // Neutral values; born at the session's current clocks (0 without a session).
    GameObjectEx();
    // Frees the channel and moment-sound arrays, the sound state and the path.
    ~GameObjectEx();
    GameObjectEx(const GameObjectEx&) = delete;
    GameObjectEx& operator=(const GameObjectEx&) = delete;

    bool IsMoving() const { return m_ptPrevPos != kInvalidPos; }
    // Logs "\t%s member is different" to "Debug" for each member of ex that differs from the
    // shared default extension (on the pristine twin: what was written into the default).
    static void ReportDifferences(const GameObjectEx& ex);

    std::vector<GameObject*> m_attaches;
    QAR::Point m_ptPrevPos = kInvalidPos;
    Orientation m_PrevOrientation;
    Orientation m_cachedAttachOrient;
    uint32_t m_startColorModifier = 0;
    GameObjectSoundState* m_pSoundState = nullptr;
    // The object's path (an IPath of the pathfinders), owned.
    QAR::IPersistent* m_pPath = nullptr;
    GameObject* m_pParent = nullptr;
    const Entity* m_pShapeshifterEntity = nullptr;
    int32_t m_tBorn = 0;
    int32_t m_tBornAnim = 0;
    int32_t m_timePos = 0, m_timeAngle = 0, m_timeAxis = 0, m_timeColorModifier = 0, m_timeOpacity = 0;
    int32_t m_timePosDelta = 0, m_timeAngleDelta = 0, m_timeAxisDelta = 0, m_timeColorModifierDelta = 0,
            m_timeOpacityDelta = 0;
    int32_t m_cacheOrientationTime = -1;
    QAR::StrID m_idParFile;
    QAR::StrID m_idMaterial;
    uint32_t m_color = 0xFFFFFFFF;
    int16_t m_idxAttachSpot = -1;
    uint8_t m_siModulation = 100;
    uint8_t m_animSpeedModifier = 100;
    uint8_t m_VisualClass = kVisualEntity;
    uint8_t m_nPlayer = 0;
    uint8_t m_ChannelMajorMask = 0;
    uint8_t m_ChannelMinorMask = 0;
    AnimChannel m_BaseChannel;
    AnimChannel* m_pChannels = nullptr;  // channels 1..7, made on first use
    int32_t m_UserDataEx[kUserDataExCount] = {};
    GameObjectSoundState* m_pMomentSounds = nullptr;
    uint8_t m_nMomentSounds = 0;
};

// The shared default extension, and its pristine twin that shows writes into the default.
GameObjectEx& GetDefaultGameObjectEx();
const GameObjectEx& GetPristineGameObjectEx();

class GameObject : public QAR::IPersistent {
public:
    static constexpr uint32_t kClassId = QAR::FourCC("gobj");

    // Builds the object in pool memory (see CreateGameObject); createTable runs the class's script
    // constructor.
    GameObject(bool createTable, const QAR::Point& pos, StaticClassData* classData);
    ~GameObject() override;
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;
    // The record goes back to the object pool.
    static void operator delete(void* p);
    static void* operator new(size_t, void* memory) { return memory; }

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }

    // --- Extension ---
    GameObjectEx* Ex() const { return m_pEx.load(std::memory_order_acquire); }
    bool SharesDefaultEx() const { return Ex() == &GetDefaultGameObjectEx(); }
    // The object's own extension, made on first need; never shared again until destruction.
    GameObjectEx* EnsureEx();

    // --- Flags ---
    uint32_t GetFlags() const { return m_gofFlags.load(std::memory_order_acquire); }
    uint32_t GetEnumFlags() const { return m_efFlags.load(std::memory_order_acquire); }
    void SetFlags(uint32_t flags);
    void ClearFlags(uint32_t flags);
    void SetHierarchyFlags(uint32_t flags);
    void ClearHierarchyFlags(uint32_t flags);
    void SetEnumFlags(uint32_t flags);
    void ClearEnumFlags(uint32_t flags);
    void SetHierarchyEnumFlags(uint32_t flags);
    void ClearHierarchyEnumFlags(uint32_t flags);

    // --- Fade range ---
    void UpdateDistanceModifiers();
    // Far and near of m_FadeRange; (-1, -1) for no range.
    void GetFadeRange(int32_t& nearDist, int32_t& farDist) const;

    // --- Accessors ---
    const Entity* GetEntity() const;
    uint32_t GetClassFlags() const;
    QAR::StrID GetClassName() const;
    bool HasNoCulling() const;
    GameObject* GetAttach(int32_t index) const;
    int32_t GetUserDataEx(int32_t index) const;
    uint8_t GetVisualClass() const { return Ex()->m_VisualClass; }
    uint8_t GetAnimSpeedModifier() const { return Ex()->m_animSpeedModifier; }
    uint8_t GetPlayer() const { return Ex()->m_nPlayer; }
    uint8_t GetSIModulation() const { return Ex()->m_siModulation; }
    uint32_t GetColor() const { return Ex()->m_color; }
    QAR::IPersistent* GetPath() const { return Ex()->m_pPath; }
    int32_t GetBornTime() const { return Ex()->m_tBorn; }
    int32_t GetBornAnimTime() const { return Ex()->m_tBornAnim; }
    QAR::StrID GetParFile() const { return Ex()->m_idParFile; }
    QAR::StrID GetMaterial() const { return Ex()->m_idMaterial; }
    GameObject* GetParent() const { return Ex()->m_pParent; }
    // Channel 0 is m_BaseChannel; channels 1..7 answer idle values until they exist.
    int16_t GetChannelState(int channel) const;
    int16_t GetChannelFlags(int channel) const;
    bool IsChannelReversed(int channel) const;
    // Loop start and end of the playing sound, -1 and -1 without one.
    void GetSoundLoopPoints(int32_t& start, int32_t& end) const;
    // The render record's current level of detail, -1 without a record.
    int32_t GetCurrentLOD() const;
    // The object or an attach ancestor has a visual change, a move or a turn to follow.
    bool NeedsVisualUpdate() const;
    // The world scale in percent (the object's scale; attachments add their spot's and parent's).
    int32_t GetWorldScale() const;

    // --- Placement (the least the lifecycle needs; movement over time lives with movement) ---
    // Moves the object at once (map lock held), stopping any running movement.
    void SetPosNow(const QAR::Point& pos);
    // Takes the object and its attachments out of their map slots into the invalid store.
    void DetachFromMap();
    // The object's animation clock: the session's animation time with gofRealTimeAnim, else its
    // game time (0 without a session).
    int32_t GetAnimTime() const;
    // Where the object is seen at a time of its animation clock; unclamped lets a movement's
    // interpolation run past its ends.
    void GetVisualPos(QAR::Point& out, int32_t time, bool unclamped) const;
    // Shows the object's render record as if the object stood at the point.
    void UpdateRenderAt(const QAR::Point& at);
    // Ends a running movement and turn (the previous position becomes invalid, their times 0).
    void ResetMovement();

    // Fields in record order.
    QAR::Point m_ptPos = kInvalidPos;
    Orientation m_Orientation;
    StaticClassData* m_pClassData = nullptr;
    std::atomic<GameRenderObj*> m_pRenderObj{nullptr};
    std::atomic<GameObjectEx*> m_pEx{nullptr};
    uint32_t m_ColorModifier = 0x64646464;
    int32_t m_cachedGroundZ = QAR::NoZ;
    // Both flag words change by atomic or/and: the renderer clears visual-change bits and the
    // frame thread's fade update changes enumeration flags while the logic thread works.
    std::atomic<uint32_t> m_gofFlags{0};
    std::atomic<uint32_t> m_efFlags{0};
    uint32_t m_UserData = 0;
    int16_t m_idxMapEntry = 0;
    int16_t m_state = -1;
    uint16_t m_scale = 100;
    std::atomic<uint16_t> m_FadeRange{0};
    uint32_t m_RenderStamp = 0;

    // --- Lifecycle and script table (geObjectLife) ---
    // A copy of the source: of its class and unplaced, with CopyObj, when className is empty; of
    // that class at the source's position, without CopyObj, otherwise. Null when none was made.
    static GameObject* Clone(GameObject* source, QAR::StrID className);
    // Replaces the entity (the class entity's name or the empty id: the class entity).
    void SetEntity(QAR::StrID entityName);
    // The owning player; the live bit (the mask of player 0) stays set.
    void SetPlayer(uint8_t player);
    // Runs the class's `new` for the object; with leaveResult the table (nil on failure) stays.
    static void CreateLuaObject(lua_State* L, GameObject* object, bool leaveResult);
    // Pushes the object's table, made on first use; returns the stack top before the call.
    int PushLuaObject(lua_State* L);
    // `delete` of the object's table (when asked), then of every attachment, last to first.
    void DeleteLuaObject(bool callDelete);
    // The global "CopyObj" (copy table, source table), protected.
    static void CallCopyObj(GameObject* copy, GameObject* source);
    // Fields of the object's table on the main script state; the stack is left as it was except
    // by PushLuaField, which pushes the field (nothing without a table) and returns the top before.
    int PushLuaField(const char* name);
    void SetLuaFieldFalse(const char* name);
    void SetLuaEntityField(QAR::StrID entityName);
    bool GetLuaFieldBool(const char* name);
    // A number's value, a boolean 1 or 0, anything else kNoFieldNumber.
    int32_t GetLuaFieldNumber(const char* name);
    // A string field's text (valid while the table holds it), else null.
    const char* GetLuaFieldString(const char* name);
    // The point userdata in "offset", else (0x80000000, 0x80000000, no height).
    QAR::Point GetLuaFieldPoint();
    // Elements 1..#field as points; any other element is reported and leaves the list empty.
    void GetLuaFieldPointList(const char* name, std::vector<QAR::Point>& out);
    // Elements 1..#"__colors" that are numbers or numeric strings, as integers.
    void GetLuaFieldNumberList(std::vector<int32_t>& out);

    // Enter / leave the always-renderable and camera lists for the given flag bits.
    void EnterLists(uint32_t entering);
    void LeaveLists(uint32_t leaving);

private:
    void PlaceOnTerrain();
    void CopyOrientation(const Orientation& orientation, const GameObjectEx& sourceEx);
    void CopyState(int16_t state);
    void AddEnumFlags(uint32_t flags);
    void RemoveEnumFlags(uint32_t flags);
};

// The lock held while any object's attachments are walked or changed (recursive).
QAR::CriticalSection& GetAttachLock();

// Walks of attachments that reach the map hold the map lock first, then the attach lock: the
// map lock is never taken while only the attach lock is held, so the two cannot deadlock.
class AttachWalkScope {
public:
    AttachWalkScope() : m_attach(GetAttachLock()) {}

private:
    MapLockScope m_map;
    QAR::ScopedLock m_attach;
};

// The always-renderable list and the camera list, each with its own lock. The renderer reads
// them under the lock.
struct ObjectRenderList {
    QAR::CriticalSection lock;
    std::vector<GameObject*> objects;
};
ObjectRenderList& GetAlwaysRenderableList();
ObjectRenderList& GetCameraList();

// Roads (visual class 5) enter the published road system, else the current realm's, and are
// removed and released by the one they entered (none: no call).
void AddToRoadSystem(GameObject* road);
void RemoveFromRoadSystem(GameObject* road);
void ReleaseFromRoadSystem(GameObject* road);

// --- Pools -------------------------------------------------------------------------------------

// Builds both pools over the given memory (count x ElementStride bytes each, owned by the caller).
void CreateGameObjectAllocators(uint32_t objectCount, uint32_t exCount, void* objectMemory, void* exMemory);
void DestroyGameObjectAllocators();
QAR::FixedSizeAllocator* GetGameObjectAllocator();
QAR::FixedSizeAllocator* GetGameObjectExAllocator();
// Element sizes of the pools.
int32_t GameObjectRecordSize();
int32_t GameObjectExRecordSize();

// The pools of the application's post-load initialisation, sized by config.MaxGameObjectCount and
// config.MaxGameObjectExCount, each over one block of count x stride + 128 bytes whose address is
// raised to the next multiple of 128 (by a full 128 when it already is one). Released at exit.
void InitGameObjectPools();
void DoneGameObjectPools();

// --- Statistics ----------------------------------------------------------------------------------

// "\n\nGameObject: %d\n" and "%s: %d\n" per class (shared extension), then the same under
// "\n\nGameObjectEx: %d\n" for objects with their own, largest count first.
std::string GetGameObjectStatsText();

// The fade-distance update of every object without a parent (attachments follow their parent).
void UpdateAllDistanceModifiers();

}  // namespace VYK
