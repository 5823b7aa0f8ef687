// Instruction encoding: field positions and ranges, the mode byte of every opcode, the names.
#include "VYK/External/Lua/lopcodes.h"

#include <gtest/gtest.h>

TEST(VmOpcodes, ModeBytesAndNames)
{
    const struct {
        const char* name;
        uint8_t mode;
    } table[kNumOpcodes] = {
        {"MOVE", 0x60},     {"LOADK", 0x71},    {"LOADBOOL", 0x54}, {"LOADNIL", 0x60},  {"GETUPVAL", 0x50},
        {"GETGLOBAL", 0x71}, {"GETTABLE", 0x6C}, {"SETGLOBAL", 0x31}, {"SETUPVAL", 0x10}, {"SETTABLE", 0x3C},
        {"NEWTABLE", 0x54}, {"SELF", 0x6C},     {"ADD", 0x7C},      {"SUB", 0x7C},      {"MUL", 0x7C},
        {"DIV", 0x7C},      {"MOD", 0x7C},      {"POW", 0x7C},      {"UNM", 0x60},      {"NOT", 0x60},
        {"LEN", 0x60},      {"CONCAT", 0x68},   {"JMP", 0x22},      {"EQ", 0xBC},       {"LT", 0xBC},
        {"LE", 0xBC},       {"TEST", 0xE4},     {"TESTSET", 0xE4},  {"CALL", 0x54},     {"TAILCALL", 0x54},
        {"RETURN", 0x10},   {"FORLOOP", 0x62},  {"FORPREP", 0x62},  {"TFORLOOP", 0x84}, {"SETLIST", 0x14},
        {"CLOSE", 0x00},    {"CLOSURE", 0x51},  {"VARARG", 0x50},
    };
    for (int op = 0; op < kNumOpcodes; op++) {
        EXPECT_STREQ(kOpNames[op], table[op].name) << op;
        EXPECT_EQ(kOpModes[op], table[op].mode) << table[op].name;
    }
    EXPECT_TRUE(OpIsTest(OpCode::EQ));
    EXPECT_TRUE(OpWritesA(OpCode::TESTSET));
    EXPECT_FALSE(OpWritesA(OpCode::SETTABLE));
    EXPECT_EQ(GetOpFormat(OpCode::JMP), iAsBx);
    EXPECT_EQ(GetBMode(OpCode::GETTABLE), OpArgR);
    EXPECT_EQ(GetCMode(OpCode::GETTABLE), OpArgK);
}

TEST(VmOpcodes, FieldLayout)
{
    // OP bits 0-5, A 6-13, C 14-22, B 23-31; Bx is B and C together.
    Instruction i = CreateABC(OpCode::SETTABLE, 255, 511, 300);
    EXPECT_EQ(i, 9u | (255u << 6) | (300u << 14) | (511u << 23));
    EXPECT_EQ(GetOpCode(i), OpCode::SETTABLE);
    EXPECT_EQ(GetArgA(i), 255);
    EXPECT_EQ(GetArgB(i), 511);
    EXPECT_EQ(GetArgC(i), 300);
    EXPECT_EQ(GetArgBx(i), (511 << 9) | 300);

    Instruction j = CreateABx(OpCode::JMP, 0, 0);
    EXPECT_EQ(GetArgSBx(j), -131071);
    SetArgSBx(j, 131072);
    EXPECT_EQ(GetArgBx(j), 262143);
    EXPECT_EQ(GetArgSBx(j), 131072);
    SetArgSBx(j, -1);
    EXPECT_EQ(GetArgSBx(j), -1);
    EXPECT_EQ(GetOpCode(j), OpCode::JMP);

    Instruction k = CreateABC(OpCode::ADD, 1, 2, 3);
    SetArgA(k, 7);
    SetArgB(k, ConstantToRK(5));
    SetArgC(k, 9);
    SetOpCode(k, OpCode::SUB);
    EXPECT_EQ(k, CreateABC(OpCode::SUB, 7, 261, 9));
    EXPECT_TRUE(IsConstantRK(GetArgB(k)));
    EXPECT_EQ(ConstantIndexRK(GetArgB(k)), 5);
    EXPECT_FALSE(IsConstantRK(GetArgC(k)));
    EXPECT_EQ(kMaxArgBx, 262143);
    EXPECT_EQ(kMaxArgSBx, 131071);
    EXPECT_EQ(kMaxIndexRK, 255);
}
