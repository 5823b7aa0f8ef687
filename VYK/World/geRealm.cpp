// A realm: its files, its terrain refresh with held pass edits, and its persistence.
#include "VYK/World/geRealm.h"

#include "VYK/World/collSurfaces.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "QAR/crDebug.h"
#include "QAR/crProfile.h"
#include "QAR/fsFileSystem.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geGrassObjects.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geRoadSystem.h"

namespace VYK {

namespace {

QAR::DebugCategory g_realmLog("realm", 1);

RealmServices g_services;
// Touched only by the logic thread under the game lock.
bool g_loadingGame = false;

const char kRealmErrorText[] = "Realm Error";

// The creator for savegames: the empty state a stream reads into.
QAR::IPersistent* CreateEmptyRealm() {
    auto* realm = new Realm();
    realm->InitEmpty();
    return realm;
}
const bool g_registerRealm = (QAR::GetPersistFactory()->RegisterPlain(Realm::kClassID, &CreateEmptyRealm), true);

// A folder text read from a stream is a path: anything longer is a damaged stream.
constexpr uint32_t kMaxFolderLength = 4096;

// An owned part as a plain object reference: a part this build does not make is a null reference
// on both sides. What is read is kept even when the read failed half way, so the realm's
// destructor releases it. The realm owns its parts, so a reference back to an object read before
// (owned by someone else, or the realm itself) is a damaged stream, never a second owner; except
// that a pathfinder comes before its slot when a walking unit's path in the map named it first:
// nothing else owns a pathfinder, so such one is taken over unless another slot holds it already.
template <class T>
QAR::ErrorCat PersistPart(QAR::IPersistStream* stream, std::unique_ptr<T>& part,
                          std::initializer_list<const IPathfinder*> pathfinderSlots = {}, bool pathfinder = false) {
    if (stream->IsWriting()) {
        T* p = part.get();
        return QAR::PersistObjectAs(stream, p);
    }
    auto* reader = dynamic_cast<QAR::CStreamPSRead*>(stream);
    const uint32_t first = reader ? reader->GetObjectCount() : 0;
    T* read = nullptr;
    const QAR::ErrorCat err = QAR::PersistObjectAs(stream, read);
    if (read && reader && reader->GetObjectAt(first) != static_cast<QAR::IPersistent*>(read)) {
        bool held = !pathfinder;
        for (const IPathfinder* slot : pathfinderSlots) held = held || slot == static_cast<const void*>(read);
        if (held) return QAR::RaiseError(QAR::Err::PersistError, "realm part read as a reference to an earlier object");
    }
    part.reset(read);
    return err;
}

// Publishes the realm's road system while its map is read, so roads made by the read find it.
class PublishRoads {
public:
    explicit PublishRoads(IRoadSystem* roads) { SetPublishedRoadSystem(roads); }
    ~PublishRoads() { SetPublishedRoadSystem(nullptr); }
    PublishRoads(const PublishRoads&) = delete;
    PublishRoads& operator=(const PublishRoads&) = delete;
};

IWalkableSurfaces* Walkable() { return g_services.walkableSurfaces ? g_services.walkableSurfaces() : nullptr; }

}  // namespace

void ReapplySurfaces::Add(int32_t order, void* object) {
    for (Group& group : m_groups) {
        if (group.order == order) {
            group.objects.push_back(object);
            return;
        }
    }
    m_groups.push_back(Group{order, {object}});
}

void ReapplySurfaces::SortOrders() {
    if (m_sorted.size() == m_groups.size()) return;  // built once
    m_sorted.clear();
    for (const Group& group : m_groups) m_sorted.push_back(&group);
    std::sort(m_sorted.begin(), m_sorted.end(), [](const Group* a, const Group* b) { return a->order < b->order; });
}

void SetRealmServices(const RealmServices& services) { g_services = services; }
const RealmServices& GetRealmServices() { return g_services; }

std::string FindFileByExtension(const std::vector<std::string>& names, const char* extension) {
    for (const std::string& name : names) {
        const size_t dot = name.find('.');
        if (dot != std::string::npos && name.compare(dot, std::string::npos, extension) == 0) return name;
    }
    return std::string();
}

std::vector<std::string> ListRealmFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::string path = folder;
    if (!path.empty() && path.back() == '/') path.pop_back();
    QAR::RCPtr<QAR::FS::IEnum> e;
    QAR::ErrorCat err = QAR::FSEnum(e, path.c_str());
    while (!err && e->IsValid()) {
        if (!(e->GetAttributes() & QAR::FS::faDirectory)) names.emplace_back(e->GetName());
        err = e->Next();
    }
    if (err) {
        const char* text = QAR::FindThreadErrorSlot();
        QAR_LOG_ERROR(g_realmLog, "%s", text ? text : err.Text());
        names.clear();
    }
    return names;
}

QAR::ErrorCat ReportRealmError(const char* message, const std::string& folder) {
    QAR_LOG(g_realmLog, "(%d) : %s", 0, message);
    if (folder.empty()) return QAR::RaiseError(RealmError);
    return QAR::RaiseError(RealmError, "%s (%s)", message, folder.c_str());
}

const char* const RealmError = kRealmErrorText;

bool IsLoadingGame() { return g_loadingGame; }

LoadingGameScope::LoadingGameScope() : m_previous(g_loadingGame) { g_loadingGame = true; }
LoadingGameScope::~LoadingGameScope() { g_loadingGame = m_previous; }

Realm::Realm() = default;

void Realm::InitEmpty() {
    // With passability switched off every refresh stays held, for a loaded realm as for a new one.
    m_passEditsSuspended = Vars::config_NoPassability.Get() != 0;
}

Realm::Realm(const char* folder) {
    m_diplomacy = std::make_unique<Diplomacy>();
    {
        QAR::ScopedTimer timer("CreateRealm");
        // A realm that fails to load is still whole enough to be deleted; without terrain its box is
        // empty and the refresh below holds nothing. Its maker asks LoadError: a world without its
        // terrain would start without its objects, and save and load them as nothing.
        m_loadError = LoadXmlData(folder);  // reported to the log and the error slot already
    }
    m_passEditsSuspended = true;
    RefreshTerrainRegion(GetTerrainBox(), RefreshKind::All);
}

Realm::~Realm() {
    // Shutting down from the first step: what runs while the parts go (the surfaces' release,
    // objects leaving the map) sees it.
    m_shuttingDown = true;
    if (IWalkableSurfaces* walkable = Walkable()) walkable->Done(this);
    m_passEditsSuspended = true;
    // The map goes before the road system its roads leave and before the pathfinders that the
    // paths of its units belong to; the destination-lock pathfinder goes before the A* one it uses.
    m_sceneParams.reset();
    m_map.reset();
    m_roadSystem.reset();
    m_terrain.reset();
    m_straightLinePF.reset();
    m_destlockPF.reset();
    m_astarPF.reset();
    m_pathfindConfig.reset();
    m_diplomacy.reset();
}

TerrainModel* Realm::GetTerrainModel() {
    // The pathfinders read the grid model; until the terrain model serves the realm's interface
    // itself, a realm whose terrain is something else has none for them.
    return dynamic_cast<TerrainModel*>(m_terrain.get());
}

void Realm::CreatePathfindConfig() {
    m_pathfindConfig = std::make_unique<PathfindConfig>();
    m_pathfindConfig->Read();
    m_pathfindConfig->terrain = GetTerrainModel();
}

QAR::ErrorCat Realm::LoadXmlData(const char* folder) {
    QAR::ScopedTimer timer("Realm :: LoadXmlData");
    m_folder = folder ? folder : "";
    if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';

    const std::vector<std::string> names = ListRealmFolder(m_folder);
    auto file = [&](const char* extension) {
        const std::string name = FindFileByExtension(names, extension);
        return name.empty() ? name : m_folder + name;
    };
    TerrainFiles files;
    files.heightmap = file(".terrain");
    if (files.heightmap.empty()) return ReportRealmError("Missing realm-heightmap file.", m_folder);
    files.visibleHeightmap = file(".visible.terrain");
    if (files.visibleHeightmap.empty()) {
        QAR_LOG(g_realmLog, "(%d) : %s", 0, "Missing realm-visible-heightmap file.");
        files.visibleHeightmap = files.heightmap;
    }
    files.typeMap = file(".type");
    if (files.typeMap.empty()) return ReportRealmError("Missing realm-typemap files.", m_folder);
    files.gridLand = file(".grid.land");
    files.gridWater = file(".grid.watr");
    files.gridGate = file(".grid.gate");
    files.gridRoad = file(".grid.road");
    files.forcedPassable = file(".forced.passable");
    files.forcedImpassable = file(".forced.impassable");
    if (files.gridLand.empty() || files.gridWater.empty() || files.gridGate.empty() || files.gridRoad.empty())
        (void)ReportRealmError("Missing one of the realm grid files.");  // reported; loading goes on
    files.water = file(".water");

    if (g_services.createTerrain) m_terrain.reset(g_services.createTerrain());
    if (m_terrain) (void)m_terrain->LoadFiles(files);  // the terrain reports its own failures; the realm loads on
    if (g_services.createMap) {
        const QAR::Box box = GetTerrainBox();
        m_map.reset(g_services.createMap(QAR::Point{box.max.x, box.max.y, QAR::NoZ},
                                         Vars::config_MapSlotReserveSize.Get()));
    }
    if (g_services.createRoadSystem) m_roadSystem.reset(g_services.createRoadSystem());
    if (g_services.createSceneParams) m_sceneParams.reset(g_services.createSceneParams());
    if (IWalkableSurfaces* walkable = Walkable()) walkable->Init(this);
    CreatePathfindConfig();
    if (g_services.createStraightLinePF) m_straightLinePF.reset(g_services.createStraightLinePF(this));
    if (g_services.createAStarPF) m_astarPF.reset(g_services.createAStarPF(this));
    if (g_services.createDestlockPF && m_astarPF) m_destlockPF.reset(g_services.createDestlockPF(m_astarPF.get()));
    return nullptr;
}

QAR::Box Realm::GetTerrainBox() {
    if (!m_terrain) return QAR::Box();
    return QAR::Box{QAR::Point{0, 0, QAR::NoZ}, QAR::Point{m_terrain->GetWidth(), m_terrain->GetHeight(), QAR::NoZ}};
}

std::string Realm::GetFilesName() {
    const std::string name = FindFileByExtension(ListRealmFolder(m_folder), ".terrain");
    return name.substr(0, name.find('.'));
}

void Realm::ResetPending() {
    m_pendingBox = QAR::Box();
    m_pendingKinds = 0;
}

void Realm::SuspendPassEdits(bool* previous) {
    if (previous) *previous = m_passEditsSuspended;
    m_passEditsSuspended = true;
}

void Realm::ResumePassEdits(const bool* saved) {
    if (Vars::config_NoPassability.Get() != 0) return;
    m_passEditsSuspended = saved ? *saved : false;
    if (m_passEditsSuspended) return;
    const QAR::Box box = m_pendingBox;
    const uint32_t kinds = m_pendingKinds;
    ResetPending();
    RefreshTerrainRegion(box, kinds);
}

void Realm::UnpackMapGrass(const QAR::Box& box) { VYK::UnpackMapGrass(GetTerrainModel(), GetMap(), box); }
void Realm::PackMapGrass(const QAR::Box& box) { VYK::PackMapGrass(GetTerrainModel(), GetMap(), box); }

void Realm::InvalidateGroundHeights(const QAR::Box& box) {
    // Packed grass has no objects to flag: it is unpacked over the box and packed again after.
    UnpackMapGrass(box);
    InvalidateObjectGroundHeights(GetMap(), box);
    PackMapGrass(box);
}

void Realm::RefreshTerrainRegion(const QAR::Box& box, uint32_t kinds) {
    if (box.IsEmpty() || kinds == 0) return;
    if (m_passEditsSuspended) {
        m_pendingBox |= box;
        m_pendingKinds |= kinds;
        return;
    }
    if (GetTerrainBox().IsEmpty()) return;  // a realm that failed to load has nothing to refresh
    Flush(box, kinds);
}

void Realm::Flush(const QAR::Box& box, uint32_t kinds) {
    const int32_t reach = g_services.maxSurfaceReach ? g_services.maxSurfaceReach() : 0;
    const QAR::Box enumBox{QAR::Point{box.min.x - reach, box.min.y - reach, QAR::NoZ},
                           QAR::Point{box.max.x + reach, box.max.y + reach, QAR::NoZ}};
    m_terrain->SetUpdateArea(box);
    if (kinds & RefreshKind::Walk) {
        if (IWalkableSurfaces* walkable = Walkable()) {
            walkable->Invalidate(box);
            walkable->Update();
        }
        kinds &= ~RefreshKind::Walk;
    }
    if (kinds & RefreshKind::Passability) {
        m_terrain->RebuildPassability(box);
        kinds |= RefreshKind::Passability;
    }
    ReapplySurfaces reapply;
    if (g_services.gatherSurfaces) g_services.gatherSurfaces(m_map.get(), enumBox, box, reapply);
    const uint32_t applyKinds = kinds & ~RefreshKind::Walk;
    if (g_services.applySurfaces)
        reapply.Apply([applyKinds](void* object) { g_services.applySurfaces(object, applyKinds); });
    if (kinds & RefreshKind::Passability) {
        m_terrain->InvalidatePassability(box);
        if (m_astarPF) m_astarPF->InvalidateBox(box);
        if (m_straightLinePF) m_straightLinePF->InvalidateBox(box);
    }
    m_terrain->ResetUpdateArea();
}

QAR::ErrorCat Realm::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(stream->Section("Realm"));
    const bool reading = !stream->IsWriting();
    if (reading) {
        m_terrain.reset(g_services.createTerrain ? g_services.createTerrain() : nullptr);
        m_roadSystem.reset(g_services.createRoadSystem ? g_services.createRoadSystem() : nullptr);
        CreatePathfindConfig();
    }
    QAR_CHECK(PersistParts(stream));
    if (reading) {
        if (m_terrain) m_terrain->InvalidateHeights(GetTerrainBox());
        if (IWalkableSurfaces* walkable = Walkable()) walkable->Init(this);
    }
    return nullptr;
}

QAR::ErrorCat Realm::PersistParts(QAR::IPersistStream* stream) {
    if (m_terrain) {
        if (const QAR::ErrorCat err = m_terrain->Persist(stream)) {
            QAR::AppendErrorDetail(", in the terrain");  // a savegame's failure names its section
            return err;
        }
    } else if (stream->IsWriting() && g_services.createTerrain) {
        // A realm whose terrain files were missing has no model, but the reading realm always
        // makes one: an empty model is written in its place.
        const std::unique_ptr<ITerrainModel> empty(g_services.createTerrain());
        if (empty) QAR_CHECK(empty->Persist(stream));
    }
    {
        PublishRoads roads(m_roadSystem.get());
        QAR_CHECK(PersistPart(stream, m_map));
    }
    QAR_CHECK(QAR::PersistString(stream, m_folder, kMaxFolderLength, "realm folder"));
    QAR_CHECK(stream->Persist(m_passEditsSuspended));
    QAR_CHECK(PersistPart(stream, m_straightLinePF, {}, true));
    QAR_CHECK(PersistPart(stream, m_astarPF, {m_straightLinePF.get()}, true));
    QAR_CHECK(PersistPart(stream, m_destlockPF, {m_straightLinePF.get(), m_astarPF.get()}, true));
    QAR_CHECK(PersistPart(stream, m_sceneParams));
    return PersistPart(stream, m_diplomacy);
}

// ---- the game objects' view ----------------------------------------------------------------------

bool Realm::ObjectView::SuspendPassEdits() {
    bool previous = false;
    m_realm->SuspendPassEdits(&previous);
    return previous;
}

void Realm::ObjectView::RefreshObjectArea(GameObject* object, int32_t kinds) {
    if (object) VYK::RefreshObjectArea(*m_realm, *object, uint32_t(kinds));
}

int32_t Realm::ObjectView::SampleTerrainHeight(const QAR::Point& p) {
    const TerrainModel* terrain = m_realm->GetTerrainModel();
    return terrain && terrain->HasLayers() ? VYK::SampleTerrainHeight(*terrain, p.x, p.y) : QAR::NoZ;
}

int32_t Realm::ObjectView::SampleWalkableHeight(const QAR::Point& p) {
    IWalkableSurfaces* walkable = Walkable();
    return walkable ? walkable->GetHeight(m_realm, p.x, p.y) : INT32_MIN;
}

int32_t Realm::ObjectView::SampleSurfaceHeight(const QAR::Point& p) {
    const TerrainModel* terrain = m_realm->GetTerrainModel();
    if (!terrain || !terrain->HasLayers()) return QAR::NoZ;
    return std::max<int32_t>(VYK::SampleTerrainHeight(*terrain, p.x, p.y), SampleWaterHeight(*terrain, p.x, p.y));
}

}  // namespace VYK
