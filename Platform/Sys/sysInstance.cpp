// The single-instance lock over flock.
#include "Platform/Sys/sysInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Platform/Sys/sysFolders.h"

namespace Sys {

bool InstanceLock::Acquire(const char* name) {
    // A lock already held is given up first, even if the new one is then refused.
    Release();
    m_heldElsewhere = false;
    m_path.clear();
    const std::string folder = EngineRuntimeFolder();
    if (!name || !*name) return false;
    std::string file = name;
    for (char& c : file)
        if (c == '/') c = '_';
    // Set before the steps that can fail, so Path can name the file after a refusal.
    m_path = folder + "/" + file + ".lock";
    if (!MakeFolders(folder)) return false;
    // A flock lock belongs to the open file, so a descriptor inherited by a started program would
    // keep it alive; O_CLOEXEC prevents that.
    const int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_heldElsewhere = errno == EWOULDBLOCK;
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void InstanceLock::Release() {
    if (m_fd < 0) return;
    close(m_fd);  // closing the only descriptor drops the lock
    m_fd = -1;
}

}  // namespace Sys
