/*
 * Queues reads and callbacks on readers over a small temporary root file system and checks status
 * codes, bytes, callback order and shutdown. A request goes in through a Queue call that returns
 * an id, a worker performs the read and then calls the callback, and the test polls GetFinished
 * through WaitFinished until the id stops being pending. Callbacks reach test state only through
 * the user pointer, so that state has to stay alive until the request has ended. Where timing
 * matters, a callback blocked on an Event holds the worker while the test arranges the queue. The
 * last test puts the synchronous reader through the same interface and pins down where its answers
 * differ.
 */
#include "QAR/ioQarAsyncReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QAR/crSync.h"
#include "QAR/fsNative.h"
#include "support/TempDir.h"

using namespace QAR;

namespace {

// A root file system over a temporary folder for the life of a test.
class Readers : public ::testing::Test {
protected:
    // The offsets used below depend on these sizes: a.txt has 10 bytes and sub/b.txt has 5. A
    // failed assertion here keeps the test body from running without a root.
    void SetUp() override {
        dir.Write("a.txt", "0123456789");
        dir.Write("sub/b.txt", "hello");
        RCPtr<IFileSystem> native;
        ASSERT_EQ(CreateNativeFS(native, dir.Path().c_str()), nullptr);
        SetRootFS(native);
    }
    // Runs after the locals of the test body, readers included, are destroyed and before dir is,
    // so the root goes away between its users and its folder.
    void TearDown() override { ReleaseRootFS(); }

    TestSupport::TempDir dir;
};

// Waits for the result of a request (anything but pending); the deadline only guards against a hang.
int32_t WaitFinished(IAsyncReader& reader, int32_t id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // A final status is handed out once, so this loop consumes it; a second wait for the same
        // id gets kReadUnknown. On a timeout the caller receives kReadPending and its expectation
        // fails.
        const int32_t status = reader.GetFinished(id);
        if (status != kReadPending || std::chrono::steady_clock::now() > deadline) return status;
        std::this_thread::yield();
    }
}

// What the callbacks saw, in the order they ran.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    std::thread::id lastThread;
    // Read by Record without the mutex, so a test changes it only while no callback is running.
    int32_t answer = 0;  // what the callbacks return

    void Add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(what);
        lastThread = std::this_thread::get_id();
    }
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

// Passed as the user pointer of a request. Only its address travels, so a Tag must outlive the
// callback.
struct Tag {
    Journal* journal;
    std::string name;
};

// Writes one entry as name:path:offset:length, followed by the bytes when there are some. Reading
// 3 bytes at offset 2 of a.txt under the name p1 gives "p1:a.txt:2:3:234". The length is passed to
// the string because the buffers have no terminator.
int32_t Record(const char* path, uint32_t offset, uint32_t length, void* buffer, void* user) {
    Tag* tag = static_cast<Tag*>(user);
    std::string what = tag->name + ":" + path + ":" + std::to_string(offset) + ":" + std::to_string(length);
    if (buffer && length) what += ":" + std::string(static_cast<const char*>(buffer), length);
    tag->journal->Add(what);
    return tag->journal->answer;
}

// Holds a worker inside its callback until opened, so the test controls what is queued meanwhile.
struct Gate {
    Event entered;
    Event open;
};

int32_t HoldWorker(const char*, uint32_t, uint32_t, void*, void* user) {
    Gate* gate = static_cast<Gate*>(user);
    // Signalled before the wait, so a test that has seen entered knows the worker is occupied.
    gate->entered.Set();
    gate->open.Wait(0xFFFFFFFFu);
    return 0;
}

// The gate request occupies the only worker while four others are queued out of order. Once it
// opens, the order of the journal entries can come only from the queue.
TEST_F(Readers, OneWorkerServesLowestPriorityFirstAndInQueueOrder) {
    std::unique_ptr<IAsyncReader> reader(CreateAsyncReader("", 1));
    Gate gate;
    const int32_t gateId = reader->QueueRange("", 0, 0, nullptr, HoldWorker, &gate, 0);
    ASSERT_TRUE(gate.entered.Wait(0xFFFFFFFFu));

    Journal journal;
    Tag low1{&journal, "p1"}, high1{&journal, "p0-first"}, high2{&journal, "p0-second"}, low3{&journal, "p3"};
    char b1[3], b2[5];
    // A braced list is evaluated left to right, so the queue order is p3, p1, p0-first, p0-second.
    const int32_t ids[] = {
        reader->QueueRange("", 0, 0, nullptr, Record, &low3, 3),
        reader->QueueRange("a.txt", 2, 3, b1, Record, &low1, 1),
        reader->QueueRange("", 0, 0, nullptr, Record, &high1, 0),
        reader->QueueRange("sub/b.txt", 0, 5, b2, Record, &high2, 0),
    };
    // The four queued requests plus the one held in its callback: a request counts as pending
    // until it is finished.
    EXPECT_EQ(reader->CountPending(), 5);
    gate.open.Set();

    EXPECT_EQ(WaitFinished(*reader, gateId), kReadDone);
    // Waiting for every id also ensures that no worker still uses the gate, tags or buffers, which
    // are destroyed before the reader.
    for (int32_t id : ids) EXPECT_EQ(WaitFinished(*reader, id), kReadDone);
    const std::vector<std::string> expected = {"p0-first::0:0", "p0-second:sub/b.txt:0:5:hello", "p1:a.txt:2:3:234",
                                               "p3::0:0"};
    EXPECT_EQ(journal.Entries(), expected);
    EXPECT_NE(journal.lastThread, std::this_thread::get_id());
    EXPECT_EQ(reader->CountPending(), 0);
}

TEST_F(Readers, FinishedStatusIsReportedOnceAndIdsAreDistinct) {
    std::unique_ptr<IAsyncReader> reader(CreateAsyncReader("", 2));
    char buffer[10] = {};
    const int32_t ok = reader->QueueRead("a.txt", 0, 10, buffer, 0);
    // Shares the last byte of buffer with the first request. With two workers either may run
    // first, so the comparison below relies on a failed open writing nothing.
    const int32_t missing = reader->QueueRead("none.txt", 0, 1, buffer + 9, 0);
    char past[4];
    // Bytes 8 to 11 are asked of a 10-byte file. The request fails as a whole instead of
    // delivering the two bytes that exist.
    const int32_t pastEnd = reader->QueueRead("a.txt", 8, 4, past, 0);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(missing, 2);
    EXPECT_EQ(pastEnd, 3);

    EXPECT_EQ(WaitFinished(*reader, ok), kReadDone);
    EXPECT_EQ(reader->GetFinished(ok), kReadUnknown);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(WaitFinished(*reader, missing), kReadFailed);
    EXPECT_EQ(reader->GetFinished(missing), kReadUnknown);
    EXPECT_EQ(WaitFinished(*reader, pastEnd), kReadFailed);
    EXPECT_EQ(reader->GetFinished(12345), kReadUnknown);  // never queued
}

TEST_F(Readers, WholeFileReadHandsTheBytesToTheCaller) {
    std::unique_ptr<IAsyncReader> reader(CreateAsyncReader("sub/", 1));
    FileBuffer file, missing;
    const int32_t id = reader->QueueFile("b.txt", &file, 0);
    const int32_t missingId = reader->QueueFile("none.txt", &missing, 0);
    // Fatal, because the comparison below dereferences file.data.
    ASSERT_EQ(WaitFinished(*reader, id), kReadDone);
    ASSERT_EQ(file.size, 5u);
    EXPECT_EQ(std::memcmp(file.data, "hello", 5), 0);
    // The caller owns the bytes of a whole-file read and releases them with free.
    std::free(file.data);
    EXPECT_EQ(WaitFinished(*reader, missingId), kReadFailed);
    EXPECT_EQ(missing.data, nullptr);

    char now[3];
    EXPECT_EQ(reader->ReadNow("b.txt", 1, 3, now), kReadDone);  // the prefix applies here too
    EXPECT_EQ(std::string(now, 3), "ell");
    // 3 + 3 is 6, one past the 5 bytes of the file.
    EXPECT_EQ(reader->ReadNow("b.txt", 3, 3, now), kReadFailed);
    EXPECT_EQ(reader->ReadNow("none.txt", 0, 1, now), kReadFailed);
}

TEST_F(Readers, EmptyPathRunsOnlyTheCallbackOnAWorker) {
    std::unique_ptr<IAsyncReader> reader(CreateAsyncReader("sub/", 1));
    Journal journal;
    Tag tag{&journal, "op"};
    const int32_t id = reader->QueueRange("", 7, 0, nullptr, Record, &tag, 0);
    EXPECT_EQ(WaitFinished(*reader, id), kReadDone);
    // The callback receives the prefix joined with the empty path, and the offset unchanged,
    // although no file is read.
    EXPECT_EQ(journal.Entries(), std::vector<std::string>{"op:sub/:7:0"});
    EXPECT_NE(journal.lastThread, std::this_thread::get_id());

    // A callback that takes the request over leaves no status behind.
    journal.answer = kCallbackTookOver;
    // A null path is treated like an empty one.
    const int32_t taken = reader->QueueRange(nullptr, 0, 0, nullptr, Record, &tag, 0);
    // The id is pending until the callback returns and unknown afterwards, so the wait ends
    // without ever seeing kReadDone.
    EXPECT_EQ(WaitFinished(*reader, taken), kReadUnknown);
    EXPECT_EQ(journal.Entries().size(), 2u);
    EXPECT_EQ(reader->CountPending(), 0);
}

// The callback is not told about a failure; the status is the only sign of it. Cleanup that must
// happen on failure too cannot live in the callback.
TEST_F(Readers, FailedReadSkipsTheCallback) {
    std::unique_ptr<IAsyncReader> reader(CreateAsyncReader("", 1));
    Journal journal;
    Tag tag{&journal, "x"};
    char buffer[4];
    const int32_t id = reader->QueueRange("none.txt", 0, 4, buffer, Record, &tag, 0);
    EXPECT_EQ(WaitFinished(*reader, id), kReadFailed);
    EXPECT_TRUE(journal.Entries().empty());
}

TEST_F(Readers, CancelOfAQueuedRequestDropsIt) {
    std::unique_ptr<IAsyncReader> reader(CreateAsyncReader("", 1));
    Gate gate;
    const int32_t gateId = reader->QueueRange("", 0, 0, nullptr, HoldWorker, &gate, 0);
    ASSERT_TRUE(gate.entered.Wait(0xFFFFFFFFu));

    Journal journal;
    Tag cancelled{&journal, "cancelled"}, kept{&journal, "kept"};
    const int32_t dropped = reader->QueueRange("", 0, 0, nullptr, Record, &cancelled, 0);
    const int32_t after = reader->QueueRange("", 0, 0, nullptr, Record, &kept, 0);
    reader->Cancel(dropped);
    EXPECT_EQ(reader->GetFinished(dropped), kReadUnknown);
    // The held gate request and the kept one; the cancelled request has already left the count.
    EXPECT_EQ(reader->CountPending(), 2);
    gate.open.Set();
    EXPECT_EQ(WaitFinished(*reader, gateId), kReadDone);
    EXPECT_EQ(WaitFinished(*reader, after), kReadDone);
    EXPECT_EQ(journal.Entries(), std::vector<std::string>{"kept::0:0"});

    // Cancel of a finished request forgets its result; of an unknown id does nothing.
    const int32_t done = reader->QueueRange("", 0, 0, nullptr, Record, &kept, 0);
    while (reader->CountPending() != 0) std::this_thread::yield();
    // The loop above polls CountPending because WaitFinished would have consumed the result and
    // left Cancel nothing to forget.
    reader->Cancel(done);
    EXPECT_EQ(reader->GetFinished(done), kReadUnknown);
    reader->Cancel(9999);
}

// Flags whether the callback is still running when Cancel returns.
struct Busy {
    Event entered;
    Event release;
    std::atomic<bool> done{false};
};

int32_t BusyCallback(const char*, uint32_t, uint32_t, void*, void* user) {
    Busy* busy = static_cast<Busy*>(user);
    busy->entered.Set();
    busy->release.Wait(0xFFFFFFFFu);
    // Set as the last step, so true means the callback ran to its end.
    busy->done = true;
    return 0;
}

TEST_F(Readers, CancelWaitsForARequestAWorkerHasTaken) {
    std::unique_ptr<IAsyncReader> reader(CreateAsyncReader("", 1));
    Busy busy;
    const int32_t id = reader->QueueRange("", 0, 0, nullptr, BusyCallback, &busy, 0);
    // Without this the request might still be queued, and Cancel would drop it without the
    // callback ever setting done.
    ASSERT_TRUE(busy.entered.Wait(0xFFFFFFFFu));
    bool doneWhenCancelReturned = false;
    // Cancel blocks until the callback returns, and the callback waits for release, which this
    // test sets. Cancelling on the test's own thread before that would never return.
    std::thread canceller([&] {
        reader->Cancel(id);
        doneWhenCancelReturned = busy.done;
    });
    busy.release.Set();
    // The plain bool is read only after the join, which makes the canceller's write visible here.
    canceller.join();
    EXPECT_TRUE(doneWhenCancelReturned);
    EXPECT_EQ(reader->GetFinished(id), kReadUnknown);
}

int32_t CountCall(const char*, uint32_t, uint32_t, void*, void* user) {
    ++*static_cast<std::atomic<int>*>(user);
    return 0;
}

TEST_F(Readers, DestroyingWithQueuedRequestsStopsCleanly) {
    for (int workers : {1, 2}) {
        std::atomic<int> calls{0};
        Gate gate;
        auto* reader = CreateAsyncReader("", workers);
        for (int i = 0; i < workers; ++i) reader->QueueRange("", 0, 0, nullptr, HoldWorker, &gate, 0);
        ASSERT_TRUE(gate.entered.Wait(0xFFFFFFFFu));
        std::vector<char> buffers(64 * 10);
        for (int i = 0; i < 64; ++i) {
            // Each read has its own 10-byte slice of buffers, and the priorities cycle through 0,
            // 1 and 2.
            reader->QueueRange("a.txt", 0, 10, &buffers[i * 10], CountCall, &calls, i % 3);
            reader->QueueRange("", 0, 0, nullptr, CountCall, &calls, 1);
        }
        // Opened from another thread so that the destructor can begin while workers are still
        // held. Deleting first on one thread would wait forever for a gate nobody opens.
        std::thread release([&] { gate.open.Set(); });
        delete reader;  // drops what is still queued, waits for the workers
        release.join();
        const int seen = calls.load();
        // At most 64 * 2 callbacks can run. There is no lower bound, since how many start before
        // the queue is dropped depends on timing.
        EXPECT_LE(seen, 128);
        EXPECT_EQ(calls.load(), seen);
    }
    const AsyncReadCounters counters = GetAsyncReadCounters();
    EXPECT_EQ(counters.outstanding, 0);
    // 128 queued requests plus at least one held at the gate were outstanding together. The
    // counters are not tied to one reader, so they are still readable after the deletes.
    EXPECT_GE(counters.peak, 129);
    EXPECT_GE(counters.total, counters.peak);
}

TEST_F(Readers, SyncReaderReadsAtOnce) {
    std::unique_ptr<IAsyncReader> reader(CreateSyncReader());
    char buffer[5];
    // The read happens inside the call, and failure is reported as id 0. It uses up no id: the
    // next success gets 1.
    EXPECT_EQ(reader->QueueRead("none.txt", 0, 1, buffer, 0), 0);
    const int32_t id = reader->QueueRead("sub/b.txt", 0, 5, buffer, 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(reader->GetFinished(id), kReadDone);
    // Unlike the asynchronous reader, a second query answers kReadFailed and not kReadUnknown.
    EXPECT_EQ(reader->GetFinished(id), kReadFailed);
    // CountCall would dereference the null user pointer, so passing it also shows that the
    // callback is not run.
    EXPECT_EQ(reader->QueueRange("a.txt", 1, 2, buffer, CountCall, nullptr, 0), 2);  // no callback
    EXPECT_EQ(std::string(buffer, 2), "12");
    EXPECT_EQ(reader->QueueRead("a.txt", 9, 2, buffer, 0), 0);
    FileBuffer file;
    // Whole-file requests are refused with -1, and the buffer stays empty.
    EXPECT_EQ(reader->QueueFile("a.txt", &file, 0), -1);
    EXPECT_EQ(file.data, nullptr);
    reader->Cancel(2);
    // Cancel has no effect here; the result of request 2 is still there.
    EXPECT_EQ(reader->GetFinished(2), kReadDone);
    EXPECT_EQ(reader->CountPending(), 0);
    // Even a read of zero bytes needs the file to exist.
    EXPECT_EQ(reader->ReadNow("none.txt", 0, 0, buffer), kReadFailed);
    EXPECT_EQ(reader->ReadNow("a.txt", 0, 0, buffer), kReadDone);
}

}  // namespace
