// The scripts' registry values, download and bug reports: registry values in a temporary config
// folder, and transfers against a loopback server the test runs, through the application's
// workers: sizes, the single slots, keeping and dropping the downloaded file, refused protocols,
// the posted form and a report too large to send.
#include "VYK/ScriptAPI/luaWeb.h"

#include <gtest/gtest.h>

#include <string>

#include "QAR/crRegistry.h"
#include "QAR/crSystem.h"
#include "QAR/crVersion.h"
#include "ScriptSessionSupport.h"
#include "VYK/App/appScriptFrames.h"
#include "VYK/App/webHttp.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaSystemQueries.h"
#include "support/LoopbackHttpServer.h"
#include "support/NativeRoot.h"
#include "support/UserFolders.h"

namespace VYK {
namespace {

using TestSupport::LoopbackHttpServer;

// Runs the scripts' registry, download and bug-report functions as script text and compares what
// comes back as text. Call gives the results, Reported the messages, and the native folder and the
// loopback server show what was really written or requested. Transfers run on workers, so a test
// waits for the worker before it reads a settled status, unless a running transfer or an early
// refusal is the point. One download and one report can be active at a time, and both stay active
// after finishing until their End call, so the order of Begin, wait, status and End matters
// throughout.
constexpr char kOneDownload[] =
    "Only one download can be executed at the same time! Stop or wait for the finish previous one.";
constexpr char kOneReport[] = "Only one bug can be reported at the same time! Close the reporting of the previous bug.";

// The members are built before SetUp runs and destroyed after TearDown, so the folder and the
// server still exist while TearDown ends a transfer that a failed test left behind.
class Web : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        // This name comes back twice: as the last part of the registry path and at the start of
        // the User-Agent line.
        QAR::SetAppKeyName("Test App");
        SetShellServices(&AppShellServices());
        RegisterWebFunctions(L);
        // Creates the AppData folder, where the temporary download file has to go.
        native.dir.Write("AppData/.keep", "");
        Vars::config_WriteToRegistry.Set(1);
    }
    void TearDown() override {
        // Ends open transfers while the shell services are still installed. DownloadEnd without a
        // download does nothing, so this suits tests that started none.
        Run("DownloadEnd() ReportBugEnd()");
        SetShellServices(nullptr);
        Vars::config_WriteToRegistry.Set(1);
        HostState::TearDown();
    }
    // Starts a download of the server's path and waits for its worker to end.
    std::string Download(const std::string& path, int size) {
        // The address is pasted into a single-quoted script text, so a path must not hold a quote
        // or a backslash.
        const std::string begun = Call("DownloadBegin('" + server.Url(path) + "', " + std::to_string(size) + ")");
        // Also reached when nothing was started, as with size 0, so the wait has to return at once
        // without a worker.
        WaitScriptDownload();
        return begun;
    }
    bool TempFileExists() const { return native.dir.Exists("AppData/download.tmp"); }

    // Destroyed in reverse order: the server goes first, then the native root, then the user
    // folders.
    TestSupport::UserFolders users;
    TestSupport::ScopedNativeRoot native;
    LoopbackHttpServer server;
};

// ---- registry -------------------------------------------------------------------------------------

TEST_F(Web, RegistryValuesRoundTripUnderTheApplicationKey) {
    // No result reads as an empty text, whereas a nil would read as "nil", as in the refused
    // downloads further down.
    EXPECT_EQ(Call("RegistryRead('Missing')"), "");
    Run("RegistryWrite('Difficulty', 'hard')");
    EXPECT_EQ(Call("RegistryRead('Difficulty')"), "hard");
    EXPECT_EQ(Call("RegistryRead('difficulty')"), "");  // value names match exactly
    // Looks past the script functions and opens the key directly, which proves where the value was
    // stored. Opening returns null on success, and the read after it needs the key, hence the
    // ASSERT.
    QAR::RegistryKeyHolder holder;
    ASSERT_EQ(QAR::RegistryOpenKey(holder.root, "Software\\Velorash Games\\Test App", QAR::kRegAccessRead, holder.key),
              nullptr);
    EXPECT_EQ(QAR::RegistryReadString(holder.key, "Difficulty"), "hard");
    EXPECT_EQ(Reported(), "");
}

TEST_F(Web, RegistryWriteIsSilentWhileWritingIsOff) {
    Vars::config_WriteToRegistry.Set(0);
    // Calls with wrong arguments are silent too, so the switch has to be tested before the
    // arguments are checked.
    for (const char* call : {"RegistryWrite('Name', 'text')", "RegistryWrite()", "RegistryWrite(1, {}, 3)"})
        EXPECT_EQ(Call(call), "") << call;
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Call("RegistryRead('Name')"), "");
    Vars::config_WriteToRegistry.Set(1);
    // With writing on again, the same kind of mistake is reported. A number is refused as a name
    // or text, although Lua could convert it.
    for (const char* call : {"RegistryWrite('Name')", "RegistryWrite('Name', 1)", "RegistryRead()", "RegistryRead(1)"}) {
        EXPECT_EQ(Call(call), "") << call;
        EXPECT_NE(Reported(), "") << call;
    }
}

TEST_F(Web, NamesAndTextsWithSeparatorsNeverChangeAnotherValue) {
    Run("RegistryWrite('Lang', 'English')");
    // Quotes, line breaks, an equals sign and a section heading would each be read as structure if
    // names were stored as plain lines without escaping.
    const char* names[] = {"Lang\"=\"German", "x\nLang=German", "Lang=", "[HKEY_LOCAL_MACHINE\\Other]", "y\r\n\"Lang\"=\"German\""};
    for (const char* name : names) {
        // Handed over through the Lua API, so the name needs no quoting inside the script text.
        lua_pushstring(L, name);
        lua_setglobal(L, "odd");
        // The value carries a forged Lang line as well. The doubled backslash leaves \n for Lua to
        // turn into a line break.
        Run("RegistryWrite(odd, odd .. '\\n\"Lang\"=\"German\"\\n=')");
        EXPECT_EQ(Call("RegistryRead(odd) == odd .. '\\n\"Lang\"=\"German\"\\n='"), "true") << name;
        EXPECT_EQ(Call("RegistryRead('Lang')"), "English") << name;
    }
    EXPECT_EQ(Reported(), "");
}

// ---- downloads ------------------------------------------------------------------------------------

TEST_F(Web, SizeZeroOrBelowStartsNothing) {
    // The address would answer, so the empty request list at the end shows that the size alone
    // stopped the call.
    server.Answer("/file", LoopbackHttpServer::Ok("data"));
    for (int size : {0, -1, -2147483647}) {
        EXPECT_EQ(Download("/file", size), "") << size;
        EXPECT_EQ(Call("DownloadStatus()"), "") << size;
        EXPECT_EQ(Call("DownloadSize()"), "") << size;
        EXPECT_EQ(Call("DownloadEnd()"), "") << size;
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(Reported(), "");
}

TEST_F(Web, DownloadStopsAtTheSizeAndKeepsTheFileUnderATarget) {
    const std::string body(100, 'b');
    server.Answer("/file", LoopbackHttpServer::Ok(body));
    // A 100-byte body against three limits: 1000 takes all 100, 100 fits exactly, and 10 cuts the
    // file to the first 10 bytes.
    const struct {
        int size;
        int received;
    } cases[] = {{1000, 100}, {100, 100}, {10, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(Download("/file", c.size), "true");
        // Neither running nor failed: reaching the size limit counts as success. Once the download
        // is ended, the status has no values at all.
        EXPECT_EQ(Call("DownloadStatus()"), "false false") << c.size;
        EXPECT_EQ(Call("DownloadSize()"), std::to_string(c.received)) << c.size;
        EXPECT_EQ(Call("DownloadEnd('Saved.bin')"), "true") << c.size;
        EXPECT_EQ(native.dir.Read("Saved.bin"), body.substr(0, size_t(c.received))) << c.size;
        EXPECT_FALSE(TempFileExists()) << c.size;
        EXPECT_EQ(Call("DownloadStatus()"), "") << c.size;
    }
    const std::string request = server.Requests().at(0);
    const std::string agent = "User-Agent: Test App " + std::string(CurrentVersion().GetLongText()) + "\r\n";
    EXPECT_NE(request.find(agent), std::string::npos) << request;
    EXPECT_EQ(Reported(), "");
}

TEST_F(Web, OneDownloadAtATimeAlsoAfterItFinished) {
    server.Answer("/file", LoopbackHttpServer::Ok("abc"));
    EXPECT_EQ(Download("/file", 10), "true");
    // The first download is finished but not ended, so it still holds the slot.
    EXPECT_EQ(Call("DownloadBegin('" + server.Url("/file") + "', 10)"), "");
    EXPECT_NE(Reported().find(kOneDownload), std::string::npos);
    // Ended without a target: false, and the temporary file goes.
    EXPECT_TRUE(TempFileExists());
    EXPECT_EQ(Call("DownloadEnd()"), "false");
    EXPECT_FALSE(TempFileExists());
    EXPECT_EQ(Download("/file", 10), "true");
    // Empty although a message was reported above, so this relies on Reported clearing what it
    // returns.
    EXPECT_EQ(Reported(), "");
}

TEST_F(Web, EndingARunningDownloadStopsItAndKeepsNothing) {
    // The event is set once the request is at the server. Waiting for it makes sure the status
    // below is read in mid-transfer and not before the worker has connected.
    Sys::Event& reached = server.Stall("/slow");
    EXPECT_EQ(Call("DownloadBegin('" + server.Url("/slow") + "', 10)"), "true");
    ASSERT_TRUE(reached.Wait(Sys::Event::kInfinite));
    EXPECT_EQ(Call("DownloadStatus()"), "true false");
    // A target is named, yet an unfinished download gives false and saves nothing.
    EXPECT_EQ(Call("DownloadEnd('Saved.bin')"), "false");
    EXPECT_FALSE(native.dir.Exists("Saved.bin"));
    EXPECT_FALSE(TempFileExists());
    EXPECT_EQ(Call("DownloadStatus()"), "");
}

TEST_F(Web, ATargetThatCannotBeWrittenKeepsTheDownload) {
    server.Answer("/file", LoopbackHttpServer::Ok("abc"));
    EXPECT_EQ(Download("/file", 10), "true");
    // A plain file with the folder's name makes it impossible to create Blocked/Saved.bin.
    native.dir.Write("Blocked", "a file where a folder should be");
    const std::string refused = Call("DownloadEnd('Blocked/Saved.bin')");
    // The result is nil followed by an error text; a length above 4 shows that the text is not
    // empty.
    EXPECT_EQ(refused.substr(0, 4), "nil ");
    EXPECT_GT(refused.size(), 4u);
    EXPECT_EQ(Call("DownloadStatus()"), "false false");
    EXPECT_EQ(Call("DownloadEnd(1)"), "");  // a wrong target is reported; the download stays
    EXPECT_NE(Reported(), "");
    // The failed attempts left the temporary file in place, so ending again with a usable target
    // still saves all three bytes.
    EXPECT_EQ(Call("DownloadEnd('Saved.bin')"), "true");
    EXPECT_EQ(native.dir.Read("Saved.bin"), "abc");
}

TEST_F(Web, FailedDownloadsReadFailedAndKeepNothing) {
    native.dir.Write("secret.txt", "local bytes");
    const std::string file = "file://" + native.dir.Path() + "/secret.txt";
    for (const std::string& url : {server.Url("/missing"), file, std::string("ftp://127.0.0.1/x")}) {
        // Begin still answers true for a refused protocol; the failure shows only in the status
        // once the worker has ended.
        EXPECT_EQ(Call("DownloadBegin('" + url + "', 100)"), "true") << url;
        WaitScriptDownload();
        EXPECT_EQ(Call("DownloadStatus()"), "false true") << url;
        EXPECT_EQ(Call("DownloadSize()"), "0") << url;
        EXPECT_EQ(Call("DownloadEnd('Saved.bin')"), "false") << url;
        EXPECT_FALSE(native.dir.Exists("Saved.bin")) << url;
    }
    EXPECT_EQ(server.Requests().size(), 1u);  // only the http address reached the network
}

TEST_F(Web, ATemporaryFileThatCannotBeMadeIsTheCategory) {
    // Writing a file below download.tmp turns that name into a folder, so the temporary file
    // cannot be opened. The status then has no values, so the slot was not taken.
    native.dir.Write("AppData/download.tmp/inside", "a folder in the way");
    const std::string refused = Call("DownloadBegin('" + server.Url("/file") + "', 10)");
    EXPECT_EQ(refused.substr(0, 4), "nil ");
    EXPECT_GT(refused.size(), 4u);
    EXPECT_EQ(Call("DownloadStatus()"), "");
    EXPECT_EQ(Call("DownloadBegin(1)"), "");
    EXPECT_NE(Reported(), "");
}

// ---- bug reports ----------------------------------------------------------------------------------

TEST_F(Web, BetaReportPostsTheFormWithTheFile) {
    server.Answer("/bug", LoopbackHttpServer::Ok(""));
    // The length is given because of the zero byte: 3 + 1 + 5 = 9. Without it the text would end
    // after "log".
    native.dir.Write("logs/game.log", std::string("log\0bytes", 9));
    EXPECT_EQ(Call("ReportBetaBugBegin('" + server.Url("/bug") + "', 'It broke', 'twice', 'logs/game.log')"), "true");
    WaitScriptBugReport();
    EXPECT_EQ(Call("ReportBugStatus()"), "false false");
    const std::string b = kHttpBoundary;
    // Compared byte for byte: the parts are separated by bare \n, and the last boundary has two
    // more dashes.
    const std::string body = "--" + b + "\nContent-disposition: form-data; name=\"summary\"\n\nIt broke\n" + "--" + b +
                             "\nContent-disposition: form-data; name=\"description\"\n\ntwice\n" + "--" + b +
                             "\nContent-disposition: form-data; name=\"file\"; filename=\"logs/game.log\"\n" +
                             "Content-type: binary\nContent-Transfer-Encoding: binary\n\n" +
                             std::string("log\0bytes", 9) + "\n--" + b + "--\n";
    const std::string request = server.Requests().at(0);
    EXPECT_EQ(request.substr(0, 10), "POST /bug ");
    // The first empty line ends the headers; the 4 skips its \r\n\r\n.
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), body);
    // The report stays active until it is ended.
    EXPECT_EQ(Call("ReportBetaBugBegin('" + server.Url("/bug") + "', 'a', 'b', 'c')"), "");
    EXPECT_EQ(Reported(), kOneReport);
    Run("ReportBugEnd()");
    // Without a report the status still has two values, unlike DownloadStatus, which then returns
    // none.
    EXPECT_EQ(Call("ReportBugStatus()"), "false false");
}

TEST_F(Web, AReportTheServerRefusesReadsFailed) {
    EXPECT_EQ(Call("ReportBetaBugBegin('" + server.Url("/nowhere") + "', 's', 'd', 'missing.log')"), "true");
    WaitScriptBugReport();
    EXPECT_EQ(Call("ReportBugStatus()"), "false true");
}

TEST_F(Web, AReportTooLargeToSendReadsFailed) {
    // The file alone is as large as the limit, so the form text around it takes the body over.
    native.dir.Write("big.bin", std::string(size_t(kHttpFormLimit), 'x'));
    EXPECT_EQ(Call("ReportBetaBugBegin('" + server.Url("/bug") + "', 's', 'd', 'big.bin')"), "true");
    // Read without waiting for a worker: the failure is already set when Begin returns.
    EXPECT_EQ(Call("ReportBugStatus()"), "false true");
    // A failed report holds the slot just like a finished one, until ReportBugEnd frees it.
    EXPECT_EQ(Call("ReportBetaBugBegin('" + server.Url("/bug") + "', 's', 'd', 'x')"), "");
    EXPECT_EQ(Reported(), kOneReport);
    Run("ReportBugEnd()");
    EXPECT_EQ(Call("ReportBugStatus()"), "false false");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Web, TheOlderReportFormsAreAcceptedAndIgnored) {
    EXPECT_EQ(Call("ReportBugStatus()"), "false false");
    EXPECT_EQ(Call("ReportBugBegin('1', '2', '3', '4', '5', '6', '7')"), "true");
    EXPECT_EQ(Call("ReportBugStatus()"), "false false");
    // Accepted straight after the seven-text call with no End between them, so these forms take no
    // slot.
    EXPECT_EQ(Call("ReportBugBegin('1', '2', '3', '4', '5', '6', '7', '8')"), "true");
    EXPECT_EQ(Reported(), "");
    // Only the seven-text form reports a wrong argument; the eight-text form that every other count
    // is read as, and the beta report's four texts, end the call without a report.
    const struct {
        const char* call;
        bool reported;
    } kWrongCalls[] = {
        {"ReportBugBegin('1', '2', '3', '4', '5', '6', {})", true},
        {"ReportBugBegin('1')", false},
        {"ReportBugBegin('1', '2', '3', '4', '5', '6', '7', {})", false},
        {"ReportBetaBugBegin('a', 'b', 'c')", false},
        {"ReportBetaBugBegin('a', 'b', 'c', {})", false},
    };
    for (const auto& c : kWrongCalls) {
        EXPECT_EQ(Call(c.call), "") << c.call;
        EXPECT_EQ(Reported() != "", c.reported) << c.call;
    }
    EXPECT_EQ(Call("ReportBugStatus()"), "false false");
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace VYK
