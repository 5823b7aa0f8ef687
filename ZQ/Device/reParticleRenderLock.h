// The particle render lock: held while particle render objects are made and while a frame's
// particle data is written, and by the render device for a whole reset. Lock order: frame lock,
// game lock, particle render lock, device lock.
#pragma once

#include "QAR/crSync.h"

namespace ZQ {

QAR::CriticalSection& ParticleRenderLock();

}  // namespace ZQ
