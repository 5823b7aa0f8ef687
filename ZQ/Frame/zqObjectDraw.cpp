// The game render objects' draw services over the shadows and the water.
#include "ZQ/Frame/zqObjectDraw.h"

#include <vector>

#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqShadows.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shadow/reShadowBias.h"
#include "ZQ/Terrain/trWater.h"

namespace ZQ {

namespace {

ObjectDrawBias DrawBiasOf(const ShadowBiasEntry& e) {
    ObjectDrawBias out;
    out.slopeScale[0] = e.sssb;
    out.slopeScale[1] = e.tssb;
    out.depth[0] = e.ssdb;
    out.depth[1] = e.tsdb;
    out.shader[0] = e.ssrb;
    out.shader[1] = e.tsrb;
    out.shadowCull = e.cull;
    return out;
}

// Each thread's copy of the bias table as draws take it, refreshed when the table's generation
// moves on: every visible object asks once a frame, and the table changes seldom.
struct DrawBiasCopy {
    uint64_t generation = 0;  // no table's
    std::vector<ObjectDrawBias> entries;  // never empty once refreshed: an empty table answers a default entry
    void Refresh(const IShadowBias& table) {
        std::vector<ShadowBiasEntry> read;
        generation = table.CopyEntries(read);
        entries.clear();
        for (const ShadowBiasEntry& e : read) entries.push_back(DrawBiasOf(e));
        if (entries.empty()) entries.push_back(DrawBiasOf(ShadowBiasEntry{}));
    }
};
thread_local DrawBiasCopy t_drawBiases;

class ObjectDrawServices final : public IGameRenderObjDrawServices {
public:
    ObjectDrawBias GetDrawBias(const VYK::Entity* entity) override {
        const IShadowBias* table = GetShadowBias();
        if (!table) return ObjectDrawBias();
        DrawBiasCopy& copy = t_drawBiases;
        if (copy.generation != table->GetGeneration()) copy.Refresh(*table);
        IShadowWorld* world = GetShadowWorld();
        const int32_t index = entity && world ? world->GetEntityShadowBias(entity) : 0;
        // An index outside the table takes the default entry, as the table answers it.
        return copy.entries[index >= 0 && size_t(index) < copy.entries.size() ? size_t(index) : 0];
    }
    // The bump frames turn with the wind's clock: game time under zq.WindGameTime, else real time.
    D3D9::IBaseTexture* GetWaterBumpTexture() override {
        SessionClocks clocks;
        if (IFrameWorld* world = GetFrameWorld()) (void)world->GetSessionClocks(clocks);  // outside a session: 0
        return GetWaterAnimTexture(Vars::zq_WindGameTime.Get() != 0 ? clocks.gameTime : clocks.realTime);
    }
};

ObjectDrawServices g_services;

}  // namespace

void InstallObjectDrawServices() { SetGameRenderObjDrawServices(&g_services); }
void RemoveObjectDrawServices() { SetGameRenderObjDrawServices(nullptr); }

}  // namespace ZQ
