// The terrain's realm files and savegame section: mapdata.lua, the layer files (raw or LZIS), the
// grid files (one persisted bit grid each), the editor's loads and saves, and "Terrain".
#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "QAR/crDebug.h"
#include "QAR/crPersist.h"
#include "QAR/crString.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsCompressed.h"
#include "QAR/fsLZIS.h"
#include "QAR/fsUtil.h"
#include "QAR/memBlock.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Map/trGrass.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trTerrainInterface.h"
#include "VYK/Map/trTypes.h"
#include "VYK/Script/luaBudget.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {

using QAR::ErrorCat;
using QAR::RCPtr;

// Open flags of the layer files: shared reading, the stored bytes (the root would decode ZLIB and
// LZSS files that a layer file may merely begin like), and of every save.
constexpr uint32_t kLayerReadFlags = QAR::OpenSharedRead | QAR::OpenRaw;
constexpr uint32_t kSaveFlags = QAR::OpenRead | QAR::OpenWrite | QAR::OpenCreate | QAR::OpenTruncate |
                                QAR::OpenShareRead | QAR::OpenShareWrite;
constexpr uint32_t kRawSaveFlags = QAR::OpenRead | QAR::OpenNewFile;
// The largest layer a file may be resampled from: the water layer of the largest map.
constexpr uint32_t kMaxResampleSamples = 513u * 513u;
// Grass class names in a savegame: far beyond any class name.
constexpr uint32_t kMaxClassNameLength = 1024;

ErrorCat Logged(ErrorCat err, const char* what, const std::string& path) {
    if (err) {
        const char* detail = QAR::FindThreadErrorSlot();
        QAR_LOG_ERROR(QAR::Cat::realm, "terrain %s %s: %s", what, path.c_str(), detail && *detail ? detail : err.Text());
    }
    return err;
}

ErrorCat OpenFile(RCPtr<QAR::IBlock>& out, const std::string& path, uint32_t flags) {
    QAR::FSLockScope lock;
    return QAR::FSOpen(out, path.c_str(), flags);
}

ErrorCat OpenSaveFile(RCPtr<QAR::IBlock>& out, const std::string& path, uint32_t flags) {
    // A script's file name must not write wherever the process may.
    if (!QAR::StaysBelowRoot(path)) return QAR::RaiseError(QAR::Err::AccessDenied, "%s is outside the folder", path.c_str());
    return OpenFile(out, path, flags);
}

// Layer arrays are little-endian on disk and in the savegame.
void SwapToHost(uint16_t* data, size_t count) {
    if constexpr (std::endian::native == std::endian::big)
        for (size_t i = 0; i < count; ++i) data[i] = uint16_t(data[i] << 8 | data[i] >> 8);
}

// The file's bytes, through the LZIS decoder when it is one.
ErrorCat OpenLayer(RCPtr<QAR::IBlock>& out, const std::string& path) {
    RCPtr<QAR::IBlock> file;
    QAR_CHECK(OpenFile(file, path, kLayerReadFlags));
    uint8_t tag[4] = {};
    if (file->GetSize() >= 4 && !file->Read(0, tag, 4) && QAR::LoadLE32(tag) == QAR::kTagLZIS)
        return QAR::OpenLZISBlock(out, file.Get());
    out = file;
    return nullptr;
}

// Each target sample is the highest source sample of the neighbourhood it covers.
void ResampleMax(uint16_t* dst, int32_t dw, int32_t dh, const uint16_t* src, int32_t sw, int32_t sh) {
    const auto range = [](int32_t i, int32_t s, int32_t d, int32_t& lo, int32_t& hi) {
        lo = int32_t(std::max<int64_t>(0, int64_t(i - 1) * (s - 1) / (d - 1)));
        hi = int32_t(std::min<int64_t>(s - 1, int64_t(i + 1) * (s - 1) / (d - 1)));
    };
    for (int32_t j = 0; j < dh; ++j) {
        int32_t y0, y1;
        range(j, sh, dh, y0, y1);
        for (int32_t i = 0; i < dw; ++i) {
            int32_t x0, x1;
            range(i, sw, dw, x0, x1);
            uint16_t m = 0;
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) m = std::max(m, src[size_t(y) * size_t(sw) + size_t(x)]);
            dst[size_t(j) * size_t(dw) + size_t(i)] = m;
        }
    }
}

// The most bytes a persisted grid of these cells can take: the reference tag, five sizes, and a
// code and a full block per tile.
uint32_t MaxGridFileBytes(uint32_t rows, uint32_t columns) {
    const uint32_t tiles = (rows / QAR::HierarchicalBitGrid64::kTileSide) * (columns / QAR::HierarchicalBitGrid64::kTileSide);
    return 4 + 5 * 4 + tiles * (4 + QAR::HierarchicalBitGrid64::kBlockBytes);
}

// Reads one grid reference of exactly rows x columns cells into slot. Anything else is refused:
// null, another class, another size, or a reference to an object read before (it would own one
// grid twice).
ErrorCat ReadGrid(QAR::IPersistStream* stream, std::unique_ptr<QAR::HierarchicalBitGrid64>& slot, uint32_t rows,
                  uint32_t columns, const TerrainLayers* earlier) {
    auto* reader = dynamic_cast<QAR::CStreamPSRead*>(stream);
    const uint32_t before = reader ? reader->GetObjectCount() : 0;
    QAR::IPersistent* object = nullptr;
    const ErrorCat err = stream->PersistObject(object);
    const bool fresh = object && (!reader || (reader->GetObjectCount() == before + 1 && reader->GetObjectAt(before) == object));
    if (!fresh) {
        if (err) return err;
        return QAR::RaiseError(QAR::Err::PersistError, "terrain grid is %s", object ? "a repeated reference" : "null");
    }
    std::unique_ptr<QAR::IPersistent> owned(object);
    if (err) return err;
    if (earlier)
        for (const auto& g : earlier->grids)
            if (g.get() == object) {
                (void)owned.release();  // held by the earlier slot
                return QAR::RaiseError(QAR::Err::PersistError, "terrain grid is a repeated reference");
            }
    auto* grid = dynamic_cast<QAR::HierarchicalBitGrid64*>(object);
    if (!grid) return QAR::RaiseError(QAR::Err::PersistError, "terrain grid of class %08x", object->GetClassID());
    if (grid->GetRows() != rows || grid->GetColumns() != columns)
        return QAR::RaiseError(QAR::Err::PersistError, "terrain grid of %ux%u cells where %ux%u belong",
                               grid->GetColumns(), grid->GetRows(), columns, rows);
    (void)owned.release();
    slot.reset(grid);
    return nullptr;
}

}  // namespace

// ---- mapdata.lua --------------------------------------------------------------------------------

void TerrainModel::ReadMapData(const std::string& visiblePath, int32_t& w, int32_t& h, bool& xored) {
    w = h = kDefaultTerrainSide;
    xored = false;
    std::string folder, name;
    QAR::SplitPath(visiblePath.c_str(), folder, name);
    const std::string script = QAR::PathJoin(folder, "mapdata.lua");
    lua_State* L = GetMainLuaState();
    if (!L) return;
    const int top = lua_gettop(L);
    // The realm folder's script and whatever its table runs when read are outside code: a loop
    // for ever fails the script instead of the engine.
    ScriptBudget budget(L);
    const bool ran = RunLuaFile(script.c_str(), true);
    lua_settop(L, top);  // whatever the chunk returned
    if (!ran) return;
    const int32_t width = LuaEvalInt(w, "return mapdata.Width");
    const int32_t height = LuaEvalInt(h, "return mapdata.Height");
    xored = LuaEvalInt(1, "return mapdata.XORed") != 0;
    std::string base;
    LuaEvalString(base, "", "return mapdata.BaseLayer");
    if (budget.Exhausted()) {
        QAR_LOG_ERROR(QAR::Cat::realm, "%s: %s; using %d x %d", script.c_str(), kBudgetExhausted, w, h);
        xored = false;
        m_baseLayer = 0;
        return;
    }
    m_baseLayer = 0;
    if (!base.empty())
        for (int32_t i = 0; i < GetTerrainTypeCount(); ++i)
            if (QAR::EqualNoCase(TerrainTypeRemap::Get(i).name, base)) m_baseLayer = i;
    if (width <= 0 || height <= 0) return;
    if (!IsValidTerrainSide(width) || !IsValidTerrainSide(height)) {
        QAR_LOG_ERROR(QAR::Cat::realm, "%s: map size %d x %d is not 16k + 1 from 17 to 2049; using %d x %d",
                      script.c_str(), width, height, w, h);
        return;
    }
    w = width;
    h = height;
}

// ---- Loading a realm ----------------------------------------------------------------------------

ErrorCat TerrainModel::LoadFiles(const TerrainFiles& files) {
    int32_t w = 0, h = 0;
    bool xored = false;
    ReadMapData(files.visibleHeightmap, w, h, xored);
    (void)Allocate(w, h);  // ReadMapData hands out valid sizes only
    const uint32_t samples = uint32_t(w) * uint32_t(h);
    // Each step logs its own failure; a realm with a damaged file still loads the rest.
    const ErrorCat heights = LoadLayerFile(files.heightmap, samples * 2, GetHeightMap(), false, 0, 0);
    if (!heights) SwapToHost(GetHeightMap(), samples);
    InvalidateHeights(MapBox());
    const bool useXor = xored && !QAR::EqualNoCase(files.visibleHeightmap, files.heightmap);
    // A refused XOR delta leaves the visible heights equal to the real ones rather than zero.
    if (LoadHeightMap(files.visibleHeightmap, useXor, true) && useXor) m_layers.visibleHeights = m_layers.heights;
    (void)LoadWaterHeightMap(files.water);
    (void)LoadTypeMap(files.typeMap);
    ResetPassGrids();
    if (!files.gridWater.empty()) (void)LoadGridFile(files.gridWater, tgWaterPass);
    if (!files.forcedPassable.empty()) (void)LoadGridFile(files.forcedPassable, tgForcedPassable);
    if (!files.forcedImpassable.empty()) (void)LoadGridFile(files.forcedImpassable, tgForcedImpassable);
    return heights;
}

ErrorCat TerrainModel::LoadLayerFile(const std::string& path, uint32_t bytes, void* dest, bool resample, int32_t tx,
                                     int32_t ty) {
    RCPtr<QAR::IBlock> block;
    if (ErrorCat err = OpenLayer(block, path)) return Logged(err, "layer", path);
    const uint32_t size = block->GetSize();
    if (size == bytes) return Logged(block->Read(0, dest, bytes), "layer", path);
    if (!resample) {
        return Logged(QAR::RaiseError(QAR::Err::InvalidFormat, "%u bytes where %u belong", size, bytes), "layer", path);
    }
    // Samples of a square-ish grid with the target's aspect; fewer than 2 x 2 leave no cell to
    // interpolate (and an empty file would divide by its width of 0).
    const uint32_t n = size / 2;
    if (n < 4 || n > kMaxResampleSamples || tx < 2 || ty < 2)
        return Logged(QAR::RaiseError(QAR::Err::InvalidFormat, "%u bytes cannot be resampled", size), "layer", path);
    const double r = double(tx - 1) / double(ty - 1);
    const int32_t sw = int32_t(std::floor((std::sqrt(4.0 * n * r + (r - 1) * (r - 1)) + 2 - r) / 2));
    const int32_t sh = sw > 0 ? int32_t(n / uint32_t(sw)) : 0;
    if (sw < 2 || sh < 2)
        return Logged(QAR::RaiseError(QAR::Err::InvalidFormat, "%u bytes cannot be resampled", size), "layer", path);
    std::vector<uint16_t> source(size_t(sw) * size_t(sh));
    if (ErrorCat err = block->Read(0, source.data(), uint32_t(source.size() * 2))) return Logged(err, "layer", path);
    SwapToHost(source.data(), source.size());
    ResampleMax(static_cast<uint16_t*>(dest), tx, ty, source.data(), sw, sh);
    // dest holds the file's byte order, as after a plain read: the caller turns it to the host's.
    SwapToHost(static_cast<uint16_t*>(dest), size_t(tx) * size_t(ty));
    m_resampled = true;
    return nullptr;
}

ErrorCat TerrainModel::SaveLayerFile(const std::string& path, uint32_t bytes, const void* src) {
    RCPtr<QAR::IBlock> file, packed;
    QAR_CHECK(OpenSaveFile(file, path, kSaveFlags));
    QAR_CHECK(QAR::CreateLZISBlock(packed, file.Get()));
    QAR_CHECK(packed->SetSize(bytes));
    QAR_CHECK(packed->Write(0, src, bytes));
    // The pages are written here; a release would drop a failure.
    return packed->Flush();
}

ErrorCat TerrainModel::SaveLayerFileRaw(const std::string& path, uint32_t bytes, const void* src) {
    RCPtr<QAR::IBlock> file;
    QAR_CHECK(OpenSaveFile(file, path, kRawSaveFlags));
    QAR_CHECK(file->SetSize(bytes));
    QAR_CHECK(file->Write(0, src, bytes));
    return file->Flush();
}

// ---- Grid files ---------------------------------------------------------------------------------

ErrorCat TerrainModel::LoadGridFile(const std::string& path, TerrainGrid slot) {
    const QAR::HierarchicalBitGrid64* current = GetGrid(slot);
    if (!current) return QAR::RaiseError(QAR::Err::InvalidFormat, "no terrain allocated for %s", path.c_str());
    RCPtr<QAR::IBlock> file;
    if (ErrorCat err = OpenFile(file, path, QAR::OpenSharedRead)) return Logged(err, "grid", path);
    const uint32_t rows = current->GetRows(), columns = current->GetColumns();
    if (file->GetSize() > MaxGridFileBytes(rows, columns))
        return Logged(QAR::RaiseError(QAR::Err::InvalidFormat, "%u bytes are more than a grid of %ux%u takes",
                                      file->GetSize(), columns, rows),
                      "grid", path);
    RCPtr<QAR::CMemBlock> memory = QAR::CreateMemBlock(0x40000);
    if (ErrorCat err = QAR::CopyBlock(file.Get(), memory.Get())) return Logged(err, "grid", path);
    RCPtr<QAR::IPersistStream> stream = QAR::CreatePersistStream(0, RCPtr<QAR::IBlock>(memory.Get()));
    std::unique_ptr<QAR::HierarchicalBitGrid64> grid;
    if (ErrorCat err = ReadGrid(stream.Get(), grid, rows, columns, nullptr)) return Logged(err, "grid", path);
    m_layers.grids[slot] = std::move(grid);
    InvalidatePassability(MapBox());
    return nullptr;
}

ErrorCat TerrainModel::SaveGridFile(const std::string& path, TerrainGrid slot) {
    QAR::IPersistent* grid = GetGrid(slot);
    if (!grid) return QAR::RaiseError(QAR::Err::InvalidFormat, "no terrain allocated for %s", path.c_str());
    RCPtr<QAR::IBlock> file;
    QAR_CHECK(OpenSaveFile(file, path, kSaveFlags));
    QAR_CHECK(file->SetSize(0));
    {
        // The stream cuts the file to what it wrote when it goes.
        RCPtr<QAR::IPersistStream> writer = QAR::CreatePersistStream(1, file);
        QAR_CHECK(writer->PersistObject(grid));
    }
    return file->Flush();
}

// ---- The editor's loads and saves ---------------------------------------------------------------

ErrorCat TerrainModel::LoadHeightMap(const std::string& path, bool xored, bool visible) {
    if (!HasLayers()) return QAR::RaiseError(QAR::Err::InvalidFormat, "no terrain allocated for %s", path.c_str());
    const uint32_t count = uint32_t(m_layers.heights.size());
    ErrorCat err;
    if (!xored) {
        uint16_t* dest = visible ? GetVisibleHeightMap() : GetHeightMap();
        err = LoadLayerFile(path, count * 2, dest, false, 0, 0);
        if (!err) SwapToHost(dest, count);
    } else {
        std::vector<uint16_t> delta(count);
        err = LoadLayerFile(path, count * 2, delta.data(), false, 0, 0);
        // A refused delta changes neither map: the editor keeps what it had.
        if (!err) {
            SwapToHost(delta.data(), count);
            for (uint32_t i = 0; i < count; ++i) m_layers.visibleHeights[i] = m_layers.heights[i] ^ delta[i];
        }
    }
    InvalidateHeights(MapBox());
    return err;
}

ErrorCat TerrainModel::SaveHeightMap(const std::string& path, bool xored) {
    std::vector<uint16_t> out = m_layers.heights;
    if (xored)
        for (size_t i = 0; i < out.size(); ++i) out[i] ^= m_layers.visibleHeights[i];
    SwapToHost(out.data(), out.size());
    return Logged(SaveLayerFile(path, uint32_t(out.size() * 2), out.data()), "height save", path);
}

ErrorCat TerrainModel::SaveHeightMapUncompressed(const std::string& path, bool visible) {
    std::vector<uint16_t> out = visible ? m_layers.visibleHeights : m_layers.heights;
    SwapToHost(out.data(), out.size());
    return SaveLayerFileRaw(path, uint32_t(out.size() * 2), out.data());
}

ErrorCat TerrainModel::LoadWaterHeightMap(const std::string& path) {
    ErrorCat err;
    if (path.empty()) {
        std::fill(m_layers.water.begin(), m_layers.water.end(), 0);
    } else {
        err = LoadLayerFile(path, uint32_t(m_layers.water.size() * 2), GetWaterMap(), true, m_size.waterX, m_size.waterY);
        if (!err) SwapToHost(GetWaterMap(), m_layers.water.size());
    }
    InvalidateHeights(MapBox());
    return err;
}

ErrorCat TerrainModel::SaveWaterHeightMap(const std::string& path) {
    std::vector<uint16_t> out = m_layers.water;
    SwapToHost(out.data(), out.size());
    return Logged(SaveLayerFile(path, uint32_t(out.size() * 2), out.data()), "water save", path);
}

ErrorCat TerrainModel::LoadTypeMap(const std::string& path) {
    ErrorCat err;
    if (Vars::config_NoTerrainTypes.Get()) {
        std::fill(m_layers.types.begin(), m_layers.types.end(), 0);
    } else {
        err = LoadLayerFile(path, uint32_t(m_layers.types.size()), GetTypeMap(), false, 0, 0);
    }
    m_layers.visibleTypes = m_layers.types;
    InvalidateTypes(MapBox());
    return err;
}

ErrorCat TerrainModel::SaveTypeMap(const std::string& path) {
    return Logged(SaveLayerFile(path, uint32_t(m_layers.types.size()), GetTypeMap()), "type save", path);
}

ErrorCat TerrainModel::LoadForcedPassableMap(const std::string& path) {
    const ErrorCat err = LoadGridFile(path, tgForcedPassable);
    InvalidatePassability(MapBox());
    return err;
}

ErrorCat TerrainModel::LoadForcedImpassableMap(const std::string& path) {
    const ErrorCat err = LoadGridFile(path, tgForcedImpassable);
    InvalidatePassability(MapBox());
    return err;
}

ErrorCat TerrainModel::LoadDeepWaterMap(const std::string& path) {
    const ErrorCat err = LoadGridFile(path, tgDeepWater);
    InvalidateHeights(MapBox());
    return err;
}

ErrorCat TerrainModel::SaveForcedPassableMap(const std::string& path) {
    return Logged(SaveGridFile(path, tgForcedPassable), "grid save", path);
}
ErrorCat TerrainModel::SaveForcedImpassableMap(const std::string& path) {
    return Logged(SaveGridFile(path, tgForcedImpassable), "grid save", path);
}
ErrorCat TerrainModel::SaveDeepWaterMap(const std::string& path) {
    return Logged(SaveGridFile(path, tgDeepWater), "grid save", path);
}

// ---- Height image import ------------------------------------------------------------------------

namespace {

// Pixels of (w - 1) x (h - 1) into w x h samples: sample = lo + trunc(pixel x f); the last column
// repeats the one before it and the last row the row before it, its corner included.
void ConvertHeightImage(const uint8_t* image, int32_t bytesPerPixel, uint16_t lo, uint16_t hi, uint16_t* out,
                        int32_t w, int32_t h) {
    const float f = float(int32_t(hi) - int32_t(lo)) * (bytesPerPixel == 1 ? 0.003921569f : 0.000015259022f);
    for (int32_t y = 0; y < h - 1; ++y) {
        uint16_t* row = out + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w - 1; ++x) {
            const size_t i = size_t(y) * size_t(w - 1) + size_t(x);
            const uint32_t pixel = bytesPerPixel == 1 ? image[i] : QAR::LoadLE16(image + 2 * i);
            row[x] = uint16_t(int32_t(lo) + int32_t(float(pixel) * f));
        }
        row[w - 1] = row[w - 2];
    }
    std::copy(out + size_t(h - 2) * size_t(w), out + size_t(h - 1) * size_t(w), out + size_t(h - 1) * size_t(w));
}

}  // namespace

ErrorCat TerrainModel::ImportHeightMap(const std::string& path, uint16_t lo, uint16_t hi) {
    if (!HasLayers()) return QAR::RaiseError(QAR::Err::InvalidFormat, "no terrain allocated for %s", path.c_str());
    RCPtr<QAR::IBlock> file;
    // Raw: an image whose first pixels spell a codec tag is still an image.
    QAR_CHECK(OpenFile(file, path, QAR::OpenSharedRead | QAR::OpenRaw));
    const uint32_t pixels = uint32_t(m_size.w - 1) * uint32_t(m_size.h - 1);
    const uint32_t size = file->GetSize();
    if (size != pixels && size != 2 * pixels) return QAR::RaiseError(QAR::Err::InvalidFormat);
    std::vector<uint8_t> image(size);
    QAR_CHECK(file->Read(0, image.data(), size));
    const int32_t bytesPerPixel = size == pixels ? 1 : 2;
    ConvertHeightImage(image.data(), bytesPerPixel, lo, hi, GetVisibleHeightMap(), m_size.w, m_size.h);
    ConvertHeightImage(image.data(), bytesPerPixel, lo, hi, GetHeightMap(), m_size.w, m_size.h);
    InvalidateHeights(MapBox());
    return nullptr;
}

// ---- Savegame -----------------------------------------------------------------------------------

ErrorCat TerrainModel::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(stream->Section("Terrain"));
    const bool writing = stream->IsWriting() != 0;
    // A realm whose terrain files are missing has a model without layers: it is kept as all-zero
    // sizes, so the realm around it still saves and loads.
    TerrainSizes s = writing && HasLayers() ? m_size : TerrainSizes{};
    int32_t* fields[] = {&s.w, &s.h, &s.typeX, &s.typeY, &s.waterX, &s.waterY,
                         &s.passX, &s.passY, &s.grassX, &s.grassY, &s.sizeX, &s.sizeY};
    for (int32_t* f : fields) {
        uint32_t v = uint32_t(*f);
        QAR_CHECK(stream->Persist(v));
        *f = int32_t(v);
    }
    if (s == TerrainSizes{}) {
        if (!writing) FreeLayers();
        return nullptr;
    }
    if (writing) return PersistLayers(stream, m_layers, m_size);
    // Every count follows from w and h; a stream that says otherwise would index past the arrays.
    if (!IsValidTerrainSide(s.w) || !IsValidTerrainSide(s.h) || !(s == TerrainSizes::For(s.w, s.h)))
        return QAR::RaiseError(QAR::Err::PersistError, "terrain sizes of a %d x %d map do not match it", s.w, s.h);
    TerrainLayers fresh;
    QAR_CHECK(PersistLayers(stream, fresh, s));
    {
        QAR::ScopedLock lock(GrassLock());
        m_size = s;
        m_layers = std::move(fresh);
        m_dirtyGrass.clear();
    }
    m_uniqueId = NextTerrainUniqueId();
    ResetUpdateArea();
    return nullptr;
}

ErrorCat TerrainModel::PersistLayers(QAR::IPersistStream* stream, TerrainLayers& layers, const TerrainSizes& s) {
    const bool writing = stream->IsWriting() != 0;
    if (!writing) {
        const size_t samples = size_t(s.w) * size_t(s.h);
        layers.heights.assign(samples, 0);
        layers.visibleHeights.assign(samples, 0);
        layers.water.assign(size_t(s.waterX) * size_t(s.waterY), 0);
        layers.types.assign(size_t(s.typeX) * size_t(s.typeY), 0);
        layers.visibleTypes.assign(layers.types.size(), 0);
        layers.grass.assign(size_t(s.grassX) * size_t(s.grassY), GrassList());
    }
    for (std::vector<uint16_t>* a : {&layers.heights, &layers.visibleHeights, &layers.water}) {
        if (writing) {
            std::vector<uint16_t> out = *a;
            SwapToHost(out.data(), out.size());
            QAR_CHECK(stream->PersistBytes(out.data(), uint32_t(out.size() * 2)));
        } else {
            QAR_CHECK(stream->PersistBytes(a->data(), uint32_t(a->size() * 2)));
            SwapToHost(a->data(), a->size());
        }
    }
    QAR_CHECK(stream->PersistBytes(layers.types.data(), uint32_t(layers.types.size())));
    QAR_CHECK(stream->PersistBytes(layers.visibleTypes.data(), uint32_t(layers.visibleTypes.size())));
    for (int32_t g = 0; g < kTerrainGridCount; ++g) {
        if (writing) {
            QAR::IPersistent* object = layers.grids[g].get();
            QAR_CHECK(stream->PersistObject(object));
            continue;
        }
        const bool ocean = g == tgOcean;
        QAR_CHECK(ReadGrid(stream, layers.grids[g], uint32_t(ocean ? s.OceanY() : s.passY),
                           uint32_t(ocean ? s.OceanX() : s.passX), &layers));
    }
    // Grass: the class names as saved, then each block's entries; on reading the entries are carried
    // over to the current class table and those of missing classes dropped.
    std::vector<std::string> names;
    if (writing)
        for (const QAR::StrID& id : GetGrassClasses()) names.emplace_back(id.View());
    uint32_t count = uint32_t(names.size());
    QAR_CHECK(stream->Persist(count));
    if (count > uint32_t(kMaxGrassClasses))
        return QAR::RaiseError(QAR::Err::PersistError, "%u grass classes, at most %d", count, kMaxGrassClasses);
    names.resize(count);
    for (std::string& name : names)
        QAR_CHECK(QAR::PersistString(stream, name, kMaxClassNameLength, "grass class name"));
    const std::vector<uint8_t> remap = writing ? std::vector<uint8_t>() : BuildGrassClassRemap(names);
    QAR::ScopedLock lock(GrassLock());
    for (GrassList& block : layers.grass) {
        uint32_t entries = uint32_t(block.size());
        QAR_CHECK(stream->Persist(entries));
        if (writing) {
            for (uint32_t e : block) QAR_CHECK(stream->Persist(e));
            continue;
        }
        // Never reserved from the stored count: the stream runs dry first on a lying one.
        for (uint32_t i = 0; i < entries; ++i) {
            uint32_t e = 0;
            QAR_CHECK(stream->Persist(e));
            block.push_back(e);
        }
        RemapGrassBlock(block, remap);
    }
    return nullptr;
}

}  // namespace VYK
