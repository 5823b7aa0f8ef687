// Persistence streams over block streams, and the persistent-class factory.
#include "QAR/crPersist.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <type_traits>

#include "Platform/Sys/sysThread.h"
#include "QAR/crPoint.h"
#include "QAR/memAlloc.h"

namespace QAR {

IPersistent::~IPersistent() = default;
IPersistFactory::~IPersistFactory() = default;

namespace {
// Constant-initialised, so static initialisers may read it.
std::atomic<int32_t> g_persistVersion{kCurrentPersistVersion};
}  // namespace

int32_t GetPersistVersion() { return g_persistVersion.load(std::memory_order_relaxed); }
void SetPersistVersion(int32_t version) { g_persistVersion.store(version, std::memory_order_relaxed); }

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

// Every class registered with the process-wide factory. Classes register once, from static
// initialisers, but the shutdown deletes the factory: a later start in the same process (the next
// test of a suite, a tool that runs twice) finds the same classes in the factory it re-creates.
struct RegisteredClasses {
    std::map<uint32_t, ObjectCreator> plain;
    std::map<uint32_t, RefCountedCreator> refCounted;
};

RegisteredClasses& Registered() {
    static RegisteredClasses classes;
    return classes;
}

// The process-wide factory: what is registered with it is also remembered for the next one.
class ProcessPersistFactory final : public CPersistFactory {
public:
    ProcessPersistFactory() {
        for (const auto& [id, creator] : Registered().plain) CPersistFactory::RegisterPlain(id, creator);
        for (const auto& [id, creator] : Registered().refCounted) CPersistFactory::RegisterRefCounted(id, creator);
    }
    void RegisterPlain(uint32_t classId, ObjectCreator creator) override {
        Registered().plain[classId] = creator;
        CPersistFactory::RegisterPlain(classId, creator);
    }
    void RegisterRefCounted(uint32_t classId, RefCountedCreator creator) override {
        Registered().refCounted[classId] = creator;
        CPersistFactory::RegisterRefCounted(classId, creator);
    }
};

// Constant-initialised, so it is null before any static initialiser asks for the factory.
ProcessPersistFactory* g_factory = nullptr;

}  // namespace

IPersistFactory* GetPersistFactory() {
    if (!g_factory) g_factory = new ProcessPersistFactory();
    return g_factory;
}

void DestroyPersistFactory() { DeleteAndNull(g_factory); }

// ---------------------------------------------------------------------------------------------
// Writer

CStreamPSWrite::CStreamPSWrite(const RCPtr<IWriteStream>& out) : m_out(out) {}
CStreamPSWrite::~CStreamPSWrite() = default;

namespace {

// Values are stored little-endian whatever the machine, each in exactly its width.
template <class T>
void EncodeLE(uint8_t* bytes, T value) {
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = uint8_t(bits >> (8 * i));
}

template <class T>
T DecodeLE(const uint8_t* bytes) {
    std::make_unsigned_t<T> bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits |= std::make_unsigned_t<T>(bytes[i]) << (8 * i);
    return static_cast<T>(bits);
}

template <class T>
ErrorCat WriteValue(IWriteStream* out, T value) {
    uint8_t bytes[sizeof(T)];
    EncodeLE(bytes, value);
    return out->Write(bytes, sizeof(T));
}

template <class T>
ErrorCat ReadValue(IReadStream* in, T& value) {
    uint8_t bytes[sizeof(T)];
    QAR_CHECK(in->Read(bytes, sizeof(T)));
    value = DecodeLE<T>(bytes);
    return nullptr;
}

// Stack left when a thread stops going deeper: room for the error to unwind and be logged.
constexpr size_t kPersistStackReserve = 64 * 1024;

// An object's members, one level deeper in the graph. A thread whose stack is smaller than the
// nesting limit needs (or a build with larger frames) stops where the reserve is left.
ErrorCat PersistMembers(IPersistent* object, IPersistStream* stream, int& depth) {
    if (depth >= kMaxPersistNesting)
        return RaiseError(Err::PersistError, "objects nested more than %d deep", kMaxPersistNesting);
    if (Sys::StackRoomLeft() < kPersistStackReserve)
        return RaiseError(Err::PersistError, "objects nested %d deep fill the thread's stack", depth);
    ++depth;
    ErrorCat err = object->Persist(stream);
    --depth;
    return err;
}

ErrorCat WrongClass(IPersistent* object) {
    return RaiseError(Err::PersistError, "object of class %08x where another class belongs", object->GetClassID());
}

}  // namespace

ErrorCat CStreamPSWrite::WriteU32(uint32_t value) { return WriteValue(m_out.Get(), value); }

ErrorCat CStreamPSWrite::WriteReference(std::map<const void*, uint32_t>& seen, uint32_t seenTag,
                                        IPersistent* object) {
    if (!object) return WriteU32(PersistTag::Null);
    auto it = seen.find(object);
    if (it != seen.end()) {
        QAR_CHECK(WriteU32(seenTag));
        return WriteU32(it->second);
    }
    // The index is taken before the members, so a cycle back to this object is a back-reference.
    uint32_t classId = object->GetClassID();
    seen.emplace(object, uint32_t(seen.size()));
    QAR_CHECK(WriteU32(classId));
    return PersistMembers(object, this, m_depth);
}

ErrorCat CStreamPSWrite::PersistRef(RCPtr<IRefCountedPersistent>& ref) {
    return WriteReference(m_refCounted, PersistTag::RefCountedSeen, ref.Get());
}

ErrorCat CStreamPSWrite::PersistObject(IPersistent*& object) {
    return WriteReference(m_plain, PersistTag::PlainSeen, object);
}

ErrorCat CStreamPSWrite::Persist(float& value) {
    return WriteValue(m_out.Get(), std::bit_cast<uint32_t>(value));
}
ErrorCat CStreamPSWrite::Persist(int32_t& value) { return WriteValue(m_out.Get(), value); }
ErrorCat CStreamPSWrite::Persist(int16_t& value) { return WriteValue(m_out.Get(), value); }
ErrorCat CStreamPSWrite::Persist(int8_t& value) { return WriteValue(m_out.Get(), value); }
ErrorCat CStreamPSWrite::Persist(uint32_t& value) { return WriteValue(m_out.Get(), value); }
ErrorCat CStreamPSWrite::Persist(uint16_t& value) { return WriteValue(m_out.Get(), value); }
ErrorCat CStreamPSWrite::Persist(uint8_t& value) { return WriteValue(m_out.Get(), value); }

ErrorCat CStreamPSWrite::Persist(bool& value) {
    // The byte is looked at rather than the bool, so a stray non-zero byte still writes as 1.
    uint8_t raw;
    std::memcpy(&raw, &value, 1);
    return WriteValue(m_out.Get(), uint8_t(raw != 0));
}

ErrorCat CStreamPSWrite::PersistBytes(void* data, uint32_t size) { return m_out->Write(data, size); }

int32_t CStreamPSWrite::FindObjectIndex(const void* object) const {
    auto it = m_plain.find(object);
    return it != m_plain.end() ? int32_t(it->second) : -2;
}

// ---------------------------------------------------------------------------------------------
// Reader

CStreamPSRead::CStreamPSRead(const RCPtr<IReadStream>& in) : m_in(in) {}
CStreamPSRead::~CStreamPSRead() = default;

ErrorCat CStreamPSRead::ReadU32(uint32_t& value) { return ReadValue(m_in.Get(), value); }

ErrorCat CStreamPSRead::PersistObject(IPersistent*& object) { return PersistObjectOf(object, nullptr); }

ErrorCat CStreamPSRead::PersistObjectOf(IPersistent*& object, ObjectFilter accepts) {
    object = nullptr;
    uint32_t tag = 0;
    QAR_CHECK(ReadU32(tag));
    if (tag == PersistTag::Null) return nullptr;
    if (tag == PersistTag::PlainSeen) {
        uint32_t index = 0;
        QAR_CHECK(ReadU32(index));
        if (index >= m_plain.size()) return RaiseError(Err::PersistError, "<>");
        if (accepts && !accepts(m_plain[index])) return WrongClass(m_plain[index]);
        object = m_plain[index];
        return nullptr;
    }
    // Nothing in the stream says how long an object of an unknown class is, so reading on would
    // take its members for the values that follow: the stream is refused instead.
    IPersistent* created = GetPersistFactory()->CreatePlain(tag);
    if (!created) return RaiseError(Err::PersistError, "unknown class id %08x", tag);
    if (accepts && !accepts(created)) {
        const ErrorCat err = WrongClass(created);
        delete created;
        return err;
    }
    object = created;
    m_plain.push_back(created);
    m_reading.push_back(created);
    const ErrorCat err = PersistMembers(created, this, m_depth);
    m_reading.pop_back();
    return err;
}

bool CStreamPSRead::ClaimOwnership(const IPersistent* object) {
    if (std::find(m_reading.begin(), m_reading.end(), object) != m_reading.end()) return false;
    return m_owned.insert(object).second;
}

ErrorCat CStreamPSRead::PersistRef(RCPtr<IRefCountedPersistent>& ref) {
    uint32_t tag = 0;
    QAR_CHECK(ReadU32(tag));
    if (tag == PersistTag::Null) {
        ref.Reset();
        return nullptr;
    }
    if (tag == PersistTag::RefCountedSeen) {
        uint32_t index = 0;
        QAR_CHECK(ReadU32(index));
        if (index >= m_refCounted.size()) return RaiseError(Err::PersistError, "<>");
        ref = m_refCounted[index];
        return nullptr;
    }
    RCPtr<IRefCountedPersistent> created;
    GetPersistFactory()->CreateRefCounted(created, tag);
    if (!created) return RaiseError(Err::PersistError, "unknown class id %08x", tag);
    ref = created;
    m_refCounted.push_back(created);
    return PersistMembers(created.Get(), this, m_depth);
}

ErrorCat CStreamPSRead::Persist(float& value) {
    uint32_t bits = 0;
    QAR_CHECK(ReadValue(m_in.Get(), bits));
    value = std::bit_cast<float>(bits);
    return nullptr;
}
ErrorCat CStreamPSRead::Persist(int32_t& value) { return ReadValue(m_in.Get(), value); }
ErrorCat CStreamPSRead::Persist(int16_t& value) { return ReadValue(m_in.Get(), value); }
ErrorCat CStreamPSRead::Persist(int8_t& value) { return ReadValue(m_in.Get(), value); }
ErrorCat CStreamPSRead::Persist(uint32_t& value) { return ReadValue(m_in.Get(), value); }
ErrorCat CStreamPSRead::Persist(uint16_t& value) { return ReadValue(m_in.Get(), value); }
ErrorCat CStreamPSRead::Persist(uint8_t& value) { return ReadValue(m_in.Get(), value); }

ErrorCat CStreamPSRead::Persist(bool& value) {
    uint8_t byte = 0;
    QAR_CHECK(ReadValue(m_in.Get(), byte));
    value = byte != 0;
    return nullptr;
}

ErrorCat CStreamPSRead::PersistBytes(void* data, uint32_t size) { return m_in->Read(data, size); }

IPersistent* CStreamPSRead::GetObjectAt(uint32_t index) const {
    return index < m_plain.size() ? m_plain[index] : nullptr;
}

// ---------------------------------------------------------------------------------------------

RCPtr<IPersistStream> CreatePersistStream(int mode, const RCPtr<IBlock>& block) {
    if (mode == 0) return RCPtr<IPersistStream>(new CStreamPSRead(CreateReadBlockStream(block.Get())));
    if (mode == 1) return RCPtr<IPersistStream>(new CStreamPSWrite(CreateWriteBlockStream(block.Get())));
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Shared member layouts

ErrorCat PersistPoint(IPersistStream* stream, Point& point) {
    QAR_CHECK(stream->Persist(point.x));
    QAR_CHECK(stream->Persist(point.y));
    return stream->Persist(point.z);
}

ErrorCat PersistPoints3(IPersistStream* stream, Point* points) {
    for (int i = 0; i < 3; ++i) QAR_CHECK(PersistPoint(stream, points[i]));
    return nullptr;
}

ErrorCat PersistString(IPersistStream* stream, std::string& text, uint32_t maxLength, const char* what) {
    uint32_t length = uint32_t(text.size());
    QAR_CHECK(stream->Persist(length));
    if (!stream->IsWriting()) {
        if (length > maxLength) return RaiseError(Err::PersistError, "%s of %u bytes", what, length);
        text.assign(length, '\0');
    }
    return length ? stream->PersistBytes(text.data(), length) : nullptr;
}

ErrorCat PersistShorts4(IPersistStream* stream, int16_t* values) {
    for (int i = 0; i < 4; ++i) QAR_CHECK(stream->Persist(values[i]));
    return nullptr;
}

}  // namespace QAR
