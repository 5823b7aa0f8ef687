// The renderer's script module.
#include "VYK/ScriptAPI/luaZQEngine.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crSpline.h"
#include "QAR/crSync.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Map/trGrass.h"
#include "VYK/Map/trModel.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaTerrain.h"
#include "VYK/World/geEntity.h"
#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Debug/reDebugGraphs.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Texture/txTexture.h"

namespace VYK {

namespace {

using QAR::Point;
using QAR::Spline;

// ---- Device facts ---------------------------------------------------------------------------------

constexpr int32_t kAntialiasingModes = ZQ::RenderDevice::kAntialiasingLevels;
// What the device's table holds before the device exists: only "no antialiasing".
constexpr bool kInitialAntialiasing[kAntialiasingModes] = {true, false, false, false};

// A call without arguments; the device information gathered on the first one that asks (without an
// adapter it keeps the renderer's initial values).
bool IsDeviceQuery(lua_State* L) {
    // A call with stray arguments stops here, before the device information is gathered, and the
    // caller then gives the script no result.
    if (!NoArguments(L)) return false;
    (void)ZQ::GetDeviceInfo();  // false: no adapter, the initial values
    return true;
}

// Needs no device, since the count is a constant; the modes run from 0 to the count minus 1, the
// range IsAntialiasingModeSupported accepts.
int GetNumAntialiasingModes(lua_State* L) {
    if (!NoArguments(L)) return 0;
    return PushInteger(L, kAntialiasingModes);
}

int IsAntialiasingModeSupported(lua_State* L) {
    int32_t mode = 0;
    if (ParseResult parse = LuaParams<int>::Parse(L, mode); !parse) return ReportArgs(parse);
    // A mode out of range answers false instead of an argument report. The test also guards the
    // index into kInitialAntialiasing and the unsigned cast below, where -1 would become
    // 4294967295.
    if (mode < 0 || mode >= kAntialiasingModes) return PushBoolean(L, false);
    const ZQ::RenderDevice* device = ZQ::RenderDevice::Get();
    // Before the device exists the initial table answers: true for mode 0, false for modes 1 to 3.
    return PushBoolean(L, device ? device->IsAntialiasingSupported(uint32_t(mode)) : kInitialAntialiasing[mode]);
}

// Only the readable depth formats (INTZ, DF24) can be read back from a multisampled target.
int DepthTexturePermitsAA(lua_State* L) {
    if (!IsDeviceQuery(L)) return 0;
    // DepthTextureType hands the script the raw number; here the value 2 alone gives true.
    return PushBoolean(L, ZQ::GetDepthTextureSupport() == 2);
}

int DepthTextureType(lua_State* L) {
    if (!IsDeviceQuery(L)) return 0;
    return PushInteger(L, ZQ::GetDepthTextureSupport());
}

int GetGpuDriverVersion(lua_State* L) {
    if (!IsDeviceQuery(L)) return 0;
    return PushInteger(L, int32_t(ZQ::GetDriverNumber()));
}

int GetGpuDescription(lua_State* L) {
    if (!IsDeviceQuery(L)) return 0;
    return PushString(L, ZQ::GetAdapterDescription());
}

// Averages over the frames counted since the statistics line restarted them; 0, 0, 0 before any.
int GetRenderStatistics(lua_State* L) {
    if (!NoArguments(L)) return 0;
    // The zeros stand when there is no device. Three numbers are pushed either way, so a script
    // can unpack three results without testing first.
    int32_t draws = 0, kiloTriangles = 0, kiloVertices = 0;
    if (const ZQ::RenderDevice* device = ZQ::RenderDevice::Get())
        device->GetFrameStatistics(draws, kiloTriangles, kiloVertices);
    lua_pushinteger(L, draws);
    lua_pushinteger(L, kiloTriangles);
    lua_pushinteger(L, kiloVertices);
    return 3;
}

int DoResourceFailed(lua_State* L) {
    if (!NoArguments(L)) return 0;
    const ZQ::RenderDevice* device = ZQ::RenderDevice::Get();
    // Without a device the answer is false. Asking goes through a const device; resetting the flag
    // is left to ClearResourceFailureStatus.
    return PushBoolean(L, device && device->HasResourceFailure());
}

int ClearResourceFailureStatus(lua_State* L) {
    if (!NoArguments(L)) return 0;
    if (ZQ::RenderDevice* device = ZQ::RenderDevice::Get()) device->ClearResourceFailure();
    return 0;
}

// The device layer reports what is still alive when it is released.
int DumpDXLeaks(lua_State* L) {
    (void)NoArguments(L);  // nothing to do either way
    return 0;
}

// ---- Requests and resources -----------------------------------------------------------------------

// Raises, unlike the other bindings: the grid, name and numbers go through the machine's own
// checks. The range is in script numbers, n standing for the cell value n / 1024 as in the grid
// library.
int UpdateInfluenceGrid(lua_State* L) {
    const FloatGrid* grid = CheckGridUserdata(L, 1);
    const char* palette = luaL_checkstring(L, 2);
    const lua_Integer low = luaL_checkinteger(L, 3);
    const lua_Integer high = luaL_checkinteger(L, 4);
    const lua_Integer on = luaL_checkinteger(L, 5);
    // The cells are copied because the request outlives this call, while the script may change the
    // grid or let the collector free it. The copy comes after the last argument check on purpose:
    // a raised Lua error can leave by longjmp, which would skip the vector's destructor.
    std::vector<float> values(grid->cells, grid->cells + grid->count);
    // A script range of 512 to 2048 arrives as 0.5 to 2.0. Any nonzero fifth argument turns the
    // switch on.
    ZQ::GetTerrainRequests().RequestInfluenceGridUpdate(palette, grid->side, std::move(values), ScriptToCell(low),
                                                        ScriptToCell(high), on != 0);
    return 0;
}

int ParticlesDoExist(lua_State* L) {
    const char* name = nullptr;
    if (ParseResult parse = LuaParams<const char*>::Parse(L, name); !parse) return ReportArgs(parse);
    return PushBoolean(L, ZQ::GetParticleSystem().HasSystem(name));
}

// The object comes through the liveness test: a destroyed object's table names nothing.
int ForceHiResTextures(lua_State* L) {
    GameObject* object = nullptr;
    bool on = false;
    if (ParseResult parse = LuaParams<Object, bool>::Parse(L, object, on); !parse) return ReportArgs(parse);
    ZQ::TextureManager* textures = ZQ::TextureManager::Get();
    // A dead object or a missing texture manager ends the call quietly, with no report and no
    // result.
    if (!object || !textures) return 0;
    if (on)
        textures->AddForcedHiResObject(object);
    else
        textures->RemoveForcedHiResObject(object);
    return 0;
}

// ---- GetEntityFiles -------------------------------------------------------------------------------

using NameSet = std::set<std::string>;

// Unnamed files are dropped here so that no empty string reaches the script's lists. The set also
// folds repeats: a texture shared by ten materials is listed once.
void AddName(NameSet& set, const std::string& name) {
    if (!name.empty()) set.insert(name);
}

// The files of the seven texture slots of a material and of each of its sub-materials.
void AddMaterialTextures(const ZQ::Material& material, ZQ::TextureManager& textures, NameSet& out) {
    // Slots holding kNoTexture are empty and have no file name to ask for.
    for (const ZQ::TextureId id : material.textures)
        if (id != ZQ::kNoTexture) AddName(out, textures.GetFileName(id));
    // The recursion follows sub-materials to any depth and ends at a material that has none.
    for (const ZQ::Material& sub : material.subMaterials) AddMaterialTextures(sub, textures, out);
}

// Only the first level of detail is read, so files used by the further levels alone are not
// listed. The mesh file is added before the managers are looked up: without them the script still
// gets the mesh names, but no textures.
void AddMeshFiles(const Entity::State& mesh, NameSet& meshes, NameSet& textures) {
    if (mesh.lods.empty()) return;
    const Entity::LOD& first = mesh.lods[0];
    AddName(meshes, first.file);
    ZQ::IMaterialManager* materials = ZQ::GetMaterialLookup();
    ZQ::TextureManager* manager = ZQ::TextureManager::Get();
    if (!materials || !manager) return;
    // Materials are known by their file, as the renderer loads them; the pair's id only tells the
    // variants of one level apart.
    for (const Entity::TMtlPair& pair : first.materials) {
        // A material that the lookup does not find adds no textures, and the loop goes on with the
        // next pair.
        if (const ZQ::Material* material = materials->FindMaterial(pair.file.c_str()))
            AddMaterialTextures(*material, *manager, textures);
    }
}

// Leaves one array on the stack with the names at keys 1 to n, in the set's sorted order. An empty
// set gives an empty table, not nil, so a script can loop over the result without a test.
void PushNameSet(lua_State* L, const NameSet& set) {
    lua_createtable(L, int(set.size()), 0);
    int i = 0;
    for (const std::string& name : set) {
        lua_pushlstring(L, name.data(), name.size());
        // The name is on top and the table below it, hence -2; the call pops the name, so the
        // table is on top again for the next round.
        lua_rawseti(L, -2, ++i);
    }
}

int GetEntityFiles(lua_State* L) {
    const Entity* entity = nullptr;
    // A refusal returns the single value false where success returns three tables, so a script can
    // tell the two apart by the first result. The count that ReportArgs returns is dropped in
    // favour of the one from PushBoolean.
    if (ParseResult parse = LuaParams<EntityArg>::Parse(L, entity); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    NameSet textures, meshes, states;
    // Passing -1 asks for the first state, and -1 coming back marks the end. Each index is looked
    // up twice, as an animation state (false) and as a mesh state (true); either may be missing.
    for (int32_t index = entity->GetNextState(-1); index != -1; index = entity->GetNextState(index)) {
        if (const Entity::State* state = entity->GetState(false, index)) AddName(states, state->animFile);
        if (const Entity::State* mesh = entity->GetState(true, index)) AddMeshFiles(*mesh, meshes, textures);
    }
    // Scripts receive the lists by position, so this order is part of the interface: textures,
    // meshes, states.
    PushNameSet(L, textures);
    PushNameSet(L, meshes);
    PushNameSet(L, states);
    return 3;
}

// ---- ZQ_Test --------------------------------------------------------------------------------------

// Grass per material name over every call of the process; never emptied.
std::map<std::string, int64_t>& ProcessGrassDistribution() {
    // Built on the first call and kept until the process ends. Reports add to it, so two reports
    // over an unchanged map with 10 grasses of one material leave 20 here.
    static std::map<std::string, int64_t> table;
    return table;
}

// The counts of one patch. The mask has 32 bits, one for each class, so a class index must stay
// below 32. A patch with classes 0 and 3 has the mask 9, and its popcount gives 2 materials.
struct PatchGrass {
    int64_t grasses = 0;
    uint32_t materials = 0;  // bit i: the class table's entry i
};

// The sums of one scan window and the patch at its centre. A material counts once per window in
// materials but once per patch in dips: two patches that both hold class 2 give materials 1 and
// dips 2. The -1 marks a best window not found yet.
struct GrassWindow {
    int64_t grasses = -1, materials = 0, dips = 0;
    int32_t x = 0, y = 0;
};

// Sums the window of radius r around patch (x, y), clipped to the map.
GrassWindow ScanWindow(const std::vector<PatchGrass>& patches, int32_t columns, int32_t rows, int32_t x, int32_t y,
                       int32_t r) {
    GrassWindow w;
    // The sum has to start at 0; the default of -1 is meant for the best window so far and would
    // make each total one too small.
    w.grasses = 0;
    w.x = x;
    w.y = y;
    uint32_t materials = 0;
    // Both ends are inclusive. With 10 columns, x 1 and r 3 the window covers columns 0 to 4, so
    // windows at the edge hold fewer patches than those inside.
    const int32_t x0 = std::max(0, x - r), x1 = std::min(columns - 1, x + r);
    const int32_t y0 = std::max(0, y - r), y1 = std::min(rows - 1, y + r);
    for (int32_t py = y0; py <= y1; ++py) {
        for (int32_t px = x0; px <= x1; ++px) {
            // Row by row, the same layout in which WriteGrassReport fills the vector; the two must
            // change together.
            const PatchGrass& p = patches[size_t(py) * size_t(columns) + size_t(px)];
            w.grasses += p.grasses;
            w.dips += std::popcount(p.materials);
            // Joining the masks merges repeats across patches, so the popcount after the loops
            // gives the distinct materials of the window.
            materials |= p.materials;
        }
    }
    w.materials = std::popcount(materials);
    return w;
}

void WriteWindow(const char* title, const GrassWindow& w) {
    QAR::DebugCategory& log = QAR::Cat::Debug;
    // The title goes through "%s" so that a percent sign in it is not taken as a format. It has to
    // bring its own line end.
    QAR_LOG(log, "%s", title);
    // The cast matches %lld on platforms where int64_t is a long rather than a long long.
    QAR_LOG(log, "      grasses:   %lld\n", static_cast<long long>(w.grasses));
    QAR_LOG(log, "      materials: %lld\n", static_cast<long long>(w.materials));
    QAR_LOG(log, "      dips:      %lld\n", static_cast<long long>(w.dips));
    QAR_LOG(log, "      x: %d   y: %d\n", w.x, w.y);
}

// The map iterates in key order, so the lines come out sorted by material name and two reports can
// be compared line by line.
void WriteDistribution(const std::map<std::string, int64_t>& table) {
    for (const auto& [name, count] : table)
        QAR_LOG(QAR::Cat::Debug, "    %s = %lld\n", name.c_str(), static_cast<long long>(count));
}

int ZQTest(lua_State* L) {
    int32_t global = 0;
    if (ParseResult parse = LuaParams<int>::Parse(L, global); !parse) return ReportArgs(parse);
    TerrainModel* terrain = ScriptTerrain(L);
    if (!terrain) return 0;
    // WriteGrassReport takes no lock itself and walks the terrain's grass lists by reference, so
    // the lock is held here until the whole report is written. Another caller has to do the same.
    QAR::ScopedLock hold(GrassLock());
    // The argument decides only whether the process-wide table is printed; this map's counts are
    // added to it either way.
    WriteGrassReport(*terrain, global != 0, ZQ::Vars::zq_TestGrassScanRadius.Get());
    return 0;
}

// ---- Debug graphs -------------------------------------------------------------------------------

int GraphCreate(lua_State* L) {
    QAR::StrID name;
    if (ParseResult parse = LuaParams<QAR::StrID>::Parse(L, name); !parse) return ReportArgs(parse);
    (void)ZQ::CreateDebugGraph(name);  // false: the graph exists and stays as it is
    return 0;
}

int GraphDelete(lua_State* L) {
    QAR::StrID name;
    if (ParseResult parse = LuaParams<QAR::StrID>::Parse(L, name); !parse) return ReportArgs(parse);
    ZQ::DeleteDebugGraph(name);
    return 0;
}

int GraphPushValue(lua_State* L) {
    QAR::StrID name;
    int32_t value = 0;
    if (ParseResult parse = LuaParams<QAR::StrID, int>::Parse(L, name, value); !parse) return ReportArgs(parse);
    // Script values come in as integers, and a float holds them exactly only up to 16777216;
    // 16777217 is stored as 16777216.
    ZQ::PushDebugGraphValue(name, float(value));
    return 0;
}

int GraphSetValueRange(lua_State* L) {
    QAR::StrID name;
    int32_t minimum = 0, maximum = 0;
    if (ParseResult parse = LuaParams<QAR::StrID, int, int>::Parse(L, name, minimum, maximum); !parse)
        return ReportArgs(parse);
    ZQ::SetDebugGraphRange(name, float(minimum), float(maximum));
    return 0;
}

// The box's extent is taken in 64 bits (a box may span more than the 32-bit range) and its width,
// the graph's sample count, capped: the ring is allocated at that size.
int GraphSetWindow(lua_State* L) {
    QAR::StrID name;
    QAR::Box* box = nullptr;
    if (ParseResult parse = LuaParams<QAR::StrID, QAR::Box>::Parse(L, name, box); !parse) return ReportArgs(parse);
    // From -2000000000 to 2000000000 the width is 4000000000, which no 32-bit integer holds; the
    // cap below then makes it 16384. A box with its corners swapped gives 0 instead of a negative
    // size.
    const int64_t width = std::max<int64_t>(0, int64_t(box->max.x) - box->min.x);
    const int64_t height = std::max<int64_t>(0, int64_t(box->max.y) - box->min.y);
    // The width is cut to kMaxDebugGraphSamples, while the height is cut only to what the 32-bit
    // parameter can hold, as it sets no sample count.
    ZQ::SetDebugGraphWindow(name, box->min.x, box->min.y, int32_t(std::min<int64_t>(width, kMaxDebugGraphSamples)),
                            int32_t(std::min<int64_t>(height, std::numeric_limits<int32_t>::max())));
    return 0;
}

int GraphSetColors(lua_State* L) {
    QAR::StrID name;
    int32_t c1 = 0, c2 = 0, c3 = 0;
    if (ParseResult parse = LuaParams<QAR::StrID, int, int, int>::Parse(L, name, c1, c2, c3); !parse)
        return ReportArgs(parse);
    // The casts keep the 32 bits as they are: a colour with its top bit set arrives from the
    // script as a negative number, and -1 becomes 0xFFFFFFFF.
    ZQ::SetDebugGraphColors(name, uint32_t(c1), uint32_t(c2), uint32_t(c3));
    return 0;
}

// The null entry ends the list for luaI_openlib, so new functions go above it.
const luaL_Reg kDebugGraphFunctions[] = {
    {"Create", GraphCreate},
    {"Delete", GraphDelete},
    {"PushValue", GraphPushValue},
    {"SetValueRange", GraphSetValueRange},
    {"SetWindow", GraphSetWindow},
    {"SetColors", GraphSetColors},
    {nullptr, nullptr},
};

// ---- Splines --------------------------------------------------------------------------------------

constexpr char kSplineSizeCheck[] = "spline.size() == 4";
constexpr char kSplineSizeResult[] = "table with 4 points expected";

// The control points of an array argument; false, after the report, when there are not four.
bool ToSpline(lua_State* L, const std::vector<Point>& points, Spline& out) {
    // Every spline built from an array has to pass this test: Spline holds exactly four points,
    // and the copy below writes as many as the vector has. On failure the spline is left
    // untouched.
    if (points.size() != 4) {
        ReportLuaError(L, kSplineSizeCheck, 1);
        return false;
    }
    std::copy(points.begin(), points.end(), out.p);
    return true;
}

// The failed check itself has been reported by ToSpline; this different text is what the calling
// script receives as the function's result, where it would otherwise find a number, point or box.
int RefuseSplineSize(lua_State* L) { return PushString(L, kSplineSizeResult); }

// A refused call of the functions whose error result is the number 0.
int ReportAndZero(const ParseResult& parse) {
    // The return value of ReportArgs is dropped: the script is given one number here whatever the
    // report says.
    ReportArgs(parse);
    return PushInteger(parse.state, 0);
}

// Argument 1 an array of four points, or arguments 1 to 4 four points; extra arguments of the
// form follow (their converters in Rest).
template <class... Rest>
struct SplineForm {
    static constexpr int kPointCount = 1 + int(sizeof...(Rest));
    // Parses the array form; on success fills the spline (false after the size report).
    static ParseResult Array(lua_State* L, std::vector<Point>& points, typename ArgTraits<Rest>::Out&... rest) {
        // The array's length is not tested at this point. A caller that gets a successful parse
        // still has to pass the points through ToSpline.
        return LuaParams<PointList, Rest...>::Parse(L, points, rest...);
    }
    static ParseResult Points(lua_State* L, Spline& s, typename ArgTraits<Rest>::Out&... rest) {
        // Each point is written straight into its place in the spline, so this form needs no size
        // test afterwards. A parse that fails may leave some of them already written.
        return LuaParams<PointCopy, PointCopy, PointCopy, PointCopy, Rest...>::Parse(L, s.p[0], s.p[1], s.p[2], s.p[3],
                                                                                    rest...);
    }
};

int SplineLength(lua_State* L) {
    Spline s;
    // Exactly four arguments mean four separate points. Any other count is parsed as the array
    // form, so a wrong count is reported in terms of that form.
    if (lua_gettop(L) == 4) {
        if (ParseResult parse = SplineForm<>::Points(L, s); !parse) return ReportAndZero(parse);
    } else {
        std::vector<Point> points;
        if (ParseResult parse = SplineForm<>::Array(L, points); !parse) return ReportAndZero(parse);
        if (!ToSpline(L, points, s)) return RefuseSplineSize(L);
    }
    return PushInteger(L, s.GetLength());
}

int SplineBBox(lua_State* L) {
    std::vector<Point> points;
    if (ParseResult parse = SplineForm<>::Array(L, points); !parse) return ReportAndZero(parse);
    Spline s;
    if (!ToSpline(L, points, s)) return RefuseSplineSize(L);
    return PushBoxResult(L, s.Bounds());
}

int SplineDirection(lua_State* L) {
    Spline s;
    int32_t t = 0;
    // Four points and the position on the curve make five arguments; any other count is taken as
    // an array followed by the position.
    if (lua_gettop(L) == 5) {
        if (ParseResult parse = SplineForm<int>::Points(L, s, t); !parse) return ReportAndZero(parse);
    } else {
        std::vector<Point> points;
        if (ParseResult parse = SplineForm<int>::Array(L, points, t); !parse) return ReportAndZero(parse);
        if (!ToSpline(L, points, s)) return RefuseSplineSize(L);
    }
    // GetDirection fills both points besides returning the direction. The script gets three
    // results in the order direction, before, after.
    Point before, after;
    const Point direction = s.GetDirection(t, &before, &after);
    PushPointResult(L, direction);
    PushPointResult(L, before);
    PushPointResult(L, after);
    return 3;
}

int SplineCurvature(lua_State* L) {
    std::vector<Point> points;
    int32_t length = 0;
    if (ParseResult parse = SplineForm<int>::Array(L, points, length); !parse) return ReportAndZero(parse);
    Spline s;
    if (!ToSpline(L, points, s)) return RefuseSplineSize(L);
    const Point curvature = s.GetCurvature(length);
    // The script gets two plain numbers, the x and z of the result; y is not passed on.
    lua_pushinteger(L, curvature.x);
    lua_pushinteger(L, curvature.z);
    return 2;
}

int SplineCoefForLength(lua_State* L) {
    std::vector<Point> points;
    int32_t length = 0;
    const int count = lua_gettop(L);
    // With three arguments only the first two are parsed here, and the third is checked by hand
    // below. Any other count goes through the full parse, and fromStart then keeps its default of
    // true.
    ParseResult parse = count == 3 ? LuaParams<PointList, int>::ParseLeading(L, points, length)
                                   : LuaParams<PointList, int>::Parse(L, points, length);
    if (!parse) return ReportAndZero(parse);
    bool fromStart = true;
    if (count == 3) {
        // Only a real boolean will do. In Lua the number 0 counts as true, so a script passing 0
        // for "no" would otherwise measure from the start. An explicit nil counts as a third
        // argument too and is refused.
        if (!lua_isboolean(L, 3)) {
            ReportLuaError(L, "lua_isboolean(L, 3)", 1);
            return PushString(L, "boolean expected");
        }
        fromStart = lua_toboolean(L, 3) != 0;
    }
    Spline s;
    if (!ToSpline(L, points, s)) return RefuseSplineSize(L);
    return PushInteger(L, s.GetCoefForLength(length, fromStart));
}

// The search of BS3_GetSplineClosestPoint, its range defaulting to the whole curve.
struct ClosestQuery {
    // The defaults serve the shorter argument forms: a form without a range searches 0 to 4096,
    // and one without a step count uses 5.
    Point point;
    int32_t from = 0, to = 4096, steps = 5;
};

// The caller answers each outcome differently: Parsed goes on to the search, Refused gives no
// result, and WrongSize gives the size message as a string.
enum class ClosestForm { Parsed, Refused, WrongSize };

// The argument forms by count; a refusal has been reported.
ClosestForm ParseClosestForm(lua_State* L, Spline& s, ClosestQuery& q) {
    std::vector<Point> points;
    // Starts as a success, because the five-argument case leaves it untouched when its arguments
    // fit the form with separate points.
    ParseResult parse{nullptr, L};
    bool array = true;
    // Two arguments are an array and a point, and four add the range. Seven are four points, the
    // point and the range, and eight add the steps. Five can be either form and need a trial.
    switch (lua_gettop(L)) {
        case 2: parse = SplineForm<PointCopy>::Array(L, points, q.point); break;
        case 4: parse = SplineForm<PointCopy, int, int>::Array(L, points, q.point, q.from, q.to); break;
        case 5:
            // Five arguments are first tried as five points. If that fails, nothing is reported
            // yet and the array form with range and steps is tried; only its failure reaches the
            // report. Whatever the first try wrote into the spline and the query point is
            // overwritten when the second succeeds.
            array = !SplineForm<PointCopy>::Points(L, s, q.point);
            if (array) parse = SplineForm<PointCopy, int, int, int>::Array(L, points, q.point, q.from, q.to, q.steps);
            break;
        case 7:
            array = false;
            parse = SplineForm<PointCopy, int, int>::Points(L, s, q.point, q.from, q.to);
            break;
        // Reached with eight arguments only, as SplineClosestPoint has turned away the other
        // counts before calling.
        default:
            array = false;
            parse = SplineForm<PointCopy, int, int, int>::Points(L, s, q.point, q.from, q.to, q.steps);
            break;
    }
    if (!parse) {
        ReportArgs(parse);
        return ClosestForm::Refused;
    }
    // The forms with separate points have already filled the spline, so the size test is skipped
    // for them; running it on the empty vector would refuse them.
    return !array || ToSpline(L, points, s) ? ClosestForm::Parsed : ClosestForm::WrongSize;
}

int SplineClosestPoint(lua_State* L) {
    const int count = lua_gettop(L);
    // Counts of no form compute nothing: the last argument comes back as it was.
    if (count == 1 || count == 3 || count == 6 || count > 8) return 1;
    // With no arguments there is no last value on the stack to hand back, so this count is kept
    // apart from the line above.
    if (count == 0) return 0;
    Spline s;
    ClosestQuery q;
    switch (ParseClosestForm(L, s, q)) {
        // A refusal gives no result here, unlike the other spline functions, which answer a failed
        // parse with the number 0.
        case ClosestForm::Refused: return 0;
        case ClosestForm::WrongSize: return RefuseSplineSize(L);
        case ClosestForm::Parsed: break;
    }
    int32_t t = 0;
    // The search returns the point and stores the position on the curve in t; the script gets
    // both, the point first.
    const Point closest = s.GetClosestPoint(q.point, q.from, q.to, &t, q.steps);
    PushPointResult(L, closest);
    lua_pushinteger(L, t);
    return 2;
}

// ---- Debug drawing --------------------------------------------------------------------------------

int DbgClearVectors(lua_State* L) {
    if (!NoArguments(L)) return 0;
    ZQ::ClearDebugVectors();
    return 0;
}

int DbgAddVector(lua_State* L) {
    Point origin, vector;
    int32_t colour = 0;
    if (ParseResult parse = LuaParams<PointCopy, PointCopy, int>::Parse(L, origin, vector, colour); !parse)
        return ReportArgs(parse);
    ZQ::GetDbgVectorsRenderable().AddVector(origin.x, origin.y, origin.z, vector.x, vector.y, vector.z,
                                            uint32_t(colour));
    return 0;
}

int DbgAddSplineVector(lua_State* L) {
    std::vector<Point> points;
    int32_t colour = 0;
    if (ParseResult parse = LuaParams<PointList, int>::Parse(L, points, colour); !parse) return ReportArgs(parse);
    Spline s;
    // ToSpline has already reported the wrong size. A drawing call has no result to carry the
    // message, so nothing is returned.
    if (!ToSpline(L, points, s)) return 0;
    ZQ::GetDbgSplineVectorsRenderable().AddSpline(s.p, uint32_t(colour));
    return 0;
}

int DbgAddTerrainRect(lua_State* L) {
    QAR::Box* box = nullptr;
    int32_t colour = 0;
    if (ParseResult parse = LuaParams<QAR::Box, int>::Parse(L, box, colour); !parse) return ReportArgs(parse);
    // The rectangle is given by the box's x and y alone; its z values are not used.
    ZQ::GetDbgTerrainRectRenderable().AddRect(box->min.x, box->min.y, box->max.x, box->max.y, uint32_t(colour));
    return 0;
}

// Scripts look the functions up by these strings, several of which differ from the C++ names, so a
// function can be renamed freely but its string cannot. The null entry must stay last.
const luaL_Reg kGlobals[] = {
    {"GetRenderStatistics", GetRenderStatistics},
    {"DoResourceFailed", DoResourceFailed},
    {"ClearResourceFailureStatus", ClearResourceFailureStatus},
    {"DepthTextureType", DepthTextureType},
    {"DepthTexturePermitsAA", DepthTexturePermitsAA},
    {"UpdateInfluenceGrid", UpdateInfluenceGrid},
    {"GetEntityFiles", GetEntityFiles},
    {"ForceHiResTextures", ForceHiResTextures},
    {"BS3_GetSplineLength", SplineLength},
    {"BS3_GetSplineClosestPoint", SplineClosestPoint},
    {"BS3_GetSplineDirection", SplineDirection},
    {"BS3_GetSplineCurvature", SplineCurvature},
    {"BS3_GetSplineCoefForLength", SplineCoefForLength},
    {"BS3_BBox", SplineBBox},
    {"ParticlesDoExist", ParticlesDoExist},
    {"DbgClearVectors", DbgClearVectors},
    {"DbgAddVector", DbgAddVector},
    {"DbgAddSplineVector", DbgAddSplineVector},
    {"DbgAddTerrainRect", DbgAddTerrainRect},
    {"GetGpuDescription", GetGpuDescription},
    {"GetNumAntialiasingModes", GetNumAntialiasingModes},
    {"IsAntialiasingModeSupported", IsAntialiasingModeSupported},
    {"GetGpuDriverVersion", GetGpuDriverVersion},
    {"DumpDXLeaks", DumpDXLeaks},
    {"ZQ_Test", ZQTest},
    {nullptr, nullptr},
};

}  // namespace

// The table is a constant of static lifetime, so the pointer stays valid. It carries no count: a
// reader has to stop at the null entry.
const luaL_Reg* RendererEngineGlobals() { return kGlobals; }

void RegisterDebugGraphTable(lua_State* L) {
    luaI_openlib(L, "DSG", kDebugGraphFunctions, 0);
    // luaI_openlib leaves the library table on the stack; the pop restores the height the caller
    // had.
    lua_pop(L, 1);
}

// Works in two passes: the first fills one PatchGrass per patch along with the totals, the second
// slides a window over those patches to find the richest areas. The summary is written between
// them. The caller must hold GrassLock.
void WriteGrassReport(TerrainModel& terrain, bool global, int32_t radius) {
    const TerrainSizes& size = terrain.GetSizes();
    const int32_t columns = size.grassX, rows = size.grassY;
    const std::vector<QAR::StrID> classes = GetGrassClasses();
    // An index past the end of the class list is logged as "?", and all such grasses share that
    // one entry.
    const auto className = [&](uint32_t index) -> std::string {
        return index < classes.size() ? std::string(classes[index].View()) : std::string("?");
    };
    // A negative size counts as 0, so a terrain without patches gives an empty vector instead of a
    // huge allocation.
    std::vector<PatchGrass> patches(size_t(std::max(0, columns)) * size_t(std::max(0, rows)));
    std::map<std::string, int64_t> distribution;
    std::map<std::string, int64_t>& processWide = ProcessGrassDistribution();
    int64_t withGrass = 0, total = 0, maxGrasses = 0, maxMaterials = 0;
    int64_t maxOfMaterial = 0, minOfMaterial = 0;
    bool anyMaterial = false;
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t column = 0; column < columns; ++column) {
            const GrassList& list = terrain.GetGrassBlock(column, row);
            // The patch keeps its zeros and still counts in the "of" number of the summary, but it
            // takes no part in the minimum.
            if (list.empty()) continue;
            PatchGrass& patch = patches[size_t(row) * size_t(columns) + size_t(column)];
            int64_t perMaterial[kMaxGrassClasses] = {};
            for (const uint32_t entry : list) {
                // The index addresses perMaterial and picks a bit of the mask, so it must be below
                // both kMaxGrassClasses and 32.
                const uint32_t index = GetGrassClassIndex(entry);
                ++perMaterial[index];
                patch.materials |= 1u << index;
            }
            patch.grasses = int64_t(list.size());
            ++withGrass;
            total += patch.grasses;
            maxGrasses = std::max(maxGrasses, patch.grasses);
            maxMaterials = std::max<int64_t>(maxMaterials, std::popcount(patch.materials));
            for (uint32_t index = 0; index < uint32_t(kMaxGrassClasses); ++index) {
                const int64_t n = perMaterial[index];
                if (n == 0) continue;
                distribution[className(index)] += n;
                processWide[className(index)] += n;
                maxOfMaterial = std::max(maxOfMaterial, n);
                // The first count found replaces the initial 0, which would otherwise win every
                // comparison. Counts of 7, 3 and 5 give a minimum of 3 and a maximum of 7.
                minOfMaterial = anyMaterial ? std::min(minOfMaterial, n) : n;
                anyMaterial = true;
            }
        }
    }
    QAR::DebugCategory& log = QAR::Cat::Debug;
    QAR_LOG(log, "*******************************************************************\n");
    QAR_LOG(log, "Grass summary\n\n");
    QAR_LOG(log, "  grass patches:  %lld of %lld\n", static_cast<long long>(withGrass),
            static_cast<long long>(patches.size()));
    QAR_LOG(log, "  total grasses: %lld\n", static_cast<long long>(total));
    QAR_LOG(log, "  max materials per patch: %lld\n", static_cast<long long>(maxMaterials));
    QAR_LOG(log, "  max grasses per patch: %lld\n", static_cast<long long>(maxGrasses));
    QAR_LOG(log, "  max grasses of a given mtl per patch: %lld\n", static_cast<long long>(maxOfMaterial));
    QAR_LOG(log, "  min grasses of a given mtl per patch: %lld\n", static_cast<long long>(minOfMaterial));
    QAR_LOG(log, "  grass per mtl distribution:\n");
    WriteDistribution(distribution);
    if (global) {
        QAR_LOG(log, "  global grass per mtl distribution:\n");
        WriteDistribution(processWide);
    }
    QAR_LOG(log, "\n\n");
    const int32_t r = std::max(0, radius);
    GrassWindow mostGrass, mostDips;
    // The default of 0 for dips would keep a map without grass from ever setting this window; with
    // -1 the first window scanned is taken and brings its position. The grasses of mostGrass start
    // at -1 already.
    mostDips.dips = -1;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
            // Each position sums its window afresh, so the cost grows with the square of the
            // radius: radius 2 reads up to 25 patches for each patch of the map.
            const GrassWindow w = ScanWindow(patches, columns, rows, x, y, r);
            // The comparison is strict, so among equal windows the first in row order is kept.
            if (w.grasses > mostGrass.grasses) mostGrass = w;
            if (w.dips > mostDips.dips) mostDips = w;
        }
    }
    // Without patches no window was scanned and both results still hold their starting values, so
    // the area report is left out.
    if (patches.empty()) return;
    QAR_LOG(log, "  grass area report:\n");
    WriteWindow("    area with max grasses:\n", mostGrass);
    WriteWindow("    area with max dips:\n", mostDips);
}

}  // namespace VYK
