// Facts about the operating system the engine runs on, from uname.
#pragma once

#include <string>

namespace Sys {

struct OSInfo {
    std::string system;   // "Linux"
    std::string release;  // kernel release, "6.1.0-18-amd64"
    std::string version;  // kernel build text
    std::string machine;  // "x86_64"
};

OSInfo GetOSInfo();
// One line for logs and reports: "<system> <release> <machine>"; "unknown" when uname fails.
std::string OSDescription();

}  // namespace Sys
