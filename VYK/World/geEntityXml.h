// Entity descriptions in XML: the reader EntityPersist turns one description file into plain
// records (the top level, states, mesh descriptions, inherits) without checking structure: every
// element goes to the innermost open container that accepts it. The builder merges the records
// into an Entity.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crPoint.h"
#include "QAR/crXml.h"

namespace VYK {

namespace EntityXml {

struct MaterialPair {
    std::string id;
    std::string file;
};

struct Lod {
    int32_t idx = 0;
    std::string file;
    std::vector<MaterialPair> materials;
    int32_t distance = 0;
};

struct Attach {
    std::string name;  // lower-cased, then the first character upper-cased
    std::string bone;
    std::string note;
    QAR::Point pos{0, 0, 0};
    int32_t angle = 0;
    float rot[4] = {1, 0, 0, 0};  // axis x, y, z and an angle in degrees
    int32_t scale = 100;
    bool operator==(const Attach& o) const;
};

struct Surf {
    std::vector<QAR::Point> points;
    int32_t kind = 0;
    std::string name;
};

struct Moment {
    std::string id;
    int32_t time = 0;
};

// Which fields a state record set itself (else its mesh description's count).
enum SetFlags : uint32_t {
    kSetMesh = 0x1,
    kSetMaterial = 0x2,
    kSetNoShadow = 0x4,
    kSetSphere = 0x8,
    kSetBox = 0x10,
    kSetAttach = 0x20,
    kSetSurf = 0x40,
};

struct State {
    std::string id;
    std::string meshRef;
    std::string meshFile;
    std::string animFile;
    std::vector<MaterialPair> materials;
    bool noShadow = false;
    bool terrainDecal = false;
    bool looping = false;
    int32_t stepLength = 0;
    QAR::Point stepVector{0, 0, 0};
    int32_t animDuration = 0;
    int32_t sphere[4] = {0, 0, 0, 0};
    QAR::Point boxMin{0, 0, 0};
    QAR::Point boxMax{0, 0, 0};
    int32_t sizeWidth = 0;
    int32_t sizeHeight = 0;
    int32_t sortKey = 0;
    std::vector<Lod> lods;
    std::vector<Attach> attaches;
    std::vector<Surf> surfaces;
    std::vector<Moment> moments;
    uint32_t setFlags = 0;
    // The folder of the description the record came from, for copies of inherited states.
    std::string folder;
};

struct MeshDescription {
    std::string id;
    std::string meshFile;
    std::vector<MaterialPair> materials;
    bool noShadow = false;
    int32_t sphere[4] = {0, 0, 0, 0};
    QAR::Point boxMin{0, 0, 0};
    QAR::Point boxMax{0, 0, 0};
    std::vector<Lod> lods;
    std::vector<Attach> attaches;
    std::vector<Surf> surfaces;
    std::vector<std::array<int32_t, 4>> collisionSpheres;   // x, y, z, radius
    std::vector<std::array<int32_t, 12>> collisionBoxes;    // centre, axis X, axis Y, axis Z
    int32_t fadeMin = 0;
    int32_t fadeMax = 0;
};

struct Inherit {
    std::string entity;
    std::string meshRef;
};

}  // namespace EntityXml

class EntityPersist : public QAR::IXmlReader {
public:
    QAR::ErrorCat OnElementStart(QAR::IXmlElement& element) override;
    QAR::ErrorCat OnElementEnd(QAR::IXmlElement& element) override;

    std::string path;
    EntityXml::State top;
    std::vector<EntityXml::State> states;
    std::vector<EntityXml::MeshDescription> meshDescriptions;
    std::vector<EntityXml::Inherit> inherits;
    bool inState = false;
    bool inMeshDescription = false;
    bool inSurf = false;
    bool inLod = false;
    EntityXml::Surf currentSurf;

private:
    EntityXml::MeshDescription* OpenMeshDescription();
    // STATE / TOP: the open state, else the top record.
    EntityXml::State& StateOrTop();
    void OnMesh(const QAR::IXmlElement& e);
    void OnMaterial(const QAR::IXmlElement& e);
    void OnAttach(const QAR::IXmlElement& e);
    void OnFlags(const QAR::IXmlElement& e);
    void OnSurf(const QAR::IXmlElement& e);
    void OnBox(const QAR::IXmlElement& e);
    void OnLod(const QAR::IXmlElement& e);
};

// Reads a description file of the virtual file system into the reader; false when it is missing,
// cannot be opened or is not well-formed. Material files are then prefixed with the entity folder.
bool ParseEntityFile(const char* path, EntityPersist& reader);

// "%d,%d,..." as the description writes number lists: reads up to count numbers, leaving the
// values the text does not supply; returns how many were read.
int ScanIntList(const char* text, int32_t* out, int count);
// The points text of a surf: "x,y[,z];..." (z none when not given).
std::vector<QAR::Point> ParseSurfPoints(const char* text);

}  // namespace VYK
