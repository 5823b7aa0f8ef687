// Instruction encoding of the script machine: the 38 opcodes, the fields of a 32-bit instruction
// word, each opcode's operand modes and its name. Shared by the code generator, the interpreter,
// the binary-chunk loader and its code check.
#pragma once

#include <cstdint>

using Instruction = uint32_t;

enum class OpCode : uint8_t {
    MOVE,      // R(A) = R(B)
    LOADK,     // R(A) = K(Bx)
    LOADBOOL,  // R(A) = (B != 0); if C != 0 skip next
    LOADNIL,   // R(A) .. R(B) = nil
    GETUPVAL,  // R(A) = U(B)
    GETGLOBAL, // R(A) = env[K(Bx)]
    GETTABLE,  // R(A) = R(B)[RK(C)]
    SETGLOBAL, // env[K(Bx)] = R(A)
    SETUPVAL,  // U(B) = R(A)
    SETTABLE,  // R(A)[RK(B)] = RK(C)
    NEWTABLE,  // R(A) = {} with size hints B (array) and C (hash)
    SELF,      // R(A+1) = R(B); R(A) = R(B)[RK(C)]
    ADD,       // R(A) = RK(B) + RK(C)
    SUB,
    MUL,
    DIV,
    MOD,
    POW,
    UNM,       // R(A) = -R(B)
    NOT,       // R(A) = not R(B)
    LEN,       // R(A) = #R(B)
    CONCAT,    // R(A) = R(B) .. ... .. R(C)
    JMP,       // pc += sBx
    EQ,        // if (RK(B) == RK(C)) != A then skip next
    LT,
    LE,
    TEST,      // if truth(R(A)) != C then skip next
    TESTSET,   // if truth(R(B)) != C then skip next else R(A) = R(B)
    CALL,      // R(A) .. R(A+C-2) = R(A)(R(A+1) .. R(A+B-1))
    TAILCALL,  // return R(A)(R(A+1) .. R(A+B-1))
    RETURN,    // return R(A) .. R(A+B-2)
    FORLOOP,
    FORPREP,
    TFORLOOP,
    SETLIST,   // R(A)[(C-1)*50 + i] = R(A+i), 1 <= i <= B
    CLOSE,     // close upvalues at or above R(A)
    CLOSURE,   // R(A) = closure of nested prototype Bx
    VARARG,    // R(A) .. R(A+B-2) = the extra arguments
};

constexpr int kNumOpcodes = 38;

// Field layout (bit 0 is the least significant): OP 0-5, A 6-13, C 14-22, B 23-31, Bx = B:C.
constexpr int kSizeOp = 6;
constexpr int kSizeA = 8;
constexpr int kSizeB = 9;
constexpr int kSizeC = 9;
constexpr int kSizeBx = kSizeB + kSizeC;
constexpr int kPosOp = 0;
constexpr int kPosA = kPosOp + kSizeOp;
constexpr int kPosC = kPosA + kSizeA;
constexpr int kPosB = kPosC + kSizeC;
constexpr int kPosBx = kPosC;

constexpr int kMaxArgA = (1 << kSizeA) - 1;     // 255
constexpr int kMaxArgB = (1 << kSizeB) - 1;     // 511
constexpr int kMaxArgC = (1 << kSizeC) - 1;     // 511
constexpr int kMaxArgBx = (1 << kSizeBx) - 1;   // 262143
constexpr int kMaxArgSBx = kMaxArgBx >> 1;      // 131071

// An RK operand with this bit set names a constant (index = operand - kBitRK), else a register.
constexpr int kBitRK = 1 << (kSizeB - 1);
constexpr int kMaxIndexRK = kBitRK - 1;
// "No register" as the destination when patching value-producing tests.
constexpr int kNoReg = kMaxArgA;
// List items stored by one SETLIST.
constexpr int kFieldsPerFlush = 50;

constexpr uint32_t FieldMask(int size, int pos) { return ((1u << size) - 1u) << pos; }

constexpr OpCode GetOpCode(Instruction i) { return static_cast<OpCode>((i >> kPosOp) & 0x3Fu); }
constexpr int GetArgA(Instruction i) { return static_cast<int>((i >> kPosA) & 0xFFu); }
constexpr int GetArgB(Instruction i) { return static_cast<int>((i >> kPosB) & 0x1FFu); }
constexpr int GetArgC(Instruction i) { return static_cast<int>((i >> kPosC) & 0x1FFu); }
constexpr int GetArgBx(Instruction i) { return static_cast<int>(i >> kPosBx); }
constexpr int GetArgSBx(Instruction i) { return GetArgBx(i) - kMaxArgSBx; }

inline void SetOpCode(Instruction& i, OpCode op)
{
    i = (i & ~FieldMask(kSizeOp, kPosOp)) | (static_cast<uint32_t>(op) << kPosOp);
}
inline void SetArgA(Instruction& i, int v)
{
    i = (i & ~FieldMask(kSizeA, kPosA)) | ((static_cast<uint32_t>(v) << kPosA) & FieldMask(kSizeA, kPosA));
}
inline void SetArgB(Instruction& i, int v)
{
    i = (i & ~FieldMask(kSizeB, kPosB)) | ((static_cast<uint32_t>(v) << kPosB) & FieldMask(kSizeB, kPosB));
}
inline void SetArgC(Instruction& i, int v)
{
    i = (i & ~FieldMask(kSizeC, kPosC)) | ((static_cast<uint32_t>(v) << kPosC) & FieldMask(kSizeC, kPosC));
}
inline void SetArgBx(Instruction& i, int v)
{
    i = (i & ~FieldMask(kSizeBx, kPosBx)) | ((static_cast<uint32_t>(v) << kPosBx) & FieldMask(kSizeBx, kPosBx));
}
inline void SetArgSBx(Instruction& i, int v) { SetArgBx(i, v + kMaxArgSBx); }

constexpr Instruction CreateABC(OpCode op, int a, int b, int c)
{
    return (static_cast<uint32_t>(op) << kPosOp) | (static_cast<uint32_t>(a) << kPosA) |
           (static_cast<uint32_t>(b) << kPosB) | (static_cast<uint32_t>(c) << kPosC);
}
constexpr Instruction CreateABx(OpCode op, int a, int bx)
{
    return (static_cast<uint32_t>(op) << kPosOp) | (static_cast<uint32_t>(a) << kPosA) |
           (static_cast<uint32_t>(bx) << kPosBx);
}

constexpr bool IsConstantRK(int x) { return (x & kBitRK) != 0; }
constexpr int ConstantIndexRK(int x) { return x & ~kBitRK; }
constexpr int ConstantToRK(int index) { return index | kBitRK; }

// Operand modes. The mode byte of an opcode holds: bits 0-1 the format, bits 2-3 the kind of C,
// bits 4-5 the kind of B, bit 6 "writes R(A)", bit 7 "is a test" (the next instruction is a jump).
enum OpFormat { iABC = 0, iABx = 1, iAsBx = 2 };
enum OpArgKind {
    OpArgN = 0,  // not used
    OpArgU = 1,  // used as a plain number
    OpArgR = 2,  // register, or jump offset
    OpArgK = 3,  // constant, or register-or-constant
};

extern const uint8_t kOpModes[kNumOpcodes];
extern const char* const kOpNames[kNumOpcodes];

inline int OpIndex(OpCode op) { return static_cast<int>(op); }
inline OpFormat GetOpFormat(OpCode op) { return static_cast<OpFormat>(kOpModes[OpIndex(op)] & 3); }
inline OpArgKind GetBMode(OpCode op) { return static_cast<OpArgKind>((kOpModes[OpIndex(op)] >> 4) & 3); }
inline OpArgKind GetCMode(OpCode op) { return static_cast<OpArgKind>((kOpModes[OpIndex(op)] >> 2) & 3); }
inline bool OpWritesA(OpCode op) { return (kOpModes[OpIndex(op)] & 0x40) != 0; }
inline bool OpIsTest(OpCode op) { return (kOpModes[OpIndex(op)] & 0x80) != 0; }
inline const char* OpName(OpCode op) { return kOpNames[OpIndex(op)]; }
