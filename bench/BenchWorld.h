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

}  // namespace BenchWorld
