// The handler only stores into a lock-free atomic (and, for a second signal, calls _exit), both
// safe inside a signal handler; the main loop polls the latch.
#include "Platform/Sys/sysSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace Sys {

namespace {

std::atomic<int> g_quitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free latch");

void OnQuitSignal(int signo) {
    int none = 0;
    if (g_quitSignal.compare_exchange_strong(none, signo)) return;
    // Asked twice: the user does not want to wait for the ordered end.
    _exit(128 + signo);
}

void Install(int signo) {
    struct sigaction previous {};
    if (sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN && signo == SIGINT) return;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted sleeps and reads resume; the loops poll the latch.
    action.sa_flags = SA_RESTART;
    (void)sigaction(signo, &action, nullptr);  // only fails for an invalid number
}

}  // namespace

void InstallQuitSignalHandlers() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    Install(SIGINT);
    Install(SIGTERM);
}

int QuitSignalReceived() { return g_quitSignal.load(); }

}  // namespace Sys
