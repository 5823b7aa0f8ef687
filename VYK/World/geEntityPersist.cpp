// Entity bodies in the persistence stream, the whole entity file both ways, and its script side.
#include "VYK/World/geEntityPersist.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"
#include "QAR/memBlock.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geEntity.h"

namespace VYK {

using QAR::ErrorCat;
using QAR::IPersistStream;

// ---- Shared layouts -------------------------------------------------------------------------------

ErrorCat PersistString(IPersistStream* stream, std::string& text) {
    // When writing, the length goes out first and an empty string stops there with no body. When
    // reading, the size of the old text is just a placeholder that the stored length overwrites.
    uint32_t length = uint32_t(text.size());
    QAR_CHECK(stream->Persist(length));
    if (stream->IsWriting()) return length ? stream->PersistBytes(text.data(), length) : nullptr;
    text.clear();
    char chunk[4096];
    // The body arrives in pieces of at most 4096 bytes, so a length of 10000 is read as 4096, 4096
    // and 1808. The string grows by what was really read, so a huge length in a short file fails
    // at the first missing piece instead of reserving memory up front.
    while (length > 0) {
        const uint32_t n = std::min<uint32_t>(length, sizeof chunk);
        QAR_CHECK(stream->PersistBytes(chunk, n));
        text.append(chunk, n);
        length -= n;
    }
    return nullptr;
}

ErrorCat PersistStrId(IPersistStream* stream, QAR::StrID& id) {
    // The name travels as its text and the id is built again from that text on reading, so no id
    // value from the writing process ends up in the file.
    std::string text = stream->IsWriting() ? id.c_str() : "";
    QAR_CHECK(PersistString(stream, text));
    if (!stream->IsWriting()) id = QAR::StrID(std::string_view(text));
    return nullptr;
}

ErrorCat PersistBox(QAR::Box& box, IPersistStream* stream) {
    QAR_CHECK(QAR::PersistPoint(stream, box.min));
    return QAR::PersistPoint(stream, box.max);
}

namespace {

// Reading one element at a time: a count is never trusted for an allocation, the vector grows
// only as element bodies actually arrive.
template <class T, class Body>
ErrorCat PersistVector(IPersistStream* stream, std::vector<T>& items, Body body) {
    // The count is stored before the elements, and the same body callback serves both directions.
    // Reading appends one default element and fills it before the next is added, so items[i] is
    // then the last element. On an error the vector keeps what was read so far, including the
    // element that failed.
    uint32_t count = uint32_t(items.size());
    QAR_CHECK(stream->Persist(count));
    const bool reading = !stream->IsWriting();
    if (reading) items.clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (reading) items.emplace_back();
        QAR_CHECK(body(items[i]));
    }
    return nullptr;
}

ErrorCat PersistStrIdVector(IPersistStream* stream, std::vector<QAR::StrID>& names) {
    return PersistVector(stream, names, [stream](QAR::StrID& id) { return PersistStrId(stream, id); });
}

ErrorCat PersistSpotRange(IPersistStream* stream, Entity::SpotRange& range) {
    QAR_CHECK(stream->Persist(range.first));
    return stream->Persist(range.end);
}

ErrorCat Corrupt(const char* what, const Entity* entity) {
    // Returns the raised error itself, so a caller can leave with it in one statement. A null
    // entity prints as "?", which the tables that belong to no entity use.
    return QAR::RaiseError(QAR::Err::PersistError, "entity %s: %s", entity ? entity->name.c_str() : "?", what);
}

// While PersistAllEntities reads, the objects the stream made are owned by whoever claims them:
// the entity map its entities, each entity its base state and its slots' mesh states. A damaged
// file that hands one object to two owners is refused; objects nobody claimed are freed at the end.
struct ReadClaims {
    // Set only for the duration of a read in PersistAllEntities. While it is false, Claim accepts
    // everything and records nothing.
    bool active = false;
    std::unordered_set<const void*> claimed;
};
ReadClaims g_claims;

bool Claim(const void* object) {
    // Null counts as claimed without being entered, so two empty base states do not clash.
    // Otherwise the insert reports whether this is the first owner to ask for that address.
    if (!g_claims.active || !object) return true;
    return g_claims.claimed.insert(object).second;
}

template <class T>
ErrorCat PersistOwned(IPersistStream* stream, std::unique_ptr<T>& owned, const Entity* entity) {
    // The stream works on a raw pointer, so ownership is settled afterwards. Writing leaves the
    // owner as it was; reading hands the object over and then registers the claim. If the claim
    // fails, the pointer has to be released again, or two unique_ptrs would delete the same
    // object.
    T* object = owned.get();
    ErrorCat err = QAR::PersistObjectAs(stream, object);
    if (stream->IsWriting()) return err;
    owned.reset(object);
    if (!Claim(object)) {
        (void)owned.release();  // another owner holds it
        return Corrupt("an object has two owners", entity);
    }
    return err;
}

// Ranges are half open: with 5 spots, 3 to 5 passes, 3 to 3 is a valid empty range, and 3 to 6 or
// 4 to 3 is refused.
bool RangeInside(const Entity::SpotRange& r, size_t count) { return r.first <= r.end && r.end <= count; }

ErrorCat CheckStateSpots(const Entity::State& state, const Entity& entity) {
    // Spot ranges and the single spot index the spots of the entity itself, also for its base
    // state and its slots' mesh states. The spots must therefore be loaded before this is called.
    const size_t count = entity.spots.size();
    if (!RangeInside(state.spotRange, count)) return Corrupt("spot range outside the spots", &entity);
    for (const Entity::SpotRange& r : state.typeRanges)
        if (!RangeInside(r, count)) return Corrupt("spot type range outside the spots", &entity);
    // A single spot of -1 means there is none, and its type is then not looked at. Any other value
    // needs both a valid spot index and a type below the spot type count.
    if (state.singleSpot != -1 &&
        (state.singleSpot < 0 || size_t(state.singleSpot) >= count || state.singleSpotType < 0 ||
         state.singleSpotType >= GetSpotTypeCount()))
        return Corrupt("single spot outside the spots", &entity);
    return nullptr;
}

// Indexes a reader would otherwise follow out of their arrays.
ErrorCat CheckLoadedEntity(const Entity& e) {
    for (int32_t value : e.stateMap) {
        // Values run from -kInheritSlotCount to ownStateCount. A negative value selects an inherit
        // slot as -value - 1, so -1 is slot 0 and -2 is slot 1. The lower bound is tested first
        // because the next line uses the value as an index.
        if (value > e.ownStateCount || value < -kInheritSlotCount) return Corrupt("state map value out of range", &e);
        if (value < 0 && !e.slots[-value - 1].entity) return Corrupt("state map names an empty inherit slot", &e);
    }
    for (const Entity::State& s : e.states) QAR_CHECK(CheckStateSpots(s, e));
    if (e.baseState) QAR_CHECK(CheckStateSpots(*e.baseState, e));
    for (const Entity::InheritSlot& slot : e.slots)
        if (slot.meshState) QAR_CHECK(CheckStateSpots(*slot.meshState, e));
    return nullptr;
}

}  // namespace

// ---- Bodies -----------------------------------------------------------------------------------------

ErrorCat Entity::Surface::Persist(IPersistStream* stream) {
    QAR_CHECK(stream->Persist(value));
    return QAR::PersistPoints3(stream, corners);
}

ErrorCat Entity::Attach::Persist(IPersistStream* stream) {
    QAR_CHECK(PersistStrId(stream, type));
    QAR_CHECK(PersistStrId(stream, note));
    QAR_CHECK(PersistStrId(stream, bone));
    QAR_CHECK(QAR::PersistPoint(stream, pos));
    QAR_CHECK(stream->Persist(angle));
    QAR_CHECK(stream->Persist(rotation));
    QAR_CHECK(stream->Persist(scale));
    // The float bit patterns as int32, row by row.
    for (auto& row : matrix.m) {
        for (float& f : row) {
            int32_t bits = 0;
            // The bits are copied through an integer with memcpy, so the value comes back exactly:
            // 1.0f is stored as 1065353216. When writing, the copy back puts the same bits into
            // the matrix and changes nothing.
            std::memcpy(&bits, &f, 4);
            QAR_CHECK(stream->Persist(bits));
            std::memcpy(&f, &bits, 4);
        }
    }
    return nullptr;
}

ErrorCat Entity::TMtlPair::Persist(IPersistStream* stream) {
    QAR_CHECK(PersistStrId(stream, materialId));
    return PersistString(stream, file);
}

ErrorCat Entity::LOD::Persist(IPersistStream* stream) {
    QAR_CHECK(PersistString(stream, file));
    QAR_CHECK(stream->Persist(distance));
    QAR_CHECK(stream->Persist(index));
    // Each LOD carries its own material list, nested in the state's LOD list. Both go through
    // PersistVector, so each list has its own count ahead of its elements.
    return PersistVector(stream, materials, [stream](TMtlPair& pair) { return pair.Persist(stream); });
}

ErrorCat Entity::State::Persist(IPersistStream* stream) {
    const bool reading = !stream->IsWriting();
    // The order of these calls is the file layout, and both directions run through it. A field
    // that is added, removed or moved here changes reading and writing together, and existing
    // files must then be produced again.
    QAR_CHECK(stream->Persist(occluderCount));
    QAR_CHECK(PersistStrId(stream, name));
    QAR_CHECK(PersistStrId(stream, meshDescription));
    QAR_CHECK(PersistVector(stream, lods, [stream](LOD& lod) { return lod.Persist(stream); }));
    QAR_CHECK(stream->Persist(fadeMin));
    QAR_CHECK(stream->Persist(fadeMax));
    QAR_CHECK(PersistString(stream, animFile));
    QAR_CHECK(stream->Persist(flags));
    QAR_CHECK(stream->Persist(stepLength));
    QAR_CHECK(QAR::PersistPoint(stream, stepVector));
    QAR_CHECK(PersistSpotRange(stream, spotRange));
    QAR_CHECK(stream->Persist(hasTypeRanges));
    if (hasTypeRanges) {
        // One pair per spot type: the table was read before any entity.
        const size_t count = size_t(GetSpotTypeCount());
        // No count is stored with the ranges; it comes from the spot type table, so that table
        // must be the same size as when the file was written. Entries are added one at a time as
        // their bytes arrive.
        if (reading) typeRanges.clear();
        for (size_t i = 0; i < count; ++i) {
            if (reading) typeRanges.emplace_back();
            SpotRange none;
            // When writing, a vector shorter than the spot type table is padded with default
            // ranges. The reader expects exactly one pair per type, and a missing pair would shift
            // every field after it.
            QAR_CHECK(PersistSpotRange(stream, i < typeRanges.size() ? typeRanges[i] : none));
        }
    } else if (reading) {
        typeRanges.clear();
    }
    QAR_CHECK(stream->Persist(singleSpotType));
    QAR_CHECK(stream->Persist(singleSpot));
    // The number of surface kinds is not stored, so changing kSurfaceKindCount changes the layout.
    // Each kind writes its list and then the hash that belongs to it.
    for (int k = 0; k < kSurfaceKindCount; ++k) {
        QAR_CHECK(PersistVector(stream, surfaces[k], [stream](Surface& s) { return s.Persist(stream); }));
        QAR_CHECK(stream->Persist(surfaceHashes[k]));
    }
    QAR_CHECK(PersistBox(surfacesBox, stream));
    QAR_CHECK(stream->Persist(surfaceKindMask));
    QAR_CHECK(stream->Persist(surfacesRadius));
    QAR_CHECK(stream->Persist(animDuration));
    QAR_CHECK(stream->Persist(actionMomentTime));
    QAR_CHECK(stream->Persist(animSpeed));
    QAR_CHECK(PersistStrId(stream, soundName));
    QAR_CHECK(QAR::PersistPoint(stream, sphereCentre));
    QAR_CHECK(stream->Persist(sphereRadius));
    QAR_CHECK(QAR::PersistPoint(stream, bboxMin));
    QAR_CHECK(QAR::PersistPoint(stream, bboxMax));
    QAR_CHECK(stream->Persist(sizeWidth));
    QAR_CHECK(stream->Persist(sizeHeight));
    QAR_CHECK(stream->Persist(sortKey));
    QAR_CHECK(PersistVector(stream, collisionSpheres, [stream](CollisionSphere& s) {
        QAR_CHECK(stream->Persist(s.x));
        QAR_CHECK(stream->Persist(s.y));
        QAR_CHECK(stream->Persist(s.z));
        return stream->Persist(s.radius);
    }));
    QAR_CHECK(PersistVector(stream, collisionBoxes, [stream](CollisionBox& b) {
        QAR_CHECK(QAR::PersistPoint(stream, b.axisX));
        QAR_CHECK(QAR::PersistPoint(stream, b.axisY));
        QAR_CHECK(QAR::PersistPoint(stream, b.axisZ));
        return QAR::PersistPoint(stream, b.centre);
    }));
    // The moments are handled through a local copy, as the list is reached through Get and
    // exchanged through Replace. Writing leaves the original alone; reading empties the copy,
    // fills it from the stream and installs it once the whole list has arrived.
    MomentList list = moments.Get();
    QAR_CHECK(PersistVector(stream, list, [stream](Moment& m) {
        QAR_CHECK(PersistStrId(stream, m.type));
        QAR_CHECK(stream->Persist(m.time));
        return PersistStrId(stream, m.sound);
    }));
    if (reading) moments.Replace(std::make_unique<MomentList>(std::move(list)));
    QAR_CHECK(stream->Persist(terrainDecal));
    return stream->Persist(looping);
}

ErrorCat Entity::Persist(IPersistStream* stream) {
    const bool reading = !stream->IsWriting();
    QAR_CHECK(PersistStrId(stream, name));
    QAR_CHECK(PersistStrId(stream, soundName));
    // The base state belongs to this entity alone, so a read claims it. The same object turning up
    // under a second owner ends the load with an error.
    QAR_CHECK(PersistOwned(stream, baseState, this));
    QAR_CHECK(stream->Persist(ownStateCount));
    QAR_CHECK(stream->Persist(inheritMeshCount));
    // The states have no count of their own: a reader takes own states plus inherited mesh states
    // as the total. With 3 own and 2 inherited the vector must hold 5, or the reader would stop at
    // the wrong place in the stream.
    if (!reading && (ownStateCount < 0 || inheritMeshCount < 0 ||
                     size_t(ownStateCount) + size_t(inheritMeshCount) != states.size()))
        return Corrupt("state counts disagree with the states", this);
    if (reading) {
        if (ownStateCount < 0 || inheritMeshCount < 0) return Corrupt("negative state count", this);
        states.clear();
    }
    // The sum is taken in 64 bits because two large int32 counts can exceed the int32 range:
    // 2147483647 twice gives 4294967294. Both are known to be non-negative by now.
    const uint64_t stateCount = uint64_t(uint32_t(ownStateCount)) + uint32_t(inheritMeshCount);
    for (uint64_t i = 0; i < stateCount; ++i) {
        if (reading) states.emplace_back();
        QAR_CHECK(states[size_t(i)].Persist(stream));
    }
    QAR_CHECK(stream->Persist(validStateCount));
    // An empty state map is stored as this one flag. Otherwise the map follows without a count,
    // one value per global state.
    bool single = stateMap.empty();
    QAR_CHECK(stream->Persist(single));
    if (reading) stateMap.clear();
    if (!single) {
        // The global state count has to be in place before any entity is read; PersistTables sees
        // to that by running PersistGlobals before the entity map. When writing, a shorter map is
        // padded with 0 up to that count.
        const int32_t count = GetGlobalStateCount();
        for (int32_t i = 0; i < count; ++i) {
            if (reading) stateMap.push_back(0);
            int32_t none = 0;
            QAR_CHECK(stream->Persist(size_t(i) < stateMap.size() ? stateMap[size_t(i)] : none));
        }
    }
    QAR_CHECK(PersistVector(stream, spots, [stream](Attach& a) { return a.Persist(stream); }));
    QAR_CHECK(PersistBox(surfacesBox, stream));
    QAR_CHECK(stream->Persist(maxReach));
    QAR_CHECK(stream->Persist(classValue1));
    QAR_CHECK(stream->Persist(classFlag));
    QAR_CHECK(stream->Persist(classValue2));
    QAR_CHECK(stream->Persist(inheritanceResolved));
    QAR_CHECK(stream->Persist(hasOccluders));
    QAR_CHECK(stream->Persist(classValue3));
    QAR_CHECK(stream->Persist(surfaceKindMask));
    QAR_CHECK(PersistString(stream, filePath));
    QAR_CHECK(stream->Persist(drawValue));
    uint32_t soundCount = uint32_t(inheritedSoundNames.size());
    QAR_CHECK(stream->Persist(soundCount));
    if (reading) {
        inheritedSoundNames.clear();
        for (uint32_t i = 0; i < soundCount; ++i) {
            int32_t index = 0;
            QAR::StrID sound;
            QAR_CHECK(stream->Persist(index));
            QAR_CHECK(PersistStrId(stream, sound));
            // If an index occurs twice in the file, the later name replaces the earlier one.
            inheritedSoundNames[index] = sound;
        }
    } else {
        for (auto& [index, sound] : inheritedSoundNames) {
            // The key of a map entry is const and Persist takes a reference it may write to, so
            // the index is copied first.
            int32_t i = index;
            QAR_CHECK(stream->Persist(i));
            QAR_CHECK(PersistStrId(stream, sound));
        }
    }
    for (InheritSlot& slot : slots) {
        // The slot refers to the inherited entity without owning it, so this pointer is not
        // claimed here. The entity map claims it, and ReleaseUnclaimed clears the slot if the
        // entity never got there.
        Entity* inherited = const_cast<Entity*>(slot.entity);
        QAR_CHECK(QAR::PersistObjectAs(stream, inherited));
        slot.entity = inherited;
        if (reading) {
            // After reading, the slot keeps its mesh state as a copy of its own.
            QAR_CHECK(PersistOwned(stream, slot.ownedMeshState, this));
            slot.meshState = slot.ownedMeshState.get();
        } else {
            // When writing, the mesh state is taken from the pointer in use, whether or not this
            // slot owns it. The reader puts it into ownedMeshState and points meshState at that.
            QAR_CHECK(QAR::PersistObjectAs(stream, slot.meshState));
        }
        QAR_CHECK(PersistString(stream, slot.entityName));
    }
    // The check comes last because it compares the state map with the slots and the states with
    // the spots, and all of them have to be loaded first.
    return reading ? CheckLoadedEntity(*this) : nullptr;
}

namespace {

QAR::PersistClassRegistration<Entity> g_registerEntity;
QAR::PersistClassRegistration<Entity::State> g_registerState;
QAR::PersistClassRegistration<Entity::Attach> g_registerAttach;
QAR::PersistClassRegistration<Entity::LOD> g_registerLOD;
QAR::PersistClassRegistration<Entity::TMtlPair> g_registerMtlPair;

// ---- The whole file ---------------------------------------------------------------------------------

ErrorCat PersistSpotTypes(IPersistStream* stream) {
    std::map<QAR::StrID, int32_t>& table = SpotTypeTable();
    // A table of n types uses the indices 0 to n-1, each exactly once. The reader enforces this by
    // refusing an index outside that span and any repeated index or name: with 3 entries, 0, 2, 1
    // passes, while 0, 2, 2 and 0, 1, 3 are refused.
    uint32_t count = uint32_t(table.size());
    QAR_CHECK(stream->Persist(count));
    if (stream->IsWriting()) {
        // By index, so equal tables give equal bytes.
        std::vector<std::pair<int32_t, QAR::StrID>> byIndex;
        for (const auto& [name, index] : table) byIndex.emplace_back(index, name);
        std::sort(byIndex.begin(), byIndex.end());
        for (auto& [index, name] : byIndex) {
            QAR_CHECK(PersistStrId(stream, name));
            QAR_CHECK(stream->Persist(index));
        }
        return nullptr;
    }
    table.clear();
    // The indices seen so far grow with the entries read, never with the count or an index the
    // file claims: a few bytes could otherwise ask for gigabytes.
    std::unordered_set<int32_t> seen;
    for (uint32_t i = 0; i < count; ++i) {
        QAR::StrID name;
        int32_t index = 0;
        QAR_CHECK(PersistStrId(stream, name));
        QAR_CHECK(stream->Persist(index));
        if (index < 0 || uint32_t(index) >= count) return Corrupt("spot type index out of range", nullptr);
        if (!seen.insert(index).second || !table.emplace(name, index).second)
            return Corrupt("spot type index or name given twice", nullptr);
    }
    return nullptr;
}

ErrorCat PersistGlobals(IPersistStream* stream) {
    const bool reading = !stream->IsWriting();
    int32_t stateCount = GetGlobalStateCount();
    QAR_CHECK(stream->Persist(stateCount));
    if (reading) {
        // The state names were read just before, so the stored count can be checked against them.
        // It must match before it is set, because it decides how many state map values each entity
        // reads.
        if (stateCount < 0 || size_t(stateCount) != StateNames().size())
            return Corrupt("global state count differs from the state names", nullptr);
        SetGlobalStateCount(stateCount);
    }
    uint32_t spotTypeCount = uint32_t(GetSpotTypeCount());
    QAR_CHECK(stream->Persist(spotTypeCount));
    // The spot type count is compared and not set: the table and the name list are already loaded,
    // and both must agree with it. It decides how many type ranges a state reads.
    if (reading && (spotTypeCount != uint32_t(GetSpotTypeCount()) || SpotTypeNames().size() != spotTypeCount))
        return Corrupt("spot type count differs from the spot types", nullptr);
    EntityExtents& extents = GetEntityExtents();
    QAR_CHECK(PersistBox(extents.maxSurfacesBox, stream));
    QAR_CHECK(stream->Persist(extents.maxSurfacesRadius));
    QAR_CHECK(stream->Persist(extents.maxReach));
    int32_t origin = GetOriginSpotTypeId();
    QAR_CHECK(stream->Persist(origin));
    // When writing, this puts back the value it just fetched. After a read, PublishNameTable sets
    // the id again if it meets a name equal to "origin".
    SetOriginSpotTypeId(origin);
    return nullptr;
}

ErrorCat WriteEntityMap(IPersistStream* stream) {
    const auto entities = GetEntityEntriesInOrder();
    uint32_t count = uint32_t(entities.size());
    QAR_CHECK(stream->Persist(count));
    for (auto [name, e] : entities) {
        // The map's key is stored beside the entity, apart from the name inside the entity's own
        // body, and the reader enters the entity under this key.
        QAR_CHECK(PersistStrId(stream, name));
        Entity* object = const_cast<Entity*>(e);
        QAR_CHECK(QAR::PersistObjectAs(stream, object));
    }
    return nullptr;
}

ErrorCat ReadEntityMap(IPersistStream* stream) {
    // The entities present before the load are retired first, so the duplicate test below compares
    // names from this file only.
    RetireAllEntities();
    uint32_t count = 0;
    QAR_CHECK(stream->Persist(count));
    for (uint32_t i = 0; i < count; ++i) {
        QAR::StrID name;
        Entity* entity = nullptr;
        QAR_CHECK(PersistStrId(stream, name));
        QAR_CHECK(QAR::PersistObjectAs(stream, entity));
        // A null entry is skipped and its name does not enter the map.
        if (!entity) continue;
        // The name is tested first, so an entity under a repeated name stays unclaimed and
        // ReleaseUnclaimed frees it. An entity that is already claimed stays with its first owner.
        if (FindEntity(name) || !Claim(entity)) return Corrupt("entity given twice", entity);
        AddLoadedEntity(name, std::unique_ptr<Entity>(entity));
    }
    return nullptr;
}

// Frees what the stream made and nobody claimed, and unlinks inherit slots from entities that
// did not reach the map.
void ReleaseUnclaimed(IPersistStream* stream) {
    // Slots are cleared before anything is deleted, so that no entity in the map is left pointing
    // at an entity freed below.
    std::unordered_set<const Entity*> inMap;
    for (const Entity* e : GetEntitiesInOrder()) inMap.insert(e);
    for (const Entity* e : GetEntitiesInOrder())
        for (Entity::InheritSlot& slot : const_cast<Entity*>(e)->slots)
            if (slot.entity && !inMap.count(slot.entity)) slot.entity = nullptr;
    auto* reader = dynamic_cast<QAR::CStreamPSRead*>(stream);
    if (!reader) return;
    for (uint32_t i = 0; i < reader->GetObjectCount(); ++i) {
        QAR::IPersistent* object = reader->GetObjectAt(i);
        // Claims are compared by address, so an object must have the same address as IPersistent
        // as it had when claimed by its own type. A state owned by an unclaimed entity is in the
        // set and is skipped here, as it goes with its owner.
        if (!g_claims.claimed.count(object)) delete object;
    }
}

ErrorCat PersistTables(IPersistStream* stream) {
    uint32_t version = kEntityFileVersion;
    QAR_CHECK(stream->Persist(version));  // read and not compared
    // The order of the tables matters: PersistGlobals checks its counts against the names and spot
    // types read before it, and the entities take the lengths of their state maps and type ranges
    // from those counts.
    QAR_CHECK(PersistStrIdVector(stream, StateNames()));
    QAR_CHECK(PersistStrIdVector(stream, EntityLoadOrder()));
    QAR_CHECK(PersistSpotTypes(stream));
    QAR_CHECK(PersistStrIdVector(stream, SpotTypeNames()));
    QAR_CHECK(PersistGlobals(stream));
    return stream->IsWriting() ? WriteEntityMap(stream) : ReadEntityMap(stream);
}

// ---- Published names -----------------------------------------------------------------------------

constexpr size_t kMaxConstName = 303;

void PublishNameTable(lua_State* L, const std::vector<std::pair<QAR::StrID, int32_t>>& table, const char* prefix,
                      int32_t base) {
    for (const auto& [name, index] : table) {
        // The constant is the prefix plus the name with its first letter raised, so a state called
        // "idle" becomes "esIdle". The limit covers prefix and name together, and a longer one is
        // logged and left out.
        std::string text = std::string(prefix) + name.c_str();
        if (text.size() > kMaxConstName) {
            QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "name too long for a constant: %.40s...", text.c_str());
            continue;
        }
        const size_t first = std::strlen(prefix);
        // The cast is needed because toupper is undefined for a negative char, which non-ASCII
        // text can produce.
        if (text.size() > first) text[first] = char(std::toupper(static_cast<unsigned char>(text[first])));
        // Without a Lua state no constants are set, but the origin id below is still found. That
        // id includes the base, so it equals the value scripts see.
        if (L) SetLuaConst(L, text.c_str(), base + index);
        if (QAR::EqualNoCase(name.c_str(), "origin")) SetOriginSpotTypeId(base + index);
    }
}

}  // namespace

void PublishStateNames(lua_State* L) {
    std::vector<std::pair<QAR::StrID, int32_t>> table;
    const std::vector<QAR::StrID>& names = StateNames();
    // A state's position in the name list is its index, and with a base of 0 it is also the value
    // of its constant.
    for (size_t i = 0; i < names.size(); ++i) table.emplace_back(names[i], int32_t(i));
    PublishNameTable(L, table, "es", 0);
}

void PublishSpotTypeNames(lua_State* L) {
    std::vector<std::pair<QAR::StrID, int32_t>> table(SpotTypeTable().begin(), SpotTypeTable().end());
    // The table is ordered by name, so it is sorted by index here to publish the types in index
    // order.
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    PublishNameTable(L, table, "sp", kSpotTypeIdBase);
}

ErrorCat PersistAllEntities(IPersistStream* stream) {
    if (stream->IsWriting()) return PersistTables(stream);
    g_claims.active = true;
    g_claims.claimed.clear();
    ErrorCat err = PersistTables(stream);
    // This runs before the error is looked at, so a load that failed halfway also frees its
    // unowned objects. It needs the claims, which is why they are cleared only afterwards.
    ReleaseUnclaimed(stream);
    g_claims.active = false;
    g_claims.claimed.clear();
    // A failed read leaves here before anything is published to scripts; entities that were
    // already added stay in the map.
    if (err) return err;
    // The file does not store the default state: after reading it is global index 0.
    SetDefaultStateIndex(0);
    RebuildStateIndex();
    lua_State* L = GetMainLuaState();
    PublishStateNames(L);
    PublishSpotTypeNames(L);
    return nullptr;
}

// ---- Files ------------------------------------------------------------------------------------------

namespace {

// What the last failure of this thread said, for the log line.
const char* ErrorText() {
    const char* text = QAR::FindThreadErrorSlot();
    return text ? text : "no other information available";
}

// The whole file in memory: the stream's many small values go to memory, the disk gets one write.
ErrorCat WriteEntitiesToMemory(QAR::RCPtr<QAR::CMemBlock>& memory) {
    memory = QAR::CreateMemBlock(0x10000);
    // The stream is local to this function, so it is gone and the block has its final size before
    // the caller copies the bytes.
    QAR::RCPtr<QAR::IPersistStream> stream = QAR::CreatePersistStream(1, QAR::RCPtr<QAR::IBlock>(memory.Get()));
    if (!stream) return QAR::RaiseError(QAR::Err::AllocationError, "entity persist stream");
    if (ErrorCat err = PersistAllEntities(stream.Get())) {
        QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "Error on persisting (save) entities: %s", ErrorText());
        return err;
    }
    return nullptr;  // the stream cuts the block to what it wrote when it goes
}

// Writes the bytes as the file and has them on the disk before it is closed.
ErrorCat WriteFileSynced(QAR::IBlock* bytes, const char* path) {
    QAR::RCPtr<QAR::IBlock> file;
    constexpr uint32_t kFlags = QAR::OpenWrite | QAR::OpenCreate | QAR::OpenTruncate | QAR::OpenShareWrite;
    if (ErrorCat err = QAR::FSOpen(file, path, kFlags)) {
        QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "Can't open entity persist file %s", path);
        return err;
    }
    QAR_CHECK(QAR::CopyBlock(bytes, file.Get()));
    // The flush result is the result of the function, so a failed flush keeps the caller from
    // replacing the old file. The file reference is dropped only after this.
    return file->Flush();
}

}  // namespace

ErrorCat SaveEntityPersistFile(const char* path) {
    QAR::RCPtr<QAR::CMemBlock> memory;
    // If the entities cannot be written to memory, this returns before the disk is touched.
    QAR_CHECK(WriteEntitiesToMemory(memory));
    // Written whole beside the target, then put in its place in one step: a crash or a kill at
    // any moment leaves the old file or the new one, never a part of either.
    const std::string temp = std::string(path) + ".tmp";
    ErrorCat err = WriteFileSynced(memory.Get(), temp.c_str());
    // The target is replaced only when the temporary file was written and flushed without an
    // error. For "a.bin" the bytes go to "a.bin.tmp" first, in the same directory.
    if (!err) err = QAR::FSReplaceFile(temp.c_str(), path);
    if (err) {
        // The error text is fetched before the delete, since another file call could change what
        // the thread's error slot holds.
        QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "Can't write entity persist file %s: %s", path, ErrorText());
        (void)QAR::FSDelete(temp.c_str());  // the partial file is of no use; err is the failure
    }
    return err;
}

ErrorCat LoadEntityPersistFile(const void* data, uint32_t size) {
    // The const is cast away for the block's interface; the stream over it is opened for reading.
    // Block and stream are both local to this call.
    QAR::RCPtr<QAR::IBlock> block = QAR::CreateStaticMemBlock(const_cast<void*>(data), size);
    QAR::RCPtr<QAR::IPersistStream> stream = QAR::CreatePersistStream(0, block);
    ErrorCat err = stream ? PersistAllEntities(stream.Get()) : QAR::RaiseError(QAR::Err::AllocationError, "stream");
    if (err) QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "Error on persisting (load) entities: %s", ErrorText());
    return err;
}

}  // namespace VYK
