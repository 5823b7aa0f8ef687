// Frames on demand and the frame facts for the script functions.
#include "VYK/App/appScriptFrames.h"

#include "Platform/Sys/sysThread.h"
#include "VYK/App/appEngine.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameApp.h"

namespace VYK {

namespace {

uint64_t MsSince(uint64_t startNs) { return (Sys::MonotonicNs() - startNs) / 1000000; }

}  // namespace

// The logic thread holds the game lock all the while, so every wait is bounded and ends on a quit.
void RenderFrameOnDemand() {
    RenderEngine* engine = GetRenderEngine();
    Game* game = GetGame();
    if (!engine || !game) return;
    const uint64_t start = Sys::MonotonicNs();
    // A frame built before this call would be presented first and end the wait below too early.
    while (engine->HasFrameInFlight()) {
        if (IsQuitFlagSet() || MsSince(start) >= kRenderFrameTimeoutMs) return;
        Sys::SleepMs(1);
    }
    const uint32_t before = engine->Handover().PresentedFrames();
    while (!game->RenderMovieFrame(10))
        if (IsQuitFlagSet() || MsSince(start) >= kRenderFrameTimeoutMs) return;
    while (engine->Handover().PresentedFrames() == before && !IsQuitFlagSet() &&
           MsSince(start) < kRenderFrameTimeoutMs)
        Sys::SleepMs(1);
}

FrameFacts GetFrameFacts() {
    FrameFacts facts;
    if (const RenderEngine* engine = GetRenderEngine()) {
        facts.frameNumber = engine->Handover().PresentedFrames();
        facts.frameMark = engine->GetFrameMark();
        facts.vsync = engine->IsVSync();
        facts.fullScreen = engine->IsFullScreen();
    }
    return facts;
}

}  // namespace VYK
