// Persistence streams over block streams, and the persistent-class factory.
#include "QAR/crPersist.h"

#include "QAR/memAlloc.h"

namespace QAR {

IPersistent::~IPersistent() = default;
IPersistFactory::~IPersistFactory() = default;

// ---------------------------------------------------------------------------------------------
// Factory

CPersistFactory::CPersistFactory() {
    // The tags of the stream hold places in the plain table, so no class can take them.
    m_plain[PersistTag::PlainSeen] = nullptr;
    m_plain[PersistTag::Null] = nullptr;
    m_refCounted[PersistTag::PlainSeen] = nullptr;
    m_refCounted[PersistTag::Null] = nullptr;
}

void CPersistFactory::RegisterRefCounted(uint32_t classId, RefCountedCreator creator) {
    m_refCounted[classId] = creator;
}

void CPersistFactory::RegisterPlain(uint32_t classId, ObjectCreator creator) {
    m_plain[classId] = creator;
}

IPersistent* CPersistFactory::CreatePlain(uint32_t classId) {
    auto it = m_plain.find(classId);
    return it != m_plain.end() && it->second ? it->second() : nullptr;
}

void CPersistFactory::CreateRefCounted(RCPtr<IRefCountedPersistent>& out, uint32_t classId) {
    auto it = m_refCounted.find(classId);
    out = it != m_refCounted.end() && it->second ? it->second() : nullptr;
}

namespace {
// Constant-initialised, so it is null before any static initialiser asks for the factory.
CPersistFactory* g_factory = nullptr;
}  // namespace

IPersistFactory* GetPersistFactory() {
    if (!g_factory) g_factory = new CPersistFactory();
    return g_factory;
}

void DestroyPersistFactory() { DeleteAndNull(g_factory); }

// ---------------------------------------------------------------------------------------------
// Shared member layouts

ErrorCat PersistShorts4(IPersistStream* stream, int16_t* values) {
    for (int i = 0; i < 4; ++i) QAR_CHECK(stream->Persist(values[i]));
    return nullptr;
}

}  // namespace QAR
