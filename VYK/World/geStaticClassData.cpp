// The static class registry, its reload from the script classes and the class-list helpers.
#include "VYK/World/geStaticClassData.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "VYK/Script/luaClasses.h"
#include "VYK/World/geEntity.h"

namespace VYK {

namespace {

// Start value of the mask that AddGroupFlags widens. Bit 0 is part of it, yet GetClassesGroupFlags
// strips that bit, because there it marks a class without a group.
constexpr uint32_t kInitialGroupFlags = 0x0020AB03;

struct StaticClasses {
    // Each record sits behind its own pointer, so its address holds while the map grows and game
    // objects can keep it.
    std::map<QAR::StrID, std::unique_ptr<StaticClassData>> registry;
    std::unique_ptr<IClassManager> manager;
    uint32_t groupFlags = kInitialGroupFlags;
};

StaticClasses& Classes() {
    static StaticClasses classes;
    return classes;
}

// Fills each visited class's record from the live class tables.
class TReloadStaticClassesEnum : public IClassEnum {
public:
    void OnClass(QAR::StrID classId) override {
        StaticClassData* data = GetOrCreateStaticClassData(classId);
        if (!data) return;
        CLuaClassManager& live = GetLuaClassManager();
        // A field the class lacks reads as its default, 0 unless given, and is named in the log:
        // the -1 of a missing value would set every flag bit, "destroyed" included. The fade
        // distances keep -1, which means "the entity's own" to the fade range.
        std::string missing;
        // A stored -1 and an absent field both come back from GetInt as -1, so HasNumber decides:
        // a real -1 is returned, an absent field joins the log list and gives the fallback.
        auto get = [&](const char* key, int32_t fallback = 0) {
            const QAR::StrID field(key);
            const int32_t value = live.GetInt(classId, field);
            // GetInt answers a boolean as 1 or 0, so -1 from a value that is no number means none.
            if (value != -1 || live.HasNumber(classId, field)) return value;
            missing += missing.empty() ? key : std::string(", ") + key;
            return fallback;
        };
        data->enumflags = uint32_t(get("__enumflags")) | 1;
        data->gameflags = uint32_t(get("__gameflags"));
        data->classflags = uint32_t(get("__classflags"));
        data->scale_dev = get("scale_dev");
        data->color_dev = get("color_dev");
        data->minimap_size = get("minimap_size");
        data->minimap_color = get("minimap_color");
        data->minimap_priority = get("minimap_priority");
        data->fade_distance_min = get("fade_distance_min", -1);
        data->fade_distance_max = get("fade_distance_max", -1);
        data->fade_distance_range = get("fade_distance_range", -1);
        data->trail_length = get("trail_length");
        data->apply_surfaces_order = get("apply_surfaces_order");
        data->dtm_priority_modifier = get("dtm_priority_modifier");
        data->terrain_ao_modifier = std::clamp(get("terrain_ao_modifier"), 0, 100);
        data->pfclass = get("pfclass");
        // Asking HasNumber first keeps a class without a radius out of the log list.
        data->radius = live.HasNumber(classId, QAR::StrID("radius")) ? get("radius") : 0;
        const QAR::StrID entity(std::string_view(live.GetString(classId, QAR::StrID("entity"))));
        data->entity = entity.IsEmpty() ? nullptr : FindEntity(entity);
        data->ShadowBias = QAR::StrID(std::string_view(live.GetString(classId, QAR::StrID("ShadowBias"))));
        data->ParSystem = live.GetString(classId, QAR::StrID("ParSystem"));
        if (!missing.empty())
            QAR_LOG(QAR::Cat::Debug, "Class %s has no number for %s: read as 0", classId.c_str(), missing.c_str());
    }
};

}  // namespace

StaticClassData* FindStaticClassData(QAR::StrID classId) {
    auto& registry = Classes().registry;
    auto it = registry.find(classId);
    return it == registry.end() ? nullptr : it->second.get();
}

StaticClassData* GetOrCreateStaticClassData(QAR::StrID classId) {
    // operator[] enters an empty slot for a new id, so one lookup serves both cases and the
    // reference lets the slot be filled where it lies.
    std::unique_ptr<StaticClassData>& slot = Classes().registry[classId];
    if (!slot) {
        slot = std::make_unique<StaticClassData>();
        slot->classId = classId;
    }
    return slot.get();
}

// Pointers handed out by the two lookups above dangle after this, so the game objects of these
// classes must be gone first. The kind tests answer false until a new snapshot is set.
void DestroyStaticClassData() {
    Classes().registry.clear();
    Classes().manager.reset();
    // The script registration adds its group bits at every boot.
    Classes().groupFlags = kInitialGroupFlags;
}

// Records are refilled from the live script classes, but the snapshot is taken only when none is
// held. After a change to the class tree, SetStaticClassManager(nullptr) before this call makes it
// take a fresh one. A record whose class is no longer visited keeps its last values.
void ReloadStaticClasses() {
    if (!Classes().manager) Classes().manager.reset(CreateStaticClassManager());
    TReloadStaticClassesEnum reload;
    GetLuaClassManager().EnumClasses(reload);
}

IClassManager* GetStaticClassManager() { return Classes().manager.get(); }
// Takes ownership: the next call or DestroyStaticClassData deletes the manager, so the caller must
// neither delete it nor pass the one already held.
void SetStaticClassManager(IClassManager* manager) { Classes().manager.reset(manager); }

bool IsKindOf(QAR::StrID classId, QAR::StrID base) {
    IClassManager* m = GetStaticClassManager();
    return m && m->IsKindOf(classId, base);
}

bool IsKindOfAny(QAR::StrID classId, const std::vector<QAR::StrID>& list) {
    IClassManager* m = GetStaticClassManager();
    return m && m->IsKindOfAny(classId, list);
}

bool HasAncestor(QAR::StrID classId, QAR::StrID base) {
    IClassManager* m = GetStaticClassManager();
    return m && m->HasAncestor(classId, base);
}

bool IsClass(QAR::StrID classId) {
    IClassManager* m = GetStaticClassManager();
    return m && m->IsClass(classId);
}

void EnumClasses(IClassEnum& visitor) {
    if (IClassManager* m = GetStaticClassManager()) m->EnumClasses(visitor);
}

// Names are checked against the snapshot, so before the first reload each one lands in error. With
// A and B known and X not, "A, X, B" puts A and B in out and "X" in error. Null text counts as
// empty.
void ParseClassList(const char* text, std::vector<QAR::StrID>& out, std::string& error) {
    out.clear();
    error.clear();
    std::vector<std::string> pieces;
    QAR::SplitString(text ? text : "", ", ", pieces);
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        const QAR::StrID id{std::string_view(piece)};
        if (IsClass(id)) {
            out.push_back(id);
            continue;
        }
        if (!error.empty()) error += ", ";
        error += piece;
    }
}

uint32_t GetGroupFlagMask() { return Classes().groupFlags; }
void AddGroupFlags(uint32_t bits) { Classes().groupFlags |= bits; }

// With the starting mask, flags 0x0203 keep 0x0202, and flags 0x0001 keep nothing, which counts as
// bit 0; a list of both gives 0x0203.
uint32_t GetClassesGroupFlags(const std::vector<QAR::StrID>& classes) {
    uint32_t flags = 0;
    const uint32_t mask = GetGroupFlagMask() & ~1u;
    for (QAR::StrID id : classes) {
        // A class without a record adds nothing.
        const StaticClassData* data = FindStaticClassData(id);
        if (!data) continue;
        const uint32_t group = data->enumflags & mask;
        flags |= group ? group : 1u;
    }
    return flags;
}

uint32_t GetClassesCommonFlags(const std::vector<QAR::StrID>& classes) {
    if (classes.empty()) return 0;
    // Starts with every bit set and drops those a class lacks: 0x0303 and 0x0203 leave 0x0203. A
    // class without a record drops nothing.
    uint32_t flags = 0xFFFFFFFFu;
    for (QAR::StrID id : classes)
        if (const StaticClassData* data = FindStaticClassData(id)) flags &= data->enumflags;
    return flags | 1u;
}

}  // namespace VYK
