// Grass class table, GrassLock and the savegame's class remap.
#include "VYK/Map/trGrass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crRandom.h"
#include "QAR/crSpace.h"
#include "QAR/crSync.h"
#include "VYK/Map/trSample.h"
#include "ZQ/Device/reVars.h"

namespace VYK {

namespace {

// The table changes only at the renderer's late start (and in tests); the lock keeps a savegame's
// copy whole if that ever overlaps.
std::vector<QAR::StrID>& Classes() {
    static std::vector<QAR::StrID> classes;
    return classes;
}

}  // namespace

QAR::CriticalSection& GrassLock() {
    static QAR::CriticalSection lock;
    return lock;
}

bool AddGrassClass(const QAR::StrID& name) {
    QAR::ScopedLock lock(GrassLock());
    if (int32_t(Classes().size()) >= kMaxGrassClasses) return false;
    Classes().push_back(name);
    return true;
}

void ClearGrassClasses() {
    QAR::ScopedLock lock(GrassLock());
    Classes().clear();
}

void SortGrassClasses() {
    QAR::ScopedLock lock(GrassLock());
    std::sort(Classes().begin(), Classes().end(),
              [](const QAR::StrID& a, const QAR::StrID& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
}

std::vector<QAR::StrID> GetGrassClasses() {
    QAR::ScopedLock lock(GrassLock());
    return Classes();
}

std::vector<uint8_t> BuildGrassClassRemap(const std::vector<std::string>& savedNames) {
    const std::vector<QAR::StrID> current = GetGrassClasses();
    std::vector<uint8_t> remap(savedNames.size(), kNoGrassClass);
    for (size_t i = 0; i < savedNames.size(); ++i)
        for (size_t j = 0; j < current.size(); ++j)
            if (current[j].View() == savedNames[i]) {
                remap[i] = uint8_t(j);
                break;
            }
    return remap;
}

void RemapGrassBlock(GrassList& block, const std::vector<uint8_t>& remap) {
    size_t kept = 0;
    for (uint32_t entry : block) {
        const uint32_t saved = (entry & kGrassClassMask) >> kGrassClassShift;
        if (saved >= remap.size() || remap[saved] == kNoGrassClass) continue;
        block[kept++] = (entry & ~kGrassClassMask) | (uint32_t(remap[saved]) << kGrassClassShift);
    }
    block.resize(kept);
}

// ---- Entry codec --------------------------------------------------------------------------------

uint8_t EncodeGrassPosition(int32_t units) {
    const double b = double(units) / kGrassBlockSize * 256.0;
    // The larger of both: a value that rounds up past the block's last step stays 255.
    const int64_t down = int64_t(std::trunc(b)) & 255, up = int64_t(std::trunc(b + 0.5)) & 255;
    return uint8_t(std::max(down, up));
}

int32_t DecodeGrassPosition(uint8_t byte) { return int32_t(std::trunc(double(byte) / 256.0 * kGrassBlockSize)); }

uint32_t EncodeGrassSize(int32_t scale) {
    return uint32_t(std::clamp<int64_t>((int64_t(scale) * 32 + 100) / 200 - 1, 0, 31));
}

int32_t DecodeGrassSize(uint32_t sizeClass) { return int32_t(((sizeClass * 200 + 200) & 0xFFFF) >> 5); }

uint32_t EncodeGrassAngle(int32_t degrees) {
    int32_t a = degrees % 360;
    if (a < 0) a += 360;
    return uint32_t(int32_t(std::trunc(double(a) * 32 / 360 + 0.5)) % 32);
}

int32_t DecodeGrassAngle(uint32_t step) { return int32_t(std::trunc(double(step & 31) * 0.03125 * 360)); }

namespace {

// The codec with the class table fetched once by the caller: packing and unpacking whole blocks
// would otherwise copy it per entry.
uint32_t PackEntry(const TerrainModel& terrain, const std::vector<QAR::StrID>& classes, const GrassObjectDesc& desc,
                   int32_t& column, int32_t& row) {
    column = desc.x / kGrassBlockSize;
    row = desc.y / kGrassBlockSize;
    const auto found = std::find(classes.begin(), classes.end(), desc.className);
    if (found == classes.end()) return 0;
    const uint32_t classIndex = uint32_t(found - classes.begin());
    // The object's up vector against the terrain normal: upright when it stands at least as close
    // to vertical as to the normal.
    const D3D9::Vec3 axis{float(desc.axis[0]) / 4096, float(desc.axis[1]) / 4096, float(desc.axis[2]) / 4096};
    const D3D9::Matrix turn = D3D9::MatrixRotationAxis(axis, float(desc.angle) * 3.14159265358979f / 180.0f);
    const D3D9::Vec3 up = D3D9::Vec3TransformCoord(D3D9::Vec3{0, 0, 1}, turn);
    const TerrainNormal n = SampleTerrainNormal(terrain, QAR::Point{desc.x, desc.y, 0});
    const bool upright = n.x * up.x + n.y * up.y + n.z * up.z <= up.z;
    return EncodeGrassAngle(desc.angle) | (upright ? kGrassUpright : 0) | EncodeGrassSize(desc.scale) << 6 |
           classIndex << kGrassClassShift | uint32_t(EncodeGrassPosition(desc.y)) << 16 |
           uint32_t(EncodeGrassPosition(desc.x)) << 24;
}

void UnpackEntry(const TerrainModel& terrain, const std::vector<QAR::StrID>& classes, uint32_t entry, int32_t column,
                 int32_t row, GrassObjectDesc& out) {
    out.x = DecodeGrassPosition(uint8_t(entry >> 24));
    out.y = DecodeGrassPosition(uint8_t(entry >> 16));
    const int32_t wx = column * kGrassBlockSize + out.x, wy = row * kGrassBlockSize + out.y;
    out.z = terrain.HasLayers() ? SampleTerrainHeight(terrain, wx, wy) : 0;
    out.classIndex = uint8_t(GetGrassClassIndex(entry));
    out.className = out.classIndex < classes.size() ? classes[out.classIndex] : QAR::StrID();
    out.scale = DecodeGrassSize((entry >> 6) & 31);
    int32_t a[3] = {0, 0, 4096};
    if (!(entry & kGrassUpright) && terrain.HasLayers()) {
        const TerrainNormal n = SampleTerrainNormal(terrain, QAR::Point{wx, wy, 0});
        a[0] = int32_t(n.x * 4096), a[1] = int32_t(n.y * 4096), a[2] = int32_t(n.z * 4096);
    }
    const int32_t degrees = DecodeGrassAngle(entry & 31);
    // The turn about the vertical, then half a turn about the half-way axis between vertical and
    // the tilt, which tilts the vertical onto the tilt axis.
    QAR::Point half{a[0] / 2, a[1] / 2, (4096 + a[2]) / 2};
    if (half.x == 0 && half.y == 0 && half.z == 0) half = {0, 4096, 0};
    QAR::Point axis;
    int32_t minutes = 0;
    QAR::ComposeRotations(QAR::Point{0, 0, 4096}, half, axis, minutes, degrees * 60 + 10800, 10800);
    out.axis[0] = axis.x, out.axis[1] = axis.y, out.axis[2] = axis.z;
    out.angle = (minutes / 60) % 360;
}

}  // namespace

uint32_t PackGrassEntry(const TerrainModel& terrain, const GrassObjectDesc& desc, int32_t& column, int32_t& row) {
    return PackEntry(terrain, GetGrassClasses(), desc, column, row);
}

void UnpackGrassEntry(const TerrainModel& terrain, uint32_t entry, int32_t column, int32_t row, GrassObjectDesc& out) {
    UnpackEntry(terrain, GetGrassClasses(), entry, column, row, out);
}

// ---- Packing ------------------------------------------------------------------------------------

bool TerrainModel::IsGrassEntryFaithful(int32_t row, int32_t column, uint32_t entry,
                                        const GrassObjectDesc& desc) const {
    GrassObjectDesc u;
    // The class plays no part in the comparison.
    UnpackEntry(*this, {}, entry, column, row, u);
    if (ZQ::Vars::zq_GrassPackUnderWater.Get() == 0 &&
        IsUnderWater(QAR::Point{column * kGrassBlockSize + u.x, row * kGrassBlockSize + u.y, 0}))
        return false;
    if (std::abs(double(desc.z) - u.z) * 0.01 > ZQ::Vars::zq_GrassHeightQuantizationLimit.Get() * 0.01) return false;
    double dot = 0;
    for (int32_t i = 0; i < 3; ++i) dot += (double(u.axis[i]) / 4096) * (double(desc.axis[i]) / 4096);
    return !(ZQ::Vars::zq_GrassAxisQuantizationLimit.Get() * 0.001 > dot);
}

void TerrainModel::ClearGrassBlock(int32_t column, int32_t row) {
    if (column < 0 || row < 0 || column >= m_size.grassX || row >= m_size.grassY) return;
    QAR::ScopedLock lock(GrassLock());
    GrassList().swap(GetGrassBlock(column, row));
    MarkGrassBlockDirty(column, row);
}

void TerrainModel::PackGrass(const QAR::Box& box, IGrassObjects& objects, QAR::IRandomGenerator& random) {
    if (!HasLayers() || m_size.grassX == 0 || m_size.grassY == 0) return;
    const int32_t x0 = std::max(0, box.min.x / kGrassBlockSize), y0 = std::max(0, box.min.y / kGrassBlockSize);
    const int32_t x1 = int32_t(std::min<int64_t>(m_size.grassX, int64_t(box.max.x) / kGrassBlockSize + 1));
    const int32_t y1 = int32_t(std::min<int64_t>(m_size.grassY, int64_t(box.max.y) / kGrassBlockSize + 1));
    if (x1 <= x0 || y1 <= y0) return;
    const QAR::Box blocks{{x0 * kGrassBlockSize, y0 * kGrassBlockSize, QAR::NoZ},
                          {x1 * kGrassBlockSize, y1 * kGrassBlockSize, QAR::NoZ}};
    std::vector<IGrassObjects::Candidate> candidates;
    objects.CollectPackable(blocks, candidates);
    const std::vector<QAR::StrID> classes = GetGrassClasses();
    struct Packed {
        uint32_t entry;
        int32_t column, row;
        void* object;
    };
    std::vector<Packed> packed;
    packed.reserve(candidates.size());
    for (const IGrassObjects::Candidate& c : candidates) {
        int32_t column = 0, row = 0;
        const uint32_t entry = PackEntry(*this, classes, c.desc, column, row);
        // The visual position may lie off the grass grid even when the map position does not.
        if (entry == 0 || c.desc.x < 0 || c.desc.y < 0 || column >= m_size.grassX || row >= m_size.grassY) continue;
        if (!IsGrassEntryFaithful(row, column, entry, c.desc)) continue;
        packed.push_back({entry, column, row, c.object});
    }
    // Renderer threads read the lists, so a growing list must not move under them: the entries go
    // in under one hold of the lock (the renderer waits once, not once per object); the objects go
    // once their entries stand, outside the lock, as destroying one reaches into the rest of the game.
    {
        QAR::ScopedLock lock(GrassLock());
        for (const Packed& p : packed) GetGrassBlock(p.column, p.row).push_back(p.entry);
    }
    for (const Packed& p : packed) objects.Destroy(p.object);
    QAR::ScopedLock lock(GrassLock());
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            GrassList& list = GetGrassBlock(x, y);
            for (size_t i = 1; i < list.size(); ++i) std::swap(list[i], list[size_t(random.Below(int32_t(i + 1)))]);
            MarkGrassBlockDirty(x, y);
        }
}

void TerrainModel::UnpackGrass(const QAR::Box& box, IGrassObjects& objects) {
    if (!HasLayers()) return;
    const int32_t x0 = std::max(0, box.min.x / kGrassBlockSize), y0 = std::max(0, box.min.y / kGrassBlockSize);
    const int32_t x1 = int32_t(std::min<int64_t>(m_size.grassX, int64_t(box.max.x) / kGrassBlockSize + 1));
    const int32_t y1 = int32_t(std::min<int64_t>(m_size.grassY, int64_t(box.max.y) / kGrassBlockSize + 1));
    const std::vector<QAR::StrID> classes = GetGrassClasses();
    QAR::ScopedLock lock(GrassLock());
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            GrassList& list = GetGrassBlock(x, y);
            for (uint32_t entry : list) {
                GrassObjectDesc desc;
                UnpackEntry(*this, classes, entry, x, y, desc);
                if (desc.className == QAR::StrID()) continue;  // its class left the table
                objects.Create(desc, QAR::Point{x * kGrassBlockSize + desc.x, y * kGrassBlockSize + desc.y, desc.z});
            }
            GrassList().swap(list);
            MarkGrassBlockDirty(x, y);
        }
}

}  // namespace VYK
