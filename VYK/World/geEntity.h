// Entities: the shared, read-only descriptions of kinds of visible game objects, their states by
// global state index and, per state, the surfaces of the 18 kinds and the fade distances. The
// process-wide tables give entities by name, the global state count and the default state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QAR/crPoint.h"
#include "QAR/crStrID.h"

namespace VYK {

inline constexpr int kSurfaceKindCount = 18;
inline constexpr int kSurfaceKindHeight = 4;
inline constexpr int kSurfaceKindOccluder = 7;

class Entity {
public:
    struct Surface {
        uint8_t value = 0;
        QAR::Point corners[3];
    };
    struct State {
        QAR::StrID name;
        int32_t fadeMin = 0;
        int32_t fadeMax = 0;
        std::vector<Surface> surfaces[kSurfaceKindCount];
    };

    QAR::StrID name;
    // Own states; without a state map the entity has the default state only, as states[0].
    std::vector<State> states;
    // One value per global state index: n > 0 is own state n (from 1), 0 none. Empty: no map.
    std::vector<int32_t> stateMap;
    bool hasOccluders = false;

    const QAR::StrID& GetName() const { return name; }
    bool HasOccluders() const { return hasOccluders; }
    // The state of a global index, or null.
    const State* GetState(bool geometry, int32_t index) const;
    bool HasState(int32_t index) const;
    // The next valid index after index (-1 starts); -1 at the end.
    int32_t GetNextState(int32_t index) const;
    int32_t GetStateSurfaceCount(int32_t index, int kind) const;
};

// The entity of a name, or null (also for the empty name).
const Entity* FindEntity(QAR::StrID name);
// The stand-in for missing entities: the entity "error" (may be null).
const Entity* GetErrorEntity();
// Takes the entity into the tables under its name.
void AddEntity(std::unique_ptr<Entity> entity);
void DestroyAllEntities();

int32_t GetGlobalStateCount();
void SetGlobalStateCount(int32_t count);
// The global index of "idle" (0 after the persist file is read).
int32_t GetDefaultStateIndex();
void SetDefaultStateIndex(int32_t index);

}  // namespace VYK
