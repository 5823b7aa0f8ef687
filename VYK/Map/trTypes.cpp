// Terrain type table, transitions and the two remaps.
#include "VYK/Map/trTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crString.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaTables.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {

// One published set: the types, the count x count transitions and the remap with its dirty flags.
// Never changed after publishing except through the remap's atomics.
struct TypeTables {
    std::vector<TerrainType> types;
    // Indexed a + b * count and written for both orders of a pair; -1 where it has no transition.
    std::vector<int32_t> transitions;
    // The set's constness does not reach through these pointers, which lets Set, Reset and
    // TakeDirty write to a published set.
    std::unique_ptr<std::atomic<int32_t>[]> remap;
    std::unique_ptr<std::atomic<uint8_t>[]> dirty;
    int32_t Count() const { return int32_t(types.size()); }

    explicit TypeTables(std::vector<TerrainType> t) : types(std::move(t)) {
        const size_t n = types.size();
        transitions.assign(n * n, -1);
        remap.reset(new std::atomic<int32_t>[n]);
        dirty.reset(new std::atomic<uint8_t>[n]);
        // Relaxed stores are enough, since no other thread can see the set while it is being
        // built. Flags start at 1, so the first TakeDirty of each index reports a change.
        for (size_t i = 0; i < n; ++i) {
            remap[i].store(int32_t(i), std::memory_order_relaxed);
            dirty[i].store(1, std::memory_order_relaxed);
        }
    }
};

// Renderer threads may hold a table while the logic thread reads the types again: replaced tables
// stay alive until exit (a re-read is an editor action, not a per-frame one).
std::atomic<const TypeTables*> g_tables{nullptr};
std::mutex g_retiredLock;
std::vector<std::unique_ptr<TypeTables>>& Retired() {
    static std::vector<std::unique_ptr<TypeTables>> retired;
    return retired;
}

// Take the reference once and use it for both the count and the elements: a second call may return
// another set with a different count. The acquire load pairs with the release in Publish, so the
// contents are complete once the pointer is seen.
const TypeTables& Tables() {
    if (const TypeTables* t = g_tables.load(std::memory_order_acquire)) return *t;
    // Before the first read: one unnamed type, as a missing TerrainTextures gives.
    static const TypeTables kEmpty(std::vector<TerrainType>(1));
    return kEmpty;
}

void Publish(std::unique_ptr<TypeTables> tables) {
    std::lock_guard<std::mutex> lock(g_retiredLock);
    // Moving the unique_ptr into the retired list leaves the object where it is, so the pointer
    // stored here stays good.
    g_tables.store(tables.get(), std::memory_order_release);
    Retired().push_back(std::move(tables));
}

// The first index whose type, taken through remap (identity when null), is named exactly name.
int32_t FindIndexIn(const TypeTables& t, const std::string& name, bool throughRemap) {
    // If only 2 is remapped, to 5, the name of type 5 finds 2 and the name of type 2 finds
    // nothing, given that names are unique.
    for (int32_t i = 0; i < t.Count(); ++i) {
        const int32_t target = throughRemap ? t.remap[i].load(std::memory_order_relaxed) : i;
        if (t.types[size_t(target)].name == name) return i;
    }
    return -1;
}

void ReadType(TerrainType& type, int32_t i) {
    const auto text = [&](std::string& out, const char* field) {
        LuaEvalString(out, "", "return TerrainTextures.terrains[%d].%s", i, field);
    };
    const auto integer = [&](const char* field) {
        return LuaEvalInt(0, "return TerrainTextures.terrains[%d].%s", i, field);
    };
    text(type.diffuse, "diffuse");
    text(type.normal, "normal");
    text(type.specular, "specular");
    text(type.envmap, "envmap");
    type.editorPicture = "UI/editor/" + type.diffuse;
    type.tiles = LuaEvalFloat(4.0f, "return TerrainTextures.terrains[%d].tiles", i);
    type.angle = integer("angle");
    type.vertical = integer("vertical") != 0;
    type.selfillum = integer("selfillum") != 0;
    type.preDrawnTerrain = integer("PreDrawnTerrain") != 0;
    type.noAO = integer("noAO") != 0;
    type.normalmapImportance = integer("normalmap_importance");
    type.specularmapImportance = integer("specularmap_importance");
    type.specularColor = integer("specular_color");
}

std::vector<TerrainType> ReadTypes() {
    // Takes the highest key rather than the length, so a table with gaps still gets a slot for
    // each index up to it.
    int32_t n = LuaEvalInt(0, "local t,n = TerrainTextures.terrains,0; for k,v in pairs(t) do if n<k then n=k "
                              "end end return n");
    if (n < 0) n = 0;
    if (n >= kMaxTerrainTypes) {
        // A type is a byte in the type maps: higher indices cannot be painted.
        QAR_LOG_ERROR(QAR::Cat::realm, "TerrainTextures.terrains has index %d; types above %d ignored", n,
                      kMaxTerrainTypes - 1);
        // n is the highest index, not the count: 300 becomes 255, and the resize below makes 256
        // entries.
        n = kMaxTerrainTypes - 1;
    }
    // Starts from the current types: a slot whose name now reads empty keeps its other fields from
    // the last read, while slots past n are dropped.
    std::vector<TerrainType> types = Tables().types;
    types.resize(size_t(n) + 1);
    const bool noTypes = Vars::config_NoTerrainTypes.Get() != 0;
    for (int32_t i = 0; i <= n; ++i) {
        LuaEvalString(types[size_t(i)].name, "",
                      "if TerrainTextures.terrains[%d] then return TerrainTextures.terrains[%d].name else return "
                      "[==[]==] end",
                      i, i);
        if (types[size_t(i)].name.empty()) continue;
        ReadType(types[size_t(i)], i);
        if (noTypes) {
            // The table ends at the first named type: if slot 0 is unnamed and slot 1 named, two
            // entries remain.
            types.resize(size_t(i) + 1);
            break;
        }
    }
    return types;
}

// TransitionTerrains: "A:B" = "C" draws C between A and B, both ways.
void ReadTransitions(TypeTables& t) {
    lua_State* L = GetMainLuaState();
    if (!L) return;
    QAR::GameLockScope lock;
    QAR::RCPtr<CValueEnum> e;
    if (OpenValueEnum(e, L, "TransitionTerrains")) return;  // no table: no transitions
    const size_t n = size_t(t.Count());
    for (; e->IsValid(); e->Next()) {
        const char* value = TableEnumGetString(*e);
        std::vector<std::string> names;
        QAR::SplitString(TableEnumGetKey(*e), ":", names);
        if (!value || names.size() != 2) continue;  // a key that is not two names says nothing
        // An unknown name gives -1 and so falls back to type 0, for the target as for the two
        // neighbours.
        const int32_t target = std::max(0, FindIndexIn(t, value, false));
        const size_t a = size_t(std::max(0, FindIndexIn(t, names[0], false)));
        const size_t b = size_t(std::max(0, FindIndexIn(t, names[1], false)));
        t.transitions[a + b * n] = target;
        t.transitions[b + a * n] = target;
    }
}

}  // namespace

// Builds the new set aside and publishes it last, so readers see either the old set or the
// finished one.
void ReadTerrainTypes() {
    const TypeTables& old = Tables();
    auto tables = std::make_unique<TypeTables>(ReadTypes());
    // Transitions already defined stay where both types still exist.
    const size_t n = size_t(tables->Count()), m = size_t(old.Count()), k = std::min(n, m);
    // Copied pair by pair because the row length changes with the count: growing from 3 to 5 types
    // moves pair (1, 2) from element 7 to 11. Script entries read afterwards override these.
    for (size_t b = 0; b < k; ++b)
        for (size_t a = 0; a < k; ++a) tables->transitions[a + b * n] = old.transitions[a + b * m];
    ReadTransitions(*tables);
    Publish(std::move(tables));
}

int32_t GetTerrainTypeCount() { return Tables().Count(); }

int32_t FindTerrainTypeIndex(const std::string& name, const char* entity) {
    const int32_t index = FindIndexIn(Tables(), name, true);
    if (index >= 0) return index;
    if (entity && QAR::IsVerboseOutput())
        QAR_LOG(QAR::Cat::Debug, "Invalid terrain name \"%s\" in entity \"%s\"", name.c_str(), entity);
    return 0;
}

int32_t GetTransitionTerrain(int32_t a, int32_t b) {
    const TypeTables& t = Tables();
    if (a < 0 || b < 0 || a >= t.Count() || b >= t.Count()) return -1;
    return t.transitions[size_t(a) + size_t(b) * size_t(t.Count())];
}

namespace TerrainTypeRemap {

const TerrainType& Get(int32_t index) {
    const TypeTables& t = Tables();
    // An index out of range becomes 0 and is still remapped, so it gives whatever index 0
    // currently draws. ReadTypes returns at least one entry, so index 0 exists.
    if (index < 0 || index >= t.Count()) index = 0;
    return t.types[size_t(t.remap[index].load(std::memory_order_relaxed))];
}

void Reset() {
    const TypeTables& t = Tables();
    for (int32_t i = 0; i < t.Count(); ++i) {
        t.remap[i].store(i, std::memory_order_relaxed);
        t.dirty[i].store(1, std::memory_order_release);
    }
}

void Set(int32_t index, int32_t target) {
    const TypeTables& t = Tables();
    if (index < 0 || target < 0 || index >= t.Count() || target >= t.Count()) return;
    // The remap is one hop: after Set(1, 2) and Set(2, 3), index 1 still draws type 2. The target
    // is stored before the flag's release, so a thread that takes the flag also sees the new
    // target.
    t.remap[index].store(target, std::memory_order_relaxed);
    t.dirty[index].store(1, std::memory_order_release);
}

bool TakeDirty(int32_t index) {
    const TypeTables& t = Tables();
    if (index < 0 || index >= t.Count()) return false;
    // Test and clear are one step: of two callers racing for a raised flag only one gets true, and
    // a Set that lands after the exchange raises it again.
    return t.dirty[index].exchange(0, std::memory_order_acq_rel) != 0;
}

}  // namespace TerrainTypeRemap

namespace SurfacesTerrainRemap {

namespace {
std::map<std::string, TypeMap>& Maps() {
    static std::map<std::string, TypeMap> maps;
    return maps;
}
// Points into Maps(). std::map nodes stay put on insertion, so storing another entity's map leaves
// it valid, and storing the selected entity's map changes it in place. No lock guards either, so
// calls must not overlap across threads.
const TypeMap* g_current = nullptr;
}  // namespace

void Select(const std::string& entity) {
    auto it = Maps().find(entity);
    g_current = it == Maps().end() ? nullptr : &it->second;
}

void Store(const TypeMap& map, const std::string& entity) { Maps()[entity] = map; }

uint8_t Apply(uint8_t type) {
    if (!g_current) return type;
    auto it = g_current->find(type);
    return it == g_current->end() ? type : it->second;
}

void Clear() {
    // Reset along with the maps, because the pointer would otherwise outlive the node it points
    // to.
    g_current = nullptr;
    Maps().clear();
}

}  // namespace SurfacesTerrainRemap

}  // namespace VYK
