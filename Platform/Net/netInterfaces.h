// Whether the machine is on a network: the question the download worker and the scripts ask before
// they reach out.
#pragma once

namespace Net {

// True when a network interface other than the loopback one is up and holds an IPv4 or IPv6
// address.
bool HasNetworkConnection();

}  // namespace Net
