// IPv4 TCP and UDP sockets for the script socket library: non-blocking descriptors whose every wait
// goes through poll with a block and a total time limit, descriptor sets in insertion order, and
// the outcome of each operation as a small code with the library's own wording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Net {

using Socket = int;
constexpr Socket kInvalidSocket = -1;

// Outcome of an operation: kDone, one of the negative codes below, or a positive system error.
enum : int {
    kDone = 0,
    kTimeout = -1,
    kClosed = -2,
    kHostNotFound = -3,
};

// The library's text for an outcome: "timeout", "closed", "connection refused", ...; nullptr for kDone.
const char* ErrorText(int code);

// Time limits of a socket in milliseconds, -1 for none: a limit for each wait ("block") and one for
// the whole operation counted from MarkStart ("total").
struct Timeout {
    int64_t blockMs = -1;
    int64_t totalMs = -1;
    uint64_t startNs = 0;

    void MarkStart();
    // How long the next wait may take: -1 without limit, 0 when the time is up.
    int64_t RetryMs() const;
};

// New non-blocking sockets, closed on exec.
int CreateStream(Socket& out);
int CreateDatagram(Socket& out);
// Closes and sets the socket to kInvalidSocket; nothing happens to an invalid one.
void Close(Socket& s);

// Addresses are "*" (any, for Bind), a dotted IPv4 address or a host name.
int Bind(Socket s, const char* address, uint16_t port);
int Listen(Socket s, int backlog);
int Connect(Socket s, const char* address, uint16_t port, const Timeout& tm);
// Dissolves the association of a datagram socket with its peer.
int Disconnect(Socket s);
// The new socket is non-blocking like its server.
int Accept(Socket server, Socket& client, const Timeout& tm);

// A closed peer or an invalid socket gives kClosed. Both report the bytes moved before an error.
int Send(Socket s, const char* data, size_t count, size_t& sent, const Timeout& tm);
int Recv(Socket s, char* data, size_t count, size_t& got, const Timeout& tm);
// One datagram each. ip must be a dotted address (see IsDottedAddress), or nullptr for the peer of a
// connected socket.
int SendTo(Socket s, const char* data, size_t count, size_t& sent, const char* ip, uint16_t port,
           const Timeout& tm);
int RecvFrom(Socket s, char* data, size_t count, size_t& got, std::string& ip, uint16_t& port,
             const Timeout& tm);

enum class ShutdownHow : uint8_t { Receive, Send, Both };
void Shutdown(Socket s, ShutdownHow how);

// Dotted address and port of either end; false when the system cannot tell.
bool PeerName(Socket s, std::string& ip, uint16_t& port);
bool SockName(Socket s, std::string& ip, uint16_t& port);

enum class Flag : uint8_t { KeepAlive, ReuseAddress, TcpNoDelay, DontRoute, Broadcast, MulticastLoop };
bool SetFlag(Socket s, Flag flag, bool on);
bool SetLinger(Socket s, bool on, int seconds);
bool SetMulticastTtl(Socket s, int ttl);
// Joins (or leaves) a multicast group on an interface, both dotted addresses.
bool SetMembership(Socket s, bool join, const char* group, const char* interfaceAddress);

bool IsDottedAddress(const char* text);

// A descriptor set: up to kSetSize descriptors in insertion order. Adding to a full set is ignored,
// adding does not look for duplicates, removing takes out the first equal entry.
class DescriptorSet {
public:
    static constexpr size_t kSetSize = 8192;

    void Add(Socket s);
    void Remove(Socket s);
    void Clear() { m_entries.clear(); }
    size_t Count() const { return m_entries.size(); }
    Socket At(size_t i) const { return m_entries[i]; }
    bool Contains(Socket s) const;
    // Keeps only the entries whose flag is set, in order.
    void KeepMarked(const std::vector<uint8_t>& keep);

private:
    std::vector<Socket> m_entries;
};

// Waits until a descriptor of the read set is readable (also at end of stream or on an error) or
// one of the write set writable, or timeoutMs passes (negative: without limit). Leaves in each set
// only the ready entries. Returns the number of ready entries, 0 on timeout, -1 when the wait
// failed (such as a descriptor that is not open).
int Select(DescriptorSet& read, DescriptorSet& write, int64_t timeoutMs);

// Name service. Aliases are whatever the resolver reports.
struct HostInfo {
    std::string name;
    std::vector<std::string> aliases;
    std::vector<std::string> addresses;  // dotted
};
// A dotted address is looked up in reverse for its name; a name is resolved to its addresses.
int ResolveHost(const char* address, HostInfo& out);
// Like ResolveHost, but a dotted address without a name is kHostNotFound.
int ReverseHost(const char* address, HostInfo& out);
bool HostName(std::string& out);

}  // namespace Net
