// The registry helpers the engine uses: open-or-create a key and read a string value by its exact
// name, over the platform's registry store.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Sys/sysRegistry.h"
#include "QAR/crError.h"

namespace QAR {

using RegKey = Sys::RegKey;
constexpr RegKey kRegNone = Sys::kRegNone;
constexpr RegKey kRegLocalMachine = Sys::kRegLocalMachine;
constexpr RegKey kRegCurrentUser = Sys::kRegCurrentUser;

// The company key every install value lives under (below the local-machine root); each
// application's key is one level below it, named as the application was started.
constexpr char kCompanyKey[] = "SOFTWARE\\Velorash Games";

// Access flags of RegistryOpenKey.
constexpr uint32_t kRegAccessRead = 1;
constexpr uint32_t kRegAccessWrite = 2;
constexpr uint32_t kRegAccess64 = 4;  // the 64-bit view; there is only one view here

// Opens `name` below `parent` into `key` (closing `key` first when it is open), creating the key
// when it cannot be opened. Returns null, or Err::RegistryKey with "Erorr creating key <name>"
// in the error slot when the key can neither be opened nor created.
ErrorCat RegistryOpenKey(RegKey parent, const char* name, uint32_t access, RegKey& key);
// Closes an open key and sets the handle to kRegNone; the roots stay open.
void RegistryCloseKey(RegKey& key);
// The text of the value named exactly `valueName`; empty when the key is none, no value has that
// name, or the value is not a string.
std::string RegistryReadString(RegKey key, const char* valueName);
// Sets a string value of exactly that name; nothing happens without an open key or a name.
void RegistryWriteString(RegKey key, const char* valueName, const std::string& text);

// A root key and the key opened below it; the open key is closed with the holder.
struct RegistryKeyHolder {
    RegKey root = kRegLocalMachine;
    RegKey key = kRegNone;

    RegistryKeyHolder() = default;
    explicit RegistryKeyHolder(RegKey rootKey) : root(rootKey) {}
    ~RegistryKeyHolder() { RegistryCloseKey(key); }
    RegistryKeyHolder(const RegistryKeyHolder&) = delete;
    RegistryKeyHolder& operator=(const RegistryKeyHolder&) = delete;
};

}  // namespace QAR
