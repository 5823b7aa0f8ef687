// Terrain shaping tests: a realm that hands out a test terrain and object map and records what the
// shaping announces to it.
#pragma once

#include <cstdint>
#include <vector>

#include "VYK/World/bldFlatten.h"

namespace FlattenTest {

class RecordingRealm : public VYK::IFlattenRealm {
public:
    VYK::TerrainModel* GetTerrainModel() override { return terrain; }
    VYK::IMap* GetMap() override { return map; }
    VYK::IRoadSystem* GetRoadSystem() override { return roads; }
    void InvalidateGroundHeights(const QAR::Box& box) override { groundHeights.push_back(box); }
    void RefreshTerrainRegion(const QAR::Box& box, uint32_t kinds) override {
        refreshed.push_back(box);
        refreshKinds.push_back(kinds);
    }

    VYK::TerrainModel* terrain = nullptr;
    VYK::IMap* map = nullptr;
    VYK::IRoadSystem* roads = nullptr;
    std::vector<QAR::Box> groundHeights;
    std::vector<QAR::Box> refreshed;
    std::vector<uint32_t> refreshKinds;
};

// Installs the realm for the scope and leaves the work area unbound after it.
class ScopedRealm {
public:
    explicit ScopedRealm(RecordingRealm& realm) {
        VYK::ResetFlattening();
        VYK::SetFlattenRealmOverride(&realm);
    }
    ~ScopedRealm() {
        VYK::SetFlattenRealmOverride(nullptr);
        VYK::ResetFlattening();
    }
    ScopedRealm(const ScopedRealm&) = delete;
    ScopedRealm& operator=(const ScopedRealm&) = delete;
};

}  // namespace FlattenTest
