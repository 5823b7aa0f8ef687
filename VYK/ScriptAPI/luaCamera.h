// The camera script tables: `camera` (the active controller, whatever its class), `cameraRTS`,
// `cameraFly`, `camera3p` and `cameraMax` (one per controller class), registered in that order.
// Registering also gives the Max camera the scripts' selection ("GetSelection").
#pragma once

#include "VYK/External/Lua/lapi.h"

namespace VYK {

void RegisterCameraLibraries(lua_State* L);

}  // namespace VYK
