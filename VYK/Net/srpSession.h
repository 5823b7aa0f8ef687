// SRP-6 password logins (k = 3, SHA-1, 20-byte proofs, a 40-byte session key drawn from the shared
// secret with MGF1): one session is one side of one exchange, a client proving it knows the
// password or a host checking it against the verifier it stored, without the password crossing
// the network. The srp script module drives sessions; scripts carry the bytes between peers.
//
// A session's operations run once each, in this order, and any other order fails:
//   SetUser; SetGroup; client SetPassword, host SetVerifier (or SetPassword); MakePublicKey;
//   MakeSessionKey with the peer's key; then a client MakeProof and later CheckProof of the host's
//   answer, a host CheckProof of the client's proof and then MakeProof for its answer.
// A refused input ends the session: nothing later succeeds.
#pragma once

#include <memory>
#include <string_view>

#include "VYK/Net/srpBytes.h"

namespace VYK {

enum class SrpRole { Client, Server };

constexpr size_t kSrpProofSize = 20;
constexpr size_t kSrpSessionKeySize = 40;
// The smallest modulus either side takes; a client wants at least kSrpClientModulusBits, since
// the discrete logarithms of smaller groups are within reach of whoever listens.
constexpr size_t kSrpMinModulusBits = 512;
constexpr size_t kSrpClientModulusBits = 2048;

class SrpSession {
public:
    // nullptr only when memory runs out.
    static std::unique_ptr<SrpSession> Create(SrpRole role);
    // Every secret the session held is wiped.
    virtual ~SrpSession() = default;

    virtual SrpRole Role() const = 0;
    [[nodiscard]] virtual bool SetUser(std::string_view name) = 0;
    // N, g and the salt are stored even when refused: N under the smallest size, or on a client,
    // a group that is not built in (byte for byte) or under kSrpClientModulusBits.
    [[nodiscard]] virtual bool SetGroup(SrpView modulus, SrpView generator, SrpView salt) = 0;
    [[nodiscard]] virtual bool SetVerifier(SrpView verifier) = 0;
    [[nodiscard]] virtual bool SetPassword(std::string_view password) = 0;
    // A on a client, B on a host.
    [[nodiscard]] virtual bool MakePublicKey(SrpBytes& out) = 0;
    // The 40-byte key K, or empty when the peer's key is refused.
    [[nodiscard]] virtual bool MakeSessionKey(SrpBytes& out, SrpView peerKey) = 0;
    [[nodiscard]] virtual bool CheckProof(SrpView proof) = 0;
    // A client's proof, or a host's answer once it accepted the client's proof (empty before).
    [[nodiscard]] virtual bool MakeProof(SrpBytes& out) = 0;
    // The stored N and g in minimal form; false before SetGroup.
    [[nodiscard]] virtual bool GetGroup(SrpBytes& modulus, SrpBytes& generator) const = 0;
};

// What a host stores for a user: a new 10-byte salt and the verifier g^x mod N of the password in
// the group (N, g). False when the random pool or memory fails, N is under kSrpMinModulusBits, or
// the verifier comes out empty.
[[nodiscard]] bool SrpMakeAccount(std::string_view user, std::string_view password, SrpView modulus,
                                  SrpView generator, SrpBytes& verifier, SrpBytes& salt);

}  // namespace VYK
