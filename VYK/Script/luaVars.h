// Engine variables, the script side: scripts read and set the variables by name (SetVar, GetVar,
// Touch, EnumVars); a setter stores only real changes, raising the changed flag and calling the
// variable's change callback. The value conversions here are shared with other bindings.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crVars.h"

struct lua_State;

namespace VYK {

// The kinds and the registry live in the base library, below the renderer that reads them; the
// engine keeps naming them as it always has.
using QAR::CountLuaVars;
using QAR::DoneLuaVars;
using QAR::FindLuaVar;
using QAR::InitLuaVarRegistry;
using QAR::LuaBool;
using QAR::LuaFloat;
using QAR::LuaInt;
using QAR::LuaStr;
using QAR::LuaVar;
using QAR::LuaVarCallback;

// Converts the script value at index with the kind's rule; false when it cannot be converted
// (nothing changes). An equal value changes nothing; a new one is stored, the changed flag set and
// the callback called.
bool AssignLuaVar(LuaVar& var, lua_State* L, int index);
// Pushes the value. Scripts have no fractions: a float crosses as the text "%.5f" (2.5 gives
// "2.50000").
void PushLuaVar(lua_State* L, const LuaVar& var);

// Value conversions of the variables, shared with other bindings. Each reads the value at index.
// A number gives its value; a string "0x.."/"0X.." is read as hexadecimal, other strings as a
// leading decimal (so "12abc" gives 12); true and false give 1 and 0; anything else fails.
bool LuaToInt(lua_State* L, int index, int32_t& out);
// Never fails: false for nil, false and the number 0; true for everything else (strings too).
bool LuaToBool(lua_State* L, int index, bool& out);
// A number as a float; a string read as a decimal fraction independent of the locale.
bool LuaToFloat(lua_State* L, int index, float& out);
// The value on top when it is a string (numbers refused); otherwise out keeps its text.
bool LuaTopToString(lua_State* L, std::string& out);

// Integer texts as the engine reads them: optional blanks, a sign and decimal digits up to the first
// other character; ParseIntText reads "0x"/"0X" and hexadecimal digits instead. At least one digit
// is needed; values wrap to 32 bits (colours such as 0xFF000000 come out negative).
bool ParseDecimalText(const char* text, size_t length, int32_t& out);
bool ParseIntText(const char* text, size_t length, int32_t& out);

// Text of a float as the variables show it ("%.5f", independent of the locale).
std::string FormatVarFloat(float value);

// Registers the script globals SetVar, GetVar, Touch and EnumVars.
void RegisterVarFunctions(lua_State* L);

// The assertion-message switch mirrored by config.AssertMessage; on at start. (config.LuaErrorMessage
// is mirrored by the script dialogs' own switch, QAR::SetLuaErrorMessageEnabled.)
bool AssertMessagesOn();
void SetAssertMessages(bool on);

}  // namespace VYK
