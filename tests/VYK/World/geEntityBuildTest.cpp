// Building entities from descriptions: merged states, spots, surfaces, inheritance, the error
// entity, reloads, and a round trip through the persist file.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ScriptSessionSupport.h"
#include "VYK/Map/trTypes.h"
#include "VYK/World/geEntityBuild.h"
#include "VYK/World/geEntityPersist.h"
#include "World/geEntityTestSupport.h"
#include "World/geObjectTestSupport.h"

namespace {

using VYK::Entity;

// Writes descriptions as XML into the session's file table and builds entities from them. The
// entity, state and terrain tables are global, so the fixture clears them around each test;
// otherwise indices and counts would depend on which tests ran before.
class EntityBuildTest : public ScriptTest::HostState {
protected:
    void SetUp() override {
        ScriptTest::HostState::SetUp();
        EntityTest::ResetEntityTables();
        VYK::DestroyAllEntities();
    }
    void TearDown() override {
        EntityTest::ResetEntityTables();
        // ReadTerrainTypes takes its names from this script global, so clearing it and reading
        // again drops whatever a test defined. Both need the script state and therefore come
        // before the base TearDown.
        Run("TerrainTextures = nil");
        VYK::ReadTerrainTypes();
        ScriptTest::HostState::TearDown();
    }
    void Describe(const std::string& name, const std::string& body) {
        // The path attribute is the folder put before file names inside the description:
        // "own.mesh" is later expected as "Entities/own.mesh".
        root.fs->files["Entities/" + name + ".ent.xml"] = "<entity path=\"Entities\">" + body + "</entity>";
    }
    // Loads the named descriptions in order, then finishes the tables.
    void LoadAll(std::initializer_list<const char*> names) {
        // The order of calls matters: pending entries are added before Begin, Step runs until
        // IsDone, and Finish comes last. The helper returns void because ASSERT_TRUE needs to
        // return from it when a step fails.
        VYK::EntityManagerProgressiveLoad& load = VYK::GetEntityProgressiveLoad();
        for (const char* name : names) load.AddPending(QAR::StrID(name), std::string("Entities/") + name + ".ent.xml");
        load.Begin();
        while (!load.IsDone()) ASSERT_TRUE(load.Step());
        load.Finish();
    }
    static const Entity* E(const char* name) { return VYK::FindEntity(QAR::StrID(name)); }
    static int32_t S(const char* name) { return VYK::GetStateIndex(QAR::StrID(name)); }
};

TEST_F(EntityBuildTest, ASingleStateThatIsNotIdleAnswersTheDefaultIndex) {
    // Loading "first" ahead of "door" gives idle and walk their global indices first, so idle
    // becomes the default state and "open" gets an index of its own.
    Describe("first", "<state id=\"idle\"/><state id=\"walk\"/>");
    Describe("door", "<state id=\"Open\"/>");
    LoadAll({"first", "door"});
    const Entity* door = E("door");
    ASSERT_NE(door, nullptr);
    EXPECT_TRUE(door->IsSingleState());
    EXPECT_EQ(VYK::GetDefaultStateIndex(), S("idle"));
    // A single-state entity puts its one state at the default index, whatever that state is
    // called. Asking for idle therefore gives "open", while asking by the index of "open" finds
    // nothing.
    ASSERT_NE(door->GetState(false, S("idle")), nullptr);
    EXPECT_EQ(door->GetState(false, S("idle"))->name, QAR::StrID("open"));
    EXPECT_EQ(door->GetState(false, S("open")), nullptr);
    EXPECT_FALSE(E("first")->IsSingleState());
    EXPECT_EQ(E("first")->GetState(false, S("walk"))->name, QAR::StrID("walk"));
}

TEST_F(EntityBuildTest, AStateTakesItsOwnMeshAndTheRestFromItsMeshDescription) {
    // The state has a mesh of its own as well as a reference to md. What it lacks (material, fade
    // distances, sphere, lods) comes from md, but md.mesh must give way to own.mesh. The lods are
    // written far one first, to show that they get sorted.
    Describe("house",
             "<mesh_description id=\"md\"><mesh file=\"md.mesh\"/><material id=\"wood\" file=\"w.mtl\"/>"
             "<fade_dist min=\"100\" max=\"200\"/><collision_sphere value=\"0,0,0,50\"/>"
             "<lod idx=\"2\" distance=\"900\"><mesh file=\"far.mesh\"/></lod><lod idx=\"1\" distance=\"300\"><mesh file=\"near.mesh\"/></lod>"
             "<attach name=\"door\" spot_pos=\"1,0,0\"/></mesh_description>"
             "<state id=\"idle\"><mesh_ref ref=\"md\"/><mesh file=\"own.mesh\"/><attach name=\"door\" spot_pos=\"1,0,0\"/>"
             "<attach name=\"roof\" spot_pos=\"0,0,300\"/></state>");
    // Only the state's own mesh gets a file. The lod meshes are expected by name although nothing
    // exists under their paths.
    root.fs->files["Entities/own.mesh"] = "x";
    LoadAll({"house"});
    const Entity* house = E("house");
    ASSERT_NE(house, nullptr);
    const int32_t idle = S("idle");
    // The state's own mesh plus two lods; md.mesh is not among them.
    ASSERT_EQ(house->GetStateMeshDescriptionCount(idle), 3);
    EXPECT_STREQ(house->GetStateMeshDescriptionName(idle, 0), "Entities/own.mesh");
    EXPECT_STREQ(house->GetStateMeshDescriptionName(idle, 1), "Entities/near.mesh");  // by distance
    EXPECT_STREQ(house->GetStateMeshDescriptionName(idle, 2), "Entities/far.mesh");
    // The own mesh still takes its material from md, since the state names none.
    EXPECT_STREQ(house->GetStateMeshFile(idle, 0, 0), "Entities/w.mtl");
    const Entity::State* state = house->GetState(true, idle);
    EXPECT_EQ(state->fadeMin, 100);
    EXPECT_EQ(state->fadeMax, 200);
    EXPECT_EQ(state->meshDescription, QAR::StrID("md"));
    ASSERT_EQ(state->collisionSpheres.size(), 1u);
    // Position 1 holds the lod with idx 1, because its distance of 300 sorts before 900.
    EXPECT_EQ(state->lods[1].index, 1);
    // The door equal to the mesh description's is not doubled; Origin was added.
    int32_t first = 0, end = 0;
    // The range is half open: first is the first spot of the state and end lies one past the last,
    // so end - first is the count.
    house->GetAllSpotsRange(idle, first, end);
    ASSERT_EQ(end - first, 3);
    EXPECT_EQ(house->GetSpotName(first), QAR::StrID("Door"));
    EXPECT_EQ(house->GetSpotName(first + 1), QAR::StrID("Origin"));
    EXPECT_EQ(house->GetSpotName(first + 2), QAR::StrID("Roof"));
    EXPECT_EQ(house->GetSpotPos(first + 2), (QAR::Point{0, 0, 300}));
}

TEST_F(EntityBuildTest, SpotsAreSortedAndBadNamesReported) {
    // Origin is written out here, so none is added and the count stays at four. The names are
    // given out of order to show the sorting.
    Describe("man", "<state id=\"idle\"><attach name=\"hit\"/><attach name=\"Origin\"/><attach name=\"arm\"/>"
                    "<attach name=\"1st\"/></state>");
    // The capture has to exist before the load, because bad names are reported while the
    // description is being built.
    ObjectTest::LogCapture log;
    LoadAll({"man"});
    const Entity* man = E("man");
    int32_t first = 0, end = 0;
    man->GetAllSpotsRange(S("idle"), first, end);
    ASSERT_EQ(end - first, 4);
    // A name starting with a digit is reported but kept, and it sorts before the letters.
    EXPECT_EQ(man->GetSpotName(first), QAR::StrID("1st"));
    EXPECT_EQ(man->GetSpotName(first + 1), QAR::StrID("Arm"));
    EXPECT_EQ(man->GetSpotName(first + 2), QAR::StrID("Hit"));
    EXPECT_EQ(man->GetSpotName(first + 3), QAR::StrID("Origin"));
    EXPECT_NE(log.Text().find("Invalid attach name \"1st\" in entity \"Entities/man.ent.xml\" state \"idle\""),
              std::string::npos);
}

TEST_F(EntityBuildTest, BoundsSurfacesAndDecals) {
    // The table must be read before the load, since the surface named "sand" gets its value from
    // it: the key 5, not its position as the second entry.
    Run("TerrainTextures = { terrains = { [1] = { name = 'rock' }, [5] = { name = 'sand' } } }");
    VYK::ReadTerrainTypes();
    Describe("decal", "<state id=\"idle\"><size width=\"300\" height=\"400\"/><flags terraindecal=\"1\"/></state>");
    Describe("ball", "<state id=\"idle\"><bsphere value=\"10,20,30,5\"/>"
                     "<surf type=\"terrain\" points=\"0,0;10,0;0,10\" name=\"sand\"/>"
                     "<surf type=\"blockpass\" points=\"0,0;-20,0;0,10\" name=\"7\"/>"
                     "<surf type=\"road\" points=\"0,0;1,1\"/></state>");
    LoadAll({"decal", "ball"});
    // Without a sphere in the description, the radius is half the diagonal of the size: 300 by 400
    // has a diagonal of 500, hence 250.
    EXPECT_EQ(E("decal")->GetState(false, S("idle"))->sphereRadius, 250);
    QAR::Point min, max;
    E("ball")->GetStateBBox(S("idle"), min, max);
    // The box is the sphere's centre (10, 20, 30) less and plus its radius of 5 on each axis.
    EXPECT_EQ(min, (QAR::Point{5, 15, 25}));
    EXPECT_EQ(max, (QAR::Point{15, 25, 35}));
    const Entity* ball = E("ball");
    EXPECT_EQ(ball->GetStateSurface(S("idle"), VYK::kSurfaceKindTerrain, 0).value, 5);
    // A surface name that is a number serves directly as the value, with no terrain of that name
    // needed.
    EXPECT_EQ(ball->GetStateSurface(S("idle"), VYK::kSurfaceKindBlockPass, 0).value, 7);
    EXPECT_EQ(ball->GetStateSurfaceCount(S("idle"), VYK::kSurfaceKindRoad), 0);  // two points only
    // The entity still records the road kind although its only road surface was dropped. The mask
    // from GetStateSurfacesBounds below counts just the surfaces kept, so the two can differ.
    EXPECT_TRUE(ball->HasSurfaceKinds(1u << VYK::kSurfaceKindRoad));
    QAR::Box box;
    uint32_t mask = 0;
    ball->GetStateSurfacesBounds(S("idle"), box, mask);
    // The box covers both kept surfaces, with min inclusive and max one past the last point: x
    // runs from -20 to 10, giving -20 and 11.
    EXPECT_EQ(box.min.x, -20);
    EXPECT_EQ(box.max.x, 11);
    EXPECT_EQ(mask, (1u << VYK::kSurfaceKindTerrain) | (1u << VYK::kSurfaceKindBlockPass));
    // The distance to that corner is the root of 400 + 121, about 22.8, cut down to 22.
    EXPECT_EQ(ball->GetState(true, S("idle"))->surfacesRadius, 22);  // corner (-20, 11)
}

TEST_F(EntityBuildTest, InheritSlotsAndTheirMeshStates) {
    // Both a and b have idle, so c has to choose between them, while walk and swim each come from
    // one side only. Each inherit element names its own mesh description, which becomes the mesh
    // state of its slot.
    Describe("a", "<state id=\"idle\"/><state id=\"walk\"/>");
    Describe("b", "<state id=\"idle\"/><state id=\"swim\"/>");
    Describe("c", "<mesh_description id=\"ma\"/><mesh_description id=\"mb\"/>"
                  "<inherit entity=\"a\" mesh_ref=\"ma\"/><inherit entity=\"b\" mesh_ref=\"mb\"/><state id=\"work\"/>");
    LoadAll({"a", "b", "c"});
    const Entity* c = E("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->slots[0].entity, E("a"));
    EXPECT_EQ(c->slots[1].entity, E("b"));
    ASSERT_NE(c->slots[1].meshState, nullptr);
    // Mesh states are named by slot: the first is plain "_mesh" and later ones add their number
    // counted from 1, so slot 1 has "_mesh2".
    EXPECT_EQ(c->slots[1].meshState->name, QAR::StrID("_mesh2"));
    EXPECT_EQ(c->slots[0].meshState->name, QAR::StrID("_mesh"));
    EXPECT_EQ(c->GetStateSourceEntity(S("walk")), E("a"));
    EXPECT_EQ(c->GetStateSourceEntity(S("swim")), E("b"));
    EXPECT_EQ(c->GetStateSourceEntity(S("idle")), E("a"));  // earlier slots win
    // With true as first argument, an inherited state answers with the mesh state of the slot it
    // came through, not with the state in b itself.
    EXPECT_EQ(c->GetState(true, S("swim")), c->slots[1].meshState);
    // These are idle, walk, swim and work; idle is counted once though two slots offer it.
    EXPECT_EQ(c->validStateCount, 4);
}

TEST_F(EntityBuildTest, AMissingInheritIsReportedThreeTimesAndACycleIsCut) {
    // The first inherit names an entity with no description and the second a good one, to show
    // what a single failure does to the other slot. Entities x and y inherit each other.
    Describe("orphan", "<inherit entity=\"ghost\"/><inherit entity=\"orphan2\"/><state id=\"idle\"/>");
    Describe("orphan2", "<state id=\"idle\"/>");
    Describe("x", "<inherit entity=\"y\"/><state id=\"idle\"/>");
    Describe("y", "<inherit entity=\"x\"/><state id=\"walk\"/>");
    ObjectTest::LogCapture log;
    LoadAll({"orphan", "orphan2", "x", "y"});
    const std::string text = log.Text();
    size_t lines = 0;
    // Counts each occurrence of the message by searching on from one character past the last
    // match.
    for (size_t at = text.find("Could not load inherit entity: ghost"); at != std::string::npos;
         at = text.find("Could not load inherit entity: ghost", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(E("orphan")->slots[0].entity, nullptr);
    // One missing inherit leaves all of the entity's slots empty, including the one whose entity
    // did load.
    EXPECT_EQ(E("orphan")->slots[1].entity, nullptr);
    EXPECT_NE(text.find("Inherit cycle"), std::string::npos);
    const Entity* x = E("x");
    const Entity* y = E("y");
    // Exactly one of the two links must be gone. The test leaves open which one, so it does not
    // depend on the order of resolving.
    EXPECT_TRUE((x->slots[0].entity == nullptr) != (y->slots[0].entity == nullptr));  // one link is cut
    // The lookups only have to return. The range goes one below and one above the valid indices,
    // so it covers bad indices as well as any walk through the remaining link.
    for (int32_t i = -1; i <= VYK::GetGlobalStateCount(); ++i) {
        (void)x->GetState(false, i);
        (void)y->GetState(false, i);
    }
}

// Whatever the descriptions build, the entity file holds and gives back: an entity inheriting
// itself, three inheriting in a circle (the build cuts one link), and two inherit elements without
// a mesh reference, each slot with a mesh state of its own.
TEST_F(EntityBuildTest, EveryInheritanceTheBuildMakesLoadsBackFromTheFile) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> descriptions;
    } cases[] = {
        {"itself", {{"self", "<inherit entity=\"self\"/><state id=\"idle\"/>"}}},
        {"circle",
         {{"a", "<inherit entity=\"b\"/><state id=\"idle\"/>"},
          {"b", "<inherit entity=\"c\"/><state id=\"walk\"/>"},
          {"c", "<inherit entity=\"a\"/><state id=\"work\"/>"}}},
        {"no mesh references",
         {{"p", "<state id=\"idle\"/>"},
          {"q", "<state id=\"walk\"/>"},
          {"twin", "<inherit entity=\"p\"/><inherit entity=\"q\"/><state id=\"work\"/>"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty tables, so state indices and the entity count come from its
        // own descriptions alone.
        EntityTest::ResetEntityTables();
        VYK::EntityManagerProgressiveLoad& load = VYK::GetEntityProgressiveLoad();
        for (const auto& [name, body] : c.descriptions) {
            Describe(name, body);
            load.AddPending(QAR::StrID(name), std::string("Entities/") + name + ".ent.xml");
        }
        load.Begin();
        while (!load.IsDone()) ASSERT_TRUE(load.Step());
        load.Finish();
        const int32_t count = VYK::GetEntityCount();
        // Saving and loading return null on success. On failure the thread's error slot is added
        // to the test output.
        ASSERT_EQ(VYK::SaveEntityPersistFile("Packs/Entities.dat"), nullptr) << QAR::FindThreadErrorSlot();
        // The bytes are copied out first and the tables then emptied, so whatever is found
        // afterwards can only have come from the file.
        const std::string bytes = root.fs->files["Packs/Entities.dat"];
        EntityTest::ResetEntityTables();
        ASSERT_EQ(VYK::LoadEntityPersistFile(bytes.data(), uint32_t(bytes.size())), nullptr)
            << QAR::FindThreadErrorSlot();
        EXPECT_EQ(VYK::GetEntityCount(), count);
        for (const auto& [name, body] : c.descriptions) {
            const Entity* e = E(name);
            ASSERT_NE(e, nullptr) << name;
            // Checks the slot names again after loading, as each slot must get back its own mesh
            // state and not share one. The string_view is made from a temporary string that lives
            // until the end of the full expression, long enough for StrID to read it.
            for (size_t i = 0; i < size_t(e->inheritMeshCount); ++i) {
                ASSERT_NE(e->slots[i].meshState, nullptr) << name;
                EXPECT_EQ(e->slots[i].meshState->name, QAR::StrID(std::string_view(i == 0 ? "_mesh" : "_mesh" + std::to_string(i + 1))))
                    << name;
            }
        }
    }
}

TEST_F(EntityBuildTest, MissingDescriptionsFallBackToTheErrorEntity) {
    ObjectTest::LogCapture log;
    LoadAll({"nothing"});  // neither it nor the error entity exists
    ASSERT_NE(E("nothing"), nullptr);
    // Even with nothing to load, the name maps to an entity without states, so a lookup gives a
    // pointer and not null. The error entity is entered in the same way.
    EXPECT_TRUE(E("nothing")->states.empty());
    ASSERT_NE(E("error"), nullptr);
    EXPECT_NE(log.Text().find("Entity 'Entities/nothing.ent.xml' can not be loaded!"), std::string::npos);
    EntityTest::ResetEntityTables();
    // Now the error entity has a description, so a missing entity takes over its contents: the
    // radius of 99 can only come from here.
    root.fs->files[VYK::kErrorEntityPath] = "<entity path=\"Common\"><state id=\"idle\"><bsphere value=\"0,0,0,99\"/></state></entity>";
    LoadAll({"nothing"});
    ASSERT_NE(E("nothing"), nullptr);
    EXPECT_EQ(E("nothing")->GetState(false, S("idle"))->sphereRadius, 99);
    EXPECT_EQ(E("nothing")->GetName(), QAR::StrID("nothing"));  // named after the path asked for
}

TEST_F(EntityBuildTest, AReloadKeepsHeldPointersValidAndRepointsSlots) {
    Describe("a", "<state id=\"idle\"/>");
    Describe("b", "<inherit entity=\"a\"/><state id=\"walk\"/>");
    LoadAll({"a", "b"});
    // Held across the reload to stand for a pointer that other code has kept.
    const Entity* old = E("a");
    // Although "a" is already loaded, this call builds it again and puts the new entity under the
    // name.
    VYK::GetOrLoadEntity(QAR::StrID("a"), "Entities/a.ent.xml");
    EXPECT_NE(E("a"), old);
    // The slot in b pointed at the old entity and must follow the replacement without b being
    // reloaded.
    EXPECT_EQ(E("b")->slots[0].entity, E("a"));
    EXPECT_EQ(old->GetName(), QAR::StrID("a"));  // retired, still readable
    EXPECT_EQ(VYK::GetEntityNameCount(), 3);     // a, b, error
}

TEST_F(EntityBuildTest, BuiltSavedAndLoadedEntitiesAnswerAlike) {
    // Entity a supplies a rotated and scaled spot, a second spot of the same name, a build
    // surface, a sphere and an animation with a moment. Entity b adds inheritance with a mesh and
    // a step vector, so the file has to carry each of these.
    Describe("a", "<state id=\"idle\"><attach name=\"hit\" spot_pos=\"1,2,3\" spot_rot=\"0,0,-1,90\" spot_scale=\"150\"/>"
                  "<attach name=\"hit\"/><surf type=\"build\" points=\"0,0;100,0;0,100\"/><bsphere value=\"0,0,0,40\"/>"
                  "<anim file=\"idle.anim\" duration=\"500\"/><moment id=\"a\" time=\"30\"/></state><state id=\"walk\"/>");
    Describe("b", "<mesh_description id=\"m\"><mesh file=\"b.mesh\"/></mesh_description><inherit entity=\"a\" mesh_ref=\"m\"/>"
                  "<state id=\"work\"><step length=\"5\" vector=\"1,0,0\"/></state>");
    LoadAll({"a", "b"});
    // Turns what the entities answer into texts, so two sets of tables can be compared without
    // holding pointers into either. It asks for every global state index, which includes states an
    // entity inherits or lacks; a null name is written as "-".
    auto answers = [&] {
        std::vector<std::string> out;
        for (const char* name : {"a", "b", "error"}) {
            const Entity* e = E(name);
            for (int32_t i = 0; i < VYK::GetGlobalStateCount(); ++i) {
                QAR::Point min, max;
                e->GetStateBBox(i, min, max);
                int32_t first = 0, end = 0;
                e->GetSpotRange(i, VYK::GetSpotTypeId(QAR::StrID("Hit")), first, end);
                int32_t index = 0;
                const Entity::MomentHit hit = e->FindAnimMoment(i, 0, false, 0, QAR::StrID(), index);
                const char* stateName = e->GetStateName(i);
                const char* mesh = e->GetStateMeshDescriptionName(i, 0);
                out.push_back(std::string(name) + ":" + std::to_string(i) + ":" + (stateName ? stateName : "-") + ":" +
                              std::to_string(e->HasState(i)) + ":" + std::to_string(min.x) + "," + std::to_string(max.z) +
                              ":" + std::to_string(first) + "-" + std::to_string(end) + ":" + std::to_string(hit.delay) +
                              ":" + std::to_string(e->GetStateSurfaceCount(i, VYK::kSurfaceKindBuild)) + ":" +
                              (mesh ? mesh : "-") + ":" + std::to_string(e->GetStepVector(i).x));
            }
            // Looks at up to four stored spots directly, as rotation, scale and matrix do not show
            // in the state answers above. The size check skips entities with fewer.
            for (int32_t spot = 0; spot < 4; ++spot) {
                const Entity::Attach* a = e->spots.size() > size_t(spot) ? &e->spots[size_t(spot)] : nullptr;
                if (a)
                    out.push_back(std::string(name) + " spot " + a->type.c_str() + " " + std::to_string(a->rotation) + " " +
                                  std::to_string(a->scale) + " " + std::to_string(a->matrix.m[3][2]));
            }
        }
        return out;
    };
    // Taken before the tables are reset, since the lambda looks the entities up by name on each
    // call.
    const std::vector<std::string> built = answers();
    ASSERT_EQ(VYK::SaveEntityPersistFile("Packs/Entities.dat"), nullptr);
    const std::string bytes = root.fs->files["Packs/Entities.dat"];
    EntityTest::ResetEntityTables();
    ASSERT_EQ(VYK::LoadEntityPersistFile(bytes.data(), uint32_t(bytes.size())), nullptr);
    // Single-state lookups go through the default index, so it is set before the answers are
    // collected again.
    VYK::SetDefaultStateIndex(0);
    EXPECT_EQ(answers(), built);
    // Angles are in sixtieths of a degree and kept non-negative: 90 degrees about (0, 0, -1) is
    // 270 about z, and 270 times 60 is 16200.
    EXPECT_EQ(E("a")->spots[1].rotation, 16200);  // -90 degrees about z
}

TEST_F(EntityBuildTest, MomentStatesAreCopiedFromResolvedInheritedEntitiesAndSoundsFound) {
    // The base has one state more than the sounds and the child cover, swim, which serves the
    // second half of the test.
    Describe("base", "<state id=\"idle\"/><state id=\"walk\"/><state id=\"swim\"><anim file=\"swim.anim\"/></state>");
    Describe("child", "<inherit entity=\"base\"/><state id=\"work\"/>");
    for (const char* sound : {"Data/Sounds/Entities/child.xml", "Data/Sounds/Entities/child_walk.xml",
                              "Data/Sounds/Entities/child_work.xml"})
        root.fs->files[sound] = "<sound/>";
    LoadAll({"base", "child"});
    const Entity* child = E("child");
    EXPECT_EQ(child->soundName, QAR::StrID("child"));
    // An inherited state looks for its sound under the child's name followed by the state's, so
    // walk finds child_walk though the state belongs to the base. Idle has no such file and stays
    // empty.
    EXPECT_EQ(child->GetStateSoundName(S("walk")), QAR::StrID("child_walk"));
    EXPECT_EQ(child->GetStateSoundName(S("work")), QAR::StrID("child_work"));
    EXPECT_EQ(child->GetStateSoundName(S("idle")), QAR::StrID());
    EXPECT_EQ(child->ownStateCount, 1);  // the base was not resolved while the child loaded

    // Reloaded once the base is resolved: a state with moments the child lacks is copied.
    Run("AnimMoments = { child = { swim = { { type = 'Splash', time = 10 } }, fly = { { type = 'Flap' } } } }");
    // The moments table must be set before this reload. It names two states the child lacks: swim,
    // which the base has, and fly, which it does not.
    VYK::GetOrLoadEntity(QAR::StrID("child"), "Entities/child.ent.xml");
    Entity* reloaded = const_cast<Entity*>(E("child"));
    // The child's own work plus the copied swim. No state is made for fly, as there is nothing to
    // copy.
    EXPECT_EQ(reloaded->ownStateCount, 2);
    ASSERT_GE(reloaded->states.size(), 2u);
    // The copy goes after the child's own states and brings the base's animation file with it.
    EXPECT_EQ(reloaded->states[1].name, QAR::StrID("swim"));
    EXPECT_EQ(reloaded->states[1].animFile, "Entities/swim.anim");
    // Resolving again must not replace the copied state with the inherited one. It changes the
    // entity, hence the const_cast above.
    reloaded->ResolveInheritance();
    EXPECT_FALSE(reloaded->IsInheritedState(S("swim")));  // its own copy wins
    const Entity::MomentList& moments = reloaded->GetState(false, S("swim"))->moments.Get();
    // The list has two entries although the table gives only one for swim; Splash is the second.
    ASSERT_EQ(moments.size(), 2u);
    EXPECT_EQ(moments[1].type, QAR::StrID("Splash"));
}

}  // namespace
