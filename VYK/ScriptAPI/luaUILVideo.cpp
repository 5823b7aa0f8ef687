/*
 * Binds interface videos and the full-screen movie player to Lua. A script value is a userdata
 * block holding one pointer to a reference-counted video. The methods fetch it through BinkSlot,
 * read their other arguments and forward to the video, or fall back to fixed results once the slot
 * is empty. The movie functions hold no script value and pass requests to the one player that
 * GetBinkPlayer returns. RegisterBinkMetatable has to run before OpenBink makes a value, or that
 * value gets no methods and no collection.
 */
#include "VYK/ScriptAPI/luaUILVideo.h"

#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "ZQ/UI/zqBinkPlayer.h"
#include "ZQ/UI/zqBinkVideo.h"
#include "ZQ/UI/zqUIL.h"

namespace VYK {

namespace {

constexpr char kBinkMeta[] = "VYK.Bink";

// The object of a full userdata of the type; raises "'bink' expected" for anything else. A
// collected value's slot is empty: its methods then act on nothing.
ZQ::BinkWrapper** BinkSlot(lua_State* L) {
    void* slot = nullptr;
    // The size is compared first, so a userdata block of another size is refused before its type
    // name is looked up.
    if (lua_type(L, 1) == LUA_TUSERDATA && lua_objlen(L, 1) == sizeof(ZQ::BinkWrapper*))
        slot = ToNamedUserdata(L, 1, kBinkMeta);
    // luaL_argerror does not return, so the slot below is never null, though the pointer in it may
    // be.
    if (!slot) luaL_argerror(L, 1, "'bink' expected");
    return static_cast<ZQ::BinkWrapper**>(slot);
}

// Null once CollectBink has emptied the slot, so callers test it. CloseBink leaves the pointer in
// place.
ZQ::BinkWrapper* CheckBink(lua_State* L) { return *BinkSlot(L); }

// A number argument; a failed conversion is reported at the calling line and the method changes
// nothing.
bool NumberArg(lua_State* L, int index, int32_t& out) {
    if (const char* message = CheckArgNumber(L, index, out)) {
        ReportLuaError(L, message, 1);
        return false;
    }
    return true;
}

int OpenBink(lua_State* L) {
    const int top = lua_gettop(L);
    if (top < 1) {
        ReportLuaError(L, "missing argument #1 in function OpenBink", 1);
        return 0;
    }
    // Null for anything but a string or number; the test waits until the open below, so a wrong
    // type yields nil, not an error.
    const char* file = lua_tostring(L, 1);
    std::vector<uint32_t> tracks;
    // A non-number becomes 0 instead of being skipped, which keeps positions: the extra arguments
    // 3, "x", 5 give 3, 0, 5.
    for (int i = 2; i <= top; ++i)
        tracks.push_back(lua_isnumber(L, i) ? static_cast<uint32_t>(lua_tointeger(L, i)) : 0u);
    // The userdata comes before the video because the allocation can raise an error, and the slot
    // is nulled before the metatable brings in __gc, so a collection never reads an unset pointer.
    auto** slot = static_cast<ZQ::BinkWrapper**>(lua_newuserdata(L, sizeof(ZQ::BinkWrapper*)));
    *slot = nullptr;
    luaL_getmetatable(L, kBinkMeta);
    lua_setmetatable(L, -2);
    auto* video = new ZQ::BinkWrapper;
    video->AddRef();  // the script value's
    *slot = video;
    if (!file || !video->Open(file, tracks)) {
        *slot = nullptr;
        (void)video->Release();  // never opened: freed here
        // Only the top value is returned, so the script gets nil. The userdata beneath is
        // collected later, and its emptied slot prevents a second Release.
        lua_pushnil(L);
    }
    return 1;
}

int CloseBink(lua_State* L) {
    if (ZQ::BinkWrapper* video = CheckBink(L)) video->RequestClose();
    return 0;
}

int CollectBink(lua_State* L) {
    ZQ::BinkWrapper** slot = BinkSlot(L);
    if (ZQ::BinkWrapper* video = *slot) {
        *slot = nullptr;
        // Has to precede Release, which gives up this value's claim on the object.
        video->RequestClose();
        (void)video->Release();  // the list of open videos keeps it until it is closed
    }
    return 0;
}

int Measure(lua_State* L) {
    ZQ::BinkWrapper* video = CheckBink(L);
    const QAR::Point size = video ? video->Measure() : QAR::Point{0, 0, 2147483647};
    return PushPointCoords(L, size.x, size.y, size.z);
}

int GetFrameCount(lua_State* L) {
    ZQ::BinkWrapper* video = CheckBink(L);
    lua_pushinteger(L, video ? video->GetFrameCount() : 0);
    return 1;
}

int GetFrame(lua_State* L) {
    ZQ::BinkWrapper* video = CheckBink(L);
    lua_pushinteger(L, video ? video->GetFrame() : -1);
    return 1;
}

int GetFrameRate(lua_State* L) {
    ZQ::BinkWrapper* video = CheckBink(L);
    // These defaults stand for an emptied value: a script dividing the first result by the second
    // gets 0, not a division by zero.
    int32_t rate = 0, divisor = 1;
    if (video) video->GetFrameRate(rate, divisor);
    lua_pushinteger(L, rate);
    lua_pushinteger(L, divisor);
    return 2;
}

int Draw(lua_State* L) {
    ZQ::BinkWrapper* video = CheckBink(L);
    QAR::Box* box = nullptr;
    if (const char* message = CheckArgBox(L, 2, box)) {
        ReportLuaError(L, message, 1);
        return 0;
    }
    // The default -1 becomes 0xFFFFFFFF when cast to unsigned for the draw call.
    int32_t color = -1, desaturation = 0;
    // Presence is judged by the argument count, so an explicit nil is handed to NumberArg instead
    // of taking the default.
    if (lua_gettop(L) >= 3 && !NumberArg(L, 3, color)) return 0;
    if (lua_gettop(L) >= 4 && !NumberArg(L, 4, desaturation)) return 0;
    // The cast keeps the low 8 bits of the desaturation: 255 stays, 256 becomes 0 and -1 becomes
    // 255.
    if (video)
        ZQ::UILDrawVideo(video, *box, static_cast<uint32_t>(color), static_cast<uint8_t>(desaturation));
    return 0;
}

int Pause(lua_State* L) {
    ZQ::BinkWrapper* video = CheckBink(L);
    // Anything but a boolean pauses, so Pause() and Pause(0) both pause and only Pause(false)
    // resumes.
    const bool pause = lua_type(L, 2) == LUA_TBOOLEAN ? lua_toboolean(L, 2) != 0 : true;
    if (video) video->Pause(pause);
    return 0;
}

int SetLooping(lua_State* L) {
    ZQ::BinkWrapper* video = CheckBink(L);
    // The opposite default to Pause: only the boolean true turns looping on, and SetLooping(1)
    // turns it off.
    const bool loop = lua_type(L, 2) == LUA_TBOOLEAN && lua_toboolean(L, 2) != 0;
    if (video) video->SetLooping(loop);
    return 0;
}

int GetLoopPoints(lua_State* L) {
    ZQ::BinkWrapper* video = CheckBink(L);
    int32_t start = 0, end = 0;
    if (video) video->GetLoopPoints(start, end);
    lua_pushinteger(L, start);
    lua_pushinteger(L, end);
    return 2;
}

int SetLoopPoints(lua_State* L) {
    ZQ::BinkWrapper* video = CheckBink(L);
    int32_t start = 0, end = 0;
    // Both numbers must convert before either is applied; a bad first one ends the call before the
    // second is looked at.
    if (!NumberArg(L, 2, start) || !NumberArg(L, 3, end)) return 0;
    if (video) video->SetLoopPoints(start, end);
    return 0;
}

int GetVolume(lua_State* L) {
    ZQ::BinkWrapper* video = CheckBink(L);
    lua_pushinteger(L, video ? video->GetVolumePercent() : 100);
    return 1;
}

int SetVolume(lua_State* L) {
    ZQ::BinkWrapper* video = CheckBink(L);
    int32_t percent = 0;
    if (!NumberArg(L, 2, percent)) return 0;
    if (video) video->SetVolumePercent(percent);
    return 0;
}

// ---- the full-screen movie player ----------------------------------------------------------------

// A number argument of the player's functions: the default when absent, 0 when not a number.
int32_t PlayerNumber(lua_State* L, int index, int32_t absent) {
    // An explicit nil is not absent: as PlayBink's third argument it gives 0, while leaving it out
    // gives 100.
    if (lua_isnone(L, index)) return absent;
    return lua_isnumber(L, index) ? static_cast<int32_t>(lua_tointeger(L, index)) : 0;
}

int PlayBink(lua_State* L) {
    const int type = lua_type(L, 1);
    // Numbers pass because lua_tostring turns them into text; with other types refused, the file
    // name below cannot be null.
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        ReportLuaError(L, "PlayBink: file name expected as argument #1", 1);
        return 0;
    }
    const char* file = lua_tostring(L, 1);
    // By Lua's truth rule the second argument is false when missing, nil or false, and true for
    // any other value, even 0.
    ZQ::GetBinkPlayer().Request(file, lua_toboolean(L, 2) != 0, PlayerNumber(L, 3, 100));
    return 0;
}

int StopBink(lua_State*) {
    ZQ::GetBinkPlayer().RequestStop();
    return 0;
}

int IsBinkPlaying(lua_State* L) {
    lua_pushboolean(L, ZQ::GetBinkPlayer().IsPlaying());
    return 1;
}

int SetBinkVolume(lua_State* L) {
    // Called without an argument this sets 0, unlike PlayBink, whose missing volume means 100.
    ZQ::GetBinkPlayer().SetVolume(PlayerNumber(L, 1, 0));
    return 0;
}

int SetBinkDesaturaion(lua_State* L) {
    ZQ::GetBinkPlayer().SetDesaturation(PlayerNumber(L, 1, 0), PlayerNumber(L, 2, 0));
    return 0;
}

}  // namespace

// The functions above are local to this source file; these forwarders give other files something
// to link to.
int LuaOpenBink(lua_State* L) { return OpenBink(L); }
int LuaPlayBink(lua_State* L) { return PlayBink(L); }
int LuaStopBink(lua_State* L) { return StopBink(L); }
int LuaIsBinkPlaying(lua_State* L) { return IsBinkPlaying(L); }
int LuaSetBinkVolume(lua_State* L) { return SetBinkVolume(L); }
int LuaSetBinkDesaturaion(lua_State* L) { return SetBinkDesaturaion(L); }

void RegisterBinkMetatable(lua_State* L) {
    luaL_newmetatable(L, kBinkMeta);
    // The metatable serves as its own __index, so a lookup such as video:Draw finds the methods
    // stored in it. The copy is needed because lua_setfield pops the value it stores.
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    const luaL_Reg methods[] = {{"__gc", CollectBink},
                                {"Close", CloseBink},
                                {"Measure", Measure},
                                {"GetFrameCount", GetFrameCount},
                                {"GetFrame", GetFrame},
                                {"GetFrameRate", GetFrameRate},
                                {"Draw", Draw},
                                {"Pause", Pause},
                                {"SetLooping", SetLooping},
                                {"GetLoopPoints", GetLoopPoints},
                                {"SetLoopPoints", SetLoopPoints},
                                {"GetVolume", GetVolume},
                                {"SetVolume", SetVolume},
                                {nullptr, nullptr}};
    // With a null library name luaL_register fills the table on top of the stack, and it stops at
    // the null row, which must stay last.
    luaL_register(L, nullptr, methods);
    lua_pop(L, 1);
}

void RegisterUILVideoFunctions(lua_State* L) {
    RegisterBinkMetatable(L);
    lua_getglobal(L, "UIL");
    // An existing UIL table is extended, keeping its other members. Otherwise a new one is stored
    // as the global, and the extra copy stays on the stack for the loop below.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "UIL");
    }
    // No null row here: the loop visits every entry and would pass a null name to lua_setfield.
    const luaL_Reg functions[] = {{"OpenBink", OpenBink},           {"PlayBink", PlayBink},
                                  {"StopBink", StopBink},           {"SetBinkDesaturaion", SetBinkDesaturaion},
                                  {"IsBinkPlaying", IsBinkPlaying}, {"SetBinkVolume", SetBinkVolume}};
    for (const luaL_Reg& f : functions) {
        lua_pushcfunction(L, f.func);
        lua_setfield(L, -2, f.name);
    }
    lua_pop(L, 1);
}

}  // namespace VYK
