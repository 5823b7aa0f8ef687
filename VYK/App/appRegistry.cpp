// Registry values of the install over the base library's registry helpers.
#include "VYK/App/appRegistry.h"

#include <cstring>

#include "Platform/Sys/sysProcess.h"
#include "QAR/fsFileSystem.h"

namespace VYK {

QAR::ErrorCat RegistryOpenKey(RegistryKeyHolder& holder, const char* subKey, uint32_t flags) {
    return QAR::RegistryOpenKey(holder.root, subKey, flags, holder.key);
}

std::string RegistryReadString(const RegistryKeyHolder& holder, const char* name) {
    return QAR::RegistryReadString(holder.key, name);
}

void RegistryWriteString(RegistryKeyHolder& holder, const char* name, const std::string& text) {
    QAR::RegistryWriteString(holder.key, name, text);
}

// Works in stages with early returns, so a failure keeps the values already written: "Version" can
// be set without "Path", and both without the "LastRun" pair.
void WriteInstallRegistry(const char* appName, const char* version, const char* marker) {
    constexpr uint32_t kReadWrite = QAR::kRegAccessRead | QAR::kRegAccessWrite;
    RegistryKeyHolder app;
    // An error converts to true, so this returns when the key cannot be opened.
    if (RegistryOpenKey(app, (std::string(kCompanyKey) + "\\" + (appName ? appName : "")).c_str(), kReadWrite))
        return;
    RegistryWriteString(app, "Version", version ? version : "");

    std::string path;
    if (!marker || !QAR::FSExists(marker) || QAR::FSGetMetadataString(marker, QAR::MetaKeyOSPath(), path)) return;
    const size_t markerLength = std::strlen(marker);
    // Guards the unsigned subtraction below from wrapping and keeps an empty folder from being
    // written.
    if (path.size() <= markerLength) return;
    // Cuts by length alone, so the path must end with the marker, though separators may differ:
    // "C:\Game\Data\x.bin" (18) less "Data/x.bin" (10) leaves "C:\Game\", trailing separator
    // included.
    const std::string folder = path.substr(0, path.size() - markerLength);
    RegistryWriteString(app, "Path", folder);

    RegistryKeyHolder company;
    if (RegistryOpenKey(company, kCompanyKey, kReadWrite)) return;
    RegistryWriteString(company, "LastRun", Sys::ExecutablePath());
    RegistryWriteString(company, "LastRunPath", folder);
}

}  // namespace VYK
