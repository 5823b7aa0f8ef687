// The game's application class: the engine's application object with the game's own script
// modules registered before the engine's libraries.
#pragma once

#include "VYK/App/appGameApp.h"

namespace Solvara3 {

// The application name; also the registry key and the default per-user folder name.
constexpr char kAppName[] = "Solvara3 Demo";
// The single-instance lock.
constexpr char kInstanceName[] = "Solvara3Mutex";

class CSolvara3App : public VYK::CGameApp {
public:
    ~CSolvara3App() override;
    // The "srp" module and the building functions, then the engine's libraries.
    void RegisterScriptFunctions() override;
};

// The application main: a second instance returns 0 at once; otherwise the application runs.
// Always 0.
int AppMain();

}  // namespace Solvara3
