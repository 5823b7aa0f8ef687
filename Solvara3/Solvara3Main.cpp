// The executable's entry: builds the command-line text and hands it to the base library's process
// entry, which runs the application main.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <string>

#include "Platform/D3D9/d3dGLContext.h"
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

namespace {

// The word a plain assignment `name = word` at the start of a line of the demo's config.lua (in
// the folder the game runs in) gives, the last such line counting; empty when none does. The file
// is read as text before any library is up.
std::string ConfigWord(const char* path, std::string_view name) {
    std::ifstream in(path);
    std::string value;
    for (std::string line; std::getline(in, line);) {
        std::string_view rest(line);
        const auto skipSpace = [&rest] {
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        };
        skipSpace();
        if (!rest.starts_with(name)) continue;
        rest.remove_prefix(name.size());
        skipSpace();
        if (!rest.starts_with('=')) continue;  // DemoWindowedX = ..., or a comparison
        rest.remove_prefix(1);
        skipSpace();
        size_t word = 0;
        while (word < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[word])) || rest[word] == '_')) ++word;
        value = std::string(rest.substr(0, word));
    }
    return value;
}

// The block of SOLVARA3_HEAP_SHIFT; volatile, so that the allocation is not left out.
void* volatile g_heapShift = nullptr;

}  // namespace

int main(int argc, char** argv) {
    // What the game prints (the scripts' print) reaches a pipe line by line, as on a terminal: a
    // process that watches the output (a launcher, a test) acts on a line when it is written, not
    // when a buffer of later lines fills or the game ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // SOLVARA3_HEAP_SHIFT=<bytes>: one block of that size taken before anything else and held for
    // the run, so that what comes after lies elsewhere; two runs with other sizes must still write
    // the same savegame bytes (the tests compare them).
    if (const char* shift = std::getenv("SOLVARA3_HEAP_SHIFT")) {
        g_heapShift = std::malloc(std::strtoul(shift, nullptr, 10) + 1);
    }
    // SIGINT and SIGTERM close the game in order, as a closed window does; SDL must not take them.
    Sys::InstallQuitSignalHandlers();
    Window::LeaveProcessSignalsAlone();
    // The game has windows: the base library reaches the desktop and its dialogs through them.
    QAR::Hooks().desktopSize = &Window::DesktopSize;
    QAR::Hooks().showDialog = &Window::ShowDialog;
    // The renderer draws through OpenGL when the display offers a 3.3 core context (the main window
    // is then made for it), else through the recording back end, which runs the whole frame
    // headless on a shader-model-3 adapter. The choice is logged once, when the renderer first asks.
    // config.lua may say `DemoWindowed = false` (headless even on a desktop: anything but false
    // leaves the choice to the display) or `DemoSurfaceless = true` (no window, but the frames drawn
    // through OpenGL on a context without a surface, for tests that look at the pictures).
    std::string why;
    const bool refused = ConfigWord("config.lua", "DemoWindowed") == "false";
    const bool surfaceless = !refused && ConfigWord("config.lua", "DemoSurfaceless") == "true";
    // The dummy video driver makes the whole run headless, window layer and dialogs too.
    if (refused || surfaceless) setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::shared_ptr<D3D9::CGLContext> gl =
        surfaceless ? D3D9::CreateSurfacelessGLContext(why) : Window::OpenWindowGLContext(why);
    if (refused) why = "DemoWindowed = false in config.lua";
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
