/*
 * Draws terrain types as weighted layers over 32-metre patches. UpdatePatchSplats turns the type
 * map into smoothed weights, packs them as DXT1 tiles in shared textures and drops the patch's
 * index slots. UpdateSplatRegion then stages, near the camera, lists of the quads a layer touches;
 * UploadSplatIndexBuffers copies them to device buffers, and only then does FindSplatIndexSlot
 * find them. One number from BitIndex names a patch and type throughout. The staging lock guards
 * the subset bits, the slots, their map and the staging memory, where an offset of -1 means that
 * the buffers are released.
 */
#include "ZQ/Terrain/trTerrainSplats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Platform/D3D9/d3dDevice.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace ZQ {

namespace {

// Slot capacity of each class as a percentage of a whole patch's indices, falling from class to
// class; StageRecord relies on that order to try the smallest class first. A layer that needs more
// than the first class holds gets no subset.
constexpr int32_t kSlotSharePercent[SplatSlotClasses::kClasses] = {80, 62, 47, 34, 24, 16, 10};
// Slots in each class per hundred patches in the blend disc. The shares add up to 865, so a patch
// in range has about 8.6 slots for its layers.
constexpr int32_t kSlotCountPercent[SplatSlotClasses::kClasses] = {70, 80, 90, 110, 130, 135, 250};
constexpr int32_t kRecordHeader = 12;  // key, slot, index count
constexpr float kPatchMetres = 32.0f;
constexpr int64_t kSplatTextureBytes = 524288;  // 1024 x 1024 DXT1, one level

void PutInt(uint8_t* at, int32_t v) { std::memcpy(at, &v, sizeof v); }
int32_t GetInt(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The squared distance from a point to the patch's square (metres).
double RectDistanceSq(int32_t column, int32_t row, float x, float y) {
    // Each axis gives 0 between the two sides, so a point inside the patch has distance 0. For
    // patch (0, 0) and the point (40, 10), dx is 40 - 32 = 8 and dy is 0, which gives 64.
    const double x0 = double(column) * kPatchMetres, y0 = double(row) * kPatchMetres;
    const double dx = std::max({x0 - double(x), 0.0, double(x) - (x0 + kPatchMetres)});
    const double dy = std::max({y0 - double(y), 0.0, double(y) - (y0 + kPatchMetres)});
    return dx * dx + dy * dy;
}

// A float patch coordinate to an int that saturates instead of overflowing.
int32_t PatchFloor(double v) {
    // The negated comparison also sends NaN here, which must not reach the int conversion.
    if (!(v > -1e9)) return -1000000000;
    if (v > 1e9) return 1000000000;
    // This truncates toward zero, so -0.5 gives 0 and not -1; UpdateSplatRegion widens its patch
    // range by one on both sides and so loses no patch to it.
    return int32_t(v);
}

}  // namespace

// Builds the 5 x 5 Gaussian-like filter in fixed point, scaled so that the weights add up to about
// 32768, which stands for 1.0.
std::array<uint16_t, 25> BuildSplatKernel() {
    int64_t raw[25];
    int64_t sum = 0;
    for (int32_t i = -2; i <= 2; ++i)
        for (int32_t j = -2; j <= 2; ++j) {
            const int64_t k = int64_t(std::exp(-0.07 * double(i * i + j * j)) * 32768.0);
            raw[(i + 2) * 5 + (j + 2)] = k;
            sum += k;
        }
    std::array<uint16_t, 25> out{};
    // Adding half the sum rounds to nearest. The 25 roundings can move the total by at most 12
    // from 32768, which ComputeSplatWeights still turns into exactly 255 for a fully covered
    // point.
    for (size_t k = 0; k < 25; ++k) out[k] = uint16_t((raw[k] * 32768 + sum / 2) / sum);
    return out;
}

// Packs 4 x 4 weights into one DXT1 block: the largest and smallest weight become the two end
// colours, and each texel gets a 2-bit index between them.
uint64_t EncodeSplatBlock(const uint8_t weights[16]) {
    const uint8_t hi = *std::max_element(weights, weights + 16);
    const uint8_t lo = *std::min_element(weights, weights + 16);
    // Multiplying by 8 and masking puts the top six bits of the weight into the green channel of a
    // 5:6:5 colour, the channel with the most precision. A weight of 255 gives 0x7E0, full green.
    const uint64_t c0 = (uint32_t(hi) * 8) & 0x7E0, c1 = (uint32_t(lo) * 8) & 0x7E0;
    uint32_t indices = 0;
    // A flat block keeps index 0 everywhere, which is the first end colour, and skips a division
    // by zero.
    if (hi > lo) {
        const int32_t step = 10000 / (hi - lo);
        for (int32_t k = 0; k < 16; ++k) {
            const int32_t v = (weights[k] - lo) * step;
            // The offsets are scaled to about 0 to 10000 and cut halfway between the palette
            // levels 0, 1/3, 2/3 and 1, whose DXT1 indices are 1, 3, 2 and 0. With lo 50 and hi
            // 200 the step is 66, so a weight of 100 gives 3300 and index 3.
            const uint32_t index = v < 1700 ? 1 : v < 5000 ? 3 : v < 8300 ? 2 : 0;
            indices |= index << (2 * k);
        }
    }
    return c0 | (c1 << 16) | (uint64_t(indices) << 32);
}

SplatSlotClasses ComputeSplatSlotClasses(float bakedBlendEnd, int32_t patchCount) {
    // A negative end distance covers no disc; the disc never asks for more slots than the map has
    // patches, however large the distance.
    const double end = std::isfinite(bakedBlendEnd) ? std::max(0.0, double(bakedBlendEnd)) : 0.0;
    // The disc's area in patches: the last factor is 1/1024, one over 32 x 32 metres, and the
    // radius is a patch longer than the blend distance, as in UpdateSplatRegion. An end of 100
    // gives 53 patches, hence 37 slots in the first class and 132 in the last, if the map has that
    // many patches.
    const double area = (end + 32.0) * (end + 32.0) * 3.1416 * 0.0009765625436557472;
    const int64_t f = std::min<int64_t>(area < 2e9 ? int64_t(area) : int64_t(2e9), std::max(patchCount, 0));
    SplatSlotClasses out;
    for (int32_t j = 0; j < SplatSlotClasses::kClasses; ++j) {
        out.size[size_t(j)] = kSlotSharePercent[j] * kSplatWholePatchIndices / 100;
        out.count[size_t(j)] = int32_t(f * kSlotCountPercent[j] / 100);
    }
    return out;
}

// Sizes everything once from the source and the blend distance. A later change of zq_BakedBlendEnd
// moves the range in UpdateSplatRegion but leaves the number of slots as it is.
TerrainSplats::TerrainSplats(const ITerrainSource& source, int32_t typeCount, RenderDevice* device)
    : DeviceLostRestorer(1), m_source(source), m_device(device), m_kernel(BuildSplatKernel()) {
    m_patchesX = std::max(0, source.GetWidthSamples() / 16);
    m_patchesY = std::max(0, source.GetHeightSamples() / 16);
    // The type map holds one byte per cell, so no more than 256 types can occur.
    m_typeCount = std::clamp(typeCount, 0, 256);
    m_baseType = source.GetBaseType();
    m_n = m_patchesX > 0 ? std::max(1, source.GetTypeCellsX() / m_patchesX) : 1;
    // The smallest multiple of 4 that holds the n + 1 weights of a side, so that each tile covers
    // whole DXT1 blocks and can be written alone. 16 cells give 20 texels, and a 1024 texture then
    // holds 51 x 51 = 2601 tiles.
    m_tileSize = (m_n + 4) / 4 * 4;
    m_tilesPerRow = kTextureSide / m_tileSize;
    m_tilesPerTexture = m_tilesPerRow * m_tilesPerRow;
    const size_t patchTypes = size_t(m_patchesX) * size_t(m_patchesY) * size_t(m_typeCount);
    m_present.assign((patchTypes + 31) / 32, 0);
    m_subset.assign((patchTypes + 31) / 32, 0);
    m_tiles.assign(patchTypes, kNoTile);
    m_tileBuffer.assign(size_t(m_tileSize) * size_t(m_tileSize), 0);
    m_classes = ComputeSplatSlotClasses(Vars::zq_BakedBlendEnd.Get(), m_patchesX * m_patchesY);
    int32_t total = 0;
    for (int32_t j = 0; j < SplatSlotClasses::kClasses; ++j) {
        m_classStart[size_t(j)] = total;
        total += m_classes.count[size_t(j)];
        m_candidates[size_t(j)].reserve(size_t(m_classes.count[size_t(j)]));
    }
    m_slots = std::vector<Slot>(size_t(total));
    for (int32_t j = 0; j < SplatSlotClasses::kClasses; ++j)
        for (int32_t s = 0; s < m_classes.count[size_t(j)]; ++s) m_slots[size_t(m_classStart[size_t(j)] + s)].cls = j;
    // Room for four records of the largest class: four times two bytes per index plus the 12-byte
    // header.
    m_staging.assign(size_t(m_classes.size[0]) * 8 + 48, 0);
    CreateSplatIndexBuffers();
}

TerrainSplats::~TerrainSplats() {
    for (D3D9::ITexture* t : m_textures)
        if (t) (void)t->Release();  // the list held the only reference
    ReleaseSplatIndexBuffers();
}

// Types of one patch lie next to each other, then columns, then rows. The same number serves as
// the slot key, and PatchDistanceSq divides it back: with 10 columns and 5 types, column 3, row 2,
// type 4 gives 119, and 119 / 5 = 23 is again column 3, row 2.
size_t TerrainSplats::BitIndex(int32_t column, int32_t row, int32_t type) const {
    return (size_t(row) * size_t(m_patchesX) + size_t(column)) * size_t(m_typeCount) + size_t(type);
}

void TerrainSplats::SetBit(std::vector<uint32_t>& bits, size_t i, bool on) {
    if (on)
        bits[i >> 5] |= 1u << (i & 31);
    else
        bits[i >> 5] &= ~(1u << (i & 31));
}

bool TerrainSplats::SplatTypePresent(int32_t column, int32_t row, int32_t type) const {
    if (column < 0 || row < 0 || column >= m_patchesX || row >= m_patchesY || type < 0 || type >= m_typeCount)
        return false;
    return TestBit(m_present, BitIndex(column, row, type));
}

bool TerrainSplats::SplatUsesSubset(int32_t column, int32_t row, int32_t type) const {
    if (column < 0 || row < 0 || column >= m_patchesX || row >= m_patchesY || type < 0 || type >= m_typeCount)
        return false;
    // UpdateSplatRegion clears these bits, and 32 of them share a word, so the read takes the same
    // lock as the writes.
    std::lock_guard<std::recursive_mutex> lock(m_stagingLock);
    return TestBit(m_subset, BitIndex(column, row, type));
}

uint32_t TerrainSplats::GetTileNumber(int32_t column, int32_t row, int32_t type) const {
    if (column < 0 || row < 0 || column >= m_patchesX || row >= m_patchesY || type < 0 || type >= m_typeCount)
        return kNoTile;
    return m_tiles[BitIndex(column, row, type)];
}

int32_t TerrainSplats::GetStagingOffset() const {
    std::lock_guard<std::recursive_mutex> lock(m_stagingLock);
    return m_stagingOffset;
}

// Writes (n + 1) x (n + 1) weights, one per cell corner, so the last row and column equal the
// first ones of the next patch and no seam shows. Answers false, with out untouched, when no cell
// of the type lies in reach.
bool TerrainSplats::ComputeSplatWeights(int32_t column, int32_t row, int32_t type, uint8_t* out, int32_t stride) const {
    const uint8_t* map = m_source.GetTypeMap();
    const int32_t cellsX = m_source.GetTypeCellsX(), cellsY = m_source.GetTypeCellsY();
    if (!map || cellsX <= 0 || cellsY <= 0) return false;
    // A 5 x 5 filter at points 0 to n reads cells -2 to n + 2, which makes n + 5 flags per side.
    const int32_t n = m_n, side = n + 5;
    std::vector<uint8_t> flags(size_t(side) * size_t(side), 0);
    bool any = false;
    for (int32_t i = -2; i <= n + 2; ++i) {
        int32_t r = i;
        // At the rim of the map the outermost cell is repeated, so a layer does not fade out
        // there.
        if (i < 0 && row == 0) r = 0;
        if (i >= n && row == m_patchesY - 1) r = n - 1;
        // Inner borders read the neighbouring patches; a map smaller than its patches is held.
        const int32_t mapRow = std::clamp(row * n + r, 0, cellsY - 1);
        for (int32_t j = -2; j <= n + 2; ++j) {
            int32_t c = j;
            if (j < 0 && column == 0) c = 0;
            if (j >= n && column == m_patchesX - 1) c = n - 1;
            const int32_t mapColumn = std::clamp(column * n + c, 0, cellsX - 1);
            const bool on = map[size_t(mapRow) * size_t(cellsX) + size_t(mapColumn)] == type;
            flags[size_t(i + 2) * size_t(side) + size_t(j + 2)] = on;
            any = any || on;
        }
    }
    if (!any) return false;
    for (int32_t r = 0; r <= n; ++r)
        for (int32_t c = 0; c <= n; ++c) {
            uint32_t w = 0;
            for (int32_t a = -2; a <= 2; ++a)
                for (int32_t b = -2; b <= 2; ++b)
                    if (flags[size_t(r + a + 2) * size_t(side) + size_t(c + b + 2)]) w += m_kernel[size_t((a + 2) * 5 + b + 2)];
            // Converts the 1.0 = 32768 sum to 0 to 255 with rounding. Even a single cell in the
            // far corner of the filter, about 977, still gives 8, so a weight of 0 means that no
            // cell of the type is within the filter.
            out[size_t(r) * size_t(stride) + size_t(c)] = uint8_t((w * 255 + 0x4000) >> 15);
        }
    return true;
}

// Writes two triangles for each quad the layer touches and answers the index count. 0 stands both
// for nothing to draw and for too many indices for the largest slot, and the caller then falls
// back to the whole patch. The output must have room for the largest class.
int32_t TerrainSplats::BuildSplatIndices(const uint8_t* weights, uint16_t* out) const {
    // Subsets index the 17 x 17 vertices of a patch; a type map of coarser cells has no quads to
    // pick from, so its layers are drawn over the whole patch.
    if (m_n < kSplatPatchQuads) return 0;
    const size_t stride = size_t(m_n) + 1;
    int32_t count = 0;
    for (int32_t qr = 0; qr < kSplatPatchQuads; ++qr)
        for (int32_t qc = 0; qc < kSplatPatchQuads; ++qc) {
            const uint8_t* w = weights + size_t(qr) * stride + size_t(qc);
            // A quad is left out only when all four corner weights are 0; one non-zero corner
            // still blends across it.
            if (!(w[0] | w[1] | w[stride] | w[stride + 1])) continue;
            if (count + 6 > m_classes.size[0]) return 0;
            const uint16_t v = uint16_t(qr * 17 + qc);
            // Vertices are numbered in rows of 17. The quad in row 1, column 2 starts at 19 and
            // gives the triangles 36, 19, 37 and 37, 19, 20.
            const uint16_t quad[6] = {uint16_t(v + 17), v, uint16_t(v + 18), uint16_t(v + 18), v, uint16_t(v + 1)};
            std::copy(quad, quad + 6, out + count);
            count += 6;
        }
    return count;
}

// Answers the texture and texel corner of a layer's tile, taking the next free number if it has
// none. A tile is kept for the life of the object, so a rebuilt layer overwrites its own place.
bool TerrainSplats::AllocSplatTile(int32_t column, int32_t row, int32_t type, D3D9::ITexture*& texture, int32_t& x,
                                   int32_t& y) {
    texture = nullptr;
    if (m_tilesPerTexture <= 0) return false;
    uint32_t& tile = m_tiles[BitIndex(column, row, type)];
    if (tile == kNoTile) {
        // Tile numbers are 32-bit: a large map with many types passes 65535 tiles.
        if (m_nextTile % uint32_t(m_tilesPerTexture) == 0) {
            D3D9::ITexture* created = nullptr;
            if (!m_device || D3D9::Failed(m_device->CreateTexture(kTextureSide, kTextureSide, 1, 0, D3D9::Format::DXT1,
                                                                   D3D9::Pool::Managed, created))) {
                LogRenderError(D3D9::Result::Ok, "Splat texture creation failed");
                return false;
            }
            m_textures.push_back(created);
            m_textureBytes += kSplatTextureBytes;
        }
        tile = m_nextTile++;
    }
    // With 20-texel tiles, 51 to a row, tile 2700 is number 99 in the second texture: column 48,
    // row 1, so x = 960 and y = 20.
    const uint32_t inTexture = tile % uint32_t(m_tilesPerTexture);
    const size_t textureIndex = tile / uint32_t(m_tilesPerTexture);
    if (textureIndex >= m_textures.size()) return false;
    texture = m_textures[textureIndex];
    x = int32_t(inTexture % uint32_t(m_tilesPerRow)) * m_tileSize;
    y = int32_t(inTexture / uint32_t(m_tilesPerRow)) * m_tileSize;
    return true;
}

void TerrainSplats::WriteTile(D3D9::ITexture* texture, int32_t x, int32_t y) {
    D3D9::Rect rect{x, y, x + m_tileSize, y + m_tileSize};
    D3D9::LockedRect locked;
    const D3D9::Result r = texture->LockRect(0, locked, &rect, 0);
    if (D3D9::Failed(r) || !locked.bits) {
        LogRenderError(r, "Splat texture lock failed");
        return;
    }
    const int32_t blocks = m_tileSize / 4;
    for (int32_t by = 0; by < blocks; ++by) {
        // For a compressed format the pitch spans one row of 4 x 4 blocks, not one row of texels.
        uint8_t* line = static_cast<uint8_t*>(locked.bits) + size_t(by) * size_t(locked.pitch);
        for (int32_t bx = 0; bx < blocks; ++bx) {
            uint8_t texels[16];
            for (int32_t k = 0; k < 16; ++k)
                texels[k] = m_tileBuffer[size_t(by * 4 + k / 4) * size_t(m_tileSize) + size_t(bx * 4 + k % 4)];
            const uint64_t block = EncodeSplatBlock(texels);
            // DXT1 stores the first colour, the second colour and the indices in this order, low
            // byte first, eight bytes to a block.
            for (int32_t b = 0; b < 8; ++b) line[size_t(bx) * 8 + size_t(b)] = uint8_t(block >> (8 * b));
        }
    }
    (void)ZQ_CHECK(texture->UnlockRect(0));  // logged by the check
}

// Call this after the patch's type map changed; without build it only invalidates the index
// subsets. The filter reads up to three cells into neighbouring patches, so a change close to a
// border concerns their weights as well.
void TerrainSplats::UpdatePatchSplats(int32_t column, int32_t row, bool build) {
    if (column < 0 || row < 0 || column >= m_patchesX || row >= m_patchesY) return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_stagingLock);
        for (int32_t t = 0; t < m_typeCount; ++t) {
            // The base type gets no tile and no subset bit here, so UpdateSplatRegion passes over
            // it too.
            if (t == m_baseType) continue;
            const size_t bit = BitIndex(column, row, t);
            // The set bit asks UpdateSplatRegion to work out the subset again, even if an earlier
            // pass had settled on the whole patch.
            SetBit(m_subset, bit, true);
            const int32_t key = int32_t(bit);
            const auto it = m_slotOfKey.find(key);
            if (it == m_slotOfKey.end()) continue;
            // A key of -1 marks the slot as free, which makes it a candidate at any camera
            // position.
            m_slots[size_t(it->second)].key = -1;
            m_slotOfKey.erase(it);
        }
    }
    if (!build) return;
    for (int32_t t = 0; t < m_typeCount; ++t) {
        if (t == m_baseType) continue;
        const size_t bit = BitIndex(column, row, t);
        // The weights fill only n + 1 texels of each side; clearing first keeps the last layer's
        // values out of the padding.
        std::fill(m_tileBuffer.begin(), m_tileBuffer.end(), uint8_t(0));
        if (!ComputeSplatWeights(column, row, t, m_tileBuffer.data(), m_tileSize)) {
            SetBit(m_present, bit, false);
            continue;
        }
        SetBit(m_present, bit, true);
        D3D9::ITexture* texture = nullptr;
        int32_t x = 0, y = 0;
        if (AllocSplatTile(column, row, t, texture, x, y)) WriteTile(texture, x, y);
    }
}

D3D9::Vec4 TerrainSplats::GetSplatTileRemap(int32_t column, int32_t row, int32_t type, D3D9::ITexture*& texture) {
    texture = nullptr;
    int32_t x = 0, y = 0;
    if (column < 0 || row < 0 || column >= m_patchesX || row >= m_patchesY || type < 0 || type >= m_typeCount ||
        !AllocSplatTile(column, row, type, texture, x, y))
        return D3D9::Vec4{0, 0, 0, 0};
    const float side = float(kTextureSide);
    // Offset and scale that take 0 to 1 across the patch from the centre of the first weight texel
    // to the centre of the last, so filtering does not reach the next tile. For a tile at x = 20
    // with 16 cells that is 20.5 to 36.5 texels.
    return D3D9::Vec4{(float(x) + 0.5f) / side, (float(y) + 0.5f) / side, float(m_n) / side, float(m_n) / side};
}

double TerrainSplats::PatchDistanceSq(int32_t key, float x, float y) const {
    const int32_t patch = key / std::max(m_typeCount, 1);
    return RectDistanceSq(patch % std::max(m_patchesX, 1), patch / std::max(m_patchesX, 1), x, y);
}

// Lists for each class the slots that may be overwritten: free ones and those whose patch is out
// of range. Slots in range are left out, so a visible layer does not lose its indices to another.
void TerrainSplats::SortReusableSplatSlots(float x, float y, double maxSq) {
    for (int32_t j = 0; j < SplatSlotClasses::kClasses; ++j) {
        std::vector<Candidate>& list = m_candidates[size_t(j)];
        list.clear();
        const int32_t first = m_classStart[size_t(j)];
        for (int32_t s = first; s < first + m_classes.count[size_t(j)]; ++s) {
            const int32_t key = m_slots[size_t(s)].key;
            if (key < 0) {
                // 1e10 square metres is a distance of 100 km, which puts free slots behind used
                // ones nearer than that.
                list.push_back({s, 1e10});
                continue;
            }
            const double d = PatchDistanceSq(key, x, y);
            if (d > maxSq) list.push_back({s, d});
        }
        // Ascending order lets StageRecord take the farthest candidate cheaply from the back.
        std::stable_sort(list.begin(), list.end(),
                         [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    }
}

// Completes a record whose indices the caller has already written behind the header space. Only
// moving the offset makes it count: on false the next write simply goes over it.
bool TerrainSplats::StageRecord(int32_t key, int32_t count, float cameraX, float cameraY, double rangeSq,
                                bool& sorted) {
    // The candidates are gathered once per pass, and only when a record needs a slot.
    if (!sorted) {
        SortReusableSplatSlots(cameraX, cameraY, rangeSq);
        sorted = true;
    }
    // Goes from the smallest class upward and takes the first that fits and has a candidate. A
    // layer needing 20 percent of a patch skips the 10 and 16 percent classes, takes one of 24,
    // and moves on to 34 if none is left.
    for (int32_t j = SplatSlotClasses::kClasses - 1; j >= 0; --j) {
        std::vector<Candidate>& list = m_candidates[size_t(j)];
        if (m_classes.size[size_t(j)] < count || list.empty()) continue;
        const int32_t slot = list.back().slot;
        // Removing the candidate keeps two records of one pass from getting the same slot.
        list.pop_back();
        uint8_t* record = m_staging.data() + m_stagingOffset;
        PutInt(record, key);
        PutInt(record + 4, slot);
        PutInt(record + 8, count);
        m_stagingOffset += count * 2 + kRecordHeader;
        return true;
    }
    return false;
}

void TerrainSplats::UpdateSplatRegion(float cameraX, float cameraY) {
    const float end = Vars::zq_BakedBlendEnd.Get();
    if (!(end > 0.0f) || !std::isfinite(cameraX) || !std::isfinite(cameraY)) return;
    const double r = double(end) + kPatchMetres;
    const int32_t x0 = std::max(0, PatchFloor((double(cameraX) - r) / kPatchMetres) - 1);
    const int32_t x1 = std::min(m_patchesX - 1, PatchFloor((double(cameraX) + r) / kPatchMetres) + 1);
    const int32_t y0 = std::max(0, PatchFloor((double(cameraY) - r) / kPatchMetres) - 1);
    const int32_t y1 = std::min(m_patchesY - 1, PatchFloor((double(cameraY) + r) / kPatchMetres) + 1);
    // Indices are built directly in the staging memory before their count is known, so room for
    // the largest record has to be there each time.
    const int32_t room = m_classes.size[0] * 2 + kRecordHeader;
    std::vector<uint8_t> weights(size_t(m_n + 1) * size_t(m_n + 1));
    std::lock_guard<std::recursive_mutex> lock(m_stagingLock);
    bool sorted = false;
    for (int32_t row = y0; row <= y1; ++row)
        for (int32_t column = x0; column <= x1; ++column) {
            if (RectDistanceSq(column, row, cameraX, cameraY) > r * r) continue;
            for (int32_t t = 0; t < m_typeCount; ++t) {
                // A negative offset means released buffers. When the memory is full the pass just
                // ends: the layers left over still have their bit and no slot, so a later call
                // picks them up.
                if (m_stagingOffset < 0 || int32_t(m_staging.size()) - m_stagingOffset < room) return;
                const size_t bit = BitIndex(column, row, t);
                if (!TestBit(m_subset, bit) || m_slotOfKey.count(int32_t(bit))) continue;
                uint16_t* indices = reinterpret_cast<uint16_t*>(m_staging.data() + m_stagingOffset + kRecordHeader);
                const int32_t k = ComputeSplatWeights(column, row, t, weights.data(), m_n + 1)
                                      ? BuildSplatIndices(weights.data(), indices)
                                      : 0;
                if (k == 0) {
                    // Clearing the bit also spares later passes the same work until
                    // UpdatePatchSplats sets it again.
                    SetBit(m_subset, bit, false);  // drawn over the whole patch
                    continue;
                }
                if (!StageRecord(int32_t(bit), k, cameraX, cameraY, r * r, sorted)) return;
            }
        }
}

void TerrainSplats::UploadSplatIndexBuffers() {
    std::lock_guard<std::recursive_mutex> lock(m_stagingLock);
    int32_t at = 0;
    // With an offset of 0 or -1 there is nothing to copy. Otherwise the records are applied in the
    // order staged, so the last one for a slot wins.
    while (m_stagingOffset > 0 && at + kRecordHeader <= m_stagingOffset) {
        const uint8_t* record = m_staging.data() + at;
        const int32_t key = GetInt(record), slotIndex = GetInt(record + 4), count = GetInt(record + 8);
        // Advances before anything can fail, so a failed lock skips one record and not the rest.
        at += kRecordHeader + count * 2;
        Slot& slot = m_slots[size_t(slotIndex)];
        // A key staged twice before an upload moves to its newer slot; the older slot's entry is
        // only dropped while it still names that slot.
        const auto old = m_slotOfKey.find(slot.key);
        if (old != m_slotOfKey.end() && old->second == slotIndex) m_slotOfKey.erase(old);
        m_slotOfKey[key] = slotIndex;
        slot.key = key;
        slot.count = count;
        void* target = slot.buffer.Lock(0, uint32_t(count), LockMode::Discard);
        if (!target) continue;  // logged by the lock
        std::memcpy(target, record + kRecordHeader, size_t(count) * 2);
        slot.buffer.Unlock();
    }
    // Only a positive offset is reset; -1 has to stay until CreateSplatIndexBuffers allows staging
    // again.
    if (m_stagingOffset > 0) m_stagingOffset = 0;
}

// Answers false until the layer's indices are uploaded. The buffer pointer outlives the staging
// lock; holding m_drawLock keeps ReleaseSplatIndexBuffers from releasing the buffer during use.
bool TerrainSplats::FindSplatIndexSlot(int32_t column, int32_t row, int32_t type, IndexBuffer*& buffer,
                                       int32_t& count) const {
    buffer = nullptr;
    count = 0;
    if (column < 0 || row < 0 || column >= m_patchesX || row >= m_patchesY || type < 0 || type >= m_typeCount)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_stagingLock);
    const auto it = m_slotOfKey.find(int32_t(BitIndex(column, row, type)));
    if (it == m_slotOfKey.end()) return false;
    const Slot& slot = m_slots[size_t(it->second)];
    if (!slot.buffer.GetDeviceBuffer() || slot.count <= 0) return false;
    buffer = const_cast<IndexBuffer*>(&slot.buffer);
    count = slot.count;
    return true;
}

// Starts with every slot free and staging open. The subset bits are kept, so UpdateSplatRegion
// fills the new buffers without any tile being rebuilt.
void TerrainSplats::CreateSplatIndexBuffers() {
    std::lock_guard<std::recursive_mutex> lock(m_stagingLock);
    for (Slot& slot : m_slots) {
        slot.key = -1;
        slot.count = 0;
        if (!m_device) continue;
        D3D9::IIndexBuffer* created = nullptr;
        const uint32_t size = uint32_t(m_classes.size[size_t(slot.cls)]);
        if (!m_device->CreateDefaultIndexBuffer(created, size, D3D9::Usage::Dynamic | D3D9::Usage::WriteOnly,
                                                D3D9::Pool::Default, __FILE__, __LINE__))
            continue;  // logged, and the renderer's resource-failure flag is set
        slot.buffer.Attach(created, 0, size);
        (void)created->Release();  // the slot's handle holds its own reference
    }
    m_slotOfKey.clear();
    m_stagingOffset = 0;
}

// Buffers in the default pool must be gone before a Direct3D 9 device can be reset; the managed
// textures may stay. The draw lock is taken before the staging lock, and code that needs both must
// keep this order to avoid a deadlock.
void TerrainSplats::ReleaseSplatIndexBuffers() {
    std::lock_guard<std::recursive_mutex> draw(m_drawLock);
    std::lock_guard<std::recursive_mutex> lock(m_stagingLock);
    m_stagingOffset = -1;
    for (Slot& slot : m_slots) {
        slot.buffer.Release();
        slot.count = 0;
        slot.key = -1;
    }
    m_slotOfKey.clear();
}

std::string TerrainSplats::FormatSplatIndexStats(float cameraX, float cameraY) const {
    int64_t bytes = 0, buffers = 0;
    for (int32_t j = 0; j < SplatSlotClasses::kClasses; ++j) {
        // Two bytes per index, counted from the planned sizes, so slots without a buffer are
        // included.
        bytes += int64_t(m_classes.count[size_t(j)]) * m_classes.size[size_t(j)] * 2;
        buffers += m_classes.count[size_t(j)];
    }
    char line[160];
    std::snprintf(line, sizeof line, "allocated %.3f megabytes in %i index buffers", double(bytes) / 1048576.0,
                  int(buffers));
    std::string out = line;
    const double r = double(Vars::zq_BakedBlendEnd.Get()) + kPatchMetres;
    std::lock_guard<std::recursive_mutex> lock(m_stagingLock);
    for (int32_t j = 0; j < SplatSlotClasses::kClasses; ++j) {
        int32_t used = 0;
        const int32_t first = m_classStart[size_t(j)];
        for (int32_t s = first; s < first + m_classes.count[size_t(j)]; ++s) {
            const int32_t key = m_slots[size_t(s)].key;
            // Slots whose patch is out of range do not count as used, since SortReusableSplatSlots
            // would offer them again.
            if (key >= 0 && PatchDistanceSq(key, cameraX, cameraY) <= r * r) ++used;
        }
        std::snprintf(line, sizeof line, "\n       slots of size %i: used %i of %i", int(m_classes.size[size_t(j)]),
                      int(used), int(m_classes.count[size_t(j)]));
        out += line;
    }
    return out;
}

}  // namespace ZQ
