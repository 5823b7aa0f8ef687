// The realm's road system: one record per road object with its control points (or a crossroad's
// corners) and its links, the rebuild that relinks changed roads and fits crossroads to their arms,
// the geometric queries, and the road surfaces of kind 16.
#include "VYK/World/geRoadSystem.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "QAR/crGeometry.h"
#include "QAR/crSpline.h"
#include "QAR/crStrID.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"
#include "ZQ/Terrain/trRoadRecords.h"

namespace VYK {

using QAR::NoZ;
using QAR::Point;

QAR::Point IRoadSystem::GetPointAt(const GameObject* road, int32_t t) const {
    (void)road;
    (void)t;
    return kInvalidPos;
}

void GetRoadSize(const GameObject& road, int32_t& width, int32_t& height) {
    const Entity* entity = road.GetEntity();
    if (!entity) {
        width = height = 1200;
        return;
    }
    const Entity::State* state = entity->GetState(true, road.m_state);
    width = state ? state->sizeWidth : 0;
    height = state ? state->sizeHeight : 0;
}

namespace {

std::atomic<IRoadSystem*> s_published{nullptr};

// The cells of the last CollectBandCells, shared by every road system; under the road lock.
std::vector<QAR::BandCell>& BandCellList() {
    static std::vector<QAR::BandCell> cells;
    return cells;
}

// The road lock, shared with the road renderer: records are taken, given back and changed under
// it while render objects copy them on the frame threads; scripts may hold it across changes.
QAR::CriticalSection& RoadLock() { return ZQ::RoadLock(); }
using RoadGuard = std::lock_guard<QAR::CriticalSection>;

const QAR::StrID& RoadBaseClass() {
    static const QAR::StrID id("RoadBase");
    return id;
}
const QAR::StrID& RoadTClass() {
    static const QAR::StrID id("Road_T");
    return id;
}

int32_t TerrainHeightAt(const Point& p) {
    IObjectRealm* realm = GetObjectRealm();
    return realm ? realm->SampleTerrainHeight(p) : NoZ;
}

bool Placed(const GameObject* object) { return object && object->m_ptPos != kInvalidPos; }

Point VisualPos(const GameObject& object) {
    Point at;
    object.GetVisualPos(at, object.GetAnimTime(), false);
    return at;
}

QAR::Spline SplineOf(const Point points[4]) {
    QAR::Spline s;
    std::copy(points, points + 4, s.p);
    return s;
}

// The turn from direction a to direction b, clockwise, 0..359 degrees.
int32_t Turn(const Point& a, const Point& b) {
    const int32_t d = QAR::AngleDiffDegrees(a, b);
    return d > 0 ? 360 - d : -d;
}

constexpr uint32_t kCrossroad = ZQ::RoadFlag::Crossroad;
constexpr uint32_t kChanged = ZQ::RoadFlag::Changed;
constexpr uint32_t kRelink = ZQ::RoadFlag::Relink;
constexpr uint32_t kMeshDirty = ZQ::RoadFlag::MeshDirty;

// Arms a crossroad takes, and how many candidates its sort looks at.
constexpr size_t kMaxArms = 4;
constexpr size_t kMaxArmCandidates = 10;

constexpr int32_t kParamEnd = 4096;
constexpr int32_t kBandWidth = 150;
constexpr int32_t kBandLift = 50;

struct RoadEnd {
    int32_t index = -1;  // the neighbour's record, -1 when unlinked
    int32_t param = 0;   // where this piece's drawn geometry begins (entry 0) or ends (entry 1)
};

struct RoadRecord {
    GameObject* object = nullptr;  // null while the record is free
    ZQ::IRenderObj* renderObj = nullptr;  // the road render object drawing it, set and cleared by that object
    float data[4] = {};                   // its users' own values, never read here
    Point points[4] = {QAR::OriginPoint, QAR::OriginPoint, QAR::OriginPoint, QAR::OriginPoint};
    int32_t length = 0;
    RoadEnd ends[4];
    int32_t count = 0;  // a crossroad's arms
    uint32_t flags = kChanged;

    RoadRecord() { ResetEnds(); }
    bool IsCrossroad() const { return (flags & kCrossroad) != 0; }
    void ResetEnds() {
        for (RoadEnd& end : ends) end.index = -1;
        ends[0].param = 0;
        ends[1].param = kParamEnd;
    }
    // Entries that link: a crossroad's arms, a piece's two ends.
    int32_t LinkCount() const { return IsCrossroad() ? count : 2; }
};

// A piece's direction at its end at the center (P1 - P0 or P2 - P3); when neither end stands
// there, the nearer end's (P3 on ties).
Point EndTangent(const RoadRecord& arm, const Point& center) {
    const Point* p = arm.points;
    bool atStart = p[0].Equal2D(center);
    if (!atStart && !p[3].Equal2D(center)) atStart = p[0].Dist2DSquared(center) < p[3].Dist2DSquared(center);
    Point d = atStart ? p[1] - p[0] : p[2] - p[3];
    d.z = 0;
    return d;
}

class RoadSystem final : public IRoadSystem, public ZQ::IRoadRecords {
public:
    explicit RoadSystem(RoadFrameCounter presentedFrames) : m_presentedFrames(presentedFrames) {}
    RoadSystem(const RoadSystem&) = delete;
    RoadSystem& operator=(const RoadSystem&) = delete;
    // Render objects waiting in the collector outlive the realm: they stop reading its records.
    ~RoadSystem() override { ZQ::DetachRoadRenderObjs(*this); }

    void AddRoad(GameObject* road) override {
        if (!IsRoad(road)) return;
        std::lock_guard<QAR::CriticalSection> guard(RoadLock());
        int32_t index = int32_t(m_records.size());
        if (m_free.empty()) {
            m_records.emplace_back();
        } else {
            index = m_free.back();
            m_free.pop_back();
        }
        RoadRecord& r = m_records[size_t(index)];
        r.object = road;
        r.renderObj = nullptr;
        r.ResetEnds();
        r.count = 0;
        r.length = 0;
        r.flags = kChanged | ((road->GetClassFlags() & cfCrossroad) ? kCrossroad : 0);
        // Index 0 is what a shared extension reads already; any other needs the road's own.
        if (index != 0)
            road->EnsureEx()->m_UserDataEx[0] = index;
        else if (!road->SharesDefaultEx())
            road->Ex()->m_UserDataEx[0] = 0;
    }

    void RemoveRoad(GameObject* road) override {
        std::lock_guard<QAR::CriticalSection> guard(RoadLock());
        const int32_t index = IndexOf(road);
        if (index < 0) return;
        const RoadRecord& r = m_records[size_t(index)];
        for (int32_t i = 0; i < r.LinkCount(); ++i)
            if (RoadRecord* n = Linked(r.ends[i].index)) MarkChanged(n->object);
        for (RoadRecord& other : m_records) {
            if (!other.object) continue;
            for (RoadEnd& end : other.ends)
                if (end.index == index) {
                    end.index = -1;
                    other.flags |= kChanged;
                }
        }
    }

    void ReleaseRoad(GameObject* road) override {
        std::lock_guard<QAR::CriticalSection> guard(RoadLock());
        const int32_t index = IndexOf(road);
        if (index < 0) return;
        RoadRecord& r = m_records[size_t(index)];
        r.object = nullptr;
        r.renderObj = nullptr;
        r.ResetEnds();
        r.count = 0;
        r.length = 0;
        r.flags = kChanged;
        m_free.push_back(index);
    }

    void MarkChanged(GameObject* road) override {
        RoadGuard guard(RoadLock());
        if (RoadRecord* r = Find(road); r && Placed(road)) r->flags |= kChanged;
    }

    void UpdateShape(GameObject* road) override {
        RoadGuard guard(RoadLock());
        const RoadRecord* r = Find(road);
        if (!r || !Placed(road) || r->IsCrossroad()) return;
        Point points[4];
        ReadControlPoints(*road, points);
        for (Point& p : points)
            if (!p.HasZ()) p.z = TerrainHeightAt(p);
        // The script's read may have run script code that added roads: the record is found again.
        RoadRecord* record = Find(road);
        if (!record) return;
        std::copy(points, points + 4, record->points);
        Reshaped(*record);
    }

    void Update() override {
        RoadGuard guard(RoadLock());
        for (size_t i = 0; i < m_records.size(); ++i)
            if (m_records[i].object && (m_records[i].flags & kChanged)) UpdateShape(m_records[i].object);
        for (size_t i = 0; i < m_records.size(); ++i) {
            const RoadRecord& r = m_records[i];
            if (!r.object || r.IsCrossroad() || !(r.flags & kChanged)) continue;
            MarkRoadsAt(r.points[0], r.object);
            MarkRoadsAt(r.points[3], r.object);
        }
        for (size_t i = 0; i < m_records.size(); ++i) {
            RoadRecord& r = m_records[i];
            if (!r.object || !r.IsCrossroad() || !(r.flags & (kChanged | kRelink))) continue;
            if (Placed(r.object)) {
                BuildCrossroad(int32_t(i));
                r.flags &= ~(kChanged | kRelink);
                Reshaped(r);
            }
            for (int32_t k = 0; k < r.count; ++k)
                if (RoadRecord* arm = Linked(r.ends[k].index); arm && Placed(arm->object)) arm->flags |= kRelink;
        }
        for (size_t i = 0; i < m_records.size(); ++i) {
            RoadRecord& r = m_records[i];
            if (!r.object || !(r.flags & (kChanged | kRelink)) || !Placed(r.object)) continue;
            if (r.IsCrossroad())
                BuildCrossroad(int32_t(i));
            else
                LinkRoadEnds(int32_t(i));
            r.flags &= ~(kChanged | kRelink);
            Reshaped(r);
        }
    }

    void Lock(bool lock) override {
        if (lock) {
            RoadLock().lock();
            ++m_lockDepth;
            m_locked.store(true, std::memory_order_release);
            return;
        }
        // Leaving a lock that is not held would be undefined: a script's stray release is ignored.
        if (m_lockDepth == 0) return;
        m_unlockFrame.store(PresentedFrames() + 1, std::memory_order_release);
        m_locked.store(--m_lockDepth > 0, std::memory_order_release);
        RoadLock().unlock();
    }

    bool IsLockPending() const override {
        return m_locked.load(std::memory_order_acquire) &&
               PresentedFrames() > m_unlockFrame.load(std::memory_order_acquire);
    }

    bool IsCrossroad(const GameObject* road) const override {
        const RoadRecord* r = Find(road);
        return r && r->IsCrossroad();
    }

    int GetNeighbours(const GameObject* road, GameObject** out) const override {
        const RoadRecord* r = Find(road);
        if (!r) return 0;
        if (!out) return r->LinkCount();
        int written = 0;
        for (int32_t i = 0; i < r->LinkCount(); ++i)
            if (const RoadRecord* n = Linked(r->ends[i].index)) out[written++] = n->object;
        return written;
    }

    void GetEndNeighbours(const GameObject* road, GameObject** start, GameObject** end) const override {
        *start = nullptr;
        *end = nullptr;
        const RoadRecord* r = Find(road);
        if (!r || r->IsCrossroad()) return;
        if (const RoadRecord* n = Linked(r->ends[0].index)) *start = n->object;
        if (const RoadRecord* n = Linked(r->ends[1].index)) *end = n->object;
    }

    int32_t GetLength(const GameObject* road) const override {
        const RoadRecord* r = Find(road);
        return r ? SplineOf(r->points).GetLength() : 0;
    }

    void GetPoints(const GameObject* road, Point out[4]) const override {
        if (const RoadRecord* r = Find(road)) std::copy(r->points, r->points + 4, out);
    }

    Point GetClosestPoint(const GameObject* road, const Point& p, int32_t* outParam, int32_t refine) const override {
        const RoadRecord* r = Find(road);
        if (!r) return QAR::OriginPoint;
        return SplineOf(r->points).GetClosestPoint(p, 0, kParamEnd, outParam, refine);
    }

    Point GetPointAt(const GameObject* road, int32_t t) const override {
        const RoadRecord* r = Find(road);
        if (!r) return kInvalidPos;
        return QAR::Spline::Eval2D(QAR::Spline::FromControlPoints(SplineOf(r->points)), t);
    }

    void GetSurfaceBox(const GameObject* road, QAR::Box& out, uint32_t& kinds) const override {
        kinds = 1u << 16;
        const RoadRecord* r = Find(road);
        if (!r) return;
        int32_t width = 0, height = 0;
        GetRoadSize(*road, width, height);
        QAR::Box box = QAR::Box::FromPoint2D(r->points[0]);
        for (int i = 1; i < 4; ++i) box.AddPoint(r->points[i]);
        box.Grow(width / 2, width / 2, width / 2);
        const Point& at = road->m_ptPos;
        for (Point* corner : {&box.min, &box.max}) {
            corner->x -= at.x;
            corner->y -= at.y;
            if (corner->HasZ() && at.HasZ()) corner->z -= at.z;
        }
        out = box;
    }

    void GetSurfaces(const GameObject* road, int kind, std::vector<Entity::Surface>& out) const override {
        out.clear();
        const RoadRecord* r = Find(road);
        if (!r || kind != 16) return;
        if (r->IsCrossroad())
            CrossroadBands(r->points, out);
        else
            PieceBands(*road, *r, out);
    }

    ZQ::IRoadRecords* GetRenderRecords() override { return this; }
    int32_t GetRecordIndex(const GameObject* road) const override { return IndexOf(road); }

    float* GetRecordData(const GameObject* road) override {
        RoadRecord* r = Find(road);
        return r ? r->data : nullptr;
    }

    void CollectBandCells(int32_t index) override {
        RoadGuard guard(RoadLock());
        // The list holds the last record's cells only: appending call after call would grow it
        // without end.
        std::vector<QAR::BandCell>& cells = BandCellList();
        cells.clear();
        cells.reserve(2000);
        if (index >= 0 && size_t(index) < m_records.size())
            SplineOf(m_records[size_t(index)].points).VisitBandCells(cells);
    }

    // ---- what the road renderer reads (ZQ::IRoadRecords), under the road lock ----
    bool ReadRecord(int32_t index, const GameObject* object, bool clearMeshDirty, ZQ::RoadMeshInput& out) override {
        out = ZQ::RoadMeshInput{};
        if (!object || IndexOf(object) != index) return false;
        RoadRecord& r = m_records[size_t(index)];
        out.index = index;
        Describe(r, out.self);
        if (!r.IsCrossroad())
            for (int e = 0; e < 2; ++e)
                if (const RoadRecord* n = Linked(r.ends[e].index)) Describe(*n, out.ends[e]);
        if (clearMeshDirty) r.flags &= ~kMeshDirty;
        return true;
    }
    bool IsMeshDirty(int32_t index) const override {
        const RoadRecord* r = Linked(index);
        return r && (r->flags & kMeshDirty);
    }
    void SetRecordRenderObj(int32_t index, ZQ::IRenderObj* renderObj) override {
        if (RoadRecord* r = Linked(index)) r->renderObj = renderObj;
    }
    ZQ::IRenderObj* GetRecordRenderObj(int32_t index) const override {
        const RoadRecord* r = Linked(index);
        return r ? r->renderObj : nullptr;
    }
    int32_t SampleTerrainHeight(int32_t x, int32_t y) const override {
        const int32_t h = TerrainHeightAt(Point{x, y, NoZ});
        return h == NoZ ? 0 : h;
    }

private:
    static bool IsRoad(const GameObject* road) { return road && road->GetVisualClass() == kVisualRoad; }

    // No renderer, no frames.
    uint32_t PresentedFrames() const { return m_presentedFrames ? m_presentedFrames() : 0; }

    // The road's mesh must be rebuilt, and the world surfaces cached for its old course are stale.
    static void Reshaped(RoadRecord& r) {
        r.flags |= kMeshDirty;
        CollisionSurfaceCache::Get().Remove(r.object);
    }

    // The road's record index when the road's user word names a record that holds this road, else
    // -1: the word is the scripts' too, and a road of another system reads as no road here.
    int32_t IndexOf(const GameObject* road) const {
        if (!IsRoad(road)) return -1;
        const int32_t index = road->Ex()->m_UserDataEx[0];
        if (index < 0 || size_t(index) >= m_records.size() || m_records[size_t(index)].object != road) return -1;
        return index;
    }
    const RoadRecord* Find(const GameObject* road) const {
        const int32_t index = IndexOf(road);
        return index < 0 ? nullptr : &m_records[size_t(index)];
    }
    RoadRecord* Find(const GameObject* road) {
        const int32_t index = IndexOf(road);
        return index < 0 ? nullptr : &m_records[size_t(index)];
    }
    // The record a link names when it holds a road; null for -1 or a stale link.
    const RoadRecord* Linked(int32_t index) const {
        if (index < 0 || size_t(index) >= m_records.size() || !m_records[size_t(index)].object) return nullptr;
        return &m_records[size_t(index)];
    }
    RoadRecord* Linked(int32_t index) {
        return const_cast<RoadRecord*>(static_cast<const RoadSystem*>(this)->Linked(index));
    }

    static void Describe(const RoadRecord& r, ZQ::RoadRecordView& out) {
        static const QAR::StrID transition("transition"), idle("idle");
        const GameObject& o = *r.object;
        out.present = true;
        out.flags = r.flags;
        std::copy(r.points, r.points + 4, out.points);
        for (int i = 0; i < 4; ++i) {
            out.endIndex[i] = r.ends[i].index;
            out.endParam[i] = r.ends[i].param;
        }
        out.count = r.count;
        out.position = o.m_ptPos;
        out.visualPos = VisualPos(o);
        GetRoadSize(o, out.sizeWidth, out.sizeHeight);
        out.stateTransition = o.m_state >= 0 && o.m_state == GetStateIndex(transition);
        out.stateIdle = o.m_state >= 0 && o.m_state == GetStateIndex(idle);
        out.roadBase = IsKindOf(o.GetClassName(), RoadBaseClass());
        out.permanent = (o.GetFlags() & gofPermanent) != 0;
    }

    // The first four points of the script member "RoadSpline". A member of fewer points (or one
    // that is no list of points) gives a piece without shape, the origin four times: a reused
    // record must not keep the shape of the road that held it before.
    static void ReadControlPoints(GameObject& road, Point out[4]) {
        std::fill(out, out + 4, QAR::OriginPoint);
        lua_State* L = GetMainLuaState();
        if (!L) return;
        const int top = road.PushLuaField("RoadSpline");
        Point read[4];
        bool whole = lua_gettop(L) > top && lua_istable(L, -1);
        for (int i = 0; whole && i < 4; ++i) {
            lua_rawgeti(L, -1, i + 1);
            const Point* p = ToPoint(L, -1);
            if (p) read[i] = *p;
            whole = p != nullptr;
            lua_pop(L, 1);
        }
        lua_settop(L, top);
        if (whole) std::copy(read, read + 4, out);
    }

    // The record indices of the roads that meet at the point: the last matching crossroad (when
    // asked for) and the pieces with an end there, in index order. Destroyed, unplaced and excluded
    // objects, objects outside the flag filters and classes that are no "RoadBase" are left out.
    void FindRoadsAt(const Point& at, int32_t* crossroad, std::vector<int32_t>& pieces, const GameObject* exclude,
                     uint32_t anyFlags, uint32_t noneFlags) const {
        pieces.clear();
        if (crossroad) *crossroad = -1;
        for (size_t i = 0; i < m_records.size(); ++i) {
            const RoadRecord& r = m_records[i];
            const GameObject* o = r.object;
            if (!o || o == exclude) continue;
            // The cheap geometric tests first: most records meet nowhere near the point.
            if (r.IsCrossroad()) {
                if (!crossroad || !o->m_ptPos.Equal2D(at)) continue;
            } else if ((!r.points[0].Equal2D(at) && !r.points[3].Equal2D(at)) || r.points[0].Equal2D(r.points[3])) {
                continue;
            }
            const uint32_t flags = o->GetFlags();
            if (!Placed(o) || (flags & gofDestroyed)) continue;
            if ((anyFlags && !(flags & anyFlags)) || (noneFlags && (flags & noneFlags))) continue;
            if (!IsKindOf(o->GetClassName(), RoadBaseClass())) continue;
            if (r.IsCrossroad())
                *crossroad = int32_t(i);
            else
                pieces.push_back(int32_t(i));
        }
    }

    // The crossroad and the pieces at the point must relink.
    void MarkRoadsAt(const Point& at, const GameObject* self) {
        int32_t crossroad = -1;
        FindRoadsAt(at, &crossroad, m_found, self, 0, 0);
        if (crossroad >= 0) m_records[size_t(crossroad)].flags |= kRelink;
        for (int32_t i : m_found) m_records[size_t(i)].flags |= kRelink;
    }

    // A piece links each end to the crossroad there, else to the one piece there; pieces link only
    // to pieces that agree with them on gofPermanent.
    void LinkRoadEnds(int32_t index) {
        RoadRecord& r = m_records[size_t(index)];
        r.count = 0;
        r.length = SplineOf(r.points).GetLength();
        if (r.length <= 0) return;
        const bool permanent = (r.object->GetFlags() & gofPermanent) != 0;
        for (int e = 0; e < 2; ++e) {
            RoadEnd& end = r.ends[e];
            end.param = e == 0 ? 0 : kParamEnd;
            int32_t crossroad = -1;
            const uint32_t permanentBit = gofPermanent;
            FindRoadsAt(r.points[e == 0 ? 0 : 3], &crossroad, m_found, r.object, permanent ? permanentBit : 0u,
                        permanent ? 0u : permanentBit);
            if (crossroad >= 0) {
                end.index = crossroad;
                const RoadRecord& c = m_records[size_t(crossroad)];
                for (int32_t k = 0; k < c.count; ++k)
                    if (c.ends[k].index == index) {
                        end.param = c.ends[k].param;
                        break;
                    }
            } else {
                end.index = m_found.size() == 1 ? m_found[0] : -1;
            }
        }
    }

    // Orders the arms around the center by their turn from one to the next, starting after the
    // widest gap; arms pointing the way of the arm after them are dropped, and at most four stay.
    void SortCrossroadArms(const Point& center, std::vector<int32_t>& arms) const {
        if (arms.size() < 2) return;
        if (arms.size() > kMaxArmCandidates) arms.resize(kMaxArmCandidates);
        const size_t n = arms.size();
        Point dir[kMaxArmCandidates];
        int32_t gap[kMaxArmCandidates + 1] = {};
        for (size_t i = 0; i < n; ++i) dir[i] = EndTangent(m_records[size_t(arms[i])], center);
        for (size_t k = 1; k < n; ++k) {
            size_t best = k;
            int32_t bestTurn = Turn(dir[k - 1], dir[k]);
            for (size_t j = k + 1; j < n; ++j) {
                const int32_t t = Turn(dir[k - 1], dir[j]);
                if (t < bestTurn) {
                    best = j;
                    bestTurn = t;
                }
            }
            std::swap(arms[k], arms[best]);
            std::swap(dir[k], dir[best]);
            gap[k] = bestTurn;
        }
        gap[n] = Turn(dir[n - 1], dir[0]);
        // With every arm pointing one way there is no widest gap: the first arm starts.
        size_t start = 0;
        int32_t widest = 0;
        for (size_t k = 1; k < n; ++k)
            if (gap[k] > widest) {
                widest = gap[k];
                start = k;
            }
        if (gap[n] > widest) start = 0;
        std::vector<int32_t> sorted;
        for (size_t j = 0; j < n && sorted.size() < kMaxArms; ++j) {
            const size_t i = (start + j) % n;
            if (j == 0 || gap[i + 1] != 0) sorted.push_back(arms[i]);
        }
        arms.swap(sorted);
    }

    void BuildCrossroad(int32_t index) {
        RoadRecord& r = m_records[size_t(index)];
        const Point center = VisualPos(*r.object);
        int32_t width = 0, depth = 0;
        GetRoadSize(*r.object, width, depth);
        std::vector<int32_t> arms;
        FindRoadsAt(center, nullptr, arms, r.object, r.object->GetFlags() & gofPermanent, 0);
        if (arms.size() > kMaxArms) {
            r.count = 0;
            return;
        }
        SortCrossroadArms(center, arms);
        r.count = int32_t(arms.size());
        for (size_t i = 0; i < arms.size(); ++i) {
            const RoadRecord& arm = m_records[size_t(arms[i])];
            const bool fromStart = arm.points[0].Equal2D(center);
            r.ends[i] = RoadEnd{arms[i], SplineOf(arm.points).GetCoefForLength(width / 2, fromStart)};
        }
        // The axes point away from the first two arms; a single arm gets a square turned with it.
        Point u{1, 0, 0};
        if (r.count > 0) {
            u = EndTangent(m_records[size_t(arms[0])], center);
            u.Negate();
        }
        u.SetLen(width / 2);
        Point v{u.y, -u.x, 0};
        if (r.count > 1) {
            v = EndTangent(m_records[size_t(arms[1])], center);
            v.Negate();
        }
        v.SetLen(depth / 2);
        r.points[0] = center - u - v;
        r.points[1] = center + u - v;
        r.points[2] = center + u + v;
        r.points[3] = center - u + v;
        FitCrossroadCorners(index);
        // A T-shaped crossroad (three arms or fewer) turns its corners to the way its texture runs.
        if (r.count <= 3 && r.object->GetClassName() == RoadTClass()) {
            const Point last = r.points[3];
            std::copy_backward(r.points, r.points + 3, r.points + 4);
            r.points[0] = last;
        }
    }

    // The edge of an arm beside the crossroad: five points of its curve from its end at the center
    // to one road width along it, moved half the width to the side.
    void ArmEdge(const RoadRecord& arm, const Point& center, int32_t width, bool left, std::vector<Point>& out) const {
        const QAR::Spline s = SplineOf(arm.points);
        const bool fromStart = arm.points[0].Equal2D(center);
        s.Sample(5, fromStart ? 0 : kParamEnd, s.GetCoefForLength(width, fromStart), m_samples);
        QAR::OffsetPolyline2D(m_samples.data(), int(m_samples.size()), width / 2, out, left);
    }

    // Each corner becomes the meeting point of the edges of the two arms beside it; a pair of edges
    // that does not meet leaves every corner of the rectangle as it was.
    void FitCrossroadCorners(int32_t index) {
        RoadRecord& r = m_records[size_t(index)];
        const Point center = VisualPos(*r.object);
        int32_t width = 0, depth = 0;
        GetRoadSize(*r.object, width, depth);
        Point corners[4];
        std::vector<Point> a, b;
        for (int32_t i = 0; i < 4; ++i) {
            const RoadRecord* armA = i < r.count ? Linked(r.ends[i].index) : nullptr;
            const int32_t next = (i + 1) % 4;
            const RoadRecord* armB = next < r.count ? Linked(r.ends[next].index) : nullptr;
            if (armA && armB &&
                std::abs(QAR::AngleDiffDegrees(EndTangent(*armA, center), EndTangent(*armB, center))) >= 150)
                armB = nullptr;
            if (armA) ArmEdge(*armA, center, width, false, a);
            if (armB) ArmEdge(*armB, center, width, true, b);
            Point& c = corners[i];
            c = QAR::OriginPoint;
            if (armA && armB) {
                if (!FirstCrossing(a, b, c)) return;
            } else if (armA) {
                c = a[2];
            } else if (armB) {
                c = b[2];
            } else {
                continue;
            }
            if (!c.HasZ()) c.z = TerrainHeightAt(c);
        }
        for (int i = 0; i < 4; ++i)
            if (corners[i].x != 0 && corners[i].y != 0) r.points[i] = corners[i];
    }

    static bool FirstCrossing(const std::vector<Point>& a, const std::vector<Point>& b, Point& out) {
        for (size_t i = 0; i + 1 < a.size(); ++i)
            for (size_t j = 0; j + 1 < b.size(); ++j)
                if (QAR::SegmentSegmentIntersection2D(a[i], a[i + 1], b[j], b[j + 1], out)) return true;
        return false;
    }

    // Four bands 150 wide along the sides of the crossroad, on the corner heights.
    static void CrossroadBands(const Point c[4], std::vector<Entity::Surface>& out) {
        auto along = [](const Point& from, const Point& to) {
            Point e = to - from;
            e.z = 0;
            e.SetLen(kBandWidth);
            return e;
        };
        auto add = [&out](const Point& p, const Point& q, const Point& s) {
            Entity::Surface& t = out.emplace_back();
            t.corners[0] = p;
            t.corners[1] = q;
            t.corners[2] = s;
        };
        // The second pass does the other two sides, with the corners taken one further round.
        for (int pass = 0; pass < 2; ++pass) {
            const Point& k0 = c[pass];
            const Point& k1 = c[(pass + 1) % 4];
            const Point& k2 = c[(pass + 2) % 4];
            const Point& k3 = c[(pass + 3) % 4];
            const Point e1 = along(k0, k1);
            const Point e2 = along(k3, k2);
            add(k0, k0 + e1, k3 + e2);
            add(k0, k3 + e2, k3);
            add(k1, k2, k2 - e2);
            add(k1, k2 - e2, k1 - e1);
        }
    }

    // Two bands 150 wide along a piece, 400 to 550 from its centre line at width 1200, between the
    // ends its links leave free, 50 above the terrain.
    void PieceBands(const GameObject& road, const RoadRecord& r, std::vector<Entity::Surface>& out) const {
        int32_t width = 0, height = 0;
        GetRoadSize(road, width, height);
        const int32_t b = width / 2 - kBandLift;
        SplineOf(r.points).Sample(9, r.ends[0].param, r.ends[1].param, m_samples);
        const int32_t offsets[2][2] = {{b, b - kBandWidth}, {kBandWidth - b, -b}};
        std::vector<Point> lineA, lineB;
        for (const auto& band : offsets) {
            OffsetOnTerrain(band[0], lineA);
            OffsetOnTerrain(band[1], lineB);
            for (size_t i = 0; i + 1 < lineA.size(); ++i) {
                Entity::Surface& t1 = out.emplace_back();
                t1.corners[0] = lineA[i];
                t1.corners[1] = lineB[i + 1];
                t1.corners[2] = lineA[i + 1];
                Entity::Surface& t2 = out.emplace_back();
                t2.corners[0] = lineA[i];
                t2.corners[1] = lineB[i];
                t2.corners[2] = lineB[i + 1];
            }
        }
    }

    // The sampled centre line moved sideways, each point 50 above the terrain (no height without).
    void OffsetOnTerrain(int32_t distance, std::vector<Point>& out) const {
        QAR::OffsetPolyline2D(m_samples.data(), int(m_samples.size()), distance, out, true);
        for (Point& p : out) {
            const int32_t ground = TerrainHeightAt(p);
            p.z = ground == NoZ ? NoZ : ground + kBandLift;
        }
    }

    std::vector<RoadRecord> m_records;
    std::vector<int32_t> m_free;  // released indices, the last released reused first
    std::vector<int32_t> m_found;  // FindRoadsAt's pieces, reused
    mutable std::vector<Point> m_samples;  // curve samples, reused
    int32_t m_lockDepth = 0;               // how often the logic thread holds the road lock
    std::atomic<bool> m_locked{false};
    std::atomic<uint32_t> m_unlockFrame{0};
    RoadFrameCounter m_presentedFrames;
};

}  // namespace

IRoadSystem* CreateRoadSystem(RoadFrameCounter presentedFrames) { return new RoadSystem(presentedFrames); }

std::vector<QAR::BandCell> GetRoadBandCells() {
    std::lock_guard<QAR::CriticalSection> guard(RoadLock());
    return BandCellList();
}

IRoadSystem* GetPublishedRoadSystem() { return s_published.load(std::memory_order_acquire); }
void SetPublishedRoadSystem(IRoadSystem* roads) { s_published.store(roads, std::memory_order_release); }

}  // namespace VYK
