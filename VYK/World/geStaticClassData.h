// Static class data: the per-class values the engine reads of a script class (flags, minimap,
// fade distances, entity, particle system), copied once into a record that every game object of
// the class points at, kept in a process-wide registry by class id. Records live until
// DestroyStaticClassData, so objects keep valid pointers across reloads.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crStrID.h"

namespace VYK {

class Entity;

// Class flags (classflags) the game objects test.
enum ClassFlags : uint32_t {
    cfLuaObject = 0x1,
    cfBakeInGrass = 0x2,
    cfHasBillboard = 0x4,
    cfNoCulling = 0x10,
    cfCodeRenderable = 0x100,
    cfFadeWithParent = 0x400,
    cf3DBlockPass = 0x10000,
};

struct StaticClassData {
    // __enumflags, __gameflags, __classflags (names with two leading underscores are reserved in C++).
    uint32_t enumflags = 1;  // bit 0 always set
    uint32_t gameflags = 0;
    uint32_t classflags = 0;
    int32_t scale_dev = 0;
    int32_t color_dev = 0;
    int32_t minimap_size = 0;
    int32_t minimap_color = 0;
    int32_t minimap_priority = 0;
    int32_t radius = 0;
    int32_t fade_distance_min = 0;
    int32_t fade_distance_max = 0;
    int32_t fade_distance_range = 0;
    int32_t trail_length = 0;
    int32_t apply_surfaces_order = 0;
    int32_t pfclass = 0;
    int32_t dtm_priority_modifier = 0;
    int32_t terrain_ao_modifier = 0;
    const Entity* entity = nullptr;
    QAR::StrID ShadowBias;
    std::string ParSystem;
    QAR::StrID classId;
};

// The record of the class, or null.
StaticClassData* FindStaticClassData(QAR::StrID classId);
// The record of the class, made empty (class id set) and entered when there is none.
StaticClassData* GetOrCreateStaticClassData(QAR::StrID classId);
// Frees every record and empties the registry (shutdown).
void DestroyStaticClassData();

}  // namespace VYK
