#include "QAR/ioQarAsyncReader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crSync.h"
#include "QAR/fsFileSystem.h"

namespace QAR {

IAsyncReader::~IAsyncReader() = default;

namespace {

// Process-wide, over every asynchronous reader.
std::atomic<int32_t> g_totalReads{0};
std::atomic<int32_t> g_outstandingReads{0};
std::atomic<int32_t> g_peakReads{0};

void CountQueued() {
    g_totalReads.fetch_add(1, std::memory_order_relaxed);
    const int32_t now = g_outstandingReads.fetch_add(1, std::memory_order_relaxed) + 1;
    int32_t peak = g_peakReads.load(std::memory_order_relaxed);
    while (now > peak && !g_peakReads.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void CountEnded(int32_t n) { g_outstandingReads.fetch_sub(n, std::memory_order_relaxed); }

// Ids run 1, 2, ... through the whole unsigned range and wrap to 0, skipping 0xFFFFFFFF, so -1
// (the failure status) is never an id.
int32_t TakeId(uint32_t& next) {
    const uint32_t id = next;
    next = id >= 0xFFFFFFFEu ? 0 : id + 1;
    return static_cast<int32_t>(id);
}

// Opens a file of the root file system for shared reading and reads a range of it; the block is
// released before returning, so a finished read no longer holds the file open.
int32_t ReadRange(const char* path, uint32_t offset, uint32_t length, void* buffer) {
    RCPtr<IBlock> block;
    if (FSOpen(block, path, OpenSharedRead)) return kReadFailed;
    return block->Read(offset, buffer, length) ? kReadFailed : kReadDone;
}

// Reads a whole file into memory from std::malloc; the FileBuffer is filled only on success.
int32_t ReadWholeFile(const char* path, FileBuffer& out) {
    RCPtr<IBlock> block;
    if (FSOpen(block, path, OpenSharedRead)) return kReadFailed;
    const uint32_t size = block->GetSize();
    void* data = std::malloc(size ? size : 1);
    if (!data) return kReadFailed;
    if (block->Read(0, data, size)) {
        std::free(data);
        return kReadFailed;
    }
    out.data = data;
    out.size = size;
    return kReadDone;
}

class CQarAsyncReader final : public IAsyncReader {
public:
    CQarAsyncReader(const char* prefix, int workerCount);
    ~CQarAsyncReader() override;

    int32_t GetFinished(int32_t id) override;
    void Cancel(int32_t id) override;
    int32_t QueueFile(const char* path, FileBuffer* out, uint32_t priority) override;
    int32_t QueueRange(const char* path, uint32_t offset, uint32_t length, void* buffer, ReadCallback callback,
                       void* user, uint32_t priority) override;
    int32_t QueueRead(const char* path, uint32_t offset, uint32_t length, void* buffer,
                      uint32_t priority) override {
        return QueueRange(path, offset, length, buffer, nullptr, nullptr, priority);
    }
    int32_t ReadNow(const char* path, uint32_t offset, uint32_t length, void* buffer) override {
        return ReadRange((m_prefix + (path ? path : "")).c_str(), offset, length, buffer);
    }
    int32_t CountPending() override;

private:
    struct Request {
        std::string path;      // prefix + path
        bool readsFile = false;  // false: the request only runs its callback
        uint32_t offset = 0;
        uint32_t length = 0;
        void* buffer = nullptr;    // null for a whole-file read
        FileBuffer* file = nullptr;  // whole-file reads only
        ReadCallback callback = nullptr;
        void* user = nullptr;
        int32_t id = 0;
    };

    int32_t Queue(Request&& request, const char* path, uint32_t priority);
    bool TakeNext(Request& out);
    void Serve(Request& request);
    void WorkerLoop();
    // Moves the results posted by the workers into the status map. Under the status lock.
    void AbsorbPosted();

    const std::string m_prefix;

    // Guards m_nextId, m_queues and m_stop's transitions.
    CriticalSection m_queueLock;
    uint32_t m_nextId = 1;
    // One first-in-first-out queue per priority; the lowest number is served first. Empty queues are
    // removed, so begin() is always the next request.
    std::map<uint32_t, std::deque<Request>> m_queues;

    // Guards m_status and m_posted; m_finished is signalled whenever a worker ends a request.
    CriticalSection m_statusLock;
    std::unordered_map<int32_t, int32_t> m_status;
    std::vector<std::pair<int32_t, int32_t>> m_posted;
    std::condition_variable_any m_finished;

    Event m_wake;  // manual reset: set while requests may be waiting
    std::atomic<bool> m_stop{false};
    std::vector<std::unique_ptr<Sys::Thread>> m_workers;
};

CQarAsyncReader::CQarAsyncReader(const char* prefix, int workerCount) : m_prefix(prefix ? prefix : "") {
    for (int i = 0; i < workerCount; ++i) {
        auto worker = std::make_unique<Sys::Thread>();
        if (!worker->Start("AsyncReader", Sys::Thread::kReaderStack, [this] { WorkerLoop(); })) {
            QAR_LOG_ERROR(Cat::Debug, "AsyncReader: cannot start worker thread %d", i);
            continue;
        }
        m_workers.push_back(std::move(worker));
    }
}

CQarAsyncReader::~CQarAsyncReader() {
    QAR_LOG(Cat::Debug, "[AsyncReader destructor]");
    int32_t dropped = 0;
    {
        ScopedLock lock(m_queueLock);
        for (auto& [priority, queue] : m_queues) dropped += static_cast<int32_t>(queue.size());
        m_queues.clear();
        m_stop = true;
    }
    CountEnded(dropped);
    QAR_LOG(Cat::Debug, "[AsyncReader destructor] - waiting for the reader thread to finish");
    m_wake.Set();
    for (auto& worker : m_workers) worker->Join();
    const AsyncReadCounters c = GetAsyncReadCounters();
    QAR_LOG(Cat::Debug, "Total/current/peak reads: %d / %d / %d", c.total, c.outstanding, c.peak);
}

int32_t CQarAsyncReader::Queue(Request&& request, const char* path, uint32_t priority) {
    request.readsFile = path && *path;
    request.path = m_prefix + (path ? path : "");
    {
        ScopedLock lock(m_queueLock);
        request.id = TakeId(m_nextId);
    }
    const int32_t id = request.id;
    // The status is pending before a worker can see the request, so a quick worker's result can
    // never be overwritten by it.
    {
        ScopedLock lock(m_statusLock);
        m_status[id] = kReadPending;
    }
    {
        ScopedLock lock(m_queueLock);
        m_queues[priority].push_back(std::move(request));
        CountQueued();
    }
    m_wake.Set();
    return id;
}

int32_t CQarAsyncReader::QueueFile(const char* path, FileBuffer* out, uint32_t priority) {
    Request request;
    request.file = out;
    return Queue(std::move(request), path, priority);
}

int32_t CQarAsyncReader::QueueRange(const char* path, uint32_t offset, uint32_t length, void* buffer,
                                    ReadCallback callback, void* user, uint32_t priority) {
    Request request;
    request.offset = offset;
    request.length = length;
    request.buffer = buffer;
    request.callback = callback;
    request.user = user;
    return Queue(std::move(request), path, priority);
}

void CQarAsyncReader::AbsorbPosted() {
    for (const auto& [id, result] : m_posted) m_status[id] = result;
    m_posted.clear();
}

int32_t CQarAsyncReader::GetFinished(int32_t id) {
    ScopedLock lock(m_statusLock);
    AbsorbPosted();
    auto it = m_status.find(id);
    if (it == m_status.end()) return kReadUnknown;
    const int32_t status = it->second;
    if (status != kReadPending) m_status.erase(it);
    return status;
}

void CQarAsyncReader::Cancel(int32_t id) {
    {
        ScopedLock lock(m_statusLock);
        AbsorbPosted();
        auto it = m_status.find(id);
        if (it == m_status.end()) return;
        if (it->second != kReadPending) {
            m_status.erase(it);
            return;
        }
    }
    bool removed = false;
    {
        ScopedLock lock(m_queueLock);
        for (auto q = m_queues.begin(); q != m_queues.end(); ++q) {
            std::deque<Request>& queue = q->second;
            auto r = std::find_if(queue.begin(), queue.end(), [id](const Request& x) { return x.id == id; });
            if (r == queue.end()) continue;
            queue.erase(r);
            if (queue.empty()) m_queues.erase(q);
            removed = true;
            break;
        }
    }
    std::unique_lock<CriticalSection> lock(m_statusLock);
    if (removed) {
        CountEnded(1);
    } else {
        // A worker has the request: wait until it has ended it (posted a result, or its callback
        // took it over and the status went away).
        for (;;) {
            AbsorbPosted();
            auto it = m_status.find(id);
            if (it == m_status.end() || it->second != kReadPending) break;
            m_finished.wait(lock);
        }
    }
    m_status.erase(id);
}

int32_t CQarAsyncReader::CountPending() {
    ScopedLock lock(m_statusLock);
    AbsorbPosted();
    int32_t pending = 0;
    for (const auto& [id, status] : m_status)
        if (status == kReadPending) ++pending;
    return pending;
}

bool CQarAsyncReader::TakeNext(Request& out) {
    ScopedLock lock(m_queueLock);
    auto q = m_queues.begin();
    if (q == m_queues.end()) {
        // Reset under the queue lock: a request queued after this point sets the event again. Once
        // stopping, the event stays set so every worker leaves.
        if (!m_stop) m_wake.Reset();
        return false;
    }
    out = std::move(q->second.front());
    q->second.pop_front();
    if (q->second.empty()) m_queues.erase(q);
    return true;
}

void CQarAsyncReader::Serve(Request& request) {
    int32_t result = kReadDone;
    if (request.readsFile) {
        if (request.buffer) {
            result = ReadRange(request.path.c_str(), request.offset, request.length, request.buffer);
        } else {
            FileBuffer file;
            result = ReadWholeFile(request.path.c_str(), file);
            if (result == kReadDone) {
                if (request.file) *request.file = file;
                else std::free(file.data);  // nobody to hand it to
            }
        }
    }
    int32_t answer = 0;
    if (result == kReadDone && request.callback)
        answer = request.callback(request.path.c_str(), request.offset, request.length, request.buffer, request.user);
    {
        ScopedLock lock(m_statusLock);
        if (answer == kCallbackTookOver) m_status.erase(request.id);
        else m_posted.emplace_back(request.id, result);
        CountEnded(1);
    }
    m_finished.notify_all();
}

void CQarAsyncReader::WorkerLoop() {
    for (;;) {
        m_wake.Wait(Sys::Event::kInfinite);
        if (m_stop) break;
        Request request;
        while (TakeNext(request)) Serve(request);
    }
}

class CQarSyncReader final : public IAsyncReader {
public:
    int32_t GetFinished(int32_t id) override { return m_finished.erase(id) ? kReadDone : kReadFailed; }
    void Cancel(int32_t) override {}
    int32_t QueueFile(const char*, FileBuffer*, uint32_t) override { return -1; }
    int32_t QueueRange(const char* path, uint32_t offset, uint32_t length, void* buffer, ReadCallback, void*,
                       uint32_t priority) override {
        return QueueRead(path, offset, length, buffer, priority);
    }
    int32_t QueueRead(const char* path, uint32_t offset, uint32_t length, void* buffer, uint32_t) override {
        if (ReadNow(path, offset, length, buffer) != kReadDone) return 0;
        const int32_t id = TakeId(m_nextId);
        m_finished.insert(id);
        return id;
    }
    int32_t ReadNow(const char* path, uint32_t offset, uint32_t length, void* buffer) override {
        if (!FSExists(path)) return kReadFailed;
        return ReadRange(path, offset, length, buffer);
    }
    int32_t CountPending() override { return 0; }

private:
    std::unordered_set<int32_t> m_finished;
    uint32_t m_nextId = 1;
};

}  // namespace

IAsyncReader* CreateAsyncReader(const char* prefix, int workerCount) {
    return new CQarAsyncReader(prefix, workerCount);
}

IAsyncReader* CreateSyncReader() { return new CQarSyncReader(); }

AsyncReadCounters GetAsyncReadCounters() {
    AsyncReadCounters c;
    c.total = g_totalReads.load(std::memory_order_relaxed);
    c.outstanding = g_outstandingReads.load(std::memory_order_relaxed);
    c.peak = g_peakReads.load(std::memory_order_relaxed);
    return c;
}

}  // namespace QAR
