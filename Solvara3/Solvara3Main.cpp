// The executable's entry: builds the command-line text and hands it to the base library's process
// entry, which runs the application main.
#include <memory>
#include <mutex>
#include <string>

#include "Platform/D3D9/d3dGLDevice.h"
#include "Platform/D3D9/d3dGLEffect.h"
#include "Platform/D3D9/d3dRecording.h"
#include "Platform/Sys/sysSignals.h"
#include "Platform/Window/winDesktop.h"
#include "Platform/Window/winDialog.h"
#include "Platform/Window/winGLContext.h"
#include "Platform/Window/winMain.h"
#include "QAR/crDebug.h"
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
    // The renderer draws through OpenGL when the display offers a 3.3 core context (the main window
    // is then made for it), else through the recording back end, which runs the whole frame
    // headless on a shader-model-3 adapter. The choice is logged once, when the renderer first asks.
    std::string why;
    std::shared_ptr<D3D9::CGLContext> gl = Window::OpenWindowGLContext(why);
    if (gl) gl->DoneCurrent();  // the device thread makes it current
    // Effects made on its devices link their GLSL programs over it.
    D3D9::SetGLEffectContext(gl);
    auto logged = std::make_shared<std::once_flag>();
    ZQ::SetAdapterSource([gl, why, logged]() -> D3D9::IAdapter* {
        std::call_once(*logged, [&] {
            if (gl) {
                QAR_LOG(QAR::Cat::ZQ, "device: OpenGL %s on %s", gl->Info().version.c_str(),
                        gl->Info().renderer.c_str());
            } else {
                QAR_LOG(QAR::Cat::ZQ, "device: the recording back end, without a picture (%s)", why.c_str());
            }
        });
        if (gl) return D3D9::CreateGLAdapter(gl, D3D9::GLProfile(gl->Info()));
        D3D9::AdapterProfile profile;
        return D3D9::RecordingProfile("sm3", profile) ? D3D9::CreateRecordingAdapter(profile) : nullptr;
    });
    const std::string commandLine = QAR::CommandLineFromArgs(argc, argv);
    const int code = QAR::WinMain(nullptr, nullptr, commandLine.c_str(), 1, Solvara3::AppMain);
    D3D9::SetGLEffectContext(nullptr);
    return code;
}
