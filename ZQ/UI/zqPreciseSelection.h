// Precise selection: the game objects whose bounding spheres the cursor ray meets get small ids
// while a frame is built; their pixels carry the id in the stencil buffer, and right after the
// scene the one pass reads the id under the cursor pixel back from the card. Two halves keep the
// table being built apart from the one being read; ids are even bytes (2..254 name entries 0..126
// of the building half, 0 a full table, 255 not under the cursor).
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dMath.h"
#include "ZQ/Shader/reShader.h"

namespace VYK {
class GameObject;
}

namespace ZQ {

struct View;
class RenderDevice;

// Where the cursor is: its client pixel and the client size, and its normalised position (-1 at
// the left and top edges, +1 at the right and bottom). Tests inject one; by default the terminal's.
struct PreciseCursor {
    int32_t x = 0, y = 0, width = 0, height = 0;
    float nx = 0, ny = 0;
};
using PreciseCursorSource = bool (*)(PreciseCursor& out);
void SetPreciseCursorSource(PreciseCursorSource source);  // null: the terminal's

// The cursor ray in metres from the view's placement (rows right, up, forward) and fields of view:
// direction normalised; (0, 0, 1) when the rows give no direction.
void PreciseCursorRay(const View& view, const PreciseCursor& cursor, D3D9::Vec3& origin, D3D9::Vec3& direction);
// Whether the sphere (centre, radius in metres) meets the ray; a sphere behind the origin does not.
bool PreciseRayMeetsSphere(const D3D9::Vec3& origin, const D3D9::Vec3& direction, const float sphere[4]);

class PreciseSelection {
public:
    static constexpr int32_t kTableSize = 127;
    static constexpr uint8_t kNotUnderCursor = 255;

    // Device thread: the effect, the 1 x 1 target and surface, the declaration; the target goes
    // with a lost device and comes back after the reset.
    void Init();
    void Release();

    // Building thread, for every render object of a game object queued in the main view.
    void Assign(std::atomic<uint8_t>& id, VYK::GameObject* object, const float sphere[4], const View& view);
    // Building thread, once the frame's views are queued: the built half becomes current.
    void Flip();
    // Device thread, after the scene of the main view.
    void Pass();
    // Any thread: the object of the read-back id, null when none or when switched off. The caller
    // checks that the object still lives (the table holds the pointers of the frame shown).
    VYK::GameObject* GetObject() const;

    void SetFilter(int32_t filter) { m_filter.store(filter); }
    int32_t GetFilter() const { return m_filter.load(); }

    // What tests read and set.
    int32_t CurrentHalf() const { return m_current.load(); }
    int32_t Count(int32_t half) const { return m_halves[half & 1].count.load(); }
    uint8_t ReadBack(int32_t half) const { return m_halves[half & 1].readBack.load(); }
    void SetReadBack(int32_t half, uint8_t value) { m_halves[half & 1].readBack.store(value); }
    bool HasSurface() const { return m_surface != nullptr; }
    bool HasTarget() const { return m_target != nullptr; }
    // Back to the start: empty halves, a new frame to come, the filter 0.
    void Reset();

    bool RecreateTarget();
    void ReleaseTarget();

private:
    void ReadPixel(RenderDevice& rd, int32_t target, const D3D9::Rect& pixel);

    struct Half {
        std::atomic<VYK::GameObject*> table[kTableSize] = {};
        std::atomic<int32_t> count{0};
        std::atomic<uint8_t> readBack{0};
    };
    Half m_halves[2];
    std::atomic<int32_t> m_current{0};
    std::atomic<bool> m_newFrame{true};
    std::atomic<int32_t> m_filter{0};
    D3D9::Vec3 m_origin{0, 0, 0}, m_direction{0, 0, 1};
    int32_t m_lastTarget = -1;
    QAR::RCPtr<Shader> m_shader;
    D3D9::ISurface* m_target = nullptr;   // 1 x 1, default pool
    D3D9::ISurface* m_surface = nullptr;  // 1 x 1, system memory
    D3D9::IVertexDeclaration* m_declaration = nullptr;
};

PreciseSelection& GetPreciseSelection();

extern const char kPreciseSelectionShaderFile[];

}  // namespace ZQ
