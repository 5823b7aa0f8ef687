// Test helpers of the compiler and interpreter: a script state, compiling a source buffer or a
// chunk into a closure, calling it under protection, showing values, listing prototypes.
#pragma once

#include <string>
#include <vector>

struct lua_State;
struct Proto;
struct TValue;
typedef int (*lua_CFunction)(lua_State* L);

namespace ExecTest {

// One script state for the length of a test.
class ScriptState {
public:
    ScriptState();
    ~ScriptState();
    ScriptState(const ScriptState&) = delete;
    ScriptState& operator=(const ScriptState&) = delete;
    lua_State* L() const { return m_L; }
    operator lua_State*() const { return m_L; }

private:
    lua_State* m_L;
};

// Compiles source (or loads a chunk) under the chunk name; on success the closure is pushed,
// on failure the message. Returns the status.
int Load(lua_State* L, const std::string& bytes, const std::string& chunkname);
// Calls the function below nargs arguments on the stack under protection; results (or the
// error message) replace them. Returns the status.
int PCall(lua_State* L, int nargs, int nresults);

// Text of a value: nil, true, false, the number in "%d", the string's bytes, or the type name.
std::string Show(const TValue* o);

// Compiles and runs source in a fresh call and returns the shown results; on failure a single
// element "error: <message>". Leaves the stack as it found it.
std::vector<std::string> RunScript(lua_State* L, const std::string& source, const std::string& chunkname = "=test");
// The message of compiling source, or "" when it compiles.
std::string CompileError(lua_State* L, const std::string& source, const std::string& chunkname = "=test");

// The prototype of the closure on the stack top.
const Proto* TopProto(lua_State* L);
// A listing of a prototype and its nested ones, in the form the comparison with the reference
// compiler's listing uses (see execCompareTest.cpp).
std::string ListProto(const Proto* p);
// Only the instructions of the main function: "OPNAME operands" per line.
std::string ListCode(const Proto* p);

// Writes the chunk of the closure on the stack top.
std::string Dump(lua_State* L, int strip = 0);

// Registers a host function as a global.
void SetGlobal(lua_State* L, const char* name, lua_CFunction f);

}  // namespace ExecTest
