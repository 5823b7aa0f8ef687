// Block streams, block copy and the string index.
#include "QAR/fsBlockStream.h"
#include "QAR/crBytes.h"

#include <algorithm>
#include <cstring>

#include "QAR/crString.h"
#include "QAR/memAlloc.h"
#include "QAR/memBlock.h"

namespace QAR {

namespace {
// Growth step of write streams: persistence streams write single values, so a file written through
// one is resized rarely and cut back once at the end.
constexpr uint32_t kGrowthStep = 0x100000;
// Upper limit of the copy buffer; a smaller block gets a buffer of just its own size.
constexpr uint32_t kCopyBufferSize = 0x100000;
}  // namespace

CWriteBlockStream::CWriteBlockStream(IBlock* block, uint32_t position)
    : m_block(block), m_position(position) {}

CWriteBlockStream::~CWriteBlockStream() {
    // Only a stream that has grown its block cuts it. Writing 5 bytes to an empty block grows it
    // to 0x100000 and leaves 5 here, while writing 10 bytes at the start of a 100-byte block
    // leaves all 100. A failure cannot be returned from a destructor, so it is reported.
    if (m_grown) QAR_REPORT(m_block->SetSize(m_position));
}

// Makes the block reach count bytes past the position without moving the position; Write and Skip
// advance it themselves.
ErrorCat CWriteBlockStream::MakeRoom(uint32_t count) {
    const uint32_t size = m_block->GetSize();
    // The position is compared first so that the subtraction cannot wrap.
    if (m_position <= size && count <= size - m_position) return nullptr;
    const uint32_t end = m_position + count;
    // A sum past 32 bits wraps to less than either operand: position 0xFFFFFFF0 plus 0x20 gives
    // 0x10, which is below 0x20.
    if (end < count) return RaiseError(Err::BlockError, "block size is restricted to uint32!");
    uint32_t newSize = size + kGrowthStep;
    // One step is not enough for a large write, and near the 32-bit limit the step itself would
    // wrap; both cases take exactly the size needed. From an empty block, a write of 0x300000
    // bytes resizes to 0x300000.
    if (size > 0xFFFFFFFFu - kGrowthStep || newSize < end) newSize = end;
    if (ErrorCat err = m_block->SetSize(newSize)) return err;
    m_grown = true;
    return nullptr;
}

ErrorCat CWriteBlockStream::Write(const void* data, uint32_t count) {
    if (ErrorCat err = MakeRoom(count)) return err;
    if (ErrorCat err = m_block->Write(m_position, data, count)) return err;
    // Moves only after the block accepted the data, so a failed write leaves the position
    // unchanged, though the block may already have grown.
    m_position += count;
    return nullptr;
}

ErrorCat CWriteBlockStream::Skip(uint32_t count) {
    if (ErrorCat err = MakeRoom(count)) return err;
    m_position += count;
    return nullptr;
}

CReadBlockStream::CReadBlockStream(IBlock* block) : m_block(block) {}

ErrorCat CReadBlockStream::CheckBounds(uint32_t count) {
    const uint32_t size = m_block->GetSize();
    // A position beyond the end is possible if the block was shrunk while the stream was open;
    // testing it first keeps the subtraction from wrapping.
    if (m_position > size || count > size - m_position)
        return RaiseError(Err::BlockError, "boundary check error");
    return nullptr;
}

ErrorCat CReadBlockStream::Read(void* buffer, uint32_t count) {
    if (ErrorCat err = CheckBounds(count)) return err;
    if (ErrorCat err = m_block->Read(m_position, buffer, count)) return err;
    m_position += count;
    return nullptr;
}

// The end of the data is not an error here: the call succeeds with got at 0. With 10 bytes in the
// block and the position at 8, a request for 16 reads 2. After a failed read got is also 0.
ErrorCat CReadBlockStream::ReadUpTo(void* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    const uint32_t size = m_block->GetSize();
    const uint32_t n = m_position < size ? std::min(count, size - m_position) : 0;
    if (n == 0) return nullptr;
    if (ErrorCat err = m_block->Read(m_position, buffer, n)) return err;
    m_position += n;
    got = n;
    return nullptr;
}

// Keeps no copy of what was read; the next read fetches the same bytes from the block again.
ErrorCat CReadBlockStream::Unread(uint32_t count) {
    if (count > m_position) return RaiseError(Err::BlockError, "boundary check error");
    m_position -= count;
    return nullptr;
}

ErrorCat CReadBlockStream::Skip(uint32_t count) {
    if (ErrorCat err = CheckBounds(count)) return err;
    m_position += count;
    return nullptr;
}

RCPtr<CWriteBlockStream> CreateWriteBlockStream(IBlock* block) { return new CWriteBlockStream(block, 0); }

RCPtr<CWriteBlockStream> CreateAppendBlockStream(IBlock* block) {
    return new CWriteBlockStream(block, block->GetSize());
}

RCPtr<CReadBlockStream> CreateReadBlockStream(IBlock* block) { return new CReadBlockStream(block); }

ErrorCat CopyBlock(IBlock* sourceBlock, IBlock* targetBlock) {
    const RCPtr<IBlock> source(sourceBlock), target(targetBlock);
    const uint32_t size = source->GetSize();
    // The target is resized first, so it already has its final size when a later read or write
    // fails, with only part of the content copied.
    if (ErrorCat err = target->SetSize(size)) return err;
    if (size == 0) return nullptr;
    const uint32_t bufferSize = std::min(size, kCopyBufferSize);
    auto* buffer = static_cast<uint8_t*>(GlobalAllocator()->Alloc(bufferSize));
    if (!buffer) return RaiseError(Err::AllocationError);
    ErrorCat err = nullptr;
    // Ends at the first error, but falls through to the release of the buffer. A block of 0x280000
    // bytes is copied as 0x100000, 0x100000 and 0x80000.
    for (uint32_t offset = 0; offset < size && !err; offset += bufferSize) {
        const uint32_t n = std::min(bufferSize, size - offset);
        err = source->Read(offset, buffer, n);
        if (!err) err = target->Write(offset, buffer, n);
    }
    GlobalAllocator()->Free(buffer);
    return err;
}

ErrorCat CopyToMemory(IBlock* source, RCPtr<IBlock>& out) {
    RCPtr<CMemBlock> memory = CreateMemBlock();
    if (ErrorCat err = CopyBlock(source, memory.Get())) return err;
    // Assigned only after a complete copy, so a failure leaves the caller's pointer as it was.
    out = memory;
    return nullptr;
}

// --- String index ---------------------------------------------------------------------------------

namespace {

constexpr uint32_t kIndexHeaderSize = 32;

}  // namespace

ErrorCat StringIndexAttach(StringIndex& index, const void* image, uint32_t size, HashOrder order) {
    // Cleared before any check, so after a failure the index has no image and StringIndexFind
    // finds nothing in it.
    index = StringIndex();
    const auto* bytes = static_cast<const uint8_t*>(image);
    if (!bytes || size < kIndexHeaderSize) return RaiseError(Err::InvalidFormat, "string index too small");
    if (LoadLE32(bytes) != kStringIndexMagic) return RaiseError(Err::InvalidFormat, "not a string index");
    const uint32_t count = LoadLE32(bytes + 8);
    // Computed in 64 bits because a corrupt count could wrap a 32-bit product and pass the size
    // check. With 3 entries the hashes start at 32, the offsets at 44, the values at 56 and the
    // names at 68.
    const uint64_t namesAt = kIndexHeaderSize + uint64_t(count) * 12;
    if (namesAt > size) return RaiseError(Err::InvalidFormat, "string index count %u exceeds the image", count);
    const uint8_t* hashes = bytes + kIndexHeaderSize;
    const uint8_t* offsets = hashes + uint64_t(count) * 4;
    const uint8_t* values = offsets + uint64_t(count) * 4;
    const char* names = reinterpret_cast<const char*>(bytes + namesAt);
    const uint32_t namesSize = size - uint32_t(namesAt);
    // With the name area ending in a terminator, every name that starts inside it ends inside it.
    if (count && (namesSize == 0 || names[namesSize - 1] != 0))
        return RaiseError(Err::InvalidFormat, "string index names are not terminated");
    for (uint32_t i = 0; i < count; ++i) {
        // Equal neighbours are accepted, since different names can share a hash.
        if (order == HashOrder::Checked && i && LoadLE32(hashes + 4 * i) < LoadLE32(hashes + 4 * (i - 1)))
            return RaiseError(Err::InvalidFormat, "string index hashes out of order at %u", i);
        if (LoadLE32(offsets + 4 * i) >= namesSize)
            return RaiseError(Err::InvalidFormat, "string index name offset beyond the image at %u", i);
    }
    // The views are set only once the whole image has passed; they point into it, and nothing is
    // copied.
    index.image = bytes;
    index.count = count;
    index.hashes = hashes;
    index.offsets = offsets;
    index.values = values;
    index.names = names;
    return nullptr;
}

// Finds the first entry with the name's hash by binary search, then compares names over the run of
// equal hashes. The search relies on ascending hashes, which an index attached with
// HashOrder::Unchecked does not guarantee.
bool StringIndexFind(const StringIndex& index, const char* name, uint32_t* value) {
    if (!name || !index.image) return false;
    const uint32_t h = SuperFastHash(name, uint32_t(std::strlen(name)));
    uint32_t lo = 0, hi = index.count;
    // Narrows to the first hash not below h. For hashes 10, 20, 20, 30 and h = 20 it ends at lo =
    // 1, and the scan below then tries entries 1 and 2. If all are smaller, lo equals the count
    // and the scan does not run.
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (LoadLE32(index.hashes + 4 * mid) < h) lo = mid + 1;
        else hi = mid;
    }
    for (uint32_t i = lo; i < index.count && LoadLE32(index.hashes + 4 * i) == h; ++i) {
        if (std::strcmp(name, index.names + LoadLE32(index.offsets + 4 * i)) == 0) {
            if (value) *value = LoadLE32(index.values + 4 * i);
            return true;
        }
    }
    return false;
}

}  // namespace QAR
