// Game-object script binding: the registration table and the core methods.
#include "VYK/ScriptAPI/luaObject.h"

#include <algorithm>

#include "QAR/crSpace.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaObjectAnim.h"
#include "VYK/ScriptAPI/luaObjectFlags.h"
#include "VYK/ScriptAPI/luaObjectLife.h"
#include "VYK/ScriptAPI/luaObjectLook.h"
#include "VYK/ScriptAPI/luaObjectSize.h"
#include "VYK/ScriptAPI/luaObjectSound.h"
#include "VYK/ScriptAPI/luaObjectSpots.h"
#include "VYK/ScriptAPI/luaObjectSurfaces.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

// Lets Lua scripts read and change game objects: position, angle, axis and the state of a running
// move. A handler typically parses its arguments, reports a refusal and returns a neutral result,
// and otherwise calls the GameObject and pushes what it got. ParseLiveObject serves the handlers
// that take just an object; it has already reported when it returns null, so they only choose the
// fallback. The row table ties script names to handlers here and in the sibling bindings, and
// RegisterCObjectFunctions installs its rows as globals, as entries of g_CObjectFuncs, or as both.
// RegisterObjectMethods adds further methods to that same table.
GameObject* ParseLiveObject(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) {
        ReportArgs(parse);
        return nullptr;
    }
    return object;
}

namespace {

using QAR::Point;

// (obj, value) with duration 0, or (obj, value, duration): the form follows the count.
template <class Value>
bool ParseWithDuration(lua_State* L, GameObject*& object, typename ArgTraits<Value>::Out& value, int32_t& duration) {
    // The two-argument form never writes the duration, so it is cleared first. Any count other
    // than 2 goes to the longer form, whose parse then decides.
    duration = 0;
    const ParseResult parse = lua_gettop(L) == 2 ? LuaParams<LiveObject, Value>::Parse(L, object, value)
                                                 : LuaParams<LiveObject, Value, int>::Parse(L, object, value, duration);
    // The refusal is reported here, so a caller that gets false has nothing left to do but return.
    if (!parse) ReportArgs(parse);
    return bool(parse);
}

// The fallback of refused calls that promise a point, so a script that goes on to use the result
// still holds a point and not nil.
int PushZeroPoint(lua_State* L) { return PushPointCoords(L, 0, 0, 0); }

Point VisualPos(const GameObject& object, int32_t time, bool unclamped) {
    Point p;
    object.GetVisualPos(p, time, unclamped);
    return p;
}

// ---- Validity and position ----

int ObjIsValid(lua_State* L) {
    GameObject* object = nullptr;
    // This does not go through ParseLiveObject because asking about a dead object is no error and
    // must not be reported. CheckArgGameObject answers null on success, yet may accept a value
    // that names no object, so the pointer is tested before its flags are read.
    const bool valid = lua_type(L, 1) == LUA_TTABLE && !CheckArgGameObject(L, 1, object) && object &&
                       !(object->GetFlags() & gofDestroyed);
    return PushBoolean(L, valid);
}

// Answers the stored position, not the one computed for the current animation time as GetVisualPos
// does.
int ObjGetPos(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    return object ? PushPointResult(L, object->m_ptPos) : PushZeroPoint(L);
}

// Inside the realm's terrain, or the invalid position; objects of outsider classes go anywhere.
// Without a realm or terrain only those two pass.
bool MayStandAt(const GameObject& object, const Point& p) {
    // This test comes first so that both exceptions pass even when there is no realm to ask.
    if ((object.GetClassFlags() & cfOutsider) || p == kInvalidPos) return true;
    IObjectRealm* realm = GetObjectRealm();
    return realm && realm->GetTerrainBox().Contains2D(p);
}

int ObjSetPos(lua_State* L) {
    GameObject* object = nullptr;
    Point pos;
    int32_t duration = 0;
    if (!ParseWithDuration<PointCopy>(L, object, pos, duration)) return 0;
    // The position is judged before the destroyed flag, so a destroyed object given a bad position
    // reports the position only. Either refusal leaves the object where it is.
    if (!MayStandAt(*object, pos)) {
        ReportLuaError(L,
                       "(pObj->GetClassFlags() & cfOutsider) != 0 || "
                       "pObj->GetRealm()->GetTerrain()->IsInBounds(*pt) || *pt == ptInvalidPos",
                       1);
        return 0;
    }
    if (object->GetFlags() & gofDestroyed) {
        ReportLuaError(L, "!(pObj->GetGameFlags() & gofWaitingGC)", 1);
        return 0;
    }
    // The move starts at the object's own animation time, whereas the angle and axis setters below
    // start at the game time.
    object->SetPos(pos, object->GetAnimTime(), duration);
    return 0;
}

int ObjGetVisualPos(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    return object ? PushPointResult(L, VisualPos(*object, object->GetAnimTime(), false)) : PushZeroPoint(L);
}

int ObjGetVisualPos2D(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    if (!object) return PushZeroPoint(L);
    Point p = VisualPos(*object, object->GetAnimTime(), false);
    // Only the height is replaced; x and y stay those of the visual position.
    p.z = QAR::NoZ;
    return PushPointResult(L, p);
}

int ObjGetVisualPosPrecise(lua_State* L) {
    GameObject* object = nullptr;
    // The scale used when the script gives the object alone.
    int32_t scale = 10;
    const ParseResult parse = lua_gettop(L) == 1 ? LuaParams<LiveObject>::Parse(L, object)
                                                 : LuaParams<LiveObject, int>::Parse(L, object, scale);
    if (!parse) {
        ReportArgs(parse);
        return PushZeroPoint(L);
    }
    float metres[3];
    object->GetVisualPosPrecise(metres, object->GetAnimTime());
    // The factor turns metres into units of a centimetre divided by the scale. With the default 10
    // it is 1000, so 1.5 metres come back as 1500; with scale 1 they come back as 150.
    const float factor = float(scale) * 100.0f;
    // A large scale can push the product past the int32 range, where a plain cast from float would
    // be undefined, so the values go through the saturating conversion.
    return PushPointCoords(L, QAR::SaturateToInt32(metres[0] * factor), QAR::SaturateToInt32(metres[1] * factor),
                           QAR::SaturateToInt32(metres[2] * factor));
}

int ObjPredictPos(lua_State* L) {
    GameObject* object = nullptr;
    int32_t dt = 0;
    bool extrapolate = false;
    if (ParseResult parse = LuaParams<LiveObject, int, bool>::Parse(L, object, dt, extrapolate); !parse) {
        ReportArgs(parse);
        // A refused call answers a point without a height, unlike the position getters above,
        // which fall back to the zero point.
        return PushPointCoords(L, 0, 0, QAR::NoZ);
    }
    // dt is an offset from the object's animation time, not an absolute time. The script's third
    // argument becomes the `unclamped` choice of the position lookup.
    return PushPointResult(L, VisualPos(*object, object->GetAnimTime() + dt, extrapolate));
}

int ObjIsNowMovingOrRotating(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    // Either flag is enough, since the mask is tested as a whole. A refused object answers false.
    return PushBoolean(L, object && (object->GetFlags() & (gofMoving | gofTurning)));
}

int ObjTimeToPosInterpolationEnd(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    // -1 is the answer of a refused call, here and in the two handlers that follow.
    return PushInteger(L, object ? object->TimeToPosInterpolationEnd() : -1);
}

int ObjTimeToAngleInterpolationEnd(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    return PushInteger(L, object ? object->TimeToAngleInterpolationEnd() : -1);
}

int ObjTimeToAxisInterpolationEnd(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    return PushInteger(L, object ? object->TimeToAxisInterpolationEnd() : -1);
}

int ObjGetVelocityVector(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    if (!object) return PushPointCoords(L, 0, 0, QAR::NoZ);
    Point v;
    object->GetVelocityVector(v);
    return PushPointResult(L, v);
}

// The cast gives null both when the object has no path and when what it holds is not an IPath, so
// callers need a single test for either case.
IPath* PathOf(const GameObject& object) { return dynamic_cast<IPath*>(object.GetPath()); }

int ObjDestination(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    if (!object) return PushZeroPoint(L);
    // This is the answer for an object without a path; a path overrides it below.
    Point p = VisualPos(*object, object->GetAnimTime(), false);
    // A walking object is headed for its path's next waypoint.
    if (IPath* path = PathOf(*object)) p = path->GetWaypoint(0);
    return PushPointResult(L, p);
}

int ObjGetDestlock(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    // A refused call returns no value at all, while an object without a path still goes through
    // the push below with a null object.
    if (!object) return 0;
    IPath* path = PathOf(*object);
    return PushGameObjectResult(path ? path->GetDestlock() : nullptr, L);
}

// ---- Orientation ----

int ObjGetAngle(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    return PushInteger(L, object ? object->GetAngleDeg() : 0);
}

int ObjGetAngleLocal(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    // Reads the stored orientation directly and turns arc minutes into degrees by integer
    // division, which cuts towards zero: 119 gives 1 and -119 gives -1.
    return PushInteger(L, object ? object->m_Orientation.angle / 60 : 0);
}

int ObjGetAnglePrecise(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    // The result is in arc minutes, the unit SetAnglePrecise takes, so a value read here can be
    // handed back unscaled.
    return PushInteger(L, object ? object->GetAngle() : 0);
}

int ObjGetVisualAngle(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    // The angle is taken at the object's animation time, so during a turn it can differ from the
    // one GetAngle reports.
    return PushInteger(L, object ? object->GetVisualAngleDeg(object->GetAnimTime()) : 0);
}

int ObjGetVisualAnglePrecise(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    return PushInteger(L, object ? object->GetVisualAngle(object->GetAnimTime()) : 0);
}

// Shared by both angle setters, which differ only in their unit. The object takes arc minutes:
// SetAngle passes 60, so a script's 90 becomes 5400, and SetAnglePrecise passes 1, so its value
// goes through unchanged.
int SetAngleIn(lua_State* L, int32_t arcMinutesPerUnit) {
    GameObject* object = nullptr;
    int32_t angle = 0, duration = 0;
    if (ParseWithDuration<int>(L, object, angle, duration))
        object->SetAngle(angle * arcMinutesPerUnit, ObjectGameTime(), duration);
    return 0;
}

int ObjSetAngle(lua_State* L) { return SetAngleIn(L, 60); }
int ObjSetAnglePrecise(lua_State* L) { return SetAngleIn(L, 1); }

int ObjGetAxis(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    if (!object) return PushZeroPoint(L);
    Point axis;
    object->GetAxis(axis);
    return PushPointResult(L, axis);
}

int ObjGetVisualAxis(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    if (!object) return PushZeroPoint(L);
    Point axis;
    object->GetVisualAxis(object->GetAnimTime(), axis);
    return PushPointResult(L, axis);
}

int ObjSetAxis(lua_State* L) {
    GameObject* object = nullptr;
    Point axis;
    int32_t duration = 0;
    // As in the angle setters, the turn starts at ObjectGameTime, which is 0 when no object clock
    // exists.
    if (ParseWithDuration<PointCopy>(L, object, axis, duration))
        object->SetAxis(axis.x, axis.y, axis.z, ObjectGameTime(), duration);
    return 0;
}

// p turned about the axis by whole degrees with the float sine table.
Point TurnedAbout(const Point& axis, int32_t degrees, const Point& p) {
    Point out;
    // The second table value is the cosine, read as the sine 90 degrees further on. For 0 degrees
    // the pair is 0 and 1, which leaves p where it was.
    QAR::RotateAroundAxis(axis, QAR::SinF(degrees), QAR::SinF(degrees + 90), out, p);
    return out;
}

int ObjGetOrientation(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    // A refused call returns one value, not two, so a script that unpacks the result gets nil for
    // the heading.
    if (!object) return PushZeroPoint(L);
    const int32_t degrees = object->GetAngleDeg();
    Point axis;
    object->GetAxis(axis);
    // The object's own x and z directions are carried through its rotation as vectors of length
    // kFixedOne, so the integer points keep their fractions.
    const Point forward = TurnedAbout(axis, degrees, Point{QAR::kFixedOne, 0, 0});
    const Point up = TurnedAbout(axis, degrees, Point{0, 0, QAR::kFixedOne});
    // The half turn about the bisector of up and the vertical undoes the tilt; what is left of
    // forward is the heading.
    const Point half{up.x / 2, up.y / 2, (up.z + QAR::kFixedOne) / 2};
    const Point level = TurnedAbout(half, 180, forward);
    int32_t h = QAR::IntAtan2(level.y, level.x);
    // The arc tangent can be negative for directions below the x axis; adding a full turn brings
    // it into the positive range the rounding below relies on.
    if (h < 0) h += QAR::kArcMinutesTurn;
    // Adding half a degree before the division rounds to the nearest degree: 5429 arc minutes give
    // 90 and 5430 give 91. The last half degree of a turn rounds up to 360, which the loop leaves
    // alone, so the result can be 360 as well as 0.
    int32_t heading = (h + 30) / 60;
    while (heading > 360) heading -= 360;
    // The order of the pushes is the order scripts receive: the up vector first, then the heading.
    PushPointResult(L, up);
    lua_pushinteger(L, heading);
    return 2;
}

int ObjSetOrientation(lua_State* L) {
    GameObject* object = nullptr;
    Point up;
    int32_t heading = 0, duration = 0;
    // A starting value is needed because the switch assigns the real one; each branch overwrites
    // it, the default included.
    ParseResult parse{nullptr, L};
    switch (lua_gettop(L)) {
        // Arguments left out keep the zeros set above: no heading, no duration. A count other than
        // 2 or 3 is parsed as the full form.
        case 2: parse = LuaParams<LiveObject, PointCopy>::Parse(L, object, up); break;
        case 3: parse = LuaParams<LiveObject, PointCopy, int>::Parse(L, object, up, heading); break;
        default: parse = LuaParams<LiveObject, PointCopy, int, int>::Parse(L, object, up, heading, duration); break;
    }
    if (!parse) return ReportArgs(parse);
    object->SetOrientation(up, heading, duration);
    return 0;
}

int ObjFace(lua_State* L) {
    GameObject* object = nullptr;
    Point target;
    int32_t duration = 0;
    // Unlike in SetAngle, the duration is part of the one accepted form and has no shorter
    // variant.
    if (ParseResult parse = LuaParams<LiveObject, PointCopy, int>::Parse(L, object, target, duration); !parse)
        return ReportArgs(parse);
    // The time is read once so that the position the direction is measured from and the start of
    // the turn belong to the same moment.
    const int32_t t = object->GetAnimTime();
    const Point from = VisualPos(*object, t, false);
    // Straight above or below there is no direction to face.
    if (target.x == from.x && target.y == from.y) return 0;
    int32_t a = QAR::IntAtan2(target.y - from.y, target.x - from.x);
    if (a < 0) a += QAR::kArcMinutesTurn;
    // The direction is rounded to a whole degree and turned back into arc minutes: 2735 becomes 46
    // degrees and so 2760. An object told to face a point can therefore be off by up to half a
    // degree.
    object->SetAngle((a + 30) / 60 * 60, t, duration);
    return 0;
}

int ObjRotate(lua_State* L) {
    GameObject* object = nullptr;
    Point axis;
    int32_t degrees = 0, duration = 0;
    const ParseResult parse =
        lua_gettop(L) == 3 ? LuaParams<LiveObject, PointCopy, int>::Parse(L, object, axis, degrees)
                           : LuaParams<LiveObject, PointCopy, int, int>::Parse(L, object, axis, degrees, duration);
    if (!parse) return ReportArgs(parse);
    // The call takes the degrees before the axis, the reverse of the order in which scripts pass
    // them.
    object->Rotate(degrees, axis, ObjectGameTime(), duration);
    return 0;
}

int ObjGetFaceDir(lua_State* L) {
    GameObject* object = nullptr;
    int32_t length = 0;
    if (ParseResult parse = LuaParams<LiveObject, int>::Parse(L, object, length); !parse) {
        ReportArgs(parse);
        return PushZeroPoint(L);
    }
    // The visual angle is used, so in the middle of a turn the vector follows the angle at the
    // object's animation time and not the final one.
    const int32_t degrees = object->GetVisualAngleDeg(object->GetAnimTime());
    // The vector starts along the x axis, the direction of angle 0, where a length of 100 gives
    // (100, 0, 0). A negative length points backwards.
    return PushPointResult(L, Point::Rotate(Point{length, 0, 0}, degrees));
}

// Scripts rely on these names and this order.
const ObjectFunctionRow kObjectFunctions[] = {
    // Object globals.
    {"__PlaceObject", ObjPlaceObject, kGlobal},
    {"__DestroyObject", ObjDestroyObject, kGlobal},
    {"IsValid", ObjIsValid, kGlobal},
    {"FindPlace", ObjFindPlace, kGlobal},
    {"PlaceAndInit", ObjPlaceAndInit, kGlobal},
    {"PlaceAndInit2", ObjPlaceAndInit2, kGlobal},
    {"PlaceAndInit3", ObjPlaceAndInit3, kGlobal},
    {"__DumpObjPropsForSave", ObjDumpObjPropsForSave, kGlobal},
    {"Group", ObjGroupNothing, kGlobal},
    {"Ungroup", ObjGroupNothing, kGlobal},
    {"GenerateGroupIDs", ObjGroupNothing, kGlobal},
    {"CleanupGroupIDs", ObjGroupNothing, kGlobal},
    {"GetEntityStepVector", ObjGetEntityStepVector, kGlobal},
    {"GetEntitySpotPos", ObjGetEntitySpotPos, kGlobal},
    {"IsEntityAnimLooping", ObjIsEntityAnimLooping, kGlobal},
    {"FindNearestObject", ObjFindNearestObject, kGlobal},
    // Object methods.
    {"Clone", ObjClone, kMethod},
    {"GetFlags", ObjGetFlags, kMethod},
    {"SetFlags", ObjSetFlags, kMethod},
    {"SetHierarchyFlags", ObjSetHierarchyFlags, kMethod},
    {"ClearFlags", ObjClearFlags, kMethod},
    {"ClearHierarchyFlags", ObjClearHierarchyFlags, kMethod},
    {"GetEnumFlags", ObjGetEnumFlags, kMethod},
    {"SetEnumFlags", ObjSetEnumFlags, kMethod},
    {"SetHierarchyEnumFlags", ObjSetHierarchyEnumFlags, kMethod},
    {"ClearEnumFlags", ObjClearEnumFlags, kMethod},
    {"ClearHierarchyEnumFlags", ObjClearHierarchyEnumFlags, kMethod},
    {"IsNowMovingOrRotating", ObjIsNowMovingOrRotating, kMethod},
    {"GetPos", ObjGetPos, kMethod},
    {"GetVisualPosPrecise", ObjGetVisualPosPrecise, kMethod},
    {"GetVisualPos", ObjGetVisualPos, kMethod},
    {"GetVisualPos2D", ObjGetVisualPos2D, kMethod},
    {"SetPos", ObjSetPos, kMethod},
    {"GetCurrentLOD", ObjGetCurrentLOD, kMethod},
    {"SetLocationToObjSpot", ObjSetLocationToObjSpot, kMethod},
    {"SetLocationToRandomObjSpot", ObjSetLocationToRandomObjSpot, kMethod},
    {"SetLocationToRandomObjStateSpot", ObjSetLocationToRandomObjStateSpot, kMethod},
    {"GetAngle", ObjGetAngle, kMethod},
    {"GetAngleLocal", ObjGetAngleLocal, kMethod},
    {"GetVisualAngle", ObjGetVisualAngle, kMethod},
    {"SetAngle", ObjSetAngle, kMethod},
    {"GetAnglePrecise", ObjGetAnglePrecise, kMethod},
    {"GetVisualAnglePrecise", ObjGetVisualAnglePrecise, kMethod},
    {"SetAnglePrecise", ObjSetAnglePrecise, kMethod},
    {"GetAxis", ObjGetAxis, kMethod},
    {"GetVisualAxis", ObjGetVisualAxis, kMethod},
    {"SetAxis", ObjSetAxis, kMethod},
    {"SetOrientation", ObjSetOrientation, kMethod},
    {"GetOrientation", ObjGetOrientation, kMethod},
    {"Face", ObjFace, kMethod},
    {"Rotate", ObjRotate, kMethod},
    {"GetFaceDir", ObjGetFaceDir, kMethod},
    {"GetPlayer", ObjGetPlayer, kMethod},
    {"SetPlayer", ObjSetPlayer, kMethod},
    {"SetState", ObjSetState, kMethod},
    {"GetState", ObjGetState, kMethod},
    {"SetStaticFrame", ObjSetStaticFrame, kMethod},
    {"GetScale", ObjGetScale, kMethod},
    {"SetScale", ObjSetScale, kMethod},
    {"GetWorldScale", ObjGetWorldScale, kMethod},
    {"IsGrouped", ObjIsGrouped, kMethod},
    {"GetGroupID", ObjGetGroupID, kMethod},
    {"SetGroupID", ObjGroupNothing, kMethod},
    {"GetObjectsInGroup", ObjGetObjectsInGroup, kMethod},
    {"PlaySound", ObjPlaySound, kMethod},
    {"StopSound", ObjStopSound, kMethod},
    {"PlayingSound", ObjPlayingSound, kMethod},
    {"SetSoundLoopPoints", ObjSetSoundLoopPoints, kMethod},
    {"GetSoundLoopPoints", ObjGetSoundLoopPoints, kMethod},
    {"TimeFromAnimStart", ObjTimeFromAnimStart, kMethod},
    {"TimeToAnimEnd", ObjTimeToAnimEnd, kMethod},
    {"TimeToActionMoment", ObjTimeToActionMoment, kMethod},
    {"TimeOfActionMoment", ObjTimeOfActionMoment, kMethod},
    {"TimeToPosInterpolationEnd", ObjTimeToPosInterpolationEnd, kMethod},
    {"TimeToAngleInterpolationEnd", ObjTimeToAngleInterpolationEnd, kMethod},
    {"TimeToAxisInterpolationEnd", ObjTimeToAxisInterpolationEnd, kMethod},
    {"GetColor", ObjGetColor, kMethod},
    {"GetOpacity", ObjGetOpacity, kMethod},
    {"GetSIModulation", ObjGetSIModulation, kMethod},
    {"SetColor", ObjSetColor, kMethod},
    {"SetOpacity", ObjSetOpacity, kMethod},
    {"SetSIModulation", ObjSetSIModulation, kMethod},
    {"DestroyRenderObj", ObjDestroyRenderObj, kMethod},
    {"Attach", ObjAttach, kMethod},
    {"Detach", ObjDetach, kMethod},
    {"GetNumAttaches", ObjGetNumAttaches, kMethod},
    {"GetAttach", ObjGetAttach, kMethod},
    {"GetAttachSpot", ObjGetAttachSpot, kMethod},
    {"GetParent", ObjGetParent, kMethod},
    {"GetNearestSpot", ObjGetNearestSpot, kMethod},
    {"GetRandomSpotPos", ObjGetRandomSpotPos, kMethod},
    {"GetRandomSpotPosSync", ObjGetRandomSpotPosSync, kMethod},
    {"HasEntity", ObjHasEntity, kMethod},
    {"GetSpotPos", ObjGetSpotPos, kMethod},
    {"GetSpotRotation", ObjGetSpotRotation, kMethod},
    {"GetHeight", ObjGetHeight, kMethod},
    {"GetRadius", ObjGetRadius, kMethod},
    {"GetBoundingBox", ObjGetBoundingBox, kMethod},
    {"GetMaxRadius", ObjGetMaxRadius, kMethod},
    {"GetDestlock", ObjGetDestlock, kMethod},
    {"destination", ObjDestination, kMethod},
    {"GotoFastForward", ObjGotoFastForward, kMethod},
    {"DetachFromMap", ObjDetachFromMap, kMethod},
    {"ChangeEntity", ObjChangeEntity, kMethod},
    {"GetBornTime", ObjGetBornTime, kMethod},
    {"SetColorModifier", ObjSetColorModifier, kMethod},
    {"GetColorModifier", ObjGetColorModifier, kMethod},
    {"GetAnimSpeedModifier", ObjGetAnimSpeedModifier, kMethod},
    {"SetAnimSpeedModifier", ObjSetAnimSpeedModifier, kMethod},
    {"GetEnemies", ObjGetEnemies, kMethod},
    {"GetParticlesName", ObjGetParticlesName, kMethod},
    {"GetSpotVisualPos", ObjGetSpotVisualPos, kMethod},
    {"GetSpotVisualRotation", ObjGetSpotVisualRotation, kMethod},
    {"GetStepLength", ObjGetStepLength, kMethod},
    {"GetStepVector", ObjGetStepVector, kMethod},
    {"AngleToObject", ObjAngleToObject, kMethod},
    {"AngleToPoint", ObjAngleToPoint, kMethod},
    {"VectorTo2D", ObjVectorTo2D, kMethod},
    {"VectorTo", ObjVectorTo, kMethod},
    {"GetVelocityVector", ObjGetVelocityVector, kMethod},
    {"GetDist2D", ObjGetDist2D, kMethod},
    {"GetVisualDist2D", ObjGetVisualDist2D, kMethod},
    {"PredictPos", ObjPredictPos, kMethod},
    {"GetDist", ObjGetDist, kMethod},
    {"GetVisualDist", ObjGetVisualDist, kMethod},
    {"GetMirrored", ObjGetMirrored, kMethod},
    {"SetMirrored", ObjSetMirrored, kMethod},
    {"GetMaterialID", ObjGetMaterialID, kMethod},
    {"SetMaterialID", ObjSetMaterialID, kMethod},
    {"GetUserData", ObjGetUserData, kMethod},
    {"SetUserData", ObjSetUserData, kMethod},
    {"GetUserData16", ObjGetUserData16, kMethod},
    {"SetUserData16", ObjSetUserData16, kMethod},
    {"SetUserData16Hi", ObjSetUserData16Hi, kMethod},
    {"SetUserData16Lo", ObjSetUserData16Lo, kMethod},
    {"GetUserDataEx", ObjGetUserDataEx, kMethod},
    {"SetUserDataEx", ObjSetUserDataEx, kMethod},
    {"GetUserDataEx16", ObjGetUserDataEx16, kMethod},
    {"SetUserDataEx16", ObjSetUserDataEx16, kMethod},
    {"GetAnim", ObjGetAnim, kMethod},
    {"GetAnimFlags", ObjGetAnimFlags, kMethod},
    {"IsAnimLooping", ObjIsAnimLooping, kMethod},
    {"GetAnimWeight", ObjGetAnimWeight, kMethod},
    {"GetAnimSpeed", ObjGetAnimSpeed, kMethod},
    {"GetAnimStartTime", ObjGetAnimStartTime, kMethod},
    {"GetAnimPhase", ObjGetAnimPhase, kMethod},
    {"HasAnim", ObjHasAnim, kMethod},
    {"FindAnimChannel", ObjFindAnimChannel, kMethod},
    {"SetAnim", ObjSetAnim, kMethod},
    {"SetAnimWeight", ObjSetAnimWeight, kMethod},
    {"SetAnimSpeed", ObjSetAnimSpeed, kMethod},
    {"SetAnimPhase", ObjSetAnimPhase, kMethod},
    {"ClearAnim", ObjClearAnim, kMethod},
    {"IsPointOverObject", ObjIsPointOverObject, kMethod},
    {"TimeToMoment", ObjTimeToMoment, kMethod},
    {"TypeOfMoment", ObjTypeOfMoment, kMethod},
    {"GetLastFrame", ObjGetLastFrame, kMethod},
    {"SetSurfacesTerrainType", ObjSetSurfacesTerrainType, kMethod},
    {"RestoreTerrainTexture", ObjRestoreTerrainTexture, kMethod},
    {"CalculateLOS", ObjCalculateLOS, kMethod},
    {"FindPassableSpace", ObjFindPassableSpace, kMethod},
    {"GetRelativePoint", ObjGetRelativePoint, kMethod},
    {"GetFadeDistances", ObjGetFadeDistances, kMethod},
    {"ApplySurfaces", ObjApplySurfaces, kMethod},
    // Entity functions shared by both.
    {"HasSpot", ObjHasSpot, kGlobalAndMethod},
    {"HasState", ObjHasState, kGlobalAndMethod},
    {"GetNumStates", ObjGetNumStates, kGlobalAndMethod},
    {"EnumValidStates", ObjEnumValidStates, kGlobalAndMethod},
    {"GetAnimMoment", ObjGetAnimMoment, kGlobalAndMethod},
    {"GetAnimMomentsCount", ObjGetAnimMomentsCount, kGlobalAndMethod},
    {"GetSpotAnnotation", ObjGetSpotAnnotation, kGlobalAndMethod},
    {"GetSpotName", ObjGetSpotName, kGlobalAndMethod},
    {"GetSpotAngle", ObjGetSpotAngle, kGlobalAndMethod},
    {"GetSpotAnglePrecise", ObjGetSpotAnglePrecise, kGlobalAndMethod},
    {"GetSpotScale", ObjGetSpotScale, kGlobalAndMethod},
    {"GetAllSpotsBeginIndex", ObjGetAllSpotsBeginIndex, kGlobalAndMethod},
    {"GetAllSpotsEndIndex", ObjGetAllSpotsEndIndex, kGlobalAndMethod},
    {"IsStaticAnim", ObjIsStaticAnim, kGlobalAndMethod},
    {"GetSurfacesRadius", ObjGetSurfacesRadius, kGlobalAndMethod},
    {"HasSurfaces", ObjHasSurfaces, kGlobalAndMethod},
    {"GetSurfacesAsBoxes", ObjGetSurfacesAsBoxes, kGlobalAndMethod},
    {"GetSurfacesConvexBounds", ObjGetSurfacesConvexBounds, kGlobalAndMethod},
    {"GetStates", ObjGetStates, kGlobalAndMethod},
    {"GetStateMoments", ObjGetStateMoments, kGlobalAndMethod},
    {"ReloadStateMoments", ObjReloadStateMoments, kGlobalAndMethod},
    {"GetRandomSpot", ObjGetRandomSpot, kGlobalAndMethod},
    {"GetRandomSpotSync", ObjGetRandomSpotSync, kGlobalAndMethod},
    {"GetSpotRange", ObjGetSpotRange, kGlobalAndMethod},
    {"GetSpotBeginIndex", ObjGetSpotBeginIndex, kGlobalAndMethod},
    {"GetSpotEndIndex", ObjGetSpotEndIndex, kGlobalAndMethod},
    {"GetSpotsType", ObjGetSpotsType, kGlobalAndMethod},
    {"GetAnimDuration", ObjGetAnimDuration, kGlobalAndMethod},
    {"HasLOS", ObjHasLOS, kGlobalAndMethod},
    {"LinePassableOnWater", ObjLinePassableOnWater, kGlobalAndMethod},
    {"IsPassableOnWater", ObjIsPassableOnWater, kGlobalAndMethod},
};

// Registers the rows of a place into the table on top of the stack.
void RegisterRows(lua_State* L, ObjectFunctionPlace place) {
    // The table must be on top of the stack when this is called, and it is on top again after
    // every row.
    for (const ObjectFunctionRow& row : kObjectFunctions) {
        // The place is a set of bits, so a row marked for both places passes this test in the
        // global pass and again in the method pass. Rows without a function are skipped, which
        // keeps them from storing an empty entry.
        if (!(row.place & place) || !row.function) continue;
        lua_pushcfunction(L, row.function);
        // The pushed function is on top, so the table lies at -2. Setting the field pops the
        // function again.
        lua_setfield(L, -2, row.name);
    }
}

}  // namespace

const char* CheckArgLiveObject(lua_State* L, int index, GameObject*& out) {
    // CheckArgGameObject without its false: a table naming a live object, nothing else (the
    // lookup reads the type in the same host call).
    out = LiveCObject(L, AbsoluteArgIndex(L, index));
    // The result is the error text, so null means success. `out` is null whenever a text is
    // returned.
    return out ? nullptr : FormatArgTypeError(L, index, "luaGameObject");
}

// Parses leading objects followed by numbers, of which the first `required` must be given and the
// rest may be left out. Numbers that are not given are not written, so the caller has to fill the
// array with its defaults beforehand. Nothing is reported here: a refusal comes back as the
// message in the result.
ParseResult ParseObjectsAndNumbers(lua_State* L, GameObject** objects, int objectCount, int32_t* numbers,
                                   int required, int count) {
    ParseResult result{nullptr, L};
    // This is negative when even the objects are not all there; the clamp below still turns that
    // into a sensible expected count.
    const int given = lua_gettop(L) - objectCount;
    // The nearest accepted count serves the error text. With one object and 1 to 3 numbers, five
    // arguments give 4 numbers, clamped to 3, so the text gets 4 expected and 5 given; no
    // arguments give -1, clamped to 1, so it gets 2 and 0.
    const int form = std::clamp(given, required, count);
    if (given != form) {
        result.message = FormatCountError(objectCount + form, objectCount + given);
        return result;
    }
    // Both loops stop at the first message, so the leftmost bad argument is the one named and no
    // number is read after a bad object. Script indexes start at 1, hence the offsets.
    for (int i = 0; i < objectCount && !result.message; ++i) result.message = CheckArgLiveObject(L, i + 1, objects[i]);
    for (int i = 0; i < given && !result.message; ++i) result.message = CheckArgNumber(L, objectCount + i + 1, numbers[i]);
    return result;
}

int32_t ObjectGameTime() {
    IObjectClock* clock = GetObjectClock();
    // Without a clock the time is 0, so the setters that use it still work outside a running game.
    return clock ? clock->GetGameTime() : 0;
}

const ObjectFunctionRow* GetObjectFunctionRows(size_t& count) {
    // The rows are a constant array that lives as long as the program, so the caller may keep the
    // pointer and must not free it.
    count = std::size(kObjectFunctions);
    return kObjectFunctions;
}

void RegisterCObjectFunctions(lua_State* L) {
    // RegisterRows works on the table on top of the stack, so the globals table is pushed as an
    // ordinary value and popped afterwards.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    RegisterRows(L, kGlobal);
    lua_pop(L, 1);
    // Library-style: an existing g_CObjectFuncs keeps its entries, later ones replace by name.
    const luaL_Reg none[] = {{nullptr, nullptr}};
    // With an empty list the call only finds or makes the table and leaves it on the stack for
    // RegisterRows to fill.
    luaL_register(L, "g_CObjectFuncs", none);
    RegisterRows(L, kMethod);
    lua_pop(L, 1);
    SetObjectFlagConstants(L);
}

void RegisterObjectMethods(lua_State* L, const luaL_Reg* methods) {
    // The list must end with a null row, as luaL_register reads up to it. A method whose name is
    // already in the table replaces the earlier one, so the order of these calls matters. The
    // table the call leaves behind is popped to keep the stack level.
    luaL_register(L, "g_CObjectFuncs", methods);
    lua_pop(L, 1);
}

}  // namespace VYK
