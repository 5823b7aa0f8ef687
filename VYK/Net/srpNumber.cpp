// Big numbers over GNU MP.
#include "VYK/Net/srpNumber.h"

namespace VYK {

SrpNumber::~SrpNumber() {
    if (m_secret) Wipe();
    mpz_clear(m_value);
}

void SrpNumber::Wipe() {
    // The whole allocation, not just the limbs in use: a value that shrank left its old high limbs.
    const mp_size_t allocated = m_value->_mp_alloc;
    if (allocated > 0) SrpWipe(mpz_limbs_write(m_value, allocated), sizeof(mp_limb_t) * size_t(allocated));
    mpz_limbs_finish(m_value, 0);
}

void SrpNumber::SetBytes(SrpView bytes) { mpz_import(m_value, bytes.size(), 1, 1, 0, 0, bytes.data()); }

size_t SrpNumber::BitLength() const { return IsZero() ? 0 : mpz_sizeinbase(m_value, 2); }

bool SrpNumber::ToBytes(SrpBytes& out) const { return ToBytes(out, 0); }

bool SrpNumber::ToBytes(SrpBytes& out, size_t length) const {
    const size_t bytes = ByteLength();
    const size_t padding = length > bytes ? length - bytes : 0;
    if (!out.SetLength(padding + bytes)) return false;
    // SetLength keeps old bytes in front: clear the padding explicitly.
    uint8_t* data = out.Data();
    for (size_t i = 0; i < padding; ++i) data[i] = 0;
    if (bytes) mpz_export(data + padding, nullptr, 1, 1, 0, 0, m_value);
    return true;
}

void SrpNumber::ModMultiply(const SrpNumber& a, const SrpNumber& b, const SrpNumber& n) {
    mpz_mul(m_value, a.m_value, b.m_value);
    mpz_mod(m_value, m_value, n.m_value);
}

}  // namespace VYK
