// Entity spots across inheritance, per-state spot ranges, and animation moments: their search
// and their reload from the script table AnimMoments.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "QAR/crDebug.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaTables.h"
#include "VYK/World/geEntity.h"

namespace VYK {

namespace {

// Moment keys are list positions: outside this range a key would write before the list or make
// it grow without bound.
constexpr int32_t kMaxMomentKey = 256;

// Names already reported, kept for the life of the process, so a bad index used repeatedly logs
// one line per entity name. The lock guards the set.
struct InvalidSpotReports {
    std::mutex lock;
    std::set<QAR::StrID> reported;
};

InvalidSpotReports& Reports() {
    static InvalidSpotReports reports;
    return reports;
}

}  // namespace

// ---- Spots -------------------------------------------------------------------------------------------

int32_t Entity::InheritSlotOf(int32_t index) const {
    // Slot 0 stands for the entity's own spots. An inherited state holds its slot negated in
    // stateMap, so -2 gives slot 2; a value beyond the slot count falls back to 0.
    if (!IsInheritedState(index)) return 0;
    const int32_t value = stateMap[size_t(index)];
    return value >= -kInheritSlotCount ? -value : 0;
}

// An index is either a position in the entity's own spots or slot * kInheritSpotStride + position
// in an inherited entity's spots. For example, 2 * kInheritSpotStride + 5 reads spot 5 of
// slots[1].entity. Own spots are tried first, so their number must stay within the stride. -1
// means no spot and returns null silently; other misses are reported.
const Entity::Attach* Entity::GetSpot(int32_t index) const {
    if (index == -1) return nullptr;
    if (index >= 0 && size_t(index) < spots.size()) return &spots[size_t(index)];
    if (index >= kInheritSpotStride) {
        const int32_t slot = index / kInheritSpotStride;
        const int32_t rest = index % kInheritSpotStride;
        if (slot <= kInheritSlotCount) {
            const Entity* inherited = slots[slot - 1].entity;
            if (inherited && size_t(rest) < inherited->spots.size()) return &inherited->spots[size_t(rest)];
        }
    }
    ReportInvalidSpot();
    return nullptr;
}

D3D9::Matrix Entity::GetSpotMatrix(int32_t index) const {
    const Attach* spot = GetSpot(index);
    return spot ? spot->matrix : D3D9::MatrixIdentity();
}

QAR::Point Entity::GetSpotPos(int32_t index) const {
    const Attach* spot = GetSpot(index);
    return spot ? spot->pos : QAR::Point{0, 0, 0};
}

QAR::Point Entity::GetSpotAxis(int32_t index) const {
    (void)GetSpot(index);  // only for the report of an invalid index
    return QAR::Point{0, 0, 4096};
}

QAR::StrID Entity::GetSpotBone(int32_t index) const {
    const Attach* spot = GetSpot(index);
    return spot ? spot->bone : QAR::StrID();
}

QAR::StrID Entity::GetSpotName(int32_t index) const {
    const Attach* spot = GetSpot(index);
    return spot ? spot->type : QAR::StrID();
}

int32_t Entity::GetSpotTypeIdOfSpot(int32_t index) const {
    const Attach* spot = GetSpot(index);
    return spot ? GetSpotTypeId(spot->type) : -1;
}

// The result is half-open, first up to but not including end. An unknown state gives 0, 0 and a
// state without the requested type gives -1, -1; both are empty to a loop, and neither is shifted
// by the inherit offset.
void Entity::GetSpotRange(int32_t stateIndex, int32_t spotTypeId, int32_t& first, int32_t& end) const {
    first = end = 0;
    const State* state = GetState(false, stateIndex);
    if (!state) return;
    first = end = -1;
    const int32_t type = spotTypeId - kSpotTypeIdBase;
    if (state->singleSpot != -1) {
        if (type != state->singleSpotType) return;
        first = state->singleSpot;
        end = state->singleSpot + 1;
    } else {
        if (!state->hasTypeRanges || type < 0 || size_t(type) >= state->typeRanges.size()) return;
        first = state->typeRanges[size_t(type)].first;
        end = state->typeRanges[size_t(type)].end;
    }
    // The record belongs to the defining entity, so its positions count in that entity's spots.
    // Adding the slot's stride turns them into indexes that GetSpot resolves from this entity: 3
    // to 5 in slot 2 becomes 2 * kInheritSpotStride + 3 to + 5.
    const int32_t offset = kInheritSpotStride * InheritSlotOf(stateIndex);
    first += offset;
    end += offset;
}

void Entity::GetAllSpotsRange(int32_t stateIndex, int32_t& first, int32_t& end) const {
    first = end = 0;
    const State* state = GetState(false, stateIndex);
    if (!state) return;
    const int32_t offset = kInheritSpotStride * InheritSlotOf(stateIndex);
    first = state->spotRange.first + offset;
    end = state->spotRange.end + offset;
}

void Entity::ReportInvalidSpot() const {
    InvalidSpotReports& reports = Reports();
    {
        // The lock covers just the set insertion and is released before the log call.
        std::lock_guard<std::mutex> guard(reports.lock);
        if (!reports.reported.insert(name).second) return;
    }
    QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "Invalid spot accessed for entity %s", name.c_str());
}

// rot holds an axis and an angle in degrees, and scale is a percentage: 150 multiplies the three
// upper rows by 1.5. The position goes into the fourth row, which the scaling loop leaves out, so
// it is not scaled; a coordinate of 250 becomes 2.5.
D3D9::Matrix BuildSpotMatrix(const float rot[4], int32_t scale, const QAR::Point& pos) {
    constexpr float kRadiansPerDegree = 0.017453292519943278f;
    D3D9::Matrix m = D3D9::MatrixRotationAxis(D3D9::Vec3{rot[0], rot[1], rot[2]}, rot[3] * kRadiansPerDegree);
    const float factor = float(scale) / 100.0f;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] *= factor;
    m.m[3][0] = float(pos.x) * 0.01f;
    m.m[3][1] = float(pos.y) * 0.01f;
    m.m[3][2] = float(pos.z) * 0.01f;
    return m;
}

// The axis is reduced to the sign of its z component, which gives the turning direction. 90
// degrees is 5400 minutes; with a negative z it becomes -5400 and, after the final correction,
// 16200.
int32_t SpotRotationArcMinutes(const float rot[4]) {
    int32_t minutes = QAR::SaturateToInt32(double(rot[3]) * 60.0);
    if (rot[2] < 0) minutes = -minutes;
    // Reduced into one turn: a single added turn would leave -400 degrees negative.
    minutes %= QAR::kArcMinutesTurn;
    return minutes < 0 ? minutes + QAR::kArcMinutesTurn : minutes;
}

// Spots of one type must lie next to each other within the state's range: each run overwrites its
// type's entry, so a second run would hide the first. An empty range, or one past the end of
// spots, leaves neither form set, and GetSpotRange then answers -1, -1.
void BuildStateSpotRanges(Entity::State& state, const std::vector<Entity::Attach>& spots) {
    state.singleSpot = -1;
    state.hasTypeRanges = false;
    state.typeRanges.clear();
    const uint32_t first = state.spotRange.first, end = state.spotRange.end;
    if (end <= first || end > spots.size()) return;
    // A lone spot is stored directly and needs no table with an entry per spot type.
    if (end - first == 1) {
        const int32_t id = GetSpotTypeId(spots[first].type);
        state.singleSpotType = id < 0 ? -1 : id - kSpotTypeIdBase;
        state.singleSpot = int32_t(first);
        return;
    }
    state.hasTypeRanges = true;
    // The table is sized by the spot types known at this moment. GetSpotRange treats a type
    // registered later as absent until the ranges are built again.
    state.typeRanges.assign(size_t(GetSpotTypeCount()), Entity::SpotRange{});
    // Each pass handles one run of equal types. With a range of 4 to 9 and types A A B B B, A gets
    // 4 to 6 and B gets 6 to 9. A type without an id is stepped over.
    for (uint32_t run = first; run < end;) {
        uint32_t runEnd = run + 1;
        while (runEnd < end && spots[runEnd].type == spots[run].type) ++runEnd;
        const int32_t id = GetSpotTypeId(spots[run].type);
        if (id >= 0 && size_t(id - kSpotTypeIdBase) < state.typeRanges.size())
            state.typeRanges[size_t(id - kSpotTypeIdBase)] = {uint16_t(run), uint16_t(runEnd)};
        run = runEnd;
    }
}

// ---- Moments -------------------------------------------------------------------------------------------

int32_t Entity::GetAnimMomentsCount(int32_t stateIndex, QAR::StrID type) const {
    const State* state = GetState(false, stateIndex);
    if (!state) return 0;
    int32_t count = 0;
    // An empty type matches just moments whose type is empty; it is not a wildcard as it is in
    // FindAnimMoment.
    for (const Moment& m : state->moments.Get()) count += m.type == type;
    return count;
}

Entity::MomentHit Entity::FindAnimMoment(int32_t stateIndex, int32_t phase, bool reverse, int32_t skip,
                                         QAR::StrID typeFilter, int32_t& outIndex) const {
    outIndex = -1;
    const State* state = GetState(false, stateIndex);
    if (!state) return MomentHit();
    const MomentList& moments = state->moments.Get();
    const int32_t count = int32_t(moments.size());
    if (count == 0) return MomentHit();
    const int32_t duration = state->animDuration;
    const bool looping = state->looping;
    int32_t left = skip;
    // Offset turns a moment's time into a delay from phase. With duration 1000, phase 600 and a
    // moment at 200, the forward delay is -400 in the first pass and 600 after the wrap; in
    // reverse it is 400 at once. The first match in list order wins, not the smallest delay, so
    // the list should be ordered by time.
    int32_t offset = reverse ? phase - duration : -phase;
    int32_t i = reverse ? count - 1 : 0;
    bool consumedInPass = false;
    for (;;) {
        if (i == (reverse ? -1 : count)) {
            if (!looping) return MomentHit();
            i = reverse ? count - 1 : 0;
            offset += duration;
            // Ends the search when no moment has matched and the offset has passed a full
            // duration. From phase 600 of 1000 the forward offsets are -600, 400 and 1400, so it
            // stops at the third.
            if (left == skip && offset > duration) return MomentHit();
            // Without a positive duration another pass finds nothing the last one did not.
            if (duration <= 0 && !consumedInPass) return MomentHit();
            consumedInPass = false;
        }
        const Moment& m = moments[size_t(i)];
        if (typeFilter.IsEmpty() || m.type == typeFilter) {
            const int32_t delay = reverse ? offset - m.time + duration : m.time + offset;
            // A delay of zero counts, so a moment exactly at phase is found.
            if (delay >= 0) {
                if (left == 0) {
                    outIndex = i;
                    // The sound is left empty in the hit; outIndex identifies the moment in the
                    // list.
                    return MomentHit{m.type, delay, QAR::StrID()};
                }
                --left;
                consumedInPass = true;
            }
        }
        i += reverse ? -1 : 1;
    }
}

namespace {

// One record of the moments table: type, time and sound of the value table on top of the stack.
// Returns whether the record has a sound.
bool ReadMomentRecord(lua_State* L, Entity::Moment& out) {
    QAR::RCPtr<CValueEnum> fields;
    // The open call returns true on failure; the record then keeps its default values and counts
    // as silent.
    if (OpenValueEnumOnStack(fields, L)) return false;
    bool sound = false;
    for (; fields->IsValid(); fields->Next()) {
        const std::string key = TableEnumGetKey(*fields);
        if (key == "type") {
            if (const char* text = TableEnumGetString(*fields)) out.type = QAR::StrID(text);
        } else if (key == "time") {
            int32_t time = 0;
            if (!TableEnumGetInt(*fields, time)) out.time = time;
        } else if (key == "sound") {
            const char* text = TableEnumGetString(*fields);
            out.sound = QAR::StrID(text ? text : "");
            sound = !out.sound.IsEmpty();
        }
    }
    return sound;
}

}  // namespace

// On false, out is unchanged: it is cleared only once the script table has been opened.
bool Entity::LoadAnimMoments(const char* entityName, const char* stateName, MomentList& out) {
    lua_State* L = GetMainLuaState();
    if (!L) return false;
    QAR::RCPtr<CTableEnum> records;
    if (OpenTableEnum(records, L, "AnimMoments.%s.%s", entityName, stateName)) return false;
    out.clear();
    int soundMoments = 0;
    for (; records->IsValid(); records->Next()) {
        const char* key = TableEnumGetKey(*records);
        // Keys that are not numbers convert to 0 and are skipped without a log entry.
        const int32_t number = int32_t(std::atoi(key));
        if (number == 0) continue;
        if (number < 1 || number > kMaxMomentKey) {
            QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "%s[%s]: moment key %s is not in 1..%d", entityName, stateName, key,
                          kMaxMomentKey);
            continue;
        }
        // Keys may arrive in any order and with gaps. Keys 1 and 4 give a list of four whose
        // second and third moments are defaults.
        if (out.size() < size_t(number)) out.resize(size_t(number));
        soundMoments += ReadMomentRecord(L, out[size_t(number - 1)]);
    }
    // Exceeding the limit is only logged; the full list is still returned.
    if (soundMoments > kMaxSoundMoments)
        QAR_LOG_ERROR(QAR::Cat::VYK_Entity, "%s[%s]: too many moments, increase MAX_SOUND_MOMENTS", entityName,
                      stateName);
    return true;
}

void SetStateMoments(const Entity::State& state, const Entity::MomentList& list) {
    auto moments = std::make_unique<Entity::MomentList>();
    // A list of one gets a silent entry at time 0 put before it, so the real moment moves to index
    // 1 and searches and counts see two.
    if (list.size() == 1) moments->push_back({QAR::StrID("resABM"), 0, QAR::StrID("silence")});
    moments->insert(moments->end(), list.begin(), list.end());
    state.moments.Replace(std::move(moments));
}

// Searches the entity's own states only, with the count clamped to the vector's size. True means
// the state was found, even if the script table could not be opened, in which case the old moments
// stay.
bool Entity::ReloadStateMoments(QAR::StrID stateName) const {
    const size_t own = std::min(size_t(std::max(ownStateCount, 0)), states.size());
    for (size_t i = 0; i < own; ++i) {
        if (states[i].name != stateName) continue;
        MomentList list;
        if (LoadAnimMoments(name.c_str(), stateName.c_str(), list)) SetStateMoments(states[i], list);
        return true;
    }
    return false;
}

}  // namespace VYK
