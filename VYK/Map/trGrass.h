// Grass lists' shared state: the GrassLock that guards every block list and the dirty block list,
// the global grass class table that entries index (at most 32 names, sorted by bytes), and the
// remap that carries a savegame's entries over to the current table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crStrID.h"
#include "VYK/Map/trModel.h"

namespace QAR {
class CriticalSection;
}

namespace VYK {

inline constexpr int32_t kMaxGrassClasses = 32;
// Bits 11..15 of an entry: the class's position in the class table.
inline constexpr uint32_t kGrassClassShift = 11;
inline constexpr uint32_t kGrassClassMask = 0x1Fu << kGrassClassShift;
inline constexpr uint8_t kNoGrassClass = 255;

// Recursive; taken by whoever changes or reads a grass list while another thread may.
QAR::CriticalSection& GrassLock();

// The class table. AddGrassClass refuses (false) a 33rd name; SortGrassClasses orders by bytes.
bool AddGrassClass(const QAR::StrID& name);
void ClearGrassClasses();
void SortGrassClasses();
std::vector<QAR::StrID> GetGrassClasses();

// For each saved class name, its position in the current table, or 255 when it is missing.
std::vector<uint8_t> BuildGrassClassRemap(const std::vector<std::string>& savedNames);
// Rewrites each entry's class through the remap; entries whose class the remap lacks (past its
// end, or 255) are dropped.
void RemapGrassBlock(GrassList& block, const std::vector<uint8_t>& remap);

}  // namespace VYK
