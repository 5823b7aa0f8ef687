// Cliff objects along plateau edges for level scripts.
#include <algorithm>
#include <cmath>

#include "QAR/crPoint.h"
#include "QAR/crRandom.h"
#include "VYK/Map/prefabOps.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"

namespace VYK {

namespace {

// Drawn uniformly: the first class is the common one.
constexpr const char* kCliffClasses[9] = {"Cliffs_01", "Cliffs_01", "Cliffs_01", "Cliffs_01", "Cliffs_02",
                                          "Cliffs_03", "Cliffs_04", "Cliffs_05", "Cliffs_05"};
// Settling moves a cliff a few units at a time; the bound only ends a pathological entity.
constexpr int32_t kMaxSettleRounds = 100000;

struct Cell {
    int32_t x = 0, y = 0;
};

// Brings an angle into the range above -180 up to and including 180, so a difference of two
// facings can be compared by its absolute value. The remainder keeps the sign of d, hence a
// correction on both sides: 270 gives -90, -270 gives 90, and -180 gives 180.
int32_t WrapDegrees(int32_t d) {
    d %= 360;
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return d;
}

// Walks the cells that carry an angle as chains of neighbours and turns pieces of them into cliff
// objects. Run finds the starts, Chain follows the neighbours, Segment decides whether a piece
// gets a cliff, and Place creates and fits it. The grids, the terrain and the generator are held
// by reference or pointer, so they must outlive the placer.
class CliffPlacer {
public:
    // A terrain without layers is stored as null, so the later steps only test the pointer. The
    // angles are copied into m_w because visited cells are overwritten there while m_a must keep
    // its values for the facings.
    CliffPlacer(const FloatGrid& plateau, const FloatGrid& angles, FloatGrid& out, const TerrainModel* terrain,
                QAR::IRandomGenerator& random)
        : m_p(plateau), m_a(angles), m_out(out), m_terrain(terrain && terrain->HasLayers() ? terrain : nullptr),
          m_random(random), m_w(angles.cells, angles.cells + angles.count) {}

    // The search restarts from the top after every chain. It ends because Chain marks at least its
    // start cell as visited. Cells whose angle is -1 from the outset count as visited. The two
    // outermost rows and columns give no starts, though a chain may still run into them.
    void Run() {
        const int32_t n = m_p.side;
        for (;;) {
            Cell start;
            bool found = false;
            for (int32_t y = 2; y < n - 2 && !found; ++y)
                for (int32_t x = 2; x < n - 2 && !found; ++x)
                    if (W(x, y) != -1) start = Cell{x, y}, found = true;
            if (!found) return;
            Chain(start);
        }
    }

private:
    float& W(int32_t x, int32_t y) { return m_w[size_t(y) * size_t(m_p.side) + size_t(x)]; }
    bool Plateau(int32_t x, int32_t y) const { return m_p.Inside(x, y) && m_p.At(x, y) == 1; }

    // Counts the cells of value 2 in the 3x3 block around the cell, skipping those outside the
    // grid.
    int32_t BelowCount(int32_t x, int32_t y) const {
        int32_t count = 0;
        for (int32_t ny = y - 1; ny <= y + 1; ++ny)
            for (int32_t nx = x - 1; nx <= x + 1; ++nx) count += m_p.Inside(nx, ny) && m_p.At(nx, ny) == 2;
        return count;
    }

    // The plateau cell that closes the segment from c over m, if any.
    bool SegmentEnd(const Cell& c, const Cell& m, Cell& end) const {
        // The two candidates are the cells beside the step from c to m. For c (5,5) and m (5,6)
        // they are (4,5) and (6,6); for the diagonal m (6,6) they are (5,6) and (6,5). The first
        // one on the plateau wins.
        Cell first, second;
        if (m.x == c.x) {
            first = Cell{c.x - 1, std::min(c.y, m.y)};
            second = Cell{c.x + 1, std::max(c.y, m.y)};
        } else if (m.y == c.y) {
            first = Cell{std::min(c.x, m.x), c.y - 1};
            second = Cell{std::max(c.x, m.x), c.y + 1};
        } else {
            first = Cell{c.x, m.y};
            second = Cell{m.x, c.y};
        }
        if (Plateau(first.x, first.y)) return end = first, true;
        if (Plateau(second.x, second.y)) return end = second, true;
        return false;
    }

    // Marking the current cell before looking around keeps the walk from stepping back, so it
    // ends. The cell to go to and the segment to place are chosen independently: next is the last
    // unvisited neighbour in scan order, while m may be a cell already visited.
    void Chain(Cell c) {
        for (bool more = true; more;) {
            W(c.x, c.y) = -1;
            more = false;
            Cell next, m, end;
            int32_t best = 0;
            bool segment = false;
            for (int32_t y = c.y - 1; y <= c.y + 1; ++y)
                for (int32_t x = c.x - 1; x <= c.x + 1; ++x) {
                    if ((x == c.x && y == c.y) || !m_p.Inside(x, y)) continue;
                    if (W(x, y) != -1) next = Cell{x, y}, more = true;
                    if (m_p.At(x, y) != 1) continue;
                    const int32_t count = BelowCount(x, y);
                    Cell e2;
                    // Starting from 0 demands at least one cell of value 2 near m, and the strict
                    // comparison keeps the first of equal neighbours. A neighbour without a
                    // closing cell does not raise best.
                    if (count > best && SegmentEnd(c, Cell{x, y}, e2)) {
                        best = count;
                        m = Cell{x, y};
                        end = e2;
                        segment = true;
                    }
                }
            if (segment && end.x >= 1) Segment(c, m, end);
            c = next;
        }
    }

    int32_t Ground(int32_t x, int32_t y) const {
        return m_terrain ? int32_t(SampleTerrainHeight(*m_terrain, x, y)) : QAR::NoZ;
    }

    // Turns the facing away from the closing cell, then thins out the cliffs: a segment is passed
    // over while fewer than m_skip have been counted since the last cliff and the facing has
    // turned by less than 20 degrees. With m_skip 8, seven similar segments are passed over and
    // the eighth is placed.
    void Segment(const Cell& c, const Cell& m, const Cell& e2) {
        ++m_segments;
        int32_t facing = int32_t(std::trunc(m_a.At(c.x, c.y))) + 90;
        const int32_t minutes = QAR::IntAtan2(e2.y - c.y, e2.x - c.x);
        // Minutes of arc to whole degrees, rounded to nearest. The half is added away from zero
        // because the division truncates: 5385 gives 90 and -5385 gives -90.
        const int32_t bearing = (minutes >= 0 ? minutes + 30 : minutes - 30) / 60;
        if (std::abs(WrapDegrees(bearing - facing)) < 90) facing += 180;
        if (m_segments < m_skip && m_hasFacing && std::abs(WrapDegrees(facing - m_lastFacing)) < 20) return;
        Place(c, m, e2, facing);
        m_lastFacing = facing;
        m_hasFacing = true;
        m_segments = 0;
    }

    // The closing cell is marked in the output before the object is created, so the mark stays
    // even when creation fails.
    void Place(const Cell& c, const Cell& m, const Cell& e2, int32_t facing) {
        m_out.At(e2.x, e2.y) = 1;
        const auto at = [&](const Cell& cell) {
            const int32_t x = cell.x * 200, y = cell.y * 200;
            return QAR::Point{x, y, Ground(x, y)};
        };
        const QAR::Point pc = at(c), pm = at(m), pe = at(e2);
        // Straight up, used as it is when there is no terrain to tilt the cliff to.
        QAR::Point axis{0, 0, 4096};
        if (m_terrain) {
            const double ux = (pc.x - pm.x) * 0.01, uy = (pc.y - pm.y) * 0.01, uz = (pc.z - pm.z) * 0.01;
            const double vx = (pe.x - pm.x) * 0.01, vy = (pe.y - pm.y) * 0.01, vz = (pe.z - pm.z) * 0.01;
            // The cross product of the two edges from m is the ground's normal. It is scaled up
            // before the cut to integers so that its direction survives: two level edges of 200
            // units at a right angle give a z of about 400000 either way round.
            axis = QAR::Point{int32_t((uy * vz - uz * vy) * 100000 + 0.1), int32_t((uz * vx - ux * vz) * 100000 + 0.1),
                              int32_t((ux * vy - uy * vx) * 100000 + 0.1)};
            // The corners may run in either direction, so a normal pointing down is turned over.
            if (axis.z < 0) axis = QAR::Point{-axis.x, -axis.y, -axis.z};
            axis.SetLen(4096);
        }
        const QAR::StrID className(kCliffClasses[m_random.Below(9)]);
        QAR::Point pos{(pc.x + pm.x) / 2, (pc.y + pm.y) / 2, QAR::NoZ};
        if (m_terrain) pos.z = int32_t((int64_t(pc.z) + pm.z) / 2);
        GameObject* object = CreateGameObject(className, pos);
        if (!object) return;
        // The orientation is set before the two fitting steps because they work from the spot
        // positions of the object as it stands.
        object->SetOrientation(axis, facing, 0);
        StandOnTop(object, pos);
        Settle(object, facing);
    }

    // The "Top" spot comes to the position.
    void StandOnTop(GameObject* object, const QAR::Point& pos) const {
        int32_t first = -1, end = -1;
        object->GetSpotRange(GetSpotTypeId(QAR::StrID("Top")), first, object->m_state, end);
        if (first < 0) return;
        QAR::Point spot;
        object->GetSpotPos(first, spot);
        // Mirroring the spot at the position moves the object by the distance the spot was off,
        // given that it was created at pos: for 1000 with the spot at 1030 the object goes to 970.
        QAR::Point moved{2 * pos.x - spot.x, 2 * pos.y - spot.y, object->m_ptPos.z};
        if (spot.z != QAR::NoZ && m_terrain) moved.z = 2 * Ground(pos.x, pos.y) - spot.z;
        object->SetPosNow(moved);
    }

    // Scaled to the ground its outline spans, then walked away from the edge and lowered until no
    // outline spot floats above the terrain.
    void Settle(GameObject* object, int32_t facing) {
        int32_t first = -1, end = -1;
        object->GetSpotRange(GetSpotTypeId(QAR::StrID("Outline")), first, object->m_state, end);
        if (first < 0) return;
        int32_t zmin = INT32_MAX, zmax = INT32_MIN, tmin = INT32_MAX, tmax = INT32_MIN;
        for (int32_t s = first; s < end; ++s) {
            QAR::Point spot;
            object->GetSpotPos(s, spot);
            if (spot.z != QAR::NoZ) zmin = std::min(zmin, spot.z), zmax = std::max(zmax, spot.z);
            const int32_t t = Ground(spot.x, spot.y);
            if (t != QAR::NoZ) tmin = std::min(tmin, t), tmax = std::max(tmax, t);
        }
        int32_t scale = 100;  // an outline of one height spans nothing to scale by
        // A draw of 10, a ground span of 300 and an outline span of 200 give 10 + 150 + 5 = 165
        // percent. The sum is made in 64 bits and clamped before it is narrowed.
        if (zmax > zmin && tmax >= tmin)
            scale = std::clamp<int64_t>(m_random.Below(35) + (int64_t(tmax) - tmin) * 100 / (int64_t(zmax) - zmin) + 5,
                                        100, 255);
        else
            (void)m_random.Below(35);  // the draw is made either way, so later draws do not shift
        object->SetScale(uint16_t(scale));
        // A larger cliff covers more segments: scale 100 gives 8, scale 165 gives 13 and scale 255
        // gives 20.
        m_skip = scale * 8 / 100;
        if (!m_terrain) return;
        const int32_t k = m_random.Below(3) + 1;
        // A step of 1 to 3 units against the facing; the sine and cosine are scaled by 4096.
        const QAR::Point step{k * QAR::IntCos(facing + 180) / 4096, k * QAR::IntSin(facing + 180) / 4096, 0};
        int32_t steps = 0;
        for (int32_t round = 0; round < kMaxSettleRounds; ++round) {
            bool above = false;
            for (int32_t s = first; s < end; ++s) {
                QAR::Point spot;
                object->GetSpotPos(s, spot);
                // A spot without a height counts as resting on the ground.
                const int32_t lift = spot.z == QAR::NoZ ? 0 : spot.z - Ground(spot.x, spot.y);
                if (lift <= 0) continue;
                above = true;
                QAR::Point pos = object->m_ptPos;
                // Five sideways steps are followed by one lowering by the current spot's lift.
                // Each move takes effect at once, so the next spot in the same round is measured
                // on the moved object.
                if (steps > 4) {
                    if (pos.z != QAR::NoZ) pos.z -= lift;
                    steps = 0;
                } else {
                    pos.x += step.x;
                    pos.y += step.y;
                    ++steps;
                }
                object->SetPosNow(pos);
            }
            if (!above) return;
        }
    }

    const FloatGrid& m_p;
    const FloatGrid& m_a;
    FloatGrid& m_out;
    const TerrainModel* m_terrain;
    QAR::IRandomGenerator& m_random;
    std::vector<float> m_w;  // the angles, visited cells -1
    // These carry over from one chain to the next, so a new chain does not start with a fresh
    // cliff by itself.
    int32_t m_segments = 0, m_skip = 0, m_lastFacing = 0;
    bool m_hasFacing = false;
};

}  // namespace

// Grids of different sides are refused before anything is drawn or written, because one side is
// used to index them. Cells of out that close no placed segment keep what the caller put there.
void PlaceCliffs(const FloatGrid& plateau, const FloatGrid& angles, FloatGrid& out, const TerrainModel* terrain,
                 QAR::IRandomGenerator& random) {
    if (plateau.side != angles.side || plateau.side != out.side) return;
    CliffPlacer(plateau, angles, out, terrain, random).Run();
}

}  // namespace VYK
