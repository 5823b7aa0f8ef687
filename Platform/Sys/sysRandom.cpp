// The kernel's random generator over getrandom.
#include "Platform/Sys/sysRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace Sys {

bool SystemRandom(void* out, size_t size) {
    uint8_t* at = static_cast<uint8_t*>(out);
    // Large requests come back in pieces and a signal may cut one short: keep asking.
    while (size > 0) {
        const ssize_t got = getrandom(at, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace Sys
