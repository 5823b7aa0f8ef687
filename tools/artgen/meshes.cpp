// Static meshes of the demo ("smsh", metres, z up): the house and its far version, the cottage, the grass tuft,
// the tree standing still and the error meshes (the swaying tree and the worker are animated: animated.cpp). Boxes and roofs of flat quads, each face with its own normal and uvs.
#include <cmath>
#include <vector>

#include "ZQ/Mesh/reStaticMeshFile.h"
#include "artgen.h"

namespace {

struct V3 {
    float x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Unit(V3 a) {
    const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return l > 0.0f ? V3{a.x / l, a.y / l, a.z / l} : V3{0.0f, 0.0f, 1.0f};
}

// Collects flat polygons (quads or triangles, counter-clockwise seen from outside) into a file
// mesh of format 1 (normals) or 2 (tangent frame).
class MeshBuilder {
public:
    explicit MeshBuilder(uint32_t format) { m_data.format = format; }

    // Corners in order; uv scale in texture repeats per metre.
    void Face(const std::vector<V3>& corners, float uvPerMetre) {
        const V3 u = Unit(corners[1] - corners[0]);
        const V3 n = Unit(Cross(corners[1] - corners[0], corners[2] - corners[0]));
        const V3 b = Cross(n, u);
        const uint16_t first = uint16_t(m_data.vertexCount);
        for (const V3& p : corners) {
            const V3 d = p - corners[0];
            const float s = (d.x * u.x + d.y * u.y + d.z * u.z) * uvPerMetre;
            const float t = (d.x * b.x + d.y * b.y + d.z * b.z) * uvPerMetre;
            Push(p, n, u, b, s, t);
        }
        for (uint16_t k = 1; k + 1 < uint16_t(corners.size()); ++k)
            m_data.indices.insert(m_data.indices.end(), {first, uint16_t(first + k), uint16_t(first + k + 1)});
    }
    // An axis-aligned box from (x0, y0, z0) to (x1, y1, z1); the bottom is left out when open.
    void Box(V3 a, V3 c, float uvPerMetre, bool openBottom = true) {
        Face({{a.x, a.y, a.z}, {c.x, a.y, a.z}, {c.x, a.y, c.z}, {a.x, a.y, c.z}}, uvPerMetre);
        Face({{c.x, a.y, a.z}, {c.x, c.y, a.z}, {c.x, c.y, c.z}, {c.x, a.y, c.z}}, uvPerMetre);
        Face({{c.x, c.y, a.z}, {a.x, c.y, a.z}, {a.x, c.y, c.z}, {c.x, c.y, c.z}}, uvPerMetre);
        Face({{a.x, c.y, a.z}, {a.x, a.y, a.z}, {a.x, a.y, c.z}, {a.x, c.y, c.z}}, uvPerMetre);
        Face({{a.x, a.y, c.z}, {c.x, a.y, c.z}, {c.x, c.y, c.z}, {a.x, c.y, c.z}}, uvPerMetre);
        if (!openBottom) Face({{a.x, c.y, a.z}, {c.x, c.y, a.z}, {c.x, a.y, a.z}, {a.x, a.y, a.z}}, uvPerMetre);
    }
    // A gable roof over the rectangle at height z, ridge along x at height top, overhanging by o.
    void Roof(float x0, float y0, float x1, float y1, float z, float top, float o) {
        const float ym = (y0 + y1) * 0.5f;
        Face({{x0 - o, y0 - o, z}, {x1 + o, y0 - o, z}, {x1 + o, ym, top}, {x0 - o, ym, top}}, 0.5f);
        Face({{x1 + o, y1 + o, z}, {x0 - o, y1 + o, z}, {x0 - o, ym, top}, {x1 + o, ym, top}}, 0.5f);
        Face({{x1, y0, z}, {x1, y1, z}, {x1, ym, top}}, 0.5f);
        Face({{x0, y1, z}, {x0, y0, z}, {x0, ym, top}}, 0.5f);
    }
    ZQ::StaticMeshData Finish() {
        m_data.indexCount = uint32_t(m_data.indices.size());
        const uint32_t floats = ZQ::StaticMeshFormat::FloatsOf(m_data.format);
        ZQ::MeshBounds& b = m_data.bounds;
        for (int k = 0; k < 3; ++k) {
            b.boxMin[k] = 1e9f;
            b.boxMax[k] = -1e9f;
        }
        for (uint32_t i = 0; i < m_data.vertexCount; ++i)
            for (int k = 0; k < 3; ++k) {
                b.boxMin[k] = std::fmin(b.boxMin[k], m_data.vertices[size_t(i) * floats + k]);
                b.boxMax[k] = std::fmax(b.boxMax[k], m_data.vertices[size_t(i) * floats + k]);
            }
        for (int k = 0; k < 3; ++k) b.centre[k] = (b.boxMin[k] + b.boxMax[k]) * 0.5f;
        for (uint32_t i = 0; i < m_data.vertexCount; ++i) {
            const float* p = &m_data.vertices[size_t(i) * floats];
            const float dx = p[0] - b.centre[0], dy = p[1] - b.centre[1], dz = p[2] - b.centre[2];
            b.radius = std::fmax(b.radius, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
        return m_data;
    }

private:
    void Push(V3 p, V3 n, V3 u, V3 b, float s, float t) {
        const bool frame = m_data.format == 2;
        const std::vector<float> v = frame ? std::vector<float>{p.x, p.y, p.z, u.x, u.y, u.z, 1.0f, b.x, b.y, b.z, s, t}
                                           : std::vector<float>{p.x, p.y, p.z, n.x, n.y, n.z, s, t};
        m_data.vertices.insert(m_data.vertices.end(), v.begin(), v.end());
        ++m_data.vertexCount;
    }
    ZQ::StaticMeshData m_data;
};

bool WriteMesh(Artgen::ArtOutput& out, const char* path, MeshBuilder& builder) {
    std::vector<uint8_t> bytes;
    ZQ::WriteStaticMeshFile(builder.Finish(), bytes);
    return out.Write(path, bytes);
}

// A grass tuft: three blades crossed at 60 degrees, each a quad seen from both sides, 0.6 m high.
void Tuft(MeshBuilder& grass) {
    for (int blade = 0; blade < 3; ++blade) {
        const float a = float(blade) * 1.0471976f, c = std::cos(a) * 0.35f, s = std::sin(a) * 0.35f;
        grass.Face({{-c, -s, 0}, {c, s, 0}, {c * 0.6f, s * 0.6f, 0.6f}, {-c * 0.6f, -s * 0.6f, 0.6f}}, 1.4f);
        grass.Face({{c, s, 0}, {-c, -s, 0}, {-c * 0.6f, -s * 0.6f, 0.6f}, {c * 0.6f, s * 0.6f, 0.6f}}, 1.4f);
    }
}

bool MakeStaticMeshes(Artgen::ArtOutput& out) {
    MeshBuilder house(1), houseFar(1), cottage(1), error(1), errorAnimated(1), grass(1), treeStill(2);
    Tuft(grass);
    // The swaying tree's boxes at rest, with the tangent frame its normal-mapped material reads: the
    // billboard atlas draws the tree from this unanimated state.
    treeStill.Box({-0.3f, -0.3f, 0}, {0.3f, 0.3f, 3}, 1.0f);
    treeStill.Box({-2, -2, 2.5f}, {2, 2, 6}, 0.5f, false);
    treeStill.Box({-1.2f, -1.2f, 6}, {1.2f, 1.2f, 7.8f}, 0.5f, false);
    house.Box({-4, -4, 0}, {4, 4, 4}, 0.5f);
    house.Roof(-4, -4, 4, 4, 4, 6.5f, 0.4f);
    house.Box({2, 0.5f, 4}, {2.8f, 1.3f, 7.2f}, 0.5f);  // the chimney
    houseFar.Box({-4, -4, 0}, {4, 4, 4}, 0.5f);
    houseFar.Roof(-4, -4, 4, 4, 4, 6.5f, 0.0f);
    cottage.Box({-3, -3, 0}, {3, 3, 3}, 0.5f);
    cottage.Roof(-3, -3, 3, 3, 3, 5.0f, 0.3f);
    error.Box({-1, -1, 0}, {1, 1, 2}, 0.5f, false);
    errorAnimated.Box({-1, -1, 0}, {1, 1, 2}, 0.5f, false);
    return WriteMesh(out, "Entities/Demo/house.smsh", house) && WriteMesh(out, "Entities/Demo/grass.smsh", grass) && WriteMesh(out, "Entities/Demo/house_lod1.smsh", houseFar) &&
           WriteMesh(out, "Entities/Demo/cottage.smsh", cottage) && WriteMesh(out, "Entities/Demo/tree_still.smsh", treeStill) &&
           WriteMesh(out, "Common/ui/system/ErrorStaticMesh/mesh.smsh", error) &&
           WriteMesh(out, "Common/ui/system/erroranimatedmesh/error.smsh", errorAnimated);
}

}  // namespace

ARTGEN_RECIPE("static meshes", MakeStaticMeshes);
