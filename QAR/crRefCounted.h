// Reference counting: shared objects derive from IRefCounted (as a virtual base, so several
// counted interfaces still share one count) and are held through RCPtr.
#pragma once

#include <cstdint>
#include <type_traits>

namespace QAR {

class IRefCounted {
public:
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t GetRefCount() const = 0;
    virtual ~IRefCounted() = default;
};

// A plain, non-atomic count: an object shared between threads is counted under its owner's lock.
class CRefCounted : public virtual IRefCounted {
public:
    int32_t AddRef() override { return ++m_refCount; }
    int32_t Release() override {
        if (--m_refCount == 0) {
            delete this;
            return 0;
        }
        return m_refCount;
    }
    int32_t GetRefCount() const override { return m_refCount; }

protected:
    CRefCounted() = default;
    CRefCounted(const CRefCounted&) : m_refCount(0) {}
    CRefCounted& operator=(const CRefCounted&) { return *this; }

private:
    int32_t m_refCount = 0;
};

template <class T>
class RCPtr {
public:
    RCPtr() = default;
    RCPtr(std::nullptr_t) {}
    RCPtr(T* p) : m_p(p) { Add(m_p); }
    RCPtr(const RCPtr& other) : m_p(other.m_p) { Add(m_p); }
    RCPtr(RCPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RCPtr(const RCPtr<U>& other) : m_p(other.Get()) { Add(m_p); }
    ~RCPtr() { Drop(m_p); }

    // The new object gains its reference before the old one loses its own, so self-assignment
    // keeps the object alive.
    RCPtr& operator=(T* p) {
        Add(p);
        T* old = m_p;
        m_p = p;
        Drop(old);
        return *this;
    }
    RCPtr& operator=(const RCPtr& other) { return *this = other.m_p; }
    RCPtr& operator=(RCPtr&& other) noexcept {
        if (this != &other) {
            T* old = m_p;
            m_p = other.m_p;
            other.m_p = nullptr;
            Drop(old);
        }
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RCPtr& operator=(const RCPtr<U>& other) { return *this = other.Get(); }

    void Reset() {
        T* old = m_p;
        m_p = nullptr;
        Drop(old);
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(const RCPtr& o) const { return m_p == o.m_p; }
    bool operator==(const T* p) const { return m_p == p; }

private:
    static void Add(T* p) {
        if (p) static_cast<IRefCounted*>(p)->AddRef();
    }
    static void Drop(T* p) {
        if (p) static_cast<IRefCounted*>(p)->Release();
    }
    T* m_p = nullptr;
};

}  // namespace QAR
