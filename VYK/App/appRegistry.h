// The install's registry values: the key holder scripts and the shell open keys with, writing a
// string value, and the values written at every start (version, install folder, last run).
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"
#include "QAR/crRegistry.h"

namespace VYK {

using QAR::kCompanyKey;
using QAR::RegistryKeyHolder;

// Opens (or creates) the sub-key below the holder's root with the access flags of crRegistry.h,
// closing what the holder had open. "Registry Key Error" when it can be neither opened nor made.
QAR::ErrorCat RegistryOpenKey(RegistryKeyHolder& holder, const char* subKey, uint32_t flags);
// The value of exactly that name; empty without an open key or such a value.
std::string RegistryReadString(const RegistryKeyHolder& holder, const char* name);
// Sets a string value; nothing happens without an open key.
void RegistryWriteString(RegistryKeyHolder& holder, const char* name, const std::string& text);

// Writes "Version" under the company key plus the application name; when the marker file (found
// through the root file system, never read) lies on disk, also "Path" (its folder) there and
// "LastRun" (this executable) and "LastRunPath" (the folder) under the company key.
void WriteInstallRegistry(const char* appName, const char* version, const char* marker);

}  // namespace VYK
