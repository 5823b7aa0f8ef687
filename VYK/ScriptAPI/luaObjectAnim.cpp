// Object states, animation channels, moments and step vectors for scripts.
#include "VYK/ScriptAPI/luaObjectAnim.h"

#include <cstdio>
#include <vector>

#include "QAR/crDebug.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"

namespace VYK {

namespace {

using QAR::Point;
using QAR::StrID;

// The base channel plus the extra ones, so an engine channel, which counts from 0, is in range
// when it is at least 0 and below this value.
constexpr int32_t kScriptChannels = kExtraChannelCount + 1;

// The two overloads let ReadByChannel push whatever type its error result has: -1 or 0 selects the
// integer push, true the boolean one.
int PushResult(lua_State* L, int32_t value) { return PushInteger(L, value); }
int PushResult(lua_State* L, bool value) { return PushBoolean(L, value); }

// (obj [, channel = 1]): the object and its script channel.
bool ParseChannel(lua_State* L, GameObject*& object, int32_t& channel) {
    // Set before the parse, because a number the script leaves out keeps the value already stored
    // here.
    channel = 1;
    GameObject* objects[1] = {};
    const ParseResult parse = ParseObjectsAndNumbers(L, objects, 1, &channel, 0, 1);
    // The comma drops what ReportArgs returns and yields false. Nothing is left for the script by
    // this line, so the caller must push its own error result.
    if (!parse) return ReportArgs(parse), false;
    object = objects[0];
    return true;
}

// A read of one channel, given the engine channel (script channel - 1); the row's error result
// after a refused call.
template <class Result, class Read>
int ReadByChannel(lua_State* L, Result errorResult, Read read) {
    // The channel is not checked against a range here: script channel 0 reaches `read` as -1 and
    // script channel 9 as 8. A read that indexes an array by channel has to test the range itself,
    // as ObjGetAnim and ObjGetAnimFlags do.
    GameObject* object = nullptr;
    int32_t channel = 1;
    if (!ParseChannel(L, object, channel)) return PushResult(L, errorResult);
    // The cast to Result makes a successful read push the same Lua type as the error result,
    // whatever integer or boolean type `read` returns.
    return PushResult(L, Result(read(*object, channel - 1)));
}

// obj followed by numbers whose count picks the form; null after reporting a refused call.
GameObject* ParseObjectNumbers(lua_State* L, int32_t* numbers, int required, int count) {
    // `numbers` must have room for `count` values and hold the defaults on entry, since values not
    // given by the script are left untouched.
    GameObject* objects[1] = {};
    const ParseResult parse = ParseObjectsAndNumbers(L, objects, 1, numbers, required, count);
    if (!parse) return ReportArgs(parse), nullptr;
    return objects[0];
}

// The variadic setters refuse a count outside their forms with a log line instead of a report.
bool CountInForms(lua_State* L, int least, int most, QAR::DebugCategory& category, const char* line) {
    // The object itself is counted, so the limits are one higher than the count of arguments after
    // it: 2 to 5 for SetState means the object, the state and up to three optional values.
    const int count = lua_gettop(L);
    if (count >= least && count <= most) return true;
    QAR_LOG_ERROR(category, "%s", line);
    return false;
}

// (entity, number...): the entity (by name or object) and the numbers; null after a report.
template <class... Rest>
const Entity* ParseEntity(lua_State* L, typename ArgTraits<Rest>::Out&... rest) {
    // The types in Rest cannot be deduced from the out parameters, so callers must spell them out,
    // as in ParseEntity<int>(L, state). With no extra arguments the pack is empty and the call
    // takes just the entity.
    const Entity* entity = nullptr;
    if (ParseResult parse = LuaParams<EntityArg, Rest...>::Parse(L, entity, rest...); !parse)
        return ReportArgs(parse), nullptr;
    return entity;
}

// The state record, or null for a state the entity lacks (a missing entity has none).
const Entity::State* StateOf(const Entity* entity, int32_t state) {
    return entity ? entity->GetState(false, state) : nullptr;
}

// No animation to play: no entity, no such state, or a duration of 0.
bool IsStatic(const Entity* entity, int32_t state) {
    // The order matters: StateOf gives null for a null entity, so the test stops there and the
    // entity is dereferenced only when it exists and has the state.
    return !StateOf(entity, state) || entity->GetStateAnimDuration(state) == 0;
}

// The state's step length at the scale; -1 scaled for a state without a record, 0 without an
// entity.
int32_t StepLength(const Entity* entity, int32_t state, int32_t scale) {
    if (!entity) return 0;
    const Entity::State* record = StateOf(entity, state);
    // The product is formed in 64 bits so that a long step at a large scale cannot overflow before
    // the division. A length of 50 at scale 150 gives 75. Division truncates toward zero, so the
    // -1 of a missing record stays -1 at scale 100 but becomes 0 at scale 50.
    return int32_t(int64_t(record ? record->stepLength : -1) * scale / 100);
}

// A time of -1 means no moment was found and becomes false. A time of 0 is still pushed as a
// number, which Lua counts as true, so scripts can test the result directly.
int PushMomentTime(lua_State* L, int32_t time) { return time == -1 ? PushBoolean(L, false) : PushInteger(L, time); }

// The index-th moment (1 the next, 0 the nearest behind) searched as an object's channel does:
// a negative position turns the direction and counts from the other end, so the entity's search
// never gets a negative count to skip.
int32_t FindEntityMoment(const Entity& entity, int32_t state, StrID type, int32_t index) {
    // Index 1 gives n = 0, a forward search that skips none, and index 2 skips one. Index 0 gives
    // n = -1, a backward search that skips -(-1) - 1 = 0, and index -1 gives n = -2, which skips
    // one backward.
    const int32_t n = index - 1;
    // The search needs somewhere to write this, but the value is not used here; the result is the
    // delay alone.
    int32_t found = -1;
    return entity.FindAnimMoment(state, 0, n < 0, n >= 0 ? n : -n - 1, type, found).delay;
}

}  // namespace

// ---- State ---------------------------------------------------------------------------------------

int ObjSetState(lua_State* L) {
    if (!CountInForms(L, 2, 5, QAR::Cat::Debug,
                      "object:SetState - wrong number of parameters, must be object:SetState( state [, flags=0 [, "
                      "speed=100 [, sound = '' ]]] )!"))
        return 0;
    // Flags and speed hold their defaults here; the state's 0 is always overwritten, since both
    // parses below require it.
    int32_t numbers[3] = {0, 0, 100};  // state, flags, speed
    GameObject* object = nullptr;
    // Without a sound argument a script's change of state plays none (the empty name) and a sound
    // no script started stops; the engine's own changes of state play the state's sound.
    const char* sound = "";
    // Only the form with all five arguments carries a sound. ParseObjectsAndNumbers handles
    // nothing but numbers after the object, so the string needs this typed parse, in which every
    // argument is required.
    if (lua_gettop(L) == 5) {
        const ParseResult parse = LuaParams<LiveObject, int, int, int, const char*>::Parse(
            L, object, numbers[0], numbers[1], numbers[2], sound);
        if (!parse) return ReportArgs(parse);
    } else if (!(object = ParseObjectNumbers(L, numbers, 1, 3))) {
        return 0;
    }
    object->SetState(numbers[0], numbers[1], numbers[2], sound);
    return 0;
}

int ObjGetState(lua_State* L) {
    return ReadObjectNumber(L, -1, [](const GameObject& o) { return int32_t(o.m_state); });
}

// Holds the object on one frame of a state: the state is set, the animation paused, and the given
// time stored as the start of the base channel. The start is written after SetState, so the change
// of state cannot overwrite it.
int ObjSetStaticFrame(lua_State* L) {
    int32_t numbers[2] = {};  // state, time
    GameObject* object = ParseObjectNumbers(L, numbers, 2, 2);
    if (!object) return 0;
    const int32_t time = numbers[1];
    object->SetState(numbers[0], 0, 100, nullptr);
    object->SetFlags(gofPauseAnim);
    // A start other than 0 must go into an extension of the object's own, because a write to the
    // shared default would show up in the other objects that use it. For time 0 no extension is
    // made just for this call.
    if (time != 0) object->EnsureEx();
    // An object still on the shared extension keeps its start of 0 there: nothing to write.
    if (object->SharesDefaultEx()) return 0;
    GameObjectEx* ex = object->Ex();
    ex->m_BaseChannel.start = time;
    // The sound of the state, if there is one, gets the same start time as the animation.
    if (ex->m_pSoundState) object->SetSoundStartTime(time);
    return 0;
}

// False covers both a state the entity lacks and a refused call, which is also reported.
int ObjHasState(lua_State* L) {
    int32_t state = 0;
    const Entity* entity = ParseEntity<int>(L, state);
    return PushBoolean(L, entity && entity->HasState(state));
}

int ObjGetNumStates(lua_State* L) {
    const Entity* entity = ParseEntity(L);
    if (!entity) return PushInteger(L, 0);
    std::vector<int32_t> states;
    entity->GetValidStates(states);
    return PushInteger(L, int32_t(states.size()));
}

// After a refused call the script still gets a table, an empty one, so a loop over the result
// needs no nil check.
int ObjEnumValidStates(lua_State* L) {
    std::vector<int32_t> states;
    if (const Entity* entity = ParseEntity(L)) entity->GetValidStates(states);
    lua_createtable(L, int(states.size()), 0);
    for (size_t i = 0; i < states.size(); ++i) {
        lua_pushinteger(L, states[i]);
        // Lua arrays start at 1, hence i + 1. The call pops the number and leaves the table on top
        // for the next round and for the return.
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

int ObjGetStates(lua_State* L) {
    std::vector<const char*> names;
    if (const Entity* entity = ParseEntity(L)) {
        // The value -1 both starts the walk and marks its end, so an entity without states skips
        // the loop and yields an empty list.
        for (int32_t s = entity->GetNextState(-1); s != -1; s = entity->GetNextState(s)) {
            const char* name = entity->GetStateName(s);  // "default" for the unnamed state
            names.push_back(name ? name : GetStateName(s).c_str());
        }
    }
    PushStringVector(L, names);
    return 1;
}

// One argument means an object, judged by its own entity and current state; any other count is
// parsed as an entity and a state. A refused call answers true, the same as an entity that has
// nothing to play.
int ObjIsStaticAnim(lua_State* L) {
    const Entity* entity = nullptr;
    int32_t state = -1;
    if (lua_gettop(L) == 1) {
        GameObject* object = nullptr;
        if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse)
            return ReportArgs(parse), PushBoolean(L, true);
        // This may be null for an object without an entity; IsStatic accepts that and answers
        // true.
        entity = object->GetEntity();
        state = object->m_state;
    } else if (!(entity = ParseEntity<int>(L, state))) {
        return PushBoolean(L, true);
    }
    return PushBoolean(L, IsStatic(entity, state));
}

// Has three forms: an object alone uses its current state, an object with a state uses that one,
// and an entity with a state reads the entity's duration. A refused call gives 0.
int ObjGetAnimDuration(lua_State* L) {
    GameObject* object = nullptr;
    int32_t state = -1;
    if (lua_gettop(L) == 1) {
        if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse)
            return ReportArgs(parse), PushInteger(L, 0);
        return PushInteger(L, object->GetAnimDuration(object->m_state, true));
    }
    // A failure here is deliberately not reported, since the arguments may still fit the entity
    // form. If they do not, ParseEntity reports, so the script sees one message and not two.
    if (LuaParams<LiveObject, int>::Parse(L, object, state))
        return PushInteger(L, object->GetAnimDuration(state, true));
    // Not an object: an entity, whose durations are as stored.
    const Entity* entity = ParseEntity<int>(L, state);
    return PushInteger(L, entity ? entity->GetStateAnimDuration(state) : 0);
}

// Takes the entity by name only, not through an object. The answer is a boolean, while a refused
// call gives the number -1. HasState is asked first, so looping is read only for a state the
// entity has.
int ObjIsEntityAnimLooping(lua_State* L) {
    StrID name;
    int32_t state = 0;
    if (ParseResult parse = LuaParams<StrID, int>::Parse(L, name, state); !parse)
        return ReportArgs(parse), PushInteger(L, -1);
    const Entity* entity = FindEntity(name);
    return PushBoolean(L, entity && entity->HasState(state) && entity->IsStateLooping(state));
}

// ---- Channels ------------------------------------------------------------------------------------

int ObjSetAnim(lua_State* L) {
    if (!CountInForms(L, 3, 6, QAR::Cat::LuaGO,
                      "object:SetAnim - wrong number of parameters, must be object:SetAnim( channel, state [, flags=0 "
                      "[, speed=100 [, weight=100 ]]] )!"))
        return 0;
    int32_t n[5] = {0, 0, 0, 100, 100};  // channel, state, flags, speed, weight
    // Only channel and state are required. A call with channel 2 and state 7 reaches the engine as
    // channel 1, state 7, flags 0, speed 100, weight 100.
    if (GameObject* object = ParseObjectNumbers(L, n, 2, 5)) object->SetAnim(n[0] - 1, n[1], n[2], n[3], n[4], nullptr);
    return 0;
}

// The channel must be given here, unlike in the channel reads, where it defaults to 1.
int ObjClearAnim(lua_State* L) {
    int32_t channel = 0;
    if (GameObject* object = ParseObjectNumbers(L, &channel, 1, 1)) object->ClearAnim(channel - 1);
    return 0;
}

// The channel arrays are indexed only for script channels 1..8.
int ObjGetAnim(lua_State* L) {
    return ReadByChannel(L, -1, [](const GameObject& o, int32_t c) -> int32_t {
        if (c < 0 || c >= kScriptChannels) return -1;
        // The base channel has no separate state: it plays the object's current one. The extra
        // channels keep theirs in the channel arrays.
        return c == 0 ? o.m_state : o.GetChannelState(c);
    });
}

int ObjGetAnimFlags(lua_State* L) {
    return ReadByChannel(L, -1, [](const GameObject& o, int32_t c) -> int32_t {
        if (c < 0 || c >= kScriptChannels) return -1;
        // An object still on the shared extension has no base channel flags of its own, so the
        // answer is 0 without a lookup.
        if (c == 0 && o.SharesDefaultEx()) return 0;
        return o.GetChannelFlags(c);
    });
}

int ObjGetAnimPhase(lua_State* L) {
    return ReadByChannel(L, 0, [](const GameObject& o, int32_t c) { return o.GetAnimPhase(c); });
}

int ObjGetAnimStartTime(lua_State* L) {
    return ReadByChannel(L, 0, [](const GameObject& o, int32_t c) { return o.GetAnimStartTime(c); });
}

int ObjGetAnimSpeed(lua_State* L) {
    return ReadByChannel(L, 0, [](const GameObject& o, int32_t c) { return o.GetAnimSpeed(c); });
}

int ObjGetAnimWeight(lua_State* L) {
    return ReadByChannel(L, 0, [](const GameObject& o, int32_t c) { return o.GetAnimWeight(c); });
}

// The error result must stay a boolean: it sets the type for the whole read, and an integer here
// would make successful calls push numbers too.
int ObjIsAnimLooping(lua_State* L) {
    return ReadByChannel(L, true, [](const GameObject& o, int32_t c) { return o.IsAnimLooping(c); });
}

int ObjSetAnimPhase(lua_State* L) {
    int32_t n[2] = {};  // channel, phase
    if (GameObject* object = ParseObjectNumbers(L, n, 2, 2)) object->SetAnimPhase(n[0] - 1, n[1]);
    return 0;
}

namespace {
// (obj, channel, value [, duration = 0]) of a channel's speed or weight; another count is logged.
int SetTimedChannelValue(lua_State* L, const char* wrongCountLine,
                         void (GameObject::*set)(int32_t channel, int32_t value, int32_t duration)) {
    // Checked before the parse so that a wrong count ends in the log line of the calling function;
    // wrong argument types are still reported by the parse.
    if (!CountInForms(L, 3, 4, QAR::Cat::LuaGO, wrongCountLine)) return 0;
    int32_t n[3] = {0, 0, 0};  // channel, value, duration
    // The speed and weight setters have the same signature, so one member pointer serves both.
    // Arguments of channel 2 and value 150 without a duration become set(1, 150, 0).
    if (GameObject* object = ParseObjectNumbers(L, n, 2, 3)) (object->*set)(n[0] - 1, n[1], n[2]);
    return 0;
}
}  // namespace

int ObjSetAnimSpeed(lua_State* L) {
    return SetTimedChannelValue(L,
                                "object:SetAnimSpeed - wrong number of parameters, must be object:SetAnimSpeed( "
                                "channel, speed [, time=0 ] );",
                                &GameObject::SetAnimSpeed);
}

int ObjSetAnimWeight(lua_State* L) {
    return SetTimedChannelValue(L,
                                "object:SetAnimWeight - wrong number of parameters, must be object:SetAnimWeight( "
                                "channel, weight [, time=0 ] );",
                                &GameObject::SetAnimWeight);
}

// Shifting the engine's result by one keeps the outcomes apart: -1 is left for a refused call, 0
// means no channel was found, and 1 upward is a channel the script can pass back to the other
// functions.
int ObjFindAnimChannel(lua_State* L) {
    int32_t state = 0;
    GameObject* object = ParseObjectNumbers(L, &state, 1, 1);
    // The engine's -1 for none becomes 0, its channels 0..7 the script's 1..8.
    return PushInteger(L, object ? object->FindAnimChannel(state) + 1 : -1);
}

// The type tells the outcomes apart: a boolean is the answer, the number -1 a refused call.
int ObjHasAnim(lua_State* L) {
    int32_t state = 0;
    GameObject* object = ParseObjectNumbers(L, &state, 1, 1);
    return object ? PushBoolean(L, object->HasAnim(state)) : PushInteger(L, -1);
}

int ObjGetAnimSpeedModifier(lua_State* L) {
    return ReadObjectNumber(L, 0, [](const GameObject& o) { return int32_t(o.GetAnimSpeedModifier()); });
}

int ObjSetAnimSpeedModifier(lua_State* L) {
    int32_t percent = 0;
    if (GameObject* object = ParseObjectNumbers(L, &percent, 1, 1)) object->SetAnimSpeedModifier(percent);
    return 0;
}

int ObjTimeToAnimEnd(lua_State* L) {
    GameObject* object = nullptr;
    int32_t channel = 1;
    if (!ParseChannel(L, object, channel)) return PushInteger(L, -1);
    // An object without an entity is reported with its class name and answered with a fixed 1000
    // before the engine is asked. A long class name is cut to fit the buffer.
    if (!object->GetEntity()) {
        char message[256];
        std::snprintf(message, sizeof message, "GetTimeToAnimEnd called for object of class %s with no entity",
                      object->GetClassName().c_str());
        ReportLuaError(L, message, 1);
        return PushInteger(L, 1000);
    }
    return PushInteger(L, object->TimeToAnimEnd(channel - 1));
}

// Time elapsed is the duration of the current state minus what is left on the base channel: a
// duration of 800 with 300 remaining gives 500.
int ObjTimeFromAnimStart(lua_State* L) {
    return ReadObjectNumber(
        L, -1, [](const GameObject& o) { return o.GetAnimDuration(o.m_state, true) - o.TimeToAnimEnd(0); });
}

// ---- Moments -------------------------------------------------------------------------------------

int ObjGetAnimMomentsCount(lua_State* L) {
    const Entity* entity = nullptr;
    int32_t state = 0;
    StrID type;
    // Three arguments select the count of one moment type. Any other number goes to the
    // two-argument parse, which therefore also produces the error for a wrong count.
    const bool typed = lua_gettop(L) == 3;
    const ParseResult parse = typed ? LuaParams<EntityArg, int, StrID>::Parse(L, entity, state, type)
                                    : LuaParams<EntityArg, int>::Parse(L, entity, state);
    if (!parse) return ReportArgs(parse), PushInteger(L, -1);
    const Entity::State* record = StateOf(entity, state);
    // An entity without this state has 0 moments, which differs from the -1 of a refused call.
    if (!record) return PushInteger(L, 0);
    return PushInteger(L, typed ? entity->GetAnimMomentsCount(state, type) : int32_t(record->moments.Get().size()));
}

int ObjGetAnimMoment(lua_State* L) {
    GameObject* object = nullptr;
    const Entity* entity = nullptr;
    int32_t state = 0, index = 1;
    StrID type;
    // Only exactly three arguments mean that the index is left out and stays 1. Every other count
    // is parsed as the full form, so a wrong count is refused against four arguments.
    const bool indexed = lua_gettop(L) != 3;
    // The object form first; when argument 1 is no object, the entity form, whose message counts.
    ParseResult parse = indexed ? LuaParams<LiveObject, int, StrID, int>::Parse(L, object, state, type, index)
                                : LuaParams<LiveObject, int, StrID>::Parse(L, object, state, type);
    // The engine counts moments from 0 where scripts count from 1, so index 1 asks for the next
    // moment and index 0 becomes -1, the nearest behind.
    if (parse) return PushMomentTime(L, object->TimeToMoment(0, type, index - 1));
    parse = indexed ? LuaParams<EntityArg, int, StrID, int>::Parse(L, entity, state, type, index)
                    : LuaParams<EntityArg, int, StrID>::Parse(L, entity, state, type);
    if (!parse) return ReportArgs(parse), PushBoolean(L, false);
    return PushMomentTime(L, FindEntityMoment(*entity, state, type, index));
}

// The channel and the type are required and only the index may be left out. False stands for a
// refused call as well as for no moment found.
int ObjTimeToMoment(lua_State* L) {
    GameObject* object = nullptr;
    int32_t channel = 0, index = 1;
    StrID type;
    const ParseResult parse = lua_gettop(L) == 3
                                  ? LuaParams<LiveObject, int, StrID>::Parse(L, object, channel, type)
                                  : LuaParams<LiveObject, int, StrID, int>::Parse(L, object, channel, type, index);
    if (!parse) return ReportArgs(parse), PushBoolean(L, false);
    return PushMomentTime(L, object->TimeToMoment(channel - 1, type, index - 1));
}

int ObjTypeOfMoment(lua_State* L) {
    int32_t n[2] = {0, 1};  // channel, index
    GameObject* object = ParseObjectNumbers(L, n, 1, 2);
    if (!object) return PushBoolean(L, false);
    StrID type;
    object->TypeOfMoment(type, n[0] - 1, n[1] - 1);
    // The type starts out empty, and if it is still empty after the call there is no such moment,
    // which the script sees as false.
    return type.IsEmpty() ? PushBoolean(L, false) : PushString(L, type.c_str());
}

int ObjTimeOfActionMoment(lua_State* L) {
    int32_t state = -1;
    GameObject* object = ParseObjectNumbers(L, &state, 0, 1);
    if (!object) return PushInteger(L, -1);
    // The argument count decides, not the value -1: a script that passes -1 itself has it handed
    // on, and only a call without a state falls back to the current one.
    return PushInteger(L, object->TimeOfActionMoment(lua_gettop(L) == 1 ? object->m_state : state));
}

int ObjTimeToActionMoment(lua_State* L) {
    return ReadObjectNumber(L, -1, [](const GameObject& o) { return o.TimeToActionMoment(o.m_state); });
}

// Builds an array of tables with the fields type and time, in the order of the entity's list. A
// refused call or a missing state gives an empty table.
int ObjGetStateMoments(lua_State* L) {
    int32_t state = 0;
    const Entity* entity = ParseEntity<int>(L, state);
    const Entity::State* record = StateOf(entity, state);
    // Points into the state's record without copying, so the list must not change while the loop
    // below runs.
    const Entity::MomentList* moments = record ? &record->moments.Get() : nullptr;
    lua_createtable(L, moments ? int(moments->size()) : 0, 0);
    if (!moments) return 1;
    for (size_t i = 0; i < moments->size(); ++i) {
        lua_createtable(L, 0, 2);
        lua_pushstring(L, (*moments)[i].type.c_str());
        // Each setfield pops the value just pushed, leaving the inner table on top; the rawseti at
        // the end of the round then pops that table into the outer one.
        lua_setfield(L, -2, "type");
        lua_pushinteger(L, (*moments)[i].time);
        lua_setfield(L, -2, "time");
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

// The state is given by name here, not by number. False means a refused call or a reload that did
// not succeed.
int ObjReloadStateMoments(lua_State* L) {
    StrID stateName;
    const Entity* entity = ParseEntity<StrID>(L, stateName);
    return PushBoolean(L, entity && entity->ReloadStateMoments(stateName));
}

// ---- Steps ---------------------------------------------------------------------------------------

int ObjGetStepVector(lua_State* L) {
    int32_t n[2] = {-1, 0};  // state, angle in degrees
    GameObject* object = ParseObjectNumbers(L, n, 0, 2);
    if (!object) return PushInteger(L, 0);
    // The object is not counted. Comparing the count, not the values, lets a script pass a state
    // of -1 or an angle of 0 without it being taken as left out.
    const int given = lua_gettop(L) - 1;
    const int32_t state = given >= 1 ? n[0] : object->m_state;
    const int32_t degrees = given >= 2 ? n[1] : object->GetAngleDeg();
    Point step;
    object->GetStepVector(step, state, degrees);
    return PushPointResult(L, step);
}

// The first argument picks the form: an object alone uses its current state, a string names an
// entity, and anything else is parsed as an object with a state.
int ObjGetStepLength(lua_State* L) {
    if (lua_gettop(L) == 1) {
        return ReadObjectNumber(L, 0,
                                [](const GameObject& o) { return StepLength(o.GetEntity(), o.m_state, o.m_scale); });
    }
    int32_t state = 0;
    // The exact type is tested because lua_isstring would also accept a number as a name.
    if (lua_type(L, 1) == LUA_TSTRING) {
        StrID name;
        if (ParseResult parse = LuaParams<StrID, int>::Parse(L, name, state); !parse)
            return ReportArgs(parse), PushInteger(L, 0);
        // A bare entity has no scale of its own, so 100 leaves the stored step length unchanged.
        // An unknown name gives 0 through StepLength.
        return PushInteger(L, StepLength(FindEntity(name), state, 100));
    }
    GameObject* object = ParseObjectNumbers(L, &state, 1, 1);
    return PushInteger(L, object ? StepLength(object->GetEntity(), state, object->m_scale) : 0);
}

int ObjGetEntityStepVector(lua_State* L) {
    StrID name;
    int32_t state = 0;
    if (ParseResult parse = LuaParams<StrID, int>::Parse(L, name, state); !parse)
        return ReportArgs(parse), PushInteger(L, 0);
    const Entity* entity = FindEntity(name);
    // An unknown entity, a negative state or a state the entity lacks gives a zero vector, so the
    // script still receives a point; only a refused call gives the plain number 0.
    if (!entity || state < 0 || !entity->HasState(state)) return PushPointCoords(L, 0, 0, 0);
    return PushPointResult(L, entity->GetStepVector(state));
}

}  // namespace VYK
