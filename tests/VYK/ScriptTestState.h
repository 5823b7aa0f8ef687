// Script states for the engine-layer tests: a state on the script pool with the base library, and
// a way to run a chunk and read its results.
#pragma once

#include <string>

struct lua_State;

namespace ScriptTest {

// A state (closed by the destructor) with the base library opened and an empty stack.
class State {
public:
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    lua_State* L() const { return m_state; }
    operator lua_State*() const { return m_state; }

    // Runs code in protected mode, leaving its results on the stack; returns "" on success or the
    // error text.
    std::string Run(const std::string& code);

private:
    lua_State* m_state;
};

}  // namespace ScriptTest
