/*
 * Keeps data derived from the terrain source in step with its edits: a water level per patch, a
 * mip chain of packed normals, and the quad tree. The constructor sizes these and computes the
 * water levels, but leaves the normals zeroed until ApplyChanges runs. ApplyChanges collects the
 * source's dirty boxes, merges them with throttled whole-map refreshes, then updates the derived
 * data and tells the parts object what to redraw. The two refresh stamps are process-wide, so
 * several terrains hold each other back. The reflection search reads the patch water levels, and
 * the TGA export reads the finest normal level.
 */
#include "ZQ/Terrain/trTerrain.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "QAR/crTGA.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Terrain/trOcclusion.h"
#include "ZQ/Terrain/trTerrainGeometry.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace ZQ {

namespace {

// Map units per height sample, per water sample and per patch: a patch spans 16 height samples or
// 4 water steps a side.
constexpr int32_t kSampleUnits = 200;
constexpr int32_t kWaterUnits = 800;
constexpr int32_t kPatchUnits = 3200;
constexpr int64_t kFullRefreshGapMs = 1000;
constexpr int64_t kOtherRefreshGapMs = 500;

// The last full refreshes (real time, ms); shared by every terrain of the process.
std::atomic<int64_t> g_lastMinimapRefresh{0};
std::atomic<int64_t> g_lastBakeRefresh{0};

// Gives 0 for zero and negative input as well as for 1, so callers can shift by the result; 1000
// gives 9.
int32_t FloorLog2(int32_t v) { return v > 0 ? int32_t(std::bit_width(uint32_t(v))) - 1 : 0; }

QAR::Box WholeMap(const ITerrainSource& source) {
    QAR::Box box;
    box.min = QAR::Point{0, 0, QAR::NoZ};
    box.max = QAR::Point{source.GetWidthUnits(), source.GetHeightUnits(), QAR::NoZ};
    return box;
}

// 1 / sqrt(v) by one Newton step on the bit estimate, as the texels were always made.
float FastInverseSqrt(float v) {
    // The estimate needs a positive, normal float; the caller here passes a sum that is at least
    // 1.
    const uint32_t bits = 0x5F375A86u - (std::bit_cast<uint32_t>(v) >> 1);
    const float y = std::bit_cast<float>(bits);
    return y * (1.5f - 0.5f * v * y * y);
}

// Bit 15 is the dry flag, then five bits each for x, y and z. The clamp matters at full tilt: 16 +
// 15.5 = 31.5 may not spill into the neighbouring field.
uint16_t PackNormal(int32_t x, int32_t y, int32_t z, bool dry) {
    const auto c = [](int32_t v) { return uint32_t(std::clamp(v, 0, 31)); };
    return uint16_t((dry ? 0x8000u : 0u) | (c(x) << 10) | (c(y) << 5) | c(z));
}

}  // namespace

// Sums the four children as vectors around the centre value 16 and rescales the sum to length
// 15.5, so coarse levels keep unit-like normals instead of shortened averages. Four upright texels
// (16, 16, 31) sum to (0, 0, 60) and give (16, 16, 31) again. The parent is dry when at least two
// children are.
uint16_t CombineNormalTexels(const uint16_t children[4]) {
    int32_t X = 0, Y = 0, Z = 0, dry = 0;
    for (int32_t k = 0; k < 4; ++k) {
        const uint16_t t = children[k];
        X += int32_t((t >> 10) & 31) - 16;
        Y += int32_t((t >> 5) & 31) - 16;
        Z += int32_t(t & 31) - 16;
        dry += (t >> 15) & 1;
    }
    const float len = std::sqrt(float(X * X + Y * Y + Z * Z));
    // Children that cancel out give the upright normal rather than 0 / 0.
    if (!(len > 0)) return PackNormal(16, 16, 31, dry >= 2);
    return PackNormal(int32_t(16.0f + 15.5f * float(X) / len), int32_t(16.0f + 15.5f * float(Y) / len),
                      int32_t(16.0f + 15.5f * float(Z) / len), dry >= 2);
}

// Stops the chain while the shorter side is still 32 texels, if it starts that long: 1024 x 512
// gives min(10, 9) - 4 = 5 levels, the last 64 x 32.
int32_t NormalTextureLevelCount(int32_t w, int32_t h) {
    // 17 x 17 samples make a 16 x 16 texture: min(4, 4) - 4 = 0 would read as a full chain left
    // unfilled, so there is always level 0.
    return std::max(1, std::min(FloorLog2(w), FloorLog2(h)) - 4);
}

// For type 1 the duration is the time of one frame in a loop of three; for other types it is the
// whole cycle, so 1500 ms with a 1000 ms cycle of 30 frames gives 500 * 30 / 1000 = 15. Negative
// times wrap into range, and a duration of zero or less gives frame 0.
int32_t WaterAnimFrame(int64_t timeMs, int32_t type, int32_t durationMs, int32_t frames) {
    if (durationMs <= 0) return 0;
    if (type == 1) {
        const int64_t f = (timeMs / durationMs) % 3;
        return int32_t(f < 0 ? f + 3 : f);
    }
    if (frames <= 0) return 0;
    int64_t t = timeMs % durationMs;
    if (t < 0) t += durationMs;
    return int32_t(t * frames / durationMs);
}

// Type 1 frames 0, 1, 2 become file numbers 0, 17, 34.
int32_t WaterAnimFrameNumber(int32_t type, int32_t frame) { return type == 1 ? frame * 17 : frame; }

std::string WaterFrameFileName(const std::string& prefix, int32_t number) {
    char digits[16];
    // Pads to at least two digits: 7 becomes "07", while 120 stays whole.
    std::snprintf(digits, sizeof digits, "%02i", number);
    return prefix + digits + ".dds";
}

void Terrain::ResetRefreshThrottles() {
    g_lastMinimapRefresh.store(0);
    g_lastBakeRefresh.store(0);
}

Terrain::Terrain(ITerrainSource& source, ITerrainParts* parts, std::function<int64_t()> now,
                 const RendererFactory& makeRenderer)
    : m_source(source), m_parts(parts ? parts : &m_noParts), m_now(std::move(now)) {
    m_occlusion = std::make_unique<OcclusionProjector>();
    m_quadTree = std::make_unique<TerrainQuadTree>(source);
    // The factory receives the quad tree, so the tree must exist first. The renderer serves as the
    // parts object only if the caller passed none, and that choice must be settled before the
    // first call through m_parts.
    if (makeRenderer) m_renderer = makeRenderer(source, *m_quadTree);
    if (!parts && m_renderer) m_parts = m_renderer.get();
    m_parts->RefreshTypeTextures();
    m_typeTexturesDirty = false;
    // Makes the first ApplyChanges that passes the time gaps compute the normals of the whole map.
    m_minimapDirty = true;

    m_patchColumns = std::max(0, source.GetWidthSamples() / 16);
    m_patchRows = std::max(0, source.GetHeightSamples() / 16);
    m_patchWater.assign(size_t(m_patchColumns) * size_t(m_patchRows), 0);
    UpdatePatchWaterLevels(WholeMap(source));

    const int32_t w = source.GetWidthSamples(), h = source.GetHeightSamples();
    if (w >= 2 && h >= 2) {
        // The largest power of two not above the number of sample intervals: 1025 samples give
        // 1024 texels, 701 give 512. Powers of two let each level halve exactly.
        m_normals.width = 1 << FloorLog2(w - 1);
        m_normals.height = 1 << FloorLog2(h - 1);
        const int32_t count = NormalTextureLevelCount(m_normals.width, m_normals.height);
        m_normals.levels.resize(size_t(count));
        for (int32_t l = 0; l < count; ++l)
            m_normals.levels[size_t(l)].assign(size_t(m_normals.width >> l) * size_t(m_normals.height >> l), 0);
    }
}

Terrain::~Terrain() = default;

// 0 means no water, and is also the answer outside the patch grid.
uint16_t Terrain::GetPatchWaterLevel(int32_t column, int32_t row) const {
    if (column < 0 || row < 0 || column >= m_patchColumns || row >= m_patchRows) return 0;
    return m_patchWater[size_t(row) * size_t(m_patchColumns) + size_t(column)];
}

void Terrain::UpdatePatchWaterLevels(const QAR::Box& box) {
    if (m_patchColumns == 0 || m_patchRows == 0 || box.max.x <= 0 || box.max.y <= 0) return;
    const int32_t px0 = std::max(0, box.min.x / kPatchUnits), py0 = std::max(0, box.min.y / kPatchUnits);
    // The box's far edge is exclusive, hence the - 1: a box ending at 3200 touches patch 0 but not
    // patch 1.
    const int32_t px1 = std::min(m_patchColumns - 1, (box.max.x - 1) / kPatchUnits);
    const int32_t py1 = std::min(m_patchRows - 1, (box.max.y - 1) / kPatchUnits);
    for (int32_t py = py0; py <= py1; ++py) {
        for (int32_t px = px0; px <= px1; ++px) {
            // A one-pass majority vote over 5 x 5 points, borders included. A level held by more
            // than half of the wet points wins; without such a level the result depends on scan
            // order. Wet levels 500, 500, 700 take the count to 0, 1, 0 and leave 500. A fully dry
            // patch keeps 0.
            uint32_t candidate = 0;
            int32_t count = 0;
            for (int32_t m = 0; m <= 4; ++m) {
                for (int32_t o = 0; o <= 4; ++o) {
                    const int32_t x = px * kPatchUnits + o * kWaterUnits, y = py * kPatchUnits + m * kWaterUnits;
                    const uint32_t water = m_source.SampleWaterHeight(x, y);
                    if (water <= m_source.SampleVisibleHeight(x, y)) continue;
                    if (water == candidate) ++count;
                    else if (count > 0) --count;
                    else candidate = water;
                }
            }
            m_patchWater[size_t(py) * size_t(m_patchColumns) + size_t(px)] = uint16_t(std::min<uint32_t>(candidate, 65535));
        }
    }
}

void Terrain::UpdateNormalTexture(const QAR::Box& box) {
    const uint16_t* heights = m_source.GetVisibleHeights();
    // Levels exist only if the constructor saw at least 2 x 2 samples, which keeps the divisions
    // by W - 1 and H - 1 below from dividing by zero.
    if (m_normals.levels.empty() || !heights) return;
    const int64_t W = m_source.GetWidthSamples(), H = m_source.GetHeightSamples();
    const int64_t tw = m_normals.width, th = m_normals.height;
    const int64_t sx0 = std::max(0, box.min.x / kSampleUnits), sy0 = std::max(0, box.min.y / kSampleUnits);
    const int64_t sx1 = (int64_t(box.max.x) + 199) / kSampleUnits, sy1 = (int64_t(box.max.y) + 199) / kSampleUnits;
    // Turns the sample range into texels, rounding the start down and the end up so that partly
    // covered texels are redone. With 1025 samples and 1024 texels, units 200 to 600 become
    // samples 1 to 3 and texels 1 to 3, end exclusive.
    int64_t tx0 = std::min(tw, sx0 * tw / (W - 1)), ty0 = std::min(th, sy0 * th / (H - 1));
    int64_t tx1 = std::min(tw, (sx1 * tw + W - 2) / (W - 1)), ty1 = std::min(th, (sy1 * th + H - 2) / (H - 1));
    if (tx0 >= tx1 || ty0 >= ty1) return;

    std::vector<uint16_t>& level0 = m_normals.levels[0];
    for (int64_t tv = ty0; tv < ty1; ++tv) {
        // The sample nearest to the texel, capped at the last but one because the next row is read
        // too; columns do the same.
        const int64_t sy = std::min(H - 2, (tv * (H - 1) + th / 2) / th);
        for (int64_t tu = tx0; tu < tx1; ++tu) {
            const int64_t sx = std::min(W - 2, (tu * (W - 1) + tw / 2) / tw);
            const float h00 = heights[sy * W + sx], h10 = heights[sy * W + sx + 1];
            const float h01 = heights[(sy + 1) * W + sx], h11 = heights[(sy + 1) * W + sx + 1];
            // Flat ground gives (16, 16, 31). A rise of 100 along x on both edges gives gx = 200 *
            // 0.005 = 1, an inverse length near 0.707 and the texel (5, 16, 26), leaning away from
            // the rise.
            const float gx = (h10 + h11 - h00 - h01) * 0.005f, gy = (h01 + h11 - h00 - h10) * 0.005f;
            const float inv = FastInverseSqrt(gx * gx + gy * gy + 1.0f);
            const int32_t x = int32_t(std::floor(16.0f - 15.5f * gx * inv));
            const int32_t y = int32_t(std::floor(16.0f - 15.5f * gy * inv));
            const int32_t z = int32_t(std::floor(16.0f + 15.5f * inv));
            // Ground exactly at the water height counts as wet.
            const bool dry = uint32_t(h00) > m_source.SampleWaterHeight(int32_t(sx) * kSampleUnits, int32_t(sy) * kSampleUnits);
            level0[size_t(tv * tw + tu)] = PackNormal(x, y, z, dry);
        }
    }
    // The device copy follows once every level over the rectangle is up to date.
    const int32_t changed[4] = {int32_t(tx0), int32_t(ty0), int32_t(tx1), int32_t(ty1)};

    for (size_t L = 1; L < m_normals.levels.size(); ++L) {
        // Widens the rectangle to even edges before halving, so a parent with even one changed
        // child is rebuilt: 5 to 8 becomes 4 to 8, then 2 to 4. Each level reads the one just
        // finished, so the order must stay fine to coarse.
        tx0 &= ~int64_t(1), ty0 &= ~int64_t(1);
        tx1 = (tx1 + 1) & ~int64_t(1), ty1 = (ty1 + 1) & ~int64_t(1);
        tx0 /= 2, ty0 /= 2, tx1 /= 2, ty1 /= 2;
        const int64_t fw = tw >> (L - 1), lw = tw >> L, lh = th >> L;
        tx1 = std::min(tx1, lw), ty1 = std::min(ty1, lh);
        const std::vector<uint16_t>& fine = m_normals.levels[L - 1];
        std::vector<uint16_t>& coarse = m_normals.levels[L];
        for (int64_t v = ty0; v < ty1; ++v) {
            for (int64_t u = tx0; u < tx1; ++u) {
                uint16_t children[4];
                // Bit 0 of k picks the column and bit 1 the row.
                for (int64_t k = 0; k < 4; ++k) children[k] = fine[size_t((2 * v + (k >> 1)) * fw + 2 * u + (k & 1))];
                const uint16_t texel = CombineNormalTexels(children);
                coarse[size_t(v * lw + u)] = texel;
            }
        }
    }
    // Passes the level 0 rectangle saved before the loop, since tx0 to ty1 have been narrowed to
    // the coarsest level by now.
    m_parts->NormalTextureChanged(changed[0], changed[1], changed[2], changed[3]);
}

void Terrain::RefreshTypeTexturesIfChanged() {
    if (!m_typeTexturesDirty.load(std::memory_order_acquire)) return;
    m_parts->RefreshTypeTextures();
    m_typeTexturesDirty.store(false, std::memory_order_release);
}

void Terrain::ApplyChanges() {
    // Without a clock the time is 0, so with the stamps at 0 neither timed refresh comes due and
    // only a lost target forces one.
    const int64_t now = m_now ? m_now() : 0;
    QAR::Box minimap, bake, normals;
    const QAR::Box whole = WholeMap(m_source);
    m_appliedHeights = QAR::Box{};

    const bool minimapTargetLost = m_parts->MinimapTargetNeedsRefresh();
    // A whole refresh waits over 1000 ms since the last of its kind and over 500 ms since the
    // other kind; a lost target skips both waits. The normals are redone along with the minimap.
    if ((m_minimapDirty && now - g_lastMinimapRefresh.load() > kFullRefreshGapMs &&
         now - g_lastBakeRefresh.load() > kOtherRefreshGapMs) ||
        minimapTargetLost) {
        minimap = whole;
        normals = whole;
        m_minimapDirty = false;
        g_lastMinimapRefresh.store(now);
    }
    const bool bakedTargetLost = m_parts->BakedTargetNeedsRefresh();
    // When both are dirty, the minimap branch has just stamped the current time, so the timed bake
    // waits for a later call and the two heavy passes do not share a frame.
    if ((m_bakedDirty.load(std::memory_order_acquire) && now - g_lastBakeRefresh.load() > kFullRefreshGapMs &&
         now - g_lastMinimapRefresh.load() > kOtherRefreshGapMs) ||
        bakedTargetLost) {
        bake = whole;
        m_bakedDirty.store(false, std::memory_order_release);
        g_lastBakeRefresh.store(now);
    }

    const QAR::Box heights = m_source.TakeDirtyHeights();
    if (!heights.IsEmpty()) {
        m_appliedHeights = heights;
        normals |= heights;
        m_quadTree->UpdateNodeHeights(heights);
        m_quadTree->UpdateCellBits(heights);
        UpdatePatchWaterLevels(heights);
        m_parts->InvalidatePatches(heights);
        m_parts->RefreshPatchGeometry(heights);
    }
    const QAR::Box types = m_source.TakeDirtyTypes();
    // Type edits join the boxes directly and are not throttled; a whole-map box already covers
    // them.
    if (!types.IsEmpty()) {
        minimap |= types;
        bake |= types;
        m_parts->RefreshSplats(types);
    }
    const QAR::Box passability = m_source.TakeDirtyPassability();
    if (!passability.IsEmpty()) m_parts->UpdateDebugTexture(passability);

    if (!minimap.IsEmpty()) m_parts->UpdateMinimap(minimap);
    if (Vars::zq_UseBakedTerrain.Get() && !bake.IsEmpty()) m_parts->BakeTerrain(bake);
    // Height edits and a whole refresh were merged into one box, so the normals are rebuilt at
    // most once per call.
    if (!normals.IsEmpty()) UpdateNormalTexture(normals);
}

float Terrain::FindReflectionWaterHeight(const std::vector<VisiblePatch>& patches, float cameraZ) {
    float best = 1.0e14f, result = 0;
    for (const VisiblePatch& record : patches) {
        // Only a drawn record strictly nearer than the best so far is searched, so on equal
        // distance the earlier one stays.
        if (!(record.flags & VisiblePatchFlag::Drawn) || !(record.distanceSq < best)) continue;
        for (int32_t r = record.row; r < record.row + record.size; ++r)
            for (int32_t c = record.column; c < record.column + record.size; ++c) {
                const uint16_t level = GetPatchWaterLevel(c, r);
                const float metres = float(level) * 0.01f;
                // Water above the camera is ignored. Within one record the last matching patch in
                // row order sets the height; with no match at all the result stays 0.
                if (level != 0 && !(metres > cameraZ)) {
                    best = record.distanceSq;
                    result = metres;
                }
            }
    }
    m_reflectionWaterHeight[CurrentFrameHalf()] = result;
    return result;
}

bool Terrain::SaveNormalTexture(const std::string& path) const {
    if (m_normals.levels.empty()) return false;
    const int32_t w = m_normals.width, h = m_normals.height;
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    const std::vector<uint16_t>& level0 = m_normals.levels[0];
    for (size_t i = 0; i < level0.size(); ++i) {
        const uint32_t t = level0[i];
        const uint32_t b = t & 31, g = (t >> 5) & 31, r = (t >> 10) & 31;
        // Copies the top bits into the low ones so the range is filled: 31 becomes 255 and 16
        // becomes 132. Bytes go out as blue, green, red, with the dry flag as alpha.
        pixels[i * 4 + 0] = uint8_t((b << 3) | (b >> 2));
        pixels[i * 4 + 1] = uint8_t((g << 3) | (g >> 2));
        pixels[i * 4 + 2] = uint8_t((r << 3) | (r >> 2));
        pixels[i * 4 + 3] = (t & 0x8000) ? 255 : 0;
    }
    // A zero result from SaveTGAFile counts as success here.
    return !QAR::SaveTGAFile(pixels.data(), path.c_str(), uint32_t(w), uint32_t(h), 32);
}

}  // namespace ZQ
