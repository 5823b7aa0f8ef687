// The billboard atlas's index: "textures/billboards.ini" maps each billboarded class to the entity
// state drawn and its atlas slot, as state x 65536 + slot in section "BillboardMap". Read back at
// start-up, it gives every entity of such a class its billboard value.
#pragma once

#include <cstdint>

#include "QAR/crIni.h"

namespace ZQ {

class IScriptReader;
class IEntityRenderStates;

inline constexpr char kBillboardIndexFile[] = "textures/billboards.ini";
inline constexpr char kBillboardIndexSection[] = "BillboardMap";
// The class flag of classes drawn as billboards at a distance.
inline constexpr uint32_t kClassHasBillboard = 0x4;

// Every class with the billboard flag, an entity and a key in the index gives its entity the
// stored value; other entities keep theirs.
void ApplyBillboardIndex(QAR::IIni& index, IScriptReader& classes, IEntityRenderStates& entities);

// Reads the index and applies it over all classes, once per process; false when the index cannot
// be opened (billboards stay off for the run).
bool LoadBillboardIndex();

}  // namespace ZQ
