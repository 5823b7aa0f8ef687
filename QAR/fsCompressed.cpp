// Page-compressed blocks, the ZLIB codec block and the decompressing file system.
#include "QAR/fsCompressed.h"
#include "QAR/crBytes.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "Platform/Sys/sysProcess.h"
#include "QAR/fsLZIS.h"
#include "QAR/fsLZSS.h"

namespace QAR {

namespace {

// Helper threads of one appending writer: enough to keep up with a writer that produces its bytes
// about half as fast as zlib's default level compresses them, and no more, since the game runs
// other threads beside a save.
constexpr int kMaxCompressHelpers = 4;
// Pages in flight per helper: each helper has the next page waiting when it finishes one.
constexpr size_t kDeferredPerHelper = 2;

}  // namespace

// Threads that run queued tasks; a task marks its end through SetDone, which a waiter sees under
// the same lock (so whatever the task wrote before is visible to it).
class PageCompressHelpers {
public:
    explicit PageCompressHelpers(int count) {
        for (int i = 0; i < count; ++i) m_threads.emplace_back([this] { Run(); });
    }
    // A helper leaves Run only when the queue is empty, so tasks posted before the stop still run
    // before join returns. m_stop is set under the lock because a helper that had just tested it
    // and was about to sleep would otherwise miss the wake-up.
    ~PageCompressHelpers() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread& thread : m_threads) thread.join();
    }
    PageCompressHelpers(const PageCompressHelpers&) = delete;
    PageCompressHelpers& operator=(const PageCompressHelpers&) = delete;

    size_t Count() const { return m_threads.size(); }

    void Post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_work.notify_one();
    }
    // The flag belongs to the caller's job. Once the lock is released a waiter may take that job
    // and reuse it, so a task must call this last and not touch the job afterwards.
    void SetDone(bool& flag) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            flag = true;
        }
        m_finished.notify_all();
    }
    // One condition variable serves the flags of different jobs, so SetDone wakes every waiter and
    // each one tests its own flag again.
    void Wait(const bool& flag) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [&] { return flag; });
    }
    bool IsDone(const bool& flag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return flag;
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_work.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
                // An empty queue at this point means that m_stop ended the wait. While tasks
                // remain they are taken even after the stop.
                if (m_tasks.empty()) return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            // Runs outside the lock, so that several helpers can compress at the same time and
            // Post does not have to wait for them.
            task();
        }
    }

    // Guards m_tasks, m_stop and the done flags handed to SetDone, Wait and IsDone.
    std::mutex m_mutex;
    std::condition_variable m_work, m_finished;
    std::deque<std::function<void()>> m_tasks;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// --- CPageCompressBlock ---------------------------------------------------------------------------

CPageCompressBlock::CPageCompressBlock() = default;

// Members are destroyed in reverse order, so m_deferred would go before m_helpers joins its
// threads. Without the wait a helper could still write into a freed page. Nothing is stored here,
// because the codec's overrides are gone by now.
CPageCompressBlock::~CPageCompressBlock() {
    // The helpers hold pointers into the pages in flight.
    DropDeferred();
}

void CPageCompressBlock::FlushOnRelease() {
    // m_stored is null when Open never succeeded; there is then nothing to store and no target to
    // store it in.
    if (m_stored) QAR_REPORT(FlushAll());
    DropDeferred();
}

// Only the last page can be shorter. With pages of 65536 and a size of 150000 there are three
// pages, and the last holds 150000 - 131072 = 18928 bytes. The single page of an empty file has
// length 0.
uint32_t CPageCompressBlock::ExpectedLength(uint32_t page) const {
    return page + 1 == m_pageCount ? m_size - page * m_pageSize : m_pageSize;
}

// Writes a header with size 0 and no offset table, which Open accepts as an empty file. The first
// FlushAll after a size change makes room for the table.
ErrorCat CPageCompressBlock::Create(IBlock* target, uint32_t pageSize) {
    if (ErrorCat err = target->SetSize(HeaderSize())) return err;
    uint8_t header[12];
    StoreLE32(header, GetTag());
    StoreLE32(header + 4, 0);
    StoreLE32(header + 8, pageSize);
    if (ErrorCat err = target->Write(0, header, sizeof(header))) return err;
    if (ErrorCat err = WriteExtraHeader(target)) return err;
    return Open(target);
}

// The fields of this class are set only after every check has passed. A failed Open on a new block
// therefore leaves m_stored null, and its release writes nothing.
ErrorCat CPageCompressBlock::Open(IBlock* stored) {
    const uint32_t storedSize = stored->GetSize();
    if (storedSize < 12)
        return RaiseError(Err::InvalidFormat, "the block is too small to be a valid PageCompressBlock");
    uint8_t header[12];
    if (ErrorCat err = stored->Read(0, header, sizeof(header))) return err;
    if (LoadLE32(header) != GetTag()) return RaiseError(Err::InvalidFormat, "not matching signature");
    const uint32_t size = LoadLE32(header + 4);
    const uint32_t pageSize = LoadLE32(header + 8);
    // An empty file may end right after the 12 bytes; its codec header then keeps the defaults.
    if (storedSize >= HeaderSize()) {
        if (ErrorCat err = ReadExtraHeader(stored)) return err;
    }
    // A page size of 0 would divide by zero below, and the upper limit keeps a damaged header from
    // asking for huge buffers.
    if (pageSize == 0 || pageSize > kMaxPageSize)
        return RaiseError(Err::InvalidFormat, "page size %u is not supported", pageSize);

    uint32_t count = 1;
    std::vector<uint32_t> table;
    if (size == 0) {
        // Both entries point at the end of the block, which gives the one page no stored bytes: a
        // new ZLIB file of 12 bytes gets the table {12, 12}.
        table.assign(2, storedSize);
    } else {
        // Rounds up without the overflow that adding pageSize first could cause: with pages of
        // 65536, a size of 65536 gives 1 page and 65537 gives 2.
        count = (size - 1) / pageSize + 1;
        // Computed in 64 bits, since four times a damaged page count can exceed 32 bits. The test
        // against the stored size also comes before the allocation, so the table buffer cannot be
        // larger than the file itself.
        const uint64_t dataStart = uint64_t(HeaderSize()) + uint64_t(count) * 4;
        if (dataStart > storedSize) return RaiseError(Err::InvalidFormat, "<>");
        std::vector<uint8_t> raw(size_t(count) * 4);
        if (ErrorCat err = stored->Read(HeaderSize(), raw.data(), uint32_t(raw.size()))) return err;
        table.resize(size_t(count) + 1);
        for (uint32_t i = 0; i < count; ++i) table[i] = LoadLE32(raw.data() + 4 * size_t(i));
        if (table[0] != dataStart) return RaiseError(Err::InvalidFormat, "<>");
        // Ascending offsets within the block mean that the difference of two neighbouring entries,
        // which LoadPage takes as a page's stored length, cannot wrap below zero.
        for (uint32_t i = 1; i < count; ++i) {
            if (table[i] > storedSize) return RaiseError(Err::InvalidFormat, "page offeset exseeds block size");
            if (table[i] < table[i - 1])
                return RaiseError(Err::InvalidFormat, "pages must be ordered subsequently");
        }
        table[count] = storedSize;
    }
    const uint32_t bound = GetBound(pageSize);
    m_page.assign(std::max(bound, pageSize), 0);
    // Takes the output of the compressor, up to the bound, as well as a stored page of up to
    // pageSize bytes.
    m_packed.assign(std::max(bound, pageSize), 0);
    m_size = size;
    m_pageSize = pageSize;
    m_pageCount = count;
    m_table = std::move(table);
    m_current = kNoPage;
    m_pageDirty = m_headerDirty = false;
    m_stored = stored;
    return nullptr;
}

// A read can also write to the stored block, because switching pages first puts away a page with
// unsaved changes.
ErrorCat CPageCompressBlock::Read(uint32_t offset, void* dst, uint32_t count) {
    ScopedLock lock(m_lock);
    // Subtracting avoids the wrap of offset + count: in a block of 20 bytes, offset 10 with count
    // 0xFFFFFFFF is refused because only 10 bytes remain.
    if (offset > m_size || count > m_size - offset) return RaiseError(Err::BlockError, "boundary check error");
    auto* out = static_cast<uint8_t*>(dst);
    while (count) {
        const uint32_t page = offset / m_pageSize;
        const uint32_t inPage = offset % m_pageSize;
        // Splits the request at page borders. With pages of 65536, 100 bytes from offset 65500 are
        // copied as 36 bytes of page 0 and then 64 bytes from the start of page 1.
        const uint32_t n = std::min(count, m_pageSize - inPage);
        if (page != m_current) {
            if (ErrorCat err = LoadPage(page, true)) return err;
        }
        std::memcpy(out, m_page.data() + inPage, n);
        out += n;
        offset += n;
        count -= n;
    }
    return nullptr;
}

// Takes no lock, unlike Read, so the writer must have the block to itself. Bytes land in the page
// buffer and reach the stored block at a page switch, a flush or the release.
ErrorCat CPageCompressBlock::Write(uint32_t offset, const void* src, uint32_t count) {
    if (offset > m_size || count > m_size - offset) return RaiseError(Err::BlockError, "boundary check error");
    const auto* in = static_cast<const uint8_t*>(src);
    while (count) {
        const uint32_t page = offset / m_pageSize;
        const uint32_t inPage = offset % m_pageSize;
        const uint32_t n = std::min(count, m_pageSize - inPage);
        if (page != m_current) {
            // A write that replaces a whole page needs none of its old bytes.
            const bool whole = inPage == 0 && count >= m_pageSize;
            // A last page shorter than the page size is decoded even when all of it is replaced,
            // since no permitted count reaches m_pageSize there.
            if (ErrorCat err = LoadPage(page, !whole)) return err;
        }
        std::memcpy(m_page.data() + inPage, in, n);
        // The header is not marked here: the file size stays the same, and ShiftTail marks it if
        // the page's new stored length moves the table entries.
        m_pageDirty = true;
        in += n;
        offset += n;
        count -= n;
    }
    return nullptr;
}

ErrorCat CPageCompressBlock::SetSize(uint32_t size) { return Resize(size); }

ErrorCat CPageCompressBlock::Flush() {
    if (ErrorCat err = FlushAll()) return err;
    return m_stored->Flush();
}

// Makes page the current one. The old page, if changed, is put away first, either handed to a
// helper or compressed on this thread, because both share the one page buffer.
ErrorCat CPageCompressBlock::LoadPage(uint32_t page, bool decode) {
    if (m_current != kNoPage && m_pageDirty) {
        if (CanDefer(m_current)) {
            if (ErrorCat err = Defer(m_current)) return err;
        } else {
            // The pages in flight come before the current one, so they are stored first and the
            // stored data keeps growing in page order.
            if (ErrorCat err = StoreAllDeferred()) return err;
            if (ErrorCat err = WriteBack(m_current)) return err;
        }
    }
    // A page in flight, or one before it, is about to be read or rewritten in place: the stored
    // bytes must be complete first.
    if (!m_deferred.empty() && page <= m_deferred.back()->page) {
        if (ErrorCat err = StoreAllDeferred()) return err;
    }
    if (decode) {
        // The stored length alone tells how a page is kept. With pages of 65536, 0 bytes mean
        // never written, 20000 mean compressed and 65536 mean raw; a last page of 18928 bytes is
        // raw when its stored length is 18928.
        const uint32_t stored = m_table[page + 1] - m_table[page];
        const uint32_t expected = ExpectedLength(page);
        if (stored > m_pageSize)
            return RaiseError(Err::InvalidFormat, "does not supports encoded data larger than m_uPageSize bytes");
        if (stored == 0) {
            // Never written: zeros rather than the bytes of the page held before.
            std::memset(m_page.data(), 0, m_pageSize);
        } else if (stored < expected) {
            m_current = kNoPage;  // the page buffer is about to change
            if (ErrorCat err = m_stored->Read(m_table[page], m_packed.data(), stored)) return err;
            uint32_t produced = 0;
            if (ErrorCat err = DecompressPage(m_packed.data(), stored, m_page.data(), m_pageSize, produced))
                return err;
            if (produced < m_pageSize) std::memset(m_page.data() + produced, 0, m_pageSize - produced);
        } else {
            // If the read fails, the buffer may hold a mixture, so no page counts as current until
            // it succeeds. For a short last page the bytes past its end stay as they were; Resize
            // clears them before the file grows over them.
            m_current = kNoPage;
            if (ErrorCat err = m_stored->Read(m_table[page], m_page.data(), expected)) return err;
        }
    }
    // Without decode the buffer does not hold this page's bytes yet, so the caller must overwrite
    // the whole page before anything reads it.
    m_current = page;
    return nullptr;
}

ErrorCat CPageCompressBlock::ShiftTail(uint32_t from, int64_t delta, uint32_t first) {
    const uint32_t end = m_table[m_pageCount];
    const uint32_t length = end - from;
    const uint32_t newEnd = uint32_t(int64_t(end) + delta);
    if (delta > 0) {
        // newEnd may have wrapped by now, so it is not used until this test has passed.
        if (int64_t(end) + delta > 0xFFFFFFFFll)
            return RaiseError(Err::BlockError, "block size is restricted to uint32!");
        // Growing sets the size before the move, so that the moved bytes have room.
        if (ErrorCat err = m_stored->SetSize(newEnd)) return err;
        if (ErrorCat err = m_stored->Move(uint32_t(from + delta), from, length)) return err;
    } else {
        // Shrinking moves before the cut; cutting first would lose the end of the bytes still to
        // be moved.
        if (ErrorCat err = m_stored->Move(uint32_t(from + delta), from, length)) return err;
        if (ErrorCat err = m_stored->SetSize(newEnd)) return err;
    }
    // The offsets change only after the bytes have moved, and the last entry, the stored size,
    // shifts with them. StorePage passes page + 1, as the page's own start stays; FlushAll passes
    // 0, as every page moves.
    for (uint32_t i = first; i <= m_pageCount; ++i) m_table[i] = uint32_t(int64_t(m_table[i]) + delta);
    m_headerDirty = true;
    return nullptr;
}

// The page stays marked as changed when compressing or storing fails, so the next page switch or
// flush tries again.
ErrorCat CPageCompressBlock::WriteBack(uint32_t page) {
    const uint32_t length = ExpectedLength(page);
    uint32_t packed = 0;
    if (ErrorCat err = CompressPage(m_page.data(), length, m_packed.data(), uint32_t(m_packed.size()), packed))
        return err;
    if (ErrorCat err = StorePage(page, length, m_packed.data(), packed, m_page.data())) return err;
    m_pageDirty = false;
    return nullptr;
}

ErrorCat CPageCompressBlock::StorePage(uint32_t page, uint32_t length, const uint8_t* packed,
                                       uint32_t packedLength, const uint8_t* raw) {
    // Pages that do not shrink are stored raw.
    const uint8_t* bytes = packed;
    // Equal length must count as raw too: LoadPage takes a stored length equal to the page's
    // length as raw and would hand out the compressed bytes undecoded.
    if (packedLength >= length) {
        packedLength = length;
        bytes = raw;
    }
    const uint32_t next = m_table[page + 1];
    // The distance by which everything after this page must move. With the table {20, 30, 50},
    // storing 14 bytes for page 0 gives 20 + 14 - 30 = 4, so the bytes from 30 on move to 34 and
    // the table becomes {20, 34, 54}. For an appended page, next is the end of the data and no
    // bytes follow it.
    const int64_t delta = int64_t(m_table[page]) + packedLength - next;
    if (delta != 0) {
        if (ErrorCat err = ShiftTail(next, delta, page + 1)) return err;
    }
    // The single page of an empty file has length 0 and leaves nothing to write.
    if (packedLength) {
        if (ErrorCat err = m_stored->Write(m_table[page], bytes, packedLength)) return err;
    }
    return nullptr;
}

bool CPageCompressBlock::CanDefer(uint32_t page) {
    if (!GetConcurrentCompressor()) return false;
    // The last page may still change its length; a page with stored bytes at or after it is a
    // rewrite, whose stored length moves whatever follows.
    if (ExpectedLength(page) != m_pageSize || m_table[page] != m_table[m_pageCount]) return false;
    // Pages in flight have no stored bytes yet, so the table test above cannot tell them from
    // unwritten ones. This test keeps the queue a run of consecutive pages, whose last entry
    // LoadPage can take as the highest page.
    if (!m_deferred.empty() && m_deferred.back()->page + 1 != page) return false;
    if (!m_helpersChecked) {
        m_helpersChecked = true;
        // One processor is left for the writer: 8 allowed processors give min(7, 4) = 4 helpers, 1
        // gives none. The decision is made once per block; without helpers m_helpers stays null
        // and pages are compressed on the writing thread.
        const int helpers = std::min(Sys::AllowedProcessorCount() - 1, kMaxCompressHelpers);
        if (helpers > 0) m_helpers = std::make_unique<PageCompressHelpers>(helpers);
    }
    return m_helpers != nullptr;
}

ErrorCat CPageCompressBlock::Defer(uint32_t page) {
    // Limits memory and slows a writer that outruns the helpers. With 4 helpers 8 pages may be in
    // flight, so the queue is first brought down to at most 7 to make room for this one.
    const size_t inFlight = kDeferredPerHelper * m_helpers->Count();
    if (ErrorCat err = StoreDeferred(inFlight - 1, false)) return err;
    std::unique_ptr<DeferredPage> job;
    // Pages stored by the call above have just put their buffers here, so a long run of appends
    // soon stops allocating.
    if (!m_spare.empty()) {
        job = std::move(m_spare.back());
        m_spare.pop_back();
    } else {
        job = std::make_unique<DeferredPage>();
        // Must match m_page, because the two buffers are swapped.
        job->raw.resize(m_page.size());
        job->packed.resize(GetBound(m_pageSize));
    }
    job->page = page;
    job->length = m_pageSize;
    job->packedLength = 0;
    job->err = nullptr;
    job->done = false;
    // The page's bytes go with the job; the job's spare buffer becomes the block's page.
    job->raw.swap(m_page);
    // The buffer swapped in holds an older page's bytes or zeros, so it must not pass for the page
    // just handed over.
    m_current = kNoPage;
    m_pageDirty = false;
    // Stays valid while the job moves between queue and spare list, since only the owning pointer
    // moves.
    DeferredPage* p = job.get();
    m_deferred.push_back(std::move(job));
    PageCompressHelpers* helpers = m_helpers.get();
    const PageCompressor compress = GetConcurrentCompressor();
    // The task captures no pointer to the block: it works on the job's own buffers and leaves
    // table, stored block and current page to the writer's thread. SetDone comes last because it
    // releases the job.
    helpers->Post([p, helpers, compress] {
        uint32_t packed = 0;
        p->err = compress(p->raw.data(), p->length, p->packed.data(), uint32_t(p->packed.size()), packed);
        p->packedLength = packed;
        helpers->SetDone(p->done);
    });
    return nullptr;
}

ErrorCat CPageCompressBlock::StoreDeferred(size_t limit, bool all) {
    while (!m_deferred.empty()) {
        DeferredPage& oldest = *m_deferred.front();
        // Above the limit it waits for the oldest page; otherwise it stops at the first unfinished
        // one. A finished page behind an unfinished one stays queued, which keeps the stored bytes
        // in page order.
        if (all || m_deferred.size() > limit) m_helpers->Wait(oldest.done);
        else if (!m_helpers->IsDone(oldest.done)) break;
        std::unique_ptr<DeferredPage> job = std::move(m_deferred.front());
        m_deferred.pop_front();
        ErrorCat err = job->err ? RaiseError(job->err, "page %u could not be compressed", job->page)
                                : StorePage(job->page, job->length, job->packed.data(), job->packedLength,
                                            job->raw.data());
        m_spare.push_back(std::move(job));
        if (err) {
            // The pages behind it cannot be placed without it: the block is damaged, as after a
            // failed write of the page itself.
            DropDeferred();
            return err;
        }
    }
    return nullptr;
}

// m_helpers may be null here, but then the queue is empty and the loop does not touch it. The wait
// must come before the clear, which frees the buffers the helpers write to.
void CPageCompressBlock::DropDeferred() {
    for (const std::unique_ptr<DeferredPage>& job : m_deferred) m_helpers->Wait(job->done);
    m_deferred.clear();
}

// Changes only the table in memory. Growing {20, 30} to three pages gives {20, 30, 30, 30}, so
// pages 1 and 2 have stored length 0; FlushAll later shifts the data to fit the longer table.
void CPageCompressBlock::SetPageCount(uint32_t count) {
    // Added pages start at the end of the stored data: empty until written.
    m_table.resize(size_t(count) + 1, m_table[m_pageCount]);
    m_pageCount = count;
}

ErrorCat CPageCompressBlock::Resize(uint32_t size) {
    if (size == m_size) return nullptr;
    const uint32_t count = size == 0 ? 1 : (size - 1) / m_pageSize + 1;
    const bool growing = size > m_size;
    // The page whose length changes: the old last page when growing, the new last page when
    // shrinking. With pages of 65536, cutting 150000 to 70000 leaves 2 pages, keeps page 1 with
    // 4464 bytes and removes the stored data from page 2 on.
    const uint32_t keep = growing ? m_pageCount - 1 : count - 1;
    if (keep != m_current) {
        if (ErrorCat err = LoadPage(keep, true)) return err;
    }
    if (growing) {
        // The kept page's bytes past the old size become part of the file: no stale bytes.
        const uint32_t oldEnd = m_size - keep * m_pageSize;
        std::memset(m_page.data() + oldEnd, 0, m_pageSize - oldEnd);
        SetPageCount(count);
    } else {
        // Cut the stored data at the first removed page.
        const uint32_t cut = m_table[count];
        SetPageCount(count);
        m_table[count] = cut;
        if (ErrorCat err = m_stored->SetSize(cut)) return err;
    }
    // The kept page must be stored again even if its bytes are unchanged: its expected length is
    // different now, and LoadPage compares the old stored length with it to tell raw from
    // compressed.
    m_pageDirty = true;
    m_size = size;
    m_headerDirty = true;
    return nullptr;
}

// Pages go first and the table last, because storing a page can still shift the offsets that the
// table records.
ErrorCat CPageCompressBlock::FlushAll() {
    if (ErrorCat err = StoreAllDeferred()) return err;
    if (m_current != kNoPage && m_pageDirty) {
        if (ErrorCat err = WriteBack(m_current)) return err;
    }
    // Pages rewritten at the same stored length move no offsets, so header and table are still
    // right.
    if (!m_headerDirty) return nullptr;
    const uint32_t dataStart = HeaderSize() + 4 * m_pageCount;
    // The table's length follows the page count, so the data may have to move. A ZLIB file going
    // from 1 to 3 pages needs its data at 12 + 12 = 24 instead of 16, and every entry shifts by 8.
    if (m_table[0] != dataStart) {
        if (ErrorCat err = ShiftTail(m_table[0], int64_t(dataStart) - int64_t(m_table[0]), 0)) return err;
    }
    uint8_t header[12];
    StoreLE32(header, GetTag());
    StoreLE32(header + 4, m_size);
    StoreLE32(header + 8, m_pageSize);
    if (ErrorCat err = m_stored->Write(0, header, sizeof(header))) return err;
    if (ErrorCat err = WriteExtraHeader(m_stored.Get())) return err;
    // Only the page starts are stored; Open takes the final entry from the size of the stored
    // block.
    std::vector<uint8_t> table(size_t(m_pageCount) * 4);
    for (uint32_t i = 0; i < m_pageCount; ++i) StoreLE32(table.data() + 4 * size_t(i), m_table[i]);
    if (ErrorCat err = m_stored->Write(HeaderSize(), table.data(), uint32_t(table.size()))) return err;
    m_headerDirty = false;
    return nullptr;
}

// --- ZLIB -----------------------------------------------------------------------------------------

namespace {

// zlib's default level, one page at a time: the same bytes from whichever thread runs it.
ErrorCat ZlibCompressPage(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity, uint32_t& outLength) {
    // Passed in as the room in out, and set by zlib to the number of bytes produced.
    uLongf length = capacity;
    if (compress2(out, &length, in, n, Z_DEFAULT_COMPRESSION) != Z_OK) return RaiseError(Err::InvalidFormat, "<>");
    outLength = uint32_t(length);
    return nullptr;
}

// This codec adds no header bytes of its own, so the offset table starts at 12.
class CZlibBlock : public CPageCompressBlock {
public:
    ~CZlibBlock() override { FlushOnRelease(); }

protected:
    uint32_t GetTag() const override { return kTagZLIB; }
    uint32_t GetExtraHeaderSize() const override { return 0; }
    ErrorCat ReadExtraHeader(IBlock*) override { return nullptr; }
    ErrorCat WriteExtraHeader(IBlock*) override { return nullptr; }
    // For a page of 65536 this gives 2 * (65536 + 16 + 4) + 22 = 131134. Data that grows under
    // compression still fits, and StorePage can then choose the raw bytes.
    uint32_t GetBound(uint32_t n) const override { return 2 * (n + (n >> 12) + (n >> 14)) + 22; }
    ErrorCat CompressPage(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity,
                          uint32_t& outLength) override {
        return ZlibCompressPage(in, n, out, capacity, outLength);
    }
    PageCompressor GetConcurrentCompressor() const override { return ZlibCompressPage; }
    ErrorCat DecompressPage(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity,
                            uint32_t& outLength) override {
        uLongf length = capacity;
        // A damaged page that would unpack to more than the page size fails here instead of
        // running past the buffer. A shorter result is accepted, and LoadPage fills the rest with
        // zeros.
        if (uncompress(out, &length, in, n) != Z_OK) return RaiseError(Err::InvalidFormat, "<>");
        outLength = uint32_t(length);
        return nullptr;
    }
};

}  // namespace

// out is set only on success. After a failure the new block is released without a stored block, so
// its destructor has nothing to flush.
ErrorCat CreateZlibBlock(RCPtr<IBlock>& out, IBlock* target) {
    RCPtr<CZlibBlock> block(new CZlibBlock);
    if (ErrorCat err = block->Create(target, kZlibPageSize)) return err;
    out = block;
    return nullptr;
}

// The page size comes from the stored header, so files with pages other than kZlibPageSize open as
// well.
ErrorCat OpenZlibBlock(RCPtr<IBlock>& out, IBlock* stored) {
    RCPtr<CZlibBlock> block(new CZlibBlock);
    if (ErrorCat err = block->Open(stored)) return err;
    out = block;
    return nullptr;
}

// --- CBlockDecompressFS ---------------------------------------------------------------------------

namespace {

class CBlockDecompressFS : public IBlockDecompressFS, public CFSRefCounted {
public:
    explicit CBlockDecompressFS(const RCPtr<IFileSystem>& base) : m_base(base) { m_decoders.reserve(8); }

    void RegisterDecoder(uint32_t tag, BlockOpener opener) override {
        for (Decoder& d : m_decoders) {
            if (d.tag == tag) {
                d.opener = opener;
                return;
            }
        }
        m_decoders.push_back({tag, opener});
    }

    ErrorCat Open(RCPtr<IBlock>& out, const char* path, uint32_t flags) override {
        if (ErrorCat err = m_base->Open(out, path, flags)) return err;
        // A writer gets the plain block, on which a compressing block can then be created.
        if (flags & (OpenRaw | OpenWrite)) return nullptr;
        // Too short to hold a tag, so the file is handed out as it is.
        if (out->GetSize() < 4) return nullptr;
        uint8_t tagBytes[4];
        if (ErrorCat err = out->Read(0, tagBytes, 4)) return err;
        const uint32_t tag = LoadLE32(tagBytes);
        for (const Decoder& d : m_decoders) {
            if (d.tag != tag) continue;
            RCPtr<IBlock> decoded;
            // On failure the error is returned while out still holds the undecoded block, so
            // callers must go by the result and not by out.
            if (ErrorCat err = d.opener(decoded, out.Get())) return err;
            // The decoding block keeps its own hold on the stored one, so replacing out does not
            // close it.
            out = decoded;
            return nullptr;
        }
        return nullptr;
    }

    // Gives the decoded size, which is what a reader of the file will see. With decoders
    // registered this opens the file and its header on each call, so it costs more than a plain
    // query; a file that cannot be opened gives 0, like an empty one.
    uint64_t GetSize(const char* path) override {
        if (m_decoders.empty()) return m_base->GetSize(path);
        RCPtr<IBlock> block;
        if (Open(block, path, OpenRead | OpenShareRead)) return 0;
        return block->GetSize();
    }

    ErrorCat Enum(RCPtr<FS::IEnum>& out, const char* path) override { return m_base->Enum(out, path); }
    bool Exists(const char* path) override { return m_base->Exists(path); }
    ErrorCat Delete(const char* path) override { return m_base->Delete(path); }
    ErrorCat Rename(const char* oldPath, const char* newPath) override { return m_base->Rename(oldPath, newPath); }
    ErrorCat GetAttributes(uint32_t& out, const char* path) override { return m_base->GetAttributes(out, path); }
    ErrorCat SetAttributes(const char* path, uint32_t set, uint32_t clear) override {
        return m_base->SetAttributes(path, set, clear);
    }
    ErrorCat CreateDirectory(const char* path) override { return m_base->CreateDirectory(path); }
    ErrorCat Reserved1(const char* path, uint32_t a, uint32_t b) override { return m_base->Reserved1(path, a, b); }
    // Metadata is passed on as the base gives it, without looking for a tag.
    ErrorCat GetMetadata(const char* path, const StrID& key, RCPtr<IBlock>& out) override {
        return m_base->GetMetadata(path, key, out);
    }
    ErrorCat Reserved2(const char* path, uint32_t a, uint32_t b) override { return m_base->Reserved2(path, a, b); }
    ErrorCat SetMetadata(const char* path, const StrID& key, IBlock* value) override {
        return m_base->SetMetadata(path, key, value);
    }
    ErrorCat Flush() override { return m_base->Flush(); }
    RCPtr<IFileSystem>& GetBaseFS(RCPtr<IFileSystem>& out) override {
        out = m_base;
        return out;
    }

private:
    struct Decoder {
        uint32_t tag;
        BlockOpener opener;
    };
    RCPtr<IFileSystem> m_base;
    std::vector<Decoder> m_decoders;
};

}  // namespace

// Starts without decoders, so files are handed out undecoded until RegisterDecoder is called.
ErrorCat CreateBlockDecompressFS(RCPtr<IBlockDecompressFS>& out, const RCPtr<IFileSystem>& base) {
    out = new CBlockDecompressFS(base);
    return nullptr;
}

void RegisterStandardDecoders(IBlockDecompressFS* fs) {
    fs->RegisterDecoder(kTagLZIS, OpenLZISBlock);
    fs->RegisterDecoder(kTagLZSS, OpenLZSSBlock);
    fs->RegisterDecoder(kTagZLIB, OpenZlibBlock);
}

}  // namespace QAR
