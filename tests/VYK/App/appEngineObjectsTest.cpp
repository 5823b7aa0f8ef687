// What the renderer's view fill reads of game objects through the application's access: the visit
// stamp, the facts at the object's clock and the attachments.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "VYK/App/appEngine.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "World/geObjectTestSupport.h"
#include "ZQ/Frame/zqVisibleObjects.h"
#include "ZQ/Scene/reGameObjects.h"

namespace {

using namespace ObjectTest;
using VYK::GameObject;

class RendererAccess : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        barrel.name = QAR::StrID("barrel");
        barrel.states.resize(1);
        barrel.states[0].sphereRadius = 50;
        MakeClass("Barrel").entity = &barrel;
        MakeClass("Plain").radius = 40;
        VYK::InstallRendererObjectAccess(true);
    }
    void TearDown() override {
        VYK::InstallRendererObjectAccess(false);
        WorldFixture::TearDown();
    }
    VYK::Entity barrel;
};

TEST_F(RendererAccess, VisitsOncePerStampAndDescribesTheObjectWithItsAttachments) {
    GameObject* house = Make("Barrel", {100, 200, 0});
    GameObject* lamp = Make("Plain", {100, 200, 0});
    Attach(house, lamp);
    ZQ::IVisibleObjectSource* access = ZQ::GetVisibleObjectSource();
    ASSERT_NE(access, nullptr);
    EXPECT_TRUE(access->Visit(house, 7));
    EXPECT_FALSE(access->Visit(house, 7));  // met again in the same view fill
    EXPECT_TRUE(access->Visit(house, 8));

    ZQ::VisibleObjectFacts facts;
    access->DescribeVisible(house, 0, facts);
    EXPECT_EQ(facts.pos.x, 100);
    EXPECT_EQ(facts.pos.y, 200);
    EXPECT_TRUE(facts.hasEntity);
    EXPECT_TRUE(facts.hasAttachments);
    facts.visualOpacity = -1;
    access->DescribeVisiblePosition(house, facts);
    access->DescribeVisibleOpacity(house, facts);
    EXPECT_EQ(facts.entityRadius, 50);
    EXPECT_EQ(facts.visualPos.x, 100);
    EXPECT_EQ(facts.visualPos.y, 200);
    EXPECT_EQ(facts.worldScale, 100);
    EXPECT_EQ(facts.visualOpacity, 100);
    EXPECT_FALSE(ZQ::GetRenderObjLinks()->IsParticleObject(house));

    std::vector<std::pair<GameObject*, uint16_t>> attached;
    access->GetAttachments(house, attached);
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_EQ(attached[0].first, lamp);

    ZQ::VisibleObjectFacts plain;
    access->DescribeVisible(lamp, 0, plain);
    EXPECT_FALSE(plain.hasEntity);
    EXPECT_FALSE(plain.hasAttachments);
}

// A visible block's objects are read at once: each head holds the stamp Visit sets and the
// render-object link, and the list's facts are DescribeVisible's, object by object.
TEST_F(RendererAccess, ABlocksHeadsAndFactsAreThoseOfItsObjectsOneByOne) {
    GameObject* house = Make("Barrel", {100, 200, 0});
    GameObject* lamp = Make("Plain", {300, 400, 0});
    Attach(house, lamp);
    house->SetFlags(0x100);
    ZQ::IVisibleObjectSource* access = ZQ::GetVisibleObjectSource();
    ASSERT_NE(access, nullptr);
    GameObject* const block[] = {house, lamp};
    ZQ::VisibleObjectHead heads[2];
    ASSERT_TRUE(access->DescribeVisibleHeads(block, 2, heads));
    ZQ::VisibleObjectFacts listed[2];
    ASSERT_TRUE(access->DescribeVisibleList(block, 2, 0, listed));
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        GameObject* object = block[i];
        EXPECT_EQ(heads[i].link, &ZQ::GetRenderObjLinks()->RenderObjLink(object));
        ASSERT_TRUE(access->Visit(object, 41));
        EXPECT_EQ(*heads[i].stamp, 41u);
        ZQ::VisibleObjectFacts one;
        access->DescribeVisible(object, 0, one);
        EXPECT_EQ(heads[i].flags, one.flags);
        EXPECT_EQ(heads[i].hasEntity, one.hasEntity);
        EXPECT_EQ(listed[i].pos, one.pos);
        EXPECT_EQ(listed[i].flags, one.flags);
        EXPECT_EQ(listed[i].clock, one.clock);
        EXPECT_EQ(listed[i].hasEntity, one.hasEntity);
        EXPECT_EQ(listed[i].hasAttachments, one.hasAttachments);
        EXPECT_EQ(listed[i].takesRenderState, one.takesRenderState);
    }
    EXPECT_TRUE(heads[0].hasEntity);
    EXPECT_FALSE(heads[1].hasEntity);
    EXPECT_NE(heads[0].flags & 0x100, 0u);
    EXPECT_TRUE(listed[0].hasAttachments);
    EXPECT_EQ(listed[1].pos.x, 300);
}

// The animated meshes read a channel as flags, start, current speed and the time that speed took
// effect: the game's channel records are turned into that form, never handed over as they are.
TEST_F(RendererAccess, AnimationChannelsReachTheRendererInItsRecordForm) {
    GameObject* house = Make("Barrel", {100, 200, 0});
    VYK::GameObjectEx* ex = house->EnsureEx();
    ex->m_BaseChannel.flags = 0x401;
    ex->m_BaseChannel.start = 1234;
    ex->m_BaseChannel.speed[0] = 150;
    ex->m_BaseChannel.tSpeed[0] = 5678;
    ZQ::IObjectPlacement* access = ZQ::GetObjectPlacement();
    ASSERT_NE(access, nullptr);
    ZQ::ObjectChannelFacts facts;
    ASSERT_TRUE(access->GetAnimChannels(house, facts));
    ASSERT_TRUE(facts.hasRecord[0]);
    EXPECT_EQ(facts.records[0].flags, 0x401);
    EXPECT_EQ(facts.records[0].start, 1234);
    EXPECT_EQ(facts.records[0].speed, 150);
    EXPECT_EQ(facts.records[0].speedTime, 5678);
    EXPECT_FALSE(facts.hasRecord[1]);  // no extra channels
}

}  // namespace

namespace {

TEST_F(RendererAccess, LightSourcesShowTheirClassAndTheirExtensionsLightParameters) {
    MakeClass("Lamp").classflags = VYK::cfPointLight;
    GameObject* lamp = Make("Lamp", {300, 400, 0});
    GameObject* plain = Make("Plain", {0, 0, 0});
    ZQ::IRenderObjLinks* links = ZQ::GetRenderObjLinks();
    ZQ::ILightSources* access = ZQ::GetLightSources();
    ASSERT_TRUE(links && access);
    ZQ::RenderObjFacts facts;
    links->Describe(lamp, facts);
    EXPECT_TRUE(facts.pointLight);
    links->Describe(plain, facts);
    EXPECT_FALSE(facts.pointLight);

    // Nothing sets the parameters yet: an object has none lit by default.
    ZQ::LightSourceFacts light;
    ASSERT_TRUE(access->DescribeLight(plain, {}, light));
    EXPECT_EQ(light.outerRange, 0u);
    EXPECT_EQ(light.intensities, 0u);
    EXPECT_EQ(light.startTime, -1);
    EXPECT_EQ(light.endTime, -1);

    VYK::ObjectLightParams& params = lamp->EnsureEx()->m_light;
    params.color1 = 0x00FF8000;
    params.outerRange = 600;
    params.intensities = 100u << 16;
    params.modeWord = 2u << 16 | 1u;
    params.startTime = 1000;
    params.endTime = 3000;
    ASSERT_TRUE(access->DescribeLight(lamp, {}, light));
    EXPECT_EQ(light.color1, 0x00FF8000u);
    EXPECT_EQ(light.outerRange, 600u);
    EXPECT_EQ(light.intensities, 100u << 16);
    EXPECT_EQ(light.modeWord, 2u << 16 | 1u);
    EXPECT_EQ(light.endTime, 3000);
    EXPECT_EQ(light.visualPos.x, 300);
    EXPECT_EQ(light.visualPos.y, 400);
    EXPECT_EQ(light.enumFlags, lamp->GetEnumFlags());
    EXPECT_FALSE(light.realTimeAnim);
}

}  // namespace

namespace {

// The horizon test of the terrain's culling reads the top face of the state's box in the world;
// an occluder also gives one point of each occluder triangle (in pairs) placed by the object's
// world matrix, which must agree with the placement of the object's own points.
class CullingFacts : public RendererAccess {
protected:
    void SetUp() override {
        RendererAccess::SetUp();
        shed.name = QAR::StrID("shed");
        shed.states.resize(1);
        VYK::Entity::State& state = shed.states[0];
        state.bboxMin = {-100, -200, 0};
        state.bboxMax = {100, 200, 300};
        state.sphereRadius = 400;
        state.lods.resize(1);
        state.lods[0].file = "shed.gr2";
        // The chosen points: B of the first (its AB is the shortest edge), B of the second (AB is 0
        // long); the third's point is left unpaired and dropped.
        const QAR::Point triangles[3][3] = {{{-100, -200, 0}, {100, -200, 300}, {100, 200, 300}},
                                            {{0, 0, 0}, {0, 0, 500}, {100, 100, 0}},
                                            {{0, 0, 0}, {50, 0, 100}, {0, 300, 0}}};
        for (const auto& corners : triangles) {
            VYK::Entity::Surface surface;
            for (int k = 0; k < 3; ++k) surface.corners[k] = corners[k];
            state.surfaces[VYK::kSurfaceKindOccluder].push_back(surface);
        }
        MakeClass("Shed").entity = &shed;
        MakeClass("Mark").entity = &mark;
        mark.name = QAR::StrID("mark");
        mark.states.resize(1);
        mark.states[0].bboxMax = {100, 100, 100};  // no level of detail: it draws no mesh
    }
    static ZQ::CullObjectFacts Describe(GameObject* object) {
        ZQ::CullObjectFacts facts;
        EXPECT_TRUE(ZQ::GetVisibleObjectSource()->DescribeForCulling(object, facts));
        return facts;
    }
    VYK::Entity shed, mark;
};

TEST_F(CullingFacts, TopFaceAndOccluderPointsFollowTheObjectsPlacement) {
    GameObject* shed1 = Make("Shed", {1000, 2000, 0});
    ZQ::CullObjectFacts facts = Describe(shed1);
    ASSERT_TRUE(facts.hasTopFace);
    const QAR::Point face[4] = {{900, 1800, 300}, {900, 2200, 300}, {1100, 2200, 300}, {1100, 1800, 300}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(facts.topFace[i].x, face[i].x) << i;
        EXPECT_EQ(facts.topFace[i].y, face[i].y) << i;
        EXPECT_EQ(facts.topFace[i].z, face[i].z) << i;
    }
    EXPECT_EQ(facts.occluderPointCount, 0);  // not flagged as an occluder
    EXPECT_EQ(facts.opacity, 100);
    EXPECT_FALSE(facts.moving);
    EXPECT_FALSE(facts.tilted);

    // Turned by a quarter, as an occluder: the matrix places the chosen points where the object
    // places its own.
    shed1->SetFlags(VYK::gofHasOccluders);
    shed1->SetAngle(90 * 60, 0, 0);
    facts = Describe(shed1);
    ASSERT_EQ(facts.occluderPointCount, 2);
    const QAR::Point chosen[2] = {{100, -200, 300}, {0, 0, 500}};
    for (int i = 0; i < 2; ++i) {
        QAR::Point expected;
        shed1->GetRelativePoint(expected, chosen[i]);
        EXPECT_NEAR(facts.occluderPoints[i].x, expected.x, 1) << i;
        EXPECT_NEAR(facts.occluderPoints[i].y, expected.y, 1) << i;
        EXPECT_NEAR(facts.occluderPoints[i].z, expected.z, 1) << i;
    }
    QAR::Point corner;
    shed1->GetRelativePoint(corner, {-100, -200, 300});
    EXPECT_EQ(facts.topFace[0].x, corner.x);
    EXPECT_EQ(facts.topFace[0].y, corner.y);
    EXPECT_NE(facts.topFace[0].x, 900);  // turned, not the unturned corner

    // A state drawing no mesh and an object without an entity give no face: they count as visible.
    EXPECT_FALSE(Describe(Make("Mark", {0, 0, 0})).hasTopFace);
    const ZQ::CullObjectFacts plain = Describe(Make("Plain", {0, 0, 0}));
    EXPECT_FALSE(plain.hasTopFace);
    EXPECT_EQ(plain.occluderPointCount, 0);
}

TEST_F(CullingFacts, AMovingObjectIsSeenAsMoving) {
    GameObject* shed1 = Make("Shed", {1000, 2000, 0});
    shed1->SetPos({3000, 2000, 0}, 0, 5000);
    EXPECT_TRUE(Describe(shed1).moving);
}

// The fade test adds the eye's height above the ground under an object standing on it: the
// object without a height of its own tells the (cached) ground height; one with a height does not.
TEST_F(CullingFacts, AnObjectOnTheGroundTellsTheGroundHeightUnderIt) {
    realm.terrain = [](const QAR::Point& p) { return p.x == 1000 ? 750 : 20; };
    const ZQ::CullObjectFacts ground = Describe(Make("Shed", {1000, 2000, QAR::NoZ}));
    EXPECT_TRUE(ground.onGround);
    EXPECT_EQ(ground.groundHeight, 750);
    const ZQ::CullObjectFacts raised = Describe(Make("Shed", {1000, 2000, 400}));
    EXPECT_FALSE(raised.onGround);
    EXPECT_EQ(raised.groundHeight, 0);
    // Without a terrain under it there is no ground to stand on.
    realm.terrain = [](const QAR::Point&) { return QAR::NoZ; };
    EXPECT_FALSE(Describe(Make("Shed", {3000, 2000, QAR::NoZ})).onGround);
}

// A render object's child with a fixed box and sphere (metres, local).
class BoxChild final : public ZQ::IRenderObj {
public:
    void SetMaterial(ZQ::Material*) override {}
    bool AddToQueue(ZQ::IRenderQueue*) override { return false; }
    bool IsShadowExcluded() const override { return false; }
    void GetLocalSphere(float out[4]) const override { std::copy(sphere, sphere + 4, out); }
    void GetLocalBox(float out[6]) const override { std::copy(box, box + 6, out); }
    uint32_t GetOpCount() const override { return 0; }
    ZQ::IRenderOp* GetOp(uint32_t) const override { return nullptr; }
    float GetVisibility() const override { return 1.0f; }
    bool IsZPassExcluded() const override { return false; }
    bool CastsShadow() const override { return false; }
    bool ReceivesShadow() const override { return false; }
    int32_t GetTypeId() const override { return 681; }

    float box[6] = {-1, -2, 0, 1, 2, 5};
    float sphere[4] = {0, 0, 1, 4};
};

// The outline the horizon tests: a particle object's render-object box (even when its class has an
// entity with a state box), a 30 m hexagon round it while it has no placed render object, a tilted
// object's hexagon about its sphere; the sort sphere is the render object's world sphere.
TEST_F(CullingFacts, ParticleAndTiltedObjectsAreOutlinedByTheirRenderObjectOrAHexagon) {
    VYK::StaticClassData& smokyShed = MakeClass("SmokyShed");
    smokyShed.entity = &shed;
    smokyShed.ParSystem = "particles/chimneysmoke";
    MakeClass("Smoke").ParSystem = "particles/chimneysmoke";
    realm.terrain = [](const QAR::Point&) { return 150; };
    ZQ::CullObjectFacts facts = Describe(Make("SmokyShed", {1000, 2000, QAR::NoZ}));
    EXPECT_TRUE(facts.hexagon);
    EXPECT_FALSE(facts.hasTopFace);  // not the state's box
    EXPECT_EQ(facts.hexagonRadius, 3000);
    EXPECT_EQ(facts.hexagonCentre, (QAR::Point{1000, 2000, 150}));

    GameObject* object = Make("Smoke", {1000, 2000, QAR::NoZ});
    EXPECT_TRUE(Describe(object).hexagon);

    const uint32_t stride = QAR::FixedSizeAllocator::ElementStride(ZQ::GameRenderObjRecordSize());
    std::vector<char> memory(stride + 128);
    ZQ::CreateGameRenderObjPool(1, memory.data());
    auto* record = new (ZQ::AllocGameRenderObj()) ZQ::GameRenderObj(object, 0);
    record->SetChildRenderObj(new BoxChild);
    record->GetTransform().ClearPosition();
    object->m_pRenderObj.store(record);
    EXPECT_TRUE(Describe(object).hexagon);  // made but not placed yet

    record->GetTransform().SetPosition(10, 20, 1.5f);
    record->UpdateWorldSphere();
    facts = Describe(object);
    EXPECT_FALSE(facts.hexagon);
    ASSERT_TRUE(facts.hasTopFace);
    const QAR::Point face[4] = {{900, 1800, 650}, {900, 2200, 650}, {1100, 2200, 650}, {1100, 1800, 650}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(facts.topFace[i], face[i]) << i;
    EXPECT_EQ(facts.sphereCentre, (QAR::Point{1000, 2000, 250}));
    EXPECT_EQ(facts.sphereRadius, 400);

    object->m_pRenderObj.store(nullptr);
    delete record;
    ZQ::DestroyGameRenderObjPool();

    // A tilted shed: the hexagon about its bounding sphere, not its state's top face.
    GameObject* tilted = Make("Shed", {1000, 2000, 0});
    tilted->SetAxis(2896, 0, 2896, 0, 0);
    facts = Describe(tilted);
    EXPECT_TRUE(facts.tilted);
    EXPECT_TRUE(facts.hexagon);
    EXPECT_FALSE(facts.hasTopFace);
    EXPECT_EQ(facts.hexagonCentre, facts.sphereCentre);
    EXPECT_EQ(facts.hexagonRadius, facts.sphereRadius);
    EXPECT_GT(facts.hexagonRadius, 0);
}

}  // namespace
