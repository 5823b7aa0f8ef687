// Picking: a window pixel becomes a ray from the camera; the ground point it meets is the terrain
// cursor, and the first game object it meets (any, or only selectable ones) is the object under the
// cursor. Precise selection, when it names a live object, wins over the geometric test. The Game
// owns one TerrainCursor, which its render hook updates each frame under an RTS or Max camera.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crPoint.h"
#include "ZQ/Device/reView.h"

namespace VYK {

class GameObject;
class IMap;
class TerrainModel;

// The terrain cursor: the map and terrain of the current realm, and four points in world units.
struct TerrainCursor {
    enum PointIndex : int32_t { kCursorPoint = 0, kCentrePoint = 1, kEye = 2, kRayFar = 3 };
    IMap* map = nullptr;
    TerrainModel* terrain = nullptr;
    QAR::Point points[4];
    TerrainCursor();
};

// What a pick looks through: the camera view (placement rows right, up, forward and position in
// metres; fields of view and near plane), the window client size, the size the centre is taken
// of (the desktop's in full screen), whether the window is active, the last mouse position in
// client pixels, whether the mouse is over the client area and whether the engine draws a scene (it
// has a terrain).
struct PickCamera {
    ZQ::View view;
    int32_t width = 0, height = 0;
    int32_t screenWidth = 0, screenHeight = 0;
    bool windowActive = true;
    int32_t mouseX = 0, mouseY = 0;
    bool mouseInClient = true;
    bool hasScene = true;
};

// Whether the last mouse position names a pixel the player points at: the window is active and the
// mouse is over its client area. Outside it the position is stale, and its ray may run to a map
// edge across the whole island, whose grass a pick would unpack.
inline bool IsMouseOverScene(const PickCamera& camera) { return camera.windowActive && camera.mouseInClient; }

struct PickResult {
    GameObject* nearest = nullptr;
    GameObject* second = nullptr;  // the nearest hit carrying gofEditorSelection
    QAR::Point hit;
};

// The terrain point in world units under the pixel; stores the ray's far offset in the cursor.
QAR::Point PickTerrainPoint(TerrainCursor& cursor, const PickCamera& camera, int32_t x, int32_t y);
// Eye, cursor point and centre point; an inactive window puts the cursor point at 0x7FFFFFFF. The
// device thread updates the game's cursor at each frame's start while scripts read it: the points
// are worked out in a record of the call's own and published whole, to be read by CursorPoint.
void UpdateTerrainCursor(TerrainCursor& cursor, const PickCamera& camera);
// One of the points the last update of the cursor published.
QAR::Point CursorPoint(const TerrainCursor& cursor, TerrainCursor::PointIndex index);
// A debug sphere of 1.2 m at the cursor point.
void DrawTerrainCursor(const TerrainCursor& cursor);
// The object under the pixel; false (out untouched) when the engine draws no scene. Unless
// selectable only, the packed grass around the pixel becomes objects first, so grass can be
// picked; that changes the world, which only the logic thread may do, so the renderer's own
// callers pass unpackGrass false.
bool PickObjectAtScreenPoint(TerrainCursor& cursor, const PickCamera& camera, int32_t x, int32_t y,
                             bool selectableOnly, bool walkableOnly, PickResult& out, bool unpackGrass = true);
// The core of the object pick: the ray from the eye along rayFar (world units) against the
// candidates; out.hit starts as the terrain hit.
void PickClosestObjectOnRay(const TerrainCursor& cursor, const QAR::Point& terrainHit, const QAR::Point& eye,
                            const QAR::Point& rayFar, const std::vector<GameObject*>& candidates,
                            bool selectableOnly, bool walkableOnly, PickResult& out);
// Any object at the last mouse position; null while the mouse is not over the scene.
GameObject* GetCursorObject(TerrainCursor& cursor, const PickCamera& camera, bool unpackGrass = true);

// The object precise selection read back, while it still lives and is not being destroyed.
GameObject* GetPreciseSelectionObject();
// The object itself or its nearest attach ancestor carrying efSelectable; null when none does.
GameObject* SelectableAncestor(GameObject* object);

// A copy of the builder's camera view that any thread may take: other threads than the device's
// copy it between frames, under the frame lock. A default view without a renderer.
ZQ::View CurrentCameraView();
// The camera the pipeline draws: the renderer's camera view, the terminal's window and mouse
// (without a window there is no mouse over it).
PickCamera CurrentPickCamera();

}  // namespace VYK
