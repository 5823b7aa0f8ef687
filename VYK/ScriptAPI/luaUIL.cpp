/*
 * Binds the interface drawing calls of ZQ to Lua as the global table UIL. A typical binding checks
 * its Lua arguments, fills those left out from the drawing state or a fixed default, and hands
 * plain values to a ZQ::UIL call; the transition functions first read a Lua table into a record.
 * Drawing starts the other way round: a script registers a function name at a layer, and the
 * renderer object made for it looks that name up and calls it when the interface rebuilds.
 * Registration ties a renderer to the main Lua state open at that moment, so the main state must
 * be set before scripts register anything.
 */
#include "VYK/ScriptAPI/luaUIL.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crString.h"
#include "QAR/crSync.h"
#include "QAR/crTerminal.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaUILText.h"
#include "VYK/ScriptAPI/luaUILVideo.h"
#include "ZQ/Texture/txTextureDTM.h"
#include "ZQ/UI/zqUILCommon.h"
#include "ZQ/UI/zqUILTransitions.h"

namespace VYK {

// ---- the renderer -------------------------------------------------------------------------------

CUilLuaRenderer::CUilLuaRenderer(lua_State* L, const char* name)
    : m_serial(L && L == GetMainLuaState() ? MainLuaStateSerial() : 0), m_name(name ? name : "") {}

// The game lock comes before the main state is read, so the serial check and the script call run
// under one hold of it. The function is looked up by name at the call, so a script may redefine it
// later without registering again.
void CUilLuaRenderer::Render() {
    QAR::GameLockScope game;
    // Renderers live as long as the layer; a script state closed before it calls nothing. The
    // state is told by its number: the pool of a new one is often where the closed one was.
    lua_State* L = GetMainLuaState();
    // Serial 0 marks a renderer made with a state that was not the main one; it stays silent for
    // good.
    if (!L || m_serial == 0 || MainLuaStateSerial() != m_serial) return;
    lua_getglobal(L, m_name.c_str());
    // A failed call leaves one value on the stack, the error object. Its text belongs to that
    // stack value, so it is posted before the pop.
    if (lua_pcall(L, 0, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        PostConsoleError(message ? message : "(error object is not a string)");
        lua_pop(L, 1);
    }
}

namespace {

// The answer of MeasureImage when there is no usable size: one by one instead of nothing, so a
// script that divides by the width or height does not divide by zero.
constexpr QAR::Box kUnitBox{{0, 0, QAR::NoZ}, {1, 1, QAR::NoZ}};
constexpr char kAnimationExpected[] = "table with animation parameters expected.";
// Passed to luaL_error as the format string, so it must stay free of percent signs.
constexpr char kParamsExpected[] = "table with interpolation parameters expected.";
// A Lua chunk, not a message: DrawHRect runs it, so the text goes through whatever print the
// script state has.
constexpr char kBadDirection[] =
    "print('bad parameter #2 in DrawHRect: expected either \"horizontal\" or \"vertical\"')";

// Colours pass through Lua as signed 32-bit numbers. With all bits set, 0xFFFFFFFF, a colour reads
// as -1; the cast back to uint32_t restores the same bits.
int32_t CurrentColor() { return int32_t(ZQ::UILGetColor()); }
int32_t CurrentDesaturation() { return ZQ::UILGetDesaturation(); }

// ---- renderers and invalidation -----------------------------------------------------------------

int Register(lua_State* L) {
    // The type is tested exactly: a number, which Lua would convert to a string, is turned away
    // too, with no message.
    if (lua_type(L, 1) != LUA_TSTRING) return 0;
    int32_t layer = kUILLowestLayer;
    // One argument means layer -1, but a second one that is not a number means layer 0.
    // Register("F") gives -1, while Register("F", nil) and Register("F", "3") give 0, since a
    // numeric string is not converted here.
    if (lua_gettop(L) >= 2) layer = lua_type(L, 2) == LUA_TNUMBER ? int32_t(lua_tointeger(L, 2)) : 0;
    // A layer number grows the list of layers up to it: a stray number must not make billions.
    if (layer < kUILLowestLayer || layer > kUILHighestLayer) {
        char message[128];
        snprintf(message, sizeof message, "UIL.Register: layer %d outside %d..%d", layer, kUILLowestLayer,
                 kUILHighestLayer);
        // Reported rather than raised: the script goes on after the call, without the renderer.
        ReportLuaError(L, message, 1);
        return 0;
    }
    // Inside a coroutine L is the coroutine's own state, not the main one, and a renderer made
    // with it would get serial 0 and do nothing. Hence the main state is passed, and L just when
    // there is none.
    lua_State* main = GetMainLuaState();
    (void)ZQ::UILRegisterRenderer(layer, std::make_unique<CUilLuaRenderer>(main ? main : L, lua_tostring(L, 1)));
    return 0;  // the layer was checked above: registering cannot fail
}

int Invalidate(lua_State*) {
    ZQ::UILInvalidate();
    return 0;
}

// Follows Lua truth: nil, false and a missing argument switch off, anything else switches on, the
// number 0 included.
int EnableInvalidate(lua_State* L) {
    ZQ::UILSetActive(lua_toboolean(L, 1) != 0);
    return 0;
}

// ---- drawing state ------------------------------------------------------------------------------

int SetColor(lua_State* L) {
    int32_t color = 0;
    // A call whose argument does not parse leaves the current colour as it was.
    if (Parsed(LuaParams<int>::Parse(L, color))) ZQ::UILSetColor(uint32_t(color));
    return 0;
}

int GetColor(lua_State* L) { return PushInteger(L, CurrentColor()); }

int SetDesaturation(lua_State* L) {
    int32_t amount = 0;
    // The cast keeps the low eight bits: 255 stays 255, 256 becomes 0 and -1 becomes 255.
    if (Parsed(LuaParams<int>::Parse(L, amount))) ZQ::UILSetDesaturation(uint8_t(amount));
    return 0;
}

int GetDesaturation(lua_State* L) { return PushInteger(L, CurrentDesaturation()); }

int SetClipRect(lua_State* L) {
    QAR::Box* box = nullptr;
    if (!Parsed(LuaParams<QAR::Box>::Parse(L, box))) return 0;
    // Worked on as a copy, so opening the box below does not change the one the script passed.
    QAR::Box clip = *box;
    // The right edge alone decides, and both far edges are then replaced: a clip of 10, 20, -1,
    // 300 loses its 300 and reaches 10000000 both ways.
    if (clip.max.x == -1) clip.max = QAR::Point{10000000, 10000000, QAR::NoZ};  // open to the right and below
    ZQ::UILSetClip(clip);
    return 0;
}

int GetClipRect(lua_State* L) { return PushBoxResult(L, ZQ::UILGetClip()); }

int GetScreenSize(lua_State* L) { return PushBoxResult(L, ZQ::UILGetScreenBox()); }

// At 100 percent both margins come out as 0, so a 1920 by 1080 screen gives the box 0, 0, 1920,
// 1080.
int GetSafeArea(lua_State* L) {
    const int32_t width = QAR::Terminal::GetScreenWidth(), height = QAR::Terminal::GetScreenHeight();
    // The margins of a safe area of 100 percent.
    const int32_t marginX = (width - width * 100 / 100) / 2, marginY = (height - height * 100 / 100) / 2;
    return PushBoxResult(L, QAR::Box{{marginX, marginY, QAR::NoZ}, {width, height, QAR::NoZ}});
}

// ---- shapes -------------------------------------------------------------------------------------

int DrawSolidRect(lua_State* L) {
    QAR::Box* box = nullptr;
    // Preset from the drawing state before parsing. The shorter argument forms leave these
    // variables alone, so a value the script does not give falls back to SetColor and
    // SetDesaturation.
    int32_t color = CurrentColor(), desaturation = CurrentDesaturation();
    const int n = lua_gettop(L);
    // The argument count picks the form: box; box and colour; box, colour and desaturation. Every
    // other count goes to the longest form.
    const ParseResult parse = n == 1   ? LuaParams<QAR::Box>::Parse(L, box)
                              : n == 2 ? LuaParams<QAR::Box, int>::Parse(L, box, color)
                                       : LuaParams<QAR::Box, int, int>::Parse(L, box, color, desaturation);
    if (Parsed(parse)) ZQ::UILDrawSolidRect(*box, uint32_t(color), uint8_t(desaturation));
    return 0;
}

int DrawSolidTriangle(lua_State* L) {
    QAR::Point a, b, c;
    int32_t color = CurrentColor(), desaturation = CurrentDesaturation();
    const int n = lua_gettop(L);
    using P = PointCopy;
    // Three points alone, then with a colour, then with a desaturation as well; the points are
    // filled in as values, where boxes arrive as pointers.
    const ParseResult parse = n == 3   ? LuaParams<P, P, P>::Parse(L, a, b, c)
                              : n == 4 ? LuaParams<P, P, P, int>::Parse(L, a, b, c, color)
                                       : LuaParams<P, P, P, int, int>::Parse(L, a, b, c, color, desaturation);
    if (Parsed(parse)) ZQ::UILDrawSolidTriangle(a, b, c, uint32_t(color), uint8_t(desaturation));
    return 0;
}

int DrawLine(lua_State* L) {
    QAR::Point a, b;
    int32_t color = CurrentColor(), desaturation = CurrentDesaturation();
    const int n = lua_gettop(L);
    using P = PointCopy;
    // The same scheme as the triangle with two points, so the count is one lower for each form.
    const ParseResult parse = n == 2   ? LuaParams<P, P>::Parse(L, a, b)
                              : n == 3 ? LuaParams<P, P, int>::Parse(L, a, b, color)
                                       : LuaParams<P, P, int, int>::Parse(L, a, b, color, desaturation);
    if (Parsed(parse)) ZQ::UILDrawLine(a, b, uint32_t(color), uint8_t(desaturation));
    return 0;
}

// Draws nothing. It checks the box and the direction, ignoring case, so "Vertical" passes; a wrong
// word prints a message and the script goes on.
int DrawHRect(lua_State* L) {
    QAR::Box* box = nullptr;
    const char* direction = nullptr;
    if (!Parsed(LuaParams<QAR::Box, const char*>::Parse(L, box, direction))) return 0;
    if (!QAR::EqualNoCase(direction, "horizontal") && !QAR::EqualNoCase(direction, "vertical"))
        (void)RunLuaCode(kBadDirection, L);  // a failure of the chunk itself goes to the console
    return 0;
}

// Draws nothing either: two arguments are checked as box and number, any other count as box and
// two numbers.
int DrawSVRect(lua_State* L) {
    QAR::Box* box = nullptr;
    int32_t a = 0, b = 0;
    if (lua_gettop(L) == 2) (void)Parsed(LuaParams<QAR::Box, int>::Parse(L, box, a));  // checks only
    else (void)Parsed(LuaParams<QAR::Box, int, int>::Parse(L, box, a, b));
    return 0;
}

// ---- images and textures ------------------------------------------------------------------------

int DrawImage(lua_State* L) {
    const int n = lua_gettop(L);
    const char* image = nullptr;
    QAR::Box* dest = nullptr;
    QAR::Box* source = nullptr;
    // The colour starts at -1, all bits set, and not at the colour of SetColor, whereas the
    // desaturation does come from the drawing state.
    int32_t color = -1, desaturation = CurrentDesaturation(), angle = 0;
    ParseResult parse{nullptr, L};
    // Two arguments are image and destination; the third adds the source box, the fourth the
    // colour, the fifth the desaturation, the sixth the angle. From six on just the leading six
    // are parsed here, because a seventh is the animation table read below.
    switch (n) {
        case 3: parse = LuaParams<const char*, QAR::Box, QAR::Box>::Parse(L, image, dest, source); break;
        case 4: parse = LuaParams<const char*, QAR::Box, QAR::Box, int>::Parse(L, image, dest, source, color); break;
        case 5:
            parse = LuaParams<const char*, QAR::Box, QAR::Box, int, int>::Parse(L, image, dest, source, color,
                                                                                 desaturation);
            break;
        default:
            parse = n < 3 ? LuaParams<const char*, QAR::Box>::Parse(L, image, dest)
                          : LuaParams<const char*, QAR::Box, QAR::Box, int, int, int>::ParseLeading(
                                L, image, dest, source, color, desaturation, angle);
    }
    if (!Parsed(parse)) return 0;
    ZQ::UILImageAnimation animation;
    const bool animated = n >= 7;
    // Raises a Lua error when argument 7 is not a table, so the call does not return here in that
    // case.
    if (animated) ReadUILAnimation(L, 7, animation);
    // Tested after the arguments have been read: an empty name draws nothing, but wrong arguments
    // beside it are still reported.
    if (!*image) return 0;
    // With two arguments source is still null, and the empty box stands for it.
    ZQ::UILDrawImage(image, *dest, source ? *source : ZQ::kUILEmptyBox, uint32_t(color), uint8_t(desaturation),
                     UILScriptAngle(angle), animated ? &animation : nullptr);
    return 0;
}

int DrawFrame(lua_State* L) {
    const char* image = nullptr;
    QAR::Box* dest = nullptr;
    QAR::Box* centre = nullptr;
    bool stretch = false, noCentre = false;
    if (!Parsed(LuaParams<const char*, QAR::Box, QAR::Box, bool, bool>::Parse(L, image, dest, centre, stretch, noCentre)))
        return 0;
    // The centre box can be dereferenced without a test because this function has a single form,
    // in which it is required.
    if (*image) ZQ::UILDrawFrame(image, *dest, *centre, stretch, noCentre);
    return 0;
}

int DrawTexture(lua_State* L) {
    // As in DrawImage, a colour left out is -1 and not the current drawing colour.
    int32_t texture = 0, color = -1;
    QAR::Box* dest = nullptr;
    const ParseResult parse = lua_gettop(L) == 2 ? LuaParams<int, QAR::Box>::Parse(L, texture, dest)
                                                 : LuaParams<int, QAR::Box, int>::Parse(L, texture, dest, color);
    if (Parsed(parse)) ZQ::UILDrawTexture(nullptr, texture, uint32_t(color), 0, 0.0f, *dest);
    return 0;
}

// Unlike its neighbours this reads the arguments one by one and raises on a wrong type instead of
// reporting it. The settings are applied in one call at the end, so an error on the way leaves the
// second texture as it was.
int SetSecondTexture(lua_State* L) {
    const int n = lua_gettop(L);
    // An empty call clears the second texture. An explicit nil counts as an argument and raises a
    // type error below.
    if (n == 0) {
        ZQ::UILClearSecondTexture();
        return 0;
    }
    if (lua_type(L, 1) != LUA_TSTRING) luaL_typerror(L, 1, "string");
    QAR::Box box = ZQ::kUILEmptyBox;
    if (n >= 2) {
        QAR::Box* given = nullptr;
        // CheckArgBox returns a message on failure and null on success. luaL_argerror does not
        // return, so given is set when it is read.
        if (CheckArgBox(L, 2, given)) luaL_argerror(L, 2, "'box' expected");
        box = *given;
    }
    // Left out, both switches are true; passed as nil they are false, since the argument count
    // decides whether the value is looked at.
    const bool useBox = n >= 3 ? lua_toboolean(L, 3) != 0 : true;
    const bool second = n >= 4 ? lua_toboolean(L, 4) != 0 : true;
    const int32_t angle = n >= 5 ? int32_t(luaL_checkinteger(L, 5)) : 0;
    ZQ::UILImageAnimation animation;
    const bool animated = n >= 6;
    if (animated) ReadUILAnimation(L, 6, animation);
    ZQ::UILSetSecondTexture(lua_tostring(L, 1), box, useBox, second, UILScriptAngle(angle),
                            animated ? &animation : nullptr);
    return 0;
}

// Rejects boxes turned inside out and those whose two corners are equal. A box flat in one
// direction passes: 0, 0 to 64, 0 is proper, 0, 0 to 0, 0 is not.
bool IsProperBox(const QAR::Box& b) {
    return b.max.x >= b.min.x && b.max.y >= b.min.y && !(b.min == b.max);
}

int MeasureImage(lua_State* L) {
    const char* image = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, image))) return 0;
    // An empty name is not looked up, and a size that is not proper is replaced as well, so a
    // parsed call returns a box the script can work with.
    const QAR::Box box = *image ? ZQ::UILMeasureImage(image) : kUnitBox;
    return PushBoxResult(L, IsProperBox(box) ? box : kUnitBox);
}

int RefetchImage(lua_State* L) {
    const char* from = nullptr;
    const char* to = nullptr;
    // A failed parse returns no value at all, so the script sees nil there and true or false
    // otherwise.
    if (!Parsed(LuaParams<const char*, const char*>::Parse(L, from, to))) return 0;
    return PushBoolean(L, ZQ::UILRefetchImage(from, to));
}

int GetCenterRectangle(lua_State* L) {
    const char* image = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, image))) return 0;
    return PushBoxResult(L, ZQ::UILGetCenterRectangle(image));
}

int GetImageCacheUsage(lua_State* L) {
    // The packer is read under the interface lock, which is held until the value has been pushed.
    QAR::ScopedLock lock(ZQ::UILLock());
    return PushInteger(L, int32_t(ZQ::UILGetImageCache().Packer().UsagePercent()));
}

// Reads nothing and answers 0, so scripts that ask still get a number.
int GetTextCacheUsage(lua_State* L) { return PushInteger(L, 0); }

// ---- minimap ------------------------------------------------------------------------------------

int DrawMinimap(lua_State* L) {
    QAR::Box* dest = nullptr;
    // Without a second argument the map is drawn unturned; the drawing state holds no angle to
    // fall back on.
    int32_t angle = 0;
    const ParseResult parse = lua_gettop(L) == 1 ? LuaParams<QAR::Box>::Parse(L, dest)
                                                 : LuaParams<QAR::Box, int>::Parse(L, dest, angle);
    if (Parsed(parse)) ZQ::UILDrawMinimap(*dest, UILScriptAngle(angle));
    return 0;
}

int SetMinimapMask(lua_State* L) {
    const char* image = nullptr;
    // An empty name is passed on, not skipped as in DrawImage.
    if (Parsed(LuaParams<const char*>::Parse(L, image))) ZQ::UILSetMinimapMask(image);
    return 0;
}

// ---- colour conversion --------------------------------------------------------------------------

// Truncation toward zero that stays defined for values no int holds.
int32_t Truncate(float x) {
    // Written as a negated comparison so that NaN lands here too, as it fails every comparison; x
    // != x then picks it out and gives 0. Other values here are at or below the lowest int.
    if (!(x > -2147483648.0f)) return x != x ? 0 : INT32_MIN;
    // The bound is 2 to the power 31, which a float holds exactly; INT32_MAX itself would round up
    // to it.
    if (x >= 2147483648.0f) return INT32_MAX;
    return int32_t(x);
}

constexpr float kInv255 = 1.0f / 255.0f;

// Takes components of 0 to 255 and returns hue, saturation and value on the same scale. For 255,
// 128, 0 the hue is 0.502 * 60 = 30.1 degrees, times 255/360 is 21.3, and the result is 21, 255,
// 255.
int RGBtoHSV(lua_State* L) {
    int32_t r = 0, g = 0, b = 0;
    // A failed parse returns the single number 0, so the script's second and third results are
    // nil.
    if (!Parsed(LuaParams<int, int, int>::Parse(L, r, g, b))) return PushInteger(L, 0);
    const float R = float(r) * kInv255, G = float(g) * kInv255, B = float(b) * kInv255;
    const float high = std::max(R, std::max(G, B)), low = std::min(R, std::min(G, B));
    float hue = 0.0f;
    // Equal components make a grey, which has no hue: it stays 0, and the division by a range of 0
    // is avoided.
    if (high != low) {
        const float range = high - low;
        // Comparing floats for equality works because high is a copy of one of the three. On a tie
        // red goes first: for yellow, 255, 255, 0, this branch gives 60 degrees, as the green one
        // would.
        if (R == high) {
            hue = (G - B) * 60.0f / range;
            // Brings hues between magenta and red back above zero: 255, 0, 128 gives -30.1, then
            // 329.9 degrees, returned as 233.
            if (G < B) hue += 360.0f;
        } else if (G == high) {
            hue = (B - R) * 60.0f / range + 120.0f;
        } else {
            hue = (R - G) * 60.0f / range + 240.0f;
        }
    }
    lua_pushinteger(L, Truncate(hue * (255.0f / 360.0f)));
    // Black has no largest component to divide by, so its saturation is set to 0.
    lua_pushinteger(L, high == 0.0f ? 0 : Truncate((high - low) / high * 255.0f));
    lua_pushinteger(L, Truncate(high * 255.0f));
    return 3;
}

int HSVtoRGB(lua_State* L) {
    int32_t h = 0, s = 0, v = 0;
    if (!Parsed(LuaParams<int, int, int>::Parse(L, h, s, v))) return PushInteger(L, 0);
    // The hue in sixths of the circle: the whole part names the sector, the fraction f the place
    // within it. Hue 50 gives 50 * 360 / 255 / 60 = 1.18, so sector 1 and f = 0.18.
    const float a = float(h) * 360.0f * kInv255 * (1.0f / 60.0f);
    const float sector = std::floor(a);
    const float f = a - sector;
    const float S = float(s) * kInv255, V = float(v) * kInv255;
    // p is the lowest component, q one that falls across the sector and t one that rises. With hue
    // 50, saturation 255 and value 100, p is 0 and q is 0.82 * 100, cut to 82; sector 1 sets q, v,
    // p, so the colour is 82, 100, 0.
    const int32_t p = Truncate((1.0f - S) * V * 255.0f);
    const int32_t q = Truncate((1.0f - f * S) * V * 255.0f);
    const int32_t t = Truncate((1.0f - (1.0f - f) * S) * V * 255.0f);
    int32_t rgb[3] = {0, 0, 0};
    auto set = [&rgb](int32_t x, int32_t y, int32_t z) { rgb[0] = x, rgb[1] = y, rgb[2] = z; };
    // The range is tested on the float, before the cast, because casting a float that no int holds
    // is undefined. The -1 leads to the default case.
    switch (sector >= 0.0f && sector <= 6.0f ? int32_t(sector) : -1) {
        case 0:
        case 6: set(v, t, p); break;  // the hue 255 comes round to red
        case 1: set(q, v, p); break;
        case 2: set(p, v, t); break;
        case 3: set(p, q, v); break;
        case 4: set(t, p, v); break;
        case 5: set(v, p, q); break;
        default: break;  // a hue outside 0..255 is black
    }
    for (int32_t c : rgb) lua_pushinteger(L, c);
    return 3;
}

// ---- debug functions ----------------------------------------------------------------------------

int DbgDraw(lua_State* L) {
    int32_t number = 0;
    QAR::Box* box = nullptr;
    (void)Parsed(LuaParams<int, QAR::Box>::Parse(L, number, box));  // checks only
    return 0;
}

int DbgLoad(lua_State* L) {
    int32_t number = 0;
    const char* name = nullptr;
    (void)Parsed(LuaParams<int, const char*>::Parse(L, number, name));  // checks only
    return 0;
}

int DbgSlotDesc(lua_State* L) {
    int32_t number = 0;
    (void)Parsed(LuaParams<int>::Parse(L, number));  // checks only
    return 0;
}

// Serves two names of the table. It ignores its arguments and returns nothing, so a script that
// reads a result gets nil.
int DbgNothing(lua_State*) { return 0; }

int DbgSetDebugTextures(lua_State* L) {
    int32_t on = 0;
    if (!Parsed(LuaParams<int>::Parse(L, on))) return 0;
    // Without a texture manager the call is accepted and does nothing.
    if (ZQ::CDynamicTextureManager* dtm = ZQ::GetDynamicTextureManager()) dtm->SetDebugTextures(on != 0);
    return 0;
}

int DbgDrawSlots(lua_State* L) {
    QAR::Box* box = nullptr;
    int32_t size = 0;
    if (!Parsed(LuaParams<QAR::Box, int>::Parse(L, box, size))) return 0;
    if (ZQ::CDynamicTextureManager* dtm = ZQ::GetDynamicTextureManager())
        dtm->DrawStats(float(box->min.x), float(box->min.y), float(box->max.x), float(box->max.y), size);
    return 0;
}

// ---- transitions --------------------------------------------------------------------------------

// The start or pause time: the script's RealTime, or the session's real time when that call fails
// (the failure is on the console already).
uint32_t ScriptNow(lua_State* L) {
    int32_t now = 0;
    return CallLuaFunctionForInt(L, "RealTime", now) ? uint32_t(now) : ZQ::UILRealTime();
}

// An id argument: a number or a string holding one.
bool ReadId(lua_State* L, int index, int32_t& id) {
    // Callers that take the last argument pass lua_gettop, which is 0 for an empty call; 0 is no
    // stack slot, so it is refused before Lua is asked.
    if (index < 1 || !lua_isnumber(L, index)) return false;
    id = int32_t(lua_tointeger(L, index));
    return true;
}

// Leaves out untouched when the field is missing or not numeric, which lets callers put the
// default there first. Numeric strings count as numbers. The pushed value is popped on both paths,
// so the stack keeps its height.
bool NumberField(lua_State* L, int table, const char* key, int32_t& out) {
    lua_getfield(L, table, key);
    const bool present = lua_isnumber(L, -1) != 0;
    if (present) out = int32_t(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return present;
}

// A box field: false when absent; a value that is not a box raises.
bool BoxField(lua_State* L, int table, const char* key, QAR::Box& out) {
    lua_getfield(L, table, key);
    // Just nil counts as absent: a field set to false or to a number raises.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    QAR::Box* box = nullptr;
    if (CheckArgBox(L, lua_gettop(L), box)) luaL_argerror(L, 1, "'box' expected");
    // Copied while the value is still on the stack; after the pop nothing here keeps what box
    // points to alive.
    out = *box;
    lua_pop(L, 1);
    return true;
}

// Reads a parameter table into t (a plain record: a raised error leaves nothing to free). In
// create mode a source or reference rectangle needs its end rectangle.
void ParseTransition(lua_State* L, int table, bool create, ZQ::UILTransition& t) {
    using namespace ZQ;
    // Starts from an empty record, so a field whose flag is not set below keeps its default.
    t = UILTransition{};
    // Read once for the whole record: channels with equal delays start at the same moment.
    const uint32_t now = ScriptNow(L);
    // These three tables are indexed by channel number, so their order must match the kUILCh
    // constants.
    static const char* const kTimes[kUILChannelCount] = {"colorTime", "desatTime",  "alphaTime", "rectTime",
                                                         "rect2Time", "angleTime", "angle2Time"};
    static const char* const kDelays[kUILChannelCount] = {"colorDelay", "desatDelay",  "alphaDelay", "rectDelay",
                                                          "rect2Delay", "angleDelay", "angle2Delay"};
    static const char* const kNames[kUILChannelCount] = {"color", "desat", "alpha", "rect", "rect2", "angle", "angle2"};
    int32_t time = 0, delay = 0, value = 0;
    (void)NumberField(L, table, "time", time);
    for (int32_t ch = 0; ch < kUILChannelCount; ++ch) {
        // The common time is the default of each channel. With time = 500 and alphaTime = 200 the
        // alpha channel lasts 200 and the other six 500.
        int32_t own = time;
        (void)NumberField(L, table, kTimes[ch], own);
        t.duration[ch] = uint32_t(own);
    }
    (void)NumberField(L, table, "delay", delay);
    for (int32_t ch = 0; ch < kUILChannelCount; ++ch) {
        int32_t own = delay;
        (void)NumberField(L, table, kDelays[ch], own);
        // Unsigned addition wraps, so a negative delay works: -100 puts the start 100 before now,
        // as if the channel were already under way.
        t.start[ch] = now + uint32_t(own);
    }
    // fadeIn goes before fadeOut, and either one hides alpha and srcalpha, which are read just
    // when neither is true. The value must be the boolean true; fadeIn = 1 does not count.
    if (UILTrueField(L, table, "fadeIn")) {
        t.flags |= kUILTransAlpha | kUILHasSrcAlpha;
        t.srcAlpha = 0, t.endAlpha = 255;
    } else if (UILTrueField(L, table, "fadeOut")) {
        t.flags |= kUILTransAlpha | kUILHasSrcAlpha;
        t.srcAlpha = 255, t.endAlpha = 0;
    } else {
        // The commas make one statement, so flag and value are both set under the condition. The
        // casts to uint8_t keep the low eight bits, turning 256 into 0.
        if (NumberField(L, table, "alpha", value)) t.flags |= kUILTransAlpha, t.endAlpha = uint8_t(value);
        if (NumberField(L, table, "srcalpha", value)) t.flags |= kUILHasSrcAlpha, t.srcAlpha = uint8_t(value);
    }
    if (NumberField(L, table, "color", value)) t.flags |= kUILTransColor, t.endColor = uint32_t(value);
    if (NumberField(L, table, "desat", value)) t.flags |= kUILTransDesat, t.endDesat = uint8_t(value);
    if (NumberField(L, table, "srcdesat", value)) t.flags |= kUILHasSrcDesat, t.srcDesat = uint8_t(value);
    QAR::Box box;
    const bool rect = BoxField(L, table, "rect", box);
    if (rect) t.flags |= kUILTransRect, t.endRect = box;
    // The reference rectangle is also the source until srcrect, read next, replaces it. With
    // transrect A and srcrect B the record holds reference A and source B, so this order must
    // stay.
    if (BoxField(L, table, "transrect", box)) {
        // Checked just for a new transition; ChangeTransition may pass a source or reference
        // without an end rectangle.
        if (create && !rect) luaL_error(L, "'transrect' without 'rect'");
        t.flags |= kUILHasRefRect;
        t.refRect = t.srcRect = box;
    }
    if (BoxField(L, table, "srcrect", box)) {
        if (create && !rect) luaL_error(L, "'srcrect' without 'rect'");
        t.flags |= kUILHasSrcRect;
        t.srcRect = box;
    }
    // The second rectangle follows the same order and the same rules as the first.
    const bool rect2 = BoxField(L, table, "rect2", box);
    if (rect2) t.flags |= kUILTransRect2, t.endRect2 = box;
    if (BoxField(L, table, "transrect2", box)) {
        if (create && !rect2) luaL_error(L, "'rect2' without 'destrect2'");
        t.flags |= kUILHasRefRect2;
        t.refRect2 = t.srcRect2 = box;
    }
    if (BoxField(L, table, "srcrect2", box)) {
        if (create && !rect2) luaL_error(L, "'srcrect2' without 'destrect2'");
        t.flags |= kUILHasSrcRect2;
        t.srcRect2 = box;
    }
    if (BoxField(L, table, "cliprect", box)) t.flags |= kUILHasClipRect, t.clipRect = box;
    if (UILTrueField(L, table, "keeprender")) t.flags |= kUILKeepRender;
    // Angles are stored as 16-bit numbers and are not reduced to one turn here: 450 stays 450,
    // unlike the angles that go through UILScriptAngle.
    if (NumberField(L, table, "angle", value)) t.flags |= kUILTransAngle, t.endAngle = int16_t(value);
    if (NumberField(L, table, "srcangle", value)) t.flags |= kUILHasSrcAngle, t.srcAngle = int16_t(value);
    if (NumberField(L, table, "angle2", value)) t.flags |= kUILTransAngle2, t.endAngle2 = int16_t(value);
    if (NumberField(L, table, "srcangle2", value)) t.flags |= kUILHasSrcAngle2, t.srcAngle2 = int16_t(value);
    // Channel order of the playback bits: colour, desaturation, alpha, rectangle, rectangle 2,
    // angle, angle 2; the keys are read alpha first as scripts list them.
    static const int32_t kOrder[kUILChannelCount] = {kUILChAlpha, kUILChColor, kUILChDesat, kUILChRect,
                                                     kUILChRect2, kUILChAngle, kUILChAngle2};
    for (int32_t ch : kOrder) {
        char key[32];
        // Builds keys such as alphaRevert and rect2Reverse; the longest, angle2Reverse, has 13
        // characters and fits the buffer. A key ending in Revert sets the restart bit and one
        // ending in Reverse the reverse bit, so the two can be combined.
        snprintf(key, sizeof key, "%sRevert", kNames[ch]);
        if (UILTrueField(L, table, key)) t.flags |= UILRestartBit(ch);
        snprintf(key, sizeof key, "%sReverse", kNames[ch]);
        if (UILTrueField(L, table, key)) t.flags |= UILReverseBit(ch);
    }
}

int CreateTransition(lua_State* L) {
    if (!lua_istable(L, 1)) luaL_error(L, kParamsExpected);
    // Parsed on the stack and moved to the heap afterwards: a Lua error raised in the parse may
    // jump over destructors, and an owning pointer made earlier could leak.
    ZQ::UILTransition record;
    ParseTransition(L, 1, true, record);
    return PushInteger(L, ZQ::UILCreateTransition(std::make_unique<ZQ::UILTransition>(record)));
}

int SetTransition(lua_State* L) {
    int32_t id = 0;
    // A call without a usable id, an empty one or one with nil, unbinds the current transition.
    if (!ReadId(L, 1, id)) ZQ::UILBindTransition(nullptr);
    else ZQ::UILSetTransition(id);
    return 0;
}

int GetTransitionRect(lua_State* L) {
    int32_t id = 0;
    if (!ReadId(L, 1, id)) return 0;
    int32_t time = 0;
    const int n = lua_gettop(L);
    // With one argument the time is the script's present; with more, both id and time must be
    // numbers, and a failure returns false. A missing id returns nothing.
    if (n != 1 && !Parsed(LuaParams<int, int>::Parse(L, id, time))) return PushBoolean(L, false);
    if (id < 0) return 0;
    return PushBoxResult(L, ZQ::UILGetTransitionRect(id, n == 1 ? ScriptNow(L) : uint32_t(time)));
}

int CancelTransition(lua_State* L) {
    int32_t id = 0;
    // The id is the last argument, not the first, so CancelTransition(x, 7) cancels 7.
    // PauseTransition and ResumeTransition read theirs the same way.
    if (ReadId(L, lua_gettop(L), id) && id > 0) ZQ::UILCancelTransition(id);
    return 0;
}

int PauseTransition(lua_State* L) {
    int32_t id = 0;
    // The conditions run left to right: the id is asked about after it was read, and the script's
    // clock is called just for a transition in use.
    if (ReadId(L, lua_gettop(L), id) && ZQ::UILIsTransitionUsed(id)) ZQ::UILPauseTransition(id, ScriptNow(L));
    return 0;
}

int ResumeTransition(lua_State* L) {
    int32_t id = 0;
    if (ReadId(L, lua_gettop(L), id) && ZQ::UILIsTransitionUsed(id)) ZQ::UILResumeTransition(id, ScriptNow(L));
    return 0;
}

int ChangeTransition(lua_State* L) {
    int32_t id = 0;
    // A missing or non-positive id ends the call before the table is looked at, so a wrong second
    // argument raises nothing then.
    if (!ReadId(L, 1, id) || id <= 0) return 0;
    if (!lua_istable(L, 2)) luaL_error(L, kParamsExpected);
    ZQ::UILTransition record;
    ParseTransition(L, 2, false, record);
    ZQ::UILChangeTransition(id, std::make_unique<ZQ::UILTransition>(record));
    return 0;
}

int IsTransitionFinished(lua_State* L) {
    int32_t id = 0;
    if (!ReadId(L, 1, id)) return 0;
    // A number that cannot be an id, 0 or below, answers false; something that is not a number
    // returns nothing.
    return PushBoolean(L, id > 0 && ZQ::UILIsTransitionFinished(id));
}

int CountFreeTransitions(lua_State* L) { return PushInteger(L, ZQ::UILCountFreeTransitions()); }

// The table in registration order; the movie player's rows stay null until it is built.
const UILFunctionRow kRows[] = {
    {"l_dbgDraw", DbgDraw},
    {"l_dbgLoad", DbgLoad},
    {"l_dbgSlotDesc", DbgSlotDesc},
    {"l_dbgSlotCount", DbgNothing},
    {"l_dbgListUsedSlots", DbgNothing},
    {"l_dbgSetDebugTextures", DbgSetDebugTextures},
    {"l_dbgDrawSlots", DbgDrawSlots},
    {"CreateTransition", CreateTransition},
    {"SetTransition", SetTransition},
    {"GetTransitionRect", GetTransitionRect},
    {"CancelTransition", CancelTransition},
    {"PauseTransition", PauseTransition},
    {"ResumeTransition", ResumeTransition},
    {"ChangeTransition", ChangeTransition},
    {"IsTransitionFinished", IsTransitionFinished},
    {"CountFreeTransitions", CountFreeTransitions},
    {"SetSecondTexture", SetSecondTexture},
    {"DrawImage", DrawImage},
    {"DrawFrame", DrawFrame},
    {"DrawSolidRect", DrawSolidRect},
    {"DrawSolidTriangle", DrawSolidTriangle},
    {"DrawLine", DrawLine},
    {"Invalidate", Invalidate},
    {"EnableInvalidate", EnableInvalidate},
    {"Register", Register},
    {"MeasureImage", MeasureImage},
    {"RefetchImage", RefetchImage},
    {"GetCenterRectangle", GetCenterRectangle},
    {"SetColor", SetColor},
    {"GetColor", GetColor},
    {"SetDesaturation", SetDesaturation},
    {"GetDesaturation", GetDesaturation},
    {"GetScreenSize", GetScreenSize},
    {"GetSafeArea", GetSafeArea},
    {"SetClipRect", SetClipRect},
    {"GetClipRect", GetClipRect},
    {"MeasureText", LuaUILMeasureText},
    {"DrawText", LuaUILDrawText},
    {"StretchText", LuaUILStretchText},
    {"StretchTextOutline", LuaUILStretchTextOutline},
    {"StretchTextShadow", LuaUILStretchTextShadow},
    {"GetFontID", LuaUILGetFontID},
    {"GetFontDescription", LuaUILGetFontDescription},
    {"SetFont", LuaUILSetFont},
    {"GetFont", LuaUILGetFont},
    {"DrawHRect", DrawHRect},
    {"DrawSVRect", DrawSVRect},
    {"DrawMinimap", DrawMinimap},
    {"SetMinimapMask", SetMinimapMask},
    {"RGBtoHSV", RGBtoHSV},
    {"HSVtoRGB", HSVtoRGB},
    {"OpenBink", LuaOpenBink},  // ScriptAPI/luaUILVideo.cpp
    {"PlayBink", LuaPlayBink},  // the full-screen movie player, ScriptAPI/luaUILVideo.cpp
    {"StopBink", LuaStopBink},
    {"SetBinkDesaturaion", LuaSetBinkDesaturaion},
    {"IsBinkPlaying", LuaIsBinkPlaying},
    {"SetBinkVolume", LuaSetBinkVolume},
    {"DrawTexture", DrawTexture},
    {"GetImageCacheUsage", GetImageCacheUsage},
    {"GetTextCacheUsage", GetTextCacheUsage},
};
// Stops the build when a row is added or dropped without changing the count here.
static_assert(std::size(kRows) == 60, "the table UIL has 60 names");

}  // namespace

// The rows are static, so the pointer stays valid for the whole run. Callers must allow for a null
// function.
const UILFunctionRow* UILFunctionRows(size_t& count) {
    count = std::size(kRows);
    return kRows;
}

void RegisterUILFunctions(lua_State* L) {
    // luaL_register needs a list without gaps: it stops at the first null name, and a null
    // function is no use to it. Rows without a function are therefore left out and the null pair
    // goes last.
    std::vector<luaL_Reg> functions;
    for (const UILFunctionRow& row : kRows)
        if (row.function) functions.push_back(luaL_Reg{row.name, row.function});
    functions.push_back(luaL_Reg{nullptr, nullptr});
    luaL_register(L, "UIL", functions.data());
    // luaL_register leaves the table UIL on the stack; the pop restores the caller's height.
    lua_pop(L, 1);
    // As in Register, the renderer is bound to the main state, also when L is another one.
    lua_State* main = GetMainLuaState();
    (void)ZQ::UILRegisterRenderer(kUILLowestLayer, std::make_unique<CUilLuaRenderer>(main ? main : L, "RenderUIL"));  // layer -1 is always taken
    RegisterBinkMetatable(L);
}

}  // namespace VYK
