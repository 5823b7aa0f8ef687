// The realm's road system: road records taken and given back as road objects come and go, and the
// road system published while a realm is read.
#include "VYK/World/geRoadSystem.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "VYK/World/geObject.h"

namespace VYK {

QAR::Point IRoadSystem::GetPointAt(const GameObject* road, int32_t t) const {
    (void)road;
    (void)t;
    return kInvalidPos;
}

namespace {

std::atomic<IRoadSystem*> s_published{nullptr};

// The road lock: records are taken and given back under it, as the road renderer's objects will
// read them from the frame threads.
std::recursive_mutex& RoadLock() {
    static std::recursive_mutex lock;
    return lock;
}

class RoadSystem final : public IRoadSystem {
public:
    void AddRoad(GameObject* road) override {
        if (!IsRoad(road)) return;
        std::lock_guard<std::recursive_mutex> guard(RoadLock());
        int32_t index = int32_t(m_records.size());
        if (m_free.empty()) {
            m_records.push_back(road);
        } else {
            index = m_free.back();
            m_free.pop_back();
            m_records[size_t(index)] = road;
        }
        // Index 0 is what a shared extension reads already; any other needs the road's own.
        if (index != 0)
            road->EnsureEx()->m_UserDataEx[0] = index;
        else if (!road->SharesDefaultEx())
            road->Ex()->m_UserDataEx[0] = 0;
    }

    // Roads are linked to their neighbours by the shape rebuild, which is not built yet: a road
    // leaving has no link to cut.
    void RemoveRoad(GameObject*) override {}

    void ReleaseRoad(GameObject* road) override {
        if (!IsRoad(road)) return;
        std::lock_guard<std::recursive_mutex> guard(RoadLock());
        const int32_t index = road->Ex()->m_UserDataEx[0];
        if (index < 0 || size_t(index) >= m_records.size() || m_records[size_t(index)] != road) return;
        m_records[size_t(index)] = nullptr;
        m_free.push_back(index);
    }

    // The shapes are read and linked by the road renderer; until it lands there is nothing to rebuild.
    void Update() override {}

private:
    static bool IsRoad(GameObject* road) { return road && road->GetVisualClass() == kVisualRoad; }

    std::vector<GameObject*> m_records;  // null while free
    std::vector<int32_t> m_free;         // released indices, the last released reused first
};

}  // namespace

IRoadSystem* CreateRoadSystem() { return new RoadSystem(); }

IRoadSystem* GetPublishedRoadSystem() { return s_published.load(std::memory_order_acquire); }
void SetPublishedRoadSystem(IRoadSystem* roads) { s_published.store(roads, std::memory_order_release); }

}  // namespace VYK
