// What the script functions of the frame pipeline ask of the application: a movie frame rendered
// on demand and the facts of the frames it presents.
#pragma once

#include <cstdint>

#include "VYK/ScriptAPI/luaLibraries.h"

namespace VYK {

// The longest wait of RenderFrameOnDemand for a presented frame, in milliseconds.
constexpr uint32_t kRenderFrameTimeoutMs = 5000;

// Logic thread, game lock held: builds one movie frame (taking the frame lock before the game
// lock) and waits until the main thread has presented a frame. Without a renderer or a Game it
// returns at once; it ends on the quit flag and never waits longer than kRenderFrameTimeoutMs.
void RenderFrameOnDemand();

FrameFacts GetFrameFacts();

// The application's services for the script functions (installed by boot; tests install them too).
const ShellServices& AppShellServices();

}  // namespace VYK
