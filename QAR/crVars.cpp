// Engine variables: the kinds and the name registry.
#include "QAR/crVars.h"

#include <map>

namespace QAR {

namespace {

using VarMap = std::map<std::string, LuaVar*, std::less<>>;

// Plain pointers, so they are null before any static initialiser runs: the first variable built
// creates them, whatever the link order.
CriticalSection* s_registryLock = nullptr;
VarMap* s_registry = nullptr;

}  // namespace

// --- Registry -----------------------------------------------------------------------------------

void InitLuaVarRegistry() {
    if (s_registryLock) return;
    s_registryLock = new CriticalSection;
    s_registryLock->Init();
    s_registry = new VarMap;
}

LuaVar* FindLuaVar(std::string_view name) {
    InitLuaVarRegistry();
    ScopedLock lock(*s_registryLock);
    auto it = s_registry->find(name);
    return it == s_registry->end() ? nullptr : it->second;
}

LuaVar* FindLuaVar(const char* name) { return FindLuaVar(name ? std::string_view(name) : std::string_view()); }

int CountLuaVars() {
    InitLuaVarRegistry();
    ScopedLock lock(*s_registryLock);
    return static_cast<int>(s_registry->size());
}

void VisitLuaVars(std::string_view prefix, void (*visit)(LuaVar& var, void* context), void* context) {
    InitLuaVarRegistry();
    ScopedLock lock(*s_registryLock);
    // Names sharing the prefix are adjacent in the ordered map.
    for (auto it = s_registry->lower_bound(prefix); it != s_registry->end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        visit(*it->second, context);
    }
}

void DoneLuaVars() {
    if (!s_registryLock) return;
    s_registryLock->Delete();
    delete s_registryLock;
    delete s_registry;
    s_registryLock = nullptr;
    s_registry = nullptr;
}

// --- Variables ----------------------------------------------------------------------------------

LuaVar::LuaVar(const char* name, Kind kind, LuaVarCallback callback)
    : m_name(name), m_callback(callback), m_kind(kind) {
    InitLuaVarRegistry();
    ScopedLock lock(*s_registryLock);
    (*s_registry)[name] = this;
}

LuaVar::~LuaVar() {
    if (!s_registryLock) return;
    ScopedLock lock(*s_registryLock);
    auto it = s_registry->find(std::string_view(m_name));
    if (it != s_registry->end() && it->second == this) s_registry->erase(it);
}

const char* LuaVar::GetTypeName() const {
    switch (m_kind) {
    case Kind::Int: return "int";
    case Kind::Bool: return "bool";
    case Kind::Str: return "str";
    case Kind::Float: return "float";
    }
    return "int";
}

void LuaVar::NotifyChanged() {
    m_changed.store(1, std::memory_order_release);
    if (m_callback) m_callback(this);
}

LuaStr::LuaStr(const char* name, const char* value, LuaVarCallback callback)
    : LuaVar(name, Kind::Str, callback), m_value(std::make_shared<const std::string>(value ? value : "")) {}

std::shared_ptr<const std::string> LuaStr::Get() const {
    ScopedLock lock(m_lock);
    return m_value;
}

void LuaStr::Set(std::string value) {
    std::shared_ptr<const std::string> text = std::make_shared<const std::string>(std::move(value));
    {
        ScopedLock lock(m_lock);
        m_value.swap(text);
    }
    // The old text, unless a reader still holds it, is freed here, outside the lock.
}

}  // namespace QAR
