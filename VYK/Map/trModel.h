// The game-side terrain of one realm: heights, visible heights, water, terrain types, the nine pass
// grids and the grass lists, with the sizes derived from the map size, the update area, the dirty
// boxes the renderer and pathfinders take, and the point queries. The realm files and the savegame
// section are in trFiles.cpp; height sampling is trSample.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QAR/crBitGrid.h"
#include "QAR/crError.h"
#include "QAR/crPoint.h"
#include "VYK/Map/trRay.h"
#include "VYK/Map/trTerrainInterface.h"

namespace QAR {
class IPersistStream;
class IRandomGenerator;
}

namespace VYK {

struct PassTuning;
struct PathfindConfig;
struct GrassObjectDesc;
class IGrassObjects;
class IWalkableQuery;

// Pass grid cells are 50 units square; height samples and type cells 200; water samples and ocean
// cells 800; grass blocks 3200.
inline constexpr int32_t kPassCellSize = 50;
inline constexpr int32_t kHeightCellSize = 200;
inline constexpr int32_t kWaterCellSize = 800;
inline constexpr int32_t kGrassBlockSize = 3200;

// The map's side in height samples: 16k + 1 from 17 to 2049. The 8192-row span tables, the byte
// grass block coordinates and the pass grids' 64-cell tiles rely on it.
inline constexpr int32_t kMinTerrainSide = 17;
inline constexpr int32_t kMaxTerrainSide = 2049;
inline constexpr int32_t kDefaultTerrainSide = 513;
bool IsValidTerrainSide(int32_t samples);

// The pass grids, in the order of the savegame.
enum TerrainGrid : int32_t {
    tgLandPass,
    tgForcedImpassable,
    tgForcedPassable,
    tgWater,
    tgWaterPass,
    tgDeepWater,
    tgGate,
    tgRoad,
    tgOcean,  // 800-unit cells, the others 50-unit cells
    kTerrainGridCount
};

// Every count derived from the map size in height samples (integer division throughout).
struct TerrainSizes {
    int32_t w = 0, h = 0;            // height samples
    int32_t typeX = 0, typeY = 0;    // 200-unit type cells: w - 1, h - 1
    int32_t waterX = 0, waterY = 0;  // 800-unit water samples
    int32_t passX = 0, passY = 0;    // 50-unit pass cells
    int32_t grassX = 0, grassY = 0;  // 3200-unit grass blocks
    int32_t sizeX = 0, sizeY = 0;    // extent in units

    static TerrainSizes For(int32_t w, int32_t h);
    // The ocean grid's cells: sizeX / 800 and sizeY / 800, each rounded up to a multiple of 64.
    int32_t OceanX() const { return (sizeX / kWaterCellSize + 63) & ~63; }
    int32_t OceanY() const { return (sizeY / kWaterCellSize + 63) & ~63; }
    bool operator==(const TerrainSizes&) const = default;
};

// The packed decorations of one 3200-unit block.
using GrassList = std::vector<uint32_t>;
// A grass block in the dirty list: one 32-bit value per pair.
struct GrassBlockRef {
    uint16_t column = 0, row = 0;
    bool operator==(const GrassBlockRef&) const = default;
};

// Every layer of an allocated model. All exist together or not at all; a model swaps in a whole
// new set (a savegame load) rather than changing sizes under a reader.
struct TerrainLayers {
    std::vector<uint16_t> heights, visibleHeights;  // w x h
    std::vector<uint16_t> water;                    // waterX x waterY, 0 = dry
    std::vector<uint8_t> types, visibleTypes;       // typeX x typeY
    std::array<std::unique_ptr<QAR::HierarchicalBitGrid64>, kTerrainGridCount> grids;
    std::vector<GrassList> grass;  // grassX x grassY, row by row

    // Zero-filled arrays, the grids at their initial values, empty grass lists.
    void Allocate(const TerrainSizes& s);
};

// The same area in every spacing: units, then height samples, type cells, water samples, pass
// cells and grass blocks. set is true only between SetUpdateArea and ResetUpdateArea.
struct TerrainUpdateArea {
    QAR::Box units, samples, types, water, pass, grass;
    bool set = false;
};

class TerrainModel;

// A terrain change that ApplyWithWater wraps (the flattening operations).
class ITerrainOperation {
public:
    virtual ~ITerrainOperation() = default;
    virtual void Apply(TerrainModel& terrain) = 0;
};

// Applies a height brush to one sample array of `rows` rows of rowLength samples s units apart.
void ApplyHeightCircleToMap(TerrainModel& t, uint16_t* values, int32_t rowLength, int32_t rows, int32_t s,
                            const QAR::Point& centre, int32_t inner, int32_t outer, uint16_t value);

class TerrainModel : public ITerrainModel {
public:
    TerrainModel();
    ~TerrainModel() override;
    TerrainModel(const TerrainModel&) = delete;
    TerrainModel& operator=(const TerrainModel&) = delete;

    // ---- Layers ---------------------------------------------------------------------------------
    // Sizes from the map size in height samples and fresh layers: arrays zero-filled, land pass,
    // water, water pass and deep water grids set, the rest clear. A side that is not 16k + 1 in
    // 17..2049 is refused (false) and the model left as it was.
    bool Allocate(int32_t w, int32_t h);
    // Drops every layer. Only while no other thread reads them.
    void FreeLayers();
    bool HasLayers() const { return !m_layers.heights.empty(); }
    // Land pass set, the other eight clear.
    void ResetPassGrids();

    // ---- Sizes ----------------------------------------------------------------------------------
    const TerrainSizes& GetSizes() const { return m_size; }
    int32_t GetWidth() override { return m_size.sizeX; }
    int32_t GetHeight() override { return m_size.sizeY; }
    int32_t GetSizeX() const { return m_size.sizeX; }
    int32_t GetSizeY() const { return m_size.sizeY; }
    int32_t GetPassCellsX() const { return m_size.passX; }
    int32_t GetPassCellsY() const { return m_size.passY; }
    // Set when a layer file of another size was resampled on load.
    bool IsResampled() const { return m_resampled; }
    int32_t GetUniqueId() const { return m_uniqueId; }
    int32_t GetBaseLayer() const { return m_baseLayer; }
    void SetBaseLayer(int32_t index) { m_baseLayer = index; }

    // ---- Arrays and grids: callers read them directly; null before Allocate -----------------------
    uint16_t* GetHeightMap() { return m_layers.heights.data(); }
    uint16_t* GetVisibleHeightMap() { return m_layers.visibleHeights.data(); }
    uint16_t* GetWaterMap() { return m_layers.water.data(); }
    uint8_t* GetTypeMap() { return m_layers.types.data(); }
    uint8_t* GetVisibleTypeMap() { return m_layers.visibleTypes.data(); }
    const uint16_t* GetHeightMap() const { return m_layers.heights.data(); }
    const uint16_t* GetVisibleHeightMap() const { return m_layers.visibleHeights.data(); }
    const uint16_t* GetWaterMap() const { return m_layers.water.data(); }
    const uint8_t* GetTypeMap() const { return m_layers.types.data(); }
    // The grids take (row, column): cell (x, y) is Get(y, x).
    QAR::HierarchicalBitGrid64* GetGrid(TerrainGrid g) { return m_layers.grids[g].get(); }
    const QAR::HierarchicalBitGrid64* GetGrid(TerrainGrid g) const { return m_layers.grids[g].get(); }
    QAR::HierarchicalBitGrid64* GetLandPassGrid() { return GetGrid(tgLandPass); }
    QAR::HierarchicalBitGrid64* GetWaterPassGrid() { return GetGrid(tgWaterPass); }
    QAR::HierarchicalBitGrid64* GetRoadGrid() { return GetGrid(tgRoad); }
    QAR::HierarchicalBitGrid64* GetOceanGrid() { return GetGrid(tgOcean); }
    // The grass list of a block; the caller holds GrassLock() while another thread may change it.
    GrassList& GetGrassBlock(int32_t column, int32_t row) {
        return m_layers.grass[size_t(row) * size_t(m_size.grassX) + size_t(column)];
    }

    // ---- Update area and dirty boxes ------------------------------------------------------------
    // The box grown by 600 units, clipped to the map, in every spacing; sets the flag.
    void SetUpdateArea(const QAR::Box& box) override;
    // The whole map in every spacing; clears the flag.
    void ResetUpdateArea() override;
    const TerrainUpdateArea& GetUpdateArea() const { return m_update; }

    // Clip the box to the map and unite it into the dirty box; a box with nothing inside the map
    // changes nothing.
    void InvalidateHeights(const QAR::Box& box) override {
        std::lock_guard<std::mutex> lock(m_boxLock);
        Unite(m_dirtyHeights, box);
        Unite(m_changedHeights, box);
    }
    void InvalidateTypes(const QAR::Box& box) {
        std::lock_guard<std::mutex> lock(m_boxLock);
        Unite(m_dirtyTypes, box);
    }
    void InvalidatePassability(const QAR::Box& box) override {
        std::lock_guard<std::mutex> lock(m_boxLock);
        Unite(m_dirtyPassability, box);
    }
    QAR::Box GetDirtyHeights() const { return Locked(m_dirtyHeights); }
    QAR::Box GetDirtyTypes() const { return Locked(m_dirtyTypes); }
    QAR::Box GetDirtyPassability() const { return Locked(m_dirtyPassability); }
    void ClearDirtyHeights() { (void)Take(m_dirtyHeights); }  // the box is not needed
    void ClearDirtyTypes() { (void)Take(m_dirtyTypes); }  // the box is not needed
    void ClearDirtyPassability() { (void)Take(m_dirtyPassability); }  // the box is not needed
    // The box, reset to empty in the same step: the renderer takes them on the device thread while
    // the logic thread unites new changes in.
    QAR::Box TakeDirtyHeights() { return Take(m_dirtyHeights); }
    QAR::Box TakeDirtyTypes() { return Take(m_dirtyTypes); }
    QAR::Box TakeDirtyPassability() { return Take(m_dirtyPassability); }
    // Height changes since the last call, for the walkable surfaces, whose single heights copy the
    // terrain (the renderer clears the dirty heights box on its own schedule). Logic thread.
    QAR::Box TakeChangedHeights() { return Take(m_changedHeights); }
    // The whole map as a box in units.
    QAR::Box MapBox() const;

    // ---- Dirty grass blocks (guarded by GrassLock()) --------------------------------------------
    // Appends the block unless it is listed; blocks outside the grass grid are not listed.
    void MarkGrassBlockDirty(int32_t column, int32_t row);
    // Every block from (min / 3200) up to but excluding (max / 3200), clipped to the grass grid.
    void MarkGrassBlocksDirty(const QAR::Box& box);
    void TakeDirtyGrassBlocks(std::vector<GrassBlockRef>& out);
    void ClearDirtyGrassBlocks();

    // ---- Queries (z is ignored) -----------------------------------------------------------------
    // Inside [0, sizeX) x [0, sizeY).
    bool IsInBounds(const QAR::Point& p) const;
    // Mode bit 0 needs the land pass grid, bit 1 the water pass grid; mode 0 passes everywhere.
    // A cell outside the grids reads as clear: QAR's grids do not check their indices.
    bool IsPassable(uint8_t mode, const QAR::Point& p) const;
    // Inline: the grid search asks for every cell it offers and every cell of its lines.
    bool IsPassableCell(uint8_t mode, int32_t x, int32_t y) const {
        const bool inside = IsCellInside(x, y) && m_layers.grids[tgLandPass];
        if ((mode & 1) && !(inside && m_layers.grids[tgLandPass]->Get(uint32_t(y), uint32_t(x)))) return false;
        if ((mode & 2) && !(inside && m_layers.grids[tgWaterPass]->Get(uint32_t(y), uint32_t(x)))) return false;
        return true;
    }
    // The same for a pass class of the realm's pathfinding configuration: the class's mode byte
    // decides. A class outside the configuration passes nowhere.
    bool IsPassableCell(const PathfindConfig& config, int32_t passClass, int32_t x, int32_t y) const;
    // Whether a walkable or road surface covers the cell; false outside.
    bool IsRoadCell(int32_t x, int32_t y) const {
        return IsCellInside(x, y) && m_layers.grids[tgRoad] && m_layers.grids[tgRoad]->Get(uint32_t(y), uint32_t(x));
    }
    // The land pass bit of the 50-unit cell under the point; false off the map.
    bool IsLandPassable(const QAR::Point& p) const { return IsPassable(1, p); }
    // The visible terrain lies below the water surface at the point (both sampled).
    bool IsUnderWater(const QAR::Point& p) const;
    // Under water, and the ocean bit of the 800-unit cell of the point clamped to the map.
    bool IsOceanWater(const QAR::Point& p) const;
    // The ocean bit of the 800-unit cell at (x, y) in units; false outside the grid.
    bool IsOceanCell(int32_t x, int32_t y) const;
    // Whether water stands above the visible terrain at some sample of a 100-unit lattice around
    // the point within radius r. False for r <= 0; r is bounded by the map's larger side.
    bool IsWaterInRange(const QAR::Point& p, int32_t r) const;
    // Over a 100-unit lattice of the square of radius r around p: the lowest visible terrain, the
    // highest of terrain and (with withWater) water, and the average of those highs. r <= 0 answers
    // the heights at p itself; r is bounded by the map's larger side. Outputs may be null.
    void GetAreaHeightRange(int32_t r, const QAR::Point& p, bool withWater, uint16_t* outMin, uint16_t* outMax,
                            uint16_t* outAvg) const;
    // The type byte of the 200-unit cell under the point clamped to the map.
    uint8_t GetTypeAt(const QAR::Point& p) const;
    // The land pass grid's checksum: peers compare it to find a desynchronised game.
    uint32_t GetPassabilityChecksum() const;
    // Where the ray meets the ground: mode bit 0x4 the real height map's nearest samples; bits 0x1
    // and 0x2 both the higher of terrain and water; otherwise the visible terrain.
    bool IntersectRay(RayVec& hit, const RayVec& origin, const RayVec& vector, uint32_t mode) const;

    // ---- Passability (trPass.cpp) ---------------------------------------------------------------
    // The walkable surfaces the rules ask near objects; none: the height-map rules everywhere.
    void SetWalkableQuery(IWalkableQuery* query) { m_walkable = query; }
    // Land pass, water pass and road bits of the interior cells in the box (grown by a cell), from
    // slopes, water depth, walkable surfaces and the forced grids. The whole map's box also
    // collapses the grids' uniform tiles.
    void RebuildPassability(const QAR::Box& box) override;
    // The water grid: interior cells where water stands deeper than land units wade.
    void CalcWaterPass();
    // The deep water grid: water cells about r cells or more from every shore.
    void CalcDeepWaterPass(int32_t r);
    // Object surfaces on the pass grids: each triangle rasterised on pass cells, each row span
    // inside the update area applied, passability invalidated over its box.
    void ApplySurfaceTriangles(int32_t count, const QAR::Point* triangles, uint8_t keep, uint8_t effect);
    void ApplySurfaceTriangle(const QAR::Point* triangle, uint8_t keep, uint8_t effect);
    // One row span (columns inclusive) with the surface's z at both ends; see seBlock ... seOver
    // and skLand ... skGate in trPass.h.
    void ApplySurfaceSpan(uint8_t effect, uint8_t keep, int32_t row, int32_t first, int32_t last, int32_t zFirst,
                          int32_t zLast);
    // Clears the outermost ring of the land pass, water pass and water grids.
    void CreateImpassableGuardingArea();
    // The ocean grid from a square of n x n values: set where a value is not zero.
    void SetOceanWater(const float* values, int32_t n);

    // ---- Editing (trEdit.cpp) -------------------------------------------------------------------
    // Height brushes: samples within the inner radius take the value, those out to the outer
    // radius blend linearly back to their old value; heights are invalidated over the circle.
    void ApplyHeightCircle(uint16_t value, const QAR::Point& centre, int32_t inner, int32_t outer);
    void ApplyWaterCircle(uint16_t value, const QAR::Point& centre, int32_t inner, int32_t outer);
    // Every height, visible height and water sample v becomes b v / a, clamped to 0..65535.
    // Refused (false, nothing changed) for a <= 0.
    bool ScaleHeight(int32_t a, int32_t b);
    // Both type maps within the circle (tested at cell centres).
    void SetTypeCircle(const QAR::Point& centre, int32_t r, uint8_t type);
    // Both type maps within the circle (tested at cell corners): the flat type where the surface
    // normal's z exceeds 0.3535, else the steep type.
    void SetTypeCircleBySlope(int32_t r, const QAR::Point& centre, uint8_t flatType, uint8_t steepType);
    // Both type maps and the base layer through the table; entries below 0 leave a type alone.
    void RemapType(const std::array<int16_t, 256>& table);
    // Paints the type into the visible type map under each triangle where the slope allows, or
    // restores the authored types there.
    void SetTypeUnderTriangles(const QAR::Point* triangles, int32_t count, const uint8_t* types, bool restore);
    void SetTypeUnderTriangle(const QAR::Point* triangle, uint8_t type, bool restore);
    // One row span of type cells (columns inclusive, clipped to the type map): a cell is painted
    // unless a neighbouring sample differs by more than const.ApplyTypeMaxSlope in percent of 200.
    void PaintTypeSpan(int32_t row, int32_t first, int32_t last, uint8_t type);
    void RestoreTypeSpan(int32_t row, int32_t first, int32_t last);
    // Visible heights under each triangle from its plane (0 below ground level or for a vertical
    // plane).
    void SetHeightsUnderTriangles(int32_t count, const QAR::Point* triangles);
    void SetHeightsUnderTriangle(const QAR::Point* triangle);
    // Runs the operation and re-floods the water that stood in the box; the box grows by the
    // areas the water changed.
    void ApplyWithWater(QAR::Box& box, ITerrainOperation& op);
    // Flood fill of the water map from the sample under p at the level, at most maxCells samples;
    // out receives the changed area in units. Returns the samples set.
    int32_t FloodWater(const QAR::Point& p, int32_t maxCells, uint16_t level, QAR::Box& out);
    // Clears the connected water of the level under p within the clip box (the whole map when it is
    // empty). Returns the samples cleared.
    int32_t DrainWater(const QAR::Point& p, const QAR::Box& clip, QAR::Box& out);

    // ---- Grass (trGrass.cpp) -----------------------------------------------------------------------
    // Whether the entry unpacked in block (column, row) gives back the object closely enough: not
    // under water (unless zq.GrassPackUnderWater), height and axis within their limits.
    bool IsGrassEntryFaithful(int32_t row, int32_t column, uint32_t entry, const GrassObjectDesc& desc) const;
    // Folds the packable objects of the blocks the box touches into their grass lists, then
    // shuffles those lists and marks them dirty. Objects whose block lies outside the grass grid
    // stay objects.
    void PackGrass(const QAR::Box& box, IGrassObjects& objects, QAR::IRandomGenerator& random);
    // Turns every entry of the blocks the box touches into an object and empties those lists
    // (marking them dirty, even empty ones).
    void UnpackGrass(const QAR::Box& box, IGrassObjects& objects);
    // Empties the list and marks the block dirty.
    void ClearGrassBlock(int32_t column, int32_t row);

    // ---- Memory report --------------------------------------------------------------------------
    // The report's lines; DumpMemoryUsed writes them to the log when verbose output is on.
    std::string FormatMemoryUsed() const;
    void DumpMemoryUsed() const;

    // ---- Realm files and savegame (trFiles.cpp) -------------------------------------------------
    // mapdata.lua beside the visible height file: the map size (513 x 513 unless both sides are
    // given and valid), whether the visible heights are stored as XOR, and the base layer.
    void ReadMapData(const std::string& visiblePath, int32_t& w, int32_t& h, bool& xored);
    // The whole terrain of a realm folder. Single steps log their failures and do not stop it;
    // the result is the height map's, the one file a realm cannot do without.
    [[nodiscard]] QAR::ErrorCat LoadFiles(const TerrainFiles& files) override;
    // A layer array: raw or LZIS, exactly bytes long; another size is resampled by maxima into
    // tx x ty samples when resample is set, else logged and ignored.
    [[nodiscard]] QAR::ErrorCat LoadLayerFile(const std::string& path, uint32_t bytes, void* dest, bool resample,
                                              int32_t tx, int32_t ty);
    [[nodiscard]] QAR::ErrorCat SaveLayerFile(const std::string& path, uint32_t bytes, const void* src);
    [[nodiscard]] QAR::ErrorCat SaveLayerFileRaw(const std::string& path, uint32_t bytes, const void* src);
    // A grid file replaces the slot's grid when it holds a grid of exactly the slot's size; then
    // the whole map's passability is invalidated.
    [[nodiscard]] QAR::ErrorCat LoadGridFile(const std::string& path, TerrainGrid slot);
    [[nodiscard]] QAR::ErrorCat SaveGridFile(const std::string& path, TerrainGrid slot);
    // A file that cannot be read, or is not w x h samples, changes neither height map (XOR or not);
    // the heights are invalidated either way.
    [[nodiscard]] QAR::ErrorCat LoadHeightMap(const std::string& path, bool xored, bool visible);
    [[nodiscard]] QAR::ErrorCat SaveHeightMap(const std::string& path, bool xored);
    [[nodiscard]] QAR::ErrorCat SaveHeightMapUncompressed(const std::string& path, bool visible);
    [[nodiscard]] QAR::ErrorCat LoadWaterHeightMap(const std::string& path);
    [[nodiscard]] QAR::ErrorCat SaveWaterHeightMap(const std::string& path);
    [[nodiscard]] QAR::ErrorCat LoadTypeMap(const std::string& path);
    [[nodiscard]] QAR::ErrorCat SaveTypeMap(const std::string& path);
    [[nodiscard]] QAR::ErrorCat LoadForcedPassableMap(const std::string& path);
    [[nodiscard]] QAR::ErrorCat LoadForcedImpassableMap(const std::string& path);
    [[nodiscard]] QAR::ErrorCat LoadDeepWaterMap(const std::string& path);
    [[nodiscard]] QAR::ErrorCat SaveForcedPassableMap(const std::string& path);
    [[nodiscard]] QAR::ErrorCat SaveForcedImpassableMap(const std::string& path);
    [[nodiscard]] QAR::ErrorCat SaveDeepWaterMap(const std::string& path);
    // An 8-bit or 16-bit image of (w - 1) x (h - 1) pixels into both height maps: lo + pixel scaled
    // to hi - lo, the last column and row copied from their neighbours. Any other file size is
    // "Invalid Format" and changes nothing.
    [[nodiscard]] QAR::ErrorCat ImportHeightMap(const std::string& path, uint16_t lo, uint16_t hi);
    // The savegame section "Terrain". A read goes into new layers that replace the model's only
    // when the whole section was read; on failure the model is unchanged. The caller makes sure no
    // other thread reads the layers meanwhile.
    [[nodiscard]] QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;

private:
    bool IsCellInside(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < m_size.passX && y < m_size.passY;
    }
    void Unite(QAR::Box& dirty, const QAR::Box& box) const;
    QAR::Box Take(QAR::Box& box) {
        std::lock_guard<std::mutex> lock(m_boxLock);
        const QAR::Box taken = box;
        box = QAR::Box{};
        return taken;
    }
    QAR::Box Locked(const QAR::Box& box) const {
        std::lock_guard<std::mutex> lock(m_boxLock);
        return box;
    }
    uint16_t WaterSampleAtCell(int32_t x, int32_t y) const;
    uint16_t HeightSampleAtCell(int32_t x, int32_t y) const;
    bool IsCellTooSteepOnHeights(int32_t x, int32_t y, int32_t slopeStep) const;
    bool IsCellImpassable(int32_t x, int32_t y, bool surfacesNear, const PassTuning& tuning);
    QAR::ErrorCat PersistLayers(QAR::IPersistStream* stream, TerrainLayers& layers, const TerrainSizes& s);

    bool m_resampled = false;
    TerrainSizes m_size;
    TerrainUpdateArea m_update;
    TerrainLayers m_layers;
    // Guards the change boxes only (united on the logic thread, taken on the device thread).
    mutable std::mutex m_boxLock;
    QAR::Box m_dirtyHeights, m_dirtyTypes, m_dirtyPassability;
    QAR::Box m_changedHeights;
    int32_t m_baseLayer = 0;
    std::vector<GrassBlockRef> m_dirtyGrass;
    int32_t m_uniqueId = 0;
    IWalkableQuery* m_walkable = nullptr;  // not owned
};

// The next unique id of the process-wide counter: taken by each construction and each load.
int32_t NextTerrainUniqueId();

}  // namespace VYK
