// The entity persist file "Packs/Entities.dat": every entity with the state-name and spot-type
// tables they index into, as one persistence stream without a header of its own. One routine,
// PersistAllEntities, runs both directions; boot reads the file, the script function
// PersistEntitiesToFile writes it. Also the string, id and box layouts other persisted classes use.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"
#include "QAR/crPersist.h"
#include "QAR/crPoint.h"
#include "QAR/crStrID.h"

struct lua_State;

namespace VYK {

// A string as its 32-bit byte length and its bytes; reading replaces the string, and allocates
// only as the bytes arrive, so a damaged length cannot ask for more than the stream holds.
[[nodiscard]] QAR::ErrorCat PersistString(QAR::IPersistStream* stream, std::string& text);
// A string id as its text, interned again when read.
[[nodiscard]] QAR::ErrorCat PersistStrId(QAR::IPersistStream* stream, QAR::StrID& id);
// Six 32-bit values: min x, y, z, max x, y, z.
[[nodiscard]] QAR::ErrorCat PersistBox(QAR::Box& box, QAR::IPersistStream* stream);

inline constexpr uint32_t kEntityFileVersion = 0x10000;

// Writes or reads every entity and the global tables. Reading replaces the tables; a damaged
// stream stops at the first failure with its category, keeping what was read before it.
[[nodiscard]] QAR::ErrorCat PersistAllEntities(QAR::IPersistStream* stream);
// Writes the loaded entities to a file of the virtual file system. The whole file is made in
// memory, written to a temporary file beside the target and synced, then put in the target's
// place in one step: a failed save leaves the old file, and a crash the old file or the new one.
[[nodiscard]] QAR::ErrorCat SaveEntityPersistFile(const char* path);
// Reads entities from a whole file in memory.
[[nodiscard]] QAR::ErrorCat LoadEntityPersistFile(const void* data, uint32_t size);

// const[prefix .. Name] = base + index for every name of the table (the first character upper-
// cased). Names of "origin" (any case) set the origin spot type id. Too long names are logged
// and skipped.
void PublishStateNames(lua_State* L);
void PublishSpotTypeNames(lua_State* L);

}  // namespace VYK
