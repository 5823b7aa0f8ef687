// Point and box script tests: the main script state with both value types registered, and the
// outcome of a call as text (its results, or the message it raised) checked row by row.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ScriptSessionSupport.h"
#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObjectWorld.h"

namespace ScriptTest {

// The outcome of script calls as text, checked row by row; mixed into fixtures of their own.
class ScriptOutcomes : public ScriptTest::ScriptSession {
protected:
    // The results of an expression list (or of statements that return by themselves) joined by
    // spaces, or "raised: " and the message.
    std::string Outcome(const std::string& call) {
        const std::string code = call.rfind("local ", 0) == 0 ? call : "return " + call;
        return Eval("local function pack(...) return select('#', ...), {...} end "
                    "local n, r = pack(pcall(function() " + code + " end)) "
                    "local t = {} for i = 2, n do t[i - 1] = tostring(r[i]) end "
                    "return (r[1] and '' or 'raised: ') .. table.concat(t, ' ')");
    }

    struct Case {
        const char* call;
        const char* result;
    };
    // Each call gives its result and reports nothing.
    template <size_t N>
    void ExpectResults(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            EXPECT_EQ(Outcome(c.call), c.result) << c.call;
            EXPECT_EQ(Reported(), "") << c.call;
        }
    }

    // One row per function and error convention: what a call with a bad argument returns (or
    // raises) and the console line it leaves.
    struct ErrorCase {
        const char* call;
        const char* result;    // the call's results, or "raised: " and a part of the message
        const char* reported;  // a part of the reported line, "" for none
    };
    template <size_t N>
    void ExpectErrors(const ErrorCase (&cases)[N]) {
        for (const ErrorCase& c : cases) {
            const std::string result = Outcome(c.call);
            const std::string expected = c.result;
            if (expected.rfind("raised: ", 0) == 0) {
                EXPECT_EQ(result.rfind("raised: ", 0), 0u) << c.call << ": " << result;
                EXPECT_NE(result.find(expected.substr(8)), std::string::npos) << c.call << ": " << result;
            } else {
                EXPECT_EQ(result, expected) << c.call;
            }
            const std::string reported = Reported();
            if (*c.reported)
                EXPECT_NE(reported.find(c.reported), std::string::npos) << c.call << ": " << reported;
            else
                EXPECT_EQ(reported, "") << c.call;
        }
    }
};

class PointScript : public ::testing::Test, public ScriptOutcomes {
protected:
    using ScriptSession::Run;  // not the test framework's own Run

    void SetUp() override {
        Open(m_lookup);
        VYK::RegisterPointFunctions(L);
        VYK::RegisterBoxFunctions(L);
        lua_settop(L, 0);
    }
    void TearDown() override {
        VYK::SetObjectRealm(nullptr);
        Close();
    }

private:
    GlobalObjects m_lookup;
};

}  // namespace ScriptTest
