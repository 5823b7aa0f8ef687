// The utility table and its integer maths, colours, flags and hash.
#include "VYK/ScriptAPI/luaUtility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "QAR/crNotBuilt.h"
#include "QAR/crPoint.h"
#include "QAR/crSpace.h"
#include "QAR/crString.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaIntersect.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaProfile.h"
#include "VYK/ScriptAPI/luaRandomText.h"
#include "VYK/ScriptAPI/luaSystemQueries.h"
#include "VYK/ScriptAPI/luaTextures.h"

namespace VYK {

namespace {

using QAR::Point;

// Reports a refused call and returns its fixed number result.
int ReportedNumber(const ParseResult& parse, int32_t result) {
    ReportArgs(parse);
    return PushInteger(parse.state, result);
}

// One number in, one number out; a refused call reports and returns 0.
template <int32_t (*F)(int32_t)>
int NumberFunction(lua_State* L) {
    int32_t n = 0;
    if (ParseResult parse = LuaParams<int>::Parse(L, n); !parse) return ReportedNumber(parse, 0);
    return PushInteger(L, F(n));
}

// ---- Integer maths ----

// The negation wraps in unsigned arithmetic: -2147483648 has no positive twin and stays.
int32_t Abs(int32_t n) { return n < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(n)) : n; }
int32_t Sin(int32_t degrees) { return QAR::IntSin(degrees); }
int32_t Cos(int32_t degrees) { return QAR::IntSin(static_cast<int32_t>(static_cast<uint32_t>(degrees) + 90u)); }
int32_t Asin(int32_t v) { return QAR::IntAsinDegrees(v); }
int32_t Acos(int32_t v) { return 90 - QAR::IntAsinDegrees(v); }

// Into 0..359; for negative angles -a - 1 is ~a, which also holds for -2147483648.
int32_t AngleNormalize(int32_t a) {
    if (a < 0) return static_cast<int32_t>(359u - static_cast<uint32_t>(~a) % 360u);
    return a % 360;
}

int ScriptSqrt(lua_State* L) {
    int32_t n = 0;
    if (ParseResult parse = LuaParams<int>::Parse(L, n); !parse) return ReportedNumber(parse, 0);
    if (n < 0) {
        ReportLuaError(L, "n >= 0", 1);
        return PushInteger(L, 0);
    }
    return PushInteger(L, static_cast<int32_t>(QAR::IntSqrt(static_cast<uint32_t>(n))));
}

// Whole degrees rounded half up. The base library's own arc tangent, not the C library's: game
// rules may decide by the result, and it must be the same on every machine.
int ScriptAtan(lua_State* L) {
    int32_t y = 0, x = 0;
    if (ParseResult parse = LuaParams<int, int>::Parse(L, y, x); !parse) return ReportedNumber(parse, 0);
    constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
    return PushInteger(L, QAR::SaturateToInt32(std::floor(QAR::Atan2(y, x) * kDegreesPerRadian + 0.5)));
}

// The unsigned angle between the plane vectors in whole degrees, truncated. The dot product is
// taken in 64 bits: in 32 it wraps for vectors longer than about 463 m and the angle is garbage.
int AngleBetweenVectors(lua_State* L) {
    Point *p = nullptr, *q = nullptr;
    if (ParseResult parse = LuaParams<Point, Point>::Parse(L, p, q); !parse) return ReportedNumber(parse, 0);
    return PushInteger(L, QAR::AngleBetweenPoints(*p, *q, true));
}

// The running minimum (maximum) of one or more numbers; a refused call reports and returns 0.
template <bool Smallest>
int Extreme(lua_State* L) {
    const int count = lua_gettop(L);
    if (count < 1) {
        char text[80];
        std::snprintf(text, sizeof text, "Invalid number of arguments at least 1 expected, got %d", count);
        ReportLuaError(L, text, 1);
        return PushInteger(L, 0);
    }
    int32_t best = 0;
    for (int i = 1; i <= count; ++i) {
        int32_t n = 0;
        if (const char* message = CheckArgNumber(L, i, n)) return ReportedNumber(ParseResult{message, L}, 0);
        if (i == 1 || (Smallest ? n < best : n > best)) best = n;
    }
    return PushInteger(L, best);
}

// The lower bound wins when the bounds are crossed.
int Clamp(lua_State* L) {
    const int32_t v = luaL_checknumber(L, 1), lo = luaL_checknumber(L, 2), hi = luaL_checknumber(L, 3);
    return PushInteger(L, v < lo ? lo : std::min(v, hi));
}

// ---- Flags ----

int IsFlagSet(lua_State* L) {
    int32_t flags = 0, flag = 0;
    if (ParseResult parse = LuaParams<int, int>::Parse(L, flags, flag); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    return PushBoolean(L, (flags & flag) != 0);
}

int SetFlag(lua_State* L) {
    int32_t flags = 0, flag = 0;
    bool on = false;
    if (ParseResult parse = LuaParams<int, int, bool>::Parse(L, flags, flag, on); !parse)
        return ReportedNumber(parse, 0);
    return PushInteger(L, on ? flags | flag : flags & ~flag);
}

// ---- Colours: 0xAARRGGBB ----

constexpr int kRed = 16, kGreen = 8, kBlue = 0, kAlpha = 24;

uint32_t Channel(int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); }
int32_t Colour(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<int32_t>(a << kAlpha | r << kRed | g << kGreen | b << kBlue);
}
int32_t ChannelOf(int32_t c, int shift) { return static_cast<int32_t>(static_cast<uint32_t>(c) >> shift & 0xFF); }

int ScriptRGB(lua_State* L) {
    int32_t r = 0, g = 0, b = 0;
    if (ParseResult parse = LuaParams<int, int, int>::Parse(L, r, g, b); !parse) return ReportedNumber(parse, 0);
    return PushInteger(L, Colour(255, Channel(r), Channel(g), Channel(b)));
}

int ScriptRGBA(lua_State* L) {
    int32_t r = 0, g = 0, b = 0, a = 0;
    if (ParseResult parse = LuaParams<int, int, int, int>::Parse(L, r, g, b, a); !parse)
        return ReportedNumber(parse, 0);
    return PushInteger(L, Colour(Channel(a), Channel(r), Channel(g), Channel(b)));
}

// Red, green, blue and, with alpha, the top byte; a refused call returns nothing.
template <bool WithAlpha>
int SplitColour(lua_State* L) {
    int32_t c = 0;
    if (ParseResult parse = LuaParams<int>::Parse(L, c); !parse) return ReportArgs(parse);
    for (int shift : {kRed, kGreen, kBlue, kAlpha}) {
        if (shift == kAlpha && !WithAlpha) break;
        lua_pushinteger(L, ChannelOf(c, shift));
    }
    return WithAlpha ? 4 : 3;
}

// The colour with one channel replaced, the other three kept bit for bit.
template <int Shift>
int SetChannel(lua_State* L) {
    int32_t c = 0, v = 0;
    if (ParseResult parse = LuaParams<int, int>::Parse(L, c, v); !parse) return ReportedNumber(parse, 0);
    const uint32_t kept = static_cast<uint32_t>(c) & ~(0xFFu << Shift);
    return PushInteger(L, static_cast<int32_t>(kept | Channel(v) << Shift));
}

// c1 + (c2 - c1) * num / den per channel; den 0 gives c1.
int InterpolateRGB(lua_State* L) {
    int32_t c1 = 0, c2 = 0, num = 0, den = 0;
    if (ParseResult parse = LuaParams<int, int, int, int>::Parse(L, c1, c2, num, den); !parse)
        return ReportedNumber(parse, 0);
    if (den == 0) return PushInteger(L, c1);
    const float t = static_cast<float>(num) / static_cast<float>(den);
    return PushInteger(L, static_cast<int32_t>(QAR::LerpColor(static_cast<uint32_t>(c1), static_cast<uint32_t>(c2), t)));
}

// ---- Hash ----

// The bytes of a text; a number is hashed as its decimal text, anything else as nothing.
int ScriptSuperFastHash(lua_State* L) {
    const int type = lua_type(L, 1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return PushInteger(L, 0);
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    return PushInteger(L, static_cast<int32_t>(QAR::SuperFastHash(text, static_cast<uint32_t>(length))));
}

// ---- The table ----

struct UtilityFunction {
    const char* name;
    lua_CFunction function;  // null: its module is not built yet
};

// Scripts see these names; the order is the registration order. A module that lands puts its
// function in place of the null of its row.
const UtilityFunction kUtilityFunctions[] = {
    {"WcharToUtf8", UtilityGlobals::WcharToUtf8},
    {"ConsolePrint", UtilityGlobals::ConsolePrint},
    {"OutputDebugString", UtilityGlobals::OutputDebugString},
    {"SyncRand", UtilityGlobals::SyncRand},
    {"AsyncRand", UtilityGlobals::AsyncRand},
    {"SyncSetSeed", UtilityGlobals::SyncSetSeed},
    {"AsyncSetSeed", UtilityGlobals::AsyncSetSeed},
    {"SuperFastHash", ScriptSuperFastHash},
    {"IsDeveloper", UtilityGlobals::IsDeveloper},
    {"StartInSafeMode", UtilityGlobals::StartInSafeMode},
    {"ClearSafeModeFlag", UtilityGlobals::ClearSafeModeFlag},
    {"abs", NumberFunction<Abs>},
    {"sqrt", ScriptSqrt},
    {"sin", NumberFunction<Sin>},
    {"cos", NumberFunction<Cos>},
    {"asin", NumberFunction<Asin>},
    {"acos", NumberFunction<Acos>},
    {"atan", ScriptAtan},
    {"AngleNormalize", NumberFunction<AngleNormalize>},
    {"TestRaySphere", TestRaySphere},
    {"RayIntersectsSphere", RayIntersectsSphere},
    {"SegmentIntersectsSphere", SegmentIntersectsSphere},
    {"SphereTestSphere", SphereTestSphere},
    {"RayIntersectsAABB", RayIntersectsAABB},
    {"SegmentIntersectsAABB", SegmentIntersectsAABB},
    {"AABBTestAABB", AABBTestAABB},
    {"AABBTestSphere", AABBTestSphere},
    {"HermiteSpline", HermiteSpline},
    {"CatmullRomSpline", CatmullRomSpline},
    {"IsFlagSet", IsFlagSet},
    {"SetFlag", SetFlag},
    {"Min", Extreme<true>},
    {"Max", Extreme<false>},
    {"Clamp", Clamp},
    {"GetRGB", SplitColour<false>},
    {"GetRGBA", SplitColour<true>},
    {"SetR", SetChannel<kRed>},
    {"SetG", SetChannel<kGreen>},
    {"SetB", SetChannel<kBlue>},
    {"SetA", SetChannel<kAlpha>},
    {"RGB", ScriptRGB},
    {"RGBA", ScriptRGBA},
    {"InterpolateRGB", InterpolateRGB},
    {"AngleBetweenVectors", AngleBetweenVectors},
    {"GetProcessorDescription", UtilityGlobals::GetProcessorDescription},
    {"GetBuildType", UtilityGlobals::GetBuildType},
    {"GetUserUpdateString", UtilityGlobals::GetUserUpdateString},
    {"ExtractVideoModeEx", UtilityGlobals::ExtractVideoModeEx},
    {"AuthenticateFile", UtilityGlobals::AuthenticateFile},
    {"GetLanguage", UtilityGlobals::GetLanguage},
    {"GetLocale", UtilityGlobals::GetLocale},
    {"IsEntangled", UtilityGlobals::IsEntangled},
    {"Entangle", UtilityGlobals::Entangle},
    {"Disentangle", UtilityGlobals::Disentangle},
    {"Translate", UtilityGlobals::Translate},
    {"TranslateTuple", UtilityGlobals::TranslateTuple},
    {"Translatef", UtilityGlobals::Translatef},
    {"UseAltLanguage", UtilityGlobals::UseAltLanguage},
    {"IsAltLanguage", UtilityGlobals::IsAltLanguage},
    {"GetFsStats", UtilityGlobals::GetFsStats},
    {"DumpFsLog", UtilityGlobals::DumpFsLog},
    {"SaveLoadOrder", UtilityGlobals::SaveLoadOrder},
    {"SaveAllocStats", UtilityGlobals::SaveAllocStats},
    {"ResetAllocStats", UtilityGlobals::ResetAllocStats},
    {"GetClock", UtilityGlobals::GetClock},
    {"IsThereInternetConnection", UtilityGlobals::IsThereInternetConnection},
    {"FileAgeOlderThanDays", UtilityGlobals::FileAgeOlderThanDays},
    {"ObfuscateData", UtilityGlobals::ObfuscateData},
    {"UnobfuscateData", UtilityGlobals::UnobfuscateData},
    {"GetTextureId", TextureGlobals::GetTextureId},
    {"CreateSynthTex", TextureGlobals::CreateSynthTex},
    {"DestroySynthTex", TextureGlobals::DestroySynthTex},
    {"GetTextureSize", TextureGlobals::GetTextureSize},
    {"GetTextureFormat", TextureGlobals::GetTextureFormat},
    {"SaveTextureToFile", TextureGlobals::SaveTextureToFile},
    {"LoadBlendImage", TextureGlobals::LoadBlendImage},
    {"FreeBlendImage", TextureGlobals::FreeBlendImage},
    {"BlendImages", TextureGlobals::BlendImages},
    {"MeasureBlendImage", TextureGlobals::MeasureBlendImage},
    {"WritePlayerProfile", UtilityGlobals::WritePlayerProfile},
    {"ReadPlayerProfile", UtilityGlobals::ReadPlayerProfile},
    {"XenonAchievementUnlock", UtilityGlobals::XenonAchievementUnlock},
    {"CreateCustomTexture", TextureGlobals::CreateCustomTexture},
    {"LoadCustomTexture", TextureGlobals::LoadCustomTexture},
    {"GetCustomTextureStatus", TextureGlobals::GetCustomTextureStatus},
};

static_assert(std::size(kUtilityFunctions) == 85, "the utility table has 85 members");

}  // namespace

void RegisterUtilityFunctions(lua_State* L) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (const UtilityFunction& entry : kUtilityFunctions) {
        if (!entry.function) {
            QAR::LogNotBuilt(entry.name);
            continue;
        }
        lua_pushcfunction(L, entry.function);
        lua_setfield(L, -2, entry.name);
    }
    lua_pop(L, 1);
}

}  // namespace VYK
