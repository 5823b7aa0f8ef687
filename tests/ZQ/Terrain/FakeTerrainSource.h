// A small game terrain for the renderer-side terrain's tests: heights and water in plain arrays
// (nearest-cell sampling), change boxes the test sets, objects of the object map at points.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "QAR/crSync.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace TerrainTest {

// Sets a float variable for the scope and puts the old value back.
template <class Var>
class FloatVarScope {
public:
    // The old value is read while the members are initialised, before Set runs in the body. Scopes
    // nested on one variable have to end in reverse order, or an inner value is put back last.
    FloatVarScope(Var& var, float value) : m_var(var), m_old(var.Get()) { var.Set(value); }
    ~FloatVarScope() { m_var.Set(m_old); }
    FloatVarScope(const FloatVarScope&) = delete;
    FloatVarScope& operator=(const FloatVarScope&) = delete;

private:
    // Held by reference, so the variable must outlive the scope.
    Var& m_var;
    float m_old;
};

// Tests write the public arrays and flags directly. The overrides only read them, apart from the
// Take calls, which hand a change over once, and the counters, which tell a test how often it was
// asked.
class FakeTerrainSource final : public ZQ::ITerrainSource {
public:
    // w x h height samples (200 units apart), all at height; water cells (800 units) at water.
    FakeTerrainSource(int32_t w, int32_t h, uint16_t height = 1000, uint16_t water = 0)
        : width(w), height(h), heights(size_t(w) * size_t(h), height), waterX((w * 200 + 799) / 800 + 1),
          waterY((h * 200 + 799) / 800 + 1), waterMap(size_t(waterX) * size_t(waterY), water) {}

    int32_t GetWidthSamples() const override { return width; }
    int32_t GetHeightSamples() const override { return height; }
    // Samples sit on cell corners, so 33 samples span 32 cells, or 6400 units.
    int32_t GetWidthUnits() const override { return (width - 1) * 200; }
    int32_t GetHeightUnits() const override { return (height - 1) * 200; }
    const uint16_t* GetVisibleHeights() const override { return heights.data(); }
    uint32_t SampleVisibleHeight(int32_t x, int32_t y) const override {
        // Division comes before the clamp: x = 399 gives sample 1, and a point past the edge takes
        // the border sample instead of reading outside the array.
        const int32_t sx = std::clamp(x / 200, 0, width - 1), sy = std::clamp(y / 200, 0, height - 1);
        return heights[size_t(sy) * size_t(width) + size_t(sx)];
    }
    uint32_t SampleWaterHeight(int32_t x, int32_t y) const override {
        const int32_t cx = std::clamp(x / 800, 0, waterX - 1), cy = std::clamp(y / 800, 0, waterY - 1);
        return waterMap[size_t(cy) * size_t(waterX) + size_t(cx)];
    }
    // Null stands for a terrain without a type map, the state until FillTypes runs.
    const uint8_t* GetTypeMap() const override { return typeMap.empty() ? nullptr : typeMap.data(); }
    int32_t GetTypeCellsX() const override { return width - 1; }
    int32_t GetTypeCellsY() const override { return height - 1; }
    int32_t GetBaseType() const override { return baseType; }
    int32_t GetTerrainTypeCount() const override { return int32_t(types.size()); }
    bool GetDrawnTerrainType(int32_t index, ZQ::TerrainTypeInfo& out) const override {
        // On a bad index `out` is left as it was.
        if (index < 0 || index >= int32_t(types.size())) return false;
        out = types[size_t(index)];
        return true;
    }
    bool TakeTerrainTypeDirty(int32_t index) override {
        // Bounded by typeDirty, not by types: a type that has no flag of its own reads as
        // unchanged.
        if (index < 0 || index >= int32_t(typeDirty.size())) return false;
        const bool dirty = typeDirty[size_t(index)];
        // Cleared on reading, so a second call returns false until the test sets the flag again.
        typeDirty[size_t(index)] = false;
        return dirty;
    }
    QAR::Box TakeDirtyHeights() override { return Take(dirtyHeights); }
    QAR::Box TakeDirtyTypes() override { return Take(dirtyTypes); }
    QAR::Box TakeDirtyPassability() override { return Take(dirtyPassability); }
    bool IsLeading() const override { return false; }
    std::string GetRealmFolder() const override { return realmFolder; }
    void EnumerateObjects(const QAR::Box& box, uint32_t allMask, uint32_t anyMask,
                          std::vector<VYK::GameObject*>& out) const override {
        // Counted even when nothing matches.
        ++enumerations;
        // The box is half open: an object at max.x belongs to the next box, so adjoining boxes
        // don't report it twice. All bits of allMask and at least one of anyMask must be set, so
        // an anyMask of 0 finds nothing. Matches are appended; `out` is not cleared.
        for (const Placed& o : objects)
            if (o.x >= box.min.x && o.x < box.max.x && o.y >= box.min.y && o.y < box.max.y &&
                (o.flags & allMask) == allMask && (o.flags & anyMask))
                out.push_back(o.object);
    }
    void EnumerateOutsideObjects(uint32_t allMask, std::vector<VYK::GameObject*>& out) const override {
        // No position test here: these objects are found by flags alone, and an allMask of 0 takes
        // the whole list.
        for (const Placed& o : outside)
            if ((o.flags & allMask) == allMask) out.push_back(o.object);
    }

    // Grass: the lists by block, the dirty list and the decoder, all under the grass lock.
    QAR::CriticalSection* GetGrassLock() const override { return grassLock.get(); }
    void CopyGrassBlock(int32_t column, int32_t row, std::vector<uint32_t>& out) const override {
        QAR::ScopedLock lock(*grassLock);
        ++grassCopies;
        const auto it = grass.find({column, row});
        // A block without grass empties `out`, so entries from an earlier copy don't survive in a
        // reused vector.
        if (it == grass.end()) out.clear();
        else out = it->second;
    }
    void TakeDirtyGrassBlocks(std::vector<ZQ::GrassBlockIndex>& out) override {
        QAR::ScopedLock lock(*grassLock);
        // Copy and clear happen under one lock, so a block marked by another thread holding it is
        // not lost between the two.
        out = dirtyGrass;
        dirtyGrass.clear();
    }
    // By default the entry's fields as the game packs them: x in bits 24-31 and y in 16-23 (12.5
    // units a step), class 11-15, size class 6-10, angle step 0-4; height from the height map.
    void UnpackGrassEntry(uint32_t entry, int32_t column, int32_t row, ZQ::GrassInstance& out) const override {
        // A test's own decoder replaces the whole unpacking, including the height; column and row
        // are then ignored.
        if (unpack) {
            out = unpack(entry);
            return;
        }
        out = ZQ::GrassInstance{};
        // Relative to the block, which is 3200 units wide. The fraction is dropped: step 3 is 37.5
        // units and gives 37.
        out.position.x = int32_t((entry >> 24) * 3200 / 256);
        out.position.y = int32_t(((entry >> 16) & 0xFF) * 3200 / 256);
        // The height map wants terrain coordinates, so the block's origin is added back for the
        // lookup only.
        out.position.z = int32_t(SampleVisibleHeight(column * 3200 + out.position.x, row * 3200 + out.position.y));
        out.classIndex = uint8_t((entry >> 11) & 0x1F);
        // Size class 15 gives 16 * 200 / 32 = 100, class 0 gives 6 and class 31 gives 200.
        out.size = int32_t((((entry >> 6) & 0x1F) + 1) * 200 / 32);
        // Steps of 11.25 degrees, rounded down: step 1 gives 11 and step 31 gives 348.
        out.angle = int32_t((entry & 0x1F) * 45 / 4);
    }
    // One normal for the whole terrain, whatever the point; a test tilts it through grassNormal.
    bool SampleTerrainNormal(int32_t, int32_t, float out[3]) const override {
        std::copy(grassNormal, grassNormal + 3, out);
        return true;
    }

    // A type map of (w - 1) x (h - 1) cells, all of one type.
    void FillTypes(uint8_t type) { typeMap.assign(size_t(width - 1) * size_t(height - 1), type); }
    // Needs FillTypes first, since the map starts empty. A row is width - 1 cells, one less than a
    // row of heights.
    uint8_t& Type(int32_t cx, int32_t cy) { return typeMap[size_t(cy) * size_t(width - 1) + size_t(cx)]; }
    // Takes sample indices, not units, and marks nothing dirty; a test that wants the change
    // noticed sets dirtyHeights too.
    uint16_t& Height(int32_t x, int32_t y) { return heights[size_t(y) * size_t(width) + size_t(x)]; }
    uint16_t& Water(int32_t cx, int32_t cy) { return waterMap[size_t(cy) * size_t(waterX) + size_t(cx)]; }
    static QAR::Box Box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        QAR::Box b;
        b.min = QAR::Point{x0, y0, QAR::NoZ};
        b.max = QAR::Point{x1, y1, QAR::NoZ};
        return b;
    }

    // The object is not owned. The default flags match masks made of bit 8 only.
    struct Placed {
        VYK::GameObject* object = nullptr;
        int32_t x = 0, y = 0;
        uint32_t flags = 8;
    };

    // Declaration order matters: the constructor sizes heights from width and height, and waterMap
    // from waterX and waterY, so the sizes must come first.
    int32_t width, height;
    std::vector<uint16_t> heights;
    // For 33 samples: (6600 + 799) / 800 + 1 = 10 water cells a side.
    int32_t waterX, waterY;
    std::vector<uint16_t> waterMap;
    QAR::Box dirtyHeights, dirtyTypes, dirtyPassability;
    // The two lists are separate: EnumerateObjects never looks at `outside`, even for a position
    // within its box.
    std::vector<Placed> objects, outside;
    std::vector<uint8_t> typeMap;  // empty: none
    std::string realmFolder = "Maps/test/";
    int32_t baseType = 0;
    std::vector<ZQ::TerrainTypeInfo> types;
    // One flag per entry of types, by the same index; the test sizes it.
    std::vector<bool> typeDirty;
    // Mutable because the const enumeration counts its calls.
    mutable int32_t enumerations = 0;
    // Shared: a copied fake keeps one lock (the lock itself cannot be copied).
    std::shared_ptr<QAR::CriticalSection> grassLock = std::make_shared<QAR::CriticalSection>();
    mutable int32_t grassCopies = 0;
    // Keyed by column, then row.
    std::map<std::pair<int32_t, int32_t>, std::vector<uint32_t>> grass;
    std::vector<ZQ::GrassBlockIndex> dirtyGrass;
    // Empty by default, which selects the built-in unpacking.
    std::function<ZQ::GrassInstance(uint32_t)> unpack;
    float grassNormal[3] = {0, 0, 1};

private:
    static QAR::Box Take(QAR::Box& box) {
        const QAR::Box taken = box;
        // Back to a default box, so a change is reported once.
        box = QAR::Box{};
        return taken;
    }
};

// A render object that only carries its cell code.
class CellObject final : public ZQ::IRenderObj {
public:
    void SetMaterial(ZQ::Material*) override {}
    // Nothing is queued, in line with an op count of 0 and a null op.
    bool AddToQueue(ZQ::IRenderQueue*) override { return false; }
    bool IsShadowExcluded() const override { return false; }
    bool CastsShadow() const override { return true; }
    bool ReceivesShadow() const override { return false; }
    void GetLocalSphere(float out[4]) const override { std::fill(out, out + 4, 0.0f); }
    void GetLocalBox(float out[6]) const override { std::fill(out, out + 6, 0.0f); }
    uint32_t GetOpCount() const override { return 0; }
    ZQ::IRenderOp* GetOp(uint32_t) const override { return nullptr; }
    float GetVisibility() const override { return 1.0f; }
    bool IsZPassExcluded() const override { return false; }
    int32_t GetTypeId() const override { return 0; }
};

}  // namespace TerrainTest
