// Picking on a flat 3200 x 3200 terrain at height 0 with boxes of 200 x 200 x 200 standing on it:
// the terrain point under a pixel with its fallbacks, the cursor record and the object picks.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>

#include "World/WalkableTestSupport.h"
#include "Nav/NavWorld.h"
#include "QAR/crTerminal.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/UI/uiPicking.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geStaticClassData.h"
#include "World/geEntityTestSupport.h"
#include "ZQ/UI/zqUserInterface.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

constexpr uint32_t kSelectable = 0x40000;

// A user interface whose precise selection names a chosen object.
class PreciseFake final : public ZQ::IInterfacePicking {
public:
    GameObject* GetPreciseSelectionObject() const override { return object; }
    GameObject* object = nullptr;
};

class PickingTest : public NavTest::NavWorld {
protected:
    PickingTest()
        : m_full(QAR::Terminal::IsFullScreen()),
          m_width(QAR::Terminal::GetScreenWidth()),
          m_height(QAR::Terminal::GetScreenHeight()) {
        QAR::SetWindowSize(800, 600, false);
        EntityTest::ResetEntityTables();
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        m_entity = EntityTest::MakeSingle("box");
        m_entity->states[0].bboxMin = Point{-100, -100, 0};
        m_entity->states[0].bboxMax = Point{100, 100, 200};
        const struct {
            const char* name;
            uint32_t flags;
        } classes[] = {{"Box", VYK::efVisible | 1u},
                       {"SelBox", VYK::efVisible | kSelectable | 1u},
                       {"Part", VYK::efVisible | 1u},
                       {"Carrier", kSelectable | 1u}};  // not itself a selectable-only candidate
        for (const auto& c : classes) {
            VYK::StaticClassData& data = ObjectTest::MakeClass(c.name);
            data.entity = m_entity.get();
            data.enumflags = c.flags;
        }
        VYK::CollisionSurfaceCache::Get().Clear();
        m_radius = VYK::GetEntityExtents().maxSurfacesRadius;
        VYK::GetEntityExtents().maxSurfacesRadius = 200;
        VYK::WalkableSurfaces::Init({3200, 3200, NoZ}, &realm.terrain, &m_walkSource);
        cursor.map = &map;
        cursor.terrain = &realm.terrain;
        m_previousUI = ZQ::SetInterfacePicking(&precise);
    }
    ~PickingTest() override {
        ZQ::SetInterfacePicking(m_previousUI);
        VYK::WalkableSurfaces::Done();
        VYK::WalkableSurfaces::Update();
        VYK::GetEntityExtents().maxSurfacesRadius = m_radius;
        VYK::CollisionSurfaceCache::Get().Clear();
        for (const char* name : {"Box", "SelBox", "Part", "Carrier"})
            VYK::FindStaticClassData(QAR::StrID(name))->entity = nullptr;
        map.Init(Point{0, 0, NoZ}, 0);
        EntityTest::ResetEntityTables();
        QAR::SetWindowSize(m_width, m_height, m_full);
    }

    GameObject* Box(const char* cls, int32_t x, int32_t y) {
        GameObject* o = Make(cls, Point{x, y, 0});
        if (o) o->m_state = 0;
        return o;
    }
    // An 800 x 600 camera at the eye (metres) looking at the target.
    static VYK::PickCamera Camera(const D3D9::Vec3& eye, const D3D9::Vec3& target, const D3D9::Vec3& up = {0, 0, 1}) {
        VYK::PickCamera c;
        c.view.aspect = 800.0f / 600.0f;
        c.view.placement.LookAt(target, eye, up);
        c.view.UpdateMatrices();
        c.width = c.screenWidth = 800;
        c.height = c.screenHeight = 600;
        c.mouseX = 400;
        c.mouseY = 300;
        return c;
    }
    static VYK::PickCamera StraightDown(float x, float y, float z) { return Camera({x, y, z}, {x, y, z - 1}, {0, 1, 0}); }

    VYK::TerrainCursor cursor;
    PreciseFake precise;
    std::unique_ptr<VYK::Entity> m_entity;

private:
    bool m_full;
    int32_t m_width, m_height;
    int32_t m_radius = 0;
    WalkTest::ListedObjects m_walkSource;
    ZQ::IInterfacePicking* m_previousUI = nullptr;
};

TEST_F(PickingTest, TheGroundUnderThePixelAndItsFallbacks) {
    struct Case {
        const char* what;
        VYK::PickCamera camera;
        int32_t x, y;
        Point expected;
    } cases[] = {
        {"straight down onto the ground", StraightDown(16, 16, 50), 400, 300, Point{1600, 1600, 0}},
        // Looking north over the map, a pixel above the horizon: of the two map edges on the
        // ray's heading, the far one lies nearer to the pixel on screen.
        {"above the horizon: the map edge", Camera({16, -10, 10}, {16, 0, 10}), 400, 0, Point{1600, 3200, 0}},
        // Looking steeply up from inside the map: no edge point lies in front, so the view's centre
        // line leaves the volume through the far side's plane.
        {"looking up: the bounding planes", Camera({16, 16, 10}, {16, 16.5f, 10.866f}), 400, 0, Point{1600, 3200, 0}},
        // From below the ground straight down: no march hit, no horizontal part for an edge and no
        // plane in front: the eye itself, on the ground.
        {"straight down from below: the eye", StraightDown(16, 8, -10), 400, 300, Point{1600, 800, 0}},
    };
    for (Case& c : cases) {
        const Point p = VYK::PickTerrainPoint(cursor, c.camera, c.x, c.y);
        EXPECT_NEAR(p.x, c.expected.x, 2) << c.what;
        EXPECT_NEAR(p.y, c.expected.y, 2) << c.what;
        EXPECT_EQ(p.z, c.expected.z) << c.what;
    }
    // The ray's far offset of the last pick: the near-plane vector times 50000.
    EXPECT_EQ(cursor.points[VYK::TerrainCursor::kRayFar], (Point{0, 0, -50000}));
}

TEST_F(PickingTest, TheCursorRecordFollowsTheWindow) {
    VYK::PickCamera camera = StraightDown(16, 16, 50);
    camera.mouseX = 400, camera.mouseY = 300;
    VYK::UpdateTerrainCursor(cursor, camera);
    EXPECT_EQ(cursor.points[VYK::TerrainCursor::kEye], (Point{1600, 1600, 5000}));
    EXPECT_EQ(cursor.points[VYK::TerrainCursor::kCursorPoint], (Point{1600, 1600, 0}));
    EXPECT_EQ(cursor.points[VYK::TerrainCursor::kCentrePoint], (Point{1600, 1600, 0}));
    camera.windowActive = false;
    camera.view.placement.SetPosition(8, 8, 50);
    VYK::UpdateTerrainCursor(cursor, camera);
    EXPECT_EQ(cursor.points[VYK::TerrainCursor::kCursorPoint], (Point{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}));
    EXPECT_EQ(cursor.points[VYK::TerrainCursor::kCentrePoint], (Point{1600, 1600, 0}));  // kept
    EXPECT_EQ(cursor.points[VYK::TerrainCursor::kEye], (Point{1600, 1600, 5000}));
}

TEST_F(PickingTest, TheFirstBoxOnTheRayWinsAndBareGroundGivesTheTerrainPoint) {
    GameObject* near = Box("Box", 1600, 1600);
    GameObject* beside = Box("SelBox", 2400, 1600);
    ASSERT_TRUE(near && beside);
    near->SetFlags(VYK::gofEditorSelection);
    VYK::PickResult r;
    ASSERT_TRUE(VYK::PickObjectAtScreenPoint(cursor, StraightDown(16, 16, 50), 400, 300, false, false, r));
    EXPECT_EQ(r.nearest, near);
    EXPECT_EQ(r.second, near);
    EXPECT_NEAR(r.hit.z, 200, 1);
    // Selectable only: the box under the ray is not selectable, so nothing; the hit stays the ground.
    VYK::PickResult s;
    ASSERT_TRUE(VYK::PickObjectAtScreenPoint(cursor, StraightDown(16, 16, 50), 400, 300, true, false, s));
    EXPECT_EQ(s.nearest, nullptr);
    EXPECT_EQ(s.hit, (Point{1600, 1600, 0}));
    // Over bare ground the hit point is the terrain pick of the pixel.
    VYK::PickResult bare;
    ASSERT_TRUE(VYK::PickObjectAtScreenPoint(cursor, StraightDown(8, 24, 50), 400, 300, false, false, bare));
    EXPECT_EQ(bare.nearest, nullptr);
    EXPECT_EQ(bare.hit, (Point{800, 2400, 0}));
    // No scene drawn: nothing, the result untouched.
    VYK::PickCamera noScene = StraightDown(16, 16, 50);
    noScene.hasScene = false;
    VYK::PickResult untouched;
    untouched.nearest = beside;
    EXPECT_FALSE(VYK::PickObjectAtScreenPoint(cursor, noScene, 400, 300, false, false, untouched));
    EXPECT_EQ(untouched.nearest, beside);
}

// A click on the pixel a box's middle projects to (the scripts' GameToScreen over the same view)
// picks that box, from an oblique camera like a player's and with the box off the screen's centre
// on both axes: the pick's ray and the projection agree on the field of view, the aspect and the
// screen's orientation.
TEST_F(PickingTest, TheScreenPointOfABoxPicksThatBox) {
    const Point places[] = {{800, 1000, 0}, {1600, 1600, 0}, {2400, 1200, 0}, {1200, 2200, 0}, {2600, 2400, 0}};
    GameObject* boxes[std::size(places)] = {};
    for (size_t i = 0; i < std::size(places); ++i) ASSERT_TRUE(boxes[i] = Box("SelBox", places[i].x, places[i].y));
    VYK::PickCamera camera = Camera({16, -4, 22}, {17, 14, 0});
    camera.view.fovX = 1.5707964f;
    camera.view.fovY = 2 * std::atan(std::tan(camera.view.fovX / 2) / camera.view.aspect);
    camera.view.UpdateMatrices();
    for (size_t i = 0; i < std::size(places); ++i) {
        ZQ::ScreenPoint s;
        ASSERT_TRUE(camera.view.GameToScreen(Point{places[i].x, places[i].y, 100}, s)) << i;
        ASSERT_TRUE(s.x >= 0 && s.x < 800 && s.y >= 0 && s.y < 600) << i << ": " << s.x << ", " << s.y;
        VYK::PickResult r;
        ASSERT_TRUE(VYK::PickObjectAtScreenPoint(cursor, camera, s.x, s.y, true, false, r)) << i;
        EXPECT_EQ(r.nearest, boxes[i]) << "box " << i << " at pixel " << s.x << ", " << s.y;
    }
}

TEST_F(PickingTest, PreciseSelectionWinsOverANearerBox) {
    GameObject* near = Box("Box", 1600, 1600);
    GameObject* far = Box("SelBox", 2400, 1600);
    ASSERT_TRUE(near && far);
    precise.object = far;
    VYK::PickResult r;
    ASSERT_TRUE(VYK::PickObjectAtScreenPoint(cursor, StraightDown(16, 16, 50), 400, 300, false, false, r));
    EXPECT_EQ(r.nearest, far);
    EXPECT_EQ(r.second, nullptr);
    // An object being destroyed, or an address that holds no live object, is not named.
    far->SetFlags(0x2000);
    EXPECT_EQ(VYK::GetPreciseSelectionObject(), nullptr);
    far->ClearFlags(0x2000);
    precise.object = reinterpret_cast<GameObject*>(&cursor);
    EXPECT_EQ(VYK::GetPreciseSelectionObject(), nullptr);
    ASSERT_TRUE(VYK::PickObjectAtScreenPoint(cursor, StraightDown(16, 16, 50), 400, 300, false, false, r));
    EXPECT_EQ(r.nearest, near);
}

// The surface hit point of a precise pick (what GetClosestSurfHitPoint returns): where the ray
// meets the object the card names, as the geometric pick finds it, or the ground under the pixel
// when the object's surfaces lie off the ray.
TEST_F(PickingTest, APrecisePickHitsTheNamedObjectOrTheGroundUnderThePixel) {
    GameObject* under = Box("Box", 1600, 1600);
    GameObject* aside = Box("SelBox", 2400, 1600);
    ASSERT_TRUE(under && aside);
    const VYK::PickCamera camera = StraightDown(16, 16, 50);
    VYK::PickResult geometric;
    ASSERT_TRUE(VYK::PickObjectAtScreenPoint(cursor, camera, 400, 300, false, false, geometric));
    ASSERT_EQ(geometric.nearest, under);
    EXPECT_NEAR(geometric.hit.z, 200, 1);
    const struct {
        GameObject* named;
        Point hit;
    } cases[] = {{under, geometric.hit}, {aside, Point{1600, 1600, 0}}};
    for (const auto& c : cases) {
        precise.object = c.named;
        VYK::PickResult r;
        r.hit = Point{7, 7, 7};
        ASSERT_TRUE(VYK::PickObjectAtScreenPoint(cursor, camera, 400, 300, false, false, r));
        EXPECT_EQ(r.nearest, c.named);
        EXPECT_EQ(r.hit, c.hit) << (c.named == under ? "under" : "aside");
    }
}

TEST_F(PickingTest, SelectableOnlyPicksGiveTheSelectableParentOfAnAttachedPart) {
    GameObject* carrier = Box("Carrier", 1600, 1600);
    GameObject* part = Box("Part", 1600, 1600);
    ASSERT_TRUE(carrier && part);
    GameObject::Attach(carrier, part, -1);
    VYK::PickResult r;
    ASSERT_TRUE(VYK::PickObjectAtScreenPoint(cursor, StraightDown(16, 16, 50), 400, 300, true, false, r));
    EXPECT_EQ(r.nearest, carrier);
    EXPECT_EQ(VYK::SelectableAncestor(part), carrier);
    // Precise selection of the part, selectable only, names the carrier too.
    precise.object = part;
    VYK::PickResult p;
    ASSERT_TRUE(VYK::PickObjectAtScreenPoint(cursor, StraightDown(4, 4, 50), 400, 300, true, false, p));
    EXPECT_EQ(p.nearest, carrier);
    GameObject::Detach(carrier, part);
}

}  // namespace
