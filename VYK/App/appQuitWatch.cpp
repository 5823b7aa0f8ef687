// The quit watch: a thread that sleeps on the quit request and, once asked, gives the orderly
// close its bound. A stuck thread (a script that never returns, a wait that never ends) must not
// keep a process alive that was asked to end.
#include "VYK/App/appQuitWatch.h"

#include <atomic>
#include <cstdlib>

#include "Platform/Crash/crashThreads.h"
#include "Platform/Sys/sysSignals.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {

std::atomic<bool> g_started{false};
// How long a thread may take to say where it is.
constexpr uint32_t kSnapshotWaitMs = 200;

void ReportStuckThreads(uint32_t boundMs) {
    QAR_LOG_ERROR(QAR::Cat::Debug, "The orderly close did not end within %u ms; threads still running:", boundMs);
    for (const Crash::ThreadSnapshot& thread : Crash::SnapshotThreads(kSnapshotWaitMs)) {
        QAR_LOG(QAR::Cat::Debug, "thread %d \"%s\" (%c)%s\n%s", thread.tid, thread.name.c_str(), thread.state,
                thread.frames.empty() ? ": did not answer" : ":", Crash::DescribeFrames(thread.frames).c_str());
    }
}

void WatchQuit() {
    Sys::SetCurrentThreadName("Quit watch");
    while (!Sys::WaitForQuitRequest(Sys::Event::kInfinite)) {
    }
    const int32_t bound = Vars::config_QuitTimeout.Get();
    const uint32_t boundMs = bound > 0 ? uint32_t(bound) : 0;
    // A second quit signal ends the process at once in its handler; a second closed window or a
    // repeated ask changes nothing here.
    Sys::SleepMs(boundMs);
    // The log's lock may be held by a stuck thread: wait for it only a bounded time.
    QAR::Debug::BeginCrashReport();
    ReportStuckThreads(boundMs);
    QAR::Debug::Done();
    const int signo = Sys::QuitSignalReceived();
    std::_Exit(signo ? 128 + signo : kQuitWatchExitCode);
}

}  // namespace

void StartQuitWatch() {
    if (g_started.exchange(true)) return;
    // Never joined: the process ends before or through it, and it holds nothing. Kept out of
    // static destruction, which would wait for it at every ordinary end.
    static Sys::Thread* thread = new Sys::Thread;
    if (!thread->Start("Quit watch", Sys::Thread::kMinStack, WatchQuit))
        QAR_LOG_ERROR(QAR::Cat::Debug, "Can not start the thread %s", "Quit watch");
}

void AskQuitWatch() {
    if (g_started.load()) Sys::RequestQuit();
}

}  // namespace VYK
