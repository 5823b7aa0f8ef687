// The file-system interfaces: a file is an IBlock (random-access bytes), a folder is listed through
// an FS::IEnum, and every tree of file systems answers IFileSystem. The root functions reach the
// process-wide root file system under the file-system lock.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crBytes.h"
#include "QAR/crError.h"
#include "QAR/crRefCounted.h"

namespace QAR {

class StrID;
class CriticalSection;

// Categories of the file-system layer that the base error table does not hold. Compared by pointer.
namespace Err {
extern const char InvalidChar[];      // "Invalid Char"
extern const char EndsWithDot[];      // "Ends With Dot"
extern const char BeginsWithSpace[];  // "Begins With Space"
extern const char ReservedWinName[];  // "Reserved Win Name"
extern const char RenameCrossFSs[];   // "Rename Cross FSs"
}  // namespace Err

// Open flags, combined by or.
enum : uint32_t {
    OpenRead = 0x01,
    OpenWrite = 0x02,        // also disables decompression
    OpenCreate = 0x04,       // create the file when it does not exist
    OpenTruncate = 0x08,     // start empty (with OpenCreate: always a new empty file)
    OpenShareRead = 0x10,    // others may read meanwhile
    OpenShareWrite = 0x20,   // others may write meanwhile
    OpenRaw = 0x40,          // the stored bytes, without decompression
};

// The combinations callers use.
constexpr uint32_t OpenNewFile = OpenWrite | OpenCreate | OpenTruncate;                // 14
constexpr uint32_t OpenSharedRead = OpenRead | OpenShareRead;                          // 17
constexpr uint32_t OpenReadWhileWritten = OpenRead | OpenShareRead | OpenShareWrite;   // 49

// A random-access range of bytes. Read and Write move the whole count or fail and move nothing; both
// stay inside [0, size]: a writer calls SetSize first and then writes into the new space.
class IBlock : public virtual IRefCounted {
public:
    virtual ErrorCat Read(uint32_t offset, void* dst, uint32_t count) = 0;
    virtual ErrorCat Write(uint32_t offset, const void* src, uint32_t count) = 0;
    virtual uint32_t GetSize() = 0;
    // Grows (new bytes undefined) or cuts the block.
    virtual ErrorCat SetSize(uint32_t size) = 0;
    virtual ErrorCat Flush() = 0;
    // Copies count bytes from src to dst inside the block; the ranges may overlap. The common form
    // goes through Read and Write with a 64 KB buffer; blocks with a faster way override it.
    virtual ErrorCat Move(uint32_t dst, uint32_t src, uint32_t count);
    // The bytes of a memory-resident block; null for blocks backed by files (use Read then).
    virtual void* GetData() = 0;
};

namespace FS {

// Attribute bits.
enum : uint32_t {
    faDirectory = 0x1,
    faReadOnly = 0x2,
    faHidden = 0x4,
};

// Lists one folder. A new enumerator already stands on the first entry (or is not valid when the
// folder is empty). The texts returned stay valid until the next Next.
class IEnum : public virtual IRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual ErrorCat Next() = 0;
    virtual const char* GetName() = 0;
    // The folder path given to Enum, a '/' added when missing, then the name.
    virtual const char* GetFullPath() = 0;
    // 0 when not valid.
    virtual uint32_t GetAttributes() = 0;
};

}  // namespace FS

// A file system. Paths are '/'-separated UTF-8 without a leading '/'; "" is the top folder. An out
// parameter is set on success; after a failure its content is unspecified.
class IFileSystem : public virtual IRefCounted {
public:
    virtual ErrorCat Open(RCPtr<IBlock>& out, const char* path, uint32_t flags) = 0;
    // Lists a folder (a folder path, not a pattern). May hand out an invalid enumerator on failure.
    virtual ErrorCat Enum(RCPtr<FS::IEnum>& out, const char* path) = 0;
    virtual bool Exists(const char* path) = 0;
    // 0 when missing.
    virtual uint64_t GetSize(const char* path) = 0;
    virtual ErrorCat Delete(const char* path) = 0;
    virtual ErrorCat Rename(const char* oldPath, const char* newPath) = 0;
    virtual ErrorCat GetAttributes(uint32_t& out, const char* path) = 0;
    // Only faReadOnly and faHidden can change.
    virtual ErrorCat SetAttributes(const char* path, uint32_t set, uint32_t clear) = 0;
    virtual ErrorCat CreateDirectory(const char* path) = 0;
    // The two reserved operations are part of the interface every file system implements, in
    // their places: wrappers forward them, leaves succeed without doing anything. Their names
    // say what they are, so they keep them rather than a style of their own.
    virtual ErrorCat Reserved1(const char* path, uint32_t a, uint32_t b) = 0;
    // A key the file system does not know gives success and a null block.
    virtual ErrorCat GetMetadata(const char* path, const StrID& key, RCPtr<IBlock>& out) = 0;
    virtual ErrorCat Reserved2(const char* path, uint32_t a, uint32_t b) = 0;
    // Accepted and ignored everywhere.
    virtual ErrorCat SetMetadata(const char* path, const StrID& key, IBlock* value) = 0;
    virtual ErrorCat Flush() = 0;
    // The wrapped file system of a wrapper; null for leaves, unions and mount-point file systems.
    virtual RCPtr<IFileSystem>& GetBaseFS(RCPtr<IFileSystem>& out) = 0;
};

// Metadata keys, interned on first use.
const StrID& MetaKeyOSPath();            // "OSPath": absolute path on disk, UTF-8 without terminator
const StrID& MetaKeyCreationTime();      // "CreationTime": 16 bytes, local time in eight 16-bit fields
const StrID& MetaKeyModificationTime();  // "ModificationTime": the same for the last write
// "MemoryAddress": 12 bytes, the unsigned 64-bit address and the unsigned 32-bit size of a file
// that lies whole in memory (little-endian); a 32-bit address field cannot hold a pointer here.
const StrID& MetaKeyMemoryAddress();
constexpr uint32_t kMemoryAddressValueSize = 12;
inline void EncodeMemoryAddress(uint8_t out[kMemoryAddressValueSize], uint64_t address, uint32_t size) {
    StoreLE64(out, address);
    StoreLE32(out + 8, size);
}
inline void DecodeMemoryAddress(const uint8_t in[kMemoryAddressValueSize], uint64_t& address, uint32_t& size) {
    address = LoadLE64(in);
    size = LoadLE32(in + 8);
}

// The reference-counted base of every file-system object: AddRef and Release run under the
// file-system lock once it exists, so blocks and enumerators may be handed between threads.
class CFSRefCounted : public CRefCounted {
public:
    int32_t AddRef() override;
    int32_t Release() override;
};

// The process-wide recursive lock of the file-system layer; null before SetRootFS and after
// ReleaseRootFS.
CriticalSection* GetFSLock();

// Holds the file-system lock for a scope, when the lock exists.
class FSLockScope {
public:
    FSLockScope();
    ~FSLockScope();
    FSLockScope(const FSLockScope&) = delete;
    FSLockScope& operator=(const FSLockScope&) = delete;

private:
    CriticalSection* m_lock;
};

// Root functions: each runs one operation of the root file system under the file-system lock and
// resets its out parameter on failure.
void SetRootFS(const RCPtr<IFileSystem>& fs);
void ReleaseRootFS();
void GetRootFS(RCPtr<IFileSystem>& out);
ErrorCat FSOpen(RCPtr<IBlock>& out, const char* path, uint32_t flags);
// False without a root, for a null or empty path.
bool FSExists(const char* path);
// Cut to 32 bits.
uint32_t FSGetSize(const char* path);
ErrorCat FSDelete(const char* path);
ErrorCat FSCreateDirectory(const char* path);
ErrorCat FSGetAttributes(uint32_t& out, const char* path);
ErrorCat FSEnum(RCPtr<FS::IEnum>& out, const char* path);
ErrorCat FSGetMetadata(const char* path, const StrID& key, RCPtr<IBlock>& out);
// The metadata value as text (exactly the block's bytes). Without a root, "OSPath" is the path.
ErrorCat FSGetMetadataString(const char* path, const StrID& key, std::string& out);

}  // namespace QAR
