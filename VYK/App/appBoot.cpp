// The boot sequence: bootInit builds the file systems, the reader, the script state and its
// libraries; boot_start mounts the remaining packs, queues the preload operations and waits for
// the engine's script classes before the renderer is declared ready.
#include "VYK/App/appBoot.h"

#include <filesystem>
#include <string>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crDebugConfig.h"
#include "QAR/crHooks.h"
#include "QAR/crProfile.h"
#include "QAR/crSystem.h"
#include "QAR/crVersion.h"
#include "QAR/fsChangeMonitor.h"
#include "QAR/locTranslate.h"
#include "VYK/App/appBootFS.h"
#include "VYK/App/appBootOps.h"
#include "VYK/App/appFolders.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameApp.h"
#include "VYK/App/appGameState.h"
#include "VYK/App/appGameKeyboard.h"
#include "VYK/ScriptAPI/luaKeybindings.h"
#include "VYK/App/appPad.h"
#include "VYK/App/appRegistry.h"
#include "VYK/App/appScriptFrames.h"
#include "VYK/App/appWorldChange.h"
#include "VYK/App/webHttp.h"
#include "VYK/Map/trTypes.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geSession.h"
#include "VYK/Script/luaBacktrace.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaFsTable.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaTerminal.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/Sound/sndGameSoundManager.h"
#include "VYK/Sound/sndOpenALSound.h"
#include "VYK/Sound/sndSessionWorld.h"
#include "VYK/Sound/sndSystem.h"

namespace VYK {

namespace {

// Set once bootInit has loaded it and held from then on; DoneBoot does not release it, so the
// pointer GetVersion lends out outlasts the end of boot.
QAR::RCPtr<QAR::Version> g_version;
uint32_t g_bootStartTick = 0;

// The difference is taken modulo 2^32, so a wrap of the tick counter does no harm: a start at
// 0xFFFFFF00 and a reading of 0x00000100 give 0x200, or 512 ms. It means nothing before bootInit
// has set the start tick.
int32_t MsSinceBoot() { return int32_t(Sys::TickCountMs() - g_bootStartTick); }

// The absolute folder of the native file system, ending in '/'.
std::string WorkingFolderOnDisk(const char* folder) {
    // The error code keeps a failure from throwing; the folder is then used as it was given. From
    // /home/x, "a/../game" becomes "/home/x/game" and gets its slash below, while "." normalises
    // to "/home/x/", which already ends in one.
    std::error_code error;
    std::string path = std::filesystem::absolute(folder && *folder ? folder : ".", error).lexically_normal().string();
    if (error) path = folder && *folder ? folder : ".";
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

// The part of boot that has to wait for the scripts: boot_start calls it after WaitForLuaAutorunOp
// and before SetRendererReady. The engine and the Game are each optional here, and their steps are
// skipped when they are missing.
void InitPostLoad() {
    QAR::ScopedTimer timer("InitPostLoad");
    if (RenderEngine* engine = GetRenderEngine()) engine->PostInit();
    // The pools stand on the Game's work buffers. A boot without a Game (the boot tests) makes no
    // pools, so no game object can be made until something else provides them.
    if (Game* game = GetGame()) game->CreateObjectPools();
    InstallScriptObjectLookup();
    if (Game* game = GetGame()) game->CreateChangeListener();
    {
        // The call runs script code, so it is made under the game lock; the inner block gives the
        // lock back before the sound system is built.
        QAR::GameLockScope gameLock;
        if (GetMainLuaState()) CallUIShowConsoleLog(IsDeveloperMode());
    }
    CreateKeybindings();  // the last of the application's input targets
    // Without a device, or with too few voices, the sound system runs on the silent back end.
    CreateSoundSystem(new COpenALSound, nullptr);
    // The manager hears the current session's realm from the game's camera.
    static SessionSoundWorld world([](CameraRecord& out) {
        // Asked anew on each call, so a Game that is missing or has no published camera yields
        // false, not a stale view.
        Game* game = GetGame();
        return game && game->PublishedCamera(out);
    });
    // The world is static because the manager built on it lives on after this function returns.
    // The manager is configured before SetGameSoundManager publishes it, so nobody fetching it
    // from there meets it without its settings.
    auto* sounds = new GameSoundManager(world);
    sounds->ReadConfig();
    sounds->SetMinUpdatePeriod(Vars::config_SoundListenerMinUpdatePeriod.Get());
    SetGameSoundManager(sounds);
}

// Repacks the script's arguments into the application's request; the realm and the folder travel
// beside the request, not in it.
void RequestNewRealmFromScript(const NewRealmTerrainArgs& args) {
    NewRealmRequest request;
    request.width = args.widthMetres;
    request.height = args.heightMetres;
    request.initialHeight = args.initialHeight;
    request.type = args.type;
    request.saveName = args.saveName;
    request.saveFolder = args.saveFolder;
    RequestNewRealmTerrain(args.realm, args.folder, request);
}

// The result tells "no game state" apart from a state whose folder is empty; without a state, out
// is left as it was.
bool WorldFolder(std::string& out) {
    GameState* state = GetGameState();
    if (state) out = state->GetWorldFolder();
    return state != nullptr;
}

// Needs both a Game and its frame controller; when either is missing the result is false and the
// two arrays are not written.
bool ActiveRtsView(float eye[3], float lookAt[3]) {
    Game* game = GetGame();
    FrameController* controller = game ? game->GetFrameController() : nullptr;
    return controller && controller->GetRtsView(eye, lookAt);
}

// The enumerators and the setters do not share names: Override goes to SetUICursor and Default to
// SetAppCursor. Without an application the request is dropped.
void SetAppCursorFile(ShellServices::CursorFile which, const char* file) {
    CGameApp* app = GetApp();
    if (!app) return;
    switch (which) {
    case ShellServices::CursorFile::Wait: app->SetWaitCursorFile(file); break;
    case ShellServices::CursorFile::Override: app->SetUICursor(file); break;
    case ShellServices::CursorFile::Default: app->SetAppCursor(file); break;
    }
}

// What script functions reach of the application.
const ShellServices kShellServices{.quit = [] { SetQuitFlag(true); },
                                   .setExitCode = SetAppExitCode,
                                   .mountUserFolders = MountUserFolders,
                                   .addPack = UnionAdd,
                                   .removePack = UnionRemove,
                                   .initRenderEngine = InitRenderEngine,
                                   .worldFolder = WorldFolder,
                                   .rtsCameraView = ActiveRtsView,
                                   .isQuitting = IsQuitFlagSet,
                                   .setRenderMode = [](const char* name) { return SetRenderMode(name); },
                                   .renderFrame = RenderFrameOnDemand,
                                   .frameFacts = GetFrameFacts,
                                   .appName = GetAppName,
                                   .version = GetVersion,
                                   .requestSave = RequestGameSave,
                                   .requestLoad = RequestGameLoad,
                                   .isSavePending = IsSavePending,
                                   .isLoadPending = IsLoadPending,
                                   .lastSaveError = GetLastSaveError,
                                   .changeWorld = ChangeWorld,
                                   .isNewRealmRequested = IsNewRealmRequested,
                                   .requestNewRealmTerrain = RequestNewRealmFromScript,
                                   .hasPadReader = HasXInput,
                                   .padSlots = XInputSlots,
                                   .isPadConnected = IsXInputPadConnected,
                                   .setPadRumble = SetXInputRumble,
                                   .latchPad = LatchXInputPad,
                                   .startDownload = StartScriptDownload,
                                   .downloadState = GetScriptDownloadState,
                                   .endDownload = EndScriptDownload,
                                   .startBugReport = StartScriptBugReport,
                                   .bugReportState = GetScriptBugReportState,
                                   .endBugReport = EndScriptBugReport,
                                   .leaveGameLock = [] { return GameLock().LeaveAll(); },
                                   .enterGameLockAgain = [](int32_t depth) { GameLock().EnterAgain(depth); },
                                   .setCursorBusy =
                                       [](bool busy) {
                                           // The application is looked up at the time of the call,
                                           // not when the table is built, so the table can be a
                                           // constant that exists before the application does.
                                           if (CGameApp* app = GetApp()) app->SetWaitCursor(busy);
                                       },
                                   .setCursorFile = SetAppCursorFile,
                                   .currentCursor = []() -> std::string {
                                       CGameApp* app = GetApp();
                                       return app ? app->GetCurrentCursorFile() : std::string();
                                   },
                                   .terrainCursor = []() -> TerrainCursor* {
                                       Game* game = GetGame();
                                       return game ? game->GetTerrainCursor() : nullptr;
                                   }};

}  // namespace

// The same table that bootInit hands to SetShellServices. Designated initialisers must follow the
// order in which ShellServices declares its members, so a new service has to be entered at the
// matching place.
const ShellServices& AppShellServices() { return kShellServices; }

// ---- bootInit -----------------------------------------------------------------------------------

void bootInit(const char* folder) {
    // The order follows what each step needs: file systems before the reader and the version file,
    // the script state before the registrations, and the watched folder before the change monitor
    // starts. The application may be absent, in which case no game state is made and the plain
    // libraries are registered.
    g_bootStartTick = Sys::TickCountMs();
    ResetBootOps();
    QAR::ScopedTimer timer("bootInit");
    QAR_LOG(QAR::Cat::Debug, "Language: %s", QAR::GetLanguage().c_str());
    CGameApp* app = GetApp();
    if (app) app->SetGameState(app->CreateGameState());
    {
        QAR::ScopedTimer fsTimer("bootInit_FileSystems");
        // A nonzero category means failure. It is logged and boot goes on, so the later steps run
        // even when the file systems are incomplete.
        if (QAR::ErrorCat err = bootInit_FileSystems(folder))
            QAR_LOG(QAR::Cat::Debug, "bootInit_FileSystems failed: %s", BootErrorText(err));
    }
    StartBootReader();
    // Dereferenced without a check just below and again for the registry, so LoadVersion must
    // return an object.
    g_version = QAR::LoadVersion();
    QAR_LOG(QAR::Cat::Debug, "Version: %s", g_version->GetLongText());
    InitLuaState();
    QAR::CreateTranslationTable();
    InstallCriticalErrorHandler(true);
    SetCrashRealmFolderQuery(GetSessionRealmFolder);
    // Seeded from the clock, so random sequences differ from one run to the next.
    CreateProcessRandomGenerator(Sys::TickCountMs());
    WriteInstallRegistry(GetAppName().c_str(), g_version->GetLongText(), "config.lua");
    QAR::ReadDebugConfig();
    {
        // The services are set before any library is registered, so script functions find them
        // from their first call on.
        QAR::ScopedTimer registerTimer("bootInit_RegisterScriptFuncitons");
        MountScriptFolderFallback();
        SetShellServices(&kShellServices);
        // A virtual call: the game's override adds its own modules and then calls
        // RegisterLuaLibraries itself, which is why the other branch calls that directly. An
        // override that left it out would leave scripts without the engine's libraries.
        if (app) app->RegisterScriptFunctions();
        else RegisterLuaLibraries();
        if (lua_State* L = GetMainLuaState()) RegisterFsFunctions(L);
    }
    // This can turn verbose output on but does not turn it off, so a setting made earlier stays in
    // force outside developer mode.
    if (IsLuaDeveloperMode()) QAR::SetVerboseOutput(true);
    // The working folder is the root of the virtual paths; the mounts made so far entered their
    // own folders.
    QAR::AddWatchedFolder(WorkingFolderOnDisk(folder), "");
    QAR::StartChangeMonitor({"AppData/ShaderCache"});
}

// ---- boot_start ---------------------------------------------------------------------------------

void boot_start() {
    // Runs after bootInit, which sets the start tick for these timings and builds the file systems
    // that the packs are mounted into.
    QAR_LOG(QAR::Cat::Debug, "boot_start start: %d", MsSinceBoot());
    {
        QAR::ScopedTimer timer("InitPreload");
        // The creation order of the input targets matters: keyboard here, the scripts' target
        // next, and the key bindings last, in InitPostLoad.
        CreateGameKeyboard();  // the first input target
        if (RenderEngine* engine = GetRenderEngine()) engine->InitPreload();
        CreateLuaTerminalTarget();  // the scripts' target, before the key bindings
        ReadTerrainTypes();
    }
    if (CGameApp* app = GetApp()) app->SetGameSession(app->CreateGameSession());
    RenderBootFrame();
    // A folder that cannot be mounted is logged and skipped over, so a missing patch folder does
    // not stop boot. The patches are mounted after the base packs.
    for (const char* folder : {"Packs", "Packs/Patches"}) {
        if (QAR::ErrorCat err = MountPackFolder(folder, false, false))
            QAR_LOG(QAR::Cat::Debug, "could not mount the packs in %s : %s", folder, BootErrorText(err));
    }
    // Has to follow the loop, so that the working folder is placed ahead of the packs just mounted
    // as well.
    MoveWorkingFolderToFront();
    QAR_LOG(QAR::Cat::Debug, "boot_start packs mounted: %d", MsSinceBoot());
    // Queued once the packs are mounted, since the operations read from them. The wait below is
    // for the autorun operation alone; others may still be pending when boot_start returns.
    QueueBootPreloadOps();
    CreateXInput();
    WaitForLuaAutorunOp();
    InitPostLoad();
    // Comes last, so the renderer is not declared ready before the object pools, key bindings and
    // sound exist.
    SetRendererReady();
}

// ---- the end of boot ----------------------------------------------------------------------------

void DoneBoot() {
    // Taken down from user to provider: the monitor stops before its folders are cleared, and the
    // operations stop before the packs and file systems they may be reading from are released.
    // Releasing the file systems earlier could pull files away from an operation still in
    // progress.
    QAR::StopChangeMonitor();
    QAR::ClearWatchedFolders();
    // Operations not yet started are dropped; one in progress ends early where it can.
    StopBootOps();
    ReleaseScriptPacks();
    ReleaseBootFileSystems();
}

void FreePreloadPacks() {
    // The reader goes first, so that it is no longer there to read from the packs when they are
    // removed.
    DropBootReader();
    RemovePreloadPacks();
    // Boot places no memory in the texture manager's pool yet.
    QAR_LOG(QAR::Cat::Debug, "Freeing %d items in DTM memory", 0);
}

// A borrowed pointer, null until bootInit has loaded the version; callers that may run earlier
// must check it.
const QAR::IVersion* GetVersion() { return g_version.Get(); }

}  // namespace VYK
