// Network interfaces through getifaddrs.
#include "Platform/Net/netInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace Net {

// Walks the system's interface list and stops at the first entry that qualifies; entries without
// an address are passed over before their family is read, and a failed listing answers false.
bool HasNetworkConnection() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (const ifaddrs* i = list; i && !connected; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
        const int family = i->ifa_addr->sa_family;
        connected = family == AF_INET || family == AF_INET6;
    }
    freeifaddrs(list);
    return connected;
}

}  // namespace Net
