// The registry store file is the user's to edit: any bytes must load without a crash, and what
// loads must survive being written back.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Sys/sysRegistry.h"

namespace {
// One store folder for the whole run, removed at exit. A plain array, so it still exists when the
// exit handler runs.
char g_root[] = "/tmp/fuzz-registry-XXXXXX";

bool MakeStoreFolder() {
    static const bool made = [] {
        if (!mkdtemp(g_root)) return false;
        setenv("XDG_CONFIG_HOME", g_root, 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_root, ec);
        });
        return true;
    }();
    return made;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!MakeStoreFolder()) return 0;  // never touch the real user's store
    const std::string path = Sys::RegistryStorePath();
    mkdir((std::string(g_root) + "/solvara3").c_str(), 0700);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    Sys::RegKey key = 0;
    if (Sys::RegOpenKey(Sys::kRegCurrentUser, "Game", false, true, &key)) {
        std::vector<Sys::RegValue> before, after;
        Sys::RegEnumValues(key, &before);
        Sys::RegSetDword(key, "fuzz", 1);  // writes the whole store back
        Sys::RegDeleteValue(key, "fuzz");
        Sys::RegEnumValues(key, &after);
        if (before.size() != after.size()) __builtin_trap();
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i].name != after[i].name || before[i].text != after[i].text ||
                before[i].dword != after[i].dword)
                __builtin_trap();
        Sys::RegCloseKey(key);
    }
    return 0;
}
