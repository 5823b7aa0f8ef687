/*
 * Keeps one minimap render target for the whole process and one normal texture per terrain, and
 * passes a terrain's change steps along a chain of parts. The target's index is file state shared
 * by every TerrainDeviceParts. A step goes to the baked terrain when one is set, and most steps
 * then also go to the next parts. Normal texels are not uploaded at creation: they reach the
 * texture rectangle by rectangle as changes are reported.
 */
#include "ZQ/Terrain/trTerrainDevice.h"

#include <algorithm>
#include <cstring>

#include "Platform/D3D9/d3dDevice.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Terrain/trTerrainBaked.h"

namespace ZQ {

const char kTerrainMinimapTargetName[] = "terrain_minimap";

namespace {

constexpr uint32_t kMinimapTargetSide = 256;
// -1 means no target. The other functions test for >= 0 before they use the index, so a release or
// a failed creation needs no separate flag.
int32_t g_minimapTarget = -1;

}  // namespace

void InitTerrainMinimapTarget() {
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !rd->GetDevice() || g_minimapTarget >= 0) return;
    RenderTargetDesc desc;
    desc.width = desc.height = kMinimapTargetSide;
    desc.colourKind = TargetKind::Texture;
    desc.depthKind = TargetKind::Surface;
    desc.colourFormat = D3D9::Format::R5G6B5;
    desc.depthFormat = D3D9::Format::D16;
    desc.name = QAR::StrID(kTerrainMinimapTargetName);
    g_minimapTarget = rd->CreateRenderTarget(desc);  // -1 on failure: the next change pass asks again
}

void ReleaseTerrainMinimapTarget() {
    if (RenderDevice* rd = RenderDevice::Get(); rd && g_minimapTarget >= 0) rd->ReleaseRenderTarget(g_minimapTarget);
    g_minimapTarget = -1;
}

int32_t GetTerrainMinimapTarget() { return g_minimapTarget; }

D3D9::IBaseTexture* GetTerrainMinimapTexture() {
    RenderDevice* rd = RenderDevice::Get();
    return rd && g_minimapTarget >= 0 ? rd->GetRenderTargetTexture(g_minimapTarget) : nullptr;
}

TerrainDeviceParts::~TerrainDeviceParts() {
    if (m_normals) (void)m_normals->Release();  // the last reference
}

// The levels are kept by pointer, even when no texture is made, so they must outlive these parts.
// A second call switches the levels but keeps the existing texture. The managed pool lets Direct3D
// restore the texels after a device loss, so nothing here uploads them again.
void TerrainDeviceParts::CreateNormalTexture(const NormalTextureLevels& levels) {
    RenderDevice* rd = RenderDevice::Get();
    m_levels = &levels;
    if (!rd || !rd->GetDevice() || levels.levels.empty() || m_normals) return;
    if (D3D9::Failed(ZQ_CHECK(rd->GetDevice()->CreateTexture(uint32_t(levels.width), uint32_t(levels.height),
                                                             uint32_t(levels.levels.size()), 0, D3D9::Format::A1R5G5B5,
                                                             D3D9::Pool::Managed, m_normals))))
        m_normals = nullptr;
}

bool TerrainDeviceParts::MinimapTargetNeedsRefresh() {
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !rd->GetDevice()) return m_next && m_next->MinimapTargetNeedsRefresh();
    // With a device, the answer comes from the target alone and the next parts are not asked. The
    // contents are marked valid before anything is drawn, so a caller that gets true must repaint:
    // the next call may answer false.
    if (g_minimapTarget >= 0 && rd->HasValidRenderTargetContent(g_minimapTarget)) return false;
    if (g_minimapTarget >= 0) rd->MarkRenderTargetContentValid(g_minimapTarget);
    return true;
}

bool TerrainDeviceParts::BakedTargetNeedsRefresh() {
    // The baked terrain answers alone when it is set, unlike the baking below, which reaches both.
    if (m_baked) return m_baked->BakedTargetNeedsRefresh();
    return m_next && m_next->BakedTargetNeedsRefresh();
}

void TerrainDeviceParts::BakeTerrain(const QAR::Box& box) {
    if (m_baked) m_baked->BakeTerrain(box);
    if (m_next) m_next->BakeTerrain(box);
}

void TerrainDeviceParts::RefreshTypeTextures() {
    if (m_baked) m_baked->RefreshTypeTextures();
    if (m_next) m_next->RefreshTypeTextures();
}

void TerrainDeviceParts::UpdateMinimap(const QAR::Box& box) {
    RenderDevice* rd = RenderDevice::Get();
    if (m_baked && g_minimapTarget >= 0) {
        m_baked->DrawMinimap(box, g_minimapTarget);
    } else if (rd && rd->GetDevice() && g_minimapTarget >= 0) {
        // The change pass runs before the frame opens its own scene.
        const int32_t previous = rd->GetCurrentRenderTarget();
        // The target is selected before the scene opens and resolved after it closes; the earlier
        // target is then put back so that later drawing does not land in the minimap.
        rd->SelectRenderTarget(g_minimapTarget, false);
        rd->BeginScene();
        (void)rd->GetDevice()->Clear(0, nullptr, D3D9::ClearFlag::Target | D3D9::ClearFlag::ZBuffer, 0, 1.0f,
                                     0);  // refused only without a device
        rd->EndScene();
        rd->ResolveRenderTarget(g_minimapTarget, 3);
        rd->SelectRenderTarget(previous, true);
    }
    if (m_next) m_next->UpdateMinimap(box);
}

void TerrainDeviceParts::NormalTextureChanged(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (m_next) m_next->NormalTextureChanged(x0, y0, x1, y1);
    if (!m_normals || !m_levels) return;
    for (size_t L = 0; L < m_levels->levels.size(); ++L) {
        const int32_t w = m_levels->width >> L, h = m_levels->height >> L;
        // Rounds the far edge up, so a texel that is only partly covered is uploaded too. For x
        // from 5 to 9 at level 2, step is 3: 5 >> 2 = 1 and (9 + 3) >> 2 = 3, so texels 1 and 2
        // are copied.
        const int32_t step = (1 << L) - 1;
        const int32_t lx0 = std::clamp(x0 >> L, 0, w), ly0 = std::clamp(y0 >> L, 0, h);
        const int32_t lx1 = std::clamp((x1 + step) >> L, 0, w), ly1 = std::clamp((y1 + step) >> L, 0, h);
        if (lx0 >= lx1 || ly0 >= ly1) continue;
        const D3D9::Rect rect{lx0, ly0, lx1, ly1};
        D3D9::LockedRect locked;
        if (D3D9::Failed(ZQ_CHECK(m_normals->LockRect(uint32_t(L), locked, &rect, 0)))) continue;
        const std::vector<uint16_t>& texels = m_levels->levels[L];
        // The lock returns the address of the rectangle's corner, so destination rows count from
        // ly0 and advance by the pitch, while source rows count from the level's top and are w
        // texels of two bytes.
        for (int32_t y = ly0; y < ly1; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.bits) + size_t(y - ly0) * size_t(locked.pitch),
                        texels.data() + size_t(y) * size_t(w) + size_t(lx0), size_t(lx1 - lx0) * 2);
        (void)m_normals->UnlockRect(uint32_t(L));  // a locked level always unlocks
    }
}

}  // namespace ZQ
