// Binary chunks: writing and loading back, the header, truncation and corruption, the code
// check on hand-made chunks, names in messages, and writer failures.
#include "execHarness.h"

#include "VYK/External/Lua/lobject.h"
#include "VYK/External/Lua/lopcodes.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lundump.h"

#include <gtest/gtest.h>

using namespace ExecTest;

namespace {

using Values = std::vector<std::string>;

// The three calls of c from start 10 give 11, 16 and 17, so the upvalue must survive between
// calls. The doubled backslash leaves a Lua escape, which puts a zero byte inside t.name, and -7 /
// 2 gives -3 because numbers are integers here and division truncates toward zero.
const char* const kScript =
    "local function counter(start) local n = start return function(k) n = n + (k or 1) return n end end\n"
    "local c = counter(10) c() c(5)\n"
    "local t = {1, 2, 3, name = 'x\\0y', flag = true, none = nil}\n"
    "local s = 0\n"
    "for i = 1, #t do s = s + t[i] end\n"
    "return c(), s, t.name, t.flag, -7 / 2, 'a' .. 1, 2 ^ 10\n";

// Load leaves the function on top of the stack and Dump writes it from there, so the pop has to
// come last. A failed Load is recorded with the compiler's message, but does not stop the calling
// test.
std::string Compiled(lua_State* L, const std::string& source, int strip = 0)
{
    EXPECT_EQ(Load(L, source, "=src"), 0) << CompileError(L, source);
    std::string chunk = Dump(L, strip);
    L->top--;
    return chunk;
}

// Returns an empty string when the chunk loads, otherwise the message left on top of the stack. A
// status other than LUA_ERRSYNTAX is written in front of the message, so a memory error can never
// compare equal to an expected loader message.
std::string LoadError(lua_State* L, const std::string& chunk, const std::string& name = "=chunk")
{
    StkId top = L->top;
    int status = Load(L, chunk, name);
    std::string msg = status == 0 ? "" : Show(L->top - 1);
    if (status != 0 && status != LUA_ERRSYNTAX) msg = "status " + std::to_string(status) + ": " + msg;
    L->top = top;
    return msg;
}

// Builds chunks field by field.
class ChunkWriter {
public:
    // Every built chunk starts with the header of this very build, so a refusal comes from what
    // the test writes after it and not from the header check.
    ChunkWriter()
    {
        char h[LUAC_HEADERSIZE];
        luaU_header(h);
        m_bytes.assign(h, LUAC_HEADERSIZE);
    }
    ChunkWriter& Byte(int b)
    {
        m_bytes += static_cast<char>(b);
        return *this;
    }
    // Writes four bytes, lowest first, as the header declares. The cast to unsigned makes the
    // shift well defined for negative values: -77 is 0xFFFFFFB3 and comes out as B3 FF FF FF.
    ChunkWriter& Int(int32_t v)
    {
        for (int i = 0; i < 4; i++) m_bytes += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
        return *this;
    }
    ChunkWriter& String(const std::string& s)
    {
        Int(static_cast<int32_t>(s.size() + 1));
        m_bytes += s;
        m_bytes += '\0';
        return *this;
    }
    // Function head: source absent, lines 0 0, then nups, params, vararg flags, frame size.
    ChunkWriter& Head(int nups, int params, int vararg, int stack)
    {
        return Int(0).Int(0).Int(0).Byte(nups).Byte(params).Byte(vararg).Byte(stack);
    }
    // The count goes before the words, so an empty list still writes a count of 0, which is what
    // the "empty code" case feeds to the loader.
    ChunkWriter& Code(const std::vector<Instruction>& code)
    {
        Int(static_cast<int32_t>(code.size()));
        for (Instruction i : code) Int(static_cast<int32_t>(i));
        return *this;
    }
    // No nested functions and no debug information.
    ChunkWriter& Tail() { return Int(0).Int(0).Int(0).Int(0); }
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// B is the number of results plus one, so B = 1 returns nothing. The code check wants a RETURN as
// the last instruction, which is why nearly every hand-made function ends with this one.
const Instruction kReturn = CreateABC(OpCode::RETURN, 0, 1, 0);

// A whole function: code, the given constants (already encoded), nothing nested.
std::string Function(const std::vector<Instruction>& code, int stack = 2, int params = 0, int vararg = 2,
                     int nups = 0)
{
    ChunkWriter w;
    // The order is fixed by the loader: head, code, constant count, then the four zero counts of
    // Tail. A test that needs constants cannot use this helper and writes the count and the
    // constants itself between Code and Tail.
    w.Head(nups, params, vararg, stack).Code(code).Int(0).Tail();
    return w.Bytes();
}

}  // namespace

TEST(Chunk, DumpedChunkLoadsBackAndBehavesTheSame)
{
    ScriptState L;
    Values expected = RunScript(L, kScript);
    // The explicit length 3 keeps the zero byte in the expected name; a plain literal would end at
    // "x".
    ASSERT_EQ(expected, (Values{"17", "6", std::string("x\0y", 3), "true", "-3", "a1", "1024"}));
    std::string chunk = Compiled(L, kScript);
    char h[LUAC_HEADERSIZE];
    luaU_header(h);
    // The literal pins the layout independently of luaU_header: signature, version 0x51, format 0,
    // little-endian mark, four sizes of 4 and the integral flag. The length 12 is needed because
    // the literal contains a zero byte.
    EXPECT_EQ(chunk.substr(0, 12), std::string("\x1bLuaQ\0\1\4\4\4\4\1", 12));
    EXPECT_EQ(chunk.substr(0, 12), std::string(h, 12));
    EXPECT_EQ(RunScript(L, chunk, "=chunk"), expected);
    // Written again, the loaded chunk gives the same bytes.
    ASSERT_EQ(Load(L, chunk, "=chunk"), 0);
    // The dump carries its own source name, so loading it as "=chunk" must not replace the stored
    // "=src", or the bytes would differ.
    EXPECT_EQ(Dump(L), chunk);
    L.L()->top--;
    // Stripped chunks run the same, without debug information.
    std::string stripped = Compiled(L, kScript, 1);
    EXPECT_LT(stripped.size(), chunk.size());
    EXPECT_EQ(RunScript(L, stripped, "=chunk"), expected);
}

TEST(Chunk, TruncatedChunksAreRefusedAtEveryOffset)
{
    ScriptState L;
    std::string chunk = Compiled(L, kScript);
    // Starts at 1 because the first byte is what marks the input as binary; an empty input would
    // be compiled as an empty source text and load. The assertion stops at the first wrong offset
    // instead of reporting each later one.
    for (size_t n = 1; n < chunk.size(); n++) {
        ASSERT_EQ(LoadError(L, chunk.substr(0, n)), "chunk: unexpected end in precompiled chunk") << n;
    }
}

TEST(Chunk, ChangedHeaderBytesAreRefused)
{
    ScriptState L;
    std::string chunk = Compiled(L, "return 1");
    // Byte 0 is left alone, since without it the input would be taken for source text and fail
    // with a compiler message. Flipping the lowest bit guarantees a changed byte, for example
    // version 0x51 becomes 0x50.
    for (size_t i = 1; i < LUAC_HEADERSIZE; i++) {
        std::string bad = chunk;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        EXPECT_EQ(LoadError(L, bad), "chunk: bad header in precompiled chunk") << i;
    }
    // A chunk of a floating-point build: 8-byte numbers, not integral.
    std::string fp = chunk;
    fp[10] = 8;
    fp[11] = 0;
    EXPECT_EQ(LoadError(L, fp), "chunk: bad header in precompiled chunk");
}

TEST(Chunk, NamesInMessages)
{
    ScriptState L;
    // Twenty bytes are the 12 of the header, 4 of the source name's length and the 4 characters
    // "=src", so the input ends just before the name's closing zero byte.
    std::string bad = Compiled(L, "return 1").substr(0, 20);
    EXPECT_EQ(LoadError(L, bad, "=name"), "name: unexpected end in precompiled chunk");
    EXPECT_EQ(LoadError(L, bad, "@file.luac"), "file.luac: unexpected end in precompiled chunk");
    // A name that itself begins with the binary mark is shown as "binary string", so raw bytes do
    // not reach the message. The marks '=' and '@' are dropped, and other names are shown as
    // given.
    EXPECT_EQ(LoadError(L, bad, bad), "binary string: unexpected end in precompiled chunk");
    EXPECT_EQ(LoadError(L, bad, "plain"), "plain: unexpected end in precompiled chunk");
}

TEST(Chunk, CodeCheckRefusesHandMadeChunks)
{
    ScriptState L;
    // A well-formed hand-made chunk loads and runs.
    EXPECT_EQ(LoadError(L, Function({CreateABx(OpCode::LOADK, 0, 0), CreateABC(OpCode::RETURN, 0, 2, 0), kReturn})),
              "chunk: bad code in precompiled chunk");  // constant 0 does not exist
    ChunkWriter ok;
    ok.Head(0, 0, 2, 2).Code({CreateABx(OpCode::LOADK, 0, 0), CreateABC(OpCode::RETURN, 0, 2, 0), kReturn});
    // One constant, the number -77, makes the code refused above valid: LOADK puts it in register
    // 0 and RETURN with B = 2 returns that one value.
    ok.Int(1).Byte(LUA_TNUMBER).Int(-77).Tail();
    EXPECT_EQ(RunScript(L, ok.Bytes(), "=chunk"), Values{"-77"});

    // Function gives a frame of 2 slots by default, so registers 0 and 1 exist and 2 is the first
    // bad one. A jump goes to pc + 1 + offset: from pc 0, offset 5 gives 6 and offset -3 gives -2,
    // both outside two instructions. A SETLIST with C = 0 takes the next word as data, so in the
    // last case offset 1 would land on the word 600 at pc 2 and run it as an instruction.
    const struct {
        const char* what;
        std::string chunk;
    } cases[] = {
        {"register out of range", Function({CreateABC(OpCode::MOVE, 5, 0, 0), kReturn})},
        {"source register out of range", Function({CreateABC(OpCode::MOVE, 0, 2, 0), kReturn})},
        {"constant operand out of range", Function({CreateABC(OpCode::ADD, 0, ConstantToRK(3), 0), kReturn})},
        {"last instruction not RETURN", Function({CreateABC(OpCode::MOVE, 0, 1, 0)})},
        {"empty code", Function({})},
        {"jump out of the code", Function({CreateABx(OpCode::JMP, 0, 5 + kMaxArgSBx), kReturn})},
        {"jump before the code", Function({CreateABx(OpCode::JMP, 0, -3 + kMaxArgSBx), kReturn})},
        {"test without its jump", Function({CreateABC(OpCode::TEST, 0, 0, 0), kReturn, kReturn})},
        {"upvalue out of range", Function({CreateABC(OpCode::GETUPVAL, 0, 0, 0), kReturn})},
        {"frame too large", Function({kReturn}, 251)},
        {"more parameters than frame slots", Function({kReturn}, 2, 5)},
        {"vararg in a fixed function", Function({CreateABC(OpCode::VARARG, 0, 2, 0), kReturn}, 2, 0, 0)},
        {"closure of a missing prototype", Function({CreateABx(OpCode::CLOSURE, 0, 0), kReturn})},
        {"opcode out of range", Function({static_cast<Instruction>(40), kReturn})},
        {"concat of one value", Function({CreateABC(OpCode::CONCAT, 0, 1, 1), kReturn})},
        {"open call not consumed", Function({CreateABC(OpCode::CALL, 0, 1, 0), CreateABC(OpCode::MOVE, 0, 1, 0), kReturn})},
        // An open result list consumed from above where it starts: the consumer would count
        // a negative number of values.
        {"open vararg consumed by a call above it",
         Function({CreateABC(OpCode::VARARG, 0, 0, 0), CreateABC(OpCode::CALL, 0, 0, 1), kReturn})},
        {"open call returned from above it",
         Function({CreateABC(OpCode::CALL, 0, 1, 0), CreateABC(OpCode::RETURN, 1, 0, 0), kReturn})},
        {"open call stored from its own register",
         Function({CreateABC(OpCode::CALL, 0, 1, 0), CreateABC(OpCode::SETLIST, 0, 0, 1), kReturn})},
        {"jump into a SETLIST block word",
         Function({CreateABx(OpCode::JMP, 0, 1 + kMaxArgSBx), CreateABC(OpCode::SETLIST, 0, 1, 0), 600, kReturn})},
    };
    // The description is printed on failure, because the expected message is the same for all the
    // cases and would not tell them apart.
    for (const auto& c : cases) EXPECT_EQ(LoadError(L, c.chunk), "chunk: bad code in precompiled chunk") << c.what;
    // Producer and consumer that agree load: all of a vararg's values returned.
    EXPECT_EQ(RunScript(L, Function({CreateABC(OpCode::VARARG, 0, 0, 0), CreateABC(OpCode::RETURN, 0, 0, 0), kReturn}),
                        "=chunk"),
              Values{});

    // Types are not the check's business, but the interpreter still refuses a SETLIST on a
    // register that holds no table instead of writing through it.
    EXPECT_EQ(RunScript(L, Function({CreateABC(OpCode::LOADNIL, 0, 1, 0), CreateABC(OpCode::SETLIST, 0, 1, 1), kReturn}),
                        "=chunk"),
              Values{"error: ?:-1: attempt to index a nil value"});  // no source, no line information

    // A global instruction must name a string constant.
    ChunkWriter global;
    // Constant 0 exists here but is a number, so the refusal comes from its type and not from its
    // index.
    global.Head(0, 0, 2, 2).Code({CreateABx(OpCode::GETGLOBAL, 0, 0), kReturn}).Int(1).Byte(LUA_TNUMBER).Int(1).Tail();
    EXPECT_EQ(LoadError(L, global.Bytes()), "chunk: bad code in precompiled chunk");
}

TEST(Chunk, BadCountsAndConstantsAreRefused)
{
    ScriptState L;
    ChunkWriter negative;
    // The count of instructions is the first integer after the head. Reading stops at it, so the
    // chunk needs no further fields.
    negative.Head(0, 0, 2, 2).Int(-1);
    EXPECT_EQ(LoadError(L, negative.Bytes()), "chunk: bad integer in precompiled chunk");
    ChunkWriter badType;
    badType.Head(0, 0, 2, 2).Code({kReturn}).Int(1).Byte(7);
    EXPECT_EQ(LoadError(L, badType.Bytes()), "chunk: bad constant in precompiled chunk");
    ChunkWriter absentString;
    // A length of 0 means no string. That is accepted for the source name, as Head writes it, but
    // not for a constant.
    absentString.Head(0, 0, 2, 2).Code({kReturn}).Int(1).Byte(LUA_TSTRING).Int(0);
    EXPECT_EQ(LoadError(L, absentString.Bytes()), "chunk: bad constant in precompiled chunk");
    ChunkWriter badLine;
    // After the code come zero constants, zero nested functions and one line entry, whose value -5
    // is refused.
    badLine.Head(0, 0, 2, 2).Code({kReturn}).Int(0).Int(0).Int(1).Int(-5);
    EXPECT_EQ(LoadError(L, badLine.Bytes()), "chunk: bad integer in precompiled chunk");
    // A huge count is refused by the memory guards, not by reading past the input.
    ChunkWriter huge;
    huge.Head(0, 0, 2, 2).Int(0x7FFFFFFF);
    std::string msg = LoadError(L, huge.Bytes());
    // Only the presence of a message is checked, since the failure may be reported as a memory
    // error, with a different status and text.
    EXPECT_FALSE(msg.empty());
    // Nesting deeper than the compiler can write.
    ChunkWriter nest;
    // Each round ends by announcing one nested function, and the next round's head begins it. The
    // input stops after 300 levels, so a "bad code" message instead of "unexpected end" shows that
    // the depth limit acted first.
    for (int i = 0; i < 300; i++) nest.Head(0, 0, 2, 2).Code({kReturn}).Int(0).Int(1);
    EXPECT_EQ(LoadError(L, nest.Bytes()), "chunk: bad code in precompiled chunk");
}

TEST(Chunk, WriterFailureStopsTheDump)
{
    ScriptState L;
    ASSERT_EQ(Load(L, kScript, "=src"), 0);
    struct Counter {
        int calls = 0;
    } counter;
    // The lambda captures nothing so that it converts to a plain writer function; the counter
    // travels through ud instead.
    auto failing = [](lua_State*, const void*, size_t, void* ud) -> int {
        static_cast<Counter*>(ud)->calls++;
        return 7;
    };
    EXPECT_EQ(luaU_dump(L, TopProto(L), failing, &counter, 0), 7);
    // One call proves that the dump stops at the first non-zero status, and the 7 above that it
    // hands this status back unchanged.
    EXPECT_EQ(counter.calls, 1);
    L.L()->top--;
}
