// Readers: queue reads of files from the root file system and collect their results later by request
// id. The asynchronous reader serves its queues on worker threads, lowest priority number first; a
// request with an empty path runs only its callback (boot uses that for its preload operations).
// The synchronous reader offers the same interface and reads at once on the calling thread.
#pragma once

#include <cstdint>

namespace QAR {

// Request status, as GetFinished answers it.
enum : int32_t {
    kReadUnknown = 0,   // never queued, already collected, or taken over by its callback
    kReadPending = 1,
    kReadDone = 2,
    kReadFailed = -1,
};

// The result of a whole-file read: the worker allocates the bytes with std::malloc and the caller
// owns them (free them with std::free).
struct FileBuffer {
    void* data = nullptr;
    uint32_t size = 0;
};

// Runs on a worker thread after a successful read (or for a request with an empty path), with no
// reader lock held. Returning kCallbackTookOver forgets the request: GetFinished then answers 0.
using ReadCallback = int32_t (*)(const char* path, uint32_t offset, uint32_t length, void* buffer, void* user);
constexpr int32_t kCallbackTookOver = 1;

class IAsyncReader {
public:
    // The status of a request. A pending request stays pending; any other answer forgets the id,
    // so a finished request answers 2 (or -1) once and 0 afterwards.
    virtual int32_t GetFinished(int32_t id) = 0;
    // Drops a request. When Cancel returns, no worker touches the request's buffer or calls its
    // callback any more, and the id is forgotten.
    virtual void Cancel(int32_t id) = 0;
    // Queues a read of the whole file into a buffer the worker allocates into *out.
    virtual int32_t QueueFile(const char* path, FileBuffer* out, uint32_t priority) = 0;
    // Queues a read of [offset, offset + length) into buffer, which must stay valid until the
    // request is finished or cancelled; the callback (may be null) runs after the read.
    virtual int32_t QueueRange(const char* path, uint32_t offset, uint32_t length, void* buffer,
                               ReadCallback callback, void* user, uint32_t priority) = 0;
    virtual int32_t QueueRead(const char* path, uint32_t offset, uint32_t length, void* buffer,
                              uint32_t priority) = 0;
    // Reads the range at once on the calling thread: 2 on success, -1 on failure.
    virtual int32_t ReadNow(const char* path, uint32_t offset, uint32_t length, void* buffer) = 0;
    // Drops the queued requests, lets the ones in progress finish and stops the workers.
    virtual ~IAsyncReader();
    // Requests queued or in progress whose result has not been collected.
    virtual int32_t CountPending() = 0;
};

// A reader whose paths are prefix + path, served by workerCount threads named "AsyncReader".
// The application's reader has an empty prefix and two workers.
IAsyncReader* CreateAsyncReader(const char* prefix, int workerCount);
// A reader that reads on the calling thread. QueueFile is not supported (returns -1); QueueRead
// returns a new id when the read succeeded and 0 when it failed; GetFinished answers 2 once for
// such an id and -1 for any other.
IAsyncReader* CreateSyncReader();

// Process-wide counters of the asynchronous readers, for the statistics line.
struct AsyncReadCounters {
    int32_t total = 0;
    int32_t outstanding = 0;
    int32_t peak = 0;
};
AsyncReadCounters GetAsyncReadCounters();

}  // namespace QAR
