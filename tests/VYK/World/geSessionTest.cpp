// The session clocks: what Advance offers the scripts, what it takes back, the speed steps, the
// failures the console sees and what a savegame keeps.
#include "VYK/World/geSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ScriptSessionSupport.h"
#include "support/PersistStreams.h"
#include "QAR/crDebug.h"
#include "QAR/crRandom.h"
#include "VYK/World/geRealm.h"
#include "support/TempDir.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace {

// Scripts that commit every offered time and record the offers in `Real` and `Game`.
constexpr const char* kCommitAll =
    "Real = {} Game = {} "
    "function AdvanceRealTime(t, set) Real[#Real + 1] = t set(t) end "
    "function AdvanceGameTime(t, set) Game[#Game + 1] = t set(t) end";

// Drives the clocks through Advance with script functions that choose what to commit. The tests
// then look at the times offered, the session's fields and the console lines.
class SessionTest : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        // Gives all tests a fixed starting tick, so Advance(100010) means a step of 10.
        session.SetLastTick(100000);
    }

    // Reads a script array from index 1 up to its first nil, in the order in which Advance made
    // the offers. A name that is not a table must not be passed, because lua_rawgeti needs one.
    std::vector<int32_t> Offers(const char* table) {
        std::vector<int32_t> out;
        const int top = lua_gettop(L);
        lua_getglobal(L, table);
        for (int i = 1;; ++i) {
            lua_rawgeti(L, -1, i);
            if (lua_isnil(L, -1)) break;
            out.push_back(lua_tonumber(L, -1));
            // Removes the value, so the table is on top again for the next lookup at -1.
            lua_pop(L, 1);
        }
        // The loop ends with the nil and the table still on the stack. Going back to the saved
        // height removes both.
        lua_settop(L, top);
        return out;
    }

    VYK::GameSession session;
    // A reference into session, so it must stay declared after it.
    VYK::GameSessionTime& time = session.Time();
};

TEST_F(SessionTest, ConstructionStartsTheClocksAtTheirDefaults) {
    VYK::GameSession fresh;
    const VYK::GameSessionTime& t = fresh.Time();
    EXPECT_EQ(t.gameTime.load(), 0);
    EXPECT_EQ(t.realTime, 0);
    EXPECT_EQ(t.timeFactor, 1000);
    EXPECT_EQ(t.animTimeFactor, 10000);
    EXPECT_FALSE(t.paused || t.localPaused || t.animPaused);
    EXPECT_EQ(fresh.GetRealm(), nullptr);
    // The synchronised generator starts seeded with 0.
    QAR::RandomGenMercenneTwister seeded0;
    // Comparing a draw with that of a fresh generator checks the seed without fixed numbers in the
    // test.
    EXPECT_EQ(fresh.GetRandom()->Next(), seeded0.Next());
}

TEST_F(SessionTest, GameTimeCarriesTheRemainderBetweenSteps) {
    Run(kCommitAll);
    // The factor counts thousandths. The first tick gives 1 * 1500 = 1500, which is 1 with 500
    // left over. The second gives 1500 + 500 = 2000, which is 2 with nothing left, so the game
    // time goes 1, 3. Without the remainder it would reach only 2.
    time.timeFactor = 1500;
    session.Advance(100001);
    EXPECT_EQ(time.gameTimeRemainder, 500);
    session.Advance(100002);
    EXPECT_EQ(time.gameTimeRemainder, 0);
    EXPECT_EQ(Offers("Game"), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(Offers("Real"), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(time.lastTick, 100002u);
    EXPECT_EQ(time.localTime, 2);
    EXPECT_EQ(time.animTime.load(), 2);
}

TEST_F(SessionTest, StepIsCappedAboveButNotBelow) {
    Run(kCommitAll);
    // The first step is 5000, cut to 1000: the offer is 70 + 1000 = 1070 and lastTick moves to
    // 101000, not 105000. The second step is 100990 - 101000 = -10, which is not cut, so the offer
    // is 1060.
    time.realTime = 70;
    session.Advance(105000);  // default const.MaxGameTimeDelta is 1000
    session.Advance(100990);  // behind lastTick (now 101000): a negative step
    EXPECT_EQ(Offers("Real"), (std::vector<int32_t>{1070, 1060}));
    EXPECT_EQ(time.lastTick, 100990u);
}

TEST_F(SessionTest, TicksWrapAsThirtyTwoBitValues) {
    Run(kCommitAll);
    // Sixteen ticks before the wrap and sixteen after it: 0x10 - 0xFFFFFFF0 is 0x20 in unsigned
    // 32-bit arithmetic, a step of 32.
    session.SetLastTick(0xFFFFFFF0u);
    session.Advance(0x10);
    EXPECT_EQ(Offers("Real"), (std::vector<int32_t>{32}));
    EXPECT_EQ(time.lastTick, 0x10u);
}

TEST_F(SessionTest, UncommittedTimeIsOfferedAgain) {
    // These functions record the offer but never call set. As lastTick stays at 100000, the second
    // offer covers the whole 30 and not just the last 20.
    Run("Real = {} function AdvanceRealTime(t, set) Real[#Real + 1] = t end "
        "function AdvanceGameTime(t, set) end");
    session.Advance(100010);
    session.Advance(100030);
    EXPECT_EQ(Offers("Real"), (std::vector<int32_t>{10, 30}));
    EXPECT_EQ(time.lastTick, 100000u);
    EXPECT_EQ(time.localTime, 0);
}

TEST_F(SessionTest, PausedGameTimeStopsWhileTheOtherClocksRun) {
    Run(kCommitAll);
    time.timeFactor = 1500;
    // A remainder already there must wait out the pause unchanged, so that no part of a unit is
    // lost or added when the game goes on.
    time.gameTimeRemainder = 700;
    time.paused = true;
    session.Advance(100010);
    EXPECT_TRUE(Offers("Game").empty());
    EXPECT_EQ(time.gameTimeRemainder, 700);
    EXPECT_EQ(time.localTime, 10);
    EXPECT_EQ(time.animTime.load(), 10);
    time.localPaused = true;
    time.animPaused = true;
    // With all three clocks paused the real time still advances, and lastTick with it. The paused
    // time is therefore not made up later.
    session.Advance(100020);
    EXPECT_EQ(time.localTime, 10);
    EXPECT_EQ(time.animTime.load(), 10);
    EXPECT_EQ(time.lastTick, 100020u);
}

TEST_F(SessionTest, LargeFactorsMultiplyWithoutOverflow) {
    Run(kCommitAll);
    time.animTimeFactor = VYK::kMaxAnimTimeFactor;
    time.timeFactor = VYK::kMaxTimeFactor;
    // The product for the animation clock is 3 * 1000000000, more than a signed 32-bit value can
    // hold, and dividing by 10000 gives 300000. For the game clock 3 * 100000 / 1000 gives 300.
    session.Advance(100003);
    EXPECT_EQ(time.animTime.load(), 300000);
    EXPECT_EQ(time.animTimeRemainder, 0);
    EXPECT_EQ(Offers("Game"), (std::vector<int32_t>{300}));
    // A negative step carries a remainder with the sign of the product.
    time.animTimeFactor = 15000;
    time.animTime = 0;
    Run("function AdvanceRealTime(t, set) set(t - 4) end");
    session.Advance(100004);  // offers 4, the script commits 0: a step of -3
    // The step of -3 gives -3 * 15000 = -45000. Division by 10000 rounds towards zero, so the
    // clock moves by -4 and -5000 stays as the remainder.
    EXPECT_EQ(time.animTime.load(), -4);
    EXPECT_EQ(time.animTimeRemainder, -5000);
}

TEST_F(SessionTest, SetterKeptByAScriptDoesNothingOutsideAdvance) {
    // Both functions store their setter in a global, so the test can call it after Advance has
    // returned. The late calls raise no error and change neither clock.
    Run("function AdvanceRealTime(t, set) Kept = set set(t) end "
        "function AdvanceGameTime(t, set) KeptGame = set set(t) end");
    session.Advance(100010);
    ASSERT_EQ(time.realTime, 10);
    Run("Kept(5000) KeptGame(5000)");
    EXPECT_EQ(time.realTime, 10);
    EXPECT_EQ(time.gameTime.load(), 10);
}

TEST_F(SessionTest, SettersTakeNumbersAndNumericText) {
    Run("function AdvanceRealTime(t, set) set('25') end "
        "function AdvanceGameTime(t, set) set({}) end");
    // Starts away from 0, so the check can tell a committed 0 from a time that was never set.
    time.gameTime = 40;
    session.Advance(100010);
    EXPECT_EQ(time.realTime, 25);
    EXPECT_EQ(time.gameTime.load(), 0);  // not a number: 0
}

TEST_F(SessionTest, FailingClockCallsReachTheConsole) {
    struct Case {
        const char* raise;
        const char* line;
    };
    // Error values that are strings or numbers are printed as they are. Others have no text, so
    // the line names their type.
    const Case cases[] = {
        {"error('boom', 0)", "boom"},
        {"error(42, 0)", "42"},
        {"error({})", "(error object is a table value)"},
        {"error(nil)", "(error object is a nil value)"},
    };
    for (const Case& c : cases) {
        ClearLines();
        // Both functions commit before they raise, so one Advance moves both clocks and gives two
        // equal lines, one from each function.
        Run((std::string("function AdvanceRealTime(t, set) set(t) ") + c.raise + " end "
             "function AdvanceGameTime(t, set) set(t) " + c.raise + " end").c_str());
        const int32_t before = time.gameTime.load();
        // Counted from the current lastTick, because every case commits its step and moves it on.
        session.Advance(time.lastTick + 10);
        // The time committed before the error counts.
        EXPECT_EQ(time.gameTime.load(), before + 10) << c.raise;
        EXPECT_EQ(Lines(), (std::vector<std::string>{c.line, c.line})) << c.raise;
    }
}

TEST_F(SessionTest, RealTimeFailureIsTextAndGameTimeFailureIsAScriptError) {
    TestSupport::TempDir logs;
    ASSERT_TRUE(QAR::InitDebug(logs.Path().c_str(), "", ""));
    ScriptTest::g_consoleShown = false;  // hidden console: each line is logged with its kind
    Run("function AdvanceRealTime(t, set) set(t) error('real broke', 0) end "
        "function AdvanceGameTime(t, set) error('game broke', 0) end");
    session.Advance(100010);
    const std::string path = QAR::GetLogFilePath();
    QAR::Debug::Done();
    std::string log;
    // If the log can't be opened, log stays empty and the first two checks fail. The third alone
    // would pass on an empty log.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) log.append(buffer, n);
        std::fclose(f);
    }
    // The bracket closes the kind written before a message, so "Error] " directly in front of the
    // text marks a script error. The failure of the real time must be in the log without that
    // mark.
    EXPECT_NE(log.find("Error] game broke"), std::string::npos) << log;
    EXPECT_NE(log.find("real broke"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error] real broke"), std::string::npos) << log;
}

TEST_F(SessionTest, MissingClockFunctionsAreReportedAndMoveNothing) {
    session.Advance(100010);
    // Nothing was committed, so the tick stays where it was. The two lines are one for each
    // missing function.
    EXPECT_EQ(time.lastTick, 100000u);
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(SessionTest, SpeedSteps) {
    struct Case {
        const char* what;
        int32_t from;
        // A pointer to the member function under test, so one loop can run every speed command
        // from any starting factor.
        void (VYK::GameSession::*op)();
        int32_t to;
    };
    // Up multiplies by 1.2 and down by 0.8, held between 100 and 100000. ToggleSpeed goes to 3000
    // only from exactly 1000 and to 1000 from the other factors tried. ToggleHighSpeed goes to
    // 10000 from 1000 or less, and from 3000 back to 1000.
    const Case cases[] = {
        {"up", 1000, &VYK::GameSession::GameSpeedUp, 1200},
        {"up", 1200, &VYK::GameSession::GameSpeedUp, 1440},
        {"up", 1440, &VYK::GameSession::GameSpeedUp, 1728},
        {"up at the top", 100000, &VYK::GameSession::GameSpeedUp, 100000},
        {"down", 1000, &VYK::GameSession::GameSpeedDown, 800},
        {"down at the bottom", 100, &VYK::GameSession::GameSpeedDown, 100},
        {"toggle", 1000, &VYK::GameSession::ToggleSpeed, 3000},
        {"toggle back", 3000, &VYK::GameSession::ToggleSpeed, 1000},
        {"toggle off normal", 1200, &VYK::GameSession::ToggleSpeed, 1000},
        {"high", 800, &VYK::GameSession::ToggleHighSpeed, 10000},
        {"high at normal", 1000, &VYK::GameSession::ToggleHighSpeed, 10000},
        {"high back", 3000, &VYK::GameSession::ToggleHighSpeed, 1000},
    };
    for (const Case& c : cases) {
        time.timeFactor = c.from;
        (session.*c.op)();
        EXPECT_EQ(time.timeFactor, c.to) << c.what << " from " << c.from;
    }
}

TEST_F(SessionTest, FactorSettersClamp) {
    // The values lie on and just outside the limits of 100 and 100000. The animation factor has a
    // minimum of 1, so 0 and negative factors can't stop or reverse that clock.
    const std::pair<int32_t, int32_t> speeds[] = {{99, 100}, {100, 100}, {5000, 5000}, {100001, 100000}};
    for (auto [in, out] : speeds) {
        session.SetTimeFactor(in);
        EXPECT_EQ(time.timeFactor, out) << in;
    }
    const std::pair<int32_t, int32_t> anims[] = {{-5, 1}, {0, 1}, {7, 7}, {2000000000, 1000000000}};
    for (auto [in, out] : anims) {
        session.SetAnimTimeFactor(in);
        EXPECT_EQ(time.animTimeFactor, out) << in;
    }
}

TEST_F(SessionTest, SetRealmRestartsTheClocksFromTheScriptsRealTime) {
    // Without a realm nothing changes.
    time.gameTime = 5;
    time.timeFactor = 3000;
    // Setting no realm when there is none counts as success, but must not restart the clocks.
    EXPECT_TRUE(session.SetRealm(nullptr));
    EXPECT_EQ(time.gameTime.load(), 5);
    EXPECT_EQ(time.timeFactor, 3000);

    struct Case {
        const char* script;
        int32_t realTime;
    };
    // The real time comes from the script function RealTime, and numeric text is converted. A
    // table, an error or a missing function gives 0, and SetRealm succeeds in each case.
    const Case cases[] = {
        {"function RealTime() return 1234 end", 1234},
        {"function RealTime() return '77' end", 77},
        {"function RealTime() return {} end", 0},
        {"function RealTime() error('no clock') end", 0},
        {"RealTime = nil", 0},
    };
    // An empty realm: the session only keeps the pointer until DoneRealm deletes it.
    VYK::Realm* realm = new VYK::Realm();
    // The same realm is set again in every round, so setting the current realm must not delete it.
    for (const Case& c : cases) {
        Run(c.script);
        time.gameTime = 5;
        time.localTime = 6;
        time.animTime = 7;
        time.timeFactor = 3000;
        time.animTimeFactor = 3;
        time.gameTimeRemainder = 9;
        time.animTimeRemainder = 9;
        // All three pauses are set, but only the pause of the game time is lifted by SetRealm. The
        // local and animation pauses stay as they were.
        time.paused = time.localPaused = time.animPaused = true;
        EXPECT_TRUE(session.SetRealm(realm));
        EXPECT_EQ(time.realTime, c.realTime) << c.script;
        EXPECT_EQ(time.gameTime.load() + time.localTime + time.animTime, 0);
        EXPECT_EQ(time.gameTimeRemainder + time.animTimeRemainder, 0);
        EXPECT_EQ(time.timeFactor, 1000);
        EXPECT_EQ(time.animTimeFactor, 10000);
        EXPECT_FALSE(time.paused);
        EXPECT_TRUE(time.localPaused && time.animPaused);
        EXPECT_EQ(session.GetRealm(), realm);
    }
    // Deletes the realm created above, so the test must not delete it too.
    EXPECT_TRUE(session.DoneRealm());
    EXPECT_EQ(session.GetRealm(), nullptr);
}

TEST_F(SessionTest, PersistRestoresExactlySixFieldsAndTheGenerator) {
    time.gameTime = -5;  // stored as its unsigned bits
    time.timeFactor = 2500;
    time.paused = true;
    time.localTime = 123;
    time.animTime = 456;
    time.animTimeFactor = 789;
    // A generator that has already been drawn from has a position as well as a seed, and both must
    // be in the stream.
    session.GetRandom()->Seed(99);
    (void)session.GetRandom()->Next();  // part-way through the state
    const std::string bytes =
        TestSupport::WritePersisted([&](QAR::IPersistStream* out) { ASSERT_EQ(session.Persist(out), nullptr); });

    VYK::GameSession loaded;
    VYK::GameSessionTime& t = loaded.Time();
    // The next six fields are not saved. Each gets a value other than its default, so a load that
    // overwrote or reset one would be noticed.
    t.lastTick = 11;
    t.realTime = 12;
    t.gameTimeRemainder = 13;
    t.animTimeRemainder = 14;
    t.localPaused = true;
    t.animPaused = true;
    auto in = TestSupport::ReadPersisted(bytes);
    ASSERT_EQ(loaded.Persist(in.Get()), nullptr);
    EXPECT_EQ(t.gameTime.load(), -5);
    EXPECT_EQ(t.timeFactor, 2500);
    EXPECT_TRUE(t.paused);
    EXPECT_EQ(t.localTime, 123);
    EXPECT_EQ(t.animTime.load(), 456);
    EXPECT_EQ(t.animTimeFactor, 789);
    EXPECT_EQ(t.lastTick, 11u);
    EXPECT_EQ(t.realTime, 12);
    EXPECT_EQ(t.gameTimeRemainder, 13);
    EXPECT_EQ(t.animTimeRemainder, 14);
    EXPECT_TRUE(t.localPaused && t.animPaused);
    // The Mersenne Twister works through a block of 624 words before it makes new ones, so 700
    // draws also check that the restored state refills correctly.
    for (int i = 0; i < 700; ++i) ASSERT_EQ(loaded.GetRandom()->Next(), session.GetRandom()->Next()) << i;
    EXPECT_EQ(loaded.GetRealm(), nullptr);
}

TEST_F(SessionTest, PersistStopsAtTheFirstError) {
    const std::string bytes =
        TestSupport::WritePersisted([&](QAR::IPersistStream* out) { ASSERT_EQ(session.Persist(out), nullptr); });
    // Cut inside the clock fields, and inside the generator's state.
    for (size_t cut : {size_t(6), size_t(40)}) {
        VYK::GameSession loaded;
        // A marker that is neither the default nor the saved factor, to show whether the failed
        // load got as far as this field.
        loaded.Time().animTimeFactor = 4321;
        auto in = TestSupport::ReadPersisted(bytes.substr(0, cut));
        EXPECT_NE(loaded.Persist(in.Get()), nullptr) << cut;
        // With 6 bytes the stream ends before the animation factor, so the marker must survive.
        // With 40 the error comes later, in the generator, and the clock fields are not checked.
        if (cut < 17) {
            EXPECT_EQ(loaded.Time().animTimeFactor, 4321) << cut;
        }
    }
}

TEST_F(SessionTest, SyncDrawsUseTheCurrentSession) {
    VYK::SetGameSession(nullptr);
    // Without a current session the draws give 0 and the realm folder is empty, so callers need no
    // check of their own.
    EXPECT_EQ(VYK::BelowSync(10), 0);
    EXPECT_EQ(VYK::GetCurrentRealmFolder(), "");
    VYK::SetGameSession(&session);
    VYK::SeedSync(7);
    QAR::RandomGenMercenneTwister reference;
    reference.Seed(7);
    // Every draw moves the generator on, so the reference must make the same calls in the same
    // order to stay in step.
    EXPECT_EQ(VYK::RangeSync(10, 1000), reference.Range(10, 1000));
    EXPECT_EQ(VYK::BelowSync(50), reference.Below(50));
    // The session belongs to the fixture and dies with it, so the global pointer is cleared first.
    VYK::SetGameSession(nullptr);
}

}  // namespace
