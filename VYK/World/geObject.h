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

namespace ZQ {
class GameRenderObj;
}

namespace VYK {

class Entity;
using ZQ::GameRenderObj;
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
    efResting = 0x80,
    efBuilding = 0x100,
    efUnit = 0x200,
    efDestlock = 0x800,
    efWalkable = 0x4000,
    efTemplate = 0x80000,  // an editor's pattern object: it stands in the map but is not part of the world
    efHasBillboard = 0x8000,
    efCollision = 0x100000,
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

// Channel flags. Only the low byte of the flags given to SetAnim is stored; eHoldAtEnd is added
// for states that do not loop.
inline constexpr int16_t eReverse = 0x1;  // the phase is counted backwards
inline constexpr int16_t eDontCrossfade = 0x2;
inline constexpr int16_t eIgnoreMask = 0x4;
inline constexpr int16_t eIgnoreSyncState = 0x8;  // not repeated on attachments with gofSyncState
inline constexpr int16_t eKeepPhase = 0x10;       // SetAnim carries the phase over proportionally
inline constexpr int16_t eKeepSpeed = 0x20;       // SetAnim keeps the running speed and its ramp
inline constexpr int16_t eKeepWeight = 0x40;      // SetAnim keeps the weight
inline constexpr int16_t eHoldAtEnd = 0x400;      // the phase stops at duration - 1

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

    // Speed and weight at a time: the ramp from [0] by [1] over t[1] ms from t[0].
    int32_t GetSpeed(int32_t t) const;
    int32_t GetWeight(int32_t t) const;
    // The phase at a time for a state of the duration under the speed modifier (percent): the
    // integral of the speed since tSpeed[0] added to the stored phase.
    int32_t GetPhase(int32_t t, int32_t duration, int32_t modifier) const;
    // The phase as the renderer plays it: counted from the end when reversed.
    int32_t GetDirectedPhase(int32_t duration, int32_t t, int32_t modifier) const;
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
class GameObjectEx;

GameObjectEx& GetDefaultGameObjectEx();

// A light source's parameters as the renderer's dynamic lights read them; nothing sets them yet
// but tests. Colours 0x00RRGGBB, ranges in centimetres.
struct ObjectLightParams {
    uint32_t color1 = 0, color2 = 0;
    uint32_t innerRange = 0, outerRange = 0;
    uint32_t intensities = 0;  // two signed 16-bit percentages, the first colour's in the high half
    uint32_t modeWord = 0;     // mode in the high half, the boost switch in the low half
    int32_t startTime = -1, endTime = -1;
};

class GameObjectEx {
public:
    // Neutral values; born at the session's current clocks (0 without a session).
    GameObjectEx();
    // Frees the channel and moment-sound arrays, the sound state and the path.
    ~GameObjectEx();
    GameObjectEx(const GameObjectEx&) = delete;
    GameObjectEx& operator=(const GameObjectEx&) = delete;

    bool IsMoving() const { return m_ptPrevPos != kInvalidPos; }
    // Logs "\t%s member is different" to "Debug" for each member of ex that differs from base (by
    // default the shared default extension); returns how many differ.
    static int ReportDifferences(const GameObjectEx& ex, const GameObjectEx& base = GetDefaultGameObjectEx());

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
    // The road search's visit mark and the road it was reached from: scratch of one search, never
    // saved.
    int32_t m_roadMark = 0;
    GameObject* m_pRoadPrev = nullptr;
    GameObjectSoundState* m_pMomentSounds = nullptr;
    uint8_t m_nMomentSounds = 0;
    ObjectLightParams m_light;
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
    // The plain state a savegame's record is read into: unplaced, no class, the shared extension.
    struct PlainTag {};
    explicit GameObject(PlainTag);
    ~GameObject() override;
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;
    // The record goes back to the object pool.
    static void operator delete(void* p);
    static void* operator new(size_t, void* memory) { return memory; }

    // The record under 'gobj' with the extension when the object has its own (geObjectPersist).
    // Reading places the object, rebuilds its lists, fade range and road entry, and refuses a
    // record that would leave a broken object tree.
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

    // --- Movement and orientation over time (geObjectMove) ---
    // Times are on the object's animation clock (GetAnimTime) unless said otherwise; a duration of
    // 0 sets at once. Each change that can alter what the object occupies holds the realm's pass
    // edits back and refreshes its area before and after; attached objects follow.
    // The logical position becomes the target at once; the visual one runs there over duration.
    // The map lock is held from start to end.
    void SetPos(const QAR::Point& target, int32_t time, int32_t duration);
    // SetPos at the animation clock with no duration.
    void SetPosNow(const QAR::Point& pos);
    // Takes the object and its attachments out of their map slots into the unplaced set.
    void DetachFromMap();
    // Arc-minutes; the stored angle is the remainder by a full turn (it keeps its sign).
    void SetAngle(int32_t angle, int32_t time, int32_t duration);
    void SetAngleDegrees(int32_t degrees, int32_t time, int32_t duration) { SetAngle(degrees * 60, time, duration); }
    // The axis is normalised to length 4096 by one Newton step (so slightly short); (0, 0, 4096)
    // is kept as given and (0, 0, 0) stays. Terrain-decal states refuse axis changes.
    void SetAxis(int32_t x, int32_t y, int32_t z, int32_t time, int32_t duration);
    // Stands the object on a surface of the given normal, turned by degrees about the vertical; on
    // the session's game clock.
    void SetOrientation(const QAR::Point& normal, int32_t degrees, int32_t duration);
    // Turns the current orientation further by degrees about the axis.
    void Rotate(int32_t degrees, const QAR::Point& axis, int32_t time, int32_t duration);
    void SetMirrored(bool on);
    void SetScale(uint16_t percent);

    // The animation clock: the session's animation time with gofRealTimeAnim, else its game time
    // (0 without a session).
    int32_t GetAnimTime() const;
    // Where the object is seen at a time; unclamped lets a movement's interpolation run past its
    // ends. The ground under an object standing still is cached.
    void GetVisualPos(QAR::Point& out, int32_t time, bool unclamped) const;
    // The same in metres, interpolated in floating point.
    void GetVisualPosPrecise(float out[3], int32_t time) const;
    int32_t GetVisualAngle(int32_t time) const;
    int32_t GetVisualAngleDeg(int32_t time) const { return GetVisualAngle(time) / 60; }
    void GetVisualAxis(int32_t time, QAR::Point& out) const;
    // The object's own orientation at a time, without its parent's.
    int32_t GetInterpolatedAngle(int32_t time) const;
    void GetInterpolatedAxis(int32_t time, QAR::Point& out) const;
    // The logical orientation: the cached attach orientation with a parent, else the own one.
    int32_t GetAngle() const;
    int32_t GetAngleDeg() const { return GetAngle() / 60; }
    void GetAxis(QAR::Point& out) const;
    // The ground under a point as this object stands on it (water, walkable surfaces); NoZ without
    // a realm or terrain.
    int32_t GetGroundZ(const QAR::Point& p) const;
    // The object's z, or the (cached) ground under it when it has none.
    int32_t GetCachedGroundZ() const;
    // Centimetres per second of the running movement, (0, 0, 0) when not moving.
    void GetVelocityVector(QAR::Point& out) const;
    // Milliseconds left of the topmost attach ancestor's interpolations, 0 when none runs.
    int32_t TimeToPosInterpolationEnd() const;
    int32_t TimeToAngleInterpolationEnd() const;
    int32_t TimeToAxisInterpolationEnd() const;
    // The latest absolute end time of that ancestor's interpolations still running, else 0.
    int32_t TimeToInterpolationEnd() const;
    // Shows the object's render record as if the object stood at the point.
    void UpdateRenderAt(const QAR::Point& at);
    // Ends a running movement and turn (the previous position becomes invalid, their times 0).
    void ResetMovement();

    // --- State and animation channels (geObjectAnim) ---
    // Channel 0 plays m_state; channels 1..7 play further states of the entity on top. Times are
    // on the animation clock; speeds, weights and the modifier are percentages.
    void SetState(int32_t state, int32_t flags, int32_t speed, const char* sound);
    void SetAnim(int32_t channel, int32_t state, int32_t flags, int32_t speed, int32_t weight, const char* sound);
    // Channels 1..7 only.
    void ClearAnim(int32_t channel);
    void SetAnimSpeed(int32_t channel, int32_t speed, int32_t time);
    void SetAnimWeight(int32_t channel, int32_t weight, int32_t time);
    void SetAnimPhase(int32_t channel, int32_t phase);
    // Limited to 1..255; every playing channel is re-timed first, so phases stay continuous.
    void SetAnimSpeedModifier(int32_t percent);
    // Re-bases the channel's speed ramp at the clock with the same target and end.
    void RetimeChannelSpeed(int32_t channel);
    // The channel to write, made ready; null when the object has no entity with a valid state (a
    // write would land in the shared default extension or past the channels).
    AnimChannel* PrepareChannel(int32_t channel);
    // Reports an invalid state once per class and state index.
    void ValidateState(int32_t state) const;
    // 0 for the base channel's state, 1..7 for the first extra channel playing it, else -1.
    int32_t FindAnimChannel(int32_t state) const;
    bool HasAnim(int32_t state) const { return FindAnimChannel(state) != -1; }
    int32_t GetAnimPhase(int32_t channel) const;
    int32_t GetAnimStartTime(int32_t channel) const;
    int32_t GetAnimSpeed(int32_t channel) const;
    int32_t GetAnimWeight(int32_t channel) const;
    bool IsAnimLooping(int32_t channel) const;
    // The state's duration in ms; scaled: at the base channel's current speed (999999999 when it
    // stands).
    int32_t GetAnimDuration(int32_t state, bool scaled) const;
    int32_t TimeOfActionMoment(int32_t state) const;
    int32_t TimeToActionMoment(int32_t state) const;
    int32_t TimeToAnimEnd(int32_t channel) const;
    // The time to the n-th moment of the type ahead (n < 0: behind), -1 when there is none.
    int32_t TimeToMoment(int32_t channel, QAR::StrID type, int32_t n) const;
    void TypeOfMoment(QAR::StrID& type, int32_t channel, int32_t n) const;
    // The moment just passed on the base channel: its scaled distance (-1 for none) and index.
    void TimeSinceLastMoment(int32_t& time, QAR::StrID& momentType, int32_t& index) const;

    // --- Colour, opacity, sound and shape (geObjectLook) ---
    // Colour and opacity change linearly over a duration from their value at the time.
    void SetColorModifier(int32_t duration, uint32_t color, int32_t time);
    uint32_t GetColorModifier(int32_t time) const;
    void SetOpacity(int32_t opacity, int32_t time, int32_t duration);
    int32_t GetOpacity(int32_t time) const;
    // The opacity multiplied down the attach chain.
    int32_t GetVisualOpacity(int32_t time) const;
    void PlaySound(QAR::StrID sound, QAR::StrID type, int32_t start);
    void PlaySoundNow(QAR::StrID sound, QAR::StrID type);
    void PlaySoundSimple(QAR::StrID sound, bool explicitSound);
    void StopSound();
    void SetSoundStartTime(int32_t time);
    // What the object sounds for the game sound manager: its sound and the sound of the animation
    // moment just passed ("silence" and the clock by default).
    struct PlayingSound {
        QAR::StrID sound;
        QAR::StrID type;
        int32_t start = 0;
        QAR::StrID momentSound;
        QAR::StrID momentType;
        int32_t momentTime = 0;
        int32_t momentIndex = -1;
    };
    void GetPlayingSound(PlayingSound& out) const;
    int32_t GetRadius() const;
    int32_t GetHeight() const;
    void GetStepVector(QAR::Point& out, int32_t state, int32_t degrees) const;
    void GetBSphere(QAR::Point& centre, int32_t& radius) const;
    void GetBoundingBox(QAR::Box& out) const;

    // --- Attachments and spots (geObjectAttach) ---
    // Attaches child at the parent entity's spot. A child already attached elsewhere is detached
    // first; a child that is the parent or one of its ancestors is refused (a cycle would make
    // every walk of the tree endless). A placed parent moves the child onto the spot.
    static void Attach(GameObject* parent, GameObject* child, int32_t spot);
    // Detaching keeps the child's world orientation and, on the ground, its height.
    static void Detach(GameObject* parent, GameObject* child);
    // Null when the index is outside the attachments.
    static GameObject* DetachAt(GameObject* parent, int32_t index);
    static void DetachFromParent(GameObject* object);
    // Moves the attachments after the parent moved or turned, with the parent's timing.
    static void UpdateAttachedPositions(GameObject* parent, int32_t time, const QAR::Point& pos, int32_t angle,
                                        const QAR::Point& axis);
    // Brings the cached world orientation of an attached object up to the time.
    void UpdateAttachOrientationCache(int32_t time, bool forced) const;
    // After an entity or state change each attachment moves to the least used spot of its spot's
    // name in the state (oldEntity null: the new one).
    void ReassignAttachSpots(int32_t state, const Entity* newEntity, const Entity* oldEntity);
    // The world scale in percent: the object's scale, times its spot's and parent's when attached.
    int32_t GetWorldScale() const;
    // The point with y negated when the object is mirrored.
    QAR::Point MirrorPoint(const QAR::Point& p) const;
    // local x scale / 100 turned by degrees about the axis, plus base.
    static void GetSpotWorldPos(int32_t scale, const QAR::Point& local, QAR::Point& out, const QAR::Point& base,
                                int32_t degrees, const QAR::Point& axis);
    // A point of the object's own coordinates in the world, at the animation clock.
    void GetRelativePoint(QAR::Point& out, const QAR::Point& local) const;
    void GetSpotPos(int32_t spot, QAR::Point& out) const;
    // The render record's answer when there is one, else GetSpotPos.
    void GetSpotVisualPos(int32_t spot, QAR::Point& out) const;
    void GetSpotRotation(int32_t spot, int32_t& degrees, QAR::Point& axis) const;
    // The spots of a type in a state; (-1, -1) without an entity or for none.
    void GetSpotRange(int32_t spotType, int32_t& first, int32_t state, int32_t& end) const;
    // Spot searches fall back to the "origin" spots when the state has none of the type; -1 when
    // there are none.
    int32_t GetNearestSpot(int32_t state, int32_t spotType, const QAR::Point& p) const;
    // From the process-wide generator; the synchronised one for rules all machines must agree on.
    int32_t GetRandomSpot(int32_t state, int32_t spotType) const;
    int32_t GetRandomSpotSync(int32_t state, int32_t spotType) const;
    // The world box of a box of the object's coordinates (z from the box's minimum corner).
    void GetBoxCornersWorld(const QAR::Box& box, QAR::Box& out) const;

    // Fields in record order.
    QAR::Point m_ptPos = kInvalidPos;
    Orientation m_Orientation;
    StaticClassData* m_pClassData = nullptr;
    std::atomic<GameRenderObj*> m_pRenderObj{nullptr};
    std::atomic<GameObjectEx*> m_pEx{nullptr};
    uint32_t m_ColorModifier = 0x64646464;
    // Written by the visual queries, which are const for their callers and run on the logic thread
    // and the frame builder alike; a stale value costs one more sample, never a torn one.
    mutable std::atomic<int32_t> m_cachedGroundZ{QAR::NoZ};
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

// --- Statistics ----------------------------------------------------------------------------------

// "\n\nGameObject: %d\n" and "%s: %d\n" per class (shared extension), then the same under
// "\n\nGameObjectEx: %d\n" for objects with their own, largest count first.
std::string GetGameObjectStatsText();

// Every object in the box whose position has no height samples its ground again.
void InvalidateObjectGroundHeights(IMap* map, const QAR::Box& box);

// The fade-distance update of every object of the current map without a parent (attachments follow
// their parent): on the grid, without a valid position and outside; the whole map's billboard cells
// are marked for a refresh.
void UpdateAllDistanceModifiers();

}  // namespace VYK
