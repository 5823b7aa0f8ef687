// Script box methods and global box functions.
#include "VYK/ScriptAPI/luaBoxFunctions.h"

#include <cstdio>

#include "QAR/crPointOps.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"

namespace VYK {

namespace {

using QAR::Box;
using QAR::Point;

// The error result of most reporting box functions: an inverted box.
constexpr Box kDefaultBox{{0, 0, QAR::NoZ}, {-1, -1, QAR::NoZ}};

// ---- Methods ----

int BoxMin(lua_State* L) { return PushPointResult(L, CheckBox(L, 1).min); }
int BoxMax(lua_State* L) { return PushPointResult(L, CheckBox(L, 1).max); }
int BoxMinX(lua_State* L) { return PushInteger(L, CheckBox(L, 1).min.x); }
int BoxMinY(lua_State* L) { return PushInteger(L, CheckBox(L, 1).min.y); }

int BoxMinZ(lua_State* L) {
    const Box& b = CheckBox(L, 1);
    // A box without z holds only the NoZ marker here, so the flag is passed along to keep that
    // marker from reaching the script as a height.
    return PushOptionalNumber(L, QAR::Is3D(b), b.min.z);
}

int BoxMaxX(lua_State* L) { return PushInteger(L, CheckBox(L, 1).max.x); }
int BoxMaxY(lua_State* L) { return PushInteger(L, CheckBox(L, 1).max.y); }

int BoxMaxZ(lua_State* L) {
    const Box& b = CheckBox(L, 1);
    return PushOptionalNumber(L, QAR::Is3D(b), b.max.z);
}

int BoxSizeX(lua_State* L) { return PushInteger(L, QAR::SizeOf(CheckBox(L, 1)).x); }
int BoxSizeY(lua_State* L) { return PushInteger(L, QAR::SizeOf(CheckBox(L, 1)).y); }

int BoxSizeZ(lua_State* L) {
    const Box& b = CheckBox(L, 1);
    return PushOptionalNumber(L, QAR::Is3D(b), QAR::SizeOf(b).z);
}

int BoxSize(lua_State* L) {
    Box* b = nullptr;
    if (ParseResult parse = LuaParams<Box>::Parse(L, b); !parse) return ReportArgs(parse);
    return PushPointResult(L, QAR::SizeOf(*b));
}

// Refused arguments give a flat box with both corners at 0, not the inverted default box that
// Offset and its kin return.
int BoxGrow(lua_State* L) {
    Box* b = nullptr;
    int32_t n = 0;
    if (ParseResult parse = LuaParams<Box, int>::Parse(L, b, n); !parse) {
        ReportArgs(parse);
        return PushBoxCoords(L, 0, 0, QAR::NoZ, 0, 0, QAR::NoZ);
    }
    // Growing changes the box in place, so it is done on a copy and the script's own box stays as
    // it was.
    Box grown = *b;
    grown.GrowUniform(n);
    return PushBoxResult(L, grown);
}

// True exactly when minz, maxz and sizez have a number to give.
int BoxIsValidZ(lua_State* L) { return PushBoolean(L, QAR::Is3D(CheckBox(L, 1))); }
int BoxIsValid(lua_State* L) { return PushBoolean(L, CheckBox(L, 1).IsValid()); }
int BoxCenter(lua_State* L) { return PushPointResult(L, CheckBox(L, 1).Center()); }

int BoxEq(lua_State* L) {
    const Box& b = CheckBox(L, 1);
    const Box& c = CheckBox(L, 2);
    return PushBoolean(L, b.min == c.min && b.max == c.max);
}

int BoxToString(lua_State* L) {
    const Box& b = CheckBox(L, 1);
    // The longest text fits: six numbers of up to 11 characters and 13 of punctuation make 79,
    // plus the terminator.
    char text[96];
    if (QAR::Is3D(b))
        std::snprintf(text, sizeof text, "(%d, %d, %d)-(%d, %d, %d)", b.min.x, b.min.y, b.min.z, b.max.x, b.max.y,
                      b.max.z);
    else
        std::snprintf(text, sizeof text, "(%d, %d)-(%d, %d)", b.min.x, b.min.y, b.max.x, b.max.y);
    return PushString(L, text);
}

// ---- Globals ----

// The corners of box and boxdiag by argument count: below 3 two points, 3 or 4 four numbers (no
// z), 5 or more six numbers; each form wants its exact count.
const char* ParseCorners(lua_State* L, Point& a, Point& b) {
    // The count picks the form before anything is parsed, so that the error message belongs to the
    // form the script most nearly used. Three numbers, for example, are refused as a four-number
    // call that lacks its last.
    const int count = lua_gettop(L);
    if (count < 3) return LuaParams<PointCopy, PointCopy>::Parse(L, a, b).message;
    if (count < 5) {
        // The four-number parse writes only x and y, so the missing z has to be marked here.
        a.z = b.z = QAR::NoZ;
        return LuaParams<int, int, int, int>::Parse(L, a.x, a.y, b.x, b.y).message;
    }
    return LuaParams<int, int, int, int, int, int>::Parse(L, a.x, a.y, a.z, b.x, b.y, b.z).message;
}

// Both constructors share the parsing and the report and differ only in make. A refused call
// returns what ReportArgs gives, without a default box.
template <class Make>
int BoxOfCorners(lua_State* L, Make make) {
    Point a, b;
    if (const char* message = ParseCorners(L, a, b)) return ReportArgs(ParseResult{message, L});
    return PushBoxResult(L, make(a, b));
}

// The corners are kept in the order given and are not sorted: box(10, 10, 0, 0) has its min at
// (10, 10) and its max at (0, 0), an inverted box.
int NewBox(lua_State* L) { return BoxOfCorners(L, [](const Point& a, const Point& b) { return Box{a, b}; }); }
int BoxDiag(lua_State* L) { return BoxOfCorners(L, QAR::BoxFromDiagonal); }

int SizeBox(lua_State* L) {
    Point pos, size;
    if (ParseResult parse = LuaParams<PointCopy, PointCopy>::Parse(L, pos, size); !parse) return ReportArgs(parse);
    // The size is added to the position to get the max corner: position (10, 20) with size (5, 5)
    // ends at (15, 25).
    return PushBoxResult(L, Box{pos, pos + size});
}

int AddRects(lua_State* L) {
    // Taken by value, because the union on the next line would otherwise change the script's first
    // box.
    Box b = CheckBox(L, 1);
    b |= CheckBox(L, 2);
    return PushBoxResult(L, b);
}

int IntersectRects(lua_State* L) {
    const Box& b = CheckBox(L, 1);
    return PushBoxResult(L, Box::Intersection(b, CheckBox(L, 2)));
}

// Uses the lookup that yields null for another type, so scripts can ask about a value of any type.
int IsBox(lua_State* L) { return PushBoolean(L, ToBox(L, 1) != nullptr); }

// Offset, Resize, MoveTo and AddPoint: (box, point) to a new box, the default box when refused.
template <class Change>
int BoxWithPoint(lua_State* L, Change change) {
    Box* b = nullptr;
    Point p;
    if (ParseResult parse = LuaParams<Box, PointCopy>::Parse(L, b, p); !parse) {
        ReportArgs(parse);
        // The script still gets a box after the report, so code that uses the result at once has
        // one to work on; its max lies below its min, which marks it as no real area.
        return PushBoxResult(L, kDefaultBox);
    }
    return PushBoxResult(L, change(*b, p));
}

int Offset(lua_State* L) { return BoxWithPoint(L, [](const Box& b, const Point& p) { return b + p; }); }
int Resize(lua_State* L) {
    // The min corner stays and the old max is dropped, so the new size does not depend on the old
    // one.
    return BoxWithPoint(L, [](const Box& b, const Point& size) { return Box{b.min, b.min + size}; });
}
int MoveTo(lua_State* L) {
    // The extent is carried over to the new corner: (0, 0)-(10, 20) moved to (5, 5) becomes (5,
    // 5)-(15, 25).
    return BoxWithPoint(L, [](const Box& b, const Point& pos) { return Box{pos, pos + (b.max - b.min)}; });
}
int AddPoint(lua_State* L) {
    // This one takes the box by value, since Box::AddPoint changes the box it is called on.
    return BoxWithPoint(L, [](Box b, const Point& p) {
        b.AddPoint(p);
        return b;
    });
}

int ScaleBox(lua_State* L) {
    Box* b = nullptr;
    Point scales;
    // ParseScales returns a message on failure and null on success, so b may be dereferenced only
    // past this block. The scales are thousandths, one for each axis.
    if (const char* message = ParseScales<Box>(L, b, scales)) {
        ReportArgs(ParseResult{message, L});
        return PushBoxResult(L, kDefaultBox);
    }
    return PushBoxResult(L, QAR::ScalePerMille(*b, scales.x, scales.y, scales.z));
}

// Scripts rely on these names; the order is the registration order.
const luaL_Reg kBoxMethods[] = {
    {"min", BoxMin},
    {"max", BoxMax},
    {"minx", BoxMinX},
    {"miny", BoxMinY},
    {"minz", BoxMinZ},
    {"maxx", BoxMaxX},
    {"maxy", BoxMaxY},
    {"maxz", BoxMaxZ},
    {"sizex", BoxSizeX},
    {"sizey", BoxSizeY},
    {"sizez", BoxSizeZ},
    {"size", BoxSize},
    {"grow", BoxGrow},
    {"IsValidZ", BoxIsValidZ},
    {"IsValid", BoxIsValid},
    {"Center", BoxCenter},
    {"__eq", BoxEq},
    {"__tostring", BoxToString},
    {nullptr, nullptr},
};

// Offset, Resize, ScaleBox, MoveTo and AddPoint take a box first but are listed as globals, so
// they are not in the method table above.
const luaL_Reg kBoxGlobals[] = {
    {"box", NewBox},
    {"boxdiag", BoxDiag},
    {"sizebox", SizeBox},
    {"AddRects", AddRects},
    {"IntersectRects", IntersectRects},
    {"IsBox", IsBox},
    {"Offset", Offset},
    {"Resize", Resize},
    {"ScaleBox", ScaleBox},
    {"MoveTo", MoveTo},
    {"AddPoint", AddPoint},
    {nullptr, nullptr},
};

}  // namespace

void RegisterBoxFunctions(lua_State* L) {
    // The box type is registered first, and the methods and globals are then added under its type
    // id.
    RegisterBoxType(L);
    RegisterTypeFunctions(L, kBoxTypeId, kBoxMethods, kBoxGlobals);
}

}  // namespace VYK
