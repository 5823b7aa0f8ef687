// Opcode names and mode bytes.
#include "lopcodes.h"

namespace {

// Packs one instruction's properties into a byte: bit 7 for test, bit 6 for writesA, bits 4-5 for
// b, bits 2-3 for c and bits 0-1 for format. Being constexpr, it lets the table below be built at
// compile time.
constexpr uint8_t Mode(bool test, bool writesA, OpArgKind b, OpArgKind c, OpFormat format)
{
    // The fields are joined without masking, so b, c and format must each stay within 0 to 3; a
    // larger value would spill into its neighbour's bits. With writesA set, b = 2, c = 3 and
    // format = 0, the result is 0x40 | 0x20 | 0x0C = 0x6C.
    return static_cast<uint8_t>((test ? 0x80 : 0) | (writesA ? 0x40 : 0) | (b << 4) | (c << 2) | format);
}

}  // namespace

// A row is found by position alone, and the trailing names are only comments, so a swapped pair
// still compiles. Too many rows fail to compile, but a missing one leaves a zero byte at the end
// and shifts the rows after the gap.
const uint8_t kOpModes[kNumOpcodes] = {
    //    test   A      B       C       format
    Mode(false, true, OpArgR, OpArgN, iABC),   // MOVE
    Mode(false, true, OpArgK, OpArgN, iABx),   // LOADK
    Mode(false, true, OpArgU, OpArgU, iABC),   // LOADBOOL
    Mode(false, true, OpArgR, OpArgN, iABC),   // LOADNIL
    Mode(false, true, OpArgU, OpArgN, iABC),   // GETUPVAL
    Mode(false, true, OpArgK, OpArgN, iABx),   // GETGLOBAL
    Mode(false, true, OpArgR, OpArgK, iABC),   // GETTABLE
    Mode(false, false, OpArgK, OpArgN, iABx),  // SETGLOBAL
    Mode(false, false, OpArgU, OpArgN, iABC),  // SETUPVAL
    Mode(false, false, OpArgK, OpArgK, iABC),  // SETTABLE
    Mode(false, true, OpArgU, OpArgU, iABC),   // NEWTABLE
    Mode(false, true, OpArgR, OpArgK, iABC),   // SELF
    Mode(false, true, OpArgK, OpArgK, iABC),   // ADD
    Mode(false, true, OpArgK, OpArgK, iABC),   // SUB
    Mode(false, true, OpArgK, OpArgK, iABC),   // MUL
    Mode(false, true, OpArgK, OpArgK, iABC),   // DIV
    Mode(false, true, OpArgK, OpArgK, iABC),   // MOD
    Mode(false, true, OpArgK, OpArgK, iABC),   // POW
    Mode(false, true, OpArgR, OpArgN, iABC),   // UNM
    Mode(false, true, OpArgR, OpArgN, iABC),   // NOT
    Mode(false, true, OpArgR, OpArgN, iABC),   // LEN
    Mode(false, true, OpArgR, OpArgR, iABC),   // CONCAT
    Mode(false, false, OpArgR, OpArgN, iAsBx), // JMP
    Mode(true, false, OpArgK, OpArgK, iABC),   // EQ
    Mode(true, false, OpArgK, OpArgK, iABC),   // LT
    Mode(true, false, OpArgK, OpArgK, iABC),   // LE
    Mode(true, true, OpArgR, OpArgU, iABC),    // TEST
    Mode(true, true, OpArgR, OpArgU, iABC),    // TESTSET
    Mode(false, true, OpArgU, OpArgU, iABC),   // CALL
    Mode(false, true, OpArgU, OpArgU, iABC),   // TAILCALL
    Mode(false, false, OpArgU, OpArgN, iABC),  // RETURN
    Mode(false, true, OpArgR, OpArgN, iAsBx),  // FORLOOP
    Mode(false, true, OpArgR, OpArgN, iAsBx),  // FORPREP
    Mode(true, false, OpArgN, OpArgU, iABC),   // TFORLOOP
    Mode(false, false, OpArgU, OpArgU, iABC),  // SETLIST
    Mode(false, false, OpArgN, OpArgN, iABC),  // CLOSE
    Mode(false, true, OpArgU, OpArgN, iABx),   // CLOSURE
    Mode(false, true, OpArgU, OpArgN, iABC),   // VARARG
};

// Runs in the same order as kOpModes, so one index gives both an instruction's name and its mode
// byte; insert or move entries in both together. A name left out makes the last entry a null
// pointer.
const char* const kOpNames[kNumOpcodes] = {
    "MOVE",   "LOADK",   "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE", "SETGLOBAL",
    "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF",  "ADD",      "SUB",       "MUL",      "DIV",
    "MOD",    "POW",     "UNM",      "NOT",     "LEN",      "CONCAT",    "JMP",      "EQ",
    "LT",     "LE",      "TEST",     "TESTSET", "CALL",     "TAILCALL",  "RETURN",   "FORLOOP",
    "FORPREP", "TFORLOOP", "SETLIST", "CLOSE",  "CLOSURE",  "VARARG",
};
