// The renderer's engine variables: every zq. and DTM. variable and the config. ones the renderer
// reads, with its name, kind, default and change callback, in one table. Renderer code reads a variable as ZQ::Vars::<name with '.' replaced
// by '_'> (for example Vars::zq_ShadowRange.Get()); scripts reach them by name like every other
// engine variable. The rest of the catalogue is the game engine's (VYK/Script/luaVarCatalogue.h).
#pragma once

#include <cstdint>

#include "QAR/crVars.h"

// X_<KIND>(identifier, name, default, change callback), in the order the variables are built.
// Colours are ARGB values.
#define ZQ_RENDERER_VARS(X_INT, X_BOOL, X_FLOAT, X_STR) \
    /* config. read by the mouse cursor */ \
    X_INT(config_UseDXCursor, "config.UseDXCursor", 0, nullptr) \
    /* config. read by the render device and resources */ \
    X_BOOL(config_IsFullscreen, "config.IsFullscreen", false, nullptr) \
    X_INT(config_ColorBits, "config.ColorBits", 32, nullptr) \
    X_INT(config_VSync, "config.VSync", 0, nullptr) \
    X_INT(config_DepthBits, "config.DepthBits", 0, nullptr) \
    X_INT(config_Frequency, "config.Frequency", 0, nullptr) \
    X_INT(config_MeshVertexBufferChunkSizeKb, "config.MeshVertexBufferChunkSizeKb", 1024, nullptr) \
    X_INT(config_MeshIndexBufferChunkSizeKb, "config.MeshIndexBufferChunkSizeKb", 1024, nullptr) \
    X_INT(config_MaxVramMb, "config.MaxVramMb", 0, nullptr) \
    X_INT(config_RefRast, "config.RefRast", 0, nullptr) \
    X_STR(config_Align, "config.Align", "", nullptr) \
    X_INT(config_Width, "config.Width", 0, nullptr) \
    X_INT(config_Height, "config.Height", 0, nullptr) \
    X_STR(config_ShaderStatsTarget, "config.ShaderStatsTarget", "", nullptr) \
    X_INT(config_MaxGameRenderObjCount, "config.MaxGameRenderObjCount", 20000, nullptr) \
    /* zq. read by the render device and resources */ \
    X_INT(zq_ForceReset, "zq.ForceReset", 0, nullptr) \
    X_INT(zq_MiniMapSize, "zq.MiniMapSize", 256, nullptr) \
    X_INT(zq_ReportDefaultPool, "zq.ReportDefaultPool", 0, nullptr) \
    X_INT(zq_LockCamera, "zq.LockCamera", 0, nullptr) \
    X_INT(zq_ShadowSoftBS, "zq.ShadowSoftBS", 400, nullptr) \
    X_INT(zq_SunPulseStrength, "zq.SunPulseStrength", 0, nullptr) \
    X_INT(zq_SunPulsePeriod, "zq.SunPulsePeriod", 1000, nullptr) \
    X_INT(zq_WindPower, "zq.WindPower", 0, nullptr) \
    X_INT(zq_TestPostProcAllocationFailure, "zq.TestPostProcAllocationFailure", 0, nullptr) \
    X_INT(zq_PostProcPhases, "zq.PostProcPhases", 1, nullptr) \
    X_INT(zq_UpdateLights, "zq.UpdateLights", 1, nullptr) \
    X_INT(zq_ResumeFailedRender, "zq.ResumeFailedRender", 0, nullptr) \
    X_INT(zq_EnableShadowTweak, "zq.EnableShadowTweak", 0, nullptr) \
    X_INT(zq_ObjectCounter, "zq.ObjectCounter", 0, nullptr) \
    X_INT(zq_ReflectionSkipFrames, "zq.ReflectionSkipFrames", 0, nullptr) \
    X_INT(zq_ReflectionSkipDist, "zq.ReflectionSkipDist", 100, nullptr) \
    X_INT(zq_UseDtm, "zq.UseDtm", 0, nullptr) \
    X_INT(zq_Shadowmap, "zq.Shadowmap", 0, nullptr) \
    X_INT(zq_ShadowmapSize, "zq.ShadowmapSize", 0, nullptr) \
    X_INT(zq_ShowShadowmap, "zq.ShowShadowmap", 0, nullptr) \
    X_INT(zq_ShowDepthBuffer, "zq.ShowDepthBuffer", 0, nullptr) \
    X_INT(zq_ShadowmapDepth, "zq.ShadowmapDepth", 0, nullptr) \
    X_INT(zq_ShadowFromTerrain, "zq.ShadowFromTerrain", 0, nullptr) \
    X_INT(zq_ShadowFromTransparent, "zq.ShadowFromTransparent", 0, nullptr) \
    X_FLOAT(zq_ShadowRange, "zq.ShadowRange", 120.0f, nullptr) \
    X_INT(zq_SoftShadows, "zq.SoftShadows", 0, nullptr) \
    X_FLOAT(zq_NormalmapRange, "zq.NormalmapRange", 200.0f, nullptr) \
    X_INT(zq_DisableSunColor, "zq.DisableSunColor", 0, nullptr) \
    X_INT(zq_DisableBackColor, "zq.DisableBackColor", 0, nullptr) \
    X_INT(zq_DisableSkyColor, "zq.DisableSkyColor", 0, nullptr) \
    X_INT(zq_ForceGlossMapsOff, "zq.ForceGlossMapsOff", 0, nullptr) \
    X_INT(zq_RenderSingleTriangle, "zq.RenderSingleTriangle", 0, nullptr) \
    X_INT(zq_Wireframe, "zq.Wireframe", 0, nullptr) \
    X_INT(zq_EnablePostprocess, "zq.EnablePostprocess", 0, nullptr) \
    X_STR(zq_RenderPath, "zq.RenderPath", "", OnRenderPathChanged) \
    X_STR(zq_TextureSet, "zq.TextureSet", "", nullptr) \
    X_STR(zq_Postprocess, "zq.Postprocess", "", nullptr) \
    X_INT(zq_UseBakedTerrain, "zq.UseBakedTerrain", 0, nullptr) \
    X_INT(zq_Antialiasing, "zq.Antialiasing", 0, nullptr) \
    X_INT(zq_Anisotropy, "zq.Anisotropy", 0, nullptr) \
    X_INT(zq_ObjectBillboardsReflection, "zq.ObjectBillboardsReflection", 0, nullptr) \
    X_FLOAT(zq_BillboardDistanceModifier, "zq.BillboardDistanceModifier", 100.0f, nullptr) \
    X_INT(zq_MaxInstanceCap, "zq.MaxInstanceCap", 1, OnMaxInstanceCapChanged) \
    X_INT(zq_SkyboxZRange, "zq.SkyboxZRange", 1, nullptr) \
    X_INT(zq_InterfaceInScreenshot, "zq.InterfaceInScreenshot", 0, nullptr) \
    X_INT(zq_MaxVisHeight, "zq.MaxVisHeight", 0, nullptr) \
    X_INT(zq_MipmapLodBias, "zq.MipmapLodBias", 0, nullptr) \
    X_INT(zq_UseLinearColor, "zq.UseLinearColor", 0, nullptr) \
    X_FLOAT(zq_NearZ, "zq.NearZ", 1.0f, nullptr) \
    X_FLOAT(zq_FovAngle, "zq.FovAngle", 90.0f, nullptr) \
    X_INT(zq_EnableZPass, "zq.EnableZPass", 1, nullptr) \
    X_INT(zq_ZPass, "zq.ZPass", 0, nullptr) \
    X_INT(zq_ZPassRenderOps, "zq.ZPassRenderOps", 30, nullptr) \
    X_FLOAT(zq_ZPassThreshold, "zq.ZPassThreshold", 0.5f, nullptr) \
    X_INT(zq_UseTerrainLOD, "zq.UseTerrainLOD", 0, nullptr) \
    X_INT(zq_SinglePassGrass, "zq.SinglePassGrass", 0, nullptr) \
    X_INT(zq_GrassDensity, "zq.GrassDensity", 100, nullptr) \
    X_INT(zq_RenderWater, "zq.RenderWater", 1, nullptr) \
    X_FLOAT(zq_WaterClipPlaneOffset, "zq.WaterClipPlaneOffset", 0.0f, nullptr) \
    X_INT(zq_WaterRefraction, "zq.WaterRefraction", 0, nullptr) \
    X_INT(zq_WaterReflection, "zq.WaterReflection", 0, nullptr) \
    X_INT(zq_ReflectionRenderTargetSize, "zq.ReflectionRenderTargetSize", 30, nullptr) \
    X_INT(zq_RefractionRenderTargetSize, "zq.RefractionRenderTargetSize", 50, nullptr) \
    X_INT(zq_PrintRT, "zq.PrintRT", 0, nullptr) \
    X_INT(zq_SaveShaderState, "zq.SaveShaderState", 0, nullptr) \
    X_INT(zq_MaxTimers, "zq.MaxTimers", 0, nullptr) \
    X_INT(zq_RCounters, "zq.RCounters", 0, nullptr) \
    X_INT(zq_PauseRQ, "zq.PauseRQ", 0, nullptr) \
    X_INT(zq_EvictManagedAtReset, "zq.EvictManagedAtReset", 0, nullptr) \
    X_INT(zq_EvictManagedAtCreate, "zq.EvictManagedAtCreate", 0, nullptr) \
    X_INT(zq_FpsCounter, "zq.FpsCounter", 0, nullptr) \
    X_INT(zq_FpsCounterPos, "zq.FpsCounterPos", 0, nullptr) \
    X_INT(zq_FpsCounterSpan, "zq.FpsCounterSpan", 10, nullptr) \
    X_INT(zq_MaxFps, "zq.MaxFps", 0, nullptr) \
    X_FLOAT(zq_SceneThreshold, "zq.SceneThreshold", 0.0f, nullptr) \
    X_FLOAT(zq_ReflectionThreshold, "zq.ReflectionThreshold", 0.0f, nullptr) \
    X_INT(zq_InstancingMethod, "zq.InstancingMethod", 2, OnInstancingMethodChanged) \
    X_INT(zq_MinRopsToInstance, "zq.MinRopsToInstance", 3, nullptr) \
    X_INT(zq_MaxRopVertsToInstance, "zq.MaxRopVertsToInstance", 1024, nullptr) \
    X_INT(zq_UseCustomDepth, "zq.UseCustomDepth", 0, nullptr) \
    X_INT(zq_SceneWidth, "zq.SceneWidth", 0, nullptr) \
    X_INT(zq_SceneHeight, "zq.SceneHeight", 0, nullptr) \
    X_INT(zq_UseGPUScreenshotAccumulation, "zq.UseGPUScreenshotAccumulation", 1, nullptr) \
    X_INT(zq_ShadowMaxPoints, "zq.ShadowMaxPoints", 2048, nullptr) \
    X_INT(zq_PostProcSubdivison, "zq.PostProcSubdivison", 1, nullptr) \
    X_INT(zq_RenderObjGCFrames, "zq.RenderObjGCFrames", 40, nullptr) \
    X_INT(zq_Shadow_NoTerrain, "zq.Shadow_NoTerrain", 0, nullptr) \
    X_INT(zq_ForceFPSMap, "zq.ForceFPSMap", 0, nullptr) \
    X_INT(zq_Shadow_AllowATI, "zq.Shadow_AllowATI", 1, nullptr) \
    X_INT(zq_ShadowFrustumNearCapOffset, "zq.ShadowFrustumNearCapOffset", 300, nullptr) \
    X_FLOAT(zq_ShadowScanObjectRadiusCutOff, "zq.ShadowScanObjectRadiusCutOff", 0.04f, nullptr) \
    X_FLOAT(zq_ShadowScanObjectRadiusSimple, "zq.ShadowScanObjectRadiusSimple", 0.1f, nullptr) \
    X_INT(zq_ShadowMovebackSteps, "zq.ShadowMovebackSteps", 40, nullptr) \
    X_FLOAT(zq_snx, "zq.snx", 1.0f, nullptr) \
    X_FLOAT(zq_sny, "zq.sny", 1.0f, nullptr) \
    X_INT(zq_DisableEnvMaskDtm, "zq.DisableEnvMaskDtm", 0, nullptr) \
    X_INT(zq_DisableGlossDtm, "zq.DisableGlossDtm", 0, nullptr) \
    X_INT(zq_DisableSIDtm, "zq.DisableSIDtm", 0, nullptr) \
    X_INT(zq_DisableAODtm, "zq.DisableAODtm", 0, nullptr) \
    X_INT(zq_UseShaderCache, "zq.UseShaderCache", 1, nullptr) \
    /* zq. read by the terrain and environment rendering */ \
    X_INT(zq_SkyRotationAngle, "zq.SkyRotationAngle", 0, nullptr) \
    X_INT(zq_ShadowOnTerrain, "zq.ShadowOnTerrain", 0, nullptr) \
    X_INT(zq_ShadowOnWater, "zq.ShadowOnWater", 0, nullptr) \
    X_INT(zq_DisableShadowPixelshader, "zq.DisableShadowPixelshader", 1, nullptr) \
    X_INT(zq_TerrainAABB, "zq.TerrainAABB", 0, nullptr) \
    X_INT(zq_MapObjects, "zq.MapObjects", 1, nullptr) \
    X_INT(zq_Outsiders, "zq.Outsiders", 1, nullptr) \
    X_INT(zq_RenderTerrain, "zq.RenderTerrain", 1, nullptr) \
    X_INT(zq_RenderTerrainBaked, "zq.RenderTerrainBaked", 1, nullptr) \
    X_INT(zq_RenderTerrainSplats, "zq.RenderTerrainSplats", 1, nullptr) \
    X_INT(zq_TerrainTexture, "zq.TerrainTexture", 0, nullptr) \
    X_INT(zq_TerrainLayerShadowing, "zq.TerrainLayerShadowing", 0, nullptr) \
    X_INT(zq_TerrainDebugDraw, "zq.TerrainDebugDraw", 0, nullptr) \
    X_INT(zq_TerrainIsoRender, "zq.TerrainIsoRender", 0, nullptr) \
    X_INT(zq_RenderBSpheres, "zq.RenderBSpheres", 0, nullptr) \
    X_INT(zq_RenderOBBs, "zq.RenderOBBs", 0, nullptr) \
    X_INT(zq_DisableSkySprites, "zq.DisableSkySprites", 0, nullptr) \
    X_INT(zq_TerrainNormalmapImportance, "zq.TerrainNormalmapImportance", 0, nullptr) \
    X_INT(zq_TerrainSpecularmapImportance, "zq.TerrainSpecularmapImportance", 0, nullptr) \
    X_INT(zq_TerrainTexturePriority, "zq.TerrainTexturePriority", 2048, nullptr) \
    X_INT(zq_ShowSurfaces, "zq.ShowSurfaces", 0, nullptr) \
    X_INT(zq_ForceTerrainAmbientOcclusionOff, "zq.ForceTerrainAmbientOcclusionOff", 0, nullptr) \
    X_INT(zq_MaxObjectLights, "zq.MaxObjectLights", 3, nullptr) \
    X_INT(zq_ShowBlockPass, "zq.ShowBlockPass", 0, nullptr) \
    X_INT(zq_ShowCollisions, "zq.ShowCollisions", 0, nullptr) \
    X_INT(zq_ShowBuildSurfaces, "zq.ShowBuildSurfaces", 0, nullptr) \
    X_INT(zq_ShowSelectionCollisions, "zq.ShowSelectionCollisions", 0, nullptr) \
    X_FLOAT(zq_BakedBlendStart, "zq.BakedBlendStart", 200.0f, nullptr) \
    X_FLOAT(zq_BakedBlendEnd, "zq.BakedBlendEnd", 250.0f, nullptr) \
    X_INT(zq_MapRenderObjects, "zq.MapRenderObjects", 0, nullptr) \
    X_INT(zq_SortPatches, "zq.SortPatches", 0, nullptr) \
    X_FLOAT(zq_DistanceModifier, "zq.DistanceModifier", 100.0f, nullptr) \
    X_INT(zq_RenderDecals, "zq.RenderDecals", 1, nullptr) \
    X_INT(zq_GrassWind, "zq.GrassWind", 1, nullptr) \
    X_INT(zq_GrassWindPeriod, "zq.GrassWindPeriod", 0, nullptr) \
    X_INT(zq_GrassWindCoefX, "zq.GrassWindCoefX", 150, nullptr) \
    X_INT(zq_GrassWindCoefY, "zq.GrassWindCoefY", 150, nullptr) \
    X_INT(zq_WindGameTime, "zq.WindGameTime", 0, nullptr) \
    X_INT(zq_BuildTerrainLOD, "zq.BuildTerrainLOD", 0, nullptr) \
    X_FLOAT(zq_LODToleranceTerrain, "zq.LODToleranceTerrain", 0.0f, nullptr) \
    X_INT(zq_LODSkirts, "zq.LODSkirts", 0, nullptr) \
    X_FLOAT(zq_LOD2Distance, "zq.LOD2Distance", 0.0f, nullptr) \
    X_FLOAT(zq_LOD4Distance, "zq.LOD4Distance", 0.0f, nullptr) \
    X_FLOAT(zq_LOD8Distance, "zq.LOD8Distance", 0.0f, nullptr) \
    X_FLOAT(zq_LOD16Distance, "zq.LOD16Distance", 0.0f, nullptr) \
    X_INT(zq_MinTerrainLOD, "zq.MinTerrainLOD", 1, nullptr) \
    X_INT(zq_MaxTerrainLOD, "zq.MaxTerrainLOD", 16, nullptr) \
    X_INT(zq_RenderGrass, "zq.RenderGrass", 1, nullptr) \
    X_INT(zq_GrassFadeRangeMin, "zq.GrassFadeRangeMin", 0, nullptr) \
    X_INT(zq_GrassFadeRangeMax, "zq.GrassFadeRangeMax", 0, nullptr) \
    X_INT(zq_GrassDeviation, "zq.GrassDeviation", 0, nullptr) \
    X_INT(zq_MaxGrassSlots, "zq.MaxGrassSlots", 0, nullptr) \
    X_INT(zq_GrassVertexBufferSize, "zq.GrassVertexBufferSize", 0, nullptr) \
    X_INT(zq_GrassIndexBufferSize, "zq.GrassIndexBufferSize", 0, nullptr) \
    X_INT(zq_WaterAnimType, "zq.WaterAnimType", 0, nullptr) \
    X_INT(zq_WaterAnimDuration, "zq.WaterAnimDuration", 1300, nullptr) \
    X_INT(zq_WaterAnimFrames, "zq.WaterAnimFrames", 65, nullptr) \
    X_STR(zq_WaterFilename, "zq.WaterFilename", "Textures/Water/Waves/water_00", nullptr) \
    X_INT(zq_CullReflection, "zq.CullReflection", 0, nullptr) \
    X_INT(zq_WaterFresnel, "zq.WaterFresnel", 1, nullptr) \
    X_INT(zq_WaterSpecular, "zq.WaterSpecular", 1, nullptr) \
    X_INT(zq_WaterShadow, "zq.WaterShadow", 1, nullptr) \
    X_INT(zq_WaterFoam, "zq.WaterFoam", 1, nullptr) \
    X_INT(zq_RenderHorizonWater, "zq.RenderHorizonWater", 1, nullptr) \
    X_INT(zq_RenderHorizonSeabed, "zq.RenderHorizonSeabed", 1, nullptr) \
    X_INT(zq_DecalVBStartSize, "zq.DecalVBStartSize", 50000, nullptr) \
    X_INT(zq_DecalVBGrowStep, "zq.DecalVBGrowStep", 10000, nullptr) \
    X_INT(zq_DecalIBStartSize, "zq.DecalIBStartSize", 100000, nullptr) \
    X_INT(zq_DecalIBGrowStep, "zq.DecalIBGrowStep", 20000, nullptr) \
    X_INT(zq_ShowInfluenceGrid, "zq.ShowInfluenceGrid", 0, nullptr) \
    X_INT(zq_RenderRoads, "zq.RenderRoads", 1, nullptr) \
    X_INT(zq_MaxRoadElements, "zq.MaxRoadElements", 500, nullptr) \
    X_INT(zq_TerrainInfluenceTextureSize, "zq.TerrainInfluenceTextureSize", 256, nullptr) \
    X_INT(zq_EnableOC, "zq.EnableOC", 1, nullptr) \
    X_INT(zq_ParallelOC, "zq.ParallelOC", 1, nullptr) \
    X_INT(zq_RenderSurfOC, "zq.RenderSurfOC", 0, nullptr) \
    X_INT(zq_RenderTestOC, "zq.RenderTestOC", 0, nullptr) \
    X_INT(zq_PatchOC, "zq.PatchOC", 1, nullptr) \
    X_INT(zq_RenderOCFreeze, "zq.RenderOCFreeze", 0, nullptr) \
    X_INT(zq_RenderAlwaysRenderableObjects, "zq.RenderAlwaysRenderableObjects", 1, nullptr) \
    X_INT(zq_MapAOContrast, "zq.MapAOContrast", 500, nullptr) \
    X_INT(zq_MapMinAO, "zq.MapMinAO", 180, nullptr) \
    X_INT(zq_ObjMinAO, "zq.ObjMinAO", 180, nullptr) \
    X_INT(zq_GrassColorPercentMin, "zq.GrassColorPercentMin", int32_t(0xFF5F555Fu), nullptr) \
    X_INT(zq_GrassColorPercentMax, "zq.GrassColorPercentMax", int32_t(0xFF697869u), nullptr) \
    X_INT(zq_HorizonWaterRange, "zq.HorizonWaterRange", 500000, nullptr) \
    X_INT(zq_TerrainBakedDetailNear, "zq.TerrainBakedDetailNear", 0, nullptr) \
    X_INT(zq_RenderTerrainNear, "zq.RenderTerrainNear", 1, nullptr) \
    X_INT(zq_SortVis, "zq.SortVis", 1, nullptr) \
    X_INT(zq_ShadowUnderwaterHeight, "zq.ShadowUnderwaterHeight", 1600, nullptr) \
    X_INT(zq_TPatchX, "zq.TPatchX", 0, nullptr) \
    X_INT(zq_TPatchY, "zq.TPatchY", 0, nullptr) \
    /* zq. read by the meshes, animation and object rendering */ \
    X_INT(zq_TerrainPatchesPerBbPatch, "zq.TerrainPatchesPerBbPatch", 4, nullptr) \
    X_INT(zq_Enable2PassBillboards, "zq.Enable2PassBillboards", 0, nullptr) \
    X_INT(zq_BillboardQuality, "zq.BillboardQuality", 1, nullptr) \
    X_INT(zq_ObjectBillboards, "zq.ObjectBillboards", 0, nullptr) \
    X_FLOAT(zq_LODDistanceModifier, "zq.LODDistanceModifier", 100.0f, nullptr) \
    X_INT(zq_TreeWind, "zq.TreeWind", 1, nullptr) \
    X_INT(zq_WaterWind, "zq.WaterWind", 1, nullptr) \
    X_INT(zq_TreeWindPeriod, "zq.TreeWindPeriod", 0, nullptr) \
    X_INT(zq_WaterWindPeriod, "zq.WaterWindPeriod", 0, nullptr) \
    X_INT(zq_TreeWindCoefX, "zq.TreeWindCoefX", 30, nullptr) \
    X_INT(zq_TreeWindCoefY, "zq.TreeWindCoefY", 30, nullptr) \
    X_INT(zq_WaterWindCoefX, "zq.WaterWindCoefX", 150, nullptr) \
    X_INT(zq_WaterWindCoefY, "zq.WaterWindCoefY", 150, nullptr) \
    X_INT(zq_UseObjectLOD, "zq.UseObjectLOD", 0, nullptr) \
    X_INT(zq_LODToleranceObjects, "zq.LODToleranceObjects", 0, nullptr) \
    X_INT(zq_CRTextDistance, "zq.CRTextDistance", 100, nullptr) \
    X_INT(zq_ObjAnimDefaultCrossfadeTime, "zq.ObjAnimDefaultCrossfadeTime", 200, nullptr) \
    X_INT(zq_AnimLodPixelError, "zq.AnimLodPixelError", 100, nullptr) \
    X_INT(zq_AnimRetargeting, "zq.AnimRetargeting", 0, nullptr) \
    X_INT(zq_GrannyUseLOD, "zq.GrannyUseLOD", 0, nullptr) \
    /* zq. read by the particles and trails */ \
    X_INT(zq_RenderParticles, "zq.RenderParticles", 0, nullptr) \
    X_INT(zq_SimulateParticles, "zq.SimulateParticles", 0, nullptr) \
    X_INT(zq_SoftParticles, "zq.SoftParticles", 1, nullptr) \
    X_INT(zq_MaxParticles, "zq.MaxParticles", 6000, nullptr) \
    X_FLOAT(zq_ParticleMinLODDistance, "zq.ParticleMinLODDistance", 20.0f, nullptr) \
    X_FLOAT(zq_ParticleMaxLODDistance, "zq.ParticleMaxLODDistance", 50.0f, nullptr) \
    X_INT(zq_ParticlesFPS, "zq.ParticlesFPS", 8, nullptr) \
    X_INT(zq_PartShutdownTime, "zq.PartShutdownTime", 1500, nullptr) \
    X_INT(zq_MaxTrails, "zq.MaxTrails", 0, nullptr) \
    X_INT(zq_MaxTrailLength, "zq.MaxTrailLength", 0, nullptr) \
    X_INT(zq_RenderTrails, "zq.RenderTrails", 1, nullptr) \
    X_INT(zq_ParticlesGameTime, "zq.ParticlesGameTime", 0, nullptr) \
    X_INT(zq_DefaultParticleSimulFps, "zq.DefaultParticleSimulFps", 20, nullptr) \
    X_INT(zq_RainOffset, "zq.RainOffset", 0, nullptr) \
    X_INT(zq_RainIntensity, "zq.RainIntensity", 0, nullptr) \
    X_INT(zq_ParticlesMaxPresimTime, "zq.ParticlesMaxPresimTime", 5000, nullptr) \
    X_FLOAT(zq_ParticleBoundsModifier, "zq.ParticleBoundsModifier", 0.5f, nullptr) \
    X_INT(zq_ParticleTexCoordsShrink, "zq.ParticleTexCoordsShrink", 1, nullptr) \
    /* the particles every live system holds at once, in Kb (a particle is about 100 bytes): \
       an emitter bears no more once they fill it */ \
    X_INT(zq_ParticleMemoryBudgetKb, "zq.ParticleMemoryBudgetKb", 16384, nullptr) \
    /* zq. read by the UI layer, video and cameras */ \
    X_INT(zq_RenderMinimapCameraFrustum, "zq.RenderMinimapCameraFrustum", 1, nullptr) \
    X_INT(zq_MinimapSkyColor, "zq.MinimapSkyColor", 0x007F7F7F, nullptr) \
    X_INT(zq_MinimapSunColor, "zq.MinimapSunColor", 0x007F7F7F, nullptr) \
    X_INT(zq_UIL_NumVertices, "zq.UIL_NumVertices", 1024, nullptr) \
    X_INT(zq_UIL_DoGrow, "zq.UIL_DoGrow", 1, nullptr) \
    X_INT(zq_EnablePreciseSelection, "zq.EnablePreciseSelection", 1, nullptr) \
    X_FLOAT(zq_CameraRTSPrecisionMove, "zq.CameraRTSPrecisionMove", 100.0f, nullptr) \
    X_FLOAT(zq_CameraRTSPrecisionRotate, "zq.CameraRTSPrecisionRotate", 100.0f, nullptr) \
    X_FLOAT(zq_CameraRTSPrecisionHeight, "zq.CameraRTSPrecisionHeight", 100.0f, nullptr) \
    X_INT(zq_CameraRTSZoomingMode, "zq.CameraRTSZoomingMode", 0, nullptr) \
    X_INT(zq_CameraRTSRelativeZoomingMode, "zq.CameraRTSRelativeZoomingMode", 0, nullptr) \
    X_INT(zq_CameraRTSZoomClip, "zq.CameraRTSZoomClip", 0, nullptr) \
    X_INT(zq_InvertMouseWheel, "zq.InvertMouseWheel", 1, nullptr) \
    X_INT(zq_XBoxLeftThumbLocked, "zq.XBoxLeftThumbLocked", 0, nullptr) \
    X_INT(zq_XBoxRightThumbLocked, "zq.XBoxRightThumbLocked", 0, nullptr) \
    X_INT(zq_ClassicViewCamera, "zq.ClassicViewCamera", 0, nullptr) \
    X_INT(zq_uiTextureWidth, "zq.uiTextureWidth", 2048, nullptr) \
    X_INT(zq_uiTextureHeight, "zq.uiTextureHeight", 1024, nullptr) \
    X_FLOAT(zq_FlyCameraSpeed, "zq.FlyCameraSpeed", 100.0f, nullptr) \
    X_FLOAT(zq_FlyCameraScrollSpeed, "zq.FlyCameraScrollSpeed", 8.0f, nullptr) \
    /* zq. read by the engine script API */ \
    X_INT(zq_TestGrassScanRadius, "zq.TestGrassScanRadius", 4, nullptr) \
    /* zq. read by the application shell */ \
    X_INT(zq_RenderTerrainCursor, "zq.RenderTerrainCursor", 0, nullptr) \
    X_INT(zq_RenderUnfocused, "zq.RenderUnfocused", 0, nullptr) \
    /* zq. read by the map, terrain model and navigation */ \
    X_INT(zq_GrassPackUnderWater, "zq.GrassPackUnderWater", 0, nullptr) \
    X_INT(zq_GrassHeightQuantizationLimit, "zq.GrassHeightQuantizationLimit", 10, nullptr) \
    X_INT(zq_GrassAxisQuantizationLimit, "zq.GrassAxisQuantizationLimit", 950, nullptr) \
    /* zq. not read by engine code */ \
    X_INT(zq_ShowFrustum, "zq.ShowFrustum", 0, nullptr) \
    X_INT(zq_DbgInvalidationMask, "zq.DbgInvalidationMask", 0, nullptr) \
    X_INT(zq_DbgAutoClearLimit, "zq.DbgAutoClearLimit", 3000, nullptr) \
    X_INT(zq_GR_ShowFrameTime, "zq.GR_ShowFrameTime", 0, nullptr) \
    X_INT(zq_FadeZWeight, "zq.FadeZWeight", 30, nullptr) \
    X_INT(zq_RenderAttaches, "zq.RenderAttaches", 1, nullptr) \
    X_INT(zq_RenderNonAttaches, "zq.RenderNonAttaches", 1, nullptr) \
    X_INT(zq_GrassMaxPerZone, "zq.GrassMaxPerZone", 8000, nullptr) \
    X_INT(zq_PrecacheTextures, "zq.PrecacheTextures", 0, nullptr) \
    X_INT(zq_TerrainUseSmartBlur, "zq.TerrainUseSmartBlur", 0, nullptr) \
    X_INT(zq_DrawTerrainGrid, "zq.DrawTerrainGrid", 0, nullptr) \
    X_INT(zq_TerrainCloudsShadow, "zq.TerrainCloudsShadow", 0, nullptr) \
    X_INT(zq_ObjectCull, "zq.ObjectCull", 0, nullptr) \
    X_INT(zq_RenderStatistics, "zq.RenderStatistics", 0, nullptr) \
    X_INT(zq_StatsInterval, "zq.StatsInterval", 1500, nullptr) \
    X_INT(zq_DisableDiffuseMaps, "zq.DisableDiffuseMaps", 0, nullptr) \
    X_INT(zq_DisableNormalMaps, "zq.DisableNormalMaps", 0, nullptr) \
    X_INT(zq_DisableGlossMaps, "zq.DisableGlossMaps", 0, nullptr) \
    X_INT(zq_DisableAOMaps, "zq.DisableAOMaps", 0, nullptr) \
    X_INT(zq_DisableSIMaps, "zq.DisableSIMaps", 0, nullptr) \
    X_INT(zq_DisableRimLight, "zq.DisableRimLight", 0, nullptr) \
    X_INT(zq_DisableEyeSpecular, "zq.DisableEyeSpecular", 0, nullptr) \
    X_INT(zq_DisableEnvMap, "zq.DisableEnvMap", 0, nullptr) \
    X_STR(zq_ShowSurfacesType, "zq.ShowSurfacesType", "blockpass", nullptr) \
    X_INT(zq_ShowSurfacesDepthTest, "zq.ShowSurfacesDepthTest", 1, nullptr) \
    X_STR(zq_ForceMode, "zq.ForceMode", "", nullptr) \
    X_INT(zq_CountPointLights, "zq.CountPointLights", 0, nullptr) \
    X_INT(zq_MaxTerrainLights, "zq.MaxTerrainLights", 7, nullptr) \
    X_INT(zq_ShowCollisionsRange, "zq.ShowCollisionsRange", 20, nullptr) \
    X_INT(zq_ShowSpots, "zq.ShowSpots", 0, nullptr) \
    X_INT(zq_ShowDebugInfo, "zq.ShowDebugInfo", 0, nullptr) \
    X_INT(zq_ObjectBlending, "zq.ObjectBlending", 0, nullptr) \
    X_INT(zq_DisableUILayer, "zq.DisableUILayer", 0, nullptr) \
    X_FLOAT(zq_ShadowSpheresMul, "zq.ShadowSpheresMul", 2.0f, nullptr) \
    X_INT(zq_TrailSamplingTime, "zq.TrailSamplingTime", 0, nullptr) \
    X_INT(zq_HeightFog, "zq.HeightFog", 0, nullptr) \
    X_INT(zq_HeightFogThreshold, "zq.HeightFogThreshold", 0, nullptr) \
    X_STR(zq_ShowRT, "zq.ShowRT", "", nullptr) \
    X_INT(zq_ShowRTSize, "zq.ShowRTSize", 0, nullptr) \
    X_INT(zq_SunHeightAngle, "zq.SunHeightAngle", 90, nullptr) \
    X_INT(zq_SunWidthAngle, "zq.SunWidthAngle", 0, nullptr) \
    X_INT(zq_FogStart, "zq.FogStart", 100, nullptr) \
    X_INT(zq_FogEnd, "zq.FogEnd", 200, nullptr) \
    X_INT(zq_FarZ, "zq.FarZ", 1000, nullptr) \
    X_INT(zq_SunColor, "zq.SunColor", int32_t(0xFF000000u), nullptr) \
    X_INT(zq_SunBackColor, "zq.SunBackColor", int32_t(0xFF000000u), nullptr) \
    X_INT(zq_SkyColor, "zq.SkyColor", int32_t(0xFF000000u), nullptr) \
    X_INT(zq_FogColor, "zq.FogColor", int32_t(0xFF000000u), nullptr) \
    X_INT(zq_ShadowDarkness, "zq.ShadowDarkness", 40, nullptr) \
    X_STR(zq_Skybox, "zq.Skybox", "terrain/sky/mountain/morning", nullptr) \
    X_INT(zq_ObjectLODCapMin, "zq.ObjectLODCapMin", 0, nullptr) \
    X_INT(zq_ObjectLODCapMax, "zq.ObjectLODCapMax", 0, nullptr) \
    X_INT(zq_DetailReport, "zq.DetailReport", 0, nullptr) \
    X_INT(zq_NewTerrainShadow, "zq.NewTerrainShadow", 0, nullptr) \
    X_INT(zq_NoAdditionalShadowPrecision, "zq.NoAdditionalShadowPrecision", 0, nullptr) \
    X_INT(zq_ShadowmapGprs, "zq.ShadowmapGprs", 36, nullptr) \
    X_INT(zq_SceneGprs, "zq.SceneGprs", 36, nullptr) \
    X_INT(zq_PostprocessGprs, "zq.PostprocessGprs", 36, nullptr) \
    X_INT(zq_BillboardGprs, "zq.BillboardGprs", 36, nullptr) \
    X_INT(zq_TerrainGprs, "zq.TerrainGprs", 36, nullptr) \
    X_INT(zq_TransparentGprs, "zq.TransparentGprs", 36, nullptr) \
    X_INT(zq_PostprocBeforeScale, "zq.PostprocBeforeScale", 0, nullptr) \
    X_INT(zq_RenderRoadSeg, "zq.RenderRoadSeg", -1, nullptr) \
    X_INT(zq_XInputCursorRadius, "zq.XInputCursorRadius", 0, nullptr) \
    X_INT(zq_uiTriggerSave, "zq.uiTriggerSave", 0, nullptr) \
    X_FLOAT(zq_MaxCameraSpeed, "zq.MaxCameraSpeed", 100.0f, nullptr) \
    X_FLOAT(zq_MaxCameraScrollSpeed, "zq.MaxCameraScrollSpeed", 8.0f, nullptr) \
    X_INT(zq_ShadowShowFrustum, "zq.ShadowShowFrustum", 0, nullptr) \
    X_INT(zq_ShadowShowPoints, "zq.ShadowShowPoints", 0, nullptr) \
    X_FLOAT(zq_ShadowDistObjCoef, "zq.ShadowDistObjCoef", 0.06f, nullptr) \
    X_STR(zq_ShadowPointClass, "zq.ShadowPointClass", "", nullptr) \
    X_INT(zq_ShadowDebugMode, "zq.ShadowDebugMode", 1, nullptr) \
    X_INT(zq_ShadowCameraOffset, "zq.ShadowCameraOffset", 0, nullptr) \
    X_INT(zq_ForceFlatNM, "zq.ForceFlatNM", 0, nullptr) \
    X_INT(zq_RenderSkinned, "zq.RenderSkinned", 1, nullptr) \
    X_INT(zq_RenderUnskinned, "zq.RenderUnskinned", 1, nullptr) \
    X_INT(zq_AnimDebug, "zq.AnimDebug", 0, nullptr) \
    X_INT(zq_AnimDebugSkel, "zq.AnimDebugSkel", 0, nullptr) \
    X_INT(zq_EnableObjOC, "zq.EnableObjOC", 1, nullptr) \
    X_INT(zq_RenderOC, "zq.RenderOC", 0, nullptr) \
    X_INT(zq_RenderFirstN, "zq.RenderFirstN", -1, nullptr) \
    X_INT(zq_uiTriggerSaveSplatmaps, "zq.uiTriggerSaveSplatmaps", 0, nullptr) \
    X_INT(zq_SplatFullCoef, "zq.SplatFullCoef", 80, nullptr) \
    X_INT(zq_SplatOptimize, "zq.SplatOptimize", 1, nullptr) \
    X_INT(zq_DebugWalkableSurfaces, "zq.DebugWalkableSurfaces", 0, nullptr) \
    X_INT(zq_PixCaptureThread, "zq.PixCaptureThread", 0, nullptr) \
    /* DTM. read by the render device and resources */ \
    X_INT(DTM_max_size, "DTM.max_size", 1024, OnDTMSettingChanged) \
    X_INT(DTM_min_size, "DTM.min_size", 64, OnDTMSettingChanged) \
    X_INT(DTM_max_vidmem_usage, "DTM.max_vidmem_usage", 50, OnDTMSettingChanged) \
    X_INT(DTM_dxt1, "DTM.dxt1", 50, OnDTMSettingChanged) \
    X_INT(DTM_dxt3, "DTM.dxt3", 50, OnDTMSettingChanged) \
    X_INT(DTM_UseManagedPool, "DTM.UseManagedPool", 1, nullptr) \
    X_INT(DTM_num_4096, "DTM.num_4096", 2, OnDTMSettingChanged) \
    X_INT(DTM_num_2048, "DTM.num_2048", 2, OnDTMSettingChanged) \
    X_INT(DTM_num_1024, "DTM.num_1024", 2, OnDTMSettingChanged) \
    X_INT(DTM_num_512, "DTM.num_512", 2, OnDTMSettingChanged) \
    X_INT(DTM_num_256, "DTM.num_256", 2, OnDTMSettingChanged) \
    X_INT(DTM_num_128, "DTM.num_128", 2, OnDTMSettingChanged) \
    X_INT(DTM_num_64, "DTM.num_64", 2, OnDTMSettingChanged) \
    X_INT(DTM_num_32, "DTM.num_32", 2, OnDTMSettingChanged) \
    X_INT(DTM_num_16, "DTM.num_16", 2, OnDTMSettingChanged) \
    X_INT(DTM_num_8, "DTM.num_8", 2, OnDTMSettingChanged) \
    X_INT(DTM_num_4, "DTM.num_4", 2, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt1_4096, "DTM.forced_dxt1_4096", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt1_2048, "DTM.forced_dxt1_2048", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt1_1024, "DTM.forced_dxt1_1024", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt1_512, "DTM.forced_dxt1_512", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt1_256, "DTM.forced_dxt1_256", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt1_128, "DTM.forced_dxt1_128", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt1_64, "DTM.forced_dxt1_64", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt1_32, "DTM.forced_dxt1_32", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt1_16, "DTM.forced_dxt1_16", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt1_8, "DTM.forced_dxt1_8", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt1_4, "DTM.forced_dxt1_4", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt3_4096, "DTM.forced_dxt3_4096", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt3_2048, "DTM.forced_dxt3_2048", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt3_1024, "DTM.forced_dxt3_1024", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt3_512, "DTM.forced_dxt3_512", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt3_256, "DTM.forced_dxt3_256", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt3_128, "DTM.forced_dxt3_128", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt3_64, "DTM.forced_dxt3_64", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt3_32, "DTM.forced_dxt3_32", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt3_16, "DTM.forced_dxt3_16", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt3_8, "DTM.forced_dxt3_8", 0, OnDTMSettingChanged) \
    X_INT(DTM_forced_dxt3_4, "DTM.forced_dxt3_4", 0, OnDTMSettingChanged)

namespace ZQ::Vars {

#define ZQ_DECLARE_VAR_INT(id, name, value, callback) extern QAR::LuaInt id;
// The boolean kind is used by config.IsFullscreen alone. The on/off switches among the zq. rows
// are integers, so their readers compare numbers, and a switch can later gain a third value
// without a change of type. Moving a row from one kind to another changes the C++ type of the
// variable for every reader, and also for any callback that casts to the old type; the compiler
// does not catch that cast.
#define ZQ_DECLARE_VAR_BOOL(id, name, value, callback) extern QAR::LuaBool id;
// Whether a variable can hold a fraction depends on its row, not on its subject:
// zq.LODToleranceTerrain is a float while zq.LODToleranceObjects is an integer, and zq.NearZ is a
// float while zq.FarZ is an integer. Check the kind before doing arithmetic with a value, since
// dividing two integer variables drops the remainder: 30 / 100 is 0, where 30.0f / 100 is 0.3.
#define ZQ_DECLARE_VAR_FLOAT(id, name, value, callback) extern QAR::LuaFloat id;
// Get on a string variable gives something to dereference, as the render path callback does with
// Get()->c_str(), while on an integer variable it gives the number itself. Code that changes a row
// between these kinds therefore has to change its readers too. zq.RenderPath is the one string row
// with a callback, and that callback casts to LuaStr, so the row has to stay in this kind.
#define ZQ_DECLARE_VAR_STR(id, name, value, callback) extern QAR::LuaStr id;
// Expands the whole table once, inside ZQ::Vars, so declarations and definitions come from the
// same rows and cannot drift apart in type or name. A new variable needs one new row and nothing
// else, unless it also belongs to one of the indexed arrays below. Callback names are dropped in
// this expansion, which lets the header be included where those functions do not exist. The four
// helper macros are undefined right after use, but ZQ_RENDERER_VARS stays defined because
// reVars.cpp expands it twice more.
ZQ_RENDERER_VARS(ZQ_DECLARE_VAR_INT, ZQ_DECLARE_VAR_BOOL, ZQ_DECLARE_VAR_FLOAT, ZQ_DECLARE_VAR_STR)
#undef ZQ_DECLARE_VAR_INT
#undef ZQ_DECLARE_VAR_BOOL
#undef ZQ_DECLARE_VAR_FLOAT
#undef ZQ_DECLARE_VAR_STR

// Runs of variables that their readers index: zq.LOD2Distance .. zq.LOD16Distance, and the
// texture counts and forced formats per size from 4096 down to 4.
extern QAR::LuaFloat* const zq_LODDistance[4];
// Index i stands for size 4096 >> i: index 0 is 4096, index 3 is 512 and index 10 is 4, so valid
// indices run from 0 to 10. Going the other way, the index is 12 minus the base-2 logarithm of the
// size: 256 is 2 to the 8th, which gives index 4. The entries point at the live variables, so a
// read through them sees the current value and not the default. The pointers are constant but the
// variables are not, so a value can also be set through the array.
extern QAR::LuaInt* const DTM_num[11];
// Uses the same index as DTM_num, so one loop counter reaches the count and both forced settings
// of a size. Adding a size means adding a row for each of the three families, an entry in each of
// the three arrays, and a new bound both here and in reVars.cpp. Bounds that differ between the
// two files fail to compile, but a bound raised without its new entry does not: the last pointer
// is then null. A size added at the large end also shifts every index, so code that works out the
// index from 4096 has to move with it.
extern QAR::LuaInt* const DTM_forced_dxt1[11];
// Separate variables from the DXT1 ones: setting one family leaves the other as it was, and
// nothing in the table ties the two together for a given size. The extern on these arrays is
// needed for linking as well as for declaring: a constant array at namespace scope is otherwise
// private to its source file, so reVars.cpp must include this header before it defines them, or
// other files would find no such symbol.
extern QAR::LuaInt* const DTM_forced_dxt3[11];

// Number of variables in this table. The variables register themselves from their constructors,
// and a static library leaves out every object file nothing refers to: the engine's catalogue
// counts its total through this function, so every program that links the catalogue (the game, the
// tools, the test programs) also links these variables. A linker option (whole archive) would pull
// in the entire renderer instead, wanted or not.
int CatalogueSize();

}  // namespace ZQ::Vars

namespace ZQ {

// The renderer's side of the variables' callbacks, filled when the renderer starts; an empty entry
// leaves the change with the variable alone.
struct RendererVarHooks {
    // A DTM. setting changed: the texture manager rebuilds its slot tables on its next run.
    void (*dtmSettingsChanged)() = nullptr;
    // zq.RenderPath changed: the renderer maps the text to its path, capped by the GPU class.
    void (*renderPathChanged)(const char* path) = nullptr;
    // zq.MaxInstanceCap changed: the renderer recomputes its instance limit.
    void (*maxInstanceCapChanged)(int32_t cap) = nullptr;
    // The GPU class, detected on first call; instancing needs at least 768.
    int32_t (*gpuClass)() = nullptr;
    // config.Developer, which the script host keeps: development writes go under "write/".
    bool (*developerMode)() = nullptr;
};
// Gives write access to the one shared struct, so entries are set in place and stay set until
// overwritten. Setting an entry does not replay earlier changes: if zq.RenderPath was changed
// while its entry was null, that change went nowhere, and the code that fills the entry has to
// read the variable itself to catch up. Callers must test an entry for null before using it, as
// the callbacks in reVars.cpp do. No lock guards the struct, so it should be filled before other
// threads can change variables or call through it.
RendererVarHooks& GetRendererVarHooks();

}  // namespace ZQ
