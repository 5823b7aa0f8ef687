// Building entities from their XML descriptions: each state merged with the mesh description it
// names, spots, surfaces and bounding volumes, the global state and spot-type names, inherited
// entities linked once every description is loaded. Boot reads the finished tables from the
// persist file instead; this is what produces that file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "QAR/crStrID.h"

namespace VYK {

inline constexpr char kErrorEntityPath[] = "Common/ui/system/erroranimatedmesh/error.ent.xml";

// Loads the description into a new entity and enters it under the name. An entity already there
// is replaced: the map and every inherit slot point at the new one, and the old one is retired
// (objects and class records may still point at it) until DestroyAllEntities.
void GetOrLoadEntity(QAR::StrID name, const char* path);

// Loads a list of descriptions one step at a time, then finishes the tables: the error entity,
// every entity's inheritance, and the state and spot-type names published to scripts.
class EntityManagerProgressiveLoad {
public:
    void AddPending(QAR::StrID name, std::string path);
    void Begin();
    // Loads the next entry; true also when nothing is left.
    bool Step();
    bool IsDone() const;
    void Finish();

private:
    std::vector<std::pair<QAR::StrID, std::string>> m_pending;
    size_t m_next = 0;
};

EntityManagerProgressiveLoad& GetEntityProgressiveLoad();

}  // namespace VYK
