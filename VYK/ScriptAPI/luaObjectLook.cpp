// Object appearance and render state for scripts.
#include "VYK/ScriptAPI/luaObjectLook.h"

#include <algorithm>
#include <cstdint>

#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"
#include "ZQ/Mesh/reGameRenderObj.h"

namespace VYK {

namespace {

// (obj, value): the write, nothing after reporting a refused call.
template <class Value, class Write>
int WriteValue(lua_State* L, Write write) {
    GameObject* object = nullptr;
    typename ArgTraits<Value>::Out value{};
    // Parse fills both locals or fails. On failure the write never runs, so a refused call leaves
    // the object as it was.
    if (ParseResult parse = LuaParams<LiveObject, Value>::Parse(L, object, value); !parse) return ReportArgs(parse);
    write(*object, value);
    return 0;
}

// (obj, value [, duration = 0]).
bool ParseTimedValue(lua_State* L, GameObject*& object, int32_t& value, int32_t& duration) {
    // Set before parsing because the two-argument form never touches it, so a call without a
    // duration applies the change at once.
    duration = 0;
    // Exactly two arguments pick the short form. Every other count goes to the three-argument
    // parse, which then decides whether to refuse it.
    const ParseResult parse = lua_gettop(L) == 2 ? LuaParams<LiveObject, int>::Parse(L, object, value)
                                                 : LuaParams<LiveObject, int, int>::Parse(L, object, value, duration);
    // The report is made here, so callers only skip their write on false and must not report
    // again.
    if (!parse) ReportArgs(parse);
    return bool(parse);
}

// Objects sharing the default extension read neutral values from it: what the rows give as
// "without an extension" must not depend on what the default holds.
bool HasOwnEx(const GameObject& object) { return !object.SharesDefaultEx(); }

}  // namespace

// The renderer's collector owns every record from its making; a record whose object let go of it
// is deleted at the collector's next pass that no frame in flight can still reach it.
void ReleaseRenderObject(GameObject& object) {
    // The exchange hands the old pointer to one caller only, so two releases cannot both call
    // ForgetObject on the same record. The field is already null by then, and an object without a
    // record is left alone.
    if (GameRenderObj* record = object.m_pRenderObj.exchange(nullptr, std::memory_order_acq_rel)) record->ForgetObject();
}

int ObjGetScale(lua_State* L) { return ReadObjectNumber(L, 0, [](const GameObject& o) { return int32_t(o.m_scale); }); }

int ObjSetScale(lua_State* L) {
    // The cast keeps the low 16 bits before SetScale sees the number: 100 passes unchanged, 65636
    // also arrives as 100.
    return WriteValue<int>(L, [](GameObject& o, int32_t percent) { o.SetScale(uint16_t(percent)); });
}

int ObjGetWorldScale(lua_State* L) { return ReadObjectNumber(L, -1, [](const GameObject& o) { return o.GetWorldScale(); }); }

int ObjGetColorModifier(lua_State* L) {
    // Sampled at the object's own animation time, since a modifier set with a duration may still
    // be changing.
    return ReadObjectNumber(L, 0, [](const GameObject& o) { return int32_t(o.GetColorModifier(o.GetAnimTime())); });
}

int ObjSetColorModifier(lua_State* L) {
    GameObject* object = nullptr;
    int32_t rgb = 0, duration = 0;
    // Duration comes first and the time last here, while SetOpacity takes the time before the
    // duration. Both are plain integers, so a swap would compile silently. The cast keeps all 32
    // bits: a script's -1 becomes 0xFFFFFFFF.
    if (ParseTimedValue(L, object, rgb, duration)) object->SetColorModifier(duration, uint32_t(rgb), ObjectGameTime());
    return 0;
}

int ObjGetOpacity(lua_State* L) {
    // Kept to a byte like the stored opacity.
    return ReadObjectNumber(L, 0, [](const GameObject& o) { return o.GetOpacity(o.GetAnimTime()) & 0xFF; });
}

int ObjSetOpacity(lua_State* L) {
    GameObject* object = nullptr;
    int32_t percent = 0, duration = 0;
    // Percentages out of range are clamped, not refused: 150 is set as 100 and -20 as 0.
    if (ParseTimedValue(L, object, percent, duration))
        object->SetOpacity(std::clamp(percent, 0, 100), ObjectGameTime(), duration);
    return 0;
}

int ObjGetColor(lua_State* L) {
    return ReadObjectNumber(L, 0, [](const GameObject& o) { return HasOwnEx(o) ? int32_t(o.GetColor()) : 0; });
}

int ObjSetColor(lua_State* L) {
    // The write goes through EnsureEx because the default extension is shared: a colour stored
    // there would show on other objects too.
    return WriteValue<int>(L, [](GameObject& o, int32_t v) { o.EnsureEx()->m_color = uint32_t(v); });
}

int ObjGetSIModulation(lua_State* L) {
    return ReadObjectNumber(L, 0, [](const GameObject& o) { return int32_t(o.GetSIModulation()); });
}

int ObjSetSIModulation(lua_State* L) {
    // Only the low byte is stored, so 255 stays 255 and 256 becomes 0.
    return WriteValue<int>(L, [](GameObject& o, int32_t v) { o.EnsureEx()->m_siModulation = uint8_t(v); });
}

int ObjGetMaterialID(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) {
        ReportArgs(parse);
        // False rather than an empty string, which Lua counts as true, so a script can tell a
        // refused call from an empty material name.
        return PushBoolean(L, false);
    }
    return PushString(L, object->GetMaterial().c_str());
}

int ObjSetMaterialID(lua_State* L) {
    return WriteValue<QAR::StrID>(L, [](GameObject& o, QAR::StrID name) { o.EnsureEx()->m_idMaterial = name; });
}

int ObjGetMirrored(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) {
        ReportArgs(parse);
        // The same value as for an unmirrored object; only the report tells the two apart.
        return PushBoolean(L, false);
    }
    return PushBoolean(L, (object->GetFlags() & gofMirrored) != 0);
}

int ObjSetMirrored(lua_State* L) {
    return WriteValue<bool>(L, [](GameObject& o, bool on) { o.SetMirrored(on); });
}

int ObjDestroyRenderObj(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    // Calling this again before a new record exists finds a null pointer and does nothing.
    ReleaseRenderObject(*object);
    return 0;
}

int ObjGetCurrentLOD(lua_State* L) {
    GameObject* object = nullptr;
    // A refused call returns no value here, so the script reads nil instead of a level.
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    return PushInteger(L, object->GetCurrentLOD());
}

int ObjGetLastFrame(lua_State* L) {
    return ReadObjectNumber(L, 0, [](const GameObject& o) { return int32_t(o.m_RenderStamp); });
}

int ObjGetBornTime(lua_State* L) {
    return ReadObjectNumber(L, 0, [](const GameObject& o) { return HasOwnEx(o) ? o.GetBornTime() : 0; });
}

int ObjGetFadeDistances(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    // Both start at -1, which is what the script gets for a distance GetFadeRange does not write.
    int32_t nearDist = -1, farDist = -1;
    object->GetFadeRange(nearDist, farDist);
    // Push order is result order: near first, then far. A refused call returns a single false
    // instead, so scripts can test the first result.
    lua_pushinteger(L, nearDist);
    lua_pushinteger(L, farDist);
    return 2;
}

int ObjGetParticlesName(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    return PushString(L, object->GetParFile().c_str());
}

}  // namespace VYK
