// The roads' render side: a realm's road system made with the renderer's frames and the road
// entity's materials, and the render object the road renderer makes for a road from that system's
// records. The road system itself knows only its records (ZQ/Terrain/trRoadRecords.h).
#pragma once

namespace ZQ {
class IRenderObj;
}

namespace VYK {

class GameObject;
class IRoadSystem;

// A new road system whose script locks are measured in the renderer's presented frames; the road
// renderer reads its materials from the road entity "RoadSpline" from now on.
IRoadSystem* CreateDrawnRoadSystem();

// The render object that draws the road (the game render object's child), made from its record
// under the road lock; null when the object is no road of the system, roads are not drawn or no
// vertex buffer is left.
ZQ::IRenderObj* CreateRoadRenderObj(IRoadSystem& roads, GameObject* road);

}  // namespace VYK
