// One HTTP GET or POST over libcurl, run on the calling thread and cancellable from any other.
// Only http and https are spoken, redirects included: an address from a script never opens a
// local file or another protocol.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace Http {

struct Request {
    std::string url;
    std::string userAgent;
    // A POST with this body and content type when post is set, else a GET.
    bool post = false;
    std::string body;
    std::string contentType;
    bool followRedirects = false;
    // A server that does not take the connection within connectSeconds, or sends less than a
    // byte a second for stallSeconds, fails the transfer: a silent server never holds it for ever.
    long connectSeconds = 30;
    long stallSeconds = 60;
};

enum class Outcome {
    Done,       // the response ended as the server framed it (or the receiver had enough)
    Failed,     // bad address, refused protocol, connection or protocol error, body cut short
    Cancelled,  // Cancel was called
};

// Receives the body of the final response in pieces with that response's status; false stops the
// transfer: with enough set it counts as done, otherwise as failed.
using BodySink = std::function<bool(long status, const char* data, size_t size, bool& enough)>;

class Transfer {
public:
    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Runs the request; status gets the final response's status code (0 when none came). The body
    // of the final response goes to sink (may be empty: then the body is read and dropped).
    Outcome Perform(const Request& request, const BodySink& sink, long& status);
    // Ends a running Perform promptly (also one waiting on a server that never answers); a Perform
    // after a Cancel returns at once. Safe from any thread.
    void Cancel();

private:
    void* m_multi;  // CURLM*
    std::atomic<bool> m_cancel{false};
};

}  // namespace Http
