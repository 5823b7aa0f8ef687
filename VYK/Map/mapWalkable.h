// What a realm needs of the walkable surfaces (the surfaces units walk on above the terrain):
// set-up for a realm, release, and the invalidate-and-update step of a terrain refresh.
#pragma once

#include "QAR/crPoint.h"

namespace VYK {

class Realm;

class IWalkableSurfaces {
public:
    virtual ~IWalkableSurfaces() = default;
    virtual void Init(Realm* realm) = 0;
    virtual void Done() = 0;
    virtual void Invalidate(const QAR::Box& box) = 0;
    virtual void Update() = 0;
};

}  // namespace VYK
