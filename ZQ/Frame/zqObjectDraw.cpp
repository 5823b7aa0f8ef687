// The game render objects' draw services over the shadows and the water.
#include "ZQ/Frame/zqObjectDraw.h"

#include "ZQ/Device/zqVars.h"
#include "ZQ/Frame/zqShadows.h"
#include "ZQ/Mesh/zqGameRenderObj.h"
#include "ZQ/Scene/zqGameObjects.h"
#include "ZQ/Shadow/reShadowBias.h"
#include "ZQ/Terrain/trWater.h"

namespace ZQ {

namespace {

class ObjectDrawServices final : public IGameRenderObjDrawServices {
public:
    ObjectDrawBias GetDrawBias(const VYK::Entity* entity) override {
        ObjectDrawBias out;
        const IShadowBias* table = GetShadowBias();
        if (!table) return out;
        IShadowWorld* world = GetShadowWorld();
        const ShadowBiasEntry e = table->GetEntry(entity && world ? world->GetEntityShadowBias(entity) : 0);
        out.slopeScale[0] = e.sssb;
        out.slopeScale[1] = e.tssb;
        out.depth[0] = e.ssdb;
        out.depth[1] = e.tsdb;
        out.shader[0] = e.ssrb;
        out.shader[1] = e.tsrb;
        out.shadowCull = e.cull;
        return out;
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
