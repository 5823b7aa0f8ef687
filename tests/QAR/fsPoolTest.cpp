/*
 * Tests the block pool at two levels: through its interface, and through the raw little-endian
 * words it leaves in its container. Blocks are reached by handle, spread over as many as eight
 * spans, and give freed bytes to a free list that is stored in the container too. Closing the pool
 * brings the container up to date, so raw bytes are copied for damage only after that. Damaged
 * copies and hand-built layouts are fed to the opening checks, and a random run compares the pool
 * with a plain model, with CheckBlockPool called along the way to confirm consistency.
 */
#include "QAR/fsPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "QAR/memBlock.h"

using namespace QAR;

namespace {

// Puts the word together byte by byte, so the result does not depend on the host's byte order: 5C
// 00 00 00 reads as 92.
uint32_t Word(IBlock* b, uint32_t at) {
    uint8_t p[4];
    EXPECT_EQ(b->Read(at, p, 4), nullptr);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A fatal assertion needs a void function and leaves only this helper, so a caller carries on
// after a failed write.
void PutWord(IBlock* b, uint32_t at, uint32_t v) {
    const uint8_t p[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    ASSERT_EQ(b->Write(at, p, 4), nullptr);
}

// Goes through Read instead of GetData, because GetData returns null once a block has more than
// one span.
std::string Content(IBlock* b) {
    std::string s(b->GetSize(), '\0');
    EXPECT_EQ(b->Read(0, s.data(), uint32_t(s.size())), nullptr);
    return s;
}

// A container holding a copy of stored pool bytes, to be damaged.
RCPtr<CMemBlock> CopyOf(const std::string& bytes) {
    RCPtr<CMemBlock> copy = CreateMemBlock(256);
    // The size is set first so that the copy below has room. The copy is separate from its source,
    // so damage done for one case does not reach the next.
    EXPECT_EQ(copy->SetSize(uint32_t(bytes.size())), nullptr);
    memcpy(copy->GetData(), bytes.data(), bytes.size());
    return copy;
}

ErrorCat Fill(IPool* pool, uint32_t handle, const std::string& bytes) {
    RCPtr<IBlock> b;
    QAR_CHECK(pool->OpenBlock(b, handle));
    // The size comes before the write, since a block refuses to write beyond its end. The block
    // closes on return, which leaves the handle free to be deleted.
    QAR_CHECK(b->SetSize(uint32_t(bytes.size())));
    return b->Write(0, bytes.data(), uint32_t(bytes.size()));
}

TEST(BlockPool, NewPoolHasTheGoldenHeader) {
    RCPtr<CMemBlock> container = CreateMemBlock(256);
    {
        // The pool lives in its own scope so that the container is examined after the pool has
        // been closed.
        RCPtr<IPool> pool;
        ASSERT_EQ(CreateBlockPool(pool, container.Get()), nullptr);
        EXPECT_EQ(pool->GetRoot(), 0u);
    }
    // 28 bytes of header words plus a table of eight spans at 8 bytes each: 28 + 64 = 92. The loop
    // at the end finds that table still zero.
    ASSERT_EQ(container->GetSize(), 92u);
    const uint32_t words[] = {0x4C555042, 92, 8, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(Word(container.Get(), i * 4), words[i]) << i;
    const auto* p = static_cast<const uint8_t*>(container->GetData());
    EXPECT_EQ(memcmp(p, "BPUL", 4), 0);
    for (uint32_t i = 28; i < 92; ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST(BlockPool, HandlesAreReusedAndChecked) {
    RCPtr<CMemBlock> container = CreateMemBlock(256);
    RCPtr<IPool> pool;
    ASSERT_EQ(CreateBlockPool(pool, container.Get()), nullptr);
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(pool->NewBlock(a), nullptr);
    ASSERT_EQ(pool->NewBlock(b), nullptr);
    // Handles count from 1, which leaves 0 free to mean no block, as in the root of a new pool.
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    {
        RCPtr<IBlock> open1, open2;
        ASSERT_EQ(pool->OpenBlock(open1, a), nullptr);
        ASSERT_EQ(pool->OpenBlock(open2, a), nullptr);
        // Opening a handle that is already open gives the same object, so the pool has to keep
        // track of its open blocks; that is also how it can refuse the deletion below.
        EXPECT_EQ(open1.Get(), open2.Get());
        EXPECT_EQ(pool->GetHandle(open1.Get()), a);
        EXPECT_EQ(pool->DeleteBlock(a), Err::PoolError);
        EXPECT_STREQ(FindThreadErrorSlot(), "Pool Error -> not closed!");
    }
    ASSERT_EQ(pool->DeleteBlock(a), nullptr);
    EXPECT_EQ(pool->DeleteBlock(a), Err::PoolError);  // freed twice
    EXPECT_STREQ(FindThreadErrorSlot(), "Pool Error -> invalid handle");
    EXPECT_EQ(pool->DeleteBlock(0), Err::PoolError);
    // Handle 7 was never given out, and it is refused with the same category as a freed one.
    EXPECT_EQ(pool->DeleteBlock(7), Err::PoolError);
    RCPtr<IBlock> none;
    EXPECT_EQ(pool->OpenBlock(none, 7), Err::PoolError);
    EXPECT_EQ(pool->OpenBlock(none, a), Err::PoolError);  // a free handle is no block
    ASSERT_EQ(pool->NewBlock(c), nullptr);
    // A freed handle is given out again before the range grows: a comes back first, and only then
    // does 3 appear.
    EXPECT_EQ(c, a);
    ASSERT_EQ(pool->NewBlock(c), nullptr);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(CheckBlockPool(pool.Get()), nullptr);
}

TEST(BlockPool, GrowthAndShrinkOfABlock) {
    RCPtr<CMemBlock> container = CreateMemBlock(256);
    RCPtr<IPool> pool;
    ASSERT_EQ(CreateBlockPool(pool, container.Get()), nullptr);
    uint32_t h = 0;
    ASSERT_EQ(pool->NewBlock(h), nullptr);
    RCPtr<IBlock> b;
    ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
    ASSERT_EQ(b->SetSize(10), nullptr);
    // The request for 10 bytes reserves 10 + 1024 = 1034 behind the 92-byte header area, so that
    // small growth later need not move anything. The flush below gives the spare bytes back and
    // leaves 92 + 10 = 102.
    EXPECT_EQ(container->GetSize(), 92u + 1034u);  // one span with a step of spare room
    ASSERT_EQ(b->Write(0, "0123456789", 10), nullptr);
    // Position 5 plus 10 bytes ends at 15, beyond the block's 10: a write never extends a block.
    EXPECT_EQ(b->Write(5, "0123456789", 10), Err::PoolError);
    EXPECT_STREQ(FindThreadErrorSlot(), "Pool Error -> block boundaries check");
    ASSERT_EQ(b->Flush(), nullptr);
    EXPECT_EQ(container->GetSize(), 102u);  // the spare room ended the data: the container is cut
    // While the block is one span its bytes lie together in the container, so the pointer leads
    // straight to offset 92. It becomes null as soon as a second span exists, and it must not be
    // kept across a change of size.
    EXPECT_EQ(b->GetData(), static_cast<uint8_t*>(container->GetData()) + 92);

    // A second block behind the first, then the first grows past it: a second span.
    uint32_t h2 = 0;
    ASSERT_EQ(pool->NewBlock(h2), nullptr);
    ASSERT_EQ(Fill(pool.Get(), h2, std::string(3000, 'x')), nullptr);
    ASSERT_EQ(b->SetSize(5000), nullptr);
    EXPECT_EQ(b->GetData(), nullptr);
    std::string big(5000, '\0');
    // The pattern repeats after 26 bytes, so spans joined in the wrong order or at a wrong place
    // show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    ASSERT_EQ(b->Write(0, big.data(), 5000), nullptr);
    EXPECT_EQ(Content(b.Get()), big);
    EXPECT_EQ(CheckBlockPool(pool.Get()), nullptr);

    // Shrinking frees whole spans.
    ASSERT_EQ(b->SetSize(4), nullptr);
    ASSERT_EQ(b->Flush(), nullptr);
    EXPECT_EQ(Content(b.Get()), "abcd");
    b.Reset();
    ASSERT_EQ(pool->Flush(), nullptr);
    EXPECT_EQ(CheckBlockPool(pool.Get()), nullptr);

    // A free span in the middle takes the stored free list; the container keeps its size.
    uint32_t h3 = 0;
    ASSERT_EQ(pool->NewBlock(h3), nullptr);
    ASSERT_EQ(Fill(pool.Get(), h3, std::string(500, 'z')), nullptr);
    ASSERT_EQ(pool->Flush(), nullptr);
    ASSERT_EQ(pool->DeleteBlock(h2), nullptr);
    const uint32_t before = container->GetSize();
    ASSERT_EQ(pool->Flush(), nullptr);
    EXPECT_LE(container->GetSize(), before);  // an old list stored behind the data is cut off
    // The header words at 16 and 20 give the offset and the number of free spans in the stored
    // list, where a span takes two words, offset and length.
    const uint32_t count = Word(container.Get(), 20), offset = Word(container.Get(), 16);
    ASSERT_GT(count, 0u);
    // The comparison is strict: a list appended behind the data would end exactly at the
    // container's end, so this shows that it lies inside a free span.
    EXPECT_LT(offset + 8 * count, container->GetSize());
    EXPECT_EQ(CheckBlockPool(pool.Get()), nullptr);
    // Closes the first pool before another one opens on the same container, as two pools would
    // each keep their own view of the spans.
    pool.Reset();

    RCPtr<IPool> again;
    ASSERT_EQ(OpenBlockPool(again, container.Get()), nullptr);
    EXPECT_EQ(CheckBlockPool(again.Get()), nullptr);
    ASSERT_EQ(again->OpenBlock(b, h), nullptr);
    EXPECT_EQ(Content(b.Get()), "abcd");
    ASSERT_EQ(again->OpenBlock(b, h3), nullptr);
    EXPECT_EQ(Content(b.Get()), std::string(500, 'z'));
}

// Random operations against a model, with the invariants checked all along and after a reopen.
TEST(BlockPool, RandomOperationsKeepThePoolConsistent) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        // A fixed seed makes the run repeatable, so the seed and step printed on failure are
        // enough to get back to the failing operation.
        std::mt19937 rng(seed);
        RCPtr<CMemBlock> container = CreateMemBlock(4096);
        // Expected bytes by handle. The ordered map also makes the choice of a block depend only
        // on the random numbers.
        std::map<uint32_t, std::string> model;
        {
            RCPtr<IPool> pool;
            ASSERT_EQ(CreateBlockPool(pool, container.Get()), nullptr);
            // Declared after the pool, so the open blocks are released before the pool when the
            // scope ends.
            std::map<uint32_t, RCPtr<IBlock>> open;
            for (int step = 0; step < 1500; ++step) {
                // 0 creates a block, 1 deletes, 2 closes, 3 flushes the pool, and 4 to 9 resize
                // and write, so six steps in ten change content. With an empty model the step
                // creates a block, since there is nothing else to pick.
                const uint32_t op = rng() % 10;
                if (op == 0 || model.empty()) {
                    uint32_t h = 0;
                    ASSERT_EQ(pool->NewBlock(h), nullptr);
                    // A handle given out again must not belong to a block that is still alive.
                    ASSERT_EQ(model.count(h), 0u);
                    model[h] = "";
                    continue;
                }
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                // The handle is copied rather than referenced because the delete branch needs it
                // before erasing the map entry, after which neither the iterator nor the string
                // reference may be used.
                const uint32_t h = it->first;
                std::string& m = it->second;
                if (op == 1) {
                    // An open block cannot be deleted, so the reference held here has to go first.
                    open.erase(h);
                    ASSERT_EQ(pool->DeleteBlock(h), nullptr);
                    model.erase(it);
                } else if (op == 2) {
                    open.erase(h);  // closing flushes the block into the table
                } else if (op == 3) {
                    ASSERT_EQ(pool->Flush(), nullptr);
                } else {
                    // The lookup adds a null pointer for a handle that is not open, and the branch
                    // below then fills that same slot.
                    RCPtr<IBlock>& b = open[h];
                    if (!b) {
                        ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
                    }
                    // About one resize in four goes up to 19999 bytes, the others stay below 600.
                    // The mix of sizes breaks up the free space and pushes blocks into several
                    // spans; 0 can occur as well.
                    const uint32_t n = (rng() % 4 == 0) ? rng() % 20000 : rng() % 600;
                    ASSERT_EQ(b->SetSize(n), nullptr);
                    // Bytes up to the smaller size must survive the resize. Going from 300 to 500
                    // keeps 300 and writes 200 new ones, while going from 500 to 300 writes
                    // nothing. New bytes are always written, because the model makes no assumption
                    // about what growth leaves in them.
                    const size_t keep = std::min<size_t>(m.size(), n);
                    m.resize(n);
                    for (size_t i = keep; i < n; ++i) m[i] = char(rng());
                    if (n > keep) {
                        ASSERT_EQ(b->Write(uint32_t(keep), m.data() + keep, uint32_t(n - keep)), nullptr);
                    }
                    // Flushing only now and then lets the check below also see blocks whose spare
                    // room has not been given back.
                    if (rng() % 3 == 0) {
                        ASSERT_EQ(b->Flush(), nullptr);
                    }
                }
                // Runs after each step except the creation of a block, which leaves the loop body
                // early; the next step then covers it.
                ASSERT_EQ(CheckBlockPool(pool.Get()), nullptr) << FindThreadErrorSlot() << " seed " << seed << " step " << step;
            }
            // Only blocks still open are compared here. The closed ones are compared after the
            // reopen, together with these.
            for (auto& [h, b] : open) ASSERT_EQ(Content(b.Get()), model[h]);
        }
        // The first pool and its blocks are gone by now, so whatever is read from here on comes
        // from the container alone.
        RCPtr<IPool> pool;
        ASSERT_EQ(OpenBlockPool(pool, container.Get()), nullptr);
        ASSERT_EQ(CheckBlockPool(pool.Get()), nullptr) << FindThreadErrorSlot();
        for (auto& [h, bytes] : model) {
            RCPtr<IBlock> b;
            ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
            ASSERT_EQ(Content(b.Get()), bytes) << "handle " << h;
        }
    }
}

// Each kind of damage is refused when the pool opens or the block is opened, never read past.
TEST(BlockPool, DamagedContainersAreRefused) {
    RCPtr<CMemBlock> good = CreateMemBlock(256);
    {
        RCPtr<IPool> pool;
        ASSERT_EQ(CreateBlockPool(pool, good.Get()), nullptr);
        uint32_t h = 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(pool->NewBlock(h), nullptr);
            ASSERT_EQ(Fill(pool.Get(), h, std::string(100 + i * 50, char('a' + i))), nullptr);
        }
        // Handle 2 is freed and then given out again by the next call, so the table ends up with
        // three records, of which the second has no spans.
        ASSERT_EQ(pool->DeleteBlock(2), nullptr);
        ASSERT_EQ(pool->NewBlock(h), nullptr);  // a block with no spans yet
    }
    const std::string bytes(static_cast<char*>(good->GetData()), good->GetSize());
    // Records take 64 bytes, eight spans of two words, so the record of handle n starts at this
    // offset plus 64 * (n - 1).
    const uint32_t tableOffset = Word(good.Get(), 28);
    struct Case {
        const char* name;
        uint32_t at;  // 0xFFFFFFFF: cut the container to `value` bytes instead
        uint32_t value;
        ErrorCat open;  // the failure of opening
    };
    // Offsets below 36 hit header fields, the others a block's first span. A table length of 65 is
    // no multiple of the 64-byte record. Cutting to 20 bytes makes the header read itself fail,
    // hence the block error, while 60 bytes still hold the header words but not the whole span
    // table, which ends at 92. The last row gives block 3 the offset of block 1.
    const Case cases[] = {
        {"magic", 0, 0x4C555043, Err::InvalidFormat},
        {"no spans", 8, 0, Err::InvalidFormat},
        {"too many spans", 8, 1000000, Err::InvalidFormat},
        {"table beyond the end", 28, 0x7FFFFFF0, Err::InvalidFormat},
        {"table length", 32, 0x7FFFFFF0, Err::InvalidFormat},
        {"table of a partial record", 32, 65, Err::InvalidFormat},
        {"free list count", 20, 0x10000000, Err::InvalidFormat},
        {"free list offset", 16, 0xFFFFFFF0, Err::InvalidFormat},
        {"short header", 0xFFFFFFFF, 20, Err::BlockError},
        {"short span table", 0xFFFFFFFF, 60, Err::InvalidFormat},
        {"block span offset", tableOffset, 0xFFFFFF00, Err::InvalidFormat},
        {"block span length", tableOffset + 4, 0x7FFFFFFF, Err::InvalidFormat},
        {"block span into the header", tableOffset, 4, Err::InvalidFormat},
        {"block span over another block", tableOffset + 64 * 2, Word(good.Get(), tableOffset), Err::InvalidFormat},
    };
    for (const Case& c : cases) {
        RCPtr<CMemBlock> bad = CopyOf(bytes);
        if (c.at == 0xFFFFFFFF) {
            ASSERT_EQ(bad->SetSize(c.value), nullptr);
        } else {
            PutWord(bad.Get(), c.at, c.value);
        }
        RCPtr<IPool> pool;
        EXPECT_EQ(OpenBlockPool(pool, bad.Get()), c.open) << c.name;
        // A refused container must also leave the caller's pointer null, so that no half-opened
        // pool can be used.
        EXPECT_FALSE(pool) << c.name;
    }
}

// A pool with blocks 1 and 3 kept and 2 and 4 deleted between them stores a free list of two spans
// inside the data; each kind of damage to that list refuses the container.
TEST(BlockPool, DamagedFreeListsAreRefused) {
    RCPtr<CMemBlock> good = CreateMemBlock(256);
    {
        RCPtr<IPool> pool;
        ASSERT_EQ(CreateBlockPool(pool, good.Get()), nullptr);
        uint32_t h = 0;
        // The fifth block lies behind the fourth, so deleting 2 and 4 frees only inner spans; free
        // space at the end of the data would be cut off instead of listed.
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(pool->NewBlock(h), nullptr);
            ASSERT_EQ(Fill(pool.Get(), h, std::string(100, char('a' + i))), nullptr);
        }
        ASSERT_EQ(pool->DeleteBlock(2), nullptr);
        ASSERT_EQ(pool->DeleteBlock(4), nullptr);
    }
    ASSERT_EQ(Word(good.Get(), 20), 2u);
    const uint32_t list = Word(good.Get(), 16);
    const uint32_t first = Word(good.Get(), list), firstLength = Word(good.Get(), list + 4);
    const uint32_t second = Word(good.Get(), list + 8), secondLength = Word(good.Get(), list + 12);
    // The gap between the two spans is the kept block 3, which the case that runs over a block
    // relies on.
    ASSERT_LT(first + firstLength, second);
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> writes;  // {offset, word}
    };
    // With a first span at 500 of length 100, the overlap case starts the second one at 599. The
    // last case stretches the first span exactly up to the second, so the two free spans do not
    // overlap and only the comparison with block 3 can find the damage.
    const Case cases[] = {
        {"overlapping spans", {{list + 8, first + firstLength - 1}}},
        {"spans out of order", {{list, second}, {list + 4, secondLength}, {list + 8, first}, {list + 12, firstLength}}},
        {"zero length", {{list + 4, 0}}},
        {"past the end", {{list + 12, good->GetSize()}}},
        {"over a block", {{list + 4, second - first}}},
    };
    const std::string bytes(static_cast<char*>(good->GetData()), good->GetSize());
    for (const Case& c : cases) {
        RCPtr<CMemBlock> bad = CopyOf(bytes);
        for (const auto& [at, word] : c.writes) PutWord(bad.Get(), at, word);
        RCPtr<IPool> pool;
        EXPECT_EQ(OpenBlockPool(pool, bad.Get()), Err::InvalidFormat) << c.name;
        EXPECT_FALSE(pool) << c.name;
    }
    // The untouched original still opens, which shows that the refusals above come from the damage
    // and not from the layout.
    RCPtr<IPool> pool;
    EXPECT_EQ(OpenBlockPool(pool, good.Get()), nullptr);
}

// A stored pool laid out by hand: block 1 has the spans named '0'..'7' (in that order), every 'f'
// is a one-span block of its own, every '.' is free space. The free list is stored behind the data.
// Offsets are counted from the end of the block table.
struct Region {
    char kind;
    uint32_t length;
};

// Builds the image in the order header, block table, data, free list. The table's size follows
// from the number of fillers, so they are counted first: seven fillers make 8 records and a base
// of 92 + 64 * 8 = 604.
RCPtr<CMemBlock> LayOut(const std::vector<Region>& regions, uint32_t& base) {
    uint32_t fillers = 0;
    for (const Region& r : regions) fillers += r.kind == 'f';
    const uint32_t handles = 1 + fillers;
    base = 92 + 64 * handles;
    std::vector<uint8_t> bytes(base, 0);
    // Stores a word low byte first at a place that must already exist in the vector, so the vector
    // is enlarged before a word is put at its end.
    auto put = [&](uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
    };
    // Digits that do not occur keep a zero length, which marks a span slot as unused.
    std::vector<std::pair<uint32_t, uint32_t>> blockSpans(8, {0, 0}), free;
    // Keeps the absolute position of the next region, equal to the vector's size between regions.
    // Fillers count from 2, since handle 1 is the block under test.
    uint32_t at = base, filler = 2;
    for (const Region& r : regions) {
        if (r.kind == '.') {
            free.push_back({at, r.length});
        } else if (r.kind == 'f') {
            // Only the first of the filler's eight spans is set; the remaining ones stay zero from
            // the vector's initial fill.
            put(92 + 64 * (filler - 1), at);
            put(92 + 64 * (filler - 1) + 4, r.length);
            ++filler;
        } else {
            // The digit decides the span's place within the block and the position in the list its
            // place in the container, so '1' can be stored ahead of '0'.
            blockSpans[r.kind - '0'] = {at, r.length};
        }
        // The value depends on the absolute position, so bytes copied from a wrong place are
        // likely to differ from the expected ones.
        for (uint32_t i = 0; i < r.length; ++i) bytes.push_back(uint8_t(at + i * 7));
        at += r.length;
    }
    for (size_t i = 0; i < 8; ++i) {
        put(92 + uint32_t(i) * 8, blockSpans[i].first);
        put(92 + uint32_t(i) * 8 + 4, blockSpans[i].second);
    }
    // At this point the position is the end of the data, which is where the free list is about to
    // be appended, so it serves as the list's offset.
    const uint32_t header[7] = {0x4C555042, 92, 8, 0, at, uint32_t(free.size()), 0};
    for (int i = 0; i < 7; ++i) put(i * 4, header[i]);
    put(28, 92);
    put(32, 64 * handles);
    // The regions were visited from left to right, so the list comes out in ascending order, as
    // opening a pool demands.
    for (const auto& [offset, length] : free) {
        bytes.resize(bytes.size() + 8);
        put(uint32_t(bytes.size()) - 8, offset);
        put(uint32_t(bytes.size()) - 4, length);
    }
    RCPtr<CMemBlock> container = CreateMemBlock(256);
    EXPECT_EQ(container->SetSize(uint32_t(bytes.size())), nullptr);
    memcpy(container->GetData(), bytes.data(), bytes.size());
    return container;
}

// A block with all eight spans grows by 100 bytes where its last span cannot: the cheapest move
// makes room for a new span. Expected spans are {offset from the table's end, length} after the
// block and the pool are flushed; the new span (100 bytes) or the relocated last span lies at the
// old end of the data.
TEST(BlockPool, ConsolidationPicksTheCheapestMove) {
    using L = std::vector<Region>;
    using Spans = std::vector<std::pair<uint32_t, uint32_t>>;
    // A filler on each side of a span keeps it from growing in place and from touching its
    // neighbour, so only the spans placed in front differ between the cases that use this tail.
    const L tail = {{'f', 50}, {'2', 200}, {'f', 50}, {'3', 200}, {'f', 50}, {'4', 200}, {'f', 50},
                    {'5', 200}, {'f', 50}, {'6', 200}, {'f', 50}, {'7', 300}, {'f', 50}};
    auto with = [&](L head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* name;
        L layout;
        Spans after;
        uint32_t freeAfter;  // bytes in the stored free list: nothing may be lost on the way
    };
    // In the first case span 0 covers 0 to 100 and span 1 covers 120 to 130. Span 1's 10 bytes
    // move to 100, giving {0, 110}, and the freed slot takes the new 100 bytes at 1780. In the
    // second case the move goes from 105 to 100, so source and target share 5 bytes and the copy
    // must allow for overlap.
    const Case cases[] = {
        {"a short span joins its predecessor over free space",
         with({{'0', 100}, {'.', 20}, {'1', 10}}),
         {{0, 110}, {180, 200}, {430, 200}, {680, 200}, {930, 200}, {1180, 200}, {1430, 300}, {1780, 100}}, 20},
        {"a span a little after its predecessor slides down over the gap",
         with({{'0', 100}, {'.', 5}, {'1', 10}}),
         {{0, 110}, {165, 200}, {415, 200}, {665, 200}, {915, 200}, {1165, 200}, {1415, 300}, {1765, 100}}, 5},
        {"a span stored before its predecessor joins it, and its old place is freed",
         {{'1', 10}, {'f', 50}, {'0', 100}, {'.', 20}, {'f', 50}, {'2', 200}, {'f', 50}, {'3', 200}, {'f', 50},
          {'4', 200}, {'f', 50}, {'5', 200}, {'f', 50}, {'6', 200}, {'f', 50}, {'7', 300}, {'f', 50}},
         {{60, 110}, {230, 200}, {480, 200}, {730, 200}, {980, 200}, {1230, 200}, {1480, 300}, {1830, 100}}, 20},
        {"a short span joins its successor",
         {{'0', 100}, {'f', 50}, {'1', 10}, {'f', 30}, {'.', 10}, {'2', 200}, {'f', 50}, {'3', 200}, {'f', 50},
          {'4', 200}, {'f', 50}, {'5', 200}, {'f', 50}, {'6', 200}, {'f', 50}, {'7', 300}, {'f', 50}},
         {{0, 100}, {190, 210}, {450, 200}, {700, 200}, {950, 200}, {1200, 200}, {1450, 300}, {1800, 100}}, 10},
        {"no span can join: the shortest pair moves into free space",
         {{'0', 100}, {'f', 50}, {'1', 10}, {'f', 50}, {'2', 200}, {'f', 50}, {'3', 200}, {'f', 50}, {'4', 200},
          {'f', 50}, {'5', 200}, {'f', 50}, {'.', 200}, {'f', 50}, {'6', 200}, {'f', 50}, {'7', 300}, {'f', 50}},
         {{1210, 110}, {210, 200}, {460, 200}, {710, 200}, {960, 200}, {1460, 200}, {1710, 300}, {2060, 100}}, 200},
        {"a short last span joins its predecessor rather than a pair moving",
         {{'0', 200}, {'f', 50}, {'1', 200}, {'f', 50}, {'2', 200}, {'f', 50}, {'3', 200}, {'f', 50}, {'4', 200},
          {'f', 50}, {'5', 200}, {'f', 50}, {'6', 200}, {'.', 30}, {'f', 50}, {'7', 10}, {'f', 50}},
         {{0, 200}, {250, 200}, {500, 200}, {750, 200}, {1000, 200}, {1250, 200}, {1500, 210}, {1840, 100}}, 30},
        {"every pair is longer than the last span: the last span is relocated",
         {{'0', 200}, {'f', 50}, {'1', 200}, {'f', 50}, {'2', 200}, {'f', 50}, {'3', 200}, {'f', 50}, {'4', 200},
          {'f', 50}, {'5', 200}, {'f', 50}, {'6', 200}, {'f', 50}, {'7', 50}, {'f', 50}},
         {{0, 200}, {250, 200}, {500, 200}, {750, 200}, {1000, 200}, {1250, 200}, {1500, 200}, {1850, 150}}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t base = 0;
        RCPtr<CMemBlock> container = LayOut(c.layout, base);
        RCPtr<IPool> pool;
        ASSERT_EQ(OpenBlockPool(pool, container.Get()), nullptr);
        RCPtr<IBlock> b;
        ASSERT_EQ(pool->OpenBlock(b, 1), nullptr);
        const std::string before = Content(b.Get());
        // The layouts end with a filler behind span 7, and all eight slots are taken, so the added
        // bytes fit neither in place nor in a new span until a move has been made.
        ASSERT_EQ(b->SetSize(b->GetSize() + 100), nullptr);
        // Only the old content is compared, as the 100 added bytes have not been written.
        EXPECT_EQ(Content(b.Get()).substr(0, before.size()), before);
        // Closing the block gives back its spare room, without which the last span would be longer
        // than the expected length.
        b.Reset();
        ASSERT_EQ(pool->Flush(), nullptr);
        EXPECT_EQ(CheckBlockPool(pool.Get()), nullptr);
        // The loop below reads block 1's record at the fixed offset 92, which is only right while
        // the table has not moved.
        ASSERT_EQ(Word(container.Get(), 28), 92u);  // the block table stayed where it was
        Spans after;
        // Stops at the first zero length or after eight spans, and subtracts the base to get the
        // offsets used in the cases.
        for (uint32_t i = 0; i < 8 && Word(container.Get(), 92 + 8 * i + 4); ++i)
            after.push_back({Word(container.Get(), 92 + 8 * i) - base, Word(container.Get(), 92 + 8 * i + 4)});
        // In the case where a pair moves, spans 0 and 1 (100 + 10 bytes) go to the free region at
        // 1210, giving {1210, 110}. In the last case the shortest pair would cost 250 copied bytes
        // and the last span only 50, so that span moves to 1850 and grows there to 150.
        EXPECT_EQ(after, c.after);
        uint32_t freeBytes = 0;
        const uint32_t list = Word(container.Get(), 16);
        for (uint32_t i = 0; i < Word(container.Get(), 20); ++i) freeBytes += Word(container.Get(), list + 8 * i + 4);
        // For the moved pair, the 200-byte region has 90 bytes left, and the old places add 100
        // and 10, which makes 200 again.
        EXPECT_EQ(freeBytes, c.freeAfter);
    }
}

}  // namespace
