// Persistence of object graphs: each persistent class has one Persist operation that a stream runs
// either way (writing or reading). References are written in full once and afterwards by index, so
// shared objects and cycles survive; a factory makes objects from their four-character class ids.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QAR/crError.h"
#include "QAR/crRefCounted.h"
#include "QAR/fsBlockStream.h"

namespace QAR {

class IPersistStream;
struct Point;

// A class id or stream tag from four characters, the first in the most significant byte.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

namespace PersistTag {
constexpr uint32_t Null = FourCC("inva");             // null reference
constexpr uint32_t RefCountedSeen = FourCC("escr");   // + index of a counted object already written
constexpr uint32_t PlainSeen = FourCC("esca");        // + index of a plain object already written
}  // namespace PersistTag

class IPersistent {
public:
    // Writes or reads the members in a fixed order; returns the first failure.
    virtual ErrorCat Persist(IPersistStream* stream) = 0;
    virtual uint32_t GetClassID() = 0;
    virtual ~IPersistent();
};

// A persistent object that is shared through reference counts.
class IRefCountedPersistent : public IPersistent, public virtual IRefCounted {};

// Every operation but IsWriting returns a category or null. Value operations take the caller's
// variable: the writer writes its value, the reader stores the value read into it.
class IPersistStream : public virtual IRefCounted {
public:
    virtual ErrorCat PersistRef(RCPtr<IRefCountedPersistent>& ref) = 0;
    virtual ErrorCat PersistObject(IPersistent*& object) = 0;
    virtual ErrorCat Persist(float& value) = 0;
    virtual ErrorCat Persist(int32_t& value) = 0;
    virtual ErrorCat Persist(int16_t& value) = 0;
    virtual ErrorCat Persist(int8_t& value) = 0;
    virtual ErrorCat Persist(uint32_t& value) = 0;
    virtual ErrorCat Persist(uint16_t& value) = 0;
    virtual ErrorCat Persist(uint8_t& value) = 0;
    virtual ErrorCat Persist(bool& value) = 0;
    // The length is the caller's to know: it is not stored.
    virtual ErrorCat PersistBytes(void* data, uint32_t size) = 0;
    // A label for readers of the code; nothing reaches the stream.
    virtual ErrorCat Section(const char* name) = 0;
    virtual int32_t IsWriting() = 0;
};

// Objects written or read inside one another. A deeper graph is refused on both sides: a reader
// must not run off its thread's stack on a crafted stream, and a save must not succeed with a
// stream that no load accepts.
constexpr int kMaxPersistNesting = 2048;

class CStreamPSWrite : public IPersistStream, public CRefCounted {
public:
    explicit CStreamPSWrite(const RCPtr<IWriteStream>& out);
    ~CStreamPSWrite() override;

    ErrorCat PersistRef(RCPtr<IRefCountedPersistent>& ref) override;
    ErrorCat PersistObject(IPersistent*& object) override;
    ErrorCat Persist(float& value) override;
    ErrorCat Persist(int32_t& value) override;
    ErrorCat Persist(int16_t& value) override;
    ErrorCat Persist(int8_t& value) override;
    ErrorCat Persist(uint32_t& value) override;
    ErrorCat Persist(uint16_t& value) override;
    ErrorCat Persist(uint8_t& value) override;
    ErrorCat Persist(bool& value) override;
    ErrorCat PersistBytes(void* data, uint32_t size) override;
    ErrorCat Section(const char*) override { return nullptr; }
    int32_t IsWriting() override { return 1; }

    // Index of a plain object this stream has written, or -2 when it has not written it.
    int32_t FindObjectIndex(const void* object) const;

private:
    ErrorCat WriteU32(uint32_t value);
    ErrorCat WriteReference(std::map<const void*, uint32_t>& seen, uint32_t seenTag,
                            IPersistent* object);

    RCPtr<IWriteStream> m_out;
    int m_depth = 0;
    std::map<const void*, uint32_t> m_plain;       // object -> index
    std::map<const void*, uint32_t> m_refCounted;  // object -> index
};

class CStreamPSRead : public IPersistStream, public CRefCounted {
public:
    explicit CStreamPSRead(const RCPtr<IReadStream>& in);
    ~CStreamPSRead() override;

    ErrorCat PersistRef(RCPtr<IRefCountedPersistent>& ref) override;
    ErrorCat PersistObject(IPersistent*& object) override;
    ErrorCat Persist(float& value) override;
    ErrorCat Persist(int32_t& value) override;
    ErrorCat Persist(int16_t& value) override;
    ErrorCat Persist(int8_t& value) override;
    ErrorCat Persist(uint32_t& value) override;
    ErrorCat Persist(uint16_t& value) override;
    ErrorCat Persist(uint8_t& value) override;
    ErrorCat Persist(bool& value) override;
    ErrorCat PersistBytes(void* data, uint32_t size) override;
    ErrorCat Section(const char*) override { return nullptr; }
    int32_t IsWriting() override { return 0; }

    // Raw bytes for a reader that learns only while reading where its data ends: up to size
    // bytes (fewer only at the stream's end), then the unused ones given back.
    ErrorCat ReadBytesUpTo(void* data, uint32_t size, uint32_t& got) { return m_in->ReadUpTo(data, size, got); }
    ErrorCat UnreadBytes(uint32_t count) { return m_in->Unread(count); }

    // The plain object read at an index, or null when fewer objects were read.
    IPersistent* GetObjectAt(uint32_t index) const;
    uint32_t GetObjectCount() const { return static_cast<uint32_t>(m_plain.size()); }

    // PersistObject for a member of one type: an object `accepts` refuses is a corrupt stream. A
    // new one is refused before its members are read and deleted, so nothing it would have made
    // is left without an owner.
    using ObjectFilter = bool (*)(const IPersistent*);
    ErrorCat PersistObjectOf(IPersistent*& object, ObjectFilter accepts);

    // Takes an object read from this stream into an owning member: false when another member owns
    // it already or its members are still being read (the owner would be inside what it owns).
    bool ClaimOwnership(const IPersistent* object);

private:
    ErrorCat ReadU32(uint32_t& value);

    RCPtr<IReadStream> m_in;
    std::vector<IPersistent*> m_plain;                         // not owned
    std::vector<RCPtr<IRefCountedPersistent>> m_refCounted;    // one reference each
    std::vector<const IPersistent*> m_reading;                 // objects whose members are being read
    std::set<const IPersistent*> m_owned;                      // claimed by an owning member
    int m_depth = 0;
};

// Mode 0: a reader over a new read block stream on the block; mode 1: a writer over a new write
// block stream on it (both from position 0); any other mode: null.
RCPtr<IPersistStream> CreatePersistStream(int mode, const RCPtr<IBlock>& block);

// The persistence version of the stream being read, process-wide: a savegame loader sets the
// version its file was written with, and classes whose layout changed read the older one.
inline constexpr int32_t kCurrentPersistVersion = 6;
int32_t GetPersistVersion();
void SetPersistVersion(int32_t version);

// Reading a reference into a typed member: an object of another class in the stream is a
// corrupt stream, never a pointer of the wrong type.
template <class T>
ErrorCat PersistObjectAs(IPersistStream* stream, T*& object) {
    IPersistent* p = object;
    if (auto* reader = dynamic_cast<CStreamPSRead*>(stream)) {
        const ErrorCat err = reader->PersistObjectOf(
            p, [](const IPersistent* read) { return dynamic_cast<const T*>(read) != nullptr; });
        object = dynamic_cast<T*>(p);
        return err;
    }
    ErrorCat err = stream->PersistObject(p);
    if (stream->IsWriting()) return err;
    T* typed = dynamic_cast<T*>(p);
    if (p && !typed) {
        object = nullptr;
        return RaiseError(Err::PersistError, "object of class %08x where another class belongs",
                          p->GetClassID());
    }
    object = typed;
    return err;
}

// Reading into an owning member. The object may have been read earlier through a plain reference
// (a list that only points at it), but it has one owner: a second claim, or a claim on an object
// whose own members are still being read (itself or one that encloses it), is a corrupt stream,
// and the member is left empty. Anything else read is owned even when its members failed to read.
template <class T>
ErrorCat PersistOwnedAs(IPersistStream* stream, std::unique_ptr<T>& owned) {
    T* object = owned.get();
    if (stream->IsWriting()) return PersistObjectAs(stream, object);
    owned.reset();  // what was read replaces what the member held
    object = nullptr;
    const ErrorCat err = PersistObjectAs(stream, object);
    auto* reader = dynamic_cast<CStreamPSRead*>(stream);
    if (object && reader && !reader->ClaimOwnership(object))
        return RaiseError(Err::PersistError, "an object with two owners, or inside itself");
    owned.reset(object);
    return err;
}

template <class T>
ErrorCat PersistRefAs(IPersistStream* stream, RCPtr<T>& ref) {
    RCPtr<IRefCountedPersistent> p(ref.Get());
    ErrorCat err = stream->PersistRef(p);
    if (stream->IsWriting()) return err;
    T* typed = dynamic_cast<T*>(p.Get());
    if (p && !typed) {
        ref.Reset();
        return RaiseError(Err::PersistError, "object of class %08x where another class belongs",
                          p->GetClassID());
    }
    ref = typed;
    return err;
}

// Creators: a plain one returns a new object owned by the caller, a counted one a new object
// holding one reference.
using ObjectCreator = IPersistent* (*)();
using RefCountedCreator = RCPtr<IRefCountedPersistent> (*)();

class IPersistFactory {
public:
    virtual void RegisterRefCounted(uint32_t classId, RefCountedCreator creator) = 0;
    virtual void RegisterPlain(uint32_t classId, ObjectCreator creator) = 0;
    // Null for an id without a creator.
    virtual IPersistent* CreatePlain(uint32_t classId) = 0;
    // Leaves out null for an id without a creator.
    virtual void CreateRefCounted(RCPtr<IRefCountedPersistent>& out, uint32_t classId) = 0;
    virtual ~IPersistFactory();
};

class CPersistFactory : public IPersistFactory {
public:
    CPersistFactory();
    void RegisterRefCounted(uint32_t classId, RefCountedCreator creator) override;
    void RegisterPlain(uint32_t classId, ObjectCreator creator) override;
    IPersistent* CreatePlain(uint32_t classId) override;
    void CreateRefCounted(RCPtr<IRefCountedPersistent>& out, uint32_t classId) override;

private:
    std::map<uint32_t, ObjectCreator> m_plain;
    std::map<uint32_t, RefCountedCreator> m_refCounted;
};

// The process-wide factory, made on first use (the first calls come from static initialisers).
IPersistFactory* GetPersistFactory();
// Shutdown: destroys the factory. A later GetPersistFactory makes a new one that holds every class
// registered with the process-wide factory before.
void DestroyPersistFactory();

// Registers a persistent class from a static initialiser: a temporary instance names the class id.
template <class T>
class PersistClassRegistration {
public:
    PersistClassRegistration() {
        uint32_t id;
        {
            T probe;
            id = probe.GetClassID();
        }
        GetPersistFactory()->RegisterPlain(id, &Create);
    }
    static IPersistent* Create() { return new T(); }
};

// Shared member layouts.
// x, y, z as three int32.
ErrorCat PersistPoint(IPersistStream* stream, Point& point);
// Three points in a row: nine int32.
ErrorCat PersistPoints3(IPersistStream* stream, Point* points);
// A text as a uint32 length and its bytes. A read length above maxLength is refused with
// PersistError ("<what> of <length> bytes") before anything is allocated.
ErrorCat PersistString(IPersistStream* stream, std::string& text, uint32_t maxLength, const char* what);
// Four int16 in a row: an orientation of three axis components and an angle.
ErrorCat PersistShorts4(IPersistStream* stream, int16_t* values);

}  // namespace QAR
