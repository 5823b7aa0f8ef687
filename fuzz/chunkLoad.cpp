// Fuzzes the binary-chunk loader and its code check: the input follows a valid header, so the
// fuzzer works on the function records. Whatever loads is written back out as well.
#include "fuzz/fuzzScriptAlloc.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lundump.h"
#include "VYK/External/Lua/lzio.h"

#include <cstdlib>
#include <cstring>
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

int Discard(lua_State*, const void*, size_t, void*) { return 0; }

struct Args {
    ZIO* z;
    Mbuffer* buff;
};

void LoadAndDump(lua_State* L, void* ud)
{
    Args* a = static_cast<Args*>(ud);
    Proto* p = luaU_undump(L, a->z, a->buff, "=fuzz");
    setptvalue2s(L, L->top, p);
    incr_top(L);
    luaU_dump(L, p, Discard, nullptr, 0);
    luaU_dump(L, p, Discard, nullptr, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* L = luaE_newstate(CappedAlloc, nullptr);
    if (!L) return 0;
    char header[LUAC_HEADERSIZE];
    luaU_header(header);
    std::string chunk(header, LUAC_HEADERSIZE);
    chunk.append(reinterpret_cast<const char*>(data), size);
    Input in{chunk.data(), chunk.size()};
    ZIO z;
    luaZ_init(L, &z, ReadAll, &in);
    Mbuffer buff;
    luaZ_initbuffer(L, &buff);
    Args args{&z, &buff};
    luaD_pcall(L, LoadAndDump, &args, savestack(L, L->top), 0);
    luaZ_freebuffer(L, &buff);
    L->top = L->base;
    return 0;
}
