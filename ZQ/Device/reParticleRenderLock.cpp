// The particle render lock.
#include "ZQ/Device/reParticleRenderLock.h"

namespace ZQ {

QAR::CriticalSection& ParticleRenderLock() {
    static QAR::CriticalSection lock(QAR::LockRank::Particle, "particle render lock");
    return lock;
}

}  // namespace ZQ
