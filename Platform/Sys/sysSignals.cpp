// The handler only stores into a lock-free atomic (and, for a second signal, calls _exit), both
// safe inside a signal handler; the main loop polls the latch.
#include "Platform/Sys/sysSignals.h"

#include <errno.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace Sys {

namespace {

std::atomic<int> g_quitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free latch");

// Posting a semaphore is safe inside a signal handler: it wakes the quit watch.
sem_t& QuitAsked() {
    static sem_t* sem = [] {
        static sem_t s;
        sem_init(&s, 0, 0);
        return &s;
    }();
    return *sem;
}

void OnQuitSignal(int signo) {
    int none = 0;
    if (g_quitSignal.compare_exchange_strong(none, signo)) {
        (void)sem_post(&QuitAsked());  // only fails when the count overflows: it was asked already
        return;
    }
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
    (void)QuitAsked();  // made before a handler can post it
    Install(SIGINT);
    Install(SIGTERM);
}

int QuitSignalReceived() { return g_quitSignal.load(); }

void RequestQuit() { (void)sem_post(&QuitAsked()); }  // fails only on overflow: asked already

bool WaitForQuitRequest(uint32_t ms) {
    sem_t& sem = QuitAsked();
    if (ms == 0xFFFFFFFFu) {
        while (sem_wait(&sem) != 0)
            if (errno != EINTR) return false;
        return true;
    }
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const uint64_t ns = uint64_t(until.tv_nsec) + uint64_t(ms % 1000) * 1000000u;
    until.tv_sec += time_t(ms / 1000 + ns / 1000000000u);
    until.tv_nsec = long(ns % 1000000000u);
    for (;;) {
        if (sem_clockwait(&sem, CLOCK_MONOTONIC, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace Sys
