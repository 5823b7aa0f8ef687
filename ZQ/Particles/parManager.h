// The particle manager: the templates loaded from the "*.par.xml" files of the folder "Particles",
// the live instances the thread "Particles" advances in fixed steps, and the rain state. One per
// process, reached through the free functions below; the boot loads one file per step, and the
// installed particle service (parParticles.h) forwards the engine's calls here.
#pragma once

#include <string>
#include <unordered_set>
#include <map>
#include <vector>

#include "QAR/crProgressiveLoad.h"
#include "QAR/crSync.h"
#include "QAR/crStrID.h"
#include "QAR/crXml.h"
#include "ZQ/Particles/parSystem.h"

namespace ZQ {
class IParticleSystem;
}

namespace ZQ::Particles {

class ManagerImpl final : public QAR::IXmlReader {
public:
    ManagerImpl() = default;
    ~ManagerImpl() override;
    ManagerImpl(const ManagerImpl&) = delete;
    ManagerImpl& operator=(const ManagerImpl&) = delete;

    QAR::ErrorCat OnElementStart(QAR::IXmlElement& element) override;
    QAR::ErrorCat OnElementEnd(QAR::IXmlElement& element) override;

    // Parses one file into a new system; a failed parse keeps what was read before the failure and
    // sets failed. Not re-entrant.
    System* ParseFile(const char* path, bool* failed = nullptr);
    // The same over bytes already in memory; path names the file in messages and decides rain.
    System* ParseBytes(const void* data, uint32_t size, const char* path, bool* failed = nullptr);
    // Parses the file into the template of its key; a key loaded before takes the new parameters.
    void LoadSystem(const char* path);
    // Parses "<name>.par.xml" again; on success the template takes the new parameters, on failure
    // it stays as it was and the failure is logged. True on success.
    bool ReloadSystem(const QAR::StrID& name, System* templ);

    // The manager's sets and clocks (the free functions below use them under the manager lock).
    std::unordered_set<System*> running;
    std::unordered_set<System*> live;
    std::map<QAR::StrID, System*> templates;
    std::vector<System*> released;
    // Instances created so far; the next one's creation order is one more.
    uint64_t created = 0;

private:
    void BeginFile(const char* path);
    // One line per file for its refused behaviours and one for its clamped emitter values.
    void LogFileLimits(const char* path) const;
    System* Finish(QAR::ErrorCat err, QAR::IXmlParser* parser, const char* path, bool* failed);

    Behavior* m_currentBehavior = nullptr;
    System* m_currentSystem = nullptr;
    const char* m_path = "";  // the file being parsed, for messages
    int m_refused = 0;      // behaviours of the file the system refused
    bool m_clamped = false;  // an emitter of the file asked for more than the limits
};

// The boot step "Particles": creates the manager, then lists the files and loads one per step.
class ParticleProgressiveLoad final : public QAR::IProgressiveLoad {
public:
    explicit ParticleProgressiveLoad(const char* folder = "Particles") : m_folder(folder) {}
    void Begin() override;
    bool Step() override;
    bool IsDone() const override { return m_done; }
    void Finish() override {}

private:
    std::string m_folder;
    std::vector<std::string> m_files;
    size_t m_next = 0;
    bool m_listed = false;
    bool m_done = false;
};
ParticleProgressiveLoad* CreateParticleProgressiveLoad();

// The manager, null before the boot created it or after Shutdown.
ManagerImpl* GetManager();
// Creates the manager when there is none.
ManagerImpl& CreateManager();
// Destroys the manager and every template and instance it holds. The behaviour registry stays, so
// a manager created later still knows every class.
void Shutdown();

bool HasSystem(const QAR::StrID& name);
// A new instance of the template, starting at the step of the current clock; null for an unknown
// name. The caller ends it with Release.
System* CreateSystem(const QAR::StrID& name);
// Queues an instance for deletion at the next update (System::Release comes here).
void ReleaseSystem(System* system);
// Advances every live instance to the clocks (thread "Particles").
void Update(int clockMs, int gameClockMs);
// The longest one Update steps for (100 ms at start); the instances left once it is spent skip
// their gap. Tests lower it to see the skip without a slow machine.
void SetUpdateTimeLimit(int ms);
// Polls the instances created or reloaded since the last call (logic thread).
void CollectFinished();
void ReloadAll();
void ResetClocks();
// The particle clock of the last update, in milliseconds (the wind field runs on it).
int GetClock();
void ForgetLiveSystems();
int LiveSystemCount();
int GetDetail();
void SetDetail(int percent);
// Every "*.par.xml" under the folder, sorted by byte order of the path.
void ListSystemFiles(std::vector<std::string>& out, const char* folder);

// The view the last update saw: Update saves the main view given here as the particle view and
// the particle view before it as the previous one (the oriented particles use that one).
void SetMainViewMatrix(const Matrix& view);
Matrix GetParticleViewMatrix();
Matrix GetPreviousParticleViewMatrix();

// The manager lock; the particle render lock (ZQ/Device/reParticleRenderLock.h) is taken before it.
QAR::CriticalSection& ManagerLock();

// The engine's particle service over this manager, installed over the null object only (a service
// a test installed stays). Safe to call more than once.
void InstallService();
IParticleSystem& Service();

}  // namespace ZQ::Particles
