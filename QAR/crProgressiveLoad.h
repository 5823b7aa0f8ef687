// A loading job cut into steps, so a loading screen can run it a little per frame: Begin once,
// Step until IsDone (a false Step means it cannot go on), then Finish.
#pragma once

namespace QAR {

class IProgressiveLoad {
public:
    virtual ~IProgressiveLoad() = default;
    virtual void Begin() = 0;
    virtual bool Step() = 0;
    virtual bool IsDone() const = 0;
    virtual void Finish() = 0;
};

}  // namespace QAR
