// The engine-variable catalogue: every engine variable of the engine, with its name, kind, default
// and change callback. The game engine's own variables are in the table below, the renderer's (zq.
// and DTM.) in ZQ/Device/reVars.h; engine code reads either as VYK::Vars::<name with '.' replaced
// by '_'> (for example Vars::zq_ShadowRange.Get()); scripts reach them by name.
#pragma once

#include <cstdint>

#include "QAR/crStrID.h"
#include "VYK/Script/luaVars.h"
#include "ZQ/Device/reVars.h"

// X_<KIND>(identifier, name, default, change callback), in the order the variables are built.
// Colours are ARGB values.
#define VYK_ENGINE_VARS(X_INT, X_BOOL, X_FLOAT, X_STR) \
    /* config. read by the engine script API */ \
    X_INT(config_NoPassability, "config.NoPassability", 0, nullptr) \
    X_INT(config_WriteToRegistry, "config.WriteToRegistry", 1, nullptr) \
    /* config. read by the application shell */ \
    X_INT(config_XInput, "config.XInput", 1, nullptr) \
    X_INT(config_Vibration, "config.Vibration", 1, nullptr) \
    X_INT(config_MaxGameObjectCount, "config.MaxGameObjectCount", 200000, nullptr) \
    X_INT(config_MaxGameObjectExCount, "config.MaxGameObjectExCount", 10000, nullptr) \
    X_INT(config_FmodMemory, "config.FmodMemory", 10485760, nullptr) \
    X_INT(config_SoundListenerMinUpdatePeriod, "config.SoundListenerMinUpdatePeriod", 10, nullptr) \
    X_INT(config_RunUnfocused, "config.RunUnfocused", 0, nullptr) \
    X_INT(config_QuitTimeout, "config.QuitTimeout", 10000, nullptr) \
    X_INT(config_CursorClipping, "config.CursorClipping", 1, nullptr) \
    X_STR(config_CrashURL, "config.CrashURL", kDefaultCrashURL, nullptr) \
    /* config. read by the data-file functions */ \
    X_STR(config_FileFingerprintKey, "config.FileFingerprintKey", kDefaultFileFingerprintKey, nullptr) \
    /* config. read by the game world */ \
    X_INT(config_MapSlotReserveSize, "config.MapSlotReserveSize", 12, nullptr) \
    /* config. read by the map, terrain model and navigation */ \
    X_INT(config_NoTerrainTypes, "config.NoTerrainTypes", 0, nullptr) \
    /* config. not read by engine code */ \
    X_INT(config_Profiler, "config.Profiler", 0, nullptr) \
    X_INT(config_HandlePoolSize, "config.HandlePoolSize", 501000, nullptr) \
    X_INT(config_AsyncHandles, "config.AsyncHandles", 500000, nullptr) \
    /* config. mirrors of switches of the base library and the script host, see the callbacks below */ \
    X_BOOL(config_Developer, "config.Developer", false, OnDeveloperChanged) \
    X_BOOL(config_OutputDebugString, "config.OutputDebugString", true, OnOutputDebugStringChanged) \
    X_BOOL(config_AssertMessage, "config.AssertMessage", true, OnAssertMessageChanged) \
    X_BOOL(config_LuaErrorMessage, "config.LuaErrorMessage", true, OnLuaErrorMessageChanged) \
    /* const. read by the terrain and environment rendering */ \
    X_INT(const_FadeCullRadius, "const.FadeCullRadius", 90, nullptr) \
    /* const. read by the UI layer, video and cameras */ \
    X_FLOAT(const_CameraControllerStateUpdateTime, "const.CameraControllerStateUpdateTime", 500.0f, nullptr) \
    X_INT(const_GameCameraBorder, "const.GameCameraBorder", 150, nullptr) \
    /* const. read by the engine script API */ \
    X_FLOAT(const_VerticalTextureZThreshold, "const.VerticalTextureZThreshold", 0.0f, nullptr) \
    /* const. read by the game world */ \
    X_INT(const_MaxGameTimeDelta, "const.MaxGameTimeDelta", 1000, nullptr) \
    /* const. read by the map, terrain model and navigation */ \
    X_INT(const_PlaceMaxHeightDiversion, "const.PlaceMaxHeightDiversion", 300, nullptr) \
    X_INT(const_PlaceBlurRadius, "const.PlaceBlurRadius", 4, nullptr) \
    X_INT(const_PlaceNeightboursTiles, "const.PlaceNeightboursTiles", 4, nullptr) \
    X_INT(const_PlaceBlockedTolerance, "const.PlaceBlockedTolerance", 250, nullptr) \
    X_INT(const_PlaceBlockedToleranceEntrnaces, "const.PlaceBlockedToleranceEntrnaces", 100, nullptr) \
    X_INT(const_RoadBlurRadius, "const.RoadBlurRadius", 6, nullptr) \
    X_INT(const_RoadSmoothStep, "const.RoadSmoothStep", 1500, nullptr) \
    X_INT(const_RoadMaxSlopeAngle, "const.RoadMaxSlopeAngle", 30, nullptr) \
    X_INT(const_RoadMaxTiltAngle, "const.RoadMaxTiltAngle", 20, nullptr) \
    X_INT(const_TerrainTypeCheckTolerance, "const.TerrainTypeCheckTolerance", 50, nullptr) \
    X_INT(const_UnitsPlaceBorder, "const.UnitsPlaceBorder", 250, nullptr) \
    X_INT(const_PlaceBorder, "const.PlaceBorder", 0, nullptr) \
    X_INT(const_ObjSurfaceCache, "const.ObjSurfaceCache", 1, nullptr) \
    X_INT(const_WalkableMaxRadius, "const.WalkableMaxRadius", 3000, nullptr) \
    X_INT(const_IgnoreHeightHackMax, "const.IgnoreHeightHackMax", 10, nullptr) \
    X_INT(const_IgnoreHeightHackMin, "const.IgnoreHeightHackMin", 10, nullptr) \
    X_INT(const_BridgeHeightTreshold, "const.BridgeHeightTreshold", 100, nullptr) \
    X_INT(const_ApplyTypeMaxSlope, "const.ApplyTypeMaxSlope", 30, nullptr) \
    X_INT(const_MaxPassableTerrainSlope, "const.MaxPassableTerrainSlope", 0, nullptr) \
    X_INT(const_MaxPassableWaterDepth, "const.MaxPassableWaterDepth", 0, nullptr) \
    X_INT(const_MaxPassableHeightDiff, "const.MaxPassableHeightDiff", 60, nullptr) \
    /* const. read by the file systems */ \
    X_INT(const_FSChangeNotifyTimeMs, "const.FSChangeNotifyTimeMs", 2000, OnFSChangeNotifyTimeChanged) \
    /* const. not read by engine code */ \
    X_INT(const_EditorCameraBorder, "const.EditorCameraBorder", 10, nullptr) \
    X_INT(const_RoadWidth, "const.RoadWidth", 400, nullptr) \
    X_INT(const_EdgeSnapDistance, "const.EdgeSnapDistance", 200, nullptr) \
    X_INT(const_PlaceToleranceZ, "const.PlaceToleranceZ", 50, nullptr) \
    X_INT(const_PlacePlatformToleranceZ, "const.PlacePlatformToleranceZ", 300, nullptr) \
    /* GridStats. read by the map, terrain model and navigation */ \
    X_INT(GridStats_CollectCounter, "GridStats.CollectCounter", 64, nullptr) \
    X_INT(GridStats_Memory, "GridStats.Memory", 0, nullptr) \
    X_INT(GridStats_MemoryLimit, "GridStats.MemoryLimit", 0, nullptr) \
    /* other names read by the UI layer, video and cameras */ \
    X_FLOAT(CameraMAXCenterDist, "CameraMAXCenterDist", 30.0f, nullptr) \
    X_BOOL(ui_LuaKeyboardFocus, "ui.LuaKeyboardFocus", false, nullptr) \
    X_INT(XInput_ViewController, "XInput.ViewController", 1, nullptr) \
    /* other names read by the engine script API */ \
    X_INT(terminal_ReceiveMouseMove, "terminal.ReceiveMouseMove", 0, nullptr) \
    /* other names read by the application shell */ \
    X_BOOL(LuaConsole, "LuaConsole", false, nullptr)

namespace VYK::Vars {

#define VYK_DECLARE_VAR_INT(id, name, value, callback) extern LuaInt id;
#define VYK_DECLARE_VAR_BOOL(id, name, value, callback) extern LuaBool id;
#define VYK_DECLARE_VAR_FLOAT(id, name, value, callback) extern LuaFloat id;
#define VYK_DECLARE_VAR_STR(id, name, value, callback) extern LuaStr id;
VYK_ENGINE_VARS(VYK_DECLARE_VAR_INT, VYK_DECLARE_VAR_BOOL, VYK_DECLARE_VAR_FLOAT, VYK_DECLARE_VAR_STR)
#undef VYK_DECLARE_VAR_INT
#undef VYK_DECLARE_VAR_BOOL
#undef VYK_DECLARE_VAR_FLOAT
#undef VYK_DECLARE_VAR_STR

// The renderer's variables under the same names.
#define VYK_USE_RENDERER_VAR(id, name, value, callback) using ZQ::Vars::id;
ZQ_RENDERER_VARS(VYK_USE_RENDERER_VAR, VYK_USE_RENDERER_VAR, VYK_USE_RENDERER_VAR, VYK_USE_RENDERER_VAR)
#undef VYK_USE_RENDERER_VAR
using ZQ::Vars::DTM_forced_dxt1;
using ZQ::Vars::DTM_forced_dxt3;
using ZQ::Vars::DTM_num;
using ZQ::Vars::zq_LODDistance;

// Number of variables in the catalogue, the renderer's included.
int CatalogueSize();

}  // namespace VYK::Vars

namespace VYK {

// The renderer fills the hooks of its variables' callbacks.
using ZQ::GetRendererVarHooks;
using ZQ::RendererVarHooks;

// The name given to a state index outside the list of global states.
extern const QAR::StrID InvalidStateName;

}  // namespace VYK
