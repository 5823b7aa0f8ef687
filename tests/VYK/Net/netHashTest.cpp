// The lockstep hashes: strings with bytes taken as signed, and values of every kind in sequence.
#include "VYK/Net/netHash.h"

#include "NetworkScriptSupport.h"

namespace {

// Evaluates Lua calls to the network hash functions and compares the 32-bit results with worked
// values. Hash wraps each call in tostring and parses the text, so a result printed as -1 and one
// printed as 4294967295 both become 0xFFFFFFFF. One test walks a table of calls, the next chains
// forty mixed values against a hash computed alongside, and the last calls the C++ functions
// directly.
class NetHash : public NetTest::NetworkScript {
protected:
    uint32_t Hash(const std::string& call) {
        return uint32_t(std::stoll(Eval(("return tostring(" + call + ")").c_str())));
    }
};

struct HashCase {
    const char* call;
    uint32_t hash;
};

// String bytes are folded from the last down to the second, rotating left by one before each xor:
// 'abc' gives 0x63, then 0xC6 ^ 0x62 = 0xA4, and the first byte never counts. Values chain the
// same way: nil twice is 0xCA ^ 0x65 = 0xAF.
const HashCase kCases[] = {
    {"Network.HashString('')", 0},
    {"Network.HashString('\\0')", 0},
    {"Network.HashString('a')", 0},
    {"Network.HashString('ab')", 0x62},
    {"Network.HashString('abc')", 0xA4},
    {"Network.HashString('a\\128')", 0xFFFFFF80},
    {"Network.HashString('a\\255\\1')", (0x01u << 1) ^ 0xFFFFFFFFu},
    {"Network.HashString(12)", 0x32},
    {"Network.HashString({})", 0},
    {"Network.HashString()", 0},
    {"Network.CalculateHash()", 0},
    {"Network.CalculateHash(nil)", 0x65},
    {"Network.CalculateHash(nil, nil)", 0xAF},
    {"Network.CalculateHash(true)", 10},
    {"Network.CalculateHash(false)", 1},
    {"Network.CalculateHash(-1)", 0xFFFFFFFF},
    {"Network.CalculateHash(1, 2)", 0},
    {"Network.CalculateHash({})", 0},
    {"Network.CalculateHash(Sync(7))", 7},
    {"Network.CalculateHash({ SyncHandle = '12' })", 12},
    {"Network.CalculateHash({ SyncHandle = true })", 0},
    {"Network.CalculateHash(setmetatable({}, { __index = { SyncHandle = 5 } }))", 0},
    {"Network.CalculateHash(Point35)", 6},
    {"Network.CalculateHash(Point35High)", 6},
    {"Network.CalculateHash(1, print)", 2},
    {"Network.CalculateHash(1, SomeBox)", 2},
    // The string's loop continues on the running hash, the ending zero rotating it once more.
    {"Network.CalculateHash('ab')", 0x62},
    {"Network.CalculateHash(1, 'ab')", 0x6A},
    {"Network.CalculateHash(1, '')", 2},
};

TEST_F(NetHash, EveryKindOfValue) {
    SetPoint("Point35", 3, 5);
    // Differs from Point35 only in z, yet both must give 3 ^ 5 = 6: the height stays out of the
    // hash.
    SetPoint("Point35High", 3, 5, 99);
    *VYK::PushBox(L) = QAR::Box{};
    lua_setglobal(L, "SomeBox");
    for (const HashCase& c : kCases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(Hash(c.call), c.hash);
    }
}

// Long calls are read in chunks: every value counts once and in order across the chunks' edges,
// tables and strings among them.
TEST_F(NetHash, ManyValuesChainInOrder) {
    std::string call = "Network.CalculateHash(";
    uint32_t expected = 0;
    for (int i = 1; i <= 40; ++i) {
        expected = expected << 1 | expected >> 31;
        // Strings fall on 16 and 32 and tables on 17 and 33, so both kinds sit beside a multiple
        // of 16.
        if (i % 16 == 0) {
            call += "'ab'";
            expected = VYK::NetHashBytes(expected, "ab", 2);
        } else if (i % 16 == 1) {
            call += "Sync(" + std::to_string(i * 1000) + ")";
            expected ^= uint32_t(i * 1000);
        } else {
            call += std::to_string(i * 7919);
            expected ^= uint32_t(i * 7919);
        }
        call += i < 40 ? ", " : ")";
    }
    EXPECT_EQ(Hash(call), expected);
}

TEST(NetHashBytes, HighBytesAreSignedOnEveryMachine) {
    const char text[] = {'x', char(0x80), char(0xFF)};
    // 0xFF widens to 0xFFFFFFFF, which rotation leaves unchanged; the xor with 0xFFFFFF80 then
    // gives 0x7F.
    EXPECT_EQ(VYK::NetHashString(text, 3), ((0xFFFFFFFFu << 1) | 1u) ^ 0xFFFFFF80u);
    EXPECT_EQ(VYK::NetHashBytes(1, text, 1), 2u);
}

}  // namespace
