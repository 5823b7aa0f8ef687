// Engine variables, the script side: the kinds' conversions, the value conversions and the script
// functions.
#include "VYK/Script/luaVars.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// Gives scripts access to engine variables by name and converts values between script and engine
// types. SetVar finds the variable and hands the value to AssignLuaVar, which converts it by the
// variable's kind and notifies only on a real change; GetVar and EnumVars go the other way through
// PushLuaVar. Rejected calls are reported through ReportLuaError and give the script no results.
// RegisterVarFunctions has to run on a state before its scripts can use these functions.
std::atomic<bool> s_assertMessages{true};

// The variable named by the string at index, null when the value is no string or names none.
LuaVar* VarNamedAt(lua_State* L, int index) {
    // The type is tested first because lua_tolstring would also accept a number and turn it into
    // text in the caller's stack slot.
    if (lua_type(L, index) != LUA_TSTRING) return nullptr;
    size_t length = 0;
    const char* name = lua_tolstring(L, index, &length);
    return FindLuaVar(std::string_view(name, length));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Reads the leading digits and ignores what follows, so " -12x" gives -12. Without a digit it
// returns false and leaves out unchanged.
bool ParseDecimalText(const char* text, size_t length, int32_t& out) {
    const char* p = text;
    const char* end = text + length;
    while (p < end && QAR::IsSpaceAscii(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    uint32_t value = 0;
    int digits = 0;
    // The unsigned sum wraps modulo 2^32 instead of overflowing, so "4294967295" ends up as -1.
    for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) value = value * 10 + (*p - '0');
    if (digits == 0) return false;
    // Negating as unsigned lets "-2147483648" reach the lowest int32_t without signed overflow.
    out = static_cast<int32_t>(negative ? 0u - value : value);
    return true;
}

// The hexadecimal prefix counts only at the very start, with no blank or sign before it; other
// text is read as decimal. "0x1F" gives 1 * 16 + 15 = 31.
bool ParseIntText(const char* text, size_t length, int32_t& out) {
    if (length < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return ParseDecimalText(text, length, out);
    uint32_t value = 0;
    size_t i = 2;
    // Eight digits fill all 32 bits, so an ARGB colour such as "0xFF000000" fits and is stored as
    // a negative number.
    for (; i < length && HexDigit(text[i]) >= 0; ++i) value = value * 16 + HexDigit(text[i]);
    // A prefix with no hexadecimal digit after it, such as "0x", is refused.
    if (i == 2) return false;
    out = static_cast<int32_t>(value);
    return true;
}

namespace {

// A leading decimal fraction (blanks and a sign allowed), read the same way in every locale.
bool ParseFloatText(const char* text, size_t length, float& out) {
    const char* p = text;
    const char* end = text + length;
    while (p < end && QAR::IsSpaceAscii(*p)) ++p;
    // from_chars takes a minus but no plus, so a plus is skipped here. It stays in front of a
    // minus, which makes "+-1" fail instead of reading as -1.
    if (p < end && *p == '+' && !(p + 1 < end && p[1] == '-')) ++p;
    float value = 0.0f;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    // A number outside the float range fails too, and out keeps its value.
    if (result.ec != std::errc()) return false;
    out = value;
    return true;
}

int ReportAndReturnNothing(lua_State* L, const char* message) {
    ReportLuaError(L, message, 1);
    return 0;
}

int SetVarFunc(lua_State* L) {
    if (lua_gettop(L) != 2)
        return ReportAndReturnNothing(L, "SetVar(VarID, Value): Invalid number of arguments (2 expected)");
    LuaVar* var = VarNamedAt(L, 1);
    if (!var) return ReportAndReturnNothing(L, "SetVar(VarID, Value): Invalid VarID");
    // A refused value leaves the variable as it was. Setting the value it already holds is a
    // success, so the script still gets true.
    if (!AssignLuaVar(*var, L, 2)) {
        char message[1024];
        snprintf(message, sizeof(message), "SetVar(VarID, Value): Invalid Value for VarID %s", var->Name());
        return ReportAndReturnNothing(L, message);
    }
    lua_pushboolean(L, 1);
    return 1;
}

int GetVarFunc(lua_State* L) {
    const int count = lua_gettop(L);
    if (count != 1) return ReportAndReturnNothing(L, FormatCountError(1, count));
    const char* name = nullptr;
    if (const char* message = CheckArgString(L, 1, name)) return ReportAndReturnNothing(L, message);
    LuaVar* var = VarNamedAt(L, 1);
    if (!var) return ReportAndReturnNothing(L, "GetVar(VarID): Invalid VarID");
    PushLuaVar(L, *var);
    lua_pushstring(L, var->GetTypeName());
    // The script receives two results, the value and then the name of its type.
    return 2;
}

int TouchFunc(lua_State* L) {
    if (lua_gettop(L) != 1) return ReportAndReturnNothing(L, "Touch(VarID): Invalid number of arguments (1 expected)");
    LuaVar* var = VarNamedAt(L, 1);
    if (!var) return ReportAndReturnNothing(L, "Touch(VarID): Invalid VarID");
    var->Touch();
    lua_pushboolean(L, 1);
    return 1;
}

int EnumVarsFunc(lua_State* L) {
    const int count = lua_gettop(L);
    if (count != 1) return ReportAndReturnNothing(L, FormatCountError(1, count));
    const char* text = nullptr;
    if (const char* message = CheckArgString(L, 1, text)) return ReportAndReturnNothing(L, message);
    size_t length = 0;
    // Fetched again for the length, which the prefix match and the cut of each name both need.
    text = lua_tolstring(L, 1, &length);
    const std::string_view prefix(text, length);
    // The visitor takes a plain function and a context pointer, so the lambda cannot capture and
    // gets its state through this struct.
    struct Listing {
        lua_State* L;
        size_t prefixLength;
    } listing{L, length};
    lua_newtable(L);
    // Each entry is keyed by its name without the prefix.
    QAR::VisitLuaVars(prefix, [](LuaVar& var, void* context) {
        const Listing& in = *static_cast<Listing*>(context);
        // With the prefix "config." the offset is 7, so "config.XInput" is listed as "XInput"; an
        // empty prefix keeps full names.
        lua_pushstring(in.L, var.Name() + in.prefixLength);
        PushLuaVar(in.L, var);
        lua_rawset(in.L, -3);
    }, &listing);
    return 1;
}

}  // namespace

// --- Kinds --------------------------------------------------------------------------------------

namespace {

// Stores value when it differs from what var holds, then notifies; an equal value changes nothing.
template <class Var, class Value>
void StoreChange(Var& var, const Value& value) {
    if (value == var.Get()) return;
    var.Set(value);
    // Notification comes after the store because change callbacks read the new value back through
    // Get.
    var.NotifyChanged();
}

}  // namespace

// Returns false only when the value does not suit the kind, and then neither stores nor notifies.
bool AssignLuaVar(LuaVar& var, lua_State* L, int index) {
    switch (var.GetKind()) {
    case LuaVar::Kind::Int: {
        int32_t value = 0;
        if (!LuaToInt(L, index, value)) return false;
        StoreChange(static_cast<LuaInt&>(var), value);
        return true;
    }
    case LuaVar::Kind::Bool: {
        bool value = false;
        // The result needs no check: LuaToBool accepts every type.
        LuaToBool(L, index, value);
        StoreChange(static_cast<LuaBool&>(var), value);
        return true;
    }
    case LuaVar::Kind::Float: {
        float value = 0.0f;
        if (!LuaToFloat(L, index, value)) return false;
        StoreChange(static_cast<LuaFloat&>(var), value);
        return true;
    }
    case LuaVar::Kind::Str: {
        // Numbers are refused here, although Lua itself would turn them into text.
        if (lua_type(L, index) != LUA_TSTRING) return false;
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        auto& str = static_cast<LuaStr&>(var);
        // Get returns a pointer to the text, so StoreChange would not fit; the characters are
        // compared here instead.
        if (*str.Get() == std::string_view(text, length)) return true;
        str.Set(std::string(text, length));
        str.NotifyChanged();
        return true;
    }
    }
    return false;
}

void PushLuaVar(lua_State* L, const LuaVar& var) {
    switch (var.GetKind()) {
    case LuaVar::Kind::Int:
        lua_pushinteger(L, static_cast<const LuaInt&>(var).Get());
        return;
    case LuaVar::Kind::Bool:
        lua_pushboolean(L, static_cast<const LuaBool&>(var).Get());
        return;
    case LuaVar::Kind::Float: {
        // Scripts get a float as text, for example "500.00000" for 500. Lua converts it in
        // arithmetic, but comparing it with a number by == gives false.
        const std::string text = FormatVarFloat(static_cast<const LuaFloat&>(var).Get());
        lua_pushlstring(L, text.data(), text.size());
        return;
    }
    case LuaVar::Kind::Str: {
        // The shared pointer keeps this text alive until Lua has copied it, even if the variable
        // is given a new one meanwhile.
        const std::shared_ptr<const std::string> text = static_cast<const LuaStr&>(var).Get();
        lua_pushlstring(L, text->data(), text->size());
        return;
    }
    }
}

// --- Conversions --------------------------------------------------------------------------------

bool LuaToInt(lua_State* L, int index, int32_t& out) {
    switch (lua_type(L, index)) {
    case LUA_TNUMBER:
        out = lua_tonumber(L, index);
        return true;
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return ParseIntText(text, length, out);
    }
    case LUA_TBOOLEAN:
        out = lua_toboolean(L, index) ? 1 : 0;
        return true;
    default:
        return false;
    }
}

// Differs from Lua's own truth rule in that the number 0 is false. Text is true whatever it says,
// including "0", "false" and the empty string.
bool LuaToBool(lua_State* L, int index, bool& out) {
    switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
        out = false;
        break;
    case LUA_TNUMBER:
        out = lua_tonumber(L, index) != 0;
        break;
    case LUA_TBOOLEAN:
        out = lua_toboolean(L, index) != 0;
        break;
    default:
        out = true;
        break;
    }
    return true;
}

// Takes numbers and text only; a boolean, which LuaToInt reads as 0 or 1, fails here.
bool LuaToFloat(lua_State* L, int index, float& out) {
    switch (lua_type(L, index)) {
    case LUA_TNUMBER:
        out = static_cast<float>(lua_tonumber(L, index));
        return true;
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return ParseFloatText(text, length, out);
    }
    default:
        return false;
    }
}

// Leaves the value on the stack for the caller to pop, and out unchanged when it is not a string.
bool LuaTopToString(lua_State* L, std::string& out) {
    if (lua_type(L, -1) != LUA_TSTRING) return false;
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    out.assign(text, length);
    return true;
}

std::string FormatVarFloat(float value) {
    char text[64];
    // Five decimals in every locale: 0.1f becomes "0.10000". The largest float needs 39 digits, a
    // point, five decimals and perhaps a sign, 46 characters at most, so 64 are enough.
    const auto result = std::to_chars(text, text + sizeof(text), static_cast<double>(value), std::chars_format::fixed, 5);
    return std::string(text, result.ec == std::errc() ? result.ptr : text);
}

// --- Script functions and switches --------------------------------------------------------------

void RegisterVarFunctions(lua_State* L) {
    lua_register(L, "SetVar", SetVarFunc);
    lua_register(L, "GetVar", GetVarFunc);
    lua_register(L, "Touch", TouchFunc);
    lua_register(L, "EnumVars", EnumVarsFunc);
}

// Relaxed order is enough because the flag stands alone and no other data is published through it.
bool AssertMessagesOn() { return s_assertMessages.load(std::memory_order_relaxed); }
void SetAssertMessages(bool on) { s_assertMessages.store(on, std::memory_order_relaxed); }

}  // namespace VYK
