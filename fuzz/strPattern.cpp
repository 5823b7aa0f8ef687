// Fuzzes the string library's pattern matcher and formatter: the input is split into a subject,
// a pattern and a replacement, run through find, match, gmatch, gsub and format under a
// protected call. Every outcome is a result or a script error, never a crash or an overrun.
#include "fuzz/fuzzScriptAlloc.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lualib.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using FuzzScript::CappedAlloc;

// Backtracking over many repetitions takes exponential time in any matcher of this kind; the
// fuzzer looks for memory errors, so such inputs are left out.
bool FewRepetitions(const std::string& pattern)
{
    int n = 0;
    for (char c : pattern)
        if (c == '*' || c == '+' || c == '-' || c == '?') n++;
    return n <= 4;
}

const char kScript[] =
    "local s, p, r = ...\n"
    "pcall(string.find, s, p)\n"
    "pcall(string.find, s, p, 2)\n"
    "pcall(string.match, s, p, -3)\n"
    "pcall(string.gsub, s, p, r)\n"
    "pcall(string.gsub, s, p, function(...) return select('#', ...) end, 3)\n"
    "pcall(string.gsub, s, p, {})\n"
    "pcall(function() local n = 0 for a in string.gmatch(s, p) do n = n + 1 if n > 100 then break end end end)\n"
    "pcall(string.format, p, 1, -2, 3)\n"
    "pcall(string.format, p, s, s, s)\n"
    "pcall(string.rep, s, 3)\n"
    "pcall(string.byte, s, -5, 5)\n";

int Run(lua_State* L)
{
    const std::string* parts = static_cast<const std::string*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    const lua_CFunction openers[] = {luaopen_base, luaopen_string};
    for (lua_CFunction open : openers) {
        lua_pushcfunction(L, open);
        lua_call(L, 0, 0);
    }
    if (luaL_loadbuffer(L, kScript, sizeof(kScript) - 1, "=fuzz") != 0) return 0;
    for (int i = 0; i < 3; i++) lua_pushlstring(L, parts[i].data(), parts[i].size());
    lua_call(L, 3, 0);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // subject 0xFF pattern 0xFF replacement
    std::string parts[3];
    int k = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0xFF && k < 2)
            k++;
        else
            parts[k] += char(data[i]);
    }
    if (parts[0].size() > 256 || parts[1].size() > 64 || !FewRepetitions(parts[1])) return 0;
    lua_State* L = luaE_newstate(CappedAlloc, nullptr);
    if (!L) return 0;
    lua_cpcall(L, Run, parts);
    lua_close(L);
    return 0;
}
