// HTTP transfers for scripts: form posts (bug reports with an attached file) and downloads into a
// block, each on a worker thread of its own so that the game never waits for the network. The
// addresses are the scripts'; only http and https are followed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crRefCounted.h"
#include "QAR/fsFileSystem.h"

namespace Http {
class Transfer;
}

namespace VYK {

struct HttpFormField {
    std::string name;
    std::string value;
};

struct HttpFileField {
    std::string name;
    std::string fileName;
    std::string contentType;
    std::string data;
};

struct HttpForm {
    std::string url;
    std::vector<HttpFormField> fields;
    std::vector<HttpFileField> files;
};

// A multipart form of this many bytes or more is not sent.
constexpr int64_t kHttpFormLimit = 4000000;
// The multipart boundary, unless a part of the form holds it.
extern const char kHttpBoundary[];

// A transfer on a worker thread of its own, with the flags its owner polls. Stop cancels through
// the transfer (never by killing the thread) and waits for the worker, promptly also when the
// server never answers.
class HttpWorker {
public:
    enum class Result { Succeeded, Failed, Cancelled };
    using Work = std::function<Result(Http::Transfer& transfer)>;

    HttpWorker();
    ~HttpWorker();
    HttpWorker(const HttpWorker&) = delete;
    HttpWorker& operator=(const HttpWorker&) = delete;

    // Stops a running transfer, then runs work on a new thread; false (failed) when none starts.
    bool Start(const char* name, Work work);
    void Stop();
    // Waits for the worker to end by itself.
    void Wait() { m_thread.Join(); }
    bool IsRunning() const { return m_running; }
    bool HasFailed() const { return m_failed; }

private:
    Sys::RecursiveLock m_lock;  // serialises Start and Stop
    std::unique_ptr<Http::Transfer> m_transfer;
    Sys::Thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_failed{false};
};

// One post of a form. Accepted answers are 200 and 302; a redirect is not followed.
class HttpPostRequest {
public:
    // An empty boundary sends the body url-encoded; an empty body sends a GET.
    HttpPostRequest(std::string url, std::string userAgent, std::string body, std::string boundary);
    ~HttpPostRequest();
    HttpPostRequest(const HttpPostRequest&) = delete;
    HttpPostRequest& operator=(const HttpPostRequest&) = delete;

    // Stops a running post, then sends it again from the start.
    void Start();
    void Stop() { m_worker.Stop(); }
    void Wait() { m_worker.Wait(); }
    bool IsRunning() const { return m_worker.IsRunning(); }
    bool HasFailed() const { return m_worker.HasFailed(); }
    const std::string& GetBody() const { return m_body; }
    const std::string& GetBoundary() const { return m_boundary; }

private:
    HttpWorker::Result Run(Http::Transfer& transfer) const;

    const std::string m_url;
    const std::string m_userAgent;
    const std::string m_body;
    const std::string m_boundary;
    HttpWorker m_worker;  // last: it stops before the texts its work reads go
};

// Without file fields: name=value pairs joined by "&", names and values percent-encoded. With file
// fields: a multipart body. Null when a multipart body would reach kHttpFormLimit.
HttpPostRequest* BuildMultipartBody(const HttpForm& form);
void StartHttpRequest(HttpPostRequest* request);
void StopHttpRequest(HttpPostRequest* request);
// Stops and deletes.
void CloseHttpPost(HttpPostRequest* request);
bool IsHttpRequestRunning(HttpPostRequest* request);
bool HasHttpRequestFailed(HttpPostRequest* request);

// Posts "summary", "description" and the file (read through the root file system; an empty part
// when it cannot be opened) as "file" of type "binary". Null when the form is too large.
HttpPostRequest* BeginBetaBugReport(const char* url, const char* summary, const char* description,
                                    const char* filePath);
// Kept for callers of the older report forms: no request is made.
HttpPostRequest* BeginBugReport(const char*, const char*, const char*, const char*, const char*, const char*,
                                const char*);
HttpPostRequest* BeginBugReportEx(const char*, const char*, const char*, const char*, const char*, const char*,
                                  const char*, const char*);

// A download into a block. Succeeds with status 200 when the body ended as the server framed it
// or the expected size was reached (a complete shorter body is a success); fails on a body cut
// short or a failed write, resize or flush of the target. Redirects are followed. The target is
// emptied when the transfer starts and again when it fails, so it never holds a partial body
// as if it were the file.
class IDownloader : public virtual QAR::IRefCounted {
public:
    // Stops a previous transfer and starts anew; false when no worker could start.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual uint32_t GetBytesReceived() = 0;
    virtual bool IsRunning() = 0;
    virtual bool HasFailed() = 0;
    virtual QAR::IBlock* GetTarget() = 0;
    // Waits for the worker to end by itself.
    virtual void Wait() = 0;
};

// The downloader with one reference, for the caller.
IDownloader* CreateDownloader(const char* url, uint32_t expectedSize, const char* userAgent, QAR::IBlock* target);

// The one download and the one bug report that scripts run at a time, each held here from its
// start to its end. Starting one ends an earlier one first. StartScriptDownload is false when no
// worker could start (the download then reads failed); StartScriptBugReport is false, with nothing
// sent, when the form would reach kHttpFormLimit. The ends stop the worker and let the transfer go;
// without a transfer the states read not running and not failed, with 0 bytes.
bool StartScriptDownload(const char* url, uint32_t maxSize, const char* userAgent, QAR::IBlock* target);
void GetScriptDownloadState(bool& running, bool& failed, uint32_t& bytes);
void EndScriptDownload();
bool StartScriptBugReport(const char* url, const char* summary, const char* description, const char* filePath);
void GetScriptBugReportState(bool& running, bool& failed);
void EndScriptBugReport();
// Wait for the scripts' transfer to end by itself (nothing to wait for without one).
void WaitScriptDownload();
void WaitScriptBugReport();

}  // namespace VYK
