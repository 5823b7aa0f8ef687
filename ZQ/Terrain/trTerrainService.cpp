/*
 * Holds one terrain with its device-side parts and turns views into visible patches, drawn passes
 * and submitted objects. SetTerrain tears the old set down and builds the new one in dependency
 * order. Walk fills the patch list of a view kind in the current frame half; CullAndSubmit reads
 * that list and submits objects block by block, or gathers them for a near-to-far occlusion sweep.
 * Requests from other threads wait behind a lock or an atomic flag until a device step picks them
 * up. Steps that need a missing part return without effect.
 */
#include "ZQ/Terrain/trTerrainService.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trTerrainDecal.h"
#include "ZQ/Terrain/trHorizonWater.h"
#include "ZQ/Terrain/trOcclusion.h"
#include "ZQ/Terrain/trTerrainAO.h"
#include "ZQ/Terrain/trTerrainGeometry.h"
#include "ZQ/Terrain/trTerrainSource.h"
#include "ZQ/Terrain/trTerrainVb.h"
#include "ZQ/Terrain/trRoadSystem.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

namespace {

// SubmitList and GatherList skip objects with one of these bits. The always-renderable and
// camera-attached ones are handed on separately at the start of CullAndSubmit, so taking them here
// too would submit them twice.
constexpr uint32_t kNotFromMap = 0x12008;  // always-renderable, 0x2000, camera-attached
// Marks an object that may hide others; GatherList then gives it a second entry in the sweep.
constexpr uint32_t kOccluderFlag = 0x10;
// Bits of an object's enum flags, combined into the mask the object source is asked with: 0x8 for
// a normal view, 0x1008 for a reflection, and 0x2 added for blocks beyond the fade distance.
constexpr uint32_t kEfVisible = 0x8, kEfVisibleInRefl = 0x1000, kEfVisibleAfterFCR = 0x2;

// Metres to whole centimetres: 12.5 becomes 1250.1 before the conversion to an integer, which
// saturates instead of overflowing.
int32_t ToUnits(float v) { return SaturateToInt(100.0 * double(v) + 0.1); }

// The main view's objects are handed on marked for their debug shapes while any of these is on.
bool AnyObjectDebugSwitch() {
    return Vars::zq_ShowSurfaces.Get() || Vars::zq_ShowCollisions.Get() || Vars::zq_ShowBuildSurfaces.Get() ||
           Vars::zq_ShowBlockPass.Get() || Vars::zq_ShowSelectionCollisions.Get() || Vars::zq_RenderBSpheres.Get() ||
           Vars::zq_RenderOBBs.Get();
}

// Centimetres to metres. A point without a height gets z 0, so that the marker value NoZ does not
// enter the projection as a real height.
D3D9::Vec3 Metres(const QAR::Point& p) {
    return D3D9::Vec3{float(p.x) * 0.01f, float(p.y) * 0.01f, p.HasZ() ? float(p.z) * 0.01f : 0.0f};
}

}  // namespace

// What one CullAndSubmit call hands to its helpers. It is filled there as an aggregate, so the
// order of the fields must match that initialiser. It refers to the view and must not outlive the
// call.
struct TerrainService::Pass {
    SceneView& view;
    // The view kind in the low bits; the main view adds 4, 8 and 0x10 for its debug, shadow-map
    // and depth-pass switches.
    uint32_t flags = 0;
    uint32_t viewMask = kEfVisible;
    // The camera in centimetres for the distance tests; eyeMetres is the same point in metres for
    // the horizon tests.
    int64_t eye[3] = {};
    D3D9::Vec3 eyeMetres;
    double tilt = 1;
    // In centimetres, already scaled by the view's tilt.
    int64_t fadeDistance = 0;
    bool occlusion = false;
};

// The passes' view of the patch geometry (the terrain renderer's shared buffers, slots and LOD
// blocks), of the water set and of the engine's shadow biases and main target. Without a terrain
// renderer every answer is "nothing there", so the passes draw nothing.
class TerrainService::PassGeometry final : public ITerrainPatchGeometry {
public:
    // Only the reference is stored, and the renderer is looked up again on each call. The object
    // is therefore made once with the service and stays usable while terrains come and go.
    explicit PassGeometry(TerrainService& service) : m_service(service) {}

    // The passes number the declarations from 1 (patch grid with texture coordinates, patch
    // positions, LOD block), the geometry from 0 in the same order.
    void SetPatchDeclaration(int32_t kind) override {
        // Kinds 1 to 3 become declarations 0 to 2, so kind 3, the LOD block, asks for declaration
        // 2. Another number would name a declaration outside that range and is dropped.
        if (!Renderer() || kind < 1 || kind > 3) return;
        // A missing declaration leaves nothing bound; the draws that follow then show nothing.
        (void)TerrainVb::SetPatchDeclaration(TerrainDeclaration(uint32_t(kind - 1)));
    }
    // False without a renderer or when TerrainVb has no vertices for the patch; the caller must
    // then not draw it.
    bool SetPatchVertices(int32_t column, int32_t row) override {
        return Renderer() && TerrainVb::SetPatchVertices(column, row);
    }
    void ActivatePatchStrip() override {
        if (Renderer()) TerrainVb::ActivatePatchStrip();
    }
    int32_t GetLODTableSize() const override {
        const TerrainGeometry* renderer = Renderer();
        return renderer ? renderer->GetLODTableSize() : 0;
    }
    int32_t GetLODBase(int32_t size) const override {
        const TerrainGeometry* renderer = Renderer();
        // -1 rather than 0, because 0 could be a real index into the LOD table.
        return renderer ? renderer->GetLODBase(size) : -1;
    }
    bool ActivateLODBlock(int32_t index) override { return Renderer() && TerrainVb::ActivateLODBlock(index); }
    int64_t GetSharedPatchBytes() const override { return Renderer() ? int64_t(TerrainVb::GetSharedBufferBytes()) : 0; }
    int64_t GetLODBytes() const override {
        const TerrainGeometry* renderer = Renderer();
        return renderer ? int64_t(renderer->GetLODBytes()) : 0;
    }
    int64_t GetWaterStreamBytes() const override {
        return m_service.m_water ? int64_t(m_service.m_water->GetWaterVb().GetStreamBytes()) : 0;
    }
    int64_t GetWaterIndexBytes() const override {
        return m_service.m_water ? int64_t(m_service.m_water->GetWaterVb().GetIndexBytes()) : 0;
    }
    void RenderWater(SceneView& view) override {
        if (!m_service.m_water) return;
        // The coarse grid, its list and the patch declaration belong to the patch geometry, made
        // with the first terrain renderer; without them the pass draws nothing.
        WaterPassGeometry& water = m_service.m_waterGeometry;
        // Fetched again for each draw, since the geometry can be made after the water set; a copy
        // taken earlier could still be null.
        water.declaration = TerrainVb::GetDeclaration(TerrainDeclaration::PatchWithUV);
        water.coarseGrid = TerrainVb::GetCoarseGrid();
        water.coarseList = TerrainVb::GetCoarseList();
        m_service.m_water->Render(view, water);
    }
    void GetShadowBias(float& depth, float& slope, float& receiver) const override {
        // The outputs are zeroed first, so a caller without the shadowBias hook reads zeros and
        // not uninitialised floats.
        depth = slope = receiver = 0;
        if (m_service.m_hooks.shadowBias) m_service.m_hooks.shadowBias(depth, slope, receiver);
    }
    D3D9::IBaseTexture* GetAOTexture() override { return GetTerrainAOTexture(); }
    D3D9::IBaseTexture* GetBakedTexture() override { return m_service.m_baked ? m_service.m_baked->GetTexture() : nullptr; }
    void RenderInfluenceNear(SceneView& view) override { RenderInfluence(view, false); }
    void RenderInfluenceLOD(SceneView& view) override { RenderInfluence(view, true); }
    int32_t GetMainTargetWidth() const override {
        uint32_t w = 0, h = 0;
        RenderDevice* device = RenderDevice::Get();
        // The device pointer is tested before the size is asked for; without a device or a main
        // target the width is 0.
        return device && device->GetRenderTargetSize(0, w, h) ? int32_t(w) : 0;
    }

private:
    // Null both without a terrain and for a terrain made off the device thread, which gets no
    // renderer. A non-null result also proves that m_terrain is set.
    TerrainGeometry* Renderer() const { return m_service.m_terrain ? m_service.m_terrain->GetRenderer() : nullptr; }
    // Near and LOD draws take the same inputs and differ only in the method called. The source is
    // read through m_terrain, which the renderer check has shown to exist.
    void RenderInfluence(SceneView& view, bool lod) {
        TerrainGeometry* renderer = Renderer();
        if (!renderer) return;
        const ITerrainSource& model = m_service.m_terrain->GetSource();
        TerrainInfluence& influence = m_service.m_influence;
        if (lod)
            influence.RenderLOD(view, *this, renderer->GetQuadTree(), renderer->GetDevice(), renderer->GetPatchesX(),
                                renderer->GetPatchesY(), model.GetWidthSamples(), model.GetHeightSamples());
        else
            influence.RenderNear(view, *this, renderer->GetQuadTree(), renderer->GetDevice(), renderer->GetPatchesX(),
                                 renderer->GetPatchesY(), model.GetWidthSamples(), model.GetHeightSamples());
    }

    TerrainService& m_service;
};

// PassGeometry receives the service while it is still under construction, which works because its
// constructor only keeps the reference. The terrain parts wait for SetTerrain.
TerrainService::TerrainService(TerrainServiceHooks hooks)
    : m_hooks(std::move(hooks)), m_geometry(std::make_unique<PassGeometry>(*this)) {}

// The registration is taken back only if it is still this service's, so another one registered
// since is left in place.
TerrainService::~TerrainService() {
    if (GetTerrainObjects() == this) SetTerrainObjects(nullptr);
    if (m_terrain) GetHorizonWater().SetTerrain(nullptr, {});  // it must not follow a terrain that goes
}

// Replaces the whole terrain, or only removes it when source is null. The old parts go in reverse
// order of use: whatever points into another part must be gone before that part is.
void TerrainService::SetTerrain(ITerrainSource* source) {
    // The engine empties the cells before a terrain goes, so no render object keeps a word into
    // the quadtree that is about to be destroyed; a replacement does the same here.
    if (m_terrain) m_terrain->GetQuadTree().ClearObjectCells();
    // Unregistered before anything is destroyed, so callers that go through the registration
    // cannot reach a half-dismantled terrain.
    SetTerrainObjects(nullptr);
    // The horizon water holds a callback with a raw pointer to m_terrain, so it has to be cut off
    // before the reset below.
    GetHorizonWater().SetTerrain(nullptr, {});
    // Grass and water were built over the quadtree inside m_terrain, so both go before it.
    m_grass.reset();
    m_water.reset();
    // The terrain was given m_device, and its renderer was given m_passes, so it goes ahead of
    // both.
    m_terrain.reset();
    // Built on the splats that m_passes owns, and therefore released before the passes.
    m_baked.reset();
    if (m_passes) m_influence.ReleaseTexture();  // on the device thread, where the texture was made
    m_device.reset();
    m_passes.reset();
    for (PatchLists& half : m_patches)
        for (std::vector<VisiblePatch>& list : half) list.clear();
    // Both halves' lists were just emptied. Clearing the marks makes CullAndSubmit walk the new
    // terrain instead of taking an empty list as this frame's result.
    m_walked.fill(false);
    // A new terrain builds its blocks as it is made: a request for the old one is done with.
    m_lodRequested.store(false, std::memory_order_release);
    // Lets Queue learn from another thread whether there is a terrain without touching m_terrain
    // itself.
    m_hasTerrain.store(source != nullptr, std::memory_order_release);
    {
        // Requests for the terrain that goes are dropped with it.
        std::lock_guard<std::mutex> guard(m_requestLock);
        m_requests.clear();
    }
    // With a null source the work ends here, with the parts released and nothing registered.
    if (!source) return;
    // The device half (geometry, passes and water) exists only where the device does, made on its
    // thread. The passes come first: the terrain's renderer hands them the type textures as the
    // terrain is made, and every change after. The terrain's steps reach the device parts first
    // (normal texture, minimap), which pass the others on to the renderer.
    m_device = std::make_unique<TerrainDeviceParts>();
    // Stays empty off the device thread; the terrain is then made without a renderer, and
    // Renderer() answers null.
    Terrain::RendererFactory makeRenderer;
    RenderDevice* device = RenderDevice::Get();
    // All three must hold: the object exists, its D3D device exists, and this is the thread that
    // may use it.
    const bool onDevice = device && device->GetDevice() && device->IsDeviceThread();
    if (onDevice) {
        m_passes = std::make_unique<TerrainPasses>(*source, device, *m_geometry);
        // The baked part draws with the passes' splats, so the passes have to be made first.
        m_baked = std::make_unique<TerrainBaked>(*source, device, &m_passes->GetSplats());
        m_device->SetBaked(m_baked.get());
        TerrainPasses* passes = m_passes.get();
        // Called with the model and the quadtree to make the renderer. The captured raw pointers
        // stay good because SetTerrain drops m_terrain before the device parts and the passes.
        // Linking the renderer behind the parts is what makes the terrain's later steps reach it.
        makeRenderer = [device, passes, parts = m_device.get()](ITerrainSource& model, TerrainQuadTree& quadTree) {
            auto renderer = std::make_unique<TerrainGeometry>(model, *device, quadTree, passes);
            parts->SetNext(renderer.get());
            return renderer;
        };
    }
    m_terrain = std::make_unique<Terrain>(*source, m_device.get(), m_hooks.now, makeRenderer);
    // A realm without its file draws with the neutral texture; the load says why.
    if (onDevice) (void)TerrainAO::LoadRealmTexture(*source);
    // Needs the finished terrain, whose normal texture data it takes.
    m_device->CreateNormalTexture(m_terrain->GetNormalTexture());
    if (onDevice) {
        m_water = std::make_unique<TerrainWaterSet>(*source, m_terrain->GetQuadTree());
        m_grass = std::make_unique<GrassRenderer>(*source, *device, m_terrain->GetQuadTree());
    }
    const Terrain* terrain = m_terrain.get();
    // The callback reads the water height when asked, so the horizon follows later changes. Its
    // raw pointer is why each path that drops the terrain first clears the horizon water.
    GetHorizonWater().SetTerrain(source, [terrain] { return terrain->GetReflectionWaterHeight(); });
    // Registered last, once the quadtree and the other parts can answer.
    SetTerrainObjects(this);
}

void TerrainService::ClearObjectCells() {
    if (m_terrain) m_terrain->GetQuadTree().ClearObjectCells();
}

// Files by the x and y of the object's transform. Callers repeat the call after a move, since the
// cell does not follow the object by itself.
void TerrainService::PlaceObject(IRenderObj* renderObj) {
    if (!m_terrain || !renderObj) return;
    const D3D9::Vec3& at = renderObj->GetTransform().position;
    m_terrain->GetQuadTree().PlaceObject(at.x, at.y, renderObj);
}

bool TerrainService::IsObjectPlaced(const IRenderObj* renderObj) const {
    // The object carries its own cell code, and -1 means it is in no cell, so no search of the
    // quadtree is needed.
    return m_terrain && renderObj && renderObj->GetCellCode() != -1;
}

void TerrainService::RemoveObject(IRenderObj* renderObj) {
    if (m_terrain) m_terrain->GetQuadTree().RemoveObject(renderObj);
}

void TerrainService::CollectVisiblePatches(SceneView& view) {
    if (!m_terrain) return;
    Walk(view);
}

// Fills the list of the view's kind in the current frame half, then points the view at its
// records. The caller checks m_terrain first.
void TerrainService::Walk(SceneView& view) {
    // An out-of-range kind is pulled to the nearest list, so 5 uses list 2 and -1 uses list 0,
    // rather than indexing outside the array.
    const size_t kind = size_t(std::clamp<int32_t>(view.kind, 0, 2));
    TerrainWalkView walk;
    walk.planes = &view.planesA;
    walk.referenceX = view.cameraPos[0];
    walk.referenceY = view.cameraPos[1];
    walk.shadowRange = Vars::zq_ShadowRange.Get();
    walk.reflection = view.reflection != 0;
    walk.normalPass = view.IsNormalPass();
    // Only a main view updates the remembered camera. The other kinds walk from their own
    // reference point but still pass the main camera, so the main view has to be walked first for
    // that position to be current.
    if (kind == SceneView::Main) std::copy(view.cameraPos, view.cameraPos + 3, m_mainCamera);
    walk.cameraX = m_mainCamera[0], walk.cameraY = m_mainCamera[1], walk.cameraZ = m_mainCamera[2];
    walk.reflectionWaterHeight = m_terrain->GetReflectionWaterHeight();
    walk.horizonWaterLevel = GetHorizonWaterLevel();
    std::vector<VisiblePatch>& list = HalfPatches()[kind];
    m_terrain->GetQuadTree().CollectVisible(walk, list);
    // The pointers are collected after the list is complete, because growing the vector would move
    // its records. They stay valid until the same half and kind is walked again or the terrain is
    // replaced.
    view.visiblePatches.clear();
    for (const VisiblePatch& p : list) view.visiblePatches.push_back(&p);
    // Tells CullAndSubmit that this frame's list is ready and need not be built twice.
    m_walked[kind] = true;
}

bool TerrainService::IsCellVisible(const QAR::Point& point) const {
    return m_terrain && m_terrain->GetQuadTree().TestCellBit(point.x, point.y);
}

float TerrainService::FindReflectionWaterHeight(const SceneView& /*view*/) const {
    if (!m_terrain) return 0.0f;
    // Works from the main view's list and camera height whichever view asks, so the main view's
    // walk must come before it.
    return m_terrain->FindReflectionWaterHeight(HalfPatches()[SceneView::Main], m_mainCamera[2]);
}

// The lists exist once per frame half, so the frame being drawn can keep reading its records while
// the next one is built in the other.
TerrainService::PatchLists& TerrainService::HalfPatches() { return m_patches[size_t(CurrentFrameHalf())]; }

const TerrainService::PatchLists& TerrainService::HalfPatches() const {
    return m_patches[size_t(CurrentFrameHalf())];
}

const std::vector<VisiblePatch>& TerrainService::GetPatches(int32_t kind) const {
    return HalfPatches()[size_t(std::clamp<int32_t>(kind, 0, 2))];
}

// Takes an untyped pointer and reads it only after finding it inside a list, so a foreign or null
// pointer yields false without being dereferenced.
bool TerrainService::DescribePatch(const void* patch, TerrainPatchInfo& out) const {
    // The record may belong to either half: the frame drawn or the one being built.
    for (const PatchLists& half : m_patches) {
        for (const std::vector<VisiblePatch>& list : half) {
            // Only a record of one of the lists is read; std::less orders unrelated pointers safely.
            const std::less<const void*> before;
            // The range is half-open: for a list of three records, data() to data() + 2 match and
            // data() + 3 does not. An empty list is skipped before its data pointer is compared.
            if (list.empty() || before(patch, list.data()) || !before(patch, list.data() + list.size())) continue;
            const VisiblePatch& p = *static_cast<const VisiblePatch*>(patch);
            out.x = p.column, out.y = p.row, out.size = p.size;
            out.flags = p.flags;
            out.planeMask = p.planeMask;
            // The records keep the square; the caller is given the plain distance.
            out.distance = std::sqrt(p.distanceSq);
            out.baseHeight = p.minHeight, out.topHeight = p.maxHeight;
            return true;
        }
    }
    return false;
}

void TerrainService::RequestRebake() {
    if (m_terrain) m_terrain->InvalidateBaked();
}

// Only marks the type textures as out of date; RefreshChangedPatches does the work at its step of
// the frame.
void TerrainService::SetTypesChanged() {
    if (m_terrain) m_terrain->InvalidateTypeTextures();
}

void TerrainService::RefreshChangedPatches() {
    if (m_terrain) m_terrain->RefreshTypeTexturesIfChanged();
}

// Raises a flag and touches no geometry, so it can be called off the device thread. Several calls
// before the next UpdatePatchVertexSlots result in one rebuild.
void TerrainService::BuildLOD() { m_lodRequested.store(true, std::memory_order_release); }

void TerrainService::UpdatePatchVertexSlots(const float* cameraPos) {
    TerrainGeometry* renderer = m_terrain ? m_terrain->GetRenderer() : nullptr;
    if (!renderer) return;
    // The exchange reads and clears the flag in one step, so a request raised during the rebuild
    // is kept for the next frame. Without a renderer the return above leaves the flag set.
    if (m_lodRequested.exchange(false, std::memory_order_acq_rel)) renderer->BuildLOD();
    // The ZQ:: prefix picks the free function; the bare name would find this method.
    if (cameraPos) ZQ::UpdatePatchVertexSlots(cameraPos, renderer->GetModel());
}

void TerrainService::ProcessDirtyGrassBlocks() {
    if (m_grass) m_grass->ProcessDirtyBlocks();
}

void TerrainService::ResizeGrassSlots() {
    if (m_grass) m_grass->ResizeSlots();
}

void TerrainService::UpdateRoads() { CommitRoadRenderOrigins(); }

void TerrainService::ApplyChanges() {
    // Also covers RunDeviceRequests, whose ambient-occlusion branch uses m_terrain without a test
    // of its own.
    if (!m_terrain) return;
    RunDeviceRequests();
    m_terrain->ApplyChanges();
    // The box of heights just applied is empty when no height changed; otherwise the water patches
    // over it are rebuilt to match the new ground.
    const QAR::Box heights = m_terrain->GetAppliedHeightsBox();
    if (m_water && !heights.IsEmpty()) m_water->RefreshPatchGeometry(heights);
}

// True means the request was queued, not that it succeeded. The file work runs later in
// ApplyChanges, and a load that fails there shows only in the log.
bool TerrainService::Queue(DeviceRequest::Kind kind, const std::string& file) {
    if (!m_hasTerrain.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> guard(m_requestLock);
    m_requests.push_back(DeviceRequest{kind, file});
    return true;
}

bool TerrainService::LoadBakedTexture(const std::string& file) { return Queue(DeviceRequest::Kind::LoadBaked, file); }
bool TerrainService::LoadAOTexture(const std::string& file) { return Queue(DeviceRequest::Kind::LoadAO, file); }
bool TerrainService::ComputeAndSaveAO() { return Queue(DeviceRequest::Kind::SaveAO, {}); }
bool TerrainService::SaveBakedSurface(const std::string& file) { return Queue(DeviceRequest::Kind::SaveSurface, file); }

void TerrainService::RequestInfluenceGridUpdate(const std::string& palette, int32_t side, std::vector<float> values,
                                                float low, float high, bool water) {
    // Goes to the influence object directly and not through the queue; UpdateInfluenceTexture
    // turns the request into a texture on the device side.
    m_influence.Request(palette, side, std::move(values), low, high, water);
}

void TerrainService::UpdateInfluenceTexture() {
    if (m_passes) m_influence.UpdateTexture(RenderDevice::Get());
}

// Runs the queued requests in the order they were made.
void TerrainService::RunDeviceRequests() {
    std::vector<DeviceRequest> requests;
    {
        // The lock covers only the swap. Callers of Queue are not held up by file work, and what
        // they add meanwhile waits for the next run.
        std::lock_guard<std::mutex> guard(m_requestLock);
        requests.swap(m_requests);
    }
    for (const DeviceRequest& r : requests) {
        switch (r.kind) {
            case DeviceRequest::Kind::LoadBaked:
                if (!m_baked) {
                    QAR_LOG(QAR::Cat::ZQ, "TerrainBaked: no baked texture to load %s into", r.file.c_str());
                } else if (QAR::ErrorCat err = m_baked->LoadTexture(r.file)) {
                    QAR_LOG(QAR::Cat::ZQ, "TerrainBaked: %s not loaded (%s)", r.file.c_str(), err.Text());
                }
                break;
            case DeviceRequest::Kind::SaveSurface:
                if (!m_baked) QAR_LOG(QAR::Cat::ZQ, "TerrainBaked: no baked surface to save as %s", r.file.c_str());
                else if (m_baked->SaveSurfaceAsTga(r.file)) QAR_LOG(QAR::Cat::ZQ, "TerrainBaked: saved %s", r.file.c_str());
                break;
            case DeviceRequest::Kind::LoadAO:
            // Both kinds share one handler; the flag says whether to compute and save, in which
            // case the file name is empty and unused.
            case DeviceRequest::Kind::SaveAO:
                RunAORequest(r.kind == DeviceRequest::Kind::SaveAO, r.file);
                break;
        }
    }
}

void TerrainService::RunAORequest(bool compute, const std::string& file) {
    if (compute) {
        if (TerrainAO::ComputeAndSave(m_terrain->GetSource())) QAR_LOG(QAR::Cat::ZQ, "TerrainAO: saved and reloaded");
        return;
    }
    // The scripts name the file; the texture reads "ao.dds" of its folder.
    static constexpr char kName[] = "ao.dds";
    // sizeof counts the terminating zero, so n is 6 for "ao.dds".
    constexpr size_t n = sizeof kName - 1;
    // The length is tested first: for a name of three characters, size() - n would wrap to a huge
    // position and substr would throw.
    if (file.size() < n || !QAR::EqualNoCase(file.substr(file.size() - n), kName)) {
        QAR_LOG(QAR::Cat::ZQ, "TerrainAO: %s is no ambient-occlusion file", file.c_str());
        return;
    }
    // Passes on what precedes the file name, with its separator: "maps/one/ao.dds" becomes
    // "maps/one/".
    if (QAR::ErrorCat err = TerrainAO::LoadTexture(file.substr(0, file.size() - n)))
        QAR_LOG(QAR::Cat::ZQ, "TerrainAO: %s not loaded (%s)", file.c_str(), err.Text());
}

void TerrainService::RefreshDecals() {
    // Uses the box that ApplyChanges left behind, so it has to run after it to see this frame's
    // changes.
    if (m_terrain) (void)RefreshTerrainDecals(m_terrain->GetSource(), m_terrain->GetAppliedHeightsBox());
}

bool TerrainService::SaveNormalTexture(const std::string& file) {
    // Unlike the baked surface this is not queued: the terrain writes the file during the call,
    // and the result is the real outcome.
    return m_terrain && m_terrain->SaveNormalTexture(file);
}

void TerrainService::InitSharedResources() {
    InitTerrainMinimapTarget();
    InitTerrainAO();
}

void TerrainService::ReleaseSharedResources() {
    ReleaseTerrainMinimapTarget();
    ReleaseTerrainAO();
}
D3D9::IBaseTexture* TerrainService::GetTerrainMinimapTexture() const { return ZQ::GetTerrainMinimapTexture(); }

D3D9::IBaseTexture* TerrainService::GetTerrainNormalTexture() const {
    return m_device ? m_device->GetNormalTexture() : nullptr;
}

// The outputs count only when the answer is true; the palette lookup can still fail after map and
// scale have been written.
bool TerrainService::GetInfluenceMap(D3D9::IBaseTexture*& map, D3D9::IBaseTexture*& palette, float& scale) const {
    const TerrainInfluence& influence = m_influence;
    TextureManager* textures = TextureManager::Get();
    // A texture size of zero is ruled out here because it is the divisor of the scale below.
    if (!influence.GetTexture() || influence.GetTextureSize() <= 0 || !textures || influence.GetPaletteTexture() < 0)
        return false;
    map = influence.GetTexture();
    palette = textures->GetTexture(influence.GetPaletteTexture());
    // The share of the texture's side that the last grid fills: 64 used texels of 256 give 0.25.
    scale = float(influence.GetUsedSize()) / float(influence.GetTextureSize());
    return palette != nullptr;
}

// ---- The terrain passes ----

void TerrainService::UpdateSplatRegion(const float* cameraPos) {
    // Only x and y matter to the splat region; the height is not passed on.
    if (m_passes && cameraPos) m_passes->UpdateSplatRegion(cameraPos[0], cameraPos[1]);
}

void TerrainService::UploadSplatIndexBuffers() {
    if (m_passes) m_passes->UploadSplatIndexBuffers();
}

void TerrainService::ReleaseSplatBuffers() {
    // The shaders changed under the cached variants: they are asked for again.
    if (m_passes) m_passes->ReleaseTerrainShaders();
}

void TerrainService::LoadMaterialTextures(SceneView& view) {
    if (m_passes) m_passes->LoadMaterialTextures(view);
}

void TerrainService::RenderTerrain(SceneView& view) {
    if (!m_passes) return;
    // The distances have to be set first, since RenderTerrain takes no view and gets what it needs
    // from this call.
    m_passes->SetupPassDistances(view);
    m_passes->RenderTerrain();
}

void TerrainService::RenderWaterAndInfluence(SceneView& /*view*/) {
    if (m_passes) m_passes->RenderWaterAndInfluence();
}

void TerrainService::CountVisiblePatches(SceneView& /*view*/) {
    if (m_passes) m_passes->CountVisiblePatches();
}

void TerrainService::RenderShadow(SceneView& view) {
    // No culling, so triangles facing either way are drawn into the shadow map.
    if (m_passes) m_passes->RenderShadowPass(view, uint32_t(D3D9::CullMode::None));
}

// ---- Object culling ----

void TerrainService::CullAndSubmit(SceneView& view) {
    // The switch stops everything below, including the grass and the always-renderable objects.
    if (!m_terrain || !Vars::zq_MapObjects.Get()) return;
    const size_t kind = size_t(std::clamp<int32_t>(view.kind, 0, 2));
    // Covers a view for which CollectVisiblePatches was not called this frame.
    if (!m_walked[kind]) Walk(view);
    m_walked[kind] = false;  // the next frame walks again
    const ITerrainSource& source = m_terrain->GetSource();

    Pass pass{view, 0, kEfVisible, {}, {}, 1, 0, false};
    // Setup runs only when the switch is on and this is a normal pass. If it fails, the view falls
    // back to submitting block by block without occlusion.
    pass.occlusion = Vars::zq_EnableOC.Get() && view.IsNormalPass() &&
                     m_terrain->GetOcclusion().Setup(view.view.viewMatrix, view.view.projectionMatrix,
                                                     Vars::zq_ParallelOC.Get() != 0);
    for (int i = 0; i < 3; ++i) pass.eye[i] = ToUnits(view.cameraPos[i]);
    pass.eyeMetres = D3D9::Vec3{view.cameraPos[0], view.cameraPos[1], view.cameraPos[2]};
    pass.tilt = view.view.lodScale;
    // In metres, 90 without the hook. With a tilt of 1 that makes a fade distance of 9000
    // centimetres, with a tilt of 2 it makes 18000.
    const int32_t radius = m_hooks.fadeCullRadius ? m_hooks.fadeCullRadius() : 90;
    pass.fadeDistance = SaturateToInt(double(radius) * pass.tilt * 100.0);
    pass.flags = uint32_t(kind);
    if (kind == SceneView::Main) {
        if (AnyObjectDebugSwitch()) pass.flags |= 4;
        if (Vars::zq_Shadowmap.Get()) pass.flags |= 8;
        if (Vars::zq_ZPass.Get() && Vars::zq_EnableZPass.Get()) pass.flags |= 0x10;
    }
    // A reflection asks for both bits, so an object has to be visible and also meant for
    // reflections.
    pass.viewMask = view.reflection ? (kEfVisible | kEfVisibleInRefl) : kEfVisible;
    // The second plane set is narrowed per block to the planes the block crosses.
    view.planesB = view.planesA;
    m_candidates.clear();
    m_sort.clear();

    IVisibleObjectSource* objects = GetVisibleObjectSource();
    if (objects && m_hooks.submit) {
        // These objects skip the distance and occlusion tests; they need only be without the
        // 0x2000 flag and carry all bits of the view's mask.
        const auto always = [&](const std::vector<VYK::GameObject*>& list, uint32_t layer) {
            for (VYK::GameObject* object : list) {
                CullObjectFacts facts;
                if (!objects->DescribeForCulling(object, facts)) continue;
                if ((facts.flags & 0x2000) || (facts.enumFlags & pass.viewMask) != pass.viewMask) continue;
                m_hooks.submit(object, layer, facts.fadeNear, facts.fadeFar, pass.flags);
            }
        };
        if (Vars::zq_RenderAlwaysRenderableObjects.Get()) {
            objects->CopyAlwaysRenderable(m_scratch);
            always(m_scratch, 0);
        }
        objects->CopyCameraAttached(m_scratch);
        always(m_scratch, 0x40);
    }

    // Squared once here so the loop can compare squared distances without a root for each block.
    const int64_t fade2 = pass.fadeDistance * pass.fadeDistance;
    const bool grass = m_grass && view.IsNormalPass() && Vars::zq_RenderGrass.Get() && Vars::zq_GrassDensity.Get() > 0;
    // The ground under the camera, sampled only when grass is drawn. Subtracting it from the
    // camera's z gives the height above ground for the grass distance.
    const float eyeHeight =
        grass ? float(source.SampleVisibleHeight(int32_t(pass.eye[0]), int32_t(pass.eye[1]))) * 0.01f : 0.0f;
    for (const VisiblePatch& record : HalfPatches()[kind]) {
        if (grass) BuildOrHideGrass(record, pass.eyeMetres.z - eyeHeight);
        QAR::Box box;
        // A patch is 3200 centimetres wide: column 2 with size 4 spans x from 6400 to 19200.
        box.min = QAR::Point{record.column * 3200, record.row * 3200, QAR::NoZ};
        box.max = QAR::Point{(record.column + record.size) * 3200, (record.row + record.size) * 3200, QAR::NoZ};
        // The gap from the camera to the block's rectangle, zero on an axis where the camera lies
        // within it. With the eye at x 1000 and the block starting at 6400, dx is 5400; height is
        // left out.
        int64_t dx = 0, dy = 0;
        if (pass.eye[0] < box.min.x) dx = box.min.x - pass.eye[0];
        else if (pass.eye[0] > box.max.x) dx = pass.eye[0] - box.max.x;
        if (pass.eye[1] < box.min.y) dy = box.min.y - pass.eye[1];
        else if (pass.eye[1] > box.max.y) dy = pass.eye[1] - box.max.y;
        uint32_t mask = pass.viewMask;
        // Blocks wholly beyond the fade distance ask for one more bit, so 0x8 becomes 0xA. The
        // 5400 of the example is within 9000 and keeps the plain mask.
        if (dx * dx + dy * dy > fade2) mask |= kEfVisibleAfterFCR;
        m_scratch.clear();
        source.EnumerateObjects(box, mask, ~0u, m_scratch);
        // Has to come before this block's objects are submitted, because their culling uses
        // planesB.
        View::SelectPlanes(view.planesB, view.planesA, record.planeMask);
        const float blockDistance = std::sqrt(record.distanceSq);
        if (pass.occlusion) {
            // Nothing is submitted yet: occlusion needs a near-to-far order over all blocks, which
            // exists only once the last one is gathered.
            GatherList(pass, m_scratch, blockDistance);
            // The near-zero limit leaves out the block under the camera, which cannot serve as a
            // horizon in front of it.
            if (Vars::zq_PatchOC.Get() && record.distanceSq > 0.5f) {
                Candidate block;
                block.patch = &record;
                block.kind = 4;
                float farthest = 0;
                // Bit 0 of c picks the right edge and bit 1 the upper one, so 0 to 3 visit the
                // four corners.
                for (int c = 0; c < 4; ++c) {
                    const float x = float((c & 1) ? record.column + record.size : record.column) * 32.0f;
                    const float y = float((c & 2) ? record.row + record.size : record.row) * 32.0f;
                    const D3D9::Vec3 d{x - pass.eyeMetres.x, y - pass.eyeMetres.y, record.minHeight - pass.eyeMetres.z};
                    farthest = std::max(farthest, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
                }
                // Sorted by its farthest corner, so the block raises the horizon only after nearer
                // entries were tested and cannot hide what stands on its own near side. The index
                // is taken before the push, when size() is the slot the block will get.
                m_sort.push_back({farthest, int32_t(m_candidates.size())});
                m_candidates.push_back(block);
            }
        } else {
            SubmitList(pass, m_scratch, blockDistance);
        }
        if (Vars::zq_MapRenderObjects.Get()) SubmitCellObjects(pass, record);
    }

    // Objects outside the map and the sweep's survivors belong to no block: the full set again.
    // (Left narrowed, the outsiders would be culled against whichever block came last.)
    view.planesB = view.planesA;
    if (Vars::zq_Outsiders.Get()) {
        m_scratch.clear();
        source.EnumerateOutsideObjects(pass.viewMask, m_scratch);
        // -1 stands for no block distance, since these objects lie outside the map's blocks.
        if (pass.occlusion) GatherList(pass, m_scratch, -1);
        else SubmitList(pass, m_scratch, -1);
    }
    if (pass.occlusion) Sweep(pass);
}


void TerrainService::BuildOrHideGrass(const VisiblePatch& record, float heightAboveGround) {
    // A range of 0 switches the distance limit off, and every visible block is then built. With
    // 60, blocks with a squared distance above 3600 are hidden.
    const float range = float(Vars::zq_GrassFadeRangeMax.Get());
    const float range2 = range * range;
    if (range2 > 0.001f && record.distanceSq > range2) {
        m_grass->HideBlocks(record.column, record.row, record.size);
        return;
    }
    // Combines the block's ground distance with the camera's height: 3 metres up and a squared
    // distance of 16 give 5. The patches of a block share this one value.
    const float distance = std::sqrt(heightAboveGround * heightAboveGround + record.distanceSq);
    for (int32_t c = record.column; c < record.column + record.size; ++c)
        for (int32_t r = record.row; r < record.row + record.size; ++r) m_grass->BuildBlock(c, r, distance);
}

namespace {

// The distance test's input for an object of a block seen from the pass's eye (centimetres; the
// fade range and the block's distance given in metres).
DistanceTestInput DistanceInput(const int64_t eye[3], double tilt, const CullObjectFacts& facts, float blockDistance) {
    DistanceTestInput in;
    // Metres to centimetres, so a fade range of 50 becomes 5000. A range of 0 or less becomes -1,
    // which keeps it apart from a real radius.
    in.radius = facts.fadeFar > 0 ? int64_t(facts.fadeFar) * 100 : -1;
    in.tilt = tilt * 100.0;
    in.eyeX = eye[0], in.eyeY = eye[1], in.eyeZ = eye[2];
    // An object without a height of its own is taken to stand at ground height.
    in.objectX = facts.pos.x, in.objectY = facts.pos.y, in.objectZ = facts.pos.HasZ() ? facts.pos.z : facts.groundHeight;
    in.onGround = facts.onGround;
    in.groundHeight = facts.groundHeight;
    in.blockDistance = double(blockDistance) * 100.0;
    return in;
}

}  // namespace

// The path without occlusion: tests one block's objects by distance and hands the survivors on at
// once, while planesB still fits that block.
void TerrainService::SubmitList(Pass& pass, const std::vector<VYK::GameObject*>& list, float blockDistance) {
    IVisibleObjectSource* source = GetVisibleObjectSource();
    if ((!m_hooks.submit && !m_hooks.submitList) || !source) return;
    IVisibleObjectSource& objects = *source;
    // Shared with Sweep, so it is emptied before use. It fills only when submitList is set, which
    // is why the last line may call that hook without testing it.
    m_submitScratch.clear();
    for (VYK::GameObject* object : list) {
        CullObjectFacts facts;
        if (!objects.DescribeForCulling(object, facts) || (facts.flags & kNotFromMap)) continue;
        const DistanceTestInput in = DistanceInput(pass.eye, pass.tilt, facts, blockDistance);
        double distance = 0;
        if (!ObjectDistanceTest(in, distance)) continue;
        // The list hook is preferred; the single-object hook serves only when there is none.
        if (m_hooks.submitList) m_submitScratch.push_back({object, facts.fadeNear, facts.fadeFar});
        else m_hooks.submit(object, 0, facts.fadeNear, facts.fadeFar, pass.flags);
    }
    // The block's survivors in one hand-over: the engine reads their facts a block at a time.
    if (!m_submitScratch.empty()) m_hooks.submitList(m_submitScratch.data(), m_submitScratch.size(), pass.flags);
}

// Applies the same filters as SubmitList but stores the survivors as candidates with their sort
// entries for Sweep.
void TerrainService::GatherList(Pass& pass, const std::vector<VYK::GameObject*>& list, float blockDistance) {
    IVisibleObjectSource* source = GetVisibleObjectSource();
    if (!source) return;
    IVisibleObjectSource& objects = *source;
    for (VYK::GameObject* object : list) {
        Candidate c;
        c.object = object;
        if (!objects.DescribeForCulling(object, c.facts) || (c.facts.flags & kNotFromMap)) continue;
        const CullObjectFacts& facts = c.facts;
        const DistanceTestInput in = DistanceInput(pass.eye, pass.tilt, facts, blockDistance);
        double distance = 0;
        if (!ObjectDistanceTest(in, distance)) continue;
        const float dist = float(std::sqrt(distance * 0.01));
        const float t = float(facts.sphereRadius) * 0.01f;
        // The slot this candidate gets from the push at the end of the loop; nothing may be added
        // to m_candidates in between, or the entries would point at the wrong one.
        const int32_t index = int32_t(m_candidates.size());
        // An occluder gets two entries if the camera is outside its sphere. At distance 20 with
        // radius 5 it is tested at 15 and raises the horizon at 25, so it does not hide objects
        // that overlap its own depth.
        if ((facts.flags & kOccluderFlag) && dist > t) {
            c.kind = 2;
            m_sort.push_back({dist - t, index});
            m_sort.push_back({dist + t, index});
        } else {
            // Tested only. Inside the sphere dist - t is zero or negative, which Sweep takes as
            // visible without a test.
            c.kind = 1;
            m_sort.push_back({dist - t, index});
        }
        m_candidates.push_back(c);
    }
}

void TerrainService::SubmitCellObjects(Pass& pass, const VisiblePatch& record) {
    if (!m_hooks.queueRenderObject) return;
    // Only the record's own cell: a level-of-detail block is filed under its corner patch.
    m_terrain->GetQuadTree().CopyCell(record.column, record.row, m_cellScratch);
    for (IRenderObj* object : m_cellScratch) {
        // The sphere is brought up to date before the object is queued, so the queue's receiver
        // does not see bounds from before a move.
        object->UpdateWorldSphere();
        m_hooks.queueRenderObject(object, 0, pass.flags);
    }
}

// Goes through the entries from near to far, testing objects against the horizon raised so far and
// raising it further with occluders and blocks. Each object is therefore judged only by what lies
// in front of it.
void TerrainService::Sweep(Pass& pass) {
    // A stable sort keeps entries of equal distance in the order they were gathered, so the
    // hand-over order does not change at random between frames.
    std::stable_sort(m_sort.begin(), m_sort.end(), [](const SortEntry& a, const SortEntry& b) { return a.distance < b.distance; });
    OcclusionProjector& projector = m_terrain->GetOcclusion();
    // What the sweep lets through is handed over in its order once it ends: the engine's culling of
    // an object never changes what the horizon hides.
    m_submitScratch.clear();
    const auto submit = [&](const Candidate& c) {
        if (m_hooks.submitList) m_submitScratch.push_back({c.object, c.facts.fadeNear, c.facts.fadeFar});
        else if (m_hooks.submit) m_hooks.submit(c.object, 0, c.facts.fadeNear, c.facts.fadeFar, pass.flags);
    };
    for (const SortEntry& entry : m_sort) {
        // A reference, because a change of kind must still be there when the occluder's second
        // entry comes up.
        Candidate& c = m_candidates[size_t(entry.candidate)];
        // The kind is the candidate's state: 1 is tested once, 2 is an occluder before its test, 3
        // one that passed and waits to be inserted, 4 a terrain block, 0 finished.
        switch (c.kind) {
            case 1:
                if (entry.distance > 0 && IsHidden(c.facts, pass.eyeMetres)) break;
                submit(c);
                break;
            case 2:
                if (entry.distance > 0 && IsHidden(c.facts, pass.eyeMetres)) {
                    c.kind = 0;  // a hidden occluder is never inserted
                    break;
                }
                // Turns the second entry into an insertion: the occluder of the example is
                // submitted at 15 and raises the horizon at 25.
                c.kind = 3;
                submit(c);
                break;
            case 3:
                if (entry.distance > 0) InsertOccluder(c.facts);
                break;
            case 4: {
                const VisiblePatch& p = *c.patch;
                // Two edges of the block at its lowest height, in metres: column 2 with size 1
                // runs from x 64 to 96. The terrain reaches at least that height throughout, so
                // the horizon is not raised above the real ground.
                const float x0 = float(p.column) * 32.0f, y0 = float(p.row) * 32.0f;
                const float x1 = float(p.column + p.size) * 32.0f, y1 = float(p.row + p.size) * 32.0f;
                const float h = p.minHeight;
                (void)projector.ProjectSegment({x0, y0, h}, {x1, y0, h}, true);  // whether it raised the horizon does not matter
                (void)projector.ProjectSegment({x0, y0, h}, {x0, y1, h}, true);  // likewise
                break;
            }
            // Kind 0, the second entry of a hidden occluder, ends here without effect.
            default:
                break;
        }
    }
    if (!m_submitScratch.empty()) m_hooks.submitList(m_submitScratch.data(), m_submitScratch.size(), pass.flags);
}

// Answers true only when a shape is there to test and the horizon covers it; missing or degenerate
// shapes count as visible, so doubt costs a draw and not a vanished object.
bool TerrainService::IsHidden(const CullObjectFacts& facts, const D3D9::Vec3& eye) {
    OcclusionProjector& projector = m_terrain->GetOcclusion();
    // A hexagon is tested by centre and radius alone and does not fall through to the top face. A
    // radius of 0 counts as visible.
    if (facts.hexagon) {
        return facts.hexagonRadius > 0 &&
               IsHexagonHidden(projector, Metres(facts.hexagonCentre), float(facts.hexagonRadius) * 0.01f, eye);
    }
    if (!facts.hasTopFace) return false;  // nothing to test against: visible
    D3D9::Vec3 corners[4];
    for (int i = 0; i < 4; ++i) corners[i] = Metres(facts.topFace[i]);
    if (corners[0].x == corners[2].x) return false;  // a flat box counts as visible
    return IsTopFaceHidden(projector, corners, eye);
}

// Only fully opaque, upright objects at rest raise the horizon; another kind would hide things
// that can be seen through or past it.
void TerrainService::InsertOccluder(const CullObjectFacts& facts) {
    if (facts.opacity < 100 || facts.tilted || facts.moving) return;
    OcclusionProjector& projector = m_terrain->GetOcclusion();
    // Points come in pairs, one segment each. The count is capped to the array and its lowest bit
    // cleared, so 7 points become 6 and give three segments.
    const int32_t count = std::min(facts.occluderPointCount, kMaxOccluderPoints) & ~1;
    for (int32_t i = 0; i + 1 < count; i += 2)
        (void)projector.ProjectSegment(Metres(facts.occluderPoints[i]), Metres(facts.occluderPoints[i + 1]),
                                       true);  // an occluder raises what it can
}

}  // namespace ZQ
