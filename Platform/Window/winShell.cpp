// Web pages through xdg-open, started with an argument vector.
#include "Platform/Window/winShell.h"

#include <spawn.h>
#include <strings.h>

#include <cstring>

extern char** environ;

namespace Window {

bool IsWebAddress(const char* url) {
    if (!url) return false;
    size_t scheme = 0;
    if (strncasecmp(url, "http://", 7) == 0) scheme = 7;
    else if (strncasecmp(url, "https://", 8) == 0) scheme = 8;
    else return false;
    if (url[scheme] == '\0') return false;
    for (const char* c = url; *c; ++c)
        if (static_cast<unsigned char>(*c) <= 0x20 || *c == 0x7F) return false;
    return true;
}

bool OpenWebPage(const char* url) {
    if (!IsWebAddress(url)) return false;
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(url), nullptr};
    pid_t pid;
    return posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0;
}

}  // namespace Window
