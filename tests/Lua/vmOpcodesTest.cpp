// Instruction encoding: field positions and ranges. The opcodes' names and operand modes are held to
// the reference compiler's listings (execCompareTest) and to the code check (chunkTest).
#include "VYK/External/Lua/lopcodes.h"

#include <gtest/gtest.h>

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
