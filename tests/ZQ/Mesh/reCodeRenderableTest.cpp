// Script-placed shapes over a fake world and fake font faces on the recording device: which shape
// a class gets, the updates from the script fields, and what each shape draws.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZQ/Device/ImmediateFixture.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reCodeRenderable.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reGameObjects.h"

namespace {

using namespace ZQ;
using QAR::Point;
using ZQTest::WordAsFloat;

// Each test's SetUp writes this effect source under kCodeRenderableShaderFile before it calls
// InitCodeRenderables. The pass is empty because the tests look only at the recorded draws and
// vertices.
constexpr const char kTestBillboardEffect[] =
    "float4 position;\nfloat4 color;\ntexture image;\ntechnique T { pass P { } }\n";

// One script object: its classes, facts and fields.
struct FakeObject {
    std::set<std::string> classes;
    CodeRenderableFacts facts;
    std::map<std::string, int32_t> numbers;
    std::map<std::string, bool> bools;
    std::map<std::string, std::string> strings;
    std::vector<Point> points;
    std::vector<int32_t> colours;
    // Both coordinates start at the lowest int32 value. A test that needs a real offset, such as
    // the progress bar's, stores its own point before Update.
    Point offset{int32_t(0x80000000u), int32_t(0x80000000u), QAR::NoZ};
    // Counts the GetLuaFieldPointList calls, so a test can tell a second read from a kept copy of
    // the points.
    int pointReads = 0;

    // An invisible owner leaves its shape inactive, so objects start visible and only the
    // visibility test has to change that.
    FakeObject() { facts.visible = true; }
    // The address of the fake itself serves as the game object. No real VYK::GameObject lies
    // behind it, so the pointer may only be compared or turned back by Of. The fake must stay at
    // its address for as long as a shape is updated through it.
    VYK::GameObject* Handle() { return reinterpret_cast<VYK::GameObject*>(this); }
};

FakeObject& Of(VYK::GameObject* object) { return *reinterpret_cast<FakeObject*>(object); }

// Every query about an object turns the handle back with Of and answers from that FakeObject, so a
// test drives a shape just by changing the object's fields between updates. One instance serves
// both the script fields and the ground heights.
class FakeCRWorld final : public ICodeRenderableWorld, public IGroundHeights {
public:
    bool IsOfClass(VYK::GameObject* object, const char* name) override { return Of(object).classes.count(name) != 0; }
    bool DescribeCodeRenderable(VYK::GameObject* object, CodeRenderableFacts& out) override {
        out = Of(object).facts;
        return true;
    }
    bool GetLuaFieldBool(VYK::GameObject* object, const char* name) override {
        // Looked up with find, so that asking for a field the script never set reads false and
        // does not add it to the map.
        auto it = Of(object).bools.find(name);
        return it != Of(object).bools.end() && it->second;
    }
    int32_t GetLuaFieldNumber(VYK::GameObject* object, const char* name) override {
        auto it = Of(object).numbers.find(name);
        return it == Of(object).numbers.end() ? kNoScriptNumber : it->second;
    }
    bool GetLuaFieldString(VYK::GameObject* object, const char* name, std::string& out) override {
        auto it = Of(object).strings.find(name);
        // An absent string also empties out, so text from an earlier call cannot pass for this
        // object's field.
        out = it == Of(object).strings.end() ? std::string() : it->second;
        return it != Of(object).strings.end();
    }
    Point GetLuaFieldPoint(VYK::GameObject* object) override { return Of(object).offset; }
    void GetLuaFieldPointList(VYK::GameObject* object, const char* name, std::vector<Point>& out) override {
        EXPECT_STREQ(name, "__points");
        // Counted before the copy, so a read of an empty list is counted too.
        ++Of(object).pointReads;
        out = Of(object).points;
    }
    void GetLuaFieldNumberList(VYK::GameObject* object, std::vector<int32_t>& out) override { out = Of(object).colours; }
    // This is how a shape acknowledges an update request: the "__points_update" or
    // "__colors_update" flag goes back to false, and the next Update finds nothing new to read.
    void SetLuaFieldFalse(VYK::GameObject* object, const char* name) override { Of(object).bools[name] = false; }
    bool GetMapSize(int32_t& width, int32_t& height) override {
        // These sizes are the clamping bounds the point test relies on: x ends at 1000 and y at
        // 2000. They differ so that swapped axes would show.
        width = 1000;
        height = 2000;
        return true;
    }
    // Ground that rises with x and y: (x + y) / 10.
    bool SampleHeightGrid(int32_t x, int32_t y, int32_t& height) override {
        // Integer division, so heights are whole game units: (0, 450) stands on 45 and (450, 450)
        // on 90.
        height = (x + y) / 10;
        return true;
    }
};

// Faces of 6 pixels per character and 10 per line; description "none" makes no face.
class FakeFonts final : public ICodeRenderableFonts {
public:
    // The one valid face is 3 and a failure is 0. MeasureText expects that same 3, which shows
    // that the label passes on the face it was given.
    int32_t CreateFontFace(const char* description) override { return std::string(description) == "none" ? 0 : 3; }
    void MeasureText(int32_t font, QAR::Box& box, const char* text) override {
        EXPECT_EQ(font, 3);
        measured.push_back(text);
        // The box starts at the origin, so its right and bottom are the size: "abcd" measures 24
        // by 10.
        box = QAR::Box{{0, 0, QAR::NoZ}, {int32_t(6 * std::string(text).size()), 10, QAR::NoZ}};
    }
    void RenderGlyphs(int32_t /*font*/, const char* text, uint32_t* buffer, int32_t /*pitch*/, int32_t /*height*/) override {
        rendered.push_back(text);
        // Only the first pixel is written, so pitch and height can be ignored without running past
        // the buffer. The buffer must hold at least one pixel.
        buffer[0] = 0xFFFFFFFFu;
    }
    std::vector<std::string> measured, rendered;
};

// Installs the fake world and fonts around each test and owns the shapes the test makes. The
// slots, the fonts and the text distance are global, so TearDown has to undo each of them or the
// next test would inherit them.
class CodeRenderableTest : public ZQTest::ImmediateTest {
protected:
    void SetUp() override {
        ImmediateTest::SetUp();
        // The effect file, the world and the fonts are all in place before InitCodeRenderables
        // runs.
        root.dir.Write(kCodeRenderableShaderFile, kTestBillboardEffect);
        FillWorldSlots(&world);
        SetCodeRenderableFonts(&fonts);
        InitCodeRenderables();
        Vars::zq_CRTextDistance.Set(100);
    }
    void TearDown() override {
        // The shapes go first, while the code renderables, the fonts and the world they were made
        // with are still set up.
        shapes.clear();
        ShutdownCodeRenderables();
        SetCodeRenderableFonts(nullptr);
        EmptyWorldSlots(&world);
        // The text test sets this global variable to 0, so the value is put back for whatever runs
        // next.
        Vars::zq_CRTextDistance.Set(100);
        ImmediateTest::TearDown();
    }
    // A shape for an object of the classes, owned by the test.
    template <class T>
    T* Make(FakeObject& object, std::initializer_list<const char*> classes) {
        // The classes must be on the object before the factory call, because the factory picks the
        // shape by asking the world about them. The returned pointer is borrowed from shapes and
        // dies when its entry is erased. If T is the wrong type the result is null, but the shape
        // is still kept and later freed.
        for (const char* c : classes) object.classes.insert(c);
        ICodeRenderable* made = CreateCodeRenderableForObject(object.Handle());
        if (!made) return nullptr;
        shapes.emplace_back(made);
        return dynamic_cast<T*>(made);
    }
    // The last primitive's vertex i: word w.
    static float VertexWord(uint32_t i, uint32_t w) { return WordAsFloat(ImVertexData()[i * ImVertexWords() + w]); }

    FakeCRWorld world;
    FakeFonts fonts;
    SceneView view;
    std::vector<std::unique_ptr<ICodeRenderable>> shapes;
};

// The classes of an object lie in a std::set, so the order in which a case lists them is lost.
// When several match, the factory's own order decides: Text wins over Sphere, Orientation also
// wins over Sphere, and ProgressBar wins over both Text and Mesh.
TEST_F(CodeRenderableTest, ClassChoosesTheLastMatchingShape) {
    struct Case {
        std::vector<const char*> classes;
        const char* expected;  // typeid name fragment; null: no shape
    };
    const Case cases[] = {
        {{"Sphere"}, typeid(SphereCR).name()},
        {{"Sphere", "Text"}, typeid(TextCR).name()},
        {{"Circle"}, typeid(CircleCR).name()},
        {{"Mesh", "TerrainRect"}, typeid(TerrainRectCR).name()},
        {{"Mesh"}, typeid(MeshCR).name()},
        {{"Orientation", "Sphere"}, typeid(OrientationCR).name()},
        {{"AreaCylinder"}, typeid(AreaCylinderCR).name()},
        {{"ProgressBar", "Text", "Mesh"}, typeid(ProgressBarCR).name()},
        {{"House"}, nullptr},
    };
    for (const Case& c : cases) {
        FakeObject object;
        for (const char* name : c.classes) object.classes.insert(name);
        // Held here and not in shapes, so each shape is destroyed at the end of its round. The
        // count of 0 after the loop depends on that.
        std::unique_ptr<ICodeRenderable> made(CreateCodeRenderableForObject(object.Handle()));
        if (!c.expected) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr) << c.expected;
        // The class is polymorphic, so typeid of the dereferenced pointer names the type that was
        // really made, not the interface.
        EXPECT_STREQ(typeid(*made).name(), c.expected);
        EXPECT_EQ(made->GetOwner(), object.Handle());
    }
    EXPECT_EQ(GetCodeRenderableCount(), 0u);
}

TEST_F(CodeRenderableTest, ListKeepsLiveShapesInAnyOrder) {
    FakeObject a, b, c;
    Make<SphereCR>(a, {"Sphere"});
    Make<SphereCR>(b, {"Sphere"});
    Make<SphereCR>(c, {"Sphere"});
    EXPECT_EQ(GetCodeRenderableCount(), 3u);
    // Deletes the shape of a, the oldest entry. After that shapes[0] belongs to b and shapes[1] to
    // c, which is why radii of 3 and 5 metres are expected below.
    shapes.erase(shapes.begin());
    EXPECT_EQ(GetCodeRenderableCount(), 2u);
    // The remaining two still update.
    b.numbers["radius"] = 300;
    c.numbers["radius"] = 500;
    UpdateAllCodeRenderables();
    EXPECT_FLOAT_EQ(static_cast<SphereCR*>(shapes[0].get())->radius, 3.0f);
    EXPECT_FLOAT_EQ(static_cast<SphereCR*>(shapes[1].get())->radius, 5.0f);
}

// Visibility and freezing work differently. A hidden owner or parent makes the shape inactive, yet
// its fields are still read; a frozen owner stops the reading as well, so radius stays at 0.
TEST_F(CodeRenderableTest, UpdateNeedsAVisibleUnfrozenOwnerAndVisibleParent) {
    struct Case {
        bool visible, parentVisible;
        uint32_t flags;
        bool active, read;
    };
    const Case cases[] = {
        {true, true, 0, true, true},
        {false, true, 0, false, true},
        {true, false, 0, false, true},
        {true, true, kCodeRenderableFrozenFlag, false, false},
    };
    for (const Case& c : cases) {
        FakeObject object;
        object.facts.visible = c.visible;
        object.facts.parentVisible = c.parentVisible;
        object.facts.flags = c.flags;
        object.facts.visualPos = Point{100, 200, 300};
        object.numbers["radius"] = 250;
        object.numbers["color"] = int32_t(0xFF102030u);
        auto* sphere = Make<SphereCR>(object, {"Sphere"});
        ASSERT_NE(sphere, nullptr);
        // Updates this shape alone. Those of earlier rounds are still in the list until TearDown,
        // while the FakeObject each was made for has already gone out of scope, so
        // UpdateAllCodeRenderables must not be used here.
        sphere->Update();
        EXPECT_EQ(sphere->IsActive(), c.active);
        // An exact comparison works because 250 game units make 2.5 metres, which a float holds
        // exactly.
        EXPECT_EQ(sphere->radius, c.read ? 2.5f : 0.0f);
        if (c.read) {
            EXPECT_EQ(sphere->colour, 0xFF102030u);
            EXPECT_FLOAT_EQ(sphere->centre.x, 1.0f);
            EXPECT_FLOAT_EQ(sphere->centre.z, 3.0f);
        }
    }
}

TEST_F(CodeRenderableTest, PointsAreReadOnceAndClampedUnlessOutsider) {
    for (bool outsider : {false, true}) {
        FakeObject object;
        object.facts.outsider = outsider;
        // Each point breaks the 1000 by 2000 map in a different way: x of -50 is raised to 0, and
        // 1500, 2500 is cut to 1000, 2000. The heights 0 and 70 pass unchanged.
        object.points = {Point{-50, 100, 0}, Point{1500, 2500, 70}};
        object.bools["__points_update"] = true;
        auto* mesh = Make<MeshCR>(object, {"Mesh"});
        ASSERT_NE(mesh, nullptr);
        mesh->Update();
        // The first Update has cleared "__points_update", so this second one must keep the points
        // without asking the world again.
        mesh->Update();
        EXPECT_EQ(object.pointReads, 1);
        EXPECT_FALSE(object.bools["__points_update"]);
        ASSERT_EQ(mesh->points.size(), 2u);
        const Point expected0 = outsider ? Point{-50, 100, 0} : Point{0, 100, 0};
        const Point expected1 = outsider ? Point{1500, 2500, 70} : Point{1000, 2000, 70};
        EXPECT_EQ(mesh->points[0], expected0);
        EXPECT_EQ(mesh->points[1], expected1);
        ASSERT_EQ(mesh->metrePoints.size(), 2u);
        EXPECT_FLOAT_EQ(mesh->metrePoints[1].z, 0.7f);
    }
}

// Five points get two colours. Vertices 0 and 1 take their own; 2, 3 and 4 lie past the end of the
// list and take colour 0, not the last colour and not a repeat of the pattern.
TEST_F(CodeRenderableTest, MeshColoursPerVertexFallBackToColourZero) {
    FakeObject object;
    object.points = {Point{0, 0, 0}, Point{100, 0, 0}, Point{200, 0, 0}, Point{300, 0, 0}, Point{400, 0, 0}};
    object.colours = {int32_t(0xFF0000FFu), int32_t(0xFF00FF00u)};
    object.bools["__points_update"] = true;
    object.bools["__colors_update"] = true;
    object.numbers["prim_type"] = ImKind::LineStrip;
    auto* mesh = Make<MeshCR>(object, {"Mesh"});
    mesh->Update();
    EXPECT_FALSE(object.bools["__colors_update"]);
    // The counter runs on across draws, so the test compares it with its value just before.
    const uint64_t drawnBefore = GetCodeRenderableDrawCount();
    DrawAllCodeRenderables(view);
    ASSERT_EQ(DrawCount(), 1u);
    EXPECT_EQ(GetCodeRenderableDrawCount(), drawnBefore + 1);  // the count a run logs
    // A line strip of 5 points has 4 segments.
    EXPECT_EQ(LastDraw().primitiveCount, 4u);
    ASSERT_EQ(ImVertexCount(), 5u);
    const uint32_t expected[5] = {0xFF0000FFu, 0xFF00FF00u, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
    // Words 0 to 2 of a line vertex are the position and word 3 is the packed colour, so it is
    // compared as an integer and not through VertexWord.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(ImVertexData()[i * ImVertexWords() + 3], expected[i]) << i;
    EXPECT_FLOAT_EQ(VertexWord(4, 0), 4.0f);
    // Without a colour list the "color" field stands for all.
    FakeObject plain;
    plain.numbers["color"] = int32_t(0xFF123456u);
    auto* second = Make<MeshCR>(plain, {"Mesh"});
    second->Update();
    ASSERT_EQ(second->colours.size(), 1u);
    EXPECT_EQ(second->colours[0], 0xFF123456u);
}

// The first Update already cleared "__points_update", so the second has nothing to read. That the
// lists end up empty is therefore the effect of the frozen flag alone.
TEST_F(CodeRenderableTest, FrozenMeshLosesItsPoints) {
    FakeObject object;
    object.points = {Point{0, 0, 0}, Point{100, 0, 0}};
    object.bools["__points_update"] = true;
    auto* mesh = Make<MeshCR>(object, {"Mesh"});
    mesh->Update();
    ASSERT_EQ(mesh->points.size(), 2u);
    object.facts.flags = kCodeRenderableFrozenFlag;
    mesh->Update();
    EXPECT_TRUE(mesh->points.empty());
    EXPECT_TRUE(mesh->colours.empty());
}

// In turn the cases have too few points, a first edge of no length, a third edge of no length, and
// a proper square. Only the last may become active.
TEST_F(CodeRenderableTest, TerrainRectNeedsFourPointsWithDistinctEdges) {
    struct Case {
        std::vector<Point> points;
        bool active;
    };
    const Case cases[] = {
        {{{0, 0, 0}, {450, 0, 0}, {450, 450, 0}}, false},
        {{{0, 0, 0}, {0, 0, 0}, {450, 450, 0}, {0, 450, 0}}, false},
        {{{0, 0, 0}, {450, 0, 0}, {450, 450, 0}, {450, 450, 0}}, false},
        {{{0, 0, 0}, {450, 0, 0}, {450, 450, 0}, {0, 450, 0}}, true},
    };
    for (const Case& c : cases) {
        FakeObject object;
        object.points = c.points;
        object.bools["__points_update"] = true;
        auto* rect = Make<TerrainRectCR>(object, {"TerrainRect"});
        rect->Update();
        EXPECT_EQ(rect->IsActive(), c.active) << c.points.size();
        EXPECT_TRUE(rect->metrePoints.empty());  // a terrain rectangle keeps game units
    }
}

// The points run from the lower end to the higher, whichever end is passed first. An edge is cut
// into equal steps of at most 150 along its axis: 450 gives three of 150, while 250 gives two of
// 125 and not one of 150 and a rest of 100.
TEST_F(CodeRenderableTest, TerrainRectEdgeSteps) {
    struct Case {
        Point a, b;
        std::vector<Point> expected;
    };
    const Case cases[] = {
        // 450 units: n = 3 steps of 150, whichever end comes first.
        {{0, 0, 0}, {450, 0, 0}, {{0, 0, 0}, {150, 0, 0}, {300, 0, 0}, {450, 0, 0}}},
        {{450, 0, 0}, {0, 0, 0}, {{0, 0, 0}, {150, 0, 0}, {300, 0, 0}, {450, 0, 0}}},
        {{0, 450, 0}, {0, 0, 0}, {{0, 0, 0}, {0, 150, 0}, {0, 300, 0}, {0, 450, 0}}},
        // Slanted: y on the line, truncated; the last step stops at the end.
        {{0, 0, 0}, {300, 100, 0}, {{0, 0, 0}, {150, 50, 0}, {300, 100, 0}}},
        {{0, 0, 0}, {250, 0, 0}, {{0, 0, 0}, {125, 0, 0}, {250, 0, 0}}},
        // Coinciding ends: both.
        {{7, 7, 0}, {7, 7, 0}, {{7, 7, 0}, {7, 7, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<Point> out;
        TerrainRectEdgePoints(c.a, c.b, out);
        EXPECT_EQ(out, c.expected) << c.a.x << "," << c.a.y << " - " << c.b.x << "," << c.b.y;
    }
}

TEST_F(CodeRenderableTest, TerrainRectDrawsFourSidesOnTheGroundInEitherCornerOrder) {
    for (bool reversed : {false, true}) {
        // The recording device is shared by both rounds, so earlier draws are dropped before four
        // are expected.
        control->ClearDraws();
        FakeObject object;
        object.points = {{0, 0, 0}, {450, 0, 0}, {450, 450, 0}, {0, 450, 0}};
        if (reversed) std::reverse(object.points.begin(), object.points.end());
        object.numbers["color"] = int32_t(0xFFABCDEFu);
        object.bools["__points_update"] = true;
        auto* rect = Make<TerrainRectCR>(object, {"TerrainRect"});
        rect->Update();
        DrawAllCodeRenderables(view);
        ASSERT_EQ(DrawCount(), 4u);
        // Each side of 450 units has 3 segments, hence 4 vertices, and vertex 3 is its end. In the
        // reversed round edge 0-3 runs from (0, 450) to (0, 0), but TerrainRectEdgePoints puts the
        // lower end first, so the same vertex is checked in both.
        for (const D3D9::DrawRecord& d : control->Draws()) EXPECT_EQ(d.primitiveCount, 3u);
        // The last edge, 0-3, ends at y 450 on ground 45 + 1.
        EXPECT_FLOAT_EQ(VertexWord(3, 0), 0.0f);
        EXPECT_FLOAT_EQ(VertexWord(3, 1), 4.5f);
        EXPECT_FLOAT_EQ(VertexWord(3, 2), 0.46f);
        EXPECT_EQ(ImVertexData()[3 * ImVertexWords() + 3], 0xFFABCDEFu);
        // Removes the shape before the next round draws, which would otherwise give eight sides,
        // and before its object goes out of scope.
        shapes.clear();
    }
}

// Two line feeds in a row leave an empty middle line, which is measured and rendered as one space
// and so keeps its height. The texture is as wide as the longest line, 4 x 6 = 24, and as tall as
// all three, 3 x 10 = 30.
TEST_F(CodeRenderableTest, TextBuildsOneLinePerLineFeedWithEmptyLinesAsSpaces) {
    FakeObject object;
    object.strings["text"] = "ab\n\nabcd";
    auto* text = Make<TextCR>(object, {"Text"});
    text->Update();
    // The object has no "font" field, so this is the default description.
    EXPECT_EQ(text->fontDescription, "Tahoma, 10");
    EXPECT_TRUE(text->fontChanged);
    DrawAllCodeRenderables(view);
    EXPECT_EQ(fonts.measured, (std::vector<std::string>{"ab", " ", "abcd"}));
    EXPECT_EQ(fonts.rendered, (std::vector<std::string>{"ab", " ", "abcd"}));
    EXPECT_EQ(text->textureWidth, 24);
    EXPECT_EQ(text->textureHeight, 30);
    ASSERT_NE(text->texture, nullptr);
    // Unchanged text and font: no rebuild.
    fonts.measured.clear();
    text->Update();
    DrawAllCodeRenderables(view);
    EXPECT_TRUE(fonts.measured.empty());
}

TEST_F(CodeRenderableTest, TextDrawsShadowThenLabelAsPixelSizedQuads) {
    FakeObject object;
    object.strings["text"] = "abcd";
    object.numbers["color1"] = int32_t(0xFFFFFFFFu);
    object.numbers["color2"] = int32_t(0x80000000u);
    auto* text = Make<TextCR>(object, {"Text"});
    text->Update();
    // The camera 10 metres from the label (the identity world matrix stands at the origin).
    view.cameraPos[0] = 10;
    DrawAllCodeRenderables(view);
    // One draw is the shadow and one the label. The vertices read below belong to the last, a quad
    // of two triangles.
    ASSERT_EQ(DrawCount(), 2u);
    uint32_t W = 0, H = 0;
    ASSERT_TRUE(rd->GetRenderTargetSize(rd->GetCurrentRenderTarget(), W, H));
    ASSERT_EQ(ImVertexCount(), 6u);
    // Clip space is 2 wide, so a pixel is 2 / W. The label is 24 by 10 pixels around its centre:
    // half the width, 12 pixels, gives 24 / W, and half the height, 5 pixels, gives 10 / H.
    EXPECT_FLOAT_EQ(VertexWord(0, 0), -24.0f / float(W));
    EXPECT_FLOAT_EQ(VertexWord(0, 1), 10.0f / float(H));
    EXPECT_FLOAT_EQ(VertexWord(5, 0), 24.0f / float(W));
    EXPECT_FLOAT_EQ(VertexWord(5, 3), 1.0f);  // u
    EXPECT_FLOAT_EQ(VertexWord(5, 4), 1.0f);  // v
    // Beyond zq.CRTextDistance, or with it at 0, nothing.
    control->ClearDraws();
    view.cameraPos[0] = 101;
    DrawAllCodeRenderables(view);
    EXPECT_EQ(DrawCount(), 0u);
    view.cameraPos[0] = 10;
    // The camera is back at 10 metres, where the label was drawn before, so it is the 0 alone that
    // suppresses it.
    Vars::zq_CRTextDistance.Set(0);
    DrawAllCodeRenderables(view);
    EXPECT_EQ(DrawCount(), 0u);
}

// The description "none" makes the fake return face 0. The label then stops before measuring and
// has no texture, and the sphere, made after it, must still be drawn.
TEST_F(CodeRenderableTest, WithoutAFaceNoLabelButTheRestDraws) {
    FakeObject label, ball;
    label.strings["text"] = "abc";
    label.strings["font"] = "none";
    ball.numbers["radius"] = 100;
    auto* text = Make<TextCR>(label, {"Text"});
    Make<SphereCR>(ball, {"Sphere"});
    UpdateAllCodeRenderables();
    DrawAllCodeRenderables(view);
    EXPECT_EQ(text->texture, nullptr);
    EXPECT_TRUE(fonts.measured.empty());
    EXPECT_EQ(DrawCount(), 1u);  // the sphere
}

TEST_F(CodeRenderableTest, ProgressBarFadesBetweenDAndTwiceD) {
    struct Case {
        float distance;
        float fade;  // below 0: not drawn
    };
    const Case cases[] = {{0, 1.0f}, {100, 1.0f}, {150, (4.0f - 2.25f) / 3.0f}, {200, 0.0f}, {200.5f, -1.0f}};
    // The function takes the squared distance. Between D and 2D the fade is (4 - d² / D²) / 3: at
    // 150 with D = 100 the ratio is 2.25 and the fade about 0.583. Nearer than D it stays at 1,
    // and past 2D it turns negative.
    for (const Case& c : cases) EXPECT_NEAR(ProgressBarFade(c.distance * c.distance, 100), c.fade, 1e-5f) << c.distance;
    // With a D of zero or less the bar is not drawn even at distance 0.
    EXPECT_LT(ProgressBarFade(0, 0), 0.0f);
    EXPECT_LT(ProgressBarFade(0, -5), 0.0f);
}

TEST_F(CodeRenderableTest, ProgressBarCutsItsProgressTexture) {
    // The bar names its textures by file, so this test needs a texture manager on the recording
    // device and removes it again at the end.
    ASSERT_NE(TextureManager::Create(false), nullptr);
    TextureManager::Get()->SetDevice(device);
    struct Case {
        int32_t progress;
        float right, u;
    };
    // The right edge is given in half widths from the centre, -1 + 2 x progress / 100, and u is
    // progress / 100. So 50 ends in the middle at u 0.5, and 0 still records a quad, one without
    // width.
    const Case cases[] = {{50, 0.0f, 0.5f}, {0, -1.0f, 0.0f}, {100, 1.0f, 1.0f}};
    for (const Case& c : cases) {
        control->ClearDraws();
        FakeObject object;
        object.strings["back_texture"] = "back.dds";
        object.strings["progress_texture"] = "front.dds";
        object.numbers["progress"] = c.progress;
        object.numbers["width"] = 40;
        object.numbers["height"] = 8;
        object.offset = Point{0, 0, QAR::NoZ};
        auto* bar = Make<ProgressBarCR>(object, {"ProgressBar"});
        bar->Update();
        DrawAllCodeRenderables(view);
        uint32_t W = 0, H = 0;
        ASSERT_TRUE(rd->GetRenderTargetSize(rd->GetCurrentRenderTarget(), W, H));
        // Half of the 40 pixels is 20, and at 2 / W per pixel that is 40 / W.
        const float bw = 40.0f / float(W);
        ASSERT_EQ(ImVertexCount(), 6u);
        EXPECT_FLOAT_EQ(VertexWord(0, 0), -bw);
        EXPECT_FLOAT_EQ(VertexWord(5, 0), c.right * bw) << c.progress;
        EXPECT_FLOAT_EQ(VertexWord(5, 3), c.u) << c.progress;
        // The bar goes before its object leaves scope and, in the last round, before the texture
        // manager is destroyed.
        shapes.clear();
    }
    TextureManager::Destroy();
}

// One thread keeps replacing the mesh's points while the other draws them. Nothing is compared:
// the test fails by crashing or through a memory or thread checker.
TEST_F(CodeRenderableTest, UpdatesWhileDrawingNeverReadAFreedPointArray) {
    FakeObject object;
    object.numbers["prim_type"] = ImKind::LineStrip;
    auto* mesh = Make<MeshCR>(object, {"Mesh"});
    ASSERT_NE(mesh, nullptr);
    std::atomic<bool> stop{false};
    std::thread logic([&] {
        for (int i = 0; !stop.load(); ++i) {
            {
                // The fake's fields are the script's: changed only by the logic thread.
                object.points.assign(size_t(2 + i % 40), Point{i, i, 0});
                object.bools["__points_update"] = true;
            }
            UpdateAllCodeRenderables();
        }
    });
    for (int i = 0; i < 300; ++i) DrawAllCodeRenderables(view);
    stop = true;
    // Joined before object leaves scope, because the thread writes to it. There is no ASSERT
    // between the start and this line: an early return would destroy a joinable std::thread, which
    // ends the program.
    logic.join();
    SUCCEED();
}

}  // namespace
