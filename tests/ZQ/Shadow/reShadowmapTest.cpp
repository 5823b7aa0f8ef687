// The shadow map: the format chain per adapter with its log lines, re-initialisation only on a
// change, the point collection and its thresholds, the fit of a frame, the pass and the binding.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/FakeGameWorld.h"
#include "ZQ/Device/MathsExpect.h"
#include "ZQ/Device/RenderObjFixture.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reRenderHooks.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shadow/reShadowmap.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "support/LogCapture.h"

using namespace ZQ;
using namespace ZQTest;
using D3D9::Format;
using D3D9::Vec3;

namespace {

namespace U = D3D9::FormatUse;

// The sm3 adapter with the shadow formats offered as listed and no others.
D3D9::AdapterProfile ShadowProfile(std::vector<D3D9::AdapterProfile::FormatRow> offered) {
    // Strips the depth-texture and render-target uses from the six shadow formats, then adds back
    // only what a case offers. Other uses of those rows and the ordinary colour formats stay, so a
    // fallback format can still be created.
    D3D9::AdapterProfile p = Profile("sm3");
    for (auto& row : p.formats) {
        switch (row.format) {
            case Format::D16: case Format::D24S8: case Format::DF16: case Format::DF24: case Format::Null:
            case Format::R32F: row.uses &= ~(U::DepthTexture | U::RenderTarget); break;
            default: break;
        }
    }
    for (const auto& wanted : offered) {
        bool found = false;
        for (auto& row : p.formats)
            if (row.format == wanted.format) {
                // An existing row gains the wanted uses on top of those left to it. A format the
                // profile does not list gets a row of its own below.
                row.uses |= wanted.uses;
                found = true;
            }
        if (!found) p.formats.push_back(wanted);
    }
    return p;
}

// The variables are members, so they are set before SetUp runs and before a test body builds its
// Shadowmap, whose constructor already reads them. A test that needs another value opens a further
// scope before it builds the map.
class ShadowmapTest : public DeviceTest {
protected:
    void SetUp() override { DeviceTest::SetUp(); }
    IntVarScope size{Vars::zq_ShadowmapSize, 256};
    IntVarScope depth{Vars::zq_ShadowmapDepth, 1};
    IntVarScope ati{Vars::zq_Shadow_AllowATI, 1};
    IntVarScope forced{Vars::zq_ForceFPSMap, 0};
};

// Each row opens an adapter with just these formats and names the mode, formats and log line that
// must follow. Depth textures win over the float colour buffer unless that is forced, DF24 wins
// over DF16, and R5G6B5 stands in as colour where NULL is not offered or not used.
TEST_F(ShadowmapTest, TheFormatChainFollowsWhatTheAdapterOffers) {
    const D3D9::AdapterProfile::FormatRow d16{Format::D16, U::DepthTexture}, d24{Format::D24S8, U::DepthTexture},
        df16{Format::DF16, U::DepthTexture}, df24{Format::DF24, U::DepthTexture}, null{Format::Null, U::RenderTarget},
        r32f{Format::R32F, U::Texture | U::RenderTarget};
    struct Case {
        const char* what;
        std::vector<D3D9::AdapterProfile::FormatRow> offered;
        int32_t allowAti, force;
        Shadowmap::Mode mode;
        TargetKind depthKind;
        Format colour, depth;
        const char* line;
    };
    // Forcing needs R32F to be there. The last row asks for it on an adapter without R32F, so no
    // FORCED line appears, the depth kind is None and the target falls back to A8R8G8B8 with D16.
    const Case cases[] = {
        {"D16 and NULL", {d16, null, r32f}, 1, 0, Shadowmap::kDepthTexture, TargetKind::Texture, Format::Null,
         Format::D16, "\tNV 16-bit depth texture, NULL color texture\n"},
        {"D16 without NULL", {d16}, 1, 0, Shadowmap::kDepthTexture, TargetKind::Texture, Format::R5G6B5, Format::D16,
         "\tNV 16-bit depth texture, 16-bit color texture\n"},
        {"D24S8", {d24, null}, 1, 0, Shadowmap::kDepthTexture, TargetKind::Texture, Format::Null, Format::D24S8,
         "\tNV 24-bit depth texture, NULL color texture\n"},
        {"DF16", {df16, r32f}, 1, 0, Shadowmap::kFetchableDepth, TargetKind::Texture, Format::R5G6B5, Format::DF16,
         "\tATI 16-bit depth texture\n"},
        {"DF24 over DF16", {df16, df24}, 1, 0, Shadowmap::kFetchableDepth, TargetKind::Texture, Format::R5G6B5,
         Format::DF24, "\tATI 24-bit depth texture\n"},
        {"DF24 not allowed", {df24, r32f}, 0, 0, Shadowmap::kFloatColour, TargetKind::Surface, Format::R32F,
         Format::D16, "\t16-bit floating point color buffer, 16-bit depth buffer\n"},
        {"R32F only", {r32f}, 1, 0, Shadowmap::kFloatColour, TargetKind::Surface, Format::R32F, Format::D16,
         "\t16-bit floating point color buffer, 16-bit depth buffer\n"},
        {"forced over D16", {d16, null, r32f}, 1, 1, Shadowmap::kFloatColour, TargetKind::Surface, Format::R32F,
         Format::D16, "\tFORCED!\n"},
        {"nothing", {}, 1, 1, Shadowmap::kDepthTexture, TargetKind::None, Format::A8R8G8B8, Format::D16, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenWith(ShadowProfile(c.offered));
        // Both switches have to be in place before the map is built, because the format is chosen
        // in its constructor.
        IntVarScope allow(Vars::zq_Shadow_AllowATI, c.allowAti);
        IntVarScope force(Vars::zq_ForceFPSMap, c.force);
        TestSupport::LogCapture log;
        {
            Shadowmap map(rd.get());
            EXPECT_EQ(map.GetMode(), c.mode);
            EXPECT_EQ(map.GetTargetDesc().depthKind, c.depthKind);
            EXPECT_EQ(map.GetTargetDesc().colourFormat, c.colour);
            EXPECT_EQ(map.GetTargetDesc().depthFormat, c.depth);
            EXPECT_EQ(map.GetTargetDesc().width, 256u);
            EXPECT_GE(map.GetTarget(), 1);
        }
        const std::string text = log.Text();
        EXPECT_NE(text.find("[*] Shadowmap initialization...\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\t256 x 256\n"), std::string::npos) << text;
        // A case without a line must not log any choice of format. Those lines end in "texture" or
        // "buffer", so neither ending may occur.
        if (c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("texture\n"), std::string::npos) << text;
            EXPECT_EQ(text.find("buffer\n"), std::string::npos) << text;
        }
        // The word must appear exactly when forcing was asked for and also took effect.
        EXPECT_EQ(text.find("FORCED") != std::string::npos, c.force && c.mode == Shadowmap::kFloatColour) << text;
    }
}

// The adapter offers D16 depth textures and NULL colour, which would otherwise be the first
// choice. With the depth switch off the chain is not consulted, so the log has no "NV " line.
TEST_F(ShadowmapTest, WithoutDepthTheTargetIsColourWithD16WhateverTheHardware) {
    IntVarScope noDepth(Vars::zq_ShadowmapDepth, 0);
    OpenWith(ShadowProfile({{Format::D16, U::DepthTexture}, {Format::Null, U::RenderTarget}}));
    TestSupport::LogCapture log;
    Shadowmap map(rd.get());
    EXPECT_EQ(map.GetTargetDesc().colourFormat, Format::A8R8G8B8);
    EXPECT_EQ(map.GetTargetDesc().depthFormat, Format::D16);
    EXPECT_EQ(map.GetTargetDesc().depthKind, TargetKind::None);
    ASSERT_GE(map.GetTarget(), 1);
    EXPECT_EQ(rd->GetRenderTargetFormat(map.GetTarget()), Format::A8R8G8B8);
    EXPECT_EQ(log.Text().find("NV "), std::string::npos);
}

// Called every frame, Init does nothing until the size, the depth switch or the device's reset
// counter changes; only a later change of the depth switch asks for the shaders again.
TEST_F(ShadowmapTest, InitEveryFrameRemakesTheTargetOnlyOnAChange) {
    // The counter may have moved in earlier tests, so only differences from this start value are
    // checked. Building the map must not ask for a reload.
    const uint32_t reloads = GetShaderReloadCounter();
    Shadowmap map(rd.get());
    EXPECT_EQ(GetShaderReloadCounter(), reloads);
    const int32_t first = map.GetTarget();
    ASSERT_GE(first, 1);
    // The texture pointer is compared besides the index, because a remade target could get the
    // same index back and hide the work.
    D3D9::ITexture* texture = rd->GetRenderTargetTexture(first);
    {
        TestSupport::LogCapture log;
        for (int frame = 0; frame < 5; ++frame) map.Init();
        EXPECT_EQ(map.GetTarget(), first);
        EXPECT_EQ(rd->GetRenderTargetTexture(first), texture);
        EXPECT_EQ(log.Text().find("Shadowmap initialization"), std::string::npos);
    }
    // A new size remakes the target but leaves the shader counter alone, since the depth switch
    // has not changed.
    Vars::zq_ShadowmapSize.Set(512);
    map.Init();
    EXPECT_EQ(map.GetTargetDesc().width, 512u);
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(rd->GetRenderTargetSize(map.GetTarget(), w, h));
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(GetShaderReloadCounter(), reloads);
    // Only zero or non-zero counts, so going from 1 to 2 must not cause a reload.
    Vars::zq_ShadowmapDepth.Set(2);  // still on: no change
    map.Init();
    EXPECT_EQ(GetShaderReloadCounter(), reloads);
    Vars::zq_ShadowmapDepth.Set(0);
    map.Init();
    EXPECT_EQ(GetShaderReloadCounter(), reloads + 1);
    // A map built with the depth switch off would have A8R8G8B8. Here the formats were picked
    // while it was on, and Init does not pick them again.
    EXPECT_EQ(map.GetTargetDesc().colourFormat, Format::R32F);  // the formats stay as they were
    const int32_t beforeReset = map.GetTarget();
    // The reset makes the device's targets invalid, and Init has to notice it by the reset counter
    // although neither variable changed.
    ASSERT_TRUE(rd->Reset());
    TestSupport::LogCapture log;
    map.Init();
    EXPECT_NE(log.Text().find("Shadowmap initialization"), std::string::npos);
    EXPECT_GE(map.GetTarget(), 1);
    EXPECT_EQ(map.GetTarget(), beforeReset);  // the freed index is taken again
}

// Without a size there is nothing to create, the index stays -1 and binding must hand the shaders
// a null texture instead of looking up that index.
TEST_F(ShadowmapTest, ASizeOfZeroMakesNoTarget) {
    IntVarScope none(Vars::zq_ShadowmapSize, 0);
    Shadowmap map(rd.get());
    EXPECT_EQ(map.GetTarget(), -1);
    ShaderParams params;
    map.BindForSampling(params);
    EXPECT_EQ(params.GetShadowmap(), nullptr);
}

TEST_F(ShadowmapTest, CapacityFollowsTheVariableAndGroupsThatDoNotFitAreDropped) {
    // Zero and negative values select the default of 1024, and a positive value is taken as given.
    // The variable is set before each map is built because the capacity belongs to the map.
    for (const auto& [value, capacity] : {std::pair{0, 1024u}, {-7, 1024u}, {50, 50u}}) {
        IntVarScope points(Vars::zq_ShadowMaxPoints, value);
        Shadowmap map(rd.get());
        EXPECT_EQ(map.GetCapacity(), capacity) << value;
    }
    IntVarScope points(Vars::zq_ShadowMaxPoints, 50);
    Shadowmap map(rd.get());
    // AddPoints works here with no BeginView before it, unlike AddObject, which needs an open
    // collection.
    const Vec3 group[8] = {};
    EXPECT_TRUE(map.AddPoints(group, 8));  // 8
    ShadowPolyhedron box;
    box.SetBox(group);
    // Room is checked for 44 points before any is written, not for the number this box would need.
    // With 50 - 8 = 42 slots left the call adds nothing, although the box has only eight points.
    map.AddPolyhedronPoints(box);  // 42 left: fewer than 44, nothing added
    EXPECT_EQ(map.GetPointCount(), 8u);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(map.AddPoints(group, 8));
    EXPECT_EQ(map.GetPointCount(), 48u);
    // 8 + 5 * 8 = 48, so four points do not fit in the last two slots. None of them is added,
    // because half a group would describe a wrong shape, and the false result reports it. A group
    // of exactly two still fits.
    EXPECT_FALSE(map.AddPoints(group, 4));  // 2 slots left: the group goes whole
    EXPECT_EQ(map.GetPointCount(), 48u);
    EXPECT_TRUE(map.AddPoints(group, 2));
    EXPECT_EQ(map.GetPointCount(), 50u);
}

// A render object whose local box a test sets.
class BoxObj final : public FakeRenderObj {
public:
    // The sphere sits at half the height, and its radius reaches the corners: for half = 6 and
    // height = 8 it is sqrt(72 + 16), about 9.4. The world sphere depends on both the local sphere
    // and the position, so it is updated last.
    BoxObj(const Vec3& at, float half, float height) : m_half(half), m_height(height) {
        sphere[3] = std::sqrt(2 * half * half + height * height / 4);
        sphere[2] = height / 2;
        GetTransform().SetPosition(at.x, at.y, at.z);
        UpdateWorldSphere();
    }
    // Minimum corner first, then the maximum. The box stands on z = 0 of the object, so at ground
    // level its top lies at z = height.
    void GetLocalBox(float out[6]) const override {
        const float box[6] = {-m_half, -m_half, 0, m_half, m_half, m_height};
        std::copy(box, box + 6, out);
    }

private:
    float m_half, m_height;
};

// A camera at the origin, 10 m up, looking along +y and a little down.
class ShadowViewTest : public ShadowmapTest {
protected:
    // The order matters: the frustum planes are built from the matrices, and those from the
    // placement and zFar. A test that moves the camera afterwards keeps the planes made here.
    void SetUp() override {
        ShadowmapTest::SetUp();
        view.view.placement.SetPosition(0, 0, 10);
        view.view.placement.LookAt({0, 50, 0}, {0, 0, 10}, {0, 0, 1});
        view.view.zFar = 500;
        view.view.UpdateMatrices();
        view.view.BuildFrustum(view.planesA);
        view.planesB = view.planesA;
        view.params->SetFloat(ShaderFloat::ShadowmapRange, 120);
        view.params->SetVector(ShaderVector::SunDirWorld, {0.3f, 0.2f, -0.9f, 1});
    }
    SceneView view;
};

TEST_F(ShadowViewTest, ObjectsAddNothingFourTopCornersEightCornersOrTheirClippedBox) {
    Shadowmap map(rd.get());
    // Thresholds at 768 lines: cut-off (0.04)^2, simple (0.1)^2 of (radius / distance)^2.
    struct Case {
        const char* what;
        Vec3 at;
        float half, height;
        uint32_t added;  // 0, 4, 8, or 99 for a clipped box (some points, each inside the view)
    };
    // The squares of radius over distance are about 3 / 10081 = 0.0003 for the first case, below
    // 0.0016, and 33 / 10081 = 0.0033 for the second, between 0.0016 and 0.01. The third has 88 /
    // 3636 = 0.024 and the fourth about 0.22, so both are large enough for the whole box, and only
    // their place in the view tells them apart.
    const Case cases[] = {
        {"below the cut-off", {0, 100, 0}, 1.0f, 2.0f, 0},
        {"below the simple threshold", {0, 100, 0}, 4.0f, 2.0f, 4},
        {"wholly inside the cone", {0, 60, 0}, 6.0f, 8.0f, 8},
        {"crossing the view's edge", {15, 12, 0}, 6.0f, 8.0f, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        map.BeginView(view, 768.0f);
        ASSERT_EQ(map.GetPointCount(), 0u);
        BoxObj object(c.at, c.half, c.height);
        map.AddObject(&object);
        if (c.added != 99) {
            EXPECT_EQ(map.GetPointCount(), c.added);
        } else {
            // The part of the box inside the view: cut points, every one inside the view.
            EXPECT_GT(map.GetPointCount(), 0u);
            bool cut = false;
            for (uint32_t i = 0; i < map.GetPointCount(); ++i) {
                const Vec3& p = map.GetPoints()[i];
                // The uncut box has its corners at x = 15 - 6 = 9 and x = 15 + 6 = 21, so any
                // other x belongs to a point made by clipping.
                cut |= p.x != 9.0f && p.x != 21.0f;
                for (uint32_t k = 0; k < view.planesA.count; ++k) {
                    const D3D9::Plane& q = view.planesA.planes[k];
                    // The clipping margin of 0.01 plus rounding, so a corner just outside the
                    // plane may stay.
                    EXPECT_GE(q.a * p.x + q.b * p.y + q.c * p.z + q.d, -0.011f);
                }
            }
            EXPECT_TRUE(cut);
        }
        if (c.added == 4) {
            // The simple form keeps only the top of the box, and the object stands at z = 0, so
            // the four points lie at its height.
            for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(map.GetPoints()[i].z, c.height, 1e-4f);
        }
    }
    // Nothing is collected outside a view's collection, nor for a camera without a position.
    (void)map.FitView(view);
    // FitView closed the collection but left the points in place, so the count must stay as it is
    // when an object arrives too late.
    const uint32_t count = map.GetPointCount();
    BoxObj object({0, 60, 0}, 6, 8);
    map.AddObject(&object);
    EXPECT_EQ(map.GetPointCount(), count);
    // BeginView still empties the list, but it opens no collection for a camera that has no
    // position.
    view.view.placement.ClearPosition();
    map.BeginView(view, 768.0f);
    map.AddObject(&object);
    EXPECT_EQ(map.GetPointCount(), 0u);
}

// A batch adds exactly what its objects add one by one, in order, and nothing without a view.
TEST_F(ShadowViewTest, ABatchAddsWhatItsObjectsAddOneByOne) {
    Shadowmap map(rd.get());
    BoxObj small({0, 100, 0}, 4.0f, 2.0f), inside({0, 60, 0}, 6.0f, 8.0f), crossing({15, 12, 0}, 6.0f, 8.0f),
        tiny({0, 100, 0}, 1.0f, 2.0f);
    // The null entry must be skipped on both paths. The crossing object comes first and last, so
    // anything left over from clipping it would show in the points that follow or in its second
    // turn.
    IRenderObj* const batch[] = {&crossing, &small, nullptr, &tiny, &inside, &crossing};
    map.BeginView(view, 768.0f);
    for (IRenderObj* object : batch) map.AddObject(object);
    // Copied, because the next BeginView starts again at zero and writes over the same storage.
    const std::vector<Vec3> oneByOne(map.GetPoints(), map.GetPoints() + map.GetPointCount());
    // The small and the inside box give 4 + 8 = 12 points and the tiny one none, so more than 20
    // means that the crossing boxes really were clipped into several points.
    ASSERT_GT(oneByOne.size(), 20u);
    map.BeginView(view, 768.0f);
    map.AddObjects(batch, std::size(batch));
    ASSERT_EQ(map.GetPointCount(), oneByOne.size());
    for (size_t i = 0; i < oneByOne.size(); ++i) {
        EXPECT_EQ(map.GetPoints()[i].x, oneByOne[i].x) << i;
        EXPECT_EQ(map.GetPoints()[i].y, oneByOne[i].y) << i;
        EXPECT_EQ(map.GetPoints()[i].z, oneByOne[i].z) << i;
    }
    (void)map.FitView(view);
    map.AddObjects(batch, std::size(batch));
    EXPECT_EQ(map.GetPointCount(), oneByOne.size()) << "no collection open";
}

// The used points of a polyhedron, as AddPolyhedronPoints appends them.
std::vector<Vec3> UsedPointsOf(const ShadowPolyhedron& poly) {
    // Marks the ends of every edge, then walks the indices upwards. The order is part of the
    // result, since the expected points are compared with the map's one by one.
    std::vector<bool> used(poly.pointCount, false);
    for (uint32_t e = 0; e < poly.edgeCount; ++e) used[poly.edges[e][0]] = used[poly.edges[e][1]] = true;
    std::vector<Vec3> out;
    for (uint32_t i = 0; i < poly.pointCount; ++i)
        if (used[i]) out.push_back(poly.points[i]);
    return out;
}

// Clipping only cuts edges that exist, so a view edge that passes through a face of the box yields
// no point when the box is clipped. Clipping the view by the box's planes supplies those points,
// and this test rebuilds both halves from the geometry functions.
TEST_F(ShadowViewTest, AnObjectAcrossTheViewsEdgeAddsItsBoxInTheViewAndTheViewInItsBox) {
    Shadowmap map(rd.get());
    // The collection region: the view's frustum out to 1.5 times the range, further when looking
    // down.
    const Transform& camera = view.view.placement;
    const float dz = camera.rows[2].z;
    // The lengthening below belongs to a camera that looks down, so the expected values hold only
    // for a negative dz.
    ASSERT_LT(dz, 0.0f);
    float reach = 1.5f * 120.0f;
    // With dz about -0.196 the root is 0.981, and 180 / 0.981 gives a reach of about 184. The 0.01
    // stops a camera looking straight down from dividing by zero and limits the reach to 18000.
    // The inner max keeps rounding from putting a negative number under the root.
    reach /= std::max(0.01f, std::sqrt(std::max(0.0f, 1.0f - dz * dz)));
    Vec3 frustumCorners[8];
    FrustumCorners(camera, std::tan(view.view.fovX * 0.5f), std::tan(view.view.fovY * 0.5f), view.view.zNear, reach,
                   frustumCorners);
    // Across the left edge and across the right one, twice each: nothing of one object's clipping
    // may stay behind for the next.
    const Vec3 places[] = {{15, 12, 0}, {-15, 12, 0}, {15, 12, 0}, {-15, 12, 0}};
    for (const Vec3& at : places) {
        SCOPED_TRACE(at.x);
        map.BeginView(view, 768.0f);
        BoxObj object(at, 6.0f, 8.0f);
        map.AddObject(&object);
        float local[6];
        object.GetLocalBox(local);
        const D3D9::Matrix world = object.GetTransform().ToMatrix();
        Vec3 corners[8];
        BoxCorners(local, world, corners);
        ShadowPolyhedron box;
        box.SetBox(corners);
        std::vector<Vec3> expected;
        // One bit for each plane of the view: six planes give (1 << 6) - 1 = 0x3F.
        if (ClipPolyhedronByPlanes(box, view.planesA.planes, view.planesA.count, (1u << view.planesA.count) - 1))
            expected = UsedPointsOf(box);
        D3D9::Plane boxPlanes[6];
        BoxPlanes(local, world, boxPlanes);
        ShadowPolyhedron frustum;
        frustum.SetBox(frustumCorners);
        // The view's points come after those of the box, the order in which the map has to append
        // them. If either shape is clipped away entirely, its share is empty.
        if (ClipPolyhedronByPlanes(frustum, boxPlanes, 6, 0x3F))
            for (const Vec3& p : UsedPointsOf(frustum)) expected.push_back(p);
        ASSERT_EQ(map.GetPointCount(), expected.size());
        // A tolerance of zero: the map must reach the very same floats, not merely close ones.
        for (size_t i = 0; i < expected.size(); ++i) ExpectVecNear(map.GetPoints()[i], expected[i], 0.0f);
    }
}

// All three points are accepted into the list, so it is the fit that turns them down. HasShadow
// must then report the failure too.
TEST_F(ShadowViewTest, AViewWithThreePointsHasNoShadow) {
    Shadowmap map(rd.get());
    map.BeginView(view, 768.0f);
    const Vec3 three[3] = {{0, 10, 0}, {5, 20, 0}, {-5, 20, 0}};
    ASSERT_TRUE(map.AddPoints(three, 3));
    EXPECT_FALSE(map.FitView(view));
    EXPECT_FALSE(map.HasShadow());
}

TEST_F(ShadowViewTest, ACameraWithoutPositionHasNoShadow) {
    Shadowmap map(rd.get());
    view.view.placement.ClearPosition();
    map.BeginView(view, 768.0f);
    // Four points, one more than in the test above, so the missing position is what stops the fit
    // and not their number. AddPoints itself does not ask for a camera.
    const Vec3 four[4] = {{0, 10, 0}, {5, 20, 0}, {-5, 20, 0}, {0, 30, 2}};
    ASSERT_TRUE(map.AddPoints(four, 4));
    EXPECT_FALSE(map.FitView(view));
}

TEST_F(ShadowViewTest, AFitCoversEveryPointAndBoundsTheCasters) {
    // It is not passed to the map. While it exists it answers ground queries and notes each one in
    // asked.
    FakeGameWorld ground;  // the ground under the camera, in game units
    ground.groundHeight = 250;
    Shadowmap map(rd.get());
    view.view.placement.SetPosition(3.337f, 7.5f, 10);
    map.BeginView(view, 768.0f);
    std::vector<std::unique_ptr<BoxObj>> objects;
    for (int i = 0; i < 20; ++i) {
        // Four rows of five boxes: x runs from -16 to 16 in steps of 8, y from 20 to 56 in steps
        // of 12.
        objects.push_back(std::make_unique<BoxObj>(Vec3{float(i % 5) * 8 - 16, 20 + float(i / 5) * 12, 0}, 2, 6));
        map.AddObject(objects.back().get());
    }
    const uint32_t collected = map.GetPointCount();
    ASSERT_GE(collected, 4u);
    // Taken before the fit, so that the checks below use what was collected, whatever the fit does
    // with its own list.
    std::vector<Vec3> points(map.GetPoints(), map.GetPoints() + collected);
    ASSERT_TRUE(map.FitView(view));
    EXPECT_TRUE(map.HasShadow());
    EXPECT_LE(map.GetVisiblePoints(), collected);
    ASSERT_EQ(ground.asked.size(), 1u);
    // Game units are hundredths here and the fraction is cut off: 3.337 becomes 333, where
    // rounding would give 334, and 7.5 becomes 750. One fit asks exactly once.
    EXPECT_EQ(ground.asked[0], (std::pair<int32_t, int32_t>{333, 750}));
    // Every point is inside the caster planes and lands inside the square of the map.
    const PlaneSet& casters = map.GetCasterPlanes();
    ASSERT_EQ(casters.count, 18u);
    for (const Vec3& p : points) {
        for (uint32_t i = 0; i < casters.count; ++i) {
            const D3D9::Plane& q = casters.planes[i];
            EXPECT_GE(q.a * p.x + q.b * p.y + q.c * p.z + q.d, -2e-3f) << i;
        }
        const D3D9::Vec4 s = D3D9::Vec3Transform(p, map.GetShadowMatrix());
        // Without this check a point behind the projection, with negative w, could still divide
        // into the range -1..1 and pass.
        ASSERT_GT(s.w, 0.0f);
        EXPECT_LE(std::fabs(s.x / s.w), 1.001f);
        EXPECT_LE(std::fabs(s.y / s.w), 1.001f);
    }
    // The matrices and the projection kind went into the view's parameters.
    ExpectMatrixNear(view.params->GetMatrix(ShaderMatrix::LightProjection), map.GetShadowMatrix());
    ExpectMatrixNear(view.params->GetMatrix(ShaderMatrix::LightView), map.GetLightView());
    EXPECT_EQ(view.params->GetShadowProjectionKind(), map.GetProjectionKind());
}

// The sign tells whether the shadow matrix mirrors the picture, which turns round the winding of
// the triangles, so the projection kind and the culling named in the statistics must agree with
// it.
TEST_F(ShadowViewTest, TheProjectionKindFollowsTheSignOfTheUpperLeftDeterminant) {
    Shadowmap map(rd.get());
    ShaderParams params;
    map.LoadMatrices(params);  // identity: positive
    EXPECT_EQ(params.GetShadowProjectionKind(), ShadowProjection::Perspective);
    map.BeginView(view, 768.0f);
    BoxObj object({0, 60, 0}, 6, 8), other({-10, 40, 0}, 6, 8);
    map.AddObject(&object);
    map.AddObject(&other);
    ASSERT_TRUE(map.FitView(view));
    map.LoadMatrices(params);
    // Which sign the fit produces is not fixed here. The expected value is taken from the finished
    // matrix, with the same limit of 0.00001 below which the kind is Degenerate.
    const float det = UpperLeftDeterminant(map.GetShadowMatrix());
    EXPECT_EQ(params.GetShadowProjectionKind(),
              det < 0.00001f ? ShadowProjection::Degenerate : ShadowProjection::Perspective);
    // WriteStats writes nothing while this variable is 0, so it has to be on before the call.
    IntVarScope on(Vars::zq_Shadowmap, 1);
    char line[128];
    EXPECT_GT(map.WriteStats(line, sizeof line, 1.0f, false), 0);
    EXPECT_EQ(std::string(line), std::string("SwMap: 0.00 int, cull: ") + (det < 0.00001f ? "CCW" : "CW") +
                                     ", VisPts: " + std::to_string(map.GetVisiblePoints()) + "\n");
}

TEST_F(ShadowViewTest, StatisticsAreSilentWithShadowsOffOrNoCamera) {
    Shadowmap map(rd.get());
    // The buffer starts with a letter, so the later comparison with an empty string proves that
    // WriteStats ended the text itself and did not simply return 0.
    char line[64] = "x";
    IntVarScope off(Vars::zq_Shadowmap, 0);
    map.BeginView(view, 768.0f);
    EXPECT_EQ(map.WriteStats(line, sizeof line, 0.0f, false), 0);
    EXPECT_STREQ(line, "");
    IntVarScope on(Vars::zq_Shadowmap, 1);
    view.view.placement.ClearPosition();
    map.BeginView(view, 768.0f);
    EXPECT_EQ(map.WriteStats(line, sizeof line, 0.0f, false), 0);
}

// The terrain's visible patches give their boxes inside the view.
class PatchTerrain final : public ITerrainQueries, public ITerrainFrameSteps {
public:
    // Enters the object as the current terrain, and the destructor takes it out again. The map
    // finds it that way, so it has to exist before BeginView or RenderPass runs.
    PatchTerrain() { FillTerrainSlots(this); }
    ~PatchTerrain() override { EmptyTerrainSlots(this); }
    // The opaque patch pointer is the address of a TerrainPatchInfo from the test, so describing a
    // patch is a plain copy. Any other pointer in visiblePatches would be read as the wrong type.
    bool DescribePatch(const void* patch, TerrainPatchInfo& out) const override {
        out = *static_cast<const TerrainPatchInfo*>(patch);
        return true;
    }
    void RenderShadow(SceneView&) override { ++shadowDraws; }
    int shadowDraws = 0;
};

TEST_F(ShadowViewTest, VisiblePatchesInReachGiveTheirBoxInsideTheView) {
    PatchTerrain terrain;
    Shadowmap map(rd.get());
    // The hidden patch differs from the near one only in its fourth value, 0 instead of 1. The far
    // one has a distance of 1000, well beyond the reach of about 184 for this camera.
    TerrainPatchInfo near{-1, 0, 1, 1, 0x3F, 40, 0, 4};
    TerrainPatchInfo hidden{-1, 0, 1, 0, 0x3F, 40, 0, 4};
    TerrainPatchInfo far{-1, 20, 1, 1, 0x3F, 1000, 0, 4};
    view.visiblePatches = {&hidden, &far};
    // Patches are collected by BeginView itself, without a call to AddObject, so the list has to
    // be filled before it.
    map.BeginView(view, 768.0f);
    EXPECT_EQ(map.GetPointCount(), 0u);
    view.visiblePatches = {&near};
    map.BeginView(view, 768.0f);
    ASSERT_GT(map.GetPointCount(), 0u);
    for (uint32_t i = 0; i < map.GetPointCount(); ++i) {
        const Vec3& p = map.GetPoints()[i];
        // Patch (-1, 0) covers x from -32 to 0 and y from 0 to 32, up to the height of 4. The
        // extra 0.02 allows for the clipping margin and rounding.
        EXPECT_GE(p.x, -32.02f);
        EXPECT_LE(p.x, 0.02f);
        EXPECT_GE(p.y, -0.02f);
        EXPECT_LE(p.y, 32.02f);
        EXPECT_LE(p.z, 4.02f);
    }
}

class EventLog final : public IRenderHook {
public:
    // Keeps the events in the order they arrive, so that the test can compare the whole sequence,
    // including that nothing else came in between.
    void OnRenderEvent(int32_t event) override { events.push_back(event); }
    std::vector<int32_t> events;
};

// No view is begun or fitted here, so the pass has to clear, draw and bind by itself. The terrain
// draws only if zq_Shadow_NoTerrain is 0 and zq_ShadowFromTerrain is not, and the three cases
// cover one way to draw and two ways not to.
TEST_F(ShadowViewTest, ThePassClearsPerModeDrawsBetweenItsEventsAndBindsTheMap) {
    PatchTerrain terrain;
    struct Case {
        const char* what;
        std::vector<D3D9::AdapterProfile::FormatRow> offered;
        int32_t noTerrain, fromTerrain;
        int terrainDraws;
        bool colourTexture;  // mode 1 samples the colour, the others the depth texture
    };
    const Case cases[] = {
        {"depth texture, terrain drawn", {{Format::D16, U::DepthTexture}}, 0, 1, 1, false},
        {"float colour, terrain off", {{Format::R32F, U::Texture | U::RenderTarget}}, 1, 1, 0, true},
        {"fetchable depth, terrain not asked", {{Format::DF24, U::DepthTexture}}, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenWith(ShadowProfile(c.offered));
        IntVarScope noTerrain(Vars::zq_Shadow_NoTerrain, c.noTerrain);
        IntVarScope fromTerrain(Vars::zq_ShadowFromTerrain, c.fromTerrain);
        IntVarScope translucent(Vars::zq_ShadowFromTransparent, 1);
        terrain.shadowDraws = 0;
        Shadowmap map(rd.get());
        ASSERT_GE(map.GetTarget(), 1);
        // An unusual colour, so that a pass which sets its own for the clear and does not put this
        // one back is noticed below.
        rd->SetClearColour(0x123456);
        EventLog hook;
        const uint64_t clears = control->Counters().clears;
        // The clear counter was read before this call, so the single clear expected further down
        // also proves that the disabled pass made none.
        map.RenderPass(view, false);  // shadows off: nothing
        EXPECT_TRUE(hook.events.empty());
        map.RenderPass(view, true);
        EXPECT_EQ(hook.events, (std::vector<int32_t>{RenderEvent::ShadowBegin, RenderEvent::ShadowEnd}));
        EXPECT_EQ(control->Counters().clears, clears + 1);
        EXPECT_EQ(rd->GetClearColour(), 0x123456u);
        EXPECT_EQ(terrain.shadowDraws, c.terrainDraws);
        // The pass must give back the main target, or whatever is drawn next would go into the
        // shadow map.
        EXPECT_EQ(rd->GetCurrentRenderTarget(), rd->GetMainRenderTarget());
        // In the float mode the depth is a plain surface that cannot be sampled, so the shaders
        // read the colour texture. The other two modes read the depth texture.
        D3D9::ITexture* expected = c.colourTexture ? rd->GetRenderTargetTexture(map.GetTarget())
                                                   : rd->GetRenderTargetDepthTexture(map.GetTarget());
        // Checked by itself, since two null pointers would satisfy the comparison that follows.
        EXPECT_NE(expected, nullptr);
        EXPECT_EQ(view.params->GetShadowmap(), expected);
        EXPECT_FLOAT_EQ(view.params->GetFloat(ShaderFloat::ShadowmapInvRes), 1.0f / 256.0f);
        EXPECT_EQ(view.params->GetShadowmapResolution(), 256);
    }
}

}  // namespace
