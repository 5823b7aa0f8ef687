// The bouncing projectiles' script type.
#include "VYK/ScriptAPI/luaBounce.h"

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/World/geBounce.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"

namespace VYK {

namespace {

using Bounce::Trunc;
using QAR::Vec3f;

// Creation, type checks and registration all find the metatable in the registry by this name, so
// they must share it.
constexpr const char* kMetaName = "VYK.BounceController";


// The controller slot of a full userdata of the type (a light userdata given the type's metatable
// would point anywhere).
BounceController** ToSlot(lua_State* L) {
    // The size is compared before the slot is used, so a userdata of another size is refused.
    // Failure gives null and not an error, which CollectController and CheckController treat
    // differently.
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_objlen(L, 1) != sizeof(BounceController*)) return nullptr;
    return static_cast<BounceController**>(ToNamedUserdata(L, 1, kMetaName));
}

BounceController* CheckController(lua_State* L) {
    BounceController** slot = ToSlot(L);
    // An emptied slot is refused like a wrong type. The argument error does not return, so the
    // dereference below is reached only with a live controller.
    if (!slot || !*slot) luaL_argerror(L, 1, "'BounceController' expected");
    return *slot;
}

// The userdata holds just the pointer and takes over the controller: once the metatable is set,
// its __gc deletes it.
void PushController(lua_State* L, BounceController* controller) {
    auto** slot = static_cast<BounceController**>(lua_newuserdata(L, sizeof(BounceController*)));
    *slot = controller;
    luaL_getmetatable(L, kMetaName);
    lua_setmetatable(L, -2);
}

int PushTruncated(lua_State* L, const Vec3f& v) {
    const QAR::Point p = Bounce::ToPoint(v);
    return PushPointCoords(L, p.x, p.y, p.z);
}

int CreateBounceController(lua_State* L) {
    GameObject* object = nullptr;
    QAR::Point velocity;
    int32_t gravity = 0, damping = 0, bounceLoss = 0, step = 0;
    const ParseResult parse =
        LuaParams<Object, PointCopy, int, int, int, int>::Parse(L, object, velocity, gravity, damping, bounceLoss, step);
    if (!parse) return luaL_error(L, "%s", parse.message);
    if (!object) return 0;
    auto* b = new BounceController;
    b->gravity = float(gravity);
    // Scripts pass these three in thousandths, so a damping of 250 becomes 0.25. Gravity is taken
    // as it is.
    b->damping = float(damping) * 0.001f;
    b->bounceLoss = float(bounceLoss) * 0.001f;
    b->step = float(step) * 0.001f;
    // A velocity without z starts with no vertical speed; otherwise the NoZ marker would be taken
    // for a real number.
    b->velocity = {float(velocity.x), float(velocity.y), velocity.HasZ() ? float(velocity.z) : 0.0f};
    QAR::Point at;
    object->GetVisualPos(at, object->GetAnimTime(), false);
    // An object without height stands on the ground.
    if (!at.HasZ()) {
        IObjectRealm* realm = GetObjectRealm();
        // Without a realm, or where no ground is found, the height falls back to 0, so that NoZ
        // never enters the simulated position.
        const int32_t ground = realm ? realm->SampleTerrainHeight(at) : QAR::NoZ;
        at.z = ground == QAR::NoZ ? 0 : ground;
    }
    b->position = Bounce::ToVec(at);
    b->object = object;
    PushController(L, b);
    return 1;
}

int SimulateScript(lua_State* L) {
    BounceController* b = CheckController(L);
    const BounceStep step = Simulate(*b);
    lua_pushboolean(L, step.atRest);
    PushTruncated(L, step.position);
    // The time used goes back to thousandths, the unit of the step given at creation: 0.25 is
    // returned as 250.
    lua_pushinteger(L, Trunc(step.used * 1000));
    return 3;
}

int GetVelocity(lua_State* L) { return PushTruncated(L, CheckController(L)->velocity); }

// The object travels beside the text, not in it. UnpersistScript takes the two in the same order
// and sets the object itself.
int GetPersistInfo(lua_State* L) {
    BounceController* b = CheckController(L);
    uint8_t text[kBouncePersistSize];
    PersistBounceController(*b, text);
    PushGameObject(b->object, L);
    // The explicit length keeps zero bytes in the text.
    lua_pushlstring(L, reinterpret_cast<const char*>(text), sizeof text);
    return 2;
}

int CollectController(lua_State* L) {
    BounceController** slot = ToSlot(L);
    if (slot) {
        // Clearing the slot after the delete means a second __gc call deletes null, which does
        // nothing, and later method calls get an argument error.
        delete *slot;
        *slot = nullptr;
    }
    return 0;
}

int UnpersistScript(lua_State* L) {
    GameObject* object = nullptr;
    // Any unsuitable argument gives no result instead of an error. The exact type test also keeps
    // out numbers, which lua_tolstring would convert to text.
    if (lua_gettop(L) < 2 || CheckArgGameObject(L, 1, object) || !object || lua_type(L, 2) != LUA_TSTRING) return 0;
    size_t size = 0;
    const char* text = lua_tolstring(L, 2, &size);
    // The text is read into a local first, so a refused one leaves nothing allocated.
    BounceController restored;
    if (!UnpersistBounceController(reinterpret_cast<const uint8_t*>(text), size, restored)) return 0;
    restored.object = object;
    PushController(L, new BounceController(restored));
    return 1;
}

int GetBounceControllerMeta(lua_State* L) {
    luaL_getmetatable(L, kMetaName);
    return 1;
}

}  // namespace

void RegisterBounceControllerType(lua_State* L) {
    luaL_newmetatable(L, kMetaName);
    lua_pushvalue(L, -1);
    // The metatable is its own __index, so the methods registered into it are found on the
    // userdata.
    lua_setfield(L, -2, "__index");
    const luaL_Reg methods[] = {{"Simulate", SimulateScript},
                                {"GetVelocity", GetVelocity},
                                {"GetPersistInfo", GetPersistInfo},
                                {"__gc", CollectController},
                                {nullptr, nullptr}};
    // With a null name, luaL_register fills the table on top of the stack, which is why the
    // metatable must still be there.
    luaL_register(L, nullptr, methods);
    lua_pop(L, 1);
    lua_register(L, "CreateBounceController", CreateBounceController);
    lua_register(L, "UnpersistBounceController", UnpersistScript);
    lua_register(L, "GetBounceControllerMeta", GetBounceControllerMeta);
}

}  // namespace VYK
