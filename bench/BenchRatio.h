// The engine against its plain reference, measured side by side in one benchmark: every iteration
// runs one round of each, one after the other, timed by this thread's processor time (so other
// work on a shared machine disturbs the figures less). The counters give both rounds in
// microseconds and their ratio, engine / plain: lower is better, 1 is the plain speed.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>

namespace bench {

inline double ThreadNanos() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

template <class Engine, class Plain>
void SideBySide(benchmark::State& state, Engine&& engine, Plain&& plain) {
    double engineNs = 0, plainNs = 0;
    for (auto _ : state) {
        const double t0 = ThreadNanos();
        engine();
        const double t1 = ThreadNanos();
        plain();
        const double t2 = ThreadNanos();
        engineNs += t1 - t0;
        plainNs += t2 - t1;
    }
    const double rounds = double(state.iterations());
    state.counters["engine_us"] = engineNs / rounds * 1e-3;
    state.counters["plain_us"] = plainNs / rounds * 1e-3;
    state.counters["ratio"] = plainNs > 0 ? engineNs / plainNs : 0;
}

}  // namespace bench
