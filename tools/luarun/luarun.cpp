// luarun FILE [ARGS...]: runs a script on a fresh state with the standard libraries (base,
// coroutine, table, package, string and debug). The arguments reach the chunk as its varargs and
// as the global table `arg` (arg[0] is the file).
// An uncaught error is printed with a traceback to stderr and the exit code is 1.
// The state runs on the allocator of the game's script states: a pool of the game's size over the
// two-level segregated-fit allocator, through the machine's own allocation function, so a script
// timed under luarun is timed on the memory the game gives its scripts.
#include <cstdio>
#include <cstdlib>

#include "QAR/memTLSF.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lualib.h"
#include "VYK/Script/luaState.h"

namespace {

int Traceback(lua_State* L)
{
    const char* msg = lua_tostring(L, 1);
    if (msg == nullptr) {
        if (!luaL_callmeta(L, 1, "__tostring")) lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        msg = lua_tostring(L, -1);
    }
    luaL_traceback(L, L, msg, 1);
    return 1;
}

struct RunArgs {
    int argc;
    char** argv;
    int status;
};

int Run(lua_State* L)
{
    RunArgs* args = static_cast<RunArgs*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    luaL_openlibs(L);
    lua_createtable(L, args->argc, 1);
    for (int i = 1; i < args->argc; i++) {
        lua_pushstring(L, args->argv[i]);
        lua_rawseti(L, -2, i - 1);
    }
    lua_setglobal(L, "arg");
    lua_pushcfunction(L, Traceback);
    int base = lua_gettop(L);
    int status = luaL_loadfile(L, args->argv[1]);
    if (status == 0) {
        int nargs = args->argc - 2;
        luaL_checkstack(L, nargs, "too many arguments to script");
        for (int i = 2; i < args->argc; i++) lua_pushstring(L, args->argv[i]);
        status = lua_pcall(L, nargs, 0, base);
    }
    if (status != 0) {
        const char* msg = lua_tostring(L, -1);
        fflush(stdout);
        fprintf(stderr, "luarun: %s\n", msg ? msg : "(error object is not a string)");
        fflush(stderr);
    }
    args->status = status;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: luarun FILE [ARGS...]\n");
        return 2;
    }
    void* pool = malloc(VYK::kScriptPoolBytes);
    QAR::ScriptPool = pool ? QAR::tlsf_create(pool, VYK::kScriptPoolBytes) : nullptr;
    lua_State* L = QAR::ScriptPool ? lua_newstate() : nullptr;
    if (L == nullptr) {
        fprintf(stderr, "luarun: cannot create state: not enough memory\n");
        free(pool);
        return 1;
    }
    RunArgs args{argc, argv, 0};
    int status = lua_cpcall(L, Run, &args);
    if (status != 0) {
        const char* msg = lua_tostring(L, -1);
        fprintf(stderr, "luarun: %s\n", msg ? msg : "(error object is not a string)");
    }
    fflush(stdout);
    lua_close(L);
    QAR::ScriptPool = nullptr;
    free(pool);
    return (status != 0 || args.status != 0) ? 1 : 0;
}
