// The renderer's script module on the main script state: its registration order, the device facts
// over a recording device (antialiasing modes, statistics, the resource-failure flag), the debug
// graph table, the debug lists and the spline functions with their argument forms and refusals.
#include "VYK/ScriptAPI/luaZQEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/D3D9/d3dRecording.h"
#include "ScriptAPI/PointScriptSupport.h"
#include "VYK/ScriptAPI/luaRenderer.h"
#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Debug/reDebugGraphs.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reRenderDevice.h"

namespace VYK {
namespace {

// Gives each test the renderer functions on a fresh script state. The device is left out until a
// test calls OpenDevice, so that behaviour without one can be checked too. Debug graphs and debug
// shapes are global and are therefore emptied both before and after a test.
class RendererModule : public ScriptTest::PointScript {
protected:
    void SetUp() override {
        PointScript::SetUp();
        RegisterRendererFunctions(L);
        // Drops whatever registration left on the stack, so the test starts from an empty one.
        lua_settop(L, 0);
        ZQ::DeleteAllDebugGraphs();
        ZQ::ClearDebugVectors();
    }
    // The device goes before the adapter source it was opened through is removed. The device
    // information is then forgotten, so that the next test does not see the facts of this adapter.
    void TearDown() override {
        ZQ::DeleteAllDebugGraphs();
        ZQ::ClearDebugVectors();
        device.reset();
        ZQ::SetAdapterSource(nullptr);
        ZQ::ForgetDeviceInfo();
        PointScript::TearDown();
    }
    void OpenDevice() {
        // The source builds a recording adapter from the "sm3" profile whenever it is asked. It
        // checks with EXPECT because the fatal ASSERT forms cannot be used in a function that
        // returns a value.
        ZQ::SetAdapterSource([] {
            D3D9::AdapterProfile profile;
            EXPECT_TRUE(D3D9::RecordingProfile("sm3", profile));
            return D3D9::CreateRecordingAdapter(profile);
        });
        device = std::make_unique<ZQ::RenderDevice>();
        ZQ::DeviceSetup setup;
        setup.width = 4;
        setup.height = 2;
        ASSERT_TRUE(device->Init(setup));
    }
    // Returns a snapshot of the named graph. Later script calls do not change it, so a test has to
    // fetch it again after each step.
    ZQ::DebugGraph Graph(const char* name) {
        ZQ::DebugGraph graph;
        EXPECT_TRUE(ZQ::GetDebugGraph(QAR::StrID(name), graph)) << name;
        return graph;
    }

    // Null until OpenDevice has run.
    std::unique_ptr<ZQ::RenderDevice> device;
};

// Pins the count and three positions of the name list, where 34 is the last valid index and 35
// gives null. Each listed name must then be a function in the script state, as must the members of
// DSG and the object methods.
TEST_F(RendererModule, TheGlobalsComeInTheirOrderThenDSGAndTheMethods) {
    ASSERT_EQ(RendererGlobalCount(), 35);
    EXPECT_STREQ(RendererGlobalName(0), "BeginUpsampledScreenshot");
    EXPECT_STREQ(RendererGlobalName(14), "UpdateRoadSystem");
    EXPECT_STREQ(RendererGlobalName(34), "Road_FindPath");
    EXPECT_EQ(RendererGlobalName(35), nullptr);
    for (int i = 0; i < RendererGlobalCount(); ++i) {
        const std::string name = RendererGlobalName(i);
        EXPECT_EQ(Outcome("type(" + name + ")"), "function") << name;
    }
    for (const char* name : {"Create", "Delete", "PushValue", "SetValueRange", "SetWindow", "SetColors"})
        EXPECT_EQ(Outcome(std::string("type(DSG.") + name + ")"), "function") << name;
    for (const char* name : {"Road_MarkForUpdate", "Road_GetRoadNeighbours", "IsObjInsideCylinder", "IsErrorState"})
        EXPECT_EQ(Outcome(std::string("type(g_CObjectFuncs.") + name + ")"), "function") << name;
}

// Before the device exists the values are the renderer's initial ones; after, the device's.
TEST_F(RendererModule, DeviceFactsBeforeAndAfterTheDevice) {
    // Without a device, four modes are counted but only mode 0 is supported. Indices outside 0 to
    // 3, here -1 and 4, give false and no error.
    const Case before[] = {
        {"GetNumAntialiasingModes()", "4"},
        {"IsAntialiasingModeSupported(0)", "true"},
        {"IsAntialiasingModeSupported(1)", "false"},
        {"IsAntialiasingModeSupported(4)", "false"},
        {"IsAntialiasingModeSupported(-1)", "false"},
        {"GetRenderStatistics()", "0 0 0"},
        {"DoResourceFailed()", "false"},
        {"GetGpuDescription()", ""},
        {"DepthTextureType()", "0"},
        {"DepthTexturePermitsAA()", "false"},
        {"GetGpuDriverVersion()", "0"},
        {"DumpDXLeaks()", ""},
    };
    ExpectResults(before);
    OpenDevice();
    ASSERT_TRUE(ZQ::GetDeviceInfo());
    // The expected values are taken from the renderer itself, so the checks do not depend on what
    // the profile contains.
    EXPECT_EQ(Outcome("GetGpuDescription()"), ZQ::GetAdapterDescription());
    EXPECT_NE(Outcome("GetGpuDescription()"), "");
    EXPECT_EQ(Outcome("DepthTextureType()"), std::to_string(ZQ::GetDepthTextureSupport()));
    // Antialiasing with a depth texture is permitted for support value 2 alone.
    EXPECT_EQ(Outcome("DepthTexturePermitsAA()"), ZQ::GetDepthTextureSupport() == 2 ? "true" : "false");
    for (int mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(Outcome("IsAntialiasingModeSupported(" + std::to_string(mode) + ")"),
                  device->IsAntialiasingSupported(uint32_t(mode)) ? "true" : "false");
    }
    const Case after[] = {
        {"IsAntialiasingModeSupported(4)", "false"},
        {"IsAntialiasingModeSupported(-1)", "false"},
        {"GetRenderStatistics()", "0 0 0"},  // no frame counted yet
    };
    ExpectResults(after);
}

// The flag is raised on the device and read by the script. Reading leaves it set; it takes the
// clearing call to bring it back to false, for the device and the script alike.
TEST_F(RendererModule, TheResourceFailureFlagIsSetReadAndCleared) {
    OpenDevice();
    EXPECT_EQ(Outcome("DoResourceFailed()"), "false");
    device->SetResourceFailure();
    EXPECT_EQ(Outcome("DoResourceFailed()"), "true");
    EXPECT_EQ(Outcome("ClearResourceFailureStatus()"), "");
    EXPECT_FALSE(device->HasResourceFailure());
    EXPECT_EQ(Outcome("DoResourceFailed()"), "false");
    // A refused call gives no result at all, which a script can tell from the false of a clear
    // flag.
    EXPECT_EQ(Outcome("DoResourceFailed(1)"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 0 expected, got 1"), std::string::npos);
}

TEST_F(RendererModule, DebugGraphsFollowTheScriptsAndIgnoreUnknownNames) {
    // Each of these calls names a graph that was never created. They must pass silently and must
    // not create it as a side effect.
    Run("DSG.SetValueRange('nothing', 1, 2) DSG.SetColors('nothing', 1, 2, 3) DSG.PushValue('nothing', 5) "
        "DSG.Delete('nothing')");
    EXPECT_EQ(Reported(), "");
    ZQ::DebugGraph graph;
    EXPECT_FALSE(ZQ::GetDebugGraph(QAR::StrID("nothing"), graph)) << "setting a range makes no graph";

    // The box gives the corners, not the size: 13 - 10 = 3 columns make 3 samples, and 120 - 20 =
    // 100 is the height. The colour -1 is stored as the unsigned value with all bits set.
    Run("DSG.Create('g') DSG.SetWindow('g', box(10, 20, 13, 120)) DSG.SetValueRange('g', -5, 50) "
        "DSG.SetColors('g', 1, 2, -1)");
    graph = Graph("g");
    EXPECT_EQ(graph.x, 10);
    EXPECT_EQ(graph.y, 20);
    EXPECT_EQ(graph.sampleCount, 3);
    EXPECT_EQ(graph.height, 100);
    EXPECT_EQ(graph.minimum, -5.0f);
    EXPECT_EQ(graph.maximum, 50.0f);
    EXPECT_EQ(graph.colours[0], 1u);
    EXPECT_EQ(graph.colours[1], 2u);
    EXPECT_EQ(graph.colours[2], 0xFFFFFFFFu);
    // Four values into three samples: the fourth overwrites the first.
    Run("for v = 1, 4 do DSG.PushValue('g', v) end");
    graph = Graph("g");
    EXPECT_EQ(graph.samples, (std::vector<float>{4.0f, 2.0f, 3.0f}));
    // The values 1, 2 and 3 fill positions 0 to 2 and 4 goes to position 0, so the next write
    // falls on position 1.
    EXPECT_EQ(graph.writePos, 1);
    Run("DSG.Delete('g')");
    EXPECT_FALSE(ZQ::GetDebugGraph(QAR::StrID("g"), graph));
    EXPECT_EQ(Reported(), "");
}

TEST_F(RendererModule, AGraphWindowIsNeverNegativeNorWiderThanAScreen) {
    // The second corner lies before the first: 40 - 100 and 30 - 100 are both negative, and each
    // extent becomes 0.
    Run("DSG.Create('inverted') DSG.SetWindow('inverted', box(100, 100, 40, 30))");
    ZQ::DebugGraph graph = Graph("inverted");
    EXPECT_EQ(graph.sampleCount, 0);
    EXPECT_EQ(graph.height, 0);
    EXPECT_TRUE(graph.samples.empty());
    // A box spanning the whole 32-bit range: the extent does not wrap, the samples are capped.
    Run("DSG.Create('huge') DSG.SetWindow('huge', box(-2147483647, -2147483647, 2147483647, 2147483647))");
    graph = Graph("huge");
    EXPECT_EQ(graph.sampleCount, kMaxDebugGraphSamples);
    EXPECT_EQ(graph.samples.size(), size_t(kMaxDebugGraphSamples));
    EXPECT_EQ(graph.height, 2147483647);
    EXPECT_EQ(Reported(), "");
}

// Covers a missing argument, wrong types and a short call. The graph "g" must not exist
// afterwards, since none of the refused calls may create it.
TEST_F(RendererModule, DebugGraphArgumentErrorsAreReportedAndChangeNothing) {
    const ErrorCase cases[] = {
        {"DSG.Create()", "", "Invalid number of arguments - 1 expected, got 0"},
        {"DSG.Create(5)", "", "arg 1 - 'string (strid)' expected"},
        {"DSG.PushValue('g', 'x')", "", "arg 2 - 'number' expected, got 'string'"},
        {"DSG.SetWindow('g', point(1, 2))", "", "arg 2 - 'box' expected"},
        {"DSG.SetColors('g', 1, 2)", "", "Invalid number of arguments - 4 expected, got 3"},
    };
    ExpectErrors(cases);
    ZQ::DebugGraph graph;
    EXPECT_FALSE(ZQ::GetDebugGraph(QAR::StrID("g"), graph));
}

TEST_F(RendererModule, TheDebugListsTakeTheScriptsShapesUntilCleared) {
    ZQ::GetDebugDrawHooks().terrainHeight = [](int32_t x, int32_t) { return x / 10; };
    Run("DbgAddVector(point(500, 600), point(10, 0, 5), -1) "
        "DbgAddSplineVector({point(0, 0, 0), point(1, 0, 0), point(2, 0, 0), point(3, 0, 0)}, 7) "
        "DbgAddTerrainRect(box(0, 0, 100, 200), 9)");
    EXPECT_EQ(Reported(), "");
    const auto vectors = ZQ::GetDbgVectorsRenderable().Snapshot();
    ASSERT_EQ(vectors.size(), 1u);
    EXPECT_EQ(vectors[0].start, (QAR::Point{500, 600, 50})) << "a point without height stands on the terrain";
    // The offset was given with a height of its own, 5, and keeps it.
    EXPECT_EQ(vectors[0].offset, (QAR::Point{10, 0, 5}));
    EXPECT_EQ(vectors[0].colour, 0xFFFFFFFFu);
    const auto splines = ZQ::GetDbgSplineVectorsRenderable().Snapshot();
    ASSERT_EQ(splines.size(), 1u);
    EXPECT_EQ(splines[0].control.p[3], (QAR::Point{3, 0, 0}));
    EXPECT_EQ(splines[0].colour, 7u);
    const auto rects = ZQ::GetDbgTerrainRectRenderable().Snapshot();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].x2, 100);
    EXPECT_EQ(rects[0].y2, 200);
    const ErrorCase refused[] = {
        {"DbgAddSplineVector({point(0, 0), point(1, 0), point(2, 0)}, 1)", "", "spline.size() == 4"},
        {"DbgAddVector(point(0, 0), 5, 1)", "", "arg 2 - 'point' expected"},
        {"DbgAddTerrainRect(box(0, 0, 1, 1))", "", "Invalid number of arguments - 2 expected, got 1"},
    };
    ExpectErrors(refused);
    // The spline of three points was refused before anything was stored, so only the earlier one
    // is in the list.
    EXPECT_EQ(ZQ::GetDbgSplineVectorsRenderable().Snapshot().size(), 1u);
    // One call empties all three lists: vectors, splines and terrain rectangles.
    Run("DbgClearVectors()");
    EXPECT_TRUE(ZQ::GetDbgVectorsRenderable().Snapshot().empty());
    EXPECT_TRUE(ZQ::GetDbgSplineVectorsRenderable().Snapshot().empty());
    EXPECT_TRUE(ZQ::GetDbgTerrainRectRenderable().Snapshot().empty());
    ZQ::GetDebugDrawHooks().terrainHeight = nullptr;
}

// A straight spline along x: 0 to 3000 with evenly spaced controls, S(t) = 3000 t / 4096.
constexpr char kLine[] = "S = {point(0, 0, 0), point(1000, 0, 0), point(2000, 0, 0), point(3000, 0, 0)} "
                         "P1, P2, P3, P4 = S[1], S[2], S[3], S[4] Q = point(1500, 400, 0)";

// With S(t) = 3000 t / 4096, the coefficient 1024 gives x = 750 and 4096 gives x = 3000. Equal
// limits leave the search a single coefficient, so the answer is exact however far Q lies from it.
// The box ends at 3001 because its upper edge is one past the last point, and four equal points
// have length 0.
TEST_F(RendererModule, SplineValuesInTheirArrayAndPointForms) {
    Run(kLine);
    const Case cases[] = {
        {"BS3_GetSplineLength(S)", "3000"},
        {"BS3_GetSplineLength(P1, P2, P3, P4)", "3000"},
        {"BS3_GetSplineLength({point(7, 7), point(7, 7), point(7, 7), point(7, 7)})", "0"},
        {"local b = BS3_BBox(S) return b:minx(), b:maxx(), b:miny()", "0 3001 0"},
        {"BS3_GetSplineClosestPoint(S, Q, 1024, 1024)", "(750, 0, 0) 1024"},
        {"BS3_GetSplineClosestPoint(P1, P2, P3, P4, Q, 4096, 4096)", "(3000, 0, 0) 4096"},
        {"BS3_GetSplineCoefForLength(S, 0)", "0"},
        {"BS3_GetSplineCurvature(S, 500)", "0 0"},
        {"local d, a, b = BS3_GetSplineDirection(S, 2048) return d:x() > 0, a:x() < b:x(), d:y()", "true true 0"},
        {"local d = BS3_GetSplineDirection(P1, P2, P3, P4, 2048) return d:x() > 0", "true"},
    };
    ExpectResults(cases);
    // The coefficient for half the length is compared between two calls instead of with a fixed
    // number. An omitted third argument must act like true.
    const std::string half = Outcome("BS3_GetSplineCoefForLength(S, 1500)");
    EXPECT_EQ(Outcome("BS3_GetSplineCoefForLength(S, 1500, true)"), half);
    // This only shows that false is accepted as a boolean; the coefficient itself is not checked.
    EXPECT_NE(Outcome("BS3_GetSplineCoefForLength(S, 1500, false)"), "boolean expected");
}

// Every form of BS3_GetSplineClosestPoint finds the same point for the same question; counts of no
// form give back their last argument.
TEST_F(RendererModule, ClosestPointFormsByArgumentCount) {
    Run(kLine);
    // The first answer serves as the reference for the other forms, so they must agree in the
    // point and the coefficient. Only x = 1500, straight below Q, is checked by value.
    const std::string whole = Outcome("BS3_GetSplineClosestPoint(S, Q)");
    EXPECT_EQ(whole.substr(0, 6), "(1500,");
    // The array form takes 2, 4 or 5 arguments and the point form 5, 7 or 8. Five arguments occur
    // in both, so the count alone cannot choose the form; the first argument has to tell an array
    // from a point.
    const char* const same[] = {
        "BS3_GetSplineClosestPoint(S, Q, 0, 4096)",
        "BS3_GetSplineClosestPoint(P1, P2, P3, P4, Q)",
        "BS3_GetSplineClosestPoint(S, Q, 0, 4096, 5)",
        "BS3_GetSplineClosestPoint(P1, P2, P3, P4, Q, 0, 4096)",
        "BS3_GetSplineClosestPoint(P1, P2, P3, P4, Q, 0, 4096, 5)",
    };
    for (const char* call : same) EXPECT_EQ(Outcome(call), whole) << call;
    // Counts of 1, 3, 6 and 9 match no form. The call then hands back its last argument without a
    // report, and nothing when there is none.
    const Case last[] = {
        {"BS3_GetSplineClosestPoint('one')", "one"},
        {"BS3_GetSplineClosestPoint(S, Q, 'three')", "three"},
        {"BS3_GetSplineClosestPoint(P1, P2, P3, P4, Q, 'six')", "six"},
        {"BS3_GetSplineClosestPoint(P1, P2, P3, P4, Q, 0, 4096, 5, 'nine')", "nine"},
        {"BS3_GetSplineClosestPoint()", ""},
    };
    ExpectResults(last);
    EXPECT_EQ(Reported(), "");
}

TEST_F(RendererModule, SplineRefusalsGiveTheirResults) {
    Run(kLine);
    // A table one point short, to reach the check for exactly four control points.
    Run("T = {point(0, 0), point(1, 0), point(2, 0)}");
    // The result depends on the kind of refusal. A table of the wrong length, or a third argument
    // that is no boolean, gives a text saying what was expected. Wrong types or counts give 0,
    // except for the closest-point function, which then gives nothing.
    const ErrorCase cases[] = {
        {"BS3_BBox(T)", "table with 4 points expected", "spline.size() == 4"},
        {"BS3_GetSplineLength(T)", "table with 4 points expected", "spline.size() == 4"},
        {"BS3_GetSplineClosestPoint(T, Q)", "table with 4 points expected", "spline.size() == 4"},
        {"BS3_GetSplineCoefForLength(S, 10, 1)", "boolean expected", "lua_isboolean(L, 3)"},
        {"BS3_GetSplineCoefForLength(S, 'x')", "0", "arg 2 - 'number' expected"},
        {"BS3_GetSplineLength(1)", "0", "arg 1 - 'vector<QAR::Point>' expected"},
        {"BS3_GetSplineDirection(S)", "0", "Invalid number of arguments - 2 expected, got 1"},
        {"BS3_GetSplineCurvature(S, 1, 2)", "0", "Invalid number of arguments - 2 expected, got 3"},
        {"BS3_GetSplineClosestPoint(S, 5)", "", "arg 2 - 'point' expected"},
        {"BS3_GetSplineClosestPoint(P1, P2, P3, P4, 5)", "", "expected"},
    };
    ExpectErrors(cases);
}

}  // namespace
}  // namespace VYK
