// Parser of the script compiler: reads the tokens of one source chunk and drives the code
// generator in a single pass, producing the chunk's function prototype.
#pragma once

#include "llex.h"
#include "lobject.h"
#include "lzio.h"

// Kinds of expression descriptors.
enum expkind {
    VVOID,       // no value (empty expression list)
    VNIL,
    VTRUE,
    VFALSE,
    VK,          // info = constant index
    VKNUM,       // nval = numeral value
    VLOCAL,      // info = local register
    VUPVAL,      // info = upvalue index
    VGLOBAL,     // info = constant index of the name
    VINDEXED,    // info = table register, aux = key operand (RK)
    VJMP,        // info = pc of a comparison's jump
    VRELOCABLE,  // info = pc of an instruction whose target register is still open
    VNONRELOC,   // info = fixed register holding the value
    VCALL,       // info = pc of the call
    VVARARG      // info = pc of the vararg instruction
};

struct expdesc {
    expkind k;
    union {
        struct {
            int info;
            int aux;
        } s;
        lua_Number nval;
    } u;
    int t;  // jumps taken when the expression is true
    int f;  // jumps taken when the expression is false
};

struct upvaldesc {
    lu_byte k;     // VLOCAL: a local of the enclosing function; VUPVAL: one of its upvalues
    lu_byte info;  // register or upvalue index in the enclosing function
};

struct BlockCnt;

// State of one function being compiled.
struct FuncState {
    Proto* f;
    Table* h;            // constant value -> index in f->k (names anchored with true)
    FuncState* prev;     // enclosing function
    LexState* ls;
    lua_State* L;
    BlockCnt* bl;        // innermost open block
    int pc;              // instructions emitted
    int lasttarget;      // pc of the last jump target
    int jpc;             // jumps pending to the next instruction
    int freereg;         // first free register
    int nk;              // constants in f->k
    int np;              // nested prototypes in f->p
    short nlocvars;      // debug records in f->locvars
    lu_byte nactvar;     // active locals
    upvaldesc upvalues[LUAI_MAXUPVALUES];
    unsigned short actvar[LUAI_MAXVARS];  // active locals -> index in f->locvars
};

// Compiles a source chunk; raises a syntax error (status LUA_ERRSYNTAX) on any defect.
Proto* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, const char* name);
