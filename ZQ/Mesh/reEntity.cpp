// Entity state render data: the loads by file extension, the precache of one state, the error
// data and the inheritance rules of GetStateRenderData.
#include "ZQ/Mesh/reEntity.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <strings.h>

#include "QAR/crDebug.h"
#include "QAR/crProfile.h"
#include "QAR/crSync.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reScriptReader.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reGrannyBinaryPack.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Mesh/reSkinMesh.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Mesh/reVertexMesh.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reMaterial.h"

namespace ZQ {

namespace {

// Null until SetStateMaterialManager installs one. While it is null LoadMaterial fails, so a state
// with any material record fails its precache and ends up with error data.
IMaterialManager* g_stateMaterials = nullptr;

QAR::RCPtr<IMesh> LoadSmsh(const char* file, int32_t copies) {
    // The copies of the next static mesh are a setting of the kind, read while the load runs.
    const int32_t kept = GetStaticMeshInstanceSetting();
    // The setting is shared by all static mesh loads, so the earlier value goes back right after
    // this one. Otherwise later static meshes would be loaded with this state's number of copies.
    SetStaticMeshInstanceSetting(copies);
    QAR::RCPtr<IMesh> mesh = GetStaticMesh(file, copies);
    SetStaticMeshInstanceSetting(kept);
    return mesh;
}

QAR::RCPtr<IMesh> LoadSkmsh(const char* file, int32_t) { return GetSkinMesh(file); }
QAR::RCPtr<IMesh> LoadVmsh(const char* file, int32_t) { return GetVertexMesh(file); }
QAR::RCPtr<IRenderAnim> LoadSkanm(const char* file, IMesh*) { return GetSkinAnim(file); }
// LoadStateAnimation turns away a null or non-vertex mesh before it reaches the "vanm" loader, so
// the mesh given here is a vertex mesh.
QAR::RCPtr<IRenderAnim> LoadVanm(const char* file, IMesh* mesh) { return GetVertexAnim(mesh, file); }

// The known flags are kept apart from the loaders so that two failures stay distinct: an unknown
// extension is logged as an error, while a known one whose loader is still null fails without a
// message.
struct FileKind {
    StateMeshLoader mesh = nullptr;
    StateAnimLoader anim = nullptr;
    bool knownMesh = false;
    bool knownAnim = false;
};

// Lower-case extension -> its loaders. The known kinds are in the table from the start, with no
// loader until their kind installs one.
std::map<std::string, FileKind>& FileKinds() {
    static std::map<std::string, FileKind> kinds;
    return kinds;
}

std::string Lower(const char* text) {
    std::string out(text ? text : "");
    // Only A to Z are folded, independent of the locale; every other byte stays as it is. A null
    // text has already become the empty string.
    for (char& c : out) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

void FillBuiltIns() {
    auto& kinds = FileKinds();
    kinds.clear();
    kinds["smsh"] = FileKind{LoadSmsh, nullptr, true, false};
    kinds["skmsh"] = FileKind{LoadSkmsh, nullptr, true, false};
    kinds["vmsh"] = FileKind{LoadVmsh, nullptr, true, false};
    // One extension serves both meshes and animations here. Until both loaders are installed,
    // loading such a file returns false quietly.
    kinds["gr2"] = FileKind{nullptr, nullptr, true, true};
    kinds["skanm"] = FileKind{nullptr, LoadSkanm, false, true};
    kinds["vanm"] = FileKind{nullptr, LoadVanm, false, true};
}

std::map<std::string, FileKind>& Kinds() {
    // The static initialiser runs FillBuiltIns once, even with several threads arriving together.
    // Since FillBuiltIns clears the table, installing a loader through FileKinds() directly could
    // lose it to a later first fill; the setters therefore go through Kinds().
    static const bool filled = (FillBuiltIns(), true);
    (void)filled;  // the table is filled once, before its first use
    return FileKinds();
}

// The names of the state being built, for the diagnostics of the loads below it.
struct BuildNames {
    // Empty strings rather than null, so a load outside any build can still print its message
    // through %s.
    const char* entity = "";
    const char* state = "";
};
// One set per thread, so builds on different threads don't mix their names. The pointers refer to
// strings of the facts being built from, which is why the build puts the earlier names back before
// it returns.
thread_local BuildNames t_names;

// The text after the last '.', or null when there is none.
const char* ExtensionOf(const char* file) {
    // The result points into the given name and keeps its case: "hero.lod.GR2" gives "GR2". A name
    // ending in a dot gives an empty extension, not null, and is then reported as unknown rather
    // than missing.
    const char* dot = file ? std::strrchr(file, '.') : nullptr;
    return dot ? dot + 1 : nullptr;
}

// Copies come from the first material of the entry, so the materials must be loaded before this is
// called. The result is held between 1 and the current limit: with a limit of 16, an instanceCount
// of 64 gives 16 and one of 0 gives 1. With another instancing method, or without a material, it
// is 1.
int32_t CopiesOf(const StateRenderData::Entry& entry) {
    int32_t part = 1;
    if (Vars::zq_InstancingMethod.Get() == 0 && !entry.materials.empty())
        part = entry.materials[0].second ? entry.materials[0].second->instanceCount : 1;
    return std::max(1, std::min(GetCurrentInstanceLimit(), part));
}

bool LoadMaterial(const std::string& file, Material*& out, int32_t perMille) {
    out = g_stateMaterials ? g_stateMaterials->FindMaterial(file.c_str()) : nullptr;
    if (!out) return false;
    // Thousandths become a factor: 1000 gives 1.0 and 250 gives 0.25. It is written into the
    // material object itself, so whoever else holds that object sees the same value.
    out->perUseScale = float(perMille) * 0.001f;
    return true;
}

// Needs both halves of an entry in place, so it runs after the meshes and materials are loaded.
// Pairs without a material and entries without a mesh are passed over.
void SetupShaders(StateRenderData& data) {
    for (StateRenderData::Entry& entry : data.entries)
        for (auto& pair : entry.materials)
            if (entry.mesh && pair.second) (void)entry.mesh->SetupMaterials(pair.second, 1);  // kinds without shaders of their own keep the material's
}

// Materials, meshes, shaders, then the animation of the defining record; stops at the first failure.
bool PrecacheState(StateRenderData& data, const EntityStateFacts& facts) {
    // Data without entries gives n = 0, so the material and mesh loops do nothing and only the
    // animation is loaded. The inherited case of FindOrBuildStateRenderData uses this to fill the
    // defining slot.
    const size_t n = std::min(data.entries.size(), facts.lods.size());
    for (size_t i = 0; i < n; ++i) {
        StateRenderData::Entry& entry = data.entries[i];
        const auto& records = facts.lods[i].materials;
        // Sized up front with null materials, so each record keeps its index and a failure midway
        // leaves no pair uninitialised.
        entry.materials.assign(records.size(), {QAR::StrID(), nullptr});
        for (size_t m = 0; m < records.size(); ++m) {
            entry.materials[m].first = records[m].first;
            if (!LoadMaterial(records[m].second, entry.materials[m].second, facts.texturePriority)) return false;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        // A level without a file is not a failure; its mesh stays null.
        if (facts.lods[i].file.empty()) continue;
        if (!LoadStateMesh(facts.lods[i].file.c_str(), data.entries[i].mesh, CopiesOf(data.entries[i]), facts.isDefault))
            return false;
    }
    SetupShaders(data);
    if (!facts.animFile.empty()) {
        // Only the first entry's mesh takes part in loading and checking the animation. It is null
        // when there are no entries, and LoadStateAnimation then skips the compatibility check.
        IMesh* first = data.entries.empty() ? nullptr : data.entries[0].mesh.Get();
        if (!LoadStateAnimation(first, data.anim, facts.animFile.c_str())) return false;
    }
    return true;
}

// The entries are made here with distance and tag but no mesh or material. PrecacheState fills no
// more entries than it finds, so this sizing decides how many levels get loaded.
StateRenderData* NewOwnData(const EntityStateFacts& facts) {
    auto* data = new StateRenderData;
    data->entries.resize(facts.lods.size());
    for (size_t i = 0; i < facts.lods.size(); ++i) {
        data->entries[i].distance = facts.lods[i].distance;
        data->entries[i].tag = facts.lods[i].tag;
    }
    data->count = int32_t(data->entries.size());
    return data;
}

// Stores data in the slot; a slot that refuses it leaves it to be deleted here.
void Store(IEntityRenderStates& world, const VYK::Entity* entity, int32_t state, bool own, StateRenderData* data) {
    // After this call the pointer may already be deleted, so callers read the slot again instead
    // of going on with it. Null data is allowed and is how a slot is emptied.
    if (!world.SetStateRenderSlot(entity, state, own, data)) delete data;
}

StateRenderData* SlotData(IEntityRenderStates& world, const VYK::Entity* entity, int32_t state, bool own) {
    // Null for an empty slot and also for a slot holding another type, so callers treat both as
    // not built.
    return dynamic_cast<StateRenderData*>(world.GetStateRenderSlot(entity, state, own));
}

}  // namespace

void SetStateMeshLoader(const char* extension, StateMeshLoader loader) {
    FileKind& kind = Kinds()[Lower(extension)];
    // Only the mesh half of the record changes; an animation loader under the same extension
    // stays. A null loader leaves the extension known, and its loads then fail without a message.
    kind.mesh = loader;
    kind.knownMesh = true;
}

void SetStateAnimLoader(const char* extension, StateAnimLoader loader) {
    FileKind& kind = Kinds()[Lower(extension)];
    kind.anim = loader;
    kind.knownAnim = true;
}

// Clears the table first, so loaders installed since are dropped, including added extensions and
// those for "gr2".
void ResetStateFileLoaders() { FillBuiltIns(); }

// Only the pointer is kept. The manager must outlive its use here or be replaced with null first.
void SetStateMaterialManager(IMaterialManager* manager) { g_stateMaterials = manager; }

bool LoadStateMesh(const char* file, QAR::RCPtr<IMesh>& mesh, int32_t copies, bool isDefaultState) {
    const char* extension = ExtensionOf(file);
    if (!extension) {
        QAR::Cat::EntityPrecacheDbg.Error("Entity '%s': mesh file '%s' for state '%s' has no extension!", t_names.entity,
                                          file ? file : "", t_names.state);
        return false;
    }
    auto it = Kinds().find(Lower(extension));
    if (it == Kinds().end() || !it->second.knownMesh) {
        QAR::Cat::EntityPrecacheDbg.Error("Entity '%s': mesh file '%s' for state '%s' has unknown extension!",
                                          t_names.entity, file, t_names.state);
        return false;
    }
    // The kind is known but nothing is installed to load it, so this fails without a message.
    if (!it->second.mesh) return false;
    // GetStateRenderData already holds this lock when it gets here, so the same thread takes it
    // twice and the lock must be re-entrant.
    QAR::ScopedLock hold(GetMeshResourceLock());
    // Only the default state gets several copies; any other state's mesh is loaded with one,
    // whatever count was passed.
    mesh = it->second.mesh(file, isDefaultState ? copies : 1);
    return bool(mesh);
}

bool LoadStateAnimation(IMesh* mesh, QAR::RCPtr<IRenderAnim>& anim, const char* file) {
    // Cleared before any check, so an early failure never leaves the previous animation in place.
    anim = nullptr;
    const char* extension = ExtensionOf(file);
    if (!extension) {
        QAR::Cat::EntityPrecacheDbg.Error("Entity '%s': animation name '%s' for state '%s' has no extention!",
                                          t_names.entity, file ? file : "", t_names.state);
        return false;
    }
    const std::string kind = Lower(extension);
    auto it = Kinds().find(kind);
    if (it == Kinds().end() || !it->second.knownAnim) {
        QAR::Cat::EntityPrecacheDbg.Error("Entity '%s': animation file '%s' for state '%s' has unknown extension!",
                                          t_names.entity, file, t_names.state);
        return false;
    }
    // Vertex animations only move vertex meshes: any other mesh keeps no animation.
    if (kind == "vanm" && (!mesh || mesh->GetType() != MeshKind::Vertex)) return true;
    if (!it->second.anim) return false;
    {
        QAR::ScopedLock hold(GetMeshResourceLock());
        anim = it->second.anim(file, mesh);
    }
    if (!anim) return false;
    if (mesh && !anim->IsCompatible(mesh)) {
        QAR::Cat::EntityPrecacheDbg.Error("Entity '%s': animation '%s' don't match its mesh!", t_names.entity, file);
        anim = nullptr;
        return false;
    }
    return true;
}

// The returned data belongs to whoever called: it goes into a slot through Store or into
// refusedStandIn. Failed loads are ignored on purpose, so the result is never null and always has
// one entry, marked as error.
StateRenderData* CreateErrorStateRenderData(bool staticKind) {
    auto* data = new StateRenderData;
    data->entries.resize(1);
    data->count = 1;
    StateRenderData::Entry& entry = data->entries[0];
    const char* meshFile = staticKind ? ErrorStateFiles::kStaticMesh : ErrorStateFiles::kAnimatedMesh;
    const char* materialFile = staticKind ? ErrorStateFiles::kStaticMaterial : ErrorStateFiles::kAnimatedMaterial;
    // The error files may be missing too: the data then draws nothing, and says so once per state.
    (void)LoadStateMesh(meshFile, entry.mesh, 1, false);
    Material* material = nullptr;
    (void)LoadMaterial(materialFile, material, 1000);  // a missing error material leaves the pair empty
    entry.materials.emplace_back(QAR::StrID(), material);
    SetupShaders(*data);
    if (!staticKind) (void)LoadStateAnimation(entry.mesh.Get(), data->anim, ErrorStateFiles::kAnimation);  // none: drawn unposed
    data->isError = true;
    return data;
}

void CollectEntityProperties() {
    IEntityRenderStates* world = GetEntityRenderStates();
    IScriptReader* reader = GetScriptReader();
    if (!world || !reader) return;
    reader->EnumClasses([world](const ScriptClassInfo& info) {
        if (!info.entity) return;
        // A priority of -1 is passed on as 1000; other values, 0 included, go through unchanged.
        world->SetEntityTextureProperties(info.entity, info.dynamicTexture,
                                          info.dtmPriority == -1 ? 1000 : info.dtmPriority);
    });
}

// One refused level, or a refused animation, is enough to count the whole state as refused.
bool IsRefusedOnDevice(const StateRenderData& data) {
    for (const StateRenderData::Entry& entry : data.entries)
        if (entry.mesh && entry.mesh->HasFailedUpload()) return true;
    return data.anim && data.anim->HasFailedUpload();
}

namespace {

// The state's data as found in its slots or built now (GetStateRenderData's steps 2 to 9); the
// caller holds the mesh-resource lock.
StateRenderData* FindOrBuildStateRenderData(IEntityRenderStates& world, const VYK::Entity* entity, int32_t state,
                                            bool report, const EntityStateFacts& facts) {
    StateRenderData* own = SlotData(world, entity, state, true);
    StateRenderData* defining = SlotData(world, entity, state, false);
    if (own && defining) {
        // The slots hold the same object, or the defining one holds error data meant for
        // inheritors. Returning it here keeps the state on its error data even when its own slot
        // holds meshes that loaded well.
        if (own == defining || defining->errorForInheritor) return defining;
        // The animation follows the defining record, so it is copied again on each call and a
        // change there reaches data built earlier.
        own->anim = defining->anim;
        return own;
    }

    const BuildNames kept = t_names;
    t_names = BuildNames{facts.entityName.c_str(), facts.stateName.c_str()};
    bool failed = false;
    if (!own) {
        own = NewOwnData(facts);
        if (!PrecacheState(*own, facts)) {
            delete own;
            own = nullptr;
            failed = true;
        }
        Store(world, entity, state, true, own);
        // Read back because Store may have deleted the data if the slot refused it; own is then
        // whatever the slot really holds.
        own = SlotData(world, entity, state, true);
        if (!facts.inherited) defining = own;
    }
    if (facts.inherited && !defining) {
        // Made without entries, so PrecacheState loads just the animation into it. If the state's
        // own data has failed already, the load is skipped and the error data below takes the
        // slot.
        auto* made = new StateRenderData;
        if (!failed && !PrecacheState(*made, facts)) {
            delete made;
            made = nullptr;
        }
        Store(world, entity, state, false, made);
        defining = SlotData(world, entity, state, false);
        if (own && defining)
            own->anim = defining->anim;
        else
            failed = true;
    }

    bool bad = false;
    if (own && !own->entries.empty() && own->entries[0].mesh && !own->entries[0].mesh->IsStatic()) {
        // An animated mesh needs an animation, from its own data or from the defining record.
        // State names starting with "_" are exempt: "_idle" passes without one, while "idle" is
        // turned into error data.
        const bool animated = (!facts.inherited && own->anim) || (defining && defining->anim);
        if (!animated && facts.stateName.compare(0, 1, "_") != 0) {
            bad = true;
            if (report)
                QAR::Cat::Debug.Error("State '%s'/'%s' has no animation and use animated mesh - %sINHERITED!",
                                      facts.entityName.c_str(), facts.stateName.c_str(), facts.inherited ? "" : "NOT ");
        }
    }

    StateRenderData* result = own;
    if (failed || bad) {
        // The static error kind is chosen only when the state names no animation file and its mesh
        // wasn't found to lack one. A failed state with an animation file, or an animated mesh
        // without animation, gets the animated kind.
        StateRenderData* error = CreateErrorStateRenderData(!(bad || !facts.animFile.empty()));
        error->isError = true;
        if (facts.inherited) {
            // This mark makes later calls return the error data from the defining slot instead of
            // refreshing the state's own data.
            error->errorForInheritor = true;
            Store(world, entity, state, false, error);
            result = SlotData(world, entity, state, false);
        } else {
            Store(world, entity, state, true, error);
            result = SlotData(world, entity, state, true);
        }
    } else if (own && !own->entries.empty() && (!own->entries[0].mesh || own->entries[0].mesh->IsStatic()) &&
               (own->anim || (defining && defining->anim))) {
        if (report && QAR::Cat::EntityPrecacheDbg.IsEnabled())
            QAR::Cat::EntityPrecacheDbg.Printf("State '%s'/'%s' has static mesh AND animation!!!\n",
                                               facts.entityName.c_str(), facts.stateName.c_str());
        // Cleared in both places, since the next call copies the defining animation into own and
        // would bring it back. A first entry without a mesh is treated like a static one.
        own->anim = nullptr;
        if (defining) defining->anim = nullptr;
    }
    t_names = kept;
    return result;
}

// The error data given in place of data the device refused, made once and kept with it.
StateRenderData* StandInIfRefused(StateRenderData* data, const EntityStateFacts& facts) {
    if (!data || data->isError || !IsRefusedOnDevice(*data)) return data;
    if (!data->refusedStandIn) data->refusedStandIn.reset(CreateErrorStateRenderData(facts.animFile.empty()));
    return data->refusedStandIn.get();
}

}  // namespace

StateRenderData* GetStateRenderData(const VYK::Entity* entity, int32_t state, bool report) {
    IEntityRenderStates* world = GetEntityRenderStates();
    if (!world || !entity) return nullptr;
    EntityStateFacts facts;
    if (!world->DescribeEntityState(entity, state, facts)) return nullptr;
    static std::atomic<bool> collected{false};
    // The plain load keeps later calls cheap, and the exchange lets one caller through to collect.
    // Without a script reader the flag stays clear, so a later call tries again.
    if (!collected.load(std::memory_order_acquire) && GetScriptReader() && !collected.exchange(true)) {
        CollectEntityProperties();
        if (!world->DescribeEntityState(entity, state, facts)) return nullptr;  // with the collected values
    }
    // Held over the slot lookups, the build and the refusal check, so two threads can't build the
    // same state at once.
    QAR::ScopedLock hold(GetMeshResourceLock());
    return StandInIfRefused(FindOrBuildStateRenderData(*world, entity, state, report, facts), facts);
}

void BuildAllStateRenderData() {
    IEntityRenderStates* world = GetEntityRenderStates();
    if (!world) return;
    world->ForEachEntityState([](const VYK::Entity* entity, int32_t state) {
        (void)GetStateRenderData(entity, state, true);  // failures turn into error data, logged by the build
    });
}

namespace {

// A run-time file already in memory: in the binary pack or in the cache, looked up without loading.
bool GrannyMeshInMemory(const std::string& file) {
    // A level with no file name has no extension and counts as not in memory, so its state is left
    // for first use. The comparison ignores case, so "GR2" matches too.
    const char* extension = ExtensionOf(file.c_str());
    if (!extension || strcasecmp(extension, "gr2") != 0) return false;
    QAR::RCPtr<IMesh> mesh;
    if (GrannyBinaryPack::FindMesh(file.c_str(), mesh)) return true;
    const GrannyMeshCache* cache = GetGrannyMeshCache();
    return cache && cache->Contains(file.c_str());
}

bool GrannyAnimInMemory(const std::string& file) {
    QAR::RCPtr<IRenderAnim> anim;
    // The reference found is dropped on return; the lookup only answers whether the file is there.
    if (GrannyBinaryPack::FindAnim(file.c_str(), anim)) return true;
    const GrannyAnimCache* cache = GetGrannyAnimCache();
    return cache && cache->Contains(file.c_str());
}

}  // namespace

void PrecacheAllLoadData() {
    QAR_PROFILE_SCOPE("Entity :: PrecacheAllLoadData");
    IEntityRenderStates* world = GetEntityRenderStates();
    if (!world) return;
    world->ForEachEntityState([world](const VYK::Entity* entity, int32_t state) {
        // Only the defining slot is asked, and whatever it holds, error data included, counts as
        // built.
        if (world->GetStateRenderSlot(entity, state, false)) return;  // built already
        EntityStateFacts facts;
        if (!world->DescribeEntityState(entity, state, facts)) return;
        // Any other kind of file, or one still on disk, waits for its state's first use.
        for (const EntityLodFacts& lod : facts.lods)
            if (!GrannyMeshInMemory(lod.file)) return;
        if (!facts.animFile.empty() && !GrannyAnimInMemory(facts.animFile)) return;
        (void)GetStateRenderData(entity, state, true);  // failures turn into error data, logged by the build
    });
}

bool HasErrorRenderData(int32_t state, const VYK::Entity* entity) {
    const StateRenderData* data = GetStateRenderData(entity, state, false);
    return data && data->isError;
}

void ReleaseStateRenderData(const VYK::Entity* entity, int32_t state, bool releaseFiles) {
    IEntityRenderStates* world = GetEntityRenderStates();
    if (!world || !entity) return;
    QAR::ScopedLock hold(GetMeshResourceLock());
    // Releases through the defining slot only and leaves the state's own slot untouched. Holding
    // the lock keeps a load from running between releasing the files and emptying the slot.
    StateRenderData* data = SlotData(*world, entity, state, false);
    if (!data) return;
    if (releaseFiles) {
        // The shared release calls take a mesh and an animation together. These empty references
        // fill the unused half, so meshes and the animation can be released separately, each by
        // its own kind.
        QAR::RCPtr<IMesh> noMesh;
        QAR::RCPtr<IRenderAnim> noAnim;
        for (StateRenderData::Entry& entry : data->entries) {
            const int32_t kind = entry.mesh ? entry.mesh->GetType() : 0;
            if (kind == MeshKind::Static) ReleaseStaticMesh(entry.mesh);
            else if (kind == MeshKind::Skin) ReleaseSkinResources(entry.mesh, noAnim);
            else if (kind == MeshKind::Vertex) ReleaseVertexResources(entry.mesh, noAnim);
            else if (kind == MeshKind::Granny) ReleaseGrannyResources(entry.mesh, noAnim);
        }
        const int32_t animKind = data->anim ? data->anim->GetType() : 0;
        if (animKind == MeshKind::Skin) ReleaseSkinResources(noMesh, data->anim);
        else if (animKind == MeshKind::Vertex) ReleaseVertexResources(noMesh, data->anim);
        else if (animKind == MeshKind::Granny) ReleaseGrannyResources(noMesh, data->anim);
    }
    Store(*world, entity, state, false, nullptr);
}

void CollectAndReleaseStateRenderData(const VYK::Entity* entity, int32_t state, bool releaseFiles) {
    // The collection runs before the release and before its lock is taken. Without a collector the
    // data is still released.
    if (RenderObjGC* gc = GetRenderObjGC()) gc->CollectAll();
    ReleaseStateRenderData(entity, state, releaseFiles);
}

}  // namespace ZQ
