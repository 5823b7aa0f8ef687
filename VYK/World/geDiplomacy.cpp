// Relations between players: one-player tables, saved as masks then relations.
#include "VYK/World/geDiplomacy.h"

namespace VYK {

namespace {
QAR::PersistClassRegistration<Diplomacy> g_registerDiplomacy;
}  // namespace

int32_t Diplomacy::GetEnemyMask(int32_t player) {
    return IsPlayer(player) ? m_enemyMask[player] : 0;
}

int32_t Diplomacy::GetNeutralMask(int32_t player) {
    return IsPlayer(player) ? m_neutralMask[player] : 0;
}

// Negative players take the non-negative remainder, so -1 is bit 31 rather than a negative shift.
int32_t Diplomacy::PlayerMask(int32_t player) {
    int32_t bit = player % 32;
    if (bit < 0) bit += 32;
    return static_cast<int32_t>(uint32_t(1) << bit);
}

void Diplomacy::SetRelation(int32_t a, int32_t b, int32_t relation) {
    if (!IsPlayer(a) || !IsPlayer(b)) return;
    m_relation[a * kPlayers + b] = relation;
    // Player 0's masks follow its relation to itself, the one pair the tables hold.
    const int32_t own = m_relation[0];
    m_enemyMask[0] = own == Relation::Enemy ? PlayerMask(0) : 0;
    m_neutralMask[0] = own == Relation::Neutral ? PlayerMask(0) : 0;
}

int32_t Diplomacy::GetRelation(int32_t a, int32_t b) {
    return IsPlayer(a) && IsPlayer(b) ? m_relation[a * kPlayers + b] : 0;
}

QAR::ErrorCat Diplomacy::Persist(QAR::IPersistStream* stream) {
    // Four little-endian bytes each, the same on the wire as the unsigned operation.
    for (int32_t& mask : m_enemyMask) QAR_CHECK(stream->Persist(mask));
    for (int32_t& mask : m_neutralMask) QAR_CHECK(stream->Persist(mask));
    for (int32_t& relation : m_relation) QAR_CHECK(stream->Persist(relation));
    return nullptr;
}

}  // namespace VYK
