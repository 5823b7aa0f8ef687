// Web pages, documents and folders through xdg-open, started with an argument vector.
#include "Platform/Window/winShell.h"

#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>

// Checks an address or a path, then hands it as a single argument to a launcher function.
// OpenWebPage and OpenPath both go through Launch, which takes the launcher held in an atomic
// pointer or falls back to SpawnDetached.
extern char** environ;

namespace Window {

namespace {

bool SpawnDetached(const char* program, const char* argument) {
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    pid_t pid;
    // posix_spawnp reports failure through its return value, so zero means the child was created.
    return posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0;
}

std::atomic<DesktopLauncher> g_launcher{nullptr};

bool Launch(const char* argument) {
    // Loaded once, so the null test and the call use the same pointer even if another thread swaps
    // it.
    const DesktopLauncher launcher = g_launcher.load();
    return (launcher ? launcher : SpawnDetached)("xdg-open", argument);
}

}  // namespace

bool IsWebAddress(const char* url) {
    if (!url) return false;
    size_t scheme = 0;
    if (strncasecmp(url, "http://", 7) == 0) scheme = 7;
    else if (strncasecmp(url, "https://", 8) == 0) scheme = 8;
    else return false;
    if (url[scheme] == '\0') return false;
    // Unsigned, so UTF-8 bytes from 0x80 up do not compare as negative.
    for (const char* c = url; *c; ++c)
        if (static_cast<unsigned char>(*c) <= 0x20 || *c == 0x7F) return false;
    return true;
}

bool OpenWebPage(const char* url) { return IsWebAddress(url) && Launch(url); }

bool IsOpenablePath(const char* path) {
    struct stat st;
    // stat follows symbolic links, so the target's type and mode decide.
    if (!path || path[0] != '/' || stat(path, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

// An absolute path cannot be mistaken for an option or an address by the opener.
bool OpenPath(const char* path) { return IsOpenablePath(path) && Launch(path); }

void SetDesktopLauncher(DesktopLauncher launcher) { g_launcher.store(launcher); }

}  // namespace Window
