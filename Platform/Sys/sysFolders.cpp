// Per-user folders over the XDG base-directory rules and the password database.
#include "Platform/Sys/sysFolders.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Sys {

namespace {

// An environment value counts only when it is an absolute path (relative ones are to be ignored).
std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v && v[0] == '/') return v;
    return {};
}

std::string Join(const std::string& root, const char* rest) {
    // An unknown root stays unknown. Without this check an empty root and ".config" would give
    // "/.config", a folder at the top of the file system.
    if (root.empty()) return {};
    return root + "/" + rest;
}

std::string EnvOrHome(const char* name, const char* homeRelative) {
    std::string v = AbsoluteEnv(name);
    return v.empty() ? Join(HomeFolder(), homeRelative) : v;
}

bool PasswordEntry(std::string* home, std::string* name) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system gives no limit, so a starting size is chosen here.
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry;
    passwd* found = nullptr;
    // ERANGE means the buffer is too small. It doubles, from 16384 to 32768 and so on, and the
    // retries stop once it has reached 1 MiB.
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // A user without an entry is no error for getpwuid_r; only the null result shows it.
    if (!found) return false;
    // The entry's strings point into the local buffer, so they are copied before it goes away.
    if (home) *home = found->pw_dir ? found->pw_dir : "";
    if (name) *name = found->pw_name ? found->pw_name : "";
    return true;
}

// Reads one entry of the user-dirs file: a line `NAME="$HOME/Folder"` or `NAME="/abs/folder"`.
// The file belongs to the user but is still outside input, so every line is checked and anything
// that is not one of those two forms is skipped.
std::string UserDir(const char* key) {
    const std::string file = Join(ConfigHome(), "user-dirs.dirs");
    if (file.empty()) return {};
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return {};
    std::string result;
    // Includes the equals sign and the opening quote, so a longer key that begins the same way
    // does not match.
    const std::string prefix = std::string(key) + "=\"";
    std::string line;
    int c;
    bool done = false;
    while (!done) {
        line.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        // Set before the line is examined, so a last line without a newline still counts.
        done = (c == EOF);
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const size_t close = line.find('"', prefix.size());
        if (close == std::string::npos) continue;
        std::string value = line.substr(prefix.size(), close - prefix.size());
        // The character after $HOME must be a slash or the end: "$HOME/Docs" becomes the home
        // folder plus "/Docs", while "$HOMEX/Docs" is skipped.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            const std::string home = HomeFolder();
            if (home.empty()) continue;
            value = home + value.substr(5);
        } else if (value.empty() || value[0] != '/') {
            continue;
        }
        // The loop goes on, so the last valid line for a key wins.
        result = value;
    }
    std::fclose(f);
    return result;
}

}  // namespace

std::string HomeFolder() {
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) PasswordEntry(&home, nullptr);
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

std::string ConfigHome() { return EnvOrHome("XDG_CONFIG_HOME", ".config"); }
std::string DataHome() { return EnvOrHome("XDG_DATA_HOME", ".local/share"); }

std::string RuntimeHome() {
    std::string v = AbsoluteEnv("XDG_RUNTIME_DIR");
    return v.empty() ? EnvOrHome("XDG_CACHE_HOME", ".cache") : v;
}

std::string DocumentsFolder() {
    // The key is looked up in the user-dirs file, not in the environment.
    std::string v = UserDir("XDG_DOCUMENTS_DIR");
    return v.empty() ? Join(HomeFolder(), "Documents") : v;
}

std::string PicturesFolder() {
    std::string v = UserDir("XDG_PICTURES_DIR");
    return v.empty() ? Join(HomeFolder(), "Pictures") : v;
}

std::string EngineConfigFolder() { return Join(ConfigHome(), kEngineFolderName); }
std::string EngineRuntimeFolder() { return Join(RuntimeHome(), kEngineFolderName); }

std::string UserName() {
    std::string name;
    // Uses the effective user id, so environment variables have no influence. The name stays empty
    // when the lookup fails.
    PasswordEntry(nullptr, &name);
    return name;
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    // An existing path is settled here: true for a folder, false for anything else.
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Makes each prefix that ends before a slash or at the end: "/a/b" gives "/a" at i = 2 and
    // "/a/b" at i = 4. Starting at 1 skips the empty prefix before a leading slash.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        // EEXIST is normal for parents already there or just made by another process. It is also
        // reported for a plain file, which is why the final stat checks the type.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace Sys
