// Test helpers of the standard libraries: a state with the base, string and table libraries,
// running a chunk and showing its results as one line of text.
#pragma once

#include <string>

struct lua_State;

namespace LibTest {

class LibState {
public:
    LibState();
    ~LibState();
    LibState(const LibState&) = delete;
    LibState& operator=(const LibState&) = delete;
    lua_State* L() const { return m_L; }

    // Sets a global to a string value (any bytes).
    void SetString(const char* name, const std::string& value);
    // Runs code as a chunk named "t"; returns its results passed through tostring and joined
    // by ",", or "ERR:" and the error message. The stack is left as it was.
    std::string Run(const std::string& code);

private:
    lua_State* m_L;
};

}  // namespace LibTest
