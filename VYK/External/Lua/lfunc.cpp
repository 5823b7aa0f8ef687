// Prototypes, closures and upvalues.
#include "lfunc.h"

#include "lgc.h"
#include "lmem.h"
#include "lstate.h"

namespace {

// Allocates a closure of the given size and fills the header both kinds share; the caller sets the
// function and the upvalues.
Closure* NewClosure(lua_State* L, size_t size, bool isC, int nelems, Table* e) {
    Closure* c = static_cast<Closure*>(luaM_newobject(L, size));
    luaC_link(L, obj2gco(c), LUA_TFUNCTION);
    c->c.isC = isC;
    c->c.env = e;
    // The count is held in a byte, so nelems must fit in 0 to 255. luaF_freeclosure computes the
    // block size from it, so it must not change later.
    c->c.nupvalues = cast_byte(nelems);
    c->c.gclist = nullptr;
    return c;
}

}  // namespace

Closure* luaF_newCclosure(lua_State* L, int nelems, Table* e) {
    Closure* c = NewClosure(L, sizeCclosure(nelems), true, nelems, e);
    c->c.f = nullptr;
    // The collector marks these slots, so they need valid values before the caller fills them.
    for (int i = 0; i < nelems; i++) setnilvalue(&c->c.upvalue[i]);
    return c;
}

Closure* luaF_newLclosure(lua_State* L, int nelems, Table* e) {
    Closure* c = NewClosure(L, sizeLclosure(nelems), false, nelems, e);
    c->l.p = nullptr;
    for (int i = 0; i < nelems; i++) c->l.upvals[i] = nullptr;
    return c;
}

UpVal* luaF_newupval(lua_State* L) {
    UpVal* uv = static_cast<UpVal*>(luaM_newobject(L, sizeof(UpVal)));
    luaC_link(L, obj2gco(uv), LUA_TUPVAL);
    // The upvalue is born closed: v points at its own storage, and it is on neither a thread's
    // open list nor the uvhead ring.
    uv->v = &uv->u.value;
    setnilvalue(uv->v);
    return uv;
}

// Returns the one open upvalue for a slot, so closures that capture the same variable share it.
// With open slots 9, 6 and 3, a search for 5 passes 9 and 6, stops at 3 and links the new upvalue
// between 6 and 3, which keeps the order.
UpVal* luaF_findupval(lua_State* L, StkId level) {
    global_State* g = G(L);
    GCObject** pp = &L->openupval;
    UpVal* p;
    // The thread's list is ordered by slot, highest first.
    while (*pp != nullptr && (p = ngcotouv(*pp))->v >= level) {
        if (p->v == level) {
            if (isdead(g, obj2gco(p))) changewhite(obj2gco(p));  // swept soon: revive it
            return p;
        }
        pp = &p->next;
    }
    UpVal* uv = static_cast<UpVal*>(luaM_newobject(L, sizeof(UpVal)));
    uv->tt = LUA_TUPVAL;
    uv->marked = luaC_white(g);
    uv->v = level;
    uv->next = *pp;
    *pp = obj2gco(uv);
    // It also joins the global ring of open upvalues, which remarkupvals walks whichever thread
    // owns them.
    uv->u.l.prev = &g->uvhead;
    uv->u.l.next = g->uvhead.u.l.next;
    uv->u.l.next->u.l.prev = uv;
    g->uvhead.u.l.next = uv;
    return uv;
}

static void unlinkupval(UpVal* uv) {
    uv->u.l.next->u.l.prev = uv->u.l.prev;
    uv->u.l.prev->u.l.next = uv->u.l.next;
}

void luaF_freeupval(lua_State* L, UpVal* uv) {
    if (uv->v != &uv->u.value) unlinkupval(uv);  // still open
    luaM_freeobject(L, uv, sizeof(UpVal));
}

// Closes the upvalues at level and above. The highest slot comes first in the list, so popping the
// head until a lower slot appears is enough.
void luaF_close(lua_State* L, StkId level) {
    global_State* g = G(L);
    UpVal* uv;
    while (L->openupval != nullptr && (uv = ngcotouv(L->openupval))->v >= level) {
        GCObject* o = obj2gco(uv);
        L->openupval = uv->next;
        if (isdead(g, o)) {
            luaF_freeupval(L, uv);
        } else {
            // Must come before the copy: the ring links and the closed value share the same
            // storage in the union.
            unlinkupval(uv);
            setobj(L, &uv->u.value, uv->v);
            uv->v = &uv->u.value;
            luaC_linkupval(L, uv);
        }
    }
}

Proto* luaF_newproto(lua_State* L) {
    Proto* f = luaM_new(L, Proto);
    luaC_link(L, obj2gco(f), LUA_TPROTO);
    // Empty arrays with zero sizes let the collector traverse or free a prototype that is still
    // being built.
    f->k = nullptr;
    f->sizek = 0;
    f->p = nullptr;
    f->sizep = 0;
    f->code = nullptr;
    f->sizecode = 0;
    f->sizelineinfo = 0;
    f->sizeupvalues = 0;
    f->nups = 0;
    f->upvalues = nullptr;
    f->numparams = 0;
    f->is_vararg = 0;
    f->maxstacksize = 0;
    f->lineinfo = nullptr;
    f->sizelocvars = 0;
    f->locvars = nullptr;
    f->linedefined = 0;
    f->lastlinedefined = 0;
    f->source = nullptr;
    f->gclist = nullptr;
    return f;
}

// Each size must be the one its array was allocated with. Nested prototypes and strings are
// collectable objects of their own, so just the arrays of pointers go.
void luaF_freeproto(lua_State* L, Proto* f) {
    luaM_freearray(L, f->code, f->sizecode, Instruction);
    luaM_freearray(L, f->p, f->sizep, Proto*);
    luaM_freearray(L, f->k, f->sizek, TValue);
    luaM_freearray(L, f->lineinfo, f->sizelineinfo, int);
    luaM_freearray(L, f->locvars, f->sizelocvars, LocVar);
    luaM_freearray(L, f->upvalues, f->sizeupvalues, TString*);
    luaM_free(L, f);
}

void luaF_freeclosure(lua_State* L, Closure* c) {
    size_t size = c->c.isC ? sizeCclosure(c->c.nupvalues) : sizeLclosure(c->l.nupvalues);
    luaM_freeobject(L, c, size);
}

// Finds the local_number-th variable, from 1, that is active at pc; the entries must be sorted by
// startpc. With ranges [0,10), [2,5) and [6,9), pc 7 and number 2, the second is skipped and the
// third is returned.
const char* luaF_getlocalname(const Proto* f, int local_number, int pc) {
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {  // active at pc
            local_number--;
            if (local_number == 0) return getstr(f->locvars[i].varname);
        }
    }
    return nullptr;
}
