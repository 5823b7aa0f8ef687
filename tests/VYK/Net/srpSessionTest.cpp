// SRP-6 sessions: whole exchanges in both proof forms, and every refusal of a group, a peer key, a
// proof or an operation out of order.
#include "VYK/Net/srpSession.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <string>

#include "SrpTestSupport.h"
#include "VYK/Net/srpNumber.h"
#include "VYK/Net/srpSha1.h"

namespace {

using VYK::AsSrpView;
using VYK::SrpBytes;
using VYK::SrpRole;
using VYK::SrpSession;

std::string Str(const SrpBytes& bytes) { return std::string(bytes.Text()); }
std::string Digest(const std::string& a, const std::string& b) {
    VYK::SrpSha1 sha;
    sha.Update(AsSrpView(a));
    sha.Update(AsSrpView(b));
    const VYK::SrpDigest d = sha.Finish();
    return std::string(d.begin(), d.end());
}

// A host holding the account ("alice", "secret") in a group and a client that knows the password
// (or another), both up to their public keys.
struct Exchange {
    explicit Exchange(size_t group = 8, const char* password = "secret") {
        const std::string& n = SrpTest::Group(group).modulus;
        const std::string& g = SrpTest::Group(group).generator;
        SrpBytes verifier, salt;
        EXPECT_TRUE(VYK::SrpMakeAccount("alice", "secret", AsSrpView(n), AsSrpView(g), verifier, salt));
        EXPECT_TRUE(host->SetUser("alice"));
        EXPECT_TRUE(host->SetGroup(AsSrpView(n), AsSrpView(g), salt.View()));
        EXPECT_TRUE(host->SetVerifier(verifier.View()));
        EXPECT_TRUE(client->SetUser("alice"));
        EXPECT_TRUE(client->SetGroup(AsSrpView(n), AsSrpView(g), salt.View()));
        EXPECT_TRUE(client->SetPassword(password));
        EXPECT_TRUE(client->MakePublicKey(a));
        EXPECT_TRUE(host->MakePublicKey(b));
    }
    // Both session keys; the client's proof.
    void Keys() {
        EXPECT_TRUE(host->MakeSessionKey(hostKey, a.View()));
        EXPECT_TRUE(client->MakeSessionKey(clientKey, b.View()));
        EXPECT_TRUE(client->MakeProof(proof));
    }

    std::unique_ptr<SrpSession> client = SrpSession::Create(SrpRole::Client);
    std::unique_ptr<SrpSession> host = SrpSession::Create(SrpRole::Server);
    SrpBytes a, b, hostKey, clientKey, proof, answer;
};

TEST(SrpSession, FullProofExchange) {
    Exchange e;
    e.Keys();
    EXPECT_EQ(e.clientKey.Length(), VYK::kSrpSessionKeySize);
    EXPECT_EQ(Str(e.clientKey), Str(e.hostKey));
    EXPECT_EQ(e.proof.Length(), VYK::kSrpProofSize);
    ASSERT_TRUE(e.host->CheckProof(e.proof.View()));
    ASSERT_TRUE(e.host->MakeProof(e.answer));
    // The answer to a full proof is H(A, M1, K).
    EXPECT_EQ(Str(e.answer), Digest(Str(e.a), Str(e.proof) + Str(e.clientKey)));
    EXPECT_TRUE(e.client->CheckProof(e.answer.View()));
}

TEST(SrpSession, ShortProofIsAnsweredWithTheShortAnswer) {
    Exchange e;
    e.Keys();
    // H(B, K) is taken as well, and answered with H(A, K).
    const std::string shortProof = Digest(Str(e.b), Str(e.hostKey));
    ASSERT_TRUE(e.host->CheckProof(AsSrpView(shortProof)));
    ASSERT_TRUE(e.host->MakeProof(e.answer));
    EXPECT_EQ(Str(e.answer), Digest(Str(e.a), Str(e.hostKey)));
}

TEST(SrpSession, WrongPasswordIsRefusedAndEndsTheSession) {
    Exchange e(8, "guess");
    e.Keys();
    EXPECT_NE(Str(e.clientKey), Str(e.hostKey));
    EXPECT_FALSE(e.host->CheckProof(e.proof.View()));
    // No answer, and no second guess on the same session.
    EXPECT_FALSE(e.host->MakeProof(e.answer));
    EXPECT_TRUE(e.answer.Empty());
    EXPECT_FALSE(e.host->CheckProof(e.proof.View()));
}

TEST(SrpSession, ProofsOfOtherLengthsAreRefused) {
    for (int cut : {-1, 1}) {
        Exchange e;
        e.Keys();
        std::string proof = Str(e.proof);
        if (cut < 0) proof.pop_back(); else proof.push_back('\0');
        EXPECT_FALSE(e.host->CheckProof(AsSrpView(proof))) << proof.size() << " bytes";
    }
    Exchange e;
    e.Keys();
    ASSERT_TRUE(e.host->CheckProof(e.proof.View()));
    ASSERT_TRUE(e.host->MakeProof(e.answer));
    EXPECT_FALSE(e.client->CheckProof(AsSrpView(Str(e.answer).substr(0, 19))));
}

// Every byte of a proof counts: one differing in its first, a middle or its last byte is refused,
// by the host checking the client and by the client checking the host's answer.
TEST(SrpSession, AProofDifferingInAnyOneByteIsRefused) {
    for (size_t at : {size_t(0), VYK::kSrpProofSize / 2, VYK::kSrpProofSize - 1}) {
        Exchange toHost;
        toHost.Keys();
        std::string forged = Str(toHost.proof);
        forged[at] = char(forged[at] ^ 0x01);
        EXPECT_FALSE(toHost.host->CheckProof(AsSrpView(forged))) << "the host, byte " << at;

        Exchange toClient;
        toClient.Keys();
        ASSERT_TRUE(toClient.host->CheckProof(toClient.proof.View()));
        ASSERT_TRUE(toClient.host->MakeProof(toClient.answer));
        std::string answer = Str(toClient.answer);
        answer[at] = char(answer[at] ^ 0x80);
        EXPECT_FALSE(toClient.client->CheckProof(AsSrpView(answer))) << "the client, byte " << at;
    }
}

// N plus or minus a small number, as bytes.
std::string Near(const std::string& n, long delta) {
    VYK::SrpNumber value{AsSrpView(n)}, d(static_cast<unsigned long>(delta < 0 ? -delta : delta));
    if (delta < 0) value.Subtract(value, d); else value.Add(value, d);
    SrpBytes out;
    EXPECT_TRUE(value.ToBytes(out));
    return Str(out);
}

TEST(SrpSession, PeerKeysRefused) {
    const std::string& n = SrpTest::Group(8).modulus;
    const struct {
        const char* name;
        std::string key;
    } hostKeys[] = {
        {"B = 0", std::string(1, '\0')},
        {"B = 0, no bytes", ""},
        {"B = N", n},
        {"B = N + 1", Near(n, 1)},
        {"longer than N", std::string(1, '\0') + Near(n, -5)},
    };
    for (const auto& c : hostKeys) {
        Exchange e;
        SrpBytes key;
        EXPECT_FALSE(e.client->MakeSessionKey(key, AsSrpView(c.key))) << c.name;
        EXPECT_TRUE(key.Empty()) << c.name;
        EXPECT_FALSE(e.client->MakeProof(key)) << c.name;
    }
    const struct {
        const char* name;
        std::string key;
    } clientKeys[] = {
        {"A = 0", std::string(1, '\0')},
        {"A = N", n},
        {"longer than N", std::string(1, '\0') + Near(n, -5)},
    };
    for (const auto& c : clientKeys) {
        Exchange e;
        SrpBytes key;
        EXPECT_FALSE(e.host->MakeSessionKey(key, AsSrpView(c.key))) << c.name;
        EXPECT_TRUE(key.Empty()) << c.name;
        EXPECT_FALSE(e.host->CheckProof(e.a.View())) << c.name;
    }
}

TEST(SrpSession, HostRefusesKeysThatMakeTheSecretKnown) {
    // With the verifier 1, v^u is 1 whatever u is, so A itself is A * v^u: 1 and N - 1 (and N + 1,
    // which is 1 again) would hand an impostor the shared secret.
    const std::string& n = SrpTest::Group(8).modulus;
    const std::string& g = SrpTest::Group(8).generator;
    for (const std::string& key : {std::string(1, '\1'), Near(n, -1), Near(n, 1)}) {
        auto host = SrpSession::Create(SrpRole::Server);
        SrpBytes b, k;
        ASSERT_TRUE(host->SetGroup(AsSrpView(n), AsSrpView(g), AsSrpView(std::string("salt"))));
        ASSERT_TRUE(host->SetVerifier(AsSrpView(std::string(1, '\1'))));
        ASSERT_TRUE(host->MakePublicKey(b));
        EXPECT_FALSE(host->MakeSessionKey(k, AsSrpView(key))) << SrpTest::Hex(key).substr(0, 8);
    }
}

TEST(SrpSession, GroupsRefused) {
    const std::string salt = "salt";
    const std::string two(1, '\2');
    // A 511-bit modulus: half of our 1024-bit safe prime's top, odd.
    std::string small = SrpTest::Group(4).modulus.substr(0, 64);
    small[0] = char(uint8_t(small[0]) >> 1);
    const struct {
        const char* name;
        SrpRole role;
        std::string n, g;
        bool accepted;
    } cases[] = {
        {"511 bits, client", SrpRole::Client, small, two, false},
        {"511 bits, host", SrpRole::Server, small, two, false},
        {"1024-bit built-in group, client", SrpRole::Client, SrpTest::Group(4).modulus, two, false},
        {"1024-bit built-in group, host", SrpRole::Server, SrpTest::Group(4).modulus, two, true},
        {"2048 bits, client", SrpRole::Client, SrpTest::Group(8).modulus, two, true},
        {"leading zero byte", SrpRole::Client, std::string(1, '\0') + SrpTest::Group(8).modulus, two, false},
        {"generator not built in", SrpRole::Client, SrpTest::Group(8).modulus, std::string(1, '\5'), false},
        {"4096 bits, client", SrpRole::Client, SrpTest::Group(10).modulus, std::string(1, '\5'), true},
    };
    for (const auto& c : cases) {
        auto session = SrpSession::Create(c.role);
        EXPECT_EQ(session->SetGroup(AsSrpView(c.n), AsSrpView(c.g), AsSrpView(salt)), c.accepted) << c.name;
        // A refused group is stored, and the session makes nothing from it.
        SrpBytes n, g, key;
        EXPECT_TRUE(session->GetGroup(n, g)) << c.name;
        if (c.accepted) continue;
        EXPECT_FALSE(session->SetPassword("secret")) << c.name;
        EXPECT_FALSE(session->MakePublicKey(key)) << c.name;
        EXPECT_TRUE(key.Empty()) << c.name;
        EXPECT_FALSE(session->MakeSessionKey(key, AsSrpView(two))) << c.name;
        EXPECT_FALSE(session->MakeProof(key)) << c.name;
        EXPECT_TRUE(key.Empty()) << c.name;
    }
}

TEST(SrpSession, OperationsOutOfOrderFail) {
    auto client = SrpSession::Create(SrpRole::Client);
    SrpBytes n, g, key;
    EXPECT_FALSE(client->GetGroup(n, g));
    EXPECT_FALSE(client->SetPassword("secret"));
    EXPECT_FALSE(client->MakePublicKey(key));
    EXPECT_FALSE(client->MakeSessionKey(key, AsSrpView(std::string(1, '\2'))));
    EXPECT_FALSE(client->MakeProof(key));
    EXPECT_FALSE(client->CheckProof(AsSrpView(std::string(20, 'x'))));
    EXPECT_TRUE(key.Empty());

    // Each step once: a second public key or session key would feed the proof twice.
    Exchange e;
    EXPECT_FALSE(e.client->MakePublicKey(key));
    EXPECT_FALSE(e.host->SetVerifier(AsSrpView(std::string(1, '\3'))));
    EXPECT_FALSE(e.client->SetUser("mallory"));
    EXPECT_FALSE(e.host->CheckProof(AsSrpView(std::string(20, 'x'))));  // no key yet
    e.Keys();
    EXPECT_FALSE(e.client->MakeSessionKey(key, e.b.View()));
    EXPECT_FALSE(e.host->MakeProof(key));  // no proof accepted yet
    EXPECT_TRUE(key.Empty());
}

TEST(SrpSession, AccountsGetFreshSaltsAndVerifiers) {
    const std::string& n = SrpTest::Group(8).modulus;
    const std::string& g = SrpTest::Group(8).generator;
    SrpBytes v1, s1, v2, s2;
    ASSERT_TRUE(VYK::SrpMakeAccount("alice", "secret", AsSrpView(n), AsSrpView(g), v1, s1));
    ASSERT_TRUE(VYK::SrpMakeAccount("alice", "secret", AsSrpView(n), AsSrpView(g), v2, s2));
    EXPECT_EQ(s1.Length(), 10u);
    EXPECT_NE(s1.Data()[0], 0);
    EXPECT_NE(Str(s1), Str(s2));
    EXPECT_NE(Str(v1), Str(v2));
}

TEST(SrpSession, AccountsNeedTheGroupSizeAHostTakes) {
    const std::string g = "\x02";
    const std::string justUnder(VYK::kSrpMinModulusBits / 8 - 1, '\xFF');  // 504 bits
    const std::string justOver = "\x01" + std::string(VYK::kSrpMinModulusBits / 8 - 1, '\0') + "\x01";
    const std::string power = "\x01" + std::string(256, '\0');  // 2^2048: every verifier comes out 0
    SrpBytes v, s;
    EXPECT_FALSE(VYK::SrpMakeAccount("alice", "secret", AsSrpView(justUnder), AsSrpView(g), v, s));
    EXPECT_TRUE(VYK::SrpMakeAccount("alice", "secret", AsSrpView(justOver), AsSrpView(g), v, s));
    EXPECT_FALSE(v.Empty());
    EXPECT_FALSE(VYK::SrpMakeAccount("alice", "secret", AsSrpView(power), AsSrpView(g), v, s));
    EXPECT_FALSE(VYK::SrpMakeAccount("alice", "secret", AsSrpView(std::string()), AsSrpView(g), v, s));
}

}  // namespace
