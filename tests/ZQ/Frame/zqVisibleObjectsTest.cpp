// The building thread's view fill: the object walk's visit stamp, attachments, render objects made
// or queued for the device thread, the distance fade, and the render flags and queues of
// CullAndQueueObject.
#include "ZQ/Frame/zqVisibleObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/RenderObjFixture.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/VisibleFactsFake.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Mesh/reObjectDebug.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Terrain/trTerrainService.h"
#include "ZQ/Terrain/trRoadSystem.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"
#include "tests/ZQ/Terrain/RoadRecordsFake.h"

namespace {

using ZQ::CollectFlag::InsideFrustum;
using ZQ::RenderFlag::ShadowCaster;

// A render object that counts what it was queued into.
class CountingRenderObj final : public ZQTest::FakeRenderObj {
public:
    bool AddToQueue(ZQ::IRenderQueue* queue) override {
        ++queued[queue];
        if (order) order->push_back(this);
        return true;
    }
    float GetVisibility() const override { return visibility; }
    std::map<ZQ::IRenderQueue*, int> queued;
    float visibility = 1.0f;
    std::vector<const CountingRenderObj*>* order = nullptr;  // every queueing, in turn
};

struct FakeObject {
    std::atomic<ZQ::GameRenderObj*> link{nullptr};
    ZQ::VisibleObjectFacts facts;
    ZQ::CullObjectFacts culling;  // what the terrain's walk reads
    bool particles = false;
    uint32_t stamp = 0;
    int positionReads = 0;
    int visitReads = 0;  // visit facts read, one by one or in a list
    std::vector<std::pair<VYK::GameObject*, uint16_t>> attached;
    VYK::GameObject* Id() { return reinterpret_cast<VYK::GameObject*>(this); }
};

class FakeObjects final : public ZQ::IRenderObjLinks,
                          public ZQ::IVisibleObjectSource,
                          public ZQ::IObjectDebugWorld {
public:
    FakeObjects() { ZQ::FillWorldSlots(this); }
    ~FakeObjects() { ZQ::EmptyWorldSlots(this); }
    std::atomic<ZQ::GameRenderObj*>& RenderObjLink(VYK::GameObject* o) override { return Of(o).link; }
    bool IsParticleObject(VYK::GameObject* o) override { return Of(o).particles; }
    void Describe(VYK::GameObject*, ZQ::RenderObjFacts&) override {}
    bool Visit(VYK::GameObject* o, int32_t stamp) override {
        if (Of(o).stamp == uint32_t(stamp)) return false;
        Of(o).stamp = uint32_t(stamp);
        return true;
    }
    // Each group only when asked for, as the game hands them over.
    void DescribeVisible(VYK::GameObject* o, int32_t, ZQ::VisibleObjectFacts& out) override {
        ++Of(o).visitReads;
        ZQTest::CopyVisitFacts(Of(o).facts, out);
    }
    // A list's heads and facts at once, unless the test has the walk take them one by one.
    bool DescribeVisibleHeads(VYK::GameObject* const* list, size_t count, ZQ::VisibleObjectHead* out) override {
        if (!lists) return false;
        for (size_t i = 0; i < count; ++i) {
            FakeObject& o = Of(list[i]);
            out[i] = ZQ::VisibleObjectHead{&o.stamp, &o.link, o.facts.flags, o.facts.hasEntity};
        }
        return true;
    }
    bool DescribeVisibleList(VYK::GameObject* const* list, size_t count, int32_t clock,
                             ZQ::VisibleObjectFacts* out) override {
        if (!lists) return false;
        for (size_t i = 0; i < count; ++i) DescribeVisible(list[i], clock, out[i]);
        return true;
    }
    bool lists = true;
    void DescribeVisiblePosition(VYK::GameObject* o, ZQ::VisibleObjectFacts& out) override {
        ++Of(o).positionReads;
        ZQTest::CopyPositionFacts(Of(o).facts, out);
    }
    void DescribeVisibleOpacity(VYK::GameObject* o, ZQ::VisibleObjectFacts& out) override {
        out.visualOpacity = Of(o).facts.visualOpacity;
    }
    void GetAttachments(VYK::GameObject* o, std::vector<std::pair<VYK::GameObject*, uint16_t>>& out) override {
        out = Of(o).attached;
    }
    bool DescribeForCulling(VYK::GameObject* o, ZQ::CullObjectFacts& out) override {
        out = Of(o).culling;
        return true;
    }
    void CopyCameraAttached(std::vector<VYK::GameObject*>& out) override { out = cameraAttached; }
    static FakeObject& Of(VYK::GameObject* o) { return *reinterpret_cast<FakeObject*>(o); }
    // Every object has surfaces of every kind: each kind the debug drawing asks for is noted.
    bool DescribeDebugObject(VYK::GameObject*, int32_t& visualKind, bool& hasSurfaces) override {
        visualKind = ZQ::VisualKind::EntityStates;
        hasSurfaces = true;
        return true;
    }
    void GetDebugSurfaces(VYK::GameObject* o, int32_t kind, std::vector<ZQ::DebugSurfaceTriangle>& out) override {
        surfaceKindsAsked.emplace_back(o, kind);
        out.assign(1, ZQ::DebugSurfaceTriangle{{QAR::Point{0, 0, 0}, QAR::Point{100, 0, 0}, QAR::Point{0, 100, 0}}});
    }
    std::vector<std::pair<VYK::GameObject*, int32_t>> surfaceKindsAsked;
    std::vector<VYK::GameObject*> cameraAttached;
};

// A terrain whose visible cells hold what the test says: its walk runs inside the view fill.
class WalkingTerrain final : public ZQ::ITerrainFrameSteps {
public:
    WalkingTerrain() { ZQ::SetTerrainFrameSteps(this); }
    ~WalkingTerrain() override { ZQ::SetTerrainFrameSteps(nullptr); }
    void CullAndSubmit(ZQ::SceneView& view) override {
        if (walk) walk(view);
    }
    std::function<void(ZQ::SceneView&)> walk;
};

class Shadows final : public ZQ::ShadowPart {
public:
    Shadows() { ZQ::SetShadowPart(this); }
    ~Shadows() override { ZQ::SetShadowPart(nullptr); }
    bool ShadowsOn() const override { return on; }
    void AddShadowCaster(ZQ::IRenderObj*) override { ++casters; }
    bool on = false;
    int casters = 0;
};

class ViewFill : public ZQTest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        poolMemory.resize(size_t(16) * 1024);
        ZQ::CreateGameRenderObjPool(8, poolMemory.data());
        PlaceCamera(0.0f);
    }
    void TearDown() override {
        ZQ::ClearDeviceQueues();
        engine.reset();  // its collector deletes the render objects
        ZQ::DestroyGameRenderObjPool();
        EngineTest::TearDown();
    }
    // Gives the object a game render object with a counting child.
    CountingRenderObj* Give(FakeObject& o) {
        auto* child = new CountingRenderObj();
        GiveChild(o, child);
        return child;
    }
    // Gives the object a game render object drawing the child, which it owns.
    void GiveChild(FakeObject& o, ZQ::IRenderObj* child) {
        void* block = ZQ::AllocGameRenderObj();
        auto* r = new (block) ZQ::GameRenderObj(o.Id(), 0);
        r->SetChildRenderObj(child);
        ZQ::GetRenderObjGC()->Push(r);  // the collector owns game render objects from their making
        o.link.store(r);
        o.facts.hasEntity = true;
        o.facts.takesRenderState = true;
    }
    // Builds one frame whose main view the terrain's walk fills.
    void Fill(std::function<void(ZQ::SceneView&)> walk) {
        terrain.walk = std::move(walk);
        BuildOnOtherThread();
        terrain.walk = nullptr;
    }
    bool Collect(FakeObject& o, uint32_t inFlags = InsideFrustum, uint32_t mode = 0) {
        return ZQ::CollectVisibleObjects(*engine, o.Id(), inFlags, engine->GetCullStamp(), -1.0f, -1.0f, mode);
    }

    std::vector<uint8_t> poolMemory;
    FakeObjects objects;
    WalkingTerrain terrain;
    FakeObject house, chimney;
    FakeObject block[6];  // a block's objects; their render objects outlive the test body
};

TEST_F(ViewFill, AnObjectMetTwiceInOneFillIsQueuedOnceAndAgainInTheNextFill) {
    CountingRenderObj* houseChild = Give(house);
    CountingRenderObj* chimneyChild = Give(chimney);
    house.facts.hasAttachments = true;
    house.facts.flags = 0x2000000;  // bone-attached children are inside when their parent is
    house.attached = {{chimney.Id(), 0}};
    ZQ::IRenderQueue* queue = nullptr;
    std::vector<bool> results;
    Fill([&](ZQ::SceneView& view) {
        queue = view.queue0.get();
        // Two cells hand over the house, and the chimney is met on its own and as an attachment.
        results = {Collect(house), Collect(chimney), Collect(house)};
    });
    EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(houseChild->queued[queue], 1);
    EXPECT_EQ(chimneyChild->queued[queue], 1);
    // The cull stamp advanced with the fill: the next view tests and queues it again.
    bool again = false;
    Fill([&](ZQ::SceneView&) { again = Collect(house); });
    EXPECT_TRUE(again);
    int total = 0;
    for (const auto& [q, n] : houseChild->queued) total += n;
    EXPECT_EQ(total, 2);
}

// A point of the view and one outside it, 40 m from the camera along an axis; false unless both
// were found.
bool PointsInAndOutOfView(const ZQ::SceneView& view, QAR::Point& inside, QAR::Point& outside) {
    bool haveInside = false, haveOutside = false;
    for (int axis = 0; axis < 3; ++axis)
        for (const float d : {-40.0f, 40.0f}) {
            float c[3] = {view.cameraPos[0], view.cameraPos[1], view.cameraPos[2]};
            c[axis] += d;
            const QAR::Point p{int32_t(c[0] * 100), int32_t(c[1] * 100), int32_t(c[2] * 100)};
            const ZQ::Sphere s{p.x * 0.01f, p.y * 0.01f, p.z * 0.01f, 1.0f};
            const bool in = ZQ::View::CullSphere(s, view.planesB) != ZQ::kCullOutside;
            (in ? inside : outside) = p;
            (in ? haveInside : haveOutside) = true;
        }
    return haveInside && haveOutside;
}

// A block's objects handed over at once are queued exactly as when each is handed over on its own:
// the same objects, in the same order, with the same opacity; an object whose render object's
// sphere lies outside the view is passed over without its facts read, yet an attachment whose own
// sphere is outside is still drawn with its bone-attached parent, and one tested by its position
// is culled there, whatever its render object's sphere says.
TEST_F(ViewFill, ABlockHandedOverAtOnceIsQueuedAsItsObjectsOneByOne) {
    FakeObject &inView = block[0], &outOfView = block[1], &parent = block[2], &child = block[3],
               &byPosition = block[4], &unmade = block[5];
    std::vector<const CountingRenderObj*> order;
    std::map<const FakeObject*, CountingRenderObj*> children;
    for (FakeObject* o : {&inView, &outOfView, &parent, &child, &byPosition}) {
        children[o] = Give(*o);
        children[o]->order = &order;
        o->facts.visualOpacity = 80;
    }
    parent.facts.hasAttachments = true;
    parent.facts.flags = 0x2000000;  // bone-attached children are inside when their parent is
    parent.attached = {{child.Id(), 0}};
    byPosition.facts.flags = 0x100;  // tested at its position, not by its render object's sphere
    byPosition.facts.entityRadius = 100;
    unmade.facts.hasEntity = true;  // its render object is made at once by the device thread
    // The child comes after its parent, and the first object is met again with a fade range that
    // would fade it out: the first meeting decides.
    const std::vector<ZQ::SubmittedObject> handed = {{inView.Id(), 1000, 2000}, {outOfView.Id(), -1, -1},
                                                    {parent.Id(), -1, -1},      {child.Id(), -1, -1},
                                                    {byPosition.Id(), -1, -1},  {unmade.Id(), -1, -1},
                                                    {inView.Id(), 1, 2}};
    const auto place = [&](ZQ::SceneView& view) {
        QAR::Point inside, outside;
        ASSERT_TRUE(PointsInAndOutOfView(view, inside, outside));
        for (const auto& [o, c] : children) {
            const QAR::Point at = (o == &outOfView || o == &child) ? outside : inside;
            ZQ::GameRenderObj* r = o->link.load();
            r->GetTransform().position = {at.x * 0.01f, at.y * 0.01f, at.z * 0.01f};
            r->UpdateWorldBounds();
        }
        for (FakeObject* o : {&inView, &outOfView, &parent, &child, &byPosition, &unmade}) {
            const bool out = o == &outOfView || o == &child || o == &byPosition;
            o->facts.pos = o->facts.visualPos = o->facts.renderPos = out ? outside : inside;
        }
        inView.facts.pos.x += 3000;  // 30 m aside: its fade reads this, its test its render object
    };
    struct Outcome {
        std::vector<const CountingRenderObj*> order;
        int32_t queued = 0;
        float inViewOpacity = 0.0f;
        int outOfViewReads = 0, byPositionReads = 0;
    };
    const auto fill = [&](bool atOnce) {
        for (FakeObject* o : {&inView, &outOfView, &parent, &child, &byPosition, &unmade})
            o->visitReads = o->positionReads = 0;
        order.clear();
        Outcome out;
        Fill([&](ZQ::SceneView& view) {
            place(view);
            if (atOnce) {
                out.queued =
                    ZQ::CollectVisibleList(*engine, handed.data(), handed.size(), 0, engine->GetCullStamp(), 0);
                return;
            }
            for (const ZQ::SubmittedObject& o : handed)
                out.queued += ZQ::CollectVisibleObjects(*engine, o.object, 0, engine->GetCullStamp(),
                                                        float(o.lodNear), float(o.lodFar), 0);
        });
        out.order = order;
        out.inViewOpacity = inView.link.load()->GetOpacity();
        out.outOfViewReads = outOfView.visitReads;
        out.byPositionReads = byPosition.positionReads;
        return out;
    };
    const Outcome one = fill(false);
    const Outcome atOnce = fill(true);
    EXPECT_EQ(one.order, (std::vector<const CountingRenderObj*>{children[&inView], children[&child],
                                                                children[&parent]}));
    EXPECT_EQ(atOnce.order, one.order);
    EXPECT_EQ(atOnce.queued, one.queued);
    EXPECT_EQ(one.queued, 2);  // the child was queued from its parent
    EXPECT_FLOAT_EQ(one.inViewOpacity, 0.8f);
    EXPECT_FLOAT_EQ(atOnce.inViewOpacity, one.inViewOpacity);
    EXPECT_EQ(one.outOfViewReads, 1);
    EXPECT_EQ(atOnce.outOfViewReads, 0);  // its sphere is outside: its facts are never read
    EXPECT_EQ(one.byPositionReads, 1);
    EXPECT_EQ(atOnce.byPositionReads, 1);
    EXPECT_EQ(unmade.link.load(), nullptr);
    EXPECT_TRUE(ZQ::HasQueuedDeviceWork());
    // A source that hands facts over one object at a time is walked one object at a time.
    objects.lists = false;
    const Outcome fallback = fill(true);
    EXPECT_EQ(fallback.order, one.order);
    EXPECT_EQ(fallback.outOfViewReads, 1);
}

TEST_F(ViewFill, AnAttachmentFadesByTheRangeOfItsFadeWordUnlessItKeepsFullOpacity) {
    Give(house);
    Give(chimney);
    house.facts.hasAttachments = true;
    house.facts.flags = 0x2000000;  // its attachments are inside when it is
    // Faded out from 60 m to 100 m (times the view's level-of-detail scale); the chimney stands
    // 80 m away (likewise scaled) at 90% opacity.
    house.attached = {{chimney.Id(), uint16_t((100 << 6) | 40)}};
    chimney.facts.visualOpacity = 90;
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full);
        chimney.facts.flags = full ? 0x10000u : 0u;
        float expected = -1.0f;
        Fill([&](ZQ::SceneView& view) {
            const float x = view.cameraPos[0] + 80.0f * view.view.lodScale;
            chimney.facts.pos = QAR::Point{int32_t(x * 100), int32_t(view.cameraPos[1] * 100), 100};
            expected = full ? 1.0f : ZQ::ObjectFadeOpacity(view, chimney.facts, 100.0f, 60.0f);
            (void)Collect(house);
        });
        if (!full) {
            ASSERT_GT(expected, 0.0f);  // between the ends of the range: partly faded
            ASSERT_LT(expected, 0.9f);
        }
        EXPECT_FLOAT_EQ(chimney.link.load()->GetOpacity(), expected);
    }
}

// An object with a placed render object is tested by that object's sphere and its position is never
// asked for; one flagged to cull by position is tested at its position, whatever its render
// object's sphere says.
TEST_F(ViewFill, AnObjectIsTestedByItsRenderSphereUnlessFlaggedToCullByPosition) {
    CountingRenderObj* child = Give(house);
    house.facts.entityRadius = 100;
    const struct {
        uint32_t flags;
        bool positionInside, queued;
        int positionReads;
    } cases[] = {
        {0, false, true, 0},
        {0x100, false, false, 1},
        {0x100, true, true, 1},
    };
    for (const auto& c : cases) {
        house.positionReads = 0;
        house.facts.flags = c.flags;
        child->queued.clear();
        bool queued = !c.queued;
        Fill([&](ZQ::SceneView& view) {
            QAR::Point inside, outside;
            ASSERT_TRUE(PointsInAndOutOfView(view, inside, outside));
            ZQ::GameRenderObj* r = house.link.load();
            r->GetTransform().position = {inside.x * 0.01f, inside.y * 0.01f, inside.z * 0.01f};
            r->UpdateWorldBounds();
            const QAR::Point at = c.positionInside ? inside : outside;
            house.facts.pos = house.facts.visualPos = house.facts.renderPos = at;
            queued = Collect(house, 0);
        });
        EXPECT_EQ(queued, c.queued) << c.flags << " " << c.positionInside;
        EXPECT_EQ(house.positionReads, c.positionReads) << c.flags << " " << c.positionInside;
    }
}

TEST_F(ViewFill, AnObjectWithoutARenderObjectIsQueuedForTheDeviceThread) {
    house.facts.hasEntity = false;  // no entity: nothing to make here
    bool result = true;
    Fill([&](ZQ::SceneView&) { result = Collect(house); });
    EXPECT_FALSE(result);
    EXPECT_TRUE(ZQ::HasQueuedDeviceWork());
    EXPECT_EQ(house.link.load(), nullptr);
}

TEST_F(ViewFill, TheFlagsOfTheViewFollowVisibilityDistanceAndShadows) {
    Shadows shadows;
    struct Case {
        bool shadowsOn;
        float visibility, distance;
        bool queued, caster;
    } cases[] = {
        {true, 0.7f, 10.0f, true, true},
        {true, 0.6f, 10.0f, true, false},     // at most 0.6: no shadow
        {true, 0.7f, 500.0f, true, false},    // beyond the shadow range
        {false, 1.0f, 10.0f, true, false},    // shadows off: the range is -1e7
        {true, 0.0f, 10.0f, false, false},    // invisible
    };
    for (const Case& c : cases) {
        shadows.on = c.shadowsOn;
        CountingRenderObj r;
        r.visibility = c.visibility;
        r.SetOpsDistance(c.distance);
        bool queued = false;
        Fill([&](ZQ::SceneView&) { queued = engine->CullAndQueueObject(&r, 0, InsideFrustum, 0); });
        EXPECT_EQ(queued, c.queued) << c.visibility << " " << c.distance;
        // The view's flags reach the object at the device's frame set-up, before it draws.
        ZQ::ProcessDeviceQueues();
        EXPECT_EQ((r.GetRenderFlags() & ShadowCaster) != 0, c.caster) << c.visibility << " " << c.distance;
    }
    // Hidden, and met twice with one stamp: not queued.
    CountingRenderObj hidden;
    hidden.Hide();
    CountingRenderObj twice;
    std::vector<bool> results;
    Fill([&](ZQ::SceneView&) {
        results = {engine->CullAndQueueObject(&hidden, 0, InsideFrustum, 0),
                   engine->CullAndQueueObject(&twice, 0, InsideFrustum, 0),
                   engine->CullAndQueueObject(&twice, 0, InsideFrustum, 0)};
    });
    EXPECT_EQ(results, (std::vector<bool>{false, true, false}));
    // Outside the view fill nothing is queued.
    EXPECT_FALSE(engine->CullAndQueueObject(&twice, 0, InsideFrustum, 0));
}

// The shadow map reads the main view's casters at the fit after the walk: a caster whose ops the
// view does not queue is stamped with the view's frame all the same, so the collector keeps it.
TEST_F(ViewFill, ACasterTheViewDoesNotQueueIsKeptAsSeen) {
    class Refusing final : public ZQTest::FakeRenderObj {
    public:
        bool AddToQueue(ZQ::IRenderQueue*) override { return false; }
    };
    Shadows shadows;
    shadows.on = true;
    Refusing r;
    r.SetOpsDistance(10.0f);
    r.SetLastQueuedFrame(-100);
    int32_t frame = -1;
    bool queued = true;
    Fill([&](ZQ::SceneView& view) {
        if (view.kind != ZQ::SceneView::Main) return;
        frame = view.frameNumber;
        queued = engine->CullAndQueueObject(&r, 0, InsideFrustum | 0x20, ZQ::CollectFlag::ShadowCasters);
    });
    EXPECT_FALSE(queued);
    EXPECT_EQ(shadows.casters, 1);
    EXPECT_EQ(r.GetLastQueuedFrame(), frame);
}

// An object that draws itself (extension kind 3, a code renderable) is not queued, but it was seen:
// its render object is stamped with the view's frame, so the collector does not take it for idle
// and delete it every few dozen frames.
TEST_F(ViewFill, AnObjectThatDrawsItselfIsNotQueuedButKeptAsSeen) {
    CountingRenderObj* child = Give(house);
    house.facts.extensionKind = 3;
    bool result = false;
    int32_t frame = -1;
    Fill([&](ZQ::SceneView& view) {
        view.frameNumber = 77;
        result = Collect(house);
        frame = house.link.load()->GetLastQueuedFrame();
    });
    EXPECT_TRUE(result);
    EXPECT_TRUE(child->queued.empty());
    EXPECT_EQ(frame, 77);
}

// With zq.ShowCollisions on, every object the walk marks for its debug shapes asks, once queued,
// for its collision shapes over the frame (a request for its render object in the half being
// built); without the switch or the mark it asks for none.
TEST_F(ViewFill, ShowCollisionsAsksForTheCollisionShapesOfEveryMarkedObject) {
    Give(house);
    const struct {
        int show;
        uint32_t mode;
        size_t requests;
    } cases[] = {{1, ZQ::CollectFlag::DebugShapes, 1}, {0, ZQ::CollectFlag::DebugShapes, 0}, {1, 0, 0}};
    for (const auto& c : cases) {
        ZQTest::IntVarScope show(ZQ::Vars::zq_ShowCollisions, c.show);
        const size_t before = ZQ::ObjectDebugPendingCount();
        bool queued = false;
        Fill([&](ZQ::SceneView&) { queued = Collect(house, InsideFrustum, c.mode); });
        EXPECT_TRUE(queued);
        EXPECT_EQ(ZQ::ObjectDebugPendingCount() - before, c.requests) << c.show << " " << c.mode;
    }
    // Drawn (the render object has no entity: nothing to draw) and gone before the render object is.
    for (int i = 0; i < 2; ++i) {
        ZQ::ToggleDebugQueueIndex();
        ZQ::FlushObjectDebugShapes();
    }
    EXPECT_EQ(ZQ::ObjectDebugPendingCount(), 0u);
}

// A crossroad's render object, drawn by its game render object, with road rendering made for it;
// the road records outlive the engine, whose collector deletes the render objects.
class CrossroadFill : public ViewFill {
protected:
    void SetUp() override {
        ViewFill::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(ZQ::InitRoadRendering());  // the engine's teardown releases it
    }
    // Gives the object a game render object whose child is a crossroad of the given side (cm).
    ZQ::IRenderObj* GiveCrossroad(FakeObject& o, int32_t side) {
        records.records[0] = RoadTestRecords::Input(RoadTestRecords::Crossroad({0, 0, 0}, side));
        ZQ::IRenderObj* road = ZQ::CreateRoadRenderObj(records, RoadTestRecords::FakeRoadRecords::Object(0), 0);
        if (road) GiveChild(o, road);
        return road;
    }

    ZQTest::IntVarScope segments{ZQ::Vars::zq_MaxRoadElements, 4};
    RoadTestRecords::FakeRoadRecords records;
};

// The view tests a crossroad by its sphere of 7 m, whatever its size: one whose centre lies a
// little less than that outside a side of the view is kept, one a little more is culled; its box
// is the one round that sphere.
TEST_F(CrossroadFill, ACrossroadAtTheEdgeOfTheViewIsKeptAndOneBeyondItCulled) {
    const struct {
        int32_t side;     // cm
        float outside;    // metres from the side of the view to the centre
        bool queued;
    } cases[] = {{1200, 6.5f, true}, {1200, 7.5f, false}, {3000, 7.5f, false}, {3000, -1.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " " << c.outside);
        ASSERT_NE(GiveCrossroad(house, c.side), nullptr);
        ZQ::GameRenderObj* r = house.link.load();
        float box[6];
        r->GetLocalBox(box);
        EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{-7, -7, -7, 7, 7, 7}));
        bool queued = !c.queued;
        Fill([&](ZQ::SceneView& view) {
            // 60 m ahead of the camera, moved out across the view's first side.
            const D3D9::Vec3& ahead = view.view.placement.rows[2];
            D3D9::Vec3 p{view.cameraPos[0] + ahead.x * 60, view.cameraPos[1] + ahead.y * 60,
                         view.cameraPos[2] + ahead.z * 60};
            auto distance = [&](uint32_t i) {
                const D3D9::Plane& q = view.planesB.planes[i];
                return (q.a * p.x + q.b * p.y + q.c * p.z + q.d) / std::sqrt(q.a * q.a + q.b * q.b + q.c * q.c);
            };
            uint32_t side = view.planesB.count;
            for (uint32_t i = 0; i < view.planesB.count && side == view.planesB.count; ++i) {
                const D3D9::Plane& q = view.planesB.planes[i];
                if (std::abs(q.a * ahead.x + q.b * ahead.y + q.c * ahead.z) < 0.9f) side = i;
            }
            ASSERT_LT(side, view.planesB.count);
            const D3D9::Plane& q = view.planesB.planes[side];
            const float n = std::sqrt(q.a * q.a + q.b * q.b + q.c * q.c);
            const float move = distance(side) + c.outside;
            p = {p.x - q.a / n * move, p.y - q.b / n * move, p.z - q.c / n * move};
            ASSERT_NEAR(distance(side), -c.outside, 0.01f);
            for (uint32_t i = 0; i < view.planesB.count; ++i) {
                if (i == side) continue;
                ASSERT_GT(distance(i), 8.0f) << i;  // only that side decides
            }
            r->GetTransform().position = p;
            r->UpdateWorldBounds();
            queued = Collect(house, 0);
        });
        EXPECT_EQ(queued, c.queued);
        house.link.store(nullptr);
    }
}

// Each surface switch asks, for every marked object queued, for that object's surfaces of its kind
// (zq.ShowSurfaces for every kind), drawn over the frame it was queued for; without the mark, none.
TEST_F(ViewFill, EachSurfaceSwitchDrawsTheSurfacesOfItsKind) {
    Give(house);
    const std::vector<int32_t> everyKind = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const struct {
        QAR::LuaInt& on;
        uint32_t mode;
        std::vector<int32_t> kinds;
    } cases[] = {{ZQ::Vars::zq_ShowBuildSurfaces, ZQ::CollectFlag::DebugShapes, {2}},
                 {ZQ::Vars::zq_ShowBlockPass, ZQ::CollectFlag::DebugShapes, {13}},
                 {ZQ::Vars::zq_ShowSelectionCollisions, ZQ::CollectFlag::DebugShapes, {8}},
                 {ZQ::Vars::zq_ShowSurfaces, ZQ::CollectFlag::DebugShapes, everyKind},
                 {ZQ::Vars::zq_ShowBlockPass, 0, {}}};
    for (const auto& c : cases) {
        ZQTest::IntVarScope show(c.on, 1);
        objects.surfaceKindsAsked.clear();
        Fill([&](ZQ::SceneView&) { EXPECT_TRUE(Collect(house, InsideFrustum, c.mode)); });
        for (int i = 0; i < 2; ++i) {
            ZQ::ToggleDebugQueueIndex();
            ZQ::FlushObjectDebugShapes();
        }
        std::vector<int32_t> kinds;
        for (const auto& [object, kind] : objects.surfaceKindsAsked) {
            EXPECT_EQ(object, house.Id());
            kinds.push_back(kind);
        }
        EXPECT_EQ(kinds, c.kinds) << c.on.Name() << " " << c.mode;
        EXPECT_EQ(ZQ::ObjectDebugPendingCount(), 0u);
    }
}

// Frames made while the Z pre-pass is on: the main view has its pre-pass queue.
class ZPassFill : public ViewFill {
protected:
    ZQTest::IntVarScope zpass{ZQ::Vars::zq_ZPass, 1};
    ZQTest::IntVarScope enabled{ZQ::Vars::zq_EnableZPass, 1};
};

// The pre-pass takes only what the walk asks it to and what is fully opaque: a translucent object
// is drawn by the colour pass alone.
TEST_F(ZPassFill, ATranslucentObjectNeverEntersTheZPrePass) {
    const struct {
        float visibility;
        uint32_t mode;
        int colour, prepass;
    } cases[] = {
        {1.0f, ZQ::CollectFlag::ZPass, 1, 1},
        {0.99f, ZQ::CollectFlag::ZPass, 1, 0},
        {0.5f, ZQ::CollectFlag::ZPass, 1, 0},
        {1.0f, 0, 1, 0},
    };
    for (const auto& c : cases) {
        CountingRenderObj r;
        r.visibility = c.visibility;
        ZQ::IRenderQueue *colour = nullptr, *prepass = nullptr;
        Fill([&](ZQ::SceneView& view) {
            colour = view.queue0.get();
            prepass = view.queue1.get();
            (void)engine->CullAndQueueObject(&r, 0, InsideFrustum, c.mode);
        });
        ASSERT_NE(prepass, nullptr);
        EXPECT_EQ(r.queued[colour], c.colour) << c.visibility << " " << c.mode;
        EXPECT_EQ(r.queued[prepass], c.prepass) << c.visibility << " " << c.mode;
    }
}

// The terrain renderer the engine makes, walking a flat 64 m terrain whose map holds the test's
// objects, with the camera 1 m above the middle of its southern edge looking north, level (a
// level-of-detail scale of 1).
class TerrainWalkFill : public ZQTest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        poolMemory.resize(size_t(16) * 1024);
        ZQ::CreateGameRenderObjPool(8, poolMemory.data());
        service = ZQ::MakeTerrainService(*engine, [] { return 90; }, [] { return int64_t(0); });
        ZQ::FillTerrainSlots(service.get());
        service->SetTerrain(&source);
        ZQ::CameraRecord camera = ZQ::MakeCameraRecord();
        const float rows[9] = {-1, 0, 0, 0, 0, 1, 0, 1, 0};  // right, up, forward
        std::copy(rows, rows + 9, camera.rotation);
        camera.eye[0] = kEyeX, camera.eye[1] = 0.0f, camera.eye[2] = 1.0f;
        engine->UpdateView(camera);
    }
    void TearDown() override {
        if (service) {
            service->SetTerrain(nullptr);
            ZQ::EmptyTerrainSlots(service.get());
            service.reset();
        }
        ZQ::ClearDeviceQueues();
        engine.reset();  // its collector deletes the render objects
        ZQ::DestroyGameRenderObjPool();
        EngineTest::TearDown();
    }
    // An object of the map `ahead` metres north of the camera with a counting child whose render
    // object stands there, faded between near and far metres (-1, -1: no fade).
    CountingRenderObj* Place(FakeObject& o, float ahead, int32_t fadeNear, int32_t fadeFar, float x = kEyeX) {
        auto* child = new CountingRenderObj();
        auto* r = new (ZQ::AllocGameRenderObj()) ZQ::GameRenderObj(o.Id(), 0);
        r->SetChildRenderObj(child);
        ZQ::GetRenderObjGC()->Push(r);  // the collector owns game render objects from their making
        r->GetTransform().position = {x, ahead, 0.0f};
        r->UpdateWorldBounds();
        o.link.store(r);
        o.facts.hasEntity = true;
        o.facts.takesRenderState = true;
        o.facts.pos = o.facts.visualPos = o.facts.renderPos = QAR::Point{int32_t(x * 100), int32_t(ahead * 100), 0};
        o.culling.pos = QAR::Point{o.facts.pos.x, o.facts.pos.y, QAR::NoZ};
        o.culling.onGround = true;
        o.culling.enumFlags = 8;  // visible
        o.culling.fadeNear = fadeNear;
        o.culling.fadeFar = fadeFar;
        source.objects.push_back({o.Id(), o.facts.pos.x, o.facts.pos.y, 8});
        return child;
    }
    static int Queued(const CountingRenderObj& r) {
        int total = 0;
        for (const auto& [queue, n] : r.queued) total += n;
        return total;
    }
    static float OpacityOf(FakeObject& o) { return o.link.load()->GetOpacity(); }

    static constexpr float kEyeX = 32.0f;
    std::vector<uint8_t> poolMemory;
    FakeObjects objects;
    FakeObject near, fading, gone, attached, beside;  // their render objects outlive the test body
    TerrainTest::FakeTerrainSource source{33, 33, 0};
    std::unique_ptr<ZQ::TerrainService> service;
};

// Each frame the engine builds, its terrain's walk hands the objects of the visible cells to the
// view fill with their fade range, the camera's own objects as inside the view, and the render
// objects filed in the cells to the engine's culling. A visible cell's object beside the view is
// passed over by its render object's sphere without its facts read.
TEST_F(TerrainWalkFill, TheWalkHandsItsObjectsToTheViewFillWithTheirFadeRange) {
    CountingRenderObj* nearChild = Place(near, 5.0f, 10, 30);
    CountingRenderObj* fadingChild = Place(fading, 20.0f, 10, 30);  // half way through its fade
    CountingRenderObj* goneChild = Place(gone, 40.0f, 10, 30);      // beyond its fade radius
    CountingRenderObj* besideChild = Place(beside, 2.0f, -1, -1, 2.0f);  // 30 m to the side, 2 m ahead
    // The camera's own object stands behind the camera, yet is drawn.
    CountingRenderObj* attachedChild = Place(attached, -20.0f, -1, -1);
    source.objects.pop_back();
    objects.cameraAttached = {attached.Id()};
    CountingRenderObj cell;
    cell.GetTransform().position = {kEyeX, 12.0f, 0.0f};
    service->PlaceObject(&cell);
    ZQTest::IntVarScope cellObjects{ZQ::Vars::zq_MapRenderObjects, 1};
    for (int frame = 0; frame < 2; ++frame) BuildOnOtherThread();
    EXPECT_EQ(Queued(*nearChild), 2);
    EXPECT_FLOAT_EQ(OpacityOf(near), 1.0f);
    EXPECT_EQ(Queued(*fadingChild), 2);
    EXPECT_FLOAT_EQ(OpacityOf(fading), 0.5f);
    EXPECT_EQ(Queued(*goneChild), 0);
    EXPECT_EQ(Queued(*besideChild), 0);
    EXPECT_EQ(beside.visitReads, 0);
    EXPECT_EQ(near.visitReads, 2);
    EXPECT_EQ(Queued(*attachedChild), 2);
    EXPECT_EQ(Queued(cell), 2);
    service->RemoveObject(&cell);
}

TEST(ObjectFade, FadesBetweenNearAndFarAndIsGoneAtFar) {
    ZQ::SceneView view;
    view.view.lodScale = 2.0f;
    ZQ::VisibleObjectFacts o;
    o.visualOpacity = 80;
    struct Case {
        int32_t x;
        float far, near, want;
    } cases[] = {
        {5000, -1.0f, -1.0f, 0.8f},  // no fade
        {4000, 20.0f, 10.0f, 0.0f},  // exactly at far x scale
        {9000, 20.0f, 10.0f, 0.0f},
        {1000, 20.0f, 10.0f, 0.8f},  // before near x scale
        {3000, 20.0f, 10.0f, 0.4f},  // half way
    };
    for (const Case& c : cases) {
        o.pos = QAR::Point{c.x, 0, 0};
        EXPECT_FLOAT_EQ(ZQ::ObjectFadeOpacity(view, o, c.far, c.near), c.want) << c.x;
    }
}

}  // namespace
