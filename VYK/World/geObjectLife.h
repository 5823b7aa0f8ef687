// Creation, destruction and copies of game objects, and their script tables. Scripts see an object
// as the table its class's `new` builds; the engine finds that table through the global table
// "__cobjectToCObject" keyed by the object's address as light userdata. Destruction runs `delete`
// for the object and its attachments, takes it out of the world at once and leaves the release of
// its record to the map's deletion queue.
#pragma once

#include <cstdint>
#include "QAR/crPoint.h"
#include "QAR/crStrID.h"

struct lua_State;

namespace VYK {

class GameObject;
struct StaticClassData;

// A new object of the class at the position (the invalid position: not placed); null when the
// class has no static class data or the object pool is exhausted.
GameObject* CreateGameObject(QAR::StrID className, const QAR::Point& pos);
// The same for class data at hand, the script table made only when asked; null when the object
// pool is exhausted.
GameObject* ConstructGameObject(StaticClassData& classData, const QAR::Point& pos, bool createTable);
// Runs `delete` (when asked) and takes the object and its attachments out of the world; the map
// deletes the records later. Nothing happens for a destroyed object or while the realm shuts
// down.
void DestroyGameObject(GameObject* object, bool callDelete);
// A particle-system object (class "ParSystem" when className is empty), with its particle sound.
GameObject* CreateParSystemObject(QAR::StrID className, QAR::StrID particleName);

// The sound of a particle system: the text after the first '/' of its name when
// "Data/Sounds/<name>.xml" exists, else the empty id; remembered per name for the process.
QAR::StrID ParticleSoundName(QAR::StrID particleName);

// --- Script tables ---------------------------------------------------------------------------------

// Pushes "__cobjectToCObject"[object] (nil when absent).
void LookupLuaObject(lua_State* L, GameObject* object);

// The sentinel of GameObject::GetLuaFieldNumber for a field that is no number.
inline constexpr int32_t kNoFieldNumber = int32_t(0x80000001);

// Whether a live object occupies the object-pool element at the address: the constructors set
// the element's mark and the destructor clears it, so a released or never-used element, an
// address between elements and any address outside the pool answer false.
bool IsLiveGameObject(const void* address);
// For the constructors and the destructor.
void MarkGameObjectRecord(const GameObject* object, bool live);

// Installs the game world's script object lookup (entities by name, objects' entities and tables,
// liveness).
void InstallScriptObjectLookup();

}  // namespace VYK
