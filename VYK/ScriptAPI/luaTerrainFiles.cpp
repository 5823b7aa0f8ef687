// Terrain layer files, the height import, the new realm terrain and the renderer's terrain
// requests of the script table "terrain".
#include "VYK/ScriptAPI/luaTerrainFiles.h"

#include <algorithm>
#include <string>

#include "QAR/crDebug.h"
#include "QAR/crError.h"
#include "QAR/fsUtil.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Map/trModel.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaTerrain.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace VYK {

namespace {

using QAR::ErrorCat;

// ---- Layer files: the realm is checked before the arguments ---------------------------------------

// (file) alone; the model logs what fails.
template <ErrorCat (TerrainModel::*Operation)(const std::string&)>
int LayerFile(lua_State* L) {
    TerrainModel* t = ScriptTerrain(L);
    const char* file = nullptr;
    if (!t || !Parsed(LuaParams<const char*>::Parse(L, file))) return 0;
    (void)(t->*Operation)(file);  // logged by the model; scripts see no result
    return 0;
}

// (file, flag) with exactly two arguments, (file) with any other count: a wrong count is reported
// as one argument expected.
bool ParseFileAndFlag(lua_State* L, const char*& file, bool& flag) {
    flag = false;
    return Parsed(lua_gettop(L) == 2 ? LuaParams<const char*, bool>::Parse(L, file, flag)
                                     : LuaParams<const char*>::Parse(L, file));
}

// mapdata.lua of the file's folder says whether the file holds height XOR visible height.
int LoadHeightMap(lua_State* L) {
    TerrainModel* t = ScriptTerrain(L);
    const char* file = nullptr;
    bool visible = false;
    if (!t || !ParseFileAndFlag(L, file, visible)) return 0;
    int32_t w = 0, h = 0;
    bool xored = false;
    t->ReadMapData(file, w, h, xored);
    (void)t->LoadHeightMap(file, xored, visible);  // logged by the layer reader
    return 0;
}

int SaveHeightMap(lua_State* L) {
    TerrainModel* t = ScriptTerrain(L);
    const char* file = nullptr;
    bool xored = false;
    if (!t || !ParseFileAndFlag(L, file, xored)) return 0;
    (void)t->SaveHeightMap(file, xored);  // logged by the model
    return 0;
}

int SaveHeightMapUncompressed(lua_State* L) {
    TerrainModel* t = ScriptTerrain(L);
    const char* file = nullptr;
    bool visible = false;
    if (!t || !ParseFileAndFlag(L, file, visible)) return 0;
    QAR_REPORT(t->SaveHeightMapUncompressed(file, visible));
    return 0;
}

// Heights from script input: clamped to the samples' range, never wrapped.
uint16_t ClampHeight(int32_t v) { return uint16_t(std::clamp<int32_t>(v, 0, 65535)); }

int ImportHeightMap(lua_State* L) {
    TerrainModel* t = ScriptTerrain(L);
    const char* file = nullptr;
    int32_t lo = 0, hi = 0;
    if (!t || !Parsed(LuaParams<const char*, int, int>::Parse(L, file, lo, hi))) return 0;
    if (const ErrorCat err = t->ImportHeightMap(file, ClampHeight(lo), ClampHeight(hi)))
        ReportLuaError(L, err.Text(), 1);
    return 0;
}

int DumpMemoryUsed(lua_State* L) {
    if (!NoArguments(L)) return 0;
    if (const TerrainModel* t = ScriptTerrain(L)) t->DumpMemoryUsed();
    return 0;
}

// ---- The new realm terrain ------------------------------------------------------------------------

// (size in metres as a point, height in metres, type, world folder, realm, save name, save folder):
// the width and height in samples, the terrain built by the main thread after the call.
int SetNewRealmTerrain(lua_State* L) {
    NewRealmTerrainArgs args;
    QAR::Point size;
    if (!Parsed(LuaParams<PointCopy, int, int, const char*, const char*, const char*, const char*>::Parse(
            L, size, args.initialHeight, args.type, args.folder, args.realm, args.saveName, args.saveFolder)))
        return 0;
    const int64_t w = NewTerrainSamples(size.x), h = NewTerrainSamples(size.y);
    // A side the main thread cannot build is refused here, where the script still hears of it.
    if (!IsValidTerrainSide(int32_t(std::clamp<int64_t>(w, 0, INT32_MAX))) ||
        !IsValidTerrainSide(int32_t(std::clamp<int64_t>(h, 0, INT32_MAX)))) {
        char message[128];
        snprintf(message, sizeof message, "a new terrain of %d x %d m is outside 2 to 4097 m a side", size.x, size.y);
        ReportLuaError(L, message, 1);
        return 0;
    }
    const ShellServices* shell = GetShellServices();
    if (!shell || !shell->requestNewRealmTerrain) {
        ReportLuaError(L, "no application to build a new terrain", 1);
        return 0;
    }
    args.widthMetres = size.x;
    args.heightMetres = size.y;
    shell->requestNewRealmTerrain(args);
    PushInteger(L, int32_t(w));
    return 1 + PushInteger(L, int32_t(h));
}

// ---- Renderer-side terrain requests ---------------------------------------------------------------

ZQ::ITerrainRequests& Renderer() { return ZQ::GetTerrainRequests(); }

int InvalidateBakedTerrain(lua_State* L) {
    if (!NoArguments(L)) return 0;
    Renderer().RequestRebake();
    return 0;
}

// A file the renderer writes for a script stays below the root, as the layer files do; a refused
// one is logged, and scripts see no result either way.
bool SaveTargetAllowed(const char* file) {
    if (QAR::StaysBelowRoot(file)) return true;
    QAR_LOG_ERROR(QAR::Cat::realm, "terrain save %s: the file is outside the folder", file);
    return false;
}

// The next bake writes its texture to the file.
int SaveBakedTexture(lua_State* L) {
    const char* file = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, file)) || !SaveTargetAllowed(file)) return 0;
    ZQ::SetBakeTargetFile(file);
    Renderer().RequestRebake();
    return 0;
}

// The texture files are the prefix followed by a fixed name; the renderer logs a failed load.
int LoadBakedTexture(lua_State* L) {
    const char* prefix = nullptr;
    if (Parsed(LuaParams<const char*>::Parse(L, prefix))) (void)Renderer().LoadBakedTexture(std::string(prefix) + "baked.dds");
    return 0;
}

int LoadAOTexture(lua_State* L) {
    const char* prefix = nullptr;
    if (Parsed(LuaParams<const char*>::Parse(L, prefix))) (void)Renderer().LoadAOTexture(std::string(prefix) + "ao.dds");
    return 0;
}

// The file is checked but the renderer saves to the realm's own ambient-occlusion file; without a
// realm or terrain nothing happens and nothing is said.
int SaveAOTexture(lua_State* L) {
    const char* file = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, file))) return 0;
    if (CurrentTerrain()) (void)Renderer().ComputeAndSaveAO();  // the renderer logs; it reads its own terrain
    return 0;
}

int SaveTerrainTextures(lua_State* L) {
    if (!NoArguments(L)) return 0;
    (void)Renderer().SaveBakedSurface("write/terrain.diff.tga");  // the renderer logs what fails
    (void)Renderer().SaveNormalTexture("write/terrain.norm.tga");
    return 0;
}

int SaveBakedTerrainToFile(lua_State* L) {
    const char* file = nullptr;
    if (Parsed(LuaParams<const char*>::Parse(L, file)) && SaveTargetAllowed(file)) (void)Renderer().SaveBakedSurface(file);
    return 0;
}

int RecreateLOD(lua_State* L) {
    if (!NoArguments(L)) return 0;
    Renderer().BuildLOD();
    return 0;
}

// Kept for the editor scripts that still call them: the argument is checked, nothing else happens.
int ArgumentOnly(lua_State* L) {
    const char* file = nullptr;
    (void)Parsed(LuaParams<const char*>::Parse(L, file));
    return 0;
}

const luaL_Reg kFileFunctions[] = {
    {"LoadHeightMap", LoadHeightMap},
    {"SaveHeightMap", SaveHeightMap},
    {"SaveHeightMapUncompressed", SaveHeightMapUncompressed},
    {"LoadWaterHeightMap", LayerFile<&TerrainModel::LoadWaterHeightMap>},
    {"SaveWaterHeightMap", LayerFile<&TerrainModel::SaveWaterHeightMap>},
    {"LoadTypeMap", LayerFile<&TerrainModel::LoadTypeMap>},
    {"SaveTypeMap", LayerFile<&TerrainModel::SaveTypeMap>},
    {"LoadDeepWaterMap", LayerFile<&TerrainModel::LoadDeepWaterMap>},
    {"SaveDeepWaterMap", LayerFile<&TerrainModel::SaveDeepWaterMap>},
    {"LoadForcedPassableMap", LayerFile<&TerrainModel::LoadForcedPassableMap>},
    {"SaveForcedPassableMap", LayerFile<&TerrainModel::SaveForcedPassableMap>},
    {"LoadForcedImpassableMap", LayerFile<&TerrainModel::LoadForcedImpassableMap>},
    {"SaveForcedImpassableMap", LayerFile<&TerrainModel::SaveForcedImpassableMap>},
    {"ImportHeightMap", ImportHeightMap},
    {"SetNewRealmTerrain", SetNewRealmTerrain},
    {"InvalidateBakedTerrain", InvalidateBakedTerrain},
    {"SaveBakedTexture", SaveBakedTexture},
    {"LoadBakedTexture", LoadBakedTexture},
    {"LoadAOTexture", LoadAOTexture},
    {"SaveAOTexture", SaveAOTexture},
    {"SaveTerrainTextures", SaveTerrainTextures},
    {"SaveBakedTerrainToFile", SaveBakedTerrainToFile},
    {"RecreateLOD", RecreateLOD},
    {"LoadTerrainVb", ArgumentOnly},
    {"SaveTerrainVb", ArgumentOnly},
    {"LoadSplatTextures", ArgumentOnly},
    {"SaveSplatTextures", ArgumentOnly},
    {"DumpMemoryUsed", DumpMemoryUsed},
    {nullptr, nullptr},
};

}  // namespace

int64_t NewTerrainSamples(int64_t metres) { return (15 + metres * 100 / kHeightCellSize) / 16 * 16 + 1; }

const luaL_Reg* TerrainFileFunctions() { return kFileFunctions; }

}  // namespace VYK
