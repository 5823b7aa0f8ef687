// Entity::Load, the merge of one state, Entity::ResolveInheritance and the progressive load.
#include "VYK/World/geEntityBuild.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/fsFileSystem.h"
#include "VYK/Map/trTypes.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaTables.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geEntityPersist.h"
#include "VYK/World/geEntityXml.h"

namespace VYK {

namespace {

// Turns entity description files into Entity objects in two phases. Loading parses a file into a
// reader, extends its records with inherited states, mesh states and origin spots, then lets one
// builder fill the states in turn from record and mesh description. Resolving links the inherit
// slots, builds the state map and cuts the spot ranges. It depends on the global state and spot
// type names that loading registers, so it has to follow the loading of the whole set. The
// progressive load keeps that order: it queues paths, loads one per step and resolves everything
// in its final call.
constexpr char kSoundFolder[] = "Data/Sounds/Entities";

// Asks the file system once per path and entity. A miss is cached as well, so a file created later
// during the load is not noticed.
bool FileExists(Entity& e, const std::string& path) {
    auto it = e.fileExists.find(path);
    if (it == e.fileExists.end()) it = e.fileExists.emplace(path, QAR::FSExists(path.c_str())).first;
    return it->second;
}

bool IsUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }

// The state names under AnimMoments.<entity> that have a moments table.
std::vector<std::string> GetAnimMomentStateNames(const char* entityName) {
    std::vector<std::string> names;
    lua_State* L = GetMainLuaState();
    QAR::RCPtr<CTableEnum> states;
    // Without a main Lua state or a table for the entity the list is simply empty, which leaves
    // the description's own states as they are.
    if (!L || OpenTableEnum(states, L, "AnimMoments.%s", entityName)) return names;
    for (; states->IsValid(); states->Next()) names.emplace_back(TableEnumGetKey(*states));
    return names;
}

// Ids are compared with case and the first match wins. The pointer leads into the reader's vector,
// so the descriptions must not be added to or moved while it is held.
const EntityXml::MeshDescription* FindMeshDescription(const EntityPersist& reader, const std::string& id) {
    for (const EntityXml::MeshDescription& md : reader.meshDescriptions)
        if (md.id == id) return &md;
    return nullptr;
}

// Moment names of states this description lacks and some loaded inherited entity offers (among
// its first valid states).
std::vector<std::string> CollectMomentStatesFromInherited(const EntityPersist& reader, const char* entityName) {
    std::vector<std::string> kept;
    for (const std::string& name : GetAnimMomentStateNames(entityName)) {
        // The comparison with the description's own ids is exact, while the one with inherited
        // state names below ignores case.
        const bool own = std::any_of(reader.states.begin(), reader.states.end(),
                                     [&](const EntityXml::State& s) { return s.id == name; });
        if (own) continue;
        bool offered = false;
        for (const EntityXml::Inherit& inherit : reader.inherits) {
            const Entity* e = FindEntity(QAR::StrID(std::string_view(inherit.entity)));
            if (!e) continue;
            // validStateCount also counts states taken from inherit slots and can exceed the
            // vector, hence the smaller of the two. It is 0 until ResolveInheritance has run, so a
            // freshly loaded, unresolved entity offers nothing here.
            const size_t n = std::min(size_t(std::max(e->validStateCount, 0)), e->states.size());
            for (size_t i = 0; i < n && !offered; ++i) offered = QAR::EqualNoCase(e->states[i].name.c_str(), name);
        }
        if (offered) kept.push_back(name);
    }
    return kept;
}

// Copies the inherited descriptions' records of the kept states; a state two inherited entities
// offer comes from the first.
void CopyInheritedStateRecords(EntityPersist& reader, const std::vector<std::string>& kept) {
    std::set<std::string> copied;
    const std::vector<EntityXml::Inherit> inherits = reader.inherits;
    for (const EntityXml::Inherit& inherit : inherits) {
        const Entity* e = FindEntity(QAR::StrID(std::string_view(inherit.entity)));
        if (!e) continue;
        EntityPersist other;
        if (!ParseEntityFile(e->filePath.c_str(), other)) continue;
        for (const EntityXml::State& s : other.states) {
            // The insert doubles as the test for a repeat: it fails when an earlier description,
            // or an earlier record of this one, already supplied the state.
            if (std::find(kept.begin(), kept.end(), s.id) == kept.end() || !copied.insert(s.id).second) continue;
            EntityXml::State copy = s;
            // The copy keeps the inherited behaviour but takes the mesh this entity names for the
            // inherit element. The folder is remembered because the animation file is relative to
            // the inherited description, not to this one.
            copy.meshRef = inherit.meshRef;
            copy.folder = other.path;
            reader.states.push_back(std::move(copy));
        }
    }
}

// Gives the list an origin spot unless it has one in any letter case. The name starts with a
// capital because BuildSpots reports spot names that do not.
void AddOriginSpot(std::vector<EntityXml::Attach>& attaches) {
    for (const EntityXml::Attach& a : attaches)
        if (QAR::EqualNoCase(a.name, "origin")) return;
    EntityXml::Attach origin;
    origin.name = "Origin";
    origin.rot[0] = origin.rot[1] = origin.rot[2] = origin.rot[3] = 0;  // the identity matrix
    attaches.push_back(origin);
}

// Builds one state from a record merged with its mesh description.
class StateBuilder {
public:
    StateBuilder(Entity& entity, const EntityPersist& reader, int32_t& nextSpot)
        : m_e(entity), m_reader(reader), m_nextSpot(nextSpot) {}

    void Build(Entity::State& out, const EntityXml::State& r, bool base);

private:
    // Decides whose value counts. A record without a mesh reference is its own source; with one,
    // its value overrides the description's only when the matching set flag is on.
    bool FromRecord(const EntityXml::State& r, uint32_t flag) const { return r.meshRef.empty() || (r.setFlags & flag); }
    void BuildLods(Entity::State& out, const EntityXml::State& r, const EntityXml::MeshDescription& m, const std::string& meshFile);
    void BuildSpots(Entity::State& out, const EntityXml::State& r, const EntityXml::MeshDescription& m);
    void BuildSurfaces(Entity::State& out, const EntityXml::State& r, const EntityXml::MeshDescription& m);
    void BuildCollision(Entity::State& out, const EntityXml::MeshDescription& m);

    Entity& m_e;
    const EntityPersist& m_reader;
    int32_t& m_nextSpot;
};

void AddMaterials(Entity::LOD& lod, const std::vector<EntityXml::MaterialPair>& pairs) {
    for (const EntityXml::MaterialPair& p : pairs) {
        lod.materials.emplace_back();
        lod.materials.back().materialId = QAR::StrID(std::string_view(p.id));
        lod.materials.back().file = p.file;
    }
}

// A path that exists as written is kept; otherwise it is joined to the folder. The joined path is
// not checked, so a missing file shows up only when it is opened.
std::string Located(Entity& e, const std::string& file, const std::string& folder) {
    return FileExists(e, file) ? file : QAR::JoinPath(file.c_str(), folder.c_str());
}

// LOD 0 comes from the main mesh file and is added even when that is empty, so lods has at least
// one entry. With a mesh reference, materials and further LODs come from the description and the
// record's are ignored.
void StateBuilder::BuildLods(Entity::State& out, const EntityXml::State& r, const EntityXml::MeshDescription& m,
                             const std::string& meshFile) {
    const bool hasRef = !r.meshRef.empty();
    Entity::LOD lod0;
    AddMaterials(lod0, hasRef ? m.materials : r.materials);
    if (!meshFile.empty()) lod0.file = Located(m_e, meshFile, m_reader.path);
    out.lods.push_back(std::move(lod0));
    std::vector<EntityXml::Lod> records = hasRef ? m.lods : r.lods;
    // Sorts a copy, since the sources are const. The stable sort leaves records of equal distance
    // in file order, and LOD 0, already pushed, stays in front whatever the distances are.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.distance < b.distance; });
    for (const EntityXml::Lod& rec : records) {
        Entity::LOD lod;
        lod.index = rec.idx;
        lod.distance = rec.distance;
        lod.file = QAR::JoinPath(rec.file.c_str(), m_reader.path.c_str());
        AddMaterials(lod, rec.materials);
        out.lods.push_back(std::move(lod));
    }
}

// Fills the state's run of spots. With a mesh reference the description's spots are the base and
// the record's are added only if its attach flag is set, leaving out those equal to one already
// there. That also keeps the default origin spot, which Load adds to both lists, from appearing
// twice.
void StateBuilder::BuildSpots(Entity::State& out, const EntityXml::State& r, const EntityXml::MeshDescription& m) {
    const bool hasRef = !r.meshRef.empty();
    std::vector<EntityXml::Attach> attaches = hasRef ? m.attaches : r.attaches;
    if (hasRef && (r.setFlags & EntityXml::kSetAttach))
        for (const EntityXml::Attach& a : r.attaches)
            if (std::find(m.attaches.begin(), m.attaches.end(), a) == m.attaches.end()) attaches.push_back(a);
    // BuildStateSpotRanges describes each type as one run of neighbouring spots, so spots of the
    // same type have to lie next to each other.
    std::stable_sort(attaches.begin(), attaches.end(), [](const EntityXml::Attach& a, const EntityXml::Attach& b) {
        return QAR::LessStricmp(a.name.c_str(), b.name.c_str());
    });
    const int32_t first = m_nextSpot;
    for (const EntityXml::Attach& a : attaches) {
        if (size_t(m_nextSpot) >= m_e.spots.size()) break;  // the count is an upper bound
        Entity::Attach& spot = m_e.spots[size_t(m_nextSpot++)];
        spot.type = QAR::StrID(std::string_view(a.name));
        // A bad name is reported, but the spot is still built and its type registered.
        if (a.name.empty() || !IsUpperAscii(a.name[0]))
            QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "Invalid attach name \"%s\" in entity \"%s\" state \"%s\"", a.name.c_str(),
                          m_e.filePath.c_str(), out.name.c_str());
        spot.note = QAR::StrID(std::string_view(a.note));
        spot.bone = QAR::StrID(std::string_view(QAR::ToLowerCase(a.bone)));
        spot.matrix = BuildSpotMatrix(a.rot, a.scale, a.pos);
        // A spot on a bone keeps the default position, angle, rotation and scale; its offset is
        // found only in the matrix set above.
        if (a.bone.empty()) {
            spot.pos = a.pos;
            spot.angle = a.angle;
            spot.rotation = SpotRotationArcMinutes(a.rot);
            spot.scale = a.scale;
        }
        (void)RegisterSpotType(spot.type);  // only the entry matters here
    }
    // The end is exclusive: with the cursor at 4 and three spots added, the range is 4 to 7.
    out.spotRange = {uint16_t(first), uint16_t(m_nextSpot)};
}

// The larger of the radius and the farthest corner of the box in x and y.
int32_t CornerRadius(const QAR::Box& box, int32_t radius) {
    const int64_t x = std::max(std::llabs(box.min.x), std::llabs(box.max.x));
    const int64_t y = std::max(std::llabs(box.min.y), std::llabs(box.max.y));
    return std::max(radius, int32_t(QAR::IntSqrt64(uint64_t(x * x + y * y))));
}

// Surfaces of the record and of the mesh description are added together; unlike other values, no
// set flag chooses between them.
void StateBuilder::BuildSurfaces(Entity::State& out, const EntityXml::State& r, const EntityXml::MeshDescription& m) {
    std::vector<const EntityXml::Surf*> surfs;
    for (const EntityXml::Surf& s : r.surfaces) surfs.push_back(&s);
    for (const EntityXml::Surf& s : m.surfaces) surfs.push_back(&s);
    if (surfs.empty()) return;
    // An inverted box, so that the first point replaces both limits.
    QAR::Box box{{999999999, 999999999, 999999999}, {-999999999, -999999999, -999999999}};
    std::vector<Entity::Surface> byKind[kSurfaceKindCount];
    for (const EntityXml::Surf* s : surfs) {
        const int kind = std::clamp(s->kind, 0, kSurfaceKindCount - 1);
        m_e.surfaceKindMask |= 1u << (uint32_t(s->kind) % 32);
        // The first three corners of any larger outline enter the hash, but only exact triangles
        // become surfaces. A four-point outline thus changes the kind's hash without adding to the
        // surfaces or the box.
        if (s->points.size() >= 3) {
            Entity::Surface tri;
            for (int c = 0; c < 3; ++c) tri.corners[c] = s->points[size_t(c)];
            byKind[kind].push_back(tri);
        }
        if (s->points.size() != 3) continue;
        Entity::Surface surface;
        for (int c = 0; c < 3; ++c) {
            const QAR::Point& p = s->points[size_t(c)];
            surface.corners[c] = p;
            box.min.x = std::min(box.min.x, p.x);
            box.min.y = std::min(box.min.y, p.y);
            // The upper limits lie one past the point: a single corner at x = 5 gives min 5 and
            // max 6.
            box.max.x = std::max(box.max.x, p.x + 1);
            box.max.y = std::max(box.max.y, p.y + 1);
            // Points without a height are kept out of the z range, since the NoZ marker would
            // otherwise be taken for a real coordinate.
            if (p.HasZ()) {
                box.min.z = std::min(box.min.z, p.z);
                box.max.z = std::max(box.max.z, p.z + 1);
            }
        }
        if (kind == kSurfaceKindTerrain) surface.value = uint8_t(FindTerrainTypeIndex(s->name, m_e.name.c_str()));
        else if (kind == kSurfaceKindBlockPass) surface.value = uint8_t(std::atoi(s->name.c_str()));
        out.surfaces[kind].push_back(surface);
    }
    out.surfacesBox = box;
    out.surfacesRadius = CornerRadius(box, 0);
    for (int k = 0; k < kSurfaceKindCount; ++k) {
        out.surfaceHashes[k] = HashSurfaceTriangles(byKind[k]);
        // The state's mask marks kinds that really kept a triangle, whereas the entity's mask
        // above is set for every listed outline.
        if (!out.surfaces[k].empty()) out.surfaceKindMask |= 1u << k;
    }
}

// Extends the bounds BuildSurfaces left behind, so it must run after it. Each sphere is x, y, z
// and radius, and enters the bounds as its enclosing cube.
void StateBuilder::BuildCollision(Entity::State& out, const EntityXml::MeshDescription& m) {
    for (const auto& s : m.collisionSpheres) {
        out.collisionSpheres.push_back({s[0], s[1], s[2], s[3]});
        const QAR::Point lo{s[0] - s[3], s[1] - s[3], s[2] - s[3]}, hi{s[0] + s[3], s[1] + s[3], s[2] + s[3]};
        // An empty box is replaced, not extended, so that its placeholder limits do not leak into
        // the result.
        if (out.surfacesBox.IsEmpty()) {
            out.surfacesBox = QAR::Box{lo, hi};
        } else {
            out.surfacesBox.AddPoint(lo);
            out.surfacesBox.AddPoint(hi);
        }
    }
    // The earlier radius is passed in as a lower limit, so adding shapes can never shrink it.
    out.surfacesRadius = CornerRadius(out.surfacesBox, out.surfacesRadius);
    for (const auto& b : m.collisionBoxes) {
        Entity::CollisionBox box{{b[0], b[1], b[2]}, {b[3], b[4], b[5]}, {b[6], b[7], b[8]}, {b[9], b[10], b[11]}};
        out.collisionBoxes.push_back(box);
        // A corner is the centre plus or minus half of each axis vector, cut toward zero and
        // limited to 32 bits. With centre x 100 and axisX.x 40, the other axes having no x part,
        // the corners lie at x 80 and 120.
        auto corner = [&](int sx, int sy, int sz) {
            const float f[3] = {float(sx) * 0.5f, float(sy) * 0.5f, float(sz) * 0.5f};
            auto axis = [&](int c) {
                const float v = float(c == 0 ? box.centre.x : c == 1 ? box.centre.y : box.centre.z) +
                                f[0] * float(c == 0 ? box.axisX.x : c == 1 ? box.axisX.y : box.axisX.z) +
                                f[1] * float(c == 0 ? box.axisY.x : c == 1 ? box.axisY.y : box.axisY.z) +
                                f[2] * float(c == 0 ? box.axisZ.x : c == 1 ? box.axisZ.y : box.axisZ.z);
                return QAR::SaturateToInt32(std::trunc(double(v)));
            };
            return QAR::Point{axis(0), axis(1), axis(2)};
        };
        if (out.surfacesBox.IsEmpty()) out.surfacesBox = QAR::Box{corner(-1, -1, -1), corner(1, 1, 1)};
        // The three bits of i pick the signs, so i = 5 is (+, -, +). All eight corners are needed
        // because a turned box can reach farther at corners other than the two opposite ones.
        for (int i = 0; i < 8; ++i) out.surfacesBox.AddPoint(corner(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1));
    }
    out.surfacesRadius = CornerRadius(out.surfacesBox, out.surfacesRadius);
}

// Merges one record with its mesh description. The base state gets no name, no entry in the global
// state names and no scripted moments. The name has to be set first, as the spot error text and
// the script lookup use it.
void StateBuilder::Build(Entity::State& out, const EntityXml::State& r, bool base) {
    static const EntityXml::MeshDescription kNone;
    const bool hasRef = !r.meshRef.empty();
    const EntityXml::MeshDescription* found = hasRef ? FindMeshDescription(m_reader, r.meshRef) : nullptr;
    // A missing or unmatched reference reads from a blank description, so the code below needs no
    // null checks.
    const EntityXml::MeshDescription& m = found ? *found : kNone;
    if (!base) {
        out.name = QAR::StrID(std::string_view(r.id));
        // May enlarge the global state count, which is why state maps are sized only when
        // inheritance is resolved.
        const int32_t index = RegisterStateName(out.name);
        if (QAR::EqualNoCase(r.id, "idle")) SetDefaultStateIndex(index);
        if (hasRef) out.meshDescription = QAR::StrID(std::string_view(m.id));
    }
    const std::string meshFile = FromRecord(r, EntityXml::kSetMesh) ? r.meshFile : m.meshFile;
    const bool noShadow = FromRecord(r, EntityXml::kSetNoShadow) ? r.noShadow : m.noShadow;
    const int32_t* sphere = FromRecord(r, EntityXml::kSetSphere) ? r.sphere : m.sphere;
    const bool ownBox = FromRecord(r, EntityXml::kSetBox);
    out.bboxMin = ownBox ? r.boxMin : m.boxMin;
    out.bboxMax = ownBox ? r.boxMax : m.boxMax;
    out.sphereCentre = {sphere[0], sphere[1], sphere[2]};
    out.sphereRadius = sphere[3];
    // A terrain decal ignores any given sphere radius and uses half the diagonal of its size: 30
    // by 40 gives 25.
    if (r.terrainDecal)
        out.sphereRadius = int32_t(std::sqrt(double(r.sizeWidth) * r.sizeWidth + double(r.sizeHeight) * r.sizeHeight) * 0.5);
    BuildLods(out, r, m, meshFile);
    // The record's folder is set only for states copied from an inherited description; others
    // resolve against this entity's own folder.
    if (!r.animFile.empty()) out.animFile = Located(m_e, r.animFile, r.folder.empty() ? m_reader.path : r.folder);
    out.flags = noShadow ? 1u : 0u;
    out.terrainDecal = r.terrainDecal;
    out.sortKey = r.sortKey;
    out.stepLength = r.stepLength;
    out.stepVector = r.stepVector;
    out.sizeWidth = r.sizeWidth;
    out.sizeHeight = r.sizeHeight;
    out.animDuration = r.animDuration;
    // The first moment called "a" in either case supplies the action time; later ones are ignored
    // here but stay in the moment list.
    for (const EntityXml::Moment& mo : r.moments) {
        if (mo.id == "a" || mo.id == "A") {
            out.actionMomentTime = mo.time;
            break;
        }
    }
    // A state without an animation file counts as looping whatever the record says.
    out.looping = r.looping || r.animFile.empty();
    // A box without extent is derived from the sphere: centre (10, 20, 0) and radius 5 give (5,
    // 15, -5) to (15, 25, 5). If the height is NoZ, the old z limits stay, because arithmetic on
    // the marker would produce a false height.
    if (out.bboxMin == out.bboxMax && out.sphereRadius >= 1) {
        const int32_t rad = out.sphereRadius;
        const QAR::Point c = out.sphereCentre;
        const bool keepZ = c.z == QAR::NoZ || rad == QAR::NoZ;
        out.bboxMin = {c.x - rad, c.y - rad, keepZ ? out.bboxMin.z : c.z - rad};
        out.bboxMax = {c.x + rad, c.y + rad, keepZ ? out.bboxMax.z : c.z + rad};
    }
    out.fadeMin = m.fadeMin;
    out.fadeMax = m.fadeMax;
    BuildSpots(out, r, m);
    BuildSurfaces(out, r, m);
    if (hasRef) BuildCollision(out, m);
    auto moments = std::make_unique<Entity::MomentList>();
    for (const EntityXml::Moment& mo : r.moments) moments->push_back({QAR::StrID(std::string_view(mo.id)), mo.time, QAR::StrID()});
    out.moments.Replace(std::move(moments));
    Entity::MomentList scripted;
    // The script table, when there is one, replaces the moments just published from the
    // description.
    if (!base && Entity::LoadAnimMoments(m_e.name.c_str(), out.name.c_str(), scripted)) SetStateMoments(out, scripted);
}

bool ParseOrError(const char* path, EntityPersist& reader) {
    if (ParseEntityFile(path, reader)) return true;
    QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "Entity '%s' can not be loaded!", path);
    // Drops whatever the failed parse left in the reader, so it cannot mix with the error entity's
    // records.
    reader = EntityPersist();
    return ParseEntityFile(kErrorEntityPath, reader);
}

// Only three inherit slots exist: further inherit elements are reported and left out.
void LimitInherits(EntityPersist& reader, const char* path) {
    while (reader.inherits.size() > size_t(kInheritSlotCount)) {
        QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "Entity '%s': inherit '%s' beyond the third is ignored", path,
                      reader.inherits.back().entity.c_str());
        reader.inherits.pop_back();
    }
}

// The entity has one valid state, the default one.
bool AnswersOnlyDefault(const Entity& e) {
    const int32_t def = GetDefaultStateIndex();
    if (e.validStateCount != 1 || def < 0 || def >= GetGlobalStateCount()) return false;
    return e.stateMap.empty() || (size_t(def) < e.stateMap.size() && e.stateMap[size_t(def)] != 0);
}

}  // namespace

// The order matters: inherited records are copied before own states are counted, mesh states are
// appended after that count, and origin spots are added before spots are counted. On failure just
// the base state exists and the name stays empty.
bool Entity::Load(const char* path) {
    baseState = std::make_unique<State>();
    EntityPersist reader;
    if (!ParseOrError(path, reader)) return false;
    std::string fileName = QAR::GetFileNameFromPath(path);
    // Cuts at the first dot, so "house.big.xml" yields "house".
    fileName = fileName.substr(0, fileName.find('.'));
    name = QAR::StrID(std::string_view(fileName));
    // Keeps the requested path even when the error entity's description was read in its place.
    filePath = path;
    LimitInherits(reader, path);
    CopyInheritedStateRecords(reader, CollectMomentStatesFromInherited(reader, name.c_str()));
    ownStateCount = int32_t(reader.states.size());
    for (size_t i = 0; i < reader.inherits.size(); ++i) {
        EntityXml::State mesh;
        mesh.id = i == 0 ? "_mesh" : "_mesh" + std::to_string(i + 1);
        mesh.meshRef = reader.inherits[i].meshRef;
        reader.states.push_back(std::move(mesh));
    }
    inheritMeshCount = int32_t(reader.inherits.size());
    AddOriginSpot(reader.top.attaches);
    for (EntityXml::State& s : reader.states) AddOriginSpot(s.attaches);
    for (EntityXml::MeshDescription& md : reader.meshDescriptions) AddOriginSpot(md.attaches);
    // Sizes the spot array once, with an upper bound: a record with 2 spots whose description has
    // 3 counts as 5, although BuildSpots may use only 3. Entries left over stay default at the
    // end, outside the states' ranges.
    size_t spotCount = 0;
    auto countSpots = [&](const EntityXml::State& s) {
        spotCount += s.attaches.size();
        if (s.meshRef.empty()) return;
        if (const EntityXml::MeshDescription* md = FindMeshDescription(reader, s.meshRef)) spotCount += md->attaches.size();
    };
    countSpots(reader.top);
    for (const EntityXml::State& s : reader.states) countSpots(s);
    spots.assign(spotCount, Attach());
    const std::string soundFile = std::string(kSoundFolder) + "/" + name.c_str() + ".xml";
    soundName = FileExists(*this, soundFile) ? name : QAR::StrID();
    states.clear();
    // Sized to its final length up front. The slots keep pointers to elements of this vector, so
    // growing it later would leave them dangling.
    states.resize(reader.states.size());
    int32_t nextSpot = 0;
    StateBuilder builder(*this, reader, nextSpot);
    builder.Build(*baseState, reader.top, true);
    for (size_t i = 0; i < reader.states.size(); ++i) builder.Build(states[i], reader.states[i], false);
    maxReach = 0;
    // Reach is the distance to the sphere's centre plus its radius, so a centre 50 away with
    // radius 20 gives 70. The inherit-mesh states are not included.
    for (int32_t i = 0; i < ownStateCount; ++i)
        maxReach = std::max(maxReach, states[size_t(i)].sphereCentre.Len() + states[size_t(i)].sphereRadius);
    GetEntityExtents().maxReach = std::max(GetEntityExtents().maxReach, maxReach);
    // Slot i's mesh state is the one made for its inherit element ("_mesh", "_mesh2", ...), never
    // another slot's: two elements without a mesh_ref (or with the same one) would otherwise share
    // a state, which the entity file stores as one object with two owners and cannot load.
    for (size_t i = 0; i < reader.inherits.size(); ++i) {
        InheritSlot& slot = slots[i];
        slot.entityName = reader.inherits[i].entity;
        slot.meshState = &states[size_t(ownStateCount) + i];
    }
    return true;
}

void Entity::ResolveInheritance() {
    if (inheritanceResolved) return;
    // Marked before the slots recurse: an inherit cycle ends at this entity.
    inheritanceResolved = true;
    resolving = true;
    validStateCount = ownStateCount;
    bool single = true;
    int slot = 0;
    for (int attempt = 0; attempt < kInheritSlotCount && slot < kInheritSlotCount; ++attempt) {
        InheritSlot& s = slots[slot];
        if (s.entityName.empty()) break;
        Entity* inherited = const_cast<Entity*>(FindEntity(QAR::StrID(std::string_view(s.entityName))));
        if (!inherited) {
            QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "Could not load inherit entity: %s\n", s.entityName.c_str());
            continue;
        }
        if (inherited->resolving || inherited == this) {
            QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "Inherit cycle: %s inherits %s", name.c_str(), s.entityName.c_str());
            break;
        }
        // The inherited entity is resolved first so that HasState below also answers for states it
        // inherits itself.
        inherited->ResolveInheritance();
        s.entity = inherited;
        // A cleared name marks the slot as linked; from here on the pointer alone identifies the
        // inherited entity.
        s.entityName.clear();
        if (!AnswersOnlyDefault(*inherited)) single = false;
        ++slot;
    }
    resolving = false;
    if (!AnswersOnlyDefault(*this)) single = false;
    stateMap.clear();
    if (!single) {
        // One entry per global state, so a state name registered after this point has no place in
        // the map.
        stateMap.assign(size_t(GetGlobalStateCount()), 0);
        for (int32_t i = 0; i < ownStateCount; ++i) {
            const int32_t index = GetStateIndex(states[size_t(i)].name);
            if (index >= 0 && size_t(index) < stateMap.size()) stateMap[size_t(index)] = i + 1;
        }
        // Own states are already entered and slots are visited in order, so an own state beats an
        // inherited one and a lower slot beats a higher one. A state found only in the second slot
        // gets -2.
        for (int k = 0; k < kInheritSlotCount; ++k) {
            if (!slots[k].entity) continue;
            for (int32_t index = 0; index < GetGlobalStateCount(); ++index) {
                if (stateMap[size_t(index)] != 0 || !slots[k].entity->HasState(index)) continue;
                stateMap[size_t(index)] = -(k + 1);
                ++validStateCount;
            }
        }
        inheritedSoundNames.clear();
        for (int32_t index = 0; index < GetGlobalStateCount(); ++index) {
            if (stateMap[size_t(index)] == 0) continue;
            // Qualified because the member GetStateName would otherwise hide the global function.
            const std::string stateName = VYK::GetStateName(index).c_str();
            const std::string sound = std::string(name.c_str()) + "_" + stateName;
            if (!FileExists(*this, std::string(kSoundFolder) + "/" + sound + ".xml")) continue;
            const QAR::StrID id{std::string_view(sound)};
            // An own state can hold the sound name itself. An inherited state belongs to another
            // entity and is shared, so its name is kept in this entity's table instead.
            if (stateMap[size_t(index)] > 0) states[size_t(stateMap[size_t(index)] - 1)].soundName = id;
            else inheritedSoundNames[index] = id;
        }
    }
    // Ranges per spot type cover the global type list, so they are cut here, after loading has
    // registered the types, and not in Build.
    if (baseState) BuildStateSpotRanges(*baseState, spots);
    surfacesBox = QAR::Box{};
    hasOccluders = false;
    for (int32_t i = 0; i < ownStateCount && size_t(i) < states.size(); ++i) {
        State& s = states[size_t(i)];
        BuildStateSpotRanges(s, spots);
        s.occluderCount = uint32_t(s.surfaces[kSurfaceKindOccluder].size());
        hasOccluders |= s.occluderCount != 0;
        surfacesBox |= s.surfacesBox;
    }
    // These process-wide limits only grow; replacing an entity by a smaller one does not reduce
    // them.
    EntityExtents& extents = GetEntityExtents();
    extents.maxSurfacesBox |= surfacesBox;
    extents.maxSurfacesRadius = CornerRadius(extents.maxSurfacesBox, extents.maxSurfacesRadius);
}

// Builds a new entity even if the name is already taken. An empty name means the entity goes under
// the one derived from its file.
void GetOrLoadEntity(QAR::StrID name, const char* path) {
    auto entity = std::make_unique<Entity>();
    Entity* loaded = entity.get();
    (void)loaded->Load(path);  // a failed load still enters the (empty) entity
    const QAR::StrID key = name.IsEmpty() ? loaded->name : name;
    const Entity* old = AddEntityUnder(key, std::move(entity));
    if (!old) return;
    // Linked slots hold plain pointers and no longer know the name, so those aimed at the replaced
    // entity are moved to the new one by hand.
    for (const Entity* e : GetEntitiesInOrder())
        for (Entity::InheritSlot& slot : const_cast<Entity*>(e)->slots)
            if (slot.entity == old) slot.entity = loaded;
}

void EntityManagerProgressiveLoad::AddPending(QAR::StrID name, std::string path) {
    m_pending.emplace_back(name, std::move(path));
}

// Rewinds to the first queued entry without touching the queue.
void EntityManagerProgressiveLoad::Begin() { m_next = 0; }

// Loads at most one entity per call so the work can be spread out. The result is true even when
// nothing is left, so the caller has to ask IsDone for the end.
bool EntityManagerProgressiveLoad::Step() {
    if (m_next < m_pending.size()) {
        GetOrLoadEntity(m_pending[m_next].first, m_pending[m_next].second.c_str());
        ++m_next;
    }
    return true;
}

bool EntityManagerProgressiveLoad::IsDone() const { return m_next >= m_pending.size(); }

// Does not load entries still waiting, but discards them, so it belongs after IsDone reports true.
// The error entity is added first to be resolved with the rest, and names are published to Lua
// once loading can add no more.
void EntityManagerProgressiveLoad::Finish() {
    GetOrLoadEntity(QAR::StrID("error"), kErrorEntityPath);
    for (const Entity* e : GetEntitiesInOrder()) const_cast<Entity*>(e)->ResolveInheritance();
    lua_State* L = GetMainLuaState();
    PublishStateNames(L);
    PublishSpotTypeNames(L);
    m_pending.clear();
    m_next = 0;
}

EntityManagerProgressiveLoad& GetEntityProgressiveLoad() {
    // Created on first use and shared by all callers, so queued entries persist between calls
    // until Finish clears them.
    static EntityManagerProgressiveLoad load;
    return load;
}

}  // namespace VYK
