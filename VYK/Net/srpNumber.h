// Big non-negative numbers of the password logins: a thin layer over GNU MP with the few
// operations SRP-6 needs. Numbers cross to bytes as unsigned big-endian integers, in their minimal
// form (no leading zero byte; zero has no bytes). A number can be marked secret: it is wiped
// before its memory goes back.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gmp.h>

#include "VYK/Net/srpBytes.h"

namespace VYK {

class SrpNumber {
public:
    SrpNumber() { mpz_init(m_value); }
    explicit SrpNumber(unsigned long value) { mpz_init_set_ui(m_value, value); }
    explicit SrpNumber(SrpView bytes) : SrpNumber() { SetBytes(bytes); }
    ~SrpNumber();
    SrpNumber(const SrpNumber&) = delete;
    SrpNumber& operator=(const SrpNumber&) = delete;

    // Wipes the value now and again whenever the number is released.
    void MarkSecret() { m_secret = true; }

    void Set(unsigned long value) { mpz_set_ui(m_value, value); }
    void SetBytes(SrpView bytes);
    // Minimal form.
    [[nodiscard]] bool ToBytes(SrpBytes& out) const;
    // Padded on the left with zero bytes to `length` (never cut: a longer number keeps its bytes).
    [[nodiscard]] bool ToBytes(SrpBytes& out, size_t length) const;
    // Bits of the value (0 for zero) and bytes of its minimal form.
    size_t BitLength() const;
    size_t ByteLength() const { return (BitLength() + 7) / 8; }

    int Compare(const SrpNumber& other) const { return mpz_cmp(m_value, other.m_value); }
    int Compare(unsigned long value) const { return mpz_cmp_ui(m_value, value); }
    bool IsZero() const { return mpz_sgn(m_value) == 0; }

    // this = a op b; any operand may be this number itself.
    void Add(const SrpNumber& a, const SrpNumber& b) { mpz_add(m_value, a.m_value, b.m_value); }
    void Add(const SrpNumber& a, unsigned long b) { mpz_add_ui(m_value, a.m_value, b); }
    // a >= b: the layer holds no negative numbers.
    void Subtract(const SrpNumber& a, const SrpNumber& b) { mpz_sub(m_value, a.m_value, b.m_value); }
    void Multiply(const SrpNumber& a, const SrpNumber& b) { mpz_mul(m_value, a.m_value, b.m_value); }
    void Multiply(const SrpNumber& a, unsigned long b) { mpz_mul_ui(m_value, a.m_value, b); }
    void Mod(const SrpNumber& a, const SrpNumber& n) { mpz_mod(m_value, a.m_value, n.m_value); }
    void ModMultiply(const SrpNumber& a, const SrpNumber& b, const SrpNumber& n);
    void ModPower(const SrpNumber& base, const SrpNumber& exponent, const SrpNumber& n) {
        mpz_powm(m_value, base.m_value, exponent.m_value, n.m_value);
    }

    // Wipes the limbs the value ever used and sets it to zero.
    void Wipe();

private:
    mpz_t m_value;
    bool m_secret = false;
};

}  // namespace VYK
