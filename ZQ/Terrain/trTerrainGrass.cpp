// The grass renderer: slots, block builds, recycling, dirty blocks and the device's loss.
#include "ZQ/Terrain/trTerrainGrass.h"

#include <algorithm>
#include <cmath>

#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Terrain/trGrassRenderObj.h"
#include "ZQ/Terrain/trQuadTree.h"

namespace ZQ {

namespace {

constexpr const char* kSourceStem = "trTerrainGrass";
constexpr int32_t kMaxIndexKb = 1 << 20;  // keeps the index count inside 32 bits
// The only flag bits that MaterialsMatch compares. Materials that differ in other bits share a
// group, which is baked and drawn with the flags of the first material that joined it.
constexpr uint32_t kGroupFlags = 0x1 | 0x2 | 0x8 | 0x40 | 0x200;

}  // namespace

// Made on the first call. Each hook may be left unset and is tested before use; loadClasses has to
// be set before a renderer is constructed, because the classes are loaded only there.
GrassHooks& GetGrassHooks() {
    static GrassHooks hooks;
    return hooks;
}

// The division drops a partial vertex at the end, and a negative size counts as 0, which leaves
// the slot without a vertex buffer.
int32_t GrassSlotMaxVertices(int32_t vertexKb) {
    const int32_t kb = std::clamp(vertexKb, 0, GrassRenderer::kMaxVertexBufferKb);
    return kb * 1024 / int32_t(kGrassVertexBytes);
}

// Two bytes an index: 64 KB gives 32768 indices. The largest size gives 2^20 * 512 = 2^29, which
// still fits int32_t.
int32_t GrassSlotMaxIndices(int32_t indexKb) { return std::clamp(indexKb, 0, kMaxIndexKb) * 512; }

// ---- GrassSlot ----

GrassSlot::GrassSlot(int32_t maxV, int32_t maxI, int32_t frame) : maxVertices(maxV), maxIndices(maxI), lastUsed(frame) {}

// Forgets the render objects without deleting them, so the caller must have copied the list first,
// as ReleaseBlock does. The buffers and their flag stay, ready for the next block.
void GrassSlot::Reset() {
    free = true;
    usedVertices = usedIndices = 0;
    hidden = false;
    std::fill(centre, centre + 3, 0.0f);
    radius = 0;
    std::fill(boxMin, boxMin + 3, 0.0f);
    std::fill(boxMax, boxMax + 3, 0.0f);
    boundsValid = false;
    renderObjects.clear();
}

void GrassSlot::CreateBuffers(RenderDevice& device) {
    if (buffersCreated) return;
    // A slot of no size has nothing to make (the pool is switched off by its sizes).
    if (maxVertices > 0) {
        D3D9::IVertexBuffer* vb = nullptr;
        if (device.CreateDefaultVertexBuffer(vb, uint32_t(maxVertices) * kGrassVertexBytes, D3D9::Usage::WriteOnly,
                                             D3D9::Pool::Managed, kSourceStem, 226)) {
            vertexBuffer.Attach(vb, 0, uint32_t(maxVertices), kGrassVertexBytes);
            (void)vb->Release();  // the handle holds the buffer now
        }
    }
    if (maxIndices > 0) {
        D3D9::IIndexBuffer* ib = nullptr;
        if (device.CreateDefaultIndexBuffer(ib, uint32_t(maxIndices), D3D9::Usage::WriteOnly, D3D9::Pool::Managed,
                                            kSourceStem, 227)) {
            indexBuffer.Attach(ib, 0, uint32_t(maxIndices));
            (void)ib->Release();  // the handle holds the buffer now
        }
    }
    // Also after a failure: a failed slot is not retried before the next loss.
    buffersCreated = true;
}

// Clearing the flag is what lets CreateBuffers make the buffers again after the device's reset.
void GrassSlot::ReleaseBuffers() {
    vertexBuffer.Release();
    indexBuffer.Release();
    buffersCreated = false;
}

void GrassSlot::CopyBounds(const GrassSlot& from) {
    std::copy(from.centre, from.centre + 3, centre);
    radius = from.radius;
    std::copy(from.boxMin, from.boxMin + 3, boxMin);
    std::copy(from.boxMax, from.boxMax + 3, boxMax);
    boundsValid = from.boundsValid;
}

// ---- GrassRenderer ----

GrassRenderer::GrassRenderer(ITerrainSource& model, RenderDevice& device, TerrainQuadTree& quadTree)
    : QAR::StatsSender(kStatsOrder), DeviceLostRestorer(2), m_model(model), m_device(device), m_quadTree(quadTree) {
    CreateDeclaration();
    // The sizes are saved before the pool is made because AllocatePool reads the saved values, and
    // ResizeSlots later compares the settings with them.
    m_savedVertexKb = Vars::zq_GrassVertexBufferSize.Get();
    m_savedIndexKb = Vars::zq_GrassIndexBufferSize.Get();
    AllocatePool();
    LoadClasses();
}

GrassRenderer::~GrassRenderer() {
    m_scratch = GrassScratch{};
    {
        QAR::ScopedLock lock(Lock());
        // ReleaseBlock frees every slot of the block but never changes the vector, so the loop
        // stays valid and skips the block's other slots as free. It also takes the lock again on
        // this thread, so the lock must be re-entrant.
        for (const std::unique_ptr<GrassSlot>& slot : m_slots)
            if (!slot->free) ReleaseBlock(slot->bx, slot->by, false);
        m_slots.clear();
    }
    m_classes.clear();
    m_groups.clear();
    if (m_declaration) {
        // The declaration is shared by all grass objects. It is cleared only while it is still
        // this renderer's, so one set since by another renderer stays in place.
        if (GrassRenderObj::GetDeclaration() == m_declaration) GrassRenderObj::SetDeclaration(nullptr);
        (void)m_declaration->Release();  // the count left is the device's business
        m_declaration = nullptr;
    }
}

// The model's lock is preferred, so that changes to the model's grass lists and the slot work here
// exclude each other; the renderer's own lock serves a model that has none.
QAR::CriticalSection& GrassRenderer::Lock() const {
    QAR::CriticalSection* lock = m_model.GetGrassLock();
    return lock ? *lock : m_ownLock;
}

int32_t GrassRenderer::Frame() const { return GetRenderFrameNumber(); }

void GrassRenderer::CreateDeclaration() {
    D3D9::IDevice* device = m_device.GetDevice();
    if (!device || D3D9::Failed(ZQ_CHECK(device->CreateVertexDeclaration(kGrassVertexElements, m_declaration)))) {
        m_declaration = nullptr;
        ReportUnsupportedVideoCard();
        return;
    }
    GrassRenderObj::SetDeclaration(m_declaration);
}

// The scratch is as large as one slot, since one slot is baked at a time. Clearing the slots does
// not delete the render objects they list, so blocks must be released first, as ResizeSlots does
// through OnLostDevice.
void GrassRenderer::AllocatePool() {
    const int32_t maxV = GrassSlotMaxVertices(m_savedVertexKb), maxI = GrassSlotMaxIndices(m_savedIndexKb);
    m_scratch.vertices.assign(size_t(maxV) * kGrassVertexBytes, 0);
    m_scratch.indices.assign(size_t(maxI), 0);
    m_slots.clear();
    const int32_t count = std::max(Vars::zq_MaxGrassSlots.Get(), 0);
    for (int32_t i = 0; i < count; ++i) {
        m_slots.push_back(std::make_unique<GrassSlot>(maxV, maxI, Frame()));
        m_slots.back()->CreateBuffers(m_device);
    }
}

void GrassRenderer::LoadClasses() {
    std::vector<GrassClassSetup> setups;
    if (GetGrassHooks().loadClasses) GetGrassHooks().loadClasses(setups);
    for (GrassClassSetup& setup : setups) {
        ClassEntry entry;
        // A class without a material gets no geometry: it draws nothing.
        if (setup.material) {
            entry.drawn = true;
            entry.group = uint8_t(GetOrAddGroup(setup.material));
            if (setup.geometry) {
                entry.geometry = std::make_unique<GrassClassGeometry>();
                entry.geometry->mesh = std::move(*setup.geometry);
                ComputeGrassUpFacing(*entry.geometry);
            }
        }
        // Added even when the class has no material: the grass entries refer to classes by
        // position, and a gap would shift every later class.
        m_classes.push_back(std::move(entry));
    }
}

bool GrassRenderer::MaterialsMatch(const Material& a, const Material& b) {
    return a.textures[ShaderTexture::Diffuse] == b.textures[ShaderTexture::Diffuse] &&
           a.textures[ShaderTexture::Normal] == b.textures[ShaderTexture::Normal] &&
           a.blendMode == b.blendMode && (a.flags & kGroupFlags) == (b.flags & kGroupFlags);
}

// Classes with matching materials share a group, so their instances in a block can be baked into
// one run and drawn by one object. The search is linear and returns the first match.
int32_t GrassRenderer::GetOrAddGroup(Material* material) {
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (MaterialsMatch(*m_groups[i], *material)) return int32_t(i);
    m_groups.push_back(material);
    return int32_t(m_groups.size()) - 1;
}

int32_t GrassRenderer::GetGroupOf(int32_t classIndex) const {
    return classIndex >= 0 && size_t(classIndex) < m_classes.size() ? m_classes[size_t(classIndex)].group : -1;
}

// Null for an index outside the table and for a class loaded without a material or a mesh.
const GrassClassGeometry* GrassRenderer::GetClassGeometry(int32_t classIndex) const {
    return classIndex >= 0 && size_t(classIndex) < m_classes.size() ? m_classes[size_t(classIndex)].geometry.get()
                                                                     : nullptr;
}

// Depends only on the entry, so a rebuild keeps the same plants, and raising the density adds
// plants without removing others. The shift by 5 binds before the last xor. For u = 1024: 8 * 128
// = 1024, ^ 16 = 1040, >> 5 = 32, ^ 1024 = 1056.
uint32_t GrassRenderer::DensityHash(uint32_t u) { return ((((u >> 7) * (u >> 3)) ^ (u >> 6)) >> 5 ^ u) & 4095u; }

GrassFrame GrassRenderer::MakeFrame(const float boxMin[3], const float boxMax[3], bool hasHeights) {
    float extent = std::max(boxMax[0] - boxMin[0], boxMax[1] - boxMin[1]);
    if (hasHeights) extent = std::max(extent, boxMax[2] - boxMin[2]);
    extent = std::max(extent, 1000.0f);
    GrassFrame f;
    // Each axis from its own minimum: the cube [min, min + E] is centred, not the box.
    for (int i = 0; i < 3; ++i) f.centre[i] = (boxMin[i] + extent * 0.5f) * 0.01f;
    if (!hasHeights) f.centre[2] = 0;
    f.scale = 119.9f / (extent * 0.01f);
    return f;
}

// A free slot wins; otherwise the slot unused for longest gives up its whole block, which may free
// further slots. The caller holds the grass lock, or the slot could be taken by someone else
// before it is filled.
GrassSlot* GrassRenderer::AcquireSlot() {
    for (const std::unique_ptr<GrassSlot>& slot : m_slots)
        if (slot->free) return slot.get();
    GrassSlot* oldest = nullptr;
    int32_t oldestAge = 0;
    const int32_t frame = Frame();
    for (const std::unique_ptr<GrassSlot>& slot : m_slots) {
        // The comparison is strict from 0, so a slot stamped with the current frame is never
        // evicted. Of ages 0, 3 and 7 the slot of age 7 goes.
        const int32_t age = frame - slot->lastUsed;
        if (age > oldestAge) oldest = slot.get(), oldestAge = age;
    }
    if (!oldest) return nullptr;  // every slot drew in this frame
    ReleaseBlock(oldest->bx, oldest->by, !IsDeviceThread());
    return oldest;
}

// A block may span several slots, and all of them are freed together because their objects are
// shared. The list is copied before Reset clears it, and the objects are deleted or handed over
// after this function's own lock has ended.
void GrassRenderer::ReleaseBlock(int32_t bx, int32_t by, bool deferred) {
    std::vector<GrassRenderObj*> objects;
    {
        QAR::ScopedLock lock(Lock());
        bool taken = false;
        for (const std::unique_ptr<GrassSlot>& slot : m_slots) {
            if (slot->free || slot->bx != bx || slot->by != by) continue;
            // Every slot of a block holds the same list: the objects go once.
            if (!taken) objects = slot->renderObjects, taken = true;
            slot->Reset();
        }
    }
    RenderObjGC* collector = deferred ? GetRenderObjGC() : nullptr;
    for (GrassRenderObj* object : objects) {
        // Out of the quad tree first, so that it never holds a pointer to a deleted object.
        m_quadTree.RemoveObject(object);
        if (collector) collector->Add(object);
        else delete object;
    }
}

void GrassRenderer::HideBlocks(int32_t column, int32_t row, int32_t size) {
    QAR::ScopedLock lock(Lock());
    for (const std::unique_ptr<GrassSlot>& slot : m_slots) {
        if (slot->free || slot->hidden) continue;
        // The range is half open: column 4 with size 2 covers blocks 4 and 5. Hidden slots keep
        // their block and buffers, so RefreshBuilt can show them again without a build.
        if (slot->bx < column || slot->bx >= column + size || slot->by < row || slot->by >= row + size) continue;
        for (GrassRenderObj* object : slot->renderObjects) object->Hide();
        slot->hidden = true;
    }
}

// Only drops the blocks; the next BuildBlock for each finds no slot and bakes the changed grass.
// Holding the lock over both steps keeps a build from reading the slots between them.
void GrassRenderer::ProcessDirtyBlocks() {
    QAR::ScopedLock lock(Lock());
    std::vector<GrassBlockIndex> dirty;
    m_model.TakeDirtyGrassBlocks(dirty);
    for (const GrassBlockIndex& b : dirty) ReleaseBlock(b.column, b.row, true);
}

// Stamps every slot of the block with this frame, which protects them from eviction, and shows
// what HideBlocks hid. False means that no slot holds the block and it has to be built.
bool GrassRenderer::RefreshBuilt(int32_t bx, int32_t by, float distance) {
    bool built = false;
    for (const std::unique_ptr<GrassSlot>& slot : m_slots) {
        if (slot->free || slot->bx != bx || slot->by != by) continue;
        built = true;
        slot->lastUsed = Frame();
        for (GrassRenderObj* object : slot->renderObjects) {
            object->Show();
            UpdateGrassObject(*object, distance);
        }
        slot->hidden = false;
    }
    return built;
}

// Either refreshes a block that is already in slots or builds it: copies the packed entries, thins
// them by density, sorts the survivors by material group, measures their box and hands them to
// BakeGroups. A block with nothing to draw takes no slot, so it is examined again at the next
// call.
void GrassRenderer::BuildBlock(int32_t bx, int32_t by, float distance) {
    // Under the grass lock throughout: the logic thread packs grass into the lists and the device
    // thread resizes and releases slots while a build runs here.
    QAR::ScopedLock lock(Lock());
    if (RefreshBuilt(bx, by, distance)) return;
    m_model.CopyGrassBlock(bx, by, m_entries);
    if (m_entries.empty()) return;
    m_groupInstances.assign(m_groups.size(), {});
    // The density is a percentage scaled to the hash's range: 50 gives 2047 and 25 gives 1023, so
    // an entry with hash 1056 is kept at 50 and dropped at 25.
    const uint32_t threshold = uint32_t(std::max(Vars::zq_GrassDensity.Get(), 0)) * 4095u / 100u;
    int32_t kept = 0;
    for (uint32_t entry : m_entries) {
        if (DensityHash(entry) >= threshold) continue;
        GrassInstance instance;
        m_model.UnpackGrassEntry(entry, bx, by, instance);
        ++kept;
        // A class without a material draws nothing (and has no mesh radius).
        if (instance.classIndex < m_classes.size() && m_classes[instance.classIndex].drawn)
            m_groupInstances[m_classes[instance.classIndex].group].push_back(instance);
    }
    if (kept == 0) return;
    float boxMin[3] = {}, boxMax[3] = {};
    bool any = false, hasHeights = true;
    float meshRadius = 0;
    for (const std::vector<GrassInstance>& list : m_groupInstances) {
        for (const GrassInstance& instance : list) {
            const float p[3] = {float(instance.position.x), float(instance.position.y), float(instance.position.z)};
            // One plant without a height is enough to leave the heights out of the whole block's
            // frame.
            if (!instance.position.HasZ()) hasHeights = false;
            for (int i = 0; i < 3; ++i) {
                boxMin[i] = any ? std::min(boxMin[i], p[i]) : p[i];
                boxMax[i] = any ? std::max(boxMax[i], p[i]) : p[i];
            }
            any = true;
            if (const GrassClassGeometry* g = GetClassGeometry(instance.classIndex))
                meshRadius = std::max(meshRadius, g->mesh.radius);
        }
    }
    // Also ends a block whose remaining plants all belong to classes without a material or a mesh:
    // they were counted as kept but add no radius.
    if (meshRadius <= 0.0f) return;
    m_lastFrame = MakeFrame(boxMin, boxMax, hasHeights);
    BakeGroups(bx, by, distance, m_lastFrame, meshRadius);
}

// Bakes group after group into the current slot, several groups sharing it while there is room.
// Each stretch of one group within one slot becomes a run with its own render object. When a slot
// is full, its run is closed, its scratch is sent and baking goes on in another slot. At the end
// every slot gets the same bounds and the same object list.
void GrassRenderer::BakeGroups(int32_t bx, int32_t by, float distance, const GrassFrame& frame, float meshRadius) {
    std::vector<GrassSlot*> taken;
    std::vector<GrassRenderObj*> objects;
    GrassSlot* current = nullptr;
    int32_t runVertex = 0, runIndex = 0;
    const GrassBakeContext context{&m_model, bx, by, frame};
    const auto take = [&](GrassSlot* slot) {
        slot->bx = bx, slot->by = by;
        slot->free = false;
        // The stamp also keeps a later AcquireSlot in the same frame from evicting the slots this
        // build has already filled.
        slot->lastUsed = Frame();
        taken.push_back(slot);
        runVertex = runIndex = 0;
    };
    const auto closeRun = [&](const Material& material) {
        // A run is the part of the slot filled since the last start. If group 0 fills vertices 0
        // to 400 and group 1 goes on to 1000, the second object covers 400 to 1000. An empty run
        // makes no object.
        if (current->usedVertices == runVertex || current->usedIndices == runIndex) return;
        auto* object = new GrassRenderObj(material, *current, runVertex, current->usedVertices, runIndex,
                                          current->usedIndices, meshRadius, frame);
        objects.push_back(object);
        UpdateGrassObject(*object, distance);
    };
    bool stopped = false;
    for (size_t group = 0; group < m_groupInstances.size() && !stopped; ++group) {
        const std::vector<GrassInstance>& list = m_groupInstances[group];
        if (list.empty()) continue;
        if (!current) {
            current = AcquireSlot();
            if (!current) break;
            take(current);
        }
        const Material& material = *m_groups[group];
        for (const GrassInstance& instance : list) {
            const GrassClassGeometry* g = GetClassGeometry(instance.classIndex);
            if (AppendGrassInstance(*current, m_scratch, instance, g, material.flags, context)) continue;
            closeRun(material);
            // The next slot is baked into the same scratch, so this slot's data has to leave
            // before the first append there.
            SendScratch(*current);
            GrassSlot* next = AcquireSlot();
            if (!next) {
                // No slot is left to evict: the instances not yet baked are left out, and what was
                // baked so far is still linked and drawn.
                stopped = true;
                break;
            }
            // The box carries on from the full slot, so it keeps growing over the whole block
            // instead of starting again.
            next->CopyBounds(*current);
            current = next;
            take(current);
            // A mesh that does not fit an empty slot is left out there too.
            (void)AppendGrassInstance(*current, m_scratch, instance, g, material.flags, context);
        }
        if (stopped) break;
        closeRun(material);
        runVertex = current->usedVertices;
        runIndex = current->usedIndices;
    }
    // Slots taken without objects stay with the block: it counts as built.
    if (taken.empty() || objects.empty()) return;
    // Earlier slots were sent when they filled up; only the last may still have its data in the
    // scratch alone.
    SendScratch(*taken.back());
    // The box grew across the slots: the last holds the whole block.
    for (GrassSlot* slot : taken) slot->CopyBounds(*taken.back());
    for (GrassSlot* slot : taken) LinkSlotRenderObjs(*slot, objects);
}

// The fills copy the data, so the scratch may be reused as soon as this returns, even when the
// fill is only queued because the caller is not on the device thread. A slot whose buffer could
// not be made is passed over.
void GrassRenderer::SendScratch(GrassSlot& slot) {
    const bool immediate = IsDeviceThread();
    if (slot.usedVertices > 0 && slot.vertexBuffer.GetDeviceBuffer())
        (void)QueueVertexBufferFill(&slot.vertexBuffer, uint32_t(slot.usedVertices), m_scratch.vertices.data(),
                                    FillOwnership::Copy, immediate);  // out of memory: the slot draws stale bytes
    if (slot.usedIndices > 0 && slot.indexBuffer.GetDeviceBuffer())
        (void)QueueIndexBufferFill(&slot.indexBuffer, uint32_t(slot.usedIndices), m_scratch.indices.data(),
                                   FillOwnership::Copy, immediate);  // out of memory: as above
}

// Needs the final bounds in the slot. Each slot lists the objects of the whole block, so
// ReleaseBlock finds them all from any one slot. The position is the block's middle: for bx = 2,
// (6400 + 1600) * 0.01 = 80.
void GrassRenderer::LinkSlotRenderObjs(GrassSlot& slot, const std::vector<GrassRenderObj*>& objects) {
    slot.renderObjects = objects;
    const float x = float(slot.bx * 3200 + 1600) * 0.01f, y = float(slot.by * 3200 + 1600) * 0.01f;
    for (GrassRenderObj* object : objects) {
        object->SetBounds(slot.boxMin, slot.boxMax, slot.centre, slot.radius);
        m_quadTree.PlaceObject(x, y, object);
    }
}

void GrassRenderer::ResizeSlots() {
    const bool resize = Vars::zq_GrassVertexBufferSize.Get() != m_savedVertexKb ||
                        Vars::zq_GrassIndexBufferSize.Get() != m_savedIndexKb;
    // Before the grass lock: dropping the frames in flight may wait for the builder, which may
    // wait for the grass lock.
    if (resize && GetGrassHooks().clearFrameData) GetGrassHooks().clearFrameData();
    QAR::ScopedLock lock(Lock());
    // Runs even when the sizes are unchanged: a slot's age then counts from the last frame its
    // objects were queued for drawing, not just from its last build or refresh.
    for (const std::unique_ptr<GrassSlot>& slot : m_slots) {
        if (slot->free) continue;
        for (GrassRenderObj* object : slot->renderObjects)
            slot->lastUsed = std::max(slot->lastUsed, object->GetLastQueuedFrame());
    }
    if (!resize) return;
    // The order matters: blocks and buffers go while the old slots still exist, then the new sizes
    // are saved, then the pool is made from them.
    OnLostDevice();
    m_savedVertexKb = Vars::zq_GrassVertexBufferSize.Get();
    m_savedIndexKb = Vars::zq_GrassIndexBufferSize.Get();
    AllocatePool();
}

void GrassRenderer::OnLostDevice() {
    QAR::ScopedLock lock(Lock());
    // The blocks go before the buffers, since their render objects draw from these slots. The
    // objects are deleted at once, not handed to the collector.
    for (const std::unique_ptr<GrassSlot>& slot : m_slots)
        if (!slot->free) ReleaseBlock(slot->bx, slot->by, false);
    for (const std::unique_ptr<GrassSlot>& slot : m_slots)
        if (slot->buffersCreated) slot->ReleaseBuffers();
}

// The buffers come back without contents and the slots are free, so each block is baked again when
// BuildBlock next asks for it.
bool GrassRenderer::OnResetDevice(int) {
    QAR::ScopedLock lock(Lock());
    for (const std::unique_ptr<GrassSlot>& slot : m_slots) slot->CreateBuffers(m_device);
    return true;
}

// Reports no statistics: the text is emptied and its length is 0.
int GrassRenderer::WriteStats(char* buffer, int size, float, bool) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
}

}  // namespace ZQ
