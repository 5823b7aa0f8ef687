// Script timing and pausing: scripts time their own code in 3000 numbered slots against the
// performance counter, and pause or resume the clocks of the running game session.
#pragma once

struct lua_State;

namespace VYK {

constexpr int kPerformanceSlots = 3000;

// Registers the timing and pause globals, reads the counter frequency (QAR's timer source) and
// clears every slot.
void RegisterPerformanceFunctions(lua_State* L);

}  // namespace VYK
