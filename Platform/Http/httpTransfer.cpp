// HTTP transfers over libcurl's multi interface, so that a cancel from another thread wakes the
// waiting transfer (curl_multi_wakeup) instead of killing its thread.
#include "Platform/Http/httpTransfer.h"

#include <curl/curl.h>

#include <mutex>

namespace Http {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SinkState {
    const BodySink* sink;
    CURL* easy;
    const std::atomic<bool>* cancel;
    bool enough = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<SinkState*>(user);
    const size_t bytes = size * count;
    // A server that sends faster than the transfer loop looks at the cancel flag keeps curl busy
    // inside one perform call; refusing the piece ends the transfer there.
    if (state->cancel->load()) return 0;
    if (!state->sink || !*state->sink) return bytes;
    // A short count makes curl end the transfer with a write error.
    long status = 0;
    curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
    return (*state->sink)(status, data, bytes, state->enough) ? bytes : 0;
}

// Waits for curl's sockets in slices, so a missed wakeup costs at most one slice.
constexpr int kWaitSliceMs = 200;

}  // namespace

Transfer::Transfer() {
    GlobalInit();
    m_multi = curl_multi_init();
}

Transfer::~Transfer() { curl_multi_cleanup(static_cast<CURLM*>(m_multi)); }

void Transfer::Cancel() {
    m_cancel = true;
    if (m_multi) curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

Outcome Transfer::Perform(const Request& request, const BodySink& sink, long& status) {
    status = 0;
    CURLM* multi = static_cast<CURLM*>(m_multi);
    CURL* easy = curl_easy_init();
    if (!multi || !easy) {
        if (easy) curl_easy_cleanup(easy);
        return Outcome::Failed;
    }
    SinkState sinkState{&sink, easy, &m_cancel};
    curl_slist* headers = curl_slist_append(nullptr, "Pragma: no-cache");
    // curl would otherwise wait for a "100 Continue" before sending a large body.
    headers = curl_slist_append(headers, "Expect:");
    std::string contentType;
    if (request.post) {
        contentType = "Content-Type: " + request.contentType;
        headers = curl_slist_append(headers, contentType.c_str());
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sinkState);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, request.connectSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, request.stallSeconds);

    CURLcode result = CURLE_OK;
    bool finished = false;
    curl_multi_add_handle(multi, easy);
    while (!finished && !m_cancel) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (!finished && !m_cancel) curl_multi_poll(multi, nullptr, 0, kWaitSliceMs, nullptr);
    }
    const bool cancelled = !finished && m_cancel;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    if (cancelled) return Outcome::Cancelled;
    if (result == CURLE_OK) return Outcome::Done;
    if (result == CURLE_WRITE_ERROR && sinkState.enough) return Outcome::Done;
    return Outcome::Failed;
}

}  // namespace Http
