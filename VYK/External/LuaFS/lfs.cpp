// The script file-system library "lfs" over the platform's file functions.
#include "VYK/External/LuaFS/lfs.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "Platform/Sys/sysFileInfo.h"
#include "VYK/External/Lua/lauxlib.h"

namespace {

// Gives scripts file attributes, folder listing, folder creation and removal, and file times by
// calling the Sys functions and pushing their results. When the system refuses a request, most
// functions return nil and a message; wrong arguments and a folder that cannot be opened raise
// errors instead. Folder listing is the one part with state: DirOpen builds a Dir inside a
// userdata, DirNext reads names from it, and DirClose, DirNext at the end, or DirGc ends it. The
// metatable registered under this key ties them together, so luaopen_lfs has to create it before
// any folder is opened.
constexpr const char* kDirMetatable = "directory metatable";

// Lives in memory that the script heap allocates and frees as raw bytes, so DirOpen constructs the
// reader by hand and DirGc destroys it by hand. The closed flag is what DirNext tests before
// touching the reader.
struct Dir {
    Sys::FolderReader reader;
    bool closed;
};

// Clamps while the value is still 64 bits wide, because script numbers are 32-bit integers: a size
// of 3221225472 bytes is pushed as 2147483647 and does not wrap to a negative number.
void PushUnsigned(lua_State* L, uint64_t v) { lua_pushnumber(L, lua_Number(std::min<uint64_t>(v, INT32_MAX))); }
void PushSigned(lua_State* L, int64_t v) { lua_pushnumber(L, lua_Number(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX))); }

int PushFailure(lua_State* L, const std::string& error) {
    lua_pushnil(L);
    lua_pushstring(L, error.c_str());
    return 2;
}

const char* ModeName(Sys::FileKind kind) {
    switch (kind) {
        case Sys::FileKind::File: return "file";
        case Sys::FileKind::Folder: return "directory";
        case Sys::FileKind::Link: return "link";
        case Sys::FileKind::Socket: return "socket";
        case Sys::FileKind::NamedPipe: return "named pipe";
        case Sys::FileKind::CharDevice: return "char device";
        case Sys::FileKind::BlockDevice: return "block device";
        case Sys::FileKind::Other: break;
    }
    return "other";
}

// Pairs an attribute's script name with the function that pushes its value. Each push must leave
// exactly one value on the stack, because Attributes returns it or stores it with lua_setfield.
struct Attribute {
    const char* name;
    void (*push)(lua_State* L, const Sys::FileInfo& info);
};

const Attribute kAttributes[] = {
    {"dev", [](lua_State* L, const Sys::FileInfo& i) { PushUnsigned(L, i.device); }},
    {"ino", [](lua_State* L, const Sys::FileInfo& i) { PushUnsigned(L, i.inode); }},
    {"mode", [](lua_State* L, const Sys::FileInfo& i) { lua_pushstring(L, ModeName(i.kind)); }},
    {"nlink", [](lua_State* L, const Sys::FileInfo& i) { PushUnsigned(L, i.links); }},
    {"uid", [](lua_State* L, const Sys::FileInfo& i) { PushUnsigned(L, i.uid); }},
    {"gid", [](lua_State* L, const Sys::FileInfo& i) { PushUnsigned(L, i.gid); }},
    {"rdev", [](lua_State* L, const Sys::FileInfo& i) { PushUnsigned(L, i.rdev); }},
    {"access", [](lua_State* L, const Sys::FileInfo& i) { PushSigned(L, i.accessSeconds); }},
    {"modification", [](lua_State* L, const Sys::FileInfo& i) { PushSigned(L, i.modificationSeconds); }},
    {"change", [](lua_State* L, const Sys::FileInfo& i) { PushSigned(L, i.changeSeconds); }},
    {"size", [](lua_State* L, const Sys::FileInfo& i) { PushUnsigned(L, i.size); }},
    {"blocks", [](lua_State* L, const Sys::FileInfo& i) { PushUnsigned(L, i.blocks); }},
    {"blksize", [](lua_State* L, const Sys::FileInfo& i) { PushUnsigned(L, i.blockSize); }},
};

// attributes (path [, name]): a table of every attribute, or the one named.
int Attributes(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    Sys::FileInfo info;
    std::string error;
    if (!Sys::GetFileInfo(path, info, error)) {
        lua_pushnil(L);
        lua_pushfstring(L, "cannot obtain information from file `%s'", path);
        return 2;
    }
    // Numbers count as strings here, so attributes(path, 5) looks for the name "5" and raises the
    // error below. Nil or a missing argument falls through to the full table.
    if (lua_isstring(L, 2)) {
        const char* name = lua_tostring(L, 2);
        for (const Attribute& a : kAttributes) {
            if (std::strcmp(a.name, name) == 0) {
                a.push(L, info);
                return 1;
            }
        }
        return luaL_error(L, "invalid attribute name");
    }
    lua_createtable(L, 0, int(std::size(kAttributes)));
    for (const Attribute& a : kAttributes) {
        a.push(L, info);
        lua_setfield(L, -2, a.name);
    }
    return 1;
}

int ChangeDir(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    std::string error;
    if (!Sys::ChangeFolder(path, error)) {
        lua_pushnil(L);
        lua_pushfstring(L, "Unable to change working directory to '%s'\n%s\n", path, error.c_str());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int CurrentDir(lua_State* L) {
    std::string folder, error;
    if (!Sys::GetWorkingFolder(folder, error)) return PushFailure(L, error);
    lua_pushstring(L, folder.c_str());
    return 1;
}

// Raises an argument error unless argument 1 is a userdata with the folder metatable, so the cast
// only sees blocks made by DirOpen.
Dir* CheckDir(lua_State* L) { return static_cast<Dir*>(luaL_checkudata(L, 1, kDirMetatable)); }

// The iterator and the method next: the next name, nothing at the end (which closes the folder).
int DirNext(lua_State* L) {
    // In a for loop Lua passes the folder object as argument 1 and the previous name as argument
    // 2, which is not used.
    Dir* d = CheckDir(L);
    luaL_argcheck(L, !d->closed, 1, "closed directory");
    std::string name;
    if (d->reader.Next(name)) {
        lua_pushstring(L, name.c_str());
        return 1;
    }
    // Returning no values ends the loop. Closing here frees the folder at once, and a further call
    // raises "closed directory". A loop left early by break keeps the folder open until close or
    // collection.
    d->reader.Close();
    d->closed = true;
    return 0;
}

int DirClose(lua_State* L) {
    // Does not test the flag, so the reader's Close also runs on a folder that DirNext has already
    // closed.
    Dir* d = CheckDir(L);
    d->reader.Close();
    d->closed = true;
    return 0;
}

int DirGc(lua_State* L) {
    Dir* d = CheckDir(L);
    // The collector releases the userdata's bytes without running C++ destructors, so the reader's
    // destructor has to be called here.
    d->reader.~FolderReader();
    d->closed = true;
    return 0;
}

// dir (path): the iterator and the folder object, for "for name in lfs.dir(path) do".
int DirOpen(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    // The function goes on the stack before the userdata because the two topmost values are
    // returned in that order, as a for loop expects them.
    lua_pushcfunction(L, DirNext);
    Dir* d = static_cast<Dir*>(lua_newuserdata(L, sizeof(Dir)));
    // The reader must be constructed before the metatable is set: from then on the collector may
    // call DirGc, which destroys it.
    new (&d->reader) Sys::FolderReader;
    d->closed = true;
    luaL_getmetatable(L, kDirMetatable);
    lua_setmetatable(L, -2);
    std::string error;
    // If opening fails, the userdata is left to the collector, and DirGc destroys the reader. The
    // flag stays true until Open has succeeded.
    if (!d->reader.Open(path, error)) return luaL_error(L, "cannot open %s: %s", path, error.c_str());
    d->closed = false;
    return 2;
}

// Locks need an operating-system file, and the engine's file handles are blocks of its virtual
// file system: both are refused with a clear message.
int Lock(lua_State* L) {
    lua_pushnil(L);
    lua_pushstring(L, "lock: file locking is not supported on the engine's file handles");
    return 2;
}

int Unlock(lua_State* L) {
    lua_pushnil(L);
    lua_pushstring(L, "unlock: file locking is not supported on the engine's file handles");
    return 2;
}

int MakeDir(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    std::string error;
    if (!Sys::CreateFolder(path, error)) return PushFailure(L, error);
    lua_pushboolean(L, 1);
    return 1;
}

int RemoveDir(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    std::string error;
    if (!Sys::DeleteFolder(path, error)) return PushFailure(L, error);
    lua_pushboolean(L, 1);
    return 1;
}

// touch (path [, atime [, mtime]]): both times default to now, mtime to atime.
int Touch(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    const int64_t access = luaL_optnumber(L, 2, lua_Number(std::time(nullptr)));
    // The default is the access time just read, so touch(path, 100) sets both times to 100, while
    // touch(path, nil, 50) sets access to now and modification to 50.
    const int64_t modification = luaL_optnumber(L, 3, lua_Number(access));
    std::string error;
    if (!Sys::SetFileTimes(path, access, modification, error)) return PushFailure(L, error);
    lua_pushboolean(L, 1);
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"attributes", Attributes},
    {"chdir", ChangeDir},
    {"currentdir", CurrentDir},
    {"dir", DirOpen},
    {"lock", Lock},
    {"mkdir", MakeDir},
    {"rmdir", RemoveDir},
    {"touch", Touch},
    {"unlock", Unlock},
    {nullptr, nullptr},
};

const luaL_Reg kDirMethods[] = {
    {"next", DirNext},
    {"close", DirClose},
    {nullptr, nullptr},
};

}  // namespace

int luaopen_lfs(lua_State* L) {
    luaL_newmetatable(L, kDirMetatable);
    // With a null library name luaL_register fills the table on top of the stack, so next and
    // close become reachable as methods of the folder object through __index.
    lua_newtable(L);
    luaL_register(L, nullptr, kDirMethods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, DirGc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    luaL_register(L, "lfs", kFunctions);
    lua_pushstring(L, "LuaFileSystem 1.2");
    lua_setfield(L, -2, "_VERSION");
    return 1;
}
