// Password logins: one whole SRP-6 exchange (client and host, from the group to both proofs
// checked) at 2048 and 4096 bits against the six bare modular powers it needs, with exponents of
// the same sizes; and drawing 1024 random bytes from the login's pool (srp.random_key(8192))
// against reading them from the system's generator.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <cstdlib>

#include "Platform/Sys/sysRandom.h"
#include "VYK/Net/srpGroups.h"
#include "VYK/Net/srpRandom.h"
#include "VYK/Net/srpSession.h"

namespace {

// Group index by modulus size.
size_t GroupOf(int64_t bits) { return bits == 2048 ? 8 : 10; }

void Require(bool ok, const char* step) {
    if (ok) return;
    std::fprintf(stderr, "benchmark set-up failed: %s\n", step);
    std::exit(1);
}

void BM_Exchange(benchmark::State& state) {
    const VYK::SrpBuiltinGroupEntry* group = VYK::SrpBuiltinGroup(GroupOf(state.range(0)));
    const VYK::SrpView n = VYK::AsSrpView(group->modulus), g = VYK::AsSrpView(group->generator);
    VYK::SrpBytes verifier, salt;
    Require(VYK::SrpMakeAccount("alice", "secret", n, g, verifier, salt), "account");
    for (auto _ : state) {
        auto client = VYK::SrpSession::Create(VYK::SrpRole::Client);
        auto host = VYK::SrpSession::Create(VYK::SrpRole::Server);
        VYK::SrpBytes a, b, clientKey, hostKey, proof, answer;
        const bool ok = client->SetUser("alice") && client->SetGroup(n, g, salt.View()) &&
                        client->SetPassword("secret") && host->SetUser("alice") &&
                        host->SetGroup(n, g, salt.View()) && host->SetVerifier(verifier.View()) &&
                        client->MakePublicKey(a) && host->MakePublicKey(b) &&
                        host->MakeSessionKey(hostKey, a.View()) && client->MakeSessionKey(clientKey, b.View()) &&
                        client->MakeProof(proof) && host->CheckProof(proof.View()) && host->MakeProof(answer) &&
                        client->CheckProof(answer.View());
        Require(ok, "exchange");
    }
}
BENCHMARK(BM_Exchange)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

// v = g^x (160-bit x), A = g^a and g^b (256 bits), v^u (160 bits), the client's secret (about 320
// bits) and the host's t^b (256 bits).
void BM_SixPowers(benchmark::State& state) {
    const VYK::SrpBuiltinGroupEntry* group = VYK::SrpBuiltinGroup(GroupOf(state.range(0)));
    mpz_t n, g, base, out, e160, e256, e320;
    mpz_inits(n, g, base, out, e160, e256, e320, nullptr);
    mpz_import(n, group->modulus.size(), 1, 1, 0, 0, group->modulus.data());
    mpz_import(g, group->generator.size(), 1, 1, 0, 0, group->generator.data());
    gmp_randstate_t random;
    gmp_randinit_default(random);
    mpz_urandomm(base, random, n);
    mpz_urandomb(e160, random, 160);
    mpz_urandomb(e256, random, 256);
    mpz_urandomb(e320, random, 320);
    for (auto _ : state) {
        mpz_powm(out, g, e160, n);
        mpz_powm(out, g, e256, n);
        mpz_powm(out, g, e256, n);
        mpz_powm(out, base, e160, n);
        mpz_powm(out, base, e320, n);
        mpz_powm(out, base, e256, n);
        benchmark::DoNotOptimize(out);
    }
    gmp_randclear(random);
    mpz_clears(n, g, base, out, e160, e256, e320, nullptr);
}
BENCHMARK(BM_SixPowers)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_PoolBytes1024(benchmark::State& state) {
    uint8_t bytes[1024];
    Require(VYK::SrpSeedRandom(), "seed");
    for (auto _ : state) {
        Require(VYK::SrpRandomBytes(bytes, sizeof(bytes)), "draw");
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_PoolBytes1024);

void BM_SystemRandom1024(benchmark::State& state) {
    uint8_t bytes[1024];
    for (auto _ : state) {
        Require(Sys::SystemRandom(bytes, sizeof(bytes)), "getrandom");
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_SystemRandom1024);

}  // namespace
