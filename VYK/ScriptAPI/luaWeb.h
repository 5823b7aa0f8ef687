// The scripts' registry values, HTTP download and bug reports: small settings kept under the
// application's registry key, one file at a time downloaded into "AppData/download.tmp", and one
// bug report at a time posted with an attached file. The transfers run on the application's
// workers; scripts start them, poll their state and end them.
#pragma once

struct lua_State;

namespace VYK {

void RegisterWebFunctions(lua_State* L);

}  // namespace VYK
