// Incremental tri-colour mark-and-sweep collector with weak tables and finalisers.
#include "lgc.h"

#include <cstring>

#include "ldo.h"
#include "lfunc.h"
#include "lmem.h"
#include "lstring.h"
#include "ltable.h"

namespace {

// Reclaims unreachable objects in small steps interleaved with the running program. singlestep is
// the state machine: it marks from the roots, finishes marking in one indivisible atomic call,
// sweeps the strings and then the root list, and runs pending finalisers. luaC_step drives it with
// a work budget and sets the next threshold, while luaC_fullgc drives it through a whole cycle.
// Between steps the state lives in global_State: the phase, the gray lists, the sweep position and
// the current white. The program must report stores into black objects through the barriers, or a
// reachable object could be swept.
constexpr lu_mem GCSTEPSIZE = 1024;
constexpr int GCSWEEPMAX = 40;
constexpr int GCSWEEPCOST = 10;
constexpr int GCFINALIZECOST = 100;
// A budget that sweeps the whole string table in one step, for a full collection.
constexpr l_mem kWholeSweep = 0x7FFFFFFF;

// Mark bits kept across a sweep (everything but the colour).
constexpr lu_byte kColourMask = lu_byte(~(bitmask(BLACKBIT) | WHITEBITS));

void makewhite(global_State* g, GCObject* o) { o->marked = lu_byte((o->marked & kColourMask) | luaC_white(g)); }
// Gray has no bit of its own: it is the absence of both whites and of black.
void white2gray(GCObject* o) { reset2bits(o->marked, WHITE0BIT, WHITE1BIT); }
void black2gray(GCObject* o) { resetbit(o->marked, BLACKBIT); }
bool isfinalized(const Udata* u) { return testbit(u->marked, FINALIZEDBIT); }
void markfinalized(Udata* u) { l_setbit(u->marked, FINALIZEDBIT); }

void reallymarkobject(global_State* g, GCObject* o);

void markvalue(global_State* g, const TValue* v) {
    if (iscollectable(v) && iswhite(gcvalue(v))) reallymarkobject(g, gcvalue(v));
}
void markobject(global_State* g, GCObject* o) {
    if (o && iswhite(o)) reallymarkobject(g, o);
}

// Just these four kinds wait on a gray list; reallymarkobject deals with strings, userdata and
// upvalues on the spot.
GCObject** gclistof(GCObject* o) {
    switch (o->tt) {
        case LUA_TTABLE: return &gco2h(o)->gclist;
        case LUA_TFUNCTION: return &gco2cl(o)->c.gclist;
        case LUA_TTHREAD: return &gco2th(o)->gclist;
        case LUA_TPROTO: return &gco2p(o)->gclist;
        default: lua_assert(0); return nullptr;
    }
}

// Expects a white object. Containers are queued rather than entered, so a long chain of tables
// costs no C stack.
void reallymarkobject(global_State* g, GCObject* o) {
    white2gray(o);
    switch (o->tt) {
        // A string refers to nothing, so it can stay gray: the sweep frees by the old white and
        // keeps any other colour.
        case LUA_TSTRING: return;
        case LUA_TUSERDATA: {
            Udata* u = rawgco2u(o);
            gray2black(o);
            if (u->metatable) markobject(g, u->metatable);
            markobject(g, u->env);
            return;
        }
        case LUA_TUPVAL: {
            UpVal* uv = gco2uv(o);
            markvalue(g, uv->v);
            // An open upvalue's stack slot can be assigned without a barrier, so it stays gray and
            // remarkupvals looks at its value again in the atomic phase.
            if (uv->v == &uv->u.value) gray2black(o);  // closed; an open one stays gray
            return;
        }
        default: {
            GCObject** list = gclistof(o);
            *list = g->gray;
            g->gray = o;
            return;
        }
    }
}

void markmt(global_State* g) {
    for (int i = 0; i < NUM_TAGS; i++)
        if (g->mt[i]) markobject(g, g->mt[i]);
}

// Starts a cycle: drops what is left on the work lists, then queues the main thread, its globals,
// the registry and the metatables of the basic types.
void markroot(lua_State* L) {
    global_State* g = G(L);
    g->gray = nullptr;
    g->grayagain = nullptr;
    g->weak = nullptr;
    markobject(g, g->mainthread);
    markvalue(g, gt(g->mainthread));
    markvalue(g, registry(L));
    markmt(g);
    g->gcstate = GCSpropagate;
}

void removeentry(Node* n) {
    // The node keeps its place in the table, but the new tag is no longer collectable, so the
    // marker won't follow the key's pointer once the object is gone.
    if (iscollectable(gkey(n))) setttype(gkey(n), LUA_TDEADKEY);
}

// Returns whether the table has a weak part (it then stays gray).
int traversetable(global_State* g, Table* h) {
    bool weakkey = false, weakvalue = false;
    if (h->metatable) markobject(g, h->metatable);
    const TValue* mode = gfasttm(g, h->metatable, TM_MODE);
    if (mode && ttisstring(mode)) {
        const char* m = svalue(mode);
        weakkey = strchr(m, 'k') != nullptr;
        weakvalue = strchr(m, 'v') != nullptr;
        if (weakkey || weakvalue) {
            // The mode is read afresh on each traversal, so the bits of an earlier mode have to go
            // first.
            resetbits(h->marked, bit2mask(KEYWEAKBIT, VALUEWEAKBIT));
            h->marked |= cast_byte((weakkey << KEYWEAKBIT) | (weakvalue << VALUEWEAKBIT));
            h->gclist = g->weak;
            g->weak = obj2gco(h);
        }
    }
    // With both parts weak there is nothing to mark. With weak keys alone the values are still
    // marked, so a value that refers to its own key keeps that entry alive.
    if (weakkey && weakvalue) return 1;
    if (!weakvalue)
        for (int i = h->sizearray - 1; i >= 0; i--) markvalue(g, &h->array[i]);
    for (int i = sizenode(h) - 1; i >= 0; i--) {
        Node* n = gnode(h, i);
        if (ttisnil(gval(n))) {
            removeentry(n);
        } else {
            if (!weakkey) markvalue(g, key2tval(n));
            if (!weakvalue) markvalue(g, gval(n));
        }
    }
    return weakkey || weakvalue;
}

void traverseproto(global_State* g, Proto* f) {
    // The null tests here allow for a prototype the collector meets before it is completely filled
    // in.
    if (f->source) markobject(g, f->source);
    for (int i = 0; i < f->sizek; i++) markvalue(g, &f->k[i]);
    for (int i = 0; i < f->sizeupvalues; i++)
        if (f->upvalues[i]) markobject(g, f->upvalues[i]);
    for (int i = 0; i < f->sizep; i++)
        if (f->p[i]) markobject(g, f->p[i]);
    for (int i = 0; i < f->sizelocvars; i++)
        if (f->locvars[i].varname) markobject(g, f->locvars[i].varname);
}

void traverseclosure(global_State* g, Closure* cl) {
    markobject(g, cl->c.env);
    if (cl->c.isC) {
        for (int i = 0; i < cl->c.nupvalues; i++) markvalue(g, &cl->c.upvalue[i]);
    } else {
        if (cl->l.p) markobject(g, cl->l.p);
        for (int i = 0; i < cl->l.nupvalues; i++)
            if (cl->l.upvals[i]) markobject(g, cl->l.upvals[i]);
    }
}

// Gives back memory a thread no longer uses after a deep recursion.
void checkstacksizes(lua_State* L, StkId max) {
    // Halves an array that is less than a quarter used, at most once per traversal, so a deep
    // recursion shrinks back over several cycles. A stack of 1000 slots with 100 in use goes to
    // 500, as 400 is below 1000, provided it is above the minimum size.
    int ci_used = cast_int(L->ci - L->base_ci);
    int s_used = cast_int(max - L->stack);
    if (L->size_ci > LUAI_MAXCALLS) return;  // handling an overflow: leave it alone
    if (4 * ci_used < L->size_ci && 2 * BASIC_CI_SIZE < L->size_ci) luaD_reallocCI(L, L->size_ci / 2);
    if (4 * s_used < L->stacksize && 2 * (BASIC_STACK_SIZE + EXTRA_STACK) < L->stacksize)
        luaD_reallocstack(L, L->stacksize / 2);
}

void traversestack(global_State* g, lua_State* l) {
    markvalue(g, gt(l));
    // Finds the highest slot any active call may use. Slots up to top are marked, and those from
    // there to this limit are set to nil so that they hold no stale references.
    StkId lim = l->top;
    for (CallInfo* ci = l->base_ci; ci <= l->ci; ci++)
        if (lim < ci->top) lim = ci->top;
    StkId o = l->stack;
    for (; o < l->top; o++) markvalue(g, o);
    for (; o <= lim; o++) setnilvalue(o);
    // Comes last because it may move the stack, which would leave o and lim dangling.
    checkstacksizes(l, lim);
}

// Traverses one gray object; returns roughly its size in bytes.
l_mem propagatemark(global_State* g) {
    GCObject* o = g->gray;
    // Blackened before its children are visited; weak tables and threads are turned gray again
    // below, so stores into them trigger no barrier.
    gray2black(o);
    switch (o->tt) {
        case LUA_TTABLE: {
            Table* h = gco2h(o);
            // The next link must be read before the traversal, which may reuse gclist to put the
            // table on the weak list.
            g->gray = h->gclist;
            if (traversetable(g, h)) black2gray(o);
            return l_mem(sizeof(Table) + sizeof(TValue) * h->sizearray + sizeof(Node) * sizenode(h));
        }
        case LUA_TFUNCTION: {
            Closure* cl = gco2cl(o);
            g->gray = cl->c.gclist;
            traverseclosure(g, cl);
            return l_mem(cl->c.isC ? sizeCclosure(cl->c.nupvalues) : sizeLclosure(cl->l.nupvalues));
        }
        case LUA_TTHREAD: {
            lua_State* th = gco2th(o);
            g->gray = th->gclist;
            // Threads are traversed again in the atomic phase: their stacks change constantly.
            th->gclist = g->grayagain;
            g->grayagain = o;
            black2gray(o);
            traversestack(g, th);
            return l_mem(sizeof(lua_State) + sizeof(TValue) * th->stacksize + sizeof(CallInfo) * th->size_ci);
        }
        case LUA_TPROTO: {
            Proto* p = gco2p(o);
            g->gray = p->gclist;
            traverseproto(g, p);
            return l_mem(sizeof(Proto) + sizeof(Instruction) * p->sizecode + sizeof(Proto*) * p->sizep +
                         sizeof(TValue) * p->sizek + sizeof(int) * p->sizelineinfo +
                         sizeof(LocVar) * p->sizelocvars + sizeof(TString*) * p->sizeupvalues);
        }
        default: lua_assert(0); return 0;
    }
}

size_t propagateall(global_State* g) {
    size_t m = 0;
    while (g->gray) m += size_t(propagatemark(g));
    return m;
}

// A collected object, seen from a weak table. Strings are values and never collected here.
bool iscleared(const TValue* o, bool iskey) {
    if (!iscollectable(o)) return false;
    if (ttisstring(o)) {
        resetbits(rawtsvalue(o)->marked, WHITEBITS);  // keep it
        return false;
    }
    // A userdata awaiting its finaliser has been marked again by now, so the white test misses it.
    // It is removed as a value but kept as a key, so a finaliser can still look up data stored
    // under it.
    return iswhite(gcvalue(o)) || (ttisuserdata(o) && !iskey && isfinalized(uvalue(o)));
}

void cleartable(GCObject* l) {
    while (l) {
        Table* h = gco2h(l);
        if (testbit(h->marked, VALUEWEAKBIT)) {
            for (int i = h->sizearray - 1; i >= 0; i--)
                if (iscleared(&h->array[i], false)) setnilvalue(&h->array[i]);
            h->border = -1;  // values may have gone from anywhere in the array part
        }
        for (int i = sizenode(h) - 1; i >= 0; i--) {
            Node* n = gnode(h, i);
            if (!ttisnil(gval(n)) && (iscleared(key2tval(n), true) || iscleared(gval(n), false))) {
                setnilvalue(gval(n));
                removeentry(n);
            }
        }
        l = h->gclist;
    }
}

void freeobj(lua_State* L, GCObject* o) {
    switch (o->tt) {
        case LUA_TPROTO: luaF_freeproto(L, gco2p(o)); break;
        case LUA_TFUNCTION: luaF_freeclosure(L, gco2cl(o)); break;
        case LUA_TUPVAL: luaF_freeupval(L, gco2uv(o)); break;
        case LUA_TTABLE: luaH_free(L, gco2h(o)); break;
        case LUA_TTHREAD: luaE_freethread(L, gco2th(o)); break;
        case LUA_TSTRING:
            G(L)->strt.nuse--;
            luaM_freepadded(L, o, sizestring(gco2ts(o)));
            break;
        case LUA_TUSERDATA: luaM_freepadded(L, o, sizeudata(gco2u(o))); break;
        default: lua_assert(0);
    }
}

// Sweeps up to count objects of a list; returns where it stopped.
GCObject** sweeplist(lua_State* L, GCObject** p, lu_mem count) {
    global_State* g = G(L);
    // The current white carries the fixed bit, so "other white" includes it and an object that
    // is fixed or not of the other white survives.
    int deadmask = otherwhite(g);
    GCObject* curr;
    while ((curr = *p) != nullptr && count-- > 0) {
        // Open upvalues hang on their thread and not on the root list, so they are swept here,
        // before the thread itself may be freed.
        if (curr->tt == LUA_TTHREAD) sweeplist(L, &gco2th(curr)->openupval, MAX_LUMEM);
        // With current white 1 the other white is 2. An object marked 2 gives (2 ^ 3) & 2 = 0 and
        // is freed; marked 1 gives 2, and gray 0 or black 4 also give 2, so they survive. The
        // fixed bit 32, present in the mask too, keeps a fixed object marked 34: 33 & 34 is 32.
        if ((curr->marked ^ WHITEBITS) & deadmask) {
            makewhite(g, curr);
            p = &curr->next;
        } else {
            *p = curr->next;
            if (curr == g->rootgc) g->rootgc = curr->next;
            freeobj(L, curr);
        }
    }
    return p;
}

void sweepwholelist(lua_State* L, GCObject** p) { sweeplist(L, p, MAX_LUMEM); }

// Sweeps the string table's buckets [from, to): sweeplist for objects known to be strings, which
// own no open upvalues, are never the root list's head and are freed alike.
void sweepstrings(lua_State* L, int from, int to) {
    global_State* g = G(L);
    int deadmask = otherwhite(g);
    for (int b = from; b < to; b++) {
        GCObject** p = &g->strt.hash[b];
        GCObject* curr;
        while ((curr = *p) != nullptr) {
            if ((curr->marked ^ WHITEBITS) & deadmask) {
                makewhite(g, curr);
                p = &curr->next;
            } else {
                *p = curr->next;
                g->strt.nuse--;
                luaM_freepadded(L, curr, sizestring(gco2ts(curr)));
            }
        }
    }
}

void checkSizes(lua_State* L) {
    global_State* g = G(L);
    // Halves the table when fewer than a quarter as many strings as buckets remain: 200 strings in
    // 1024 buckets are below 256, so it drops to 512 if that size is above twice the minimum.
    if (g->strt.nuse < lu_int32(g->strt.size / 4) && g->strt.size > MINSTRTABSIZE * 2)
        luaS_resize(L, g->strt.size / 2);
    if (luaZ_sizebuffer(&g->buff) > LUA_MINBUFFER * 2) {
        size_t newsize = luaZ_sizebuffer(&g->buff) / 2;
        luaZ_resizebuffer(L, &g->buff, newsize);
    }
}

// Runs the first pending finaliser.
void GCTM(lua_State* L) {
    global_State* g = G(L);
    GCObject* o = g->tmudata->next;  // the list is circular; tmudata is its last element
    Udata* udata = rawgco2u(o);
    // Unlinked before the call, so a finaliser that fails isn't run a second time.
    if (o == g->tmudata) g->tmudata = nullptr;
    else g->tmudata->next = udata->next;
    udata->next = g->mainthread->next;  // back among the userdata
    g->mainthread->next = o;
    // White lets a later cycle free the userdata. The finalised bit survives the recolouring and
    // stops luaC_separateudata from queueing it again.
    makewhite(g, o);
    const TValue* tm = fasttm(L, udata->metatable, TM_GC);
    if (tm == nullptr) return;
    // No hooks and no nested collector step while it runs; restored also when it fails.
    struct Restore {
        lua_State* L;
        lu_byte allowhook;
        lu_mem threshold;
        lu_byte infinaliser;
        ~Restore() {
            L->allowhook = allowhook;
            G(L)->GCthreshold = threshold;
            G(L)->gcinfinaliser = infinaliser;
        }
    } restore{L, L->allowhook, g->GCthreshold, g->gcinfinaliser};
    L->allowhook = 0;
    g->GCthreshold = 2 * g->totalbytes;
    // In stress mode the threshold doesn't hold back luaC_checkGC, so this flag has to.
    g->gcinfinaliser = 1;
    setobj2s(L, L->top, tm);
    setuvalue(L, L->top + 1, udata);
    L->top += 2;
    luaD_call(L, L->top - 2, 0);
}

void marktmu(global_State* g) {
    GCObject* u = g->tmudata;
    if (u) {
        do {
            u = u->next;
            // reallymarkobject needs a white object. Marking the pending userdata keeps them,
            // their metatables and their environments alive until the finalisers have run.
            makewhite(g, u);  // may be marked, if left from a previous collection
            reallymarkobject(g, u);
        } while (u != g->tmudata);
    }
}

void remarkupvals(global_State* g) {
    for (UpVal* uv = g->uvhead.u.l.next; uv != &g->uvhead; uv = uv->u.l.next)
        if (isgray(obj2gco(uv))) markvalue(g, uv->v);
}

// Finishes marking without letting the program run in between. The order matters: whatever is
// reachable is marked before dead userdata are separated, what those reach is marked before weak
// tables are cleared, and the white is flipped last.
void atomic(lua_State* L) {
    global_State* g = G(L);
    remarkupvals(g);
    propagateall(g);
    // Weak tables stayed gray, so stores into their strong parts went unreported; they are
    // traversed again and put themselves back on the emptied weak list.
    g->gray = g->weak;
    g->weak = nullptr;
    markobject(g, L);
    markmt(g);
    propagateall(g);
    g->gray = g->grayagain;
    g->grayagain = nullptr;
    propagateall(g);
    size_t udsize = luaC_separateudata(L, 0);
    marktmu(g);
    udsize += propagateall(g);
    cleartable(g->weak);
    // What still has the old white is now dead, while objects created during the sweep get the new
    // white and survive it.
    g->currentwhite = cast_byte(otherwhite(g));
    g->sweepstrgc = 0;
    g->sweepgc = &g->rootgc;
    g->gcstate = GCSsweepstring;
    // Userdata awaiting finalisers, and what they alone keep alive, are left out of the estimate
    // because they are expected to go soon.
    g->estimate = lu_mem(g->totalbytes - udsize);
}

// One step of the collector, or in the string sweep as many bucket steps as the budget (what is
// left of a luaC_step's work) asks for in one go: the steps and their costs are those of one
// bucket a call, and the same work is done by the time the budget runs out.
l_mem singlestep(lua_State* L, l_mem budget) {
    global_State* g = G(L);
    switch (g->gcstate) {
        case GCSpause:
            markroot(L);
            return 0;
        case GCSpropagate:
            if (g->gray) return propagatemark(g);
            atomic(L);
            return 0;
        case GCSsweepstring: {
            lu_mem old = g->totalbytes;
            // Rounds up, with at least one bucket: a budget of 1000 gives 100 buckets, 1005 gives
            // 101, and 10 or less gives 1.
            const l_mem steps = budget <= GCSWEEPCOST ? 1 : budget / GCSWEEPCOST + (budget % GCSWEEPCOST != 0);
            const int from = g->sweepstrgc;
            const int to = steps < l_mem(g->strt.size - from) ? from + int(steps) : g->strt.size;
            sweepstrings(L, from, to);
            g->sweepstrgc = to;
            if (g->sweepstrgc >= g->strt.size) g->gcstate = GCSsweep;
            if (g->totalbytes < old) g->estimate -= old - g->totalbytes;
            return l_mem(to - from) * GCSWEEPCOST;
        }
        case GCSsweep: {
            lu_mem old = g->totalbytes;
            // The sweep resumes from the link where it stopped. Objects added at the head
            // meanwhile have the current white, so missing them does no harm.
            g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX);
            if (*g->sweepgc == nullptr) {
                checkSizes(L);
                g->gcstate = GCSfinalize;
            }
            if (g->totalbytes < old) g->estimate -= old - g->totalbytes;
            return GCSWEEPMAX * GCSWEEPCOST;
        }
        case GCSfinalize:
            if (g->tmudata) {
                GCTM(L);
                if (g->estimate > GCFINALIZECOST) g->estimate -= GCFINALIZECOST;
                return GCFINALIZECOST;
            }
            g->gcstate = GCSpause;
            g->gcdept = 0;
            return 0;
        default: lua_assert(0); return 0;
    }
}

// Waits until memory reaches gcpause percent of the estimate: 1000000 bytes at 200 give 10000 *
// 200 = 2000000. Dividing first keeps the product from overflowing, at the price of dropping the
// last two digits.
void setthreshold(global_State* g) { g->GCthreshold = (g->estimate / 100) * lu_mem(g->gcpause); }

}  // namespace

// Moves unreachable userdata with a finaliser to the pending ring, or with all set the reachable
// ones too, and returns their size. It relies on userdata being linked behind the main thread.
size_t luaC_separateudata(lua_State* L, int all) {
    global_State* g = G(L);
    size_t deadmem = 0;
    GCObject** p = &g->mainthread->next;
    GCObject* curr;
    while ((curr = *p) != nullptr) {
        Udata* u = rawgco2u(curr);
        if (!(iswhite(curr) || all) || isfinalized(u)) {
            p = &curr->next;
        } else if (fasttm(L, u->metatable, TM_GC) == nullptr) {
            markfinalized(u);  // nothing to run
            p = &curr->next;
        } else {
            deadmem += sizeudata(u);
            markfinalized(u);
            *p = curr->next;
            // tmudata is the last element and its next the first, so appending here makes GCTM run
            // the finalisers in the order they were found.
            if (g->tmudata == nullptr) {
                g->tmudata = curr->next = curr;
            } else {
                curr->next = g->tmudata->next;
                g->tmudata->next = curr;
                g->tmudata = curr;
            }
        }
    }
    return deadmem;
}

void luaC_callGCTM(lua_State* L) {
    while (G(L)->tmudata) GCTM(L);
}

void luaC_freeall(lua_State* L) {
    global_State* g = G(L);
    // Both whites plus the super-fixed bit: everything but the main thread is dead.
    g->currentwhite = WHITEBITS | bitmask(SFIXEDBIT);
    // The dead mask is now (3 | 64) ^ 3 = 64, so an object needs the super-fixed bit to survive;
    // the ordinary fixed bit no longer protects it.
    sweepwholelist(L, &g->rootgc);
    sweepstrings(L, 0, g->strt.size);
}

void luaC_step(lua_State* L) {
    global_State* g = G(L);
    if (g->gcpinned) {
        g->GCthreshold = MAX_LUMEM;  // until the run ends and restores its own
        return;
    }
    l_mem lim = l_mem((GCSTEPSIZE / 100) * lu_mem(g->gcstepmul));
    // A step multiplier of zero means no limit in practice: the step runs on to the end of the
    // cycle.
    if (lim == 0) lim = 2147483646;
    if (g->totalbytes > g->GCthreshold) g->gcdept += g->totalbytes - g->GCthreshold;
    do {
        lim -= singlestep(L, lim);
        if (g->gcstate == GCSpause) break;
    } while (lim > 0);
    if (g->gcstate != GCSpause) {
        // Allocation beyond the threshold is a debt. Below 1024 bytes the next step waits for
        // another 1024 bytes; otherwise 1024 is paid off and the next check steps at once. A debt
        // of 3000 goes to 1976, then 952, and then waits, if nothing is added.
        if (g->gcdept < GCSTEPSIZE) {
            g->GCthreshold = g->totalbytes + GCSTEPSIZE;
        } else {
            g->gcdept -= GCSTEPSIZE;
            g->GCthreshold = g->totalbytes;
        }
    } else {
        setthreshold(g);
    }
}

void luaC_fullgc(lua_State* L) {
    global_State* g = G(L);
    if (g->gcpinned) return;
    if (g->gcstate <= GCSpropagate) {
        // Abandon the marking: sweep with the present colours, nothing marked is lost.
        g->sweepstrgc = 0;
        g->sweepgc = &g->rootgc;
        g->gray = nullptr;
        g->grayagain = nullptr;
        g->weak = nullptr;
        g->gcstate = GCSsweepstring;
    }
    while (g->gcstate != GCSfinalize) singlestep(L, kWholeSweep);
    // The sweep just finished left the survivors in the current white, so this cycle marks from
    // scratch. Finalisers still pending are kept alive by marktmu and run in the loop below.
    markroot(L);
    while (g->gcstate != GCSpause) singlestep(L, kWholeSweep);
    setthreshold(g);
    luaM_releaseblocks(L);  // a full collection gives the memory back to the pool
}

void luaC_barrierf(lua_State* L, GCObject* o, GCObject* v) {
    global_State* g = G(L);
    // While marking, the new value is marked at once so that no black object points to a white
    // one. In the sweep that rule no longer matters, and whitening the owner spares its later
    // stores the barrier.
    if (g->gcstate == GCSpropagate) reallymarkobject(g, v);
    else makewhite(g, o);  // sweeping: the object is simply not black any more
}

void luaC_barrierback(lua_State* L, Table* t) {
    global_State* g = G(L);
    GCObject* o = obj2gco(t);
    // The table turns gray and is traversed once more in the atomic phase, so further stores into
    // it cost nothing. Being black, it is on no gray list, which leaves gclist free to use.
    black2gray(o);
    t->gclist = g->grayagain;
    g->grayagain = o;
}

void luaC_link(lua_State* L, GCObject* o, lu_byte tt) {
    global_State* g = G(L);
    o->next = g->rootgc;
    g->rootgc = o;
    o->marked = luaC_white(g);
    o->tt = tt;
}

void luaC_linkupval(lua_State* L, UpVal* uv) {
    global_State* g = G(L);
    GCObject* o = obj2gco(uv);
    o->next = g->rootgc;
    g->rootgc = o;
    // A marked upvalue was gray while open. Once closed it follows the ordinary rules: during
    // marking it turns black, and the barrier covers a value that is still white; in other phases
    // it takes the current white.
    if (isgray(o)) {
        if (g->gcstate == GCSpropagate) {
            gray2black(o);
            luaC_barrier(L, uv, uv->v);
        } else {
            makewhite(g, o);
        }
    }
}

int lua_gc(lua_State* L, int what, int data) {
    global_State* g = G(L);
    switch (what) {
        case LUA_GCSTOP: g->GCthreshold = MAX_LUMEM; return 0;
        case LUA_GCRESTART: g->GCthreshold = g->totalbytes; return 0;
        case LUA_GCCOLLECT: luaC_fullgc(L); return 0;
        // Whole kilobytes here, the remainder below: 5000 bytes are reported as 4 and 904.
        case LUA_GCCOUNT: return int(g->totalbytes >> 10);
        case LUA_GCCOUNTB: return int(g->totalbytes & 0x3ff);
        case LUA_GCSTEP: {
            int64_t a = int64_t(data) * 1024;
            // Lowering the threshold creates the debt that luaC_step works off: with 500000 bytes
            // in use and data 100 it becomes 397600. A request beyond the total gives 0, and a
            // negative one leaves no debt.
            g->GCthreshold = a < 0 ? g->totalbytes : a <= int64_t(g->totalbytes) ? lu_mem(g->totalbytes - a) : 0;
            while (g->GCthreshold <= g->totalbytes) {
                luaC_step(L);
                // Returns 1 when the cycle has ended, and 0 when the threshold rises above the
                // total first, as it does at once while the collector is pinned.
                if (g->gcstate == GCSpause) return 1;
            }
            return 0;
        }
        case LUA_GCSETPAUSE: {
            int old = g->gcpause;
            g->gcpause = data;
            return old;
        }
        case LUA_GCSETSTEPMUL: {
            int old = g->gcstepmul;
            g->gcstepmul = data;
            return old;
        }
        default: return -1;
    }
}
