// IPv4 sockets over POSIX: non-blocking descriptors, poll for every wait.
#include "Platform/Net/netSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/Sys/sysThread.h"

namespace Net {

namespace {

// Each transfer tries its system call first and waits in WaitFor only when the descriptor would
// block, then tries again, so data already at hand costs no poll. The descriptors must therefore
// be non-blocking, which Create and Accept see to. A Timeout travels with the call and is asked
// again before each wait. Outcomes share one int: zero for done, negative for the library's own
// codes, positive for errno, which is why a missing errno becomes EIO here and never reads as
// success. ErrorText turns that int into words.
int LastError() { return errno > 0 ? errno : EIO; }

// Waits for one descriptor; kDone when ready, kTimeout when the time is up.
int WaitFor(Socket s, short events, const Timeout& tm) {
    // Runs again only after a signal. The remaining time is then asked afresh, so the total limit
    // keeps shrinking while the block limit starts over.
    for (;;) {
        const int64_t retry = tm.RetryMs();
        // With no time left the answer comes without a poll; the callers have already made one
        // attempt by then.
        if (retry == 0) return kTimeout;
        pollfd p{s, events, 0};
        const int ms = retry < 0 ? -1 : int(std::min<int64_t>(retry, INT_MAX));
        const int r = poll(&p, 1, ms);
        // An error or hang-up also counts as ready; the caller's next system call then reports
        // what happened.
        if (r > 0) return kDone;
        if (r == 0) return kTimeout;
        if (errno != EINTR) return LastError();
    }
}

// Tries the dotted form first, so the resolver is asked only for names. Whatever way a lookup
// fails, the result is kHostNotFound.
int ResolveIPv4(const char* address, in_addr& out) {
    if (inet_pton(AF_INET, address, &out) == 1) return kDone;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int r = getaddrinfo(address, nullptr, &hints, &found);
    if (r != 0 || !found) {
        if (found) freeaddrinfo(found);
        return kHostNotFound;
    }
    // The AF_INET hint makes this cast valid: the list holds only IPv4 entries. The first one is
    // taken.
    out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return kDone;
}

int MakeAddress(const char* address, uint16_t port, sockaddr_in& out) {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (std::strcmp(address, "*") == 0) {
        out.sin_addr.s_addr = htonl(INADDR_ANY);
        return kDone;
    }
    return ResolveIPv4(address, out.sin_addr);
}

std::string Dotted(const in_addr& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Both flags are set as the socket is made, leaving no moment in which another thread's exec could
// inherit it. On failure out is kInvalidSocket, which Close accepts.
int Create(int type, Socket& out) {
    out = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return out < 0 ? (out = kInvalidSocket, LastError()) : kDone;
}

bool SetIntOption(Socket s, int level, int name, int value) {
    return setsockopt(s, level, name, &value, sizeof value) == 0;
}

}  // namespace

// Several system errors share the wording of the library's codes: a reset or aborted connection
// reads "closed" like kClosed, and ETIMEDOUT reads "timeout" like kTimeout. A negative code not
// listed gives "unknown error".
const char* ErrorText(int code) {
    switch (code) {
        case kDone: return nullptr;
        case kTimeout: return "timeout";
        case kClosed: return "closed";
        case kHostNotFound: return "host not found";
        case EADDRINUSE: return "address already in use";
        case EISCONN: return "already connected";
        case EACCES: return "permission denied";
        case ECONNREFUSED: return "connection refused";
        case ECONNABORTED: return "closed";
        case ECONNRESET: return "closed";
        case ETIMEDOUT: return "timeout";
        default: return code > 0 ? strerror(code) : "unknown error";
    }
}

// Must run before an operation with a total limit; otherwise the elapsed time counts from an older
// start, or from the clock's zero.
void Timeout::MarkStart() { startNs = Sys::MonotonicNs(); }

// The smaller of the block limit and what is left of the total. With blockMs 500 and totalMs 2000,
// a wait begun after 1800 ms gets 200; after 2100 ms it gets 0. Without a total limit each wait
// gets the full blockMs.
int64_t Timeout::RetryMs() const {
    if (totalMs < 0) return blockMs;
    const int64_t elapsed = int64_t((Sys::MonotonicNs() - startNs) / 1000000u);
    const int64_t left = std::max<int64_t>(totalMs - elapsed, 0);
    return blockMs < 0 ? left : std::min(blockMs, left);
}

int CreateStream(Socket& out) { return Create(SOCK_STREAM, out); }
int CreateDatagram(Socket& out) { return Create(SOCK_DGRAM, out); }

// Marking the socket invalid makes a second Close harmless; the system may already have given the
// same number to another descriptor.
void Close(Socket& s) {
    if (s == kInvalidSocket) return;
    close(s);
    s = kInvalidSocket;
}

int Bind(Socket s, const char* address, uint16_t port) {
    sockaddr_in a;
    if (const int r = MakeAddress(address, port, a)) return r;
    return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? kDone : LastError();
}

int Listen(Socket s, int backlog) { return listen(s, backlog) == 0 ? kDone : LastError(); }

int Connect(Socket s, const char* address, uint16_t port, const Timeout& tm) {
    sockaddr_in a;
    if (const int r = MakeAddress(address, port, a)) return r;
    int r;
    do r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    while (r != 0 && errno == EINTR);
    if (r == 0) return kDone;
    // EINPROGRESS is the normal answer of a non-blocking socket: the handshake goes on while
    // WaitFor waits.
    if (errno != EINPROGRESS && errno != EAGAIN) return LastError();
    if (const int w = WaitFor(s, POLLIN | POLLOUT, tm)) return w;
    int error = 0;
    socklen_t len = sizeof error;
    // Being ready only means the attempt has ended. SO_ERROR tells how: 0 for connected, else an
    // errno such as ECONNREFUSED, passed on as the outcome.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return LastError();
    return error == 0 ? kDone : error;
}

// Connecting to an AF_UNSPEC address is how the system is asked to drop a datagram socket's peer.
int Disconnect(Socket s) {
    sockaddr a{};
    a.sa_family = AF_UNSPEC;
    // Linux reports success or EAFNOSUPPORT for this; either way the association is gone.
    if (connect(s, &a, sizeof a) == 0 || errno == EAFNOSUPPORT) return kDone;
    return LastError();
}

// client is kInvalidSocket on every failing path, so the caller can pass it to Close regardless of
// the outcome.
int Accept(Socket server, Socket& client, const Timeout& tm) {
    client = kInvalidSocket;
    if (server == kInvalidSocket) return kClosed;
    for (;;) {
        // Linux does not hand the listening socket's non-blocking state to accepted ones, so both
        // flags are given again.
        const Socket c = accept4(server, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
            client = c;
            return kDone;
        }
        if (errno == EINTR) continue;
        // ECONNABORTED means a queued peer gave up before it was accepted. That is no fault of the
        // server socket, so the wait for the next one goes on.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) return LastError();
        if (const int w = WaitFor(server, POLLIN, tm)) return w;
    }
}

// Loops until all bytes are handed to the system, and sent is right at every return, so a caller
// can resume at data + sent. For 10 bytes of which the first call takes 6, the second offers the
// last 4. The block limit applies to each wait, the total limit to them all.
int Send(Socket s, const char* data, size_t count, size_t& sent, const Timeout& tm) {
    sent = 0;
    if (s == kInvalidSocket) return kClosed;
    while (sent < count) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE would by
        // default end the process.
        const ssize_t n = send(s, data + sent, count - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) return kClosed;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return LastError();
        if (const int w = WaitFor(s, POLLOUT, tm)) return w;
    }
    return kDone;
}

// Returns with the first bytes that arrive, which may be fewer than count; a caller that needs an
// exact amount must call again.
int Recv(Socket s, char* data, size_t count, size_t& got, const Timeout& tm) {
    got = 0;
    if (s == kInvalidSocket) return kClosed;
    for (;;) {
        const ssize_t n = recv(s, data, count, 0);
        if (n > 0) {
            got = size_t(n);
            return kDone;
        }
        // Zero is the peer's orderly end of stream. count must be above zero, since an empty read
        // gives the same answer.
        if (n == 0) return kClosed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return LastError();
        if (const int w = WaitFor(s, POLLIN, tm)) return w;
    }
}

int SendTo(Socket s, const char* data, size_t count, size_t& sent, const char* ip, uint16_t port,
           const Timeout& tm) {
    sent = 0;
    if (s == kInvalidSocket) return kClosed;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Names are not resolved here, so anything but a dotted address is kHostNotFound. Without ip,
    // port is ignored and the datagram goes to the connected peer.
    if (ip && inet_pton(AF_INET, ip, &a.sin_addr) != 1) return kHostNotFound;
    for (;;) {
        const ssize_t n = ip ? sendto(s, data, count, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a)
                             : send(s, data, count, MSG_NOSIGNAL);
        // Zero is success, unlike in Send: an empty datagram is valid. A datagram goes out in one
        // call, so there is no remainder to loop over.
        if (n >= 0) {
            sent = size_t(n);
            return kDone;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE) return kClosed;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return LastError();
        if (const int w = WaitFor(s, POLLOUT, tm)) return w;
    }
}

int RecvFrom(Socket s, char* data, size_t count, size_t& got, std::string& ip, uint16_t& port,
             const Timeout& tm) {
    got = 0;
    if (s == kInvalidSocket) return kClosed;
    for (;;) {
        // Reset for each attempt, because recvfrom overwrites the length with the size of the
        // address it stored.
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = recvfrom(s, data, count, 0, reinterpret_cast<sockaddr*>(&a), &len);
        // An empty datagram gives zero and is not an end of stream. One longer than count is cut,
        // and its rest is lost.
        if (n >= 0) {
            got = size_t(n);
            ip = Dotted(a.sin_addr);
            port = ntohs(a.sin_port);
            return kDone;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return LastError();
        if (const int w = WaitFor(s, POLLIN, tm)) return w;
    }
}

// The descriptor stays open and still needs Close.
void Shutdown(Socket s, ShutdownHow how) {
    const int h = how == ShutdownHow::Receive ? SHUT_RD : how == ShutdownHow::Send ? SHUT_WR : SHUT_RDWR;
    shutdown(s, h);
}

bool PeerName(Socket s, std::string& ip, uint16_t& port) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return false;
    ip = Dotted(a.sin_addr);
    port = ntohs(a.sin_port);
    return true;
}

// After a Bind to port 0 this tells which port the system picked.
bool SockName(Socket s, std::string& ip, uint16_t& port) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return false;
    ip = Dotted(a.sin_addr);
    port = ntohs(a.sin_port);
    return true;
}

bool SetFlag(Socket s, Flag flag, bool on) {
    switch (flag) {
        case Flag::KeepAlive: return SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, on);
        case Flag::ReuseAddress: return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, on);
        case Flag::TcpNoDelay: return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on);
        case Flag::DontRoute: return SetIntOption(s, SOL_SOCKET, SO_DONTROUTE, on);
        case Flag::Broadcast: return SetIntOption(s, SOL_SOCKET, SO_BROADCAST, on);
        case Flag::MulticastLoop: return SetIntOption(s, IPPROTO_IP, IP_MULTICAST_LOOP, on);
    }
    // Reached only by a value outside the enumeration.
    return false;
}

// For TCP, on with 0 seconds makes a close discard unsent data and reset the connection.
bool SetLinger(Socket s, bool on, int seconds) {
    linger l{on ? 1 : 0, seconds};
    return setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0;
}

bool SetMulticastTtl(Socket s, int ttl) { return SetIntOption(s, IPPROTO_IP, IP_MULTICAST_TTL, ttl); }

bool SetMembership(Socket s, bool join, const char* group, const char* interfaceAddress) {
    ip_mreq m{};
    if (inet_pton(AF_INET, group, &m.imr_multiaddr) != 1) return false;
    if (inet_pton(AF_INET, interfaceAddress, &m.imr_interface) != 1) return false;
    return setsockopt(s, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &m, sizeof m) == 0;
}

// Takes four decimal parts only; a short form such as 127.1 is refused.
bool IsDottedAddress(const char* text) {
    in_addr a;
    return inet_pton(AF_INET, text, &a) == 1;
}

void DescriptorSet::Add(Socket s) {
    if (m_entries.size() < kSetSize) m_entries.push_back(s);
}

void DescriptorSet::Remove(Socket s) {
    const auto it = std::find(m_entries.begin(), m_entries.end(), s);
    if (it != m_entries.end()) m_entries.erase(it);
}

bool DescriptorSet::Contains(Socket s) const {
    return std::find(m_entries.begin(), m_entries.end(), s) != m_entries.end();
}

void DescriptorSet::KeepMarked(const std::vector<uint8_t>& keep) {
    // Packs the kept entries to the front in place; out never passes i, so no unread entry is
    // overwritten. Entries 5, 7, 9 with flags 1, 0, 1 become 5, 9. An entry without a flag is
    // dropped.
    size_t out = 0;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (i < keep.size() && keep[i]) m_entries[out++] = m_entries[i];
    m_entries.resize(out);
}

int Select(DescriptorSet& read, DescriptorSet& write, int64_t timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(read.Count() + write.Count());
    // Read entries come first, then write entries; the results below are told apart by index
    // alone. With 2 read entries, index 3 is write entry 1.
    for (size_t i = 0; i < read.Count(); ++i) fds.push_back({read.At(i), POLLIN, 0});
    for (size_t i = 0; i < write.Count(); ++i) fds.push_back({write.At(i), POLLOUT, 0});
    const uint64_t start = Sys::MonotonicNs();
    int r;
    for (;;) {
        int ms = -1;
        if (timeoutMs >= 0) {
            // Worked out again after a signal, so interruptions do not lengthen the wait. The
            // lower bound 0 keeps an overrun from turning negative, which poll takes as no limit.
            const int64_t elapsed = int64_t((Sys::MonotonicNs() - start) / 1000000u);
            ms = int(std::clamp<int64_t>(timeoutMs - elapsed, 0, INT_MAX));
        }
        r = poll(fds.data(), fds.size(), ms);
        if (r >= 0 || errno != EINTR) break;
    }
    if (r < 0) return -1;
    std::vector<uint8_t> keepRead(read.Count()), keepWrite(write.Count());
    int ready = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        // A descriptor that is not open fails the whole wait, as select does.
        if (fds[i].revents & POLLNVAL) return -1;
        const bool isRead = i < read.Count();
        // Hang-ups and errors count as ready in either set, so the caller's next operation meets
        // them instead of waiting on.
        const short want = isRead ? short(POLLIN | POLLHUP | POLLERR) : short(POLLOUT | POLLHUP | POLLERR);
        const bool on = (fds[i].revents & want) != 0;
        if (isRead) keepRead[i] = on;
        else keepWrite[i - read.Count()] = on;
        // A descriptor in both sets can count twice.
        ready += on;
    }
    // The sets shrink only after the loop, which still needs read.Count() as the border between
    // the two. On a timeout no flag is set and both end up empty; on a return of -1 they are left
    // as they were.
    read.KeepMarked(keepRead);
    write.KeepMarked(keepWrite);
    return ready;
}

int ResolveHost(const char* address, HostInfo& out) {
    out = HostInfo{};
    in_addr a;
    if (inet_pton(AF_INET, address, &a) == 1) {
        // A dotted address stands for itself; its name is the reverse lookup's where one exists.
        out.addresses.push_back(Dotted(a));
        // ReverseHost calls back here only for text that is not dotted, so the two cannot recurse
        // without end. It clears out, hence the refill when no name is found.
        if (ReverseHost(address, out) != kDone) {
            out = HostInfo{};
            out.name = address;
            out.addresses.push_back(Dotted(a));
        }
        return kDone;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(address, nullptr, &hints, &found) != 0 || !found) {
        if (found) freeaddrinfo(found);
        return kHostNotFound;
    }
    // The resolver puts the canonical name on the first entry only, and only because AI_CANONNAME
    // asked for it.
    out.name = found->ai_canonname ? found->ai_canonname : address;
    for (addrinfo* p = found; p; p = p->ai_next) {
        const std::string ip = Dotted(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr);
        if (std::find(out.addresses.begin(), out.addresses.end(), ip) == out.addresses.end())
            out.addresses.push_back(ip);
    }
    // When the canonical name differs, the name that was asked for is kept as an alias.
    if (out.name != address) out.aliases.push_back(address);
    freeaddrinfo(found);
    return kDone;
}

int ReverseHost(const char* address, HostInfo& out) {
    in_addr a;
    if (inet_pton(AF_INET, address, &a) != 1) return ResolveHost(address, out);
    out = HostInfo{};
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = a;
    char name[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail; otherwise its digits would come back as
    // the name.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        return kHostNotFound;
    out.name = name;
    out.addresses.push_back(Dotted(a));
    return kDone;
}

bool HostName(std::string& out) {
    char name[257] = {};
    // The last byte is held back and stays zero, so a name cut to fit is still terminated.
    if (gethostname(name, sizeof name - 1) != 0) return false;
    out = name;
    return true;
}

}  // namespace Net
