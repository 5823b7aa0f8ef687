// The scripts' utility globals: one ordered table of engine functions registered straight into the
// globals (no library table). This module owns the table and its integer maths, colour, flag and
// hash functions; the other members come from the modules that build them.
#pragma once

struct lua_State;

namespace VYK {

// Sets every built member of the utility table as a global, in the table's order; a member whose
// module is not built yet is logged once and left out.
void RegisterUtilityFunctions(lua_State* L);

}  // namespace VYK
