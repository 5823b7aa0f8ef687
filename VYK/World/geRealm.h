// A realm: one loaded world. It holds the folder it came from, the terrain model, the object map,
// the road system, the scene parameters, the three pathfinders with their configuration and the
// diplomacy between players, and it is where every change of terrain types, passability or
// walkable surfaces ends: RefreshTerrainRegion, which can be held back while many edits accumulate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QAR/crPersist.h"
#include "QAR/crPoint.h"
#include "VYK/Map/mapWalkable.h"
#include "VYK/Map/trTerrainInterface.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/World/geDiplomacy.h"
#include "VYK/World/geObjectWorld.h"

namespace VYK {

class IMap;
class IRoadSystem;
class Realm;

// Surface kinds of a refresh.
namespace RefreshKind {
constexpr uint32_t Walk = 0x4000;
// Gate, block-pass, walk, sail and road: the kinds that change passability.
constexpr uint32_t Passability = 0x1E020;
constexpr uint32_t All = 0xFFFFFFFFu;
}  // namespace RefreshKind

// Objects whose surfaces are painted again after a refresh, grouped by their class's apply order.
// Lower orders are applied first so higher ones paint over them; within an order, visit order.
class ReapplySurfaces {
public:
    void Add(int32_t order, void* object);
    // Calls apply(object) for every gathered object, orders ascending; the groups stay.
    template <class Fn>
    void Apply(Fn&& apply) {
        SortOrders();
        for (const Group* group : m_sorted)
            for (void* object : group->objects) apply(object);
    }
    bool IsEmpty() const { return m_groups.empty(); }

private:
    struct Group {
        int32_t order;
        std::vector<void*> objects;
    };
    void SortOrders();

    std::vector<Group> m_groups;  // in first-seen order
    std::vector<const Group*> m_sorted;
};

// The parts a realm makes and the services it reaches that live in other subsystems. The
// executable's defaults make nothing and reach nothing (a missing part is skipped); tests install
// fakes.
struct RealmServices {
    // A new terrain model, or null.
    ITerrainModel* (*createTerrain)() = nullptr;
    // A new object map of the size whose buckets reserve room for `reserve` entries, or null.
    IMap* (*createMap)(const QAR::Point& size, int32_t reserve) = nullptr;
    IRoadSystem* (*createRoadSystem)() = nullptr;
    // New scene parameters, or null.
    QAR::IPersistent* (*createSceneParams)() = nullptr;
    // The realm's straight-line and A* pathfinders, and the destination-lock pathfinder over the
    // A* one (which it uses but does not own); each may be null.
    IPathfinder* (*createStraightLinePF)(Realm* realm) = nullptr;
    IPathfinder* (*createAStarPF)(Realm* realm) = nullptr;
    IPathfinder* (*createDestlockPF)(IPathfinder* astar) = nullptr;
    // The process-wide walkable surfaces, or null.
    IWalkableSurfaces* (*walkableSurfaces)() = nullptr;
    // Gathers the objects whose surfaces the refresh box needs re-applied, visiting the realm's map
    // (null while it has none) over the enumeration box.
    void (*gatherSurfaces)(IMap* map, const QAR::Box& enumBox, const QAR::Box& refreshBox, ReapplySurfaces& out) =
        nullptr;
    // Paints one gathered object's surfaces of the given kinds.
    void (*applySurfaces)(void* object, uint32_t kinds) = nullptr;
    // The largest surface reach of any entity.
    int32_t (*maxSurfaceReach)() = nullptr;
};
void SetRealmServices(const RealmServices& services);
const RealmServices& GetRealmServices();

// The first non-folder entry of the listing whose name, from its first '.', is exactly the
// extension; "" when none is.
std::string FindFileByExtension(const std::vector<std::string>& names, const char* extension);
// Names of the folder's files (folders left out); a failing listing is logged and gives none.
std::vector<std::string> ListRealmFolder(const std::string& folder);

// "Realm Error".
extern const char* const RealmError;

// Set while a savegame loads. Bulk placements and the scripts' resume of pass edits leave the
// realm's refresh hold set while it is: the load's end refreshes the realm once.
bool IsLoadingGame();
// Sets the loading flag for its life and restores what it found.
class LoadingGameScope {
public:
    LoadingGameScope();
    ~LoadingGameScope();
    LoadingGameScope(const LoadingGameScope&) = delete;
    LoadingGameScope& operator=(const LoadingGameScope&) = delete;

private:
    bool m_previous;
};

// Logs the message to the "realm" category and fails with "Realm Error"; given the realm folder,
// the error's detail is the message and the folder.
QAR::ErrorCat ReportRealmError(const char* message, const std::string& folder = std::string());

class Realm : public QAR::IPersistent, public IPathfindRealm {
public:
    static constexpr uint32_t kClassID = QAR::FourCC("city");

    // Loads the realm from its folder; all refreshes are held until the first ResumePassEdits.
    // A realm whose required files are missing is still made; LoadError says why it is not one.
    explicit Realm(const char* folder);
    // The empty state a savegame reads into: the persist factory's creator calls InitEmpty.
    Realm();
    void InitEmpty();
    ~Realm() override;
    Realm(const Realm&) = delete;
    Realm& operator=(const Realm&) = delete;

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassID; }

    [[nodiscard]] QAR::ErrorCat LoadXmlData(const char* folder);
    // What the folder constructor's load failed with; null when it loaded.
    [[nodiscard]] QAR::ErrorCat LoadError() const { return m_loadError; }

    // (0, 0, NoZ)-(width, height, NoZ); empty without a terrain model.
    QAR::Box GetTerrainBox();
    // Base name of the ".terrain" file; "" when there is none.
    std::string GetFilesName();

    void RefreshTerrainRegion(const QAR::Box& box, uint32_t kinds);
    // After terrain heights changed in the box: objects there without a height of their own sample
    // their ground again.
    void InvalidateGroundHeights(const QAR::Box& box);
    // Stores the previous state into *previous when given, then holds refreshes.
    void SuspendPassEdits(bool* previous = nullptr);
    // Restores the held state (clear without one) and flushes what accumulated once it is clear.
    // Does nothing while config.NoPassability is set.
    void ResumePassEdits(const bool* saved = nullptr);
    bool IsPassEditSuspended() const { return m_passEditsSuspended; }
    bool IsShuttingDown() const { return m_shuttingDown; }

    const std::string& GetFolder() const { return m_folder; }
    // The folder text scripts see; the realm's parts keep what they were loaded from.
    void SetFolder(const std::string& folder) { m_folder = folder; }
    ITerrainModel* GetTerrain() { return m_terrain.get(); }
    IMap* GetMap() override { return m_map.get(); }
    IRoadSystem* GetRoadSystem() { return m_roadSystem.get(); }
    QAR::IPersistent* GetSceneParams() { return m_sceneParams.get(); }
    IPathfinder* GetStraightLinePF() override { return m_straightLinePF.get(); }
    IPathfinder* GetAStarPF() override { return m_astarPF.get(); }
    IPathfinder* GetDestlockPF() override { return m_destlockPF.get(); }
    void UnpackMapGrass(const QAR::Box& box) override;
    void PackMapGrass(const QAR::Box& box) override;
    IDiplomacy* GetDiplomacy() { return m_diplomacy.get(); }
    // The grid model behind the terrain interface, null while the terrain model is not one.
    TerrainModel* GetTerrainModel() override;
    PathfindConfig* GetPathfindConfig() override { return m_pathfindConfig.get(); }
    const QAR::Box& GetPendingBox() const { return m_pendingBox; }
    uint32_t GetPendingKinds() const { return m_pendingKinds; }
    // What game objects reach of the realm; the session installs it while the realm is current.
    IObjectRealm* ObjectRealm() { return &m_objectRealm; }

private:
    // The game objects' view of the realm, a member rather than a base so its pass-edit calls keep
    // their own forms beside the realm's.
    class ObjectView final : public IObjectRealm {
    public:
        explicit ObjectView(Realm* realm) : m_realm(realm) {}
        IMap* GetMap() override { return m_realm->GetMap(); }
        IRoadSystem* GetRoadSystem() override { return m_realm->GetRoadSystem(); }
        bool IsShuttingDown() override { return m_realm->IsShuttingDown(); }
        bool SuspendPassEdits() override;
        void ResumePassEdits(bool saved) override { m_realm->ResumePassEdits(&saved); }
        void RefreshObjectArea(GameObject* object, int32_t kinds) override;
        int32_t SampleTerrainHeight(const QAR::Point& p) override;
        int32_t SampleSurfaceHeight(const QAR::Point& p) override;
        int32_t SampleWalkableHeight(const QAR::Point& p) override;
        QAR::Box GetTerrainBox() override { return m_realm->GetTerrainBox(); }
        IDiplomacy* GetDiplomacy() override { return m_realm->GetDiplomacy(); }

    private:
        Realm* m_realm;
    };

    void ResetPending();
    void Flush(const QAR::Box& box, uint32_t kinds);
    void CreatePathfindConfig();
    [[nodiscard]] QAR::ErrorCat PersistParts(QAR::IPersistStream* stream);

    // First, so it outlives the parts: objects the map deletes may still ask the realm.
    ObjectView m_objectRealm{this};
    // The destructor releases the parts in a fixed order (see there).
    std::string m_folder;
    std::unique_ptr<Diplomacy> m_diplomacy;  // a persisted reference
    std::unique_ptr<PathfindConfig> m_pathfindConfig;
    std::unique_ptr<ITerrainModel> m_terrain;
    std::unique_ptr<IRoadSystem> m_roadSystem;
    std::unique_ptr<IMap> m_map;
    std::unique_ptr<QAR::IPersistent> m_sceneParams;
    std::unique_ptr<IPathfinder> m_astarPF;
    std::unique_ptr<IPathfinder> m_destlockPF;
    std::unique_ptr<IPathfinder> m_straightLinePF;
    QAR::ErrorCat m_loadError;
    bool m_passEditsSuspended = false;
    bool m_shuttingDown = false;
    QAR::Box m_pendingBox;
    uint32_t m_pendingKinds = 0;
};

}  // namespace VYK
