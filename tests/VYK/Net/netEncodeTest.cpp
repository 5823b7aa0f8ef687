// The lockstep message encoding on the main script state: the exact bytes of every tag, each
// decoded back; depth limits of the writer and the reader; messages cut, damaged or hostile; and
// the handle resolvers, whose errors reach the caller unchanged.
#include "VYK/Net/netEncode.h"

#include "NetworkScriptSupport.h"

namespace {

using NetTest::Hex;

class NetEncode : public NetTest::NetworkScript {
protected:
    void SetUp() override {
        NetworkScript::SetUp();
        // Each point needs another tag: both coordinates in 16 bits without a height, a coordinate
        // beyond 16 bits, a height beyond 16 bits, and all three at home in 16 bits.
        SetPoint("ShortPoint", 5, -7);
        SetPoint("WidePoint", 40000, 0);
        SetPoint("HighPoint", 1, 2, 40000);
        SetPoint("LowPoint", -32768, 32767, -1);
        *VYK::PushBox(L) = QAR::Box{};
        lua_setglobal(L, "SomeBox");
    }
    // The values are the text of a Lua argument list, so one call can encode several.
    std::string Encode(const std::string& values) { return Bytes("Network.Serialize(" + values + ")"); }
    // The message decoded and encoded again.
    std::string Reencode(const std::string& message) {
        SetBytes("Message", message);
        return Bytes("Network.Serialize(Network.Unserialize(Message))");
    }
    // Counts the values that Unserialize returns. Since decoding ends quietly at a bad value, this
    // number shows how far it got.
    int DecodedCount(const std::string& message) {
        SetBytes("Message", message);
        return std::stoi(Eval("return Count(Network.Unserialize(Message))"));
    }
};

struct Golden {
    const char* values;  // script expressions
    const char* hex;     // the first bytes of the message
    size_t size;         // the whole message
};

// Numbers are stored little-endian with half their range added: 1 becomes 81, -1 becomes 7f, and
// -200 becomes 32768 - 200 = 32568, which is 38 7f. The pairs around 127, 32767 and 8388607 sit on
// both sides of a change of width, as do the strings of 255, 256, 65535 and 65536 bytes with their
// length field. No table here has more than one key, so the order of iteration cannot change the
// bytes.
const Golden kGolden[] = {
    {"0", "02", 1},
    {"-1", "03 7f", 2},
    {"1, 127, -128", "03 81 03 ff 03 00", 6},
    {"128", "04 80 80", 3},
    {"-200, 32767, -32768", "04 38 7f 04 ff ff 04 00 00", 9},
    {"32768, 8388607, -8388608", "05 00 80 80 05 ff ff ff 05 00 00 00", 12},
    {"8388608", "06 00 00 80 80", 5},
    {"2147483647", "06 ff ff ff ff", 5},
    {"-2147483647 - 1", "06 00 00 00 00", 5},
    {"nil, true, false, ''", "01 11 12 0a", 4},
    {"'Tick', 'KeepAlive', 'SetCommand', 'Spawn', 'Damage', 'NetHandleFree', 'CheckHash'",
     "64 65 66 67 68 69 6a", 7},
    {"'Ticks'", "07 05 54 69 63 6b 73", 7},
    {"'Tick\\0x'", "07 06 54 69 63 6b 00 78", 8},
    {"('a'):rep(255)", "07 ff 61", 257},
    {"('a'):rep(256)", "08 00 01 61", 259},
    {"('a'):rep(65535)", "08 ff ff 61", 65538},
    {"('a'):rep(65536)", "09 00 00 01 00 61", 65541},
    {"ShortPoint", "0d 05 80 f9 7f", 5},
    {"WidePoint", "0f 40 9c 00 80 00 00 00 80", 9},
    {"HighPoint", "10 01 00 00 80 02 00 00 80 40 9c 00 80", 13},
    {"LowPoint", "0e 00 00 ff ff ff 7f", 7},
    {"SomeBox", "01", 1},
    {"Sync(40000)", "14 40 9c 00 80", 5},
    {"Sync(32767)", "13 ff ff", 3},
    {"Sync(-5)", "13 fb 7f", 3},
    {"Sync(true)", "01", 1},
    {"Owned(3, 0)", "17 03 00 00 80", 5},
    {"Owned(3, 7)", "15 03 00 00 80 07 80", 7},
    {"Owned(-1, 40000)", "16 ff ff ff 7f 40 9c 00 80", 9},
    {"setmetatable({ NetHandle = false }, Unit)", "01", 1},
    {"setmetatable({}, Unit)", "0b 0c", 2},
    {"setmetatable({}, { __index = { class = 'Nope' } })", "0b 0c", 2},
    {"{ class = false }", "0b 07 05 63 6c 61 73 73 12 0c", 10},
    {"{ [ShortPoint] = {} }", "0b 0d 05 80 f9 7f 0b 0c 0c", 9},
    {"{ Sync(1) }", "0b 03 81 13 01 80 0c", 7},
};

TEST_F(NetEncode, EveryTagHasItsBytesAndDecodesBack) {
    for (const Golden& golden : kGolden) {
        SCOPED_TRACE(golden.values);
        const std::string message = Encode(golden.values);
        // A byte takes two digits and a space, the last one no space: "03 7f" has 5 characters,
        // and 5 / 3 + 1 = 2 bytes are compared. The size check covers the rest of long strings.
        EXPECT_EQ(Hex(message.substr(0, std::string(golden.hex).size() / 3 + 1)), golden.hex);
        EXPECT_EQ(message.size(), golden.size);
        EXPECT_EQ(Reencode(message), message);
    }
}

TEST_F(NetEncode, ValuesArriveAsTheyLeft) {
    // rawequal demands the very objects that were sent, not copies, so the handles have to resolve
    // back to them. The zero byte inside the string shows that its length counts, not a
    // terminator.
    Run("O, P = Sync(40000), Owned(3, 0)\n"
        "A, B, C, D, E, F = Network.Unserialize(Network.Serialize(O, P, 'Tick\\0x', HighPoint, "
        "{ 1, 'x', k = { true } }, ShortPoint))\n"
        "Same = rawequal(A, O) and rawequal(B, P) and C == 'Tick\\0x' and E[1] == 1 and E[2] == 'x' and "
        "E.k[1] == true");
    EXPECT_EQ(Eval("return tostring(Same)"), "true");
    // D was sent with a height and F without one, so F must come back with NoZ.
    for (const auto& [global, point] : {std::pair{"D", QAR::Point{1, 2, 40000}}, {"F", QAR::Point{5, -7, QAR::NoZ}}}) {
        lua_getglobal(L, global);
        const QAR::Point* p = VYK::ToPoint(L, -1);
        ASSERT_NE(p, nullptr) << global;
        EXPECT_EQ(p->x, point.x);
        EXPECT_EQ(p->y, point.y);
        EXPECT_EQ(p->z, point.z);
        // lua_getglobal pushed the point; popping it keeps the stack level for the next round.
        lua_pop(L, 1);
    }
}

TEST_F(NetEncode, NothingInGivesNothingOut) {
    EXPECT_EQ(Bytes("Network.Serialize()"), "");
    EXPECT_EQ(Bytes("Network.Serialize2()"), "");
    for (const char* argument : {"''", "nil", "{}", "true", "print"}) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(Eval((std::string("return Count(Network.Unserialize(") + argument + "))").c_str()), "0");
    }
    // A number is read as its decimal text: "2" is no tag.
    EXPECT_EQ(Eval("return Count(Network.Unserialize2(2))"), "0");
}

TEST_F(NetEncode, TablesDeeperThanNineLevelsArriveEmpty) {
    // Nine wraps around the leaf table make ten tables in all.
    Run("local t = { leaf = 1 } for i = 1, 9 do t = { t } end Deep = t");
    SetBytes("Message", Encode("Deep"));
    // The walk starts at level 1 and follows key 1 inwards. Reaching level 10 with nothing in it
    // means that the innermost table arrived but its leaf did not.
    Run("local t, levels = Network.Unserialize(Message), 1\n"
        "while t[1] do t, levels = t[1], levels + 1 end\n"
        "Arrived = levels .. ' ' .. tostring(next(t))");
    EXPECT_EQ(Eval("return Arrived"), "10 nil");
    // Keys nest as deeply as values.
    Run("local t = {} for i = 1, 12 do t = { [t] = i } end DeepKeys = t");
    // The key of each table is written before its value, so the message opens with one table start
    // after another.
    EXPECT_EQ(Hex(Encode("DeepKeys").substr(0, 4)), "0b 0b 0b 0b");
}

TEST_F(NetEncode, ATableThatHoldsItselfUnderManyKeysRunsOutOfMemory) {
    // Under k keys a table that holds itself encodes to about k^9 values: 12 keys make gigabytes.
    Run("Self = {} for i = 1, 12 do Self[i] = Self end\n"
        "local ok, e = pcall(Network.Serialize, 'Tick', Self) Refused = tostring(ok) .. ' ' .. tostring(e)");
    // The memory error is an ordinary Lua error here: pcall catches it, and the lines below use
    // the same state again.
    EXPECT_EQ(Eval("return Refused"), "false not enough memory");
    // The state goes on, and a table that reaches itself under few keys keeps its encoding.
    Run("Small = {} Small[1] = Small Small[2] = 5");
    const std::string small = Encode("Small");
    // A full level takes 8 bytes around the inner table: its start, two for key 1, two for key 2,
    // two for the 5, and its end. That makes 74 in all.
    EXPECT_EQ(small.size(), 9 * 8u + 2u);  // nine full levels, then an empty table
    EXPECT_EQ(Hex(small.substr(0, 4)), "0b 03 81 0b");
}

TEST_F(NetEncode, DecodingStopsAtAValueWithoutEncoding) {
    // A function is written as the single byte 00 and the writer carries on, so the 3 is in the
    // message although the reader never gets to it.
    EXPECT_EQ(Hex(Encode("1, 2, print, 3")), "03 81 03 82 00 03 83");
    EXPECT_EQ(Eval("return Count(Network.Unserialize(Network.Serialize(1, 2, print, 3)))"), "2");
    EXPECT_EQ(Hex(Encode("coroutine.create(function() end)")), "00");
}

TEST_F(NetEncode, AMessageCutAnywhereGivesTheValuesBeforeTheCut) {
    const char* values[] = {"1", "'Tick'", "{ a = { 1, 2 }, b = ShortPoint }", "('x'):rep(300)", "Sync(40000)",
                            "Owned(3, 7)"};
    std::string message;
    std::vector<size_t> ends;
    for (const char* value : values) {
        // Messages have no header and no count, so separately encoded values can simply be joined.
        message += Encode(value);
        ends.push_back(message.size());
    }
    for (size_t cut = 0; cut < message.size(); ++cut) {
        SCOPED_TRACE(cut);
        // whole counts the values that end at or before the cut, and kept is the offset where the
        // last of them ends. The 1 takes two bytes and 'Tick' one, so a cut at 2 keeps one value
        // and a cut at 3 keeps two.
        size_t whole = 0, kept = 0;
        while (whole < ends.size() && ends[whole] <= cut) kept = ends[whole++];
        EXPECT_EQ(DecodedCount(message.substr(0, cut)), int(whole));
        EXPECT_EQ(Reencode(message.substr(0, cut)), message.substr(0, kept));
    }
}

TEST_F(NetEncode, BadTagsEndDecoding) {
    // 12 is the table end, which is no value by itself. 99 and 107 lie just outside the known
    // words, whose tags run from 100 to 106.
    for (int tag : {0, 12, 24, 99, 107, 255}) {
        SCOPED_TRACE(tag);
        // The number after the bad tag is well formed, yet it must not arrive: the reader does not
        // look for the next good tag.
        EXPECT_EQ(DecodedCount(std::string("\x03\x81", 2) + char(tag) + "\x03\x82"), 1);
        // Inside a table the whole table fails.
        EXPECT_EQ(DecodedCount(std::string("\x03\x81\x0b\x03\x81", 5) + char(tag) + "\x0c"), 1);
    }
}

struct Damaged {
    const char* what;
    std::string bytes;
};

TEST_F(NetEncode, DamagedValuesFailWithNothingPushed) {
    // The explicit lengths keep the zero bytes, at which a plain literal would end. "abc" stands
    // in a literal of its own because a hexadecimal escape would otherwise swallow its letters as
    // digits.
    const Damaged cases[] = {
        {"table start at the end", std::string("\x11\x0b", 2)},
        {"table without its end", std::string("\x11\x0b\x03\x81\x03\x82", 6)},
        {"nil key", std::string("\x11\x0b\x01\x03\x81\x0c", 6)},
        {"key without a value", std::string("\x11\x0b\x03\x81\x0c", 5)},
        {"string longer than the message", std::string("\x11\x07\x05" "abc", 6)},
        {"huge declared string", std::string("\x11\x09\xff\xff\xff\xff" "abc", 9)},
        {"short length field", std::string("\x11\x08\x05", 3)},
        {"short number", std::string("\x11\x06\x01\x02\x03", 5)},
        {"short point", std::string("\x11\x10\x01\x00\x00\x80\x02\x00\x00\x80", 10)},
        {"short net handle", std::string("\x11\x15\x03\x00\x00\x80\x07", 7)},
    };
    for (const Damaged& damaged : cases) {
        SCOPED_TRACE(damaged.what);
        // The leading true arrives; the damaged value after it does not.
        EXPECT_EQ(DecodedCount(damaged.bytes), 1);
    }
}

TEST_F(NetEncode, HostilePeerMessagesAreCutAtTheReadersLimits) {
    // Sixteen nested tables are read; a seventeenth level fails the outermost table.
    // Tables nested as the values of key 1, the innermost empty.
    const auto nested = [](int levels) {
        // Each outer level is a table start and key 1, then come the innermost empty table and the
        // missing ends. Two levels give 0b 03 81 0b 0c 0c.
        std::string bytes;
        for (int i = 1; i < levels; ++i) bytes += "\x0b\x03\x81";
        return bytes + "\x0b\x0c" + std::string(size_t(levels - 1), '\x0c');
    };
    // The leading true counts as one value, so 2 means that the nested table arrived and 1 that it
    // failed as a whole.
    EXPECT_EQ(DecodedCount("\x11" + nested(VYK::kNetReadNesting)), 2);
    EXPECT_EQ(DecodedCount("\x11" + nested(VYK::kNetReadNesting + 1)), 1);
    EXPECT_EQ(DecodedCount("\x11" + nested(200) + "\x11"), 1);
    // Table starts without end must stop at the nesting limit as well, however many follow.
    EXPECT_EQ(DecodedCount("\x11" + std::string(100000, '\x0b')), 1);
    // Far more values than one call can hold: those that fit arrive.
    SetBytes("Message", std::string(100000, '\x02'));
    // The byte 02 is the number 0, so each value that fits has to be exactly 0, with no gaps among
    // them.
    Run("local r = { Network.Unserialize(Message) } Got = #r\n"
        "for i = 1, #r do assert(r[i] == 0) end");
    const int got = std::stoi(Eval("return tostring(Got)"));
    EXPECT_GT(got, 8000);
    EXPECT_LT(got, 100000);
}

TEST_F(NetEncode, ResolversAreAskedWithMetamethods) {
    SetBytes("Message", Encode("Sync(-5), Owned(9, 40000), Owned(9, 0), Owned(1, 4), Owned(2, 4), 'end'"));
    // SyncHandles and Handles are empty tables that answer through __index, so a raw lookup would
    // find nothing. Players 1 and 2 resolve to nil and false, the two ways to have no handles.
    Run("Network.SyncHandles = setmetatable({}, { __index = function(_, h) return 'sync ' .. h end })\n"
        "Network.PlayerResolve = function(a)\n"
        "    if a == 1 then return nil elseif a == 2 then return false end\n"
        "    return { Handles = setmetatable({}, { __index = function(_, n) return a .. '/' .. n end }) }\n"
        "end");
    // Owned(9, 0) is looked up as handle 0 although its encoding carries the player alone. The
    // unresolved entries become nil without ending the message, since 'end' still arrives. They go
    // through tostring because table.concat refuses nil.
    EXPECT_EQ(Eval("local r = { Network.Unserialize(Message) } return table.concat({ r[1], r[2], r[3], "
                   "tostring(r[4]), tostring(r[5]), r[6] }, ',')"),
              "sync -5,9/40000,9/0,nil,nil,end");
}

TEST_F(NetEncode, ResolverErrorsPassUnchanged) {
    // The error is a table, so rawequal can tell the object itself from a text made out of it.
    Run("Failure = { code = 7 }\n"
        "Network.PlayerResolve = function() error(Failure) end\n"
        "local ok, e = pcall(Network.Unserialize, Network.Serialize(1, Owned(3, 0)))\n"
        "PlayerError = tostring(ok) .. ' ' .. tostring(rawequal(e, Failure))");
    EXPECT_EQ(Eval("return PlayerError"), "false true");
    // The message is encoded before SyncHandles goes away, so the failure can only come from
    // decoding.
    Run("local m = Network.Serialize(Sync(4)) Network.SyncHandles = nil\n"
        "local ok, e = pcall(Network.Unserialize, m) SyncError = tostring(ok) .. ' ' .. e");
    EXPECT_EQ(Eval("return SyncError"), "false attempt to index a nil value");
    // A resolver that cannot be called must fail as an error, not as an unresolved handle; its
    // text is left open.
    Run("local m = Network.Serialize(Owned(3, 1)) Network.PlayerResolve = 5\n"
        "ResolveOk = pcall(Network.Unserialize, m)");
    EXPECT_EQ(Eval("return tostring(ResolveOk)"), "false");
}

TEST_F(NetEncode, ClassLookupErrorsPassFromTheWriter) {
    // The writer looks up the class through the metatable, so it can run script code in the middle
    // of a message. The 1 before the object is already encoded when the error comes.
    Run("Failure = {}\n"
        "local o = setmetatable({}, { __index = function() error(Failure) end })\n"
        "local ok, e = pcall(Network.Serialize, 1, o) ClassError = tostring(ok) .. ' ' .. tostring(rawequal(e, Failure))");
    EXPECT_EQ(Eval("return ClassError"), "false true");
}

TEST_F(NetEncode, SerTestCallsHandleResolve) {
    Run("Network.HandleResolve = function(a, b, c) return a .. ':' .. b .. ':' .. tostring(c) end");
    // The nil shows that the resolver gets just two arguments with values, and its result comes
    // back as the first of the two values.
    EXPECT_EQ(Eval("local a, b = Network.SerTest() return a .. ' ' .. b"), "678:9:nil s1234");
}

// Registered at boot into a Network table the scripts may have made already.
class NetworkRegistration : public ScriptTest::HostState {};

TEST_F(NetworkRegistration, KeepsTheScriptsNetworkTable) {
    // The table must exist before the registration runs. Mine survives only if the functions are
    // added to that table instead of a new one taking its place.
    Run("Network = { Mine = 1 }");
    VYK::RegisterNetworkFunctions(L);
    // Serialize and CalculateHash go into the Network table, while the three compression functions
    // are globals.
    EXPECT_EQ(Eval("return Network.Mine .. ' ' .. type(Network.Serialize) .. ' ' .. type(Network.CalculateHash) "
                   ".. ' ' .. type(Compress) .. ' ' .. type(Decompress) .. ' ' .. type(IsCompressed)"),
              "1 function function function function function");
}

}  // namespace
