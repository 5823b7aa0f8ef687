// What the renderer reads of the game world, one small interface per consumer: render-object
// links, the visible-object walk, entity render states, the shadows, the frame's world and the
// lights, the particles, the placement, the minimap, the decals, the code renderables, the debug
// shapes and the ground's heights. The game engine installs one small access per interface at
// start; tests install fakes of the interfaces they fake. Without them no render object is made.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crPoint.h"
#include "QAR/crStrID.h"
#include "ZQ/Scene/reRenderObj.h"

namespace VYK {
class Entity;
class GameObject;
}

namespace ZQ {

class GameRenderObj;
class SceneParams;
struct StateRenderDataBase;
struct VisibleObjectFacts;

// Visual kinds of a game object's class.
namespace VisualKind {
constexpr int32_t EntityStates = 0, Particles = 1, None = 2, CodeRenderable = 3, Road = 4, Decal = 5;
}

struct RenderObjFacts {
    int32_t visualKind = VisualKind::None;
    QAR::Point visualPos;     // at the object's animation clock, centimetres
    int32_t animTime = 0;     // the object's animation clock
    bool hasEntity = false;
    int32_t entityRadius = 0;  // centimetres
    int32_t worldScale = 100;  // percent
    bool alwaysVisible = false;  // class flag bit 4, or object flags 0x10008
    const char* particleSystem = nullptr;  // the class's particle-system name (kind 1)
    bool pointLight = false;               // the class is a light source: its render object holds a light
};

// The session's two clocks, in milliseconds.
struct SessionClocks {
    int32_t gameTime = 0;
    int32_t realTime = 0;
};

// What a dynamic light reads of its object on every refresh: the enumeration flags, whether it
// animates on the real-time clock, its visual position at the frame and its light parameters as
// the object's extension keeps them.
struct LightSourceFacts {
    uint32_t enumFlags = 0;
    bool realTimeAnim = false;
    QAR::Point visualPos;
    uint32_t color1 = 0, color2 = 0;           // 0x00RRGGBB
    uint32_t innerRange = 0, outerRange = 0;   // centimetres
    uint32_t intensities = 0;  // two signed 16-bit percentages, the first colour's in the high half
    uint32_t modeWord = 0;     // mode in the high half, the boost switch in the low half
    int32_t startTime = -1, endTime = -1;
};

// The render-object link of a game object and the facts that decide whether and how a render
// object is made for it (the device queues and the engine's maker read these).
class IRenderObjLinks {
public:
    // The object's render-object link: set only by a compare-exchange from null, cleared only by
    // a compare-exchange from the value read.
    virtual std::atomic<GameRenderObj*>& RenderObjLink(VYK::GameObject* object) = 0;
    virtual bool IsParticleObject(VYK::GameObject* object) = 0;
    virtual void Describe(VYK::GameObject* object, RenderObjFacts& out) = 0;
    // A road's render object, made by its realm's road system; null without one.
    virtual IRenderObj* CreateRoadRenderObj(VYK::GameObject* /*object*/) { return nullptr; }

protected:
    ~IRenderObjLinks() = default;
};

// What the terrain's object culling reads of a game object (positions in centimetres).
struct CullObjectFacts {
    uint32_t flags = 0;      // game-object flags
    uint32_t enumFlags = 0;  // enumeration flags
    // The fade range in metres, (-1, -1) without one; fadeFar is the fade radius.
    int32_t fadeNear = -1, fadeFar = -1;
    QAR::Point pos;
    bool onGround = false;      // has no height of its own: stands on the ground at groundHeight
    int32_t groundHeight = 0;   // the cached ground height under it
    // Its render object's world sphere while it has a placed one, else its own bounding sphere.
    QAR::Point sphereCentre;
    int32_t sphereRadius = 0;
    bool tilted = false;        // its axis is not vertical
    bool moving = false;        // a position interpolation runs
    int32_t opacity = 100;      // percent
    // The outline the horizon tests, the first that applies: for a particle object the top face
    // of its render object's box at the render object's position, or without a placed render
    // object the hexagon about 30 m round its visual position; for a tilted object the hexagon
    // about its sphere; else the top face of its state's box in the world. Neither: visible.
    bool hexagon = false;
    QAR::Point hexagonCentre;
    int32_t hexagonRadius = 0;
    // Corners (min x, min y), (min x, max y), (max x, max y), (max x, min y) at the box's top.
    bool hasTopFace = false;
    QAR::Point topFace[4];
    // The occluder points of its state in the world, in pairs; at most 20.
    int32_t occluderPointCount = 0;
    QAR::Point occluderPoints[20];
};

// What the walk reads of each object of a list handed to it before anything else: where the
// object keeps the stamp Visit sets and its render-object link, its flags and whether it has an
// entity. That much decides whether the render object's sphere is the object's test, and most
// objects of a visible cell fail that test and need nothing more.
struct VisibleObjectHead {
    uint32_t* stamp = nullptr;
    std::atomic<GameRenderObj*>* link = nullptr;
    uint32_t flags = 0;  // game-object flags
    bool hasEntity = false;
};

// The visible-object walk (zqVisibleObjects.h).
class IVisibleObjectSource {
public:
    // Stamps the object and answers false when it carried the stamp already (met twice in one
    // view fill).
    virtual bool Visit(VYK::GameObject* /*object*/, int32_t /*stamp*/) { return false; }
    // The facts every visit reads (position, flags, own scale, entity, extension, attachments) and
    // the object's clock: the frame's game time, or the real-time clock for objects that run on it.
    virtual void DescribeVisible(VYK::GameObject* /*object*/, int32_t /*gameTime*/, VisibleObjectFacts& /*out*/) {}
    // The heads of a list of objects, and DescribeVisible's facts of a list, each in one call (the
    // game reads them under one take of its lock). False: the source hands them over one object at
    // a time only, through Visit and DescribeVisible.
    virtual bool DescribeVisibleHeads(VYK::GameObject* const* /*objects*/, size_t /*count*/,
                                      VisibleObjectHead* /*out*/) {
        return false;
    }
    virtual bool DescribeVisibleList(VYK::GameObject* const* /*objects*/, size_t /*count*/, int32_t /*gameTime*/,
                                     VisibleObjectFacts* /*out*/) {
        return false;
    }
    // Read only for an object tested by its position or by its cell, at out.clock: the visual and
    // render positions, the world scale and the entity's sphere radius. Most objects are tested by
    // their render object's sphere and never need them.
    virtual void DescribeVisiblePosition(VYK::GameObject* /*object*/, VisibleObjectFacts& /*out*/) {}
    // Read only when the object's distance fade is worked out: its visual opacity at out.clock.
    virtual void DescribeVisibleOpacity(VYK::GameObject* /*object*/, VisibleObjectFacts& /*out*/) {}
    // The attached objects with their 16-bit fade words.
    virtual void GetAttachments(VYK::GameObject* /*object*/,
                                std::vector<std::pair<VYK::GameObject*, uint16_t>>& /*out*/) {}
    // The terrain's object culling: an object's facts (false: not known, the object is skipped),
    // and copies of the always-renderable and camera-attached lists taken under their locks.
    virtual bool DescribeForCulling(VYK::GameObject* /*object*/, CullObjectFacts& /*out*/) { return false; }
    virtual void CopyAlwaysRenderable(std::vector<VYK::GameObject*>& out) { out.clear(); }
    virtual void CopyCameraAttached(std::vector<VYK::GameObject*>& out) { out.clear(); }

protected:
    ~IVisibleObjectSource() = default;
};

// Entity render states, kept beside the entities: the object's entity switches to the state only
// when that state's render data exists (false otherwise); at the renderer's teardown the render
// data of every entity goes.
// What the state render data reads of one entity state: the names for its messages, the own
// record's levels of detail (mesh file, switch distance, the second integer, material pairs), the
// defining record's animation file and flags.
struct EntityLodFacts {
    std::string file;
    uint32_t distance = 0;
    int32_t tag = 0;
    std::vector<std::pair<QAR::StrID, std::string>> materials;  // material id, material file
};
struct EntityStateFacts {
    std::string entityName;
    std::string stateName;
    bool isDefault = false;   // the entity's default state
    bool inherited = false;   // defined by an entity this one inherits from
    std::string animFile;     // of the defining record; empty: none
    std::vector<EntityLodFacts> lods;
    bool terrainDecal = false;
    uint32_t ownFlags = 0;    // bit 0: casts no shadow
    int32_t animSpeed = 100;  // percent
    int32_t texturePriority = 1000;  // per mille
    bool dynamicTexture = false;     // the entity draws a dynamic texture (its class is a "CDTObject")
};

// What the game render object reads of its game object's entity side.
struct ObjectEntityFacts {
    const VYK::Entity* entity = nullptr;
    int32_t state = -1;
    int32_t visualKind = VisualKind::None;
    QAR::StrID materialId;
};

class IEntityRenderStates {
public:
    virtual bool SelectEntityRenderState(VYK::GameObject* /*object*/, int32_t /*state*/) { return false; }
    virtual void ReleaseEntityRenderData() {}
    // The facts of a state; false for an index outside the state table or a state the entity lacks.
    virtual bool DescribeEntityState(const VYK::Entity* /*entity*/, int32_t /*state*/, EntityStateFacts& /*out*/) {
        return false;
    }
    // The render data in the slot of the own record (own) or of the defining record; the store
    // deletes the previous occupant and takes the new one (true), or refuses it (false: the caller
    // keeps it).
    virtual StateRenderDataBase* GetStateRenderSlot(const VYK::Entity* /*entity*/, int32_t /*state*/, bool /*own*/) {
        return nullptr;
    }
    virtual bool SetStateRenderSlot(const VYK::Entity* /*entity*/, int32_t /*state*/, bool /*own*/,
                                    StateRenderDataBase* /*data*/) {
        return false;
    }
    // What the classes drawing the entity say of its textures (the property collector).
    virtual void SetEntityTextureProperties(const VYK::Entity* /*entity*/, bool /*dynamicTexture*/,
                                            int32_t /*perMille*/) {}
    // Every state of every loaded entity, in load order.
    virtual void ForEachEntityState(const std::function<void(const VYK::Entity*, int32_t)>& /*visit*/) {}
    // The game object's entity (its shapeshifter entity when it has one), state, visual kind and
    // material id; false without a game world.
    virtual bool DescribeObjectEntity(VYK::GameObject* /*object*/, ObjectEntityFacts& /*out*/) { return false; }
    // The entity's billboard atlas entry (state x 65536 + slot; -1 for none), kept with the entity.
    virtual int32_t GetEntityBillboard(const VYK::Entity* /*entity*/) { return -1; }
    virtual void SetEntityBillboard(const VYK::Entity* /*entity*/, int32_t /*value*/) {}

protected:
    ~IEntityRenderStates() = default;
};

// What the shadows read of the world: the entity's shadow-bias entry, kept with the entity at
// run time (0 the default entry).
class IShadowWorld {
public:
    virtual int32_t GetEntityShadowBias(const VYK::Entity* /*entity*/) { return 0; }
    virtual void SetEntityShadowBias(const VYK::Entity* /*entity*/, int32_t /*index*/) {}

protected:
    ~IShadowWorld() = default;
};

// The world the frame shows: the session's clocks (false outside a session) and the current
// realm's scene parameters (null without a realm).
class IFrameWorld {
public:
    virtual bool GetSessionClocks(SessionClocks& /*out*/) { return false; }
    virtual SceneParams* GetSceneParams() { return nullptr; }

protected:
    ~IFrameWorld() = default;
};

// The light facts of a light's object, its visual position at the clock it animates on; false
// when the object can tell none.
class ILightSources {
public:
    virtual bool DescribeLight(VYK::GameObject* /*object*/, const SessionClocks& /*clocks*/, LightSourceFacts& /*out*/) {
        return false;
    }

protected:
    ~ILightSources() = default;
};

// The ground of the current realm as the shadows, the particles, the placement of objects, the
// minimap and the code renderables sample it:
// - the surface height (the higher of terrain and water) at a point, in game units, the point
//   clamped to the map (false without a map);
// - heights in centimetres at a point in centimetres (the point clamped to the map), false without
//   a terrain: the terrain, the water, or the highest walkable surface (else the terrain);
// - unit normals from the terrain alone or from the surface (the higher of terrain and water);
// - the ground height of the map's height grid at a point (grid cell 200), false without a map.
enum class ParticleHeight : int32_t { Terrain, Water, Walkable };
struct ParticleNormal {
    float x = 0, y = 0, z = 1;
};
class IGroundHeights {
public:
    virtual bool SampleSurfaceHeight(int32_t /*x*/, int32_t /*y*/, int32_t& /*height*/) { return false; }
    virtual bool SampleParticleHeight(ParticleHeight /*kind*/, int32_t /*x*/, int32_t /*y*/, int32_t& /*height*/) {
        return false;
    }
    virtual bool SampleParticleNormal(bool /*surface*/, int32_t /*x*/, int32_t /*y*/, ParticleNormal& /*out*/) {
        return false;
    }
    virtual bool SampleHeightGrid(int32_t /*x*/, int32_t /*y*/, int32_t& /*height*/) { return false; }

protected:
    ~IGroundHeights() = default;
};

// What the particles read of their objects, on the logic thread only: a particle object's flags
// and its script field "polyline" (points in centimetres; empty when absent).
class IParticleWorld {
public:
    virtual uint32_t GetParticleObjectFlags(const VYK::GameObject* /*object*/) { return 0; }
    virtual void GetParticlePolyline(const VYK::GameObject* /*object*/, std::vector<QAR::Point>& out) { out.clear(); }

protected:
    ~IParticleWorld() = default;
};

// What the game render object's placement reads of its object once a frame, at the object's own
// clock (positions in centimetres unless said, axes in 1/4096, angles in arc-minutes).
struct ObjectPlacementFacts {
    uint32_t flags = 0;        // game-object flags
    int32_t animTime = 0;      // the object's animation clock
    float visualPos[3] = {};   // metres, interpolated in floating point
    QAR::Point renderPos;      // the visual position (GetObjectRenderPos)
    int32_t scalePercent = 100;  // the object's own scale
    int32_t worldScale = 100;    // with its spot's and parents' when attached
    int32_t visualAngle = 0;
    // What the rotation turns about: the own interpolated axis, or for an attached object without
    // a locked orientation the cached attach orientation's.
    QAR::Point rotationAxis{0, 0, 4096};
    int32_t interpolatedAngle = 0;  // the object's own turn, without its parent's
    QAR::Point interpolatedAxis{0, 0, 4096};
    bool needsVisualUpdate = false;  // it or an attach ancestor has a change to follow
    uint32_t color = 0xFFFFFFFF;
    uint32_t colorModifier = 0x64646464;  // percent per channel
    int32_t modulation = 100;
    int32_t opacity = 100;  // the visual opacity, percent
    VYK::GameObject* parent = nullptr;
    int32_t attachSpot = -1;
};

// The animation channels an object asks its render object to play: the masks of the channels
// changed since the last look (bit 0 the base channel, bits 1-7 the extra ones), each channel's
// state (-1 idle) and record, and the object's speed modifier (percent).
struct ObjectChannelFacts {
    uint8_t majorMask = 0, minorMask = 0;
    bool hasExtraChannels = false;
    int32_t states[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // Each channel's record as the animated meshes read it (hasRecord false: the channel has none).
    AnimChannelRecord records[8];
    bool hasRecord[8] = {};
    int32_t speedModifier = 100;
};

struct SpotFacts {
    D3D9::Matrix matrix = D3D9::MatrixIdentity();
    QAR::StrID name;
    QAR::StrID bone;
};

class IObjectPlacement {
public:
    // False without a game world or for an object it does not know.
    virtual bool DescribePlacement(VYK::GameObject* /*object*/, ObjectPlacementFacts& /*out*/) { return false; }
    virtual void SetObjectFlags(VYK::GameObject* /*object*/, uint32_t /*flags*/) {}
    virtual void ClearObjectFlags(VYK::GameObject* /*object*/, uint32_t /*flags*/) {}
    // An attach spot of the entity: its matrix (metres, relative to the model), its name and the
    // bone it hangs on (empty: none); false for a spot the entity lacks (-1 quietly, others
    // reported).
    virtual bool GetSpotPlacement(const VYK::Entity* /*entity*/, int32_t /*spot*/, SpotFacts& /*out*/) { return false; }
    // The bounds of an entity state, centimetres; false without them.
    virtual bool GetStateBounds(const VYK::Entity* /*entity*/, int32_t /*state*/, QAR::Point& /*centre*/,
                                int32_t& /*radius*/, QAR::Point& /*min*/, QAR::Point& /*max*/) {
        return false;
    }
    virtual bool GetAnimChannels(VYK::GameObject* /*object*/, ObjectChannelFacts& /*out*/) { return false; }
    virtual void ClearChannelMasks(VYK::GameObject* /*object*/) {}

protected:
    ~IObjectPlacement() = default;
};

// What the minimap reads of the world, on the logic thread. The map's minimap dirty box is taken
// (emptied; false when it was empty or there is no realm); the terrain box (0, 0)-(width, height)
// in units (false without a realm); the markers of the objects shown on the minimap in a box, one
// per object: its class's priority, its position, half its class's size and its colour.
struct MinimapMarker {
    int32_t priority = 0;
    int32_t x = 0, y = 0, z = 0;
    int32_t halfSize = 0;
    uint32_t colour = 0;
};
class IMinimapWorld {
public:
    virtual bool TakeMinimapDirtyBox(QAR::Box& /*out*/) { return false; }
    virtual bool GetTerrainBox(QAR::Box& /*out*/) { return false; }
    virtual void CollectMinimapMarkers(const QAR::Box& /*box*/, std::vector<MinimapMarker>& /*out*/) {}

protected:
    ~IMinimapWorld() = default;
};

// What the terrain-decal refresh reads of an object: whether its current entity state (of its
// shapeshifter entity when it has one) lies on the terrain as a decal, and its enumeration flags
// (a road registered with the road system keeps its render object). False without a world.
struct TerrainDecalFacts {
    bool terrainDecal = false;
    uint32_t enumFlags = 0;
};
class ITerrainDecalWorld {
public:
    virtual bool DescribeTerrainDecal(VYK::GameObject* /*object*/, TerrainDecalFacts& /*out*/) { return false; }

protected:
    ~ITerrainDecalWorld() = default;
};

// What the code renderables read of their objects, on the logic thread only (the script fields
// live in the script state): the class test by name (the class or one it derives from), the
// object's facts, its script fields, and the map's size and height grid (centimetres).
struct CodeRenderableFacts {
    uint32_t flags = 0;           // game-object flags
    bool visible = false;         // efVisible
    bool parentVisible = true;    // the parent's efVisible when attached, else true
    bool outsider = false;        // its class has cfOutsider
    QAR::Point visualPos;         // at its animation clock, centimetres
    QAR::Point axis{0, 0, 4096};  // 1/4096
    int32_t angleDeg = 0;
};
class ICodeRenderableWorld {
public:
    virtual bool IsOfClass(VYK::GameObject* /*object*/, const char* /*className*/) { return false; }
    virtual bool DescribeCodeRenderable(VYK::GameObject* /*object*/, CodeRenderableFacts& /*out*/) { return false; }
    // The field readers of the object's script table: a boolean (false when missing), a number
    // (a boolean 1 or 0; missing or other: kNoScriptNumber), a string (false when none), the point
    // in "offset" (the invalid point (INT_MIN, INT_MIN, no height) when none), a list of points
    // and the number list "__colors" (empty when missing).
    static constexpr int32_t kNoScriptNumber = int32_t(0x80000001u);
    virtual bool GetLuaFieldBool(VYK::GameObject* /*object*/, const char* /*name*/) { return false; }
    virtual int32_t GetLuaFieldNumber(VYK::GameObject* /*object*/, const char* /*name*/) { return kNoScriptNumber; }
    virtual bool GetLuaFieldString(VYK::GameObject* /*object*/, const char* /*name*/, std::string& out) {
        out.clear();
        return false;
    }
    virtual QAR::Point GetLuaFieldPoint(VYK::GameObject* /*object*/) {
        return QAR::Point{int32_t(0x80000000u), int32_t(0x80000000u), QAR::NoZ};
    }
    virtual void GetLuaFieldPointList(VYK::GameObject* /*object*/, const char* /*name*/, std::vector<QAR::Point>& out) {
        out.clear();
    }
    virtual void GetLuaFieldNumberList(VYK::GameObject* /*object*/, std::vector<int32_t>& out) { out.clear(); }
    virtual void SetLuaFieldFalse(VYK::GameObject* /*object*/, const char* /*name*/) {}
    virtual bool GetMapSize(int32_t& /*width*/, int32_t& /*height*/) { return false; }

protected:
    ~ICodeRenderableWorld() = default;
};

// What the per-object debug shapes read of the world: an object's visual kind and whether its
// entity has surfaces; its surfaces of a kind in world coordinates (triangles, centimetres); the
// collision spheres (centre and radius) and boxes (centre, then three axes) of an entity state,
// centimetres.
struct DebugSurfaceTriangle {
    QAR::Point corners[3];
};
struct DebugCollisionSphere {
    int32_t x = 0, y = 0, z = 0, radius = 0;
};
struct DebugCollisionBox {
    QAR::Point centre, axis1, axis2, axis3;
};
class IObjectDebugWorld {
public:
    virtual bool DescribeDebugObject(VYK::GameObject* /*object*/, int32_t& /*visualKind*/, bool& /*entityHasSurfaces*/) {
        return false;
    }
    virtual void GetDebugSurfaces(VYK::GameObject* /*object*/, int32_t /*kind*/, std::vector<DebugSurfaceTriangle>& out) {
        out.clear();
    }
    virtual void GetCollisionSpheres(const VYK::Entity* /*entity*/, int32_t /*state*/,
                                     std::vector<DebugCollisionSphere>& out) {
        out.clear();
    }
    virtual void GetCollisionBoxes(const VYK::Entity* /*entity*/, int32_t /*state*/, std::vector<DebugCollisionBox>& out) {
        out.clear();
    }

protected:
    ~IObjectDebugWorld() = default;
};

// Each consumer's access, null until the game engine (or a test) installs it, and its setter
// (null removes it).
IRenderObjLinks* GetRenderObjLinks();
IVisibleObjectSource* GetVisibleObjectSource();
IEntityRenderStates* GetEntityRenderStates();
IShadowWorld* GetShadowWorld();
IFrameWorld* GetFrameWorld();
ILightSources* GetLightSources();
IParticleWorld* GetParticleWorld();
IObjectPlacement* GetObjectPlacement();
IMinimapWorld* GetMinimapWorld();
ITerrainDecalWorld* GetTerrainDecalWorld();
ICodeRenderableWorld* GetCodeRenderableWorld();
IObjectDebugWorld* GetObjectDebugWorld();
IGroundHeights* GetGroundHeights();
void SetRenderObjLinks(IRenderObjLinks* world);
void SetVisibleObjectSource(IVisibleObjectSource* world);
void SetEntityRenderStates(IEntityRenderStates* world);
void SetShadowWorld(IShadowWorld* world);
void SetFrameWorld(IFrameWorld* world);
void SetLightSources(ILightSources* world);
void SetParticleWorld(IParticleWorld* world);
void SetObjectPlacement(IObjectPlacement* world);
void SetMinimapWorld(IMinimapWorld* world);
void SetTerrainDecalWorld(ITerrainDecalWorld* world);
void SetCodeRenderableWorld(ICodeRenderableWorld* world);
void SetObjectDebugWorld(IObjectDebugWorld* world);
void SetGroundHeights(IGroundHeights* world);

// Fills the slot of every interface of the world the object implements, and empties them again.
template <class World>
void FillWorldSlots(World* world) {
    if constexpr (std::is_base_of_v<IRenderObjLinks, World>) SetRenderObjLinks(world);
    if constexpr (std::is_base_of_v<IVisibleObjectSource, World>) SetVisibleObjectSource(world);
    if constexpr (std::is_base_of_v<IEntityRenderStates, World>) SetEntityRenderStates(world);
    if constexpr (std::is_base_of_v<IShadowWorld, World>) SetShadowWorld(world);
    if constexpr (std::is_base_of_v<IFrameWorld, World>) SetFrameWorld(world);
    if constexpr (std::is_base_of_v<ILightSources, World>) SetLightSources(world);
    if constexpr (std::is_base_of_v<IParticleWorld, World>) SetParticleWorld(world);
    if constexpr (std::is_base_of_v<IObjectPlacement, World>) SetObjectPlacement(world);
    if constexpr (std::is_base_of_v<IMinimapWorld, World>) SetMinimapWorld(world);
    if constexpr (std::is_base_of_v<ITerrainDecalWorld, World>) SetTerrainDecalWorld(world);
    if constexpr (std::is_base_of_v<ICodeRenderableWorld, World>) SetCodeRenderableWorld(world);
    if constexpr (std::is_base_of_v<IObjectDebugWorld, World>) SetObjectDebugWorld(world);
    if constexpr (std::is_base_of_v<IGroundHeights, World>) SetGroundHeights(world);
}
template <class World>
void EmptyWorldSlots(World*) {
    if constexpr (std::is_base_of_v<IRenderObjLinks, World>) SetRenderObjLinks(nullptr);
    if constexpr (std::is_base_of_v<IVisibleObjectSource, World>) SetVisibleObjectSource(nullptr);
    if constexpr (std::is_base_of_v<IEntityRenderStates, World>) SetEntityRenderStates(nullptr);
    if constexpr (std::is_base_of_v<IShadowWorld, World>) SetShadowWorld(nullptr);
    if constexpr (std::is_base_of_v<IFrameWorld, World>) SetFrameWorld(nullptr);
    if constexpr (std::is_base_of_v<ILightSources, World>) SetLightSources(nullptr);
    if constexpr (std::is_base_of_v<IParticleWorld, World>) SetParticleWorld(nullptr);
    if constexpr (std::is_base_of_v<IObjectPlacement, World>) SetObjectPlacement(nullptr);
    if constexpr (std::is_base_of_v<IMinimapWorld, World>) SetMinimapWorld(nullptr);
    if constexpr (std::is_base_of_v<ITerrainDecalWorld, World>) SetTerrainDecalWorld(nullptr);
    if constexpr (std::is_base_of_v<ICodeRenderableWorld, World>) SetCodeRenderableWorld(nullptr);
    if constexpr (std::is_base_of_v<IObjectDebugWorld, World>) SetObjectDebugWorld(nullptr);
    if constexpr (std::is_base_of_v<IGroundHeights, World>) SetGroundHeights(nullptr);
}

}  // namespace ZQ
