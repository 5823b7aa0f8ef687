// The camera script tables: `camera3p`, the third-person camera that scripts place through timed
// eye, look-at and roll channels. The other camera tables come with their controllers.
#pragma once

#include "VYK/External/Lua/lapi.h"

namespace VYK {

void RegisterCameraLibraries(lua_State* L);

}  // namespace VYK
