// A whole savegame file through the load path a player's load takes: the check made while the
// game still runs (pool, pack, description ini, world folder), then the load itself (zlib, the
// session, the realm with its terrain and map, the camera record, the script state with its
// rebuild functions under the load budget). The game is on a realm of a small world of two when
// each input comes, as in the game; whatever the input did is ended before the next.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "QAR/crHooks.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "QAR/fsUnion.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameApp.h"
#include "VYK/App/appGameState.h"
#include "VYK/Script/luaSavegame.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geSaveGame.h"
#include "VYK/World/geSession.h"
#include "fuzz/fuzzInput.h"

namespace {

constexpr char kScripts[] = R"(
    function GetLuaSaveGameData() return setmetatable({}, {__index = __indexSavePermanents}), SaveRoot end
    function GetLuaLoadGamePermanents() return setmetatable({}, {__index = __indexLoadPermanents}) end
    function LuaLoadGameData(root) Loaded = root end
)";

constexpr char kWorld[] = R"(<realms>
    <realm name="north" dir="north" desc="The north"/>
    <realm name="south" dir="south" desc="The south"/>
    <default realm="south"/>
</realms>)";

char g_folder[] = "/tmp/savegame_load_fuzzXXXXXX";

void WriteFile(const std::string& path, const void* data, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// The folder, its world, the script state, the session and the game state, made once.
VYK::GameState* Setup() {
    if (!mkdtemp(g_folder)) std::abort();
    std::atexit([] {
        std::error_code ignored;  // nothing is left to report to
        std::filesystem::remove_all(g_folder, ignored);
    });
    const std::string folder = g_folder;
    WriteFile(folder + "/Missions/World/realms.xml", kWorld, sizeof kWorld - 1);
    // Each realm names its terrain files (which hold nothing readable): a realm without them is
    // no world to start.
    for (const char* realm : {"north", "south"})
        for (const char* file : {"isle.terrain", "isle.type"})
            WriteFile(folder + "/Missions/World/" + realm + "/" + file, "x", 1);
    QAR::RCPtr<QAR::IFileSystem> native;
    if (QAR::CreateNativeFS(native, g_folder)) std::abort();
    QAR::RCPtr<QAR::IDispatchFS> dispatch = QAR::CreateDispatchFS();  // savegames mount into it
    if (dispatch->Mount(native.Get(), "")) std::abort();
    QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(dispatch.Get()));
    QAR::Hooks().gameLockEnter = [] { VYK::GameLock().Enter(); };
    QAR::Hooks().gameLockLeave = [] { VYK::GameLock().Leave(); };
    lua_State* L = VYK::InitLuaState();
    if (!L) std::abort();
    VYK::RegisterSavegameLuaFunctions(L);
    if (!VYK::RunLuaCode(kScripts, L)) std::abort();
    VYK::InstallRealmParts();
    VYK::SetGameSession(new VYK::GameSession());
    auto* state = new VYK::GameState();
    VYK::SetGameState(state);
    if (state->Init() || state->LoadRealmsList("Missions/World/")) std::abort();
    return state;
}

// The game the input meets: started on a realm, as a player's load finds it.
void StartGame(VYK::GameState& state) {
    if (state.CreateRealm(QAR::StrID("north")) || state.Start()) std::abort();
}

// Back to a state with the world's list and no realm, whatever the load left.
void EndGame(VYK::GameState& state) {
    (void)VYK::UnmountSaveGame(false);  // nothing to commit
    (void)state.Stop();                 // each step succeeds or finds nothing to end
    (void)state.DoneRealm();
    (void)state.Reset();
    if (state.LoadRealmsList("Missions/World/")) std::abort();
}

void Load(VYK::GameState& state, const uint8_t* data, size_t size) {
    VYK::GameLock().Enter();  // the logic thread holds it while it loads
    StartGame(state);
    WriteFile(std::string(g_folder) + "/saves/fuzz.sav", data, size);
    if (!state.CheckSavegame("saves/fuzz.sav")) {
        (void)state.Stop();  // the running game ends only for a savegame that passed the check
        (void)state.DoneRealm();
        (void)state.Reset();
        (void)state.LoadGame("saves/fuzz.sav");  // damaged input is expected to fail
    }
    EndGame(state);
    VYK::GameLock().Leave();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x400000) return 0;
    FuzzInput::OnEngineThread([&] {
        static VYK::GameState* state = Setup();
        Load(*state, data, size);
    });
    return 0;
}
