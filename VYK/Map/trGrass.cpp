// Grass class table, GrassLock and the savegame's class remap.
#include "VYK/Map/trGrass.h"

#include <algorithm>
#include <cstring>

#include "QAR/crSync.h"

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

}  // namespace VYK
