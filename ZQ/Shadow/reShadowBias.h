// Per-kind depth biases and face culling for drawing into and comparing against the shadow map:
// named entries the scripts define in the table ShadowBias, entry 0 the default and entry 1 the
// terrain. Script classes name an entry through their ShadowBias member; its index is kept on the
// class's entity, and object renderers fetch their entry by that index while a frame is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VYK {
class Entity;
}

namespace ZQ {

class ShaderParams;
struct ScriptClassInfo;

// Cull modes of an entry.
namespace ShadowCull {
constexpr int32_t None = 1, Clockwise = 2, CounterClockwise = 3;
}

struct ShadowBiasEntry {
    std::string name;
    float sssb = 0, ssdb = 0, ssrb = 0, tssb = 0, tsdb = 0, tsrb = 0;
    int32_t cull = ShadowCull::None;  // applied this frame
};

class IShadowBias {
public:
    virtual ~IShadowBias() = default;
    // The entries from the script table (the two built-in ones without it) and every class bound.
    virtual void Init() = 0;
    // The values and faces of every entry, re-read from the scripts.
    virtual void ReadValues() = 0;
    // Once per frame before the views are built: the configured culls, swapped when the shadow
    // projection mirrors the image.
    virtual void Apply(const ShaderParams& params) = 0;
    // A copy of the entry; entry 0 for an index outside the table.
    virtual ShadowBiasEntry GetEntry(int32_t index) const = 0;
    // Changes with every change of the entries' values or faces, and differs between tables (never
    // 0): a reader that copied the entries may keep its copy while the generation stays.
    virtual uint64_t GetGeneration() const = 0;
    // Copies of every entry and the generation they belong to, taken together.
    virtual uint64_t CopyEntries(std::vector<ShadowBiasEntry>& out) const = 0;
};

// "front" 3, "back" 2, "all" 1, without regard to case; anything else 1.
int32_t ShadowCullFromFaces(const std::string& faces);

class ShadowBias final : public IShadowBias {
public:
    ShadowBias() { NextGeneration(); }
    void Init() override;
    void ReadValues() override;
    void Apply(const ShaderParams& params) override;
    ShadowBiasEntry GetEntry(int32_t index) const override;
    uint64_t GetGeneration() const override { return m_generation.load(std::memory_order_acquire); }
    uint64_t CopyEntries(std::vector<ShadowBiasEntry>& out) const override;

    // Exactly "Default" and "Terrain".
    void SetDefaults();
    // Gives the class's entity the index of the entry its ShadowBias member names.
    void BindClass(const ScriptClassInfo& info);
    int32_t GetCount() const;

private:
    // Readers (the frame threads) copy entries under this lock while the logic thread re-reads.
    mutable std::mutex m_lock;
    std::vector<ShadowBiasEntry> m_entries;
    std::vector<int32_t> m_configuredCulls;
    // Under the lock, after every change of the entries.
    void NextGeneration();
    std::atomic<uint64_t> m_generation{0};
};

std::unique_ptr<IShadowBias> CreateShadowBias();

}  // namespace ZQ
