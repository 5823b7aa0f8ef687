// Interned strings and full userdata.
#include "lstring.h"

#include "lmem.h"

unsigned int luaS_hash(const char* str, size_t l) {
    unsigned int h = unsigned(l);
    size_t step = (l >> 5) + 1;  // sample at most 32 bytes; the last byte always
    for (size_t i = l; i >= step; i -= step)
        h = h ^ ((h << 5) + (h >> 2) + unsigned(static_cast<unsigned char>(str[i - 1])));
    return h;
}

void luaS_resize(lua_State* L, int newsize) {
    global_State* g = G(L);
    if (g->gcstate == GCSsweepstring) return;  // the sweep walks the buckets by index
    GCObject** newhash = luaM_newvector(L, newsize, GCObject*);
    for (int i = 0; i < newsize; i++) newhash[i] = nullptr;
    stringtable* tb = &g->strt;
    for (int i = 0; i < tb->size; i++) {
        GCObject* p = tb->hash[i];
        while (p) {
            GCObject* next = p->next;
            int h1 = lmod(gco2ts(p)->hash, newsize);
            p->next = newhash[h1];
            newhash[h1] = p;
            p = next;
        }
    }
    luaM_freearray(L, tb->hash, tb->size, GCObject*);
    tb->size = newsize;
    tb->hash = newhash;
}

static TString* newlstr(lua_State* L, const char* str, size_t l, unsigned int h) {
    if (l + 1 > (MAX_SIZET - sizeof(TString) - 8) / sizeof(char)) luaM_toobig(L);  // 8: the rounding
    TString* ts = static_cast<TString*>(luaM_newpadded(L, (l + 1) * sizeof(char) + sizeof(TString)));
    ts->len = l;
    ts->hash = h;
    ts->marked = luaC_white(G(L));
    ts->tt = LUA_TSTRING;
    ts->reserved = 0;
    memcpy(getstrw(ts), str, l * sizeof(char));
    getstrw(ts)[l] = '\0';
    stringtable* tb = &G(L)->strt;
    int b = lmod(h, tb->size);
    ts->next = tb->hash[b];
    tb->hash[b] = ts;
    tb->nuse++;
    if (tb->nuse > lu_int32(tb->size) && tb->size <= 0x3FFFFFFE) luaS_resize(L, tb->size * 2);
    return ts;
}

TString* luaS_newlstr(lua_State* L, const char* str, size_t l) {
    unsigned int h = luaS_hash(str, l);
    global_State* g = G(L);
    for (GCObject* o = g->strt.hash[lmod(h, g->strt.size)]; o != nullptr; o = o->next) {
        TString* ts = rawgco2ts(o);
        // The hash first: strings that share a bucket and a length rarely share it, and the
        // comparison of their bytes is the costly part.
        if (ts->hash == h && ts->len == l && memcmp(str, getstr(ts), l) == 0) {
            if (isdead(g, o)) changewhite(o);  // found before the sweep freed it: revive
            return ts;
        }
    }
    return newlstr(L, str, l, h);
}

Udata* luaS_newudata(lua_State* L, size_t s, Table* e) {
    if (s > MAX_SIZET - sizeof(Udata) - 8) luaM_toobig(L);  // 8: the rounding
    Udata* u = static_cast<Udata*>(luaM_newpadded(L, s + sizeof(Udata)));
    u->marked = luaC_white(G(L));
    u->tt = LUA_TUSERDATA;
    u->len = s;
    u->metatable = nullptr;
    u->env = e;
    // Userdata stay together right behind the main thread, where finaliser separation looks.
    u->next = G(L)->mainthread->next;
    G(L)->mainthread->next = u;
    return u;
}
