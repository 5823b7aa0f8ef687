// The demo's material set, "Materials/demo.mtlbin" with its ".materials" and ".strings": one
// material per file an entity names (under the entity's path), and the two error materials the
// renderer falls back to. The static meshes draw with "shaders/ZQ/StaticMesh.fx"; a material with a
// normal map asks for the NORMALMAP variant, which reads the tangent-frame layout. The materials of
// run-time meshes (the worker, the error meshes) name no effect: the mesh gives them its own, with
// its vertex format and bones.
#include <vector>

#include "ZQ/Shader/reMaterialWriter.h"
#include "artgen.h"

namespace {

constexpr uint32_t kNormalMapFeature = 0x2;
constexpr const char* kStaticEffect = "shaders/ZQ/StaticMesh.fx";

// Grass is drawn through its own effect, which the grass renderer sets; both sides of a blade show.
ZQ::MaterialRecordDesc GrassMaterial() {
    ZQ::MaterialRecordDesc m;
    m.name = "Entities/Demo/grass.mtl.xml";
    m.shader = kStaticEffect;
    m.textures[0] = "Textures/Terrain/grass.tga";
    m.flags = 10 | 0x1;
    return m;
}

// Roads lay their own 20-byte vertices on the ground and draw through the road effect; the
// "RoadSpline" entity names this material for its pieces.
ZQ::MaterialRecordDesc RoadMaterial() {
    ZQ::MaterialRecordDesc m;
    m.name = "Entities/Demo/road.mtl.xml";
    m.shader = "shaders/ZQ/Road.fx";
    m.textures[0] = "Entities/Demo/road.tga";
    return m;
}

ZQ::MaterialRecordDesc Textured(const char* name, const char* diffuse, const char* normal = "") {
    ZQ::MaterialRecordDesc m;
    m.name = name;
    m.shader = kStaticEffect;
    m.textures[0] = diffuse;
    m.textures[1] = normal;
    if (*normal) m.features |= kNormalMapFeature;
    return m;
}

ZQ::MaterialRecordDesc RunTime(const char* name, const char* diffuse) {
    ZQ::MaterialRecordDesc m = Textured(name, diffuse);
    m.shader.clear();
    return m;
}

// Objects that come many and alike (the workers, the grass tufts, the houses): runs of them draw
// as one instanced draw, up to the renderer's limit (zq.MaxInstanceCap).
ZQ::MaterialRecordDesc Instanced(ZQ::MaterialRecordDesc m) {
    m.instances = 32;
    return m;
}

bool MakeMaterials(Artgen::ArtOutput& out) {
    const std::vector<ZQ::MaterialRecordDesc> materials = {
        Instanced(Textured("Entities/Demo/house_walls.mtl.xml", "Entities/Demo/house_walls.tga")),
        Textured("Entities/Demo/tree.mtl.xml", "Entities/Demo/tree.tga", "Entities/Demo/tree.norm.tga"),
        Instanced(RunTime("Entities/Demo/worker.mtl.xml", "Entities/Demo/worker.tga")),
        Instanced(GrassMaterial()),
        RoadMaterial(),
        RunTime("Common/ui/system/ErrorStaticMesh/mesh.mtl.xml", "Common/ui/system/ErrorStaticMesh/error.tga"),
        RunTime("Common/ui/system/erroranimatedmesh/mesh.mtl.xml", "Common/ui/system/ErrorStaticMesh/error.tga"),
    };
    const ZQ::MaterialSetFiles files = ZQ::WriteMaterialSet(materials);
    return out.Write("Materials/demo.mtlbin", files.index) &&
           out.Write("Materials/demo.mtlbin.materials", files.records) &&
           out.Write("Materials/demo.mtlbin.strings", files.strings);
}

}  // namespace

ARTGEN_RECIPE("materials", MakeMaterials);
