// Object flag constants and the flag, user-data and owner methods.
#include "VYK/ScriptAPI/luaObjectFlags.h"

#include <cstdint>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/pluto.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geDiplomacy.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

// Publishes named bit values to scripts as constants and gives scripts access to an object's flag
// words, user-data words and owner. Registration walks tables of name and value pairs; the methods
// parse their Lua arguments into an object and numbers, then read or write that object. Two
// helpers carry the flag methods: one applies a small lambda to an object and a number, the other
// reads a flags word through an optional mask. Arguments are parsed in full before the object is
// touched, so a refused call changes nothing. The 16-bit methods are views of the same 32-bit
// words that the plain user-data methods use, so a write through one shows in the other.
struct FlagConstant {
    const char* name;
    uint32_t value;
};

// Scripts and saved data use these values as plain numbers; the order is the order of setting.
const FlagConstant kObjectFlagConstants[] = {
    {"asBlockPass", 0x2000}, {"asTerrain", 0x1}, {"asCollision", 0x2}, {"asClearRoad", 0x8},
    {"asHeight", 0x10}, {"asGate", 0x20}, {"asSail", 0x8000}, {"asRoad", 0x10000},
    {"asWalk", 0x4000}, {"asBuild", 0x4}, {"asSelection", 0x100},
    {"asAll", 0xFFFFFFFF}, {"asAllPass", 0x1E020}, {"asScafHeight", 0x800},

    {"gofEditorSelection", gofEditorSelection}, {"gofEditorCursorObj", gofEditorCursorObj},
    {"gofPermanent", gofPermanent}, {"gofAlwaysRenderable", gofAlwaysRenderable},
    {"gofAttachedToCamera", gofAttachedToCamera}, {"gofRealTimeAnim", gofRealTimeAnim},
    {"gofRedColored", gofRedColored}, {"gofFreeFlag", gofFreeFlag}, {"gofNoShadowCast", gofNoShadowCast},
    {"gofSyncState", gofSyncState}, {"gofOnGround", gofOnGround}, {"gofOnWater", gofOnWater},
    {"gofTerrainOrient", gofTerrainOrient}, {"gofKeepRender", gofKeepRender},
    {"gofKeepRenderAnimated", gofKeepRenderAnimated}, {"gofPauseAnim", gofPauseAnim},
    {"gofUserRadius", gofUserRadius}, {"gofLockedOrientation", gofLockedOrientation},
    {"gofCDTChanged", gofCDTChanged}, {"gofGameSpecificFlag0", gofGameSpecificFlag0},

    {"efVisible", efVisible}, {"efSurfaces", efSurfaces}, {"efAudible", efAudible},
    {"efVisibleOnMinimap", efVisibleOnMinimap}, {"efResting", efResting}, {"efBuilding", efBuilding},
    {"efUnit", efUnit}, {"efDontMakeTransparent", 0x10000}, {"efDestlock", efDestlock},
    {"efVisibleInRefl", 0x1000}, {"efHasBillboard", efHasBillboard}, {"efSelectable", 0x40000},
    {"efTemplate", efTemplate}, {"efCollision", efCollision}, {"efVisibleAfterFCR", efVisibleAfterFCR},
    {"efEditorSnappable", 0x20}, {"efMapArea", 0x2000}, {"efWalkable", efWalkable}, {"efRoad", efRoad},

    {"cfLuaObject", cfLuaObject}, {"cfBakeInGrass", cfBakeInGrass}, {"cfHasBillboard", cfHasBillboard},
    {"cfNoCulling", cfNoCulling}, {"cfShapeshifter", cfShapeshifter}, {"cfTrail", 0x80},
    {"cfCodeRenderable", cfCodeRenderable}, {"cfPointLight", 0x200}, {"cfFadeWithParent", cfFadeWithParent},
    {"cfNoHeightSurfs", cfNoHeightSurfs}, {"cfOutsider", cfOutsider}, {"cfEditorCallback", 0x4000},
    {"cfCrossroad", cfCrossroad}, {"cfTerrainNormalOnPlace", 0x8000}, {"cf3DBlockPass", cf3DBlockPass},
    {"cfImportantNM", 0x20},

    {"eReverse", uint32_t(eReverse)}, {"eDontCrossfade", uint32_t(eDontCrossfade)},
    {"eIgnoreMask", uint32_t(eIgnoreMask)}, {"eIgnoreSyncState", uint32_t(eIgnoreSyncState)},
    {"eKeepPhase", uint32_t(eKeepPhase)}, {"eKeepSpeed", uint32_t(eKeepSpeed)},
    {"eKeepWeight", uint32_t(eKeepWeight)},
};

// The two efUnderConstruction values are published with the groups but are not in kEnumGroupBits.
// A new efGroup entry needs its bit added to that mask as well, since the mask is written out by
// hand and not computed from this table.
const FlagConstant kEnumGroupConstants[] = {
    {"efUnderConstructionForbid", 0x400000}, {"efUnderConstructionRemove", 0x800000},
    {"efGroup1", 0x1000000}, {"efGroup2", 0x2000000}, {"efGroup3", 0x4000000}, {"efGroup4", 0x8000000},
    {"efGroup5", 0x10000000}, {"efGroup6", 0x20000000}, {"efGroup7", 0x40000000}, {"efGroup8", 0x80000000},
    {"efGroup9", 0x20000}, {"efGroup10", 0x400},
};

// The bits of efGroup1 to efGroup10.
constexpr uint32_t kEnumGroupBits = 0xFF020400;

// The array length is deduced, so the tables need no end marker. Through the signed cast asAll
// reaches scripts as -1 and efGroup8 as -2147483648.
template <size_t N>
void SetConstants(lua_State* L, const FlagConstant (&constants)[N]) {
    // Script numbers are signed: the top bit reads as a negative number.
    for (const FlagConstant& c : constants) SetLuaConst(L, c.name, static_cast<int32_t>(c.value));
}

// (obj, number) calls: the member runs with the number as flags or value.
template <class Apply>
int WithNumber(lua_State* L, Apply apply) {
    GameObject* object = nullptr;
    int32_t value = 0;
    // Apply takes a reference, so it may run only after a successful parse has filled the pointer.
    if (ParseResult parse = LuaParams<LiveObject, int>::Parse(L, object, value); !parse) return ReportArgs(parse);
    apply(*object, value);
    return 0;
}

// (obj [, mask = -1]): the flags word AND the mask; 0 for a refused call.
template <class Read>
int MaskedFlags(lua_State* L, Read read) {
    GameObject* object = nullptr;
    // All bits set: without a mask argument the AND below leaves the word whole.
    int32_t mask = -1;
    // The count is read once: the one-argument form needs no second count check.
    const ParseResult parse = lua_gettop(L) == 1 ? LuaParams<LiveObject>::ParseLeading(L, object)
                                                 : LuaParams<LiveObject, int>::Parse(L, object, mask);
    // The result of ReportArgs is dropped in favour of a pushed 0, so a script that does
    // arithmetic on the answer still gets a number.
    if (!parse) {
        ReportArgs(parse);
        return PushInteger(L, 0);
    }
    // The AND is done unsigned and only the result turns signed: a word of 0x80000001 with the
    // default mask reaches the script as -2147483647.
    return PushInteger(L, static_cast<int32_t>(read(*object) & static_cast<uint32_t>(mask)));
}

// The low half is masked because a negative lo would otherwise fill the high half with ones: hi 1
// and lo -1 give 0x0001FFFF. Bits of hi above its lowest 16 are shifted out.
uint32_t Pack16(int32_t hi, int32_t lo) { return (static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFF); }

// Extended slot indices compare unsigned: negative ones are outside too.
bool IsExSlot(int32_t index) { return static_cast<uint32_t>(index) < uint32_t(kUserDataExCount); }

// An index outside the slots is dropped without a report to the script.
void SetUserDataExSlot(GameObject& object, int32_t index, int32_t value) {
    if (!IsExSlot(index)) return;
    // A 0 needs no extension of the object's own: the shared default already reads 0, and must
    // never be written.
    if (value == 0 && object.SharesDefaultEx()) return;
    // A 0 gets here only when the object already has an extension of its own, where an older value
    // may have to be overwritten.
    object.EnsureEx()->m_UserDataEx[index] = value;
}

}  // namespace

void SetObjectFlagConstants(lua_State* L) { SetConstants(L, kObjectFlagConstants); }

void RegisterEnumGroupConstants(lua_State* L) {
    SetConstants(L, kEnumGroupConstants);
    AddGroupFlags(kEnumGroupBits);
}

void RegisterEntityFlagConstants(lua_State* L) {
    lua_newtable(L);
    // Setting the field pops the new table, so the stack ends as it began, and the registry entry
    // keeps the table from being collected. A second call replaces it with a fresh empty one.
    lua_setfield(L, LUA_REGISTRYINDEX, PLUTO_REFTBL);
}

int ObjGetFlags(lua_State* L) { return MaskedFlags(L, [](const GameObject& o) { return o.GetFlags(); }); }
int ObjGetEnumFlags(lua_State* L) { return MaskedFlags(L, [](const GameObject& o) { return o.GetEnumFlags(); }); }

int ObjSetFlags(lua_State* L) { return WithNumber(L, [](GameObject& o, int32_t f) { o.SetFlags(f); }); }
int ObjClearFlags(lua_State* L) { return WithNumber(L, [](GameObject& o, int32_t f) { o.ClearFlags(f); }); }
int ObjSetHierarchyFlags(lua_State* L) {
    return WithNumber(L, [](GameObject& o, int32_t f) { o.SetHierarchyFlags(f); });
}
int ObjClearHierarchyFlags(lua_State* L) {
    return WithNumber(L, [](GameObject& o, int32_t f) { o.ClearHierarchyFlags(f); });
}
int ObjSetEnumFlags(lua_State* L) { return WithNumber(L, [](GameObject& o, int32_t f) { o.SetEnumFlags(f); }); }
int ObjClearEnumFlags(lua_State* L) { return WithNumber(L, [](GameObject& o, int32_t f) { o.ClearEnumFlags(f); }); }
int ObjSetHierarchyEnumFlags(lua_State* L) {
    return WithNumber(L, [](GameObject& o, int32_t f) { o.SetHierarchyEnumFlags(f); });
}
int ObjClearHierarchyEnumFlags(lua_State* L) {
    return WithNumber(L, [](GameObject& o, int32_t f) { o.ClearHierarchyEnumFlags(f); });
}

int ObjGetUserData(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    return PushInteger(L, static_cast<int32_t>(object->m_UserData));
}

int ObjSetUserData(lua_State* L) {
    // The cast keeps the bit pattern, so a negative number survives the round trip: -1 is stored
    // as 0xFFFFFFFF and ObjGetUserData returns -1.
    return WithNumber(L, [](GameObject& o, int32_t v) { o.m_UserData = static_cast<uint32_t>(v); });
}

int ObjGetUserData16(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    // Both halves come back unsigned, 0 to 65535, unlike those of ObjGetUserDataEx16: a half
    // written as -1 reads as 65535 here.
    lua_pushinteger(L, static_cast<int32_t>(object->m_UserData >> 16));
    lua_pushinteger(L, static_cast<int32_t>(object->m_UserData & 0xFFFF));
    return 2;
}

int ObjSetUserData16(lua_State* L) {
    GameObject* object = nullptr;
    int32_t hi = 0, lo = 0;
    if (ParseResult parse = LuaParams<LiveObject, int, int>::Parse(L, object, hi, lo); !parse) return ReportArgs(parse);
    object->m_UserData = Pack16(hi, lo);
    return 0;
}

int ObjSetUserData16Hi(lua_State* L) {
    // The whole old word goes in as lo and Pack16 cuts it to its low half: 0x00020003 with hi 7
    // becomes 0x00070003.
    return WithNumber(L, [](GameObject& o, int32_t hi) { o.m_UserData = Pack16(hi, int32_t(o.m_UserData)); });
}

int ObjSetUserData16Lo(lua_State* L) {
    // The old high half must be shifted down first because Pack16 shifts it up again: 0x00020003
    // with lo 7 becomes 0x00020007.
    return WithNumber(L, [](GameObject& o, int32_t lo) { o.m_UserData = Pack16(int32_t(o.m_UserData >> 16), lo); });
}

int ObjGetUserDataEx(lua_State* L) {
    GameObject* object = nullptr;
    int32_t index = 0;
    if (ParseResult parse = LuaParams<LiveObject, int>::Parse(L, object, index); !parse) return ReportArgs(parse);
    return PushInteger(L, object->GetUserDataEx(index));
}

int ObjSetUserDataEx(lua_State* L) {
    GameObject* object = nullptr;
    int32_t index = 0, value = 0;
    if (ParseResult parse = LuaParams<LiveObject, int, int>::Parse(L, object, index, value); !parse)
        return ReportArgs(parse);
    SetUserDataExSlot(*object, index, value);
    return 0;
}

int ObjGetUserDataEx16(lua_State* L) {
    GameObject* object = nullptr;
    int32_t index = 0;
    if (ParseResult parse = LuaParams<LiveObject, int>::Parse(L, object, index); !parse) return ReportArgs(parse);
    const uint32_t v = static_cast<uint32_t>(object->GetUserDataEx(index));
    // The int16_t casts extend the sign, so each half reads as -32768 to 32767 and 0xFFFF comes
    // back as -1.
    lua_pushinteger(L, static_cast<int16_t>(v >> 16));
    lua_pushinteger(L, static_cast<int16_t>(v & 0xFFFF));
    return 2;
}

int ObjSetUserDataEx16(lua_State* L) {
    GameObject* object = nullptr;
    int32_t index = 0, hi = 0, lo = 0;
    if (ParseResult parse = LuaParams<LiveObject, int, int, int>::Parse(L, object, index, hi, lo); !parse)
        return ReportArgs(parse);
    // The zero test in SetUserDataExSlot sees the packed word, so only when both halves pack to 0
    // can the write be skipped.
    SetUserDataExSlot(*object, index, static_cast<int32_t>(Pack16(hi, lo)));
    return 0;
}

int ObjGetPlayer(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) {
        ReportArgs(parse);
        return PushInteger(L, 0);
    }
    // The signed cast turns an owner byte of 255 into -1, the counterpart of the narrowing in
    // ObjSetPlayer.
    return PushInteger(L, static_cast<int8_t>(object->GetPlayer()));
}

int ObjSetPlayer(lua_State* L) {
    // Only the low eight bits are kept: -1 is passed on as 255, and 256 as 0.
    return WithNumber(L, [](GameObject& o, int32_t player) { o.SetPlayer(static_cast<uint8_t>(player)); });
}

int ObjGetEnemies(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) {
        ReportArgs(parse);
        return PushInteger(L, 0);
    }
    // Both the realm and its diplomacy may be absent; the answer is then an empty mask, meaning no
    // enemies, and not an error.
    IObjectRealm* realm = GetObjectRealm();
    IDiplomacy* diplomacy = realm ? realm->GetDiplomacy() : nullptr;
    return PushInteger(L, diplomacy ? diplomacy->GetEnemyMask(object->GetPlayer()) : 0);
}

}  // namespace VYK
