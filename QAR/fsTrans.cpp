// Prefixing every path and forwarding to the base file system.
#include "QAR/fsTrans.h"

namespace QAR {

namespace {

// The base's listing with the prefix taken off the full paths again.
class CTransEnum : public FS::IEnum, public CFSRefCounted {
public:
    // Next, GetName and GetFullPath use the inner listing unchecked, so callers ask IsValid first;
    // IsValid itself copes with a null one.
    CTransEnum(size_t prefixLength, RCPtr<FS::IEnum> inner) : m_prefixLength(prefixLength), m_inner(std::move(inner)) {}
    bool IsValid() override { return m_inner && m_inner->IsValid(); }
    ErrorCat Next() override { return m_inner->Next(); }
    const char* GetName() override { return m_inner->GetName(); }
    // Cuts the prefix off by length without comparing it, relying on the base to report paths that
    // begin with it: with the prefix "user/" (5 characters), "user/a.txt" becomes "a.txt". The
    // result points into the inner listing's string and lives no longer than that does.
    const char* GetFullPath() override {
        const char* full = m_inner->GetFullPath();
        // Walking instead of jumping keeps the pointer inside the string: a path shorter than the
        // prefix gives "" at its terminator.
        for (size_t i = 0; i < m_prefixLength; ++i)
            if (!full[i]) return full + i;
        return full + m_prefixLength;
    }
    uint32_t GetAttributes() override { return m_inner ? m_inner->GetAttributes() : 0; }

private:
    size_t m_prefixLength;
    RCPtr<FS::IEnum> m_inner;
};

class CTransFS : public ITransFS, public CFSRefCounted {
public:
    // A null prefix counts as empty, which makes this a plain pass-through. The base is called
    // without a check and must not be null.
    CTransFS(const char* prefix, IFileSystem* base) : m_prefix(prefix ? prefix : ""), m_base(base) {}

    ErrorCat Open(RCPtr<IBlock>& out, const char* path, uint32_t flags) override {
        return m_base->Open(out, P(path).c_str(), flags);
    }
    ErrorCat Enum(RCPtr<FS::IEnum>& out, const char* path) override {
        RCPtr<FS::IEnum> inner;
        // A failure of the base returns here, before out is touched.
        QAR_CHECK(m_base->Enum(inner, P(path).c_str()));
        out = new CTransEnum(m_prefix.size(), inner);
        return nullptr;
    }
    bool Exists(const char* path) override { return m_base->Exists(P(path).c_str()); }
    uint64_t GetSize(const char* path) override { return m_base->GetSize(P(path).c_str()); }
    ErrorCat Delete(const char* path) override { return m_base->Delete(P(path).c_str()); }
    // Both names are paths of this file system, so both need the prefix.
    ErrorCat Rename(const char* oldPath, const char* newPath) override {
        return m_base->Rename(P(oldPath).c_str(), P(newPath).c_str());
    }
    ErrorCat GetAttributes(uint32_t& out, const char* path) override { return m_base->GetAttributes(out, P(path).c_str()); }
    ErrorCat SetAttributes(const char* path, uint32_t set, uint32_t clear) override {
        return m_base->SetAttributes(P(path).c_str(), set, clear);
    }
    ErrorCat CreateDirectory(const char* path) override { return m_base->CreateDirectory(P(path).c_str()); }
    ErrorCat Reserved1(const char* path, uint32_t a, uint32_t b) override { return m_base->Reserved1(P(path).c_str(), a, b); }
    ErrorCat GetMetadata(const char* path, const StrID& key, RCPtr<IBlock>& out) override {
        return m_base->GetMetadata(P(path).c_str(), key, out);
    }
    ErrorCat Reserved2(const char* path, uint32_t a, uint32_t b) override { return m_base->Reserved2(P(path).c_str(), a, b); }
    ErrorCat SetMetadata(const char* path, const StrID& key, IBlock* value) override {
        return m_base->SetMetadata(P(path).c_str(), key, value);
    }
    ErrorCat Flush() override { return m_base->Flush(); }
    // Hands out the wrapped layer, so that a walk such as FindRootDispatchFS can go on through the
    // translator.
    RCPtr<IFileSystem>& GetBaseFS(RCPtr<IFileSystem>& out) override {
        out = m_base;
        return out;
    }

private:
    // The prefixed path, alive until the end of the call that uses it.
    std::string P(const char* path) const { return m_prefix + (path ? path : ""); }

    // Joined without a separator, so it has to bring its own '/': "user" and "a.txt" would give
    // "usera.txt".
    const std::string m_prefix;
    const RCPtr<IFileSystem> m_base;
};

}  // namespace

ErrorCat CreateTransFS(RCPtr<IFileSystem>& out, const char* prefix, IFileSystem* base) {
    out = new CTransFS(prefix, base);
    return nullptr;
}

}  // namespace QAR
