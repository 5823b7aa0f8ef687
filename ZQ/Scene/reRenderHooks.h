// Two small observer lists that let code outside the renderer take part in a frame: render hooks
// receive numbered events at fixed points of the device side of every frame, frame hooks are called
// around the collection of the main view on the building thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZQ {

// Render events in frame order (raised on the device thread).
namespace RenderEvent {
constexpr int32_t FrameBegin = 0;       // after BeginScene, before any target is made current
constexpr int32_t ReflectionBegin = 1;  // reflection target current, clip plane set
constexpr int32_t ReflectionEnd = 2;    // reflection scene drawn
constexpr int32_t ShadowBegin = 3;      // shadow target current and cleared
constexpr int32_t ShadowEnd = 4;        // shadow casters drawn
constexpr int32_t SceneCleared = 5;     // the scene's target cleared
constexpr int32_t SceneOpaque = 6;      // sky, terrain, opaque buckets and billboards drawn
constexpr int32_t SceneTranslucent = 7; // the translucent list drawn
constexpr int32_t PostProcessed = 8;    // post-processing done, before the interface
constexpr int32_t InterfaceDrawn = 9;   // interface drawn, before EndScene and Present
}  // namespace RenderEvent

// Registers itself when made and unregisters when destroyed; hooks are called in the order they
// were made.
class IRenderHook {
public:
    IRenderHook();
    virtual ~IRenderHook();
    IRenderHook(const IRenderHook&) = delete;
    IRenderHook& operator=(const IRenderHook&) = delete;

    virtual void OnRenderEvent(int32_t event) = 0;
};

void RegisterRenderHook(IRenderHook* hook);
void UnregisterRenderHook(IRenderHook* hook);
// Calls every registered hook's OnRenderEvent; nothing without hooks.
void RunRenderHooks(int32_t event);

// Called on the building thread around the collection of the main view. The list is changed only
// while no frame is built; a hook is removed from it when destroyed.
class IFrameHooks {
public:
    virtual ~IFrameHooks();
    virtual void OnMainViewBegin() {}
    virtual void OnMainViewEnd() {}
};

void AddFrameHooks(IFrameHooks* hooks);
size_t GetFrameHooksCount();
void RunFrameHooksBegin();
void RunFrameHooksEnd();

}  // namespace ZQ
