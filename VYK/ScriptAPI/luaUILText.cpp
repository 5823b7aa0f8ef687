/*
 * Measures and draws text for the UIL table and handles its fonts, and holds the helpers for
 * angles, flags and animation tables that the image functions share. Arguments are read one at a
 * time, because their positions and defaults depend on how many the script passed; the first bad
 * one is reported and ends the call without drawing. Fonts travel as face indexes, and a
 * description is turned into one while the arguments are read. The drawing calls then check that
 * the index names a face before they queue the text with its style.
 */
#include "VYK/ScriptAPI/luaUILText.h"

#include "QAR/crSync.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "ZQ/UI/zqUILCommon.h"
#include "ZQ/UI/zqUILText.h"
#include "ZQ/UI/zqUILTransitions.h"
#include "ZQ/UI/zqWinFontFace.h"

namespace VYK {

namespace {

// Used as a luaL_error format, so it must not contain percent signs.
constexpr char kAnimationExpected[] = "table with animation parameters expected.";

// Reports a conversion's message at the calling line; true when the call goes on.
bool Ok(lua_State* L, const char* message) {
    // A null message means success, so conversions can be chained with && and the chain stops at
    // the first failure, with one report.
    if (!message) return true;
    ReportLuaError(L, message, 1);
    return false;
}

// A font argument: a number is a face index as it stands, a string a description (empty: the
// current font).
const char* ReadFont(lua_State* L, int index, int32_t& font) {
    // Set before anything can fail, so the caller holds a defined index even when a message comes
    // back. A number is not checked against the faces here; HasFace does that before drawing.
    font = 0;
    if (lua_type(L, index) == LUA_TNUMBER) return CheckArgNumber(L, index, font);
    const char* description = nullptr;
    if (const char* message = CheckArgString(L, index, description)) return message;
    font = ZQ::UILFontOfDescription(description);
    return nullptr;
}

// An optional number argument: its default when the call has fewer arguments.
const char* OptionalNumber(lua_State* L, int index, int32_t& out, int32_t fallback) {
    // The count decides, not the value: a nil passed in the middle is an argument and goes to the
    // number check instead of taking the default.
    if (lua_gettop(L) < index) {
        out = fallback;
        return nullptr;
    }
    return CheckArgNumber(L, index, out);
}

// Falls back to the font of the drawing state, by the same count rule.
const char* OptionalFont(lua_State* L, int index, int32_t& font) {
    if (lua_gettop(L) < index) {
        font = ZQ::UILGetFont();
        return nullptr;
    }
    return ReadFont(L, index, font);
}

// Arguments 3 to 6 of the plain text calls, each defaulting to the drawing state (the angle to 0).
struct TextStyle {
    int32_t font = 0, color = 0, angle = 0, desaturation = 0;
};
// Reads arguments 3 to 6 in order. False means that a failure has been reported and the caller
// should just return.
bool ReadTextStyle(lua_State* L, TextStyle& s) {
    return Ok(L, OptionalFont(L, 3, s.font)) && Ok(L, OptionalNumber(L, 4, s.color, int32_t(ZQ::UILGetColor()))) &&
           Ok(L, OptionalNumber(L, 5, s.angle, 0)) && Ok(L, OptionalNumber(L, 6, s.desaturation, ZQ::UILGetDesaturation()));
}

// Texts with a face index that names no face are not drawn.
bool HasFace(int32_t font) { return ZQ::GetFontFace(font) != nullptr; }

int32_t CurrentColor() { return int32_t(ZQ::UILGetColor()); }
int32_t CurrentDesaturation() { return ZQ::UILGetDesaturation(); }

// Keeps the low 16 bits of the number, so 70000 becomes 4464. present tells the caller whether the
// value came from the table or is the fallback.
int16_t Field16(lua_State* L, int table, const char* key, int16_t fallback, bool& present) {
    lua_getfield(L, table, key);
    present = lua_isnumber(L, -1) != 0;
    const int16_t value = present ? int16_t(lua_tointeger(L, -1)) : fallback;
    lua_pop(L, 1);
    return value;
}

}  // namespace

bool UILTrueField(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    // Strict on purpose of type: a field holding 1 or "true" does not count as set, just the
    // boolean true.
    const bool on = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    return on;
}

// The remainder keeps the sign: 450 becomes 90 and -450 becomes -90.
float UILScriptAngle(int32_t degrees) { return float(degrees % 360); }

void ReadUILAnimation(lua_State* L, int index, ZQ::UILImageAnimation& a) {
    const int type = lua_type(L, index);
    // Both checks raise and do not return, so below them index holds a table. nil, a boolean or no
    // argument gets the fixed text, other types the usual type message.
    if (type == LUA_TNIL || type == LUA_TBOOLEAN || type == LUA_TNONE) luaL_error(L, kAnimationExpected);
    // The message goes through "%s", so a percent sign in it is not taken as a format.
    if (type != LUA_TTABLE) luaL_error(L, "%s", FormatArgTypeError(L, index, "table"));
    const int t = index;
    a = ZQ::UILImageAnimation{};
    bool present = false;
    lua_getfield(L, t, "startTime");
    // Without a start time the animation begins now, by the tick count.
    a.startTime = lua_isnumber(L, -1) ? uint32_t(lua_tointeger(L, -1)) : ZQ::UILTickCount();
    lua_pop(L, 1);
    const int16_t perSecond = Field16(L, t, "framesPerSecond", 0, present);
    // Shorthand for an interval of 1000: framesPerSecond = 24 gives 24 frames per 1000. The two
    // interval fields are read afterwards and override it, so adding intervalDuration = 500 makes
    // it 24 frames per 500.
    if (present) a.framesPerInterval = uint16_t(perSecond), a.interval = 1000;
    // The present value is its own fallback; going to int16_t and back leaves its 16 bits
    // unchanged.
    a.framesPerInterval = uint16_t(Field16(L, t, "intervalFrames", int16_t(a.framesPerInterval), present));
    a.interval = uint16_t(Field16(L, t, "intervalDuration", int16_t(a.interval), present));
    a.startFrame = Field16(L, t, "startFrame", 1, present);
    a.loops = uint16_t(Field16(L, t, "loops", 0, present));
    a.columns = uint16_t(Field16(L, t, "columns", 1, present));
    a.rows = uint16_t(Field16(L, t, "rows", 1, present));
    a.activeFrame = Field16(L, t, "active_frame", -1, present);
    if (UILTrueField(L, t, "revert")) a.flags |= ZQ::kUILAnimRevert;
    // realtime and sequential restart the clock, so a startTime given in the table is dropped when
    // either is true. These lines must stay after the one that reads it.
    if (UILTrueField(L, t, "realtime")) a.flags |= ZQ::kUILAnimRealTime, a.startTime = ZQ::UILTickCount();
    if (UILTrueField(L, t, "sequential")) a.flags |= ZQ::kUILAnimSequential, a.startTime = ZQ::UILTickCount();
    if (UILTrueField(L, t, "reverse")) a.flags |= ZQ::kUILAnimReverse;
}

// Returns two values, the box and the overhang.
int LuaUILMeasureText(lua_State* L) {
    const char* text = nullptr;
    if (!Ok(L, CheckArgString(L, 1, text))) return 0;
    int32_t font = 0;
    // Only a call of exactly two arguments names the font; with more the current one measures.
    if (lua_gettop(L) == 2) {
        if (!Ok(L, ReadFont(L, 2, font))) return 0;
    } else {
        font = ZQ::UILGetFont();
    }
    // What the script gets when the index names no face: an empty box and an overhang of 0,
    // without an error.
    QAR::Box box = ZQ::kUILEmptyBox;
    int32_t overhang = 0;
    {
        // Held over the lookup and the measuring together, so the face is used under the lock it
        // was found under, and released before the results are pushed.
        QAR::ScopedLock lock(ZQ::UILLock());
        if (ZQ::IFontFace* face = ZQ::GetFontFace(font)) face->MeasureText(box, text, &overhang);
    }
    PushBoxResult(L, box);
    lua_pushinteger(L, overhang);
    return 2;
}

int LuaUILDrawText(lua_State* L) {
    const char* text = nullptr;
    QAR::Point at;
    // The text alone has no place to go: reported as the missing second argument.
    if (lua_gettop(L) < 2) return Ok(L, FormatCountError(2, lua_gettop(L))), 0;
    if (!Ok(L, CheckArgString(L, 1, text))) return 0;
    if (!Ok(L, ReadArgPoint(L, 2, at))) return 0;
    TextStyle style;
    if (!ReadTextStyle(L, style)) return 0;
    ZQ::UILImageAnimation animation;
    const bool animated = lua_gettop(L) >= 7;
    if (animated) ReadUILAnimation(L, 7, animation);
    // Tested after the animation is read, so a wrong table raises even when the font has no face.
    if (!HasFace(style.font)) return 0;
    // Both corners are the same point: the text gets a position and no size, whereas StretchText
    // passes a real box through the same call.
    const QAR::Box box{at, at};
    ZQ::UILAddText(text, box, style.font, uint32_t(style.color), uint8_t(style.desaturation), UILScriptAngle(style.angle),
                   nullptr, 0, animated ? &animation : nullptr);
    return 0;
}

int LuaUILStretchText(lua_State* L) {
    const char* text = nullptr;
    QAR::Box* box = nullptr;
    // The text alone has no place to go: reported as the missing second argument.
    if (lua_gettop(L) < 2) return Ok(L, FormatCountError(2, lua_gettop(L))), 0;
    if (!Ok(L, CheckArgString(L, 1, text))) return 0;
    if (!Ok(L, CheckArgBox(L, 2, box))) return 0;
    TextStyle style;
    if (!ReadTextStyle(L, style)) return 0;
    if (!HasFace(style.font)) return 0;
    ZQ::UILAddText(text, *box, style.font, uint32_t(style.color), uint8_t(style.desaturation),
                   UILScriptAngle(style.angle), nullptr, 0, nullptr);
    return 0;
}

// The place of the arguments shifts with their count. Four are text, box, outline, width; five put
// the font at 3 and move the last two to 4 and 5; six or more put font and colour at 3 and 4,
// outline and width at 5 and 6, then angle and desaturation.
int LuaUILStretchTextOutline(lua_State* L) {
    const int n = lua_gettop(L);
    const char* text = nullptr;
    QAR::Box* box = nullptr;
    if (n < 4) return Ok(L, FormatCountError(4, n)), 0;
    if (!Ok(L, CheckArgString(L, 1, text)) || !Ok(L, CheckArgBox(L, 2, box))) return 0;
    int32_t font = ZQ::UILGetFont(), color = CurrentColor(), outline = 0, width = 0, angle = 0;
    int32_t desaturation = CurrentDesaturation();
    // The next argument to read; the optional font and colour advance it, so the required numbers
    // after them land in the right place for each form.
    int next = 3;
    if (n >= 5 && !Ok(L, ReadFont(L, next++, font))) return 0;
    if (n >= 6 && !Ok(L, CheckArgNumber(L, next++, color))) return 0;
    if (!Ok(L, CheckArgNumber(L, next++, outline)) || !Ok(L, CheckArgNumber(L, next++, width))) return 0;
    // Positions 7 and 8 are fixed because font and colour are both present from six arguments on.
    if (n >= 6 && (!Ok(L, OptionalNumber(L, 7, angle, 0)) || !Ok(L, OptionalNumber(L, 8, desaturation, desaturation))))
        return 0;
    if (!HasFace(font)) return 0;
    ZQ::UILAddStretchedText(text, *box, font, uint32_t(color), 1, uint32_t(outline), width,
                            QAR::Point{0, 0, QAR::NoZ}, uint8_t(desaturation), UILScriptAngle(angle));
    return 0;
}

// Laid out like the outline call with one more required argument, the offset. Five arguments hold
// neither font nor colour, six add the font, seven or more both; then angle, baked and
// desaturation sit at 8, 9 and 10.
int LuaUILStretchTextShadow(lua_State* L) {
    const int n = lua_gettop(L);
    const char* text = nullptr;
    QAR::Box* box = nullptr;
    if (n < 5) return Ok(L, FormatCountError(5, n)), 0;
    if (!Ok(L, CheckArgString(L, 1, text)) || !Ok(L, CheckArgBox(L, 2, box))) return 0;
    int32_t font = ZQ::UILGetFont(), color = CurrentColor(), shadow = 0, distance = 0, angle = 0;
    int32_t desaturation = CurrentDesaturation();
    bool baked = false;
    QAR::Point offset;
    int next = 3;
    if (n >= 6 && !Ok(L, ReadFont(L, next++, font))) return 0;
    if (n >= 7 && !Ok(L, CheckArgNumber(L, next++, color))) return 0;
    if (!Ok(L, CheckArgNumber(L, next++, shadow)) || !Ok(L, CheckArgNumber(L, next++, distance)) ||
        !Ok(L, ReadArgPoint(L, next++, offset)))
        return 0;
    if (n >= 7) {
        if (!Ok(L, OptionalNumber(L, 8, angle, 0))) return 0;
        // The count is tested here because CheckArgBool has no default form; without argument 9
        // the flag stays false.
        if (n >= 9 && !Ok(L, CheckArgBool(L, 9, baked))) return 0;
        if (!Ok(L, OptionalNumber(L, 10, desaturation, desaturation))) return 0;
    }
    if (!HasFace(font)) return 0;
    // The effect number is 2 for a plain shadow and 3 for a baked one; the outline call passes 1.
    ZQ::UILAddStretchedText(text, *box, font, uint32_t(color), baked ? 3 : 2, uint32_t(shadow), distance, offset,
                            uint8_t(desaturation), UILScriptAngle(angle));
    return 0;
}

int LuaUILGetFontID(lua_State* L) {
    // A number comes back as it is, without a check that such a face exists. A string of digits is
    // not a number here and is taken as a description.
    if (lua_gettop(L) >= 1 && lua_type(L, 1) == LUA_TNUMBER) return PushInteger(L, int32_t(lua_tointeger(L, 1)));
    const char* description = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, description))) return 0;
    QAR::ScopedLock lock(ZQ::UILLock());
    return PushInteger(L, ZQ::CreateFontFace(description));
}

int LuaUILGetFontDescription(lua_State* L) {
    int32_t index = 0;
    if (!Parsed(LuaParams<int>::Parse(L, index))) return 0;
    const std::string description = ZQ::FontFaceDescription(index);
    // Lua makes its own copy of the text, so the local string may go when the function returns.
    lua_pushstring(L, description.c_str());
    return 1;
}

int LuaUILSetFont(lua_State* L) {
    if (lua_gettop(L) != 1) return Ok(L, FormatCountError(1, lua_gettop(L))), 0;
    int32_t font = 0;
    if (!Ok(L, ReadFont(L, 1, font))) return 0;
    // A number that names no face is accepted. Text calls that rely on the current font then draw
    // nothing, and MeasureText gives an empty box.
    ZQ::UILSetFont(font);
    return 0;
}

// Returns the description rather than the index, while GetFontID is the call that gives a number.
int LuaUILGetFont(lua_State* L) {
    const std::string description = ZQ::FontFaceDescription(ZQ::UILGetFont());
    lua_pushstring(L, description.c_str());
    return 1;
}

}  // namespace VYK
