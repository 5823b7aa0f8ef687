// The game render objects' draw services: the shadow-bias entry of an entity's class from the
// engine's bias table, and the water's bump texture of the current animation frame at the wind's
// clock. The engine installs them for its life; the draw callback of every game object reads them.
#pragma once

namespace ZQ {

void InstallObjectDrawServices();
void RemoveObjectDrawServices();

}  // namespace ZQ
