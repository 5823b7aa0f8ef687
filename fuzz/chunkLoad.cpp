// Fuzzes the binary-chunk loader and its code check: the input follows a valid header, so the
// fuzzer works on the function records. Whatever loads is written back out as well.
#include "fuzz/fuzzScriptAlloc.h"
#include "tests/support/ScriptSetup.h"
#include "VYK/External/Lua/lundump.h"

#include <string>

namespace {

int Discard(lua_State*, const void*, size_t, void*) { return 0; }

void LoadAndDump(lua_State* L, ZIO* z, Mbuffer* buff, void*)
{
    Proto* p = luaU_undump(L, z, buff, "=fuzz");
    setptvalue2s(L, L->top, p);
    incr_top(L);
    luaU_dump(L, p, Discard, nullptr, 0);
    luaU_dump(L, p, Discard, nullptr, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* L = luaE_newstate(FuzzScript::CappedAlloc, nullptr);
    if (!L) return 0;
    char header[LUAC_HEADERSIZE];
    luaU_header(header);
    std::string chunk(header, LUAC_HEADERSIZE);
    chunk.append(reinterpret_cast<const char*>(data), size);
    TestSupport::ProtectedChunkRun(L, chunk.data(), chunk.size(), LoadAndDump, nullptr);
    L->top = L->base;
    return 0;
}
