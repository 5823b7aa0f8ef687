// Members of the scripts' utility globals: the two random streams (the session's synchronised one
// for everything that decides the game, the process-wide one for cosmetics), translation through
// the global translation table, and text output to the console and the debugger.
#pragma once

struct lua_State;

namespace VYK::UtilityGlobals {

int SyncRand(lua_State* L);
int AsyncRand(lua_State* L);
int SyncSetSeed(lua_State* L);
int AsyncSetSeed(lua_State* L);
int Translate(lua_State* L);
int TranslateTuple(lua_State* L);
int Translatef(lua_State* L);
int UseAltLanguage(lua_State* L);
int IsAltLanguage(lua_State* L);
int GetLanguage(lua_State* L);
int GetLocale(lua_State* L);
int WcharToUtf8(lua_State* L);
int ConsolePrint(lua_State* L);
int OutputDebugString(lua_State* L);

}  // namespace VYK::UtilityGlobals
