// Script persistence: the stream writer, the checked stream reader and the `pluto` library.
//
// Every value is written through one object encoding: nil, a reference to an object written
// earlier, or a new object with its number, its kind and its body. Objects are numbered in the
// order a depth-first walk meets them, so shared structure and cycles survive. The reader treats
// the stream as hostile: every count is bounded, arrays grow only with the input that actually
// arrives, each rebuilt prototype passes the code check and a rebuilt thread is accepted only
// when its frames, instruction positions and open upvalues lie inside what was read.
#include "pluto.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "Platform/Sys/sysPages.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crBytes.h"
#include "lapi.h"
#include "lauxlib.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "lundump.h"
#include "lvm.h"
#include "lzio.h"

namespace {

constexpr int32_t kKindPermanent = 101;

// Nesting of values inside values that one run follows. Both directions recurse on the native
// stack, so the bound keeps a hostile stream (or a pathological graph) from exhausting it; the
// writer refuses what the reader could not take back. A level of tables costs a few hundred
// bytes of native stack (the rarer kinds are kept out of line for that), under 1 MiB in all,
// which the engine's reader threads have. A thread with less stack (or a build with larger
// frames) stops where kStackReserve bytes are left: room for the error to unwind.
constexpr int kMaxNesting = 4000;
constexpr size_t kStackReserve = 64 * 1024;

// Largest counts the reader accepts. The compiler never makes more constants or nested
// prototypes than an instruction can address, nor more local variables than its own limit.
constexpr int32_t kMaxConstants = kMaxArgBx + 1;
constexpr int32_t kMaxNested = kMaxArgBx + 1;
constexpr int32_t kMaxLocVars = SHRT_MAX;
constexpr int32_t kMaxCode = MAX_INT / int32_t(sizeof(Instruction));
// A thread's stack: every call frame at its largest, with the host reserve.
constexpr int32_t kMaxThreadStack = LUAI_MAXCALLS * (MAXSTACK + LUA_MINSTACK);

// Raw bytes (strings, code, line numbers) are read in pieces that grow with the input, so a
// length that lies costs no more memory than the data that is really there.
constexpr size_t kFirstPiece = 64 * 1024;

const char* const kBufferKey = "__lua_persist_buffer";

// Room for n more values, also as the current host frame sees it (the host interface checks
// its pushes against the frame top).
void Ensure(lua_State* L, int n)
{
    luaD_checkstack(L, n);
    if (L->ci->top < L->top + n) L->ci->top = L->top + n;
}

void Push(lua_State* L, const TValue* v)
{
    Ensure(L, 1);
    setobj2s(L, L->top, v);
    L->top++;
}

[[noreturn]] void Fail(lua_State* L, const char* message)
{
    Ensure(L, 1);
    setsvalue2s(L, L->top, luaS_new(L, message));
    L->top++;
    lua_error(L);
}

// Holds the collector still for one persistence run (see gcpinned); the threshold it had comes back.
class CollectorPin {
public:
    explicit CollectorPin(lua_State* L) : m_g(G(L)), m_threshold(m_g->GCthreshold) { m_g->gcpinned++; }
    ~CollectorPin()
    {
        if (--m_g->gcpinned == 0) m_g->GCthreshold = m_threshold;
    }
    CollectorPin(const CollectorPin&) = delete;
    CollectorPin& operator=(const CollectorPin&) = delete;

private:
    global_State* m_g;
    lu_mem m_threshold;
};

// Counts nesting for the length of one value.
struct Nesting {
    int& depth;
    Nesting(lua_State* L, int& d, const char* message) : depth(d)
    {
        if (++depth > kMaxNesting || Sys::StackRoomLeft() < kStackReserve) Fail(L, message);
    }
    ~Nesting() { depth--; }
};

// ---------------------------------------------------------------------------------------------
// Writing

// The writer's object numbers, kept outside the script heap: a state that fills most of its heap
// must still find room to be saved. Values are told apart as the reference table told them
// (type and value: objects by address, numbers and booleans by value). Nothing holds the objects:
// the collector is pinned while a write runs, so no numbered address is freed and reused.
class ReferenceMap {
public:
    ReferenceMap() = default;
    ReferenceMap(const ReferenceMap&) = delete;
    ReferenceMap& operator=(const ReferenceMap&) = delete;
    ~ReferenceMap() { Sys::FreePages(m_slots, m_capacity * sizeof(Slot)); }

    // The number given to v earlier; or, when v has none, 0 after giving it `number` (-1 when
    // no memory is left for it). One probe finds v or the free slot it takes.
    int32_t FindOrInsert(const TValue* v, int32_t number)
    {
        const Slot slot{Bits(v), ttype(v), number};
        size_t i = 0;
        if (m_capacity != 0) {
            for (i = Hash(slot.bits, slot.type);; i = (i + 1) & m_mask) {
                const Slot& s = m_slots[i];
                if (s.number == 0) break;
                if (s.bits == slot.bits && s.type == slot.type) return s.number;
            }
        }
        if ((m_used + 1) * 2 > m_capacity) {
            if (!Grow()) return -1;
            Place(slot);
        } else {
            m_slots[i] = slot;
        }
        ++m_used;
        return 0;
    }

private:
    // All zero bytes is a free slot: fresh pages from the system need no clearing pass.
    struct Slot {
        uint64_t bits;
        int32_t type;
        int32_t number;  // 0: free
    };
    static uint64_t Bits(const TValue* v)
    {
        if (iscollectable(v) || ttype(v) > LAST_TAG) return reinterpret_cast<uintptr_t>(rawgcvalue(v));
        if (ttislightuserdata(v)) return reinterpret_cast<uintptr_t>(pvalue(v));
        if (ttisnumber(v)) return static_cast<uint32_t>(nvalue(v));
        return ttisboolean(v) ? uint64_t(bvalue(v)) : 0;
    }
    size_t Hash(uint64_t bits, int type) const
    {
        return size_t(((bits ^ uint64_t(type)) * 0x9E3779B97F4A7C15ull) >> 32) & m_mask;
    }
    void Place(const Slot& slot)
    {
        size_t i = Hash(slot.bits, slot.type);
        while (m_slots[i].number != 0) i = (i + 1) & m_mask;
        m_slots[i] = slot;
    }
    bool Grow()
    {
        const size_t capacity = std::max<size_t>(kFirstCapacity, m_capacity * 2);
        Slot* slots = static_cast<Slot*>(Sys::AllocZeroedPages(capacity * sizeof(Slot)));
        if (slots == nullptr) return false;
        Slot* old = m_slots;
        const size_t oldCapacity = m_capacity;
        m_slots = slots;
        m_capacity = capacity;
        m_mask = capacity - 1;
        for (size_t i = 0; i < oldCapacity; i++)
            if (old[i].number != 0) Place(old[i]);
        Sys::FreePages(old, oldCapacity * sizeof(Slot));
        return true;
    }
    static constexpr size_t kFirstCapacity = 1024;
    Slot* m_slots = nullptr;
    size_t m_capacity = 0;
    size_t m_mask = 0;
    size_t m_used = 0;
};

// The writer is handed the stream in blocks: most fields are four bytes, and a call for each
// costs more than the field.
constexpr size_t kWriteBlock = 16 * 1024;

// A key of a table's hash part with its place in the written order.
struct OrderedKey {
    TValue key;
    int32_t kind;    // numbers, booleans, strings, then the objects that hash by address
    uint64_t order;  // the value, the string's hash, or the object's creation rank
};

struct Writer {
    lua_State* L;
    lua_Writer write;
    void* ud;
    ReferenceMap refs;
    int32_t counter;
    bool root;
    int depth;
    // The keys of the tables being written, one range per nesting level.
    std::vector<OrderedKey> keys;
    // Creation rank of every collectable object, made when a table first has such a key.
    std::unordered_map<const GCObject*, uint64_t> ranks;
    size_t used;  // bytes waiting in block
    char block[kWriteBlock];
};

void Flush(Writer* w)
{
    if (w->used > 0) w->write(w->L, w->block, w->used, w->ud);
    w->used = 0;
}

[[gnu::noinline]] void WriteLarge(Writer* w, const void* p, size_t n)
{
    Flush(w);
    if (n >= kWriteBlock) {
        w->write(w->L, p, n, w->ud);
    } else {
        memcpy(w->block, p, n);
        w->used = n;
    }
}

[[gnu::always_inline]] inline void WriteBytes(Writer* w, const void* p, size_t n)
{
    if (n <= kWriteBlock - w->used) {
        memcpy(w->block + w->used, p, n);
        w->used += n;
    } else {
        WriteLarge(w, p, n);
    }
}

[[gnu::always_inline]] inline void WriteInt(Writer* w, int32_t v)
{
    uint8_t b[4];
    QAR::StoreLE32(b, static_cast<uint32_t>(v));
    WriteBytes(w, b, 4);
}

void WriteByte(Writer* w, int v)
{
    uint8_t b = static_cast<uint8_t>(v);
    WriteBytes(w, &b, 1);
}

void WriteString(Writer* w, const char* s, size_t len)
{
    if (len > size_t(INT32_MAX)) Fail(w->L, "String too long to persist");
    WriteInt(w, static_cast<int32_t>(len));
    WriteBytes(w, s, len);
}

// Debug strings travel up to their first zero byte; an absent one as the empty string.
void WriteDebugString(Writer* w, const TString* s)
{
    const char* text = s ? getstr(s) : "";
    WriteString(w, text, strlen(text));
}

void WriteTop(Writer* w);

// Pushes v, writes it and pops it.
void WriteValue(Writer* w, const TValue* v)
{
    Push(w->L, v);
    WriteTop(w);
    w->L->top--;
}

void WriteGC(Writer* w, GCObject* o, int tt)
{
    TValue v;
    setgcovalue(&v, o, tt);
    WriteValue(w, &v);
}

// The permanents table indexed by the value on top (metamethods honoured), pushed.
[[gnu::noinline]] void PushPermanent(lua_State* L)
{
    Ensure(L, 2);
    setobj2s(L, L->top, L->top - 1);  // key
    setobj2s(L, L->top + 1, L->base);  // permanents: stack index 1 of the running host frame
    L->top += 2;
    luaV_gettable(L, L->top - 1, L->top - 2, L->top - 2);
    L->top--;
}

// The special-persistence test of a table or full userdata on top. True when the object went
// out through its rebuild function; false when the caller writes the literal body (the flag 0 is
// already written).
[[gnu::noinline]] bool WriteSpecial(Writer* w, bool userdata)
{
    lua_State* L = w->L;
    const TValue* o = L->top - 1;
    Table* mt = userdata ? uvalue(o)->metatable : hvalue(o)->metatable;
    const TValue* how = mt ? luaH_getstr(mt, luaS_newliteral(L, "__persist")) : luaO_nilobject;
    if (ttisnil(how)) {
        if (userdata) Fail(L, "Type not literally persistable by default");
        WriteInt(w, 0);
        return false;
    }
    if (ttisboolean(how)) {
        if (!bvalue(how)) Fail(L, "Metatable forbade persistence");
        WriteInt(w, 0);
        return false;
    }
    if (!ttisfunction(how)) Fail(L, "__persist not nil, boolean, or function");
    Ensure(L, 2);
    setobj2s(L, L->top, how);
    setobj2s(L, L->top + 1, L->top - 1);
    L->top += 2;
    luaD_call(L, L->top - 2, 1);
    if (!ttisfunction(L->top - 1)) Fail(L, "__persist function did not return a function");
    WriteInt(w, 1);
    WriteTop(w);
    L->top--;
    return true;
}

// Tables, functions, userdata and threads hash by address, and a key's place in the hash part
// also follows the keys it collided with and the order they came in. The stream must not depend
// on where the allocator put things (two runs of one game save the same bytes), so a table's
// entries are written in an order of their own: the number keys ascending, then booleans,
// strings by hash and content, and objects in the order they were created. The collector keeps
// every object in one list, newest first, which no address enters; the reader takes entries in
// any order, and `pairs` inside the machine walks the table as before.
[[gnu::noinline]] void RankObjects(Writer* w)
{
    uint64_t n = 0;
    for (const GCObject* o = G(w->L)->rootgc; o != nullptr; o = o->next) n++;
    w->ranks.reserve(size_t(n));
    for (const GCObject* o = G(w->L)->rootgc; o != nullptr; o = o->next) w->ranks.emplace(o, n--);
}

OrderedKey OrderOf(Writer* w, const TValue* key)
{
    OrderedKey k{*key, 0, 0};
    if (ttisnumber(key)) {
        k.order = uint64_t(int64_t(nvalue(key)) - int64_t(INT32_MIN));
    } else if (ttisboolean(key)) {
        k.kind = 1;
        k.order = bvalue(key) ? 1 : 0;
    } else if (ttisstring(key)) {
        k.kind = 2;
        k.order = rawtsvalue(key)->hash;
    } else {
        k.kind = 3;
        if (w->ranks.empty()) RankObjects(w);
        auto it = w->ranks.find(gcvalue(key));
        if (it == w->ranks.end()) Fail(w->L, "Attempt to persist a key the collector does not hold");
        k.order = it->second;
    }
    return k;
}

bool KeyBefore(const OrderedKey& a, const OrderedKey& b)
{
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.order != b.order) return a.order < b.order;
    if (a.kind != 2) return false;
    const TString* x = rawtsvalue(&a.key);
    const TString* y = rawtsvalue(&b.key);
    int c = memcmp(getstr(x), getstr(y), std::min(x->len, y->len));
    return c < 0 || (c == 0 && x->len < y->len);
}

// Appends the keys of t's hash part to w->keys in the order they are written. Kept out of line:
// the writer recurses through WriteTable, and each level's native stack counts.
[[gnu::noinline]] void CollectKeys(Writer* w, Table* t)
{
    const size_t first = w->keys.size();
    for (int i = 0; i < sizenode(t); i++) {
        const Node* n = gnode(t, i);
        if (!ttisnil(gval(n))) w->keys.push_back(OrderOf(w, key2tval(n)));
    }
    std::sort(w->keys.begin() + ptrdiff_t(first), w->keys.end(), KeyBefore);
}

// Writes the entry of the key on top (and pops it) when the table still holds one: a rebuild
// function met on the way may have changed the table.
void WriteEntryOfTop(Writer* w, Table* t)
{
    lua_State* L = w->L;
    const TValue* value = luaH_get(t, L->top - 1);
    if (!ttisnil(value)) {
        Push(L, value);
        WriteValue(w, L->top - 2);
        WriteTop(w);
        L->top--;
    }
    L->top--;
}

void WriteTable(Writer* w)
{
    lua_State* L = w->L;
    if (WriteSpecial(w, false)) return;
    Table* t = hvalue(L->top - 1);
    TValue mt;
    if (t->metatable) {
        sethvalue(L, &mt, t->metatable);
    } else {
        setnilvalue(&mt);
    }
    WriteValue(w, &mt);
    // The keys are taken before anything is written: writing a value may run a rebuild function.
    // The pinned collector frees none of them meanwhile.
    const size_t first = w->keys.size();
    CollectKeys(w, t);
    const size_t end = w->keys.size();
    size_t next = first;
    // Number keys below the array part, the array part, then the rest.
    for (; next < end && w->keys[next].kind == 0 && nvalue(&w->keys[next].key) < 1; next++) {
        Push(L, &w->keys[next].key);
        WriteEntryOfTop(w, t);
    }
    for (int i = 0; i < t->sizearray; i++) {
        Ensure(L, 1);
        setnvalue(L->top, lua_Number(i + 1));
        L->top++;
        WriteEntryOfTop(w, t);
    }
    for (; next < end; next++) {
        Push(L, &w->keys[next].key);
        WriteEntryOfTop(w, t);
    }
    w->keys.resize(first);
    WriteInt(w, 0);
    WriteInt(w, 0);
}

[[gnu::noinline]] void WriteUserdata(Writer* w)
{
    lua_State* L = w->L;
    if (WriteSpecial(w, true)) return;
    Udata* u = uvalue(L->top - 1);
    if (u->len > size_t(INT32_MAX)) Fail(L, "Userdata too large to persist");
    WriteInt(w, static_cast<int32_t>(u->len));
    WriteBytes(w, udata_data(u), u->len);
    TValue mt;
    if (u->metatable) {
        sethvalue(L, &mt, u->metatable);
    } else {
        setnilvalue(&mt);
    }
    WriteValue(w, &mt);
}

[[gnu::noinline]] void WriteClosure(Writer* w)
{
    lua_State* L = w->L;
    Closure* cl = clvalue(L->top - 1);
    if (cl->c.isC) Fail(L, "Attempt to persist a C function");
    int nups = cl->l.nupvalues;
    WriteByte(w, nups);
    WriteGC(w, obj2gco(cl->l.p), LUA_TPROTO);
    for (int i = 0; i < nups; i++) {
        if (cl->l.upvals[i] == nullptr) Fail(L, "Attempt to persist an incomplete function");
        WriteGC(w, obj2gco(cl->l.upvals[i]), LUA_TUPVAL);
    }
    // The writing thread's globals travel as nil and become the reading thread's globals.
    Ensure(L, 2);
    sethvalue(L, L->top, cl->l.env);
    setobj2s(L, L->top + 1, gt(L));
    L->top += 2;
    bool globals = equalobj(L, L->top - 2, L->top - 1);
    L->top--;
    if (globals) setnilvalue(L->top - 1);
    WriteTop(w);
    L->top--;
    const Proto* p = cl->l.p;
    WriteDebugString(w, p->source);
    WriteInt(w, p->sizelineinfo);
    for (int i = 0; i < p->sizelineinfo; i++) WriteInt(w, p->lineinfo[i]);
    WriteInt(w, p->sizeupvalues);
    for (int i = 0; i < p->sizeupvalues; i++) WriteDebugString(w, p->upvalues[i]);
    WriteInt(w, p->sizelocvars);
    for (int i = 0; i < p->sizelocvars; i++) {
        WriteDebugString(w, p->locvars[i].varname);
        WriteInt(w, p->locvars[i].startpc);
        WriteInt(w, p->locvars[i].endpc);
    }
}

[[gnu::noinline]] void WriteProto(Writer* w)
{
    lua_State* L = w->L;
    Proto* p = gco2p(gcvalue(L->top - 1));
    WriteInt(w, p->sizek);
    for (int i = 0; i < p->sizek; i++) WriteValue(w, &p->k[i]);
    WriteInt(w, p->sizep);
    for (int i = 0; i < p->sizep; i++) WriteGC(w, obj2gco(p->p[i]), LUA_TPROTO);
    WriteInt(w, p->sizecode);
    uint8_t words[1024];
    for (int i = 0; i < p->sizecode;) {
        int n = std::min(p->sizecode - i, int(sizeof(words) / 4));
        for (int j = 0; j < n; j++) QAR::StoreLE32(words + 4 * j, p->code[i + j]);
        WriteBytes(w, words, size_t(n) * 4);
        i += n;
    }
    WriteByte(w, p->nups);
    WriteByte(w, p->numparams);
    WriteByte(w, p->is_vararg);
    WriteByte(w, p->maxstacksize);
}

int32_t Slot(const lua_State* L1, const TValue* p) { return static_cast<int32_t>(p - L1->stack); }

[[gnu::noinline]] void WriteThread(Writer* w)
{
    lua_State* L = w->L;
    lua_State* L1 = thvalue(L->top - 1);
    if (L1 == L) Fail(L, "Can't persist currently running thread");
    int32_t n = Slot(L1, L1->top);
    WriteInt(w, n);
    // A __persist function met on the way could run the thread; read its stack afresh each time.
    for (int32_t i = 0; i < n; i++) {
        if (L1->stack + i < L1->top) {
            WriteValue(w, L1->stack + i);
        } else {
            WriteInt(w, 0);
            WriteInt(w, 0);
        }
    }
    int32_t frames = static_cast<int32_t>(L1->ci - L1->base_ci) + 1;
    WriteInt(w, frames);
    for (CallInfo* ci = L1->base_ci; ci <= L1->ci; ci++) {
        int32_t pc = 0;
        if (ci != L1->base_ci && ttisfunction(ci->func) && !ci_func(ci)->c.isC) {
            const Proto* p = ci_func(ci)->l.p;
            const Instruction* saved = ci == L1->ci ? L1->savedpc : ci->savedpc;
            if (saved && saved >= p->code && saved < p->code + p->sizecode) pc = static_cast<int32_t>(saved - p->code);
        }
        WriteInt(w, Slot(L1, ci->base));
        WriteInt(w, Slot(L1, ci->func));
        WriteInt(w, Slot(L1, ci->top));
        WriteInt(w, ci->nresults);
        WriteInt(w, pc);
    }
    WriteByte(w, L1->status);
    WriteInt(w, Slot(L1, L1->base));
    WriteInt(w, Slot(L1, L1->top));
    // In slots rather than bytes, so that the stream does not depend on the size of a value.
    WriteInt(w, static_cast<int32_t>(L1->errfunc / ptrdiff_t(sizeof(TValue))));
    for (GCObject* o = L1->openupval; o != nullptr; o = o->next) {
        UpVal* uv = gco2uv(o);
        WriteGC(w, o, LUA_TUPVAL);
        WriteInt(w, Slot(L1, uv->v));
    }
    WriteInt(w, 0);
    WriteInt(w, 0);
}

// Writes the value on top of the stack (the caller pops it).
void WriteTop(Writer* w)
{
    lua_State* L = w->L;
    Nesting nest(L, w->depth, "Object graph nested too deeply to persist");
    Ensure(L, 2);
    if (ttisnil(L->top - 1)) {
        WriteInt(w, 0);
        WriteInt(w, 0);
        return;
    }
    // The root comes first, when nothing is numbered yet, and keeps the number 0.
    const int32_t ref = w->root ? 0 : w->refs.FindOrInsert(L->top - 1, w->counter + 1);
    if (ref > 0) {
        WriteInt(w, 0);
        WriteInt(w, ref);
        return;
    }
    if (ref < 0) Fail(L, "not enough memory");
    WriteInt(w, 1);
    if (w->root) {
        WriteInt(w, 0);
    } else {
        int32_t number = ++w->counter;
        WriteInt(w, number);
        // Prototypes and upvalue cells are not script values: no script can name them.
        if (ttype(L->top - 1) <= LAST_TAG) {
            PushPermanent(L);
            if (!ttisnil(L->top - 1)) {
                WriteInt(w, kKindPermanent);
                WriteTop(w);
                L->top--;
                return;
            }
            L->top--;
        }
    }
    w->root = false;
    const TValue* v = L->top - 1;
    int kind = ttype(v);
    if (kind == LUA_TLIGHTUSERDATA) Fail(L, "Attempt to persist a light userdata");
    WriteInt(w, kind);
    switch (kind) {
    case LUA_TBOOLEAN: WriteInt(w, bvalue(v) ? 1 : 0); break;
    case LUA_TNUMBER: WriteInt(w, nvalue(v)); break;
    case LUA_TSTRING: WriteString(w, svalue(v), tsvalue(v)->len); break;
    case LUA_TTABLE: WriteTable(w); break;
    case LUA_TFUNCTION: WriteClosure(w); break;
    case LUA_TUSERDATA: WriteUserdata(w); break;
    case LUA_TTHREAD: WriteThread(w); break;
    case LUA_TPROTO: WriteProto(w); break;
    case LUA_TUPVAL: WriteValue(w, gco2uv(gcvalue(v))->v); break;
    default: Fail(L, "Attempt to persist a value of unknown type");
    }
}

void PersistBody(lua_State* L, void* ud)
{
    Writer* w = static_cast<Writer*>(ud);
    Push(L, L->top - 1);  // the root
    WriteTop(w);
    L->top--;
    Flush(w);
}

// ---------------------------------------------------------------------------------------------
// Reading

// The reader's objects by number, outside the script heap like the writer's; the collector is
// pinned while a read runs, so these copies are all that must keep them. A stream numbers its
// objects 1, 2, 3...; other numbers (a damaged or hand-made stream) go to the sparse map.
class ObjectList {
public:
    ObjectList() = default;
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;
    ~ObjectList() { Sys::FreePages(m_dense, m_capacity * sizeof(TValue)); }

    // The object, or nil.
    const TValue* Find(int32_t number) const
    {
        if (number > 0 && size_t(number) <= m_count) return &m_dense[size_t(number) - 1];
        if (m_sparse.empty()) return luaO_nilobject;
        auto it = m_sparse.find(number);
        return it != m_sparse.end() ? &it->second : luaO_nilobject;
    }
    // Throws std::bad_alloc when no memory is left.
    void Add(int32_t number, const TValue* v)
    {
        if (number > 0 && size_t(number) == m_count + 1 && (m_sparse.empty() || !m_sparse.count(number))) {
            if (m_count == m_capacity) Grow();
            m_dense[m_count++] = *v;
        } else {
            m_sparse.emplace(number, *v);
        }
    }

private:
    // The dense list grows in place where the system can remap it: a large load neither copies
    // it nor faults in every page of every copy.
    void Grow()
    {
        const size_t capacity = std::max<size_t>(kFirstCapacity, m_capacity * 2);
        void* grown = Sys::ResizePages(m_dense, m_capacity * sizeof(TValue), capacity * sizeof(TValue));
        if (grown == nullptr) throw std::bad_alloc();
        m_dense = static_cast<TValue*>(grown);
        m_capacity = capacity;
    }
    static constexpr size_t kFirstCapacity = 4096;
    TValue* m_dense = nullptr;
    size_t m_count = 0;
    size_t m_capacity = 0;
    std::unordered_map<int32_t, TValue> m_sparse;
};

struct Reader {
    lua_State* L;
    ZIO z;
    Mbuffer scratch;
    ObjectList* refs;
    // The prototype of the closures that stand for upvalue cells in the reference table; it
    // is also the placeholder of closures whose prototype is still being read.
    Proto* holder;
    // The upvalue that closures share until their own cells are read.
    UpVal* nilCell;
    int depth;
};

enum class Expect { Value, Proto, Upval, UpvalOrNil };

[[noreturn, gnu::noinline]] void Corrupt(Reader* r, const char* what)
{
    lua_State* L = r->L;
    Ensure(L, 1);
    luaO_pushfstring(L, "Corrupt persisted data: %s", what);
    lua_error(L);
}

void ReadBlock(Reader* r, void* p, size_t n)
{
    if (luaZ_read(&r->z, p, n) != 0) Corrupt(r, "unexpected end");
}

[[gnu::always_inline]] inline int32_t ReadInt(Reader* r)
{
    uint8_t b[4];
    if (r->z.n >= 4) {  // most fields lie whole in the piece at hand
        memcpy(b, r->z.p, 4);
        r->z.p += 4;
        r->z.n -= 4;
    } else {
        ReadBlock(r, b, 4);
    }
    return static_cast<int32_t>(QAR::LoadLE32(b));
}

int ReadByte(Reader* r)
{
    uint8_t b;
    ReadBlock(r, &b, 1);
    return b;
}

int32_t ReadCount(Reader* r, int32_t low, int32_t high, const char* what)
{
    int32_t n = ReadInt(r);
    if (n < low || n > high) Corrupt(r, what);
    return n;
}

// n raw bytes into the scratch buffer, which grows only as the bytes arrive.
const char* ReadRaw(Reader* r, size_t n)
{
    if (n == 0) return "";
    size_t have = 0;
    while (have < n) {
        size_t want = std::min(n, have + std::max(have, kFirstPiece));
        char* buf = luaZ_openspace(r->L, &r->scratch, want);
        ReadBlock(r, buf + have, want - have);
        have = want;
    }
    return r->scratch.buffer;
}

[[gnu::noinline]] TString* ReadStringPushed(Reader* r)
{
    lua_State* L = r->L;
    int32_t len = ReadCount(r, 0, INT32_MAX, "bad string length");
    const char* s = ReadRaw(r, size_t(len));
    TString* ts = luaS_newlstr(L, s, size_t(len));
    Ensure(L, 1);
    setsvalue2s(L, L->top, ts);
    L->top++;
    return ts;
}

bool IsHolder(const Reader* r, const TValue* v)
{
    return ttisfunction(v) && !clvalue(v)->c.isC && clvalue(v)->l.p == r->holder;
}

[[gnu::noinline]] void Enter(Reader* r, int32_t number, const TValue* v)
{
    if (number == 0) return;  // the root
    if (!ttisnil(r->refs->Find(number))) Corrupt(r, "object number used twice");
    try {
        r->refs->Add(number, v);
    } catch (const std::bad_alloc&) {
        Fail(r->L, "not enough memory");
    }
}

void ReadValue(Reader* r, Expect expect);

// A placeholder prototype (one RETURN, two slots, empty source), pushed: what the collector and
// any stray call see until the real parts are installed.
Proto* PushPlaceholderProto(lua_State* L)
{
    Proto* f = luaF_newproto(L);
    Ensure(L, 1);
    setptvalue2s(L, L->top, f);
    L->top++;
    f->source = luaS_newliteral(L, "");
    f->code = luaM_newvector(L, 1, Instruction);
    f->code[0] = CreateABC(OpCode::RETURN, 0, 1, 0);
    f->sizecode = 1;
    f->maxstacksize = 2;
    return f;
}

// Calls the rebuild function read next, with no arguments; its result is the object.
void ReadRebuilt(Reader* r)
{
    lua_State* L = r->L;
    ReadValue(r, Expect::Value);
    luaD_call(L, L->top - 1, 1);
}

void ReadTable(Reader* r, int32_t number)
{
    lua_State* L = r->L;
    if (ReadInt(r) != 0) {
        ReadRebuilt(r);
        Enter(r, number, L->top - 1);
        return;
    }
    Table* t = luaH_new(L, 0, 0);
    Ensure(L, 1);
    sethvalue(L, L->top, t);
    L->top++;
    Enter(r, number, L->top - 1);
    ReadValue(r, Expect::Value);
    if (ttistable(L->top - 1)) {  // anything else is dropped
        t->metatable = hvalue(L->top - 1);
        luaC_objbarriert(L, t, t->metatable);
    }
    L->top--;
    for (;;) {
        ReadValue(r, Expect::Value);
        if (ttisnil(L->top - 1)) {
            L->top--;
            return;
        }
        ReadValue(r, Expect::Value);
        TValue* slot = luaH_set(L, t, L->top - 2);
        setobj2t(L, slot, L->top - 1);
        luaC_barriert(L, t, L->top - 1);
        L->top -= 2;
    }
}

[[gnu::noinline]] void ReadUserdata(Reader* r, int32_t number)
{
    lua_State* L = r->L;
    if (ReadInt(r) != 0) {
        ReadRebuilt(r);
        Enter(r, number, L->top - 1);
        return;
    }
    int32_t len = ReadCount(r, 0, INT32_MAX, "bad userdata length");
    const char* bytes = ReadRaw(r, size_t(len));
    Udata* u = luaS_newudata(L, size_t(len), hvalue(gt(L)));
    if (len > 0) memcpy(udata_data(u), bytes, size_t(len));
    Ensure(L, 1);
    setuvalue(L, L->top, u);
    L->top++;
    Enter(r, number, L->top - 1);
    ReadValue(r, Expect::Value);
    if (ttistable(L->top - 1)) {
        u->metatable = hvalue(L->top - 1);
        luaC_objbarrier(L, u, u->metatable);
    } else if (!ttisnil(L->top - 1)) {
        Corrupt(r, "userdata metatable is not a table");
    }
    L->top--;
}

bool SameStrings(TString* const* a, const TValue* b, int n)
{
    for (int i = 0; i < n; i++)
        if (a[i] != rawtsvalue(b + i)) return false;
    return true;
}

// The debug information of a closure record, installed into its prototype. A prototype shared
// by many closures receives the same information each time; then nothing is reallocated.
[[gnu::noinline]] void ReadDebugInfo(Reader* r, Proto* p)
{
    lua_State* L = r->L;
    ptrdiff_t first = savestack(L, L->top);
    TString* source = ReadStringPushed(r);
    int32_t nlines = ReadInt(r);
    if (nlines != 0 && nlines != p->sizecode) Corrupt(r, "bad line information");
    std::vector<int> lines(static_cast<size_t>(nlines));
    if (nlines > 0) {
        const char* raw = ReadRaw(r, size_t(nlines) * 4);
        for (int32_t i = 0; i < nlines; i++)
            lines[size_t(i)] = static_cast<int32_t>(QAR::LoadLE32(reinterpret_cast<const uint8_t*>(raw) + 4 * i));
    }
    int32_t nupnames = ReadCount(r, 0, p->nups, "bad upvalue names");
    for (int32_t i = 0; i < nupnames; i++) ReadStringPushed(r);
    int32_t nlocals = ReadCount(r, 0, kMaxLocVars, "bad local variables");
    std::vector<int> pcs(static_cast<size_t>(nlocals) * 2);
    for (int32_t i = 0; i < nlocals; i++) {
        ReadStringPushed(r);
        pcs[size_t(i) * 2] = ReadInt(r);
        pcs[size_t(i) * 2 + 1] = ReadInt(r);
    }
    // Everything read is on the stack: source, the upvalue names, the local names.
    const TValue* names = restorestack(L, first) + 1;
    if (p->source != source) {
        p->source = source;
        luaC_objbarrier(L, p, source);
    }
    if (p->sizelineinfo != nlines || (nlines > 0 && memcmp(p->lineinfo, lines.data(), size_t(nlines) * sizeof(int)) != 0)) {
        int* info = luaM_newvector(L, nlines, int);
        if (nlines > 0) memcpy(info, lines.data(), size_t(nlines) * sizeof(int));
        luaM_freearray(L, p->lineinfo, p->sizelineinfo, int);
        p->lineinfo = info;
        p->sizelineinfo = nlines;
    }
    if (p->sizeupvalues != nupnames || !SameStrings(p->upvalues, names, nupnames)) {
        TString** up = luaM_newvector(L, nupnames, TString*);
        names = restorestack(L, first) + 1;
        for (int32_t i = 0; i < nupnames; i++) up[i] = rawtsvalue(names + i);
        luaM_freearray(L, p->upvalues, p->sizeupvalues, TString*);
        p->upvalues = up;
        p->sizeupvalues = nupnames;
        for (int32_t i = 0; i < nupnames; i++) luaC_objbarrier(L, p, up[i]);
    }
    const TValue* locals = restorestack(L, first) + 1 + nupnames;
    bool same = p->sizelocvars == nlocals;
    for (int32_t i = 0; same && i < nlocals; i++) {
        const LocVar& lv = p->locvars[i];
        same = lv.varname == rawtsvalue(locals + i) && lv.startpc == pcs[size_t(i) * 2] && lv.endpc == pcs[size_t(i) * 2 + 1];
    }
    if (!same) {
        LocVar* vars = luaM_newvector(L, nlocals, LocVar);
        locals = restorestack(L, first) + 1 + nupnames;
        for (int32_t i = 0; i < nlocals; i++) {
            vars[i].varname = rawtsvalue(locals + i);
            vars[i].startpc = pcs[size_t(i) * 2];
            vars[i].endpc = pcs[size_t(i) * 2 + 1];
        }
        luaM_freearray(L, p->locvars, p->sizelocvars, LocVar);
        p->locvars = vars;
        p->sizelocvars = nlocals;
        for (int32_t i = 0; i < nlocals; i++) luaC_objbarrier(L, p, vars[i].varname);
    }
    L->top = restorestack(L, first);
}

[[gnu::noinline]] void ReadClosure(Reader* r, int32_t number)
{
    lua_State* L = r->L;
    int nups = ReadByte(r);
    // Until its parts arrive the closure runs nothing and shares one empty upvalue cell, so a
    // rebuild function that reaches it early finds a callable, collectable object.
    Closure* cl = luaF_newLclosure(L, nups, hvalue(gt(L)));
    cl->l.p = r->holder;
    for (int i = 0; i < nups; i++) cl->l.upvals[i] = r->nilCell;
    Ensure(L, 1);
    setclvalue(L, L->top, cl);
    L->top++;
    Enter(r, number, L->top - 1);
    ReadValue(r, Expect::Proto);
    Proto* p = gco2p(gcvalue(L->top - 1));
    if (p->nups != nups) Corrupt(r, "upvalue count does not match the prototype");
    cl->l.p = p;
    luaC_objbarrier(L, cl, p);
    L->top--;
    for (int i = 0; i < nups; i++) {
        ReadValue(r, Expect::Upval);
        UpVal* uv = clvalue(L->top - 1)->l.upvals[0];
        cl->l.upvals[i] = uv;
        luaC_objbarrier(L, cl, uv);
        L->top--;
    }
    ReadValue(r, Expect::Value);
    if (ttistable(L->top - 1)) {
        cl->l.env = hvalue(L->top - 1);
        luaC_objbarrier(L, cl, cl->l.env);
    } else if (!ttisnil(L->top - 1)) {
        Corrupt(r, "function environment is not a table");
    }
    L->top--;
    ReadDebugInfo(r, p);
}

// An upvalue cell, held in the reference table by a one-upvalue closure over the holder
// prototype. The cell is linked into the collector's list right behind its holder, which keeps
// it there while the holder lives: a thread that turns it into an open upvalue can then take it
// out of that list in constant time.
[[gnu::noinline]] void ReadUpval(Reader* r, int32_t number)
{
    lua_State* L = r->L;
    Closure* h = luaF_newLclosure(L, 1, hvalue(gt(L)));
    h->l.p = r->holder;
    h->l.upvals[0] = r->nilCell;
    Ensure(L, 1);
    setclvalue(L, L->top, h);
    L->top++;
    Enter(r, number, L->top - 1);
    UpVal* uv = luaM_new(L, UpVal);
    uv->tt = LUA_TUPVAL;
    uv->marked = luaC_white(G(L));
    uv->v = &uv->u.value;
    setnilvalue(uv->v);
    uv->next = obj2gco(h)->next;
    obj2gco(h)->next = obj2gco(uv);
    h->l.upvals[0] = uv;
    luaC_objbarrier(L, h, uv);
    ReadValue(r, Expect::Value);
    setobj(L, uv->v, L->top - 1);
    luaC_barrier(L, uv, L->top - 1);
    L->top--;
}

[[gnu::noinline]] void ReadProto(Reader* r, int32_t number)
{
    lua_State* L = r->L;
    Proto* p = PushPlaceholderProto(L);
    ptrdiff_t first = savestack(L, L->top);
    // Constants and nested prototypes gather on the stack, so that the collector sees them
    // and a count that lies allocates nothing before the values are really there.
    int32_t nk = ReadCount(r, 0, kMaxConstants, "bad constant count");
    for (int32_t i = 0; i < nk; i++) {
        ReadValue(r, Expect::Value);
        int t = ttype(L->top - 1);
        if (t != LUA_TNIL && t != LUA_TBOOLEAN && t != LUA_TNUMBER && t != LUA_TSTRING) Corrupt(r, "bad constant");
    }
    int32_t np = ReadCount(r, 0, kMaxNested, "bad prototype count");
    for (int32_t i = 0; i < np; i++) ReadValue(r, Expect::Proto);
    int32_t ncode = ReadCount(r, 1, kMaxCode, "bad code size");
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(ReadRaw(r, size_t(ncode) * 4));
    Instruction* code = luaM_newvector(L, ncode, Instruction);
    for (int32_t i = 0; i < ncode; i++) code[i] = QAR::LoadLE32(raw + 4 * i);
    luaM_freearray(L, p->code, p->sizecode, Instruction);
    p->code = code;
    p->sizecode = ncode;
    uint8_t bytes[4];
    ReadBlock(r, bytes, 4);
    p->nups = bytes[0];
    p->numparams = bytes[1];
    p->is_vararg = bytes[2];
    p->maxstacksize = bytes[3];
    // Each array belongs to the prototype as soon as it is filled, so a failed allocation
    // leaves nothing behind.
    TValue* k = luaM_newvector(L, nk, TValue);
    const TValue* values = restorestack(L, first);
    for (int32_t i = 0; i < nk; i++) setobj(L, &k[i], values + i);
    p->k = k;
    p->sizek = nk;
    Proto** nested = luaM_newvector(L, np, Proto*);
    values = restorestack(L, first) + nk;
    for (int32_t i = 0; i < np; i++) nested[i] = gco2p(gcvalue(values + i));
    p->p = nested;
    p->sizep = np;
    for (int32_t i = 0; i < nk; i++) luaC_barrier(L, p, &k[i]);
    for (int32_t i = 0; i < np; i++) luaC_objbarrier(L, p, nested[i]);
    L->top = restorestack(L, first);
    if (!luaG_checkcode(p)) Corrupt(r, "bad code");
    Enter(r, number, L->top - 1);
}

// ---- threads ----

struct FrameRecord {
    int32_t base, func, top, nresults, pc;
};

struct OpenRecord {
    Closure* holder;
    int32_t slot;
};

struct ThreadRecord {
    int32_t n;  // saved stack values
    std::vector<FrameRecord> frames;
    int status, base, top, errfunc;
    std::vector<OpenRecord> open;
};

// A thread can be rebuilt only when everything it points at lies inside what was read. A
// suspended coroutine will run again, so its frames must also form the chain of calls that
// the interpreter left: script frames that each called the next one. A thread that cannot be
// resumed (dead, or running another coroutine when it was written) only needs to be safe to
// inspect and collect. Returns the stack size the thread needs, or 0 when it is unsound.
int32_t CheckThread(const Reader* r, const ThreadRecord& t, const TValue* values)
{
    const int32_t n = t.n;
    const int32_t m = static_cast<int32_t>(t.frames.size());
    const bool suspended = t.status == LUA_YIELD;
    if (t.status != 0 && (t.status < LUA_YIELD || t.status > LUA_ERRERR)) return 0;
    if (t.top != n || t.base < 1 || t.base > t.top) return 0;
    if (t.errfunc != 0 && (t.errfunc < 1 || t.errfunc >= n)) return 0;
    const FrameRecord& bottom = t.frames[0];
    if (bottom.func != 0 || bottom.base != 1 || bottom.top < bottom.base || bottom.top > kMaxThreadStack) return 0;
    int32_t needed = std::max(n, bottom.top);
    for (int32_t i = 1; i < m; i++) {
        const FrameRecord& prev = t.frames[size_t(i) - 1];
        const FrameRecord& f = t.frames[size_t(i)];
        if (f.func < prev.base || f.func >= n || f.base <= f.func || f.top < f.base || f.top > kMaxThreadStack) return 0;
        needed = std::max(needed, f.top);
        const TValue* fn = values + f.func;
        if (!ttisfunction(fn)) return 0;
        const Closure* cl = clvalue(fn);
        if (!cl->c.isC) {
            const Proto* p = cl->l.p;
            if (p == r->holder || f.pc < 0 || f.pc >= p->sizecode) return 0;
        }
        if (!suspended) continue;
        if (f.nresults < LUA_MULTRET || (f.nresults > 0 && f.func + f.nresults > prev.top)) return 0;
        if (!cl->c.isC) {
            const Proto* p = cl->l.p;
            if (p->is_vararg ? f.base < f.func + 1 + p->numparams : f.base != f.func + 1) return 0;
            if (f.top != f.base + p->maxstacksize) return 0;
        } else if (i < m - 1) {
            return 0;  // below the current frame only script functions wait for results
        }
        if (i < m - 1) {
            // It called the next frame: the instruction before its position is that call.
            if (cl->c.isC || f.pc < 1) return 0;
            Instruction call = cl->l.p->code[f.pc - 1];
            OpCode op = GetOpCode(call);
            const FrameRecord& next = t.frames[size_t(i) + 1];
            if (op != OpCode::CALL && op != OpCode::TAILCALL) return 0;
            if (next.func != f.base + GetArgA(call)) return 0;
            if (next.nresults != (op == OpCode::CALL ? GetArgC(call) - 1 : LUA_MULTRET)) return 0;
        }
    }
    if (suspended) {
        const FrameRecord& current = t.frames[size_t(m) - 1];
        if (m < 2 || t.base < current.base || t.top > current.top) return 0;
    }
    // Open upvalues: below the top, highest slot first, each a cell not opened before.
    int32_t last = n;
    std::vector<const UpVal*> cells;
    for (const OpenRecord& o : t.open) {
        if (o.slot < 0 || o.slot >= last) return 0;
        last = o.slot;
        UpVal* uv = o.holder->l.upvals[0];
        if (uv->v != &uv->u.value || obj2gco(o.holder)->next != obj2gco(uv)) return 0;
        cells.push_back(uv);
    }
    std::sort(cells.begin(), cells.end());
    if (std::adjacent_find(cells.begin(), cells.end()) != cells.end()) return 0;
    return needed;
}

void InstallThread(lua_State* L, lua_State* L1, const ThreadRecord& t, ptrdiff_t valuesAt, int32_t needed)
{
    const int32_t m = static_cast<int32_t>(t.frames.size());
    // New stack and frame arrays, allocated on the reading thread (a memory error is raised
    // where a recovery point waits) and swapped in one at a time, so that the thread stays a
    // sound fresh thread until its contents are filled in below, where nothing raises.
    int stackSize = std::max(needed, int32_t(BASIC_STACK_SIZE)) + LUA_MINSTACK;
    int realSize = stackSize + 1 + EXTRA_STACK;
    TValue* stack = luaM_newvector(L, realSize, TValue);
    for (int i = 0; i < realSize; i++) setnilvalue(stack + i);
    luaM_freearray(L, L1->stack, L1->stacksize, TValue);
    L1->stack = stack;
    L1->stacksize = realSize;
    L1->stack_last = stack + stackSize;
    L1->top = L1->base = stack + 1;
    L1->base_ci->func = stack;
    L1->base_ci->base = stack + 1;
    L1->base_ci->top = stack + 1 + LUA_MINSTACK;
    int ciSize = std::max(int(BASIC_CI_SIZE), std::min(2 * m, int(LUAI_MAXCALLS)));
    if (ciSize > L1->size_ci) {
        CallInfo* cis = luaM_newvector(L, ciSize, CallInfo);
        cis[0] = L1->base_ci[0];
        luaM_freearray(L, L1->base_ci, L1->size_ci, CallInfo);
        L1->base_ci = L1->ci = cis;
        L1->size_ci = ciSize;
        L1->end_ci = cis + ciSize - 1;
    }
    const TValue* values = restorestack(L, valuesAt);
    for (int32_t i = 0; i < t.n; i++) setobj(L, L1->stack + i, values + i);
    for (int32_t i = 0; i < m; i++) {
        const FrameRecord& f = t.frames[size_t(i)];
        CallInfo* ci = L1->base_ci + i;
        ci->base = L1->stack + f.base;
        ci->func = L1->stack + f.func;
        ci->top = L1->stack + f.top;
        ci->nresults = f.nresults;
        ci->tailcalls = 0;
        ci->savedpc = nullptr;
        if (i > 0 && !ci_func(ci)->c.isC) ci->savedpc = ci_func(ci)->l.p->code + f.pc;
    }
    L1->ci = L1->base_ci + (m - 1);
    L1->savedpc = L1->ci->savedpc;
    if (L1->savedpc == nullptr && m >= 2) L1->savedpc = (L1->ci - 1)->savedpc;
    L1->status = cast_byte(t.status);
    L1->base = L1->stack + t.base;
    L1->top = L1->stack + t.top;
    L1->errfunc = ptrdiff_t(t.errfunc) * ptrdiff_t(sizeof(TValue));
    // Each cell leaves the collector's list of free-standing objects (it sits right behind its
    // holder) and joins the thread's list of open upvalues and the global one.
    global_State* g = G(L);
    GCObject** tail = &L1->openupval;
    for (const OpenRecord& o : t.open) {
        Closure* h = o.holder;
        UpVal* uv = h->l.upvals[0];
        obj2gco(h)->next = uv->next;
        if (g->sweepgc == &uv->next) g->sweepgc = &obj2gco(h)->next;
        uv->next = nullptr;
        *tail = obj2gco(uv);
        tail = &uv->next;
        uv->v = L1->stack + o.slot;
        uv->u.l.prev = &g->uvhead;
        uv->u.l.next = g->uvhead.u.l.next;
        uv->u.l.next->u.l.prev = uv;
        g->uvhead.u.l.next = uv;
        // Open cells are never black: the collector re-marks the values of gray ones.
        resetbit(uv->marked, BLACKBIT);
    }
}

[[gnu::noinline]] void ReadThread(Reader* r, int32_t number)
{
    lua_State* L = r->L;
    Ensure(L, 1);
    lua_State* L1 = luaE_newthread(L);
    setthvalue(L, L->top, L1);
    L->top++;
    Enter(r, number, L->top - 1);
    ptrdiff_t threadAt = savestack(L, L->top - 1);
    ThreadRecord t;
    t.n = ReadCount(r, 1, kMaxThreadStack, "bad thread stack size");
    ptrdiff_t valuesAt = savestack(L, L->top);
    for (int32_t i = 0; i < t.n; i++) ReadValue(r, Expect::Value);
    int32_t m = ReadCount(r, 1, LUAI_MAXCALLS, "bad frame count");
    for (int32_t i = 0; i < m; i++) {
        FrameRecord f;
        f.base = ReadInt(r);
        f.func = ReadInt(r);
        f.top = ReadInt(r);
        f.nresults = ReadInt(r);
        f.pc = ReadInt(r);
        t.frames.push_back(f);
    }
    t.status = ReadByte(r);
    t.base = ReadInt(r);
    t.top = ReadInt(r);
    t.errfunc = ReadInt(r);
    for (;;) {
        ReadValue(r, Expect::UpvalOrNil);  // the holders stay on the stack
        if (ttisnil(L->top - 1)) {
            L->top--;
            break;
        }
        if (int32_t(t.open.size()) >= t.n) Corrupt(r, "too many open upvalues");
        t.open.push_back(OpenRecord{clvalue(L->top - 1), ReadInt(r)});
    }
    int32_t needed = CheckThread(r, t, restorestack(L, valuesAt));
    if (needed == 0) Corrupt(r, "inconsistent thread");
    InstallThread(L, L1, t, valuesAt, needed);
    L->top = restorestack(L, threadAt) + 1;
}

[[gnu::noinline]] void ReadPermanent(Reader* r)
{
    lua_State* L = r->L;
    ReadValue(r, Expect::Value);  // the key
    Ensure(L, 1);
    setobj2s(L, L->top, L->base);  // permanents: stack index 1 of the running host frame
    L->top++;
    luaV_gettable(L, L->top - 1, L->top - 2, L->top - 2);
    L->top--;
}

// Reads one value and pushes it.
void ReadValue(Reader* r, Expect expect)
{
    lua_State* L = r->L;
    Nesting nest(L, r->depth, "Corrupt persisted data: nested too deeply");
    luaC_checkGC(L);
    Ensure(L, 3);
    int32_t flag = ReadInt(r);
    int32_t number = ReadInt(r);
    if (flag == 0) {
        if (number == 0) {
            setnilvalue(L->top);
        } else {
            setobj2s(L, L->top, r->refs->Find(number));  // nil when absent
        }
        L->top++;
    } else {
        int32_t kind = ReadInt(r);
        switch (kind) {
        case LUA_TBOOLEAN:
            setbvalue(L->top, ReadInt(r) != 0);
            L->top++;
            Enter(r, number, L->top - 1);
            break;
        case LUA_TLIGHTUSERDATA:
            // An address from a file must never become a live pointer.
            Corrupt(r, "light userdata outside the permanents");
        case LUA_TNUMBER:
            setnvalue(L->top, ReadInt(r));
            L->top++;
            Enter(r, number, L->top - 1);
            break;
        case LUA_TSTRING:
            ReadStringPushed(r);
            Enter(r, number, L->top - 1);
            break;
        case LUA_TTABLE: ReadTable(r, number); break;
        case LUA_TFUNCTION: ReadClosure(r, number); break;
        case LUA_TUSERDATA: ReadUserdata(r, number); break;
        case LUA_TTHREAD: ReadThread(r, number); break;
        case LUA_TPROTO: ReadProto(r, number); break;
        case LUA_TUPVAL: ReadUpval(r, number); break;
        case kKindPermanent:
            ReadPermanent(r);
            Enter(r, number, L->top - 1);
            break;
        default: Corrupt(r, "unknown kind");
        }
    }
    const TValue* v = L->top - 1;
    switch (expect) {
    case Expect::Value:
        if (ttype(v) > LAST_TAG || IsHolder(r, v)) Corrupt(r, "internal object used as a value");
        break;
    case Expect::Proto:
        if (ttype(v) != LUA_TPROTO) Corrupt(r, "expected a prototype");
        break;
    case Expect::Upval:
        if (!IsHolder(r, v)) Corrupt(r, "expected an upvalue");
        break;
    case Expect::UpvalOrNil:
        if (!ttisnil(v) && !IsHolder(r, v)) Corrupt(r, "expected an upvalue");
        break;
    }
}

void UnpersistBody(lua_State* L, void* ud)
{
    Reader* r = static_cast<Reader*>(ud);
    r->holder = PushPlaceholderProto(L);
    Closure* nilHolder = luaF_newLclosure(L, 1, hvalue(gt(L)));
    nilHolder->l.p = r->holder;
    Ensure(L, 1);
    setclvalue(L, L->top, nilHolder);
    L->top++;
    r->nilCell = luaF_newupval(L);
    nilHolder->l.upvals[0] = r->nilCell;
    ReadValue(r, Expect::Value);
    setobj2s(L, L->top - 3, L->top - 1);  // the root replaces the two anchors
    L->top -= 2;
}

// Reads with the permanents table alone on the stack. On success leaves (permanents, root) and
// the count of bytes the reader handed out beyond the stream's end in *unread; on failure
// (permanents, error) and returns the status. The collector runs again and the reference table
// is empty afterwards in both cases.
int UnpersistProtected(lua_State* L, lua_Reader reader, void* ud, size_t* unread)
{
    if (lua_gettop(L) != 1 || !lua_istable(L, 1)) Fail(L, "unpersist needs the permanents table alone on the stack");
    Reader r{};
    r.L = L;
    ObjectList refs;
    r.refs = &refs;
    lua_pushnil(L);  // where the reference table stood: the body's stack layout stays
    luaZ_init(L, &r.z, reader, ud);
    luaZ_initbuffer(L, &r.scratch);
    int status;
    {
        CollectorPin pin(L);
        status = luaD_pcall(L, UnpersistBody, &r, savestack(L, L->top), L->errfunc);
    }
    *unread = r.z.n;
    luaZ_freebuffer(L, &r.scratch);
    lua_remove(L, 2);
    return status;
}

// ---------------------------------------------------------------------------------------------
// The library

// The stream of `persist`, in memory from the state's allocator; freed on every way out.
struct Buffer {
    lua_State* L;
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    explicit Buffer(lua_State* l) : L(l) {}
    ~Buffer()
    {
        if (data) luaM_freemem(L, data, capacity);
    }
};

int BufferWriter(lua_State* L, const void* p, size_t n, void* ud)
{
    Buffer* b = static_cast<Buffer*>(ud);
    if (n > MAX_SIZET - b->size) luaM_toobig(L);
    if (b->size + n > b->capacity) {
        size_t grown = b->capacity > MAX_SIZET / 2 ? MAX_SIZET : std::max<size_t>(b->capacity * 2, 256);
        size_t capacity = std::max(grown, b->size + n);
        b->data = static_cast<char*>(luaM_realloc_(L, b->data, b->capacity, capacity));
        b->capacity = capacity;
    }
    memcpy(b->data + b->size, p, n);
    b->size += n;
    return 0;
}

struct StringInput {
    const char* data;
    size_t size;
};

const char* ReadWholeString(lua_State*, void* ud, size_t* size)
{
    StringInput* in = static_cast<StringInput*>(ud);
    if (in->size == 0) return nullptr;
    *size = in->size;
    in->size = 0;
    return in->data;
}

int l_persist(lua_State* L)
{
    lua_settop(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    Buffer b(L);
    pluto_persist(L, BufferWriter, &b);
    lua_pushlstring(L, b.data ? b.data : "", b.size);
    return 1;
}

int l_unpersist(lua_State* L)
{
    lua_settop(L, 2);
    StringInput in;
    in.data = luaL_checklstring(L, 2, &in.size);
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushvalue(L, 2);
    lua_setfield(L, LUA_REGISTRYINDEX, kBufferKey);
    lua_settop(L, 1);
    size_t unread = 0;
    int status = UnpersistProtected(L, ReadWholeString, &in, &unread);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kBufferKey);
    if (status != 0) luaD_throw(L, status);
    return 1;
}

int l_getparams(lua_State* L)
{
    if (lua_gettop(L) == 0 || !isLfunction(L->top - 1)) return 0;
    const Proto* p = clvalue(L->top - 1)->l.p;
    lua_createtable(L, p->sizelocvars, 0);
    for (int i = 0; i < p->sizelocvars; i++) {
        const TString* name = p->locvars[i].varname;
        lua_pushstring(L, name ? getstr(name) : "");
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushnumber(L, p->numparams);
    return 2;
}

const luaL_Reg kPlutoLib[] = {
    {"persist", l_persist},
    {"unpersist", l_unpersist},
    {"getparams", l_getparams},
    {nullptr, nullptr},
};

}  // namespace

void pluto_persist(lua_State* L, lua_Writer writer, void* ud)
{
    if (lua_gettop(L) != 2 || !lua_istable(L, 1)) Fail(L, "persist needs the permanents table and the root on the stack");
    int status;
    {
        // The writer's numbering goes before an error leaves: the throw does not unwind.
        Writer w{};
        w.L = L;
        w.write = writer;
        w.ud = ud;
        w.root = true;
        CollectorPin pin(L);
        status = luaD_pcall(L, PersistBody, &w, savestack(L, L->top), L->errfunc);
    }
    if (status != 0) luaD_throw(L, status);
}

size_t pluto_unpersist(lua_State* L, lua_Reader reader, void* ud)
{
    size_t unread = 0;
    int status = UnpersistProtected(L, reader, ud, &unread);
    if (status != 0) luaD_throw(L, status);
    return unread;
}

int luaopen_pluto(lua_State* L)
{
    luaL_register(L, "pluto", kPlutoLib);
    return 1;
}
