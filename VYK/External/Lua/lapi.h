// Host interface of the script machine: the stack-based operations (lua_*) through which the
// engine and the script libraries read, build and call script values. Every operation checks
// its preconditions; a failed check is a host programming error and ends the process (code 3).
#pragma once

#include "lua.h"

struct TValue;

// State and threads.
lua_State* lua_newthread(lua_State* L);
int lua_status(lua_State* L);

// Stack.
int lua_gettop(lua_State* L);
void lua_settop(lua_State* L, int idx);
void lua_pushvalue(lua_State* L, int idx);
void lua_remove(lua_State* L, int idx);
void lua_insert(lua_State* L, int idx);
void lua_replace(lua_State* L, int idx);
// Always 1: more than 65536 values in the frame raise the memory error.
int lua_checkstack(lua_State* L, int n);
void lua_xmove(lua_State* from, lua_State* to, int n);

// Queries.
int lua_isnumber(lua_State* L, int idx);
int lua_isstring(lua_State* L, int idx);
int lua_iscfunction(lua_State* L, int idx);
int lua_isuserdata(lua_State* L, int idx);
int lua_type(lua_State* L, int idx);
const char* lua_typename(lua_State* L, int tp);
int lua_equal(lua_State* L, int idx1, int idx2);
int lua_rawequal(lua_State* L, int idx1, int idx2);
int lua_lessthan(lua_State* L, int idx1, int idx2);

// Conversions.
lua_Number lua_tonumber(lua_State* L, int idx);
lua_Integer lua_tointeger(lua_State* L, int idx);
int lua_toboolean(lua_State* L, int idx);
const char* lua_tolstring(lua_State* L, int idx, size_t* len);
size_t lua_objlen(lua_State* L, int idx);
lua_CFunction lua_tocfunction(lua_State* L, int idx);
void* lua_touserdata(lua_State* L, int idx);
lua_State* lua_tothread(lua_State* L, int idx);
const void* lua_topointer(lua_State* L, int idx);
// The slot counts of the table at idx: its array part and its hash part (a power of two; an empty
// hash part counts 1). Both 0 for any other value.
void lua_tablesizes(lua_State* L, int idx, int* arraySize, int* hashSize);

// A value as the host reads it in bulk: its type (LUA_TNONE past the top), a number's value or a
// boolean's 0 or 1, a string's text and length (valid while the string stays on the stack).
struct lua_HostValue {
    int type;
    lua_Number number;
    const char* text;
    size_t length;
};
// The values at first .. first + count - 1 (acceptable indices) into out, in one call instead of
// a type and a value call per value; strings are not converted, nothing is pushed.
void lua_readvalues(lua_State* L, int first, int count, lua_HostValue* out);

// Pushes.
void lua_pushnil(lua_State* L);
void lua_pushnumber(lua_State* L, lua_Number n);
void lua_pushinteger(lua_State* L, lua_Integer n);
void lua_pushlstring(lua_State* L, const char* s, size_t l);
void lua_pushstring(lua_State* L, const char* s);
// The same for a literal (a text of static storage the host passes by the same address every
// time): the first few such keys of a state are made once and kept, so a binding called per frame
// does not hash and intern its key on every call.
void lua_pushkey(lua_State* L, const char* literal);
// lua_newuserdata followed by lua_setmetatable with the registry's entry at the integer key ref
// (a table, or nil for none), in one call: the collector steps only where lua_newuserdata would.
void* lua_newtypeduserdata(lua_State* L, size_t size, int ref);
// The block of the full userdata at idx when it is size bytes long and its metatable is the
// registry's table at the integer key ref, else null; nothing is pushed.
void* lua_totypeduserdata(lua_State* L, int idx, size_t size, int ref);
// Reads for the host's per-call checks, through fixed keys (as lua_pushkey; the collector steps
// where that push lets it) and without leaving anything on the stack:
// the address of the (light) userdata at the raw field `literal` of the table at idx, else null;
void* lua_rawfielduserdata(lua_State* L, int idx, const char* literal);
// whether the global `literal` (read raw) is a table without metatable whose raw entry at the
// light userdata p is raw-equal to the value at idx: 1 or 0. Any other global gives -1 and leaves
// the key pushed, so that the caller goes on as after lua_pushkey (lua_gettable of the globals,
// which may run their metamethods).
int lua_globalentryis(lua_State* L, const char* literal, void* p, int idx);
// Both reads in one call, for the host's object tables: the address at the raw field `field` of
// the table at idx (absolute or pseudo) goes to *address (null when it is no (light) userdata, or
// when the value at idx is no table: result 0, and for no table nothing is read); when live is given and refuses the address, 0; else as lua_globalentryis(L, tables,
// address, idx), -1 leaving the key of `tables` pushed. The collector may step at each key as it
// would at lua_pushkey, and only where the two separate calls would reach it.
int lua_tohostobject(lua_State* L, int idx, const char* field, bool (*live)(const void*), const char* tables,
                     void** address);
const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* lua_pushfstring(lua_State* L, const char* fmt, ...);
void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n);
void lua_pushboolean(lua_State* L, int b);
void lua_pushlightuserdata(lua_State* L, void* p);
int lua_pushthread(lua_State* L);

// Reading tables.
void lua_gettable(lua_State* L, int idx);
void lua_getfield(lua_State* L, int idx, const char* k);
void lua_rawget(lua_State* L, int idx);
void lua_rawgeti(lua_State* L, int idx, int n);
void lua_createtable(lua_State* L, int narr, int nrec);
void* lua_newuserdata(lua_State* L, size_t sz);
int lua_getmetatable(lua_State* L, int objindex);
void lua_getfenv(lua_State* L, int idx);

// Writing tables.
void lua_settable(lua_State* L, int idx);
void lua_setfield(lua_State* L, int idx, const char* k);
void lua_rawset(lua_State* L, int idx);
void lua_rawseti(lua_State* L, int idx, int n);
int lua_setmetatable(lua_State* L, int objindex);
int lua_setfenv(lua_State* L, int idx);

// Calls and chunks.
void lua_call(lua_State* L, int nargs, int nresults);
int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc);
int lua_cpcall(lua_State* L, lua_CFunction func, void* ud);
int lua_load(lua_State* L, lua_Reader reader, void* dt, const char* chunkname);
int lua_dump(lua_State* L, lua_Writer writer, void* data);
[[noreturn]] int lua_error(lua_State* L);
int lua_next(lua_State* L, int idx);
void lua_concat(lua_State* L, int n);

// Shorthands.
#define lua_pop(L, n) lua_settop(L, -(n) - 1)
#define lua_newtable(L) lua_createtable(L, 0, 0)
#define lua_register(L, n, f) (lua_pushcfunction(L, (f)), lua_setglobal(L, (n)))
#define lua_pushcfunction(L, f) lua_pushcclosure(L, (f), 0)
#define lua_strlen(L, i) lua_objlen(L, (i))
#define lua_isfunction(L, n) (lua_type(L, (n)) == LUA_TFUNCTION)
#define lua_istable(L, n) (lua_type(L, (n)) == LUA_TTABLE)
#define lua_islightuserdata(L, n) (lua_type(L, (n)) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n) (lua_type(L, (n)) == LUA_TNIL)
#define lua_isboolean(L, n) (lua_type(L, (n)) == LUA_TBOOLEAN)
#define lua_isthread(L, n) (lua_type(L, (n)) == LUA_TTHREAD)
#define lua_isnone(L, n) (lua_type(L, (n)) == LUA_TNONE)
#define lua_isnoneornil(L, n) (lua_type(L, (n)) <= 0)
#define lua_pushliteral(L, s) lua_pushlstring(L, "" s, (sizeof(s) / sizeof(char)) - 1)
#define lua_setglobal(L, s) lua_setfield(L, LUA_GLOBALSINDEX, (s))
#define lua_getglobal(L, s) lua_getfield(L, LUA_GLOBALSINDEX, (s))
#define lua_tostring(L, i) lua_tolstring(L, (i), nullptr)
#define lua_getregistry(L) lua_pushvalue(L, LUA_REGISTRYINDEX)

// Reports a failed precondition of the host interface (condition text, module, line) on standard
// error and ends the process with exit code 3, through the host's handler when one is set.
[[noreturn]] void luaA_checkfailed(const char* cond, const char* module, int line);
// The host's handler takes the report's line ("Assertion failed: ...") and must not return: a
// running engine writes its log and crash report there. Null removes it.
void luaA_setcheckfailhandler(void (*handler)(const char* line));

// Pushes a raw value (for the debug interface).
void luaA_pushobject(lua_State* L, const TValue* o);
