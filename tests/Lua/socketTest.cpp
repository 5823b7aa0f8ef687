// The script socket library over loopback: TCP objects and their receive patterns, UDP, select in
// seconds and milliseconds, persistent sets, server shutdown, sleep and the exception helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/LuaSocket/lsocket.h"
#include "LuaTestSupport.h"

namespace {

using LuaTest::ExpectRuns;
using LuaTest::LibState;
using LuaTest::RunCase;

std::vector<uint32_t> g_sleeps;
// Signed, unlike the sleeps, because a select without a time limit is reported as a negative wait.
std::vector<int64_t> g_waits;

void RecordSleep(uint32_t ms) { g_sleeps.push_back(ms); }
void RecordWait(int64_t ms) { g_waits.push_back(ms); }

// A state with the socket library; every blocking call in these scripts has a time limit, so a
// fault ends in "timeout" instead of a hang.
class SocketTest : public ::testing::Test {
protected:
    // The vectors and the persistent sets live outside the Lua state, so a new state does not
    // empty them. Clearing them here keeps one test's entries out of the next.
    void SetUp() override {
        ASSERT_EQ(0, lua_cpcall(m_lib.L(), luaopen_socket_core, nullptr));
        g_sleeps.clear();
        g_waits.clear();
        LuaSocket::SetSleepFunction(RecordSleep);
        LuaSocket::SetWaitObserver(RecordWait);
        ASSERT_EQ("", Run("socket.clearsets()"));
    }
    void TearDown() override {
        Run("socket.clearsets()");
        LuaSocket::SetSleepFunction(nullptr);
        LuaSocket::SetWaitObserver(nullptr);
    }
    std::string Run(const std::string& code) { return m_lib.Run(code); }

    // Globals: server (listening), client and peer (the accepted end), each with a 5 s limit.
    void Connect() {
        // Port 0 makes the system pick a free port, which getsockname then reports. One thread can
        // play both ends because the listen queue completes the handshake, so connect returns
        // before accept is called. The three ones are the results of bind, listen and connect.
        ASSERT_EQ("1,1,1", Run(R"(
            server = socket.tcp()
            local a = server:bind("127.0.0.1", 0)
            local b = server:listen()
            server:settimeout(5)
            local _, port = server:getsockname()
            client = socket.tcp()
            client:settimeout(5)
            local c = client:connect("127.0.0.1", port)
            peer = server:accept()
            peer:settimeout(5)
            return a, b, c)"));
    }

    LibState m_lib;
};

// The match keeps the class name before the colon, since the rest of the text varies. The name
// follows the object's state: master when new, server after listen, client when connected or
// accepted.
TEST_F(SocketTest, LibraryTableAndClasses) {
    EXPECT_EQ("LuaSocket 2.0.2", Run("return socket._VERSION"));
    EXPECT_EQ("table", Run("return type(socket.dns)"));
    EXPECT_EQ("true", Run("return socket.gettime() > 1000000000"));
    EXPECT_EQ("tcp{master}", Run("local t = socket.tcp(); local s = tostring(t); t:close(); return s:match('^[^:]*')"));
    Connect();
    EXPECT_EQ("tcp{server},tcp{client},tcp{client}",
              Run("return tostring(server):match('^[^:]*'), tostring(client):match('^[^:]*'), "
                  "tostring(peer):match('^[^:]*')"));
    EXPECT_EQ("true,true", Run("return server:getfd() >= 0, peer:getfd() ~= client:getfd()"));
    // The remote address that peer sees is the local address of client. Inside the comparison
    // select(2, ...) is cut to one value, the port.
    EXPECT_EQ("127.0.0.1,true", Run("local ip, port = peer:getpeername(); return ip, port == select(2, client:getsockname())"));
    EXPECT_EQ("1,-1", Run("local r = peer:close(); return r, peer:getfd()"));
}

TEST_F(SocketTest, TcpEchoWithEveryReceivePattern) {
    Connect();
    // Lines drop CR and end at LF; a count takes exactly that many bytes; a prefix goes first.
    EXPECT_EQ("29,nil,nil", Run(R"(return client:send("line one\r\nline two\nABCDEFGHIJ"))"));
    // The 29 bytes are 10 + 9 + 10, and each row reads on where the one before stopped, so rows
    // cannot be moved. The prefix does not count towards the 3 bytes wanted: 'pre:' comes back
    // with EFG. HIJ is then still in the socket's own buffer, which is what dirty reports.
    const RunCase cases[] = {
        {"return peer:receive()", "line one,nil,nil"},
        {"return peer:receive('*l')", "line two,nil,nil"},
        {"return peer:receive(4)", "ABCD,nil,nil"},
        {"return peer:receive(3, 'pre:')", "pre:EFG,nil,nil"},
        {"return peer:dirty()", "true"},
        {"return peer:receive(3)", "HIJ,nil,nil"},
        {"return peer:dirty()", "false"},
    };
    ExpectRuns(m_lib, cases);

    // The echo back, with a range of the string: the result is the last index sent.
    EXPECT_EQ("4,nil,nil", Run("return peer:send('hello', 2, 4)"));
    // Start -2 is index 4 of 'world', so 'ld' goes out and the last index is 5.
    EXPECT_EQ("5,nil,nil", Run("return peer:send('world', -2)"));
    EXPECT_EQ("ellld,nil,nil", Run("return client:receive(5)"));

    // "*a" reads until the peer closes and succeeds then.
    EXPECT_EQ("15", Run("return (client:send('all of the rest'))"));
    // Closes the sending half. Without that end of stream the '*a' below would wait until its 5
    // second limit.
    EXPECT_EQ("1", Run("client:shutdown('send') return 1"));
    EXPECT_EQ("all of the rest,nil,nil", Run("return peer:receive('*a')"));
    // The third result is what was read before the failure: nothing here, and the prefix alone in
    // the next check.
    EXPECT_EQ("nil,closed,", Run("return peer:receive()"));
    EXPECT_EQ("nil,closed,tail:", Run("return peer:receive(10, 'tail:')"));

    // Statistics count the bytes taken from and given to the stream.
    EXPECT_EQ("44,5", Run("local r, s = peer:getstats(); return r, s"));
    // The counters before this were 29 + 15 bytes received and 3 + 2 sent. setstats overwrites
    // both, received first.
    EXPECT_EQ("1,5,7", Run("local r = peer:setstats(5, 7); local a, b = peer:getstats(); return r, a, b"));
}

TEST_F(SocketTest, NonBlockingSocketsAnswerTimeout) {
    Connect();
    Run("server:settimeout(0) peer:settimeout(0) client:settimeout(0)");
    EXPECT_EQ("nil,timeout", Run("return server:accept()"));
    EXPECT_EQ("nil,timeout,", Run("return peer:receive()"));
    EXPECT_EQ("7", Run("return (client:send('partial'))"));
    // No LF has come, so the line is incomplete, but its bytes are handed out as the third result
    // and leave the stream. The next two reads therefore find nothing.
    EXPECT_EQ("nil,timeout,partial", Run("return peer:receive('*l')"));
    EXPECT_EQ("nil,timeout,head:", Run("return peer:receive(3, 'head:')"));
    EXPECT_EQ("nil,timeout,", Run("return peer:receive('*a')"));
    // Bad time-limit modes are argument errors.
    EXPECT_NE(std::string::npos, Run("return peer:settimeout(1, 'x')").find("invalid timeout mode"));
    EXPECT_EQ("1", Run("return peer:settimeout(nil, 't')"));
}

// A colon call on the wrong class blames self, while a dot call counts the object as argument #1.
// Colon calls leave self out of the numbering, so an option name is #1 and its value #2.
TEST_F(SocketTest, TcpErrors) {
    // The sockets in these rows are not connected or listening, so send and accept are refused.
    // The linger rows get one check further each time: table, then 'on', then 'timeout'.
    const RunCase cases[] = {
        {"local t = socket.tcp(); return t:send('x')", "ERR:t:1: calling 'send' on bad self (tcp{client} expected)"},
        {"local t = socket.tcp(); return t:accept()", "ERR:t:1: calling 'accept' on bad self (tcp{server} expected)"},
        {"return socket.tcp().receive({})", "ERR:t:1: bad argument #1 to 'receive' (tcp{client} expected)"},
        {"local t = socket.tcp(); return t:setoption('nothing', true)", "ERR:t:1: bad argument #1 to 'setoption' (unsupported option `nothing')"},
        {"local t = socket.tcp(); return t:setoption('keepalive', 1)", "ERR:t:1: bad argument #2 to 'setoption' (boolean value expected)"},
        {"local t = socket.tcp(); return t:setoption('linger', 1)", "ERR:t:1: bad argument #2 to 'setoption' (table expected, got number)"},
        {"local t = socket.tcp(); return t:setoption('linger', {on = 1})", "ERR:t:1: bad argument #2 to 'setoption' (boolean 'on' field expected)"},
        {"local t = socket.tcp(); return t:setoption('linger', {on = true})", "ERR:t:1: bad argument #2 to 'setoption' (number 'timeout' field expected)"},
        {"local t = socket.tcp(); return t:setoption('linger', {on = true, timeout = 0})", "1"},
        {"local t = socket.tcp(); return t:setoption('reuseaddr', true), t:setoption('tcp-nodelay', false)", "1,1"},
        {"local t = socket.tcp(); return t:bind('', 0)", "nil,host not found"},
        {"local t = socket.tcp(); t:close(); return t:getfd()", "-1"},
    };
    ExpectRuns(m_lib, cases);

    Connect();
    EXPECT_NE(std::string::npos, Run("return peer:receive('*x')").find("invalid receive pattern"));
    // A port nobody listens on refuses the connection.
    EXPECT_EQ("nil,connection refused", Run(R"(
        local probe = socket.tcp(); probe:bind("127.0.0.1", 0)
        local _, port = probe:getsockname(); probe:close()
        local t = socket.tcp(); t:settimeout(5)
        return t:connect("127.0.0.1", port))"));
    // A bound address cannot be bound twice.
    EXPECT_EQ("nil,address already in use",
              Run("local _, port = server:getsockname(); local t = socket.tcp(); return t:bind('127.0.0.1', port)"));
}

TEST_F(SocketTest, ShutdownServerTexts) {
    Connect();
    struct Case {
        const char* how;
        const char* expected;
    } cases[] = {
        {"", "1"},
        {"'both'", "1"},
        {"'receive'", "1"},
        {"'send'", "1"},
        {"'xyz'", "1"},
        {"'sendx'", "ERR:t:1: bad argument #1 to 'shutdown_server' (invalid shutdown method)"},
        {"'bo'", "ERR:t:1: bad argument #1 to 'shutdown_server' (invalid shutdown method)"},
        {"{}", "ERR:t:1: bad argument #1 to 'shutdown_server' (string expected, got table)"},
    };
    // The rows share one server, so the repeated 1 shows that a second shutdown still succeeds.
    // Unknown words differ: 'xyz' gives 1, while 'sendx' and 'bo' are argument errors.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Run(std::string("return server:shutdown_server(") + c.how + ")")) << c.how;
    EXPECT_EQ("ERR:t:1: calling 'shutdown_server' on bad self (tcp{server} expected)",
              Run("return client:shutdown_server()"));
    EXPECT_EQ("ERR:t:1: bad argument #1 to 'shutdown_server' (tcp{server} expected)",
              Run("return server.shutdown_server(42)"));
}

// a and b are globals and the steps build on each other: b sends to an unconnected a, a connects
// to b and answers, then drops its peer before the error rows.
TEST_F(SocketTest, UdpSendAndReceive) {
    EXPECT_EQ("udp{unconnected},1,1", Run(R"(
        a = socket.udp(); b = socket.udp()
        a:settimeout(5); b:settimeout(5)
        return tostring(a):match('^[^:]*'), a:setsockname("127.0.0.1", 0), b:setsockname("127.0.0.1", 0))"));
    EXPECT_EQ("5", Run("local ip, port = a:getsockname(); return b:sendto('hello', ip, port)"));
    EXPECT_EQ("hello,127.0.0.1,true", Run("local d, ip, port = a:receivefrom(); return d, ip, port == select(2, b:getsockname())"));
    EXPECT_EQ("1,udp{connected}", Run("local r = a:setpeername(b:getsockname()); return r, tostring(a):match('^[^:]*')"));
    EXPECT_EQ("4,back", Run("local n = a:send('back'); return n, b:receive()"));
    // The count from send is replaced by 3 if it is not nil; the point is that receive(3) gives
    // the first 3 bytes of the datagram.
    EXPECT_EQ("3,abc", Run("local n = a:send('abcdef'); return n and 3, b:receive(3)"));
    EXPECT_EQ("1,udp{unconnected}", Run("local r = a:setpeername('*'); return r, tostring(a):match('^[^:]*')"));
    // The rest of 'abcdef' was dropped with its datagram, not kept for the next read.
    EXPECT_EQ("nil,timeout", Run("b:settimeout(0); return b:receive()"));
    EXPECT_EQ("false", Run("return b:dirty()"));

    const RunCase cases[] = {
        {"return a:send('x')", "ERR:t:1: calling 'send' on bad self (udp{connected} expected)"},
        {"return a:sendto('x', 'localhost', 9)", "ERR:t:1: bad argument #2 to 'sendto' (invalid ip address)"},
        {"return a:getpeername()", "ERR:t:1: calling 'getpeername' on bad self (udp{connected} expected)"},
        {"return a:setoption('broadcast', true)", "1"},
        {"return a:setoption('ip-add-membership', {multiaddr = 'x', interface = '0.0.0.0'})", "ERR:t:1: bad argument #2 to 'setoption' (invalid 'multiaddr' ip address)"},
        {"return a:setoption('keepalive', true)", "ERR:t:1: bad argument #1 to 'setoption' (unsupported option `keepalive')"},
    };
    ExpectRuns(m_lib, cases);
}

TEST_F(SocketTest, SelectTimeoutsInMilliseconds) {
    Connect();
    struct Case {
        const char* call;
        // The limit in whole milliseconds with the fraction cut off: 0.0299 s is 29, not 30.
        int64_t waitMs;
    } cases[] = {
        {"socket.select_ms({peer}, nil, 250)", 250},
        {"socket.select_ms({peer}, nil, '40')", 40},
        {"socket.select_ms({peer}, nil, 0)", 0},
        {"socket.select({peer}, nil, '0.025')", 25},
        {"socket.select({peer}, nil, 0)", 0},
        {"socket.select({peer}, {}, '0.0299')", 29},
    };
    for (const Case& c : cases) {
        g_waits.clear();
        EXPECT_EQ("0,0,timeout", Run(std::string("local r, w, e = ") + c.call + " return #r, #w, e")) << c.call;
        ASSERT_EQ(1u, g_waits.size()) << c.call;
        EXPECT_EQ(c.waitMs, g_waits[0]) << c.call;
    }
    // Without a time (or with a value that is no time) the wait has no limit; a ready socket ends it.
    Run("client:send('x\\n')");
    // These calls do not read the line sent above, so peer stays ready for all three.
    for (const char* call : {"socket.select_ms({peer})", "socket.select({peer}, nil, {})", "socket.select({peer})"}) {
        g_waits.clear();
        EXPECT_EQ("1,true", Run(std::string("local r = ") + call + " return #r, r[1] == peer")) << call;
        ASSERT_EQ(1u, g_waits.size());
        // This asserts 0 > wait: a negative time stands for no limit.
        EXPECT_GT(0, g_waits[0]) << call;
    }
    // Writable sockets, and values without a descriptor, which are left out.
    EXPECT_EQ("1,true,1", Run("local r, w = socket.select(nil, {client, {}, 'x'}, 0) return #w, w[1] == client, w[client]"));
}

TEST_F(SocketTest, DirtySocketComesFirstAndSelectAddsReverseEntries) {
    Connect();
    // Reading one line also pulls 'b' into peer's own buffer, while 'ready' stays in the system
    // for otherPeer, so the two sockets are readable for different reasons.
    Run(R"(
        server:settimeout(5)
        other = socket.tcp(); other:settimeout(5)
        other:connect(server:getsockname())
        otherPeer = server:accept(); otherPeer:settimeout(5)
        client:send("a\nb\n")
        other:send("ready\n")
        assert(peer:receive() == "a"))");
    ASSERT_EQ("true", Run("return peer:dirty()"));
    g_waits.clear();
    // The list names otherPeer first, yet the buffered peer leads the result. The reverse entries
    // map each socket to its index, 1 and 2; select_ms below leaves them out.
    EXPECT_EQ("2,true,true,1,2,nil",
              Run("local r, w, e = socket.select({otherPeer, peer}, nil, 5) "
                  "return #r, r[1] == peer, r[2] == otherPeer, r[peer], r[otherPeer], e"));
    ASSERT_EQ(1u, g_waits.size());
    EXPECT_EQ(0, g_waits[0]);  // a dirty socket makes the wait return at once
    EXPECT_EQ("2,true,true,nil,nil",
              Run("local r = socket.select_ms({otherPeer, peer}, nil, 5000) "
                  "return #r, r[1] == peer, r[2] == otherPeer, r[peer], r[otherPeer]"));
    // A socket listed twice is reported once.
    EXPECT_EQ("1", Run("local r = socket.select({otherPeer, otherPeer}, nil, 5) return #r"));
}

TEST_F(SocketTest, PersistentSetsKeepEntriesInOrder) {
    Connect();
    // Entries are kept as added: peer twice, and -1 for the table without a descriptor.
    Run("socket.add_read(peer) socket.add_read(client) socket.add_read(peer) socket.add_read({})");
    std::string ids = Run("return peer:getfd(), client:getfd()");
    const int peerFd = std::stoi(ids.substr(0, ids.find(',')));
    const int clientFd = std::stoi(ids.substr(ids.find(',') + 1));
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((std::vector<int>{peerFd, clientFd, peerFd, -1}), LuaSocket::PersistentReadSet());
    // Takes out the first entry for peer and leaves the second.
    Run("socket.remove_read(peer)");
    EXPECT_EQ((std::vector<int>{clientFd, peerFd, -1}), LuaSocket::PersistentReadSet());
    EXPECT_TRUE(LuaSocket::PersistentWriteSet().empty());
    Run("socket.add_write(server) socket.remove_write(client)");
    EXPECT_EQ(1u, LuaSocket::PersistentWriteSet().size());
    Run("socket.clearsets()");
    EXPECT_TRUE(LuaSocket::PersistentReadSet().empty());
    EXPECT_TRUE(LuaSocket::PersistentWriteSet().empty());
}

TEST_F(SocketTest, SleepReadsFractionalSecondsFromText) {
    struct Case {
        const char* arg;
        // Seconds times 1000, cut to whole milliseconds: '0.0019' gives 1. Text after the number
        // is ignored; negative values, nil, tables and text without a number give 0.
        uint32_t ms;
    } cases[] = {
        {"'0.5'", 500}, {"2", 2000}, {"nil", 0}, {"'0.25 seconds'", 250}, {"' +1e-3'", 1},
        {"'-3'", 0},    {"{}", 0},   {"'x'", 0}, {"'0.0019'", 1},
    };
    for (const Case& c : cases) {
        g_sleeps.clear();
        EXPECT_EQ("", Run(std::string("socket.sleep(") + c.arg + ")")) << c.arg;
        ASSERT_EQ(1u, g_sleeps.size()) << c.arg;
        EXPECT_EQ(c.ms, g_sleeps[0]) << c.arg;
    }
}

TEST_F(SocketTest, NewtryProtectAndSkip) {
    // Row order matters: the finalizer given to newtry sets the global fin, which the next row
    // reads. try hands its arguments through unless the first is nil; then it runs the finalizer
    // and raises, and protect turns that into nil and the message. A plain error comes back the
    // same way, with its position in front.
    const RunCase cases[] = {
        {"return socket.skip(1, 'a', 'b', 'c')", "b,c"},
        {"return socket.skip(3, 'a')", ""},
        {"return socket.skip(0, 'a')", "a"},
        {"local try = socket.newtry(); return try(1, 2, 3)", "1,2,3"},
        {"local f = socket.protect(function() local try = socket.newtry(function() fin = 'ran' end) "
         "try(nil, 'boom') end) return f()",
         "nil,boom"},
        {"return fin", "ran"},
        {"return socket.protect(function(a, b) return a + b end)(2, 3)", "5"},
        {"return socket.protect(function() error('plain') end)()", "nil,t:1: plain"},
        {"return socket.protect(1)", "ERR:t:1: bad argument #1 to 'protect' (function expected, got number)"},
    };
    ExpectRuns(m_lib, cases);
}

TEST_F(SocketTest, NameServiceOnLoopback) {
    EXPECT_EQ("127.0.0.1,127.0.0.1", Run("local ip, r = socket.dns.toip('127.0.0.1') return ip, r.ip[1]"));
    EXPECT_EQ("string", Run("return type(socket.dns.gethostname())"));
    EXPECT_EQ("nil,host not found", Run("return socket.dns.toip('')"));
}

}  // namespace
