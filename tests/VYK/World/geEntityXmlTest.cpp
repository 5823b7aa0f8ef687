// The entity description reader: element vocabulary, containers, number lists and material paths.
#include <gtest/gtest.h>

#include "ScriptSessionSupport.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geEntityXml.h"

namespace {

using VYK::EntityPersist;

// Runs the reader on files held in the fixture's in-memory file system, so each test states its
// XML in place.
class EntityXmlTest : public ScriptTest::HostState {
protected:
    // Wraps the body in an entity element with a fixed path attribute, the folder that relative
    // material paths are joined to, whatever file name is passed.
    EntityPersist Parse(const std::string& body, const char* path = "Entities/House/house.ent.xml") {
        root.fs->files[path] = "<entity path=\"Entities/House\">" + body + "</entity>";
        EntityPersist reader;
        // EXPECT and not ASSERT: the fatal form returns without a value and will not compile in a
        // function that returns one.
        EXPECT_TRUE(VYK::ParseEntityFile(path, reader)) << body;
        return reader;
    }
};

TEST_F(EntityXmlTest, StateIdsAttachNamesAndScales) {
    // Covers the case rules for ids and names, and spot_scale given as a factor, as a tiny factor
    // and as a percentage.
    const EntityPersist r = Parse(
        "<state id=\"Idle\"><attach name=\"HIT01\" bone=\"Arm\" spot_note=\"n\" spot_pos=\"1,2,3\" spot_angle=\"45\""
        " spot_rot=\"0,0,1,90\" spot_scale=\"1.5\"/>"
        "<attach name=\"a\" spot_scale=\"0.001\"/><attach name=\"b\" spot_scale=\"80\"/><attach name=\"c\" spot_rot=\"0,0\"/></state>"
        "<state id=\"walk\"/><state id=\"_mesh\"/><state id=\"9Lives\"/>");
    ASSERT_EQ(r.states.size(), 4u);
    EXPECT_EQ(r.states[0].id, "idle");
    EXPECT_EQ(r.states[1].id, "walk");
    // An id that starts with a digit keeps its capital, unlike "Idle" above.
    EXPECT_EQ(r.states[3].id, "9Lives");
    const auto& a = r.states[0].attaches;
    ASSERT_EQ(a.size(), 4u);
    // Attach names are brought to one form, a capital followed by lower case, so "HIT01" and
    // "Hit01" name the same spot type.
    EXPECT_EQ(a[0].name, "Hit01");
    EXPECT_EQ(a[0].bone, "Arm");
    EXPECT_EQ(a[0].note, "n");
    EXPECT_EQ(a[0].pos, (QAR::Point{1, 2, 3}));
    EXPECT_EQ(a[0].angle, 45);
    EXPECT_EQ(a[0].rot[2], 1.0f);
    EXPECT_EQ(a[0].rot[3], 90.0f);
    // A small scale is a factor and is multiplied by 100: 1.5 becomes 150, and 0.001 becomes 0.1,
    // which is cut to 0. A value as large as 80 is taken as a percentage already.
    EXPECT_EQ(a[0].scale, 150);
    EXPECT_EQ(a[1].scale, 0);
    EXPECT_EQ(a[2].scale, 80);
    EXPECT_EQ(a[3].rot[0], 0.0f);  // the values given replace the default axis, the rest stay
    EXPECT_EQ(a[3].rot[1], 0.0f);
    EXPECT_EQ(a[3].rot[3], 0.0f);
    EXPECT_EQ(r.states[0].setFlags & VYK::EntityXml::kSetAttach, VYK::EntityXml::kSetAttach);
}

// The reader carries the kind and the points from one surf to the next, so a surf gives only what
// changes. The order of the elements therefore matters.
TEST_F(EntityXmlTest, SurfPointsKindsAndSurfsWithoutType) {
    const EntityPersist r = Parse(
        "<state id=\"idle\"><surf type=\"Build\" points=\"0,0;100,0,50;0,100\" name=\"x\"/>"
        "<surf name=\"again\"/><surf type=\"shed\" points=\"1,1;2,2;3,3\" name=\"7\"/><surf type=\"road\"/></state>");
    const auto& s = r.states[0].surfaces;
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].kind, VYK::kSurfaceKindBuild);
    // A point with two numbers gets NoZ as its height, so points with and without a height can be
    // mixed in one surf.
    EXPECT_EQ(s[0].points, (std::vector<QAR::Point>{{0, 0, QAR::NoZ}, {100, 0, 50}, {0, 100, QAR::NoZ}}));
    EXPECT_EQ(s[1].kind, VYK::kSurfaceKindBuild);  // no type: the last kind and points stay
    EXPECT_EQ(s[1].points, s[0].points);
    EXPECT_EQ(s[1].name, "again");
    // An unknown word still counts as a type: it replaces the kind carried over from the surf
    // before.
    EXPECT_EQ(s[2].kind, VYK::kSurfaceKindBlockPass);  // an unknown word
    EXPECT_EQ(s[3].kind, VYK::kSurfaceKindRoad);
    EXPECT_EQ(s[3].points, s[2].points);  // an empty points text keeps the points
}

TEST_F(EntityXmlTest, ContainersAndTheirTargets) {
    // The same element names appear at the top, in a state, in a mesh description and in a lod.
    // Each has different values, so one that ends up in the wrong container shows.
    const EntityPersist r = Parse(
        "<fade_dist min=\"1\" max=\"2\"/><lod idx=\"9\"/><collision_sphere value=\"1,2,3,4\"/>"
        "<mesh file=\"top.mesh\"/><size width=\"5\" height=\"6\"/>"
        "<state id=\"idle\"><mesh_ref ref=\"md\"/>"
        "  <mesh_description id=\"md\"><mesh file=\"md.mesh\"/><material id=\"m\" file=\"meshes/a.mtl\"/>"
        "    <size width=\"7\"/><flags noshadow=\"1\" terraindecal=\"1\"/><collision_sphere value=\"1,2\"/>"
        "    <collision_box value=\"1,2,3,4,5,6,7,8,9,10,11,12\"/><fade_dist min=\"10\" max=\"20\"/>"
        "    <lod idx=\"1\" distance=\"500\"><mesh file=\"lod1.mesh\"/><material file=\"entities/HOUSE/b.mtl\"/></lod>"
        "  </mesh_description>"
        "  <anim file=\"a.anim\" duration=\"900\" looping=\"1\"/><sortkey value=\"3\"/><step length=\"12\" vector=\"1,2,3\"/>"
        "  <moment id=\"a\" time=\"40\"/><bsphere value=\"1,2,3,40\"/><box min=\"-1,-2,-3\"/>"
        "  <lod idx=\"2\" distance=\"9\"><mesh file=\"state.mesh\"/></lod>"
        "</state><inherit entity=\"base\" mesh_ref=\"md\"/>");
    EXPECT_EQ(r.path, "Entities/House");
    // Before any state or mesh description opens, mesh and size belong to the entity itself.
    EXPECT_EQ(r.top.meshFile, "top.mesh");
    EXPECT_EQ(r.top.sizeWidth, 5);
    EXPECT_TRUE(r.top.lods.empty());  // a lod before any state or mesh description
    ASSERT_EQ(r.meshDescriptions.size(), 1u);
    const auto& md = r.meshDescriptions[0];
    EXPECT_EQ(md.meshFile, "md.mesh");
    ASSERT_EQ(md.materials.size(), 1u);
    // A path relative to the entity gets its folder in front.
    EXPECT_EQ(md.materials[0].file, "Entities/House/meshes/a.mtl");
    EXPECT_TRUE(md.noShadow);
    EXPECT_EQ(md.fadeMin, 10);
    EXPECT_EQ(md.fadeMax, 20);
    ASSERT_EQ(md.collisionSpheres.size(), 1u);
    // Two of the four numbers are given: the third coordinate stays NoZ and the radius 0.
    EXPECT_EQ(md.collisionSpheres[0], (std::array<int32_t, 4>{1, 2, QAR::NoZ, 0}));
    ASSERT_EQ(md.collisionBoxes.size(), 1u);
    EXPECT_EQ(md.collisionBoxes[0][11], 12);
    ASSERT_EQ(md.lods.size(), 1u);
    EXPECT_EQ(md.lods[0].file, "lod1.mesh");
    EXPECT_EQ(md.lods[0].distance, 500);
    // The folder is compared without regard to case, and the text is then kept as written.
    EXPECT_EQ(md.lods[0].materials[0].file, "entities/HOUSE/b.mtl");  // already in the folder
    const auto& s = r.states[0];
    EXPECT_EQ(s.meshRef, "md");
    EXPECT_EQ(s.sizeWidth, 0);  // the size inside the mesh description was ignored
    EXPECT_FALSE(s.terrainDecal);
    EXPECT_EQ(s.animFile, "a.anim");  // after the nested mesh description's end: the state again
    EXPECT_EQ(s.animDuration, 900);
    EXPECT_TRUE(s.looping);
    EXPECT_EQ(s.sortKey, 3);
    EXPECT_EQ(s.stepLength, 12);
    EXPECT_EQ(s.stepVector, (QAR::Point{1, 2, 3}));
    EXPECT_EQ(s.sphere[3], 40);
    EXPECT_EQ(s.boxMin, (QAR::Point{-1, -2, -3}));
    ASSERT_EQ(s.lods.size(), 1u);
    EXPECT_EQ(s.lods[0].idx, 2);
    EXPECT_EQ(s.lods[0].file, "");  // the mesh went to the state
    // A lod of a mesh description takes its own mesh file, but inside a lod of a state the mesh
    // element still sets the state's.
    EXPECT_EQ(s.meshFile, "state.mesh");
    // Compared as a whole, so a flag raised by the nested mesh description's elements would fail
    // here too.
    EXPECT_EQ(s.setFlags, uint32_t(VYK::EntityXml::kSetMesh | VYK::EntityXml::kSetSphere | VYK::EntityXml::kSetBox));
    ASSERT_EQ(r.inherits.size(), 1u);
    EXPECT_EQ(r.inherits[0].entity, "base");
    EXPECT_EQ(r.inherits[0].meshRef, "md");
}

TEST_F(EntityXmlTest, ALodMeshWithoutALodIsIgnored) {
    // The lod opens in the state; the mesh description that follows has no lod of its own.
    const EntityPersist r = Parse(
        "<state id=\"idle\"><lod idx=\"1\"><mesh_description id=\"md\"><mesh file=\"x.mesh\"/>"
        "<material file=\"x.mtl\"/></mesh_description></lod></state>");
    ASSERT_EQ(r.meshDescriptions.size(), 1u);
    // While a lod is open, a mesh goes to the last lod of the current container. This mesh
    // description has none, so the file and the material are dropped instead of landing in the
    // description.
    EXPECT_EQ(r.meshDescriptions[0].meshFile, "");
    EXPECT_TRUE(r.meshDescriptions[0].materials.empty());
    EXPECT_TRUE(r.meshDescriptions[0].lods.empty());
}

TEST_F(EntityXmlTest, MissingOrBrokenFilesAreRefused) {
    EntityPersist reader;
    EXPECT_FALSE(VYK::ParseEntityFile("Entities/none.ent.xml", reader));
    root.fs->files["bad.ent.xml"] = "<entity><state></entity>";
    EXPECT_FALSE(VYK::ParseEntityFile("bad.ent.xml", reader));
    root.fs->files["locked.ent.xml"] = "<entity/>";
    // The file must be present and marked unreadable, so that the failure comes from reading it
    // and not from finding it.
    root.fs->unreadable["locked.ent.xml"] = true;
    EXPECT_FALSE(VYK::ParseEntityFile("locked.ent.xml", reader));
}

TEST(EntityXmlNumbers, ListsKeepWhatTheTextDoesNotGive) {
    int32_t v[4] = {7, 7, 7, 7};
    // Scanning stops at the first text that is not a number and returns how many were read, here
    // 2, so callers can preload defaults.
    EXPECT_EQ(VYK::ScanIntList("1, -2,x", v, 4), 2);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], -2);
    EXPECT_EQ(v[2], 7);
    // A number too large for int32 is clamped and still counts as read.
    EXPECT_EQ(VYK::ScanIntList("99999999999", v, 1), 1);
    EXPECT_EQ(v[0], INT32_MAX);
    EXPECT_EQ(VYK::ScanIntList(nullptr, v, 1), 0);
    // Empty parts between semicolons give no point, so a stray or trailing separator does no harm.
    EXPECT_EQ(VYK::ParseSurfPoints(";;5,6;"), (std::vector<QAR::Point>{{5, 6, QAR::NoZ}}));
}

}  // namespace
