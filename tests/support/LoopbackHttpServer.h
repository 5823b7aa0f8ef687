// An HTTP server on 127.0.0.1 for tests and benchmarks of the engine's transfers: it answers each
// path with fixed bytes (then closes the connection), never answers a stalled path, or sends a
// flowing path's body without end until the client goes. It records every request it read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sys/sysThread.h"

namespace TestSupport {

class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_listen, 8) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror("loopback server");
            std::abort();
        }
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackHttpServer() {
        m_stop.Set();
        shutdown(m_listen, SHUT_RDWR);  // wakes the accept
        m_thread.join();
        close(m_listen);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    void Answer(const std::string& path, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answers[path] = bytes;
    }
    // Requests to this path are read and never answered; the event is set when one arrives.
    Sys::Event& Stall(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stalled = path;
        return m_stallReached;
    }
    // Requests to this path get a 200 announcing 4 GiB, then body bytes as fast as the client
    // takes them, until it closes the connection.
    void Flow(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_flowing = path;
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }

    static std::string Ok(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

private:
    void Serve() {
        std::vector<std::thread> held;  // stalled and flowing connections
        for (;;) {
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            const std::string request = ReadRequest(fd);
            const size_t first = request.find(' ');
            const std::string path = request.substr(first + 1, request.find(' ', first + 1) - first - 1);
            std::string answer;
            bool stall = false, flow = false;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_requests.push_back(request);
                stall = path == m_stalled;
                flow = path == m_flowing;
                answer = m_answers.count(path) ? m_answers[path] : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            }
            if (stall) {
                m_stallReached.Set();
                held.emplace_back([this, fd] {
                    m_stop.Wait(Sys::Event::kInfinite);
                    close(fd);
                });
            } else if (flow) {
                held.emplace_back([this, fd] { SendForEver(fd); });
            } else {
                WriteAll(fd, answer.data(), answer.size());
                close(fd);
            }
        }
        for (std::thread& t : held) t.join();
    }

    void SendForEver(int fd) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n";
        const std::string piece(65536, 'f');
        bool open = WriteAll(fd, head.data(), head.size());
        while (open && !m_stop.IsSignalled()) open = WriteAll(fd, piece.data(), piece.size());
        close(fd);
    }

    // False once the client has gone.
    static bool WriteAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t put = send(fd, data, size, MSG_NOSIGNAL);
            if (put <= 0) return false;
            data += put;
            size -= size_t(put);
        }
        return true;
    }

    // The head up to the empty line, then as many body bytes as Content-Length says.
    static std::string ReadRequest(int fd) {
        std::string data;
        char buffer[65536];
        size_t want = std::string::npos;
        while (want == std::string::npos || data.size() < want) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            data.append(buffer, static_cast<size_t>(got));
            const size_t headEnd = data.find("\r\n\r\n");
            if (want == std::string::npos && headEnd != std::string::npos) {
                size_t length = 0;
                const size_t at = data.find("Content-Length: ");
                if (at != std::string::npos && at < headEnd) length = std::stoul(data.substr(at + 16));
                want = headEnd + 4 + length;
            }
        }
        return data;
    }

    int m_listen = -1;
    int m_port = 0;
    std::mutex m_lock;
    std::map<std::string, std::string> m_answers;
    std::string m_stalled, m_flowing;
    std::vector<std::string> m_requests;
    Sys::Event m_stop;
    Sys::Event m_stallReached;
    std::thread m_thread;
};

}  // namespace TestSupport
