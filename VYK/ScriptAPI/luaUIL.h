// The scripts' interface table UIL: renderers called by name when the interface rebuilds, the
// drawing state, shapes, images, textures, the minimap, colour conversion, transitions, debug
// functions, the text and font functions (luaUILText.h) and the video functions (luaUILVideo.h),
// registered from one ordered table.
#pragma once

#include <cstdint>
#include <string>

#include "ZQ/UI/zqUIL.h"

struct lua_State;

namespace VYK {

// A renderer that calls a global script function by name, under the game lock; a failing call
// posts its message as a console error and the rebuild goes on. It belongs to the main state open
// when it was made (none when L is not that state) and calls nothing once that state is closed,
// also when a later main state sits at the same address.
class CUilLuaRenderer final : public ZQ::IUILRenderer {
public:
    CUilLuaRenderer(lua_State* L, const char* name);
    void Render() override;
    const std::string& Name() const { return m_name; }

private:
    uint32_t m_serial;
    std::string m_name;
};

// The table UIL, the renderer "RenderUIL" at layer -1 and the metatable "VYK.Bink".
void RegisterUILFunctions(lua_State* L);

// The names of the table in registration order, null where the function is not built yet.
struct UILFunctionRow {
    const char* name;
    int (*function)(lua_State* L);
};
const UILFunctionRow* UILFunctionRows(size_t& count);

// Layers a script may register a renderer at.
constexpr int32_t kUILLowestLayer = -1;
constexpr int32_t kUILHighestLayer = 1024;

}  // namespace VYK
