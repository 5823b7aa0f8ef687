// A realm for the pathfinder tests: a 64 x 64-cell terrain (17 x 17 height samples) drawn from a
// picture whose rows are y and columns x: '.' passable, '#' impassable, 'R' a passable road cell.
// Cells outside the picture are impassable. Pass class 0 walks land (hor 10, road0 1, terrain 3).
#pragma once

#include <string>
#include <vector>

#include "QAR/crPersist.h"
#include "VYK/Map/trModel.h"
#include "VYK/Nav/pfCells.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Map/pfPathfinder.h"

namespace NavTest {

class TestRealm : public VYK::IPathfindRealm, public QAR::IPersistent {
public:
    TestRealm() { Draw({}); }
    explicit TestRealm(const std::vector<std::string>& picture, int32_t depth = 100000, int32_t pqInitSize = 5000) {
        config.pqInitSize = pqInitSize;
        config.classes[0].depth = depth;
        Draw(picture);
    }

    VYK::TerrainModel* GetTerrainModel() override { return &terrain; }
    VYK::PathfindConfig* GetPathfindConfig() override { return &config; }
    VYK::IMap* GetMap() override { return map; }
    VYK::IPathfinder* GetAStarPF() override { return astar; }
    VYK::IPathfinder* GetDestlockPF() override { return destlock; }
    VYK::IPathfinder* GetStraightLinePF() override { return straightLine; }

    // The picture and the search limits, so that a loaded pathfinder sees the same terrain.
    QAR::ErrorCat Persist(QAR::IPersistStream* s) override {
        uint32_t rows = uint32_t(picture.size());
        QAR_CHECK(s->Persist(config.pqInitSize));
        QAR_CHECK(s->Persist(config.classes[0].depth));
        QAR_CHECK(s->Persist(rows));
        if (!s->IsWriting()) picture.assign(rows, std::string());
        for (std::string& row : picture) {
            uint32_t len = uint32_t(row.size());
            QAR_CHECK(s->Persist(len));
            row.resize(len);
            QAR_CHECK(s->PersistBytes(row.data(), len));
        }
        if (!s->IsWriting()) Draw(picture);
        return nullptr;
    }
    uint32_t GetClassID() override { return QAR::FourCC("trlm"); }

    void Draw(const std::vector<std::string>& rows) {
        picture = rows;
        terrain.Allocate(17, 17);
        terrain.GetLandPassGrid()->Fill(false);
        for (size_t y = 0; y < rows.size(); ++y)
            for (size_t x = 0; x < rows[y].size(); ++x) {
                const char c = rows[y][x];
                terrain.GetLandPassGrid()->Set(uint32_t(y), uint32_t(x), c != '#');
                terrain.GetRoadGrid()->Set(uint32_t(y), uint32_t(x), c == 'R');
            }
        config.hor = 10;
        config.diag = 14;
        config.classes[0].road0 = 1;
        config.classes[0].terrain = 3;
        config.classes[0].mode = 9;
        config.classes[0].destlock = true;
        config.classes[0].maxRadius = 200;
    }

    VYK::TerrainModel terrain;
    VYK::PathfindConfig config;
    std::vector<std::string> picture;
    VYK::IMap* map = nullptr;  // not owned; none unless a test needs one
    // Not owned; none unless a test makes them.
    VYK::IPathfinder* astar = nullptr;
    VYK::IPathfinder* destlock = nullptr;
    VYK::IPathfinder* straightLine = nullptr;
};

// The centre of cell (x, y).
inline QAR::Point At(int32_t x, int32_t y) { return VYK::PathCellToPoint(VYK::PathCell{x, y}); }

}  // namespace NavTest
