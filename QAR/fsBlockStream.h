// Sequential streams over blocks (writers grow their block in 1 MB steps and cut the spare tail when
// released), whole-block copy, and the string index: a read-only table that maps names to 32-bit
// values through their sorted hashes.
#pragma once

#include <cstdint>

#include "QAR/crError.h"
#include "QAR/crRefCounted.h"
#include "QAR/fsFileSystem.h"

namespace QAR {

class IWriteStream : public virtual IRefCounted {
public:
    virtual ErrorCat Write(const void* data, uint32_t count) = 0;
    // Advances without writing; grown bytes hold whatever the block's resize gives them.
    virtual ErrorCat Skip(uint32_t count) = 0;
};

class IReadStream : public virtual IRefCounted {
public:
    // The whole count or a failure ("Block Error" past the end); the position moves only on success.
    virtual ErrorCat Read(void* buffer, uint32_t count) = 0;
    virtual ErrorCat Skip(uint32_t count) = 0;
    // Up to count bytes, fewer only at the end (got says how many), for a reader that does not
    // know where its data ends: it reads ahead and gives back what it did not use.
    virtual ErrorCat ReadUpTo(void* buffer, uint32_t count, uint32_t& got) = 0;
    // Moves the position back over the last count bytes read ("Block Error" before the start).
    virtual ErrorCat Unread(uint32_t count) = 0;
};

class CWriteBlockStream : public IWriteStream, public CFSRefCounted {
public:
    CWriteBlockStream(IBlock* block, uint32_t position);
    // A stream that grew its block cuts it back to the position.
    ~CWriteBlockStream() override;
    ErrorCat Write(const void* data, uint32_t count) override;
    ErrorCat Skip(uint32_t count) override;
    uint32_t GetPosition() const { return m_position; }

private:
    ErrorCat MakeRoom(uint32_t count);

    RCPtr<IBlock> m_block;
    bool m_grown = false;
    uint32_t m_position;
};

class CReadBlockStream : public IReadStream, public CFSRefCounted {
public:
    explicit CReadBlockStream(IBlock* block);
    ErrorCat Read(void* buffer, uint32_t count) override;
    ErrorCat Skip(uint32_t count) override;
    ErrorCat ReadUpTo(void* buffer, uint32_t count, uint32_t& got) override;
    ErrorCat Unread(uint32_t count) override;
    uint32_t GetPosition() const { return m_position; }

private:
    ErrorCat CheckBounds(uint32_t count);

    RCPtr<IBlock> m_block;
    uint32_t m_position = 0;
};

// Writes from offset 0.
RCPtr<CWriteBlockStream> CreateWriteBlockStream(IBlock* block);
// Writes from the block's size at creation.
RCPtr<CWriteBlockStream> CreateAppendBlockStream(IBlock* block);
RCPtr<CReadBlockStream> CreateReadBlockStream(IBlock* block);

// Copies all bytes of source into target, which ends with exactly the source's size.
ErrorCat CopyBlock(IBlock* source, IBlock* target);
// Reads a whole block into a new memory block.
ErrorCat CopyToMemory(IBlock* source, RCPtr<IBlock>& out);

// String index image (little-endian u32): magic 0x53535620, unused, count m, 20 reserved bytes, then
// m ascending name hashes (SuperFastHash), m name offsets into the name area, m values, and the name
// area of zero-terminated names. The views are kept here, outside the image, which stays unchanged.
constexpr uint32_t kStringIndexMagic = 0x53535620;

struct StringIndex {
    const uint8_t* image = nullptr;
    uint32_t count = 0;
    const uint8_t* hashes = nullptr;
    const uint8_t* offsets = nullptr;
    const uint8_t* values = nullptr;
    const char* names = nullptr;
};

// Checks the whole image and derives the views: "Invalid Format" for a wrong magic, a count or a name
// offset beyond the image, hashes out of order or a name area that does not end in a terminator. The
// image must outlive the index. An index that is only walked in order, never searched (the DDS
// header bundles), attaches with HashOrder::Unchecked: every bound is still checked.
enum class HashOrder : uint8_t { Checked, Unchecked };
ErrorCat StringIndexAttach(StringIndex& index, const void* image, uint32_t size, HashOrder order = HashOrder::Checked);
// The value of the first entry with this exact name (case-sensitive); false when there is none.
bool StringIndexFind(const StringIndex& index, const char* name, uint32_t* value);

}  // namespace QAR
