// The table UIL on the real script state over the interface layer of the recording device: the
// registration, the script renderers, every function's forms, defaults, reports and raised errors,
// texts and fonts on fake faces, and transitions and animations on injected clocks.
#include "VYK/ScriptAPI/luaUIL.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ScriptAPI/PointScriptSupport.h"
#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "ZQ/UI/UILFixture.h"
#include "ZQ/UI/zqBinkPlayer.h"
#include "ZQ/UI/zqUILCommon.h"
#include "ZQ/UI/zqUILText.h"
#include "ZQ/UI/zqUILTransitions.h"
#include "ZQ/UI/zqWinFontFace.h"

namespace VYK {
namespace {

using ZQTest::BoxText;
using ZQTest::Rect;

// Runs short Lua snippets against the table UIL and checks what they leave in the interface layer:
// draw items, transitions, cached texts and the current colour, font and bindings. The fixture
// opens a fresh script state for each test, with two fake fonts and a replaced print and RealTime.
// Time comes from two sources: scripts see the Lua global Now through RealTime, while the layer's
// own clocks read this variable, so a test can tell which one was used by giving them different
// values. Colour and desaturation belong to the layer and not to the script state, so tests that
// change them put white and 0 back.
uint32_t g_uilNow = 0;

// Every character a cell of the given width and a line of 16: texts measure by their length.
class CellFace final : public ZQ::IFontFace {
public:
    explicit CellFace(int32_t cell) : m_cell(cell) {}
    void MeasureText(QAR::Box& box, const char* text, int32_t* overhang) override {
        // Starting from the empty box leaves the minimum corner to that constant, and just the
        // maximum is set here. With a cell of 8, 'abc' measures (0, 0)-(24, 16) and has an
        // overhang of 4; with a cell of 5 it is 15 wide and the overhang rounds down to 2.
        box = ZQ::kUILEmptyBox;
        box.max.x = int32_t(std::strlen(text)) * m_cell;
        box.max.y = 16;
        if (overhang) *overhang = m_cell / 2;
    }
    // Leaves the pixel buffer untouched, because these tests look at the queued text items and
    // never at rendered glyphs.
    void RenderGlyphs(const char*, uint32_t*, int32_t, int32_t) override {}

private:
    int32_t m_cell;
};

// Joins the interface layer's fixture with the script session's helpers. The set-up and tear-down
// of both have to be called by hand in the overrides below, since the two bases know nothing of
// each other here.
class UILScript : public ZQTest::UILTest, public ScriptTest::ScriptOutcomes {
protected:
    using ScriptSession::Run;  // not the test framework's own Run

    void SetUp() override {
        UILTest::SetUp();
        ZQ::UILShutdown();  // without the renderers other tests' script states left
        ZQ::UILInit();
        g_uilNow = 1000;
        ZQ::SetUILClocks({[] { return g_uilNow; }, [] { return g_uilNow; }});
        // Faces are registered with the layer and not with a script state, so the list is emptied
        // before the two test faces go in. Arial is added first, and the text test expects it as
        // the font in use before any SetFont.
        ZQ::UnloadFontFaces();
        arial = ZQ::RegisterFontFace("Arial, 16", std::make_unique<CellFace>(8));
        mono = ZQ::RegisterFontFace("Mono, 10", std::make_unique<CellFace>(5));
        ScriptSession::Open();
        RegisterPointFunctions(L);
        RegisterBoxFunctions(L);
        RegisterUILFunctions(L);
        lua_settop(L, 0);
        // Both globals are replaced after the libraries are registered. Messages that a function
        // sends through print collect in Printed, and RealTime follows the global Now, which
        // starts at the same 1000 as the native clock.
        Run("Printed = {} print = function(s) Printed[#Printed + 1] = s end Now = 1000 "
            "RealTime = function() return Now end");
        // An 8 x 4 grey image, the one most tests draw or measure; the size is what MeasureImage
        // must answer.
        root.dir.Write("img.tga", ZQTest::ImageFile(8, 4, 0xFF808080));
    }
    // The script state closes while the layer is still up, and the injected clocks are removed
    // before the base fixture takes the layer down. The fake fonts are unloaded last.
    void TearDown() override {
        ScriptSession::Close();
        ZQ::SetUILClocks({});
        UILTest::TearDown();
        ZQ::UnloadFontFaces();
    }
    // Uses a checked access, so an index past the queued items throws and fails the test instead
    // of reading beyond the list.
    const ZQ::UILDrawItem& Item(size_t i) { return ZQ::UILItems().at(i); }

    int32_t arial = 0, mono = 0;
};

TEST_F(UILScript, TheTableIsRegisteredInItsOrderWithTheScriptRenderer) {
    size_t count = 0;
    const UILFunctionRow* rows = UILFunctionRows(count);
    // The count and the fixed positions below pin the order of the table. A row inserted in the
    // middle moves the later names and must be followed here.
    ASSERT_EQ(count, 60u);
    EXPECT_STREQ(rows[0].name, "l_dbgDraw");
    EXPECT_STREQ(rows[51].name, "OpenBink");
    EXPECT_STREQ(rows[59].name, "GetTextCacheUsage");
    int registered = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::string type = Eval(std::string("return type(UIL.") + rows[i].name + ")");
        // A row may carry a null function, in which case its name must stay absent from UIL. The
        // total checked after the loop additionally demands that all 60 rows have one.
        EXPECT_EQ(type, rows[i].function ? "function" : "nil") << rows[i].name;
        registered += rows[i].function ? 1 : 0;
    }
    EXPECT_EQ(registered, 60);
    // Registering the UIL functions also has to put the metatable of the video objects into the
    // Lua registry, under the name the video methods use.
    EXPECT_EQ(Eval("return type(debug.getregistry()['VYK.Bink'])"), "table");
    // RenderUIL is defined after registration and still runs, so the renderer looks the global up
    // by name when the items are rebuilt.
    Run("RenderUIL = function() UIL.DrawSolidRect(box(0, 0, 4, 4)) end");
    Rebuild();
    EXPECT_EQ(ZQ::UILItems().size(), 1u);
}

TEST_F(UILScript, RenderersRunByLayerAndAFailureLetsTheNextOneRun) {
    // Each function appends its name to Order, which gives the calling sequence, and two of them
    // also draw. Failing draws before it raises its error, so its item is already queued when the
    // call breaks off.
    Run("Order = {} "
        "RenderUIL = function() Order[#Order + 1] = 'main' UIL.DrawSolidRect(box(0, 0, 4, 4)) end "
        "Failing = function() Order[#Order + 1] = 'failing' UIL.DrawSolidRect(box(0, 0, 2, 2)) error('broken') end "
        "Later = function() Order[#Order + 1] = 'later' end "
        "Early = function() Order[#Order + 1] = 'early' end");
    const size_t layers = ZQ::UILLayerCount();
    EXPECT_EQ(Outcome("UIL.Register(5)"), "");  // silent, and registers nothing
    EXPECT_EQ(ZQ::UILLayerCount(), layers);
    // Failing gets a word for its layer and Later gets 0 after it, while Early gets no layer at
    // all. The order expected below puts Early directly after RenderUIL, then Failing, then Later.
    ExpectResults({{"UIL.Register('Failing', 'top')", ""}, {"UIL.Register('Later', 0)", ""},
                   {"UIL.Register('Early')", ""}});
    // 1025 and -2 are the first values outside either end of the accepted range. Both calls return
    // normally and only report, and since Later appears once in the final order, neither added a
    // second renderer.
    EXPECT_EQ(Outcome("UIL.Register('Later', 1025)"), "");
    EXPECT_NE(Reported().find("layer 1025 outside -1..1024"), std::string::npos);
    EXPECT_EQ(Outcome("UIL.Register('Later', -2)"), "");
    EXPECT_NE(Reported().find("layer -2"), std::string::npos);
    Rebuild();
    EXPECT_EQ(Eval("return table.concat(Order, ' ')"), "main early failing later");
    EXPECT_EQ(ZQ::UILItems().size(), 2u);  // the failing renderer's item stays
    EXPECT_NE(Reported().find("broken"), std::string::npos);
}

TEST_F(UILScript, ARendererOfAClosedScriptStateCallsNothing) {
    int stale = 0;  // stands for a state that has been closed: never read
    // The pointer is the address of a plain int, so the renderer has to find out that this state
    // is not the live one without reading through it. The single item below comes from RenderUIL
    // alone.
    ASSERT_TRUE(ZQ::UILRegisterRenderer(0, std::make_unique<CUilLuaRenderer>(reinterpret_cast<lua_State*>(&stale), "Gone")));
    Run("RenderUIL = function() UIL.DrawSolidRect(box(0, 0, 4, 4)) end");
    Rebuild();
    EXPECT_EQ(ZQ::UILItems().size(), 1u);
    EXPECT_EQ(Reported(), "");
}

// A new main state's pool often lies where the closed one's was: the renderer the closed state
// registered must not take the new state for its own and draw its items a second time.
TEST_F(UILScript, ARendererOfAClosedMainStateCallsNothingInTheNextOne) {
    // Only the script state is replaced, not the layer. The renderer registered in SetUp therefore
    // stays in its layer beside the one the second registration adds, and one item instead of two
    // shows that the old one kept still.
    ScriptSession::Close();
    ScriptSession::Open();
    RegisterPointFunctions(L);
    RegisterBoxFunctions(L);
    RegisterUILFunctions(L);
    Run("RenderUIL = function() UIL.DrawSolidRect(box(0, 0, 4, 4)) end");
    Rebuild();
    EXPECT_EQ(ZQ::UILItems().size(), 1u);
    EXPECT_EQ(Reported(), "");
}

TEST_F(UILScript, DrawingStateAndQueries) {
    // Cases run in order on one state, so a setter's effect lasts into later rows. The form "set
    // or get" works because the setter returns nothing, which makes Lua go on to the getter.
    // Desaturation keeps eight bits, so 300 reads back as 44. Hue spans 0 to 255 for the full
    // circle: blue at 240 degrees becomes 170, and yellow at 60 degrees becomes 42.5, cut to 42. A
    // hue above 255 gives black.
    const Case cases[] = {
        {"UIL.GetColor(), UIL.GetDesaturation()", "-1 0"},
        {"UIL.SetColor(0x11223344) or UIL.GetColor()", "287454020"},
        {"UIL.SetDesaturation(300) or UIL.GetDesaturation()", "44"},
        {"UIL.SetClipRect(box(5, 6, -1, 0)) or tostring(UIL.GetClipRect())",
         "(5, 6)-(10000000, 10000000)"},
        {"UIL.SetClipRect(box(1, 2, 30, 40)) or tostring(UIL.GetClipRect())", "(1, 2)-(30, 40)"},
        {"tostring(UIL.MeasureImage(''))", "(0, 0)-(1, 1)"},
        {"tostring(UIL.MeasureImage('img.tga'))", "(0, 0)-(8, 4)"},
        {"tostring(UIL.MeasureImage('missing.tga'))", "(0, 0)-(1, 1)"},
        {"UIL.RefetchImage('never.tga', 'img.tga')", "false"},
        {"UIL.GetTextCacheUsage(), type(UIL.GetImageCacheUsage())", "0 number"},
        {"UIL.GetScreenSize():minx(), UIL.GetSafeArea():minx()", "0 0"},
        {"UIL.RGBtoHSV(0, 0, 0)", "0 0 0"},
        {"UIL.RGBtoHSV(255, 0, 0)", "0 255 255"},
        {"UIL.RGBtoHSV(0, 0, 255)", "170 255 255"},
        {"UIL.RGBtoHSV(255, 255, 0)", "42 255 255"},
        {"UIL.HSVtoRGB(0, 255, 255)", "255 0 0"},
        {"UIL.HSVtoRGB(255, 255, 255)", "255 0 0"},
        {"UIL.HSVtoRGB(300, 255, 255)", "0 0 0"},
        {"UIL.HSVtoRGB(170, 255, 255)", "0 0 255"},
        {"UIL.HSVtoRGB(-5, 2147483647, 2147483647)", "0 0 0"},
        {"UIL.DrawHRect(box(0, 0, 1, 1), 'Vertical')", ""},
        {"UIL.DrawSVRect(box(0, 0, 1, 1), 1)", ""},
        {"UIL.l_dbgSlotCount(), UIL.l_dbgListUsedSlots(), UIL.l_dbgSetDebugTextures(1)", "nil nil"},
        {"UIL.GetFontID(3)", "3"},
        {"UIL.IsTransitionFinished(0), UIL.CountFreeTransitions()", "false 2047"},
    };
    ExpectResults(cases);
    // A wrong direction word is announced through print, so an empty list proves that 'Vertical'
    // with a capital and the number 1 were both accepted as directions.
    EXPECT_EQ(Eval("return tostring(#Printed)"), "0");
    // Colour and desaturation outlive this script state, so the defaults are put back for
    // whichever test runs next.
    ZQ::UILSetColor(0xFFFFFFFFu);
    ZQ::UILSetDesaturation(0);
}

TEST_F(UILScript, EveryFunctionReportsOrRaisesItsArgumentErrors) {
    // Globals for the table below: one valid box and one valid point, which serve as good
    // arguments and, swapped, as arguments of the wrong type.
    Run("B = box(0, 0, 10, 10) P = point(1, 2)");
    // Each row holds a call, its outcome and a part of the console report. Two styles exist: most
    // functions report and return without drawing, while animation tables, second textures and
    // transition parameters raise a Lua error. The count in a report is that of the longest form:
    // DrawSolidRect asks for 3 although a box alone is enough. An explicit nil as the seventh
    // argument of DrawImage still raises, because the number of arguments decides and not their
    // value.
    const ErrorCase cases[] = {
        {"UIL.SetColor()", "", "Invalid number of arguments - 1 expected, got 0"},
        {"UIL.SetColor('red')", "", "'number' expected, got 'string'"},
        {"UIL.SetClipRect(5)", "", "'box' expected"},
        {"UIL.DrawSolidRect()", "", "3 expected, got 0"},
        {"UIL.DrawSolidRect(B, 1, 2, 3)", "", "3 expected, got 4"},
        {"UIL.DrawSolidRect(P)", "", "'box' expected"},
        {"UIL.DrawSolidTriangle(P, P)", "", "5 expected, got 2"},
        {"UIL.DrawLine(P)", "", "4 expected, got 1"},
        {"UIL.DrawLine(P, B)", "", "'point' expected"},
        {"UIL.DrawHRect(B)", "", "2 expected, got 1"},
        {"UIL.DrawSVRect(B, 1, 2, 3)", "", "3 expected, got 4"},
        {"UIL.DrawImage('img.tga')", "", "2 expected, got 1"},
        {"UIL.DrawImage('img.tga', B, 4)", "", "'box' expected"},
        {"UIL.DrawImage('img.tga', B, B, -1, 0, 0, nil)", "raised: table with animation parameters expected.", ""},
        {"UIL.DrawImage('img.tga', B, B, -1, 0, 0, true)", "raised: table with animation parameters expected.", ""},
        {"UIL.DrawImage('img.tga', B, B, -1, 0, 0, 5)", "raised: 'table' expected, got 'number'", ""},
        {"UIL.DrawFrame('img.tga', B)", "", "5 expected, got 2"},
        {"UIL.DrawTexture(1)", "", "3 expected, got 1"},
        {"UIL.DrawMinimap(B, 1, 2)", "", "2 expected, got 3"},
        {"UIL.SetMinimapMask()", "", "1 expected, got 0"},
        {"UIL.SetSecondTexture(5)", "raised: string expected, got number", ""},
        {"UIL.SetSecondTexture('img.tga', 5)", "raised: 'box' expected", ""},
        {"UIL.SetSecondTexture('img.tga', B, true, true, 'x')", "raised: number expected", ""},
        {"UIL.SetSecondTexture('img.tga', B, true, true, 0, false)", "raised: table with animation parameters expected.", ""},
        {"UIL.MeasureImage()", "", "1 expected, got 0"},
        {"UIL.RefetchImage('a')", "", "2 expected, got 1"},
        {"UIL.GetCenterRectangle(1)", "", "'string' expected"},
        {"UIL.RGBtoHSV()", "0", "3 expected, got 0"},
        {"UIL.HSVtoRGB(1, 2)", "0", "3 expected, got 2"},
        {"UIL.l_dbgDraw(1)", "", "2 expected, got 1"},
        {"UIL.l_dbgLoad(1, 2)", "", "'string' expected"},
        {"UIL.l_dbgSlotDesc()", "", "1 expected, got 0"},
        {"UIL.l_dbgSetDebugTextures('on')", "", "'number' expected"},
        {"UIL.l_dbgDrawSlots(B, 'x')", "", "'number' expected"},
        {"UIL.MeasureText()", "", "'string' expected, got 'no value'"},
        {"UIL.MeasureText('a', {})", "", "'string' expected, got 'table'"},
        {"UIL.DrawText('hi')", "", "Invalid number of arguments - 2 expected, got 1"},
        {"UIL.StretchText('hi')", "", "Invalid number of arguments - 2 expected, got 1"},
        {"UIL.DrawText('hi', B)", "", "'point' expected"},
        {"UIL.DrawText('hi', P, 'Mono, 10', 1, 0, 0, false)", "raised: table with animation parameters expected.", ""},
        {"UIL.StretchTextOutline('hi', B, 1)", "", "4 expected, got 3"},
        {"UIL.StretchTextShadow('hi', B, 1, 2, 3)", "", "'point' expected"},
        {"UIL.StretchTextShadow('hi', B, 1, 2, 3, 4, P, 0, 'yes')", "", "'boolean' expected"},
        {"UIL.GetFontDescription('x')", "", "'number' expected"},
        {"UIL.GetFontID()", "", "1 expected, got 0"},
        {"UIL.SetFont()", "", "1 expected, got 0"},
        {"UIL.SetFont(true)", "", "'string' expected"},
        {"UIL.CreateTransition(5)", "raised: table with interpolation parameters expected.", ""},
        {"UIL.CreateTransition({transrect = B})", "raised: 'transrect' without 'rect'", ""},
        {"UIL.CreateTransition({srcrect = B})", "raised: 'srcrect' without 'rect'", ""},
        {"UIL.CreateTransition({transrect2 = B})", "raised: 'rect2' without 'destrect2'", ""},
        {"UIL.CreateTransition({srcrect2 = B})", "raised: 'srcrect2' without 'destrect2'", ""},
        {"UIL.CreateTransition({rect = 5})", "raised: 'box' expected", ""},
        {"UIL.ChangeTransition(1, 5)", "raised: table with interpolation parameters expected.", ""},
        {"UIL.GetTransitionRect(1, 'x')", "false", "'number' expected"},
        {"UIL.GetTransitionRect(1, 2, 3)", "false", "2 expected, got 3"},
        {"UIL.GetTransitionRect('1', 5)", "false", "'number' expected, got 'string'"},  // both of number type
        {"UIL.GetTransitionRect(-1)", "", ""},
        {"UIL.GetTransitionRect('x')", "", ""},
        {"UIL.IsTransitionFinished()", "", ""},
    };
    ExpectErrors(cases);
    // All 2047 slots are still free, so a table that fails half way through its fields must not
    // have taken a transition slot.
    EXPECT_EQ(ZQ::UILCountFreeTransitions(), 2047);  // nothing of a failed parse is stored
    // No draw call with a bad argument may queue an item, not even when its first arguments were
    // valid.
    EXPECT_TRUE(ZQ::UILItems().empty());
}

// Checks which values an omitted argument takes: images fall back to white, shapes to the current
// colour, and both to the current desaturation.
TEST_F(UILScript, ShapesAndImagesTakeTheirDefaults) {
    // -16711936 is 0xFF00FF00, an opaque green, and -2130706433 is 0x80FFFFFF. Colours that exceed
    // the signed 32-bit range are written as negative numbers in these scripts.
    Run("UIL.SetColor(-16711936) UIL.SetDesaturation(7) "
        "UIL.DrawImage('img.tga', box(0, 0, 8, 4)) "
        "UIL.DrawSolidRect(box(0, 0, 8, 4)) "
        "UIL.DrawLine(point(0, 0), point(5, 5), 0x7F000000) "
        "UIL.DrawImage('', box(0, 0, 8, 4)) UIL.DrawFrame('', box(0, 0, 8, 4), box(1, 1, 2, 2), true, false) "
        "UIL.DrawImage('img.tga', box(0, 0, 8, 4), box(0, 0, 4, 4), -2130706433, 3, 450) "
        "UIL.DrawMinimap(box(0, 0, 64, 64), -90)");
    EXPECT_EQ(Reported(), "");
    // Seven draw calls leave five items, because the image and the frame with an empty name are
    // dropped without a report.
    ASSERT_EQ(ZQ::UILItems().size(), 5u);
    EXPECT_EQ(Item(0).kind, ZQ::UILItemKind::Image);
    EXPECT_EQ(Item(0).color, 0xFFFFFFFFu);  // white whatever the current colour
    EXPECT_EQ(Item(0).desaturation, 7);
    EXPECT_EQ(Item(1).kind, ZQ::UILItemKind::SolidRect);
    EXPECT_EQ(Item(1).color, 0xFF00FF00u);
    EXPECT_EQ(Item(2).color, 0x7F000000u);
    EXPECT_EQ(Item(2).desaturation, 7);
    EXPECT_EQ(BoxText(Item(3).source), BoxText(Rect(0, 0, 4, 4)));
    // The angle 450 passed to DrawImage is brought into one turn: 450 - 360 = 90. The minimap's
    // -90 further down is kept as it is.
    EXPECT_FLOAT_EQ(Item(3).angle, 90.0f);
    EXPECT_EQ(Item(3).desaturation, 3);
    EXPECT_EQ(Item(4).kind, ZQ::UILItemKind::Minimap);
    EXPECT_FLOAT_EQ(Item(4).angle, -90.0f);
    EXPECT_EQ(Item(4).textureId, -1);
    // The wrong word is neither raised nor reported on the console; the message goes through Lua's
    // print and so lands in Printed.
    Run("UIL.DrawHRect(box(0, 0, 1, 1), 'diagonal')");
    EXPECT_EQ(Eval("return Printed[1]"),
              "bad parameter #2 in DrawHRect: expected either \"horizontal\" or \"vertical\"");
    EXPECT_EQ(ZQ::UILItems().size(), 5u);  // never draws
    ZQ::UILSetColor(0xFFFFFFFFu);
    ZQ::UILSetDesaturation(0);
}

TEST_F(UILScript, ImageAnimationsAndSecondTexturesAreReadFromTheirArguments) {
    // The second texture is set first and waits until the next image is drawn, which takes it
    // along. Every field of the animation table gets a value of its own, so a mix-up between two
    // fields would show.
    Run("UIL.SetSecondTexture('img.tga', box(0, 0, 2, 2), false, false, 370) "
        "UIL.DrawImage('img.tga', box(10, 10, 30, 20), box(0, 0, 8, 4), -1, 0, 0, "
        "  {framesPerSecond = 8, columns = 4, rows = 2, loops = 70001, startTime = 100, startFrame = 3, "
        "   active_frame = 2, reverse = true, revert = true})");
    EXPECT_EQ(Reported(), "");
    ASSERT_EQ(ZQ::UILItems().size(), 1u);
    // Items refer to their animation by index. The pointer is asserted before use, since an item
    // without an animation would otherwise crash the test instead of failing it.
    const ZQ::UILImageAnimation* a = ZQ::UILAnimationAt(Item(0).animation);
    ASSERT_NE(a, nullptr);
    // The rate is stored as a number of frames per interval: 8 frames per second become 8 frames
    // in 1000 milliseconds.
    EXPECT_EQ(a->framesPerInterval, 8);
    EXPECT_EQ(a->interval, 1000);
    EXPECT_EQ(a->columns, 4);
    EXPECT_EQ(a->rows, 2);
    // 70001 does not fit in 16 bits and wraps to 70001 - 65536 = 4465.
    EXPECT_EQ(a->loops, 70001 & 0xFFFF);  // 16 bits wide
    EXPECT_EQ(a->startTime, 100u);
    EXPECT_EQ(a->startFrame, 3);
    EXPECT_EQ(a->activeFrame, 2);
    EXPECT_EQ(a->flags, ZQ::kUILAnimReverse | ZQ::kUILAnimRevert);
    const ZQ::UILSecondTexture* second = ZQ::UILSecondTextureAt(Item(0).secondTexture);
    ASSERT_NE(second, nullptr);
    // The box (0, 0, 2, 2) was passed with false after it and is not used. The item spans 10 to 30
    // and 10 to 20, hence 20 x 10.
    EXPECT_EQ(BoxText(second->box), BoxText(Rect(0, 0, 20, 10)));  // without its box: the item's size
    // 370 degrees is reduced by one full turn to 10.
    EXPECT_FLOAT_EQ(second->angle, 10.0f);
    EXPECT_EQ(second->second, 0);
    // Now is still 1000 in the script, so finding 777 in the animation shows that a sequential one
    // takes its start from the layer's clock and ignores the startTime of 5.
    g_uilNow = 777;
    Run("UIL.DrawImage('img.tga', box(0, 0, 8, 4), box(0, 0, 8, 4), -1, 0, 0, {sequential = true, startTime = 5})");
    EXPECT_EQ(ZQ::UILAnimationAt(Item(1).animation)->startTime, 777u);  // reset to the tick count
    EXPECT_EQ(ZQ::UILAnimationAt(Item(1).animation)->columns, 1);
    // A call without arguments withdraws a waiting second texture, so it cannot stick to some
    // later image.
    Run("UIL.SetSecondTexture('img.tga') UIL.SetSecondTexture()");
    EXPECT_FALSE(ZQ::UILHasPendingSecondTexture());
}

TEST_F(UILScript, TextsChooseTheirFontColourAndEffects) {
    // The helpers return Lua results as text, so the font indices are turned into strings for
    // comparison and for building calls.
    const std::string arialIndex = std::to_string(arial), monoIndex = std::to_string(mono);
    // The rows rely on Arial being current, with 8 pixels per character, so 'abc' is 24 wide;
    // naming Mono with 5 pixels gives 15. An empty name passed to SetFont leaves the current font
    // alone.
    const Case cases[] = {
        {"UIL.GetFont()", "Arial, 16"},
        {"tostring(UIL.MeasureText('abc')), select(2, UIL.MeasureText('abc'))", "(0, 0)-(24, 16) 4"},
        {"tostring(UIL.MeasureText('abc', 'Mono, 10'))", "(0, 0)-(15, 16)"},
        {"tostring(UIL.MeasureText('abc', 'Mono, 10', 3))", "(0, 0)-(24, 16)"},  // three: the current font
        {"UIL.GetFontDescription(99)", ""},
        {"UIL.SetFont('') or UIL.GetFont()", "Arial, 16"},
    };
    ExpectResults(cases);
    EXPECT_EQ(Call("UIL.GetFontID('Mono, 10')"), monoIndex);
    EXPECT_EQ(Call("UIL.GetFontDescription(" + monoIndex + ")"), "Mono, 10");
    // The font is chosen by index here, not by description. -15584170 is 0xFF123456 as a signed
    // number.
    Run("UIL.SetFont(" + monoIndex + ") UIL.SetColor(-15584170) UIL.SetDesaturation(9)");
    EXPECT_EQ(Call("UIL.GetFont()"), "Mono, 10");
    // With just a text and a point, font, colour and desaturation all come from the current state
    // set above.
    Run("UIL.DrawText('hi', point(10, 20))");
    ASSERT_EQ(ZQ::UILItems().size(), 1u);
    EXPECT_EQ(Item(0).kind, ZQ::UILItemKind::Text);
    EXPECT_EQ(Item(0).color, 0xFF123456u);
    EXPECT_EQ(Item(0).desaturation, 9);
    EXPECT_EQ(Item(0).rect.min.x, 10);
    EXPECT_EQ(Item(0).rect.min.y, 20);
    // The item holds an index into the text cache, and the font used is recorded there and not in
    // the item.
    EXPECT_EQ(ZQ::UILGetTextCache().Text(Item(0).index)->font, mono);
    Run("UIL.DrawText('hi', point(0, 0), 99)");  // a font index naming no face draws nothing
    EXPECT_EQ(ZQ::UILItems().size(), 1u);
    // Five arguments with a description third: that font, the current colour.
    Run("UIL.StretchTextOutline('hi', box(0, 0, 40, 16), 'Arial, 16', -16777216, 1)");
    // The outlined text adds at least two items to the one already there. The text proper is
    // queued last, over its outline, which is why the check takes the final item.
    ASSERT_GE(ZQ::UILItems().size(), 3u);
    const ZQ::UILDrawItem& outlined = ZQ::UILItems().back();
    EXPECT_EQ(ZQ::UILGetTextCache().Text(outlined.index)->font, arial);
    EXPECT_EQ(outlined.color, 0xFF123456u);
    // A shadow offset (1, -1) at distance 2: two pixels right of and two up from the text.
    const size_t before = ZQ::UILItems().size();
    // The empty box at (100, 100) is enough, as only the distance between the two items matters.
    // The offset is multiplied by the distance: (1, -1) * 2 = (2, -2). -16777216 is opaque black.
    Run("UIL.StretchTextShadow('hi', box(100, 100, 100, 100), -16777216, 2, point(1, -1))");
    ASSERT_EQ(ZQ::UILItems().size(), before + 2);
    // The shadow is queued ahead of the text so that the text lies on top of it.
    const ZQ::UILDrawItem& shadow = ZQ::UILItems()[before];
    const ZQ::UILDrawItem& text = ZQ::UILItems()[before + 1];
    EXPECT_EQ(shadow.color, 0xFF000000u);
    EXPECT_EQ(shadow.rect.min.x - text.rect.min.x, 2);
    EXPECT_EQ(shadow.rect.min.y - text.rect.min.y, -2);
    EXPECT_EQ(Reported(), "");
    ZQ::UILSetColor(0xFFFFFFFFu);
    ZQ::UILSetDesaturation(0);
}

TEST_F(UILScript, TransitionsTakeTheirTimesFromRealTime) {
    // B and E are the same size and 100 pixels apart horizontally, so a position along the way
    // reads directly as a percentage.
    Run("B = box(0, 0, 10, 10) E = box(100, 0, 110, 10)");
    // Handles start at 1. With Now at 1000, the delay of 500 puts the start at 1500, and the
    // change lasts until 2500.
    EXPECT_EQ(Call("UIL.CreateTransition({alpha = 0, time = 1000, delay = 500, alphaReverse = true})"), "1");
    const ZQ::UILTransition* t = ZQ::UILTransitionAt(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->start[ZQ::kUILChAlpha], 1500u);
    EXPECT_EQ(t->duration[ZQ::kUILChAlpha], 1000u);
    EXPECT_TRUE(t->flags & ZQ::UILReverseBit(ZQ::kUILChAlpha));
    EXPECT_EQ(Call("UIL.CreateTransition({rect = E, srcrect = B, time = 1000, delay = 500})"), "2");
    // The second transition also runs from 1500 to 2500, so at 2000 it is half way and its box has
    // moved by 50. Handles that are unused or beyond 2047 answer with an empty box or false and
    // raise nothing. Two of the 2047 slots are taken, which leaves 2045.
    const Case cases[] = {
        {"tostring(UIL.GetTransitionRect(2))", "(100, 0)-(110, 10)"},  // before its start: the end
        {"tostring(UIL.GetTransitionRect(2, 2000))", "(50, 0)-(60, 10)"},
        {"tostring(UIL.GetTransitionRect(2047))", "(0, 0)-(0, 0)"},
        {"tostring(UIL.GetTransitionRect(2048, 5))", "(0, 0)-(0, 0)"},
        {"UIL.ChangeTransition(2, {transrect = B})", ""},  // a change may name a reference alone
        {"UIL.IsTransitionFinished(1), UIL.IsTransitionFinished(2048)", "false false"},
        {"UIL.CancelTransition(0), UIL.CancelTransition(2048), UIL.CancelTransition(-1)", "nil nil"},
        {"UIL.CountFreeTransitions()", "2045"},
    };
    ExpectResults(cases);
    // Paused at 1200 and resumed at 3200, the transition stood still for 2000, so its start moves
    // from 1500 to 3500. The 'x' ahead of the handle does not keep transition 1 from being
    // resumed.
    Run("Now = 1200 UIL.PauseTransition(1) Now = 3200 UIL.ResumeTransition('x', 1)");
    // A pause of -1 marks a running transition.
    EXPECT_EQ(t->pause, -1);
    EXPECT_EQ(t->start[ZQ::kUILChAlpha], 3500u);
    Run("UIL.SetTransition(1)");
    EXPECT_EQ(ZQ::UILBoundTransition(), t);
    // A handle past the last slot clears the binding just as a call without arguments does, so the
    // previous transition does not stay bound.
    Run("UIL.SetTransition(2048)");
    EXPECT_EQ(ZQ::UILBoundTransition(), nullptr);
    Run("UIL.SetTransition(1) UIL.SetTransition()");
    EXPECT_EQ(ZQ::UILBoundTransition(), nullptr);
    // Without a working RealTime the session's real time serves, and the failure is on the console.
    Run("RealTime = nil");
    // Differs from Now, which is 3200 by this point, so the start time checked below can only come
    // from the layer's clock.
    g_uilNow = 4242;
    EXPECT_EQ(Call("UIL.CreateTransition({fadeIn = true, time = 10})"), "3");
    EXPECT_EQ(ZQ::UILTransitionAt(3)->start[ZQ::kUILChAlpha], 4242u);
    // fadeIn is a shorthand for the alpha range from 0 to 255; the table names neither end.
    EXPECT_EQ(ZQ::UILTransitionAt(3)->srcAlpha, 0);
    EXPECT_EQ(ZQ::UILTransitionAt(3)->endAlpha, 255);
    EXPECT_NE(Reported().find("RealTime error"), std::string::npos);
    Run("UIL.CancelTransition(3)");
    // The count is read after the transitions have been applied once. It is back to 2045, and slot
    // 3 is handed out again further down.
    ZQ::UILApplyTransitions(g_uilNow);
    EXPECT_EQ(Call("UIL.CountFreeTransitions()"), "2045");
    // A RealTime that answers no number reads as time 0.
    Run("RealTime = function() return 'soon' end");
    EXPECT_EQ(Call("UIL.CreateTransition({alpha = 0, delay = 30})"), "3");
    // The start is 0 + 30, the delay alone: a string from RealTime counts as 0 and, unlike a
    // missing RealTime, causes no report.
    EXPECT_EQ(ZQ::UILTransitionAt(3)->start[ZQ::kUILChAlpha], 30u);
    EXPECT_EQ(Reported(), "");
}

TEST_F(UILScript, CentreRectanglesAndMasksThroughTheTable) {
    // Centre rectangles are remembered by image name, so they are forgotten before the test and
    // again after it, to keep results from passing between tests.
    ZQ::UILForgetCenterRectangles();
    // An empty name yields an inverted box, with its maximum below its minimum, which differs from
    // the answer for any real image.
    EXPECT_EQ(Call("tostring(UIL.GetCenterRectangle(''))"), "(0, 0)-(-1, -1)");
    root.dir.Write("plain.tga", ZQTest::ImageFile(8, 4, 0xFF000000));
    // Without marks the whole image is the centre. The corners are inclusive here, so an 8 x 4
    // image ends at (7, 3), whereas MeasureImage gives (8, 4).
    EXPECT_EQ(Call("tostring(UIL.GetCenterRectangle('plain.tga'))"), "(0, 0)-(7, 3)");  // no marks
    Run("UIL.SetMinimapMask('') UIL.DrawMinimap(box(0, 0, 8, 8))");
    // An empty mask name stands for no mask, stored as -1, and the minimap can still be drawn
    // without a report.
    EXPECT_EQ(ZQ::UILGetMinimapMask(), -1);
    EXPECT_EQ(Reported(), "");
    ZQ::UILForgetCenterRectangles();
}

// The movie player's functions only record requests for the device thread: a movie asked for
// counts as playing at once, a stop makes it stop counting, and a call without a file name is
// reported and asks for nothing.
TEST_F(UILScript, TheMoviePlayersFunctionsRecordRequests) {
    // There is one player for the whole program, so requests made here must be dropped again
    // before the test ends.
    ZQ::BinkPlayer& player = ZQ::GetBinkPlayer();
    // The rows depend on their order: the same query answers false before PlayBink and true
    // directly after it. A volume that is no number passes without a report.
    ExpectResults({{"UIL.IsBinkPlaying()", "false"},
                   {"UIL.PlayBink('Movies/intro.bik', true)", ""},
                   {"UIL.IsBinkPlaying()", "true"},
                   {"UIL.SetBinkVolume('loud')", ""},
                   {"UIL.SetBinkDesaturaion(1000, 2000)", ""}});
    player.Release();  // forgets the request
    for (const char* call : {"UIL.PlayBink({})", "UIL.PlayBink()"}) {
        EXPECT_EQ(Outcome(call), "") << call;
        EXPECT_NE(Reported().find("PlayBink: file name expected"), std::string::npos) << call;
    }
    // The first answer shows that the two rejected calls left no request behind. The number 12 is
    // then accepted as a file name, as Lua converts numbers to strings.
    ExpectResults({{"UIL.IsBinkPlaying()", "false"}, {"UIL.PlayBink(12)", ""}, {"UIL.IsBinkPlaying()", "true"}});
    player.Release();
}

}  // namespace
}  // namespace VYK
