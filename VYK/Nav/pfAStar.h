// The grid A* pathfinder: a best-first search over the 50-unit cells of the terrain's pass grids
// for one pass class, with start and destination repair, approach and flee bands, partial answers
// toward the best cell seen, and straightening of the cell chain into the waypoints of a CPath.
// Searches are integer and deterministic: the node heap fixes the order among equal priorities.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "VYK/Nav/pfCells.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/Nav/pfSight.h"

namespace VYK {

class CPath;

// A search node: the cell, the cost so far, the priority (compared unsigned, so the negative
// priorities of a flee search come after every other) and the parent link (4 x expansion +
// direction, -1 for the start).
struct PathNode {
    int32_t x, y;
    int32_t g;
    int32_t f;
    int32_t code;
};

// The node the search keeps open, in 16 bytes: the priority, the cell as x | y << 16 (pass maps
// are at most 8192 cells a side), the cost of the node's children (its own cost and the step
// leaving its cell, so that popping it reads no grid) and the parent link.
struct OpenPathNode {
    int32_t f;
    uint32_t cell;
    int32_t childG;
    int32_t code;
};

// A binary min-heap in an array (children 2i + 1 and 2i + 2) keyed on the unsigned priority f. A
// pushed node passes only parents of greater priority; a pop sinks the hole into the smaller
// child, the second on a tie, then lifts the former last node from the hole. The search's order
// among equal priorities, and so its paths, follow from exactly these moves.
template <class Node>
class NodeHeap {
public:
    void Reserve(size_t n) {
        if (n > m_capacity) Grow(n);
    }
    void Clear() { m_size = 0; }
    bool Empty() const { return m_size == 0; }
    size_t Size() const { return m_size; }
    void Push(const Node& node) {
        if (m_size == m_capacity) Grow(std::max<size_t>(16, 2 * m_capacity));
        SiftUp(Bytes(m_size++), node);
    }
    // The walks address nodes by byte offset: a child's offset is twice its parent's plus one node.
    Node Pop() {
        char* const base = reinterpret_cast<char*>(m_nodes.get());
        const Node top = At(base, 0);
        const size_t last = Bytes(--m_size);
        // While both children lie before the last node the smaller is picked without a branch;
        // a lone child before it follows.
        size_t hole = 0, child = sizeof(Node);
        while (child + sizeof(Node) < last) {
            const size_t second = child + sizeof(Node);
            child = Key(At(base, second)) <= Key(At(base, child)) ? second : child;
            At(base, hole) = At(base, child);
            hole = child;
            child = 2 * child + sizeof(Node);
        }
        if (child < last) {
            At(base, hole) = At(base, child);
            hole = child;
        }
        if (hole < last) SiftUp(hole, At(base, last));
        return top;
    }

private:
    static uint32_t Key(const Node& node) { return uint32_t(node.f); }
    static size_t Bytes(size_t index) { return index * sizeof(Node); }
    static Node& At(char* base, size_t bytes) { return *reinterpret_cast<Node*>(base + bytes); }
    // The parent of the node at `bytes` (not the root).
    static size_t Parent(size_t bytes) {
        if constexpr ((sizeof(Node) & (sizeof(Node) - 1)) == 0)
            return ((bytes - sizeof(Node)) >> 1) & ~(sizeof(Node) - 1);
        else
            return Bytes((bytes / sizeof(Node) - 1) / 2);
    }
    // Room for n nodes, the heap kept; the room is not written until nodes are pushed into it.
    [[gnu::noinline]] void Grow(size_t n) {
        std::unique_ptr<Node[]> nodes(new Node[n]);
        std::copy(m_nodes.get(), m_nodes.get() + m_size, nodes.get());
        m_nodes = std::move(nodes);
        m_capacity = n;
    }
    void SiftUp(size_t hole, const Node& node) {
        char* const base = reinterpret_cast<char*>(m_nodes.get());
        const Node moved = node;
        const uint32_t key = Key(moved);
        while (hole > 0) {
            const size_t parent = Parent(hole);
            if (Key(At(base, parent)) <= key) break;
            At(base, hole) = At(base, parent);
            hole = parent;
        }
        At(base, hole) = moved;
    }
    std::unique_ptr<Node[]> m_nodes;  // the heap's m_size nodes, then room for m_capacity in all
    size_t m_size = 0, m_capacity = 0;
};

using PathNodeHeap = NodeHeap<PathNode>;

class AStarPathfinder : public IPathfinder {
public:
    static constexpr uint32_t kClassId = QAR::FourCC("ptfr");

    // The empty form the persistence factory makes; Persist initialises it from its realm.
    AStarPathfinder() = default;
    ~AStarPathfinder() override;
    AStarPathfinder(const AStarPathfinder&) = delete;
    AStarPathfinder& operator=(const AStarPathfinder&) = delete;

    static std::unique_ptr<AStarPathfinder> New(IPathfindRealm* realm);

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }

    std::unique_ptr<IPath> FindPath(const QAR::Point& start, const QAR::Point* first, const QAR::Point* last,
                                    int32_t stepLength, int32_t stepTime, int32_t radius, int32_t passClass,
                                    int32_t approachRadius, int32_t fleeRadius) override;
    void InvalidateBox(const QAR::Box& box) override;
    IPathfindRealm* GetRealm() override { return m_realm; }

    // The same search as FindPath, for a CPath that recomputes itself in place.
    std::unique_ptr<CPath> Search(const QAR::Point& start, const QAR::Point* first, const QAR::Point* last,
                                  int32_t stepLength, int32_t stepTime, int32_t radius, int32_t passClass,
                                  int32_t approachRadius, int32_t fleeRadius);

    // The live set: paths this pathfinder made that still exist, in the order they were made.
    void AddLivePath(CPath* path);
    void RemoveLivePath(CPath* path);
    size_t GetLivePathCount() const { return m_livePaths.size(); }
    bool IsLivePath(const CPath* path) const;

    // Expansions one search may store parent links for.
    int32_t GetLinkCapacity() const { return int32_t(m_links.size()); }

private:
    // Takes the terrain and configuration from the realm and sizes the working arrays.
    void Init();
    void ResetSearch(uint8_t mode);
    // The search's copy of the cells: the tile of a cell copied for this search, and those of a
    // popped cell's neighbours (which lie in its own tile unless it is on the tile's edge).
    void CopyTile(int32_t tx, int32_t ty);
    void EnsureTile(int32_t x, int32_t y) {
        const int32_t tx = x >> 6, ty = y >> 6;
        if (m_tileStamps[size_t(ty) * size_t(m_tilesX) + size_t(tx)] != m_stamp) CopyTile(tx, ty);
    }
    void EnsureAround(int32_t x, int32_t y) {
        if (((x + 1) & 63) >= 2 && ((y + 1) & 63) >= 2) return;
        if (x > 0) EnsureTile(x - 1, y);
        if (x + 1 < m_cellsX) EnsureTile(x + 1, y);
        if (y > 0) EnsureTile(x, y - 1);
        if (y + 1 < m_cellsY) EnsureTile(x, y + 1);
    }
    // Enters a cell inside the map that is passable and not entered yet: false otherwise; its
    // step cost goes to step.
    bool Enter(int32_t x, int32_t y, int32_t& step) {
        CellWord& word = m_cells[size_t(y) * m_rowWords + size_t(x >> 6)];
        const uint64_t bit = uint64_t(1) << (x & 63);
        if (!(word.open & bit)) return false;
        word.open ^= bit;
        step = word.road & bit ? m_roadCost : m_terrainCost;
        return true;
    }
    // One search step: true when the cell reaches the goal.
    bool OfferCell(const PathCell& cell, int32_t g, int32_t code, int64_t band);
    // The same for a search without a band toward its one destination cell, the common case.
    bool OfferToOne(int32_t x, int32_t y, int32_t g, int32_t code);
    void PushOpen(int32_t x, int32_t y, int32_t g, int32_t f, int32_t stepCost, int32_t code) {
        m_heap.Push(OpenPathNode{f, uint32_t(x) | uint32_t(y) << 16, g + stepCost, code});
    }
    template <bool kToOne>
    bool Expand(int32_t limit, int64_t band);
    void UpdateBest(const PathCell& cell, int32_t code, int32_t value);
    bool RunSearch(const PathCell& from, int32_t depth, int64_t band);
    void BuildRawPath(const PathCell& from);
    void Straighten();
    // Straightening's step: w is the last kept index, lo the probe bound.
    void AdvanceBy(int32_t s, int64_t& w, int64_t& lo, PathCell& anchor);
    size_t RunEnd(size_t i) const;
    // Line of sight: along the grids until straightening has walked lines about as long as a
    // copy of the raw chain's box costs, then over that copy. Every line straightening draws joins
    // cells of the chain or cells on lines between them, so it lies inside the chain's box.
    bool Sees(const PathCell& a, const PathCell& c, PathCell& blocking) {
        if (m_sightLo == kInvalidCell) return m_sight.Sees(a, c, blocking);
        return SeesBeforeTheBox(a, c, blocking);
    }
    bool SeesBeforeTheBox(const PathCell& a, const PathCell& c, PathCell& blocking);
    void BuildWaypoints(const QAR::Point& start, const QAR::Point& end);
    std::unique_ptr<CPath> MakePath(const QAR::Point* first, const QAR::Point* last, const int32_t params[6],
                                    std::vector<QAR::Point> waypoints, bool partial);

    IPathfindRealm* m_realm = nullptr;
    TerrainModel* m_terrain = nullptr;
    PathfindConfig* m_config = nullptr;

    std::map<uint64_t, CPath*> m_livePaths;  // by creation serial
    uint64_t m_nextSerial = 1;

    // The cells a search may still enter, copied from the pass grids a 64 x 64 tile at a time as
    // the search comes near the tile (a tile is the search's once its stamp is): word
    // y x m_rowWords + x / 64 holds bit x % 64 of cell (x, y), set in `open` while the cell is
    // passable and not entered yet, and in `road` for a passable road cell. Nothing is cleared
    // between searches.
    struct CellWord {
        uint64_t open, road;
    };
    std::unique_ptr<CellWord[]> m_cells;
    std::vector<uint32_t> m_tileStamps;
    uint32_t m_stamp = 0;
    size_t m_rowWords = 0;
    int32_t m_tilesX = 0;
    int32_t m_cellsX = 0;
    int32_t m_cellsY = 0;
    PassGrids m_grids;
    int32_t m_roadCost = 0;
    int32_t m_terrainCost = 0;

    NodeHeap<OpenPathNode> m_heap;
    std::vector<int32_t> m_links;

    PathCell m_best;
    int32_t m_bestEstimate = 0;
    int32_t m_bestCode = -1;
    PathCell m_mean;
    std::map<PathCell, QAR::Point> m_destinations;
    PathCell m_onlyDestination;  // the one destination cell; invalid when there are several

    std::vector<PathCell> m_raw;
    std::vector<PathCell> m_rawBackup;
    std::vector<QAR::Point> m_waypoints;
    SightBox m_sight;
    PathCell m_sightLo, m_sightHi;  // the raw chain's box; m_sightLo invalid once it is copied
    int64_t m_sightBudget = 0;      // cells to walk along the grids before the box is copied
};

}  // namespace VYK
