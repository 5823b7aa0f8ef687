// The script part of the savegame: the section's layout, a round trip of script data with
// coroutines stopped inside pairs and ipairs, engine objects as stream indices, and every way a
// save or load fails.
#include "VYK/Script/luaSavegame.h"

#include "ScriptSessionSupport.h"
#include "SavegameTestSupport.h"
#include "support/PersistStreams.h"
#include "QAR/memBlock.h"
#include "VYK/External/Lua/ldblapi.h"

namespace {

using TestSupport::ReadPersisted;
using TestSupport::WritePersisted;

// An engine object the persistence stream writes before the script section.
class Marker : public QAR::IPersistent {
public:
    QAR::ErrorCat Persist(QAR::IPersistStream* s) override { return s->Persist(value); }
    uint32_t GetClassID() override { return QAR::FourCC("tmrk"); }
    int32_t value = 0;
};
const QAR::PersistClassRegistration<Marker> g_registerMarker;


class Savegame : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        ScriptTest::SetUpSavegameScripts(L);
    }

    // Saves the engine objects, then the script section, into one stream.
    std::string Save(std::vector<Marker*> objects = {}, QAR::ErrorCat* result = nullptr) {
        return WritePersisted([&](QAR::IPersistStream* s) {
            for (Marker* m : objects) {
                QAR::IPersistent* p = m;
                ASSERT_EQ(s->PersistObject(p), nullptr);
            }
            const QAR::ErrorCat err = VYK::SaveLuaState(s);
            if (result) *result = err;
            else ASSERT_EQ(err, nullptr) << QAR::FindThreadErrorSlot();
        });
    }

    // Reads the engine objects back (owned by the test), then the script section.
    QAR::ErrorCat Load(const std::string& bytes, int objects = 0) {
        auto in = ReadPersisted(bytes);
        for (int i = 0; i < objects; ++i) {
            QAR::IPersistent* p = nullptr;
            EXPECT_EQ(in->PersistObject(p), nullptr);
            m_loaded.emplace_back(p);
        }
        return VYK::LoadLuaState(in.Get());
    }

    std::vector<std::unique_ptr<QAR::IPersistent>> m_loaded;
};

TEST_F(Savegame, SectionStartsWithTagAndReservedField) {
    Run("SaveRoot = 7");
    const std::string bytes = Save();
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("LUA\0\0\0\0\0", 8));
}

TEST_F(Savegame, RoundTripOfDataAndCoroutinesStoppedInPairsAndIpairs) {
    Run(R"(
        local t = {a = 1, b = 2, c = 3}
        local list = {10, 20, 30}
        -- The loops name pairs and ipairs as globals: a captured native function could not be saved.
        local inPairs = coroutine.create(function()
            local sum = 0
            for k, v in pairs(t) do sum = sum + v coroutine.yield(k) end
            return sum
        end)
        local inIpairs = coroutine.create(function()
            local sum = 0
            for i, v in ipairs(list) do sum = sum + v coroutine.yield(i) end
            return sum
        end)
        assert(coroutine.resume(inPairs)); assert(coroutine.resume(inIpairs))
        SaveRoot = {inPairs = inPairs, inIpairs = inIpairs, n = 42, s = 'text', nested = {list}}
    )");
    const std::string bytes = Save();
    Run("SaveRoot = nil collectgarbage()");
    ASSERT_EQ(Load(bytes), nullptr) << QAR::FindThreadErrorSlot();
    Run(R"(
        local function finish(co)
            local result
            repeat local ok, v = coroutine.resume(co) assert(ok, v) result = v until coroutine.status(co) == 'dead'
            return result
        end
        Result = finish(Loaded.inPairs) .. ' ' .. finish(Loaded.inIpairs) .. ' ' .. Loaded.n .. ' ' ..
                 Loaded.s .. ' ' .. Loaded.nested[1][3]
    )");
    EXPECT_EQ(Eval("return Result"), "6 60 42 text 30");
    EXPECT_EQ(Eval("return tostring(LoadCalls)"), "1");
}

TEST_F(Savegame, EngineObjectsTravelAsStreamIndices) {
    Marker written, unwritten;
    written.value = 99;
    lua_pushlightuserdata(L, &written);
    lua_setglobal(L, "Written");
    lua_pushlightuserdata(L, &unwritten);
    lua_setglobal(L, "Unwritten");
    Run("SaveRoot = {w = Written, u = Unwritten}"
        );
    const std::string bytes = Save({&written});
    // Outside a save no object has an index.
    EXPECT_EQ(Eval("return tostring(__indexSavePermanents({}, Written))"), "-2");

    ASSERT_EQ(Load(bytes, 1), nullptr) << QAR::FindThreadErrorSlot();
    ASSERT_EQ(m_loaded.size(), 1u);
    lua_getglobal(L, "Loaded");
    lua_getfield(L, -1, "w");
    EXPECT_EQ(lua_touserdata(L, -1), m_loaded[0].get());
    EXPECT_EQ(static_cast<Marker*>(m_loaded[0].get())->value, 99);
    lua_getfield(L, -2, "u");
    EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L, -1), nullptr);  // saved as -2, loaded as null
    lua_settop(L, 0);
}

TEST_F(Savegame, IndexFunctionsAnswerOnlyWhatTheyKnow) {
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"__indexSavePermanents({}, next)", "__luaB_next__"},
        {"__indexSavePermanents({}, select(1, ipairs({})))", "__ipairsaux__"},
        {"type(__indexSavePermanents({}, print))", "nil"},
        {"type(__indexSavePermanents({}, 'x'))", "nil"},
        {"__indexLoadPermanents({}, '__luaB_next__')({a = 1})", "a"},
        {"type(__indexLoadPermanents({}, '__ipairsaux__'))", "function"},
        {"type(__indexLoadPermanents({}, 'other'))", "nil"},
        {"type(__indexLoadPermanents({}, 0))", "userdata"},
        {"type(__indexLoadPermanents({}, {}))", "nil"},
    };
    for (const Case& c : cases) {
        const std::string code = std::string("return ") + c.expression;
        EXPECT_EQ(Eval(code.c_str()), c.expected) << c.expression;
    }
}

TEST_F(Savegame, StreamWithoutTheTagLoadsNothingSuccessfully) {
    Run("Loaded = 'before'");
    EXPECT_EQ(Load(std::string("XXXX\0\0\0\0", 8)), nullptr);
    EXPECT_EQ(Eval("return Loaded"), "before");
    EXPECT_EQ(Eval("return tostring(LoadCalls)"), "nil");
}

TEST_F(Savegame, FailuresFailTheOperation) {
    Run("SaveRoot = {1, 2, 3}");
    const std::string good = Save();
    struct Case {
        const char* name;
        const char* script;  // run before the operation
        bool save;
        std::string bytes;   // for loads
        bool streamError;    // the stream's category rather than "Persist Error"
    };
    std::string damaged = good;
    for (size_t i = 8; i < damaged.size(); ++i) damaged[i] = char(0xA5);
    const Case cases[] = {
        {"save script fails", "function GetLuaSaveGameData() error('no') end", true, "", false},
        {"save without permanents", "function GetLuaSaveGameData() return 1, 2 end", true, "", false},
        {"save of a native function", "SaveRoot = {print}", true, "", false},
        {"load permanents fail", "function GetLuaLoadGamePermanents() error('no') end", false, good, false},
        {"loader fails", "function LuaLoadGameData() error('no') end", false, good, false},
        {"damaged pluto stream", "", false, damaged, false},
        {"cut pluto stream", "", false, good.substr(0, good.size() - 3), true},
        {"cut header", "", false, good.substr(0, 6), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(ScriptTest::kSavegameScripts);
        Run("SaveRoot = {1, 2, 3}");
        Run(c.script);
        QAR::ErrorCat err = nullptr;
        if (c.save) Save({}, &err);
        else err = Load(c.bytes);
        if (c.streamError) EXPECT_NE(err, nullptr);
        else EXPECT_EQ(err, QAR::Err::PersistError);
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

// Nothing a save or a load needs besides the state itself comes from the script pool: a state of
// 90 MB in the 128 MiB pool, with hundreds of thousands of objects to number, saves; once the
// original is dropped, it loads back equal. A collection a script asks for during the save (a
// permanents lookup here) is held off, so every number still names a live object.
TEST_F(Savegame, AStateOfNinetyMegabytesSavesAndLoadsBackEqual) {
    Run(R"(
        local root, i = {records = {}, texts = {}}, 0
        local shared = {kind = 'shared'}
        while collectgarbage('count') < 40 * 1024 do
            i = i + 1
            root.records[i] = {id = i, name = 'record' .. i, pos = {x = i, y = -i}, kind = shared}
        end
        local piece = string.rep('0123456789abcdef', 4096)
        local k = 0
        while collectgarbage('count') < 90 * 1024 do
            k = k + 1
            root.texts[k] = piece .. k
        end
        SaveRoot = root
        function Digest(t)
            local records, sum = t.records, 0
            for j = 1, #records do
                local r = records[j]
                assert(r.kind == records[1].kind and r.kind.kind == 'shared')
                sum = (sum * 31 + r.id + #r.name + r.pos.x - r.pos.y) % 1000003
            end
            for j = 1, #t.texts do sum = (sum * 31 + #t.texts[j] + t.texts[j]:byte(-1)) % 1000003 end
            return #records .. ' ' .. #t.texts .. ' ' .. sum
        end
        Expected = Digest(root)
        local index = __indexSavePermanents
        function GetLuaSaveGameData()
            return setmetatable({}, {__index = function(t, v) collectgarbage() return index(t, v) end}), SaveRoot
        end
    )");
    const std::string bytes = Save();
    EXPECT_GT(bytes.size(), size_t(60) << 20);
    Run("SaveRoot = nil collectgarbage()");
    ASSERT_EQ(Load(bytes), nullptr) << QAR::FindThreadErrorSlot();
    EXPECT_EQ(Eval("return tostring(Digest(Loaded) == Expected) .. ' ' .. Expected"),
              "true " + Eval("return Expected"));
}

// Script code a savegame brings (its rebuild functions) and the load's own script steps run under
// the load budget: code that never ends fails the load as a corrupt file, even when it catches
// the error or hides in a coroutine, and the state's hook is as it was afterwards.
TEST_F(Savegame, ScriptsThatRunForEverFailTheLoadWithinTheBudget) {
    const struct {
        const char* name;
        const char* rebuild;  // the saved root's rebuild function
        const char* script;   // run before the load
    } cases[] = {
        {"rebuild loops", "function() while true do end end", ""},
        {"rebuild catches the error", "function() while true do pcall(function() while true do end end) end end", ""},
        {"rebuild loops in a coroutine", "function() coroutine.wrap(function() while true do end end)() end", ""},
        {"loader loops", "function() return {} end", "function LuaLoadGameData() while true do end end"},
        {"permanents loop", "function() return {} end",
         "function GetLuaLoadGamePermanents() while true do end end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Run(ScriptTest::kSavegameScripts);
        Run((std::string("local rebuild = ") + c.rebuild +
             " SaveRoot = setmetatable({}, {__persist = function() return rebuild end})").c_str());
        const std::string bytes = Save();
        Run(c.script);
        EXPECT_EQ(Load(bytes), VYK::SaveErr::FileCorrupt);
        EXPECT_EQ(lua_gethook(L), nullptr);
        EXPECT_EQ(lua_gettop(L), 0);
        Run("local n = 0 for i = 1, 1000 do n = n + i end assert(n == 500500)");
    }
}

// The bytes of a savegame do not change with how the writer and the reader move them: a state of
// every kind a script keeps (records, shared tables, closures with shared upvalues, a suspended
// coroutine, a rebuilt table, strings with zero bytes, an engine object) saves to the stream
// recorded when the format was settled (and again when a table's entries came to be written in an
// order of their own instead of the table's). The script section is followed by an engine
// object in the same stream: the load takes exactly its own bytes, and the object reads after it.
TEST_F(Savegame, AStateSavesToTheRecordedBytesAndTheLoadTakesOnlyItsSection) {
    Marker object, trailer;
    object.value = 7;
    trailer.value = 1234567;
    lua_pushlightuserdata(L, &object);
    lua_setglobal(L, "Object");
    Run(R"(
        local shared = {kind = 'shared', flags = {true, false}}
        local records = {}
        for i = 1, 3000 do
            records[i] = {id = i, name = 'record' .. i, pos = {x = i * 3, y = -i}, kind = shared,
                          alive = i % 3 ~= 0, text = i % 500 == 0 and string.rep('\0ab', i / 100) or nil}
        end
        local count = 0
        local function bump(n) count = count + n return count end
        local function peek() return count end
        local co = coroutine.create(function(a)
            local acc = a
            for k = 1, 3 do acc = acc + coroutine.yield(acc) end
            return acc
        end)
        assert(coroutine.resume(co, 5)); assert(coroutine.resume(co, 6))
        local rebuilt = setmetatable({}, {__persist = function() return function() return {rebuilt = true} end end})
        SaveRoot = {records = records, bump = bump, peek = peek, co = co, rebuilt = rebuilt,
                    object = Object, [true] = 'yes', [3] = 'three', big = {}}
        for i = 1, 20000 do SaveRoot.big[i] = i * 7 - 3 end
    )");
    const std::string bytes = Save({&object});
    // FNV-1a over the whole stream: the engine object, then the script section.
    uint64_t digest = 14695981039346656037ull;
    for (unsigned char c : bytes) digest = (digest ^ c) * 1099511628211ull;
    EXPECT_EQ(bytes.size(), 1228275u);
    EXPECT_EQ(digest, 6315430512452913638ull);

    const std::string stream = WritePersisted([&](QAR::IPersistStream* s) {
        QAR::IPersistent* p = &object;
        ASSERT_EQ(s->PersistObject(p), nullptr);
        ASSERT_EQ(VYK::SaveLuaState(s), nullptr) << QAR::FindThreadErrorSlot();
        p = &trailer;
        ASSERT_EQ(s->PersistObject(p), nullptr);
    });
    ASSERT_EQ(stream.substr(0, bytes.size()), bytes);
    Run("SaveRoot = nil collectgarbage()");
    auto in = ReadPersisted(stream);
    QAR::IPersistent* first = nullptr;
    ASSERT_EQ(in->PersistObject(first), nullptr);
    m_loaded.emplace_back(first);
    ASSERT_EQ(VYK::LoadLuaState(in.Get()), nullptr) << QAR::FindThreadErrorSlot();
    QAR::IPersistent* after = nullptr;
    ASSERT_EQ(in->PersistObject(after), nullptr);
    m_loaded.emplace_back(after);
    ASSERT_NE(dynamic_cast<Marker*>(after), nullptr);
    EXPECT_EQ(static_cast<Marker*>(after)->value, 1234567);
    uint8_t beyond = 0;
    EXPECT_NE(in->Persist(beyond), nullptr);  // nothing follows the trailer
    Run(R"(
        local r = Loaded.records
        local ok, v = coroutine.resume(Loaded.co, 7)
        Result = table.concat({#r, r[3000].name, r[1500].text:len(), tostring(r[3].alive), tostring(r[2].kind == r[1].kind),
                               Loaded.bump(2), Loaded.peek(), tostring(ok), v, tostring(Loaded.rebuilt.rebuilt),
                               Loaded[true], #Loaded.big, Loaded.big[20000]}, ' ')
    )");
    EXPECT_EQ(Eval("return Result"), "3000 record3000 45 false true 2 2 true 18 true yes 20000 139997");
    lua_getglobal(L, "Loaded");
    lua_getfield(L, -1, "object");
    EXPECT_EQ(lua_touserdata(L, -1), first);
    lua_settop(L, 0);
}

TEST_F(Savegame, FirstWriteErrorIsReturned) {
    Run("SaveRoot = {} for i = 1, 5000 do SaveRoot[i] = 'value ' .. i end");
    // A fixed block of 200 bytes fills up inside the pluto stream.
    std::vector<char> memory(200);
    QAR::RCPtr<QAR::IBlock> block(QAR::CreateStaticMemBlock(memory.data(), uint32_t(memory.size())).Get());
    QAR::RCPtr<QAR::IPersistStream> out = QAR::CreatePersistStream(1, block);
    const QAR::ErrorCat err = VYK::SaveLuaState(out.Get());
    EXPECT_NE(err, nullptr);
    EXPECT_NE(err, QAR::Err::PersistError);
}

}  // namespace
