// Form posts and downloads over the platform's HTTP transfers, one worker thread per transfer.
#include "VYK/App/webHttp.h"

#include <algorithm>
#include <mutex>

#include "Platform/Http/httpTransfer.h"
#include "QAR/crDebug.h"

namespace VYK {

// Runs HTTP transfers on worker threads and lets the game poll two flags for the outcome. A form
// becomes a body held by a post request, while a download writes its pieces straight into a block
// under a lock shared with the byte count. Both hand a function to a worker, whose Stop cancels
// the transfer, joins the thread and only then frees what the thread used. The script functions at
// the end keep one download and one report in global slots, which the logic thread starts, polls
// and ends.
const char kHttpBoundary[] = "-=-=-=-834hvn4j438-=-=-=-=-";

namespace {

constexpr const char* kUserAgent = "QAR";
// Each worker waits on the network only: the least stack a thread gets is plenty.
constexpr size_t kWorkerStack = Sys::Thread::kMinStack;

// Spelled out as ranges so that the result does not depend on the locale, as isalnum would.
bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

void AppendPercentEncoded(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    // The unsigned type matters: bytes from 0x80 up would be negative as a signed char and index
    // kHex out of range. UTF-8 text is encoded byte by byte, so C3 A9 gives "%C3%A9".
    for (unsigned char c : text) {
        if (Unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High digit first: '&' is 0x26 and becomes "%26".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// A name or file name inside double quotes of a part header: a quote or line break in it would end
// the quotes or the header line, so those are escaped as a browser escapes them.
std::string Quoted(const std::string& text) {
    // A percent sign is left alone, so a name that already holds "%22" passes through unchanged.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out + "\"";
}

// File contents are searched too, because a boundary inside the data would end that part early.
bool FormHolds(const HttpForm& form, const std::string& text) {
    auto holds = [&](const std::string& s) { return s.find(text) != std::string::npos; };
    for (const HttpFormField& f : form.fields)
        if (holds(f.name) || holds(f.value)) return true;
    for (const HttpFileField& f : form.files)
        if (holds(f.name) || holds(f.fileName) || holds(f.contentType) || holds(f.data)) return true;
    return false;
}

// The usual boundary, or the first of its numbered variants that no part of the form holds.
std::string BoundaryFor(const HttpForm& form) {
    std::string boundary = kHttpBoundary;
    // With the usual boundary taken, the next tries are the same text ending in 0, then 1, and so
    // on. The loop ends because a finite form can hold only finitely many variants.
    for (int n = 0; FormHolds(form, boundary); ++n) boundary = kHttpBoundary + std::to_string(n);
    return boundary;
}

std::string UrlEncodedBody(const HttpForm& form) {
    std::string body;
    for (const HttpFormField& f : form.fields) {
        // An empty body means no pair has been written yet, since even a pair of empty texts adds
        // "=". The fields {a b, 1&2} and {c, 3} give "a%20b=1%262&c=3".
        if (!body.empty()) body += '&';
        AppendPercentEncoded(body, f.name);
        body += '=';
        AppendPercentEncoded(body, f.value);
    }
    return body;
}

// The blank line at the end separates the header from the value that BuildMultipartBody appends.
std::string TextPartHeader(const std::string& boundary, const HttpFormField& f) {
    return "--" + boundary + "\nContent-disposition: form-data; name=" + Quoted(f.name) + "\n\n";
}

// Unlike the two names, contentType is written as it stands, so it must not contain a line break.
std::string FilePartHeader(const std::string& boundary, const HttpFileField& f) {
    return "--" + boundary + "\nContent-disposition: form-data; name=" + Quoted(f.name) +
           "; filename=" + Quoted(f.fileName) + "\nContent-type: " + f.contentType +
           "\nContent-Transfer-Encoding: binary\n\n";
}

}  // namespace

// ---- workers ----------------------------------------------------------------------------------------

HttpWorker::HttpWorker() = default;

HttpWorker::~HttpWorker() { Stop(); }

bool HttpWorker::Start(const char* name, Work work) {
    // The lock has to be recursive, because Stop takes it again on this same thread.
    std::lock_guard<Sys::RecursiveLock> lock(m_lock);
    Stop();
    // Both flags are set before the thread exists. Set afterwards, they could overwrite the result
    // of a worker that had already finished.
    m_running = true;
    m_failed = false;
    m_transfer = std::make_unique<Http::Transfer>();
    // The worker gets a plain pointer, which stays valid because Stop resets m_transfer only after
    // the join.
    Http::Transfer* transfer = m_transfer.get();
    const bool started = m_thread.Start(name, kWorkerStack, [this, transfer, work = std::move(work)] {
        const Result result = work(*transfer);
        if (result == Result::Cancelled) return;  // Stop sets the flags
        // The result is stored before m_running drops, so an owner that sees the worker stopped
        // then reads the final m_failed.
        m_failed = result == Result::Failed;
        m_running = false;
    });
    if (!started) {
        m_running = false;
        m_failed = true;
    }
    return started;
}

void HttpWorker::Stop() {
    std::lock_guard<Sys::RecursiveLock> lock(m_lock);
    // Cancelling comes first, or the join would last as long as the server takes to answer.
    if (m_transfer) m_transfer->Cancel();
    // The join happens with m_lock held, which cannot deadlock as the worker's own code never
    // takes that lock.
    m_thread.Join();
    m_transfer.reset();
    // Cleared after the join, so a worker that finished during the cancel cannot set them again. A
    // stopped transfer therefore reads as neither running nor failed.
    m_running = false;
    m_failed = false;
}

// ---- posts ------------------------------------------------------------------------------------------

HttpPostRequest::HttpPostRequest(std::string url, std::string userAgent, std::string body, std::string boundary)
    : m_url(std::move(url)), m_userAgent(std::move(userAgent)), m_body(std::move(body)),
      m_boundary(std::move(boundary)) {}

HttpPostRequest::~HttpPostRequest() { Stop(); }

void HttpPostRequest::Start() {
    // A worker that cannot start leaves the request failed.
    (void)m_worker.Start("HttpPost", [this](Http::Transfer& transfer) { return Run(transfer); });
}

// Runs on the worker thread without a lock: it reads only the const texts, which outlive m_worker.
HttpWorker::Result HttpPostRequest::Run(Http::Transfer& transfer) const {
    Http::Request request;
    request.url = m_url;
    request.userAgent = m_userAgent;
    request.post = !m_body.empty();
    request.body = m_body;
    request.contentType = m_boundary.empty() ? "application/x-www-form-urlencoded"
                                             : "multipart/form-data, boundary=" + m_boundary;
    long status = 0;
    const Http::Outcome outcome = transfer.Perform(request, nullptr, status);
    if (outcome == Http::Outcome::Cancelled) return HttpWorker::Result::Cancelled;
    const bool ok = outcome == Http::Outcome::Done && (status == 200 || status == 302);
    return ok ? HttpWorker::Result::Succeeded : HttpWorker::Result::Failed;
}

// The caller owns the returned request, which has not been started yet. The size limit applies to
// the multipart form only.
HttpPostRequest* BuildMultipartBody(const HttpForm& form) {
    if (form.files.empty()) return new HttpPostRequest(form.url, kUserAgent, UrlEncodedBody(form), "");
    const std::string boundary = BoundaryFor(form);
    // Each part is its header, its bytes and a line end. Sizes in 64 bits: the parts of a form
    // can add up past 32.
    std::vector<std::string> heads;
    // The first pass builds the headers and adds up the sizes, so an oversized form is refused
    // before its contents are copied; the second pass fills a body reserved at its exact size.
    int64_t size = 0;
    for (const HttpFormField& f : form.fields) {
        heads.push_back(TextPartHeader(boundary, f));
        // The extra 1 is the line end written after the value.
        size += static_cast<int64_t>(heads.back().size() + f.value.size() + 1);
    }
    for (const HttpFileField& f : form.files) {
        heads.push_back(FilePartHeader(boundary, f));
        size += static_cast<int64_t>(heads.back().size() + f.data.size() + 1);
    }
    const std::string tail = "--" + boundary + "--\n";
    size += static_cast<int64_t>(tail.size());
    if (size >= kHttpFormLimit) return nullptr;
    std::string body;
    body.reserve(static_cast<size_t>(size));
    // Indexes heads across both loops, so fields and files must be visited in the same order as in
    // the first pass.
    size_t part = 0;
    for (const HttpFormField& f : form.fields) {
        body += heads[part++];
        body += f.value;
        body += '\n';
    }
    for (const HttpFileField& f : form.files) {
        body += heads[part++];
        body += f.data;
        body += '\n';
    }
    body += tail;
    return new HttpPostRequest(form.url, kUserAgent, std::move(body), boundary);
}

// Null is accepted here and in the functions below because an oversized form yields a null
// request.
void StartHttpRequest(HttpPostRequest* request) {
    if (request) request->Start();
}
void StopHttpRequest(HttpPostRequest* request) {
    if (request) request->Stop();
}
void CloseHttpPost(HttpPostRequest* request) { delete request; }
bool IsHttpRequestRunning(HttpPostRequest* request) { return request && request->IsRunning(); }
// A null request reads as neither running nor failed, so a refused form has to be noticed by
// testing the pointer.
bool HasHttpRequestFailed(HttpPostRequest* request) { return request && request->HasFailed(); }

// A request comes back even when its worker could not start; that shows through
// HasHttpRequestFailed.
HttpPostRequest* BeginBetaBugReport(const char* url, const char* summary, const char* description,
                                    const char* filePath) {
    HttpForm form;
    form.url = url ? url : "";
    form.fields = {{"summary", summary ? summary : ""}, {"description", description ? description : ""}};
    HttpFileField file{"file", filePath ? filePath : "", "binary", ""};
    QAR::RCPtr<QAR::IBlock> block;
    if (QAR::ErrorCat err = QAR::FSOpen(block, file.fileName.c_str(), QAR::OpenSharedRead)) {
        QAR_LOG_ERROR(QAR::Cat::Debug, "%s", err.Text());
    } else {
        const uint32_t size = block->GetSize();
        // This test covers the file alone. A file of 3999999 bytes passes it but is refused by
        // BuildMultipartBody once headers and texts are added.
        if (size >= kHttpFormLimit) return nullptr;  // could never be sent: not even read
        file.data.resize(size);
        if (QAR::ErrorCat readErr = block->Read(0, file.data.data(), size)) {
            QAR_LOG_ERROR(QAR::Cat::Debug, "%s", readErr.Text());
            // Drops the buffer, so that a failed read sends an empty part and not half-filled
            // data.
            file.data.clear();
        }
    }
    // Added even when the file could not be read, which keeps the report a multipart form.
    form.files.push_back(std::move(file));
    HttpPostRequest* request = BuildMultipartBody(form);
    StartHttpRequest(request);
    return request;
}

// The null result reads like a refused form: not running and not failed.
HttpPostRequest* BeginBugReport(const char*, const char*, const char*, const char*, const char*, const char*,
                                const char*) {
    return nullptr;
}

HttpPostRequest* BeginBugReportEx(const char*, const char*, const char*, const char*, const char*, const char*,
                                  const char*, const char*) {
    return nullptr;
}

// ---- downloads --------------------------------------------------------------------------------------

namespace {

// The worker thread and the polling thread meet in m_received and the target's contents, both
// guarded by m_blockLock. The worker function captures this, so the object must not go before its
// worker has ended.
class CDownloader : public IDownloader, public QAR::CRefCounted {
public:
    CDownloader(const char* url, uint32_t expectedSize, const char* userAgent, QAR::IBlock* target)
        : m_url(url ? url : ""), m_userAgent(userAgent ? userAgent : ""), m_expected(expectedSize),
          m_target(target) {}
    ~CDownloader() override { Stop(); }
    CDownloader(const CDownloader&) = delete;
    CDownloader& operator=(const CDownloader&) = delete;

    bool Start() override {
        // The old worker must be gone before the count is reset, or it could still add to it. It
        // is stopped without holding m_blockLock, since the worker may need that lock to finish
        // and the join would then never return.
        m_worker.Stop();
        {
            std::lock_guard<Sys::RecursiveLock> lock(m_blockLock);
            m_received = 0;
        }
        return m_worker.Start("Download", [this](Http::Transfer& transfer) { return Run(transfer); });
    }
    void Stop() override { m_worker.Stop(); }

    uint32_t GetBytesReceived() override {
        std::lock_guard<Sys::RecursiveLock> lock(m_blockLock);
        return m_received;
    }
    bool IsRunning() override { return m_worker.IsRunning(); }
    bool HasFailed() override { return m_worker.HasFailed(); }
    // No reference is added for the caller. The worker resizes and writes the block while it runs,
    // so read the contents once IsRunning is false.
    QAR::IBlock* GetTarget() override { return m_target.Get(); }
    void Wait() override { m_worker.Wait(); }

private:
    // Takes what the expected size still allows; the block grows with each piece.
    bool Receive(long status, const char* data, size_t size, bool& enough) {
        // The body of an error page is refused here and never reaches the target.
        if (status != 200) return false;
        std::lock_guard<Sys::RecursiveLock> lock(m_blockLock);
        // Cannot wrap below zero, as m_received never passes m_expected. With 1000 expected and
        // 900 received, a piece of 300 bytes leaves room for 100: those are written, the count
        // becomes 1000 and enough is set.
        const uint32_t room = m_expected - m_received;
        // The minimum is taken in size_t before narrowing, so a huge piece is not cut to its low
        // 32 bits first.
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(size, room));
        if (take > 0) {
            // A non-null error from either call ends the transfer. Without a target, the first
            // byte to be stored fails it.
            if (!m_target || m_target->SetSize(m_received + take) || m_target->Write(m_received, data, take))
                return false;
            m_received += take;
        }
        // False is returned both on an error and at the full size; enough tells the two apart.
        enough = m_received == m_expected;
        return !enough;
    }

    HttpWorker::Result Run(Http::Transfer& transfer) {
        {
            // The target holds this download's bytes only: an empty one when it fails.
            std::lock_guard<Sys::RecursiveLock> lock(m_blockLock);
            // The lock is released before Perform, so polling the byte count does not wait for the
            // network.
            if (m_target && m_target->SetSize(0)) return HttpWorker::Result::Failed;
        }
        Http::Request request;
        request.url = m_url;
        request.userAgent = m_userAgent;
        request.followRedirects = true;
        long status = 0;
        const Http::Outcome outcome = transfer.Perform(
            request,
            [this](long code, const char* data, size_t size, bool& enough) {
                return Receive(code, data, size, enough);
            },
            status);
        if (outcome == Http::Outcome::Cancelled) return HttpWorker::Result::Cancelled;
        // The status is tested again because an answer without a body never passes through
        // Receive.
        bool ok = outcome == Http::Outcome::Done && status == 200;
        std::lock_guard<Sys::RecursiveLock> lock(m_blockLock);
        // A failed flush turns a completed transfer into a failed one, so it has to come before
        // the clean-up below.
        if (ok && m_target && m_target->Flush()) ok = false;
        if (!ok) {
            // The count goes back to zero together with the contents, so a failed download reports
            // 0 bytes.
            m_received = 0;
            if (m_target) (void)m_target->SetSize(0);  // the download has failed either way
        }
        return ok ? HttpWorker::Result::Succeeded : HttpWorker::Result::Failed;
    }

    const std::string m_url;
    const std::string m_userAgent;
    // An upper bound as well as the expected size: bytes beyond it are dropped.
    const uint32_t m_expected;
    QAR::RCPtr<QAR::IBlock> m_target;
    Sys::RecursiveLock m_blockLock;  // the byte count and the writes into the target
    uint32_t m_received = 0;
    HttpWorker m_worker;  // last: it stops before what its work uses goes
};

}  // namespace

IDownloader* CreateDownloader(const char* url, uint32_t expectedSize, const char* userAgent, QAR::IBlock* target) {
    auto* downloader = new CDownloader(url, expectedSize, userAgent, target);
    // This is the caller's reference, to be given back with Release.
    downloader->AddRef();
    return downloader;
}

// ---- the scripts' transfers ---------------------------------------------------------------------

namespace {

// Started and ended by script calls on the logic thread only.
QAR::RCPtr<IDownloader> g_scriptDownload;
std::unique_ptr<HttpPostRequest> g_scriptReport;

}  // namespace

bool StartScriptDownload(const char* url, uint32_t maxSize, const char* userAgent, QAR::IBlock* target) {
    // The earlier worker has to end first, as the new download may be given the same block to
    // write.
    EndScriptDownload();
    IDownloader* downloader = CreateDownloader(url, maxSize, userAgent, target);
    g_scriptDownload = downloader;
    downloader->Release();  // the slot holds the only reference
    // The slot stays filled when no worker starts, so the state can still report the failure.
    return downloader->Start();
}

void GetScriptDownloadState(bool& running, bool& failed, uint32_t& bytes) {
    IDownloader* downloader = g_scriptDownload.Get();
    // Running is read before failed: once it is false, the other two values are final. A worker
    // ending between the reads can show both flags true, so a caller should look at running first.
    running = downloader && downloader->IsRunning();
    failed = downloader && downloader->HasFailed();
    bytes = downloader ? downloader->GetBytesReceived() : 0;
}

void EndScriptDownload() {
    // Stopped explicitly, because clearing the slot destroys the downloader only if no other
    // reference is left.
    if (g_scriptDownload) g_scriptDownload->Stop();
    g_scriptDownload = nullptr;
}

bool StartScriptBugReport(const char* url, const char* summary, const char* description, const char* filePath) {
    EndScriptBugReport();
    g_scriptReport.reset(BeginBetaBugReport(url, summary, description, filePath));
    // True means that the form was accepted, not that it was sent; a worker that could not start
    // shows up as failed in the state.
    return g_scriptReport != nullptr;
}

void GetScriptBugReportState(bool& running, bool& failed) {
    running = IsHttpRequestRunning(g_scriptReport.get());
    failed = HasHttpRequestFailed(g_scriptReport.get());
}

// Deleting the request stops its worker, so this can block briefly until the cancelled thread has
// ended.
void EndScriptBugReport() { g_scriptReport.reset(); }

// The slot is kept, so the result can still be read after the wait.
void WaitScriptDownload() {
    if (g_scriptDownload) g_scriptDownload->Wait();
}

void WaitScriptBugReport() {
    if (g_scriptReport) g_scriptReport->Wait();
}

}  // namespace VYK
