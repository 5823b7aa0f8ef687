// The entity description reader: element vocabulary, number lists and the file step.
#include "VYK/World/geEntityXml.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "QAR/crString.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsFileSystem.h"
#include "QAR/memBlock.h"
#include "VYK/World/geEntity.h"

namespace VYK {

namespace {

using QAR::StrID;


// Element and attribute names, interned once.
struct Names {
    StrID entity{"entity"}, inherit{"inherit"}, state{"state"}, meshDescription{"mesh_description"}, lod{"lod"},
        mesh{"mesh"}, meshRef{"mesh_ref"}, material{"material"}, size{"size"}, sortkey{"sortkey"}, anim{"anim"},
        attach{"attach"}, fadeDist{"fade_dist"}, flags{"flags"}, step{"step"}, surf{"surf"}, bsphere{"bsphere"},
        collisionSphere{"collision_sphere"}, collisionBox{"collision_box"}, box{"box"}, moment{"moment"};
    StrID path{"path"}, id{"id"}, ref{"ref"}, file{"file"}, idx{"idx"}, distance{"distance"}, width{"width"},
        height{"height"}, value{"value"}, duration{"duration"}, looping{"looping"}, name{"name"}, bone{"bone"},
        spotNote{"spot_note"}, spotPos{"spot_pos"}, spotAngle{"spot_angle"}, spotRot{"spot_rot"},
        spotScale{"spot_scale"}, min{"min"}, max{"max"}, noshadow{"noshadow"}, terraindecal{"terraindecal"},
        length{"length"}, vector{"vector"}, type{"type"}, points{"points"}, time{"time"};
};

// Built on the first call, when the reader meets its first element. Handlers then compare interned
// ids instead of strings, and C++ guarantees that the static is initialized once even with several
// threads.
const Names& N() {
    static const Names names;
    return names;
}

// A missing attribute and an empty one both come back as "". Callers that must tell them apart use
// GetAttribute themselves.
std::string Text(const QAR::IXmlElement& e, StrID id) {
    const char* text = e.GetAttribute(id);
    return text ? text : "";
}

// Changes only an ASCII capital at the very start: "IdleLong" becomes "idleLong", while an empty
// string stays as it is.
void LowerFirst(std::string& text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
}

// The terminating null is no blank, so the scan stops at the end of the text by itself.
const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

// One "%d": blanks, a sign and digits; values beyond 32 bits saturate.
bool ScanInt(const char*& p, int32_t& out) {
    p = SkipBlanks(p);
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    // Without digits out keeps its old value, which is how the list readers leave defaults in
    // place.
    if (end == p) return false;
    // strtoll already saturates at 64 bits, and this narrows the result to 32: "99999999999" gives
    // 2147483647.
    out = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
    p = end;
    return true;
}

// One "%f" without the locale: blanks, then a decimal number.
bool ScanFloat(const char*& p, float& out) {
    p = SkipBlanks(p);
    // from_chars takes a minus sign but no plus sign, so a plus is stepped over by hand.
    const char* start = p + (*p == '+' ? 1 : 0);
    float v = 0;
    const auto result = std::from_chars(start, start + std::strlen(start), v);
    // A number outside the float range still counts as read. result.ptr is then past its text, so
    // the list can go on at the next comma.
    if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range) return false;
    out = v;
    p = result.ptr;
    return true;
}

// Unlike ScanIntList this has no null check, so the caller must test the attribute first, as
// OnAttach does for spot_rot.
int ScanFloatList(const char* text, float* out, int count) {
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        // Blanks are skipped only in front of a number, so "1, 2" reads both values but "1 ,2"
        // stops after the first. At the end of the text the null is no comma either, and the
        // function returns before p is used again.
        if (i > 0 && *p++ != ',') return i;
        if (!ScanFloat(p, out[i])) return i;
    }
    return count;
}

// Components the text doesn't supply come from def: "7" with a default of 1,2,3 gives 7,2,3, and
// null text gives the default unchanged.
QAR::Point ScanPoint(const char* text, QAR::Point def) {
    int32_t v[3] = {def.x, def.y, def.z};
    ScanIntList(text, v, 3);
    return {v[0], v[1], v[2]};
}

// An empty prefix matches every file, so PrefixMaterials changes nothing when the description gave
// no path.
bool PrefixEqualNoCase(const std::string& file, const std::string& prefix) {
    return file.size() >= prefix.size() && QAR::EqualNoCase(std::string_view(file).substr(0, prefix.size()), prefix);
}

// With the folder "a/b", "x.mtl" becomes "a/b/x.mtl". A file that already starts with the folder
// in any letter case is kept, so a second pass doesn't prefix it twice.
void PrefixMaterials(std::vector<EntityXml::MaterialPair>& pairs, const std::string& folder) {
    for (EntityXml::MaterialPair& pair : pairs)
        if (!PrefixEqualNoCase(pair.file, folder)) pair.file = folder + "/" + pair.file;
}

// A template because State and MeshDescription are unrelated structs that merely share the member
// names materials and lods. Mesh and animation files are not touched.
template <class Record>
void PrefixRecord(Record& record, const std::string& folder) {
    PrefixMaterials(record.materials, folder);
    for (EntityXml::Lod& lod : record.lods) PrefixMaterials(lod.materials, folder);
}

}  // namespace

// Stops at the first gap and leaves the remaining outputs alone, so callers fill out with defaults
// beforehand. "5,,7" with a count of 3 stores 5, finds no number after the first comma and returns
// 1.
int ScanIntList(const char* text, int32_t* out, int count) {
    if (!text) return 0;
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && *p++ != ',') return i;
        if (!ScanInt(p, out[i])) return i;
    }
    return count;
}

// "10,20;30,40,5" gives the points 10,20 with NoZ and 30,40,5. An item without readable numbers
// still adds a point, at 0,0.
std::vector<QAR::Point> ParseSurfPoints(const char* text) {
    std::vector<QAR::Point> points;
    if (!text) return points;
    std::vector<std::string> items;
    QAR::SplitString(text, ";", items);
    for (const std::string& item : items) {
        int32_t xy[2] = {0, 0};
        ScanIntList(item.c_str(), xy, 2);
        QAR::Point p{xy[0], xy[1], QAR::NoZ};
        // The z is located by the second comma, so it is looked for apart from x and y. In "1,2,3"
        // the commas are at 1 and 3 and z starts at index 4; in "1,2" there is no second comma and
        // z stays NoZ.
        const size_t first = item.find(',');
        const size_t second = first == std::string::npos ? first : item.find(',', first + 1);
        if (second != std::string::npos) {
            const char* z = item.c_str() + second + 1;
            ScanInt(z, p.z);
        }
        points.push_back(p);
    }
    return points;
}

// The rotation is compared by its bytes, so 0 and -0 count as different and a NaN equals the same
// NaN.
bool EntityXml::Attach::operator==(const Attach& o) const {
    return name == o.name && bone == o.bone && note == o.note && pos == o.pos && angle == o.angle &&
           std::memcmp(rot, o.rot, sizeof rot) == 0 && scale == o.scale;
}

// ---- The reader -------------------------------------------------------------------------------------

EntityXml::MeshDescription* EntityPersist::OpenMeshDescription() {
    // Each mesh_description start tag appends a record, so while the flag is up the last one is
    // the open one. The pointer is good only until the vector grows; fetch it again for each
    // element.
    return inMeshDescription && !meshDescriptions.empty() ? &meshDescriptions.back() : nullptr;
}

// The reference may point into states, whose storage can move when the next state element is
// appended, so it must not be kept between elements.
EntityXml::State& EntityPersist::StateOrTop() { return inState && !states.empty() ? states.back() : top; }

// Outside a mesh description the lod goes to the last state, whether or not that state is still
// open. The top record never receives one.
void EntityPersist::OnLod(const QAR::IXmlElement& e) {
    EntityXml::Lod lod;
    lod.idx = e.GetAttributeInt(N().idx);
    lod.distance = e.GetAttributeInt(N().distance);
    if (EntityXml::MeshDescription* md = OpenMeshDescription()) md->lods.push_back(lod);
    else if (!states.empty()) states.back().lods.push_back(lod);
    else return;  // before any state or mesh description
    // Raised only once a record has taken the lod. Within a mesh description it sends the
    // following mesh and material elements to lods.back() instead of the description itself.
    inLod = true;
}

void EntityPersist::OnMesh(const QAR::IXmlElement& e) {
    const std::string file = Text(e, N().file);
    if (EntityXml::MeshDescription* md = OpenMeshDescription()) {
        // A lod's mesh for a mesh description without a lod of its own has nowhere to go.
        if (!inLod) md->meshFile = file;
        else if (!md->lods.empty()) md->lods.back().file = file;
        return;
    }
    EntityXml::State& s = StateOrTop();
    s.meshFile = file;
    // The bit records that the element occurred, not that it held a value, so it is set for an
    // empty file name too.
    s.setFlags |= EntityXml::kSetMesh;
}

void EntityPersist::OnMaterial(const QAR::IXmlElement& e) {
    const EntityXml::MaterialPair pair{Text(e, N().id), Text(e, N().file)};
    if (EntityXml::MeshDescription* md = OpenMeshDescription()) {
        // Pairs are appended without looking for the id, so repeated ids stay as separate entries
        // in document order.
        if (!inLod) md->materials.push_back(pair);
        else if (!md->lods.empty()) md->lods.back().materials.push_back(pair);
        return;
    }
    EntityXml::State& s = StateOrTop();
    s.materials.push_back(pair);
    s.setFlags |= EntityXml::kSetMaterial;
}

// The record is filled completely from its defaults first and then copied into the open mesh
// description, the open state or the top record.
void EntityPersist::OnAttach(const QAR::IXmlElement& e) {
    EntityXml::Attach a;
    if (const char* name = e.GetAttribute(N().name)) {
        a.name = QAR::ToLowerCase(name);
        if (!a.name.empty() && a.name[0] >= 'a' && a.name[0] <= 'z') a.name[0] = char(a.name[0] - 'a' + 'A');
    }
    a.bone = Text(e, N().bone);
    a.note = Text(e, N().spotNote);
    a.pos = ScanPoint(e.GetAttribute(N().spotPos), a.pos);
    ScanIntList(e.GetAttribute(N().spotAngle), &a.angle, 1);
    if (const char* rot = e.GetAttribute(N().spotRot)) ScanFloatList(rot, a.rot, 4);
    if (const char* scale = e.GetAttribute(N().spotScale)) {
        // A dot marks a factor, and text without one is already a percentage: "1.5" and "150" both
        // give 150.
        if (std::strchr(scale, '.')) {
            float f = 0;
            const char* p = scale;
            ScanFloat(p, f);
            // A float can exceed what 32 bits hold, and a plain cast of such a value is undefined,
            // hence the saturating conversion.
            const int32_t percent = QAR::SaturateToInt32(double(f) * 100.0);
            // Negative factors end up as 0: "-0.5" gives -50, which is below 1.
            a.scale = percent < 1 ? 0 : percent;
        } else {
            a.scale = int32_t(std::atoi(scale));
        }
    }
    if (EntityXml::MeshDescription* md = OpenMeshDescription()) {
        md->attaches.push_back(a);
        return;
    }
    EntityXml::State& s = StateOrTop();
    s.attaches.push_back(a);
    s.setFlags |= EntityXml::kSetAttach;
}

void EntityPersist::OnFlags(const QAR::IXmlElement& e) {
    // Only the value 1 counts, so this element can raise a flag but not take back one set earlier.
    if (e.GetAttributeInt(N().noshadow) == 1) {
        if (EntityXml::MeshDescription* md = OpenMeshDescription()) {
            md->noShadow = true;
        } else {
            EntityXml::State& s = StateOrTop();
            s.noShadow = true;
            s.setFlags |= EntityXml::kSetNoShadow;
        }
    }
    // Mesh descriptions have no terrain decal field, so the attribute is ignored inside one
    // instead of reaching a state.
    if (e.GetAttributeInt(N().terraindecal) == 1 && !OpenMeshDescription()) StateOrTop().terrainDecal = true;
}

// This only fills currentSurf. The record is stored by the end tag, in OnElementEnd.
void EntityPersist::OnSurf(const QAR::IXmlElement& e) {
    const std::string type = Text(e, N().type);
    if (!type.empty()) {
        int kind = kSurfaceKindBlockPass;
        // The fallback is assigned again so that an unknown type gives it whatever the failed
        // lookup left in kind.
        if (!FindSurfaceKind(type.c_str(), kind)) kind = kSurfaceKindBlockPass;
        currentSurf.kind = kind;
        inSurf = true;
        const char* points = e.GetAttribute(N().points);
        if (points && *points) currentSurf.points = ParseSurfPoints(points);
    }
    currentSurf.name = Text(e, N().name);
}

void EntityPersist::OnBox(const QAR::IXmlElement& e) {
    const char* min = e.GetAttribute(N().min);
    const char* max = e.GetAttribute(N().max);
    // Each corner is optional on its own: with only min given, max keeps its earlier value. For
    // states either corner is enough to set kSetBox.
    if (EntityXml::MeshDescription* md = OpenMeshDescription()) {
        if (min) md->boxMin = ScanPoint(min, md->boxMin);
        if (max) md->boxMax = ScanPoint(max, md->boxMax);
        return;
    }
    EntityXml::State& s = StateOrTop();
    if (min) s.boxMin = ScanPoint(min, s.boxMin);
    if (max) s.boxMax = ScanPoint(max, s.boxMax);
    if (min || max) s.setFlags |= EntityXml::kSetBox;
}

// Elements with unknown names fall through the chain and are ignored. The result is null, meaning
// no error, on every path, so this reader doesn't stop the parse.
QAR::ErrorCat EntityPersist::OnElementStart(QAR::IXmlElement& e) {
    const Names& n = N();
    const StrID name = e.GetNameID();
    if (name == n.entity) {
        path = Text(e, n.path);
    } else if (name == n.inherit) {
        inherits.push_back({Text(e, n.entity), Text(e, n.meshRef)});
    } else if (name == n.state) {
        states.emplace_back();
        states.back().id = Text(e, n.id);
        // State ids get a lower-case first letter, while mesh description ids are kept as written.
        LowerFirst(states.back().id);
        inState = true;
    } else if (name == n.meshDescription) {
        meshDescriptions.emplace_back();
        meshDescriptions.back().id = Text(e, n.id);
        inMeshDescription = true;
    } else if (name == n.lod) {
        OnLod(e);
    } else if (name == n.mesh) {
        OnMesh(e);
    } else if (name == n.meshRef) {
        StateOrTop().meshRef = Text(e, n.ref);
    } else if (name == n.material) {
        OnMaterial(e);
    } else if (name == n.size) {
        // A mesh description has no size or sort key of its own, so inside one both elements are
        // dropped rather than written to a state.
        if (!OpenMeshDescription()) {
            StateOrTop().sizeWidth = e.GetAttributeInt(n.width);
            StateOrTop().sizeHeight = e.GetAttributeInt(n.height);
        }
    } else if (name == n.sortkey) {
        if (!OpenMeshDescription()) StateOrTop().sortKey = e.GetAttributeInt(n.value);
    } else if (name == n.anim) {
        EntityXml::State& s = StateOrTop();
        // A missing file keeps the name of an earlier anim element, whereas the duration is
        // overwritten each time and looping can only be switched on.
        if (const char* file = e.GetAttribute(n.file)) s.animFile = file;
        s.animDuration = e.GetAttributeInt(n.duration);
        if (e.GetAttributeInt(n.looping) != 0) s.looping = true;
    } else if (name == n.attach) {
        OnAttach(e);
    } else if (name == n.fadeDist) {
        // State records have no fade fields, so the range goes to the last mesh description even
        // after its end tag.
        if (!meshDescriptions.empty()) {
            meshDescriptions.back().fadeMin = e.GetAttributeInt(n.min);
            meshDescriptions.back().fadeMax = e.GetAttributeInt(n.max);
        }
    } else if (name == n.flags) {
        OnFlags(e);
    } else if (name == n.step) {
        EntityXml::State& s = StateOrTop();
        // A length of 0 is ignored, which keeps an earlier step length.
        if (const int32_t length = e.GetAttributeInt(n.length)) s.stepLength = length;
        const char* vector = e.GetAttribute(n.vector);
        if (vector && *vector) s.stepVector = ScanPoint(vector, s.stepVector);
    } else if (name == n.surf) {
        OnSurf(e);
    } else if (name == n.bsphere) {
        if (EntityXml::MeshDescription* md = OpenMeshDescription()) {
            ScanIntList(e.GetAttribute(n.value), md->sphere, 4);
        } else {
            EntityXml::State& s = StateOrTop();
            ScanIntList(e.GetAttribute(n.value), s.sphere, 4);
            s.setFlags |= EntityXml::kSetSphere;
        }
    } else if (name == n.collisionSphere) {
        if (EntityXml::MeshDescription* md = OpenMeshDescription()) {
            // NoZ marks a height the text didn't give: "5,6" yields 5, 6, NoZ and a radius of 0.
            std::array<int32_t, 4> sphere{0, 0, QAR::NoZ, 0};
            ScanIntList(e.GetAttribute(n.value), sphere.data(), 4);
            md->collisionSpheres.push_back(sphere);
        }
    } else if (name == n.collisionBox) {
        if (EntityXml::MeshDescription* md = OpenMeshDescription()) {
            // Four points of three numbers each, with NoZ preset at every third place for a list
            // that ends early.
            std::array<int32_t, 12> box{0, 0, QAR::NoZ, 0, 0, QAR::NoZ, 0, 0, QAR::NoZ, 0, 0, QAR::NoZ};
            ScanIntList(e.GetAttribute(n.value), box.data(), 12);
            md->collisionBoxes.push_back(box);
        }
    } else if (name == n.box) {
        OnBox(e);
    } else if (name == n.moment) {
        StateOrTop().moments.push_back({Text(e, n.id), e.GetAttributeInt(n.time)});
    }
    return nullptr;
}

// Closing an element only lowers its flag and the record stays in its list. Nesting in XML closes
// a surf before its container, so the container's flag is still up when the surf is stored.
QAR::ErrorCat EntityPersist::OnElementEnd(QAR::IXmlElement& e) {
    const Names& n = N();
    const StrID name = e.GetNameID();
    if (name == n.state) {
        inState = false;
    } else if (name == n.meshDescription) {
        inMeshDescription = false;
    } else if (name == n.lod) {
        inLod = false;
    } else if (name == n.surf) {
        if (EntityXml::MeshDescription* md = OpenMeshDescription()) {
            md->surfaces.push_back(currentSurf);
        } else {
            EntityXml::State& s = StateOrTop();
            s.surfaces.push_back(currentSurf);
            s.setFlags |= EntityXml::kSetSurf;
        }
        inSurf = false;
    }
    return nullptr;
}

// Records are appended to what the reader already holds, so pass a fresh reader for each file.
bool ParseEntityFile(const char* path, EntityPersist& reader) {
    if (!QAR::FSExists(path)) return false;
    QAR::RCPtr<QAR::CMemBlock> memory = QAR::CreateMemBlock();
    {
        // The lock covers only opening and copying, and the parse works on the copy. Since file is
        // declared after the lock, it is released before the lock is.
        QAR::FSLockScope lock;
        QAR::RCPtr<QAR::IBlock> file;
        if (QAR::FSOpen(file, path, QAR::OpenRead | QAR::OpenShareRead)) return false;
        if (QAR::CopyBlock(file.Get(), memory.Get())) return false;
    }
    QAR::RCPtr<QAR::IXmlParser> parser = QAR::CreateXmlParser();
    reader.inState = reader.inMeshDescription = reader.inSurf = false;
    // After a failed parse the reader keeps the records read so far, without their folder
    // prefixes.
    if (!parser || parser->Parse(memory.Get(), &reader)) return false;
    // The prefix is the path attribute of the entity element, which is known only through the
    // parse, so this pass has to follow it.
    for (EntityXml::MeshDescription& md : reader.meshDescriptions) PrefixRecord(md, reader.path);
    for (EntityXml::State& s : reader.states) PrefixRecord(s, reader.path);
    return true;
}

}  // namespace VYK
