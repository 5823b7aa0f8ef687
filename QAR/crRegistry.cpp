// Registry helpers over the platform's registry store.
#include "QAR/crRegistry.h"

#include <vector>

namespace QAR {

ErrorCat RegistryOpenKey(RegKey parent, const char* name, uint32_t access, RegKey& key) {
    const bool writable = (access & kRegAccessWrite) != 0;
    // Open first, so a key that exists is not written again; create only when that fails. The
    // old handle is closed after the new one is open, so `key` may also be the parent.
    RegKey opened = kRegNone;
    const bool ok = Sys::RegOpenKey(parent, name, false, writable, &opened) ||
                    Sys::RegOpenKey(parent, name, true, writable, &opened);
    RegistryCloseKey(key);
    if (ok) {
        key = opened;
        return nullptr;
    }
    return RaiseError(Err::RegistryKey, "Erorr creating key %s", name ? name : "");
}

void RegistryCloseKey(RegKey& key) {
    if (key != kRegNone && key != kRegLocalMachine && key != kRegCurrentUser) Sys::RegCloseKey(key);
    key = kRegNone;
}

std::string RegistryReadString(RegKey key, const char* valueName) {
    if (key == kRegNone || !valueName) return {};
    std::vector<Sys::RegValue> values;
    if (!Sys::RegEnumValues(key, &values)) return {};
    for (const Sys::RegValue& v : values) {
        if (v.name != valueName) continue;
        return v.type == Sys::RegType::String ? v.text : std::string();
    }
    return {};
}

void RegistryWriteString(RegKey key, const char* valueName, const std::string& text) {
    if (key == kRegNone || !valueName) return;
    (void)Sys::RegSetString(key, valueName, text);  // a store that cannot be written loses the value
}

}  // namespace QAR
