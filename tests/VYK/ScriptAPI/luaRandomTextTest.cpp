// The two random streams, translation and text output as scripts call them.
#include "VYK/ScriptAPI/luaRandomText.h"

#include <memory>

#include "ScriptSessionSupport.h"
#include "QAR/crDebug.h"
#include "QAR/crPersist.h"
#include "QAR/crRandom.h"
#include "QAR/crSystem.h"
#include "QAR/locTranslate.h"
#include "VYK/ScriptAPI/luaUtility.h"
#include "VYK/World/geSession.h"
#include "support/PersistStreams.h"
#include "support/UserFolders.h"

namespace {


// The script state with the functions registered, a process generator of its own and, on request,
// a session.
class RandomText : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        VYK::RegisterUtilityFunctions(L);
        VYK::CreateProcessRandomGenerator(1);
    }
    void TearDown() override {
        VYK::SetGameSession(nullptr);
        VYK::DestroyRandomGenerator();
        HostState::TearDown();
    }
    VYK::GameSession* StartSession() {
        m_session = std::make_unique<VYK::GameSession>();
        VYK::SetGameSession(m_session.get());
        return m_session.get();
    }
    // The raised message of a call, "" when it did not raise.
    std::string Raised(const std::string& call) {
        return Eval("local ok, e = pcall(function() " + call + " end) return ok and '' or e");
    }

private:
    std::unique_ptr<VYK::GameSession> m_session;
};

TEST_F(RandomText, SyncRandDrawsOnlyForPositiveBounds) {
    VYK::GameSession* session = StartSession();
    QAR::RandomGenMercenneTwister twin;
    Run("SyncSetSeed(77)");
    twin.Seed(77);
    EXPECT_EQ(Call("SyncRand(0), SyncRand(-5)"), "0 0");
    EXPECT_EQ(session->GetRandom()->Next(), twin.Next());  // nothing was drawn
    EXPECT_EQ(Call("SyncRand(1)"), "0");
    (void)twin.Next();
    EXPECT_EQ(session->GetRandom()->Next(), twin.Next());  // SyncRand(1) drew once
    const int32_t expected = twin.Below(1000);
    EXPECT_EQ(Call("SyncRand(1000)"), std::to_string(expected));
    // Bad bounds raise the number error; a numeric text is a number here.
    EXPECT_NE(Raised("SyncRand({})").find("number expected, got table"), std::string::npos);
    EXPECT_NE(Raised("AsyncSetSeed()").find("number expected, got no value"), std::string::npos);
    EXPECT_EQ(Raised("SyncRand('5')"), "");
}

TEST_F(RandomText, StreamsAreIndependentAndMissingBeforeTheSession) {
    // No session yet: draws give 0, seeds are dropped.
    EXPECT_EQ(Call("SyncRand(100)"), "0");
    Run("SyncSetSeed(5)");

    StartSession();
    Run("SyncSetSeed(9) First = {} for i = 1, 5 do First[i] = SyncRand(1000) end");
    Run("SyncSetSeed(9) Second = {} for i = 1, 5 do AsyncRand(50) AsyncRand(7) Second[i] = SyncRand(1000) end");
    EXPECT_EQ(Eval("return table.concat(First, ',')"), Eval("return table.concat(Second, ',')"));
    // The process stream goes its own way, reseedable on its own.
    Run("AsyncSetSeed(3) A = AsyncRand(1000000) AsyncSetSeed(3) B = AsyncRand(1000000)");
    EXPECT_EQ(Eval("return A"), Eval("return B"));
}

TEST_F(RandomText, SavegameRoundTripContinuesTheSynchronisedStream) {
    VYK::GameSession* session = StartSession();
    Run("SyncSetSeed(1234) SyncRand(10) SyncRand(10)");
    const std::string saved =
        TestSupport::WritePersisted([&](QAR::IPersistStream* out) { EXPECT_EQ(session->Persist(out), nullptr); });
    const std::string expected = Call("SyncRand(1000), SyncRand(1000), SyncRand(1000)");

    VYK::GameSession* loaded = StartSession();
    Run("SyncSetSeed(1)");
    EXPECT_EQ(loaded->Persist(TestSupport::ReadPersisted(saved).Get()), nullptr);
    EXPECT_EQ(Call("SyncRand(1000), SyncRand(1000), SyncRand(1000)"), expected);
}

TEST_F(RandomText, TranslationThroughTheTable) {
    QAR::CreateTranslationTable();
    // The scripts' translation: the text part of an entry, marked.
    Run("function TranslateText(t) local s = t:match('^%[%[[^%]]*%]%[(.*)%]%[[^%]]*%]%]$') "
        "return s and ('T:' .. s) or '' end");
    EXPECT_EQ(Call("Translate('[[a][Hello][c]]')"), "T:Hello");
    EXPECT_EQ(Call("TranslateTuple('[[a][got %d1][c]]@@@7')"), "T:got 7");
    EXPECT_EQ(Call("Translatef('[[a][%s1 has %d2][c]]', '[[b][Anna][c]]', 42)"), "T:T:Anna has 42");

    // Translatef's checks in order, each reported, each giving "".
    const struct {
        const char* call;
        const char* reported;
    } refused[] = {
        {"Translatef()", "iArgs > 0"},
        {"Translatef(5)", "lua_type(L, 1) == LUA_TSTRING"},
        {"Translatef('[[a][x][c]]', 'ok', {})", "lua_isstring(L, i) || lua_isnumber(L, i)"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(Call(std::string("'<' .. ") + r.call + " .. '>'"), "<>") << r.call;
        EXPECT_NE(Reported().find(r.reported), std::string::npos) << r.call;
    }
    EXPECT_EQ(Call("'<' .. Translate(5) .. '>'"), "<>");
    EXPECT_NE(Reported().find("'string' expected, got 'number'"), std::string::npos);
    QAR::DestroyTranslationTable();
}

TEST_F(RandomText, LanguageFlagsAndCharacters) {
    TestSupport::UserFolders folders;  // no registry value: the language is English
    const std::string key = QAR::GetAppKeyName();
    QAR::SetAppKeyName("Language Test");
    EXPECT_EQ(Call("GetLanguage()"), "English");
    QAR::SetAppKeyName(key.c_str());
    EXPECT_EQ(Call("GetLocale()"), "");

    Run("UseAltLanguage(true)");
    EXPECT_EQ(Call("IsAltLanguage()"), "true");
    Run("UseAltLanguage(false)");
    EXPECT_EQ(Call("IsAltLanguage()"), "false");
    EXPECT_EQ(Call("UseAltLanguage('yes')"), "false");
    EXPECT_NE(Reported().find("'boolean' expected"), std::string::npos);

    // The low 16 bits of the code are one UTF-16 unit.
    EXPECT_EQ(Call("WcharToUtf8(65), WcharToUtf8(0x10000 + 0xE9), WcharToUtf8(0x20AC)"), "A \xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(Call("'<' .. WcharToUtf8('x') .. '>'"), "<>");
}

TEST_F(RandomText, TextOutputPrintsTheTextAsData) {
    Run("ConsolePrint('100%s done %d') ConsolePrint(42)");
    EXPECT_EQ(Reported(), "100%s done %d|42");
    EXPECT_NE(Raised("ConsolePrint({})").find("string expected, got table"), std::string::npos);
    EXPECT_NE(Raised("OutputDebugString(nil)").find("string expected, got nil"), std::string::npos);
    EXPECT_EQ(Raised("OutputDebugString('%s%n')"), "");
}

}  // namespace
