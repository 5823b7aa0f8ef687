// Road records for tests of road drawing: a table of records, the terrain a function of x and y,
// and the records of a straight piece and of a square crossroad.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "ZQ/Terrain/trRoadSystem.h"

namespace RoadTestRecords {

using ZQ::IRenderObj;
using ZQ::IRoadRecords;
namespace RoadFlag = ZQ::RoadFlag;
using ZQ::RoadMeshInput;
using ZQ::RoadRecordView;
using Point = QAR::Point;

// Road records kept in a table, the terrain a function of x and y.
class FakeRoadRecords final : public IRoadRecords {
public:
    bool ReadRecord(int32_t index, const VYK::GameObject* object, bool clearMeshDirty, RoadMeshInput& out) override {
        auto it = records.find(index);
        if (it == records.end() || object != Object(index)) return false;
        out = it->second;
        out.index = index;
        if (clearMeshDirty) it->second.self.flags &= ~RoadFlag::MeshDirty;
        ++reads;
        return true;
    }
    bool IsMeshDirty(int32_t index) const override {
        auto it = records.find(index);
        return it != records.end() && (it->second.self.flags & RoadFlag::MeshDirty);
    }
    bool IsLockPending() const override { return lockPending; }
    void SetRecordRenderObj(int32_t index, IRenderObj* renderObj) override { renderObjs[index] = renderObj; }
    IRenderObj* GetRecordRenderObj(int32_t index) const override {
        auto it = renderObjs.find(index);
        return it == renderObjs.end() ? nullptr : it->second;
    }
    int32_t SampleTerrainHeight(int32_t x, int32_t y) const override { return terrain ? terrain(x, y) : 0; }

    // A stand-in object pointer per record: only compared, never read.
    static const VYK::GameObject* Object(int32_t index) {
        return reinterpret_cast<const VYK::GameObject*>(uintptr_t(0x1000 + 16 * index));
    }

    std::map<int32_t, RoadMeshInput> records;
    std::map<int32_t, IRenderObj*> renderObjs;
    std::function<int32_t(int32_t, int32_t)> terrain;
    bool lockPending = false;
    int reads = 0;
};

inline RoadRecordView Piece(Point p0, Point p3, int32_t width = 1200, int32_t tile = 1000) {
    RoadRecordView r;
    r.present = true;
    r.points[0] = p0;
    r.points[1] = p0 + (p3 - p0) / 3;
    r.points[2] = p0 + (p3 - p0) * 2 / 3;
    r.points[3] = p3;
    r.position = p0;
    r.visualPos = (p0 + p3) / 2;
    r.sizeWidth = width;
    r.sizeHeight = tile;
    r.roadBase = true;
    r.permanent = true;
    return r;
}

// A crossroad at the center whose corners are its square of side `side`.
inline RoadRecordView Crossroad(Point center, int32_t side) {
    RoadRecordView r;
    r.present = true;
    r.flags = RoadFlag::Crossroad;
    const int32_t h = side / 2;
    r.points[0] = center + Point{-h, -h, 0};
    r.points[1] = center + Point{h, -h, 0};
    r.points[2] = center + Point{h, h, 0};
    r.points[3] = center + Point{-h, h, 0};
    r.position = r.visualPos = center;
    r.sizeWidth = r.sizeHeight = side;
    r.roadBase = true;
    r.permanent = true;
    return r;
}

inline RoadMeshInput Input(const RoadRecordView& self) {
    RoadMeshInput in;
    in.self = self;
    return in;
}

}  // namespace RoadTestRecords
