// The object billboards' view of the terrain: the patch grid of the current terrain source and
// the visible patch records of the terrain renderer. The engine points it at each new terrain.
#pragma once

namespace ZQ {

class ITerrainSource;

// The billboards read this source's grid from now on (null: no terrain).
void SetBillboardTerrainSource(ITerrainSource* source);

}  // namespace ZQ
