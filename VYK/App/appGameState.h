// The GameState machine: the one object that takes the game session through its life: the realms
// list of a world, the realm being played, start and stop, and saving and loading a game. It owns
// no threads and takes no locks; its callers hold the game lock (and for world changes and loads
// the frame and map locks too).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "QAR/crError.h"
#include "QAR/crStrID.h"

namespace QAR {
class IBlock;
}

namespace VYK {

struct RealmInfo;
struct SaveGameInfo;

// The category every failing step returns; the step's name is the detail in the error slot.
extern const char kGameStateError[];  // "GameState Error"

class GameState {
public:
    enum State : int32_t {
        kNone = 0,        // constructed
        kInitialised = 1, // initialised or reset
        kRealmsList = 2,  // realms list loaded, or realm ended
        kRealm = 3,       // realm created or selected, or stopped
        kStarted = 4,
    };

    GameState();
    virtual ~GameState();
    GameState(const GameState&) = delete;
    GameState& operator=(const GameState&) = delete;

    [[nodiscard]] virtual QAR::ErrorCat Init();
    [[nodiscard]] virtual QAR::ErrorCat Done();
    // Loads folder + "realms.xml" into the process-wide realms list.
    [[nodiscard]] virtual QAR::ErrorCat LoadRealmsList(const char* folder);
    [[nodiscard]] virtual QAR::ErrorCat Reset();
    [[nodiscard]] virtual QAR::ErrorCat CreateRealm(QAR::StrID id);
    // Loads the session file and makes the realms-list entry of its realm's folder current.
    [[nodiscard]] virtual QAR::ErrorCat SelectRealmFromSave(const char* path);
    [[nodiscard]] virtual QAR::ErrorCat DefaultRealm();
    [[nodiscard]] virtual QAR::ErrorCat DoneRealm();
    [[nodiscard]] virtual QAR::ErrorCat Start();
    [[nodiscard]] virtual QAR::ErrorCat Stop();
    // Whether the savegame can be loaded as far as can be told without ending the running game: it
    // mounts, its description names this game, a realm and a world folder under "Missions", and the
    // world's realms list reads, its state decodes and fits the script memory left. The savegame is
    // left unmounted.
    [[nodiscard]] virtual QAR::ErrorCat CheckSavegame(const char* file);
    [[nodiscard]] virtual QAR::ErrorCat LoadGame(const char* file);
    [[nodiscard]] virtual QAR::ErrorCat SaveGame(const char* file);
    // The same savegame kept in a block of memory instead of a file (the running game while a load
    // replaces it); the block is left unmounted.
    [[nodiscard]] QAR::ErrorCat SaveGameToMemory(QAR::IBlock& block);
    [[nodiscard]] QAR::ErrorCat LoadGameFromMemory(QAR::IBlock& block);
    virtual void FillSaveHeader(SaveGameInfo& info);
    virtual bool IsValidSavegame(const SaveGameInfo& info);

    int32_t GetState() const { return m_state; }
    const std::string& GetWorldFolder() const { return m_worldFolder; }
    // The realms-list entry being played; null when none is (or the list changed under it).
    const RealmInfo* GetCurrentRealm() const;

private:
    // Checks the description of a savegame just mounted for reading (mounted: the mount's result);
    // the description is read even when the check fails.
    [[nodiscard]] QAR::ErrorCat CheckMountedSavegame(QAR::ErrorCat mounted, SaveGameInfo& info);
    // Writes the game into a savegame mounted by mount, which creates it.
    [[nodiscard]] QAR::ErrorCat SaveMounted(const std::function<QAR::ErrorCat()>& mount);
    // Loads the game from a savegame just mounted for reading (mounted: the mount's result).
    [[nodiscard]] QAR::ErrorCat LoadMounted(QAR::ErrorCat mounted);

    int32_t m_state = kNone;
    std::string m_worldFolder;
    // An index rather than a pointer: the list's storage moves when a script lists another world.
    int32_t m_current = -1;
};

// The application's game state (null before boot made it and after the teardown); the
// application publishes the one it made.
GameState* GetGameState();
void SetGameState(GameState* state);

// The camera part of a savegame: the Game's camera record and its active frame controller when the
// controller is persistent. On load the controller read becomes the Game's active one through
// Game::SetFrameController (the logic thread holds the game lock); a controller of another kind
// is dropped.
[[nodiscard]] QAR::ErrorCat SaveGameCamera(const char* path);
[[nodiscard]] QAR::ErrorCat LoadGameCamera(const char* path);

// The savegame format this build writes, and the one of the savegame last read.
constexpr int32_t kSaveGameFormat = 6;
int32_t GetSaveGameFormat();

}  // namespace VYK
