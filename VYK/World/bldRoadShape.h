// Terrain shaping along roads and at crossroads: the sweep that fills the flatten area chunk by
// chunk along a road's curve, the curve's closest point for every covered height sample, the height
// profile a road is laid on (fitted from the terrain under its two edges), and the plane laid over a
// crossroad. Logic thread only, under the game lock: like the work area it shares, it has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "QAR/crBitGrid.h"
#include "QAR/crPoint.h"
#include "QAR/crSpline.h"
#include "VYK/Map/bldGeometry.h"
#include "VYK/World/geEntity.h"

namespace VYK {

class GameObject;
class IFlattenRealm;
class IRoadSystem;
class TerrainModel;

// The width of a road object's band: the width of its entity's current state; 1200 without an
// entity, 0 when the entity has no such state.
int32_t GetRoadWidth(const GameObject& road);

// ---- The road sweep ----

// The curve point nearest to a sample, with its parameter (1/4096).
struct RoadClosestPoint {
    QAR::Point point;
    int32_t t = 0;
};
// Samples ordered by x, then y, then z.
struct SampleOrder {
    bool operator()(const QAR::Point& a, const QAR::Point& b) const {
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        return a.z < b.z;
    }
};
using RoadClosestPointMap = std::map<QAR::Point, RoadClosestPoint, SampleOrder>;

// What the last road entry found: the curve's closest point under every sample point
// (column x 200, row x 200, no height) its band covered. Emptied by every road entry.
const RoadClosestPointMap& GetRoadClosestPoints();

// One chunk of a sweep: the area holds its samples in the rows [rowBegin, rowEnd) (clipped to the
// raster); count is the parameter reached, chunkEnd the eighth of the curve it passed, and
// [from, to] the parameters the chunk's samples can lie nearest to.
struct RoadChunk {
    int32_t rowBegin = 0;
    int32_t rowEnd = 0;
    int32_t count = 0;
    int32_t chunkEnd = 0;
    int32_t from = 0;
    int32_t to = 0;
};
using RoadChunkAction = std::function<void(SpanRows& area, const RoadChunk& chunk)>;

// Sweeps the band of the given width along the curve of the control points (with heights when the
// first has one) through the area, one step of about 50 units at a time, and runs the action every
// eighth of the curve and at its end. Each chunk holds the samples under the band's edges and its
// cross lines between two chunk ends. A curve of length 0 runs nothing. The area is emptied first.
// Returns the number of chunks run.
int32_t SweepRoadBand(const QAR::Spline& control, int32_t width, SpanRows& area, const RoadChunkAction& action);

// The road entries, over the shaping realm's road system (GetFlattenRealm) and the bound work
// area. Each empties the closest-point map first; nothing more happens without a road system or for
// an object that is no road.
// The closest points of the road's curve over its band, into the map above.
void CollectRoadClosestPoints(GameObject* road);
// Blends the terrain along the band (const.RoadBlurRadius, real heights too), uniting what changed
// into box; then, in every case, the realm refreshes its terrain over box for the passability kinds
// and its objects there sample their ground again.
void BlendRoadBand(GameObject* road, QAR::Box& box);
// Marks the samples under the band blocked (value true) or frees them.
void SetRoadBlocked(GameObject* road, bool value);
void SetRoadBlocked(const IRoadSystem& roads, GameObject* road, bool value);

// ---- Road samples, the terrain check and the profile ----

// A sample under a road band: the sample point, the curve's closest point and its parameter.
struct RoadSample {
    QAR::Point sample;
    QAR::Point closest;
    int32_t t = 0;
};

// The samples under the band of the curve (control points without height) and width, ordered by
// parameter, then by position; also left in the closest-point map.
void CollectRoadSamples(const QAR::Spline& flat, int32_t width, SpanRows& area, std::vector<RoadSample>& out);

// The results of the road checks; the failures carry the numbers scripts know them by.
enum class RoadCheck : int32_t {
    Passed = 0,
    UnderWater = 1,
    OutsideMap = 2,
    TooSteep = 3,
    NoRoad = 4,  // no road system, no road or no sample under the band: nothing to do
};
// "underWater", "outsideMap" or "tooSteep"; null for the others.
const char* RoadCheckText(RoadCheck check);

// A road's curve (its control points, heights removed), width and samples.
struct RoadBand {
    QAR::Spline spline;
    int32_t width = 0;
    std::vector<RoadSample> samples;
};

// Collects the road's band and tests it against the terrain, in this order over all samples: within
// 1000 units of the map border ("outsideMap"), water above the visible terrain ("underWater"), a
// forced impassable and not forced passable 50-unit cell in the 4 x 4 block from the sample's cell
// ("tooSteep"). NoRoad without a road system, for an object that is no road, or without samples.
RoadCheck CheckRoadTerrain(const TerrainModel& terrain, const IRoadSystem* roads, const GameObject* road,
                           SpanRows& area, RoadBand& band);

// Fits the road's left and right height profiles to the terrain under its edges and either tests
// them (test: slope along an edge over const.RoadMaxSlopeAngle or tilt across over
// const.RoadMaxTiltAngle is "tooSteep") or lays the road on them: every sample gets the height
// between the two edges at its place (averaged with its old height where it is blocked already),
// in both height maps, and is marked blocked in the grid when there is one. keepEnds fits one piece
// over the whole road; without it and without test the first and last (width / 2 - 50) units are
// left to the crossroads there. written receives the box, in units, of the samples written.
RoadCheck FitRoadProfile(TerrainModel& terrain, QAR::HierarchicalBitGrid32* blocked, const RoadBand& band, bool test,
                         bool keepEnds, QAR::Box& written);

// How RoadSmoothTerrain shapes a road.
enum class RoadSmoothMode {
    Smooth,    // fit the profile without the road's ends, lay the road on it and blend the band
    Test,      // only check
    KeepEnds,  // one profile piece over the whole road, laid and blended
};
// The checks, then the profile, then the blend along the band with the refresh of its box. The
// work area must be bound (PrepareFlattening). Returns the first failure, NoRoad when there was
// nothing to shape, else Passed.
RoadCheck SmoothRoadTerrain(IFlattenRealm& realm, GameObject* road, RoadSmoothMode mode);

// ---- Crossroads ----

// Sets two triangles (three points each, with heights) into both height maps, over blocked samples
// too, and marks what they cover blocked; the main rows grow by the rows they cover.
void ShapeCrossroad(const QAR::Point triangles[6]);
// The triangles (0, 1, 2) and (2, 0, 3) of the crossroad's corners, in their convex hull's order
// when the hull keeps all four. False for an object that is no crossroad.
bool CrossroadTriangles(const IRoadSystem& roads, const GameObject& crossroad, QAR::Point triangles[6]);
// Marks the samples under the crossroad blocked or frees them.
void MarkCrossroadBlocked(const IRoadSystem& roads, const GameObject& crossroad, bool value);
// Lays the crossroad on a plane fitted to the roads it joins and writes it into the height maps,
// leaving its rows in the emptied main rows. One road: the plane continues the road's slope from
// its end, its heights at that end and at the crossroad's centre held within 200 of the visible
// terrain and at least waterLevel + 50. Two roads: the plane through both road ends and the centre
// at their mean height. Three or more (or none): the corners keep the road system's heights. False
// for an object that is no crossroad.
bool SmoothCrossroad(const IRoadSystem& roads, const GameObject& crossroad, const TerrainModel& terrain,
                     int32_t waterLevel);

// The end of a road nearer to a point: the road's curve point half the road's width in from that
// end, and the direction from the road's inside towards the end over a parameter step of
// 1228800 / chord length (1..4095; 4095 for a chord of 0). False without a usable road.
struct RoadEnd {
    QAR::Point point;      // no height
    QAR::Point direction;  // no height
};
bool GetRoadEndTowards(const IRoadSystem& roads, const GameObject& road, const QAR::Point& towards, RoadEnd& out);

}  // namespace VYK
