// Game object lifecycle: construction (state check, terrain height, roads), destruction with the
// script `delete` methods, copies, particle objects and the fields of the script table.
#include <gtest/gtest.h>

#include "VYK/Script/luaPoint.h"
#include "World/geObjectTestSupport.h"

namespace {

using namespace ObjectTest;
using VYK::GameObject;

// Script classes whose `new` registers the table and whose `delete` records the object's name.
const char kClasses[] = R"(
__cobjectToCObject = {}
Deleted = {}
Copies = {}
g_Classes = {}
function DefineClass(name)
  local c = {}
  c.__index = c
  function c:new(cobject)
    local o = setmetatable({ __cobject = cobject, class = name }, self)
    __cobjectToCObject[cobject] = o
    return o
  end
  function c:delete(flag)
    Deleted[#Deleted + 1] = tostring(self.name) .. (flag == true and "" or "?")
    if self.destroySelf then
      self.destroySelf = nil
      DestroyMe(self)
    end
  end
  g_Classes[name] = c
end
function CopyObj(copy, source) Copies[#Copies + 1] = source.class .. ">" .. copy.class end
DefineClass("Unit")
DefineClass("Lazy")
)";

// Script function `point(x, y, z)`. Without a third argument z is NoZ, which is how the scripts
// here write a point on the ground.
int MakePoint(lua_State* L) {
    const QAR::Point point{int32_t(luaL_checkinteger(L, 1)), int32_t(luaL_checkinteger(L, 2)),
                           int32_t(luaL_optinteger(L, 3, QAR::NoZ))};
    *VYK::PushPoint(L) = point;
    return 1;
}

// Takes the record's address from the table's `__cobject` field and destroys the record with its
// script method enabled. Called from inside `delete`, it re-enters the destruction that is already
// under way.
int DestroyMe(lua_State* L) {
    lua_getfield(L, 1, "__cobject");
    VYK::DestroyGameObject(static_cast<GameObject*>(lua_touserdata(L, -1)), true);
    return 0;
}

class ObjectLifeTest : public WorldFixture {
protected:
    // The three classes cover the ways a table can come about. Unit gets its table at creation
    // through cfLuaObject, Lazy lacks the flag and gets one on first use, and Ghost asks for one
    // although g_Classes has no entry of that name.
    void SetUp() override {
        WorldFixture::SetUp();
        lua_register(L, "DestroyMe", DestroyMe);
        VYK::RegisterPointType(L);
        lua_register(L, "point", MakePoint);
        Run(kClasses);
        MakeClass("Unit").classflags = VYK::cfLuaObject;
        MakeClass("Lazy");
        MakeClass("Ghost").classflags = VYK::cfLuaObject;  // no script class
    }

    // Sets a field of the object's table to a string.
    void SetField(GameObject* object, const char* field, const char* text) {
        // PushLuaObject returns the stack height from before the push. Going back to it takes the
        // table off again, since lua_setfield has popped just the string.
        const int top = object->PushLuaObject(L);
        lua_pushstring(L, text);
        lua_setfield(L, -2, field);
        lua_settop(L, top);
    }
    // Runs code with the object's table as the global `o`.
    void WithObject(GameObject* object, const char* code) {
        // lua_setglobal already pops the table, so restoring the height keeps the stack level
        // whatever else was pushed. The global `o` stays set after the call and is replaced by the
        // next one.
        const int top = object->PushLuaObject(L);
        lua_setglobal(L, "o");
        lua_settop(L, top);
        Run(code);
    }
    // Builds and registers an entity. The state map is indexed by the global state and holds the
    // entity's own state plus one, with 0 for a state it lacks. The map {0, 0, 1, 2} therefore
    // makes two own states, reached from the global states 2 and 3. At least one own state is made
    // even for an empty map. heightState is a zero-based own state that gets a height surface and
    // must lie within that count; a negative value gives none.
    static const VYK::Entity* AddEntity(const char* name, std::vector<int32_t> stateMap, int heightState) {
        auto entity = std::make_unique<VYK::Entity>();
        entity->name = QAR::StrID(name);
        entity->stateMap = std::move(stateMap);
        int own = 0;
        for (int32_t value : entity->stateMap) own = std::max(own, int(value));
        entity->states.resize(size_t(std::max(own, 1)));
        if (heightState >= 0) entity->states[size_t(heightState)].surfaces[VYK::kSurfaceKindHeight].resize(1);
        // The pointer has to be read before the move, which leaves `entity` empty. It stays usable
        // as long as the registry keeps the entity.
        const VYK::Entity* added = entity.get();
        VYK::AddEntity(std::move(entity));
        return added;
    }
};

TEST_F(ObjectLifeTest, DestroyRunsDeleteOnceParentFirstThenAttachmentsInReverse) {
    GameObject* parent = Make("Unit", {100, 100, QAR::NoZ});
    GameObject* first = Make("Unit", {100, 100, QAR::NoZ});
    GameObject* second = Make("Unit", {100, 100, QAR::NoZ});
    Attach(parent, first);
    Attach(parent, second);
    SetField(parent, "name", "parent");
    SetField(first, "name", "first");
    SetField(second, "name", "second");
    VYK::DestroyGameObject(parent, true);
    // A second destruction of the same object must add neither a `delete` nor a queue entry, hence
    // three names and three entries for three objects below.
    VYK::DestroyGameObject(parent, true);
    // The script appends "?" to a name when `delete` is not passed true, so the plain names also
    // check that argument.
    EXPECT_EQ(Eval("return table.concat(Deleted, ',')"), "parent,second,first");
    EXPECT_EQ(map.CountCalls("QueueDelete"), 3);
    // The records can still be read after their destruction because they are queued on the map and
    // not freed at once. Their map entries are gone already.
    for (GameObject* object : {parent, first, second}) {
        EXPECT_TRUE(object->GetFlags() & VYK::gofDestroyed);
        EXPECT_EQ(object->GetEnumFlags() & 1u, 0u);
        EXPECT_EQ(object->m_ptPos, VYK::kInvalidPos);
        EXPECT_EQ(map.entries.count(object), 0u);
    }
    EXPECT_FALSE(realm.suspended);
}

TEST_F(ObjectLifeTest, DestroyWithoutDeleteAndDetachFromTheParent) {
    GameObject* parent = Make("Unit", {100, 100, QAR::NoZ});
    GameObject* child = Make("Unit", {100, 100, QAR::NoZ});
    Attach(parent, child);
    // Passing false skips the script method, but the links are still cut on both sides: the
    // parent's slot and the child's parent pointer.
    VYK::DestroyGameObject(child, false);
    EXPECT_EQ(Eval("return tostring(#Deleted)"), "0");
    EXPECT_EQ(parent->GetAttach(0), nullptr);
    EXPECT_EQ(child->GetParent(), nullptr);
}

TEST_F(ObjectLifeTest, ADeleteThatDestroysItsOwnObjectQueuesItOnce) {
    GameObject* object = Make("Unit", {100, 100, QAR::NoZ});
    SetField(object, "name", "self");
    // The script clears destroySelf before it calls DestroyMe, so the nested `delete` just records
    // the name and the recursion ends after one level.
    WithObject(object, "o.destroySelf = true");
    VYK::DestroyGameObject(object, true);
    EXPECT_EQ(map.CountCalls("QueueDelete"), 1);
    // The nested destruction runs `delete` once more, as its order demands; the record is queued
    // once.
    EXPECT_EQ(Eval("return table.concat(Deleted, ',')"), "self,self");
}

// The attachment's `delete` destroys it, which takes it off the parent's list during the walk.
TEST_F(ObjectLifeTest, AnAttachmentDestroyedByItsDeleteLeavesTheWalkIntact) {
    GameObject* parent = Make("Unit", {100, 100, QAR::NoZ});
    GameObject* first = Make("Unit", {100, 100, QAR::NoZ});
    GameObject* second = Make("Unit", {100, 100, QAR::NoZ});
    Attach(parent, first);
    Attach(parent, second);
    SetField(parent, "name", "parent");
    SetField(first, "name", "first");
    SetField(second, "name", "second");
    // The walk goes backwards, so `second` is visited before `first`. Its own `delete` then
    // destroys it a second time from within, which gives its name twice in the list while the
    // queue still gets one entry for each of the three objects.
    WithObject(second, "o.destroySelf = true");
    VYK::DestroyGameObject(parent, true);
    EXPECT_EQ(Eval("return table.concat(Deleted, ',')"), "parent,second,second,first");
    EXPECT_EQ(map.CountCalls("QueueDelete"), 3);
    // The nested destruction of `second` detached it, as any destruction of a single child does.
    // `first` was destroyed as part of its parent and keeps its slot.
    EXPECT_EQ(parent->GetAttach(0), first);
    EXPECT_EQ(parent->GetAttach(1), nullptr);
}

TEST_F(ObjectLifeTest, NothingHappensWhileTheRealmShutsDown) {
    GameObject* object = Make("Unit", {100, 100, QAR::NoZ});
    // During shutdown the call returns without running the script method and without setting
    // gofDestroyed, so the object stays as it was.
    realm.shuttingDown = true;
    VYK::DestroyGameObject(object, true);
    EXPECT_EQ(Eval("return tostring(#Deleted)"), "0");
    EXPECT_FALSE(object->GetFlags() & VYK::gofDestroyed);
    realm.shuttingDown = false;
}

TEST_F(ObjectLifeTest, TablesAreMadeAtCreationOrOnFirstUse) {
    GameObject* unit = Make("Unit");
    GameObject* lazy = Make("Lazy");
    // Light userdata compare by address, so the record's pointer serves as the key under which the
    // script's `new` registered the table.
    lua_pushlightuserdata(L, unit);
    lua_setglobal(L, "u");
    lua_pushlightuserdata(L, lazy);
    lua_setglobal(L, "z");
    EXPECT_EQ(Eval("return type(__cobjectToCObject[u])"), "table");
    EXPECT_EQ(Eval("return type(__cobjectToCObject[z])"), "nil");
    // This first push runs the script's `new` for the object. The lookup further down finds the
    // same table registered, which was nil a moment ago.
    const int top = lazy->PushLuaObject(L);
    EXPECT_TRUE(lua_istable(L, -1));
    lua_settop(L, top);
    EXPECT_EQ(Eval("return __cobjectToCObject[z].class"), "Lazy");
}

TEST_F(ObjectLifeTest, AMissingScriptClassIsLoggedLikeAFailingConstructor) {
    // The capture has to open before Make, because cfLuaObject asks for the table during
    // construction. The record itself is still returned; it just has no table, and pushing it
    // gives nil.
    LogCapture log;
    GameObject* ghost = Make("Ghost");
    ASSERT_NE(ghost, nullptr);
    const int top = ghost->PushLuaObject(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, top);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Error creating game object - couldn't call 'PlaceObject' Lua function: "), std::string::npos)
        << text;
}

TEST_F(ObjectLifeTest, ConstructorChecksTheStateAndTakesTheTerrainHeight) {
    // States 2 and 3; state 2 has a height surface.
    VYK::StaticClassData& house = MakeClass("House");
    // The default state 0 has the entry 0, so the constructor moves on to the first global state
    // with an own state, which is 2. That one leads to own state 0, the one given the height
    // surface here.
    house.entity = AddEntity("house", {0, 0, 1, 2}, 0);
    house.enumflags = 1 | VYK::efSurfaces;
    GameObject* placed = Make("House", {1000, 2000, QAR::NoZ});
    EXPECT_EQ(placed->m_state, 2);
    EXPECT_EQ(placed->m_ptPos, (QAR::Point{1000, 2000, 120}));
    EXPECT_TRUE(placed->GetEnumFlags() & VYK::efSurfaces);
    EXPECT_EQ(map.FlagsOf(placed), placed->GetEnumFlags());
    // The height is taken for placed objects alone: without a position the invalid one stays whole
    // and no terrain height is put into it.
    GameObject* unplaced = Make("House");
    EXPECT_EQ(unplaced->m_ptPos, VYK::kInvalidPos);

    // Without a height surface the object stays on the ground; an entity without a state map
    // keeps the default state.
    VYK::StaticClassData& shed = MakeClass("Shed");
    shed.entity = AddEntity("shed", {}, -1);
    GameObject* onGround = Make("Shed", {1000, 2000, QAR::NoZ});
    EXPECT_EQ(onGround->m_ptPos.z, QAR::NoZ);
    EXPECT_EQ(onGround->m_state, 0);

    // An entity without any state the global table knows: -1.
    VYK::StaticClassData& empty = MakeClass("Empty");
    // All four entries are 0, yet AddEntity still makes one own state. No global state leads to
    // it, so the constructor finds nothing to choose.
    empty.entity = AddEntity("empty", {0, 0, 0, 0}, -1);
    EXPECT_EQ(Make("Empty")->m_state, -1);
}

TEST_F(ObjectLifeTest, UnknownEntityNameFallsBackToTheErrorEntity) {
    // The fallback is looked up by the name "error", so this entity must be registered before the
    // unknown name is asked for.
    const VYK::Entity* error = AddEntity("error", {}, -1);
    GameObject* object = Make("Lazy");
    LogCapture log;
    object->SetEntity(QAR::StrID("nonesuch"));
    EXPECT_EQ(object->GetEntity(), error);
    EXPECT_NE(log.Text().find("Unable to load entity 'nonesuch' for class 'Lazy' (wrong name?)!"), std::string::npos);
}

TEST_F(ObjectLifeTest, RoadsAreReleasedByTheRoadSystemTheyEntered) {
    MakeClass("Road").enumflags = 1 | VYK::efRoad;
    RecordingRoads published;
    // A published road system takes precedence over the realm's own one. `loaded` is built while
    // it is published and `built` after it is withdrawn, and each must later leave the system it
    // entered, not the one current at its destruction.
    VYK::SetPublishedRoadSystem(&published);
    GameObject* loaded = Make("Road", {10, 10, QAR::NoZ});
    VYK::SetPublishedRoadSystem(nullptr);
    GameObject* built = Make("Road", {10, 10, QAR::NoZ});
    EXPECT_EQ(built->GetVisualClass(), VYK::kVisualRoad);
    EXPECT_TRUE(built->GetEnumFlags() & VYK::efSurfaces);
    VYK::DestroyGameObject(loaded, true);
    VYK::DestroyGameObject(built, true);
    // The queued records are collected before the comparison, so that both lists cover the whole
    // life of a road, from add to release.
    map.CollectGarbage();
    EXPECT_EQ(published.calls, (std::vector<std::string>{"add", "remove", "release"}));
    EXPECT_EQ(realm.roads.calls, (std::vector<std::string>{"add", "remove", "release"}));

    // Without any road system nothing is called when the record goes.
    realm.map = nullptr;
    VYK::SetObjectRealm(nullptr);
    // This road enters no system, and with no map to queue it on, the record is deleted directly.
    // The count of three below shows that the realm's roads heard nothing of it.
    GameObject* orphan = Make("Road", {10, 10, QAR::NoZ});
    delete orphan;
    // The realm and its map go back in place, since the fixture's other objects belong to them.
    VYK::SetObjectRealm(&realm);
    realm.map = &map;
    EXPECT_EQ(realm.roads.calls.size(), 3u);
}

TEST_F(ObjectLifeTest, CloneWithoutClassNameIsAnUnplacedCopyWithCopyObj) {
    GameObject* source = Make("Unit", {300, 400, QAR::NoZ});
    source->m_Orientation = {0, 0, 4096, 125};
    source->m_scale = 150;
    source->SetEnumFlags(0x100);
    GameObject* copy = GameObject::Clone(source, QAR::StrID());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_ptPos, VYK::kInvalidPos);
    EXPECT_EQ(copy->GetClassName(), QAR::StrID("Unit"));
    // Angles are kept in minutes, 60 to a degree. The source's 125 is two degrees and five
    // minutes, and the copy gets 2 x 60 = 120.
    EXPECT_EQ(copy->m_Orientation.angle, 120);  // whole degrees
    EXPECT_EQ(copy->m_scale, 150);
    EXPECT_TRUE(copy->GetEnumFlags() & 0x100);
    // CopyObj receives the copy first and the source second, but the script writes the source's
    // class first.
    EXPECT_EQ(Eval("return table.concat(Copies, ',')"), "Unit>Unit");
    EXPECT_FALSE(realm.suspended);
}

TEST_F(ObjectLifeTest, CloneWithClassNameStandsAtTheSourceWithoutCopyObj) {
    GameObject* source = Make("Unit", {300, 400, QAR::NoZ});
    // Naming a class changes two things at once: the new object takes the source's position
    // instead of staying unplaced, and the script's CopyObj is not run.
    GameObject* copy = GameObject::Clone(source, QAR::StrID("Lazy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_ptPos, (QAR::Point{300, 400, QAR::NoZ}));
    EXPECT_EQ(copy->GetClassName(), QAR::StrID("Lazy"));
    EXPECT_EQ(Eval("return tostring(#Copies)"), "0");
    EXPECT_EQ(GameObject::Clone(source, QAR::StrID("NoSuchClass")), nullptr);
    // The failed clone above must also resume pass edits. An early return that skipped this would
    // leave them suspended for later changes.
    EXPECT_FALSE(realm.suspended);
}

TEST_F(ObjectLifeTest, ParticleObjectsAndTheirSounds) {
    MakeClass("ParSystem");
    GameObject* object = VYK::CreateParSystemObject(QAR::StrID(), QAR::StrID("fire"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetVisualClass(), VYK::kVisualParticles);
    EXPECT_EQ(object->GetParFile(), QAR::StrID("fire"));
    // The sound is looked for under Data/Sounds by the whole particle name, but the result is just
    // its last part. A name without a folder gives no sound even when its file exists, as "plain"
    // shows.
    root.fs->files["Data/Sounds/fx/smoke.xml"] = "<x/>";
    EXPECT_EQ(VYK::ParticleSoundName(QAR::StrID("fx/smoke")), QAR::StrID("smoke"));
    EXPECT_EQ(VYK::ParticleSoundName(QAR::StrID("fx/none")), QAR::StrID());
    root.fs->files["Data/Sounds/plain.xml"] = "<x/>";
    EXPECT_EQ(VYK::ParticleSoundName(QAR::StrID("plain")), QAR::StrID());
}

TEST_F(ObjectLifeTest, FieldReaders) {
    GameObject* object = Make("Unit");
    WithObject(object, R"(
        o.n = 42 o.yes = true o.no = false o.text = "12" o.neg = -7
        o.points = { point(1, 2, 3), point(4, 5) }
        o.bad = { point(1, 2), 7 }
        o.__colors = { 1, "2", "x", {}, 3 }
    )");
    // A script error in the block above would otherwise show up as missing fields, so any printed
    // line is reported as a failure first.
    for (const std::string& line : Lines()) ADD_FAILURE() << line;
    struct NumberCase {
        const char* field;
        int32_t value;
    };
    // Booleans read as 1 and 0. The text "12" is not converted, although Lua itself would do so,
    // and gives the same marker as a missing field.
    for (const NumberCase& c : {NumberCase{"n", 42}, NumberCase{"neg", -7}, NumberCase{"yes", 1}, NumberCase{"no", 0},
                                NumberCase{"text", VYK::kNoFieldNumber}, NumberCase{"missing", VYK::kNoFieldNumber}})
        EXPECT_EQ(object->GetLuaFieldNumber(c.field), c.value) << c.field;
    EXPECT_TRUE(object->GetLuaFieldBool("yes"));
    // 42 counts as true in Lua, but the reader accepts nothing except a real boolean.
    EXPECT_FALSE(object->GetLuaFieldBool("n"));
    EXPECT_STREQ(object->GetLuaFieldString("text"), "12");
    EXPECT_EQ(object->GetLuaFieldString("n"), nullptr);
    // The reader takes no name because it reads the field `offset`, which is not set until the
    // next line. A missing point is marked by INT32_MIN in x and y.
    EXPECT_EQ(object->GetLuaFieldPoint(), (QAR::Point{INT32_MIN, INT32_MIN, QAR::NoZ}));
    WithObject(object, "o.offset = point(5, 6, 7)");
    EXPECT_EQ(object->GetLuaFieldPoint(), (QAR::Point{5, 6, 7}));

    // The list starts with a stray point to show that the reader replaces the contents instead of
    // appending.
    std::vector<QAR::Point> points{{9, 9, 9}};
    object->GetLuaFieldPointList("points", points);
    EXPECT_EQ(points, (std::vector<QAR::Point>{{1, 2, 3}, {4, 5, QAR::NoZ}}));
    // One element that is no point spoils the whole list: the valid point before the 7 is dropped
    // as well, and a message is printed.
    object->GetLuaFieldPointList("bad", points);
    EXPECT_TRUE(points.empty());
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Lines()[0], "'point' expected");
    std::vector<int32_t> colors;
    // Reads the field `__colors`. Unlike the reader for single numbers it converts text, so "2"
    // counts, and it passes over "x" and the empty table without giving up the rest.
    object->GetLuaFieldNumberList(colors);
    EXPECT_EQ(colors, (std::vector<int32_t>{1, 2, 3}));

    object->SetLuaFieldFalse("yes");
    EXPECT_FALSE(object->GetLuaFieldBool("yes"));
    object->SetLuaEntityField(QAR::StrID("oak"));
    EXPECT_STREQ(object->GetLuaFieldString("entity"), "oak");
    // The returned height is the one from before the push, so the caller can drop the value
    // without knowing how much was pushed.
    const int top = object->PushLuaField("n");
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_settop(L, top);
    EXPECT_EQ(lua_gettop(L), top);
}

}  // namespace
