// Script tests of the table "terrain": a realm of one terrain model made in the test (its layers
// filled by the test), the pass classes beside it, a renderer terrain that records the requests,
// and the main script state over a temporary folder with the point, box and terrain functions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "luaHostLibTestSupport.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/Nav/pfTerrainRealm.h"
#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaTerrain.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace TerrainScriptTest {

using TerrainRealm = VYK::TerrainOnlyRealm;

// Each request as a line: "rebake", "types", "lod", "baked <file>", "ao <file>", "ao-save",
// "surface <file>", "normal <file>".
class RecordingTerrainRenderer final : public ZQ::ITerrainRequests {
public:
    void RequestRebake() override { calls.push_back("rebake"); }
    void SetTypesChanged() override { calls.push_back("types"); }
    void BuildLOD() override { calls.push_back("lod"); }
    bool LoadBakedTexture(const std::string& file) override { return Record("baked " + file); }
    bool LoadAOTexture(const std::string& file) override { return Record("ao " + file); }
    bool ComputeAndSaveAO() override { return Record("ao-save"); }
    bool SaveBakedSurface(const std::string& file) override { return Record("surface " + file); }
    bool SaveNormalTexture(const std::string& file) override { return Record("normal " + file); }

    std::vector<std::string> calls;

private:
    bool Record(const std::string& call) {
        calls.push_back(call);
        return true;
    }
};

class TerrainScript : public ScriptTest::HostLibState {
protected:
    void SetUp() override {
        HostLibState::SetUp();
        VYK::RegisterPointFunctions(L);
        VYK::RegisterBoxFunctions(L);
        VYK::RegisterTerrainFunctions(L);
        VYK::SetPathfindRealmOverride(&realm);
        ZQ::SetTerrainRequests(&renderer);
        realm.config.classes[0].mode = 1;  // class 0 walks the land pass grid
    }
    void TearDown() override {
        ZQ::SetTerrainRequests(nullptr);
        ZQ::SetBakeTargetFile("");
        VYK::SetPathfindRealmOverride(nullptr);
        HostLibState::TearDown();
    }

    // A map of side x side samples, every terrain and visible height from f(column, row), no water.
    template <class Height>
    void Make(int32_t side, Height f) {
        ASSERT_TRUE(realm.terrain.Allocate(side, side));
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x) SetSample(x, y, uint16_t(f(x, y)));
    }
    void MakeFlat(int32_t side, uint16_t height) {
        Make(side, [height](int32_t, int32_t) { return height; });
    }
    void SetSample(int32_t x, int32_t y, uint16_t v) {
        const size_t k = size_t(y) * size_t(Sizes().w) + size_t(x);
        realm.terrain.GetHeightMap()[k] = v;
        realm.terrain.GetVisibleHeightMap()[k] = v;
    }
    void FillWater(uint16_t level) {
        std::fill_n(realm.terrain.GetWaterMap(), size_t(Sizes().waterX) * size_t(Sizes().waterY), level);
    }
    uint16_t Real(int32_t x, int32_t y) { return realm.terrain.GetHeightMap()[size_t(y) * size_t(Sizes().w) + x]; }
    uint16_t Visible(int32_t x, int32_t y) {
        return realm.terrain.GetVisibleHeightMap()[size_t(y) * size_t(Sizes().w) + x];
    }
    std::vector<uint16_t> RealMap() {
        return {realm.terrain.GetHeightMap(), realm.terrain.GetHeightMap() + size_t(Sizes().w) * size_t(Sizes().h)};
    }
    std::vector<uint16_t> VisibleMap() {
        const uint16_t* v = realm.terrain.GetVisibleHeightMap();
        return {v, v + size_t(Sizes().w) * size_t(Sizes().h)};
    }
    const VYK::TerrainSizes& Sizes() { return realm.terrain.GetSizes(); }

    // The results of a chunk joined by spaces.
    std::string Out(const std::string& code) {
        std::string out;
        for (const std::string& r : Results(code)) out += (out.empty() ? "" : " ") + r;
        return out;
    }

    TerrainRealm realm;
    RecordingTerrainRenderer renderer;
};

}  // namespace TerrainScriptTest
