// Table library: the "table" functions over the array part of a table (concat, insert,
// remove, sort) and the compatibility functions foreach, foreachi, getn, maxn and setn.
// Element accesses are raw; only sort's comparisons may run metamethods.
#include "lauxlib.h"
#include "ldo.h"
#include "lgc.h"
#include "lstate.h"
#include "ltable.h"
#include "lualib.h"
#include "lvm.h"

namespace {

// Index arithmetic runs in 64 bits so that loops ending at the largest integer stop.
typedef long long Index;

int CheckedLength(lua_State* L, int arg)
{
    luaL_checktype(L, arg, LUA_TTABLE);
    return int(lua_objlen(L, arg));
}

int tconcat(lua_State* L)
{
    size_t lsep;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    luaL_checktype(L, 1, LUA_TTABLE);
    Index i = luaL_optinteger(L, 3, 1);
    Index last = lua_isnoneornil(L, 4) ? Index(lua_objlen(L, 1)) : Index(luaL_checkinteger(L, 4));
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // Elements are read straight from the table and numbers are written as text into the
    // buffer, without a string object for each. The table stays at argument 1 and nothing here
    // runs script code, so the string values stay alive while they are copied.
    Table* t = hvalue(L->base);
    for (; i <= last; i++) {
        const TValue* v = luaH_getnum(t, int(i));
        if (ttisstring(v)) {
            luaL_addlstring(&b, svalue(v), tsvalue(v)->len);
        } else if (ttisnumber(v)) {
            char text[LUAI_MAXNUMBER2STR];
            luaL_addlstring(&b, text, size_t(luaO_num2str(text, nvalue(v))));
        } else {
            luaL_argerror(L, 1, "table contains non-strings");
        }
        if (i != last) luaL_addlstring(&b, sep, lsep);
    }
    luaL_pushresult(&b);
    return 1;
}

int foreach(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 2);  // result and value; the key stays for lua_next
    }
    return 0;
}

int foreachi(lua_State* L)
{
    int n = CheckedLength(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, 2);
        lua_pushinteger(L, i);
        lua_rawgeti(L, 1, i);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
    }
    return 0;
}

int getn(lua_State* L)
{
    lua_pushinteger(L, CheckedLength(L, 1));
    return 1;
}

int setn(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    return luaL_error(L, "'setn' is obsolete");
}

int maxn(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Number max = 0;
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER) {
            lua_Number v = lua_tonumber(L, -1);
            if (v > max) max = v;
        }
    }
    lua_pushnumber(L, max);
    return 1;
}

int tinsert(lua_State* L)
{
    Index e = Index(CheckedLength(L, 1)) + 1;  // first free slot
    Index pos;
    switch (lua_gettop(L)) {
    case 2:
        pos = e;
        break;
    case 3:
        pos = luaL_checkinteger(L, 2);
        if (pos > e) e = pos;  // the list grows up to the new position
        for (Index k = e; k > pos; k--) {
            lua_rawgeti(L, 1, int(k - 1));
            lua_rawseti(L, 1, int(k));
        }
        break;
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, int(pos));  // the value is on the top in both forms
    return 0;
}

int tremove(lua_State* L)
{
    Index n = CheckedLength(L, 1);
    Index pos = luaL_optinteger(L, 2, lua_Integer(n));
    if (n == 0) return 0;
    lua_rawgeti(L, 1, int(pos));
    if (pos > n) {
        // Beyond the list: only that slot is cleared, the list keeps its elements.
        lua_pushnil(L);
        lua_rawseti(L, 1, int(pos));
        return 1;
    }
    for (; pos < n; pos++) {
        lua_rawgeti(L, 1, int(pos + 1));
        lua_rawseti(L, 1, int(pos));
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, int(n));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// sort: quicksort with median-of-three pivots over t[1..#t]; the smaller part recurses, the
// larger one loops, so the native depth stays logarithmic.
//
// The sort runs the better part of its time in element reads, writes and comparisons, so it
// works on the machine's own structures instead of through the checked host interface. The
// elements being compared live on the stack, which keeps them alive while an order function
// runs; every access goes through the table anew, since an order function may change it.

class Sorter {
public:
    explicit Sorter(lua_State* L) : L(L), t(hvalue(L->base)), byFunction(!ttisnil(L->base + 1)) {}

    // Pushes t[n]; sort reserved the stack room beforehand.
    void Push(int n)
    {
        setobj2s(L, L->top, luaH_getnum(t, n));
        L->top++;
    }

    // Pushes a copy of the value at a negative stack offset.
    void PushCopy(int offset)
    {
        setobj2s(L, L->top, L->top + offset);
        L->top++;
    }

    void Pop(int n) { L->top -= n; }

    // t[n] = the top value, which is popped.
    void Store(int n)
    {
        const TValue* v = L->top - 1;
        luaH_setint(L, t, n, v);
        luaC_barriert(L, t, v);
        L->top--;
    }

    // Stores the two top values: the top one at i, the one below at j.
    void StoreTwo(int i, int j)
    {
        Store(i);
        Store(j);
    }

    // a < b for the values at negative stack offsets a and b.
    bool Less(int a, int b)
    {
        const TValue* va = L->top + a;
        const TValue* vb = L->top + b;
        if (!byFunction) {
            if (ttisnumber(va) && ttisnumber(vb)) return nvalue(va) < nvalue(vb);
            return luaV_lessthan(L, va, vb) != 0;
        }
        StkId func = L->top;
        setobj2s(L, func, L->base + 1);
        setobj2s(L, func + 1, va);
        setobj2s(L, func + 2, vb);
        L->top = func + 3;
        luaD_call(L, func, 1);  // may move the stack; leaves the one result on the top
        bool res = !l_isfalse(L->top - 1);
        L->top--;
        return res;
    }

    void Sort(int l, int u);

private:
    lua_State* L;
    Table* t;  // anchored by the first argument
    bool byFunction;
};

[[noreturn]] void InvalidOrder(lua_State* L) { luaL_error(L, "invalid order function for sorting"); }

void Sorter::Sort(int l, int u)
{
    while (l < u) {
        Push(l);
        Push(u);
        if (Less(-1, -2))
            StoreTwo(l, u);  // swap a[l], a[u]
        else
            Pop(2);
        if (u - l == 1) break;

        int i = int((Index(l) + u) / 2);
        Push(i);
        Push(l);
        if (Less(-2, -1)) {
            StoreTwo(i, l);
        } else {
            Pop(1);
            Push(u);
            if (Less(-1, -2))
                StoreTwo(i, u);
            else
                Pop(2);
        }
        if (u - l == 2) break;

        // Pivot P = a[i], parked at u - 1.
        Push(i);
        PushCopy(-1);
        Push(u - 1);
        StoreTwo(i, u - 1);
        // Partition with P on the stack top: a[l..i] <= P <= a[j..u].
        i = l;
        int j = u - 1;
        for (;;) {
            while (Push(++i), Less(-1, -2)) {
                if (i > u) InvalidOrder(L);
                Pop(1);
            }
            while (Push(--j), Less(-3, -1)) {
                if (j < l) InvalidOrder(L);
                Pop(1);
            }
            if (j < i) {
                Pop(3);  // a[i], a[j] and the pivot
                break;
            }
            StoreTwo(i, j);
        }
        Push(u - 1);
        Push(i);
        StoreTwo(u - 1, i);  // the pivot goes between the parts

        if (i - l < u - i) {
            j = l;
            i = i - 1;
            l = i + 2;
        } else {
            j = i + 1;
            i = u;
            u = j - 2;
        }
        Sort(j, i);
    }
}

int sort(lua_State* L)
{
    int n = CheckedLength(L, 1);
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    Sorter(L).Sort(1, n);
    return 0;
}

const luaL_Reg tab_funcs[] = {
    {"concat", tconcat}, {"foreach", foreach}, {"foreachi", foreachi}, {"getn", getn},
    {"insert", tinsert}, {"maxn", maxn},       {"remove", tremove},     {"setn", setn},
    {"sort", sort},      {nullptr, nullptr},
};

}  // namespace

int luaopen_table(lua_State* L)
{
    luaL_register(L, LUA_TABLIBNAME, tab_funcs);
    return 1;
}
