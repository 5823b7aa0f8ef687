// The minimap: a top-down picture of the whole map composed into the interface from the terrain's
// minimap texture, an object texture of coloured markers, the camera's frustum and an optional
// influence overlay, cut by a mask. The object texture is a render target redrawn only where the
// world changed: the logic thread gathers markers for the changed area under the interface lock,
// the device thread draws them at the frame's set-up.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "QAR/crPoint.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reShader.h"

namespace ZQ {

struct SceneView;
struct UILDrawCommand;

extern const char kMinimapShaderFile[];
extern const char kMinimapTargetName[];

// What the minimap reads of the engine (the frame fills it; null entries answer none): whether it
// draws a terrain, the main scene view, the terrain's minimap and normal textures, and the texture
// drawn when the terrain has none of them; the terrain's influence overlay (its grid texture, its
// palette and the part of the texture the grid fills), false while there is none.
struct MinimapEngine {
    bool (*hasTerrain)() = nullptr;
    const SceneView* (*mainView)() = nullptr;
    D3D9::IBaseTexture* (*terrainMinimap)() = nullptr;
    D3D9::IBaseTexture* (*terrainNormals)() = nullptr;
    D3D9::IBaseTexture* (*fallback)() = nullptr;
    bool (*influenceMap)(D3D9::IBaseTexture*& map, D3D9::IBaseTexture*& palette, float& scale) = nullptr;
};
void SetMinimapEngine(const MinimapEngine& engine);

// One vertex of the minimap's pictures (24 bytes): position, colour, texture coordinates.
struct MinimapVertex {
    float x = 0, y = 0, z = 0;
    uint32_t colour = 0;
    float u = 0, v = 0;
};
static_assert(sizeof(MinimapVertex) == 24, "the declared stream is 24 bytes a vertex");

// The frustum overlay: the four lateral planes (left, right, bottom, top; metres), the ground height
// under the eye (metres), the terrain width (units) and the far-edge scale s; false when two planes
// meet in no line over the ground or an edge has length 0. Twelve vertices in minimap coordinates.
bool MinimapFrustumVertices(const D3D9::Plane planes[4], float groundHeight, float terrainWidth, float s,
                            MinimapVertex out[12]);
extern const uint16_t kMinimapFrustumIndices[42];

// The scissor rectangle of a dirty box (units) on a side x side texture of a W x H terrain: the
// low corner rounded down, the high corner up, in 64 bits.
D3D9::Rect MinimapScissor(const QAR::Box& dirty, int32_t side, int32_t W, int32_t H);

class Minimap {
public:
    // Device thread: the object texture of side x side and the declaration; the release also drops
    // the effect.
    void Init(int32_t side);
    void Release();

    // Logic thread, once per rendered frame: the area to redraw; the whole terrain after a device
    // reset (the object texture went with it). False without a world.
    bool GetDirtyBox(QAR::Box& out);
    // Logic thread, under the interface lock: grows the dirty box by the changed area and gathers
    // anew the markers of the objects around the whole dirty box, lowest priority first.
    void CollectMarkers(const QAR::Box& box);
    // Device thread, at the frame's set-up: the dirty part of the object texture.
    void RenderObjects();
    // Device thread, for a minimap item of the interface: its clip, rectangle, angle and mask.
    void SetView(const QAR::Box& clip, const QAR::Box& rect, float angle, int32_t maskTexture);
    void RenderTerrain();
    void RenderOverlays();
    void Draw(const UILDrawCommand& command);

    // What tests read.
    QAR::Box GetDirty() const { return m_dirty; }
    const std::vector<MinimapMarker>& Markers() const { return m_markers; }
    int32_t GetTarget() const { return m_target; }
    // Back to the start: no markers, an empty dirty box, no reset seen.
    void Reset();

private:
    // The shared set-up of the two on-screen draws; false when nothing is drawn.
    bool BeginScreenDraw();
    void EndScreenDraw();
    void DrawQuad();
    bool EnsureShader();

    int32_t m_target = -1;
    int32_t m_side = 0;
    QAR::RCPtr<Shader> m_shader;
    D3D9::IVertexDeclaration* m_declaration = nullptr;
    QAR::Box m_dirty;
    std::vector<MinimapMarker> m_markers;
    QAR::Box m_clip, m_rect;
    float m_angle = 0;
    int32_t m_mask = -1;
    int64_t m_lastReset = -1;
    bool m_wholeRedraw = false;  // the next object redraw covers the whole terrain (logged)
};

Minimap& GetMinimap();

}  // namespace ZQ
