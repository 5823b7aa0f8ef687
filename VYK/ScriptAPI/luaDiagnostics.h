// Developer and editor functions for scripts: stack traces, protected calls that report their
// errors, table sizes, the memory report of the map's objects, profiler resets, the cleanup of
// duplicated permanent objects, a machine-independent random step, and the console-platform device
// functions, which do nothing here.
#pragma once

#include <cstdint>

struct lua_State;

namespace VYK {

class IMap;

// Registers the diagnostic globals.
void RegisterDiagnosticFunctions(lua_State* L);

// The figures of the object memory report: all objects, those with an extension of their own, and
// the byte sizes it is computed from (an object record, an extension record, the extension pointer
// every object holds).
struct ObjectMemoryFigures {
    int64_t objects = 0;
    int64_t withEx = 0;
    int64_t objectSize = 0;
    int64_t exSize = 0;
    int64_t pointerSize = 0;
};
// "Total memory used is %d (%d for objects and %d for Ex) -- %d bytes saved (%d%%)": sums in 64
// bits; a map without objects saves 0 percent.
void FormatObjectMemoryTotal(const ObjectMemoryFigures& f, char* out, int size);

}  // namespace VYK
