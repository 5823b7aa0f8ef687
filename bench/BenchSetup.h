// Set-up steps of the benchmarks: each must succeed, since timing whatever a failed step left
// behind would measure nothing.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "QAR/crError.h"

namespace BenchSetup {

// Ends the program with the reason when a set-up step failed.
inline void Require(QAR::ErrorCat err, const char* step) {
    if (!err) return;
    const char* detail = QAR::FindThreadErrorSlot();
    std::fprintf(stderr, "benchmark set-up failed: %s: %s\n", step, detail && *detail ? detail : err.Text());
    std::exit(1);
}

}  // namespace BenchSetup
