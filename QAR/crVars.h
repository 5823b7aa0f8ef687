// Engine variables: named, typed values with defaults that engine code reads directly (the
// renderer and the game engine alike), kept in a by-name registry. Each variable is a static object
// that registers itself by name. The kinds know no script machine: the script host converts script
// values to and from them (SetVar, GetVar, Touch, EnumVars in VYK/Script/luaVars).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "QAR/crSync.h"

namespace QAR {

class LuaVar;
using LuaVarCallback = void (*)(LuaVar* var);

class LuaVar {
public:
    enum class Kind : uint8_t { Int, Bool, Str, Float };

    LuaVar(const LuaVar&) = delete;
    LuaVar& operator=(const LuaVar&) = delete;

    const char* Name() const { return m_name; }
    Kind GetKind() const { return m_kind; }
    // "int", "bool", "str" or "float".
    const char* GetTypeName() const;
    LuaVarCallback Callback() const { return m_callback; }

    bool IsChanged() const { return m_changed.load(std::memory_order_acquire) != 0; }
    void ClearChanged() { m_changed.store(0, std::memory_order_release); }
    // Forces a notification: sets the changed flag and calls the callback, changed or not.
    void Touch() { NotifyChanged(); }
    // Marks a stored change made on behalf of a script: the flag, then the callback. Direct writes
    // by the engine code that owns a variable (the kinds' Set) do neither.
    void NotifyChanged();

protected:
    // Registers the variable under name (a literal with static storage, not copied); a later
    // variable of the same name replaces it in the registry.
    LuaVar(const char* name, Kind kind, LuaVarCallback callback);
    // Not virtual: variables are static objects, never deleted through the base.
    ~LuaVar();

private:
    const char* m_name;
    LuaVarCallback m_callback;
    std::atomic<uint8_t> m_changed{0};
    Kind m_kind;
};

// The kinds hold atomic values, so any thread may read them while the logic thread sets them.
class LuaInt : public LuaVar {
public:
    LuaInt(const char* name, int32_t value, LuaVarCallback callback = nullptr)
        : LuaVar(name, Kind::Int, callback), m_value(value) {}
    int32_t Get() const { return m_value.load(std::memory_order_acquire); }
    // Direct write by the engine code that owns the variable: no flag, no callback.
    void Set(int32_t value) { m_value.store(value, std::memory_order_release); }

private:
    std::atomic<int32_t> m_value;
};

class LuaBool : public LuaVar {
public:
    LuaBool(const char* name, bool value, LuaVarCallback callback = nullptr)
        : LuaVar(name, Kind::Bool, callback), m_value(value) {}
    bool Get() const { return m_value.load(std::memory_order_acquire); }
    void Set(bool value) { m_value.store(value, std::memory_order_release); }

private:
    std::atomic<bool> m_value;
};

class LuaFloat : public LuaVar {
public:
    LuaFloat(const char* name, float value, LuaVarCallback callback = nullptr)
        : LuaVar(name, Kind::Float, callback), m_value(value) {}
    float Get() const { return m_value.load(std::memory_order_acquire); }
    void Set(float value) { m_value.store(value, std::memory_order_release); }

private:
    std::atomic<float> m_value;
};

class LuaStr : public LuaVar {
public:
    LuaStr(const char* name, const char* value, LuaVarCallback callback = nullptr);
    // The current text. A change publishes a new text, so what a reader holds never changes.
    std::shared_ptr<const std::string> Get() const;
    void Set(std::string value);

private:
    // A plain lock around the pointer swap rather than std::atomic<std::shared_ptr>: readers only
    // copy the pointer under it, and the thread checker understands a lock where it cannot see
    // into the library's atomic shared pointer.
    mutable CriticalSection m_lock;
    std::shared_ptr<const std::string> m_value;
};

// Registry of all variables (created on first use, whatever the order of static initialisers).
void InitLuaVarRegistry();
LuaVar* FindLuaVar(const char* name);
LuaVar* FindLuaVar(std::string_view name);
// Number of registered variables.
int CountLuaVars();
// Calls visit for each variable whose name starts with prefix, in the order of the names, holding
// the registry lock.
void VisitLuaVars(std::string_view prefix, void (*visit)(LuaVar& var, void* context), void* context);
// Ends the registry at application teardown; variables destroyed later skip it.
void DoneLuaVars();

}  // namespace QAR
