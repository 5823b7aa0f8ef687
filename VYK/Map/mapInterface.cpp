// The process-wide map lock.
#include "VYK/Map/mapInterface.h"

namespace VYK {

QAR::CriticalSection& GetMapLock() {
    // Built on first use so that objects made by static initialisers can take it too.
    static QAR::CriticalSection lock(QAR::LockRank::Map, "map lock");
    return lock;
}

}  // namespace VYK
