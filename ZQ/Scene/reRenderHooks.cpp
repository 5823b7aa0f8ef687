// The render-hook registry and the frame-hook list.
#include "ZQ/Scene/reRenderHooks.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <vector>

namespace ZQ {

namespace {

// Keeps two lists of observers and calls them in the order they were added. Render hooks enter and
// leave through their constructor and destructor, and registration, removal and event calls share
// one lock. Frame hooks are added by hand, leave in their destructor and take no lock, so changes
// must not overlap a run.
struct RenderHookRegistry {
    // Recursive, because a hook may register or unregister another from inside OnRenderEvent,
    // while RunRenderHooks holds it on the same thread.
    std::recursive_mutex lock;
    std::vector<IRenderHook*> hooks;
};

RenderHookRegistry& HookRegistry() {
    static RenderHookRegistry registry;
    return registry;
}

std::list<IFrameHooks*>& FrameHooksList() {
    static std::list<IFrameHooks*> list;
    return list;
}

}  // namespace

IRenderHook::IRenderHook() { RegisterRenderHook(this); }
IRenderHook::~IRenderHook() { UnregisterRenderHook(this); }

void RegisterRenderHook(IRenderHook* hook) {
    RenderHookRegistry& r = HookRegistry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    if (std::find(r.hooks.begin(), r.hooks.end(), hook) == r.hooks.end()) r.hooks.push_back(hook);
}

void UnregisterRenderHook(IRenderHook* hook) {
    RenderHookRegistry& r = HookRegistry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    r.hooks.erase(std::remove(r.hooks.begin(), r.hooks.end(), hook), r.hooks.end());
}

void RunRenderHooks(int32_t event) {
    RenderHookRegistry& r = HookRegistry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    // Indexing with a fresh size each round survives the vector growing during a callback; a hook
    // added then still receives this event.
    for (size_t i = 0; i < r.hooks.size(); ++i) r.hooks[i]->OnRenderEvent(event);
}

IFrameHooks::~IFrameHooks() {
    std::list<IFrameHooks*>& list = FrameHooksList();
    auto found = std::find(list.begin(), list.end(), this);
    if (found != list.end()) list.erase(found);
}

void AddFrameHooks(IFrameHooks* hooks) { FrameHooksList().push_back(hooks); }
size_t GetFrameHooksCount() { return FrameHooksList().size(); }

void RunFrameHooksBegin() {
    for (IFrameHooks* hooks : FrameHooksList()) hooks->OnMainViewBegin();
}

void RunFrameHooksEnd() {
    for (IFrameHooks* hooks : FrameHooksList()) hooks->OnMainViewEnd();
}

}  // namespace ZQ
