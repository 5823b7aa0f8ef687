// Diagnostic, memory report and helper functions for scripts.
#include "VYK/ScriptAPI/luaDiagnostics.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include "QAR/crDebug.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lprofiler.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/World/collVisitors.h"
#include "VYK/Map/mapArea.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"

namespace VYK {

namespace {

// --- stacks -------------------------------------------------------------------------------------

// The thread whose stack is shown (argument 1 when it is one, else the caller) and the level that
// follows it: a number or a text reading as one; anything else, or a negative level, is 0.
struct StackArgs {
    lua_State* thread;
    int level;
};

StackArgs ReadStackArgs(lua_State* L) {
    // lua_tothread gives null for anything but a thread, which also decides where the level is
    // read. GetStack(co, 2) shows co from level 2; GetStack(2) shows the caller from level 2.
    lua_State* thread = lua_tothread(L, 1);
    const int levelIndex = thread ? 2 : 1;
    const lua_Integer level = lua_tointeger(L, levelIndex);
    return StackArgs{thread ? thread : L, level > 0 ? int(level) : 0};
}

int GetStack(lua_State* L) {
    const StackArgs a = ReadStackArgs(L);
    const std::string text = FormatLuaStackTrace(a.thread, a.level);
    // The text goes onto the caller's stack even when the trace is of another thread; pushing to
    // a.thread would disturb that coroutine and return nothing useful here.
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int DumpStack(lua_State* L) {
    const StackArgs a = ReadStackArgs(L);
    DumpLuaStackToConsole(a.thread, a.level);
    return 0;
}

int DumpStackForErrMsg(lua_State* L) {
    const StackArgs a = ReadStackArgs(L);
    DumpStackForError(a.thread, a.level);
    return 0;
}

// --- calls and tables ---------------------------------------------------------------------------

// f(...) in protected mode under the host's message handler, which also reports the error.
int Procall(lua_State* L) {
    const int count = lua_gettop(L);
    // luaL_argerror does not return, so past this line there is at least the function to call.
    if (count == 0) luaL_argerror(L, 1, "value expected");
    lua_pushcfunction(L, LuaErrorHandler);
    // The handler goes below the function, which gives it the fixed index 1 that lua_pcall is told
    // about. For procall(f, a, b) count is 3 and the stack becomes handler, f, a, b, hence count -
    // 1 = 2 arguments.
    lua_insert(L, 1);
    const int status = lua_pcall(L, count - 1, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    // The status takes over the handler's slot, so it comes first and the handler is not returned.
    // If f returned x and y, the script gets true, x, y; if it failed, it gets false and what the
    // handler returned.
    lua_replace(L, 1);
    return lua_gettop(L);
}

int GetTableSizes(lua_State* L) {
    // The table looked at is the last argument. With no arguments index 1 is used, so that the
    // error speaks of argument 1 and not of index 0.
    const int index = lua_gettop(L) > 0 ? lua_gettop(L) : 1;
    if (!lua_istable(L, index)) {
        ReportLuaError(L, FormatArgTypeError(L, index, "table"), 1);
        return 0;
    }
    int arraySize = 0, hashSize = 0;
    lua_tablesizes(L, index, &arraySize, &hashSize);
    // The first result weighs array slots by 8 and hash slots by 20: a table with 10 and 4 gives
    // 160, 10, 4.
    lua_pushinteger(L, arraySize * 8 + hashSize * 20);
    lua_pushinteger(L, arraySize);
    lua_pushinteger(L, hashSize);
    return 3;
}

// --- the map's objects --------------------------------------------------------------------------

IMap* CurrentMap() {
    // A missing session, realm or map gives null, and callers must check for it before
    // enumerating.
    GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    return realm ? realm->GetMap() : nullptr;
}

// Counts objects and own extensions, all and per class; the first extension of each class is
// compared with the shared default.
class ReportObjectMemoryEnum final : public IMapEnum {
public:
    struct ClassCount {
        int64_t objects = 0;
        int64_t withEx = 0;
    };

    int Visit(GameObject* object) override {
        ClassCount& count = classes[object->GetClassName().c_str()];
        ++figures.objects;
        ++count.objects;
        if (object->SharesDefaultEx()) return 1;
        ++figures.withEx;
        // The increment stands on the left of && so that it happens for every object with its own
        // extension, while the comparison runs only when the class count was still 0. Swapping the
        // two would compare each object and break the count.
        if (count.withEx++ == 0 && GameObjectEx::ReportDifferences(*object->Ex()) != 0)
            QAR_LOG(QAR::Cat::Debug, "(Different members in class %s)", object->GetClassName().c_str());
        return 1;
    }

    // Filled by position in the order of the struct's fields: the two counts start at 0 and grow
    // in Visit, the three sizes are fixed here.
    ObjectMemoryFigures figures{0, 0, int64_t(sizeof(GameObject)), int64_t(sizeof(GameObjectEx)),
                                int64_t(sizeof(GameObjectEx*))};
    std::map<std::string, ClassCount> classes;  // in name order
};

void PostLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PostLine(const char* format, ...) {
    // vsnprintf cuts a longer line to fit and still ends it with a null, so long text is shortened
    // and does not overrun the buffer.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    PostConsoleText(text);
}

int ReportObjectMemory(lua_State*) {
    IMap* map = CurrentMap();
    if (!map) return 0;
    ReportObjectMemoryEnum report;
    map->EnumAll(&report);
    const ObjectMemoryFigures& f = report.figures;
    PostLine("On the map there are %" PRId64 " objects, %" PRId64 " of which have Ex parts", f.objects, f.withEx);
    PostLine("\tsizeof(GameObject) = %" PRId64 ", sizeof(GameObjectEx) = %" PRId64, f.objectSize, f.exSize);
    char total[256];
    FormatObjectMemoryTotal(f, total, sizeof total);
    // Posted as finished text and not through PostLine, whose first argument is a format: this
    // text contains a percent sign.
    PostConsoleText(total);
    QAR_LOG(QAR::Cat::Debug, "Objects having Ex parts by class:");
    for (const auto& [name, count] : report.classes)
        QAR_LOG(QAR::Cat::Debug, "\t\t%s - %" PRId64 " of %" PRId64, name.c_str(), count.withEx, count.objects);
    // Anything written into the shared default shows against its pristine twin.
    (void)GameObjectEx::ReportDifferences(GetPristineGameObjectEx());  // the members are logged
    return 0;
}

int GameObjectStats(lua_State* L) {
    const std::string text = GetGameObjectStatsText();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int CleanDuplicates(lua_State*) {
    IMap* map = CurrentMap();
    if (!map) return 0;
    CleanupDataCollectEnum cleanup;
    map->EnumAll(&cleanup);
    // The enumeration only collects, and the destroying waits until it has ended, so objects do
    // not disappear from the map while it is being walked.
    cleanup.DestroyDuplicates();
    return 0;
}

// Orders two objects by address: stable within a run only.
int CompTables(lua_State* L) {
    GameObject* a = nullptr;
    GameObject* b = nullptr;
    if (!LuaParams<Object, Object>::Parse(L, a, b)) return 0;
    // Compared as integers because the language leaves < between pointers to unrelated objects
    // unspecified. The result is -1, 0 or 1, as a comparison function gives.
    const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    return PushInteger(L, pa == pb ? 0 : pa < pb ? -1 : 1);
}

// --- numbers ------------------------------------------------------------------------------------

int Xor(lua_State* L) {
    int32_t a = 0, b = 0;
    if (ParseResult r = LuaParams<int, int>::Parse(L, a, b); !r) {
        ReportLuaError(L, r.message, 1);
        // After a reported error the script still gets a number, so an expression built on the
        // result can go on.
        return PushInteger(L, 0);
    }
    return PushInteger(L, a ^ b);
}

// One step of the braid generator: the same on every machine, so every peer draws alike.
int BraidRandom(lua_State* L) {
    if (lua_type(L, 1) != LUA_TNUMBER) {
        ReportLuaError(L, FormatArgTypeError(L, 1, "number"), 1);
        return PushInteger(L, 0);
    }
    // Computed in uint32_t, where overflow wraps modulo 2^32; signed arithmetic would be undefined
    // here. A negative seed converts to the same 32 bits, so the first result can be fed back as
    // the next seed.
    const uint32_t s = uint32_t(lua_tointeger(L, 1)) * 2147001325u + 715136305u;
    // Swaps the 16-bit halves, then mixes in a constant. Seed 0 gives s = 0x2AA01D31, swapped
    // 0x1D312AA0, and b = 0x2C707386, which is 745567110. With a second argument of 100 the
    // results are 745567110 and 10.
    const uint32_t b = (s << 16 | s >> 16) ^ 0x31415926u;
    int32_t v = int32_t(b & 0x7FFFFFFFu);
    // The limit counts only with exactly two arguments. A limit of 0 leaves v as it is, which
    // avoids dividing by zero.
    if (lua_gettop(L) == 2) {
        // v is never negative, so no remainder here can overflow.
        if (const int32_t n = int32_t(lua_tointeger(L, 2)); n != 0) v %= n;
    }
    lua_pushinteger(L, int32_t(b));
    lua_pushinteger(L, v);
    return 2;
}

// --- profiler -----------------------------------------------------------------------------------

int ResetProfile(lua_State* L) {
    const char* file = nullptr;
    if (ParseResult r = LuaParams<const char*>::Parse(L, file); !r) {
        ReportLuaError(L, r.message, 1);
        return 0;
    }
    // Without a running profiler nothing happens, not even a report to the given file.
    if (!lprof_isrunning()) return 0;
    // The report has to be written before the timers are reset, or it would miss what they had
    // measured. An empty name skips the report but still resets.
    if (*file) QAR_REPORT(lprof_writereport(file));
    lprof_resettimers();
    return 0;
}

// --- nothing to do here -------------------------------------------------------------------------

int Nothing(lua_State*) { return 0; }
int AlwaysTrue(lua_State* L) { return PushBoolean(L, true); }

const luaL_Reg kDiagnosticsFunctions[] = {
    {"GetStack", GetStack},
    {"DumpStack", DumpStack},
    {"DumpStackForErrMsg", DumpStackForErrMsg},
    {"procall", Procall},
    {"gettablesizes", GetTableSizes},
    {"dbgReportObjectMemory", ReportObjectMemory},
    {"GameObjectStats", GameObjectStats},
    // The standard allocator keeps no statistics to clear.
    {"ResetMemStats", Nothing},
    {"ResetProfile", ResetProfile},
    {"CleanDuplicates", CleanDuplicates},
    {"CompTables", CompTables},
    {"xor", Xor},
    {"BraidRandom", BraidRandom},
    {"MemCheckpoint", Nothing},
    {"AllocALot", Nothing},
    {"DumpMemStats", Nothing},
    {"dbgMemoryAllocationTest", Nothing},
    {"XboxDeviceSuspended", AlwaysTrue},
    {"XboxDeviceSuspend", Nothing},
    {"XboxDeviceResume", Nothing},
};

}  // namespace

void FormatObjectMemoryTotal(const ObjectMemoryFigures& f, char* out, int size) {
    const int64_t objects = f.objects * f.objectSize;
    const int64_t extensions = f.withEx * f.exSize;
    // The comparison is with objects that hold the whole extension inside them and need no
    // pointer. For 100 objects of 200 bytes, 10 with an extension of 108, and pointers of 8, saved
    // is 100 * 100 - 1080 = 8920. It turns negative when nearly all objects have their own
    // extension.
    const int64_t saved = f.objects * (f.exSize - f.pointerSize) - extensions;
    const int64_t whole = f.objects * (f.objectSize + f.exSize - f.pointerSize);
    // Multiplied before dividing, since the integer quotient alone would be 0 for ordinary
    // savings. In the example above whole is 30000 and 892000 / 30000 gives 29, the fraction
    // dropped.
    const int64_t percent = whole != 0 ? saved * 100 / whole : 0;
    snprintf(out, size_t(size),
             "Total memory used is %" PRId64 " (%" PRId64 " for objects and %" PRId64 " for Ex) -- %" PRId64
             " bytes saved (%" PRId64 "%%)",
             objects + extensions, objects, extensions, saved, percent);
}

void RegisterDiagnosticFunctions(lua_State* L) {
    // Visits every row of the array, so rows need no closing null entry, and functions that do
    // nothing are registered like the others so that scripts can call them.
    for (const luaL_Reg& f : kDiagnosticsFunctions) lua_register(L, f.name, f.func);
}

}  // namespace VYK
