// Operating-system facts over uname.
#include "Platform/Sys/sysOS.h"

#include <sys/utsname.h>

namespace Sys {

OSInfo GetOSInfo() {
    OSInfo info;
    utsname u;
    // When uname fails, all four strings stay empty; OSDescription takes the empty system name as
    // the sign of that, so no separate error flag is needed.
    if (uname(&u) != 0) return info;
    info.system = u.sysname;
    info.release = u.release;
    info.version = u.version;
    info.machine = u.machine;
    return info;
}

std::string OSDescription() {
    const OSInfo info = GetOSInfo();
    if (info.system.empty()) return "unknown";
    return info.system + " " + info.release + " " + info.machine;
}

}  // namespace Sys
