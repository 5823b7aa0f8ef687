// Static class data: the per-class values the engine reads of a script class (flags, minimap,
// fade distances, entity, particle system), copied once into a record that every game object of
// the class points at, kept in a process-wide registry by class id. Records live until
// DestroyStaticClassData, so objects keep valid pointers across reloads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crStrID.h"

namespace VYK {

class Entity;

// Class flags (classflags) the game objects test.
enum ClassFlags : uint32_t {
    cfLuaObject = 0x1,
    cfBakeInGrass = 0x2,
    cfHasBillboard = 0x4,
    cfNoHeightSurfs = 0x8,
    cfNoCulling = 0x10,
    cfImportantNM = 0x20,  // the meshes of the class keep their normal maps at every detail
    cfShapeshifter = 0x40,  // objects may change their entity
    cfCodeRenderable = 0x100,
    cfPointLight = 0x200,  // objects are light sources: their render objects hold a dynamic light
    cfFadeWithParent = 0x400,
    cfOutsider = 0x1000,  // objects may stand outside the terrain
    cfCrossroad = 0x2000,  // a road object of this class is a crossroad, not a road piece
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
// Frees every record, empties the registry, deletes the static class manager and returns the
// group-flag mask to its start (shutdown).
void DestroyStaticClassData();
// Refills every class's record from its script class (a record is made for a class without one;
// existing records keep their address), first taking a snapshot of the class tree when there is
// none yet.
void ReloadStaticClasses();

class IClassManager;
class IClassEnum;
// The process-wide snapshot of the class tree (null before the first reload); setting one deletes
// the one before.
IClassManager* GetStaticClassManager();
void SetStaticClassManager(IClassManager* manager);
// Forwarded to the snapshot; false and no visit while there is none.
bool IsKindOf(QAR::StrID classId, QAR::StrID base);
bool IsKindOfAny(QAR::StrID classId, const std::vector<QAR::StrID>& list);
bool HasAncestor(QAR::StrID classId, QAR::StrID base);
bool IsClass(QAR::StrID classId);
void EnumClasses(IClassEnum& visitor);

// Splits text at commas and blanks; known classes go to out (duplicates kept), unknown names to
// error, separated by ", ".
void ParseClassList(const char* text, std::vector<QAR::StrID>& out, std::string& error);
// Enumeration-flag bits that are group flags; the group constants of scripts add theirs.
uint32_t GetGroupFlagMask();
void AddGroupFlags(uint32_t bits);
// The union of the classes' group flags (bit 0 for a class without any); 0 for an empty list.
uint32_t GetClassesGroupFlags(const std::vector<QAR::StrID>& classes);
// The flags every class of the list has, and bit 0; 0 for an empty list.
uint32_t GetClassesCommonFlags(const std::vector<QAR::StrID>& classes);

}  // namespace VYK
