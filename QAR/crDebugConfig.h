// The debug configuration file "config.ini", read once at boot: its section "Debug" moves the
// crash report locations, its section "Debug Categories" switches log categories by name.
#pragma once

namespace QAR {

// Reads "config.ini" of the root file system; a missing file changes nothing.
void ReadDebugConfig();

}  // namespace QAR
