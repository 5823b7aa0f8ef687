// Grass lists' shared state: the GrassLock that guards every block list and the dirty block list,
// the global grass class table that entries index (at most 32 names, sorted by bytes), and the
// remap that carries a savegame's entries over to the current table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crStrID.h"
#include "VYK/Map/trModel.h"

namespace QAR {
class CriticalSection;
}

namespace VYK {

inline constexpr int32_t kMaxGrassClasses = 32;
// Bits 11..15 of an entry: the class's position in the class table.
inline constexpr uint32_t kGrassClassShift = 11;
inline constexpr uint32_t kGrassClassMask = 0x1Fu << kGrassClassShift;
inline constexpr uint8_t kNoGrassClass = 255;

// A grass entry (uint32), bit 0 the lowest: angle step 0-4 (32 steps of 11.25 degrees), upright
// 5 (1: stands vertical, 0: follows the terrain normal), size class 6-10, class index 11-15, y
// 16-23 and x 24-31 (positions in the block in 1/256 of 3200 units). 0 is never stored.
inline constexpr uint32_t kGrassUpright = 0x20;

// The unpacked form. x and y are the offset in the block (absolute when packing); the axis is at
// 4096 = 1.0 and the angle in whole degrees.
struct GrassObjectDesc {
    int32_t x = 0, y = 0, z = 0;
    QAR::StrID className;
    uint8_t classIndex = 0;
    int32_t scale = 100;
    int32_t axis[3] = {0, 0, 4096};
    int32_t angle = 0;
};

// Field codecs. A position byte never rounds up past the block's last step (3199 -> 255 -> 3187).
uint8_t EncodeGrassPosition(int32_t units);
int32_t DecodeGrassPosition(uint8_t byte);
// Scale in percent <-> size class 0..31 ((s + 1) x 200 / 32 percent).
uint32_t EncodeGrassSize(int32_t scale);
int32_t DecodeGrassSize(uint32_t sizeClass);
// Whole degrees <-> step 0..31.
uint32_t EncodeGrassAngle(int32_t degrees);
int32_t DecodeGrassAngle(uint32_t step);
inline uint32_t GetGrassClassIndex(uint32_t entry) { return (entry & kGrassClassMask) >> kGrassClassShift; }
inline uint32_t SetGrassClassIndex(uint32_t entry, uint32_t index) {
    return (entry & ~kGrassClassMask) | ((index & 0x1F) << kGrassClassShift);
}
// Orderings by position (the upper 16 bits).
inline bool GrassSamePosition(uint32_t a, uint32_t b) { return (a >> 16) == (b >> 16); }
inline bool GrassPositionLess(uint32_t a, uint32_t b) { return (a >> 16) < (b >> 16); }

// The entry of an object at an absolute position, and its block; 0 when its class is not in the
// class table. The upright bit compares the object's up vector with the terrain normal there.
uint32_t PackGrassEntry(const TerrainModel& terrain, const GrassObjectDesc& desc, int32_t& column, int32_t& row);
// The object an entry of block (column, row) stands for: height and tilt from the terrain, the
// orientation composed about the half-way axis.
void UnpackGrassEntry(const TerrainModel& terrain, uint32_t entry, int32_t column, int32_t row, GrassObjectDesc& out);

// What packing and unpacking need of the game objects.
class IGrassObjects {
public:
    virtual ~IGrassObjects() = default;
    struct Candidate {
        void* object = nullptr;
        GrassObjectDesc desc;  // absolute visual position
    };
    // Visible objects in the box whose class bakes into grass and that are no editor cursor.
    virtual void CollectPackable(const QAR::Box& box, std::vector<Candidate>& out) = 0;
    virtual void Destroy(void* object) = 0;
    // A permanent object of the desc's class at pos with its scale, axis and angle.
    virtual void Create(const GrassObjectDesc& desc, const QAR::Point& pos) = 0;
};

// Recursive; taken by whoever changes or reads a grass list while another thread may.
QAR::CriticalSection& GrassLock();

// The class table. AddGrassClass refuses (false) a 33rd name; SortGrassClasses orders by bytes.
bool AddGrassClass(const QAR::StrID& name);
void ClearGrassClasses();
void SortGrassClasses();
std::vector<QAR::StrID> GetGrassClasses();

// For each saved class name, its position in the current table, or 255 when it is missing.
std::vector<uint8_t> BuildGrassClassRemap(const std::vector<std::string>& savedNames);
// Rewrites each entry's class through the remap; entries whose class the remap lacks (past its
// end, or 255) are dropped.
void RemapGrassBlock(GrassList& block, const std::vector<uint8_t>& remap);

}  // namespace VYK
