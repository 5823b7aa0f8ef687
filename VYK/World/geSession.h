// The running game: the session clocks that only the scripts move forward, the synchronised random
// generator every machine draws alike from, and the current realm.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "QAR/crError.h"
#include "VYK/World/geObjectWorld.h"

namespace QAR {
class IPersistStream;
class IRandomGenerator;
}  // namespace QAR

namespace VYK {

class Realm;

// The session clocks. The frame builder stamps frames with gameTime and reads the objects on the
// animation clock without the game lock, and the cameras and the renderer read realTime from the
// frame builder and the device thread, so those three are atomic; every other field is touched
// only under the game lock.
struct GameSessionTime {
    uint32_t lastTick = 0;          // tick count up to which real time has been consumed
    std::atomic<int32_t> gameTime{0};
    std::atomic<int32_t> realTime{0};  // as last committed by the script
    std::atomic<int32_t> animTime{0};
    int32_t localTime = 0;
    int32_t timeFactor = 1000;      // per mille of real time, 100..100000
    int32_t gameTimeRemainder = 0;  // below one millisecond, in 1/1000 ms
    int32_t animTimeFactor = 10000; // 1/10000 of real time, 1..1000000000
    int32_t animTimeRemainder = 0;  // in 1/10000 ms
    bool paused = false;
    bool localPaused = false;
    bool animPaused = false;
};

// What game objects read of the session: its game time, and its animation time for objects on the
// real-time animation clock.
class SessionObjectClock final : public IObjectClock {
public:
    explicit SessionObjectClock(const GameSessionTime& time) : m_time(time) {}
    int32_t GetGameTime() override { return m_time.gameTime.load(std::memory_order_relaxed); }
    int32_t GetAnimTime() override { return m_time.animTime.load(std::memory_order_relaxed); }

private:
    const GameSessionTime& m_time;
};

constexpr int32_t kMinTimeFactor = 100;
constexpr int32_t kMaxTimeFactor = 100000;
constexpr int32_t kMinAnimTimeFactor = 1;
constexpr int32_t kMaxAnimTimeFactor = 1000000000;

class GameSession {
public:
    GameSession();
    // The current realm must have been released by DoneRealm before.
    virtual ~GameSession();
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    virtual bool Init();
    virtual bool Done();
    // Starts the clocks for a new realm (null changes nothing) and gives them to the game objects;
    // the previous realm is not deleted.
    virtual bool SetRealm(Realm* realm);
    virtual bool DoneRealm();
    // Offers the scripts real and game time up to the target tick (logic thread, game lock held).
    virtual void Advance(uint32_t targetTick);
    virtual void SetLastTick(uint32_t tick);
    virtual void GameSpeedUp();
    virtual void GameSpeedDown();
    virtual void ToggleHighSpeed();
    virtual void ToggleSpeed();
    virtual void ResetGameTime();
    virtual void ResetLocalTime();
    virtual void ResetAnimTime();
    // The saved clock fields, the generator's state and the current realm, first error returned.
    // Reading gives the game objects this session's clocks before the objects are read.
    [[nodiscard]] virtual QAR::ErrorCat Persist(QAR::IPersistStream* stream);
    [[nodiscard]] virtual QAR::ErrorCat PersistRealm(QAR::IPersistStream* stream);

    // Writes "savegame.rlm" of the mounted savegame: this session with its realm, then the script
    // state, compressed; nothing is written when either fails. Built with the savegame files.
    [[nodiscard]] QAR::ErrorCat SaveGame();
    // Reads the session, its realm and the script state back from the path ("savegame.rlm" of the
    // mounted savegame). A realm read even in part becomes current, so DoneRealm releases it.
    [[nodiscard]] QAR::ErrorCat LoadGame(const char* path);

    GameSessionTime& Time() { return m_time; }
    const GameSessionTime& Time() const { return m_time; }
    Realm* GetRealm() const { return m_realm; }
    QAR::IRandomGenerator* GetRandom() const { return m_random; }
    // The clocks game objects read while this session runs a world.
    IObjectClock* ObjectClock() { return &m_objectClock; }

    // Clamped setters of the two speed factors.
    void SetTimeFactor(int32_t factor);
    void SetAnimTimeFactor(int32_t factor);

private:
    void InstallObjectClock();

    GameSessionTime m_time;
    SessionObjectClock m_objectClock{m_time};
    Realm* m_realm = nullptr;
    QAR::IRandomGenerator* m_random = nullptr;
};

// The process's session (null when none); the application sets it when it creates the session.
GameSession* GetGameSession();
void SetGameSession(GameSession* session);

// The current realm's folder, "" without a session or realm.
std::string GetCurrentRealmFolder();
// The same for the crash report: false without a session.
bool GetSessionRealmFolder(std::string& folder);

// The session's synchronised generator, for rules that must agree between machines; without a
// session the draws give 0 and a seed is dropped.
void SeedSync(uint32_t seed);
int32_t RangeSync(int32_t lo, int32_t hi);
int32_t BelowSync(int32_t n);

// The process-wide generator, for what need not agree between machines (effects, sounds, the
// interface); boot makes it, seeded from the tick count, and the shutdown deletes it. Without a
// generator the draws give 0 and a seed is dropped.
QAR::IRandomGenerator* GetRandomGenerator();
void CreateProcessRandomGenerator(uint32_t seed);
void DestroyRandomGenerator();
void SeedAsync(uint32_t seed);
int32_t RangeAsync(int32_t lo, int32_t hi);
int32_t BelowAsync(int32_t n);
int32_t NextAsync();

}  // namespace VYK
