// Terrain shaping along roads and at crossroads.
#include "VYK/World/bldRoadShape.h"

#include <algorithm>
#include <cmath>

#include "VYK/World/bldFlatten.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geRoadSystem.h"

namespace VYK {

using QAR::Box;
using QAR::kFixedOne;
using QAR::NoZ;
using QAR::Point;
using QAR::Spline;

namespace {

RoadClosestPointMap& ClosestPoints() {
    static RoadClosestPointMap points;
    return points;
}


Point Flat(const Point& p) { return Point{p.x, p.y, NoZ}; }

// The road's control points from the road system; false for an object that is no road.
bool ReadRoadSpline(const IRoadSystem& roads, const GameObject* road, Spline& out) {
    if (!road || road->GetVisualClass() != kVisualRoad) return false;
    roads.GetPoints(road, out.p);
    return true;
}

IRoadSystem* CurrentRoadSystem() {
    IFlattenRealm* realm = GetFlattenRealm();
    return realm ? realm->GetRoadSystem() : nullptr;
}

// The closest-point action: every covered sample not in the map yet gets the curve point nearest to
// it among the chunk's parameters.
void AddClosestPoints(const Spline& control, SpanRows& area, const RoadChunk& chunk) {
    RoadClosestPointMap& points = ClosestPoints();
    const int32_t cell = area.GetCellSize();
    for (int32_t r = chunk.rowBegin; r < chunk.rowEnd; ++r) {
        const RowSpan& row = area.Row(r);
        for (int32_t c = row.first; c <= row.last; ++c) {
            const auto [it, added] = points.try_emplace(Point{c * cell, r * cell, NoZ});
            if (added) it->second.point = control.GetClosestPoint(it->first, chunk.from, chunk.to, &it->second.t);
        }
    }
}

// Whole degrees of the rise from a to b over their horizontal distance, -90..90.
int32_t RiseDegrees(const Point& a, const Point& b) {
    const double run = double(a.Dist2D(b));
    const double rise = double(b.z) - double(a.z);
    return int32_t(std::atan2(rise, run) * (180.0 / 3.14159265358979323846));
}

}  // namespace

int32_t GetRoadWidth(const GameObject& road) {
    int32_t width = 0;
    int32_t height = 0;
    GetRoadSize(road, width, height);
    return width;
}

const RoadClosestPointMap& GetRoadClosestPoints() { return ClosestPoints(); }

// ---- The road sweep ----

int32_t SweepRoadBand(const Spline& control, int32_t width, SpanRows& area, const RoadChunkAction& action) {
    area.Reset();
    const int32_t length = control.GetLength();
    if (length <= 0) return 0;
    // One step is about 50 units of road.
    const int32_t step = std::clamp(204800 / length, 1, kFixedOne);
    const int32_t half = width / 2;
    const Spline coef = Spline::FromControlPoints(control);
    const bool withZ = control.p[0].HasZ();
    const auto curve = [&](int32_t t) { return withZ ? Spline::Eval(coef, t) : Spline::Eval2D(coef, t); };

    Box band = control.Bounds();
    band.Grow(half, half, half);
    const int32_t cell = area.GetCellSize();
    RoadChunk chunk;
    chunk.rowBegin = std::max(FloorDiv(band.min.y, cell), 0);
    chunk.rowEnd = std::min(FloorDiv(band.max.y + cell - 1, cell) + 1, area.GetRowCount());
    chunk.rowEnd = std::max(chunk.rowEnd, chunk.rowBegin);

    Point prev = curve(0);
    int32_t t = 0, chunkEnd = 512, chunks = 0, chunkStart = 0;
    for (;;) {
        int32_t count = t;
        if (t >= kFixedOne + 1)
            t = count = kFixedOne;
        else if (t == 0)
            t = step;
        const Point p = curve(std::min(t, kFixedOne));
        Point d = p - prev;  // a height difference only where both have one
        if (count != 0) prev = p;
        d.SetLen(half);
        const Point left{p.x - d.y, p.y + d.x, NoZ}, right{p.x + d.y, p.y - d.x, NoZ};
        area.RasterPointSamples(left);
        area.RasterPointSamples(right);
        t = count + step;
        if (count == 0) {
            area.RasterEdgeSamples(left, right);
            continue;
        }
        if (count <= chunkEnd && count != kFixedOne) continue;
        area.RasterEdgeSamples(left, right);
        chunk.count = count;
        chunk.chunkEnd = chunkEnd;
        // The chunk's samples lie nearest to its stretch of the curve: a quarter of the curve back
        // and an eighth ahead of chunkEnd, and at least 300 units (six steps) around the stretch, as
        // samples can lie a cell past a cross line and an eighth of a road under about 2400 units
        // is shorter than that.
        chunk.from = std::max(std::min(chunkEnd - 1024, chunkStart - 6 * step), 0);
        chunk.to = std::min(std::max(chunkEnd + 512, count + 6 * step), kFixedOne);
        action(area, chunk);
        ++chunks;
        area.ResetRange(chunk.rowBegin, chunk.rowEnd);
        area.RasterEdgeSamples(left, right);
        if (count == kFixedOne) break;
        chunkEnd += 512;
        chunkStart = count;
    }
    return chunks;
}

void CollectRoadClosestPoints(GameObject* road) {
    ClosestPoints().clear();
    IRoadSystem* roads = CurrentRoadSystem();
    Spline control;
    if (!roads || !ReadRoadSpline(*roads, road, control)) return;
    SweepRoadBand(control, GetRoadWidth(*road), FlattenArea(),
                  [&](SpanRows& area, const RoadChunk& chunk) { AddClosestPoints(control, area, chunk); });
}

void BlendRoadBand(GameObject* road, Box& box) {
    ClosestPoints().clear();
    IFlattenRealm* realm = GetFlattenRealm();
    if (!realm) return;
    IRoadSystem* roads = realm->GetRoadSystem();
    Spline control;
    if (roads && ReadRoadSpline(*roads, road, control)) {
        const int32_t radius = Vars::const_RoadBlurRadius.Get();
        SweepRoadBand(control, GetRoadWidth(*road), FlattenArea(),
                      [&](SpanRows&, const RoadChunk&) { box |= BlendAroundSpans(radius, true); });
    }
    realm->RefreshTerrainRegion(box, RefreshKind::Passability);
    realm->InvalidateGroundHeights(box);
}

void SetRoadBlocked(const IRoadSystem& roads, GameObject* road, bool value) {
    ClosestPoints().clear();
    Spline control;
    if (!ReadRoadSpline(roads, road, control)) return;
    SweepRoadBand(control, GetRoadWidth(*road), FlattenArea(), [&](SpanRows&, const RoadChunk&) { SetAreaBlocked(value); });
    CollapseBlockedGrid();
}

void SetRoadBlocked(GameObject* road, bool value) {
    IRoadSystem* roads = CurrentRoadSystem();
    if (roads)
        SetRoadBlocked(*roads, road, value);
    else
        ClosestPoints().clear();
}

// ---- Road samples and the terrain check ----

void CollectRoadSamples(const Spline& flat, int32_t width, SpanRows& area, std::vector<RoadSample>& out) {
    ClosestPoints().clear();
    SweepRoadBand(flat, width, area,
                  [&](SpanRows& rows, const RoadChunk& chunk) { AddClosestPoints(flat, rows, chunk); });
    out.clear();
    out.reserve(ClosestPoints().size());
    for (const auto& [sample, closest] : ClosestPoints()) out.push_back(RoadSample{sample, closest.point, closest.t});
    // The map's order breaks ties, so the order never depends on the sort.
    std::stable_sort(out.begin(), out.end(), [](const RoadSample& a, const RoadSample& b) { return a.t < b.t; });
}

const char* RoadCheckText(RoadCheck check) {
    switch (check) {
        case RoadCheck::UnderWater: return "underWater";
        case RoadCheck::OutsideMap: return "outsideMap";
        case RoadCheck::TooSteep: return "tooSteep";
        default: return nullptr;
    }
}

RoadCheck CheckRoadTerrain(const TerrainModel& terrain, const IRoadSystem* roads, const GameObject* road,
                           SpanRows& area, RoadBand& band) {
    band.samples.clear();
    if (!roads || !ReadRoadSpline(*roads, road, band.spline)) {
        ClosestPoints().clear();
        return RoadCheck::NoRoad;
    }
    for (Point& p : band.spline.p) p.z = NoZ;
    band.width = GetRoadWidth(*road);
    CollectRoadSamples(band.spline, band.width, area, band.samples);
    if (band.samples.empty()) return RoadCheck::NoRoad;

    const TerrainSizes& size = terrain.GetSizes();
    constexpr int32_t kBorder = 1000;
    for (const RoadSample& s : band.samples) {
        const Point& p = s.sample;
        if (p.x < kBorder || p.y < kBorder || p.x >= size.sizeX - kBorder || p.y >= size.sizeY - kBorder)
            return RoadCheck::OutsideMap;
    }
    // Samples come from the area's rows and columns, so they lie on the height grid.
    const uint16_t* visible = terrain.GetVisibleHeightMap();
    const uint16_t* water = terrain.GetWaterMap();
    for (const RoadSample& s : band.samples) {
        const Point& p = s.sample;
        const int32_t wx = std::min(p.x / kWaterCellSize, size.waterX - 1);
        const int32_t wy = std::min(p.y / kWaterCellSize, size.waterY - 1);
        const uint16_t ground = visible[size_t(p.y / kHeightCellSize) * size_t(size.w) + size_t(p.x / kHeightCellSize)];
        if (water[size_t(wy) * size_t(size.waterX) + size_t(wx)] > ground) return RoadCheck::UnderWater;
    }
    const QAR::HierarchicalBitGrid64* impassable = terrain.GetGrid(tgForcedImpassable);
    const QAR::HierarchicalBitGrid64* passable = terrain.GetGrid(tgForcedPassable);
    if (impassable) {
        for (const RoadSample& s : band.samples) {
            const int32_t cx = s.sample.x / kPassCellSize, cy = s.sample.y / kPassCellSize;
            // The block of the last sample column or row reaches past the pass grid: only its
            // cells inside count.
            for (int32_t y = cy; y < std::min(cy + 4, size.passY); ++y)
                for (int32_t x = cx; x < std::min(cx + 4, size.passX); ++x)
                    if (impassable->Get(uint32_t(y), uint32_t(x)) && !(passable && passable->Get(uint32_t(y), uint32_t(x))))
                        return RoadCheck::TooSteep;
        }
    }
    return RoadCheck::Passed;
}

// ---- The road's height profile ----

namespace {

// The edge points where a profile piece begins, with the heights of the two edges.
struct ProfileKnot {
    int32_t t = 0;
    Point left;
    Point right;
};

// The two edge points at parameter t, half the width to either side of the curve.
void EdgePoints(const Spline& flat, const Spline& coef, int32_t width, int32_t t, Point& left, Point& right) {
    const Point centre = Spline::Eval2D(coef, t);
    const Point d = flat.GetDirection(t);
    Point side{-d.y, d.x, NoZ};
    side.SetLen(width / 2);
    left = centre + side;
    right = centre - side;
}

// z at fraction num / den between two points (den 0: the first).
Point Between(const Point& a, const Point& b, int64_t num, int64_t den) {
    if (den == 0) return a;
    return Point{int32_t(a.x + (int64_t(b.x) - a.x) * num / den), int32_t(a.y + (int64_t(b.y) - a.y) * num / den),
                 int32_t(a.z + (int64_t(b.z) - a.z) * num / den)};
}

// The slope of one edge over one piece, in whole degrees. The profile runs straight between its
// knots, with control points a third of the piece apart; the curvature measure needs two and a
// half of its 300-unit chords to see a slope, so a shorter piece takes the slope of its chord.
int32_t EdgeSlope(const Point& a, const Point& b) {
    constexpr int32_t kChord = 300;
    if (a.Dist2D(b) < kChord * 5 / 2) return std::abs(RiseDegrees(a, b));
    const Point third = (b - a) / 3;
    const Spline edge{{a, a + third, a + third * 2, b}};
    return edge.GetCurvature(kChord).z;
}

}  // namespace

RoadCheck FitRoadProfile(TerrainModel& terrain, QAR::HierarchicalBitGrid32* blocked, const RoadBand& band, bool test,
                         bool keepEnds, QAR::Box& written) {
    const Spline& flat = band.spline;
    const int32_t length = flat.GetLength();
    if (band.samples.empty() || length <= 0) return RoadCheck::Passed;
    const TerrainSizes& size = terrain.GetSizes();
    uint16_t* heights = terrain.GetHeightMap();
    uint16_t* visible = terrain.GetVisibleHeightMap();
    const auto sampleIndex = [&](const Point& p) {
        return size_t(p.y / kHeightCellSize) * size_t(size.w) + size_t(p.x / kHeightCellSize);
    };
    const auto isBlocked = [&](const Point& p) {
        return blocked && blocked->Get(uint32_t(p.y / kHeightCellSize), uint32_t(p.x / kHeightCellSize));
    };

    // The parameter range: without test and keepEnds, the crossroads at the ends shape the first
    // and last (width / 2 - 50) units.
    const int32_t trim = (test || keepEnds) ? 0 : std::max(band.width / 2 - 50, 0);
    const int32_t rangeLength = length - 2 * trim;
    if (rangeLength <= 0) return RoadCheck::Passed;
    const int32_t t0 = trim > 0 ? flat.GetCoefForLength(trim, true) : 0;
    const int32_t t1 = trim > 0 ? flat.GetCoefForLength(trim, false) : kFixedOne;

    // Pieces of const.RoadSmoothStep units, at most half the road; a remainder under half a piece
    // joins the last piece. A step of 0 or below would never end: one piece then.
    const int32_t step = Vars::const_RoadSmoothStep.Get();
    const int32_t pieceLength = std::min(step, length / 2);
    std::vector<int32_t> bounds{t0};
    if (!keepEnds && step > 0 && pieceLength > 0) {
        int32_t pieces = rangeLength / pieceLength;
        const int32_t rest = rangeLength - pieces * pieceLength;
        if (pieces == 0 || rest * 2 >= pieceLength) ++pieces;
        for (int32_t k = 1; k < pieces; ++k)
            bounds.push_back(std::clamp(flat.GetCoefForLength(trim + k * pieceLength, true), bounds.back(), t1));
    }
    bounds.push_back(t1);
    const size_t pieces = bounds.size() - 1;

    // The samples in range with their side and lateral distance, and the largest distance.
    struct Placed {
        const RoadSample* sample;
        size_t piece;
        int side;  // 1 left of the curve, -1 right, 0 on it
        int32_t distance;
    };
    std::vector<Placed> placed;
    placed.reserve(band.samples.size());
    int32_t widest = 0;
    size_t piece = 0;
    for (const RoadSample& s : band.samples) {
        if (s.t < t0 || s.t > t1) continue;
        while (piece + 1 < pieces && s.t >= bounds[piece + 1]) ++piece;
        const Point d = flat.GetDirection(s.t);
        const Point off = s.sample - Flat(s.closest);
        const int64_t cross = int64_t(d.x) * off.y - int64_t(d.y) * off.x;
        const int32_t distance = s.sample.Dist2D(s.closest);
        widest = std::max(widest, distance);
        placed.push_back(Placed{&s, piece, cross > 0 ? 1 : cross < 0 ? -1 : 0, distance});
    }
    if (placed.empty()) return RoadCheck::Passed;

    // Edge heights per piece and side: the mean real height of the side's samples, of its blocked
    // samples alone once it has any. A sample on the curve belongs to both sides.
    struct Side {
        int64_t sum = 0, blockedSum = 0;
        int32_t count = 0, blockedCount = 0;
    };
    std::vector<Side> sides(pieces * 2);
    for (const Placed& p : placed) {
        const uint16_t h = heights[sampleIndex(p.sample->sample)];
        const bool isBlockedSample = isBlocked(p.sample->sample);
        for (int s = 0; s < 2; ++s) {
            if (p.side == (s == 0 ? -1 : 1)) continue;
            Side& side = sides[p.piece * 2 + size_t(s)];
            side.sum += h;
            ++side.count;
            if (isBlockedSample) {
                side.blockedSum += h;
                ++side.blockedCount;
            }
        }
    }
    const Spline coef = Spline::FromControlPoints(flat);
    std::vector<ProfileKnot> knots(pieces + 1);
    for (size_t k = 0; k <= pieces; ++k) {
        ProfileKnot& knot = knots[k];
        knot.t = bounds[k];
        EdgePoints(flat, coef, band.width, knot.t, knot.left, knot.right);
        if (k == pieces) {
            // The closing record stands on the real terrain at the road's end.
            knot.left.z = int32_t(SampleHeightGrid(knot.left.x, knot.left.y, size.sizeX, size.sizeY, kHeightCellSize,
                                                   heights, size.w, size.h));
            knot.right.z = int32_t(SampleHeightGrid(knot.right.x, knot.right.y, size.sizeX, size.sizeY,
                                                    kHeightCellSize, heights, size.w, size.h));
            break;
        }
        for (int s = 0; s < 2; ++s) {
            const Side& side = sides[k * 2 + size_t(s)];
            int32_t& z = s == 0 ? knot.left.z : knot.right.z;
            if (side.blockedCount > 0)
                z = int32_t(side.blockedSum / side.blockedCount);
            else if (side.count > 0)
                z = int32_t(side.sum / side.count);
            else if (k > 0)
                z = s == 0 ? knots[k - 1].left.z : knots[k - 1].right.z;
            else
                return RoadCheck::TooSteep;  // nothing to stand the road's start on
        }
    }

    // The two edges at a sample's parameter.
    const auto edgesAt = [&](const Placed& p, Point& left, Point& right) {
        const ProfileKnot& a = knots[p.piece];
        const ProfileKnot& b = knots[p.piece + 1];
        const int64_t num = int64_t(p.sample->t) - a.t, den = int64_t(b.t) - a.t;
        left = Between(a.left, b.left, num, den);
        right = Between(a.right, b.right, num, den);
    };

    if (test) {
        const int32_t maxSlope = Vars::const_RoadMaxSlopeAngle.Get();
        const int32_t maxTilt = Vars::const_RoadMaxTiltAngle.Get();
        for (size_t k = 0; k < pieces; ++k)
            if (EdgeSlope(knots[k].left, knots[k + 1].left) > maxSlope ||
                EdgeSlope(knots[k].right, knots[k + 1].right) > maxSlope)
                return RoadCheck::TooSteep;
        for (const Placed& p : placed) {
            Point left, right;
            edgesAt(p, left, right);
            if (std::abs(RiseDegrees(left, right)) > maxTilt) return RoadCheck::TooSteep;
        }
        return RoadCheck::Passed;
    }

    int32_t minCol = INT32_MAX, minRow = INT32_MAX, maxCol = INT32_MIN, maxRow = INT32_MIN;
    for (const Placed& p : placed) {
        Point left, right;
        edgesAt(p, left, right);
        // From 0 at the left edge to twice the largest distance at the right one; a road whose
        // samples all lie on its centre line takes the mean of both edges.
        int64_t h = (int64_t(left.z) + right.z) / 2;
        if (widest > 0) {
            const int64_t across = widest - int64_t(p.side) * p.distance;
            h = left.z + (int64_t(right.z) - left.z) * across / (2 * int64_t(widest));
        }
        const Point& at = p.sample->sample;
        const size_t index = sampleIndex(at);
        if (isBlocked(at)) h = (h + heights[index]) / 2;
        const uint16_t value = uint16_t(std::clamp<int64_t>(h, 0, 65535));
        heights[index] = value;
        visible[index] = value;
        const int32_t col = at.x / kHeightCellSize, row = at.y / kHeightCellSize;
        if (blocked) blocked->Set(uint32_t(row), uint32_t(col), true);
        minCol = std::min(minCol, col);
        maxCol = std::max(maxCol, col);
        minRow = std::min(minRow, row);
        maxRow = std::max(maxRow, row);
    }
    const Box box{Point{minCol * kHeightCellSize, minRow * kHeightCellSize, NoZ},
                  Point{(maxCol + 1) * kHeightCellSize, (maxRow + 1) * kHeightCellSize, NoZ}};
    terrain.InvalidateHeights(box);
    written |= box;
    return RoadCheck::Passed;
}

RoadCheck SmoothRoadTerrain(IFlattenRealm& realm, GameObject* road, RoadSmoothMode mode) {
    TerrainModel* terrain = realm.GetTerrainModel();
    IRoadSystem* roads = realm.GetRoadSystem();
    if (!terrain || !terrain->HasLayers() || !roads) return RoadCheck::NoRoad;
    RoadBand band;
    RoadCheck check = CheckRoadTerrain(*terrain, roads, road, FlattenArea(), band);
    if (check != RoadCheck::Passed) return check;
    const bool test = mode == RoadSmoothMode::Test;
    Box box;
    check = FitRoadProfile(*terrain, BlockedGrid(), band, test, mode == RoadSmoothMode::KeepEnds, box);
    if (check != RoadCheck::Passed || test) return check;
    CollapseBlockedGrid();
    BlendRoadBand(road, box);
    return RoadCheck::Passed;
}

// ---- Crossroads ----

bool GetRoadEndTowards(const IRoadSystem& roads, const GameObject& road, const Point& towards, RoadEnd& out) {
    Spline flat;
    if (!ReadRoadSpline(roads, &road, flat)) return false;
    for (Point& p : flat.p) p.z = NoZ;
    const int32_t half = GetRoadWidth(road) / 2;
    const int32_t chord = flat.p[0].Dist2D(flat.p[3]);
    // About 300 units of a road as long as its chord; a closed curve takes the longest step.
    const int32_t step = chord > 0 ? std::clamp(1228800 / chord, 1, kFixedOne - 1) : kFixedOne - 1;
    const Spline coef = Spline::FromControlPoints(flat);
    const int32_t tStart = flat.GetCoefForLength(half, true);
    const int32_t tEnd = flat.GetCoefForLength(half, false);
    const Point start = Spline::Eval2D(coef, tStart), end = Spline::Eval2D(coef, tEnd);
    if (start.Dist2DSquared(towards) <= end.Dist2DSquared(towards)) {
        out.point = start;
        out.direction = start - Spline::Eval2D(coef, std::min(tStart + step, kFixedOne));
    } else {
        out.point = end;
        out.direction = end - Spline::Eval2D(coef, std::max(tEnd - step, 0));
    }
    return true;
}

}  // namespace VYK

namespace VYK {

namespace {

Point WithHeight(const Point& p, int32_t z) { return Point{p.x, p.y, z}; }

// The plane through p at height h0 rising by rise over the step d and level across it.
D3D9::Plane PlaneAlong(const Point& p, const Point& d, int32_t h0, int32_t rise) {
    const Point across{-d.y, d.x, NoZ};
    return TrianglePlane(WithHeight(p, h0), WithHeight(p + d, h0 + rise), WithHeight(p + across, h0));
}

}  // namespace

void ShapeCrossroad(const Point triangles[6]) {
    WriteTrianglePlanes(triangles, 2, FlattenWriter::Crossroad);
    CommitBlockedMarks();
    CollapseBlockedGrid();
}

bool CrossroadTriangles(const IRoadSystem& roads, const GameObject& crossroad, Point triangles[6]) {
    if (crossroad.GetVisualClass() != kVisualRoad || !roads.IsCrossroad(&crossroad)) return false;
    Point corners[4];
    roads.GetPoints(&crossroad, corners);
    PointVec hull;
    ConvexHull(PointVec(corners, corners + 4), hull);
    const Point* c = hull.size() == 4 ? hull.data() : corners;
    const int order[6] = {0, 1, 2, 2, 0, 3};
    for (int i = 0; i < 6; ++i) triangles[i] = c[order[i]];
    return true;
}

void MarkCrossroadBlocked(const IRoadSystem& roads, const GameObject& crossroad, bool value) {
    Point triangles[6];
    if (CrossroadTriangles(roads, crossroad, triangles)) SetBlockedCells(triangles, 2, value);
}

bool SmoothCrossroad(const IRoadSystem& roads, const GameObject& crossroad, const TerrainModel& terrain,
                     int32_t waterLevel) {
    Point corners[6];
    if (!CrossroadTriangles(roads, crossroad, corners)) return false;
    // The four distinct corners are 0, 1, 2 and 5 of the two triangles.
    Point* const quad[4] = {&corners[0], &corners[1], &corners[2], &corners[5]};
    Point centre{0, 0, NoZ};
    for (const Point* c : quad) centre = Point{centre.x + c->x / 4, centre.y + c->y / 4, NoZ};
    const auto ground = [&](const Point& p) { return int32_t(SampleTerrainHeight(terrain, p)); };

    const int arms = roads.GetNeighbours(&crossroad, nullptr);
    std::vector<GameObject*> joined(size_t(std::max(arms, 0)), nullptr);
    const int found = arms > 0 ? roads.GetNeighbours(&crossroad, joined.data()) : 0;
    joined.resize(size_t(std::clamp(found, 0, arms)));

    RoadEnd ends[2];
    bool fitted = false;
    D3D9::Plane plane{};
    if (joined.size() == 1 && joined[0] && GetRoadEndTowards(roads, *joined[0], centre, ends[0])) {
        // Continue the road's slope from its end into the crossroad.
        const Point end = ends[0].point;
        Point d = ends[0].direction;
        if (d.x == 0 && d.y == 0) d = centre - end;
        if (d.x == 0 && d.y == 0) d = Point{1, 0, NoZ};
        const int32_t hEnd = ground(end);
        plane = PlaneAlong(end, d, hEnd, hEnd - ground(end - d));
        // Both key points stay near the ground and above the water; the plane is fitted again
        // through them when either had to move.
        const auto hold = [&](const Point& p, int32_t h) {
            return std::max(std::clamp(h, ground(p) - 200, ground(p) + 200), waterLevel + 50);
        };
        const int32_t hCentre = PlaneHeightAt(plane, centre.x, centre.y);
        const int32_t heldEnd = hold(end, hEnd), heldCentre = hold(centre, hCentre);
        if (heldEnd != hEnd || heldCentre != hCentre) {
            const int64_t dLen = d.Len2D();
            const int64_t along = dLen > 0 ? ((int64_t(centre.x) - end.x) * d.x + (int64_t(centre.y) - end.y) * d.y) / dLen : 0;
            if (along != 0)
                plane = PlaneAlong(end, d, heldEnd, int32_t((int64_t(heldCentre) - heldEnd) * dLen / along));
            else
                plane = PlaneAlong(end, d, (heldEnd + heldCentre) / 2, 0);
        }
        fitted = true;
    } else if (joined.size() == 2 && joined[0] && joined[1] && GetRoadEndTowards(roads, *joined[0], centre, ends[0]) &&
               GetRoadEndTowards(roads, *joined[1], centre, ends[1])) {
        const Point a = WithHeight(ends[0].point, ground(ends[0].point));
        const Point b = WithHeight(ends[1].point, ground(ends[1].point));
        const int32_t mean = (a.z + b.z) / 2;
        const Point ab = b - a;
        const int64_t len = Flat(ab).Len2D();
        const int64_t cross = int64_t(ab.x) * (int64_t(centre.y) - a.y) - int64_t(ab.y) * (int64_t(centre.x) - a.x);
        if (len == 0) {
            plane = PlaneAlong(a, Point{1, 0, NoZ}, mean, 0);
        } else if (std::abs(cross) < 100 * len) {
            // The centre on the line between the ends (a straight crossing): the plane is level
            // across that line instead of falling through the collinear points.
            plane = TrianglePlane(a, b, WithHeight(centre + Point{-ab.y, ab.x, NoZ}, mean));
        } else {
            plane = TrianglePlane(a, b, WithHeight(centre, mean));
        }
        fitted = true;
    }
    for (Point* c : quad) {
        if (fitted)
            c->z = PlaneHeightAt(plane, c->x, c->y);
        else if (!c->HasZ())
            c->z = ground(*c);
    }
    corners[3] = corners[2];
    corners[4] = corners[0];
    FlattenArea().Reset();
    ShapeCrossroad(corners);
    return true;
}

}  // namespace VYK
