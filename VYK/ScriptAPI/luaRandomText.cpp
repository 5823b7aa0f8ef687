// Random streams, translation and text output for scripts.
#include "VYK/ScriptAPI/luaRandomText.h"

#include <string>
#include <vector>

#include "Platform/Sys/sysProcess.h"
#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/crSystem.h"
#include "QAR/locTranslate.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geSession.h"

namespace VYK::UtilityGlobals {

namespace {

// Reports a failed parse and pushes the row's error result, the empty text.
int ReportEmptyText(lua_State* L, const char* message) {
    ReportLuaError(L, message, 1);
    return PushString(L, "");
}

int PushText(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Translatef's checks, in the order scripts see their messages; null when the call is sound.
const char* CheckTranslatefArgs(lua_State* L) {
    const int count = lua_gettop(L);
    if (count <= 0) return "iArgs > 0";
    if (lua_type(L, 1) != LUA_TSTRING) return "lua_type(L, 1) == LUA_TSTRING";
    for (int i = 2; i <= count; ++i)
        if (!lua_isstring(L, i) && !lua_isnumber(L, i)) return "lua_isstring(L, i) || lua_isnumber(L, i)";
    return nullptr;
}

}  // namespace

// Draws: n <= 0 gives 0 without touching the generator (Below(0) takes no number). Before the
// first session exists the synchronised stream is missing: its draws give 0 and seeds are dropped.
int SyncRand(lua_State* L) { return PushInteger(L, BelowSync(int32_t(luaL_checknumber(L, 1)))); }
int AsyncRand(lua_State* L) { return PushInteger(L, BelowAsync(int32_t(luaL_checknumber(L, 1)))); }

int SyncSetSeed(lua_State* L) {
    SeedSync(uint32_t(luaL_checknumber(L, 1)));
    return 0;
}

int AsyncSetSeed(lua_State* L) {
    SeedAsync(uint32_t(luaL_checknumber(L, 1)));
    return 0;
}

int Translate(lua_State* L) {
    const char* text = nullptr;
    if (ParseResult r = LuaParams<const char*>::Parse(L, text); !r) return ReportEmptyText(L, r.message);
    return PushText(L, QAR::TranslateCString(text));
}

int TranslateTuple(lua_State* L) {
    const char* text = nullptr;
    if (ParseResult r = LuaParams<const char*>::Parse(L, text); !r) return ReportEmptyText(L, r.message);
    return PushText(L, QAR::TranslateTupleText(text));
}

int Translatef(lua_State* L) {
    if (const char* message = CheckTranslatefArgs(L)) return ReportEmptyText(L, message);
    std::vector<std::string> args;
    for (int i = 2; i <= lua_gettop(L); ++i) {
        size_t length = 0;
        const char* text = lua_tolstring(L, i, &length);  // numbers as decimal text
        args.emplace_back(text, length);
    }
    return PushText(L, QAR::FormatTranslated(lua_tostring(L, 1), QAR::GetTranslationTable(), args));
}

int UseAltLanguage(lua_State* L) {
    bool on = false;
    if (ParseResult r = LuaParams<bool>::Parse(L, on); !r) {
        ReportLuaError(L, r.message, 1);
        return PushBoolean(L, false);
    }
    QAR::SetUseAltLanguage(on);
    return 0;
}

int IsAltLanguage(lua_State* L) { return PushBoolean(L, QAR::GetUseAltLanguage()); }

int GetLanguage(lua_State* L) { return PushText(L, QAR::GetLanguage()); }

int GetLocale(lua_State*) { return 0; }

int WcharToUtf8(lua_State* L) {
    int32_t code = 0;
    if (ParseResult r = LuaParams<int>::Parse(L, code); !r) return ReportEmptyText(L, r.message);
    const char16_t text[2] = {char16_t(code & 0xFFFF), u'\0'};
    return PushText(L, QAR::Utf16ToUtf8String(text));
}

// Both print the text as data: whatever '%' it holds is printed as it stands.
int ConsolePrint(lua_State* L) {
    PostConsoleError(luaL_checkstring(L, 1));
    return 0;
}

int OutputDebugString(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    if (QAR::IsVerboseOutput()) Sys::DebugOutput(text);
    return 0;
}

}  // namespace VYK::UtilityGlobals
