// The text and font functions of the table UIL: measuring, plain, stretched, outlined and shadowed
// texts, and the current font. Fonts are face indexes or descriptions ("Arial, 16").
#pragma once

#include <cstdint>

struct lua_State;

namespace ZQ {
struct UILImageAnimation;
}

namespace VYK {

int LuaUILMeasureText(lua_State* L);
int LuaUILDrawText(lua_State* L);
int LuaUILStretchText(lua_State* L);
int LuaUILStretchTextOutline(lua_State* L);
int LuaUILStretchTextShadow(lua_State* L);
int LuaUILGetFontID(lua_State* L);
int LuaUILGetFontDescription(lua_State* L);
int LuaUILSetFont(lua_State* L);
int LuaUILGetFont(lua_State* L);

// Shared with the image functions: the angle as the remainder of its division by 360 (keeping its
// sign), in float degrees.
float UILScriptAngle(int32_t degrees);
// The animation table at the argument: nil and booleans raise "table with animation parameters
// expected.", other values that are no table raise the argument type message.
void ReadUILAnimation(lua_State* L, int index, ZQ::UILImageAnimation& out);
// Whether the table's field is the boolean true (parameter tables take no other value for on).
bool UILTrueField(lua_State* L, int table, const char* key);

}  // namespace VYK
