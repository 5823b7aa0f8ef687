// The precache steps and the global precache load.
#include "ZQ/Frame/zqEnginePrecache.h"

#include <algorithm>

#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reIndexBufferList.h"
#include "ZQ/Device/reVertexBufferList.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Shader/reMaterial.h"

namespace ZQ {

// ---- Steps ----

int32_t MeshPrecacheQuant::InstanceCount() const {
    // Stays 1 when the instancing method is not 0, the entry has no material pairs or its first
    // pair has no material.
    int32_t count = 1;
    if (Vars::zq_InstancingMethod.Get() == 0 && m_data->GetMaterialPairCount(m_entry) > 0)
        if (const Material* first = m_data->GetPairMaterial(m_entry, 0)) count = first->instanceCount;
    // The lower bound is applied last, so it wins: a count of 40 under a limit of 25 gives 25, and
    // a count of 0 gives 1.
    return std::max(1, std::min(count, GetCurrentInstanceLimit()));
}

// The instance count is worked out when the step runs, not when it is queued, so it follows the
// options in force by then.
bool MeshPrecacheQuant::Run() { return m_data && m_data->LoadMesh(m_entry, InstanceCount(), m_flag); }

bool AnimPrecacheQuant::Run() { return m_data && m_data->LoadAnimation(m_file.c_str(), m_argument); }

bool MaterialPrecacheQuant::Run() {
    IMaterialManager* manager = m_manager;
    if (!manager)
        if (Engine* engine = GetEngine()) manager = engine->GetMaterialManager();
    Material* material = manager ? manager->FindMaterial(m_name.c_str()) : nullptr;
    // Written on failure too, as null, so the target must outlive a queued step.
    if (m_out) *m_out = material;
    if (!material) return false;
    // For example, 1500 per mille gives a scale of 1.5.
    material->perUseScale = m_perMille == kNoEntity ? 1.0f : float(m_perMille) * 0.001f;
    return true;
}

bool ShaderPrecacheQuant::Run() {
    if (!m_data) return true;
    Material* material = m_pair < m_data->GetMaterialPairCount(m_entry) ? m_data->GetPairMaterial(m_entry, m_pair) : nullptr;
    if (material && m_data->HasMesh(m_entry)) m_data->ResolveMeshShaders(m_entry, material);
    return true;
}

// ---- The load ----

PrecacheHooks& GetPrecacheHooks() {
    static PrecacheHooks hooks;
    return hooks;
}

void PrecacheCache::Begin() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_running = true;
    }
    // Called with the lock released and the running flag already set: the steps it pushes go
    // through Enqueue, which takes the same non-recursive lock and refuses them when not running.
    if (GetPrecacheHooks().buildAllStateRenderData) GetPrecacheHooks().buildAllStateRenderData();
}

bool PrecacheCache::Step() {
    std::unique_ptr<IPrecacheQuant> step;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_queue.empty()) return true;
        // Taken out under the lock but run outside it, so a step may push further steps without
        // deadlocking.
        step = std::move(m_queue.front());
        m_queue.pop_front();
    }
    // A failed step is the loader's to report; the load goes on with the next.
    (void)step->Run();
    return true;
}

bool PrecacheCache::IsDone() const { return QueuedCount() == 0; }

void PrecacheCache::Finish() {
    if (m_vertices) m_vertices->ReleaseAll();
    if (m_indices) m_indices->ReleaseAll();
    std::lock_guard<std::mutex> hold(m_lock);
    m_running = false;
}

bool PrecacheCache::Enqueue(std::unique_ptr<IPrecacheQuant>& step) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Checked under the same lock as the push, so no step slips in once Finish has cleared the
    // flag.
    if (!m_running) return false;
    m_queue.push_back(std::move(step));
    return true;
}

size_t PrecacheCache::QueuedCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_queue.size();
}

// The lists are not owned; Finish skips a null one.
void PrecacheCache::SetBufferLists(VertexBufferList* vertices, IndexBufferList* indices) {
    m_vertices = vertices;
    m_indices = indices;
}

PrecacheCache& GetPrecacheCache() {
    static PrecacheCache cache;
    return cache;
}

bool PushPrecacheQuant(std::unique_ptr<IPrecacheQuant> step) {
    if (!step) return false;
    if (GetPrecacheCache().Enqueue(step)) return true;
    // Enqueue moves the step only when it accepts it, so here it is still owned.
    return step->Run();
}

}  // namespace ZQ
