// Terrain types: the global table the type maps index (read from the scripts' TerrainTextures),
// the transition table (the type drawn between two neighbouring types), the type remap the editor
// uses to preview texture swaps, and the per-entity remap of the types object surfaces paint.
// Renderer threads read the tables without a lock: a re-read publishes new tables whole and keeps
// the old ones alive, and the remap's entries and dirty flags are atomics.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace VYK {

inline constexpr int32_t kMaxTerrainTypes = 256;

struct TerrainType {
    std::string name;  // empty: an unused slot
    std::string diffuse, normal, specular, envmap;
    std::string editorPicture;  // "UI/editor/" + diffuse
    float tiles = 4.0f;
    int32_t angle = 0;
    bool vertical = false;
    bool selfillum = false;
    bool preDrawnTerrain = false;
    bool noAO = false;
    int32_t normalmapImportance = 0;
    int32_t specularmapImportance = 0;
    int32_t specularColor = 0;
};

// (Re)builds the type table from TerrainTextures.terrains (at most 256 types), the transition
// table from TransitionTerrains, and resets the type remap. Runs on the logic thread.
void ReadTerrainTypes();
int32_t GetTerrainTypeCount();
// The index whose type (through the remap) has exactly this name; 0 when none, then logged when an
// entity name is given and verbose output is on.
int32_t FindTerrainTypeIndex(const std::string& name, const char* entity = nullptr);
// The type drawn between types a and b; -1 when none is defined or either is out of range.
int32_t GetTransitionTerrain(int32_t a, int32_t b);

namespace TerrainTypeRemap {
// The type drawn for the index; an index outside the table answers type 0.
const TerrainType& Get(int32_t index);
// Every index maps to itself, every dirty flag set.
void Reset();
// Ignored unless both lie in [0, count).
void Set(int32_t index, int32_t target);
// The index's dirty flag, cleared; false outside the table.
bool TakeDirty(int32_t index);
}  // namespace TerrainTypeRemap

namespace SurfacesTerrainRemap {
using TypeMap = std::map<uint8_t, uint8_t>;
// The entity's map becomes current; none when the entity has no map.
void Select(const std::string& entity);
// The entity's map becomes a copy of the given one.
void Store(const TypeMap& map, const std::string& entity);
// The type's image in the current map; the type itself without a current map or entry.
uint8_t Apply(uint8_t type);
// Drops every map and the selection (tests, shutdown).
void Clear();
}  // namespace SurfacesTerrainRemap

}  // namespace VYK
