// Chunk writer: every element goes to the writer in a call of its own through a small scratch
// copy; once the writer fails no further calls are made.
#include "ldump.h"

#include "lobject.h"
#include "lstate.h"

namespace {

// Turns a function prototype into a chunk by a depth-first walk: luaU_dump emits the header and
// calls DumpFunction, which writes a function's own fields, then its constants and nested
// functions, and last its debug data. One DumpState, local to luaU_dump, is passed down by pointer
// and carries the writer, its user data, the strip flag and the status. Counts go out ahead of
// their items, so the order of the calls is the format itself and a reader has to follow the same
// order.
struct DumpState {
    lua_State* L;
    lua_Writer writer;
    void* data;
    int strip;
    int status;
};

void DumpBlock(const void* b, size_t size, DumpState* D)
{
    // The first nonzero result of the writer sticks in status; the walk still runs to its end, but
    // this test turns the rest of it into no-ops.
    if (D->status == 0) D->status = (*D->writer)(D->L, b, size, D->data);
}

void DumpByte(int y, DumpState* D)
{
    unsigned char x = static_cast<unsigned char>(y);
    DumpBlock(&x, 1, D);
}

void DumpWord(uint32_t x, DumpState* D)
{
    unsigned char b[4] = {static_cast<unsigned char>(x), static_cast<unsigned char>(x >> 8),
                          static_cast<unsigned char>(x >> 16), static_cast<unsigned char>(x >> 24)};
    DumpBlock(b, 4, D);
}

void DumpInt(int x, DumpState* D) { DumpWord(static_cast<uint32_t>(x), D); }

void DumpString(const TString* s, DumpState* D)
{
    // Size 0 stands for no string and can't be confused with an empty one, which has size 1 for
    // its zero byte. A string of length 3 goes out as the word 4 and four bytes.
    if (s == nullptr) {
        DumpWord(0, D);
        return;
    }
    size_t size = s->len + 1;  // the terminating zero is written too
    DumpWord(static_cast<uint32_t>(size), D);
    DumpBlock(getstr(s), size, D);
}

void DumpFunction(const Proto* f, const TString* p, DumpState* D);

void DumpConstants(const Proto* f, DumpState* D)
{
    DumpInt(f->sizek, D);
    for (int i = 0; i < f->sizek; i++) {
        const TValue* o = &f->k[i];
        DumpByte(ttype(o), D);
        switch (ttype(o)) {
        case LUA_TNIL:
            break;
        case LUA_TBOOLEAN:
            DumpByte(bvalue(o), D);
            break;
        case LUA_TNUMBER:
            DumpWord(static_cast<uint32_t>(nvalue(o)), D);
            break;
        case LUA_TSTRING:
            DumpString(rawtsvalue(o), D);
            break;
        default:
            lua_assert(0);  // the compiler makes no other constants
            break;
        }
    }
    DumpInt(f->sizep, D);
    for (int i = 0; i < f->sizep; i++) DumpFunction(f->p[i], f->source, D);
}

void DumpDebug(const Proto* f, DumpState* D)
{
    // Stripping writes zero counts instead of leaving the sections out, so the layout is the same
    // either way.
    int n = D->strip ? 0 : f->sizelineinfo;
    DumpInt(n, D);
    for (int i = 0; i < n; i++) DumpInt(f->lineinfo[i], D);
    n = D->strip ? 0 : f->sizelocvars;
    DumpInt(n, D);
    for (int i = 0; i < n; i++) {
        DumpString(f->locvars[i].varname, D);
        DumpInt(f->locvars[i].startpc, D);
        DumpInt(f->locvars[i].endpc, D);
    }
    n = D->strip ? 0 : f->sizeupvalues;
    DumpInt(n, D);
    for (int i = 0; i < n; i++) DumpString(f->upvalues[i], D);
}

void DumpFunction(const Proto* f, const TString* p, DumpState* D)
{
    // The source is written once, by the outermost function that has it.
    DumpString((f->source == p || D->strip) ? nullptr : f->source, D);
    DumpInt(f->linedefined, D);
    DumpInt(f->lastlinedefined, D);
    DumpByte(f->nups, D);
    DumpByte(f->numparams, D);
    DumpByte(f->is_vararg, D);
    DumpByte(f->maxstacksize, D);
    DumpInt(f->sizecode, D);
    for (int i = 0; i < f->sizecode; i++) DumpWord(f->code[i], D);
    DumpConstants(f, D);
    DumpDebug(f, D);
}

}  // namespace

int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip)
{
    DumpState D;
    D.L = L;
    D.writer = w;
    D.data = data;
    D.strip = strip;
    D.status = 0;
    char h[LUAC_HEADERSIZE];
    luaU_header(h);
    DumpBlock(h, LUAC_HEADERSIZE, &D);
    // With no parent source to compare with, the outermost source is written unless strip is set.
    DumpFunction(f, nullptr, &D);
    return D.status;
}
