// The executable's entry: builds the command-line text and hands it to the base library's process
// entry, which runs the application main below.
#include <cstdio>
#include <string>

#include "Platform/Sys/sysInstance.h"
#include "QAR/crCPUInfo.h"
#include "QAR/crError.h"
#include "QAR/crSystem.h"
#include "QAR/crVersion.h"

namespace {

// "Version.txt" of the current folder over the built-in version, as boot will read it.
QAR::RCPtr<QAR::Version> ReadVersion() {
    char text[256];
    size_t size = 0;
    if (FILE* f = std::fopen("Version.txt", "rb")) {
        size = std::fread(text, 1, sizeof text, f);
        std::fclose(f);
    }
    return QAR::ParseVersion(text, size);
}

// Until the application shell exists, the application main starts as the single instance, sets
// up what start-up sets up and reports what it knows of the system.
int AppMain() {
    Sys::InstanceLock instance;
    if (!instance.Acquire("Solvara3Mutex")) return 0;
    QAR::SetAppKeyName("Solvara3 Demo");
    QAR::InitErrorBuffers();

    QAR::CPUInfo cpu;
    QAR::ReadCPUInfo(cpu);
    const QAR::RCPtr<QAR::Version> version = ReadVersion();
    std::printf("%s %s, %s\n", QAR::GetApplicationName().c_str(), version->GetLongText(),
                version->GetBuildText());
    std::printf("executable: %s%s\n", QAR::GetExecDirectory(), QAR::GetExecFilename());
    std::printf("system:     %s\n", QAR::GetOSVersionText().c_str());
    std::printf("processor:  %s, %u MHz\n", QAR::GetCPUName(cpu).c_str(), cpu.mhz);
    std::printf("user:       %s\n", QAR::GetCurrentUserName().c_str());
    std::printf("language:   %s\n", QAR::GetLanguage().c_str());
    std::printf("app data:   %s\n", QAR::GetAppDataFolder().c_str());
    std::printf("documents:  %s\n", QAR::GetDocumentsFolder().c_str());
    std::printf("screen:     %d x %d\n", QAR::GetStartupScreenWidth(), QAR::GetStartupScreenHeight());
    for (int i = 0; i < QAR::GetArgCount(); ++i) std::printf("argument %d: %s\n", i, QAR::GetArg(i));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string commandLine = QAR::CommandLineFromArgs(argc, argv);
    return QAR::WinMain(nullptr, nullptr, commandLine.c_str(), 1, AppMain);
}
