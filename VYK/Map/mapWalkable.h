// What a realm needs of the walkable surfaces (the surfaces units walk on above the terrain):
// set-up for a realm, release, the invalidate-and-update step of a terrain refresh, and the height
// its objects stand on.
#pragma once

#include <climits>
#include <cstdint>

#include "QAR/crPoint.h"

namespace VYK {

class Realm;

class IWalkableSurfaces {
public:
    virtual ~IWalkableSurfaces() = default;
    virtual void Init(Realm* realm) = 0;
    // Releases the surfaces when they serve this realm; while they serve another realm (a new one
    // bound before the old one goes) nothing happens.
    virtual void Done(const Realm* realm) = 0;
    virtual void Invalidate(const QAR::Box& box) = 0;
    virtual void Update() = 0;
    // The walkable ground at (x, y) (terrain or a walk surface above it) while the surfaces serve
    // this realm, else INT32_MIN. Any thread.
    virtual int32_t GetHeight(const Realm*, int32_t, int32_t) { return INT32_MIN; }
};

}  // namespace VYK
