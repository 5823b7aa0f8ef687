// The application object and the main run.
#include "VYK/App/appGameApp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Platform/Sys/sysFolders.h"
#include "Platform/Sys/sysProcess.h"
#include "Platform/Sys/sysSignals.h"
#include "Platform/Sys/sysThread.h"
#include "Platform/Window/winDialog.h"
#include "Platform/Window/winShell.h"
#include "QAR/crCrash.h"
#include "QAR/crDebug.h"
#include "QAR/crError.h"
#include "QAR/crHooks.h"
#include "QAR/crStrID.h"
#include "QAR/crString.h"
#include "QAR/crSystem.h"
#include "QAR/crTerminal.h"
#include "QAR/fsChangeMonitor.h"
#include "QAR/fsFileSystem.h"
#include "QAR/locTranslate.h"
#include "QAR/memAlloc.h"
#include "VYK/App/appBoot.h"
#include "VYK/App/appBootOps.h"
#include "VYK/App/appQuitWatch.h"
#include "VYK/App/appConsole.h"
#include "VYK/App/appFolders.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameState.h"
#include "VYK/App/appPad.h"
#include "VYK/App/appRoadRender.h"
#include "VYK/App/webHttp.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/mapMap.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/trModel.h"
#include "VYK/Nav/pfAStar.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Nav/pfStraightLine.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/Script/luaVars.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geSaveGame.h"
#include "VYK/World/geSession.h"
#include "VYK/World/geWalkSurfaces.h"
#include "ZQ/Scene/reSceneParams.h"
#include "ZQ/UI/zqUserInterface.h"

namespace VYK {

namespace {

std::atomic<CGameApp*> g_app{nullptr};
std::atomic<bool> g_quit{false};
std::atomic<int> g_exitCode{0};
std::mutex g_namesLock;
std::string g_appName;
std::string g_language;

constexpr char kCriticalCaption[] = "[[VYK_CRITICAL_ERROR][Critical Error][Error Message]]";
constexpr char kUnspecifiedError[] =
    "[[VYK_UNSPEC_ERROR][Unspecified error occured (code %s1). Game will now close.][Error Message]]";

// The text field of [[id][text][comment]]; the whole text when it has no such field.
std::string BracketedTextField(const std::string& entry) {
    const size_t start = entry.find("][");
    if (entry.compare(0, 2, "[[") != 0 || start == std::string::npos) return entry;
    const size_t end = entry.find("][", start + 2);
    return entry.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
}

// The translation, or the entry's own text when the scripts cannot translate (before the script
// state exists, or after it failed, or when the thread does not hold the game lock): a critical
// error must always say something.
std::string TranslateOrOwnText(const char* entry, bool translate) {
    std::string text = translate ? QAR::TranslateCString(entry) : std::string();
    return text.empty() ? BracketedTextField(entry) : text;
}

void CriticalErrorHook(const char* text) { OnCriticalError(text, QAR::GetLogSourceFile(), QAR::GetLogSourceLine()); }

}  // namespace

// ---- application object -------------------------------------------------------------------------

CGameApp::CGameApp() = default;

CGameApp::~CGameApp() {
    g_app.store(nullptr);
    if (lua_State* L = GetMainLuaState()) CallLuaField(nullptr, "LuaAutoDone", L);
    QAR::StopChangeMonitor();
    QAR::Debug::Done();
    DoneLuaState();
    // The scripts' transfers end with the scripts; a download's file goes before the file systems.
    EndScriptDownload();
    EndScriptBugReport();
    QAR::DestroyTranslationTable();
    InstallCriticalErrorHandler(false);
    DoneBoot();
    // A loaded savegame stays mounted until the next save or load: it goes before the folder it
    // lies in, and before the process's file table does at exit.
    (void)UnmountSaveGame(false);  // one opened for reading always unmounts
    UnmountUserFolders();
    QAR::ReleaseRootFS();
    ReleaseXInput();
    GameState* state = m_gameState;
    SetGameState(nullptr);
    delete state;
    DoneLuaVars();
    QAR::DoneStrIDTable();
}

void CGameApp::Init(const char* appName) {
    {
        std::lock_guard<std::mutex> guard(g_namesLock);
        g_appName = appName ? appName : "";
        g_language.clear();
    }
    // The key name also clears the cached per-user folder name and language of the base library.
    QAR::SetAppKeyName(appName);
    QAR::InitErrorBuffers();
    CreateAppDataFolders();
    g_app.store(this);
}

void CGameApp::Run() {
    // A debugger sees a crash where it happens; otherwise the crash guard writes its report, for
    // a crash on any of the engine's threads.
    if (Sys::IsDebuggerAttached()) {
        GameAppMain();
        return;
    }
    Sys::SetThreadWrapper([](void (*body)(void*), void* context) { QAR::RunGuarded(body, context); });
    QAR::RunGuarded([](void*) { GameAppMain(); }, nullptr);
    Sys::SetThreadWrapper(nullptr);
}

void CGameApp::RegisterScriptFunctions() { RegisterLuaLibraries(); }

GameState* CGameApp::CreateGameState() { return new GameState(); }
GameSession* CGameApp::CreateGameSession() { return new GameSession(); }
void CGameApp::SetGameState(GameState* state) {
    m_gameState = state;
    VYK::SetGameState(state);
}

GameSession* CGameApp::GetGameSession() const { return VYK::GetGameSession(); }
void CGameApp::SetGameSession(GameSession* session) { VYK::SetGameSession(session); }
Realm* CGameApp::CreateRealm(const char* folder) { return new Realm(folder); }

void CGameApp::SetWaitCursor(bool busy) {
    m_cursor.busy = busy;
    ShowCurrentCursor();
}

void CGameApp::SetUICursor(const char* file) {
    m_cursor.overrideFile = file ? file : "";
    ShowCurrentCursor();
}

void CGameApp::SetWaitCursorFile(const char* file) {
    m_cursor.waitFile = file ? file : "";
    ShowCurrentCursor();
}

void CGameApp::SetAppCursor(const char* file) {
    m_cursor.defaultFile = file ? file : "";
    ShowCurrentCursor();
}

const std::string& CGameApp::GetCurrentCursorFile() const { return m_cursor.Current(); }

const std::string& CursorChoice::Current() const {
    if (busy) return waitFile;
    return overrideFile.empty() ? defaultFile : overrideFile;
}

void CGameApp::ShowCurrentCursor() { ZQ::GetInterfaceCursor().ShowCursorFile(GetCurrentCursorFile().c_str()); }

// ---- process-wide values ------------------------------------------------------------------------

CGameApp* GetApp() { return g_app.load(); }

std::string GetAppName() {
    std::lock_guard<std::mutex> guard(g_namesLock);
    return g_appName;
}

std::string GetAppLanguage() {
    std::lock_guard<std::mutex> guard(g_namesLock);
    return g_language;
}

void SetAppLanguage(const std::string& language) {
    std::lock_guard<std::mutex> guard(g_namesLock);
    g_language = language;
}

// A quit signal is latched below the flag: clearing the flag (as stopping the threads does) does
// not forget it.
bool IsQuitFlagSet() { return g_quit.load() || Sys::QuitSignalReceived() != 0; }
void SetQuitFlag(bool on) { g_quit.store(on); }

int GetAppExitCode() { return g_exitCode.load(); }
void SetAppExitCode(int code) { g_exitCode.store(code); }

bool IsDeveloperMode() { return IsLuaDeveloperMode(); }

void CreateAppDataFolders() {
    std::string folder = QAR::GetSpecialFolderPath(QAR::kFolderAppData) + "/";
    folder += GetUserFolderName() + "/";
    Sys::MakeFolders(folder);
    QAR::InitDebug((folder + "logs/").c_str(), (folder + "crashes/default.dmp").c_str(), (folder + "crashes/").c_str());
}

// ---- main run -----------------------------------------------------------------------------------

namespace {

// Console lines wait until the game exists and the engine variable LuaConsole is on.
bool IsConsoleShown() { return GameExists() && Vars::LuaConsole.Get(); }

}  // namespace

void InstallRealmParts() {
    RealmServices services = GetRealmServices();
    services.createTerrain = []() -> ITerrainModel* { return new TerrainModel(); };
    services.createMap = [](const QAR::Point& size, int32_t reserve) -> IMap* { return CMap::New(size, reserve); };
    services.createRoadSystem = CreateDrawnRoadSystem;
    services.createSceneParams = []() -> QAR::IPersistent* { return ZQ::SceneParams::NewMap(); };
    services.createStraightLinePF = [](Realm* realm) -> IPathfinder* { return StraightLinePF::New(realm).release(); };
    services.createAStarPF = [](Realm* realm) -> IPathfinder* { return AStarPathfinder::New(realm).release(); };
    services.createDestlockPF = [](IPathfinder* astar) -> IPathfinder* { return DestlockPF::New(astar).release(); };
    services.gatherSurfaces = GatherSurfacesToReapply;
    services.applySurfaces = [](void* object, uint32_t kinds) { ApplyObjectSurfaces(*static_cast<GameObject*>(object), kinds); };
    services.maxSurfaceReach = MaxEntitySurfaceReach;
    services.walkableSurfaces = []() -> IWalkableSurfaces* { return &WalkableSurfaces::ForRealms(); };
    WalkableSurfaces::SetRealmSource(&GetObjectWalkSurfaces());
    SetRealmServices(services);
}

void GameAppMain() {
    StartQuitWatch();
    InstallGameLock();
    InstallRealmParts();
    InstallConsoleHooks();
    SetConsoleShownQuery(IsConsoleShown);
    bootInit();
    CreateGame();
    boot_start();
    if (!QAR::Terminal::GetWindowHandle() && !EngineAutorunRan() && !GlobalAutorunRan()) {
        // No script can ever call quit and no window can be closed: the run would never end.
        static constexpr char kNothingToRun[] =
            "Nothing to run: neither Data/VYK/Global/autorun.lua nor data/VYK/autorun.lua ran, and there is no window";
        QAR_LOG_ERROR(QAR::Cat::Debug, "%s", kNothingToRun);
        std::fprintf(stderr, "%s\n", kNothingToRun);
        g_exitCode.store(1);
        SetQuitFlag(true);
    }
    if (IsQuitFlagSet()) {
        // A quit during boot skips the game, the ending and the shutdown.
        QAR_LOG(QAR::Cat::Debug, "Quit during boot");
        return;
    }
    RunGame();
    if (CGameApp* app = GetApp()) {
        GameSession* session = app->GetGameSession();
        app->SetGameSession(nullptr);
        // An ending that failed before its DoneRealm leaves the realm with the session.
        if (session) (void)session->DoneRealm();  // never fails
        delete session;
    }
    ShutdownGame();
    DestroyGame();
}

// ---- critical errors ----------------------------------------------------------------------------

CriticalErrorTexts FormatCriticalError(const char* text, const char* file, int line) {
    CriticalErrorTexts out;
    // The scripts translate under the game lock. A critical error may come from any thread holding
    // any lock (out of memory on the particle thread under its render lock, while the logic thread
    // holds the game lock and waits for a frame): waiting for the lock would never end, so only the
    // lock's holder translates and every other thread shows the texts' own words.
    const bool translate = QAR::HookGameLockHeld();
    const std::string given = text ? text : "";
    if (!given.empty() && QAR::IsBracketedText(given)) {
        out.message = TranslateOrOwnText(given.c_str(), translate);
    } else {
        std::string name = QAR::ToLowerCase(file ? file : "");
        const size_t cut = name.find_last_of("\\/");
        if (cut != std::string::npos) name.erase(0, cut + 1);
        const uint32_t hash = QAR::SuperFastHash(name.data(), uint32_t(name.size()));
        char code[64];
        std::snprintf(code, sizeof code, "[[EMPTY][%08X:%04X][]]", hash, uint32_t(line));
        if (translate) out.message = QAR::TranslateFormat(kUnspecifiedError, code);
        if (out.message.empty()) {
            std::string own = BracketedTextField(kUnspecifiedError);
            own.replace(own.find("%s1"), 3, BracketedTextField(code));
            out.message = own;
        }
    }
    out.caption = TranslateOrOwnText(kCriticalCaption, translate);
    return out;
}

void ShowMessageBox(const char* caption, const char* text) {
    static const Window::DialogButton kOk[] = {{"OK", 1}};
    Window::ShowDialog(caption ? caption : "", text ? text : "", kOk, 1, 1, Window::DialogIcon::Error);
}

bool IsWebAddress(const char* url) { return Window::IsWebAddress(url); }

void OnCriticalError(const char* text, const char* file, int line) {
    const CriticalErrorTexts texts = FormatCriticalError(text, file, line);
    ShowMessageBox(texts.caption.c_str(), texts.message.c_str());
    // Only a web address is handed on (the value comes from a configuration a user can edit), and
    // only to a person at a desktop.
    const std::shared_ptr<const std::string> page = Vars::config_CrashURL.Get();
    if (!Window::IsHeadless() && IsWebAddress(page->c_str())) Window::OpenWebPage(page->c_str());
    QAR::Debug::Done();
    QAR::CrashAllocatorShutdown();
    // The root file system stays: other threads may be inside it (its lock held, a file being
    // read), and the process ends here, which closes its files.
    std::_Exit(-1);
}

void InstallCriticalErrorHandler(bool on) { QAR::Hooks().onCriticalError = on ? CriticalErrorHook : nullptr; }

}  // namespace VYK
