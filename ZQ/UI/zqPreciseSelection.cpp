#include "ZQ/UI/zqPreciseSelection.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "QAR/crTerminal.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reMaths.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reRenderTargets.h"
#include "ZQ/Device/reView.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reShaderCache.h"

namespace ZQ {

const char kPreciseSelectionShaderFile[] = "shaders/ZQ/preciseselection.fx";

namespace {

using D3D9::RenderState;
using D3D9::Vec3;

constexpr uint32_t kCmpEqual = 3, kCmpAlways = 8, kStencilKeep = 1;
// One point of four floats: clip x and y, the value written, 0.
constexpr D3D9::VertexElement kPointDeclaration[] = {
    {0, 0, D3D9::DeclType::Float4, 0, D3D9::DeclUsage::Position, 0},
    D3D9::kDeclEnd,
};

bool TerminalCursor(PreciseCursor& out) {
    QAR::GetCursorClientPos(out.x, out.y);
    out.width = QAR::Terminal::GetScreenWidth();
    out.height = QAR::Terminal::GetScreenHeight();
    QAR::GetCursorPosNormalized(out.nx, out.ny);
    return true;
}

std::atomic<PreciseCursorSource> g_cursorSource{&TerminalCursor};

bool ReadCursor(PreciseCursor& out) { return g_cursorSource.load()(out); }


// The device thread's hooks around a reset: the 1 x 1 target lives in the default pool.
void LostTarget() { GetPreciseSelection().ReleaseTarget(); }
bool ResetTarget() { return GetPreciseSelection().RecreateTarget(); }

D3D9::IDevice* SelectionDevice() {
    RenderDevice* rd = RenderDevice::Get();
    return rd ? rd->GetDevice() : nullptr;
}

}  // namespace

void SetPreciseCursorSource(PreciseCursorSource source) { g_cursorSource.store(source ? source : &TerminalCursor); }

void PreciseCursorRay(const View& view, const PreciseCursor& cursor, Vec3& origin, Vec3& direction) {
    const Transform& t = view.placement;
    origin = t.position;
    const int32_t halfW = cursor.width / 2, halfH = cursor.height / 2;
    const float nx = halfW ? float(cursor.x - halfW) / float(halfW) : 0.0f;
    const float ny = halfH ? float(cursor.y - halfH) / float(halfH) : 0.0f;
    const Vec3 forward = D3D9::Vec3Normalize(t.rows[2]);
    Vec3 d = Add(forward, Scale(t.rows[0], std::tan(view.fovX * 0.5f) * nx));
    d = Add(d, Scale(t.rows[1], -std::tan(view.fovY * 0.5f) * ny));
    direction = D3D9::Vec3Normalize(d);
    if (!(Dot(direction, direction) > 0)) direction = Vec3{0, 0, 1};
}

bool PreciseRayMeetsSphere(const Vec3& origin, const Vec3& direction, const float sphere[4]) {
    const Vec3 c{sphere[0], sphere[1], sphere[2]};
    const float r = sphere[3];
    const Vec3 toCentre{c.x - origin.x, c.y - origin.y, c.z - origin.z};
    const float o = Dot(toCentre, direction);
    if (o < -r) return false;
    const Vec3 p = Add(origin, Scale(direction, o));
    const Vec3 off{p.x - c.x, p.y - c.y, p.z - c.z};
    return r * r >= Dot(off, off);
}

PreciseSelection& GetPreciseSelection() {
    static PreciseSelection* selection = new PreciseSelection;  // read by every thread to the end
    return *selection;
}

void PreciseSelection::Reset() {
    for (Half& h : m_halves) {
        for (auto& entry : h.table) entry.store(nullptr);
        h.count.store(0);
        h.readBack.store(0);
    }
    m_current.store(0);
    m_newFrame.store(true);
    m_filter.store(0);
    m_lastTarget = -1;
}

void PreciseSelection::Init() {
    D3D9::IDevice* device = SelectionDevice();
    if (!device) return;
    if (IShaderCache* shaders = GetEngineShaderCache())
        (void)shaders->GetShaderDefault(m_shader, QAR::StrID(kPreciseSelectionShaderFile));  // a missing effect draws nothing
    if (!RecreateTarget()) return;
    if (D3D9::Failed(ZQ_CHECK(device->CreateOffscreenPlainSurface(1, 1, D3D9::Format::A8R8G8B8, D3D9::Pool::SystemMem,
                                                                  m_surface))))
        m_surface = nullptr;
    if (D3D9::Failed(ZQ_CHECK(device->CreateVertexDeclaration(kPointDeclaration, m_declaration)))) m_declaration = nullptr;
    RegisterLostCallback(&LostTarget);
    RegisterResetCallback(&ResetTarget);
}

bool PreciseSelection::RecreateTarget() {
    D3D9::IDevice* device = SelectionDevice();
    if (!device || m_target) return m_target != nullptr;
    if (D3D9::Failed(ZQ_CHECK(device->CreateRenderTarget(1, 1, D3D9::Format::A8R8G8B8, D3D9::MultisampleType::None, 0,
                                                         false, m_target)))) {
        m_target = nullptr;
        return false;
    }
    return true;
}

void PreciseSelection::ReleaseTarget() {
    if (m_target) (void)m_target->Release();  // the last reference
    m_target = nullptr;
}

void PreciseSelection::Release() {
    UnregisterLostCallback(&LostTarget);
    UnregisterResetCallback(&ResetTarget);
    ReleaseTarget();
    if (m_surface) (void)m_surface->Release();  // the last reference
    m_surface = nullptr;
    if (m_declaration) (void)m_declaration->Release();  // the last reference
    m_declaration = nullptr;
    m_shader = nullptr;
    m_lastTarget = -1;
}

void PreciseSelection::Assign(std::atomic<uint8_t>& id, VYK::GameObject* object, const float sphere[4],
                              const View& view) {
    if (!Vars::zq_EnablePreciseSelection.Get()) return;
    Half& b = m_halves[(m_current.load() + 1) & 1];
    if (m_newFrame.exchange(false)) {
        PreciseCursor cursor;
        if (!ReadCursor(cursor)) cursor = PreciseCursor{};
        PreciseCursorRay(view, cursor, m_origin, m_direction);
        b.count.store(0);
    }
    const uint8_t current = id.load(std::memory_order_relaxed);
    const int32_t count = b.count.load();
    const int32_t entry = int32_t(current / 2) - 1;
    if (current != kNotUnderCursor && entry >= 0 && entry < count && b.table[entry].load() == object) return;
    if (count >= kTableSize) {
        id.store(0, std::memory_order_relaxed);
    } else if (PreciseRayMeetsSphere(m_origin, m_direction, sphere)) {
        b.table[count].store(object);
        b.count.store(count + 1);
        id.store(uint8_t(count * 2 + 2), std::memory_order_relaxed);
    } else {
        id.store(kNotUnderCursor, std::memory_order_relaxed);
    }
}

void PreciseSelection::Flip() {
    m_current.store((m_current.load() + 1) & 1);
    m_newFrame.store(true);
}

VYK::GameObject* PreciseSelection::GetObject() const {
    if (!Vars::zq_EnablePreciseSelection.Get()) return nullptr;
    const Half& h = m_halves[m_current.load() & 1];
    const uint32_t b = h.readBack.load();
    const uint32_t i = b / 2 - 1;
    if (b <= 1 || i >= uint32_t(h.count.load())) return nullptr;
    return h.table[i].load();
}

void PreciseSelection::Pass() {
    if (!m_surface || !Vars::zq_EnablePreciseSelection.Get()) return;
    RenderDevice* rd = RenderDevice::Get();
    D3D9::IDevice* device = rd ? rd->GetDevice() : nullptr;
    if (!device) return;
    const int32_t index = rd->GetCurrentRenderTarget();
    if (index != m_lastTarget) {
        rd->SelectRenderTarget(index, false);
        m_lastTarget = index;
    }
    uint32_t W = 0, H = 0;
    if (!rd->GetRenderTargetSize(index, W, H)) return;
    PreciseCursor cursor;
    if (!ReadCursor(cursor)) return;
    // The terminal's normalised position is -1 at the first pixel and +1 one past the last, so the
    // cursor's own pixel is W x (n + 1) / 2; scaling by W - 1 would read the pixel up and to the
    // left of it, which misses a worker a few pixels wide.
    const int32_t px = int32_t(float(W) * (cursor.nx + 1.0f) * 0.5f);
    const int32_t py = int32_t(float(H) * (cursor.ny + 1.0f) * 0.5f);
    if (px < 0 || py < 0 || int64_t(px) + 1 >= int64_t(W) || int64_t(py) + 1 >= int64_t(H)) return;

    const D3D9::Rect pixel{px, py, px + 1, py + 1};
    (void)device->SetScissorRect(pixel);  // refused only without a device
    rd->SetRenderState(RenderState::SeparateAlphaBlendEnable, 0);
    // The values written are small alphas, and the first is 0: a translucent queue may have left
    // its alpha test on, which would drop them all.
    rd->SetRenderState(RenderState::AlphaTestEnable, 0);
    rd->SetRenderState(RenderState::ScissorTestEnable, 1);
    rd->SetRenderState(RenderState::PointScaleEnable, 0);
    rd->SetRenderState(RenderState::PointSpriteEnable, 0);
    const float pointSize = 3.0f;
    rd->SetRenderState(RenderState::PointSize, std::bit_cast<uint32_t>(pointSize));
    if (m_declaration) (void)device->SetVertexDeclaration(m_declaration);  // refused only without a device
    Shader* shader = m_shader.Get();
    const bool begun = shader && shader->BeginShader();
    if (begun) shader->BeginPass(0);

    float point[4] = {float(px) * 2.0f / float(W) - 1.0f, 1.0f - float(py) * 2.0f / float(H), 0.0f, 0.0f};
    // The pixel is cleared first; then each stencil bit present there adds its weight. The stencil
    // is only read: the scene's last queue may have left its draws replacing it.
    rd->SetRenderState(RenderState::StencilEnable, 1);
    rd->SetRenderState(RenderState::StencilFail, kStencilKeep);
    rd->SetRenderState(RenderState::StencilZFail, kStencilKeep);
    rd->SetRenderState(RenderState::StencilPass, kStencilKeep);
    rd->SetRenderState(RenderState::StencilRef, 0xFF);
    rd->SetRenderState(RenderState::StencilFunc, kCmpAlways);
    rd->SetRenderState(RenderState::AlphaBlendEnable, 0);
    (void)device->DrawPrimitiveUP(D3D9::PrimitiveType::PointList, 1, point, sizeof point);  // a lost frame reads 0
    rd->SetRenderState(RenderState::StencilFunc, kCmpEqual);
    rd->SetRenderState(RenderState::AlphaBlendEnable, 1);
    for (uint32_t m = 2; m <= 128; m <<= 1) {
        rd->SetRenderState(RenderState::StencilMask, m);
        point[2] = float(m) * 0.003921569f;
        (void)device->DrawPrimitiveUP(D3D9::PrimitiveType::PointList, 1, point, sizeof point);  // likewise
    }
    if (begun) {
        shader->EndPass();
        shader->EndShader();
    }
    rd->SetRenderState(RenderState::ScissorTestEnable, 0);
    rd->SetRenderState(RenderState::ColorWriteEnable, 0xF);
    // The scene's draws after this one expect the stencil as the queue leaves it.
    rd->SetRenderState(RenderState::StencilMask, 0xFFFFFFFFu);
    rd->SetRenderState(RenderState::StencilFunc, kCmpAlways);
    rd->SetRenderState(RenderState::StencilEnable, 0);
    rd->SetRenderState(RenderState::AlphaBlendEnable, 0);
    ReadPixel(*rd, index, pixel);
}

void PreciseSelection::ReadPixel(RenderDevice& rd, int32_t target, const D3D9::Rect& pixel) {
    D3D9::IDevice* device = rd.GetDevice();
    RenderTarget* rt = rd.GetRenderTarget(target);
    if (!device || !rt || !m_target) return;
    D3D9::ISurface* scene = rt->TakeColourSurface();
    if (!scene) return;
    D3D9::LockedRect locked;
    // The read-back is synchronous: the device thread waits for the card.
    if (D3D9::Succeeded(ZQ_CHECK(device->StretchRect(scene, &pixel, m_target, nullptr, D3D9::TextureFilter::None))) &&
        D3D9::Succeeded(ZQ_CHECK(device->GetRenderTargetData(m_target, m_surface))) &&
        D3D9::Succeeded(ZQ_CHECK(m_surface->LockRect(locked, nullptr, D3D9::LockFlag::ReadOnly)))) {
        const uint8_t* bytes = static_cast<const uint8_t*>(locked.bits);
        m_halves[m_current.load() & 1].readBack.store(bytes[3]);
        (void)m_surface->UnlockRect();  // a locked surface always unlocks
    }
    (void)scene->Release();  // the reference TakeColourSurface gave
}

}  // namespace ZQ
