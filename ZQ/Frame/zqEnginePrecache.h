// Precache: the loading work of an entity state's render data cut into small steps (load a mesh,
// load an animation, fetch a material, resolve a mesh's shaders for a material). A step runs at
// once when pushed, or, while the global precache load runs as a progressive load, waits in its
// queue and runs one per load step.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "QAR/crProgressiveLoad.h"
#include "QAR/crRefCounted.h"

namespace ZQ {

class IMaterialManager;
class IndexBufferList;
class Material;
class VertexBufferList;

// What the steps need of an entity state's render data: its mesh entries with their material
// pairs, and the state's mesh and animation loads. The mesh subsystem's render data implements it
// for the state it belongs to.
class IPrecacheRenderData : public virtual QAR::IRefCounted {
public:
    virtual int32_t GetMaterialPairCount(int32_t entry) const = 0;
    // The pair's material, null when it has none.
    virtual Material* GetPairMaterial(int32_t entry, int32_t pair) const = 0;
    virtual bool HasMesh(int32_t entry) const = 0;
    // Loads the state's mesh of the entry with that instance count.
    virtual bool LoadMesh(int32_t entry, int32_t instances, uint8_t flag) = 0;
    // Loads the state's animation file and checks it against the mesh.
    virtual bool LoadAnimation(const char* file, int32_t argument) = 0;
    // The entry's mesh resolves its shaders for the material.
    virtual void ResolveMeshShaders(int32_t entry, Material* material) = 0;
};

class IPrecacheQuant {
public:
    virtual ~IPrecacheQuant() = default;
    virtual bool Run() = 0;
};

// The entry's mesh with instance count 1, or with zq.InstancingMethod 0 its first material's
// count, never above the renderer's instance limit.
class MeshPrecacheQuant final : public IPrecacheQuant {
public:
    MeshPrecacheQuant(IPrecacheRenderData* data, int32_t entry, uint8_t flag) : m_data(data), m_entry(entry), m_flag(flag) {}
    bool Run() override;
    int32_t InstanceCount() const;

private:
    IPrecacheRenderData* m_data;
    int32_t m_entry;
    uint8_t m_flag;
};

// Holds a reference to the render data until it is deleted.
class AnimPrecacheQuant final : public IPrecacheQuant {
public:
    AnimPrecacheQuant(std::string file, IPrecacheRenderData* data, int32_t argument)
        : m_file(std::move(file)), m_data(data), m_argument(argument) {}
    bool Run() override;

private:
    std::string m_file;
    QAR::RCPtr<IPrecacheRenderData> m_data;
    int32_t m_argument;
};

// Finds the material (the engine's manager when none is given) and stores it; false when there is
// none. Its per-use scale becomes the entity's per-mille value / 1000, or 1 without an entity.
class MaterialPrecacheQuant final : public IPrecacheQuant {
public:
    static constexpr int32_t kNoEntity = INT32_MIN;
    MaterialPrecacheQuant(std::string name, Material** out, int32_t perMille = kNoEntity,
                          IMaterialManager* manager = nullptr)
        : m_name(std::move(name)), m_out(out), m_perMille(perMille), m_manager(manager) {}
    bool Run() override;

private:
    std::string m_name;
    Material** m_out;
    int32_t m_perMille;
    IMaterialManager* m_manager;
};

// Asks the entry's mesh to resolve its shaders for the pair's material when both exist; true.
class ShaderPrecacheQuant final : public IPrecacheQuant {
public:
    ShaderPrecacheQuant(IPrecacheRenderData* data, int32_t entry, int32_t pair) : m_data(data), m_entry(entry), m_pair(pair) {}
    bool Run() override;

private:
    IPrecacheRenderData* m_data;
    int32_t m_entry;
    int32_t m_pair;
};

// What the load needs of the mesh subsystem: building the render data of every state of every
// loaded entity, which pushes their steps. Filled by that subsystem; without it Begin queues none.
struct PrecacheHooks {
    void (*buildAllStateRenderData)() = nullptr;
};
PrecacheHooks& GetPrecacheHooks();

// The global precache load: a first-in, first-out queue of owned steps while it runs.
class PrecacheCache final : public QAR::IProgressiveLoad {
public:
    PrecacheCache(VertexBufferList* vertices = nullptr, IndexBufferList* indices = nullptr)
        : m_vertices(vertices), m_indices(indices) {}
    // Running; every state's render data is built, which queues its steps.
    void Begin() override;
    // Runs and deletes the first queued step; always true.
    bool Step() override;
    bool IsDone() const override;
    // Releases every chunk of the chunked vertex and index lists; no longer running.
    void Finish() override;

    bool IsRunning() const { return m_running; }
    // Queues the step while running; false (the step handed back) otherwise.
    bool Enqueue(std::unique_ptr<IPrecacheQuant>& step);
    size_t QueuedCount() const;
    void SetBufferLists(VertexBufferList* vertices, IndexBufferList* indices);

private:
    mutable std::mutex m_lock;
    std::deque<std::unique_ptr<IPrecacheQuant>> m_queue;
    bool m_running = false;
    VertexBufferList* m_vertices;
    IndexBufferList* m_indices;
};

PrecacheCache& GetPrecacheCache();

// Queued while the global load runs (answering true), else run at once and deleted, answering the
// run's result.
bool PushPrecacheQuant(std::unique_ptr<IPrecacheQuant> step);

}  // namespace ZQ
