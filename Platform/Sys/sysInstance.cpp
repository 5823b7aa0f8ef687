// The single-instance lock over flock.
#include "Platform/Sys/sysInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Platform/Sys/sysFolders.h"

namespace Sys {

bool InstanceLock::Acquire(const char* name) {
    Release();
    const std::string folder = EngineRuntimeFolder();
    if (!name || !*name || !MakeFolders(folder)) return false;
    std::string file = name;
    for (char& c : file)
        if (c == '/') c = '_';
    const std::string path = folder + "/" + file + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
