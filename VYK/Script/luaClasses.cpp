// The live and the snapshot class managers.
#include "VYK/Script/luaClasses.h"

#include <algorithm>
#include <new>

#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// g_Classes[class][key] (g_Classes[class] when key is nil), each index with metamethods; nil when
// either is not a table. Runs protected: a metamethod that raises must not reach the panic.
int ReadClassField(lua_State* L) {
    // Slot 1 holds the class name and slot 2 the key or nil. The global is read in here too, since
    // the globals table may carry metamethods of its own.
    lua_getglobal(L, "g_Classes");
    // Returning no value is enough: the caller's lua_pcall asks for one result, and Lua fills the
    // gap with nil.
    if (!lua_istable(L, -1)) return 0;
    lua_pushvalue(L, 1);
    lua_gettable(L, -2);
    if (lua_isnil(L, 2)) return 1;
    if (!lua_istable(L, -1)) return 0;
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    return 1;
}

// Leaves the field (or nil) on top of the stack; the caller restores the top.
void PushClassField(lua_State* L, QAR::StrID classId, const char* key) {
    // The function goes first and its two arguments after it, as lua_pcall expects; the nil pushed
    // for a null key keeps the argument count at 2. Success and error both leave the stack exactly
    // one value higher.
    lua_pushcfunction(L, ReadClassField);
    lua_pushstring(L, classId.c_str());
    if (key) lua_pushstring(L, key);
    else lua_pushnil(L);
    if (lua_pcall(L, 2, 1, 0) != 0) {
        lua_pop(L, 1);  // the error message: an unreadable property reads as nil
        lua_pushnil(L);
    }
}

// Restores the stack top of the main state when a query ends.
class StackScope {
public:
    // L is declared before m_top and so is initialised first, which lets m_top read it.
    StackScope() : L(GetMainLuaState()), m_top(L ? lua_gettop(L) : 0) {
        if (L) lua_checkstack(L, 8);
    }
    // Going back to the saved top also drops whatever an early return left behind, so queries may
    // return from the middle of their work.
    ~StackScope() {
        if (L) lua_settop(L, m_top);
    }
    lua_State* const L;

private:
    int m_top;
};

// The raw entry of the class's "__ancestors" table for base is neither nil nor false.
bool AncestorTest(lua_State* L, QAR::StrID base) {
    // Expects the ancestors table on top and leaves it there. The raw read runs no metamethod, so
    // no script code can raise here, outside lua_pcall.
    lua_pushstring(L, base.c_str());
    lua_rawget(L, -2);
    const bool hit = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return hit;
}

// The type is read before the scope's destructor drops the value. Without a main state it is nil,
// so the Has queries answer false.
int FieldType(QAR::StrID classId, QAR::StrID key) {
    StackScope scope;
    if (!scope.L) return LUA_TNIL;
    PushClassField(scope.L, classId, key.c_str());
    return lua_type(scope.L, -1);
}

bool Contains(const ClassList& list, QAR::StrID id) { return std::find(list.begin(), list.end(), id) != list.end(); }

}  // namespace

// ---- Live manager ---------------------------------------------------------------------------------

bool CLuaClassManager::IsKindOf(QAR::StrID classId, QAR::StrID base) {
    // Equal ids are answered without touching the script state.
    return classId == base || HasAncestor(classId, base);
}

bool CLuaClassManager::IsKindOfAny(QAR::StrID classId, const ClassList& list) {
    return Contains(list, classId) || HasAnyAncestor(classId, list);
}

bool CLuaClassManager::HasAncestor(QAR::StrID classId, QAR::StrID base) {
    return HasAnyAncestor(classId, ClassList{base});
}

bool CLuaClassManager::HasAnyAncestor(QAR::StrID classId, const ClassList& list) {
    StackScope scope;
    if (!scope.L) return false;
    // The table is fetched once for the whole list; AncestorTest keeps it on top for the next
    // base.
    PushClassField(scope.L, classId, "__ancestors");
    if (!lua_istable(scope.L, -1)) return false;
    for (QAR::StrID base : list)
        if (AncestorTest(scope.L, base)) return true;
    return false;
}

namespace {
// The string values (parents) or the string keys (ancestors) of a class's list field, in
// traversal order.
void CollectNames(QAR::StrID classId, const char* field, bool keys, ClassList& out) {
    // Cleared before the first early return, so a missing state or field gives an empty list and
    // not the caller's old entries.
    out.clear();
    StackScope scope;
    lua_State* L = scope.L;
    if (!L) return;
    PushClassField(L, classId, field);
    if (!lua_istable(L, -1)) return;
    // During the walk the key lies at -2 and the value at -1. From __parents = {"A", "B"} the
    // values A and B are taken, from __ancestors = {A = true} the key A.
    const int at = keys ? -2 : -1;
    // The type test must come before lua_tostring, which would turn a number key into a string in
    // place and confuse lua_next. The pop drops the value but keeps the key that the walk
    // continues from.
    for (lua_pushnil(L); lua_next(L, -2) != 0; lua_pop(L, 1))
        if (lua_type(L, at) == LUA_TSTRING) out.emplace_back(lua_tostring(L, at));
}
}  // namespace

void CLuaClassManager::GetParents(QAR::StrID classId, ClassList& out) { CollectNames(classId, "__parents", false, out); }
void CLuaClassManager::GetAncestors(QAR::StrID classId, ClassList& out) { CollectNames(classId, "__ancestors", true, out); }

bool CLuaClassManager::IsClass(QAR::StrID classId) {
    StackScope scope;
    if (!scope.L) return false;
    PushClassField(scope.L, classId, nullptr);
    return lua_istable(scope.L, -1);
}

void CLuaClassManager::EnumClasses(IClassEnum& visitor) {
    StackScope scope;
    lua_State* L = scope.L;
    if (!L) return;
    GetLuaFunction(nullptr, L, "ClassDescendants");
    lua_pushstring(L, "CObject");
    // After a failed call the visitor hears of no class, not even CObject.
    if (CallLuaFunctionChecked(1, 1, L, "ClassDescendants") != 0) return;
    visitor.OnClass(QAR::StrID("CObject"));
    if (!lua_istable(L, -1)) return;
    // Visitors may run their own queries; each restores the stack, so the walk goes on.
    for (lua_pushnil(L); lua_next(L, -2) != 0; lua_pop(L, 1))
        if (lua_type(L, -2) == LUA_TSTRING) visitor.OnClass(QAR::StrID(lua_tostring(L, -2)));
}

bool CLuaClassManager::HasNumber(QAR::StrID classId, QAR::StrID key) { return FieldType(classId, key) == LUA_TNUMBER; }
bool CLuaClassManager::HasString(QAR::StrID classId, QAR::StrID key) { return FieldType(classId, key) == LUA_TSTRING; }
bool CLuaClassManager::HasFunction(QAR::StrID classId, QAR::StrID key) { return FieldType(classId, key) == LUA_TFUNCTION; }

// A stored -1 looks the same as a missing property; HasNumber tells them apart. For a property set
// to true this gives 1 while HasNumber answers false.
int32_t CLuaClassManager::GetInt(QAR::StrID classId, QAR::StrID key) {
    StackScope scope;
    if (!scope.L) return -1;
    PushClassField(scope.L, classId, key.c_str());
    switch (lua_type(scope.L, -1)) {
        case LUA_TNUMBER: return int32_t(lua_tointeger(scope.L, -1));
        case LUA_TBOOLEAN: return lua_toboolean(scope.L, -1) ? 1 : 0;
        default: return -1;
    }
}

std::string CLuaClassManager::GetString(QAR::StrID classId, QAR::StrID key) {
    StackScope scope;
    if (!scope.L) return std::string();
    PushClassField(scope.L, classId, key.c_str());
    // Tested first because lua_tolstring also converts numbers: a property holding 5 must read as
    // empty, not as "5".
    if (lua_type(scope.L, -1) != LUA_TSTRING) return std::string();
    size_t length = 0;
    const char* text = lua_tolstring(scope.L, -1, &length);
    // Copied before the scope pops the string, after which Lua may collect it. The explicit length
    // keeps embedded zero bytes.
    return std::string(text, length);
}

CLuaClassManager& GetLuaClassManager() {
    static CLuaClassManager manager;
    return manager;
}

// ---- Snapshot -------------------------------------------------------------------------------------

CLuaStaticClassManager::CLuaStaticClassManager() {
    CLuaClassManager live;
    // Set only while EnumClasses calls back into OnClass; it points at a local, so it must be null
    // again before the constructor ends.
    m_building = &live;
    live.EnumClasses(*this);
    m_building = nullptr;
}

void CLuaStaticClassManager::OnClass(QAR::StrID classId) {
    Record record;
    m_building->GetParents(classId, record.parents);
    m_building->GetAncestors(classId, record.ancestors);
    // A class reported twice keeps one entry, the later one.
    m_classes[classId] = std::move(record);
}

// The pointer stays valid as long as the snapshot, since the map no longer changes after
// construction.
const CLuaStaticClassManager::Record* CLuaStaticClassManager::Find(QAR::StrID classId) const {
    auto it = m_classes.find(classId);
    return it == m_classes.end() ? nullptr : &it->second;
}

bool CLuaStaticClassManager::IsKindOf(QAR::StrID classId, QAR::StrID base) {
    return classId == base || HasAncestor(classId, base);
}

bool CLuaStaticClassManager::IsKindOfAny(QAR::StrID classId, const ClassList& list) {
    return Contains(list, classId) || HasAnyAncestor(classId, list);
}

bool CLuaStaticClassManager::HasAncestor(QAR::StrID classId, QAR::StrID base) {
    const Record* record = Find(classId);
    // The recorded list already holds the whole ancestry, so no climbing through parents is
    // needed. An unknown class has no ancestors.
    return record && Contains(record->ancestors, base);
}

bool CLuaStaticClassManager::HasAnyAncestor(QAR::StrID classId, const ClassList& list) {
    const Record* record = Find(classId);
    if (!record) return false;
    for (QAR::StrID base : list)
        if (Contains(record->ancestors, base)) return true;
    return false;
}

void CLuaStaticClassManager::GetParents(QAR::StrID classId, ClassList& out) {
    const Record* record = Find(classId);
    out = record ? record->parents : ClassList();
}

void CLuaStaticClassManager::GetAncestors(QAR::StrID classId, ClassList& out) {
    const Record* record = Find(classId);
    out = record ? record->ancestors : ClassList();
}

// Classes defined after the snapshot was taken are unknown here until a new one is made.
bool CLuaStaticClassManager::IsClass(QAR::StrID classId) { return Find(classId) != nullptr; }

void CLuaStaticClassManager::EnumClasses(IClassEnum& visitor) {
    for (const auto& entry : m_classes) visitor.OnClass(entry.first);
}

// Each call builds a separate snapshot, which the caller owns and must delete.
CLuaStaticClassManager* CreateStaticClassManager() { return new (std::nothrow) CLuaStaticClassManager(); }

}  // namespace VYK
