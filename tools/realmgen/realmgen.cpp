// realmgen FOLDER [SIDE] SCRIPT...: makes a realm's terrain files with the engine's own terrain
// functions. A terrain of SIDE x SIDE height samples (513 by default) stands as the current realm,
// flat at height 0 without water, and the scripts run on the main script state in order with the
// script tables point, box and terrain and the variable functions (SetVar); the root file system
// is FOLDER, where the terrain table's save functions write the layer files. One more function
// is the tool's own: SaveTerrainGrid(file, kind) writes the pass grid of that kind ("land",
// "water", "gate" or "road") in the grid-file format the realm loader reads.
// Exit code 0 when every script ran without an error, a reported script error or an error line of
// the engine (a terrain file that was not written says so there), 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crError.h"
#include "QAR/fsNative.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Map/trModel.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Nav/pfTerrainRealm.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVars.h"
#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaTerrain.h"

namespace {

// The realm the terrain functions act on: one terrain model, no map.
VYK::TerrainOnlyRealm* g_realm = nullptr;
int g_reported = 0;

// Console lines of the state (reported script errors among them) go to standard error; any line
// fails the run, since a generator that called a function wrongly made a wrong map.
int ConsoleLine(lua_State* L) {
    const char* text = lua_tostring(L, 1);
    fprintf(stderr, "realmgen: %s\n", text ? text : "?");
    ++g_reported;
    return 0;
}

int SaveTerrainGrid(lua_State* L) {
    const char* file = luaL_checkstring(L, 1);
    const char* kind = luaL_checkstring(L, 2);
    struct Kind {
        const char* name;
        VYK::TerrainGrid grid;
    };
    static const Kind kinds[] = {{"land", VYK::tgLandPass}, {"water", VYK::tgWaterPass}, {"gate", VYK::tgGate},
                                 {"road", VYK::tgRoad}};
    for (const Kind& k : kinds)
        if (strcmp(kind, k.name) == 0) {
            if (const QAR::ErrorCat err = g_realm->terrain.SaveGridFile(file, k.grid)) {
                const char* detail = QAR::FindThreadErrorSlot();
                return luaL_error(L, "cannot write the grid %s: %s", file, detail && *detail ? detail : err.Text());
            }
            return 0;
        }
    return luaL_error(L, "no pass grid of the kind '%s'", kind);
}

bool ReadFile(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool RunScript(lua_State* L, const char* path) {
    std::string code;
    if (!ReadFile(path, code)) {
        fprintf(stderr, "realmgen: cannot read %s\n", path);
        return false;
    }
    const std::string name = std::string("@") + path;
    if (luaL_loadbuffer(L, code.data(), code.size(), name.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        fprintf(stderr, "realmgen: %s\n", message ? message : "(error object is not a string)");
        lua_pop(L, 1);
        return false;
    }
    return true;
}

int Usage() {
    fprintf(stderr, "usage: realmgen FOLDER [SIDE] SCRIPT...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    int first = 2;
    int32_t side = VYK::kDefaultTerrainSide;
    if (argv[2][0] >= '0' && argv[2][0] <= '9') {
        side = int32_t(atoi(argv[2]));
        first = 3;
    }
    if (first >= argc) return Usage();

    QAR::RCPtr<QAR::IFileSystem> native;
    if (QAR::CreateNativeFS(native, argv[1])) {
        fprintf(stderr, "realmgen: cannot open the folder %s\n", argv[1]);
        return 1;
    }
    QAR::SetRootFS(native);
    lua_State* L = VYK::InitLuaState();
    if (!L) {
        fprintf(stderr, "realmgen: cannot create the script state\n");
        return 1;
    }
    static VYK::TerrainOnlyRealm realm;
    g_realm = &realm;
    if (!realm.terrain.Allocate(side, side)) {
        fprintf(stderr, "realmgen: %d is no terrain side (16k + 1 from 17 to 2049)\n", int(side));
        return 1;
    }
    VYK::SetPathfindRealmOverride(&realm);
    VYK::RegisterVarFunctions(L);
    VYK::RegisterPointFunctions(L);
    VYK::RegisterBoxFunctions(L);
    VYK::RegisterTerrainFunctions(L);
    lua_register(L, "SaveTerrainGrid", SaveTerrainGrid);
    lua_newtable(L);
    lua_pushcfunction(L, ConsoleLine);
    lua_setfield(L, -2, "AddConsoleLog");
    lua_setglobal(L, "UI");

    bool ok = true;
    for (int i = first; ok && i < argc; ++i) ok = RunScript(L, argv[i]);
    VYK::FlushPendingConsoleLines();
    VYK::SetPathfindRealmOverride(nullptr);
    VYK::DoneLuaState();
    QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>());
    // The terrain table's save functions give scripts no result; a save that wrote nothing is
    // known by its error line.
    if (QAR::IsErrorRaised()) {
        const char* last = QAR::FindThreadErrorSlot();
        fprintf(stderr, "realmgen: an error was logged, the last: %s\n", last && *last ? last : "no other information available");
        ok = false;
    }
    return ok && g_reported == 0 ? 0 : 1;
}
