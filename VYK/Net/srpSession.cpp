// SRP-6 sessions: the parts both sides share, the client and the host.
#include "VYK/Net/srpSession.h"

#include <algorithm>
#include <new>

#include "VYK/Net/srpGroups.h"
#include "VYK/Net/srpNumber.h"
#include "VYK/Net/srpRandom.h"
#include "VYK/Net/srpSha1.h"

namespace VYK {

namespace {

constexpr unsigned long kMultiplier = 3;  // k of SRP-6
constexpr size_t kExponentBytes = 32;     // secret exponents, whatever the modulus
constexpr size_t kSaltBytes = 10;

// Where a session stands; each operation moves it one step on, a refused input to Failed.
enum class Step { Start, Group, Secret, PublicKey, SessionKey, ProofMade, Accepted, Failed };

// Compares two proofs in time that does not depend on where they differ.
bool SameProof(SrpView proof, const SrpDigest& expected) {
    if (proof.size() != expected.size()) return false;
    uint8_t difference = 0;
    for (size_t i = 0; i < expected.size(); ++i) difference |= uint8_t(proof[i] ^ expected[i]);
    return difference == 0;
}

// H(salt, H(user, ":", password)).
SrpDigest PasswordHash(SrpView salt, SrpView user, std::string_view password) {
    SrpSha1 inner;
    inner.Update(user);
    inner.Update(":", 1);
    inner.Update(AsSrpView(password));
    SrpDigest secret = inner.Finish();
    SrpSha1 outer;
    outer.Update(salt);
    outer.Update(secret);
    SrpWipe(secret.data(), secret.size());
    return outer.Finish();
}

// The session key: MGF1 with SHA-1 over the bytes of S, two blocks with the counters 0 and 1.
bool SessionKey(const SrpNumber& secret, SrpBytes& key) {
    SrpBytes seed;
    if (!secret.ToBytes(seed) || !key.SetLength(kSrpSessionKeySize)) return false;
    for (uint8_t counter = 0; counter < 2; ++counter) {
        const uint8_t counterBytes[4] = {0, 0, 0, counter};
        SrpSha1 block;
        block.Update(seed.View());
        block.Update(counterBytes, sizeof(counterBytes));
        SrpDigest digest = block.Finish();
        std::copy(digest.begin(), digest.end(), key.Data() + counter * digest.size());
        SrpWipe(digest.data(), digest.size());
    }
    return true;
}

// A number from a digest (u, x).
void FromDigest(SrpNumber& number, const SrpDigest& digest) { number.SetBytes(digest); }

// The fields and operations both sides share.
class SessionBase : public SrpSession {
public:
    SessionBase() {
        m_verifier.MarkSecret();
        m_password.MarkSecret();
        m_exponent.MarkSecret();
        m_secret.MarkSecret();
    }

    bool SetUser(std::string_view name) override {
        if (m_step != Step::Start) return false;
        return m_user.Set(AsSrpView(name));
    }

    bool SetGroup(SrpView modulus, SrpView generator, SrpView salt) override {
        if (m_step != Step::Start) return false;
        m_modulus.SetBytes(modulus);
        m_generator.SetBytes(generator);
        m_groupStored = true;
        if (!m_salt.Set(salt)) return false;
        if (m_modulus.BitLength() < kSrpMinModulusBits || !AcceptGroup(modulus, generator)) return false;
        // H(N) xor H(g), H(U) and s open the hash of the proof.
        SrpDigest mix = SrpSha1::Of(modulus);
        const SrpDigest g = SrpSha1::Of(generator);
        for (size_t i = 0; i < mix.size(); ++i) mix[i] ^= g[i];
        SrpSha1& proof = ProofHash();
        proof.Update(mix);
        proof.Update(SrpSha1::Of(m_user.View()));
        proof.Update(m_salt.View());
        m_step = Step::Group;
        return true;
    }

    bool GetGroup(SrpBytes& modulus, SrpBytes& generator) const override {
        return m_groupStored && m_modulus.ToBytes(modulus) && m_generator.ToBytes(generator);
    }

    // Both sides turn a password into x and v the same way.
    bool SetPassword(std::string_view password) override {
        if (m_step != Step::Group) return false;
        UsePassword(password);
        m_step = Step::Secret;
        return true;
    }

protected:
    // The side's own check of a group it is given, after the size check.
    virtual bool AcceptGroup(SrpView modulus, SrpView generator) = 0;
    // The hash state that the group, the user and the salt go into.
    virtual SrpSha1& ProofHash() = 0;

    // x and v = g^x mod N of a password.
    void UsePassword(std::string_view password) {
        FromDigest(m_password, PasswordHash(m_salt.View(), m_user.View(), password));
        m_verifier.ModPower(m_generator, m_password, m_modulus);
    }

    // A refused peer key or proof ends the session; a half-made key goes with it.
    bool Fail(SrpBytes* out = nullptr) {
        if (out) out->Clear();
        m_step = Step::Failed;
        return false;
    }

    // 32 random bytes as an exponent.
    bool DrawExponent() {
        uint8_t bytes[kExponentBytes];
        if (!SrpRandomBytes(bytes, sizeof(bytes))) return false;
        m_exponent.SetBytes(bytes);
        SrpWipe(bytes, sizeof(bytes));
        return true;
    }

    Step m_step = Step::Start;
    bool m_groupStored = false;
    SrpBytes m_user;
    SrpBytes m_salt;
    SrpNumber m_modulus;    // N
    SrpNumber m_generator;  // g
    SrpNumber m_verifier;   // v
    SrpNumber m_password;   // x
    SrpNumber m_publicKey;  // A on a client, B on a host
    SrpNumber m_exponent;   // a on a client, b on a host
    SrpNumber m_scrambler;  // u
    SrpNumber m_secret;     // S
    SrpBytes m_key;         // K
};

class SrpClient final : public SessionBase {
public:
    SrpRole Role() const override { return SrpRole::Client; }

    bool SetVerifier(SrpView password) override {
        // A client's "verifier" is x itself.
        if (m_step != Step::Group) return false;
        m_password.SetBytes(password);
        m_verifier.ModPower(m_generator, m_password, m_modulus);
        m_step = Step::Secret;
        return true;
    }

    bool MakePublicKey(SrpBytes& out) override {
        if (m_step != Step::Secret || !DrawExponent()) return false;
        // a is never below the modulus' bit length.
        m_exponent.Add(m_exponent, m_modulus.BitLength());
        m_publicKey.ModPower(m_generator, m_exponent, m_modulus);
        if (!m_publicKey.ToBytes(out)) return false;
        m_proof.Update(out.View());
        m_answer.Update(out.View());
        m_step = Step::PublicKey;
        return true;
    }

    bool MakeSessionKey(SrpBytes& out, SrpView hostKey) override {
        out.Clear();
        if (m_step != Step::PublicKey) return false;
        if (hostKey.size() > m_modulus.ByteLength()) return Fail();
        SrpNumber b(hostKey);
        if (b.IsZero() || b.Compare(m_modulus) >= 0) return Fail();
        SrpBytes a;
        if (!m_publicKey.ToBytes(a)) return Fail();
        SrpSha1 scrambler;
        scrambler.Update(a.View());
        scrambler.Update(hostKey);
        FromDigest(m_scrambler, scrambler.Finish());
        if (m_scrambler.IsZero()) return Fail();
        m_proof.Update(hostKey);
        // S = (B - k * g^x) ^ (a + u * x), with k * (N - v) keeping the base non-negative.
        SrpNumber base, exponent;
        base.MarkSecret();
        exponent.MarkSecret();
        base.Subtract(m_modulus, m_verifier);
        base.Multiply(base, kMultiplier);
        base.Add(base, b);
        base.Mod(base, m_modulus);
        exponent.Multiply(m_scrambler, m_password);
        exponent.Add(exponent, m_exponent);
        m_secret.ModPower(base, exponent, m_modulus);
        if (!SessionKey(m_secret, m_key) || !out.Set(m_key.View())) return Fail(&out);
        m_proof.Update(m_key.View());
        m_step = Step::SessionKey;
        return true;
    }

    bool MakeProof(SrpBytes& out) override {
        out.Clear();
        if (m_step != Step::SessionKey) return false;
        const SrpDigest proof = m_proof.Finish();
        if (!out.Set(proof)) return false;
        m_answer.Update(proof);
        m_answer.Update(m_key.View());
        m_step = Step::ProofMade;
        return true;
    }

    bool CheckProof(SrpView answer) override {
        if (m_step != Step::ProofMade) return false;
        if (!SameProof(answer, m_answer.Finish())) return Fail();
        m_step = Step::Accepted;
        return true;
    }

protected:
    bool AcceptGroup(SrpView modulus, SrpView generator) override {
        return m_modulus.BitLength() >= kSrpClientModulusBits && SrpCheckBuiltinGroup(modulus, generator);
    }
    SrpSha1& ProofHash() override { return m_proof; }

private:
    SrpSha1 m_proof;   // M: the client's proof
    SrpSha1 m_answer;  // C: the host's expected answer
};

class SrpServer final : public SessionBase {
public:
    SrpRole Role() const override { return SrpRole::Server; }

    bool SetVerifier(SrpView verifier) override {
        if (m_step != Step::Group) return false;
        m_verifier.SetBytes(verifier);
        m_step = Step::Secret;
        return true;
    }

    bool MakePublicKey(SrpBytes& out) override {
        if (m_step != Step::Secret || !DrawExponent()) return false;
        // B = k * v + g^b mod N
        SrpNumber power;
        power.ModPower(m_generator, m_exponent, m_modulus);
        m_publicKey.Multiply(m_verifier, kMultiplier);
        m_publicKey.Add(m_publicKey, power);
        m_publicKey.Mod(m_publicKey, m_modulus);
        if (!m_publicKey.ToBytes(out)) return false;
        m_shortProof.Update(out.View());
        m_step = Step::PublicKey;
        return true;
    }

    bool MakeSessionKey(SrpBytes& out, SrpView clientKey) override {
        out.Clear();
        if (m_step != Step::PublicKey) return false;
        if (clientKey.size() > m_modulus.ByteLength()) return Fail();
        SrpBytes b;
        if (!m_publicKey.ToBytes(b)) return Fail();
        SrpSha1 scrambler;
        scrambler.Update(clientKey);
        scrambler.Update(b.View());
        FromDigest(m_scrambler, scrambler.Finish());
        if (m_scrambler.IsZero()) return Fail();
        // t = A * v^u mod N; 0, 1 and N - 1 would give a secret an impostor knows.
        SrpNumber t, a(clientKey), limit;
        t.MarkSecret();
        t.ModPower(m_verifier, m_scrambler, m_modulus);
        t.ModMultiply(a, t, m_modulus);
        limit.Add(t, 1);
        if (t.Compare(1) <= 0 || limit.Compare(m_modulus) == 0) return Fail();
        m_secret.ModPower(t, m_exponent, m_modulus);
        if (!SessionKey(m_secret, m_key) || !out.Set(m_key.View())) return Fail(&out);
        m_proof.Update(clientKey);
        m_proof.Update(b.View());
        m_answer.Update(clientKey);
        m_shortAnswer.Update(clientKey);
        m_proof.Update(m_key.View());
        m_shortAnswer.Update(m_key.View());
        m_shortProof.Update(m_key.View());
        m_step = Step::SessionKey;
        return true;
    }

    bool CheckProof(SrpView proof) override {
        if (m_step != Step::SessionKey) return false;
        // Two forms are taken: the short H(B, K), answered with H(A, K), and the full
        // H(H(N) xor H(g), H(U), s, A, B, K), answered with H(A, M1, K).
        const bool shortForm = SameProof(proof, m_shortProof.Finish());
        const SrpDigest full = m_proof.Finish();
        if (shortForm) {
            m_response = m_shortAnswer.Finish();
        } else if (SameProof(proof, full)) {
            m_answer.Update(full);
            m_answer.Update(m_key.View());
            m_response = m_answer.Finish();
        } else {
            return Fail();
        }
        m_step = Step::Accepted;
        return true;
    }

    bool MakeProof(SrpBytes& out) override {
        out.Clear();
        return m_step == Step::Accepted && out.Set(m_response);
    }

protected:
    bool AcceptGroup(SrpView, SrpView) override { return true; }
    SrpSha1& ProofHash() override { return m_proof; }

private:
    SrpSha1 m_answer;       // R: the answer to a full proof
    SrpSha1 m_proof;        // E: the full proof expected
    SrpSha1 m_shortAnswer;  // R0: the answer to a short proof
    SrpSha1 m_shortProof;   // E0: the short proof expected
    SrpDigest m_response{};
};

}  // namespace

std::unique_ptr<SrpSession> SrpSession::Create(SrpRole role) {
    if (role == SrpRole::Client) return std::unique_ptr<SrpSession>(new (std::nothrow) SrpClient);
    return std::unique_ptr<SrpSession>(new (std::nothrow) SrpServer);
}

bool SrpMakeAccount(std::string_view user, std::string_view password, SrpView modulus, SrpView generator,
                    SrpBytes& verifier, SrpBytes& salt) {
    SrpNumber n(modulus), g(generator), x, v;
    // The smallest group a host session takes: an account in a smaller one could never log in.
    if (n.BitLength() < kSrpMinModulusBits) return false;
    uint8_t bytes[kSaltBytes] = {};
    // Never an all-zero salt, and a first byte that is not zero, so the salt keeps its 10 bytes.
    while (std::all_of(bytes, bytes + kSaltBytes, [](uint8_t b) { return b == 0; }))
        if (!SrpRandomBytes(bytes, sizeof(bytes))) return false;
    if (bytes[0] == 0) bytes[0] = 0xFF;
    const bool saltSet = salt.Set(bytes);
    SrpWipe(bytes, sizeof(bytes));
    if (!saltSet) return false;
    x.MarkSecret();
    v.MarkSecret();
    FromDigest(x, PasswordHash(salt.View(), AsSrpView(user), password));
    v.ModPower(g, x, n);
    // A verifier of no bytes is no account: no login could ever match it.
    return v.ToBytes(verifier) && !verifier.Empty();
}

}  // namespace VYK
