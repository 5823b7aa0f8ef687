// The block pool: container layout, span allocation with an ordered free list, block growth and
// relocation, the in-memory block table and the checks made when a stored pool is opened.
#include "QAR/fsPool.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "QAR/crBytes.h"
#include "QAR/crSync.h"

namespace QAR {

namespace {

// Stores variable-sized blocks in one container, reaching each block by a 1-based handle whose
// table record lists its container ranges. Block reads and writes go straight to the container,
// while size changes trade ranges between a SpanChain and the pool's shared, sorted free list. A
// block's Flush copies its ranges into the in-memory table; the pool's Flush then writes table,
// free list and header, in that order. A block must therefore flush or be released before a pool
// flush that is meant to record its new layout. Open blocks hold a reference to the pool, so it
// outlives them.
constexpr uint32_t kStep = 0x400;  // growth beyond the need, so small writes resize rarely
// Ends the chain of deleted handles and, in Check, marks spans owned by the free list. NewBlock
// refuses to hand it out as a handle.
constexpr uint32_t kNone = 0xFFFFFFFF;

// A run of container bytes, from offset up to but not including offset + length. Container sizes
// are 32-bit, so sums of the two are widened to 64 bits wherever the values are not yet known to
// fit.
struct Span {
    uint32_t offset;
    uint32_t length;
};

ErrorCat PoolError(const char* detail) { return RaiseError(Err::PoolError, "%s", detail); }

class CBlockPool;

// The spans of one block in the container, with its size and capacity (the capacity may exceed the
// size by the growth step until the block is flushed).
class SpanChain {
public:
    SpanChain(CBlockPool* pool, uint32_t maxSpans) : m_pool(pool), m_maxSpans(maxSpans) {}

    ErrorCat Read(uint32_t offset, void* dst, uint32_t count);
    ErrorCat Write(uint32_t offset, const void* src, uint32_t count);
    ErrorCat SetSize(uint32_t n);
    // Gives the capacity beyond the size back to the free list.
    ErrorCat ReleaseSlack();

    // The record layout: N spans, the used ones first, then zeros.
    void ToRecord(uint8_t* rec) const;

    // In block order, which need not be container order: the block's bytes run through spans[0],
    // then spans[1], and so on. The lengths add up to capacity.
    std::vector<Span> spans;
    uint32_t size = 0;
    // The surplus over size lies wholly in the last span and is shorter than that span. The
    // consolidation and relocation code relies on this when it subtracts capacity - size from the
    // last length.
    uint32_t capacity = 0;
    // Set when size or spans may differ from the block's table record; cleared once the record is
    // rewritten.
    bool dirty = false;

private:
    // Splits a block range into container ranges and calls fn(container offset, length) for them
    // in block order, stopping at the first error. With spans of 100 and 50 bytes, 30 bytes from
    // offset 90 become 10 bytes at the end of the first span and 20 at the start of the second.
    template <class Fn>
    ErrorCat Walk(uint32_t offset, uint32_t count, Fn fn);
    ErrorCat GrowInPlace(uint32_t n, bool& done);
    ErrorCat GrowByNewSpan(uint32_t n, bool& done);
    ErrorCat Consolidate(bool& done);
    ErrorCat JoinPredecessor(size_t i, bool& done);
    ErrorCat JoinSuccessor(size_t i, bool& done);
    ErrorCat MovePair(size_t i, bool& done);
    ErrorCat RelocateLast(uint32_t n);

    CBlockPool* m_pool;
    uint32_t m_maxSpans;
};

class CPoolBlock;

class CBlockPool : public IPool, public CFSRefCounted {
public:
    // The table chain starts with the default span count; Open replaces it once the header has
    // given the real one.
    CBlockPool() : m_table(this, kPoolSpans) {}
    ~CBlockPool() override;

    ErrorCat Create(IBlock* container, uint32_t spans);
    ErrorCat Open(IBlock* container);

    uint32_t GetRoot() override { return m_header[6]; }
    void SetRoot(uint32_t handle) override {
        if (m_header[6] != handle) {
            m_header[6] = handle;
            m_headerDirty = true;
        }
    }
    ErrorCat NewBlock(uint32_t& handle) override;
    ErrorCat DeleteBlock(uint32_t handle) override;
    ErrorCat OpenBlock(RCPtr<IBlock>& out, uint32_t handle) override;
    uint32_t GetHandle(IBlock* block) override;
    ErrorCat Flush() override;

    // Every span of the table, the blocks and the free list lies in the data without overlapping
    // another; failures are raised in the given category.
    ErrorCat Check(ErrorCat category);

    // Free-span list.
    ErrorCat Allocate(uint32_t n, uint32_t& offset);
    ErrorCat AllocateAtEnd(uint32_t n, uint32_t& offset);
    ErrorCat Grab(uint32_t offset, uint32_t n, bool& taken);
    ErrorCat Free(uint32_t offset, uint32_t n);
    // Bytes free right after offset; UINT64_MAX at the logical end.
    uint64_t RoomAfter(uint32_t offset) const;

    IBlock* Container() { return m_container.Get(); }
    uint32_t Spans() const { return m_spans; }
    uint32_t RecordSize() const { return 8 * m_spans; }
    uint32_t HandleCount() const { return uint32_t(m_tableContent.size() / RecordSize()); }
    // Handles start at 1, so 0 would index before the table: callers check the handle first. The
    // pointer goes stale when NewBlock resizes the table.
    uint8_t* Record(uint32_t handle) { return m_tableContent.data() + size_t(handle - 1) * RecordSize(); }
    // Reads a record into spans; false when it is damaged.
    bool ParseRecord(const uint8_t* rec, std::vector<Span>& spans, uint32_t& total) const;
    void TableChanged() { m_tableDirty = true; }
    void Forget(CPoolBlock* block);

private:
    ErrorCat LoadFreeList();
    ErrorCat StoreFreeList();
    ErrorCat FlushTable();
    // The header takes 28 bytes and the block table's own record 8 per span. No block or free span
    // may start below this offset.
    uint32_t DataStart() const { return 28 + 8 * m_spans; }

    RCPtr<IBlock> m_container;
    // Set only at the end of a successful Open, so that destroying a refused pool writes nothing
    // to its container.
    bool m_open = false;
    uint32_t m_spans = kPoolSpans;
    // The words in use are 0 magic, 2 spans per block, 3 first free handle, 4 and 5 offset and
    // entry count of the stored free list, and 6 the root handle. Word 1 is written by Create, but
    // the code computes the data start from m_spans instead.
    uint32_t m_header[kPoolHeaderWords] = {};
    bool m_headerDirty = false;

    std::vector<Span> m_free;  // sorted by offset
    bool m_freeDirty = false;
    // The end of the space that blocks and free spans may occupy. The container can reach further,
    // up to m_physicalSize, when the stored free list lies behind the data.
    uint32_t m_logicalEnd = 0;
    uint32_t m_physicalSize = 0;

    SpanChain m_table;
    // The records of all handles, back to back. Blocks change them only here; FlushTable writes
    // the whole content out through m_table.
    std::vector<uint8_t> m_tableContent;
    bool m_tableDirty = false;
    // The first deleted handle, whose record names the next one. This chain recycles handles and
    // has nothing to do with m_free, which tracks bytes.
    uint32_t m_freeHead = kNone;

    // Plain pointers that keep no block alive. A block takes itself out through Forget when it is
    // destroyed.
    std::vector<CPoolBlock*> m_openBlocks;
    CriticalSection m_lock;
};

class CPoolBlock : public IBlock, public CFSRefCounted {
public:
    CPoolBlock(CBlockPool* pool, uint32_t handle) : m_pool(pool), m_handle(handle), m_chain(pool, pool->Spans()) {}
    ~CPoolBlock() override {
        // Flushing comes before Forget: once the block is off the open list, OpenBlock builds a
        // new chain from the table record, which must already hold the final spans. A destructor
        // cannot return an error, so it is reported.
        QAR_REPORT(Flush());
        m_pool->Forget(this);
    }

    ErrorCat Read(uint32_t offset, void* dst, uint32_t count) override { return m_chain.Read(offset, dst, count); }
    ErrorCat Write(uint32_t offset, const void* src, uint32_t count) override {
        return m_chain.Write(offset, src, count);
    }
    uint32_t GetSize() override { return m_chain.size; }
    ErrorCat SetSize(uint32_t size) override { return m_chain.SetSize(size); }
    ErrorCat Flush() override {
        if (!m_chain.dirty) return nullptr;
        // A record has no size field; the size is read back as the sum of the span lengths. The
        // slack must go first, or the block would reopen larger by the surplus.
        QAR_CHECK(m_chain.ReleaseSlack());
        m_chain.ToRecord(m_pool->Record(m_handle));
        m_pool->TableChanged();
        m_chain.dirty = false;
        return nullptr;
    }
    void* GetData() override {
        // Only a block in one piece can be shown as contiguous memory, so empty and split blocks
        // give null. A later SetSize can move the span, so the pointer must not be kept across
        // one.
        if (m_chain.spans.size() != 1) return nullptr;
        auto* base = static_cast<uint8_t*>(m_pool->Container()->GetData());
        return base ? base + m_chain.spans[0].offset : nullptr;
    }

    uint32_t Handle() const { return m_handle; }
    SpanChain& Chain() { return m_chain; }

private:
    // Keeps the pool alive while the block exists, since the destructor still needs its table and
    // its list of open blocks.
    RCPtr<CBlockPool> m_pool;
    uint32_t m_handle;
    SpanChain m_chain;
};

}  // namespace

// ---- SpanChain

template <class Fn>
ErrorCat SpanChain::Walk(uint32_t offset, uint32_t count, Fn fn) {
    // Subtracting instead of adding offset and count avoids a 32-bit wrap. As size never exceeds
    // the sum of the span lengths, passing this check also keeps the loop from running past the
    // last span.
    if (offset > size || count > size - offset) return PoolError("block boundaries check");
    uint32_t base = 0;  // block offset where the current span starts
    size_t i = 0;
    while (count) {
        const Span& s = spans[i];
        if (offset < base + s.length) {
            const uint32_t inSpan = offset - base;
            const uint32_t n = std::min(count, s.length - inSpan);
            QAR_CHECK(fn(s.offset + inSpan, n));
            offset += n;
            count -= n;
        }
        base += s.length;
        ++i;
    }
    return nullptr;
}

ErrorCat SpanChain::Read(uint32_t offset, void* dst, uint32_t count) {
    auto* p = static_cast<uint8_t*>(dst);
    return Walk(offset, count, [&](uint32_t at, uint32_t n) {
        ErrorCat err = m_pool->Container()->Read(at, p, n);
        p += n;
        return err;
    });
}

ErrorCat SpanChain::Write(uint32_t offset, const void* src, uint32_t count) {
    const auto* p = static_cast<const uint8_t*>(src);
    return Walk(offset, count, [&](uint32_t at, uint32_t n) {
        ErrorCat err = m_pool->Container()->Write(at, p, n);
        p += n;
        return err;
    });
}

void SpanChain::ToRecord(uint8_t* rec) const {
    // Unused places must be zero, because ParseRecord stops at the first span of length 0.
    memset(rec, 0, 8 * m_maxSpans);
    for (size_t i = 0; i < spans.size(); ++i) {
        StoreLE32(rec + i * 8, spans[i].offset);
        StoreLE32(rec + i * 8 + 4, spans[i].length);
    }
}

ErrorCat SpanChain::ReleaseSlack() {
    // Cuts from the tail of the chain, dropping a span that becomes empty. Afterwards capacity
    // equals size, which GrowByNewSpan counts on when it works out the new length.
    uint32_t slack = capacity - size;
    while (slack && !spans.empty()) {
        Span& last = spans.back();
        const uint32_t cut = std::min(slack, last.length);
        last.length -= cut;
        QAR_CHECK(m_pool->Free(last.offset + last.length, cut));
        capacity -= cut;
        slack -= cut;
        if (last.length == 0) spans.pop_back();
    }
    return nullptr;
}

ErrorCat SpanChain::GrowInPlace(uint32_t n, bool& done) {
    done = false;
    // An empty block has no span to extend; GrowByNewSpan gives it its first one.
    if (spans.empty()) return nullptr;
    Span& last = spans.back();
    const uint32_t end = last.offset + last.length;
    const uint64_t room = m_pool->RoomAfter(end);
    if (uint64_t(capacity) + room < n) return nullptr;
    // Takes the shortfall plus kStep, or the whole free span if that is smaller. With capacity
    // 5000, n 5500 and 800 bytes free behind the span, the wish is 1524 and the take 800.
    const uint64_t want = std::min<uint64_t>(uint64_t(n) - capacity + kStep, room);
    if (uint64_t(capacity) + want > UINT32_MAX) return PoolError("overflow");
    bool taken = false;
    QAR_CHECK(m_pool->Grab(end, uint32_t(want), taken));
    if (!taken) return nullptr;
    last.length += uint32_t(want);
    capacity += uint32_t(want);
    done = true;
    return nullptr;
}

ErrorCat SpanChain::GrowByNewSpan(uint32_t n, bool& done) {
    done = false;
    if (spans.size() >= m_maxSpans) return nullptr;
    if (uint64_t(n) + kStep > UINT32_MAX) return PoolError("overflow");
    // The old slack must go before another span is appended: it would otherwise sit in the middle
    // of the chain, where Walk counts it as block content.
    QAR_CHECK(ReleaseSlack());
    uint32_t offset = 0;
    // For a block of 3000 bytes growing to 4000 this is 1000 + 1024 = 2024, so the capacity
    // becomes 5024.
    const uint32_t length = n - size + kStep;
    QAR_CHECK(m_pool->Allocate(length, offset));
    spans.push_back({offset, length});
    capacity = n + kStep;
    done = true;
    return nullptr;
}

// All spans are used and the last one must grow. The cheapest move wins: one short span joins its
// neighbour in place (only its own bytes are copied); only when none can, the shortest adjacent
// pair moves into one new span. Moves are limited to the size of that pair, or to the used part of
// the last span, so a growing block never copies more than what relocating its last span would.
ErrorCat SpanChain::Consolidate(bool& done) {
    done = false;
    const size_t count = spans.size();
    if (count < 2) return nullptr;
    // Slack is not content and need not be copied, so the last span is measured by its used part.
    const uint32_t lastUsed = spans.back().length - (capacity - size);
    // The value count means that no pair qualifies.
    size_t pair = count;
    uint64_t limit = lastUsed;
    // Stops short of pairs that include the last span. For spans of 300, 200, 100 and 900 the sums
    // are 500 and 300, so the pair at index 1 wins and the limit drops from 900 to 300.
    for (size_t i = 0; i + 2 < count; ++i) {
        const uint64_t sum = uint64_t(spans[i].length) + spans[i + 1].length;
        if (sum < limit) {
            limit = sum;
            pair = i;
        }
    }
    // The length a span brings into a join: the last span comes without its slack.
    auto usedLength = [&](size_t i) { return i + 1 == count ? lastUsed : spans[i].length; };
    std::vector<size_t> candidates;
    for (size_t i = 0; i < count; ++i)
        if (usedLength(i) <= limit && usedLength(i) > 0) candidates.push_back(i);
    // Shortest first means the fewest bytes copied. In the example above the limit leaves spans 2,
    // 1 and 0, tried in that order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](size_t a, size_t b) { return usedLength(a) < usedLength(b); });
    for (size_t i : candidates) {
        QAR_CHECK(JoinPredecessor(i, done));
        if (done) return nullptr;
        QAR_CHECK(JoinSuccessor(i, done));
        if (done) return nullptr;
    }
    if (pair == count) return nullptr;
    return MovePair(pair, done);
}

// Span i moves to right behind span i-1. When it already starts a little after span i-1, only the
// gap is taken and the move slides it down over its own start.
ErrorCat SpanChain::JoinPredecessor(size_t i, bool& done) {
    done = false;
    if (i == 0) return nullptr;
    const bool isLast = i + 1 == spans.size();
    const Span old = spans[i];
    const uint32_t length = isLast ? old.length - (capacity - size) : old.length;
    const uint32_t target = spans[i - 1].offset + spans[i - 1].length;
    // True when the destination would run into the span's own start. Those bytes already belong to
    // the span, so Grab could not find them in the free list.
    const bool overlapping = old.offset >= target && old.offset - target < length;
    // If the predecessor ends at 1000 and this span covers 1100 to 1400, only the 100-byte gap is
    // taken. The 300 bytes then slide down to 1000, and 1300 to 1400 is freed below. A gap of 0
    // needs neither grab nor move.
    const uint32_t take = overlapping ? old.offset - target : length;
    if (take > 0) {
        bool taken = false;
        QAR_CHECK(m_pool->Grab(target, take, taken));
        if (!taken) return nullptr;
        if (ErrorCat err = m_pool->Container()->Move(target, old.offset, length)) {
            (void)m_pool->Free(target, take);  // the move's own failure is the one to report
            return err;
        }
    }
    spans[i - 1].length += length;
    spans.erase(spans.begin() + i);
    capacity -= old.length - length;  // the last span's slack is given up
    // What of the old place the joined span does not cover now goes back to the free list.
    const uint64_t freeFrom = overlapping ? uint64_t(target) + length : old.offset;
    const uint64_t oldEnd = uint64_t(old.offset) + old.length;
    if (oldEnd > freeFrom) QAR_CHECK(m_pool->Free(uint32_t(freeFrom), uint32_t(oldEnd - freeFrom)));
    done = true;
    return nullptr;
}

// Span i moves to right before span i+1 and the two become one.
ErrorCat SpanChain::JoinSuccessor(size_t i, bool& done) {
    done = false;
    if (i + 1 >= spans.size()) return nullptr;
    const Span old = spans[i];
    const Span next = spans[i + 1];
    // The span would have to start before offset 0, and the subtraction below would wrap.
    if (old.length > next.offset) return nullptr;
    const uint32_t target = next.offset - old.length;
    bool taken = false;
    // Grab takes only from the start of a free span, so this succeeds when the gap in front of the
    // successor is exactly old.length bytes.
    QAR_CHECK(m_pool->Grab(target, old.length, taken));
    if (!taken) return nullptr;
    if (m_pool->Container()->Move(target, old.offset, old.length)) {
        // Counts as no success: the next candidate or the pair move may still make room.
        (void)m_pool->Free(target, old.length);
        return nullptr;
    }
    // The successor keeps its place, including any slack if it is the last span, so capacity does
    // not change.
    spans[i] = {target, old.length + next.length};
    spans.erase(spans.begin() + i + 1);
    QAR_CHECK(m_pool->Free(old.offset, old.length));
    done = true;
    return nullptr;
}

// The adjacent pair at i (neither of them the last span) moves into one new span.
ErrorCat SpanChain::MovePair(size_t i, bool& done) {
    done = false;
    const Span a = spans[i], b = spans[i + 1];
    const uint32_t sum = a.length + b.length;  // below the last span's used length, so no wrap
    uint32_t offset = 0;
    // The new space is taken while both old spans are still owned, so it cannot overlap them and a
    // failed move leaves the chain as it was.
    QAR_CHECK(m_pool->Allocate(sum, offset));
    IBlock* c = m_pool->Container();
    ErrorCat err = c->Move(offset, a.offset, a.length);
    if (!err) err = c->Move(offset + a.length, b.offset, b.length);
    if (err) {
        (void)m_pool->Free(offset, sum);  // the move's own failure is the one to report
        return err;
    }
    spans[i] = {offset, sum};
    spans.erase(spans.begin() + i + 1);
    QAR_CHECK(m_pool->Free(a.offset, a.length));
    QAR_CHECK(m_pool->Free(b.offset, b.length));
    done = true;
    return nullptr;
}

ErrorCat SpanChain::RelocateLast(uint32_t n) {
    // There is at least one span here, because GrowByNewSpan declines only when the allowed number
    // is already used.
    Span& last = spans.back();
    const uint32_t used = last.length - (capacity - size);
    // What n + kStep needs beyond the other spans. With spans of 4096 and 1024 and n = 6000 it is
    // 1024 - 5120 + 6000 + 1024 = 2928, and 4096 + 2928 = 7024. The subtraction may wrap in
    // between, but the unsigned sum comes out right.
    const uint64_t length = uint64_t(last.length) - capacity + n + kStep;
    if (length > UINT32_MAX || uint64_t(n) + kStep > UINT32_MAX) return PoolError("overflow");
    uint32_t offset = 0;
    QAR_CHECK(m_pool->Allocate(uint32_t(length), offset));
    if (ErrorCat err = m_pool->Container()->Move(offset, last.offset, used)) {
        (void)m_pool->Free(offset, uint32_t(length));  // the move's own failure is the one to report
        return err;
    }
    const Span old = last;
    last = {offset, uint32_t(length)};
    capacity = n + kStep;
    return m_pool->Free(old.offset, old.length);
}

// Shrinks by handing back tail spans, or grows by the first method that works: extend the last
// span, add a span, merge spans and try both again, and finally move the last span. Added bytes
// are not cleared. The table record is left alone until the owner flushes.
ErrorCat SpanChain::SetSize(uint32_t n) {
    if (n == size) return nullptr;
    dirty = true;
    if (n <= capacity) {
        // Drops spans that lie entirely beyond the new size. With n = 0 this empties the chain, as
        // the last length can never exceed the capacity.
        while (!spans.empty() && spans.back().length <= capacity - n) {
            const Span last = spans.back();
            spans.pop_back();
            capacity -= last.length;
            QAR_CHECK(m_pool->Free(last.offset, last.length));
        }
        // A surplus of up to 2048 bytes is kept, so that small size changes do not touch the free
        // list each time; above that it is cut back to 1024. The loop above leaves the last span
        // longer than the surplus, so it stays non-empty.
        if (capacity - n > 2 * kStep && !spans.empty()) {
            const uint32_t excess = capacity - kStep - n;
            Span& last = spans.back();
            last.length -= excess;
            capacity -= excess;
            QAR_CHECK(m_pool->Free(last.offset + last.length, excess));
        }
        size = n;
        return nullptr;
    }
    bool done = false;
    QAR_CHECK(GrowInPlace(n, done));
    if (!done) QAR_CHECK(GrowByNewSpan(n, done));
    if (!done) {
        bool merged = false;
        QAR_CHECK(Consolidate(merged));
        if (merged) {
            QAR_CHECK(GrowInPlace(n, done));
            if (!done) QAR_CHECK(GrowByNewSpan(n, done));
        }
    }
    if (!done) QAR_CHECK(RelocateLast(n));
    size = n;
    return nullptr;
}

// ---- free-span list

ErrorCat CBlockPool::Allocate(uint32_t n, uint32_t& offset) {
    if (n == 0) return PoolError("NewSpan with zeto size");
    // First fit by offset: the lowest free span that is long enough serves the request from its
    // front, which keeps the list sorted without moving entries.
    for (size_t i = 0; i < m_free.size(); ++i) {
        Span& s = m_free[i];
        if (s.length < n) continue;
        offset = s.offset;
        m_freeDirty = true;
        if (s.length == n) {
            m_free.erase(m_free.begin() + i);
        } else {
            s.offset += n;
            s.length -= n;
        }
        return nullptr;
    }
    return AllocateAtEnd(n, offset);
}

ErrorCat CBlockPool::AllocateAtEnd(uint32_t n, uint32_t& offset) {
    offset = m_logicalEnd;
    // The tail behind the logical end holds at most the stored free list, so it can be reused
    // without resizing the container.
    if (m_physicalSize - m_logicalEnd >= n) {
        m_logicalEnd += n;
    } else {
        const uint64_t end = uint64_t(m_logicalEnd) + n;
        if (end > UINT32_MAX) return PoolError("overflow");
        QAR_CHECK(m_container->SetSize(uint32_t(end)));
        m_logicalEnd = m_physicalSize = uint32_t(end);
    }
    // The new range may cover the place where the list is stored.
    const uint64_t storedEnd = uint64_t(m_header[4]) + 8ull * m_header[5];
    // With data ending at 5000 and a two-entry list stored at 5000 to 5016, a request for 10 bytes
    // covers part of it. The dirty flag makes the next flush write the list again elsewhere.
    if (!m_freeDirty && m_header[5] && offset < storedEnd && uint64_t(offset) + n > m_header[4]) m_freeDirty = true;
    return nullptr;
}

// Claims n bytes at one exact place: at the logical end, or at the start of a free span. A free
// span that is too short, or none starting there, leaves taken false and is not an error.
ErrorCat CBlockPool::Grab(uint32_t offset, uint32_t n, bool& taken) {
    taken = false;
    if (n == 0 || offset > m_logicalEnd) return PoolError("boundary check error");
    if (offset == m_logicalEnd) {
        uint32_t at = 0;
        QAR_CHECK(AllocateAtEnd(n, at));
        taken = true;
        return nullptr;
    }
    for (size_t i = 0; i < m_free.size(); ++i) {
        Span& s = m_free[i];
        if (s.offset != offset) continue;
        if (s.length < n) return nullptr;
        if (s.length == n) {
            m_free.erase(m_free.begin() + i);
        } else {
            s.offset += n;
            s.length -= n;
        }
        m_freeDirty = true;
        taken = true;
        return nullptr;
    }
    return nullptr;
}

ErrorCat CBlockPool::Free(uint32_t offset, uint32_t n) {
    if (n == 0) return nullptr;
    if (uint64_t(offset) + n > m_logicalEnd || offset < DataStart()) return PoolError("invalid spanr");
    m_freeDirty = true;
    const uint32_t end = offset + n;
    // Finds the first free span at or after offset. Only it and its predecessor can touch or
    // overlap the returned range, so the checks and merges look at these two.
    auto next = std::lower_bound(m_free.begin(), m_free.end(), offset,
                                 [](const Span& s, uint32_t o) { return s.offset < o; });
    const bool hasPrev = next != m_free.begin();
    if (hasPrev) {
        const Span& p = *(next - 1);
        if (uint64_t(p.offset) + p.length > offset) return PoolError("invalid span");
    }
    // Together with the check before it, this also catches a range that is freed twice.
    if (next != m_free.end() && next->offset < end) return PoolError("invalid span");

    // Neighbours are merged at once: with 1000 to 1050 and 1100 to 1150 free, returning 1050 to
    // 1100 leaves the single span 1000 to 1150. Check refuses a list with unmerged neighbours.
    if (hasPrev && (next - 1)->offset + (next - 1)->length == offset) {
        Span& p = *(next - 1);
        p.length += n;
        if (next != m_free.end() && next->offset == end) {
            p.length += next->length;
            m_free.erase(next);
        }
    } else if (next != m_free.end() && next->offset == end) {
        next->offset = offset;
        next->length += n;
    } else {
        m_free.insert(next, Span{offset, n});
    }
    // Free space at the end of the data is given back to the container.
    const Span& last = m_free.back();
    // One step is enough: merged spans do not touch, so after the last one goes the data ends in a
    // used span or at the data start. Cutting the container may drop the stored list as well,
    // which the dirty flag set above makes up for.
    if (last.offset + last.length == m_logicalEnd) {
        const uint32_t cut = last.offset;
        QAR_CHECK(m_container->SetSize(cut));
        m_logicalEnd = m_physicalSize = cut;
        m_free.pop_back();
    }
    return nullptr;
}

uint64_t CBlockPool::RoomAfter(uint32_t offset) const {
    if (offset == m_logicalEnd) return UINT64_MAX;
    for (const Span& s : m_free)
        if (s.offset == offset) return s.length;
    return 0;
}

ErrorCat CBlockPool::LoadFreeList() {
    const uint32_t size = m_container->GetSize();
    m_logicalEnd = m_physicalSize = size;
    m_free.clear();
    const uint32_t offset = m_header[4], count = m_header[5];
    if (count == 0) return nullptr;
    // The list lies inside the data or ends the container; either way inside it.
    if (offset < DataStart() || count > size / 8 || uint64_t(offset) + 8ull * count > size)
        return RaiseError(Err::InvalidFormat, "Invalid blockpool: free list outside the container");
    // A list that ends exactly at the container's end is taken to lie behind the data, so the
    // logical end falls before it. Otherwise it sits inside a free span and the data fills the
    // container.
    if (uint64_t(offset) + 8ull * count == size) m_logicalEnd = size - 8 * count;
    std::vector<uint8_t> bytes(size_t(count) * 8);
    QAR_CHECK(m_container->Read(offset, bytes.data(), uint32_t(bytes.size())));
    uint64_t previousEnd = DataStart();
    for (uint32_t i = 0; i < count; ++i) {
        const Span s{LoadLE32(&bytes[i * 8]), LoadLE32(&bytes[i * 8 + 4])};
        // Entries must rise in offset and stay inside the data; Free's binary search depends on
        // that order.
        if (s.length == 0 || s.offset < previousEnd || uint64_t(s.offset) + s.length > m_logicalEnd)
            return RaiseError(Err::InvalidFormat, "Invalid blockpool: damaged free list");
        previousEnd = uint64_t(s.offset) + s.length;
        m_free.push_back(s);
    }
    return nullptr;
}

ErrorCat CBlockPool::StoreFreeList() {
    if (!m_freeDirty) return nullptr;
    const uint32_t count = uint32_t(m_free.size());
    uint32_t offset = 0;
    if (count) {
        const uint64_t bytes = 8ull * count;
        // The list is stored in the space it describes if one free span can hold it. Three entries
        // need 24 bytes. The span stays listed as free, and taking space from it marks the list
        // dirty.
        auto fit = std::find_if(m_free.begin(), m_free.end(), [&](const Span& s) { return s.length >= bytes; });
        if (fit != m_free.end()) {
            offset = fit->offset;
            // An old tail has to be cut off, because LoadFreeList would take it for data now that
            // the list no longer ends the container.
            if (m_physicalSize > m_logicalEnd) {
                QAR_CHECK(m_container->SetSize(m_logicalEnd));
                m_physicalSize = m_logicalEnd;
            }
        } else {
            if (uint64_t(m_logicalEnd) + bytes > UINT32_MAX) return PoolError("overflow");
            offset = m_logicalEnd;
            // The container is sized to end exactly with the list, which is how LoadFreeList
            // recognises it. The logical end stays put, so later allocations can reuse the space.
            QAR_CHECK(m_container->SetSize(m_logicalEnd + uint32_t(bytes)));
            m_physicalSize = m_logicalEnd + uint32_t(bytes);
        }
        std::vector<uint8_t> out(bytes);
        for (uint32_t i = 0; i < count; ++i) {
            StoreLE32(&out[i * 8], m_free[i].offset);
            StoreLE32(&out[i * 8 + 4], m_free[i].length);
        }
        QAR_CHECK(m_container->Write(offset, out.data(), uint32_t(bytes)));
    } else if (m_physicalSize > m_logicalEnd) {
        // Nothing to store: an old list behind the data goes.
        QAR_CHECK(m_container->SetSize(m_logicalEnd));
        m_physicalSize = m_logicalEnd;
    }
    m_freeDirty = false;
    if (m_header[4] != offset || m_header[5] != count) {
        m_header[4] = offset;
        m_header[5] = count;
        m_headerDirty = true;
    }
    return nullptr;
}

// ---- the pool

bool CBlockPool::ParseRecord(const uint8_t* rec, std::vector<Span>& spans, uint32_t& total) const {
    spans.clear();
    uint64_t sum = 0;
    for (uint32_t i = 0; i < m_spans; ++i) {
        const Span s{LoadLE32(rec + i * 8), LoadLE32(rec + i * 8 + 4)};
        // A length of 0 ends the record. All zeros in first place mean an empty block, whereas a
        // non-zero offset there marks a deleted handle and fails.
        if (s.length == 0) {
            if (i == 0 && s.offset != 0) return false;
            break;
        }
        if (s.offset < DataStart() || uint64_t(s.offset) + s.length > m_logicalEnd) return false;
        sum += s.length;
        spans.push_back(s);
    }
    if (sum > UINT32_MAX) return false;
    total = uint32_t(sum);
    return true;
}

ErrorCat CBlockPool::Create(IBlock* container, uint32_t spans) {
    // Zeros elsewhere mean an empty table, no stored free list and root 0. Open then sets up the
    // memory state, so a new pool passes the same checks as a stored one, including the limits on
    // spans.
    std::vector<uint8_t> area(28 + 8 * spans, 0);
    StoreLE32(&area[0], kPoolMagic);
    StoreLE32(&area[4], 28 + 8 * spans);
    StoreLE32(&area[8], spans);
    QAR_CHECK(container->SetSize(uint32_t(area.size())));
    QAR_CHECK(container->Write(0, area.data(), uint32_t(area.size())));
    return Open(container);
}

ErrorCat CBlockPool::Open(IBlock* container) {
    m_container = container;
    uint8_t header[28];
    QAR_CHECK(container->Read(0, header, 28));
    for (uint32_t i = 0; i < kPoolHeaderWords; ++i) m_header[i] = LoadLE32(header + i * 4);
    if (m_header[0] != kPoolMagic) return RaiseError(Err::InvalidFormat, "Invalid blockpool");
    m_spans = m_header[2];
    // The span count is limited before DataStart and RecordSize are used for reads and buffer
    // sizes.
    if (m_spans == 0 || m_spans > kPoolMaxSpans || container->GetSize() < DataStart())
        return RaiseError(Err::InvalidFormat, "Invalid blockpool: %u spans per block", m_spans);
    // Must precede the table: it sets the logical end that ParseRecord measures spans against.
    QAR_CHECK(LoadFreeList());

    // The block table: its spans follow the header, its content is held in memory.
    std::vector<uint8_t> record(RecordSize());
    QAR_CHECK(container->Read(28, record.data(), RecordSize()));
    m_table = SpanChain(this, m_spans);
    uint32_t tableSize = 0;
    // The table must consist of whole records, or the number of handles would not be defined.
    if (!ParseRecord(record.data(), m_table.spans, tableSize) || tableSize % RecordSize() != 0)
        return RaiseError(Err::InvalidFormat, "Invalid blockpool: damaged block table");
    m_table.size = m_table.capacity = tableSize;
    m_tableContent.assign(tableSize, 0);
    QAR_CHECK(m_table.Read(0, m_tableContent.data(), tableSize));
    m_freeHead = m_header[3];
    // A new pool stores 0 and a flushed pool without free handles stores 0xFFFFFFFF; both become
    // kNone here.
    if (m_freeHead == 0 || m_freeHead > HandleCount()) m_freeHead = kNone;
    // A span owned twice would let one block's writes land in another, or hand out space a block
    // still holds: such a container is refused whole rather than damaged further.
    QAR_CHECK(Check(Err::InvalidFormat));
    m_open = true;
    return nullptr;
}

CBlockPool::~CBlockPool() {
    if (m_open) QAR_REPORT(Flush());
}

ErrorCat CBlockPool::NewBlock(uint32_t& handle) {
    if (m_freeHead != kNone) {
        const uint32_t h = m_freeHead;
        uint8_t* rec = Record(h);
        const uint32_t next = LoadLE32(rec), nextLength = LoadLE32(rec + 4);
        // Follows the chain one step. After handles 3 and then 5 are deleted, record 5 names 3, so
        // 5 is given out first and 3 next. A link that is out of range or points to itself ends
        // the chain.
        m_freeHead = (next != 0 && nextLength == 0 && next <= HandleCount() && next != h) ? next : kNone;
        memset(rec, 0, RecordSize());
        m_tableDirty = true;
        handle = h;
        return nullptr;
    }
    const uint32_t h = HandleCount() + 1;
    // The table is itself stored in spans, so its total size has to fit in 32 bits.
    if (h == kNone || uint64_t(h) * RecordSize() > UINT32_MAX) return PoolError("pool can not support more handles");
    m_tableContent.resize(m_tableContent.size() + RecordSize(), 0);
    m_tableDirty = true;
    handle = h;
    return nullptr;
}

ErrorCat CBlockPool::DeleteBlock(uint32_t handle) {
    ScopedLock lock(m_lock);
    // An open block may hold spans its record does not show yet, so freeing by the record could
    // release the wrong bytes.
    for (CPoolBlock* b : m_openBlocks)
        if (b->Handle() == handle) return PoolError("not closed!");
    if (handle == 0 || handle > HandleCount()) return PoolError("invalid handle");
    uint8_t* rec = Record(handle);
    std::vector<Span> spans;
    uint32_t total = 0;
    // A freed record is {next, 0}: with a next handle it does not parse, so deleting twice fails.
    if (!ParseRecord(rec, spans, total)) return PoolError("invalid handle");
    for (const Span& s : spans) QAR_CHECK(Free(s.offset, s.length));
    memset(rec, 0, RecordSize());
    // "None" is written as 0xFFFFFFFF, so the record of the last free handle never reads as an
    // empty block.
    StoreLE32(rec, m_freeHead);
    m_freeHead = handle;
    m_tableDirty = true;
    return nullptr;
}

ErrorCat CBlockPool::OpenBlock(RCPtr<IBlock>& out, uint32_t handle) {
    FSLockScope fsLock;
    ScopedLock lock(m_lock);
    if (handle == 0 || handle > HandleCount()) return PoolError("invalid handle");
    // Callers asking for the same handle share one object. Two chains for one block would resize
    // it independently and free each other's spans.
    for (CPoolBlock* b : m_openBlocks) {
        if (b->Handle() == handle) {
            out = b;
            return nullptr;
        }
    }
    std::vector<Span> spans;
    uint32_t total = 0;
    if (!ParseRecord(Record(handle), spans, total)) return PoolError("invalid handle");
    RCPtr<CPoolBlock> block(new CPoolBlock(this, handle));
    SpanChain& chain = block->Chain();
    chain.spans = std::move(spans);
    // Stored blocks carry no slack, so the sum of the spans is both size and capacity.
    chain.size = chain.capacity = total;
    m_openBlocks.push_back(block.Get());
    out = block;
    return nullptr;
}

void CBlockPool::Forget(CPoolBlock* block) {
    ScopedLock lock(m_lock);
    auto it = std::find(m_openBlocks.begin(), m_openBlocks.end(), block);
    if (it == m_openBlocks.end()) {
        QAR_REPORT(PoolError("block is not in list"));
        return;
    }
    m_openBlocks.erase(it);
}

// Returns 0, which is no valid handle, for a block that is not open in this pool.
uint32_t CBlockPool::GetHandle(IBlock* block) {
    ScopedLock lock(m_lock);
    for (CPoolBlock* b : m_openBlocks)
        if (static_cast<IBlock*>(b) == block) return b->Handle();
    return 0;
}

ErrorCat CBlockPool::FlushTable() {
    if (!m_tableDirty) return nullptr;
    const uint32_t n = uint32_t(m_tableContent.size());
    // The table lives in the same space as the blocks, so resizing it changes the free list. That
    // is why it is flushed before the list.
    QAR_CHECK(m_table.SetSize(n));
    QAR_CHECK(m_table.Write(0, m_tableContent.data(), n));
    // The stored spans must add up to the exact table size, which Open divides into records.
    QAR_CHECK(m_table.ReleaseSlack());
    m_table.dirty = false;
    std::vector<uint8_t> record(RecordSize());
    m_table.ToRecord(record.data());
    QAR_CHECK(m_container->Write(28, record.data(), RecordSize()));
    if (m_header[3] != m_freeHead) {
        m_header[3] = m_freeHead;
        m_headerDirty = true;
    }
    m_tableDirty = false;
    return nullptr;
}

// Writes the records as they stand in memory and does not flush open blocks. The header goes last
// because the two steps before it may change the first free handle and the list's position.
ErrorCat CBlockPool::Flush() {
    if (!m_open) return nullptr;
    QAR_CHECK(FlushTable());
    QAR_CHECK(StoreFreeList());
    if (m_headerDirty) {
        uint8_t header[28];
        for (uint32_t i = 0; i < kPoolHeaderWords; ++i) StoreLE32(header + i * 4, m_header[i]);
        QAR_CHECK(m_container->Write(0, header, 28));
        m_headerDirty = false;
    }
    return nullptr;
}

// Gathers all spans with their owners, sorts them by offset and sweeps once: a span starting
// before the previous one's end is an overlap. After a span from 1000 to 1200, one starting at
// 1150 fails. Gaps that nobody owns are accepted.
ErrorCat CBlockPool::Check(ErrorCat category) {
    const char* prefix = category == Err::InvalidFormat ? "Invalid blockpool: " : "";
    struct Owned {
        Span s;
        uint32_t owner;
    };
    std::vector<Owned> all;
    // Handles start at 1, which leaves 0 free to stand for the table itself.
    for (const Span& s : m_table.spans) all.push_back({s, 0});
    for (uint32_t h = 1; h <= HandleCount(); ++h) {
        // For an open block the live chain counts, since its record may be older than its last
        // resize.
        auto open = std::find_if(m_openBlocks.begin(), m_openBlocks.end(), [&](CPoolBlock* b) { return b->Handle() == h; });
        if (open != m_openBlocks.end()) {
            for (const Span& s : (*open)->Chain().spans) all.push_back({s, h});
            continue;
        }
        std::vector<Span> spans;
        uint32_t total = 0;
        const uint8_t* rec = Record(h);
        if (LoadLE32(rec + 4) == 0 && LoadLE32(rec) != 0) continue;  // a free handle
        if (!ParseRecord(rec, spans, total)) return RaiseError(category, "%shandle %u has a damaged record", prefix, h);
        for (const Span& s : spans) all.push_back({s, h});
    }
    for (size_t i = 0; i < m_free.size(); ++i) {
        // Equality fails as well: two free spans that touch should have been merged by Free.
        if (i && uint64_t(m_free[i - 1].offset) + m_free[i - 1].length >= m_free[i].offset)
            return RaiseError(category, "%sfree list not sorted or not merged at %u", prefix, m_free[i].offset);
        all.push_back({m_free[i], kNone});
    }
    if (!m_free.empty() && m_free.back().offset + m_free.back().length >= m_logicalEnd)
        return RaiseError(category, "%sfree span at the end of the data", prefix);
    std::sort(all.begin(), all.end(), [](const Owned& a, const Owned& b) { return a.s.offset < b.s.offset; });
    uint64_t end = DataStart();
    for (const Owned& o : all) {
        if (o.s.length == 0) return RaiseError(category, "%sempty span of %u", prefix, o.owner);
        if (o.s.offset < end) return RaiseError(category, "%sspan at %u of %u overlaps", prefix, o.s.offset, o.owner);
        end = uint64_t(o.s.offset) + o.s.length;
    }
    if (end > m_logicalEnd) return RaiseError(category, "%sspan beyond the data", prefix);
    return nullptr;
}

ErrorCat CreateBlockPool(RCPtr<IPool>& out, IBlock* container) {
    // Clearing out first leaves the caller with no pool if creation fails.
    out.Reset();
    RCPtr<CBlockPool> pool(new CBlockPool());
    QAR_CHECK(pool->Create(container, kPoolSpans));
    out = pool;
    return nullptr;
}

ErrorCat OpenBlockPool(RCPtr<IPool>& out, IBlock* container) {
    out.Reset();
    RCPtr<CBlockPool> pool(new CBlockPool());
    QAR_CHECK(pool->Open(container));
    out = pool;
    return nullptr;
}

ErrorCat CheckBlockPool(IPool* pool) {
    // The cast gives null for a null pointer as well as for another kind of pool, and both are
    // reported as errors.
    auto* p = dynamic_cast<CBlockPool*>(pool);
    return p ? p->Check(Err::PoolError) : RaiseError(Err::PoolError, "not a block pool");
}

}  // namespace QAR
