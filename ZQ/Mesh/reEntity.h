// The render data of an entity state: the loaded meshes of the state's levels of detail, their
// materials and the state's animation, built on first use (or ahead of time by the precache
// passes) and kept in the state's slot until the entity is reloaded. A state whose files cannot
// be had gets error render data built from the fixed error meshes, so every visible object shows
// something. Built on the calling thread under the mesh-resource lock; the device steps of the
// meshes follow through their upload step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QAR/crRefCounted.h"
#include "QAR/crStrID.h"
#include "ZQ/Mesh/reMesh.h"

namespace VYK {
class Entity;
}

namespace ZQ {

class IMaterialManager;
class Material;

// What an entity state's slot holds; the game side knows it by its own name.
struct StateRenderDataBase {
    virtual ~StateRenderDataBase() = default;
};

struct StateRenderData final : StateRenderDataBase {
    struct Entry {
        int32_t tag = 0;
        QAR::RCPtr<IMesh> mesh;
        std::vector<std::pair<QAR::StrID, Material*>> materials;
        uint32_t distance = 0;  // engine units
    };
    std::vector<Entry> entries;
    int32_t count = 0;
    QAR::RCPtr<IRenderAnim> anim;
    bool isError = false;
    bool errorForInheritor = false;
    // Error data that GetStateRenderData gives in place of this data once the device has refused
    // one of its meshes or its animation. This data stays in its slot, as other threads may still
    // read it, and takes the stand-in with it when it goes.
    std::unique_ptr<StateRenderData> refusedStandIn;
};

// Whether the device refused a mesh of the data's entries or its animation (their uploads run
// after the data is built, so this can turn true later).
bool IsRefusedOnDevice(const StateRenderData& data);

// The loaders of one file extension (compared ignoring case); a null loader answers nothing.
// Static meshes ("smsh") are built in; the other kinds install theirs when they land.
using StateMeshLoader = QAR::RCPtr<IMesh> (*)(const char* file, int32_t copies);
using StateAnimLoader = QAR::RCPtr<IRenderAnim> (*)(const char* file, IMesh* mesh);
void SetStateMeshLoader(const char* extension, StateMeshLoader loader);
void SetStateAnimLoader(const char* extension, StateAnimLoader loader);
// Back to the built-in table.
void ResetStateFileLoaders();

// The material manager the material steps fetch from (null: every material step fails).
void SetStateMaterialManager(IMaterialManager* manager);

// The error meshes, their materials and animation.
namespace ErrorStateFiles {
constexpr const char* kStaticMesh = "Common/ui/system/ErrorStaticMesh/mesh.m.gr2";
constexpr const char* kStaticMaterial = "Common/ui/system/ErrorStaticMesh/mesh.mtl.xml";
constexpr const char* kAnimatedMesh = "Common/ui/system/erroranimatedmesh/mesh.m.gr2";
constexpr const char* kAnimatedMaterial = "Common/ui/system/erroranimatedmesh/mesh.mtl.xml";
constexpr const char* kAnimation = "Common/ui/system/erroranimatedmesh/anim.a.gr2";
}  // namespace ErrorStateFiles

// The state's render data, built when missing; null for an index outside the state table, a
// state the entity lacks, or without a game world. Data the device refused a mesh or the
// animation of gives its error stand-in, of the animated kind when the state names an animation.
// The report flag enables the diagnostics about animated and static meshes.
StateRenderData* GetStateRenderData(const VYK::Entity* entity, int32_t state, bool report);
// One mesh by extension into the reference; true when a mesh was obtained.
bool LoadStateMesh(const char* file, QAR::RCPtr<IMesh>& mesh, int32_t copies, bool isDefaultState);
// One animation by extension, checked against the mesh; true on success (also when the kind gives
// no animation for this mesh).
bool LoadStateAnimation(IMesh* mesh, QAR::RCPtr<IRenderAnim>& anim, const char* file);
// Error render data of the static or the animated kind.
StateRenderData* CreateErrorStateRenderData(bool staticKind);
// The per-class values of the entities (CEntityPropertyCollector): for every script class naming
// an entity, the entity draws a dynamic texture when the class is or derives from "CDTObject",
// and takes the class's texture priority (dtm_priority_modifier per mille, -1 read as 1000).
// Runs by itself before the first render data is built.
void CollectEntityProperties();
// Every state of every loaded entity, with reports (the precache load's building step).
void BuildAllStateRenderData();
// Engine late initialisation: render data for every state that has none yet and whose level files
// (run-time meshes) and animation are all in memory already, in the binary pack or their caches;
// states of any other file kind are left for their first use. Profiled as
// "Entity :: PrecacheAllLoadData".
void PrecacheAllLoadData();
// True when the state exists and its render data is error data (a stand-in for refused data too).
bool HasErrorRenderData(int32_t state, const VYK::Entity* entity);
// Deletes the state's render data from the defining record's slot (with releaseFiles, its meshes
// and animation leave their caches first), so the next request loads them again.
void ReleaseStateRenderData(const VYK::Entity* entity, int32_t state, bool releaseFiles);
// The scripts' reload of a state: the engine's collector first deletes every render object it
// holds (the game objects' among them, whose draw operations point into the state's materials),
// then the state's render data is released. The caller keeps frames from being drawn or built
// meanwhile (RenderEngine::HoldFrames, with the frames in flight dropped) and holds the game lock.
void CollectAndReleaseStateRenderData(const VYK::Entity* entity, int32_t state, bool releaseFiles);

}  // namespace ZQ
