// Fuzzes the lexer, parser and code generator with arbitrary source text; what compiles is
// written out and loaded back through the chunk loader and its code check.
#include "fuzz/fuzzScriptAlloc.h"
#include "tests/support/ScriptSetup.h"
#include "VYK/External/Lua/lparser.h"
#include "VYK/External/Lua/lundump.h"

#include <cstdlib>
#include <string>

namespace {

using TestSupport::ChunkInput;

int Collect(lua_State*, const void* p, size_t size, void* ud)
{
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
    return 0;
}

void CompileAndReload(lua_State* L, ZIO* z, Mbuffer* buff, void* ud)
{
    Proto* p = luaY_parser(L, z, buff, "=fuzz");
    *static_cast<bool*>(ud) = true;
    setptvalue2s(L, L->top, p);
    incr_top(L);
    std::string chunk;
    luaU_dump(L, p, Collect, &chunk, 0);
    ChunkInput again{chunk.data(), chunk.size()};
    luaZ_init(L, z, TestSupport::ReadChunkInput, &again);
    luaU_undump(L, z, buff, "=fuzz");  // every compiled prototype passes the code check
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* L = luaE_newstate(FuzzScript::CappedAlloc, nullptr);
    if (!L) return 0;
    bool compiled = false;
    int status = TestSupport::ProtectedChunkRun(L, reinterpret_cast<const char*>(data), size, CompileAndReload, &compiled);
    // A compiled chunk that its own loader refuses is a defect of the compiler or the check.
    if (status == LUA_ERRSYNTAX && compiled) std::abort();
    L->top = L->base;
    return 0;
}
