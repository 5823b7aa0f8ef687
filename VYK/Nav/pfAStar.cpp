// The grid A* pathfinder.
#include "VYK/Nav/pfAStar.h"

#include <algorithm>
#include <cstdlib>

#include "VYK/Map/trModel.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Nav/pfPath.h"

namespace VYK {

namespace {

QAR::PersistClassRegistration<AStarPathfinder> g_registration;

// Neighbours in search order (north, east, south, west) and the steps back to the parent.
constexpr int32_t kNeighbour[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
constexpr int32_t kBack[4][2] = {{0, 1}, {-1, 0}, {0, -1}, {1, 0}};

}  // namespace

// --- Life -----------------------------------------------------------------------------------------

std::unique_ptr<AStarPathfinder> AStarPathfinder::New(IPathfindRealm* realm) {
    std::unique_ptr<AStarPathfinder> pf(new AStarPathfinder());
    pf->m_realm = realm;
    pf->Init();
    return pf;
}

AStarPathfinder::~AStarPathfinder() {
    for (auto& entry : m_livePaths) entry.second->DetachPathfinder();
}

void AStarPathfinder::Init() {
    m_terrain = m_realm ? m_realm->GetTerrainModel() : nullptr;
    m_config = m_realm ? m_realm->GetPathfindConfig() : nullptr;
    m_cellsX = m_terrain ? m_terrain->GetPassCellsX() : 0;
    m_cellsY = m_terrain ? m_terrain->GetPassCellsY() : 0;
    // Open nodes hold a cell in 16 bits per axis; no valid terrain comes near that.
    if (m_cellsX > 0x10000 || m_cellsY > 0x10000) m_terrain = nullptr, m_cellsX = m_cellsY = 0;
    // Words are written only as a search copies their tiles.
    m_rowWords = size_t(m_cellsX + 63) / 64;
    m_tilesX = int32_t(m_rowWords);
    m_cells.reset(new CellWord[m_rowWords * size_t(m_cellsY)]);
    m_tileStamps.assign(m_rowWords * size_t((m_cellsY + 63) / 64), 0);
    m_stamp = 0;
    // A search enters each cell at most once, so the map's cell count bounds the links and the
    // heap whatever the configuration asks for.
    const int64_t cells = int64_t(m_cellsX) * m_cellsY;
    const int64_t pq = m_config ? std::max<int64_t>(0, m_config->pqInitSize) : 0;
    m_links.assign(size_t(std::min(pq + 1, cells)), -1);
    m_heap.Clear();
    m_heap.Reserve(size_t(std::min(pq * 2 + 2, cells)));
}

// --- Live paths -----------------------------------------------------------------------------------

void AStarPathfinder::AddLivePath(CPath* path) {
    if (path->GetLiveIn()) return;
    path->SetLive(this, m_nextSerial);
    m_livePaths.emplace(m_nextSerial++, path);
}

void AStarPathfinder::RemoveLivePath(CPath* path) {
    auto it = m_livePaths.find(path->GetSerial());
    if (it != m_livePaths.end() && it->second == path) m_livePaths.erase(it);
    path->SetLive(nullptr, 0);
}

bool AStarPathfinder::IsLivePath(const CPath* path) const {
    auto it = m_livePaths.find(path->GetSerial());
    return it != m_livePaths.end() && it->second == path;
}

void AStarPathfinder::InvalidateBox(const QAR::Box& box) {
    if (box.min.x >= box.max.x || box.min.y >= box.max.y) return;
    for (auto& entry : m_livePaths)
        if (entry.second->IntersectsBox(box)) entry.second->Invalidate();
}

// --- Persistence ----------------------------------------------------------------------------------

QAR::ErrorCat PersistPathfindRealm(QAR::IPersistStream* stream, IPathfindRealm*& realm) {
    QAR::IPersistent* object = dynamic_cast<QAR::IPersistent*>(realm);
    QAR_CHECK(stream->PersistObject(object));
    if (stream->IsWriting()) return nullptr;
    realm = dynamic_cast<IPathfindRealm*>(object);
    if (object && !realm)
        return QAR::RaiseError(QAR::Err::PersistError, "object of class %08x is no realm", object->GetClassID());
    return nullptr;
}

QAR::ErrorCat AStarPathfinder::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(PersistPathfindRealm(stream, m_realm));
    if (!stream->IsWriting()) Init();
    uint32_t count = uint32_t(m_livePaths.size());
    QAR_CHECK(stream->Persist(count));
    if (stream->IsWriting()) {
        for (auto& entry : m_livePaths) {
            QAR::IPersistent* path = entry.second;
            QAR_CHECK(stream->PersistObject(path));
        }
        return nullptr;
    }
    // One reference at a time: a damaged count ends at the end of the stream, not in a reserve.
    for (uint32_t i = 0; i < count; ++i) {
        QAR::IPersistent* object = nullptr;
        QAR_CHECK(stream->PersistObject(object));
        if (CPath* path = dynamic_cast<CPath*>(object)) AddLivePath(path);
    }
    return nullptr;
}

// --- Search ---------------------------------------------------------------------------------------

std::unique_ptr<IPath> AStarPathfinder::FindPath(const QAR::Point& start, const QAR::Point* first,
                                                 const QAR::Point* last, int32_t stepLength, int32_t stepTime,
                                                 int32_t radius, int32_t passClass, int32_t approachRadius,
                                                 int32_t fleeRadius) {
    return Search(start, first, last, stepLength, stepTime, radius, passClass, approachRadius, fleeRadius);
}

namespace {

// Row r's 64 cells of a grid tile as CopyTile reads them: every cell set for a missing grid.
inline uint64_t TileRow(const uint32_t* block, bool uniform, bool missing, int32_t r) {
    if (block) return block[2 * r] | uint64_t(block[2 * r + 1]) << 32;
    return uniform || missing ? ~uint64_t(0) : 0;
}

}  // namespace

void AStarPathfinder::CopyTile(int32_t tx, int32_t ty) {
    static_assert(QAR::HierarchicalBitGrid64::kTileSide == 64 && QAR::HierarchicalBitGrid64::kWordsPerRow == 2,
                  "a search tile is one grid tile, two words a row");
    m_tileStamps[size_t(ty) * size_t(m_tilesX) + size_t(tx)] = m_stamp;
    const PassGrids& g = m_grids;
    const uint32_t y0 = uint32_t(ty) * 64, x0 = uint32_t(tx) * 64;
    bool landSet = true, waterSet = true, roadSet = false;
    const uint32_t* land = g.land ? g.land->GetTileBlock(y0, x0, landSet) : nullptr;
    const uint32_t* water = g.water ? g.water->GetTileBlock(y0, x0, waterSet) : nullptr;
    const uint32_t* road = g.road ? g.road->GetTileBlock(y0, x0, roadSet) : nullptr;
    const int32_t rows = std::min<int32_t>(64, m_cellsY - int32_t(y0));
    CellWord* word = &m_cells[size_t(y0) * m_rowWords + size_t(tx)];
    for (int32_t r = 0; r < rows; ++r, word += m_rowWords) {
        const uint64_t open = g.closed ? 0
                                       : TileRow(land, landSet, !g.land, r) & TileRow(water, waterSet, !g.water, r);
        *word = CellWord{open, open & TileRow(road, roadSet, false, r)};
    }
}

void AStarPathfinder::ResetSearch(uint8_t mode) {
    // A new stamp makes every tile stale; at the wrap the stamps start over.
    if (++m_stamp == 0) {
        std::fill(m_tileStamps.begin(), m_tileStamps.end(), 0u);
        m_stamp = 1;
    }
    m_heap.Clear();
    // The cell's centre lies in the cell itself, so the cell form of the terrain's pass test
    // answers for the centre.
    PassGrids& g = m_grids;
    const QAR::HierarchicalBitGrid64* land = m_terrain->GetGrid(tgLandPass);
    g.land = mode & 1 ? land : nullptr;
    g.water = mode & 2 ? m_terrain->GetGrid(tgWaterPass) : nullptr;
    g.road = m_terrain->GetGrid(tgRoad);
    g.closed = (mode & 3) && (!land || ((mode & 2) && !g.water));
    g.cellsX = m_cellsX;
    g.cellsY = m_cellsY;
    m_roadCost = m_config->RoadStepCost();
    m_terrainCost = m_config->TerrainStepCost();
}

void AStarPathfinder::UpdateBest(const PathCell& cell, int32_t code, int32_t value) {
    if (value >= m_bestEstimate) return;
    m_best = cell;
    m_bestCode = code;
    m_bestEstimate = value;
}

bool AStarPathfinder::OfferCell(const PathCell& cell, int32_t g, int32_t code, int64_t band) {
    int32_t step = 0;
    if (!m_grids.IsInside(cell.x, cell.y) || !Enter(cell.x, cell.y, step)) return false;
    const int32_t h = (std::abs(cell.x - m_mean.x) + std::abs(cell.y - m_mean.y)) * step * 4;
    bool reaches;
    if (band == 0 || m_onlyDestination == kInvalidCell) {
        PushOpen(cell.x, cell.y, g, g + h, step, code);
        UpdateBest(cell, code, h);
        reaches = m_onlyDestination != kInvalidCell ? cell == m_onlyDestination : m_destinations.count(cell) != 0;
    } else if (band > 0) {
        reaches = PathCellDistSq(cell, m_mean) < band;
        if (!reaches) {
            PushOpen(cell.x, cell.y, g, g + h, step, code);
            UpdateBest(cell, code, h);
        }
    } else {
        reaches = PathCellDistSq(cell, m_mean) > -band;
        if (!reaches) {
            PushOpen(cell.x, cell.y, g, g - h, step, code);
            UpdateBest(cell, code, -h);
        }
    }
    if (reaches) {
        m_best = cell;
        m_bestCode = code;
    }
    return reaches;
}

// OfferCell's first branch.
inline bool AStarPathfinder::OfferToOne(int32_t x, int32_t y, int32_t g, int32_t code) {
    int32_t step = 0;
    if (uint32_t(x) >= uint32_t(m_cellsX) || uint32_t(y) >= uint32_t(m_cellsY) || !Enter(x, y, step)) return false;
    const int32_t h = (std::abs(x - m_mean.x) + std::abs(y - m_mean.y)) * step * 4;
    PushOpen(x, y, g, g + h, step, code);
    if (h < m_bestEstimate) {
        m_best = PathCell{x, y};
        m_bestCode = code;
        m_bestEstimate = h;
    }
    if (x != m_onlyDestination.x || y != m_onlyDestination.y) return false;
    m_best = PathCell{x, y};
    m_bestCode = code;
    return true;
}

template <bool kToOne>
bool AStarPathfinder::Expand(int32_t limit, int64_t band) {
    for (int32_t n = 0; !m_heap.Empty() && n < limit; ++n) {
        const OpenPathNode node = m_heap.Pop();
        m_links[size_t(n)] = node.code;
        const int32_t x = int32_t(node.cell & 0xFFFF), y = int32_t(node.cell >> 16);
        EnsureAround(x, y);
        for (int32_t dir = 0; dir < 4; ++dir) {
            const int32_t nx = x + kNeighbour[dir][0], ny = y + kNeighbour[dir][1];
            if constexpr (kToOne) {
                if (OfferToOne(nx, ny, node.childG, n * 4 + dir)) return true;
            } else {
                if (OfferCell(PathCell{nx, ny}, node.childG, n * 4 + dir, band)) return true;
            }
        }
    }
    return false;
}

bool AStarPathfinder::RunSearch(const PathCell& from, int32_t depth, int64_t band) {
    m_best = from;
    m_bestEstimate = 0x7FFFFFFF;
    m_bestCode = -1;
    EnsureTile(from.x, from.y);
    if (OfferCell(from, 0, -1, band)) return true;
    // A parent link is stored per expansion: never more expansions than links.
    const int32_t limit = std::min(depth, GetLinkCapacity());
    if (band == 0 && m_onlyDestination != kInvalidCell) return Expand<true>(limit, band);
    return Expand<false>(limit, band);
}

void AStarPathfinder::BuildRawPath(const PathCell& from) {
    m_raw.clear();
    PathCell cell = m_best;
    m_raw.push_back(cell);
    for (int32_t code = m_bestCode; code != -1 && cell != from;) {
        cell.x += kBack[code & 3][0];
        cell.y += kBack[code & 3][1];
        m_raw.push_back(cell);
        code = m_links[size_t(code >> 2)];
    }
}

std::unique_ptr<CPath> AStarPathfinder::MakePath(const QAR::Point* first, const QAR::Point* last,
                                                 const int32_t params[6], std::vector<QAR::Point> waypoints,
                                                 bool partial) {
    return std::make_unique<CPath>(this, params, std::vector<QAR::Point>(first, last), std::move(waypoints), partial);
}

std::unique_ptr<CPath> AStarPathfinder::Search(const QAR::Point& start, const QAR::Point* first, const QAR::Point* last,
                                               int32_t stepLength, int32_t stepTime, int32_t radius, int32_t passClass,
                                               int32_t approachRadius, int32_t fleeRadius) {
    // A class past the seven would read past them; the walk divides by the step length.
    if (!m_terrain || !m_config || stepLength <= 0) return nullptr;
    if (!m_config->SelectClass(passClass, m_terrain)) return nullptr;
    if (!m_terrain->IsInBounds(start) || !first || first >= last) return nullptr;
    const int32_t params[6] = {stepLength, stepTime, radius, passClass, approachRadius, fleeRadius};
    const PassClass& pc = m_config->classes[passClass];

    const PathCell startCell = PointToPathCell(start);
    const PathCell from = FindPassablePointNearby(*m_terrain, startCell, -1, pc.mode);
    if (from == kInvalidCell) return MakePath(first, last, params, {start}, false);

    m_destinations.clear();
    int64_t sumX = 0, sumY = 0, accepted = 0;
    const int64_t approachSq = int64_t(approachRadius / kPassCellSize) * (approachRadius / kPassCellSize);
    const int64_t fleeSq = int64_t(fleeRadius / kPassCellSize) * (fleeRadius / kPassCellSize);
    int64_t band = 0;
    for (const QAR::Point* q = first; q != last; ++q) {
        if (!m_terrain->IsInBounds(*q)) continue;
        const PathCell cell = PointToPathCell(*q);
        if (cell == startCell) {
            std::vector<QAR::Point> waypoints{*q, start};
            if (*q == start) waypoints.erase(waypoints.begin());
            return MakePath(first, last, params, std::move(waypoints), false);
        }
        PathCell recorded = cell;
        QAR::Point point = *q;
        if (approachSq != 0 || fleeSq != 0) {
            const int64_t d = PathCellDistSq(cell, startCell);
            if (approachSq == 0 || d < approachSq) {
                if (fleeSq == 0 || d > fleeSq) return MakePath(first, last, params, {start}, false);
                band = -fleeSq;
            } else {
                band = approachSq;
            }
        }
        if (approachSq == 0) {
            const PathCell repaired = FindPassablePointNearby(*m_terrain, cell, 25, pc.mode);
            if (repaired != kInvalidCell && repaired != cell) {
                recorded = repaired;
                point = PathCellToPoint(repaired);
            }
        }
        m_destinations[recorded] = point;
        sumX += recorded.x;
        sumY += recorded.y;
        ++accepted;
    }
    if (m_destinations.empty()) return nullptr;
    m_mean = PathCell{int32_t(sumX / accepted), int32_t(sumY / accepted)};
    m_onlyDestination = m_destinations.size() == 1 ? m_destinations.begin()->first : kInvalidCell;

    ResetSearch(pc.mode);
    const bool reached = RunSearch(from, pc.depth, band);
    if (!reached && m_best == from) return nullptr;
    BuildRawPath(from);
    Straighten();

    QAR::Point end = kInvalidPoint;
    if (reached) {
        auto it = m_destinations.find(m_best);
        end = approachSq == 0 && it != m_destinations.end() ? it->second : PathCellToPoint(m_best);
    }
    BuildWaypoints(start, end);
    return MakePath(first, last, params, m_waypoints, !reached);
}

void AStarPathfinder::BuildWaypoints(const QAR::Point& start, const QAR::Point& end) {
    m_waypoints.clear();
    m_waypoints.reserve(m_raw.size() + 1);
    for (const PathCell& c : m_raw) m_waypoints.push_back(PathCellToPoint(c));
    m_waypoints.back() = start;
    if (end == kInvalidPoint) return;
    if (PointToPathCell(end) == PointToPathCell(m_waypoints.front()))
        m_waypoints.front() = end;
    else
        m_waypoints.insert(m_waypoints.begin(), end);
}

// --- Straightening --------------------------------------------------------------------------------

size_t AStarPathfinder::RunEnd(size_t i) const {
    const size_t n = m_raw.size();
    const bool road = m_grids.IsRoad(m_raw[i].x, m_raw[i].y);
    size_t j = i + 1;
    while (j < n && m_grids.IsRoad(m_raw[j].x, m_raw[j].y) == road) ++j;
    return j < n ? j : n - 1;
}

bool AStarPathfinder::SeesBeforeTheBox(const PathCell& a, const PathCell& c, PathCell& blocking) {
    m_sightBudget -= PathCellChebyshev(a, c) + 1;
    if (m_sightBudget < 0) {
        m_sight.Build(m_grids, m_sightLo, m_sightHi);
        m_sightLo = kInvalidCell;
        return m_sight.Sees(a, c, blocking);
    }
    return SeesAlongGrids(m_grids, a, c, blocking);
}

void AStarPathfinder::AdvanceBy(int32_t s, int64_t& w, int64_t& lo, PathCell& anchor) {
    std::vector<PathCell>& r = m_raw;
    if (lo >= int64_t(r.size())) return;
    // Within reach the next probe bound is kept; otherwise the anchor moves s cells toward it.
    if (PathCellChebyshev(r[size_t(w)], r[size_t(lo)]) <= s) {
        r[size_t(++w)] = r[size_t(lo++)];
        anchor = r[size_t(w)];
    } else {
        anchor = StepAlongCellLine(r[size_t(w)], r[size_t(lo)], s);
    }
}

// Keeps the cells of the raw chain that straight lines can join: from an anchor it probes ahead
// toward the end of the current road run, backs off toward the anchor when the line is blocked,
// and moves the anchor on. Overwrites the chain's front with the kept cells.
void AStarPathfinder::Straighten() {
    std::vector<PathCell>& r = m_raw;
    const int64_t n = int64_t(r.size());
    // The raw chain is a walk in itself; it stays when straightening would not settle.
    m_rawBackup = r;
    int64_t budget = 64 * n + 1024;
    m_sight.Clear();
    m_sightLo = m_sightHi = r[0];
    for (const PathCell& c : r) {
        m_sightLo = PathCell{std::min(m_sightLo.x, c.x), std::min(m_sightLo.y, c.y)};
        m_sightHi = PathCell{std::max(m_sightHi.x, c.x), std::max(m_sightHi.y, c.y)};
    }
    // Copying the box costs about one cell walked along the grids per 64 cells of box (a word of
    // each grid per 32): lines are walked until they have cost about as much, then the box is made.
    m_sightBudget = int64_t(m_sightHi.x - m_sightLo.x + 1) * (m_sightHi.y - m_sightLo.y + 1) / 64;

    PathCell anchor = r[0];
    int64_t w = 0;   // last kept index
    int64_t lo = 1;  // probes stay above it
    int64_t i = int64_t(RunEnd(0));
    PathCell target = r[size_t(i)];
    int64_t k = i + 1;
    for (;;) {
        if (--budget == 0) {
            r = m_rawBackup;
            return;
        }
        if (r[size_t(w)] == r[size_t(i)]) {
            if (i == n - 1) {
                r.resize(size_t(w + 1));
                return;
            }
            i = int64_t(RunEnd(size_t(i)));
            target = r[size_t(i)];
            k = i + 1;
        }
        const int32_t u = std::max(1, PathCellChebyshev(anchor, target));
        const int32_t v = PathCellChebyshev(anchor, r[size_t(k - 1)]);
        k = k - 1 - v / (2 * u);
        if (k <= lo) {
            AdvanceBy(PathCellChebyshev(r[size_t(w)], anchor) + PathCellChebyshev(anchor, target), w, lo, anchor);
            target = r[size_t(i)];
            k = i + 1;
            continue;
        }
        PathCell blocking;
        if (Sees(anchor, r[size_t(k)], blocking)) {
            if (anchor != r[size_t(w)]) {
                // An anchor advanced along the line to the probe bound, but the line to a point
                // partway differs from that line's first cells and may cut a wall: an anchor the
                // last kept cell does not see gives way to the probe bound, which it does see.
                if (!Sees(r[size_t(w)], anchor, blocking)) {
                    AdvanceBy(PathCellChebyshev(r[size_t(w)], r[size_t(lo)]), w, lo, anchor);
                    target = r[size_t(i)];
                    k = i + 1;
                    continue;
                }
                r[size_t(++w)] = anchor;
            }
            lo = k;
            AdvanceBy(u, w, lo, anchor);
            target = r[size_t(i)];
            k = i + 1;
        } else {
            target = blocking;
        }
    }
}

}  // namespace VYK
