// The object world the benchmarks build on: the tests' object pools, fake realm and class tree, so
// a benchmark times the engine over the same set-up its tests check.
#pragma once

#include "tests/VYK/World/WorldFakes.h"

namespace BenchWorld {

using ObjectTest::ClassTree;
using ObjectTest::FakeClock;
using ObjectTest::FakeRealm;
using ObjectTest::MakeClass;
using ObjectTest::TestPools;

// One world for the whole program, never destroyed: objects and paths outlive every benchmark,
// and their pools must outlive them.
template <class World>
World& Lasting() {
    static World* world = new World();
    return *world;
}

}  // namespace BenchWorld
