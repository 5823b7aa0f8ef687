// Code generator: emission, registers, constants, jump lists, conditions and operators.
#include "lcode.h"

#include "lgc.h"
#include "lmem.h"
#include "lstate.h"
#include "ltable.h"


namespace {

// Turns expression descriptors into register-machine instructions, delaying each choice of
// register or constant until the operand's use is known. Operands go through luaK_infix before the
// right side is parsed and luaK_posfix after it; the discharge and exp2 functions then settle them
// into registers or constants. Emission ends in luaK_code, which first patches the jumps waiting
// in fs->jpc to the instruction about to be written. Registers form a stack: fs->freereg is its
// top, and temporaries must be freed in reverse order of reservation. Unresolved jumps form lists
// threaded through their own offset fields, held in an expression's t (exit when true) and f (exit
// when false).
bool HasJumps(const expdesc* e) { return e->t != e->f; }

// A numeral written in the source, not yet used in a condition: the only operands folded.
bool IsNumeral(const expdesc* e) { return e->k == VKNUM && e->t == NO_JUMP && e->f == NO_JUMP; }

// Follows one link of a jump list. Offsets are relative to the instruction after the jump: a jump
// at 10 with offset 4 leads to 15. An offset of -1 would mean the jump itself, which is why that
// value can serve as the end marker.
int GetJump(FuncState* fs, int pc)
{
    int offset = GetArgSBx(fs->f->code[pc]);
    return offset == NO_JUMP ? NO_JUMP : pc + 1 + offset;  // NO_JUMP also ends a list
}

// Writes either a final target or the link to the next list element, since both use the same
// field. From pc 10 to dest 15 the stored offset is 4; a backward jump from 10 to 3 stores -8.
void FixJump(FuncState* fs, int pc, int dest)
{
    int offset = dest - (pc + 1);
    if (std::abs(offset) > kMaxArgSBx) luaX_syntaxerror(fs->ls, "control structure too long");
    SetArgSBx(fs->f->code[pc], offset);
}

// The instruction deciding a jump: the test before it, or the jump itself.
Instruction* GetJumpControl(FuncState* fs, int pc)
{
    // The test and its jump must stay adjacent: callers change the condition through the returned
    // pointer. The pointer refers into the code array, so it must not be kept across an emission
    // that can grow that array.
    Instruction* pi = &fs->f->code[pc];
    if (pc >= 1 && OpIsTest(GetOpCode(*(pi - 1)))) return pi - 1;
    return pi;
}

// True when some jump of the list cannot deliver the value itself (it is not a TESTSET).
bool NeedValue(FuncState* fs, int list)
{
    for (; list != NO_JUMP; list = GetJump(fs, list)) {
        if (GetOpCode(*GetJumpControl(fs, list)) != OpCode::TESTSET) return true;
    }
    return false;
}

// Gives a TESTSET its destination register, or turns it into a plain TEST when no value is
// wanted (or the value already sits in its source). False when the jump is not a TESTSET.
bool PatchTestReg(FuncState* fs, int node, int reg)
{
    Instruction* i = GetJumpControl(fs, node);
    if (GetOpCode(*i) != OpCode::TESTSET) return false;
    if (reg != kNoReg && reg != GetArgB(*i)) SetArgA(*i, reg);
    else *i = CreateABC(OpCode::TEST, GetArgB(*i), 0, GetArgC(*i));
    return true;
}

// Used where the tested value itself is not wanted, so each TESTSET in the list becomes a TEST and
// no longer writes a register.
void RemoveValues(FuncState* fs, int list)
{
    for (; list != NO_JUMP; list = GetJump(fs, list)) PatchTestReg(fs, list, kNoReg);
}

// Resolves a whole list with two destinations: jumps whose TESTSET stores the value into reg go to
// vtarget, the others to dtarget, where the value still has to be produced.
void PatchListAux(FuncState* fs, int list, int vtarget, int reg, int dtarget)
{
    while (list != NO_JUMP) {
        // The link must be read before FixJump overwrites the same field with the final offset.
        int next = GetJump(fs, list);
        if (PatchTestReg(fs, list, reg)) FixJump(fs, list, vtarget);
        else FixJump(fs, list, dtarget);
        list = next;
    }
}

// Called by luaK_code before it writes, while fs->pc is still the index of the coming instruction.
// The jumps land exactly on it, and with kNoReg their tests keep no value.
void DischargeJpc(FuncState* fs)
{
    PatchListAux(fs, fs->jpc, fs->pc, kNoReg, fs->pc);
    fs->jpc = NO_JUMP;
}

// Emits a test followed directly by its jump and returns the jump's pc. The test skips the next
// instruction when its outcome differs from the wanted condition, so the jump is taken when they
// agree.
int CondJump(FuncState* fs, OpCode op, int a, int b, int c)
{
    luaK_codeABC(fs, op, a, b, c);
    return luaK_jump(fs);
}

void FreeReg(FuncState* fs, int reg)
{
    // Constants and the registers of active locals are not temporaries and are left alone. For a
    // temporary, the assertion demands that it was the topmost one; freeing out of order would
    // release a register still in use.
    if (!IsConstantRK(reg) && reg >= fs->nactvar) {
        fs->freereg--;
        lua_assert(reg == fs->freereg);
    }
}

void FreeExp(FuncState* fs, expdesc* e)
{
    if (e->k == VNONRELOC) FreeReg(fs, e->u.s.info);
}

// Index of a constant, adding it when new. The lookup table maps key -> index; entries that are
// not numbers (true, put there by the lexer to anchor names) are not constants yet.
int AddK(FuncState* fs, TValue* key, TValue* v)
{
    lua_State* L = fs->L;
    TValue* idx = luaH_set(L, fs->h, key);
    if (ttisnumber(idx)) return nvalue(idx);
    Proto* f = fs->f;
    int oldsize = f->sizek;
    // The index is stored as a number under the key, so a later request for an equal constant
    // returns at the check above instead of adding a second copy.
    setnvalue(idx, cast_num(fs->nk));
    luaM_growvector(L, f->k, fs->nk, f->sizek, TValue, kMaxArgBx, "constant table overflow");
    while (oldsize < f->sizek) setnilvalue(&f->k[oldsize++]);
    setobj(L, &f->k[fs->nk], v);
    luaC_barrier(L, f, v);
    return fs->nk++;
}

int BoolK(FuncState* fs, int b)
{
    TValue o;
    setbvalue(&o, b != 0);
    return AddK(fs, &o, &o);
}

int NilK(FuncState* fs)
{
    // nil cannot be a table key: the lookup table itself stands for it.
    TValue k, v;
    setnilvalue(&v);
    // The lookup table is unique to this function state, so it cannot collide with a real
    // constant's key, and a second nil finds the same entry.
    sethvalue(fs->L, &k, fs->h);
    return AddK(fs, &k, &v);
}

int CodeLabel(FuncState* fs, int a, int b, int jump)
{
    // Marking the label stops luaK_nil from merging a later LOADNIL into code before a point that
    // jumps can reach.
    luaK_getlabel(fs);  // the LOADBOOL pair is a jump target
    return luaK_codeABC(fs, OpCode::LOADBOOL, a, b, jump);
}

// Produces the plain value in reg but leaves the lists e->t and e->f unresolved; Exp2Reg completes
// those. A VJMP passes through unchanged because its value exists only as a choice between two
// paths.
void Discharge2Reg(FuncState* fs, expdesc* e, int reg)
{
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VNIL:
        luaK_nil(fs, reg, 1);
        break;
    case VFALSE:
    case VTRUE:
        luaK_codeABC(fs, OpCode::LOADBOOL, reg, e->k == VTRUE, 0);
        break;
    case VK:
        luaK_codeABx(fs, OpCode::LOADK, reg, e->u.s.info);
        break;
    case VKNUM:
        luaK_codeABx(fs, OpCode::LOADK, reg, luaK_numberK(fs, e->u.nval));
        break;
    case VRELOCABLE:
        // The instruction was emitted earlier with a placeholder 0 in A; filling in the
        // destination now avoids a separate MOVE.
        SetArgA(getcode(fs, e), reg);
        break;
    case VNONRELOC:
        if (reg != e->u.s.info) luaK_codeABC(fs, OpCode::MOVE, reg, e->u.s.info, 0);
        break;
    default:
        lua_assert(e->k == VVOID || e->k == VJMP);
        return;  // nothing to do
    }
    e->u.s.info = reg;
    e->k = VNONRELOC;
}

void Discharge2AnyReg(FuncState* fs, expdesc* e)
{
    if (e->k != VNONRELOC) {
        luaK_reserveregs(fs, 1);
        Discharge2Reg(fs, e, fs->freereg - 1);
    }
}

// Puts the value in reg, resolving its jump lists: value-producing tests deliver it themselves,
// the other jumps land on a LOADBOOL pair that materialises false or true.
void Exp2Reg(FuncState* fs, expdesc* e, int reg)
{
    Discharge2Reg(fs, e, reg);
    // A comparison's jump is taken when the comparison holds, so it joins the true exits. Falling
    // through then means false.
    if (e->k == VJMP) luaK_concat(fs, &e->t, e->u.s.info);
    if (HasJumps(e)) {
        int loadFalse = NO_JUMP;
        int loadTrue = NO_JUMP;
        if (NeedValue(fs, e->t) || NeedValue(fs, e->f)) {
            // A plain value already sits in reg and must jump over the LOADBOOL pair. A comparison
            // needs no such jump: its fall-through is the false case and runs straight into the
            // first LOADBOOL, whose C of 1 skips the second.
            int fj = (e->k == VJMP) ? NO_JUMP : luaK_jump(fs);
            loadFalse = CodeLabel(fs, reg, 0, 1);
            loadTrue = CodeLabel(fs, reg, 1, 0);
            luaK_patchtohere(fs, fj);
        }
        int final = luaK_getlabel(fs);
        PatchListAux(fs, e->f, final, reg, loadFalse);
        PatchListAux(fs, e->t, final, reg, loadTrue);
    }
    e->f = e->t = NO_JUMP;
    e->u.s.info = reg;
    e->k = VNONRELOC;
}

void InvertJump(FuncState* fs, expdesc* e)
{
    Instruction* pc = GetJumpControl(fs, e->u.s.info);
    lua_assert(OpIsTest(GetOpCode(*pc)) && GetOpCode(*pc) != OpCode::TESTSET && GetOpCode(*pc) != OpCode::TEST);
    // Flips the outcome the comparison waits for: A 1 becomes 0, so a jump taken when a < b is now
    // taken when it does not hold. TEST and TESTSET are excluded because they do not keep their
    // condition in A.
    SetArgA(*pc, !GetArgA(*pc));
}

// Emits a jump taken when the truth of e equals cond and returns its pc. The TESTSET leaves its
// destination as kNoReg, to be set by PatchTestReg once it is known whether the value is needed.
int JumpOnCond(FuncState* fs, expdesc* e, int cond)
{
    if (e->k == VRELOCABLE) {
        // The instruction is copied before its slot is given up, since CondJump writes the TEST
        // into that same slot. For "not a" with cond 0, the jump is wanted when a is true, so TEST
        // gets 1.
        Instruction ie = getcode(fs, e);
        if (GetOpCode(ie) == OpCode::NOT) {
            fs->pc--;  // drop the NOT and test its operand the other way round
            return CondJump(fs, OpCode::TEST, GetArgB(ie), 0, !cond);
        }
    }
    Discharge2AnyReg(fs, e);
    FreeExp(fs, e);
    return CondJump(fs, OpCode::TESTSET, kNoReg, e->u.s.info, cond);
}

void CodeNot(FuncState* fs, expdesc* e)
{
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VNIL:
    case VFALSE:
        e->k = VTRUE;
        break;
    case VK:
    case VKNUM:
    case VTRUE:
        e->k = VFALSE;
        break;
    case VJMP:
        InvertJump(fs, e);
        break;
    case VRELOCABLE:
    case VNONRELOC:
        Discharge2AnyReg(fs, e);
        FreeExp(fs, e);
        e->u.s.info = luaK_codeABC(fs, OpCode::NOT, 0, e->u.s.info, 0);
        e->k = VRELOCABLE;
        break;
    default:
        lua_assert(0);
        break;
    }
    // Negation exchanges the exits: a path that left with a true operand now yields false, and the
    // reverse. The tests on them must stop delivering their operand, because the result of "not"
    // is a boolean.
    int temp = e->f;
    e->f = e->t;
    e->t = temp;
    RemoveValues(fs, e->f);
    RemoveValues(fs, e->t);
}

// Computes the result into e1 and returns true, or returns false with e1 untouched so that the
// caller emits an instruction. For 6 * 7, e1 becomes the numeral 42 and no code is written.
bool ConstFolding(OpCode op, expdesc* e1, const expdesc* e2)
{
    if (!IsNumeral(e1) || !IsNumeral(e2)) return false;
    lua_Number v1 = e1->u.nval;
    lua_Number v2 = e2->u.nval;
    lua_Number r;
    switch (op) {
    case OpCode::ADD: r = luai_numadd(v1, v2); break;
    case OpCode::SUB: r = luai_numsub(v1, v2); break;
    case OpCode::MUL: r = luai_nummul(v1, v2); break;
    case OpCode::DIV:
        if (v2 == 0) return false;  // left to the run-time "Division by zero"
        r = luai_numdiv(v1, v2);
        break;
    case OpCode::MOD:
        if (v2 == 0) return false;
        r = luai_nummod(v1, v2);
        break;
    case OpCode::POW: r = luai_numpow(v1, v2); break;  // out of range, inf or NaN: -2147483648
    case OpCode::UNM: r = luai_numunm(v1); break;
    default: return false;  // LEN and CONCAT are never folded
    }
    e1->u.nval = r;
    return true;
}

void CodeArith(FuncState* fs, OpCode op, expdesc* e1, expdesc* e2)
{
    if (ConstFolding(op, e1, e2)) return;
    // The right operand is settled first because a numeral on the left was deliberately left
    // pending by luaK_infix. UNM and LEN have one operand, so their C stays 0.
    int o2 = (op != OpCode::UNM && op != OpCode::LEN) ? luaK_exp2RK(fs, e2) : 0;
    int o1 = luaK_exp2RK(fs, e1);
    // The higher register has to go first. If the left numeral finds no room as an operand
    // constant, it is loaded after the right operand: with that one in register 3, o1 is 4 and
    // must be freed before 3. Constants may compare higher too, but freeing them does nothing.
    if (o1 > o2) {
        FreeExp(fs, e1);
        FreeExp(fs, e2);
    } else {
        FreeExp(fs, e2);
        FreeExp(fs, e1);
    }
    e1->u.s.info = luaK_codeABC(fs, op, 0, o1, o2);
    e1->k = VRELOCABLE;
}

void CodeComp(FuncState* fs, OpCode op, int cond, expdesc* e1, expdesc* e2)
{
    int o1 = luaK_exp2RK(fs, e1);
    int o2 = luaK_exp2RK(fs, e2);
    // Unlike in CodeArith, the left side was already settled by luaK_infix, numerals included, so
    // a temporary on the right lies above one on the left.
    FreeExp(fs, e2);
    FreeExp(fs, e1);
    // Only LT and LE exist as ordering instructions. For a > b with a in 0 and b in 1, op is LT
    // and cond 0; the swap gives o1 = 1, o2 = 0, cond = 1. EQ needs no swap: "not equal" is EQ
    // with cond 0.
    if (cond == 0 && op != OpCode::EQ) {
        // a > b is b < a, a >= b is b <= a
        int temp = o1;
        o1 = o2;
        o2 = temp;
        cond = 1;
    }
    e1->u.s.info = CondJump(fs, op, cond, o1, o2);
    e1->k = VJMP;
}

}  // namespace

int luaK_code(FuncState* fs, Instruction i, int line)
{
    Proto* f = fs->f;
    // This must precede the write and the increment of fs->pc, since pending jumps are patched to
    // the current pc.
    DischargeJpc(fs);
    luaM_growvector(fs->L, f->code, fs->pc, f->sizecode, Instruction, MAX_INT, "code size overflow");
    f->code[fs->pc] = i;
    luaM_growvector(fs->L, f->lineinfo, fs->pc, f->sizelineinfo, int, MAX_INT, "code size overflow");
    f->lineinfo[fs->pc] = line;
    return fs->pc++;
}

int luaK_codeABC(FuncState* fs, OpCode o, int a, int b, int c)
{
    lua_assert(GetOpFormat(o) == iABC);
    return luaK_code(fs, CreateABC(o, a, b, c), fs->ls->lastline);
}

int luaK_codeABx(FuncState* fs, OpCode o, int a, int bx)
{
    lua_assert(GetOpFormat(o) == iABx || GetOpFormat(o) == iAsBx);
    return luaK_code(fs, CreateABx(o, a, bx), fs->ls->lastline);
}

// Replaces the line of the last emitted instruction, for constructs whose reported line differs
// from the last token read. At least one instruction must exist.
void luaK_fixline(FuncState* fs, int line)
{
    fs->f->lineinfo[fs->pc - 1] = line;
}

void luaK_nil(FuncState* fs, int from, int n)
{
    if (fs->pc > fs->lasttarget) {  // no jump lands here: the previous instruction always runs
        if (fs->pc == 0) {
            // Registers above the parameters start as nil.
            if (from >= fs->nactvar) return;
        } else {
            Instruction* previous = &fs->f->code[fs->pc - 1];
            if (GetOpCode(*previous) == OpCode::LOADNIL) {
                int pfrom = GetArgA(*previous);
                int pto = GetArgB(*previous);
                // The new range can be joined if it starts inside the previous one or right after
                // it. After LOADNIL 2 to 3, a request for from 4, n 2 just raises B to 5; a range
                // already covered changes nothing.
                if (pfrom <= from && from <= pto + 1) {
                    if (from + n - 1 > pto) SetArgB(*previous, from + n - 1);
                    return;
                }
            }
        }
    }
    luaK_codeABC(fs, OpCode::LOADNIL, from, from + n - 1, 0);
}

int luaK_jump(FuncState* fs)
{
    int jpc = fs->jpc;  // jumps to here now jump where the new jump goes
    // The pending list must be emptied before emission, or luaK_code would patch those jumps to
    // land on this JMP. Linked behind it instead, they share its later target and save a jump to a
    // jump.
    fs->jpc = NO_JUMP;
    int j = luaK_codeAsBx(fs, OpCode::JMP, 0, NO_JUMP);
    luaK_concat(fs, &j, jpc);
    return j;
}

void luaK_ret(FuncState* fs, int first, int nret)
{
    // B holds the count plus one, so 0 remains for LUA_MULTRET (-1), meaning all values up to the
    // top.
    luaK_codeABC(fs, OpCode::RETURN, first, nret + 1, 0);
}

// Records the current pc as a possible jump target and returns it. luaK_nil relies on this mark
// before it omits or merges a LOADNIL.
int luaK_getlabel(FuncState* fs)
{
    fs->lasttarget = fs->pc;
    return fs->pc;
}

void luaK_patchlist(FuncState* fs, int list, int target)
{
    if (target == fs->pc) {
        luaK_patchtohere(fs, list);
    } else {
        // Targets are the current position or earlier code; forward jumps stay in a list until
        // their target is reached.
        lua_assert(target < fs->pc);
        PatchListAux(fs, list, target, kNoReg, target);
    }
}

// Does not patch at once: the list waits in fs->jpc until the next instruction is emitted, so that
// a JMP emitted here can take it over.
void luaK_patchtohere(FuncState* fs, int list)
{
    luaK_getlabel(fs);
    luaK_concat(fs, &fs->jpc, list);
}

// Appends l2 to the list in l1 by walking to its last jump and linking that to l2. The lists must
// not share a jump, or the link would form a cycle.
void luaK_concat(FuncState* fs, int* l1, int l2)
{
    if (l2 == NO_JUMP) return;
    if (*l1 == NO_JUMP) {
        *l1 = l2;
        return;
    }
    int list = *l1;
    int next;
    while ((next = GetJump(fs, list)) != NO_JUMP) list = next;
    FixJump(fs, list, l2);
}

// Raises the recorded stack need without reserving anything. The limit is tested before the size
// is narrowed to a byte.
void luaK_checkstack(FuncState* fs, int n)
{
    int newstack = fs->freereg + n;
    if (newstack > fs->f->maxstacksize) {
        if (newstack >= MAXSTACK) luaX_syntaxerror(fs->ls, "function or expression too complex");
        fs->f->maxstacksize = cast_byte(newstack);
    }
}

void luaK_reserveregs(FuncState* fs, int n)
{
    luaK_checkstack(fs, n);
    fs->freereg += n;
}

int luaK_stringK(FuncState* fs, TString* s)
{
    TValue o;
    setsvalue(fs->L, &o, s);
    return AddK(fs, &o, &o);
}

int luaK_numberK(FuncState* fs, lua_Number r)
{
    TValue o;
    setnvalue(&o, r);
    return AddK(fs, &o, &o);
}

// Fixes how many results an open call or vararg gives, stored plus one; LUA_MULTRET (-1) becomes
// 0. A vararg also gets its first destination register here, while a call's results start at its
// function register. Other kinds are left unchanged.
void luaK_setreturns(FuncState* fs, expdesc* e, int nresults)
{
    if (e->k == VCALL) {
        SetArgC(getcode(fs, e), nresults + 1);
    } else if (e->k == VVARARG) {
        SetArgB(getcode(fs, e), nresults + 1);
        SetArgA(getcode(fs, e), fs->freereg);
        luaK_reserveregs(fs, 1);
    }
}

void luaK_setoneret(FuncState* fs, expdesc* e)
{
    if (e->k == VCALL) {
        e->k = VNONRELOC;
        // A call leaves its first result in the register that held the function, so its place is
        // already fixed. A vararg can still be directed to any register, with B 2 meaning one
        // value.
        e->u.s.info = GetArgA(getcode(fs, e));
    } else if (e->k == VVARARG) {
        SetArgB(getcode(fs, e), 2);
        e->k = VRELOCABLE;
    }
}

void luaK_dischargevars(FuncState* fs, expdesc* e)
{
    switch (e->k) {
    case VLOCAL:
        e->k = VNONRELOC;
        break;
    case VUPVAL:
        e->u.s.info = luaK_codeABC(fs, OpCode::GETUPVAL, 0, e->u.s.info, 0);
        e->k = VRELOCABLE;
        break;
    case VGLOBAL:
        e->u.s.info = luaK_codeABx(fs, OpCode::GETGLOBAL, 0, e->u.s.info);
        e->k = VRELOCABLE;
        break;
    case VINDEXED:
        // The key was loaded after the table, so its register is the higher one and is freed
        // first. A constant key is ignored by FreeReg.
        FreeReg(fs, e->u.s.aux);
        FreeReg(fs, e->u.s.info);
        e->u.s.info = luaK_codeABC(fs, OpCode::GETTABLE, 0, e->u.s.info, e->u.s.aux);
        e->k = VRELOCABLE;
        break;
    case VVARARG:
    case VCALL:
        luaK_setoneret(fs, e);
        break;
    default:
        break;  // already a value
    }
}

void luaK_exp2nextreg(FuncState* fs, expdesc* e)
{
    luaK_dischargevars(fs, e);
    // Freeing before reserving lets a temporary on top of the stack take its own register again,
    // in which case no MOVE is emitted.
    FreeExp(fs, e);
    luaK_reserveregs(fs, 1);
    Exp2Reg(fs, e, fs->freereg - 1);
}

int luaK_exp2anyreg(FuncState* fs, expdesc* e)
{
    luaK_dischargevars(fs, e);
    if (e->k == VNONRELOC) {
        if (!HasJumps(e)) return e->u.s.info;
        if (e->u.s.info >= fs->nactvar) {  // a temporary: complete it in place
            Exp2Reg(fs, e, e->u.s.info);
            return e->u.s.info;
        }
    }
    // A local whose value also has pending jumps arrives here as well: resolving them in place
    // would overwrite the variable.
    luaK_exp2nextreg(fs, e);
    return e->u.s.info;
}

void luaK_exp2val(FuncState* fs, expdesc* e)
{
    if (HasJumps(e)) luaK_exp2anyreg(fs, e);
    else luaK_dischargevars(fs, e);
}

int luaK_exp2RK(FuncState* fs, expdesc* e)
{
    luaK_exp2val(fs, e);
    switch (e->k) {
    case VKNUM:
    case VTRUE:
    case VFALSE:
    case VNIL:
        // A new constant would get index fs->nk, so that must still fit an operand. Otherwise the
        // value is loaded into a register below, through the wider index of LOADK.
        if (fs->nk <= kMaxIndexRK) {  // room for an operand constant
            e->u.s.info = (e->k == VNIL) ? NilK(fs) : (e->k == VKNUM) ? luaK_numberK(fs, e->u.nval) : BoolK(fs, e->k == VTRUE);
            e->k = VK;
            return ConstantToRK(e->u.s.info);
        }
        break;
    case VK:
        if (e->u.s.info <= kMaxIndexRK) return ConstantToRK(e->u.s.info);
        break;
    default:
        break;
    }
    return luaK_exp2anyreg(fs, e);
}

void luaK_storevar(FuncState* fs, expdesc* var, expdesc* ex)
{
    switch (var->k) {
    case VLOCAL:
        // The temporary is released before Exp2Reg, because afterwards ex names the local's own
        // register. The value is then built directly in the local where possible.
        FreeExp(fs, ex);
        Exp2Reg(fs, ex, var->u.s.info);
        return;
    case VUPVAL: {
        int e = luaK_exp2anyreg(fs, ex);
        luaK_codeABC(fs, OpCode::SETUPVAL, e, var->u.s.info, 0);
        break;
    }
    case VGLOBAL: {
        int e = luaK_exp2anyreg(fs, ex);
        luaK_codeABx(fs, OpCode::SETGLOBAL, e, var->u.s.info);
        break;
    }
    case VINDEXED: {
        int e = luaK_exp2RK(fs, ex);
        luaK_codeABC(fs, OpCode::SETTABLE, var->u.s.info, var->u.s.aux, e);
        break;
    }
    default:
        lua_assert(0);
        break;
    }
    FreeExp(fs, ex);
}

void luaK_self(FuncState* fs, expdesc* e, expdesc* key)
{
    luaK_exp2anyreg(fs, e);
    FreeExp(fs, e);
    int func = fs->freereg;
    // SELF fills two consecutive registers, the method and the object as its first argument. They
    // are reserved before the key is settled, so a key needing a register lands above them.
    luaK_reserveregs(fs, 2);
    luaK_codeABC(fs, OpCode::SELF, func, e->u.s.info, luaK_exp2RK(fs, key));
    FreeExp(fs, key);
    e->u.s.info = func;
    e->k = VNONRELOC;
}

// Arranges that execution falls through when e is true and leaves through e->f when it is false.
// Existing true exits are sent to the next instruction, which leaves e->t empty.
void luaK_goiftrue(FuncState* fs, expdesc* e)
{
    int pc;  // pc of the new jump
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VK:
    case VKNUM:
    case VTRUE:
        pc = NO_JUMP;  // always true
        break;
    case VFALSE:
        pc = luaK_jump(fs);  // always false
        break;
    case VJMP:
        // The comparison's jump is taken on true, but here the jump has to be taken on false.
        InvertJump(fs, e);
        pc = e->u.s.info;
        break;
    default:
        pc = JumpOnCond(fs, e, 0);
        break;
    }
    luaK_concat(fs, &e->f, pc);
    luaK_patchtohere(fs, e->t);
    e->t = NO_JUMP;
}

// The mirror of luaK_goiftrue: falls through when e is false and collects the true exits in e->t.
void luaK_goiffalse(FuncState* fs, expdesc* e)
{
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VNIL:
    case VFALSE:
        pc = NO_JUMP;  // always false
        break;
    case VTRUE:
        pc = luaK_jump(fs);  // always true
        break;
    case VJMP:
        pc = e->u.s.info;
        break;
    default:
        pc = JumpOnCond(fs, e, 1);
        break;
    }
    luaK_concat(fs, &e->t, pc);
    luaK_patchtohere(fs, e->f);
    e->f = NO_JUMP;
}

// Emits no access yet: the descriptor keeps table register and key until luaK_dischargevars reads
// it or luaK_storevar writes it. The table must already be in a register.
void luaK_indexed(FuncState* fs, expdesc* t, expdesc* k)
{
    t->u.s.aux = luaK_exp2RK(fs, k);
    t->k = VINDEXED;
}

void luaK_prefix(FuncState* fs, UnOpr op, expdesc* e)
{
    expdesc e2;
    // A dummy numeral as second operand lets unary minus pass the two-numeral check in
    // ConstFolding; its value is not used.
    e2.t = e2.f = NO_JUMP;
    e2.k = VKNUM;
    e2.u.nval = 0;
    switch (op) {
    case OPR_MINUS:
        if (!IsNumeral(e)) luaK_exp2anyreg(fs, e);  // only numerals fold
        CodeArith(fs, OpCode::UNM, e, &e2);
        break;
    case OPR_NOT:
        CodeNot(fs, e);
        break;
    case OPR_LEN:
        luaK_exp2anyreg(fs, e);
        CodeArith(fs, OpCode::LEN, e, &e2);
        break;
    default:
        lua_assert(0);
    }
}

// Runs after the left operand is read and before the right one, so code for the left side is
// placed ahead of the right side's code.
void luaK_infix(FuncState* fs, BinOpr op, expdesc* v)
{
    switch (op) {
    case OPR_AND:
        luaK_goiftrue(fs, v);
        break;
    case OPR_OR:
        luaK_goiffalse(fs, v);
        break;
    case OPR_CONCAT:
        luaK_exp2nextreg(fs, v);  // operands must be in consecutive registers
        break;
    case OPR_ADD:
    case OPR_SUB:
    case OPR_MUL:
    case OPR_DIV:
    case OPR_MOD:
    case OPR_POW:
        if (!IsNumeral(v)) luaK_exp2RK(fs, v);  // a numeral stays foldable
        break;
    default:
        luaK_exp2RK(fs, v);
        break;
    }
}

void luaK_posfix(FuncState* fs, BinOpr op, expdesc* e1, expdesc* e2)
{
    switch (op) {
    case OPR_AND:
        lua_assert(e1->t == NO_JUMP);  // list closed by luaK_infix
        luaK_dischargevars(fs, e2);
        // Exits of the left side that skipped the right side become false exits of the whole
        // expression, which then takes over e2's kind and value.
        luaK_concat(fs, &e2->f, e1->f);
        *e1 = *e2;
        break;
    case OPR_OR:
        lua_assert(e1->f == NO_JUMP);
        luaK_dischargevars(fs, e2);
        luaK_concat(fs, &e2->t, e1->t);
        *e1 = *e2;
        break;
    case OPR_CONCAT:
        luaK_exp2val(fs, e2);
        if (e2->k == VRELOCABLE && GetOpCode(getcode(fs, e2)) == OpCode::CONCAT) {
            // a .. (b .. c): widen the inner CONCAT down to a's register
            lua_assert(e1->u.s.info == GetArgB(getcode(fs, e2)) - 1);
            // For a, b, c in registers 0, 1, 2 the inner CONCAT covers 1 to 2; setting B to 0
            // makes one instruction join all three.
            FreeExp(fs, e1);
            SetArgB(getcode(fs, e2), e1->u.s.info);
            e1->k = VRELOCABLE;
            e1->u.s.info = e2->u.s.info;
        } else {
            luaK_exp2nextreg(fs, e2);
            CodeArith(fs, OpCode::CONCAT, e1, e2);
        }
        break;
    case OPR_ADD: CodeArith(fs, OpCode::ADD, e1, e2); break;
    case OPR_SUB: CodeArith(fs, OpCode::SUB, e1, e2); break;
    case OPR_MUL: CodeArith(fs, OpCode::MUL, e1, e2); break;
    case OPR_DIV: CodeArith(fs, OpCode::DIV, e1, e2); break;
    case OPR_MOD: CodeArith(fs, OpCode::MOD, e1, e2); break;
    case OPR_POW: CodeArith(fs, OpCode::POW, e1, e2); break;
    case OPR_EQ: CodeComp(fs, OpCode::EQ, 1, e1, e2); break;
    case OPR_NE: CodeComp(fs, OpCode::EQ, 0, e1, e2); break;
    case OPR_LT: CodeComp(fs, OpCode::LT, 1, e1, e2); break;
    case OPR_LE: CodeComp(fs, OpCode::LE, 1, e1, e2); break;
    case OPR_GT: CodeComp(fs, OpCode::LT, 0, e1, e2); break;
    case OPR_GE: CodeComp(fs, OpCode::LE, 0, e1, e2); break;
    default: lua_assert(0);
    }
}

void luaK_setlist(FuncState* fs, int base, int nelems, int tostore)
{
    // Blocks count from 1: kFieldsPerFlush items give block 1, one more gives block 2. A B of 0
    // means that the items run up to the stack top.
    int c = (nelems - 1) / kFieldsPerFlush + 1;
    int b = (tostore == LUA_MULTRET) ? 0 : tostore;
    lua_assert(tostore != 0);
    if (c <= kMaxArgC) {
        luaK_codeABC(fs, OpCode::SETLIST, base, b, c);
    } else {
        // The block number does not fit in C: it follows as a whole instruction word.
        luaK_codeABC(fs, OpCode::SETLIST, base, b, 0);
        // C 0 in the SETLIST announces this extra word, so it must follow immediately.
        luaK_code(fs, static_cast<Instruction>(c), fs->ls->lastline);
    }
    fs->freereg = base + 1;  // free the registers of the list items
}
