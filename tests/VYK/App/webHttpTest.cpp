// Form posts and downloads against a loopback server run by the test: the exact bytes of a post,
// the answers a post and a download accept, sizes, a body cut short, a stalled server, and
// addresses of other protocols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Http/httpTransfer.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/memBlock.h"
#include "VYK/App/webHttp.h"
#include "support/LoopbackHttpServer.h"
#include "support/NativeRoot.h"

namespace {

using TestSupport::LoopbackHttpServer;

std::string Ok(const std::string& body) { return LoopbackHttpServer::Ok(body); }

// Posts a form, waits for its end and reports whether it failed.
bool PostFails(const std::string& url, std::vector<VYK::HttpFormField> fields,
               std::vector<VYK::HttpFileField> files = {}) {
    // The braces fill the form in the order url, fields, files. With no files the body goes out
    // URL-encoded, and a file turns it into a multipart one, so this one helper serves both kinds
    // of post.
    VYK::HttpPostRequest* request = VYK::BuildMultipartBody({url, std::move(fields), std::move(files)});
    EXPECT_NE(request, nullptr);
    // EXPECT_NE records a failure but does not leave the function, so a form that could not be
    // built has to return here before the pointer is used.
    if (!request) return true;
    VYK::StartHttpRequest(request);
    request->Wait();
    EXPECT_FALSE(VYK::IsHttpRequestRunning(request));
    // The outcome is read after Wait and before CloseHttpPost, because the request must not be
    // touched once it is closed.
    const bool failed = VYK::HasHttpRequestFailed(request);
    VYK::CloseHttpPost(request);
    return failed;
}

// Skips the blank line that ends the headers, four bytes of CR LF CR LF. The request must contain
// it: a failed find would wrap npos + 4 round to 3 and return part of the request line.
std::string Body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// Without a file the fields travel URL-encoded, and the query already in the address stays on the
// request line instead of joining the body.
TEST(HttpPost, UrlEncodedRequestBytes) {
    LoopbackHttpServer server;
    server.Answer("/report?x=1", Ok(""));
    EXPECT_FALSE(PostFails(server.Url("/report?x=1"), {{"name", "a b&c=d"}, {"bin\x01", "\xff\r\n"}}));
    // Names and values are escaped alike: a space becomes %20 and not a plus sign, the separators
    // & and = become %26 and %3D, and control or high bytes become two upper-case hex digits.
    const std::string body = "name=a%20b%26c%3Dd&bin%01=%FF%0D%0A";
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "POST /report?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        server.Url("").substr(17) +
                                        "\r\nUser-Agent: QAR\r\nAccept: */*\r\nPragma: no-cache\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(HttpPost, MultipartRequestBytes) {
    LoopbackHttpServer server;
    server.Answer("/bug", Ok(""));
    // The explicit length of 4 keeps the zero byte and the c after it; built from the bare
    // literal, the string would end at "ab" and the test would not show that file data is binary.
    EXPECT_FALSE(PostFails(server.Url("/bug"), {{"summary", "It broke"}, {"description", "twice"}},
                           {{"file", "logs/game.log", "binary", std::string("ab\0c", 4)}}));
    const std::string b = VYK::kHttpBoundary;
    // Inside the body lines end in a bare \n, while the request headers use CR LF. Fields come
    // before files, and the last boundary carries two more dashes.
    const std::string body = "--" + b + "\nContent-disposition: form-data; name=\"summary\"\n\nIt broke\n" +
                             "--" + b + "\nContent-disposition: form-data; name=\"description\"\n\ntwice\n" +
                             "--" + b + "\nContent-disposition: form-data; name=\"file\"; filename=\"logs/game.log\"\n" +
                             "Content-type: binary\nContent-Transfer-Encoding: binary\n\n" + std::string("ab\0c", 4) +
                             "\n--" + b + "--\n";
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "POST /bug HTTP/1.1\r\nHost: 127.0.0.1:" + server.Url("").substr(17) +
                                        "\r\nUser-Agent: QAR\r\nAccept: */*\r\nPragma: no-cache\r\n"
                                        "Content-Type: multipart/form-data, boundary=" + b +
                                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(HttpPost, FieldsCannotChangeTheRequest) {
    const std::string b = VYK::kHttpBoundary;
    // The request is built but never started, so no server is needed and the unique_ptr alone
    // disposes of it.
    std::unique_ptr<VYK::HttpPostRequest> request(VYK::BuildMultipartBody(
        {"http://127.0.0.1/", {{"na\"me\r\n", "--" + b + "--"}}, {{"f", "a\"b\nc", "binary", "x"}}}));
    ASSERT_NE(request, nullptr);
    // The field's value contains the default boundary, so the builder has to pick another one;
    // otherwise the value would end the form early.
    EXPECT_NE(request->GetBoundary(), b);
    // The search starts at 1 to step over the boundary that opens the body at 0. The next hit must
    // be the one heading the file part, which proves that the first field's value does not contain
    // the chosen boundary.
    EXPECT_EQ(request->GetBody().find("--" + request->GetBoundary(), 1),
              request->GetBody().find("--" + request->GetBoundary() + "\nContent-disposition: form-data; name=\"f\""));
    // A quote or line break in a name would end the quoted text or the header line, so they are
    // escaped as %22, %0D and %0A.
    EXPECT_NE(request->GetBody().find("name=\"na%22me%0D%0A\"\n"), std::string::npos);
    EXPECT_NE(request->GetBody().find("filename=\"a%22b%0Ac\"\n"), std::string::npos);
}

TEST(HttpPost, AnswersAcceptedWithoutFollowingRedirects) {
    LoopbackHttpServer server;
    server.Answer("/moved", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
    server.Answer("/elsewhere", Ok(""));
    server.Answer("/error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n");
    // A 302 counts as a delivered post even though its target is not fetched; the 404-like and 500
    // answers below count as failures.
    EXPECT_FALSE(PostFails(server.Url("/moved"), {{"a", "1"}}));
    EXPECT_TRUE(PostFails(server.Url("/missing"), {{"a", "1"}}));
    EXPECT_TRUE(PostFails(server.Url("/error"), {{"a", "1"}}));
    EXPECT_TRUE(PostFails("file:///etc/hostname", {{"a", "1"}}));
    EXPECT_TRUE(PostFails("ftp://127.0.0.1/", {{"a", "1"}}));
    // The target path would show up in the request line if the redirect had been followed.
    for (const std::string& r : server.Requests()) EXPECT_EQ(r.find("/elsewhere"), std::string::npos);
}

TEST(HttpPost, FormLimitCountsEveryPart) {
    const std::string b = VYK::kHttpBoundary;
    // The bytes of the body that are not payload: both part headers with empty contents, and the
    // closing boundary. A body is then text + data + frame bytes long.
    const int64_t frame = static_cast<int64_t>(
        ("--" + b + "\nContent-disposition: form-data; name=\"t\"\n\n\n").size() +
        ("--" + b + "\nContent-disposition: form-data; name=\"f\"; filename=\"n\"\nContent-type: binary\n"
                    "Content-Transfer-Encoding: binary\n\n\n").size() +
        ("--" + b + "--\n").size());
    // The limit itself is already too long. With data = limit - frame - 1 the body has limit - 1
    // bytes and is built; one byte more makes it exactly the limit and gives null. The pairs
    // repeat this for the text, so neither kind of part escapes the count.
    struct Case {
        int64_t text, data;
        bool built;
    } cases[] = {
        {0, VYK::kHttpFormLimit - frame - 1, true},
        {0, VYK::kHttpFormLimit - frame, false},
        {VYK::kHttpFormLimit - frame - 1, 0, true},
        {VYK::kHttpFormLimit - frame, 0, false},
        {VYK::kHttpFormLimit, VYK::kHttpFormLimit, false},
    };
    for (const Case& c : cases) {
        VYK::HttpForm form;
        form.url = "http://127.0.0.1/";
        form.fields.push_back({"t", std::string(c.text, 't')});
        form.files.push_back({"f", "n", "binary", std::string(c.data, 'd')});
        std::unique_ptr<VYK::HttpPostRequest> request(VYK::BuildMultipartBody(form));
        EXPECT_EQ(request != nullptr, c.built) << c.text << " " << c.data;
        if (request) {
            EXPECT_EQ(static_cast<int64_t>(request->GetBody().size()), VYK::kHttpFormLimit - 1);
        }
    }
}

TEST(HttpPost, StopEndsAStalledPostAtOnce) {
    LoopbackHttpServer server;
    Sys::Event& reached = server.Stall("/slow");
    VYK::HttpPostRequest* request = VYK::BuildMultipartBody({server.Url("/slow"), {{"a", "1"}}, {}});
    VYK::StartHttpRequest(request);
    // Waiting until the server has the request makes sure that Stop meets a transfer in flight and
    // not one that has yet to connect.
    ASSERT_TRUE(reached.Wait(Sys::Event::kInfinite));
    EXPECT_TRUE(VYK::IsHttpRequestRunning(request));
    VYK::StopHttpRequest(request);
    EXPECT_FALSE(VYK::IsHttpRequestRunning(request));
    // A stopped post is not a failed one, so callers cannot tell a stop from a success by this
    // flag alone.
    EXPECT_FALSE(VYK::HasHttpRequestFailed(request));
    VYK::CloseHttpPost(request);
}

TEST(HttpPost, BugReportSendsTheFileOrAnEmptyPart) {
    TestSupport::ScopedNativeRoot root;
    root.dir.Write("crash.txt", "report body");
    LoopbackHttpServer server;
    server.Answer("/beta", Ok(""));
    for (const char* file : {"crash.txt", "missing.txt"}) {
        VYK::HttpPostRequest* request = VYK::BeginBetaBugReport(server.Url("/beta").c_str(), "s", "d", file);
        ASSERT_NE(request, nullptr);
        // The call has already started the post, so there is only the wait and the close left to
        // do.
        request->Wait();
        EXPECT_FALSE(VYK::HasHttpRequestFailed(request));
        VYK::CloseHttpPost(request);
    }
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(Body(requests[0]).find("filename=\"crash.txt\"\nContent-type: binary\nContent-Transfer-Encoding: "
                                     "binary\n\nreport body\n"),
              std::string::npos);
    // A file that cannot be read still gets its part, with its name and no data, and the post
    // itself succeeds.
    EXPECT_NE(Body(requests[1]).find("filename=\"missing.txt\"\nContent-type: binary\nContent-Transfer-Encoding: "
                                     "binary\n\n\n"),
              std::string::npos);
    EXPECT_EQ(VYK::BeginBugReport("a", "b", "c", "d", "e", "f", "g"), nullptr);
    EXPECT_EQ(VYK::BeginBugReportEx("a", "b", "c", "d", "e", "f", "g", "h"), nullptr);
}

// A download into a memory block, waited for.
struct Download {
    // The downloader gets a bare pointer, while the block member keeps a reference for as long as
    // this struct lives.
    Download(const std::string& url, uint32_t size) : block(new QAR::CMemBlock(4096)) {
        downloader = VYK::CreateDownloader(url.c_str(), size, "QAR", block.Get());
    }
    // The destructor body runs before the members are destroyed, so the downloader is released
    // while its target block still exists.
    ~Download() { downloader->Release(); }
    bool Run() {
        EXPECT_TRUE(downloader->Start());
        downloader->Wait();
        EXPECT_FALSE(downloader->IsRunning());
        return !downloader->HasFailed();
    }
    std::string Bytes() {
        std::string out(block->GetSize(), '\0');
        EXPECT_EQ(block->Read(0, out.data(), block->GetSize()), nullptr);
        return out;
    }
    QAR::RCPtr<QAR::IBlock> block;
    VYK::IDownloader* downloader;
};

TEST(HttpDownload, SizesAndAnswers) {
    LoopbackHttpServer server;
    const std::string hundred(100, 'h');
    server.Answer("/file", Ok(hundred));
    server.Answer("/moved", "HTTP/1.1 302 Found\r\nLocation: /file\r\nContent-Length: 0\r\n\r\n");
    server.Answer("/cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'c'));
    server.Answer("/unframed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(30, 'u'));
    // The size is a cap and not an expectation: 10 of 100 bytes is a success with the first 10,
    // and 0 succeeds with nothing. A body without a length ends when the connection closes, but
    // one that announces 100 bytes and delivers 50 fails. Unlike a post, a download follows the
    // redirect.
    struct Case {
        const char* path;
        uint32_t size;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"/file", 1000, true, hundred},
        {"/file", 10, true, hundred.substr(0, 10)},
        {"/file", 0, true, ""},
        {"/moved", 1000, true, hundred},
        {"/unframed", 1000, true, std::string(30, 'u')},
        {"/cut", 1000, false, ""},
        {"/missing", 1000, false, ""},
    };
    for (const Case& c : cases) {
        Download d(server.Url(c.path), c.size);
        // Bytes of an older download: the target holds this one's body, or nothing when it failed.
        ASSERT_EQ(d.block->SetSize(300), nullptr);
        EXPECT_EQ(d.Run(), c.ok) << c.path << " " << c.size;
        // A failed transfer reports 0 received, even for the cut body of which 50 bytes were sent.
        EXPECT_EQ(d.downloader->GetBytesReceived(), c.ok ? c.bytes.size() : 0u) << c.path << " " << c.size;
        EXPECT_EQ(d.Bytes(), c.ok ? c.bytes : "") << c.path << " " << c.size;
    }
}

TEST(HttpDownload, OnlyHttpAndHttps) {
    TestSupport::TempDir dir;
    dir.Write("local.txt", "secret");
    LoopbackHttpServer server;
    server.Answer("/to-file", "HTTP/1.1 302 Found\r\nLocation: file://" + (dir / "local.txt") +
                                  "\r\nContent-Length: 0\r\n\r\n");
    // The file exists, so a failure comes from the protocol and not from a missing file. The
    // second address starts as http and reaches the file through a redirect, which has to be
    // refused as well.
    for (const std::string& url : {"file://" + (dir / "local.txt"), server.Url("/to-file")}) {
        Download d(url, 100);
        EXPECT_FALSE(d.Run()) << url;
        EXPECT_EQ(d.block->GetSize(), 0u);
    }
}

TEST(HttpDownload, SecondStartAndStopOfAStalledTransfer) {
    LoopbackHttpServer server;
    server.Answer("/file", Ok("abc"));
    Sys::Event& reached = server.Stall("/slow");
    Download d(server.Url("/slow"), 100);
    EXPECT_TRUE(d.downloader->Start());
    ASSERT_TRUE(reached.Wait(Sys::Event::kInfinite));
    EXPECT_TRUE(d.downloader->IsRunning());
    d.downloader->Stop();
    EXPECT_FALSE(d.downloader->IsRunning());
    EXPECT_FALSE(d.downloader->HasFailed());
    // A second start while stalled stops the first transfer before the new one begins.
    for (int start = 0; start < 2; ++start) {
        // Cleared before the start, so that the wait below answers to this start's request and not
        // to an earlier one.
        reached.Reset();
        EXPECT_TRUE(d.downloader->Start());
        ASSERT_TRUE(reached.Wait(Sys::Event::kInfinite));
        EXPECT_TRUE(d.downloader->IsRunning());
    }
    d.downloader->Stop();
    EXPECT_EQ(d.downloader->GetBytesReceived(), 0u);
    Download done(server.Url("/file"), 100);
    EXPECT_TRUE(done.Run());
    // Running again replaces the result: the block holds "abc" and not "abcabc".
    EXPECT_TRUE(done.Run());
    EXPECT_EQ(done.Bytes(), "abc");
}

// Stop while the body pours in ends the transfer where it is, however fast the server sends.
TEST(HttpDownload, StopEndsAFlowingTransfer) {
    LoopbackHttpServer server;
    server.Flow("/endless");
    // The largest possible cap keeps the size limit from ending the transfer before Stop does.
    Download d(server.Url("/endless"), 0xFFFFFFFFu);
    ASSERT_TRUE(d.downloader->Start());
    while (d.downloader->GetBytesReceived() < (1u << 20)) ASSERT_TRUE(d.downloader->IsRunning());
    d.downloader->Stop();
    EXPECT_FALSE(d.downloader->IsRunning());
    EXPECT_FALSE(d.downloader->HasFailed());
    const uint32_t stopped = d.downloader->GetBytesReceived();
    EXPECT_LT(stopped, 0xFFFFFFFFu);
    EXPECT_EQ(d.downloader->GetBytesReceived(), stopped);  // nothing arrives after Stop
}

// A server that takes the request and then says nothing fails the transfer once it has been
// silent for the stall time.
TEST(HttpTransfer, ASilentServerTimesOut) {
    LoopbackHttpServer server;
    (void)server.Stall("/silent");
    Http::Request request;
    request.url = server.Url("/silent");
    request.stallSeconds = 1;
    Http::Transfer transfer;
    // Starts at a value that no answer has, so the 0 checked below must have been written by
    // Perform for a server that sent no status.
    long status = -1;
    EXPECT_EQ(transfer.Perform(request, nullptr, status), Http::Outcome::Failed);
    EXPECT_EQ(status, 0);
}

}  // namespace
