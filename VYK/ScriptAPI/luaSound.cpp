// The sound functions of the scripts.
#include "VYK/ScriptAPI/luaSound.h"

#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/Sound/sndGameSoundManager.h"
#include "VYK/Sound/sndSystem.h"
#include "VYK/World/geEntity.h"

namespace VYK {

namespace {

using QAR::StrID;

// Published to scripts as SoundMaxVolume. The volume setters below do not clamp to it; they pass
// the script's number on as given.
constexpr int32_t kSoundMaxVolume = 100;
// Milliseconds, used by StopAttachedSound when the script gives only the id.
constexpr int32_t kDefaultFadeOut = 5000;
constexpr int32_t kSampleMinDistance = 1000;
const StrID kTestSoundType("Music");

// The result of a refused call of the functions whose error result is false.
int Refused(lua_State* L) { return PushBoolean(L, false); }

// ---- playing ------------------------------------------------------------------------------------

int PlaySound(lua_State* L) {
    StrID id;
    if (!Parsed(LuaParams<StrID>::Parse(L, id))) return 0;
    // The channel keeps -1 unless the sound system fills it in, and the channel functions below
    // take -1 as no channel. A script can therefore hand the result straight to StopChannel or
    // IsChannelPlaying without checking it.
    int32_t channel = -1;
    (void)CSoundSystem::PlaySound(id, 0, &channel, -1, -1, -1, nullptr);  // a failure leaves -1
    return PushInteger(L, channel);
}

// The two kinds of failure look different to a script: arguments that do not parse return nothing,
// while a missing manager or a sample that sets no channel returns -1.
int PlaySample(lua_State* L) {
    const char* file = nullptr;
    StrID type;
    if (!Parsed(LuaParams<const char*, StrID>::Parse(L, file, type))) return 0;
    int32_t channel = -1;
    if (GameSoundManager* manager = GetGameSoundManager()) (void)manager->PlaySample(file, type, &channel);
    return PushInteger(L, channel);
}

int TestSound(lua_State* L) {
    const char* file = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, file))) return 0;
    // A test of a file by ear: a failure to play is the answer.
    (void)CSoundSystem::PlayOnType(nullptr, file, kTestSoundType, 0, false, nullptr, -1, -1, -1, kSampleMinDistance,
                                   nullptr);
    return 0;
}

int GetSampleLength(lua_State* L) {
    const char* file = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, file))) return 0;
    return PushInteger(L, CSoundSystem::GetSampleLength(file));
}

// ---- descriptions and types ---------------------------------------------------------------------

int IsSoundValid(lua_State* L) {
    StrID id;
    // Unlike PlaySound, a refused call here still returns a value, so the script gets false both
    // for bad arguments and for an id that is not valid.
    if (!Parsed(LuaParams<StrID>::Parse(L, id))) return Refused(L);
    return PushBoolean(L, CSoundSystem::IsSoundValid(id));
}

int IsSoundLooping(lua_State* L) {
    StrID id;
    if (!Parsed(LuaParams<StrID>::Parse(L, id))) return Refused(L);
    return PushBoolean(L, CSoundSystem::IsSoundLooping(id));
}

int GetSoundTypes(lua_State* L) {
    if (!NoArguments(L)) return 0;
    const std::vector<StrID> types = CSoundSystem::GetSoundTypes();
    // These are bare pointers obtained from the StrIDs in types, so types has to stay alive and
    // unchanged until PushStringVector has run. The loop goes by reference for the same reason: it
    // takes no pointer from a temporary copy.
    std::vector<const char*> names;
    names.reserve(types.size());
    for (const StrID& type : types) names.push_back(type.c_str());
    PushStringVector(L, names);
    return 1;
}

int GetTypeVolume(lua_State* L) {
    StrID type;
    if (!Parsed(LuaParams<StrID>::Parse(L, type))) return 0;
    return PushInteger(L, CSoundSystem::GetTypeVolume(type));
}

int GetTypeDefaultVolume(lua_State* L) {
    StrID type;
    if (!Parsed(LuaParams<StrID>::Parse(L, type))) return 0;
    return PushInteger(L, CSoundSystem::GetTypeDefaultVolume(type));
}

int SetTypeVolume(lua_State* L) {
    StrID type;
    int32_t volume = 0;
    // Arguments that do not parse leave the type's volume as it was, and the script gets no result
    // in either case.
    if (Parsed(LuaParams<StrID, int>::Parse(L, type, volume))) CSoundSystem::SetTypeVolume(type, volume);
    return 0;
}

int StopType(lua_State* L) {
    StrID type;
    // A script sees false only when the argument is refused; a call that goes through returns
    // nothing. SetChannelVolume, StopChannel, FadeChannelVolume and SetAttachedSoundVolume answer
    // the same way.
    if (!Parsed(LuaParams<StrID>::Parse(L, type))) return Refused(L);
    CSoundSystem::StopType(type);
    return 0;
}

int GetMaxChannels(lua_State* L) { return NoArguments(L) ? PushInteger(L, CSoundSystem::GetMaxChannels()) : 0; }

// ---- channels: -1 is no channel -----------------------------------------------------------------

constexpr int32_t kNoChannel = -1;

int IsChannelPlaying(lua_State* L) {
    int32_t channel = kNoChannel;
    if (!Parsed(LuaParams<int>::Parse(L, channel))) return Refused(L);
    // The test for -1 comes first, so the sound system is not asked about a channel that a failed
    // PlaySound returned; the answer is then simply false.
    return PushBoolean(L, channel != kNoChannel && CSoundSystem::IsChannelPlaying(channel));
}

int GetChannelVolume(lua_State* L) {
    int32_t channel = kNoChannel;
    if (!Parsed(LuaParams<int>::Parse(L, channel))) return Refused(L);
    // No channel reads as volume 0, whereas refused arguments give false. In Lua 0 counts as true,
    // so a script can tell the two apart.
    return PushInteger(L, channel == kNoChannel ? 0 : CSoundSystem::GetChannelVolume(channel));
}

int SetChannelVolume(lua_State* L) {
    int32_t channel = kNoChannel, volume = 0;
    if (!Parsed(LuaParams<int, int>::Parse(L, channel, volume))) return Refused(L);
    if (channel != kNoChannel) CSoundSystem::SetChannelVolume(channel, volume);
    return 0;
}

int StopChannel(lua_State* L) {
    int32_t channel = kNoChannel;
    if (!Parsed(LuaParams<int>::Parse(L, channel))) return Refused(L);
    if (channel != kNoChannel) CSoundSystem::StopChannel(channel);
    return 0;
}

int FadeChannelVolume(lua_State* L) {
    int32_t channel = kNoChannel, target = 0, duration = 0;
    bool stopAtEnd = false;
    if (!Parsed(LuaParams<int, int, int, bool>::Parse(L, channel, target, duration, stopAtEnd))) return Refused(L);
    // The four values are required and go on unchanged; for -1 the call does nothing and returns
    // nothing, like the other channel setters.
    if (channel != kNoChannel) CSoundSystem::FadeChannelVolume(channel, target, duration, stopAtEnd);
    return 0;
}

// ---- attached sounds: records of the game sound manager, played by its update ----------------------

int AttachSound(lua_State* L) {
    StrID id;
    int32_t height = 0, range = 0, delay = 0;
    if (!Parsed(LuaParams<StrID, int, int, int>::Parse(L, id, height, range, delay))) return 0;
    // Scripts pass whole numbers for height and range, and the manager takes them as floats.
    // Without a manager the request is dropped and the script is not told.
    if (GameSoundManager* manager = GetGameSoundManager())
        manager->AttachSound(id, float(height), float(range), delay);
    return 0;
}

int IsSoundAttached(lua_State* L) {
    StrID id;
    if (!Parsed(LuaParams<StrID>::Parse(L, id))) return 0;
    const GameSoundManager* manager = GetGameSoundManager();
    // Without a manager no sound counts as attached, so the answer is false rather than nothing;
    // nothing is returned only when the id does not parse.
    return PushBoolean(L, manager && manager->IsSoundAttached(id));
}

int IsAttachedSoundPlaying(lua_State* L) {
    StrID id;
    if (!Parsed(LuaParams<StrID>::Parse(L, id))) return 0;
    const GameSoundManager* manager = GetGameSoundManager();
    return PushBoolean(L, manager && manager->IsAttachedSoundPlaying(id));
}

int SetAttachedSoundVolume(lua_State* L) {
    StrID id;
    int32_t volume = 0;
    if (!Parsed(LuaParams<StrID, int>::Parse(L, id, volume))) return Refused(L);
    if (GameSoundManager* manager = GetGameSoundManager()) manager->SetAttachedSoundVolume(id, volume);
    return 0;
}

// (id) or (id, fade-out ms): any count but one is read as the second form.
int StopAttachedSound(lua_State* L) {
    // With the id alone fadeOut stays at 5000; an explicit second argument replaces it, so (id, 0)
    // hands 0 to the manager and not the default.
    StrID id;
    int32_t fadeOut = kDefaultFadeOut;
    const ParseResult parse = lua_gettop(L) == 1 ? LuaParams<StrID>::Parse(L, id)
                                                 : LuaParams<StrID, int>::Parse(L, id, fadeOut);
    if (!Parsed(parse)) return 0;
    if (GameSoundManager* manager = GetGameSoundManager()) manager->StopAttachedSound(id, fadeOut);
    return 0;
}

// (id, sound name) or (id): any count but two is read as the second form.
int PlayAttachedSound(lua_State* L) {
    StrID id;
    // Null doubles as the mark of the short form. Only the two-argument parse can set it, so
    // further down a name picks PlayAttachedSound and null picks RestartAttachedSound.
    const char* name = nullptr;
    const ParseResult parse = lua_gettop(L) == 2 ? LuaParams<StrID, const char*>::Parse(L, id, name)
                                                 : LuaParams<StrID>::Parse(L, id);
    if (!Parsed(parse)) return 0;
    GameSoundManager* manager = GetGameSoundManager();
    if (!manager) return 0;
    if (name) manager->PlayAttachedSound(id, name);
    else manager->RestartAttachedSound(id);
    return 0;
}

int ShowListener(lua_State* L) {
    if (!NoArguments(L)) return 0;
    if (GameSoundManager* manager = GetGameSoundManager()) manager->ShowListener();
    return 0;
}

int ReloadSounds(lua_State* L) {
    if (!NoArguments(L)) return 0;
    // The sound system is reloaded before the manager reads its configuration again. The two steps
    // are independent of each other's presence: without a manager the first still runs.
    CSoundSystem::Reload();  // nothing without a sound system
    if (GameSoundManager* manager = GetGameSoundManager()) manager->ReadConfig();
    return 0;
}

// Names on the left are what scripts call. The list must end with the null entry, since
// luaL_register reads on until it meets a null name.
const luaL_Reg kSoundFunctions[] = {
    {"ShowListener", ShowListener},
    {"AttachSound", AttachSound},
    {"IsSoundAttached", IsSoundAttached},
    {"PlayAttachedSound", PlayAttachedSound},
    {"StopAttachedSound", StopAttachedSound},
    {"SetAttachedSoundVolume", SetAttachedSoundVolume},
    {"IsAttachedSoundPlaying", IsAttachedSoundPlaying},
    {"PlaySound", PlaySound},
    {"PlaySample", PlaySample},
    {"GetSoundTypes", GetSoundTypes},
    {"GetTypeVolume", GetTypeVolume},
    {"GetTypeDefaultVolume", GetTypeDefaultVolume},
    {"SetTypeVolume", SetTypeVolume},
    {"SetChannelVolume", SetChannelVolume},
    {"GetChannelVolume", GetChannelVolume},
    {"StopChannel", StopChannel},
    {"StopType", StopType},
    {"IsChannelPlaying", IsChannelPlaying},
    {"FadeChannelVolume", FadeChannelVolume},
    {"GetMaxChannels", GetMaxChannels},
    {"IsSoundValid", IsSoundValid},
    {"GetSampleLength", GetSampleLength},
    {nullptr, nullptr},
};

// Kept apart from the list above so that a Lua state gets these three only if
// RegisterSoundTestFunctions is called for it as well.
const luaL_Reg kSoundTestFunctions[] = {
    {"TestSound", TestSound},
    {"IsSoundLooping", IsSoundLooping},
    {"ReloadSounds", ReloadSounds},
    {nullptr, nullptr},
};

// The functions become plain globals: a null library name makes luaL_register write into the table
// on top of the stack, here the globals table. The pop removes that table again, so callers find
// the stack unchanged.
void RegisterGlobals(lua_State* L, const luaL_Reg* functions) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_register(L, nullptr, functions);
    lua_pop(L, 1);
}

}  // namespace

void RegisterSoundFunctions(lua_State* L) {
    RegisterGlobals(L, kSoundFunctions);
    SetLuaConst(L, "SoundMaxVolume", kSoundMaxVolume);
    // The limit comes from kMaxSoundMoments, so scripts and the C++ code share one value instead
    // of each keeping its own.
    SetLuaConst(L, "MAX_SOUND_MOMENTS", kMaxSoundMoments);
}

void RegisterSoundTestFunctions(lua_State* L) { RegisterGlobals(L, kSoundTestFunctions); }

}  // namespace VYK
