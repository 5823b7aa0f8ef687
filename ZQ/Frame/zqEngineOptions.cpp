// Renderer options carried over between frames.
#include "ZQ/Frame/zqEngineOptions.h"

#include <atomic>

#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace ZQ {

namespace {

std::atomic<bool> g_applyAll{true};
std::atomic<uint32_t> g_renderPathGeneration{0};
std::atomic<bool> g_shadows{false}, g_refraction{false}, g_reflection{false};

// Whether the option is to be applied: changed (the flag is taken) or everything is applied.
bool Take(QAR::LuaVar& var, bool all) {
    const bool changed = var.IsChanged();
    if (changed) var.ClearChanged();
    return changed || all;
}

void CopyFrameOptions() {
    g_shadows.store(Vars::zq_Shadowmap.Get() != 0 && GetGpuClass() != GpuClassDX81());
    g_refraction.store(Vars::zq_WaterRefraction.Get() != 0);
    g_reflection.store(Vars::zq_WaterReflection.Get() != 0);
    // The kept instance limit is the frame's: a changed class or instancing method reaches it here.
    OnMaxInstanceCapChanged(Vars::zq_MaxInstanceCap.Get());
}

// Single-pass grass and the density both rebuild every grass block of the realm, once.
void ApplyGrassOptions(bool all) {
    const bool single = Take(Vars::zq_SinglePassGrass, false);
    if (!single && !Take(Vars::zq_GrassDensity, all)) return;
    bool (*markAllGrassDirty)() = GetRendererHooks().markAllGrassDirty;
    if (markAllGrassDirty && markAllGrassDirty()) {
        Vars::zq_GrassDensity.ClearChanged();
        return;
    }
    // No realm yet: both stay pending until one is loaded.
    Vars::zq_SinglePassGrass.Touch();
    Vars::zq_GrassDensity.Touch();
}

}  // namespace

FrameOptions GetFrameOptions() {
    FrameOptions out;
    out.shadows = g_shadows.load();
    out.refraction = g_refraction.load();
    out.reflection = g_reflection.load();
    out.instanceLimit = GetCurrentInstanceLimit();
    return out;
}

uint32_t GetRenderPathGeneration() { return g_renderPathGeneration.load(); }
void RequestApplyAllOptions() { g_applyAll.store(true); }

void ApplyChangedOptions(bool hasTerrain, RenderDevice* device) {
    const bool all = g_applyAll.load();
    CopyFrameOptions();
    if (Take(Vars::zq_UseBakedTerrain, all)) {
        if (hasTerrain)
            GetTerrainRequests().RequestLayerRefresh();
        else
            Vars::zq_UseBakedTerrain.Touch();  // kept until a terrain exists
    }
    if (Take(Vars::zq_RenderPath, all)) {
        g_renderPathGeneration.fetch_add(1);
        Vars::zq_Postprocess.Touch();  // the chain is loaded again for the path
    }
    if ((hasTerrain && Take(Vars::zq_UseTerrainLOD, false)) || all) {
        Vars::zq_UseTerrainLOD.ClearChanged();
        if (hasTerrain)
            GetTerrainRequests().BuildLOD();
        else
            Vars::zq_UseTerrainLOD.Touch();
    }
    ApplyGrassOptions(all);
    if (Take(Vars::zq_Wireframe, all) && device) device->SetWireframe(Vars::zq_Wireframe.Get() != 0);
    g_applyAll.store(false);
}

void Engine::ApplyChangedOptions() { ZQ::ApplyChangedOptions(HasTerrain(), m_device.get()); }

}  // namespace ZQ
