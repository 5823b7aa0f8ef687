// The scripts' box vocabulary: the methods and metamethods of the box metatable (min, sizex, grow,
// Center, ==, tostring, ...) and the global box functions (box, boxdiag, AddRects, Offset,
// ScaleBox, AddPoint, ...). Boxes hold min inclusive and max exclusive and are 3D only when both
// corners have a z.
#pragma once

struct lua_State;

namespace VYK {

// The registrar's "RegisterBoxType" row: the host builds the metatable, then the methods go into
// it and the globals into the script globals.
void RegisterBoxFunctions(lua_State* L);

}  // namespace VYK
