// A cache of counted resources by file name: each name is loaded once and then shared through
// counted pointers. A kind of resource derives its cache from ResCache<T> and says how one is
// loaded (Load); the cache remembers what loaded and hands it back when the last outside holder
// gives it back (Release). The cache takes no lock: its owner guards it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "QAR/crDebug.h"
#include "QAR/crRefCounted.h"

namespace QAR {

template <class T>
class ResCache {
public:
    using Ptr = RCPtr<T>;

    ResCache() { m_entries.max_load_factor(4.0f); }
    ResCache(const ResCache&) = delete;
    ResCache& operator=(const ResCache&) = delete;

    // An object still held elsewhere survives the cache; the log says so once per such entry.
    virtual ~ResCache() {
        for (auto& [name, value] : m_entries) {
            if (CountOf(value) > 1 && Cat::Debug.IsEnabled())
                Cat::Debug.Printf("ResCache: object with ref count > 1\n");
            value.Reset();
        }
        m_entries.clear();
    }

    // A counted reference to the object of the key in out, loading it on a miss. False, with out
    // untouched, when the key is null or its load fails; a failed load is not remembered.
    bool Get(const char* key, Ptr& out) {
        if (!key) return false;
        auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            if (!LoadAndAdd(key, 0, 0)) return false;
            it = m_entries.find(key);
            if (it == m_entries.end()) return false;
        }
        out = it->second;
        return true;
    }

    // Stores the value under the key; false, keeping the first object, when the key is present.
    bool Add(const char* key, const Ptr& value) {
        if (!key || !value) return false;
        if (!m_entries.emplace(key, value).second) return false;
        ++m_added;
        return true;
    }

    // Hands a reference back. When the cache holds the same object (the name plays no part) the
    // reference becomes null, and when the cache was then its last holder the entry goes. A
    // reference to an object the cache does not hold is left as it is.
    void Release(Ptr& ref) {
        if (!ref) return;
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->second.Get() != ref.Get()) continue;
            ReleaseValue(ref);
            if (CountOf(it->second) == 1) m_entries.erase(it);
            return;
        }
    }

    bool Contains(const char* key) const { return key && m_entries.count(key) != 0; }
    size_t Size() const { return m_entries.size(); }
    // Successful adds since the cache was made; never decreases.
    int32_t added() const { return m_added; }

protected:
    // Loads the object of the key into out; the two values are the kind's own.
    virtual bool Load(const char* key, Ptr& out, int32_t a, int32_t b) = 0;
    virtual void ReleaseValue(Ptr& value) { value.Reset(); }
    virtual bool LoadAndAdd(const char* key, int32_t a, int32_t b) {
        Ptr loaded;
        if (!Load(key, loaded, a, b) || !loaded) return false;
        return Add(key, loaded);
    }
    virtual int32_t GetRefCount(const Ptr& value) const { return CountOf(value); }

private:
    static int32_t CountOf(const Ptr& value) {
        return value ? static_cast<const IRefCounted*>(value.Get())->GetRefCount() : 0;
    }

    std::unordered_map<std::string, Ptr> m_entries;
    int32_t m_added = 0;
};

// Get into a fresh pointer: null when the object cannot be had.
template <class T>
RCPtr<T> Lookup(ResCache<T>& cache, const char* name) {
    RCPtr<T> out;
    if (!cache.Get(name, out)) return RCPtr<T>();
    return out;
}

}  // namespace QAR
