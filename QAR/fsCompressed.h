// Page-compressed files: a logical file cut into pages of fixed size, each compressed on its own
// behind a header and a table of page offsets, so any offset can be read or rewritten while one page
// is held uncompressed. Also the bit writer shared by the LZSS and LZIS codecs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "QAR/crSync.h"
#include "QAR/fsFileSystem.h"

namespace QAR {

// Stored tags (the first four bytes of a compressed file).
constexpr uint32_t kTagZLIB = 0x42494C5A;  // "ZLIB"
constexpr uint32_t kTagLZSS = 0x53535A4C;  // "LZSS"
constexpr uint32_t kTagLZIS = 0x53495A4C;  // "LZIS"

// Stored format (little-endian u32): tag, uncompressed size S, page size P, a codec header of E bytes,
// a table of K page start offsets (K = 1 for S = 0, else (S - 1) / P + 1; absent while S = 0), then
// the pages' stored bytes in page order. A page whose stored length equals its uncompressed length is
// raw, a shorter one compressed, an empty one was never written.
//
// The block presents the uncompressed bytes. One page is held uncompressed at a time; changes collect
// in it and in the table until the next page switch, Flush or release. Write never grows the block:
// SetSize first. Reads serialise on the block's lock because they replace the shared page.
//
// A writer that appends (a savegame, a packed file) leaves full pages behind at the end of the
// stored data. With a codec that compresses from any thread and more than one processor allowed,
// those pages are compressed on helper threads while the writer goes on, and stored in page order
// as they finish: the stored bytes are the same as those of compressing one page after the other.
// Any other access (a read, a rewrite, a cut, Flush) stores the pages in flight first.
class PageCompressHelpers;

class CPageCompressBlock : public IBlock, public CFSRefCounted {
public:
    ~CPageCompressBlock() override;
    CPageCompressBlock(const CPageCompressBlock&) = delete;
    CPageCompressBlock& operator=(const CPageCompressBlock&) = delete;

    ErrorCat Read(uint32_t offset, void* dst, uint32_t count) override;
    ErrorCat Write(uint32_t offset, const void* src, uint32_t count) override;
    uint32_t GetSize() override { return m_size; }
    ErrorCat SetSize(uint32_t size) override;
    ErrorCat Flush() override;
    void* GetData() override { return nullptr; }

    // Reads header and table of a stored block and holds on to it.
    ErrorCat Open(IBlock* stored);
    // Makes the target an empty file of this codec with the page size, then opens it.
    ErrorCat Create(IBlock* target, uint32_t pageSize);

    uint32_t GetPageSize() const { return m_pageSize; }
    uint32_t GetPageCount() const { return m_pageCount; }

protected:
    CPageCompressBlock();
    // Every codec class calls this from its destructor, while its codec slots still work: the last
    // changes are stored, and a failure is lost with the block.
    void FlushOnRelease();

    // The codec's part.
    virtual uint32_t GetTag() const = 0;
    virtual uint32_t GetExtraHeaderSize() const = 0;
    virtual ErrorCat ReadExtraHeader(IBlock* stored) = 0;
    virtual ErrorCat WriteExtraHeader(IBlock* stored) = 0;
    // Work-buffer size that any page of n bytes compresses into.
    virtual uint32_t GetBound(uint32_t n) const = 0;
    virtual ErrorCat CompressPage(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity,
                                  uint32_t& outLength) = 0;
    virtual ErrorCat DecompressPage(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity,
                                    uint32_t& outLength) = 0;
    // A compressor that any thread may run at the same time as others (it keeps no state), giving
    // the same bytes as CompressPage; null when the codec has none.
    using PageCompressor = ErrorCat (*)(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity,
                                        uint32_t& outLength);
    virtual PageCompressor GetConcurrentCompressor() const { return nullptr; }

private:
    // A full page left behind by an appending writer, compressed on a helper thread.
    struct DeferredPage {
        uint32_t page = 0;
        uint32_t length = 0;
        std::vector<uint8_t> raw;
        std::vector<uint8_t> packed;
        uint32_t packedLength = 0;
        ErrorCat err = nullptr;
        bool done = false;  // guarded by the helpers' lock
    };

    static constexpr uint32_t kNoPage = 0xFFFFFFFFu;

    uint32_t HeaderSize() const { return 12 + GetExtraHeaderSize(); }
    uint32_t ExpectedLength(uint32_t page) const;
    ErrorCat FlushAll();
    void SetPageCount(uint32_t count);
    ErrorCat Resize(uint32_t size);
    ErrorCat LoadPage(uint32_t page, bool decode);
    ErrorCat WriteBack(uint32_t page);
    // Stores a page's compressed (or, when not shorter, raw) bytes in its place.
    ErrorCat StorePage(uint32_t page, uint32_t length, const uint8_t* packed, uint32_t packedLength,
                       const uint8_t* raw);
    // Whether the current page may go to the helpers instead of being compressed here.
    bool CanDefer(uint32_t page);
    ErrorCat Defer(uint32_t page);
    // Stores the deferred pages from the oldest on: all of them (waiting for each), or only those
    // already done while more than limit are in flight.
    ErrorCat StoreDeferred(size_t limit, bool all);
    ErrorCat StoreAllDeferred() { return StoreDeferred(0, true); }
    // Waits for every page in flight and forgets them (after a failure, or when the block goes).
    void DropDeferred();
    // Moves the stored bytes from offset from to the end by delta (growing or shrinking the block)
    // and shifts the table entries from entry first on.
    ErrorCat ShiftTail(uint32_t from, int64_t delta, uint32_t first);

    RCPtr<IBlock> m_stored;
    bool m_headerDirty = false;
    uint32_t m_size = 0;
    uint32_t m_pageSize = 0;
    bool m_pageDirty = false;
    uint32_t m_current = kNoPage;
    uint32_t m_pageCount = 0;
    std::vector<uint32_t> m_table;   // m_pageCount + 1 entries; the last is the stored size
    std::vector<uint8_t> m_page;     // the current page, uncompressed
    std::vector<uint8_t> m_packed;   // a page's stored bytes, GetBound(m_pageSize)
    CriticalSection m_lock;
    std::unique_ptr<PageCompressHelpers> m_helpers;  // made at the first deferred page
    bool m_helpersChecked = false;
    std::deque<std::unique_ptr<DeferredPage>> m_deferred;  // consecutive pages, oldest first
    std::vector<std::unique_ptr<DeferredPage>> m_spare;    // buffers of stored pages, reused
};

// Page sizes the creators use.
constexpr uint32_t kZlibPageSize = 0x10000;
constexpr uint32_t kLZPageSize = 0x8000;
// The largest page size a stored file may declare; larger ones are refused as damaged.
constexpr uint32_t kMaxPageSize = 0x1000000;

// Makes target an empty ZLIB file (pages of 0x10000, zlib's default level) and gives the block that
// writes it; the bytes written through it are stored when it is flushed or released.
ErrorCat CreateZlibBlock(RCPtr<IBlock>& out, IBlock* target);
// The decoding block of a stored ZLIB file.
ErrorCat OpenZlibBlock(RCPtr<IBlock>& out, IBlock* stored);

// Opens the decoding block of a stored file; registered per tag with the decompressing file system.
using BlockOpener = ErrorCat (*)(RCPtr<IBlock>& out, IBlock* stored);

// The file system at the top of the root tree: files for reading that start with a registered tag
// are handed out decoded, unless opened with OpenRaw or OpenWrite. Everything else is the base's.
class IBlockDecompressFS : public IFileSystem {
public:
    // Replaces the opener of a registered tag, else adds it.
    virtual void RegisterDecoder(uint32_t tag, BlockOpener opener) = 0;
};

ErrorCat CreateBlockDecompressFS(RCPtr<IBlockDecompressFS>& out, const RCPtr<IFileSystem>& base);
// Registers the openers of LZIS, LZSS and ZLIB, as the boot does.
void RegisterStandardDecoders(IBlockDecompressFS* fs);

// Packs fields most significant bit first into a byte buffer of fixed capacity.
class MsbBitWriter {
public:
    MsbBitWriter(uint8_t* out, uint32_t capacity) : m_out(out), m_limit(uint64_t(capacity) * 8) {}

    // Appends the low count (0..32) bits of value; false, writing nothing, when they do not fit.
    bool Put(uint32_t value, int count) {
        if (m_bits + uint64_t(count) > m_limit) return false;
        m_acc = (m_acc << count) | (uint64_t(value) & ((uint64_t(1) << count) - 1));
        m_accBits += count;
        m_bits += uint64_t(count);
        while (m_accBits >= 8) {
            m_accBits -= 8;
            m_out[m_byte++] = uint8_t(m_acc >> m_accBits);
        }
        return true;
    }
    // Pads the last byte with zero bits; the number of bytes that hold a bit.
    uint32_t Finish() {
        if (m_accBits) m_out[m_byte++] = uint8_t(m_acc << (8 - m_accBits));
        m_accBits = 0;
        return m_byte;
    }

private:
    uint8_t* m_out;
    uint64_t m_limit;
    uint64_t m_bits = 0;
    uint64_t m_acc = 0;
    int m_accBits = 0;
    uint32_t m_byte = 0;
};

}  // namespace QAR
