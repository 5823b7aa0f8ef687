// Script timing and pausing: scripts time their own code in 3000 numbered slots against the
// performance counter, and pause or resume the clocks of the running game session.
#pragma once

#include <cstdint>

struct lua_State;

namespace VYK {

constexpr int kPerformanceSlots = 3000;

// Registers the timing and pause globals, reads the counter frequency (QAR's timer source) and
// clears every slot.
void RegisterPerformanceFunctions(lua_State* L);

// The longest logic pass of the last ten seconds, for the statistics the scripts log: the logic
// thread notes each pass it ran (its start and end on the monotonic clock), and
// GetLongestLogicPass() answers the longest that ended less than ten seconds ago. Logic thread.
void NoteLogicPass(uint64_t startNs, uint64_t endNs);
uint64_t LongestLogicPassNs(uint64_t nowNs);

}  // namespace VYK
