// The single-instance lock: a named lock held for the life of the process, taken with flock on a
// file "<name>.lock" in the engine's per-user runtime folder. The system drops it when the
// process ends, however it ends, so a crashed run never blocks the next one.
#pragma once

#include <string>

namespace Sys {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock; false when another holder (this or another process) has it, or the lock
    // file cannot be made. A '/' in the name is taken as a plain character ('_').
    bool Acquire(const char* name);
    void Release();
    bool Held() const { return m_fd >= 0; }
    // After a refused Acquire: whether another holder has the lock (rather than the lock file
    // being impossible to make), and the lock file's path, so a user can be told why.
    bool HeldElsewhere() const { return m_heldElsewhere; }
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    bool m_heldElsewhere = false;
    std::string m_path;
};

}  // namespace Sys
