// Game objects for the navigation tests: a real object map over the pathfinder test realm, object
// pools, a clock, an all-passable terrain of 64 x 64 cells and the classes "Destlock" (efDestlock), "Unit" (a unit of radius 40 at rest)
// and "Rock" (resting, radius set per test). Objects stand where they are made.
#pragma once

#include <memory>
#include <vector>

#include "NavTestRealm.h"
#include "VYK/World/mapMap.h"
#include "VYK/Nav/pfPath.h"
#include "World/geObjectTestSupport.h"

namespace NavTest {

// A pathfinder that answers every request with a CPath over the waypoints it is given (the end
// first) and counts the requests.
class ScriptedPathfinder final : public VYK::IPathfinder {
public:
    explicit ScriptedPathfinder(VYK::IPathfindRealm* realm) : m_realm(realm) {}
    QAR::ErrorCat Persist(QAR::IPersistStream*) override { return nullptr; }
    uint32_t GetClassID() override { return QAR::FourCC("scpf"); }
    std::unique_ptr<VYK::IPath> FindPath(const QAR::Point& start, const QAR::Point* first, const QAR::Point* last,
                                         int32_t a, int32_t b, int32_t c, int32_t k, int32_t e, int32_t f) override {
        ++requests;
        lastStart = start;
        if (!answer) return nullptr;
        std::vector<QAR::Point> list = waypoints;
        if (list.empty() && first != last) list = {*first, start};
        if (startFromRequest && !list.empty()) list.back() = start;
        const int32_t params[6] = {a, b, c, k, e, f};
        return std::make_unique<VYK::CPath>(nullptr, params, std::vector<QAR::Point>(first, last), list, partial);
    }
    void InvalidateBox(const QAR::Box&) override { ++invalidations; }
    VYK::IPathfindRealm* GetRealm() override { return m_realm; }

    // The end first, the start last; none: straight from the start to the first destination.
    std::vector<QAR::Point> waypoints;
    bool partial = false;
    bool answer = true;
    bool startFromRequest = true;  // the last waypoint is where the request starts
    int requests = 0;
    int invalidations = 0;
    QAR::Point lastStart;

private:
    VYK::IPathfindRealm* m_realm;
};

class NavWorld : public ::testing::Test {
protected:
    NavWorld() : m_pools(256, 64) {
        m_objectRealm.map = &map;
        VYK::SetObjectRealm(&m_objectRealm);
        VYK::SetObjectClock(&clock);
        map.Init(QAR::Point{3200, 3200, QAR::NoZ}, 4);
        realm.map = &map;
        realm.Draw(std::vector<std::string>(64, std::string(64, '.')));
        realm.config.classes[0].depth = 100000;
        realm.config.pqInitSize = 5000;
        ObjectTest::MakeClass("Destlock").enumflags = VYK::efDestlock | 1u;
        VYK::StaticClassData& unit = ObjectTest::MakeClass("Unit");
        unit.enumflags = VYK::efUnit | VYK::efResting | 1u;
        unit.radius = 40;
        ObjectTest::MakeClass("Rock").enumflags = VYK::efResting | 1u;
        ObjectTest::MakeClass("Ghost");  // neither a lock nor resting
    }
    ~NavWorld() override {
        // Paths first: a locking path destroys its lock, which the map must still hold.
        for (VYK::GameObject* walker : m_walkers) {
            delete walker->Ex()->m_pPath;
            walker->Ex()->m_pPath = nullptr;
        }
        map.Init(QAR::Point{0, 0, QAR::NoZ}, 0);  // destroys the objects while the pools exist
        VYK::SetObjectRealm(nullptr);
        VYK::SetObjectClock(nullptr);
        VYK::DestroyStaticClassData();
    }

    VYK::GameObject* Make(const char* className, const QAR::Point& pos) {
        VYK::GameObject* object = VYK::CreateGameObject(QAR::StrID(className), pos);
        EXPECT_NE(object, nullptr) << className;
        return object;
    }
    // An object with its own radius (the user radius).
    VYK::GameObject* MakeRound(const char* className, const QAR::Point& pos, int32_t radius) {
        VYK::GameObject* object = Make(className, pos);
        if (!object) return nullptr;
        object->m_UserData = uint32_t(radius);
        object->SetFlags(VYK::gofUserRadius);
        return object;
    }

    // Hands the path to the object (which owns it from then on).
    void GivePath(VYK::GameObject* object, VYK::IPath* path) {
        VYK::GameObjectEx* ex = object->EnsureEx();
        delete ex->m_pPath;
        ex->m_pPath = path;
        m_walkers.push_back(object);
    }

    ObjectTest::TestPools m_pools;
    ObjectTest::FakeRealm m_objectRealm;
    ObjectTest::FakeClock clock;
    VYK::CMap map;
    TestRealm realm;
    std::vector<VYK::GameObject*> m_walkers;
};

inline QAR::Point P(int32_t x, int32_t y, int32_t z = QAR::NoZ) { return QAR::Point{x, y, z}; }

}  // namespace NavTest
