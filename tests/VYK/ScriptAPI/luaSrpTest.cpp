// The script table srp: a whole login through the table, equal byte for byte to a reference
// written in Python; the refusals scripts see; sessions as userdata; random keys and hashes.
#include "VYK/ScriptAPI/luaSrp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Net/SrpTestSupport.h"
#include "ScriptTestState.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lualib.h"
#include "VYK/Net/srpRandom.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// A script state with srp opened, and a host group file of the 2048-bit group in a folder of its
// own. Lua helpers: hex(s) and the result of an expression as text.
class SrpScript : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& group = SrpTest::Group(8);
        m_dir.Write("srp-tpasswd.conf", std::string("1:") + group.modulusText + ":" + group.generatorText + "\n");
        VYK::ResetSrpHostGroup((m_dir / "srp-tpasswd.conf").c_str());
        luaopen_string(m_state);
        luaopen_table(m_state);
        VYK::luaopen_srp(m_state);
        lua_settop(m_state, 0);
        Run("function hex(s) return (string.gsub(s, '.', function(c) "
            "return string.format('%02x', string.byte(c)) end)) end");
    }
    void TearDown() override { VYK::ResetSrpHostGroup(); }

    void Run(const std::string& code) { ASSERT_EQ(m_state.Run(code), "") << code; }
    // The values of an expression list joined by spaces, through tostring.
    std::string Eval(const std::string& expression) {
        lua_settop(m_state, 0);
        const std::string error = m_state.Run("local r = (function(...) return {n = select('#', ...), ...} end)(" +
                                              expression + ") local t = {} "
                                              "for i = 1, r.n do t[i] = tostring(r[i]) end "
                                              "return table.concat(t, ' ')");
        EXPECT_EQ(error, "") << expression;
        const char* text = lua_tostring(m_state, -1);
        std::string out = text ? text : "";
        lua_settop(m_state, 0);
        return out;
    }

    TestSupport::TempDir m_dir;
    ScriptTest::State m_state;
};

// The reference: the random pool, the account, both sides' keys and both proofs, printed as hex.
constexpr const char* kReference = R"(import hashlib, sys
H = lambda *parts: hashlib.sha1(b"".join(parts)).digest()
num = lambda b: int.from_bytes(b, "big")
raw = lambda n: n.to_bytes((n.bit_length() + 7) // 8, "big")
seed, N, g = bytes.fromhex(sys.argv[1]), num(bytes.fromhex(sys.argv[2])), int(sys.argv[3])
user, password = sys.argv[4].encode(), sys.argv[5].encode()
pool, counter, stream = seed, 0, b""
def draw(n):
    global pool, counter, stream
    while len(stream) < n:
        stream += H(pool)
        pool, counter = H(counter.to_bytes(4, "little"), pool), counter + 1
    out, stream = stream[:n], stream[n:]
    return out
salt = draw(10)
salt = (b"\xff" + salt[1:]) if salt[0] == 0 else salt
x = num(H(salt, H(user, b":", password)))
v = pow(g, x, N)
a = num(draw(32)) + N.bit_length()
b = num(draw(32))
A, B = pow(g, a, N), (3 * v + pow(g, b, N)) % N
u = num(H(raw(A), raw(B)))
key = lambda S: H(raw(S), bytes(4)) + H(raw(S), bytes([0, 0, 0, 1]))
Kc = key(pow((B + 3 * (N - v)) % N, a + u * x, N))
Kh = key(pow(A * pow(v, u, N) % N, b, N))
groupHash = bytes(p ^ q for p, q in zip(H(raw(N)), H(raw(g))))
M1 = H(groupHash, H(user), salt, raw(A), raw(B), Kc)
print(" ".join(s.hex() for s in [raw(v), salt, raw(A), raw(B), Kh, Kc, M1, H(raw(A), M1, Kc)]))
)";

constexpr const char* kExchange =
    "v, salt = srp.generate_account_data(nil, 'alice', 'secret') "
    "c = srp.init_client() srp.set_username(c, 'alice') "
    "h = srp.init_server() hostReady = srp.set_account_data(h, 'alice', v, salt) "
    "N, g = srp.get_params(h) "
    "srp.set_params(c, N, g, salt) srp.set_password(c, 'secret') "
    "A = srp.generate_keys(c) B = srp.generate_keys(h) "
    "Kh = srp.get_session_key(h, A) Kc = srp.get_session_key(c, B) ";

bool HavePython() { return std::system("python3 -c '' >/dev/null 2>&1") == 0; }

std::string RunPython(const TestSupport::TempDir& dir, const std::string& arguments) {
    dir.Write("reference.py", kReference);
    FILE* pipe = popen(("python3 " + (dir / "reference.py") + " " + arguments).c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t got; pipe && (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, got);
    if (pipe) pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST_F(SrpScript, WholeLoginEqualsTheReference) {
    if (!HavePython()) GTEST_SKIP() << "python3 not installed";
    VYK::SrpDigest seed;
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = uint8_t(0xA0 + i);
    VYK::SrpSeedRandomWith(seed);
    Run(kExchange);
    Run("M1 = srp.get_key_verifier(c) hostAccepts = srp.verify_key(h, M1) "
        "answer = srp.get_key_verifier(h) clientAccepts = srp.verify_key(c, answer)");
    EXPECT_EQ(Eval("hostReady, hostAccepts, clientAccepts"), "true true true");
    const std::string ours = Eval("hex(v), hex(salt), hex(A), hex(B), hex(Kh), hex(Kc), hex(M1), hex(answer)");
    const std::string reference =
        RunPython(m_dir, SrpTest::Hex(seed) + " " + SrpTest::Hex(SrpTest::Group(8).modulus) + " 2 alice secret");
    EXPECT_EQ(ours, reference);
    Run("srp.done_client(c) srp.done_server(h)");
}

TEST_F(SrpScript, HostTakesTheShortProof) {
    Run(kExchange);
    // H(B, K) instead of the full proof, answered with H(A, K).
    Run("accepted = srp.verify_key(h, srp.hash_bin(B .. Kc)) answer = srp.get_key_verifier(h)");
    EXPECT_EQ(Eval("accepted, answer == srp.hash_bin(A .. Kc), #Kc"), "true true 40");
}

TEST_F(SrpScript, RefusalsScriptsSee) {
    Run(kExchange);
    EXPECT_EQ(Eval("srp.get_key_verifier(h)"), "");  // no proof accepted yet
    EXPECT_EQ(Eval("srp.verify_key(h, string.rep('x', 19)), srp.verify_key(h, 12)"), "false false");
    // A key one byte longer than N: the empty key, before any arithmetic. B is random and one time
    // in 256 a byte shorter than N, so it is padded to N's length first.
    Run("c2 = srp.init_client() srp.set_username(c2, 'alice') srp.set_params(c2, N, g, salt) "
        "srp.set_password(c2, 'secret') srp.generate_keys(c2)");
    EXPECT_EQ(Eval("#srp.get_session_key(c2, string.rep('\\0', #N - #B + 1) .. B)"), "0");
    // A 1024-bit group on a client: no key, no proof.
    Run("c3 = srp.init_client() srp.set_params(c3, srp.hash_bin('x') .. string.rep('\\255', 108), '\\2', salt) "
        "srp.set_password(c3, 'secret')");
    EXPECT_EQ(Eval("srp.generate_keys(c3)"), "");
    EXPECT_EQ(Eval("#srp.get_key_verifier(c3), #srp.get_session_key(c3, B)"), "0 0");
    Run("srp.done_client(c2) srp.done_client(c3)");
}

TEST_F(SrpScript, SessionsAreUserdataReleasedOnce) {
    Run("c = srp.init_client() s = srp.init_server()");
    EXPECT_EQ(Eval("type(c), type(s), srp.done_client == srp.done_server"), "userdata userdata true");
    Run("srp.done_client(c) srp.done_client(c) srp.done_server(c)");
    // A released session, a foreign userdata or another value: nothing happens.
    Run("foreign = newproxy(true)");
    for (const char* s : {"c", "foreign", "{}", "nil", "12"}) {
        const std::string session = s;
        EXPECT_EQ(Eval("srp.generate_keys(" + session + ")"), "") << s;
        EXPECT_EQ(Eval("srp.get_params(" + session + ")"), "") << s;
        EXPECT_EQ(Eval("srp.get_session_key(" + session + ", 'x')"), "") << s;
        EXPECT_EQ(Eval("srp.set_account_data(" + session + ", 'alice', 'v', 'salt')"), "false") << s;
        Run("srp.done_client(" + session + ")");
    }
    // A session the script drops goes with the collector.
    Run("srp.init_server() srp.init_client() collectgarbage('collect')");
    Run("srp.done_server(s)");
}

TEST_F(SrpScript, AccountDataNeedsEveryArgument) {
    Run("v, salt = srp.generate_account_data(nil, 'alice', 'secret') h = srp.init_server()");
    EXPECT_EQ(Eval("#v > 0, #salt"), "true 10");
    EXPECT_EQ(Eval("srp.generate_account_data(nil, 'alice')"), "");
    EXPECT_EQ(Eval("srp.generate_account_data(nil, {}, 'x')"), "");
    // Without a salt nothing changes: the same session takes the full set afterwards.
    EXPECT_EQ(Eval("srp.set_account_data(h, 'alice', v)"), "false");
    EXPECT_EQ(Eval("srp.get_params(h)"), "");
    EXPECT_EQ(Eval("srp.set_account_data(h, 'alice', v, salt)"), "true");
    EXPECT_EQ(Eval("#srp.get_params(h)"), "256");
    Run("srp.done_server(h)");
}

TEST_F(SrpScript, MissingGroupFileStaysMissingForTheRun) {
    VYK::ResetSrpHostGroup((m_dir / "absent.conf").c_str());
    Run("h = srp.init_server()");
    EXPECT_EQ(Eval("srp.set_account_data(h, 'alice', 'v', 'salt')"), "false");
    EXPECT_EQ(Eval("srp.generate_account_data(nil, 'alice', 'secret')"), "");
    // The file appearing later changes nothing: the host is not read twice.
    m_dir.Write("absent.conf", std::string("1:") + SrpTest::Group(8).modulusText + ":2\n");
    EXPECT_EQ(Eval("srp.set_account_data(h, 'alice', 'v', 'salt')"), "false");
    EXPECT_EQ(Eval("srp.generate_account_data(nil, 'alice', 'secret')"), "");
    Run("srp.done_server(h)");
}

TEST_F(SrpScript, HostGroupsAClientRefusesAreSkipped) {
    const std::string n = SrpTest::Group(8).modulusText;
    std::string notPrime = n;
    notPrime.back() = notPrime.back() == 'z' ? 'y' : 'z';
    const struct {
        const char* what;
        std::string line;
    } refused[] = {
        {"N that is no prime", "1:" + notPrime + ":2"},
        {"g = 1", "1:" + n + ":1"},
        {"a 256-bit N", "1:" + n.substr(0, 43) + ":2"},
        {"a built-in group under 2048 bits", std::string("1:") + SrpTest::Group(7).modulusText + ":" + SrpTest::Group(7).generatorText},
        {"N = 2^2048", "1:4" + std::string(341, '0') + ":2"},
        {"a 1.2-Mbit N", "1:" + std::string(200000, 'z') + ":2"},
    };
    std::string all;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        m_dir.Write("groups.conf", c.line + "\n");
        VYK::ResetSrpHostGroup((m_dir / "groups.conf").c_str());
        TestSupport::LogCapture log;
        Run("h = srp.init_server()");
        EXPECT_EQ(Eval("srp.set_account_data(h, 'alice', 'v', 'salt')"), "false");
        EXPECT_EQ(Eval("srp.generate_account_data(nil, 'alice', 'secret')"), "");
        Run("srp.done_server(h)");
        EXPECT_NE(log.Text().find("srp: group 1 of " + (m_dir / "groups.conf") + " skipped"), std::string::npos);
        all += c.line + "\n";
    }
    // Refused entries are skipped: the first good one after them is the group.
    m_dir.Write("groups.conf", all + "2:" + n + ":" + SrpTest::Group(8).generatorText + "\n");
    VYK::ResetSrpHostGroup((m_dir / "groups.conf").c_str());
    Run("v, salt = srp.generate_account_data(nil, 'alice', 'secret') h = srp.init_server()");
    EXPECT_EQ(Eval("srp.set_account_data(h, 'alice', v, salt)"), "true");
    EXPECT_EQ(Eval("#srp.get_params(h)"), "256");
    Run("srp.done_server(h)");
}

TEST_F(SrpScript, RandomKeys) {
    const struct {
        const char* bits;
        int characters;
    } cases[] = {{"128", 32}, {"3", 0}, {"4", 2}, {"100000", 2048}, {"-10", 2048}, {"'x'", 0}, {"nil", 0}};
    for (const auto& c : cases) {
        const std::string key = Eval(std::string("srp.random_key(") + c.bits + ")");
        EXPECT_EQ(int(key.size()), c.characters) << c.bits;
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << c.bits;
    }
    EXPECT_EQ(Eval("srp.random_key(128) ~= srp.random_key(128)"), "true");
}

TEST_F(SrpScript, Hashes) {
    EXPECT_EQ(Eval("srp.hash('abc')"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Eval("hex(srp.hash_bin('abc')) == srp.hash('abc'), #srp.hash_bin('abc')"), "true 20");
    // Numbers hash as their decimal text; other values as the empty string; zero bytes count.
    EXPECT_EQ(Eval("srp.hash(12) == srp.hash('12'), srp.hash({}) == srp.hash(''), srp.hash(nil) == srp.hash('')"),
              "true true true");
    EXPECT_EQ(Eval("srp.hash('a\\0b') ~= srp.hash('a')"), "true");
    EXPECT_EQ(Eval("srp.hash('')"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(SrpScript, TableHoldsTheSeventeenFunctions) {
    EXPECT_EQ(Eval("(function() local n = 0 for k, v in pairs(srp) do n = n + 1 end return n end)()"), "17");
}

}  // namespace
