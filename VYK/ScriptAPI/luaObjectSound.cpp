// Sound on game objects for scripts.
#include "VYK/ScriptAPI/luaObjectSound.h"

#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"

namespace VYK {

namespace {

using QAR::StrID;

// A sound the script starts at a time of its own choosing is explicit: state changes leave it
// playing (the world's PlaySoundNow marks its sounds the same way).
void PlayFrom(GameObject& object, StrID sound, StrID type, int32_t start) {
    object.SetFlags(gofExplicitSound);
    object.PlaySound(sound, type, start);
}

}  // namespace

// The count picks the form and, with three arguments, the type of the third: a number is the
// start time, a string the sound type. Anything else falls to the two-argument form.
int ObjPlaySound(lua_State* L) {
    GameObject* object = nullptr;
    StrID sound, type;
    int32_t start = 0;
    const int count = lua_gettop(L);
    const int third = count == 3 ? lua_type(L, 3) : LUA_TNONE;
    if (count == 4) {
        const ParseResult parse = LuaParams<LiveObject, StrID, StrID, int>::Parse(L, object, sound, type, start);
        if (!parse) return ReportArgs(parse);
        PlayFrom(*object, sound, type, start);
    } else if (third == LUA_TNUMBER) {
        if (ParseResult parse = LuaParams<LiveObject, StrID, int>::Parse(L, object, sound, start); !parse)
            return ReportArgs(parse);
        PlayFrom(*object, sound, StrID(), start);
    } else if (third == LUA_TSTRING) {
        if (ParseResult parse = LuaParams<LiveObject, StrID, StrID>::Parse(L, object, sound, type); !parse)
            return ReportArgs(parse);
        object->PlaySoundNow(sound, type);
    } else {
        if (ParseResult parse = LuaParams<LiveObject, StrID>::Parse(L, object, sound); !parse) return ReportArgs(parse);
        object->PlaySoundSimple(sound, false);
    }
    return 0;
}

int ObjStopSound(lua_State* L) {
    if (GameObject* object = ParseLiveObject(L)) object->StopSound();
    return 0;
}

int ObjPlayingSound(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    if (!object) return PushString(L, "");
    GameObject::PlayingSound playing;
    object->GetPlayingSound(playing);
    lua_pushstring(L, playing.sound.c_str());
    lua_pushstring(L, playing.type.c_str());
    lua_pushinteger(L, playing.start);
    return 3;
}

int ObjSetSoundLoopPoints(lua_State* L) {
    GameObject* object = nullptr;
    int32_t loopStart = -1, loopEnd = -1;
    if (ParseResult parse = LuaParams<LiveObject, int, int>::Parse(L, object, loopStart, loopEnd); !parse)
        return ReportArgs(parse), PushString(L, "");
    GameObjectEx* ex = object->EnsureEx();
    if (GameObjectSoundState* sound = ex->m_pSoundState) {
        sound->loopStart = loopStart;
        sound->loopEnd = loopEnd;
    }
    return 0;
}

int ObjGetSoundLoopPoints(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    if (!object) return PushString(L, "");
    int32_t loopStart = -1, loopEnd = -1;
    object->GetSoundLoopPoints(loopStart, loopEnd);
    lua_pushinteger(L, loopStart);
    lua_pushinteger(L, loopEnd);
    return 2;
}

}  // namespace VYK
