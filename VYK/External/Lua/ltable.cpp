// Tables: array part for keys 1..n, hash part with chained scatter inside one node vector.
#include "ltable.h"

#include "ldebug.h"
#include "ldo.h"
#include "lgc.h"
#include "lmem.h"
#include "lstate.h"

namespace {

const Node kDummyNode = {{0}, {{0}, nullptr}};

Node* Dummy() { return const_cast<Node*>(&kDummyNode); }

// Numbers and pointers are spread by an odd modulus, which breaks up multiples of powers of two.
Node* HashMod(const Table* t, size_t n) { return gnode(t, luaH_mododd(n, t->lsizenode)); }
Node* HashPow2(const Table* t, unsigned int n) { return gnode(t, lmod(n, sizenode(t))); }
Node* HashNum(const Table* t, lua_Number k) { return gnode(t, luaH_mododd32(uint32_t(k) + 1u, t->lsizenode)); }

}  // namespace

const Node* const luaH_dummynode = &kDummyNode;

Node* luaH_mainposition(const Table* t, const TValue* key) {
    switch (ttype(key)) {
        case LUA_TNUMBER: return HashNum(t, nvalue(key));
        case LUA_TSTRING: return HashPow2(t, rawtsvalue(key)->hash);
        case LUA_TBOOLEAN: return HashPow2(t, unsigned(bvalue(key)));
        case LUA_TLIGHTUSERDATA: return HashMod(t, reinterpret_cast<uintptr_t>(pvalue(key)));
        default: return HashMod(t, reinterpret_cast<uintptr_t>(gcvalue(key)));
    }
}

// ---- traversal ----

// Position of a key in the traversal order: -1 for nil (the start), array index, or
// sizearray + node index.
static int findindex(lua_State* L, Table* t, StkId key) {
    if (ttisnil(key)) return -1;
    if (ttisnumber(key)) {
        lua_Number k = nvalue(key);
        if (k >= 1 && k <= t->sizearray) return k - 1;
    }
    Node* n = luaH_mainposition(t, key);
    do {
        // A key collected since the last call is still found as a dead key.
        if (luaO_rawequalObj(key2tval(n), key) ||
            (ttype(gkey(n)) == LUA_TDEADKEY && iscollectable(key) && rawgcvalue(gkey(n)) == gcvalue(key)))
            return cast_int(n - gnode(t, 0)) + t->sizearray;
        n = gnext(n);
    } while (n);
    luaG_runerror(L, "invalid key to 'next'");
}

int luaH_next(lua_State* L, Table* t, StkId key) {
    int i = findindex(L, t, key) + 1;
    for (; i < t->sizearray; i++) {
        if (!ttisnil(&t->array[i])) {
            setnvalue(key, lua_Number(i + 1));
            setobj2s(L, key + 1, &t->array[i]);
            return 1;
        }
    }
    for (i -= t->sizearray; i < sizenode(t); i++) {
        if (!ttisnil(gval(gnode(t, i)))) {
            setobj2s(L, key, key2tval(gnode(t, i)));
            setobj2s(L, key + 1, gval(gnode(t, i)));
            return 1;
        }
    }
    return 0;
}

// ---- rehash ----

// Adds an integer key in 1..2^26 to its slice count; returns whether it counted.
static int countint(const TValue* key, int* nums) {
    if (!ttisnumber(key)) return 0;
    lua_Number k = nvalue(key);
    if (k < 1 || k > MAXASIZE) return 0;
    nums[ceillog2(unsigned(k))]++;
    return 1;
}

static int numusearray(const Table* t, int* nums) {
    int total = 0;
    int i = 1;
    for (int lg = 0, ttlg = 1; lg <= MAXBITS; lg++, ttlg *= 2) {
        int lim = ttlg;
        if (lim > t->sizearray) {
            lim = t->sizearray;
            if (i > lim) break;
        }
        int used = 0;
        for (; i <= lim; i++)
            if (!ttisnil(&t->array[i - 1])) used++;
        nums[lg] += used;
        total += used;
    }
    return total;
}

static int numusehash(const Table* t, int* nums, int* nasize) {
    int total = 0, ints = 0;
    for (int i = sizenode(t) - 1; i >= 0; i--) {
        const Node* n = &t->node[i];
        if (!ttisnil(gval(n))) {
            ints += countint(key2tval(n), nums);
            total++;
        }
    }
    *nasize += ints;
    return total;
}

// Largest power of two n such that more than half of 1..n would be used; *na becomes the
// number of integer keys that go into it.
static int computesizes(const int* nums, int* na) {
    int sum = 0, inarray = 0, best = 0;
    for (int i = 0, twotoi = 1; i <= MAXBITS && twotoi / 2 < *na; i++, twotoi *= 2) {
        sum += nums[i];
        if (sum > twotoi / 2) {
            best = twotoi;
            inarray = sum;
        }
        if (sum == *na) break;
    }
    *na = inarray;
    return best;
}

// ---- array part in the table's block ----

// A table made with a small array part (a constructor's list, lua_createtable) gets its slots in
// its own block: one allocation and one free instead of two. They stay there until the array
// part changes size; it then moves to a vector of its own, and the slots left in the block count
// as freed (the collector's count is what it would be for two blocks), held as slack until the
// table goes.
constexpr int kInlineArrayMax = int((kSmallBlockMax - sizeof(Table)) / sizeof(TValue));
static_assert(kInlineArrayMax > 0 && kInlineArrayMax <= 255, "inline slots are counted in a byte");

static TValue* inlineslots(Table* t) { return reinterpret_cast<TValue*>(t + 1); }
static bool arrayinline(Table* t) { return t->sizeinline > 0 && t->array == inlineslots(t); }
static size_t tableblock(int sizeinline) { return sizeof(Table) + size_t(sizeinline) * sizeof(TValue); }

// Reallocates the array part from oldsize to size slots, keeping the first values.
static void reallocarray(lua_State* L, Table* t, int oldsize, int size) {
    if (!arrayinline(t)) {
        luaM_reallocvector(L, t->array, oldsize, size, TValue);
        return;
    }
    TValue* v = size > 0 ? luaM_newvector(L, size, TValue) : nullptr;
    for (int i = 0; i < oldsize && i < size; i++) v[i] = t->array[i];
    t->array = v;
    const size_t bytes = size_t(t->sizeinline) * sizeof(TValue);
    G(L)->totalbytes -= bytes;
    G(L)->blockslack += bytes;
}

static void setarrayvector(lua_State* L, Table* t, int size) {
    reallocarray(L, t, t->sizearray, size);
    for (int i = t->sizearray; i < size; i++) setnilvalue(&t->array[i]);
    t->sizearray = size;
}

static void setnodevector(lua_State* L, Table* t, int size) {
    int lsize = 0;
    if (size == 0) {
        t->node = Dummy();
    } else {
        lsize = ceillog2(unsigned(size));
        if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
        size = twoto(lsize);
        t->node = luaM_newvector(L, size, Node);
        for (int i = 0; i < size; i++) {
            Node* n = gnode(t, i);
            gnext(n) = nullptr;
            setnilvalue(key2tvalw(n));
            setnilvalue(gval(n));
        }
    }
    t->lsizenode = cast_byte(lsize);
    t->lastfree = size == 0 ? t->node : gnode(t, size);
}

static bool inarray(const Table* t, int key) { return unsigned(key) - 1u < unsigned(t->sizearray); }

// The border of a dense array part (values up to some key, nil after it), else -1.
static int denseborder(const Table* t) {
    int n = t->sizearray;
    int border = 0;
    while (border < n && !ttisnil(&t->array[border])) border++;
    for (int i = border; i < n; i++)
        if (!ttisnil(&t->array[i])) return -1;
    return border;
}

static void resize(lua_State* L, Table* t, int nasize, int nhsize) {
    // A dense array part stays dense when it grows (new slots are nil) or is cut (the part
    // kept is a prefix of it); only keys moving in from the hash part call for a new pass.
    int border = t->border < nasize ? t->border : nasize;
    bool movedin = false;
    int oldasize = t->sizearray;
    int oldhsize = t->lsizenode;
    Node* nold = t->node;
    if (nasize > oldasize) setarrayvector(L, t, nasize);
    setnodevector(L, t, nhsize);
    if (nasize < oldasize) {
        t->sizearray = nasize;
        for (int i = nasize; i < oldasize; i++)
            if (!ttisnil(&t->array[i])) setobjt2t(L, luaH_setnum(L, t, i + 1), &t->array[i]);
        reallocarray(L, t, oldasize, nasize);
    }
    for (int i = twoto(oldhsize) - 1; i >= 0; i--) {
        Node* old = nold + i;
        if (ttisnil(gval(old))) continue;
        const TValue* key = key2tval(old);
        if (ttisnumber(key) && inarray(t, nvalue(key))) movedin = true;
        setobjt2t(L, luaH_set(L, t, key), gval(old));
    }
    if (nold != Dummy()) luaM_freearray(L, nold, twoto(oldhsize), Node);
    t->border = movedin ? denseborder(t) : border;
}

void luaH_resizearray(lua_State* L, Table* t, int nasize) {
    if (isdummy(t) && nasize >= t->sizearray) {
        // Only the array part grows (a constructor that ends in a call): its new slots are nil,
        // so the known border stays as it is.
        setarrayvector(L, t, nasize);
        return;
    }
    int nsize = isdummy(t) ? 0 : sizenode(t);
    // Values cut off the array need room in the hash part; a rehash in the middle of the
    // move would resize the table under it.
    for (int i = nasize; i < t->sizearray; i++)
        if (!ttisnil(&t->array[i])) nsize++;
    resize(L, t, nasize, nsize);
}

// The array part's new size when a table made only of a full, dense array part (a list filled
// in index order) receives the key just past it: every key 1..n+1 is then used, so the count of
// the general rehash would choose the smallest power of two holding n+1 and no hash part. 0 when
// the table is not in that shape and the keys must be counted.
static int appendsize(const Table* t, const TValue* ek) {
    int n = t->sizearray;
    if (n >= MAXASIZE || !isdummy(t) || t->border != n || !ttisnumber(ek) || nvalue(ek) != n + 1) return 0;
    return twoto(ceillog2(unsigned(n + 1)));
}

static void rehash(lua_State* L, Table* t, const TValue* ek) {
    if (int na = appendsize(t, ek)) {
        resize(L, t, na, 0);
        return;
    }
    int nums[MAXBITS + 1] = {};
    int nasize = numusearray(t, nums);
    int totaluse = nasize;
    totaluse += numusehash(t, nums, &nasize);
    nasize += countint(ek, nums);
    totaluse++;
    int na = computesizes(nums, &nasize);
    resize(L, t, na, totaluse - nasize);
}

// ---- creation ----

Table* luaH_new(lua_State* L, int narray, int nhash) {
    const int sizeinline = narray > 0 && narray <= kInlineArrayMax ? narray : 0;
    Table* t = static_cast<Table*>(luaM_newobject(L, tableblock(sizeinline)));
    luaC_link(L, obj2gco(t), LUA_TTABLE);
    t->metatable = nullptr;
    t->flags = cast_byte(~0);
    t->sizeinline = cast_byte(sizeinline);
    t->array = nullptr;
    t->sizearray = 0;
    if (sizeinline > 0) {
        t->array = inlineslots(t);
        for (int i = 0; i < sizeinline; i++) setnilvalue(&t->array[i]);
        t->sizearray = sizeinline;
        narray = 0;
    }
    t->lsizenode = 0;
    t->node = Dummy();
    t->lastfree = t->node;
    t->gclist = nullptr;
    t->border = 0;  // the array part is all nil
    // Empty parts need no call at all: most short-lived tables start with at most one part.
    if (narray > 0) setarrayvector(L, t, narray);
    if (nhash > 0) setnodevector(L, t, nhash);
    return t;
}

void luaH_free(lua_State* L, Table* t) {
    if (!isdummy(t)) luaM_freearray(L, t->node, sizenode(t), Node);
    const int sizeinline = t->sizeinline;
    if (arrayinline(t)) {
        luaM_freeobject(L, t, tableblock(sizeinline));
        return;
    }
    if (t->sizearray > 0) luaM_freearray(L, t->array, t->sizearray, TValue);
    luaM_freeobject(L, t, tableblock(sizeinline));
    // The slots the array part left were counted as freed when it left.
    const size_t bytes = size_t(sizeinline) * sizeof(TValue);
    G(L)->totalbytes += bytes;
    G(L)->blockslack -= bytes;
}

static Node* getfreepos(Table* t) {
    while (t->lastfree > t->node) {
        t->lastfree--;
        if (ttisnil(key2tval(t->lastfree))) return t->lastfree;
    }
    return nullptr;
}

// Inserts a key known to be absent, whose main position is mp. A colliding occupant that is not
// in its own main position moves to a free node; otherwise the new key takes the free node,
// chained after its main one.
static TValue* setslot(lua_State* L, Table* t, const TValue* key);

static TValue* newkey(lua_State* L, Table* t, const TValue* key, Node* mp) {
    if (!ttisnil(gval(mp)) || mp == Dummy()) {
        Node* f = getfreepos(t);
        if (f == nullptr) {
            rehash(L, t, key);
            return setslot(L, t, key);
        }
        Node* other = luaH_mainposition(t, key2tval(mp));
        if (other != mp) {
            while (gnext(other) != mp) other = gnext(other);
            gnext(other) = f;
            *f = *mp;
            gnext(mp) = nullptr;
            setnilvalue(gval(mp));
        } else {
            gnext(f) = gnext(mp);
            gnext(mp) = f;
            mp = f;
        }
    }
    *gkey(mp) = *key;
    luaC_barriert(L, t, key);
    return gval(mp);
}

// ---- lookup ----

const TValue* luaH_getnum(Table* t, int key) {
    if (uint32_t(key) - 1u < uint32_t(t->sizearray)) return &t->array[key - 1];
    const uint64_t bits = TagBits(LUA_TNUMBER) | uint32_t(key);  // the key's word
    for (Node* n = HashNum(t, key); n; n = gnext(n))
        if (gkey(n)->bits == bits) return gval(n);
    return luaO_nilobject;
}

const TValue* luaH_get(Table* t, const TValue* key) {
    switch (ttype(key)) {
        case LUA_TNIL: return luaO_nilobject;
        case LUA_TSTRING: return luaH_getstr(t, rawtsvalue(key));
        case LUA_TNUMBER: return luaH_getnum(t, nvalue(key));
        default:
            for (Node* n = luaH_mainposition(t, key); n; n = gnext(n))
                if (luaO_rawequalObj(key2tval(n), key)) return gval(n);
            return luaO_nilobject;
    }
}

// The slot of key, made when absent: the key's main position is found once, for the search of
// its chain and for the insertion.
static TValue* setslot(lua_State* L, Table* t, const TValue* key) {
    t->flags = 0;
    Node* mp;
    switch (ttype(key)) {
        case LUA_TNIL: luaG_runerror(L, "table index is nil");
        case LUA_TNUMBER: {
            int k = nvalue(key);
            if (inarray(t, k)) return &t->array[k - 1];
            mp = HashNum(t, k);
            break;
        }
        case LUA_TSTRING: mp = HashPow2(t, rawtsvalue(key)->hash); break;
        default:
            mp = luaH_mainposition(t, key);
            for (Node* n = mp; n; n = gnext(n))
                if (luaO_rawequalObj(key2tval(n), key)) return gval(n);
            return newkey(L, t, key, mp);
    }
    for (Node* n = mp; n; n = gnext(n))  // numbers and strings are equal as words
        if (gkey(n)->bits == key->bits) return gval(n);
    return newkey(L, t, key, mp);
}

static TValue* setnumslot(lua_State* L, Table* t, int key) {
    const TValue* p = luaH_getnum(t, key);
    if (p != luaO_nilobject) return const_cast<TValue*>(p);
    TValue k;
    setnvalue(&k, key);
    return newkey(L, t, &k, HashNum(t, key));
}

TValue* luaH_set(lua_State* L, Table* t, const TValue* key) {
    TValue* slot = setslot(L, t, key);
    if (ttisnumber(key) && inarray(t, nvalue(key))) t->border = -1;
    return slot;
}

TValue* luaH_setkeep(lua_State* L, Table* t, const TValue* key) { return setslot(L, t, key); }

TValue* luaH_setnum(lua_State* L, Table* t, int key) {
    TValue* slot = setnumslot(L, t, key);
    if (inarray(t, key)) t->border = -1;
    return slot;
}

void luaH_setintslow(lua_State* L, Table* t, int key, const TValue* v) {
    setobj2t(L, setnumslot(L, t, key), v);
    // A rehash for a new key may have made room for it in the array part.
    if (inarray(t, key)) luaH_arraystored(t, key, ttisnil(v));
}

TValue* luaH_setstr(lua_State* L, Table* t, TString* key) {
    // Event names are strings: a string store may add a metamethod, so the cache is cleared.
    t->flags = 0;
    const TValue* p = luaH_getstr(t, key);
    if (p != luaO_nilobject) return const_cast<TValue*>(p);
    TValue k;
    setsvalue(L, &k, key);
    return newkey(L, t, &k, HashPow2(t, key->hash));
}

// ---- border ----

static int unbound_search(Table* t, unsigned int j) {
    unsigned int i = j;  // present (or 0)
    j++;
    while (!ttisnil(luaH_getnum(t, int(j)))) {
        i = j;
        j *= 2;
        if (j > 0x7FFFFFFDu) {
            // Pathological table: fall back to a linear scan.
            int k = 1;
            while (!ttisnil(luaH_getnum(t, k))) k++;
            return k - 1;
        }
    }
    while (j - i > 1) {
        unsigned int m = (i + j) / 2;
        if (ttisnil(luaH_getnum(t, int(m)))) j = m;
        else i = m;
    }
    return int(i);
}

// The border by binary search over the array part, then past it.
static int searchborder(Table* t) {
    unsigned int j = unsigned(t->sizearray);
    if (j > 0 && ttisnil(&t->array[j - 1])) {
        unsigned int i = 0;
        while (j - i > 1) {
            unsigned int m = (i + j) / 2;
            if (ttisnil(&t->array[m - 1])) j = m;
            else i = m;
        }
        return int(i);
    }
    if (isdummy(t)) return int(j);
    return unbound_search(t, j);
}

int luaH_getn(Table* t) {
    int b = t->border;
    // A dense array part gives the border the search would find without one: with nil after
    // key b the search in the array converges on b, and a full array part goes on past it.
    if (b < 0 || (b == t->sizearray && !isdummy(t))) return searchborder(t);
#ifndef NDEBUG
    // Checked builds prove that every store into the array part kept the border.
    assert(b == searchborder(t));
#endif
    return b;
}
