// The executable's entry: builds the command-line text and hands it to the base library's process
// entry, which runs the application main.
#include <string>

#include "Platform/D3D9/d3dRecording.h"
#include "Platform/Sys/sysSignals.h"
#include "Platform/Window/winDesktop.h"
#include "Platform/Window/winDialog.h"
#include "Platform/Window/winMain.h"
#include "QAR/crHooks.h"
#include "QAR/crSystem.h"
#include "Solvara3/Solvara3App.h"
#include "ZQ/Device/reDeviceInfo.h"

int main(int argc, char** argv) {
    // SIGINT and SIGTERM close the game in order, as a closed window does; SDL must not take them.
    Sys::InstallQuitSignalHandlers();
    Window::LeaveProcessSignalsAlone();
    // The game has windows: the base library reaches the desktop and its dialogs through them.
    QAR::Hooks().desktopSize = &Window::DesktopSize;
    QAR::Hooks().showDialog = &Window::ShowDialog;
    // The renderer draws through the recording back end until a drawing one is built: it runs the
    // whole frame headless, on a shader-model-3 adapter.
    ZQ::SetAdapterSource([]() -> D3D9::IAdapter* {
        D3D9::AdapterProfile profile;
        return D3D9::RecordingProfile("sm3", profile) ? D3D9::CreateRecordingAdapter(profile) : nullptr;
    });
    const std::string commandLine = QAR::CommandLineFromArgs(argc, argv);
    return QAR::WinMain(nullptr, nullptr, commandLine.c_str(), 1, Solvara3::AppMain);
}
