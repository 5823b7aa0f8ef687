// Screenshot script functions.
#include "VYK/ScriptAPI/luaScreenshots.h"

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "ZQ/Effects/reScreenshot.h"
#include "ZQ/Frame/zqEngine.h"

namespace VYK {

namespace {

// An upsampled still is made by a fixed sequence of calls: this one starts it with the scale,
// AddUpsampledScreenshotSample adds the samples and EndUpsampledScreenshot finishes it. Arguments
// that fail to parse leave through ReportArgs before the renderer is touched.
int BeginUpsampledScreenshot(lua_State* L) {
    int32_t scale = 0;
    if (ParseResult parse = LuaParams<int>::Parse(L, scale); !parse) return ReportArgs(parse);
    ZQ::BeginUpsampledScreenshot(scale);
    return 0;
}

// The sample is taken once the next frame is composed, after the frame drawn with the shift.
int AddUpsampledScreenshotSample(lua_State* L) {
    int32_t x = 0, y = 0;
    if (ParseResult parse = LuaParams<int, int>::Parse(L, x, y); !parse) return ReportArgs(parse);
    (void)ZQ::RequestScreenshotSample(x, y);  // without a device nothing serves it, as for every request
    return 0;
}

// file [, count [, divisor]], each number 1 when not given.
int EndUpsampledScreenshot(lua_State* L) {
    const char* file = nullptr;
    int32_t count = 1, divisor = 1;
    // Only a starting value: each branch of the switch replaces it before it is tested.
    ParseResult parse{nullptr, L};
    // A file alone keeps count and divisor at 1, and a file with 4 gives count 4 and divisor 1.
    // Any other number of arguments, none included, is parsed as the full three-argument form.
    switch (lua_gettop(L)) {
    case 1: parse = LuaParams<const char*>::Parse(L, file); break;
    case 2: parse = LuaParams<const char*, int>::Parse(L, file, count); break;
    default: parse = LuaParams<const char*, int, int>::Parse(L, file, count, divisor); break;
    }
    if (!parse) return ReportArgs(parse);
    ZQ::EndUpsampledScreenshot(file, count, divisor);
    return 0;
}

int EndAAMotionBlurScreenshot(lua_State* L) {
    const char* file = nullptr;
    // Unlike in EndUpsampledScreenshot, the divisor has no default here: the 0 is overwritten by
    // the parse, which asks for both arguments.
    int32_t divisor = 0;
    if (ParseResult parse = LuaParams<const char*, int>::Parse(L, file, divisor); !parse) return ReportArgs(parse);
    ZQ::EndAAMotionBlurScreenshot(file, divisor);
    return 0;
}

int BeginAAMotionBlurMovie(lua_State* L) {
    if (!NoArguments(L)) return 0;
    ZQ::BeginAAMotionBlurMovie();
    return 0;
}

int EndAAMotionBlurMovie(lua_State* L) {
    if (!NoArguments(L)) return 0;
    ZQ::EndAAMotionBlurMovie();
    return 0;
}

// The null entry at the end is what stops luaL_register, so new functions go before it.
const luaL_Reg kScreenshotGlobals[] = {
    {"BeginUpsampledScreenshot", BeginUpsampledScreenshot},
    {"EndUpsampledScreenshot", EndUpsampledScreenshot},
    {"EndAAMotionBlurScreenshot", EndAAMotionBlurScreenshot},
    {"AddUpsampledScreenshotSample", AddUpsampledScreenshotSample},
    {"BeginAAMotionBlurMovie", BeginAAMotionBlurMovie},
    {"EndAAMotionBlurMovie", EndAAMotionBlurMovie},
    {nullptr, nullptr},
};

}  // namespace

const luaL_Reg* ScreenshotGlobals() { return kScreenshotGlobals; }

void RegisterScreenshotFunctions(lua_State* L) {
    // With a null library name luaL_register fills the table on top of the stack, so the globals
    // table is pushed first and popped afterwards to leave the stack as it was.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_register(L, nullptr, kScreenshotGlobals);
    lua_pop(L, 1);
}

}  // namespace VYK
