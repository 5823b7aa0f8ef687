// Shared by the terrain tests: boxes compared and printed corner by corner.
#pragma once

#include <ostream>

#include "QAR/crPoint.h"

namespace QAR {
inline bool operator==(const Box& a, const Box& b) { return a.min == b.min && a.max == b.max; }
inline std::ostream& operator<<(std::ostream& o, const Box& b) {
    return o << "(" << b.min.x << "," << b.min.y << ")-(" << b.max.x << "," << b.max.y << ")";
}
}  // namespace QAR
