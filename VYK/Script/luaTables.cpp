// Readers of script tables for engine code.
#include "VYK/Script/luaTables.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "QAR/crDebug.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaVars.h"

namespace VYK {

// Reads script tables in place on the script stack instead of copying them. The Open functions
// format a dotted path, PushPathTable leaves the named table on top, and CBaseTableEnum::Open puts
// a nil key above it and takes the first step. Next then refills the key and value slots that the
// TableEnumGet functions read, until the destructor cuts the stack back to its saved top.
// PushPathValue works apart from the enumerators, following ready-made keys inside a protected
// call.
const char LuaTableReaderError[] = "Lua Table Reader Error";

namespace {

QAR::ErrorCat Fail() { return QAR::RaiseError(LuaTableReaderError); }

// Pushes the table found under the dotted path (keeping every table met on the way); false when a
// step does not yield a table.
bool PushPathTable(lua_State* L, const char* path) {
    char segment[256];
    const char* cursor = path;
    bool more = NextDottedName(cursor, segment);
    // The first name is looked up as text even when it is made of digits; later steps try a number
    // key first. These lookups are raw, so metamethods play no part here, unlike in PushPathValue.
    lua_pushstring(L, segment);
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1)) return false;
    while (more) {
        more = NextDottedName(cursor, segment);
        int32_t index = 0;
        // In "TerrainTextures.terrains.3" the last segment becomes the integer key 3, because the
        // text key "3" would name a different entry.
        if (ParseDecimalText(segment, strlen(segment), index))
            lua_pushinteger(L, index);
        else
            lua_pushstring(L, segment);
        lua_rawget(L, -2);
        if (!lua_istable(L, -1)) return false;
    }
    return true;
}

template <class Enum>
QAR::ErrorCat OpenOnPath(QAR::RCPtr<Enum>& out, lua_State* L, const char* format, va_list args) {
    // If this drops the last reference to an old enumerator, its destructor cuts the stack now,
    // before the new one records its top; a later cut would take the new one's slots.
    out = nullptr;
    char path[256];
    const int length = vsnprintf(path, sizeof(path), format, args);
    // vsnprintf returns the full length, so 256 or more means the path was cut, and a cut path
    // could name another table.
    if (length < 0 || length >= static_cast<int>(sizeof(path))) return Fail();
    QAR::RCPtr<Enum> e(new Enum(L));
    if (QAR::ErrorCat err = e->Open(path)) return err;
    out = e;
    return nullptr;
}

// The protected part of PushPathValue: the keys are its arguments.
int WalkPathKeys(lua_State* L) {
    const int count = lua_gettop(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (int i = 1; i <= count; ++i) {
        // A nil in mid-path ends the walk with nil as the result, since indexing it would raise an
        // error.
        if (lua_isnil(L, -1)) return 1;
        lua_pushvalue(L, i);
        lua_gettable(L, -2);
        lua_remove(L, -2);
    }
    return 1;
}

}  // namespace

bool PushPathValue(lua_State* L, const ZQ::ScriptPath& path) {
    lua_pushcfunction(L, WalkPathKeys);
    for (const ZQ::ScriptKey& key : path) {
        if (key.isIndex)
            lua_pushinteger(L, key.index);
        else
            lua_pushlstring(L, key.text.data(), key.text.size());
    }
    if (lua_pcall(L, int(path.size()), 1, 0) == 0) return true;
    QAR_LOG(QAR::Cat::Debug, "LuaEval %s", lua_isstring(L, -1) ? lua_tostring(L, -1) : "(null)");
    lua_pop(L, 1);
    return false;
}

bool NextDottedName(const char*& cursor, char (&segment)[256]) {
    size_t n = 0;
    while (*cursor && *cursor != '.') {
        if (n < sizeof(segment) - 1) segment[n++] = *cursor;
        ++cursor;
    }
    segment[n] = '\0';
    if (*cursor != '.') return false;
    ++cursor;
    return true;
}

CBaseTableEnum::~CBaseTableEnum() {
    if (m_savedTop >= 0) lua_settop(m_state, m_savedTop);
}

QAR::ErrorCat CBaseTableEnum::Open(const char* path) {
    lua_State* L = m_state;
    m_savedTop = lua_gettop(L);
    const bool found = path ? PushPathTable(L, path) : lua_istable(L, -1);
    if (!found) {
        // A failed walk can leave several values behind, so they are dropped here, and -1 then
        // keeps the destructor from touching the stack.
        lua_settop(L, m_savedTop);
        m_savedTop = -1;
        return Fail();
    }
    m_tablePosition = lua_gettop(L);
    lua_pushnil(L);
    m_hasEntry = false;
    // A table without a matching entry still opens successfully; the caller notices through
    // IsValid.
    Next();
    return nullptr;
}

bool CBaseTableEnum::NextOfType(int type, int otherType) {
    // Nothing to walk after a failed open, and no key to continue from once exhausted.
    if (m_savedTop < 0 || m_exhausted) return false;
    lua_State* L = m_state;
    for (;;) {
        // Keep the key for the traversal, drop the value.
        if (m_hasEntry) lua_settop(L, KeyPosition());
        // lua_next pops the key and pushes the next pair, or pushes nothing at the end; the nil
        // from Open makes it start at the first entry.
        m_hasEntry = lua_next(L, m_tablePosition) != 0;
        if (!m_hasEntry) {
            m_exhausted = true;
            return false;
        }
        const int valueType = lua_type(L, ValuePosition());
        if (valueType == type || valueType == otherType) return true;
    }
}

bool CTableEnum::Next() { return NextOfType(LUA_TTABLE, LUA_TTABLE); }

bool CValueEnum::Next() { return NextOfType(LUA_TNUMBER, LUA_TSTRING); }

QAR::ErrorCat OpenValueEnum(QAR::RCPtr<CValueEnum>& out, lua_State* L, const char* format, ...) {
    va_list args;
    va_start(args, format);
    QAR::ErrorCat err = OpenOnPath(out, L, format, args);
    va_end(args);
    return err;
}

QAR::ErrorCat OpenTableEnum(QAR::RCPtr<CTableEnum>& out, lua_State* L, const char* format, ...) {
    va_list args;
    va_start(args, format);
    QAR::ErrorCat err = OpenOnPath(out, L, format, args);
    va_end(args);
    return err;
}

QAR::ErrorCat OpenValueEnumOnStack(QAR::RCPtr<CValueEnum>& out, lua_State* L) {
    out = nullptr;
    QAR::RCPtr<CValueEnum> e(new CValueEnum(L));
    if (QAR::ErrorCat err = e->Open(nullptr)) return err;
    out = e;
    return nullptr;
}

const char* TableEnumGetKey(CBaseTableEnum& e) {
    if (!e.IsValid()) return nullptr;
    lua_State* L = e.State();
    // Convert a copy: the traversal needs the key as it is.
    lua_pushvalue(L, e.KeyPosition());
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    if (text)
        e.m_keyText.assign(text, length);
    else
        e.m_keyText.clear();
    lua_pop(L, 1);
    return text ? e.m_keyText.c_str() : nullptr;
}

const char* TableEnumGetString(CBaseTableEnum& e) {
    if (!e.IsValid()) return nullptr;
    // The value stays on the stack until the next step, which keeps the text alive.
    return lua_tostring(e.State(), e.ValuePosition());
}

QAR::ErrorCat TableEnumGetInt(CBaseTableEnum& e, int32_t& out) {
    out = 0;
    if (e.IsValid() && LuaToInt(e.State(), e.ValuePosition(), out)) return nullptr;
    out = 0;
    return Fail();
}

}  // namespace VYK
