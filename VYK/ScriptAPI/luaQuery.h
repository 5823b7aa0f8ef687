// Object queries for scripts: GetObjects, FilterObjects, CountObjects, FindMinObject and
// FindNearest find objects of the current realm's map by a query table (classes, flag masks, an
// area, a filter and an evaluation function); GetObjectsFromDragRect selects the visible objects
// inside a dragged selection rectangle. The registrar's "RegisterQueryFunctions" row.
#pragma once

struct lua_State;

namespace VYK {

void RegisterQueryFunctions(lua_State* L);

}  // namespace VYK
