// The registry store: keys of backslash-separated names under two roots, each holding named
// string and 32-bit values, kept in an ini-style file "registry.ini" in the engine's per-user
// config folder. Key names match without regard to ASCII case; value names match exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Sys {

// Handle of an open key; 0 is none. The two roots are always open and never closed.
using RegKey = uint32_t;
constexpr RegKey kRegNone = 0;
constexpr RegKey kRegLocalMachine = 1;
constexpr RegKey kRegCurrentUser = 2;

enum class RegType : uint8_t { String, Dword };

struct RegValue {
    std::string name;
    RegType type = RegType::String;
    std::string text;     // String values
    uint32_t dword = 0;   // Dword values
};

// Opens the key `subkey` below `parent` (an empty subkey opens the parent itself). When it does
// not exist and `create` is set, it is created and written to the store. False when the parent
// handle is not open, the name is not a valid key name (empty parts, control characters, a part
// longer than 255 bytes), the key is missing and not to be created, or the store cannot be
// written. `writable` is remembered: setting values through a read-only handle fails.
bool RegOpenKey(RegKey parent, const char* subkey, bool create, bool writable, RegKey* out);
void RegCloseKey(RegKey key);
// Full path of an open key ("HKEY_LOCAL_MACHINE\Software\..."), empty for a handle not open.
std::string RegKeyPath(RegKey key);

// The key's values in stored order; false when the handle is not open or the key vanished.
bool RegEnumValues(RegKey key, std::vector<RegValue>* out);
// Sets (replacing one of the same exact name) or deletes a value and writes the store.
bool RegSetString(RegKey key, const char* name, const std::string& text);
bool RegSetDword(RegKey key, const char* name, uint32_t value);
bool RegDeleteValue(RegKey key, const char* name);

// Path of the store file: "<config>/solvara3/registry.ini"; empty when no config root is known.
std::string RegistryStorePath();

}  // namespace Sys
