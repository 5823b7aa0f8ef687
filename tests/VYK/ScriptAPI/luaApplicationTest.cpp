// The application, frame and game-speed functions on the real script state.
#include "VYK/ScriptAPI/luaApplication.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "Platform/Sys/sysProcess.h"
#include "Platform/Sys/sysThread.h"
#include "Platform/Window/winShell.h"
#include "QAR/crCrash.h"
#include "QAR/crDebug.h"
#include "QAR/crSystem.h"
#include "QAR/crVersion.h"
#include "ScriptSessionSupport.h"
#include "VYK/App/appBoot.h"
#include "VYK/App/appEngine.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameApp.h"
#include "VYK/App/appScriptFrames.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaExports.h"
#include "VYK/ScriptAPI/luaSystemQueries.h"
#include "VYK/World/geSession.h"
#include "support/LogCapture.h"
#include "support/NativeRoot.h"
#include "support/TempDir.h"

namespace {

// Drives the application, speed, frame and opening functions from Lua and compares what the script
// sees with the engine's own state. The base fixture installs the application's shell services,
// registers the exports and afterwards resets the process-wide values a test may have changed. One
// derived fixture adds a game and a render engine that counts its own frames as presented, so a
// single thread can run a whole frame. Another swaps the desktop launcher for a recorder. The
// crash check runs in a forked child, because the function under test ends its process.
class Application : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        // The services pointer belongs to the whole process, so the one found here is kept and
        // goes back in TearDown.
        m_previous = VYK::GetShellServices();
        VYK::SetShellServices(&VYK::AppShellServices());
        VYK::RegisterExportFunctions(L);
    }
    void TearDown() override {
        // Session, render mode and quit flag live outside the Lua state and would leak into the
        // next test. A session is a local of the test that sets it, so the pointer must not
        // outlast that test.
        VYK::SetGameSession(nullptr);
        VYK::SetRenderModeValue(VYK::kRenderBoot);
        VYK::SetQuitFlag(false);
        VYK::SetShellServices(m_previous);
        HostState::TearDown();
    }

private:
    const VYK::ShellServices* m_previous = nullptr;
};

// Up multiplies by 1.2: 1000 becomes 1200, 1440, 1728, while 90000 would give 108000 and stops at
// 100000. Down from 120 lands on the lowest factor, 100. Both toggles go back to the earlier speed
// on the second call, as in 3000, 1000, 3000.
TEST_F(Application, GameSpeedSettersKeepTheirRanges) {
    VYK::GameSession session;
    VYK::SetGameSession(&session);
    const struct {
        int32_t speed;
        const char* calls;
        const char* speeds;  // GetTimeFactor after each call
    } cases[] = {
        {1000, "GameSpeedUp GameSpeedUp GameSpeedUp", "1200 1440 1728"},
        {90000, "GameSpeedUp", "100000"},
        {120, "GameSpeedDown", "100"},
        {3000, "ToggleSpeed ToggleSpeed", "1000 3000"},
        {1200, "ToggleSpeed", "1000"},
        {1000, "ToggleHighSpeed ToggleHighSpeed", "10000 1000"},
        {500, "ToggleHighSpeed", "10000"},
    };
    for (const auto& c : cases) {
        // Written straight into the session, so each row starts from its own speed whatever the
        // row before left behind.
        session.Time().timeFactor = c.speed;
        std::string speeds;
        std::string calls = c.calls;
        for (size_t at = 0; at < calls.size();) {
            // After the last name find gives npos, which min turns into the string's length; at
            // then becomes length + 1 and the loop ends.
            const size_t end = std::min(calls.find(' ', at), calls.size());
            speeds += (speeds.empty() ? "" : " ") + Eval(calls.substr(at, end - at) + "() return tostring(GetTimeFactor())");
            at = end + 1;
        }
        EXPECT_EQ(speeds, c.speeds) << c.speed << ": " << c.calls;
    }
    // Out-of-range values are clamped, not refused: time factors to 100..100000, animation factors
    // to 1..1000000000.
    EXPECT_EQ(Eval("SetTimeFactor(50) return tostring(GetTimeFactor())"), "100");
    EXPECT_EQ(Eval("SetTimeFactor(200000) return tostring(GetTimeFactor())"), "100000");
    EXPECT_EQ(Eval("SetAnimTimeFactor(0) return tostring(GetAnimTimeFactor())"), "1");
    EXPECT_EQ(Eval("SetAnimTimeFactor(-5) return tostring(GetAnimTimeFactor())"), "1");
    EXPECT_EQ(Eval("SetAnimTimeFactor(2000000000) return tostring(GetAnimTimeFactor())"), "1000000000");
    // A wrong type is reported and the chunk runs on. The factor still reads 100000 from the
    // clamped call above, which shows that the refused call changed nothing.
    EXPECT_EQ(Eval("SetTimeFactor('fast') return tostring(GetTimeFactor())"), "100000");
    EXPECT_NE(Reported().find("'number' expected, got 'string'"), std::string::npos);

    // Without a session the factors read their defaults and nothing changes.
    VYK::SetGameSession(nullptr);
    EXPECT_EQ(Eval("GameSpeedUp() SetTimeFactor(500) return GetTimeFactor() .. ' ' .. GetAnimTimeFactor()"),
              "1000 10000");
}

TEST_F(Application, RenderModeNamesAndQuit) {
    // The two accepted names are cased differently, and both find their mode.
    Run("SetRenderMode('Scene')");
    EXPECT_EQ(VYK::GetRenderMode(), VYK::kRenderScene);
    Run("SetRenderMode('MOVIE')");
    EXPECT_EQ(VYK::GetRenderMode(), VYK::kRenderMovie);
    // An unknown name is reported and leaves the mode as it was, here still the movie mode.
    Run("SetRenderMode('x')");
    EXPECT_EQ(VYK::GetRenderMode(), VYK::kRenderMovie);
    EXPECT_NE(Reported().find("Invalid render mode specified: x"), std::string::npos);
    // The type check is strict: a number is refused, although Lua itself would convert it to a
    // string.
    Run("SetRenderMode(2)");
    EXPECT_NE(Reported().find("'string' expected, got 'number'"), std::string::npos);

    EXPECT_EQ(Call("IsQuitInProcess()"), "false");
    // quit raises the flag and returns, so the script state can still be asked afterwards.
    Run("quit()");
    EXPECT_TRUE(VYK::IsQuitFlagSet());
    EXPECT_EQ(Call("IsQuitInProcess()"), "true");
    EXPECT_EQ(VYK::GetAppExitCode(), 0);
    // A number given to quit is the process's exit code; anything else leaves the code alone.
    Run("quit(2)");
    EXPECT_EQ(VYK::GetAppExitCode(), 2);
    Run("quit('x')");
    EXPECT_EQ(VYK::GetAppExitCode(), 2);
    // TearDown does not reset the exit code, so it is put back here; otherwise later tests in this
    // process would start with 2.
    VYK::SetAppExitCode(0);
}

TEST_F(Application, IdentityPathsAndVersion) {
    const QAR::IVersion& v = VYK::CurrentVersion();
    if (!VYK::GetVersion()) {  // no boot ran in this process: the built-in version
        EXPECT_EQ(Call("Version()"), "1.07.327 107");
    }
    EXPECT_EQ(Call("Version()"), std::string(v.GetLongText()) + " " + std::to_string(v.GetNumber()));
    EXPECT_EQ(Call("GetExecName()"), Sys::ExecutablePath());
    const std::string folder = Eval("return GetExecDirectory()");
    // Must stop the test when empty, since back() on an empty string is undefined.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // rfind with position 0 is a starts-with test: the folder, slash included, must be the
    // beginning of the executable's path.
    EXPECT_EQ(Sys::ExecutablePath().rfind(folder, 0), 0u);
    EXPECT_EQ(Call("GetUsername()"), QAR::GetCurrentUserName());
    EXPECT_EQ(Call("GetAppCmdLine()"), QAR::GetProcessCommandLine());
    // Both values depend on how the tests are run, so just their types are checked.
    EXPECT_EQ(Eval("return type(GetAppName())"), "string");
    EXPECT_EQ(Eval("return type(IsDebuggerPresent())"), "boolean");
}

TEST_F(Application, LogFunctions) {
    TestSupport::LogCapture log;
    EXPECT_EQ(Call("GetLogFile()"), QAR::GetLogFilePath());
    // The percent signs are plain data: the text must reach the log unformatted, which the last
    // check of this test confirms together with the added line end.
    Run("DebugPrint('100%s of %d') FlushLogFile() DebugPrint(5)");
    EXPECT_NE(Reported().find("'string' expected, got 'number'"), std::string::npos);
    // An error line raises the flag for the rest of the run.
    QAR_LOG_ERROR(QAR::Cat::Debug, "a failure");
    EXPECT_EQ(Call("IsErrorRaised()"), "true");
    Run("DebugPrint('after')");
    EXPECT_EQ(Call("IsErrorRaised()"), "true");
    EXPECT_NE(log.Text().find("100%s of %d\n"), std::string::npos);
}

TEST_F(Application, ClipboardGivesNoResultWhenEmpty) {
    // Lua's decimal escapes 195 and 164 are the bytes C3 A4, one UTF-8 letter, so the clipboard
    // has to keep multi-byte text intact.
    Run("CopyToClipboard('Insel \\195\\164')");
    EXPECT_EQ(Call("GetFromClipboard()"), "Insel \xC3\xA4");
    Run("CopyToClipboard('')");
    // Counting the results tells no result from nil, which would count as 1.
    EXPECT_EQ(Eval("return tostring(select('#', GetFromClipboard()))"), "0");
}

// --- frames -------------------------------------------------------------------------------------

// A renderer whose building side also presents what it built, as a device thread would at once.
class PresentingEngine : public VYK::NullRenderEngine {
public:
    void Render() override {
        NullRenderEngine::Render();
        // Counting the frame here lets RenderFrame's wait for presentation end without a second
        // thread. With present false the frame stays built but unpresented.
        if (!OnDeviceThread() && present) Handover().CountPresentedFrame();
    }
    // In flight for the given number of questions.
    bool HasFrameInFlight() const override { return inFlightQuestions.fetch_sub(1) > 0; }
    bool present = true;
    // fetch_sub returns the old value, so 3 answers true three times, then false, and leaves -1.
    // It is mutable because the const question counts itself down.
    mutable std::atomic<int> inFlightQuestions{0};
};

class Frames : public Application {
protected:
    void SetUp() override {
        Application::SetUp();
        // Made on a thread of its own, so this thread is the building side.
        Sys::Thread maker;
        // Join comes before any use of engine, so the pointer written by the other thread is
        // complete and visible here.
        ASSERT_TRUE(maker.Start("device", Sys::Thread::kMinStack, [this] { engine = new PresentingEngine(); }));
        maker.Join();
        engine->SetPresentInterval(0);
        VYK::SetRenderEngine(engine);
        VYK::CreateGame();
        VYK::SetRenderModeValue(VYK::kRenderMovie);
    }
    // Takes things down in the reverse order of SetUp, the game before the engine. The fixture
    // does not delete the engine itself; that is left to DestroyRenderEngine.
    void TearDown() override {
        VYK::DestroyGame();
        VYK::DestroyRenderEngine();
        Application::TearDown();
    }
    PresentingEngine* engine = nullptr;
};

TEST_F(Frames, RenderFrameReturnsOnceAFrameIsPresented) {
    // RenderFrame waits for a build turn, so one is opened first; without it the call would end
    // just on quit.
    engine->Handover().OpenBuildTurn();
    VYK::GameLock().Enter();  // as the logic thread calls it
    Run("RenderFrame()");
    VYK::GameLock().Leave();
    EXPECT_EQ(engine->Count(VYK::EngineOp::BuildFrame), 1u);
    EXPECT_EQ(engine->Handover().PresentedFrames(), 1u);
    EXPECT_EQ(Call("GetFrameNo(), GetFrameMark()"), "1 2");  // the mark skips 1
    // The call must not return with the frame lock still held by this thread.
    EXPECT_FALSE(VYK::FrameLock().HeldByCurrentThread());
}

TEST_F(Frames, RenderFrameWaitsOutAFrameInFlightFirst) {
    engine->Handover().OpenBuildTurn();
    engine->inFlightQuestions = 3;
    Run("RenderFrame()");
    EXPECT_LT(engine->inFlightQuestions.load(), 0);  // asked until the frame was out of flight
    EXPECT_EQ(engine->Count(VYK::EngineOp::BuildFrame), 1u);
    EXPECT_EQ(engine->Handover().PresentedFrames(), 1u);
    // A quit while a frame is in flight ends the call before it builds.
    engine->inFlightQuestions = 1000000;
    // A million questions outlast any short wait, so it is the flag and not the countdown that
    // ends this call. The build count then stays at 1 from the call before.
    VYK::SetQuitFlag(true);
    Run("RenderFrame()");
    EXPECT_EQ(engine->Count(VYK::EngineOp::BuildFrame), 1u);
}

TEST_F(Frames, RenderFrameEndsOnQuit) {
    // No frame event, then a frame built but never presented: the quit flag ends both waits.
    VYK::SetQuitFlag(true);
    Run("RenderFrame()");
    // No build turn was opened, so the call gave up in its first wait and built nothing.
    EXPECT_EQ(engine->Count(VYK::EngineOp::BuildFrame), 0u);
    engine->present = false;
    // With a turn open and no frame in flight, the set flag does not prevent the build; it ends
    // the wait for presentation that follows.
    engine->Handover().OpenBuildTurn();
    Run("RenderFrame()");
    EXPECT_EQ(engine->Count(VYK::EngineOp::BuildFrame), 1u);
    EXPECT_EQ(engine->Handover().PresentedFrames(), 0u);
}

TEST_F(Frames, FrameMarkNeverReadsOneAndPresentationSettings) {
    VYK::RenderEngine& e = *engine;
    EXPECT_EQ(e.GetFrameMark(), 0u);
    e.MarkSceneView();
    // The mark goes from 0 straight to 2 and then to 3.
    EXPECT_EQ(e.GetFrameMark(), 2u);
    e.MarkSceneView();
    EXPECT_EQ(Call("GetFrameMark()"), "3");
    EXPECT_EQ(Call("IsVSync(), IsFullScreen()"), "false false");
    VYK::Vars::config_VSync.Set(1);
    EXPECT_EQ(Call("IsVSync()"), "true");
    // The setting is process-wide and TearDown leaves it alone, so it is switched back here.
    VYK::Vars::config_VSync.Set(0);
}

TEST_F(Application, RenderFunctionsWithoutAnEngine) {
    ASSERT_EQ(VYK::GetRenderEngine(), nullptr);
    // RenderFrame is not last in the list, so Lua cuts it to one value; nil therefore also stands
    // for no result at all.
    EXPECT_EQ(Call("RenderFrame(), GetFrameNo(), GetFrameMark(), IsVSync(), IsFullScreen()"), "nil 0 0 false false");
}

// --- opening addresses --------------------------------------------------------------------------

std::vector<std::string> g_opened;

// Records launches instead of starting programs. The launcher lambda captures nothing, so it
// writes to a global list, which is cleared before each test and each call.
class Opening : public Application {
protected:
    void SetUp() override {
        Application::SetUp();
        g_opened.clear();
        Window::SetDesktopLauncher([](const char* program, const char* argument) {
            g_opened.push_back(std::string(program) + " " + argument);
            return true;
        });
    }
    void TearDown() override {
        Window::SetDesktopLauncher(nullptr);
        Application::TearDown();
    }
    std::vector<std::string> Open(const std::string& address) {
        g_opened.clear();
        lua_getglobal(L, "OpenAddress");
        // The address is pushed as a value instead of being pasted into Lua source, so quotes,
        // backslashes and dollar signs need no escaping. The protected call must succeed for
        // refused addresses too: refusing does not raise.
        lua_pushlstring(L, address.data(), address.size());
        EXPECT_EQ(lua_pcall(L, 1, 0, 0), 0);
        return g_opened;
    }
};

TEST_F(Opening, OnlyWebAddressesAndHarmlessEntriesOnDisk) {
    TestSupport::TempDir dir;
    dir.Write("notes.txt", "x");
    dir.Write("tool.sh", "#!/bin/sh\n");
    // The execute bit matters here: it lets the script file stand for executables in the refused
    // list below.
    ASSERT_EQ(chmod((dir / "tool.sh").c_str(), 0755), 0);
    dir.Write("odd;name $(id)/readme.txt", "x");

    // Shell characters reach the opener inside the one argument, never a shell.
    const std::string web = "https://example.com/a;b&c=$(id)|`x`";
    EXPECT_EQ(Open(web), std::vector<std::string>{"xdg-open " + web});
    EXPECT_EQ(Open(dir / "notes.txt"), std::vector<std::string>{"xdg-open " + (dir / "notes.txt")});
    EXPECT_EQ(Open(dir / "odd;name $(id)"), std::vector<std::string>{"xdg-open " + (dir / "odd;name $(id)")});

    // Each entry must launch nothing. The address with a blank shares its scheme and host with the
    // accepted one above, so the blank is what gets it refused.
    const std::string refused[] = {
        "",
        "file:///etc/passwd",
        "ftp://example.com/",
        "javascript:alert(1)",
        "https://example.com/a b",  // a blank ends a web address
        "http://",
        dir / "missing.txt",
        dir / "tool.sh",  // executable
        "/dev/null",      // not a file or folder
        "-h",
        "relative/missing.txt",
        std::string(5000, '/'),  // longer than the desktop takes
    };
    for (const std::string& address : refused) EXPECT_TRUE(Open(address).empty()) << address;
    Run("OpenAddress(5)");
    EXPECT_NE(Reported().find("'string' expected"), std::string::npos);
}

TEST_F(Opening, EnginePathsOpenThroughTheirPlaceOnDisk) {
    TestSupport::ScopedNativeRoot native;
    native.dir.Write("docs/readme.txt", "x");
    // The opener receives the full path below the temporary root, not the engine path the script
    // gave.
    EXPECT_EQ(Open("docs/readme.txt"), std::vector<std::string>{"xdg-open " + (native.dir / "docs/readme.txt")});
    EXPECT_TRUE(Open("docs/missing.txt").empty());
}

// --- crash --------------------------------------------------------------------------------------

// Runs in a forked child: a log of its own, then the script's Crash inside the crash guard.
[[noreturn]] void CrashChild(lua_State* L, const std::string& folder) {
    alarm(60);  // a child that hangs fails the test instead of stalling it
    // The parent reads crash.log directly from this folder, so the child works from there. Codes
    // 90 and 91 tell a failed preparation from the expected 255.
    if (chdir(folder.c_str()) != 0) _exit(90);
    const std::string logs = folder + "/logs/";
    if (!QAR::InitDebug(logs.c_str(), (logs + "default.dmp").c_str(), (folder + "/crashes/").c_str())) _exit(91);
    // The lambda captures nothing, so the Lua state travels through the void pointer.
    QAR::RunGuarded([](void* state) -> int { return VYK::RunLuaCode("Crash()", static_cast<lua_State*>(state)); }, L);
    // Reached if Crash returns; code 0 then fails the parent's check. _exit skips the exit
    // handlers and destructors inherited from the test process.
    _exit(0);
}

TEST_F(Application, CrashWritesTheCrashReport) {
    TestSupport::TempDir dir;
    const pid_t child = fork();
    // The child works on its own copy of the Lua state and does not come back from this call, so
    // the lines below run in the parent alone.
    if (child == 0) CrashChild(L, dir.Path());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The crash must end in an ordinary exit. A child killed by a signal, such as the alarm's,
    // fails here.
    ASSERT_TRUE(WIFEXITED(status));
    // Just the low eight bits of an exit code reach the parent, so -1 arrives as 255.
    EXPECT_EQ(WEXITSTATUS(status), 255);  // exit code -1
    const std::string report = dir.Read("crash.log");
    EXPECT_NE(report.find("-- PrintErrorInfo() start --"), std::string::npos);
    EXPECT_NE(report.find("Access violation"), std::string::npos);
}

}  // namespace
