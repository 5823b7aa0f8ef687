// What the renderer's object billboards read of the game world: the map's changed box and its
// billboarded objects for the cells, and the temporary objects and entity states the atlas is
// drawn from. Installed beside the renderer's other world access.
#pragma once

namespace VYK {

// Installs (or removes) the billboards' world and atlas world.
void InstallBillboardAccess(bool on);

}  // namespace VYK
