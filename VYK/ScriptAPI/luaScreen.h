// Screen and camera functions for scripts: conversions between game points and screen pixels
// through the view of the last built frame, the camera's position, camera offsets on a circle,
// the projection's sub-pixel shift, screenshot and pixel requests, and minimap spots to redraw.
#pragma once

#include <cstdint>

struct lua_State;

namespace VYK {

void RegisterScreenFunctions(lua_State* L);

// length x cosine and length x sine of whole degrees, each truncated towards zero; angle 0 gives
// the length and 0.
void CameraOffsetOnCircle(int32_t degrees, int32_t length, int32_t& x, int32_t& y);

}  // namespace VYK
