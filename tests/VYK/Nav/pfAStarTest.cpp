#include "VYK/Nav/pfAStar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "NavTestRealm.h"
#include "VYK/Nav/pfPath.h"

namespace {

using NavTest::At;
using NavTest::TestRealm;
using QAR::Point;
using VYK::AStarPathfinder;
using VYK::CPath;
using VYK::IPath;
using VYK::PathCell;
using VYK::PathNode;
using VYK::PathNodeHeap;

// --- Node heap ------------------------------------------------------------------------------------

TEST(PathNodeHeap, EqualPrioritiesPopInTheHeapsOwnOrder) {
    PathNodeHeap heap;
    for (int32_t code = 0; code < 4; ++code) heap.Push(PathNode{0, 0, 0, 1, code});
    std::vector<int32_t> order;
    while (!heap.Empty()) order.push_back(heap.Pop().code);
    // The hole sinks into the second child on a tie; the moved last node stays below equals.
    EXPECT_EQ(order, (std::vector<int32_t>{0, 2, 1, 3}));
}

TEST(PathNodeHeap, PrioritiesCompareUnsigned) {
    for (bool negativeFirst : {false, true}) {
        PathNodeHeap heap;
        heap.Push(PathNode{0, 0, 0, negativeFirst ? -5 : 7, 0});
        heap.Push(PathNode{0, 0, 0, negativeFirst ? 7 : -5, 1});
        EXPECT_EQ(heap.Pop().f, 7);
        EXPECT_EQ(heap.Pop().f, -5);
    }
}

TEST(PathNodeHeap, PopsInPriorityOrder) {
    PathNodeHeap heap;
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        heap.Push(PathNode{0, 0, 0, int32_t(seed >> 20), i});
        if (i % 3 == 0) (void)heap.Pop();
    }
    uint32_t previous = 0;
    while (!heap.Empty()) {
        const uint32_t f = uint32_t(heap.Pop().f);
        ASSERT_LE(previous, f);
        previous = f;
    }
}

// --- Searches -------------------------------------------------------------------------------------

// Waypoints from the final point to the start, as "x,y" with "@" before cell centres' cells.
std::string Describe(IPath* path) {
    std::vector<Point> list;
    bool partial = false;
    if (!path || !path->CopyWaypoints(list, partial)) return "none";
    std::ostringstream out;
    for (const Point& p : list) {
        if (!out.str().empty()) out << ' ';
        const Point centre = VYK::PathCellToPoint(VYK::PointToPathCell(p));
        if (p.Equal2D(centre))
            out << '@' << p.x / 50 << ',' << p.y / 50;
        else
            out << p.x << ',' << p.y;
    }
    if (partial) out << " partial";
    return out.str();
}

// Every leg of a straightened path, in the direction straightening tested it (from the end
// toward the start): the cell line never enters an impassable cell, nor one of another road value
// than its first cell before its last cell.
void ExpectLegsClear(TestRealm& realm, IPath* path) {
    std::vector<Point> list;
    bool partial = false;
    ASSERT_TRUE(path->CopyWaypoints(list, partial));
    for (size_t i = 1; i < list.size(); ++i) {
        const PathCell from = VYK::PointToPathCell(list[i - 1]);
        const PathCell to = VYK::PointToPathCell(list[i]);
        const bool road = realm.terrain.IsRoadCell(from.x, from.y);
        for (VYK::CellLine line(from, to);; line.Step()) {
            const PathCell c = line.Cell();
            EXPECT_TRUE(realm.terrain.IsPassableCell(9, c.x, c.y)) << c.x << "," << c.y;
            if (line.AtEnd()) break;
            EXPECT_EQ(realm.terrain.IsRoadCell(c.x, c.y), road) << c.x << "," << c.y;
        }
    }
}

struct Search {
    explicit Search(const std::vector<std::string>& picture, int32_t depth = 100000,
                    int32_t pq = 5000)
        : realm(picture, depth, pq), pf(AStarPathfinder::New(&realm)) {}
    std::unique_ptr<IPath> To(Point start, std::vector<Point> dest, int32_t approach = 0,
                              int32_t flee = 0, int32_t passClass = 0, int32_t step = 100) {
        return pf->FindPath(start, dest.data(), dest.data() + dest.size(), step, 100, 0,
                            passClass, approach, flee);
    }
    TestRealm realm;
    std::unique_ptr<AStarPathfinder> pf;
};

TEST(AStarSearch, HandDrawnGrids) {
    struct Case {
        const char* name;
        std::vector<std::string> picture;
        Point start, dest;
        const char* waypoints;
    } cases[] = {
        {"L corridor",
         {"..........",
          "#########.",
          "#########.",
          "#########."},
         At(0, 0), {460, 170, 0}, "460,170 @9,1 @8,0 @0,0"},
        {"maze",
         {"..#.....",
          "..#.##.#",
          "..#..#..",
          "....#..."},
         At(0, 0), At(7, 3), "@7,3 @6,1 @4,0 @3,2 @2,3 @0,0"},
        {"road crossing",
         {"....R.....",
          "....R.....",
          "....R.....",
          "....R....."},
         At(0, 3), At(9, 0), "@9,0 @4,0 @3,0 @0,3"},
    };
    for (const Case& c : cases) {
        Search s(c.picture);
        std::unique_ptr<IPath> path = s.To(c.start, {c.dest});
        ASSERT_TRUE(path) << c.name;
        EXPECT_EQ(Describe(path.get()), c.waypoints) << c.name;
        ExpectLegsClear(s.realm, path.get());
    }
}


TEST(AStarSearch, AWalledInDestinationGivesAPartialPathToTheBestCell) {
    Search s({"..........",
              "......###.",
              "......#.#.",
              "......###.",
              ".........."});
    auto path = s.To(At(0, 2), {At(7, 2)});
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->IsPartial());
    // The end is the centre of the cell nearest the destination by the estimate.
    EXPECT_EQ(path->GetEnd(), At(5, 2));
    EXPECT_EQ(Describe(path.get()), "@5,2 @0,2 partial");
}

TEST(AStarSearch, AnImpassableDestinationIsRepairedWithinTwelveRings) {
    Search s({"..........#", "..........#", "###########"});
    // (10, 0) is a wall; its first passable ring cell is (9, 1) (the ring's -y edge runs from
    // its high end), whose centre becomes the end.
    auto path = s.To(At(0, 0), {Point{530, 20, 0}});
    ASSERT_TRUE(path);
    EXPECT_FALSE(path->IsPartial());
    EXPECT_EQ(path->GetEnd(), At(9, 1));
}

TEST(AStarSearch, SeveralDestinationsEndAtAnyOfThem) {
    Search s({"...................."});
    const Point near{270, 30, 0}, far{930, 30, 0};
    // Approach and flee bands are not used with several destination cells.
    auto path = s.To(At(0, 0), {far, near}, 100, 0);
    ASSERT_TRUE(path);
    EXPECT_FALSE(path->IsPartial());
    // With an approach radius the end is the reached cell's centre.
    EXPECT_EQ(path->GetEnd(), At(5, 0));
    // One cell given twice counts once as a destination; the later point wins.
    auto twice = s.To(At(0, 0), {Point{910, 10, 0}, far});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->GetEnd(), (Point{far.x, far.y, QAR::NoZ}));
}

TEST(AStarSearch, ApproachAndFleeBands) {
    Search s({"....................",
              "....................",
              "....................",
              "...................."});
    // Approach: the first cell within 3 cells (150 units) of the destination ends the search
    // at its centre.
    auto approach = s.To(At(0, 0), {At(15, 0)}, 150, 0);
    ASSERT_TRUE(approach);
    EXPECT_FALSE(approach->IsPartial());
    EXPECT_EQ(approach->GetEnd(), At(13, 0));
    // Flee: the first cell farther than 4 cells from the threat ends it, at its centre.
    auto flee = s.To(At(3, 1), {At(2, 1)}, 0, 200);
    ASSERT_TRUE(flee);
    EXPECT_FALSE(flee->IsPartial());
    const PathCell end = VYK::PointToPathCell(flee->GetEnd());
    EXPECT_GT(VYK::PathCellDistSq(end, PathCell{2, 1}), 16);
    EXPECT_EQ(flee->GetEnd(), VYK::PathCellToPoint(end));
    EXPECT_EQ(Describe(flee.get()), "@6,2 @3,1");
}

TEST(AStarSearch, DepthZeroExpandsNothing) {
    Search s({"#.........", ".........."}, 0);
    EXPECT_FALSE(s.To(At(1, 0), {At(5, 0)}));
    // Unless offering the repaired start already reaches: the start cell (0, 0) is a wall whose
    // first ring cell (1, 0) is the destination's cell.
    auto path = s.To(Point{10, 10, 0}, {Point{60, 40, 0}});
    ASSERT_TRUE(path);
    EXPECT_FALSE(path->IsPartial());
    EXPECT_EQ(Describe(path.get()), "60,40 10,10");
}

TEST(AStarSearch, ExpansionsStopAtTheParentLinkCapacity) {
    struct Case {
        int32_t pqInitSize;
        int32_t links;
    } cases[] = {{3, 4}, {0, 1}, {-7, 1}, {1 << 30, 64 * 64}};
    for (const Case& c : cases) {
        Search s({"...................."}, 100000, c.pqInitSize);
        EXPECT_EQ(s.pf->GetLinkCapacity(), c.links) << c.pqInitSize;
        auto path = s.To(At(0, 0), {At(19, 0)});
        if (c.links >= 20) {
            ASSERT_TRUE(path);
            EXPECT_FALSE(path->IsPartial());
        } else {
            // A partial answer toward the best cell the few expansions reached.
            ASSERT_TRUE(path) << c.pqInitSize;
            EXPECT_TRUE(path->IsPartial());
            EXPECT_EQ(path->GetEnd(), At(c.links, 0));
        }
    }
}

TEST(AStarSearch, SearchesAlongTheMapsEdges) {
    std::vector<std::string> picture(64, std::string(64, '#'));
    for (int i = 0; i < 64; ++i) {
        picture[0][size_t(i)] = picture[63][size_t(i)] = '.';
        picture[size_t(i)][0] = picture[size_t(i)][63] = '.';
    }
    Search s(picture);
    auto path = s.To(At(63, 0), {At(0, 63)});
    ASSERT_TRUE(path);
    EXPECT_FALSE(path->IsPartial());
    // Down the east side and along the south, the corner cut diagonally.
    EXPECT_EQ(Describe(path.get()), "@0,63 @62,63 @63,62 @63,0");
    ExpectLegsClear(s.realm, path.get());
    // Down the west edge: the cells at x = -1, whose centres truncate into column 0, are never
    // offered.
    Search west(std::vector<std::string>(64, "."));
    auto down = west.To(At(0, 0), {At(0, 63)});
    ASSERT_TRUE(down);
    EXPECT_EQ(Describe(down.get()), "@0,63 @0,0");
    // Corner to corner over an open map.
    Search open(std::vector<std::string>(64, std::string(64, '.')));
    auto diagonal = open.To(At(0, 0), {At(63, 63)});
    ASSERT_TRUE(diagonal);
    EXPECT_FALSE(diagonal->IsPartial());
    EXPECT_EQ(Describe(diagonal.get()), "@63,63 @0,0");
    ExpectLegsClear(open.realm, diagonal.get());
}

// Whether cell (x, y) of a picture is a wall; cells off the picture are.
bool IsWall(const std::vector<std::string>& picture, int32_t x, int32_t y) {
    return y < 0 || x < 0 || size_t(y) >= picture.size() || size_t(x) >= picture[size_t(y)].size() ||
           picture[size_t(y)][size_t(x)] == '#';
}

// Checks a leg against the picture on its own, without the cell line the straightening walks:
// every cell the segment passes through with some length is found column by column and the
// segment clipped to it. A straightened leg may cut the corner of a wall cell, but only within
// half a cell of that corner along both axes; crossing deeper into a wall cell fails.
void ExpectLegStaysOutOfWalls(const std::vector<std::string>& picture, const Point& a, const Point& b) {
    constexpr double kCell = 50.0, kHalf = 25.0, kSlack = 1e-6;
    const double ax = a.x, ay = a.y, dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const int32_t c0 = std::min(a.x, b.x) / 50, c1 = std::max(a.x, b.x) / 50;
    for (int32_t cx = c0; cx <= c1; ++cx) {
        // The rows the segment spans inside the column.
        const double x0 = std::max<double>(std::min(a.x, b.x), cx * kCell);
        const double x1 = std::min<double>(std::max(a.x, b.x), (cx + 1) * kCell);
        const auto yAt = [&](double x) { return dx == 0 ? ay : ay + (x - ax) * dy / dx; };
        const double ya = dx == 0 ? std::min(a.y, b.y) : std::min(yAt(x0), yAt(x1));
        const double yb = dx == 0 ? std::max(a.y, b.y) : std::max(yAt(x0), yAt(x1));
        for (int32_t cy = int32_t(std::floor(ya / kCell)); cy <= int32_t(std::floor(yb / kCell)); ++cy) {
            if (!IsWall(picture, cx, cy)) continue;
            // The segment's part inside the cell (parameters t0..t1 of a + t (b - a)).
            const double lo[2] = {cx * kCell, cy * kCell}, from[2] = {ax, ay}, d[2] = {dx, dy};
            double t0 = 0, t1 = 1;
            for (int axis = 0; axis < 2; ++axis) {
                if (d[axis] == 0) {
                    if (from[axis] < lo[axis] || from[axis] > lo[axis] + kCell) t1 = -1;
                    continue;
                }
                double u = (lo[axis] - from[axis]) / d[axis], v = (lo[axis] + kCell - from[axis]) / d[axis];
                if (u > v) std::swap(u, v);
                t0 = std::max(t0, u);
                t1 = std::min(t1, v);
            }
            if (t1 - t0 <= kSlack) continue;  // outside, or through a corner point only
            // Both ends of the part on the same side of the cell's middle, on both axes.
            bool nearOneCorner = true;
            for (int axis = 0; axis < 2; ++axis) {
                const double p = from[axis] + t0 * d[axis] - lo[axis], q = from[axis] + t1 * d[axis] - lo[axis];
                nearOneCorner &= std::max(p, q) <= kHalf + kSlack || std::min(p, q) >= kHalf - kSlack;
            }
            EXPECT_TRUE(nearOneCorner) << "leg " << a.x << "," << a.y << " - " << b.x << "," << b.y
                                       << " crosses wall cell " << cx << "," << cy;
        }
    }
}

// Whether cell `to` can be reached from `from` by steps to the four neighbours over open cells.
bool IsReachable(const std::vector<std::string>& picture, VYK::PathCell from, VYK::PathCell to) {
    std::vector<std::string> seen = picture;
    std::vector<VYK::PathCell> queue{from};
    seen[size_t(from.y)][size_t(from.x)] = '#';
    for (size_t i = 0; i < queue.size(); ++i) {
        const VYK::PathCell c = queue[i];
        if (c == to) return true;
        for (const VYK::PathCell n : {VYK::PathCell{c.x + 1, c.y}, VYK::PathCell{c.x - 1, c.y},
                                      VYK::PathCell{c.x, c.y + 1}, VYK::PathCell{c.x, c.y - 1}}) {
            if (IsWall(seen, n.x, n.y)) continue;
            seen[size_t(n.y)][size_t(n.x)] = '#';
            queue.push_back(n);
        }
    }
    return false;
}

// Random walls and roads, each path checked against the picture alone: a destination reachable
// from the start gets a whole path ending there, one that is not at most a partial path; every
// path runs back to the start, and no leg crosses into a wall cell beyond a corner cut.
TEST(AStarSearch, RandomMapsGiveClearLegs) {
    uint32_t seed = 99;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    int reachable = 0, walledOff = 0;
    for (int map = 0; map < 30; ++map) {
        // Every other map with walls dense enough to cut it into pieces.
        const uint32_t walls = map % 2 ? 40 : 25;
        std::vector<std::string> picture(64, std::string(64, '.'));
        for (std::string& row : picture)
            for (char& c : row) {
                const uint32_t v = next(100);
                c = v < walls ? '#' : v < walls + 10 ? 'R' : '.';
            }
        Search s(picture);
        auto open = [&] {
            for (;;) {
                const int32_t x = int32_t(next(64)), y = int32_t(next(64));
                if (picture[size_t(y)][size_t(x)] != '#') return At(x, y);
            }
        };
        for (int i = 0; i < 20; ++i) {
            const Point start = open();
            const Point dest = open();
            const bool reaches = IsReachable(picture, VYK::PointToPathCell(start), VYK::PointToPathCell(dest));
            (reaches ? reachable : walledOff) += 1;
            auto path = s.To(start, {dest});
            // Walled off, the search gives a partial path toward the best cell it found, or none
            // when that is the start's own cell.
            if (!reaches && !path) continue;
            ASSERT_TRUE(path) << "map " << map << ", search " << i;
            std::vector<Point> list;
            bool partial = false;
            ASSERT_TRUE(path->CopyWaypoints(list, partial));
            EXPECT_EQ(partial, !reaches) << "map " << map << ", search " << i;
            EXPECT_EQ(list.back(), start);
            if (reaches) {
                EXPECT_EQ(list.front(), dest);
            }
            for (size_t leg = 1; leg < list.size(); ++leg) ExpectLegStaysOutOfWalls(picture, list[leg - 1], list[leg]);
        }
    }
    // Both answers are exercised.
    EXPECT_GT(reachable, 300);
    EXPECT_GT(walledOff, 100);
}

// Paths must not change when the search or straightening is made faster. Random 256 x 256-cell
// maps mix uniform tiles (all open, all wall) with rooms, doors, roads, water and noise; each map
// answers plain, approach, flee, two-destination and depth-limited searches over land and water,
// and a digest of every waypoint, partial flag and refusal is compared with the one the original
// search gave.
class RandomRealm : public VYK::IPathfindRealm {
public:
    static constexpr int32_t kSide = 256;
    explicit RandomRealm(uint32_t seed) : m_seed(seed) {
        terrain.Allocate(kSide / 4 + 1, kSide / 4 + 1);
        config.hor = 10;
        config.diag = 14;
        config.pqInitSize = kSide * kSide;
        config.classes[0] = VYK::PassClass{kSide * kSide, 1, 1, 3, false, false, false, 9, 200};
        config.classes[1] = VYK::PassClass{kSide * kSide, 1, 1, 3, false, true, false, 2, 200};
        config.classes[2] = VYK::PassClass{400, 1, 1, 3, false, false, false, 9, 200};
        Draw();
    }
    VYK::TerrainModel* GetTerrainModel() override { return &terrain; }
    VYK::PathfindConfig* GetPathfindConfig() override { return &config; }
    VYK::IMap* GetMap() override { return nullptr; }
    uint32_t Next(uint32_t n) {
        m_seed = m_seed * 1103515245u + 12345u;
        return (m_seed >> 8) % n;
    }

    VYK::TerrainModel terrain;
    VYK::PathfindConfig config;

private:
    void Rect(QAR::HierarchicalBitGrid64* grid, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, bool value) {
        for (uint32_t y = y0; y < std::min<uint32_t>(y0 + h, kSide); ++y)
            for (uint32_t x = x0; x < std::min<uint32_t>(x0 + w, kSide); ++x) grid->Set(y, x, value);
    }
    void Draw() {
        auto* land = terrain.GetLandPassGrid();
        auto* water = terrain.GetWaterPassGrid();
        auto* road = terrain.GetRoadGrid();
        land->Fill(true);
        water->Fill(false);
        road->Fill(false);
        for (int i = 0; i < 40; ++i) {  // rooms: wall outlines with a door on each side
            const uint32_t x = Next(kSide), y = Next(kSide), w = 4 + Next(60), h = 4 + Next(60);
            Rect(land, x, y, w, 1, false);
            Rect(land, x, y + h, w + 1, 1, false);
            Rect(land, x, y, 1, h, false);
            Rect(land, x + w, y, 1, h, false);
            Rect(land, x + 1 + Next(w - 1), y, 1, 1, true);
            Rect(land, x, y + 1 + Next(h - 1), 1, 1, true);
        }
        for (int i = 0; i < 12; ++i) {  // roads across open ground and through walls
            const bool across = Next(2);
            const uint32_t at = Next(kSide), from = Next(kSide), len = 10 + Next(120);
            Rect(road, across ? from : at, across ? at : from, across ? len : 1 + Next(2), across ? 1 + Next(2) : len, true);
        }
        Rect(land, 64 * Next(4), 64 * Next(4), 64, 64, false);  // a whole tile of wall
        const uint32_t nx = Next(200), ny = Next(200);          // noise in one area
        for (uint32_t y = ny; y < ny + 56; ++y)
            for (uint32_t x = nx; x < nx + 56; ++x) {
                const uint32_t v = Next(100);
                if (v < 25) land->Set(y, x, false);
                if (v >= 90) road->Set(y, x, true);
            }
        for (int i = 0; i < 6; ++i) Rect(water, Next(kSide), Next(kSide), 8 + Next(80), 8 + Next(80), true);
        land->CollapseAll();
        water->CollapseAll();
        road->CollapseAll();
    }
    uint32_t m_seed;
};

TEST(AStarSearch, PathsOnRandomMapsMatchTheRecordedDigest) {
    uint64_t digest = 1469598103934665603ull;
    auto mix = [&](int64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8) digest = (digest ^ uint64_t(v & 0xFF)) * 1099511628211ull;
    };
    int partial = 0, whole = 0;
    for (uint32_t map = 1; map <= 12; ++map) {
        RandomRealm realm(map * 7919u);
        auto pf = AStarPathfinder::New(&realm);
        auto cell = [&] { return At(int32_t(realm.Next(RandomRealm::kSide)), int32_t(realm.Next(RandomRealm::kSide))); };
        for (int i = 0; i < 60; ++i) {
            const Point start = cell();
            std::vector<Point> dest{cell()};
            if (i % 6 == 4) dest.push_back(cell());
            const int32_t approach = i % 6 == 1 ? 150 + 50 * int32_t(realm.Next(6)) : 0;
            const int32_t flee = i % 6 == 2 ? 300 + 50 * int32_t(realm.Next(10)) : 0;
            const int32_t passClass = i % 6 == 3 ? 1 : i % 6 == 5 ? 2 : 0;
            auto path = pf->FindPath(start, dest.data(), dest.data() + dest.size(), 100, 100, 0, passClass, approach, flee);
            std::vector<Point> list;
            bool isPartial = false;
            if (!path || !path->CopyWaypoints(list, isPartial)) {
                mix(-1);
                continue;
            }
            (isPartial ? partial : whole) += 1;
            mix(isPartial);
            mix(int64_t(list.size()));
            for (const Point& p : list) mix(int64_t(p.x) << 32 | uint32_t(p.y));
        }
    }
    // Both kinds of answer are in the digest.
    EXPECT_GT(whole, 300);
    EXPECT_GT(partial, 60);
    EXPECT_EQ(digest, 12512479109708073265u);
}

// Waypoints recorded from the search before it was made faster, on hand-drawn maps with their
// own questions: corridors, combs, spirals, rooms, road networks and walls with gaps, searched
// plainly, with an approach or flee band and with two destinations.
TEST(AStarSearch, HandDrawnMapsKeepTheirRecordedWaypoints) {
    struct Query {
        Point start;
        std::vector<Point> dest;
        int32_t approach, flee;
        const char* waypoints;
    };
    struct Case {
        const char* name;
        std::vector<std::string> picture;
        std::vector<Query> queries;
    } cases[] = {
        {"comb",
         {".....#.....#.....#....",
          ".....#..#..#..#..#..#.",
          ".....#..#..#..#..#..#.",
          ".....#..#..#..#..#..#.",
          "........#.....#.....#."},
         {{At(0, 0), {At(21, 0)}, 0, 0, "@21,0 @20,0 @18,3 @17,4 @15,1 @14,0 @12,3 @11,4 @9,1 @8,0 @5,4 @0,0"},
          {At(21, 4), {At(0, 4)}, 0, 0, "@0,4 @5,4 @8,0 @10,3 @11,4 @14,0 @17,4 @19,1 @20,0 @21,1 @21,4"},
          {At(2, 2), {At(19, 1)}, 100, 0, "@18,2 @18,3 @17,4 @15,1 @14,0 @12,3 @11,4 @9,1 @8,0 @5,4 @2,2"}}},
        {"spiral",
         {"...............",
          ".######.######.",
          ".#...........#.",
          ".#.#########.#.",
          ".#.#.......#.#.",
          ".#.#.#####.#.#.",
          ".#.#.#...#.#.#.",
          ".#.#.#.#.#.#.#.",
          ".#.#...#...#.#.",
          ".#.#.#######.#.",
          ".#...........#.",
          ".#############.",
          "..............."},
         {{At(0, 0), {At(8, 7)}, 0, 0, "@8,7 @7,6 @4,9 @5,10 @11,10 @12,9 @12,3 @11,2 @9,2 @8,2 @6,0 @0,0"},
          {At(8, 7), {At(14, 12)}, 0, 0, "@14,12 @14,5 @14,1 @13,0 @10,0 @8,0 @7,1 @8,2 @9,2 @11,2 @12,3 @12,9 @11,10 @5,10 @4,9 @7,6 @8,7"},
          {At(6, 6), {At(6, 7)}, 0, 150, "@9,8 @7,6 @6,6"}}},
        {"roads",
         {"RRRRRRRRRRRRRRRRRRRR",
          "R.........#........R",
          "R.........#........R",
          "R..RRRRRRRRRRRRR...R",
          "R.........#........R",
          "R.........#........R",
          "RRRRRRRRRRRRRRRRRRRR"},
         {{At(1, 1), {At(18, 5)}, 0, 0, "@18,5 @19,5 @19,1 @18,0 @2,0 @1,1"},
          {At(5, 5), {At(15, 1)}, 0, 0, "@15,1 @15,0 @18,0 @19,1 @19,5 @18,6 @6,6 @5,5"},
          {At(9, 2), {At(11, 4)}, 0, 0, "@11,4 @11,3 @10,3 @9,2"},
          {At(2, 3), {At(17, 3), At(0, 6)}, 0, 0, "@0,6 @7,6 @8,5 @8,3 @2,3"}}},
        {"staircase",
         {"..........................",
          "......#...................",
          ".......#..................",
          "........#.................",
          ".........#................",
          "..........#...............",
          "...........#..............",
          "............#.............",
          ".............#............",
          "..........................",
          ".........................."},
         {{At(0, 9), {At(20, 1)}, 0, 0, "@20,1 @6,0 @0,9"},
          {At(25, 10), {At(3, 0)}, 0, 0, "@3,0 @6,0 @25,10"},
          {At(8, 1), {At(9, 3)}, 0, 0, "@9,3 @8,1"}}},
        {"pillars",
         {"......................",
          "..#...#...#...#...#...",
          "......................",
          "....#...#...#...#...#.",
          "......................",
          "..#...#...#...#...#...",
          "......................",
          "....#...#...#...#...#.",
          "......................"},
         {{At(0, 0), {At(21, 8)}, 0, 0, "@21,8 @21,3 @18,0 @0,0"},
          {At(21, 0), {At(0, 8)}, 0, 0, "@0,8 @12,8 @21,0"},
          {At(11, 4), {At(0, 0), At(21, 8)}, 0, 0, "@0,0 @4,4 @11,4"},
          {At(11, 4), {At(12, 4)}, 0, 400, "@5,8 @8,8 @11,5 @11,4"}}},
        {"zigzag",
         {".#.......#.......#......",
          ".#.#####.#.#####.#.####.",
          ".#.#.....#.#.....#.#....",
          ".#.#.#####.#.#####.#.##.",
          "...#.......#.......#...."},
         {{At(0, 0), {At(23, 4)}, 0, 0, "@23,4 @23,3 @23,1 @22,0 @19,0 @18,1 @18,3 @17,4 @13,4 @12,3 @13,2 @15,2 @16,1 @15,0 @11,0 @10,1 @10,3 @9,4 @5,4 @4,3 @5,2 @7,2 @8,1 @7,0 @3,0 @2,1 @2,3 @1,4 @0,3 @0,0"},
          {At(23, 0), {At(0, 4)}, 0, 0, "@0,4 @1,4 @2,3 @2,1 @3,0 @7,0 @8,1 @7,2 @5,2 @4,3 @5,4 @9,4 @10,3 @10,1 @11,0 @15,0 @16,1 @15,2 @13,2 @12,3 @13,4 @17,4 @18,3 @18,1 @19,0 @23,0"},
          {At(4, 2), {At(12, 2)}, 0, 0, "@12,2 @13,2 @15,2 @16,1 @15,0 @11,0 @10,1 @10,3 @9,4 @5,4 @4,2"}}},
        {"road through a gap",
         {".........#..........",
          ".........#..........",
          "RRRRRRRRRRRRRRRRRRRR",
          ".........#..........",
          ".........#..........",
          ".........#.........."},
         {{At(0, 0), {At(19, 5)}, 0, 0, "@19,5 @19,2 @9,2 @8,1 @0,0"},
          {At(3, 5), {At(16, 0)}, 0, 0, "@16,0 @16,2 @4,2 @3,3 @3,5"},
          {At(0, 2), {At(19, 2)}, 300, 0, "@14,2 @0,2"}}},
        {"walled in",
         {"....................",
          "..........#####.....",
          "..........#...#.....",
          "..........#...#.....",
          "..........#####.....",
          "...................."},
         {{At(0, 0), {At(12, 2)}, 0, 0, "@12,0 @0,0 partial"},
          {At(19, 5), {At(13, 3)}, 0, 0, "@15,3 @19,5 partial"}}},
    };
    for (const Case& c : cases) {
        Search s(c.picture);
        for (size_t q = 0; q < c.queries.size(); ++q) {
            const Query& query = c.queries[q];
            std::unique_ptr<IPath> path = s.To(query.start, query.dest, query.approach, query.flee);
            EXPECT_EQ(Describe(path.get()), query.waypoints) << c.name << ", query " << q;
        }
    }
}

// Maps shaped like the benchmark's, at a quarter of its size: a comb of long walls with gaps at
// alternate ends, a long wall with a pocket, a quarter of the cells walled at random (short
// requests, some walled off), square rings around goals, and corridors of roads; a digest of every
// waypoint, partial flag and refusal recorded from the search before it was made faster.
class PatternRealm : public VYK::IPathfindRealm {
public:
    static constexpr int32_t kSide = 256;
    template <class Blocked, class Road>
    PatternRealm(Blocked&& blocked, Road&& road) {
        terrain.Allocate(kSide / 4 + 1, kSide / 4 + 1);
        config.hor = 10;
        config.diag = 14;
        config.pqInitSize = kSide * kSide;
        config.classes[0] = VYK::PassClass{kSide * kSide, 1, 1, 3, false, false, false, 9, 200};
        config.classes[1] = VYK::PassClass{3000, 1, 1, 3, false, false, false, 9, 200};
        auto* land = terrain.GetLandPassGrid();
        auto* roads = terrain.GetRoadGrid();
        land->Fill(true);
        roads->Fill(false);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                if (blocked(x, y)) land->Set(uint32_t(y), uint32_t(x), false);
                if (road(x, y)) roads->Set(uint32_t(y), uint32_t(x), true);
            }
        land->CollapseAll();
        roads->CollapseAll();
    }
    VYK::TerrainModel* GetTerrainModel() override { return &terrain; }
    VYK::PathfindConfig* GetPathfindConfig() override { return &config; }
    VYK::IMap* GetMap() override { return nullptr; }

    VYK::TerrainModel terrain;
    VYK::PathfindConfig config;
};

uint32_t CellHash(int32_t x, int32_t y, uint32_t salt) {
    uint32_t v = uint32_t(y) * 7919u + uint32_t(x) * 104729u + salt;
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    return v ^ (v >> 16);
}

TEST(AStarSearch, PathsOnPatternMapsMatchTheRecordedDigest) {
    const auto none = [](int32_t, int32_t) { return false; };
    const auto comb = [](int32_t x, int32_t y) { return x % 16 == 8 && ((x / 16) % 2 == 0 ? y > 4 : y < 251); };
    const auto detour = [](int32_t x, int32_t y) { return (x == 128 && y > 2) || (y == 150 && x > 50 && x < 128); };
    const auto scattered = [](int32_t x, int32_t y) { return CellHash(x, y, 1) % 4 == 0; };
    const auto dense = [](int32_t x, int32_t y) { return CellHash(x, y, 2) % 100 < 38; };
    const auto rings = [](int32_t x, int32_t y) {
        const int32_t cx = (x / 32) * 32 + 16, cy = (y / 32) * 32 + 16;
        return std::max(std::abs(x - cx), std::abs(y - cy)) == 2 + (x / 32 + y / 32) % 5;
    };
    const auto roadGrid = [](int32_t x, int32_t y) { return x % 24 == 3 || y % 40 == 7 || x == y; };
    const auto noisyRoads = [](int32_t x, int32_t y) { return CellHash(x, y, 3) % 10 == 0; };
    struct Map {
        const char* name;
        PatternRealm realm;
        int32_t span;  // requests reach this far on each axis; 0: across the map
        uint64_t digest;
    };
    Map maps[] = {
        {"comb", PatternRealm(comb, none), 0, 6096080630984381408u},
        {"comb on roads", PatternRealm(comb, roadGrid), 0, 6746519578490879853u},
        {"detour", PatternRealm(detour, none), 0, 318685868873683355u},
        {"scattered", PatternRealm(scattered, none), 64, 10047001186953222560u},
        {"scattered with roads", PatternRealm(scattered, noisyRoads), 64, 16574446780140561713u},
        {"dense", PatternRealm(dense, none), 32, 13675494205435680531u},
        {"rings", PatternRealm(rings, roadGrid), 0, 1518283399835914798u},
    };
    uint64_t digest = 0;
    auto mix = [&](int64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8) digest = (digest ^ uint64_t(v & 0xFF)) * 1099511628211ull;
    };
    uint32_t seed = 4242;
    auto next = [&](int32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return int32_t((seed >> 8) % uint32_t(n));
    };
    int partial = 0, whole = 0;
    for (Map& m : maps) {
        digest = 1469598103934665603ull;
        auto pf = AStarPathfinder::New(&m.realm);
        const int32_t side = PatternRealm::kSide;
        for (int i = 0; i < 40; ++i) {
            const int32_t sx = next(side), sy = next(side);
            const int32_t tx = m.span ? std::clamp(sx + next(2 * m.span + 1) - m.span, 0, side - 1) : next(side);
            const int32_t ty = m.span ? std::clamp(sy + next(2 * m.span + 1) - m.span, 0, side - 1) : next(side);
            std::vector<Point> dest{At(tx, ty)};
            const int32_t approach = i % 8 == 5 ? 200 : 0, flee = i % 8 == 6 ? 400 : 0;
            const int32_t passClass = i % 8 == 7 ? 1 : 0;
            if (i % 8 == 4) dest.push_back(At(next(side), next(side)));
            auto path = pf->FindPath(At(sx, sy), dest.data(), dest.data() + dest.size(), 100, 100, 0, passClass,
                                     approach, flee);
            std::vector<Point> list;
            bool isPartial = false;
            if (!path || !path->CopyWaypoints(list, isPartial)) {
                mix(-1);
                continue;
            }
            (isPartial ? partial : whole) += 1;
            mix(isPartial);
            mix(int64_t(list.size()));
            for (const Point& p : list) mix(int64_t(p.x) << 32 | uint32_t(p.y));
        }
        EXPECT_EQ(digest, m.digest) << m.name;
    }
    EXPECT_GT(whole, 150);
    EXPECT_GT(partial, 20);
}

TEST(AStarSearch, ConsecutiveSearchesAreIndependent) {
    Search s({"..#.....",
              "..#.##.#",
              "..#..#..",
              "....#..."});
    auto first = s.To(At(0, 0), {At(7, 3)});
    (void)s.To(At(7, 0), {At(0, 3)});
    auto again = s.To(At(0, 0), {At(7, 3)});
    ASSERT_TRUE(first && again);
    EXPECT_EQ(Describe(first.get()), Describe(again.get()));
    EXPECT_EQ(s.pf->GetLivePathCount(), 2u);
}

}  // namespace
