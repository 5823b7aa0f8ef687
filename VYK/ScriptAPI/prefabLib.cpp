// The prefab library for level scripts.
#include "VYK/ScriptAPI/prefabLib.h"

#include <cmath>
#include <memory>

#include "QAR/crPoint.h"
#include "QAR/crProfile.h"
#include "QAR/crRandom.h"
#include "QAR/crSpace.h"
#include "QAR/crString.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Map/prefabOps.h"
#include "VYK/Map/trModel.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geSession.h"

namespace VYK {

namespace {

constexpr char kSidesDiffer[] = "the size of second grid must be the same as the first";

// The process-wide generator is asked for on each call, so the fallback is no longer used once
// that one exists. Being static, the fallback continues its sequence instead of starting over at
// each call.
QAR::IRandomGenerator& Random() {
    if (QAR::IRandomGenerator* random = GetRandomGenerator()) return *random;
    static QAR::RandomGenMercenneTwister fallback;  // before boot made the process-wide one
    return fallback;
}

}  // namespace

// ---- Script functions ----------------------------------------------------------------------------

namespace {

// The userdata holds a pointer to the prefab, not the prefab itself, so this is the address of
// that pointer. It is null when the argument is not a prefab.
PrefabGrid** PrefabSlot(lua_State* L, int index) {
    return static_cast<PrefabGrid**>(ToNamedUserdata(L, index, kPrefabTypeName));
}

// Two cases are refused: a value of another type, and a prefab whose data has been freed by
// PrefabGc. The final dereference relies on RaiseGridArgError not returning.
PrefabGrid& CheckPrefab(lua_State* L, int index) {
    PrefabGrid** slot = PrefabSlot(L, index);
    if (!slot) RaiseGridArgError(L, index, "'prefab' expected");
    if (!*slot) RaiseGridArgError(L, index, "'prefab' data is empty");
    return **slot;
}

// Looked up on each call and possibly null, so callers test it or pass it on as it is.
TerrainModel* Terrain() { return GetGridTerrain().terrain; }

// The second and further grids must have the first one's side.
void CheckSameSide(lua_State* L, const FloatGrid& first, const FloatGrid& other, int index) {
    if (other.side != first.side) RaiseGridArgError(L, index, kSidesDiffer);
}

// Leaves the new userdata on top of the stack, which is why the callers return 1 right after it.
FloatGrid* PushGrid(lua_State* L, FloatGrid* grid) {
    *NewGridUserdata(L) = grid;
    return grid;
}

int PrefabCreate(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    const QAR::Point size = CheckPointArg(L, 2);
    // The limits also bound the allocation below: 2048 by 2048 is 4194304 bytes, which fits the
    // 32-bit size given to the decoder.
    if (size.x < 1 || size.y < 1 || size.x > kMaxPrefabSide || size.y > kMaxPrefabSide)
        RaiseGridArgError(L, 2, "prefab sides must be 1..2048");
    // The new memory is uninitialised, so the pointer is cleared before the metatable is set: from
    // then on the collector may run PrefabGc on it, and that deletes whatever the slot holds.
    PrefabGrid** slot = static_cast<PrefabGrid**>(lua_newuserdata(L, sizeof(PrefabGrid*)));
    *slot = nullptr;
    luaL_getmetatable(L, kPrefabTypeName);
    lua_setmetatable(L, -2);
    // The unique_ptr owns the prefab until the slot takes it over at the end, so a failed
    // allocation of the bytes does not leak it.
    auto prefab = std::make_unique<PrefabGrid>();
    prefab->width = size.x;
    prefab->height = size.y;
    // Bytes the text does not reach stay 0.
    prefab->bytes.assign(size_t(size.x) * size_t(size.y), 0);
    QAR::Base64Decode(text, prefab->bytes.data(), uint32_t(prefab->bytes.size()));
    *slot = prefab.release();
    return 1;
}

int PrefabGc(lua_State* L) {
    // The slot is cleared after the delete, so a second call deletes a null pointer, which does
    // nothing, and CheckPrefab reports the data as empty.
    if (PrefabGrid** slot = PrefabSlot(L, 1)) {
        delete *slot;
        *slot = nullptr;
    }
    return 0;
}

int ApplyPrefabTerrain(lua_State* L) {
    const PrefabGrid& prefab = CheckPrefab(L, 1);
    const FloatGrid* level = CheckGridUserdata(L, 2);
    const float value = CheckCellValue(L, 3);
    const QAR::Point pos = CheckPointArg(L, 4);
    const QAR::Point size = CheckPointArg(L, 5);
    const lua_Number degrees = luaL_checknumber(L, 6);
    // The prefab's bytes are its own size: another size would read past them.
    if (size.x != prefab.width || size.y != prefab.height) RaiseGridArgError(L, 5, "size differs from the prefab's");
    // World positions become cells of 200 units: x 1000 is cell 5. The division rounds toward
    // zero, so both 199 and -199 give cell 0. Without a terrain the call does nothing, but its
    // arguments have been checked all the same.
    if (TerrainModel* t = Terrain()) RasterizePrefabGrid(*level, value, prefab, pos.x / 200, pos.y / 200, double(degrees), *t);
    return 0;
}

int InvalidateTerrain(lua_State*) {
    // The box covers the whole terrain; its far corner is the last position, hence the size minus
    // 1.
    if (TerrainModel* t = Terrain(); t && t->HasLayers())
        t->InvalidateTypes(QAR::Box{{0, 0, QAR::NoZ}, {t->GetSizeX() - 1, t->GetSizeY() - 1, QAR::NoZ}});
    return 0;
}

// Places one entry's object; false when the entry ends the list (a value of the wrong type).
bool PlacePrefabEntry(lua_State* L, int entry, const QAR::Point& at, int32_t prefabDegrees) {
    QAR::Point axis;
    int32_t degrees = 0, scale = 100;
    QAR::StrID className;
    {
        QAR_PROFILE_SCOPE("PrefabApply - Lua Travesty");
        lua_rawgeti(L, entry, 2);
        const QAR::Point* a = ToPoint(L, -1);
        lua_rawgeti(L, entry, 3);
        lua_rawgeti(L, entry, 4);
        lua_rawgeti(L, entry, 5);
        // After the four pushes the axis is at -4, the angle at -3, the scale at -2 and the class
        // name at -1. Everything is copied out before the pop, so no pointer into the stack is
        // used later.
        const bool valid = a && lua_isnumber(L, -3) && lua_isnumber(L, -2) && lua_type(L, -1) == LUA_TSTRING;
        if (valid) {
            axis = *a;
            degrees = int32_t(lua_tointeger(L, -3));
            scale = int32_t(lua_tointeger(L, -2));
            className = QAR::StrID(lua_tostring(L, -1));
        }
        lua_pop(L, 4);
        if (!valid) return false;
    }
    QAR_PROFILE_SCOPE("PrefabApply - PlaceObject");
    QAR::Point composed;
    int32_t composedDegrees = 0;
    // The prefab's own turn is about the vertical axis (0, 0, 4096). It is combined with the
    // entry's axis and angle into a single axis and angle, which the object is given below.
    QAR::ComposeRotationsDegrees(axis, QAR::Point{0, 0, 4096}, composed, composedDegrees, degrees, prefabDegrees);
    GameObject* object = CreateGameObject(className, kInvalidPos);
    if (!object) return true;  // an unknown class places nothing; the list goes on
    IObjectClock* clock = GetObjectClock();
    const int32_t time = clock ? clock->GetGameTime() : 0;
    object->SetAxis(composed.x, composed.y, composed.z, time, 0);
    object->SetAngleDegrees(composedDegrees, time, 0);
    // The clamp keeps the narrowing cast from wrapping: 70000 becomes 65535 rather than 4464, and
    // a negative scale becomes 0.
    object->SetScale(uint16_t(std::clamp(scale, 0, 0xFFFF)));
    object->SetFlags(gofPermanent);
    // The object was created at kInvalidPos and gets its place last, when its axis, angle, scale
    // and flags are set.
    object->SetPosNow(at);
    return true;
}

int PrefabApply(lua_State* L) {
    // Wrong argument types end the call quietly.
    if (lua_type(L, 1) != LUA_TTABLE || !ToBox(L, 2) || !ToPoint(L, 3) || !lua_isnumber(L, 4) || !ToGrid(L, 5) ||
        !lua_isnumber(L, 6))
        return 0;
    QAR_PROFILE_SCOPE("PrefabApply");
    const QAR::Box box = *ToBox(L, 2);
    const QAR::Point offset = *ToPoint(L, 3);
    const int32_t prefabDegrees = int32_t(lua_tointeger(L, 4));
    const FloatGrid& level = *ToGrid(L, 5);
    const int32_t value = int32_t(std::trunc(ScriptToCell(lua_tointeger(L, 6))));
    TerrainModel* terrain = Terrain();
    PassEditScope hold;  // the realm refreshes once, after every object stands
    const int count = int(lua_objlen(L, 1));
    for (int t = 1; t <= count; ++t) {
        lua_rawgeti(L, 1, t);
        const int entry = lua_gettop(L);
        // A table entry has its first field pushed and read as a point. An entry that is no table,
        // or has no point there, ends the whole list, and the stack is cut back first.
        const QAR::Point* p = lua_type(L, entry) == LUA_TTABLE ? (lua_rawgeti(L, entry, 1), ToPoint(L, -1)) : nullptr;
        if (!p) {
            lua_settop(L, entry - 1);
            break;
        }
        const QAR::Point local = *p;
        lua_pop(L, 1);
        bool goOn = true;
        // The box is compared with the entry's position inside the prefab, before the turn and the
        // offset are applied.
        if (box.Contains2D(local)) {
            const QAR::Point e = QAR::Point::Rotate(local, prefabDegrees) + offset;
            const int32_t score = terrain && terrain->IsInBounds(e) ? PrefabLevelScore(level, e.x, e.y, value) : 0;
            // A score of 100 or more places the object without a random draw, and 0 or less never
            // places it. In between the draw decides: with a score of 40, a draw of 25 places the
            // object and one of 70 does not. Positions outside the terrain score 0.
            if (score >= 100 || (score > 0 && Random().Range(0, 100) <= score)) goOn = PlacePrefabEntry(L, entry, e, prefabDegrees);
        }
        lua_settop(L, entry - 1);
        if (!goOn) break;
    }
    return 0;
}

int ScriptCalculateRamps(lua_State* L) {
    const FloatGrid* d = CheckGridUserdata(L, 1);
    const FloatGrid* h = CheckGridUserdata(L, 2);
    CheckSameSide(L, *d, *h, 2);
    PushGrid(L, CalculateRamps(*d, *h));
    return 1;
}

int ScriptGenerateRamp(lua_State* L) {
    const FloatGrid* h = CheckGridUserdata(L, 1);
    const FloatGrid* s = CheckGridUserdata(L, 2);
    const FloatGrid* m = CheckGridUserdata(L, 3);
    CheckSameSide(L, *h, *s, 2);
    CheckSameSide(L, *h, *m, 3);
    const int32_t p = int32_t(luaL_checkinteger(L, 4)), q = int32_t(luaL_checkinteger(L, 5));
    const int32_t r = int32_t(luaL_checkinteger(L, 6)), k = int32_t(luaL_checkinteger(L, 7));
    // Checked here so that the script gets an error naming argument 7 instead of GenerateRamp
    // dividing by zero.
    if (k == 0) RaiseGridArgError(L, 7, "divisor must not be 0");
    PushGrid(L, GenerateRamp(*h, *s, *m, p, q, r, k));
    return 1;
}

int ScriptCutRampLines(lua_State* L) {
    const FloatGrid* v = CheckGridUserdata(L, 1);
    const FloatGrid* d = CheckGridUserdata(L, 2);
    CheckSameSide(L, *v, *d, 2);
    const int32_t percent = int32_t(luaL_checkinteger(L, 3));
    const int32_t maxDiff = int32_t(luaL_checkinteger(L, 4));
    PushGrid(L, CutRampLines(*v, *d, percent, maxDiff));
    return 1;
}

int ScriptPlaceCliffs(lua_State* L) {
    const FloatGrid* p = CheckGridUserdata(L, 1);
    const FloatGrid* a = CheckGridUserdata(L, 2);
    FloatGrid* o = CheckGridUserdata(L, 3);
    CheckSameSide(L, *p, *a, 2);
    CheckSameSide(L, *p, *o, 3);
    // The third grid is the output and is changed in place, so no new grid is pushed and the
    // script gets no result. The terrain may be null here.
    PlaceCliffs(*p, *a, *o, Terrain(), Random());
    return 0;
}

}  // namespace

void RegisterPrefabLibrary(lua_State* L) {
    luaL_newmetatable(L, kPrefabTypeName);
    // lua_setfield pops the value it stores, so a copy is pushed to keep the metatable on the
    // stack. With __index set to the table itself, scripts can call its functions as methods, as
    // in prefab:ApplyPrefabTerrain(...).
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, PrefabGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, ApplyPrefabTerrain);
    lua_setfield(L, -2, "ApplyPrefabTerrain");
    // Only the stack copy goes; the registry keeps the metatable, where PrefabCreate finds it by
    // name.
    lua_pop(L, 1);
    lua_register(L, "PrefabCreate", PrefabCreate);
    lua_register(L, "PlaceCliffs", ScriptPlaceCliffs);
    lua_register(L, "InvalidateTerrain", InvalidateTerrain);
    lua_register(L, "PrefabApply", PrefabApply);
    lua_register(L, "CalculateRamps", ScriptCalculateRamps);
    lua_register(L, "GenerateRamp", ScriptGenerateRamp);
    lua_register(L, "CutRampLines", ScriptCutRampLines);
}

}  // namespace VYK
