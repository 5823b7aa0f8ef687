// A host session of the 1024-bit built-in group fed a fuzzed client key and proof: the first byte
// splits the rest into the key and the proof. Nothing may crash, and nothing but the right proof
// may be accepted (which a fuzzer cannot find).
#include <cstddef>
#include <cstdint>

#include "VYK/Net/srpGroups.h"
#include "VYK/Net/srpRandom.h"
#include "VYK/Net/srpSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    const VYK::SrpBuiltinGroupEntry* group = VYK::SrpBuiltinGroup(4);
    static VYK::SrpBytes verifier, salt;
    if (verifier.Empty()) {
        VYK::SrpSeedRandomWith(VYK::SrpDigest{1, 2, 3});
        if (!VYK::SrpMakeAccount("alice", "secret", VYK::AsSrpView(group->modulus),
                                 VYK::AsSrpView(group->generator), verifier, salt))
            return 0;
    }
    const size_t keyLength = data[0] * (size - 1) / 255;
    const VYK::SrpView key(data + 1, keyLength), proof(data + 1 + keyLength, size - 1 - keyLength);
    auto host = VYK::SrpSession::Create(VYK::SrpRole::Server);
    VYK::SrpBytes b, k, answer;
    if (!host->SetUser("alice") ||
        !host->SetGroup(VYK::AsSrpView(group->modulus), VYK::AsSrpView(group->generator), salt.View()) ||
        !host->SetVerifier(verifier.View()) || !host->MakePublicKey(b))
        __builtin_trap();
    if (host->MakeSessionKey(k, key) && k.Length() != VYK::kSrpSessionKeySize) __builtin_trap();
    if (host->CheckProof(proof)) __builtin_trap();
    if (host->MakeProof(answer) || !answer.Empty()) __builtin_trap();
    return 0;
}
