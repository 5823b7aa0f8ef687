// Fuzzes the binary-chunk loader and its code check: the input follows a valid header, so the
// fuzzer works on the function records. Whatever loads is written back out as well, and run
// under an instruction limit: a chunk the check passes must not break the machine.
#include "fuzz/fuzzScriptAlloc.h"
#include "tests/support/ScriptSetup.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/ldblapi.h"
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

// Loops end through this error; its count bounds the work of one input.
constexpr int kInstructionLimit = 20000;

void StopRunning(lua_State* L, lua_Debug*) { luaL_error(L, "instruction limit"); }

void RunLoaded(lua_State* L, const std::string& chunk)
{
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=fuzz") != 0) return;
    (void)lua_sethook(L, StopRunning, LUA_MASKCOUNT, kInstructionLimit);  // always succeeds
    (void)lua_pcall(L, 0, 0, 0);  // errors are expected; only a broken machine matters
    (void)lua_sethook(L, nullptr, 0, 0);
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
    if (TestSupport::ProtectedChunkRun(L, chunk.data(), chunk.size(), LoadAndDump, nullptr) == 0) {
        L->top = L->base;
        RunLoaded(L, chunk);
    }
    L->top = L->base;
    return 0;
}
