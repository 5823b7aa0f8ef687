// Shadow bias entries, read from the script table ShadowBias.
#include "ZQ/Shadow/reShadowBias.h"

#include <strings.h>

#include <algorithm>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "ZQ/Device/reScriptReader.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reShaderParams.h"

namespace ZQ {

namespace {

constexpr const char kTable[] = "ShadowBias";
constexpr const char kDefaultName[] = "default";
constexpr const char kTerrainName[] = "terrain";

bool SameName(const std::string& a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), b.size()) == 0;
}

// Process-wide, so that no two tables ever share a generation.
std::atomic<uint64_t> g_generations{0};

// The index of the last entry of that name (any case), or -1.
int32_t FindLast(const std::vector<ShadowBiasEntry>& entries, std::string_view name) {
    for (int32_t i = int32_t(entries.size()) - 1; i >= 0; --i)
        if (SameName(entries[size_t(i)].name, name)) return i;
    return -1;
}

}  // namespace

int32_t ShadowCullFromFaces(const std::string& faces) {
    if (SameName(faces, "front")) return ShadowCull::CounterClockwise;
    if (SameName(faces, "back")) return ShadowCull::Clockwise;
    return ShadowCull::None;  // "all" and anything unknown
}

void ShadowBias::NextGeneration() {
    m_generation.store(g_generations.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

void ShadowBias::SetDefaults() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_entries.assign(2, ShadowBiasEntry{});
    m_entries[0].name = "Default";
    m_entries[0].cull = ShadowCull::CounterClockwise;
    m_entries[1].name = "Terrain";
    m_entries[1].sssb = 0.75f;
    m_entries[1].ssrb = 0.01f;
    m_entries[1].cull = ShadowCull::Clockwise;
    m_configuredCulls = {ShadowCull::CounterClockwise, ShadowCull::Clockwise};
    NextGeneration();
}

void ShadowBias::Init() {
    QAR::GameLockScope gameLock;
    IScriptReader* reader = GetScriptReader();
    std::vector<std::string> names;
    if (!reader || !reader->ListTableKeys({kTable}, names)) {
        QAR_LOG_ERROR(QAR::Cat::Debug,
                      "ShadowBias::Init() failed to initialize - using default settings! See reShadowBias.h for more "
                      "info!");
        SetDefaults();
        return;
    }
    std::vector<ShadowBiasEntry> entries(names.size());
    for (size_t i = 0; i < names.size(); ++i) entries[i].name = std::move(names[i]);
    // Entry 0 is the default and entry 1 the terrain; a table without either is not used.
    const int32_t byDefault = FindLast(entries, kDefaultName);
    if (byDefault >= 0) std::swap(entries[0], entries[size_t(byDefault)]);
    const int32_t terrain = byDefault >= 0 ? FindLast(entries, kTerrainName) : -1;
    if (terrain < 0) {
        SetDefaults();
    } else {
        std::swap(entries[1], entries[size_t(terrain)]);
        std::lock_guard<std::mutex> hold(m_lock);
        m_configuredCulls.assign(entries.size(), ShadowCull::None);
        m_entries = std::move(entries);
        NextGeneration();
    }
    reader->EnumClasses([this](const ScriptClassInfo& info) { BindClass(info); });
}

void ShadowBias::BindClass(const ScriptClassInfo& info) {
    if (!info.entity || info.shadowBias.empty()) return;
    int32_t found = -1;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        found = FindLast(m_entries, info.shadowBias);
    }
    IShadowWorld* objects = GetShadowWorld();
    if (found > 0) {
        const int32_t current = objects ? objects->GetEntityShadowBias(info.entity) : 0;
        if (current != 0 && current != found)
            QAR_LOG_ERROR(QAR::Cat::ZQ, "ShadowBias collision - %.*s class, %.*s entity!\n", int(info.name.size()),
                          info.name.data(), int(info.entityName.size()), info.entityName.data());
        if (objects) objects->SetEntityShadowBias(info.entity, found);
        return;
    }
    QAR_LOG_ERROR(QAR::Cat::ZQ, "ShadowBias::Init() - class '%.*s' refered to not specified shadow bias '%.*s'!",
                  int(info.name.size()), info.name.data(), int(info.shadowBias.size()), info.shadowBias.data());
}

// Each value is read by table access with the entry's name passed as a key, so a name holding
// quotes or operators is only ever a key. An entry the table does not hold (the built-in ones
// when the table is missing) keeps its values: re-reading must not zero the built-in biases.
void ShadowBias::ReadValues() {
    IScriptReader* reader = GetScriptReader();
    if (!reader) return;
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const ShadowBiasEntry& e : m_entries) names.push_back(e.name);
    }
    std::vector<ShadowBiasEntry> read(names.size());
    std::vector<bool> present(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        ShadowBiasEntry& e = read[i];
        present[i] = reader->IsTable({kTable, names[i]});
        if (!present[i]) continue;
        float* const values[] = {&e.sssb, &e.ssdb, &e.ssrb, &e.tssb, &e.tsdb, &e.tsrb};
        static constexpr const char* kKeys[] = {"sssb", "ssdb", "ssrb", "tssb", "tsdb", "tsrb"};
        for (size_t k = 0; k < std::size(kKeys); ++k) *values[k] = reader->ReadFloat({kTable, names[i], kKeys[k]}, 0.0f);
        e.cull = ShadowCullFromFaces(reader->ReadString({kTable, names[i], "faces"}, ""));
    }
    std::lock_guard<std::mutex> hold(m_lock);
    // The table may have changed size under a concurrent Init; only entries still there are set.
    for (size_t i = 0; i < names.size() && i < m_entries.size(); ++i) {
        if (!present[i] || m_entries[i].name != names[i]) continue;
        read[i].name = std::move(m_entries[i].name);
        m_entries[i] = std::move(read[i]);
        m_configuredCulls[i] = m_entries[i].cull;
    }
    NextGeneration();
}

void ShadowBias::Apply(const ShaderParams& params) {
    const bool mirrored = params.GetShadowProjectionKind() == ShadowProjection::Degenerate;
    std::lock_guard<std::mutex> hold(m_lock);
    bool changed = false;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const int32_t configured = m_configuredCulls[i];
        if (i == 1 || configured == ShadowCull::None) continue;
        int32_t cull = configured;
        if (mirrored) cull = cull == ShadowCull::Clockwise ? ShadowCull::CounterClockwise : ShadowCull::Clockwise;
        changed = changed || m_entries[i].cull != cull;
        m_entries[i].cull = cull;
    }
    // Applied once a frame, mostly with the culls it found: readers keep their copies then.
    if (changed) NextGeneration();
}

ShadowBiasEntry ShadowBias::GetEntry(int32_t index) const {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_entries.empty()) return ShadowBiasEntry{};
    if (index < 0 || size_t(index) >= m_entries.size()) index = 0;
    return m_entries[size_t(index)];
}

uint64_t ShadowBias::CopyEntries(std::vector<ShadowBiasEntry>& out) const {
    std::lock_guard<std::mutex> hold(m_lock);
    out = m_entries;
    return m_generation.load(std::memory_order_relaxed);
}

int32_t ShadowBias::GetCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return int32_t(m_entries.size());
}

std::unique_ptr<IShadowBias> CreateShadowBias() { return std::make_unique<ShadowBias>(); }

}  // namespace ZQ
