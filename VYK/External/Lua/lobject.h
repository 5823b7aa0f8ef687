// Script values and objects: the tagged value, the common head of collectable objects, strings,
// userdata, prototypes, closures, upvalues and tables, and the integer number rules.
#pragma once

#include <cmath>
#include <cstdarg>

#include "llimits.h"
#include "lua.h"

// Tags beyond the basic types: internal objects and the dead key of a table slot.
#define LAST_TAG LUA_TTHREAD
#define NUM_TAGS (LAST_TAG + 1)
#define LUA_TPROTO (LAST_TAG + 1)
#define LUA_TUPVAL (LAST_TAG + 2)
#define LUA_TDEADKEY (LAST_TAG + 3)

// Head of every collectable object: link in the owning collector list, type tag, mark bits.
// The declared constructor keeps the head from counting as plain data for layout, so a derived
// object packs its own small fields into the head's tail padding (a string is 24 bytes, not 32).
struct GCObject {
    GCObject() = default;
    GCObject* next;
    lu_byte tt;
    lu_byte marked;
};
typedef GCObject GCheader;

// A script value in one 64-bit word: the type tag in the top 16 bits, the payload in the low 48.
// Numbers are 32-bit integers (the low half), booleans 0 or 1, and pointers fit in 48 bits (x86-64
// user addresses; light userdata keep their canonical form, sign-extended back on reading). One
// word a slot halves the memory that stacks, arrays and table nodes move, and a copy is one load
// and one store. Nil is always the all-zero word and false the boolean tag over zero, so a value
// is false exactly when its word is at most false's.
struct TValue {
    uint64_t bits;
};
static_assert(sizeof(TValue) == 8, "a value is one word");

constexpr int kTagShift = 48;
constexpr uint64_t kPayloadMask = (uint64_t(1) << kTagShift) - 1;
constexpr uint64_t TagBits(int tt) { return uint64_t(tt) << kTagShift; }

// A value slot of a stack.
typedef TValue* StkId;

#define ttype(o) (static_cast<int>((o)->bits >> kTagShift))
#define ttisnil(o) (ttype(o) == LUA_TNIL)
#define ttisnumber(o) (ttype(o) == LUA_TNUMBER)
#define ttisstring(o) (ttype(o) == LUA_TSTRING)
#define ttistable(o) (ttype(o) == LUA_TTABLE)
#define ttisfunction(o) (ttype(o) == LUA_TFUNCTION)
#define ttisboolean(o) (ttype(o) == LUA_TBOOLEAN)
#define ttisuserdata(o) (ttype(o) == LUA_TUSERDATA)
#define ttisthread(o) (ttype(o) == LUA_TTHREAD)
#define ttislightuserdata(o) (ttype(o) == LUA_TLIGHTUSERDATA)

// The payload of a collectable value (or a dead key) whatever its type.
inline GCObject* rawgcvalue(const TValue* o) { return reinterpret_cast<GCObject*>(o->bits & kPayloadMask); }
inline void* rawpvalue(const TValue* o) { return reinterpret_cast<void*>(static_cast<intptr_t>(o->bits << 16) >> 16); }
inline lua_Number rawnvalue(const TValue* o) { return static_cast<lua_Number>(static_cast<uint32_t>(o->bits)); }

#define gcvalue(o) check_exp(iscollectable(o), rawgcvalue(o))
#define pvalue(o) check_exp(ttislightuserdata(o), rawpvalue(o))
#define nvalue(o) check_exp(ttisnumber(o), rawnvalue(o))
#define rawtsvalue(o) check_exp(ttisstring(o), static_cast<TString*>(rawgcvalue(o)))
#define tsvalue(o) rawtsvalue(o)
#define rawuvalue(o) check_exp(ttisuserdata(o), static_cast<Udata*>(rawgcvalue(o)))
#define uvalue(o) rawuvalue(o)
#define clvalue(o) check_exp(ttisfunction(o), reinterpret_cast<Closure*>(rawgcvalue(o)))
#define hvalue(o) check_exp(ttistable(o), static_cast<Table*>(rawgcvalue(o)))
#define bvalue(o) check_exp(ttisboolean(o), static_cast<int>(static_cast<uint32_t>((o)->bits)))
#define thvalue(o) check_exp(ttisthread(o), reinterpret_cast<lua_State*>(rawgcvalue(o)))

#define l_isfalse(o) ((o)->bits <= TagBits(LUA_TBOOLEAN))

#define iscollectable(o) ((o)->bits >= TagBits(LUA_TSTRING))

// Setters. The "2s" / "2t" / "2n" variants name the destination (stack, table, new object) so
// that the collector's needs stay visible at every store; they all copy the same way.
#define setnilvalue(obj) ((obj)->bits = 0)
#define setnvalue(obj, x) ((obj)->bits = TagBits(LUA_TNUMBER) | static_cast<uint32_t>(static_cast<lua_Number>(x)))
#define setpvalue(obj, x) \
    ((obj)->bits = TagBits(LUA_TLIGHTUSERDATA) | (reinterpret_cast<uintptr_t>(static_cast<void*>(x)) & kPayloadMask))
#define setbvalue(obj, x) ((obj)->bits = TagBits(LUA_TBOOLEAN) | static_cast<uint32_t>(x))
#define setgcovalue(obj, x, t) \
    ((obj)->bits = TagBits(t) | (reinterpret_cast<uintptr_t>(reinterpret_cast<const void*>(x)) & kPayloadMask))
#define setsvalue(L, obj, x) setgcovalue(obj, x, LUA_TSTRING)
#define setuvalue(L, obj, x) setgcovalue(obj, x, LUA_TUSERDATA)
#define setthvalue(L, obj, x) setgcovalue(obj, x, LUA_TTHREAD)
#define setclvalue(L, obj, x) setgcovalue(obj, x, LUA_TFUNCTION)
#define sethvalue(L, obj, x) setgcovalue(obj, x, LUA_TTABLE)
#define setptvalue(L, obj, x) setgcovalue(obj, x, LUA_TPROTO)

#define setobj(L, obj1, obj2) ((obj1)->bits = (obj2)->bits)
#define setobjs2s setobj
#define setobj2s setobj
#define setsvalue2s setsvalue
#define sethvalue2s sethvalue
#define setptvalue2s setptvalue
#define setobjt2t setobj
#define setobj2t setobj
#define setobj2n setobj
#define setsvalue2n setsvalue

// Changes the type tag and keeps the payload (a collected key becomes a dead key).
#define setttype(obj, tt_) ((obj)->bits = ((obj)->bits & kPayloadMask) | TagBits(tt_))

// Interned string: the bytes (len of them plus a zero byte) follow the object.
struct TString : GCObject {
    lu_byte reserved;  // nonzero: reserved word of the language (index + 1)
    unsigned int hash;
    size_t len;
};
static_assert(sizeof(TString) == sizeof(GCObject*) + 2 * sizeof(unsigned int) + sizeof(size_t),
              "a string's own fields share the head's padding");
#define getstr(ts) (reinterpret_cast<const char*>((ts) + 1))
#define getstrw(ts) (reinterpret_cast<char*>((ts) + 1))
#define svalue(o) getstr(rawtsvalue(o))

struct Table;

// Full userdata: the len-byte block handed to the host follows the object.
struct Udata : GCObject {
    Table* metatable;
    Table* env;
    size_t len;
};
#define udata_data(u) (reinterpret_cast<void*>((u) + 1))

struct LocVar {
    TString* varname;
    int startpc;  // first instruction where the variable is active
    int endpc;    // first instruction where it is dead
};

// Function prototype: code, constants, nested prototypes and debug information.
struct Proto : GCObject {
    TValue* k;
    Instruction* code;
    Proto** p;
    int* lineinfo;
    LocVar* locvars;
    TString** upvalues;  // upvalue names
    TString* source;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizelineinfo;
    int sizep;
    int sizelocvars;
    int linedefined;
    int lastlinedefined;
    GCObject* gclist;
    lu_byte nups;
    lu_byte numparams;
    lu_byte is_vararg;
    lu_byte maxstacksize;
};

// is_vararg bits: the function takes "...". (No implicit arg table is ever built.)
#define VARARG_HASARG 1
#define VARARG_ISVARARG 2
#define VARARG_NEEDSARG 4

// Upvalue: v points at a stack slot while open, at u.value once closed.
struct UpVal : GCObject {
    TValue* v;
    union {
        TValue value;  // closed
        struct {       // open: links in the global list of open upvalues
            UpVal* prev;
            UpVal* next;
        } l;
    } u;
};

#define ClosureHeader lu_byte isC; lu_byte nupvalues; GCObject* gclist; Table* env

struct CClosure : GCObject {
    ClosureHeader;
    lua_CFunction f;
    TValue upvalue[1];
};

struct LClosure : GCObject {
    ClosureHeader;
    Proto* p;
    UpVal* upvals[1];
};

// A closure is either kind; both share the header, so the union members start alike.
union Closure {
    CClosure c;
    LClosure l;
};

#define iscfunction(o) (ttype(o) == LUA_TFUNCTION && clvalue(o)->c.isC)
#define isLfunction(o) (ttype(o) == LUA_TFUNCTION && !clvalue(o)->c.isC)

// Table slot key: the key and the next node of the collision chain.
struct TKey {
    TValue tvk;
    struct Node* next;
};

struct Node {
    TValue i_val;
    TKey i_key;
};

struct Table : GCObject {
    lu_byte flags;      // bit e set: metamethod event e known to be absent
    lu_byte lsizenode;  // log2 of the node count
    // Slots placed in the table's own block right after it, for an array part whose size was
    // known when the table was made (0: none). The array part lives there until it changes size.
    lu_byte sizeinline;
    Table* metatable;
    TValue* array;
    Node* node;
    Node* lastfree;  // free-slot search position; only moves down
    GCObject* gclist;
    int sizearray;
    // A border known without a search: keys 1..border hold values and every later slot of the
    // array part is nil; -1 when not known. Kept by the stores that know their value (see
    // luaH_arraystored); any other store into the array part forgets it.
    int border;
};
// The known border fills the tail padding: tables keep their size, and the collector its pace.
static_assert(sizeof(Table) == 5 * sizeof(void*) + sizeof(GCObject) + 2 * sizeof(int), "Table has no new padding");

// Key of a node as a value.
#define key2tval(n) (static_cast<const TValue*>(&(n)->i_key.tvk))
#define key2tvalw(n) (&(n)->i_key.tvk)

#define lmod(s, size) (check_exp(((size) & ((size) - 1)) == 0, (cast(int, (s) & ((size) - 1)))))
#define twoto(x) (1 << (x))
#define sizenode(t) (twoto((t)->lsizenode))

// The shared nil that every failed lookup returns; compared by address.
extern const TValue luaO_nilobject_;
#define luaO_nilobject (&luaO_nilobject_)

#define ceillog2(x) (luaO_log2((x) - 1) + 1)

int luaO_log2(unsigned int x);
int luaO_int2fb(unsigned int x);
// The size that a "floating point byte" (eeeeexxx: 1xxx * 2^(eeeee-1), or xxx when eeeee is 0)
// stands for; inline, as every table constructor decodes its two sizes.
inline int luaO_fb2int(int x) {
    int e = (x >> 3) & 31;
    if (e == 0) return x;
    return ((x & 7) + 8) << (e - 1);
}
int luaO_rawequalObj(const TValue* t1, const TValue* t2);
// Whole text a numeral (decimal saturating, or hexadecimal as a 32-bit pattern): 1 and *result.
int luaO_str2d(const char* s, lua_Number* result);
// Writes n as "%d" into buf (at least LUAI_MAXNUMBER2STR bytes); returns the length.
int luaO_num2str(char* buf, lua_Number n);
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* luaO_pushfstring(lua_State* L, const char* fmt, ...);
void luaO_chunkid(char* out, const char* source, size_t len);

// The integer number model. All arithmetic is done on 32-bit patterns so that overflow wraps;
// division and remainder expect a nonzero divisor (callers raise "Division by zero") and define
// INT_MIN / -1 as INT_MIN and INT_MIN % -1 as 0 instead of trapping.
inline lua_Number luai_numadd(lua_Number a, lua_Number b) { return (lua_Number)((uint32_t)a + (uint32_t)b); }
inline lua_Number luai_numsub(lua_Number a, lua_Number b) { return (lua_Number)((uint32_t)a - (uint32_t)b); }
inline lua_Number luai_nummul(lua_Number a, lua_Number b) { return (lua_Number)((uint32_t)a * (uint32_t)b); }
inline lua_Number luai_numunm(lua_Number a) { return (lua_Number)(0u - (uint32_t)a); }
inline lua_Number luai_numdiv(lua_Number a, lua_Number b) {
    if (b == -1) return luai_numunm(a);
    return a / b;
}
inline lua_Number luai_nummod(lua_Number a, lua_Number b) {
    if (b == -1) return 0;
    return a % b;
}
// A double truncated toward zero; outside the 32-bit range (and NaN) it is -2147483648, the
// pattern of an invalid conversion, the same value that constant folding gives.
lua_Number luai_double2num(double d);
// The real power truncated toward zero, converted by luai_double2num.
lua_Number luai_numpow(lua_Number a, lua_Number b);
#define luai_numeq(a, b) ((a) == (b))
#define luai_numlt(a, b) ((a) < (b))
#define luai_numle(a, b) ((a) <= (b))
#define luai_numisnan(a) (0)
