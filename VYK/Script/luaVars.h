// Engine variables: named, typed values with defaults that engine code reads directly and scripts
// read and set by name (SetVar, GetVar, Touch, EnumVars). Each variable is a static object that
// registers itself by name; a setter stores only real changes, raising the changed flag and
// calling the variable's change callback. Values are atomic (strings are published whole), so
// any thread may read them while the logic thread sets them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct lua_State;

namespace VYK {

class LuaVar;
using LuaVarCallback = void (*)(LuaVar* var);

class LuaVar {
public:
    // Registers the variable under name (a literal with static storage, not copied); a later
    // variable of the same name replaces it in the registry.
    LuaVar(const char* name, LuaVarCallback callback);
    virtual ~LuaVar();
    LuaVar(const LuaVar&) = delete;
    LuaVar& operator=(const LuaVar&) = delete;

    // Converts the script value at index with the kind's rule; false when it cannot be converted
    // (nothing changes). An equal value changes nothing; a new one is stored, the changed flag set
    // and the callback called.
    virtual bool Assign(lua_State* L, int index) = 0;
    virtual void Push(lua_State* L) const = 0;
    // "int", "bool", "str" or "float".
    virtual const char* GetTypeName() const = 0;

    const char* Name() const { return m_name; }
    LuaVarCallback Callback() const { return m_callback; }

    bool IsChanged() const { return m_changed.load(std::memory_order_acquire) != 0; }
    void ClearChanged() { m_changed.store(0, std::memory_order_release); }
    // Forces a notification: sets the changed flag and calls the callback, changed or not.
    void Touch();

protected:
    // Marks a stored change: the flag, then the callback.
    void NotifyChanged();

private:
    const char* m_name;
    LuaVarCallback m_callback;
    std::atomic<uint8_t> m_changed{0};
};

class LuaInt : public LuaVar {
public:
    LuaInt(const char* name, int32_t value, LuaVarCallback callback = nullptr)
        : LuaVar(name, callback), m_value(value) {}
    int32_t Get() const { return m_value.load(std::memory_order_acquire); }
    // Direct write by the engine code that owns the variable: no flag, no callback.
    void Set(int32_t value) { m_value.store(value, std::memory_order_release); }
    bool Assign(lua_State* L, int index) override;
    void Push(lua_State* L) const override;
    const char* GetTypeName() const override { return "int"; }

private:
    std::atomic<int32_t> m_value;
};

class LuaBool : public LuaVar {
public:
    LuaBool(const char* name, bool value, LuaVarCallback callback = nullptr)
        : LuaVar(name, callback), m_value(value) {}
    bool Get() const { return m_value.load(std::memory_order_acquire); }
    void Set(bool value) { m_value.store(value, std::memory_order_release); }
    bool Assign(lua_State* L, int index) override;
    void Push(lua_State* L) const override;
    const char* GetTypeName() const override { return "bool"; }

private:
    std::atomic<bool> m_value;
};

class LuaFloat : public LuaVar {
public:
    LuaFloat(const char* name, float value, LuaVarCallback callback = nullptr)
        : LuaVar(name, callback), m_value(value) {}
    float Get() const { return m_value.load(std::memory_order_acquire); }
    void Set(float value) { m_value.store(value, std::memory_order_release); }
    bool Assign(lua_State* L, int index) override;
    // Scripts have no fractions: the value crosses as the text "%.5f" (2.5 gives "2.50000").
    void Push(lua_State* L) const override;
    const char* GetTypeName() const override { return "float"; }

private:
    std::atomic<float> m_value;
};

class LuaStr : public LuaVar {
public:
    LuaStr(const char* name, const char* value, LuaVarCallback callback = nullptr);
    // The current text. A change publishes a new text, so what a reader holds never changes.
    std::shared_ptr<const std::string> Get() const { return m_value.load(std::memory_order_acquire); }
    void Set(std::string value);
    bool Assign(lua_State* L, int index) override;
    void Push(lua_State* L) const override;
    const char* GetTypeName() const override { return "str"; }

private:
    std::atomic<std::shared_ptr<const std::string>> m_value;
};

// Registry of all variables (created on first use).
void InitLuaVarRegistry();
LuaVar* FindLuaVar(const char* name);
// Number of registered variables.
int CountLuaVars();
// Ends the registry at application teardown; variables destroyed later skip it.
void DoneLuaVars();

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
