// The savegame, realm and world-change functions of the scripts.
#include "VYK/ScriptAPI/luaWorldFunctions.h"

#include <string>
#include <vector>

#include "QAR/crStrID.h"
#include "QAR/fsFileSystem.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geRealmsList.h"
#include "VYK/World/geSaveGame.h"
#include "VYK/World/geSession.h"

namespace VYK {

namespace {

// Used when a script passes an empty folder. The closing '/' is needed because SaveGame puts the
// file name straight after the folder: SaveGame("", "a.sav") gives "AppData/a.sav".
constexpr char kDefaultSaveFolder[] = "AppData/";
constexpr char kMissionsFolder[] = "Missions";

// The application's side of every request; without it nothing is requested and nothing is pending.
const ShellServices& Shell() {
    // Static because a reference to it is returned. Callers still test each service before they
    // call it, so one that is not set is skipped rather than called.
    static const ShellServices kNone;
    const ShellServices* shell = GetShellServices();
    return shell ? *shell : kNone;
}

// The 0 is the count of Lua results, which lets a binding report a message and leave in one
// statement.
int Report(lua_State* L, const char* message) {
    ReportLuaError(L, message, 1);
    return 0;
}

// One string, or (any other count) two: the forms of SaveGame and EngineChangeWorld.
const char* ReadOneOrTwoStrings(lua_State* L, const char*& first, const char*& second) {
    // A null second string marks the one-argument form. SaveGame then asks for the next free name,
    // and EngineChangeWorld passes an empty realm.
    second = nullptr;
    if (lua_gettop(L) == 1) return LuaParams<const char*>::Parse(L, first).message;
    return LuaParams<const char*, const char*>::Parse(L, first, second).message;
}

// Returns the chosen path, or nil and the error text when no name could be made. The path only
// says where the save was requested: a script polls IsGameSaving and then reads LastSaveError to
// learn how it went.
int ScriptSaveGame(lua_State* L) {
    const char* folderArg = nullptr;
    const char* name = nullptr;
    if (const char* message = ReadOneOrTwoStrings(L, folderArg, name)) return Report(L, message);
    const std::string folder = *folderArg ? folderArg : kDefaultSaveFolder;
    std::string path;
    if (name) {
        path = folder + name;  // the folder ends in '/' or the two are joined as given
    } else if (QAR::ErrorCat err = GetNextSaveGameName(folder.c_str(), path)) {
        lua_pushnil(L);
        lua_pushstring(L, err.Text());
        return 2;
    }
    if (Shell().requestSave) Shell().requestSave(path.c_str());
    return PushString(L, path.c_str());
}

// Gives the script no result, since the load is only requested here. IsGameLoading tells whether
// it is still pending.
int ScriptLoadGame(lua_State* L) {
    const char* path = nullptr;
    if (const char* message = LuaParams<const char*>::Parse(L, path).message) return Report(L, message);
    if (Shell().requestLoad) Shell().requestLoad(path);
    return 0;
}

int ScriptIsGameSaving(lua_State* L) {
    if (!NoArguments(L)) return 0;
    // The service is tested before it is called, so without one the answer is false and a script
    // that waits for the save does not hang.
    return PushBoolean(L, Shell().isSavePending && Shell().isSavePending());
}
int ScriptIsGameLoading(lua_State* L) {
    if (!NoArguments(L)) return 0;
    return PushBoolean(L, Shell().isLoadPending && Shell().isLoadPending());
}
int ScriptLastSaveError(lua_State* L) {
    if (!NoArguments(L)) return 0;
    return PushInteger(L, SaveErrorToCode(Shell().lastSaveError ? Shell().lastSaveError() : QAR::ErrorCat()));
}

// A failed mount is an answer and not a script error: the script gets a success flag and a code,
// both taken from the same err, so true comes with 0 and false with a code above 0. Only bad
// arguments are reported as an error.
int ScriptOpenAndMountSaveFile(lua_State* L) {
    const char* path = nullptr;
    if (const char* message = LuaParams<const char*>::Parse(L, path).message) return Report(L, message);
    const QAR::ErrorCat err = MountSaveGame(path, false);
    lua_pushboolean(L, !err);
    lua_pushinteger(L, SaveErrorToCode(err));
    return 2;
}

// Answers with the same flag and code pair as OpenAndMountSaveFile, so scripts can handle both
// results alike.
int ScriptUnmountSaveFile(lua_State* L) {
    if (!NoArguments(L)) return 0;
    (void)UnmountSaveGame(false);  // a savegame opened for reading always unmounts
    lua_pushboolean(L, 1);
    lua_pushinteger(L, kErrorNoError);
    return 2;
}

// Completes the folder, checks it and hands it on. EngineChangeWorld("Missions/a", "b") becomes
// "Missions/a/", needs "Missions/a/realms.xml" to exist and then calls changeWorld("Missions/a/",
// "b"). An empty folder skips the check, and its realm is dropped.
int ScriptEngineChangeWorld(lua_State* L) {
    const char* given = nullptr;
    const char* realm = nullptr;
    if (const char* message = ReadOneOrTwoStrings(L, given, realm)) return Report(L, message);
    std::string folder = given;
    // Also guards back(), which is undefined on an empty string.
    if (!folder.empty()) {
        if (folder.back() != '/') folder += '/';
        // The check stands before the change, so a mistyped world is reported while the current
        // one is left alone. The message shows the name as the script gave it, without the added
        // '/'.
        if (!QAR::FSExists((folder + "realms.xml").c_str()))
            return Report(L, (std::string("ChangeWorld - can't find world named ") + given).c_str());
    }
    if (Shell().changeWorld) Shell().changeWorld(folder.c_str(), folder.empty() || !realm ? "" : realm);
    return 0;
}

// The change completes inside EngineChangeWorld.
int ScriptIsChangingWorld(lua_State* L) { return NoArguments(L) ? PushBoolean(L, false) : 0; }
int ScriptIsSettingNewTerrain(lua_State* L) {
    if (!NoArguments(L)) return 0;
    return PushBoolean(L, Shell().isNewRealmRequested && Shell().isNewRealmRequested());
}

int ScriptGetRealmFilesName(lua_State* L) {
    if (!NoArguments(L)) return 0;
    GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    // Without a session or a realm the script still gets a usable string, "realm", and not nil.
    return PushString(L, realm ? realm->GetFilesName().c_str() : "realm");
}

// Returns an array of the names, not the paths, of the entries under Missions that hold a
// realms.xml. If the folder can't be listed, the script gets nil and a text instead.
int ScriptListWorlds(lua_State* L) {
    if (!NoArguments(L)) return 0;
    QAR::RCPtr<QAR::FS::IEnum> entries;
    // Two cases fail here: an error, and no error but no enumerator either. The second has no text
    // of its own, so PathNotFound stands in for it below.
    if (QAR::ErrorCat err = QAR::FSEnum(entries, kMissionsFolder); err || !entries) {
        lua_pushnil(L);
        lua_pushstring(L, err ? err.Text() : QAR::Err::PathNotFound);
        return 2;
    }
    lua_newtable(L);
    int n = 0;
    for (; entries->IsValid(); (void)entries->Next()) {  // the end of the listing is an error of Next
        const std::string realms = std::string(entries->GetFullPath()) + "/realms.xml";
        if ((entries->GetAttributes() & 1) == 0 || !QAR::FSExists(realms.c_str())) continue;
        lua_pushstring(L, entries->GetName());
        // n grows only for entries that are kept, so the indexes run 1, 2, 3 without holes however
        // many entries were skipped.
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// Reloads the process-wide realms list from a file (the running game's list is the world folder's).
void ReloadRealmsList(const std::string& path) {
    // Clearing comes first and does not depend on the path, so an empty path leaves the list
    // empty.
    RealmsBrowser::ClearList();
    RealmsList& list = RealmsBrowser::GetList();
    if (!path.empty()) (void)RealmsBrowser::LoadFile(path.c_str(), list.entries, list.currentIndex);  // logged
}

// Without a string argument this lists the realms already loaded. With a mission name it borrows
// the process-wide list: it loads the mission's file, copies the ids, then loads the running
// world's file again so that the rest of the game does not keep the mission's realms.
int ScriptListRealms(lua_State* L) {
    // The type is compared directly, so a number is not taken as a mission name although Lua could
    // convert it.
    const bool mission = lua_type(L, 1) == LUA_TSTRING;
    if (mission) ReloadRealmsList(std::string(kMissionsFolder) + "/" + lua_tostring(L, 1) + "/realms.xml");
    std::vector<std::string> ids;
    // The ids are copied into strings of their own because the second reload clears the entries
    // they come from. The null test is needed since a std::string can't be built from a null
    // pointer.
    for (const RealmInfo& entry : RealmsBrowser::GetList().entries) ids.push_back(entry.id.c_str() ? entry.id.c_str() : "");
    if (mission) {
        std::string world;
        // Cleared again on failure, so that text left by a failed call is not taken for a folder.
        if (!Shell().worldFolder || !Shell().worldFolder(world)) world.clear();
        const bool loaded = RealmsBrowser::GetList().loaded;
        // The file name is appended directly, so the world folder has to end in '/'. Without a
        // world the list is only cleared, and its loaded flag ends up false.
        ReloadRealmsList(world.empty() ? world : world + "realms.xml");
        RealmsBrowser::GetList().loaded = loaded && !world.empty();
    }
    lua_newtable(L);
    for (size_t i = 0; i < ids.size(); ++i) {
        lua_pushstring(L, ids[i].c_str());
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

struct Function {
    const char* name;
    lua_CFunction function;
};

const Function kFunctions[] = {
    {"SaveGame", ScriptSaveGame},
    {"LoadGame", ScriptLoadGame},
    {"IsGameSaving", ScriptIsGameSaving},
    {"IsGameLoading", ScriptIsGameLoading},
    {"LastSaveError", ScriptLastSaveError},
    {"OpenAndMountSaveFile", ScriptOpenAndMountSaveFile},
    {"UnmountSaveFile", ScriptUnmountSaveFile},
    {"EngineChangeWorld", ScriptEngineChangeWorld},
    {"IsChangingWorld", ScriptIsChangingWorld},
    {"IsSettingNewTerrain", ScriptIsSettingNewTerrain},
    {"ListWorlds", ScriptListWorlds},
    {"ListRealms", ScriptListRealms},
    {"GetRealmFilesName", ScriptGetRealmFilesName},
};

const struct {
    const char* name;
    SaveErrorCode code;
} kCodes[] = {
    {"ErrorNoError", kErrorNoError},       {"ErrorGeneralError", kErrorGeneralError},
    {"ErrorDiskFull", kErrorDiskFull},     {"ErrorFileCorrupt", kErrorFileCorrupt},
    {"ErrorNoSuchUser", kErrorNoSuchUser}, {"ErrorNotFound", kErrorNotFound},
    {"ErrorNoDevice", kErrorNoDevice},
};

}  // namespace

// Searches the table from the top and falls back to the general error. Two categories share a
// code: NotReady and StorageDisconnected both reach the scripts as 6, kErrorNoDevice.
int32_t SaveErrorToCode(QAR::ErrorCat err) {
    if (!err) return kErrorNoError;
    static const struct {
        const char* category;
        SaveErrorCode code;
    } kTable[] = {
        {QAR::Err::DiskFull, kErrorDiskFull},       {SaveErr::FileCorrupt, kErrorFileCorrupt},
        {SaveErr::NoSuchUser, kErrorNoSuchUser},   {QAR::Err::FileNotFound, kErrorNotFound},
        {QAR::Err::NotReady, kErrorNoDevice},       {SaveErr::StorageDisconnected, kErrorNoDevice},
    };
    for (const auto& entry : kTable)
        if (err == entry.category) return entry.code;
    return kErrorGeneralError;
}

void RegisterWorldFunctions(lua_State* L) {
    for (const Function& f : kFunctions) lua_register(L, f.name, f.function);
    // An existing `const` table is extended, so constants put there by other code survive. A new
    // one is made only when the global is not a table.
    lua_getglobal(L, "const");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        // lua_setglobal pops what it stores, so a second reference is pushed first and the table
        // stays on top for the loop below.
        lua_pushvalue(L, -1);
        lua_setglobal(L, "const");
    }
    for (const auto& entry : kCodes) {
        lua_pushinteger(L, entry.code);
        // The value is on top and the table just under it, hence -2. The call pops the value,
        // which leaves the table in place for the next code.
        lua_setfield(L, -2, entry.name);
    }
    lua_pop(L, 1);
}

}  // namespace VYK
