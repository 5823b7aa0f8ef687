// The running core of the application: the Game object with its five pipeline threads (logic,
// frame building, particles, skinning, sound), the main thread's render loop, the frame hand-over
// between the building and the device thread, the render mode, and the start and end of a run.
// Each thread's pass is a function of its own, so tests can drive one pass at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Platform/Sys/sysThread.h"
#include "QAR/crLockRank.h"
#include "QAR/crPoint.h"
#include "VYK/App/appEngine.h"
#include "VYK/UI/uiFrameController.h"
#include "VYK/UI/uiPicking.h"

namespace VYK {

class CLuaChangeNotificationsMonitor;
class Realm;
class TerrainModel;

// The pipeline's trace: each step the pipeline takes of another subsystem reports its name to the
// installed observer first, so tests see the order of a pass. Null removes the observer.
using PipelineTraceHook = void (*)(const char* step);
void SetPipelineTrace(PipelineTraceHook hook);
void TracePipeline(const char* step);

// Render modes: what the main thread hands over each pass.
enum RenderMode : int32_t { kRenderBoot = 0, kRenderUI = 1, kRenderScene = 2, kRenderMovie = 3 };
int32_t GetRenderMode();
void SetRenderModeValue(int32_t mode);
// "scene", "ui" or "movie" without regard to case; false (mode unchanged) for anything else.
bool SetRenderMode(const char* name);

// True on the logic thread.
bool IsLogicThread();
uint32_t GetLogicThreadId();

// The game lock (held by the logic thread except while it sleeps) and the frame lock (held while
// a frame is built); the frame lock is always taken before the game lock. Both are recursive.
class PipelineLock {
public:
    // Both take part in the lock-order check of test builds (crLockRank.h).
    PipelineLock(QAR::LockRank rank, const char* name) : m_name(name), m_rank(rank) {}
    void Enter();
    // Enter without waiting; false when another thread holds the lock.
    bool TryEnter();
    void Leave();
    bool HeldByCurrentThread() const;
    // The owner lets go of every level it holds and later takes the same number back, so a lock
    // taken after it keeps the frame-then-game order. Returns the depth let go.
    int32_t LeaveAll();
    void EnterAgain(int32_t depth);
    // A thread that must not wait long for the lock (the device thread, which the owner may be
    // waiting for) tries it; when it is held elsewhere the try asks the owner for a turn and waits
    // at most waitMs for the owner to open it (the owner gives turns between its passes). False
    // when no turn came in time: the ask stands until a later try is served.
    bool TryEnterOrAskTurn(uint32_t waitMs = 0);
    // The owner, between two pieces of work: while a turn is asked for, it lets every level go
    // until the asking thread has taken the lock (at most maxWaitMs, the asker may be busy), then
    // takes them back, waiting for the asker to finish. True when a turn was opened. An ask whose
    // turn went unused stands, so the next pass opens one again: an asker whose tries come
    // further apart than the turns are long is not starved.
    bool GiveTurnIfAsked(uint32_t maxWaitMs);

private:
    Sys::RecursiveLock m_lock;
    const char* m_name;
    QAR::LockRank m_rank;
    std::atomic<uint32_t> m_owner{0};
    int32_t m_depth = 0;
    std::atomic<bool> m_turnAsked{false}, m_turnOpen{false};
    Sys::Event m_turnTaken{false, false};
    Sys::Event m_turnOpened{true, false};
};
PipelineLock& GameLock();
PipelineLock& FrameLock();
// Installs the game lock into the base library's hooks, unless a lock is there already, and gives
// the render-object collector the game lock and the objects' render-object links.
void InstallGameLock();

// The clocks and sleeps of the pipeline; tests inject their own (null: the system's).
struct PipelineClock {
    uint32_t (*tickMs)();
    uint64_t (*time10us)();
    void (*sleepMs)(uint32_t ms);
};
void SetPipelineClock(const PipelineClock* clock);
uint32_t PipelineTick();

// Window state as the pipeline reads it. Without a window the game counts as active and shown,
// or a headless run would idle for ever.
bool IsWindowActive();
bool IsWindowMinimised();
// Tests may fake the window (null: the terminal's).
struct WindowStateQuery {
    bool (*active)();
    bool (*minimised)();
};
void SetWindowStateQuery(const WindowStateQuery* query);

// Set by the frame builder when a scene frame is built; reset by the main thread when it takes it.
Sys::Event& FrameBuiltEvent();

class Game {
public:
    Game();
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Starts the five threads; StopGameThreads sets the quit flag, joins them in order and clears
    // the flag again (so the ending can run). Stopping threads that never started does nothing.
    void StartGameThreads();
    void StopGameThreads();
    bool ThreadsRunning() const { return m_running.load(); }

    // Logic thread, game lock held on entry and on return; the frame lock is taken around the
    // change so a frame is never built with a half-swapped controller.
    void SetFrameController(FrameController* controller);
    FrameController* GetFrameController() const { return m_controller; }
    void LockFrameController();
    void UnlockFrameController();
    bool IsFrameControllerLocked() const;

    CameraRecord* Camera() const { return m_camera; }
    // The camera record as the last frame built took it up, for threads that must not wait for a
    // frame being built (the sound listener); false without a record.
    bool PublishedCamera(CameraRecord& out) const;
    TerrainCursor* GetTerrainCursor() const { return m_cursor; }
    void SetTerrainCursor(TerrainCursor* cursor);

    // One pass of each thread. The logic pass runs with the game lock held; it tells what it did.
    enum class LogicStep { Paused, Slept, Advanced };
    LogicStep LogicPass(uint32_t& lastFrame);
    enum class BuildStep { Idle, Held, NoFrame, ModeChanged, Built };
    BuildStep BuildPass(uint64_t& last);
    // Main thread.
    void RenderLoop();
    bool ThrottleRenderLoop();
    void HandOverFrame();
    uint32_t LastHandOverTime() const { return m_lastHandOver; }
    void SetLastHandOverTime(uint32_t tick) { m_lastHandOver = tick; }
    // Logic thread, movie mode: waits up to waitMs for the frame event, then builds one frame under
    // the frame lock (taken before the game lock). False when the frame event did not come.
    bool RenderMovieFrame(uint32_t waitMs);

    // Registers the Game's render hook with the renderer (when one exists).
    void InstallRenderHook();
    // Removes the render hook from the engine and deletes it (shutdown).
    void DeleteRenderHook();
    void DeleteFrameController();
    void DeleteTerrainCursor();
    // The scripts' folder-change listener, registered with the folder-change monitor when one runs.
    void CreateChangeListener();
    void DeleteChangeListener();
    CLuaChangeNotificationsMonitor* GetChangeListener() const { return m_changeListener; }

    // The work buffers: the memory of the three fixed-size pools (game objects, their extensions,
    // render objects) for config.MaxGameObjectCount, config.MaxGameObjectExCount and
    // config.MaxGameRenderObjCount records. Each block holds count x stride + 128 bytes; its
    // records start at the next multiple of 128 above the block's address (a full 128 up when the
    // address already is one). A count that cannot be served gives a pool of no records.
    enum WorkBufferKind { kObjectBuffer, kObjectExBuffer, kRenderObjBuffer, kWorkBufferCount };
    struct WorkBuffer {
        void* block = nullptr;
        void* records = nullptr;
        uint32_t count = 0;
    };
    // The post-load initialisation: the buffers, then the pools over them (replacing any).
    void CreateObjectPools();
    // The shutdown's last step: the pools go; their buffers stay until the Game goes.
    void DestroyObjectPools();
    const WorkBuffer& GetWorkBuffer(WorkBufferKind kind) const { return m_buffers[kind]; }

private:
    class RenderHook;

    void LuaThreadProc();
    void BuildFramesThreadProc();
    void ParticlesThreadProc();
    void SkinningThreadProc();
    void SoundThreadProc();
    void RunFrameBlock();
    void UpdateDistanceModifiers();

    void PublishCamera();

    CameraRecord* m_camera = nullptr;
    // Leaf lock: held only to copy the record in or out.
    mutable std::mutex m_publishedCameraLock;
    CameraRecord m_publishedCamera = ZQ::MakeCameraRecord();
    FrameController* m_controller = nullptr;
    TerrainCursor* m_cursor = nullptr;
    CLuaChangeNotificationsMonitor* m_changeListener = nullptr;
    std::atomic<bool> m_running{false};
    Sys::Thread m_threads[5];
    uint32_t m_lastHandOver = 0;
    RenderHook* m_hook = nullptr;
    WorkBuffer m_buffers[kWorkBufferCount];
    // The process's pools stand on the buffers: a Game destroyed without the shutdown drops them
    // before it frees their memory.
    bool m_poolsBuilt = false;
};

// The application's Game; null outside its life. CreateGame also installs the null renderer when
// no renderer exists and registers the Game's render hook with it.
Game* GetGame();
void CreateGame();
void DestroyGame();
bool GameExists();

// Main thread: one user-interface frame (also the loading frames of boot), and one scene frame.
void RenderUIFrame();
void PresentSceneFrame();
// One loading frame of boot: the user-interface update and a user-interface frame.
void RenderBootFrame();
// Calls the script function RaiseSignal("OnRender") in a protected call; true when it succeeded.
bool RaiseLuaSignalOnRender();

// The run: start, render loop until quit, ending; then the ordered release of the game's parts.
void RunGame();
// After the threads have stopped: the scripts' ending splash (UI.ShowSplashEnding), then frames on
// this thread until a quit (script, window or signal). A splash that cannot be called leaves no
// way to end the loop, so then there is none.
void RunEndingLoop();
// The run starts with the game state initialised and started (no realm yet, so no terrain is
// handed over). False after a failure ("Can not initialize the game", "Can not start the game"),
// which deletes the session; the run then ends before any thread starts. A started game rewinds
// the renderer's debug graphs.
bool StartGameState();
// The end of the run's game state: Stop, DoneRealm, Reset and Done under the map lock; the first
// failure logs "error while ending game" and skips the rest.
void EndGameState();
void ShutdownGame();

}  // namespace VYK
