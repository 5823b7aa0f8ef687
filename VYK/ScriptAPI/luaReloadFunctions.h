// The scripts' reload functions: ReloadStaticClasses(), which reads every class's static data again
// from the script classes (World/geStaticClassData), ReloadShadowBias(), which has the renderer's
// shadow-bias table read its values again from the script table ShadowBias, and the four that drop
// what the renderer built from a content file changed on disk (ReloadEntity,
// ReloadEntityComponent, ReloadTexture, UnloadTexture), rebuilt from the new file on its next use.
#pragma once

#include <cstdint>

struct lua_State;

namespace VYK {

void RegisterStaticClassFunctions(lua_State* L);

// The longest wait of an entity reload for the frame in flight, in milliseconds; the frames are
// dropped under the renderer's frame locks after it in any case.
constexpr uint32_t kReloadFrameWaitMs = 5000;

}  // namespace VYK
