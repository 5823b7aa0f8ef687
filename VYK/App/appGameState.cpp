// The GameState machine.
#include "VYK/App/appGameState.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crPersist.h"
#include "QAR/crString.h"
#include "QAR/crVersion.h"
#include "VYK/App/appBoot.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameApp.h"
#include "VYK/App/appWorldChange.h"
#include "VYK/Script/luaState.h"
#include "VYK/Sound/sndGameSoundManager.h"
#include "VYK/UI/uiFrameController.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geRealmsList.h"
#include "VYK/World/geSaveGame.h"
#include "VYK/World/geSession.h"
#include "ZQ/Particles/parParticles.h"

namespace VYK {

const char kGameStateError[] = "GameState Error";

namespace {

std::atomic<int32_t> g_saveGameFormat{kSaveGameFormat};
std::atomic<GameState*> g_gameState{nullptr};

// Every failing step: "GameState Error -> <step>" in the error slot.
QAR::ErrorCat Fail(const char* step) { return QAR::RaiseError(kGameStateError, "%s", step); }

// The camera record as the savegame keeps it: 13 values in the record's order.
void CameraToValues(const CameraRecord& camera, float (&values)[kCameraValues]) {
    std::memcpy(values, camera.rotation, sizeof camera.rotation);
    std::memcpy(values + kCameraEye, camera.eye, sizeof camera.eye);
    values[kCameraValues - 1] = camera.scale;
}

void ValuesToCamera(const float (&values)[kCameraValues], CameraRecord& camera) {
    std::memcpy(camera.rotation, values, sizeof camera.rotation);
    std::memcpy(camera.eye, values + kCameraEye, sizeof camera.eye);
    camera.scale = values[kCameraValues - 1];
}

// A saved world is a folder under "Missions", named relatively and without "." or ".." steps: a
// savegame is outside input and must not make the game read realms from anywhere else.
bool IsMissionWorld(const std::string& world) {
    constexpr std::string_view kMissions = "Missions/";
    if (world.size() <= kMissions.size() || world.find('\\') != std::string::npos ||
        !QAR::EqualNoCase(std::string_view(world).substr(0, kMissions.size()), kMissions))
        return false;
    std::vector<std::string> steps;
    QAR::SplitString(world.c_str(), "/", steps);
    return std::none_of(steps.begin(), steps.end(), [](const std::string& step) { return step == "." || step == ".."; });
}

}  // namespace

QAR::ErrorCat SaveGameCamera(const char* path) {
    // The record and the controller are the building thread's between frames.
    const CameraFrameScope frame;
    Game* game = GetGame();
    float values[kCameraValues];
    CameraToValues(game && game->Camera() ? *game->Camera() : MakeCameraRecord(), values);
    // Only a controller that can write itself is kept; the others are made again by the scripts.
    auto* controller = game ? dynamic_cast<QAR::IPersistent*>(game->GetFrameController()) : nullptr;
    return SaveCamera(path, values, controller);
}

QAR::ErrorCat LoadGameCamera(const char* path) {
    float values[kCameraValues];
    QAR::IPersistent* read = nullptr;
    QAR_CHECK(LoadCamera(path, values, read, [](const QAR::IPersistent* object) {
        return dynamic_cast<const FrameController*>(object) != nullptr;
    }));
    Game* game = GetGame();
    if (game && game->Camera()) ValuesToCamera(values, *game->Camera());
    auto* controller = dynamic_cast<FrameController*>(read);
    if (!game || !controller) {
        delete read;
        return nullptr;
    }
    game->SetFrameController(controller);
    return nullptr;
}

GameState::GameState() = default;
GameState::~GameState() = default;

QAR::ErrorCat GameState::Init() {
    GameSession* session = GetGameSession();
    if (!session) return Fail("g_pGameSession is a nil");
    if (!session->Init()) return Fail("g_pGameSession->Init <>");
    m_state = kInitialised;
    return nullptr;
}

QAR::ErrorCat GameState::Done() {
    GameSession* session = GetGameSession();
    if (!session || !session->Done()) return Fail("g_pGameSession->Done <>");
    return nullptr;
}

QAR::ErrorCat GameState::LoadRealmsList(const char* folder) {
    RealmsList& list = RealmsBrowser::GetList();
    list.currentIndex = 0;
    list.loaded = true;
    const std::string base = folder ? folder : "";
    if (!RealmsBrowser::LoadFile((base + "realms.xml").c_str(), list.entries, list.currentIndex))
        return Fail("RealmsBrowser::LoadFile <>");
    m_worldFolder = base;
    m_state = kRealmsList;
    return nullptr;
}

QAR::ErrorCat GameState::Reset() {
    RealmsBrowser::ClearList();
    m_current = -1;
    m_worldFolder.clear();
    m_state = kInitialised;
    return nullptr;
}

QAR::ErrorCat GameState::CreateRealm(QAR::StrID id) {
    const RealmInfo* entry = RealmsBrowser::FindRealm(id);
    if (!entry) return Fail("RealmsBrowser::FindRealm <>");
    m_current = int32_t(entry - RealmsBrowser::GetList().entries.data());
    CGameApp* app = GetApp();
    GameSession* session = GetGameSession();
    Realm* realm = app ? app->CreateRealm(entry->folder.c_str()) : new Realm(entry->folder.c_str());
    // A realm without its terrain files is no world to play: its objects would have nowhere to be
    // and every save would hold none of them. The realm's error (the folder its detail) is the answer.
    if (realm && realm->LoadError()) {
        const QAR::ErrorCat err = realm->LoadError();
        delete realm;
        return err;
    }
    if (!realm || !session || !session->SetRealm(realm)) {
        if (realm && (!session || session->GetRealm() != realm)) delete realm;
        return Fail("g_pApp->CreateRealm <>");
    }
    m_state = kRealm;
    return nullptr;
}

QAR::ErrorCat GameState::DefaultRealm() {
    const RealmsList& list = RealmsBrowser::GetList();
    if (list.currentIndex < 0 || size_t(list.currentIndex) >= list.entries.size())
        return Fail("Default realm not found");
    return CreateRealm(list.entries[size_t(list.currentIndex)].id);
}

QAR::ErrorCat GameState::DoneRealm() {
    if (GameSoundManager* sounds = GetGameSoundManager()) sounds->StopRealmSounds();
    GameSession* session = GetGameSession();
    if (!session || !session->DoneRealm()) return Fail("g_pGameSession->DoneRealm()");
    m_current = -1;
    m_state = kRealmsList;
    return nullptr;
}

QAR::ErrorCat GameState::Start() {
    RequestRealmTerrainHandover();
    if (GameSession* session = GetGameSession()) session->SetLastTick(PipelineTick());
    m_state = kStarted;
    return nullptr;
}

QAR::ErrorCat GameState::Stop() {
    TracePipeline("Particles::ForgetLiveSystems");
    ZQ::GetParticleSystem().ForgetLiveSystems();
    m_state = kRealm;
    return nullptr;
}

QAR::ErrorCat GameState::SelectRealmFromSave(const char* path) {
    GameSession* session = GetGameSession();
    if (!session) return Fail("g_pGameSession is a nil");
    if (QAR::ErrorCat e = session->LoadGame(path)) return e;
    const std::string folder = GetCurrentRealmFolder();
    const std::vector<RealmInfo>& entries = RealmsBrowser::GetList().entries;
    m_current = -1;
    for (size_t i = 0; i < entries.size() && m_current < 0; ++i)
        if (entries[i].folder == folder) m_current = int32_t(i);
    if (m_current < 0) return Fail("<>");
    m_state = kRealm;
    return nullptr;
}

void GameState::FillSaveHeader(SaveGameInfo& info) {
    info = SaveGameInfo();
    info.game = QAR::StrID(GetAppName().c_str());
    const QAR::IVersion* version = GetVersion();
    info.version = version ? version->GetLongText() : "";
    info.sgVersion = kSaveGameFormat;
    g_saveGameFormat.store(kSaveGameFormat);
    info.type = QAR::StrID();
    if (const RealmInfo* current = GetCurrentRealm()) {
        info.realm = current->id;
        info.realmText = current->desc;
    }
    info.world = m_worldFolder;
}

bool GameState::IsValidSavegame(const SaveGameInfo& info) {
    if (info.game != QAR::StrID(GetAppName().c_str())) return false;
    if (info.realm == QAR::StrID() || info.world.empty()) return false;
    const QAR::IVersion* version = GetVersion();
    const std::string running = version ? version->GetLongText() : "";
    if (info.version != running)
        QAR_LOG(QAR::Cat::Debug, "Checking game from different game version: %s", info.version.c_str());
    return true;
}

// A failing step leaves the savegame unmounted without commit: an older savegame of that name
// stays as it was. Only a save that wrote everything replaces it, and a game without a realm and
// world writes nothing: such a savegame could never be loaded.
QAR::ErrorCat GameState::SaveGame(const char* file) {
    return SaveMounted([file] { return MountSaveGame(file, true); });
}

QAR::ErrorCat GameState::SaveGameToMemory(QAR::IBlock& block) {
    return SaveMounted([&block] { return MountSaveGameBlock(&block, true); });
}

QAR::ErrorCat GameState::SaveMounted(const std::function<QAR::ErrorCat()>& mount) {
    SaveGameInfo info;
    FillSaveHeader(info);
    if (info.realm == QAR::StrID() || info.world.empty()) return Fail("No realm to save");
    if (QAR::ErrorCat e = mount()) return e;
    QAR::ErrorCat result = nullptr;
    GameSession* session = GetGameSession();
    if (!session) result = Fail("g_pGameSession is a nil");
    if (!result) result = session->SaveGame();
    if (!result) result = SaveGameCamera(kSaveCameraFile);
    if (!result) result = WriteSaveGameIni(info);
    if (result) {
        QAR_REPORT(UnmountSaveGame(false));
        return result;
    }
    // The time spent saving is not played.
    session->SetLastTick(PipelineTick());
    return UnmountSaveGame(true);
}

QAR::ErrorCat GameState::CheckMountedSavegame(QAR::ErrorCat mounted, SaveGameInfo& info) {
    if (mounted) return mounted;
    if (QAR::ErrorCat e = ReadSaveGameIni(info)) return e;
    if (!IsValidSavegame(info)) return Fail("IsValidSavegame");
    if (!IsMissionWorld(info.world))
        return QAR::RaiseError(QAR::Err::InvalidFormat, "the saved world %s is not a mission folder", info.world.c_str());
    return nullptr;
}

QAR::ErrorCat GameState::CheckSavegame(const char* file) {
    SaveGameInfo info;
    QAR::ErrorCat err = CheckMountedSavegame(MountSaveGame(file, false), info);
    RealmsList list;
    if (!err && !RealmsBrowser::LoadFile((info.world + "realms.xml").c_str(), list.entries, list.currentIndex))
        err = Fail("LoadWorldFailed");
    uint32_t stateBytes = 0;
    if (!err) {
        err = CheckCompressedSaveFile(kSaveGameRlm, &stateBytes);
        if (err) QAR::AppendErrorDetail(", in savegame.rlm");
    }
    // The saved state is rebuilt while the running game's scripts still hold theirs, and takes at
    // least its stored bytes in script memory: a state over what is left would run the pool out
    // halfway, with no game to go back to. Refused now, the running game goes on.
    const size_t left = ScriptMemoryLeft();
    if (!err && stateBytes > left)
        err = QAR::RaiseError(QAR::Err::AllocationError,
                              "the savegame's state of %u bytes is over the %zu bytes of script memory left",
                              stateBytes, left);
    (void)UnmountSaveGame(false);  // opened for reading: never fails
    return err;
}

QAR::ErrorCat GameState::LoadGame(const char* file) { return LoadMounted(MountSaveGame(file, false)); }

QAR::ErrorCat GameState::LoadGameFromMemory(QAR::IBlock& block) {
    const QAR::ErrorCat err = LoadMounted(MountSaveGameBlock(&block, false));
    (void)UnmountSaveGame(false);  // read: never fails, and nothing may keep the block mounted
    return err;
}

QAR::ErrorCat GameState::LoadMounted(QAR::ErrorCat mounted) {
    SaveGameInfo info;
    const QAR::ErrorCat checked = CheckMountedSavegame(mounted, info);
    g_saveGameFormat.store(info.sgVersion);
    if (checked) return checked;
    if (LoadRealmsList(info.world.c_str())) return Fail("LoadWorldFailed");
    if (const QAR::ErrorCat cause = SelectRealmFromSave(kSaveGameRlm)) {
        // What failed inside savegame.rlm (the section and its reason) stays in the text.
        const char* slot = QAR::FindThreadErrorSlot();
        const std::string why = slot ? slot : cause.Text();
        (void)Reset();      // never fails
        (void)DoneRealm();  // what the session read is released; its own failure adds nothing
        // Script code that ran past the load budget keeps its category: scripts see a corrupt file.
        if (cause == SaveErr::FileCorrupt) {
            const std::string prefix = std::string(cause.Text()) + " -> ";
            const bool ownText = why.compare(0, prefix.size(), prefix) == 0;
            return QAR::RaiseError(cause, "%s", ownText ? why.c_str() + prefix.size() : why.c_str());
        }
        const QAR::ErrorCat err = Fail("InvalidRealmSavegame");
        QAR::AppendErrorDetail(" (%s)", why.c_str());
        return err;
    }
    if (LoadGameCamera(kSaveCameraFile)) {
        (void)Reset();
        (void)DoneRealm();
        return Fail("LoadCamera");
    }
    const QAR::ErrorCat started = Start();
    if (!started) {
        if (GameSession* session = GetGameSession()) session->Time().paused = false;
    }
    return started;
}

const RealmInfo* GameState::GetCurrentRealm() const {
    const std::vector<RealmInfo>& entries = RealmsBrowser::GetList().entries;
    return m_current >= 0 && size_t(m_current) < entries.size() ? &entries[size_t(m_current)] : nullptr;
}

GameState* GetGameState() { return g_gameState.load(std::memory_order_acquire); }
void SetGameState(GameState* state) { g_gameState.store(state, std::memory_order_release); }

int32_t GetSaveGameFormat() { return g_saveGameFormat.load(); }

}  // namespace VYK
