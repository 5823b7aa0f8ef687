// Fuzzes the lexer, parser and code generator with arbitrary source text; what compiles is
// written out and loaded back through the chunk loader and its code check.
#include "fuzz/fuzzScriptAlloc.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/lparser.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lundump.h"
#include "VYK/External/Lua/lzio.h"

#include <cstdlib>
#include <string>

namespace {

using FuzzScript::CappedAlloc;

struct Input {
    const char* data;
    size_t size;
};

const char* ReadAll(lua_State*, void* ud, size_t* size)
{
    Input* in = static_cast<Input*>(ud);
    if (in->size == 0) return nullptr;
    *size = in->size;
    in->size = 0;
    return in->data;
}

int Collect(lua_State*, const void* p, size_t size, void* ud)
{
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
    return 0;
}

struct Args {
    const uint8_t* data;
    size_t size;
    Mbuffer buff;  // freed by the caller whether or not the compilation succeeded
    bool compiled;
};

void CompileAndReload(lua_State* L, void* ud)
{
    Args* a = static_cast<Args*>(ud);
    Input in{reinterpret_cast<const char*>(a->data), a->size};
    ZIO z;
    luaZ_init(L, &z, ReadAll, &in);
    Proto* p = luaY_parser(L, &z, &a->buff, "=fuzz");
    a->compiled = true;
    setptvalue2s(L, L->top, p);
    incr_top(L);
    std::string chunk;
    luaU_dump(L, p, Collect, &chunk, 0);
    Input again{chunk.data(), chunk.size()};
    luaZ_init(L, &z, ReadAll, &again);
    luaU_undump(L, &z, &a->buff, "=fuzz");  // every compiled prototype passes the code check
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* L = luaE_newstate(CappedAlloc, nullptr);
    if (!L) return 0;
    Args args{data, size, {}, false};
    luaZ_initbuffer(L, &args.buff);
    int status = luaD_pcall(L, CompileAndReload, &args, savestack(L, L->top), 0);
    luaZ_freebuffer(L, &args.buff);
    // A compiled chunk that its own loader refuses is a defect of the compiler or the check.
    if (status == LUA_ERRSYNTAX && args.compiled) std::abort();
    L->top = L->base;
    return 0;
}
