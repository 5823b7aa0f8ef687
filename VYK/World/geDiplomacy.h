// Relations between players and each player's enemy and neutral masks. Every realm owns one table
// and saves it with itself; object enumeration flags carry players as one bit each (PlayerMask).
// The tables hold exactly one player, player 0: other players and pairs read as 0 and are ignored
// when set, so a script passing any player index can never reach outside the tables.
#pragma once

#include <cstdint>

#include "QAR/crPersist.h"

namespace VYK {

class IDiplomacy : public QAR::IPersistent {
public:
    virtual int32_t GetPlayerCount() = 0;
    virtual int32_t GetEnemyMask(int32_t player) = 0;
    virtual int32_t GetNeutralMask(int32_t player) = 0;
    virtual int32_t PlayerMask(int32_t player) = 0;
    virtual void SetRelation(int32_t a, int32_t b, int32_t relation) = 0;
    virtual int32_t GetRelation(int32_t a, int32_t b) = 0;
};

namespace Relation {
constexpr int32_t Neutral = 0;
constexpr int32_t Enemy = 1;
}  // namespace Relation

class Diplomacy : public IDiplomacy {
public:
    static constexpr int32_t kPlayers = 1;
    static constexpr uint32_t kClassID = QAR::FourCC("dipl");

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassID; }

    int32_t GetPlayerCount() override { return kPlayers; }
    int32_t GetEnemyMask(int32_t player) override;
    int32_t GetNeutralMask(int32_t player) override;
    int32_t PlayerMask(int32_t player) override;
    void SetRelation(int32_t a, int32_t b, int32_t relation) override;
    int32_t GetRelation(int32_t a, int32_t b) override;

private:
    static bool IsPlayer(int32_t player) { return player >= 0 && player < kPlayers; }

    int32_t m_enemyMask[kPlayers] = {};
    int32_t m_neutralMask[kPlayers] = {};
    int32_t m_relation[kPlayers * kPlayers] = {};
};

}  // namespace VYK
