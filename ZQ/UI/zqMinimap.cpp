/*
 * Draws the minimap in two stages that share one Minimap object. In the first, GetDirtyBox yields
 * the changed area, CollectMarkers turns it into a sorted marker list and a pending dirty box, and
 * RenderObjects repaints that part of the object texture and empties both. In the second, Draw
 * stores the item's view and composes terrain, influence, object texture and camera frustum on the
 * current target. The two threads meet at m_dirty, m_markers and m_wholeRedraw, which the
 * gathering and object drawing access under the interface lock. BeginScreenDraw must return true
 * before shader data or the main view is used, and EndScreenDraw closes what it opened.
 */
#include "ZQ/UI/zqMinimap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "QAR/crDebug.h"
#include "QAR/crSync.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reView.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/zqUIL.h"

namespace ZQ {

const char kMinimapShaderFile[] = "shaders/ZQ/minimap.fx";
const char kMinimapTargetName[] = "minimap_objects";

// Fourteen triangles over the twelve vertices of MinimapFrustumVertices: two fill the inner quad 0
// to 3, eight form a strip along its four edges, and four close the gaps at the corners, such as
// 5, 6, 1. The order of the vertices there and these indices must change together.
const uint16_t kMinimapFrustumIndices[42] = {0, 1, 2, 0, 2, 3, 4, 5, 1, 4, 1, 0, 5, 6, 1, 1, 6, 7, 1, 7, 2,
                                             2, 7, 8, 3, 2, 8, 3, 8, 9, 10, 3, 9, 11, 0, 3, 11, 3, 10, 4, 0, 11};

namespace {

using D3D9::Vec4;

// The effect's passes the minimap draws with.
constexpr int32_t kPassTerrain = 0, kPassObjects = 2, kPassFrustum = 3, kPassInfluence = 4, kPassMarkers = 5;
// World units, of which 100 make a metre: 20 m around a changed area are redrawn, and markers are
// sought a further 15 m out.
constexpr int32_t kDirtyGrowth = 2000, kQueryGrowth = 1500;
constexpr uint32_t kBlendZero = 1, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendDestAlpha = 7,
                   kBlendInvDestAlpha = 8, kBlendOpMax = 5, kBlendOpAdd = 1;
// Offsets 0, 12 and 16 mirror the layout of MinimapVertex; a field moved there must be moved here
// too.
constexpr D3D9::VertexElement kMinimapDeclaration[] = {
    {0, 0, D3D9::DeclType::Float3, 0, D3D9::DeclUsage::Position, 0},
    {0, 12, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
    {0, 16, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::TexCoord, 0},
    D3D9::kDeclEnd,
};

// Stays null until SetMinimapEngine has filled g_engineCopy, so a reader that finds it set for the
// first time finds the entries filled as well.
std::atomic<const MinimapEngine*> g_engine{nullptr};
MinimapEngine g_engineCopy;

// Before an engine is installed callers get one with all entries null, so they test the single
// entries and not the engine itself.
const MinimapEngine& InstalledMinimapEngine() {
    static const MinimapEngine none;
    const MinimapEngine* e = g_engine.load();
    return e ? *e : none;
}

// Has no width or height, but it still lies at the origin, so joining it to a real box would
// stretch that box to the map's corner. Test IsEmpty before a union.
QAR::Box EmptyBox() { return QAR::Box{{0, 0, QAR::NoZ}, {0, 0, QAR::NoZ}}; }

// The minimap's effect parameters, looked up by name.
class MiShaderData final : public IShaderData {
public:
    // Each lookup states the class and type it expects. A vector handle that comes back null is
    // tolerated, because SetVec skips it.
    void Bind(Shader* shader) override {
        const auto vec = [shader](const char* name) {
            return shader->FindParam(name, D3D9::ParameterClass::Vector, D3D9::ParameterType::Float);
        };
        const auto tex = [shader](const char* name) {
            return shader->FindParam(name, D3D9::ParameterClass::Object, D3D9::ParameterType::Texture);
        };
        skyCol = vec("sky_col"), sunCol = vec("sun_col"), heightFog = vec("height_fog"), sunDir = vec("sun_dir");
        scaleRot = vec("scale_rot"), trans = vec("trans");
        normalMap = tex("NormalMap"), terrain = tex("Terrain"), objects = tex("Objects"), maskMap = vec("mask_map");
        mask = tex("Mask"), infMap = tex("InfMap"), infPalette = tex("InfPalette");
        infScale = shader->FindParam("inf_scale", D3D9::ParameterClass::Scalar, D3D9::ParameterType::Float);
        buildObjsScale = vec("BuildObjsScale");
    }
    // EnsureShader allocates the data with new and keeps no pointer to it, so the shader has to be
    // the one that frees it.
    bool IsOwnedByShader() const override { return true; }

    D3D9::EffectHandle skyCol, sunCol, heightFog, sunDir, normalMap, terrain, objects, maskMap, mask, scaleRot, trans,
        infMap, infPalette, infScale, buildObjsScale;
};

// Passes the effect has are begun and ended; the drawing happens in any case.
bool BeginMinimapPass(Shader* shader, int32_t pass) {
    // The result tells the caller whether an EndPass is due; calling EndPass after false would end
    // a pass that was not begun. The marker pass, index 5, needs an effect with at least six
    // passes.
    if (!shader || pass >= shader->GetPassCount()) return false;
    shader->BeginPass(pass);
    shader->CommitChanges();
    return true;
}

// Null for a missing shader and also for one that carries another kind of data. EnsureShader turns
// both into false, which is why the draws after it dereference the result without a test.
MiShaderData* DataOf(Shader* shader) { return shader ? dynamic_cast<MiShaderData*>(shader->GetShaderData()) : nullptr; }

void SetVec(Shader* shader, D3D9::EffectHandle handle, const Vec4& v) {
    if (shader && shader->GetEffect() && handle) (void)shader->GetEffect()->SetVector(handle, v);  // undeclared: skipped
}

// Takes red from bits 16 to 23, green from 8 to 15 and blue from the low byte, and ignores the top
// byte: 0x336699 becomes 0.2, 0.4, 0.6, 0.
Vec4 ColourVector(uint32_t rgb) {
    return Vec4{float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f, float(rgb & 0xFF) / 255.0f, 0};
}

// Approximates 1 / sqrt(v) by a first guess from the float's bits and one Newton step, good to
// about 0.2 percent. It needs v above 0, which the caller checks.
float MinimapInverseSqrt(float v) {
    const uint32_t bits = 0x5F375A86u - (std::bit_cast<uint32_t>(v) >> 1);
    const float y = std::bit_cast<float>(bits);
    return y * (1.5f - 0.5f * v * y * y);
}

// Holds a ground point in metres as well as a point in minimap coordinates; MinimapFrustumVertices
// converts from one to the other.
struct UV {
    float u = 0, v = 0;
};

// Where the line two planes share meets the plane z = h; false when they share none over it.
bool ProjectFrustumCorner(const D3D9::Plane& p, const D3D9::Plane& q, float h, UV& out) {
    // With z fixed at h each plane becomes a line a*x + b*y + e = 0, and the two are solved by
    // Cramer's rule. For x = 2 (1, 0, 0, -2) and y = 3 (0, 1, 0, -3), det is 1, e1 is -2 and e2 is
    // -3, which gives u = 2 and v = 3. A det of 0 means parallel lines.
    const float det = p.a * q.b - p.b * q.a;
    if (det == 0) return false;
    const float e1 = p.c * h + p.d, e2 = q.c * h + q.d;
    out.u = (p.b * e2 - q.b * e1) / det;
    out.v = (q.a * e1 - p.a * e2) / det;
    // A det close to 0 can still overflow the division, so infinite and undefined results are
    // refused as well.
    return std::isfinite(out.u) && std::isfinite(out.v);
}

}  // namespace

void SetMinimapEngine(const MinimapEngine& engine) {
    // The copy is filled before the pointer is published; the other order would let a reader see
    // entries not yet written.
    g_engineCopy = engine;
    g_engine.store(&g_engineCopy);
}

Minimap& GetMinimap() {
    static Minimap* minimap = new Minimap;  // read by the logic and device threads to the end
    return *minimap;
}

D3D9::Rect MinimapScissor(const QAR::Box& dirty, int32_t side, int32_t W, int32_t H) {
    D3D9::Rect r{0, 0, 0, 0};
    if (W <= 0 || H <= 0 || side <= 0) return r;
    const int64_t s = side;
    // On a 256 wide texture of a 1000 unit terrain, a box from 10 to 20 gives left 2560 / 1000 = 2
    // and right (5120 + 999) / 1000 = 6, so texels touched in part are included. The products need
    // 64 bits: 4,000,000 units times 1024 no longer fits in 32.
    r.left = int32_t(int64_t(dirty.min.x) * s / W);
    r.top = int32_t(int64_t(dirty.min.y) * s / H);
    r.right = int32_t((int64_t(dirty.max.x) * s + W - 1) / W);
    r.bottom = int32_t((int64_t(dirty.max.y) * s + H - 1) / H);
    return r;
}

bool MinimapFrustumVertices(const D3D9::Plane planes[4], float groundHeight, float terrainWidth, float s,
                            MinimapVertex out[12]) {
    // Written as a negation so that a NaN width is refused along with 0 and negative ones.
    if (!(terrainWidth > 0)) return false;
    // The pairs (4th, 1st), (4th, 2nd), (3rd, 2nd), (3rd, 1st) give the corners P0 to P3.
    static const int kPairs[4][2] = {{3, 0}, {3, 1}, {2, 1}, {2, 0}};
    // P0 and P1 lie on the top plane, the far edge of the view; P2 and P3 lie on the bottom plane,
    // the near edge.
    UV P[4];
    for (int i = 0; i < 4; ++i) {
        UV metres;
        if (!ProjectFrustumCorner(planes[kPairs[i][0]], planes[kPairs[i][1]], groundHeight, metres)) return false;
        // Metres become units, then a share of the terrain width, counted from the opposite side.
        // On a 40000 unit terrain 100 m gives 1 - 10000 / 40000 = 0.75. Both axes divide by the
        // width, so the map is taken as square.
        P[i].u = 1.0f - metres.u * 100.0f / terrainWidth;
        P[i].v = 1.0f - metres.v * 100.0f / terrainWidth;
    }
    // The longest side the outline may have, in minimap widths: a far value of 102.4 allows 0.2,
    // and from 204.8 upwards the limit stays 0.4.
    const float m = std::min(0.4f, s / 512.0f);
    const float D = std::hypot(P[1].u - P[2].u, P[1].v - P[2].v);
    if (!(D > 0)) return false;
    // The cross product of two neighbouring edges, whose sign gives the winding of the corners. It
    // turns negative when the far corners land on the wrong side of the near edge, as when the top
    // plane looks above the horizon and meets the ground behind the eye.
    const float o = -((P[1].v - P[2].v) * (P[2].u - P[3].u) - (P[1].u - P[2].u) * (P[2].v - P[3].v));
    if (o < 0 || D > m) {
        // Both sides are scaled by one factor, so the outline keeps its proportions. With m = 0.4,
        // D = 0.8 and o positive, k is -0.5 and P1 moves to the middle of its side. With o
        // negative, k stays positive and the far corners are mirrored through the near ones to the
        // front.
        float k = m / D;
        if (o > 0) k = -k;
        P[0] = UV{P[3].u + (P[3].u - P[0].u) * k, P[3].v + (P[3].v - P[0].v) * k};
        P[1] = UV{P[2].u + (P[2].u - P[1].u) * k, P[2].v + (P[2].v - P[1].v) * k};
    }
    // Gives the direction from b to a with a length of about 0.02, the width of the border in
    // minimap coordinates. Coinciding points have no direction and yield false.
    const auto edge = [](const UV& a, const UV& b, UV& e) {
        const float du = a.u - b.u, dv = a.v - b.v, len2 = du * du + dv * dv;
        if (!(len2 > 0)) return false;
        const float inv = MinimapInverseSqrt(len2) * 0.02f;
        e = UV{du * inv, dv * inv};
        return true;
    };
    UV e23, e21, e30;
    if (!edge(P[3], P[2], e23) || !edge(P[1], P[2], e21) || !edge(P[0], P[3], e30)) return false;
    // Quarter turns: left makes (0.02, 0) into (0, 0.02), right makes it (0, -0.02). They point
    // out of the quad for the winding where o is positive, so they depend on the mirroring above.
    const auto left = [](const UV& e) { return UV{-e.v, e.u}; };
    const auto right = [](const UV& e) { return UV{e.v, -e.u}; };
    const auto plus = [](const UV& a, const UV& b) { return UV{a.u + b.u, a.v + b.v}; };
    // After the corners each edge adds two points pushed outwards, so every corner has two border
    // points. The far edge borrows the direction of the near one.
    const UV pos[12] = {P[0], P[1], P[2], P[3], plus(P[0], left(e23)), plus(P[1], left(e23)),
                        plus(P[1], left(e21)), plus(P[2], left(e21)), plus(P[2], right(e23)), plus(P[3], right(e23)),
                        plus(P[3], right(e30)), plus(P[0], right(e30))};
    // Alpha is 0 at the far corners and full at the near ones, both for the white quad and for its
    // black border, so the outline fades with distance.
    static const uint32_t kColours[12] = {0x00FFFFFF, 0x00FFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0xFF000000,
                                          0xFF000000, 0xFF000000, 0xFF000000, 0};
    // The quad's corners sit 0.05 inside the texture's edge, and the border points lie on the edge
    // itself.
    static const float kTex[12][2] = {{0.05f, 0.95f}, {0.95f, 0.95f}, {0.95f, 0.05f}, {0.05f, 0.05f}, {0, 1}, {1, 1},
                                      {1, 1}, {1, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 1}};
    for (int i = 0; i < 12; ++i) out[i] = MinimapVertex{pos[i].u, pos[i].v, 0, kColours[i], kTex[i][0], kTex[i][1]};
    return true;
}

void Minimap::Reset() {
    QAR::ScopedLock lock(UILLock());
    m_markers.clear();
    m_dirty = EmptyBox();
    // Differs from the device's reset counter, so the next GetDirtyBox that finds a terrain asks
    // for a whole redraw.
    m_lastReset = -1;
    m_mask = -1;
    m_wholeRedraw = false;
}

void Minimap::Init(int32_t side) {
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !rd->GetDevice()) return;
    // At least one texel, so the target has a size and MinimapScissor a side above 0.
    m_side = std::max(side, 1);
    RenderTargetDesc desc;
    desc.width = desc.height = uint32_t(m_side);
    desc.colourKind = TargetKind::Texture;
    desc.depthKind = TargetKind::None;
    desc.colourFormat = D3D9::Format::A8R8G8B8;
    desc.name = QAR::StrID(kMinimapTargetName);
    m_target = rd->CreateRenderTarget(desc);
    if (D3D9::Failed(ZQ_CHECK(rd->GetDevice()->CreateVertexDeclaration(kMinimapDeclaration, m_declaration))))
        m_declaration = nullptr;
    m_dirty = EmptyBox();
}

void Minimap::Release() {
    RenderDevice* rd = RenderDevice::Get();
    if (rd && m_target >= 0) rd->ReleaseRenderTarget(m_target);
    // Marks the target as gone, so a second call releases nothing and RenderObjects returns early.
    m_target = -1;
    if (m_declaration) (void)m_declaration->Release();  // the last reference
    m_declaration = nullptr;
    m_shader = nullptr;
}

// While the effect is missing the lookup is repeated on each call, so an effect that becomes
// available later is picked up. Parameter data is attached only to a shader that has none.
bool Minimap::EnsureShader() {
    if (!m_shader)
        if (IShaderCache* shaders = GetEngineShaderCache())
            (void)shaders->GetShaderDefault(m_shader, QAR::StrID(kMinimapShaderFile));  // a missing effect draws nothing
    if (m_shader && !m_shader->GetShaderData()) m_shader->SetShaderData(new MiShaderData);
    return m_shader && DataOf(m_shader.Get());
}

bool Minimap::GetDirtyBox(QAR::Box& out) {
    // The maximum lies below the minimum, so a caller that ignores a false result still holds an
    // empty box.
    out = QAR::Box{{0, 0, QAR::NoZ}, {-1, -1, QAR::NoZ}};
    IMinimapWorld* world = GetMinimapWorld();
    RenderDevice* rd = RenderDevice::Get();
    QAR::Box terrain;
    // Leaves before the reset counter is recorded, so a device reset that happens while no terrain
    // exists is still answered with a whole redraw later.
    if (!world || !rd || !world->GetTerrainBox(terrain)) return false;
    const int64_t resets = rd->GetResetCounter();
    if (resets != m_lastReset) {
        // The object texture went with the device: everything is drawn again, so the changes
        // gathered meanwhile are covered.
        QAR::Box drained;
        // Bounded at 64 so that a world which keeps reporting changes cannot hold the logic thread
        // here.
        for (int guard = 0; guard < 64 && world->TakeMinimapDirtyBox(drained); ++guard) {
        }
        m_lastReset = resets;
        out = terrain;
        QAR::ScopedLock lock(UILLock());
        m_wholeRedraw = true;
        return true;
    }
    return world->TakeMinimapDirtyBox(out);
}

// The world's objects are gathered outside the interface lock: the map has its own lock, taken
// after the game lock and before the interface's, so no thread waits for it under the interface's.
void Minimap::CollectMarkers(const QAR::Box& box) {
    IMinimapWorld* world = GetMinimapWorld();
    QAR::Box terrain;
    if (box.IsEmpty() || !world || !world->GetTerrainBox(terrain)) return;
    // Widened because an object in the changed area has a marker that can reach past it, and
    // clipped so that the scissor made from it stays on the texture.
    QAR::Box grown = box;
    grown.Grow(kDirtyGrowth, kDirtyGrowth, kDirtyGrowth);
    grown &= terrain;
    QAR::Box query = grown;
    {
        // Held just long enough to read the pending area and let go before the world is asked for
        // its objects.
        QAR::ScopedLock lock(UILLock());
        if (!m_dirty.IsEmpty()) query |= m_dirty;
    }
    // Reaches beyond the redrawn area because a marker centred outside can overlap it; without the
    // margin such a marker would be cut off at the border of the clear.
    query.Grow(kQueryGrowth, kQueryGrowth, kQueryGrowth);
    query &= terrain;
    // The query covers the whole area still to redraw, so it replaces what an earlier update of the
    // same redraw gathered: appending would draw an object that moved meanwhile at both places. A
    // redraw drawn meanwhile only shrinks that area, which the query still covers.
    std::vector<MinimapMarker> markers;
    world->CollectMinimapMarkers(query, markers);
    // The order decides overlaps: the blending in RenderObjects lets the marker drawn first keep
    // its colour. Equal priorities stay in the order the world gave them, which keeps overlaps
    // from flickering between redraws.
    std::stable_sort(markers.begin(), markers.end(),
                     [](const MinimapMarker& a, const MinimapMarker& b) { return a.priority < b.priority; });
    QAR::ScopedLock lock(UILLock());
    // An empty box is replaced and not joined, since the union would reach back to the origin.
    if (m_dirty.IsEmpty()) m_dirty = grown;
    else m_dirty |= grown;
    m_markers = std::move(markers);
}

void Minimap::RenderObjects() {
    IMinimapWorld* world = GetMinimapWorld();
    RenderDevice* rd = RenderDevice::Get();
    QAR::Box terrain;
    QAR::Box dirty;
    {
        QAR::ScopedLock lock(UILLock());
        dirty = m_dirty;
    }
    // Returning here loses nothing: the dirty box and the markers stay as they are for a later
    // frame.
    if (dirty.IsEmpty() || !world || !rd || !rd->GetDevice() || m_target < 0 || !world->GetTerrainBox(terrain)) return;
    const int32_t W = terrain.max.x - terrain.min.x, H = terrain.max.y - terrain.min.y;
    if (W <= 0 || H <= 0) return;
    D3D9::IDevice* device = rd->GetDevice();
    // The frame's set-up draws this before it opens the frame's own scene.
    rd->BeginScene();
    ShaderParams* params = GetCurrentShaderParams();
    D3D9::Matrix savedViewProjection;
    if (params) savedViewProjection = params->GetMatrix(ShaderMatrix::ViewProjection);
    const int32_t previous = rd->GetCurrentRenderTarget();
    rd->SelectRenderTarget(m_target, true);
    (void)device->SetDepthStencilSurface(nullptr);  // refused only without a device

    // Without the effect the pass is left out, but the area is still cleared and counted as
    // redrawn.
    Shader* shader = EnsureShader() ? m_shader.Get() : nullptr;
    const bool begun = shader && shader->BeginShader();
    if (begun) {
        // Marker vertices are in world units, so the effect is given the terrain's size to scale
        // them by.
        SetVec(shader, DataOf(shader)->buildObjsScale, Vec4{float(W), float(H), 0, 0});
    }
    const bool inPass = begun && BeginMinimapPass(shader, kPassMarkers);
    using D3D9::RenderState;
    rd->SetRenderState(RenderState::AlphaBlendEnable, 1);
    // The colour result is source * (1 - destination alpha) + destination * destination alpha. A
    // cleared pixel, alpha 0, takes the marker's colour whole; one already at alpha 1 keeps what
    // it has, so later markers fill only what earlier ones left open. The alpha itself is the
    // larger of the two.
    rd->SetRenderState(RenderState::SrcBlend, kBlendInvDestAlpha);
    rd->SetRenderState(RenderState::DestBlend, kBlendDestAlpha);
    rd->SetRenderState(RenderState::SeparateAlphaBlendEnable, 1);
    rd->SetRenderState(RenderState::BlendOpAlpha, kBlendOpMax);
    rd->SetRenderState(RenderState::SrcBlendAlpha, kBlendSrcAlpha);
    rd->SetRenderState(RenderState::DestBlendAlpha, kBlendDestAlpha);
    (void)device->SetScissorRect(MinimapScissor(dirty, m_side, W, H));  // refused only without a device
    // Has to be on before the clear, which obeys the scissor. Otherwise the whole texture would be
    // wiped while only the markers around the dirty part are drawn again.
    rd->SetRenderState(RenderState::ScissorTestEnable, 1);
    (void)device->Clear(0, nullptr, D3D9::ClearFlag::Target, 0, 1.0f, 0);  // the scissored part, transparent black
    // A whole redraw (after a start or a device reset) is logged with its marker count: the one
    // sign, without a display, that the minimap gathers and draws the world's objects.
    bool whole = false;
    size_t drawn = 0;
    {
        // Held through the loop because CollectMarkers replaces the vector from the logic thread.
        QAR::ScopedLock lock(UILLock());
        whole = m_wholeRedraw;
        m_wholeRedraw = false;
        drawn = m_markers.size();
        for (const MinimapMarker& m : m_markers) {
            const float x = float(m.x), y = float(m.y), s = float(m.halfSize);
            ImBegin(ImAttr::Color | ImAttr::TexCoord, ImSpace::OwnShader, ImKind::TriangleList);
            ImColor(m.colour);
            // Two triangles of a square around the marker, each corner as x, y, u, v: centre 100
            // with half size 10 spans 90 to 110.
            const float corners[6][4] = {{x - s, y - s, 0, 0}, {x + s, y - s, 1, 0}, {x + s, y + s, 1, 1},
                                         {x + s, y + s, 1, 1}, {x - s, y + s, 0, 1}, {x - s, y - s, 0, 0}};
            for (const auto& c : corners) {
                ImTexCoord(c[2], c[3]);
                ImVertex(c[0], c[1], 0);
            }
            ImEnd();
        }
        m_markers.clear();
    }
    if (inPass) shader->EndPass();
    if (begun) shader->EndShader();
    rd->ResolveRenderTarget(m_target, 1);
    rd->SelectRenderTarget(previous, true);
    // From here the states, the earlier target and the saved matrix are put back, because the
    // frame's later draws run on the same device.
    rd->SetRenderState(RenderState::ZEnable, 1);
    rd->SetRenderState(RenderState::ScissorTestEnable, 0);
    rd->SetRenderState(RenderState::AlphaBlendEnable, 0);
    rd->SetRenderState(RenderState::SeparateAlphaBlendEnable, 0);
    rd->SetRenderState(RenderState::BlendOpAlpha, kBlendOpAdd);
    rd->SetRenderState(RenderState::SrcBlend, kBlendSrcAlpha);
    rd->SetRenderState(RenderState::DestBlend, kBlendInvSrcAlpha);
    if (params) params->SetMatrix(ShaderMatrix::ViewProjection, savedViewProjection);
    rd->EndScene();
    if (whole && QAR::Cat::ZQ.IsEnabled())
        QAR::DebugPrintf("Minimap: markers collected, object texture redrawn whole with %zu markers\n", drawn);
    QAR::ScopedLock lock(UILLock());
    m_dirty = EmptyBox();
}

void Minimap::SetView(const QAR::Box& clip, const QAR::Box& rect, float angle, int32_t maskTexture) {
    m_clip = clip;
    m_rect = rect;
    m_angle = angle;
    m_mask = maskTexture;
}

// Both draws read the view stored first, and the overlays must follow the terrain picture they lie
// on.
void Minimap::Draw(const UILDrawCommand& command) {
    SetView(command.clip, command.rect, command.angle, command.maskTexture);
    RenderTerrain();
    RenderOverlays();
}

bool Minimap::BeginScreenDraw() {
    const MinimapEngine& engine = InstalledMinimapEngine();
    RenderDevice* rd = RenderDevice::Get();
    // The callers rely on these tests: they dereference the main view and the shader data without
    // checking again.
    if (m_rect.IsEmpty() || !engine.hasTerrain || !engine.hasTerrain() || !engine.mainView || !engine.mainView() ||
        !rd || !rd->GetDevice() || !EnsureShader())
        return false;
    D3D9::IDevice* device = rd->GetDevice();
    (void)device->SetScissorRect(D3D9::Rect{m_clip.min.x, m_clip.min.y, m_clip.max.x, m_clip.max.y});  // likewise
    rd->SetRenderState(D3D9::RenderState::ScissorTestEnable, 1);
    if (ShaderParams* params = GetCurrentShaderParams()) params->SetMatrix(ShaderMatrix::ViewProjection, D3D9::MatrixIdentity());
    if (m_declaration) (void)device->SetVertexDeclaration(m_declaration);  // likewise
    Shader* shader = m_shader.Get();
    if (!shader->BeginShader()) return false;
    MiShaderData& data = *DataOf(shader);
    // Stays 1 when the target's size is unknown or 0, so the divisions below remain defined.
    uint32_t w = 1, h = 1;
    if (!rd->GetRenderTargetSize(rd->GetCurrentRenderTarget(), w, h) || !w || !h) w = h = 1;
    const float a = m_angle * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
    // Clip space is 2 wide, so a 256 pixel rectangle on a 1024 pixel target scales by 0.5. The
    // vertical factor is negative because pixels count downwards and clip space upwards.
    const float sx = float(std::max(m_rect.max.x - m_rect.min.x, 0)) * 2.0f / float(w);
    const float sy = float(std::max(m_rect.max.y - m_rect.min.y, 0)) * -2.0f / float(h);
    const float ax = float(m_rect.min.x), ay = float(m_rect.min.y);
    SetVec(shader, data.scaleRot, Vec4{sx, sy, c, s});
    // The terms with c and s keep the rectangle's centre in place while it turns; at angle 0 they
    // vanish. The rest is the corner in clip space: x = 256 on 1024 pixels gives -0.5. The first
    // pair is shifted by half a pixel, to match Direct3D 9 pixel centres, and the second pair is
    // not.
    SetVec(shader, data.trans, Vec4{(1 - c - s) * sx * 0.5f + ((ax - 0.5f) * 2.0f / float(w) - 1.0f),
                                    (s + 1 - c) * sy * 0.5f + (1.0f - (ay - 0.5f) * 2.0f / float(h)),
                                    (1 - c - s) * sx * 0.5f + (ax * 2.0f / float(w) - 1.0f),
                                    (s + 1 - c) * sy * 0.5f + (1.0f - ay * 2.0f / float(h))});
    if (m_mask < 0) {
        SetVec(shader, data.maskMap, Vec4{0, 0, 0, 0});
    } else {
        const float cw = float(std::max(m_clip.max.x - m_clip.min.x, 0)), ch = float(std::max(m_clip.max.y - m_clip.min.y, 0));
        const auto ratio = [](float v, float d) { return d > 0 ? v / d : 0.0f; };
        // Position and size of the rectangle as shares of the clip: a clip from 100 to 300 with a
        // rectangle from 150 to 250 gives 0.25 and 0.5. A clip without extent gives 0 and no
        // division.
        SetVec(shader, data.maskMap,
               Vec4{ratio(float(m_rect.min.x - m_clip.min.x), cw), ratio(float(m_rect.min.y - m_clip.min.y), ch),
                    ratio(float(std::max(m_rect.max.x - m_rect.min.x, 0)), cw),
                    ratio(float(std::max(m_rect.max.y - m_rect.min.y, 0)), ch)});
        if (TextureManager* manager = TextureManager::Get()) shader->SetTexture(manager->GetTexture(m_mask), data.mask);
    }
    return true;
}

void Minimap::EndScreenDraw() {
    if (m_shader) m_shader->EndShader();
    if (RenderDevice* rd = RenderDevice::Get()) rd->SetRenderState(D3D9::RenderState::ScissorTestEnable, 0);
}

void Minimap::DrawQuad() {
    // A unit square whose texture coordinates equal its positions; scale_rot and trans carry the
    // place on screen, so one constant strip serves all the full pictures.
    static const MinimapVertex kQuad[4] = {{0, 0, 0, 0xFFFFFFFF, 0, 0}, {1, 0, 0, 0xFFFFFFFF, 1, 0},
                                           {0, 1, 0, 0xFFFFFFFF, 0, 1}, {1, 1, 0, 0xFFFFFFFF, 1, 1}};
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !rd->GetDevice()) return;
    (void)rd->GetDevice()->DrawPrimitiveUP(D3D9::PrimitiveType::TriangleStrip, 2, kQuad, sizeof(MinimapVertex));  // a lost frame draws nothing
}

void Minimap::RenderTerrain() {
    if (!BeginScreenDraw()) return;
    Shader* shader = m_shader.Get();
    MiShaderData& data = *DataOf(shader);
    const MinimapEngine& engine = InstalledMinimapEngine();
    SetVec(shader, data.skyCol, ColourVector(uint32_t(Vars::zq_MinimapSkyColor.Get())));
    SetVec(shader, data.sunCol, ColourVector(uint32_t(Vars::zq_MinimapSunColor.Get())));
    if (ShaderParams* params = engine.mainView()->params.get()) {
        SetVec(shader, data.heightFog, params->GetVector(ShaderVector::HeightFog));
        const Vec4 sun = params->GetVector(ShaderVector::SunDirWorld);
        // The effect receives the scene's sun vector reversed.
        SetVec(shader, data.sunDir, Vec4{-sun.x, -sun.y, -sun.z, -sun.w});
    }
    D3D9::IBaseTexture* fallback = engine.fallback ? engine.fallback() : nullptr;
    D3D9::IBaseTexture* normals = engine.terrainNormals ? engine.terrainNormals() : nullptr;
    D3D9::IBaseTexture* picture = engine.terrainMinimap ? engine.terrainMinimap() : nullptr;
    shader->SetTexture(normals ? normals : fallback, data.normalMap);
    shader->SetTexture(picture ? picture : fallback, data.terrain);
    const bool inPass = BeginMinimapPass(shader, kPassTerrain);
    DrawQuad();
    if (inPass) shader->EndPass();
    EndScreenDraw();
}

void Minimap::RenderOverlays() {
    if (!BeginScreenDraw()) return;
    Shader* shader = m_shader.Get();
    MiShaderData& data = *DataOf(shader);
    RenderDevice* rd = RenderDevice::Get();
    // The influence overlay first, while the terrain shows one and both its textures exist.
    D3D9::IBaseTexture* influence = nullptr;
    D3D9::IBaseTexture* palette = nullptr;
    float scale = 0;
    const MinimapEngine& engine = InstalledMinimapEngine();
    // The setting is tested first, so the engine is not asked for its overlay while the grid is
    // switched off.
    if (Vars::zq_ShowInfluenceGrid.Get() && engine.influenceMap && engine.influenceMap(influence, palette, scale) &&
        influence && palette) {
        shader->SetTexture(influence, data.infMap);
        shader->SetTexture(palette, data.infPalette);
        if (data.infScale) (void)ZQ_CHECK(shader->GetEffect()->SetFloat(data.infScale, scale));
        const bool influencePass = BeginMinimapPass(shader, kPassInfluence);
        DrawQuad();
        if (influencePass) shader->EndPass();
    }
    shader->SetTexture(rd->GetRenderTargetTexture(m_target), data.objects);
    const bool inPass = BeginMinimapPass(shader, kPassObjects);
    DrawQuad();
    if (inPass) shader->EndPass();
    if (Vars::zq_RenderMinimapCameraFrustum.Get()) {
        const SceneView& view = *InstalledMinimapEngine().mainView();
        D3D9::Plane planes[4];
        PlaneSet frustum;
        view.view.BuildFrustum(frustum);
        // Skips the first plane of the set and takes the four lateral ones, in the order the
        // corner pairs of MinimapFrustumVertices expect.
        for (int i = 0; i < 4; ++i) planes[i] = frustum.planes[1 + i];
        QAR::Box terrain;
        IMinimapWorld* world = GetMinimapWorld();
        int32_t ground = 0;
        // The height is sampled in units, so the eye's metres are multiplied by 100 here and the
        // result by 0.01 below.
        if (IGroundHeights* heights = GetGroundHeights())
            (void)heights->SampleParticleHeight(ParticleHeight::Terrain, int32_t(view.cameraPos[0] * 100.0f),
                                                int32_t(view.cameraPos[1] * 100.0f), ground);  // none: 0
        MinimapVertex vertices[12];
        if (world && world->GetTerrainBox(terrain) &&
            MinimapFrustumVertices(planes, float(ground) * 0.01f, float(terrain.max.x - terrain.min.x), view.view.zFar,
                                   vertices)) {
            const bool frustumPass = BeginMinimapPass(shader, kPassFrustum);
            MinimapVertex triangles[42];
            // The indices are expanded to a plain list, since DrawPrimitiveUP takes none: 42
            // vertices for 14 triangles.
            for (int i = 0; i < 42; ++i) triangles[i] = vertices[kMinimapFrustumIndices[i]];
            (void)rd->GetDevice()->DrawPrimitiveUP(D3D9::PrimitiveType::TriangleList, 14, triangles,
                                                   sizeof(MinimapVertex));  // a lost frame draws nothing
            if (frustumPass) shader->EndPass();
        }
    }
    EndScreenDraw();
}

}  // namespace ZQ
