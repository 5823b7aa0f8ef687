// The scripts' savegame, realm and world-change functions: save and load requests carried out
// after the next rendered frame, the outcome as a small code with named constants in `const`,
// savegame mounting for reading its description, and changing the world inside the call.
#pragma once

#include <cstdint>

#include "QAR/crError.h"

struct lua_State;

namespace VYK {

// The codes of `const` that a save, load or mount error reaches the scripts as.
enum SaveErrorCode : int32_t {
    kErrorNoError = 0,
    kErrorGeneralError = 1,
    kErrorDiskFull = 2,
    kErrorFileCorrupt = 3,
    kErrorNoSuchUser = 4,
    kErrorNotFound = 5,
    kErrorNoDevice = 6,
};
// Categories are compared by identity; any category not named by a code is a general error.
int32_t SaveErrorToCode(QAR::ErrorCat err);

// The functions and the `const` codes, registered as globals of the state.
void RegisterWorldFunctions(lua_State* L);

}  // namespace VYK
