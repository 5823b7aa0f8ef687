// The billboard atlas: the capture of every billboarded class into one target and the index read
// back at start-up.
#include "ZQ/Mesh/reGenerateBillboards.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/fsFileSystem.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reRenderTargets.h"
#include "ZQ/Device/reScriptReader.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reGrannyRenderObj_AnimEx.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

// Matches classes to the index by name. A billboarded class without a key keeps what its entity
// had, and a class without an entity is passed over. The number handed on is the one
// RenderClassBillboards packed: state times 65536 plus slot.
void ApplyBillboardIndex(QAR::IIni& index, IScriptReader& classes, IEntityRenderStates& entities) {
    classes.EnumClasses([&](const ScriptClassInfo& info) {
        if (!(info.classFlags & kClassHasBillboard) || !info.entity) return;
        const std::string name(info.name);
        if (!index.HasKey(kBillboardIndexSection, name.c_str())) return;
        entities.SetEntityBillboard(info.entity, index.GetInt(kBillboardIndexSection, name.c_str()));
    });
}

// A missing index file answers false and leaves the flag clear, so a later call tries again. Once
// a file was loaded, further calls answer true without reading it, so an atlas generated later in
// the same process is not taken up here.
bool LoadBillboardIndex() {
    static std::atomic<bool> applied{false};
    if (applied.load()) return true;
    QAR::RCPtr<QAR::IIni> index = QAR::LoadIni(kBillboardIndexFile);
    if (!index) return false;
    IScriptReader* classes = GetScriptReader();
    IEntityRenderStates* entities = GetEntityRenderStates();
    if (classes && entities) ApplyBillboardIndex(*index, *classes, *entities);
    applied.store(true);
    return true;
}

namespace BillboardAtlas {

// A class takes kViews cells side by side. Slot 0 with view 2 starts two cells from the left, and
// slot kClassesPerRow wraps round to the left edge of the second row.
D3D9::Viewport CellViewport(int32_t slot, int32_t view) {
    D3D9::Viewport vp;
    vp.x = ((uint32_t(slot) % kClassesPerRow) * kViews + uint32_t(view)) * kCell;
    vp.y = (uint32_t(slot) / kClassesPerRow) * kCell;
    vp.width = vp.height = kCell;
    vp.minZ = 0.0f;
    vp.maxZ = 1.0f;
    return vp;
}

// For row vectors: moves the box centre to the origin, turns about z by the view's angle, then
// scales x and y by h and z by s. With the scales of BoxScales the top and bottom of the box land
// on 1 and -1.
D3D9::Matrix ViewMatrix(int32_t view, float h, float s, const float centre[3]) {
    const float angle = float(view) * kViewStep;
    const float co = std::cos(angle), si = std::sin(angle);
    const float cx = centre[0], cy = centre[1], cz = centre[2];
    D3D9::Matrix m;
    m.m[0][0] = co * h;
    m.m[0][1] = si * h;
    m.m[1][0] = -si * h;
    m.m[1][1] = co * h;
    m.m[2][2] = s;
    m.m[3][0] = -(co * cx - si * cy) * h;
    m.m[3][1] = -(si * cx + co * cy) * h;
    m.m[3][2] = -cz * s;
    m.m[3][3] = 1.0f;
    return m;
}

// An orthographic projection looking along +y: z becomes screen height, x is negated, and w stays
// 1. Depth is 0.5 * y + 0.5, so y from -1 to 1 covers the depth range 0 to 1.
D3D9::Matrix Projection() {
    D3D9::Matrix m;
    m.m[0][0] = -1.0f;
    m.m[1][2] = 0.5f;
    m.m[2][1] = 1.0f;
    m.m[3][2] = 0.5f;
    m.m[3][3] = 1.0f;
    return m;
}

// The box is in centimetres, the scales and centre in metres. A box of x -100..100, y -50..50, z
// 0..400 has halves 100 and 200, which gives h 1.0, s 0.5 and centre (0, 0, 2). On false the
// outputs are left untouched.
bool BoxScales(const QAR::Point& min, const QAR::Point& max, float& h, float& s, float centre[3]) {
    // A bound without a z counts as zero height, so such a box is refused below.
    const bool open = !min.HasZ() || !max.HasZ();
    // Widened to 64 bits before subtracting, as extreme bounds would overflow 32. The wider side
    // sets the scale for both x and y, so proportions hold as the view turns. Halving truncates: a
    // side of 1 cm becomes 0 and counts as flat.
    const int64_t halfWide = std::max(int64_t(max.x) - min.x, int64_t(max.y) - min.y) / 2;
    const int64_t halfHigh = open ? 0 : (int64_t(max.z) - min.z) / 2;
    // A flat box would divide by zero and fill no cell.
    if (halfWide <= 0 || halfHigh <= 0) return false;
    h = 100.0f / float(halfWide);
    s = 100.0f / float(halfHigh);
    centre[0] = float((int64_t(min.x) + max.x) / 2) / 100.0f;
    centre[1] = float((int64_t(min.y) + max.y) / 2) / 100.0f;
    centre[2] = open ? 0.0f : float((int64_t(min.z) + max.z) / 2) / 100.0f;
    return true;
}

}  // namespace BillboardAtlas

namespace {

// Only stored and loaded here, never deleted: whoever sets the world keeps it alive while runs may
// use it.
std::atomic<IBillboardAtlasWorld*> g_atlasWorld{nullptr};

// Just what both passes need; the game object itself is created from the name again in each pass.
struct BillboardClassEntry {
    std::string name;
    uint32_t flags = 0;
};

// The working record of one run.
struct BillboardAtlasRecord {
    BillboardAtlasRecord(IBillboardAtlasWorld& w, RenderDevice& device, const BillboardAtlasRun& r)
        : world(w), rd(device), run(r) {}
    IBillboardAtlasWorld& world;
    RenderDevice& rd;
    // Held by reference, like the world and the device, so the caller's run must outlive the
    // record.
    const BillboardAtlasRun& run;
    QAR::RCPtr<Shader> shader;
    D3D9::EffectHandle tangentSpace{}, granny{}, generateNMap{};
    // The queue is made with this stream, so the stream is declared first and thereby destroyed
    // after it.
    std::unique_ptr<InstStreamData> stream;
    std::unique_ptr<RenderQueue> queue;
    // -1 means no target to release.
    int32_t target = -1;
    D3D9::Viewport savedViewport;
    // Installed by address as the current shader parameters, so the record must stay alive until
    // FinishBillboardGeneration puts the saved ones back.
    ShaderParams params;
    ShaderParams* savedParams = nullptr;
    bool streamingWas = false;
    // The slot the next captured class gets, and the count of slots filled so far in the pass.
    int32_t slotsUsed = 0;
    QAR::RCPtr<QAR::IIni> index;  // only during the colour pass
    // Its address goes into the ops' instance data, so it lives here, where it outlasts each
    // captured render object.
    D3D9::Vec4 colorModifier{1.0f, 1.0f, 1.0f, 1.0f};
};

const QAR::StrID& AtlasColorModifierKey() {
    static const QAR::StrID key("ColorModifier");
    return key;
}

// The effect's switches are float parameters, so on is sent as 1. A null handle sets nothing.
void SetAtlasEffectFloat(BillboardAtlasRecord& rec, D3D9::EffectHandle handle, bool on) {
    if (handle && rec.shader->GetEffect()) (void)rec.shader->GetEffect()->SetFloat(handle, on ? 1.0f : 0.0f);  // a missing parameter is the effect's choice
}

// The capture's light and camera: the sun behind the viewer, white, the eye far in front.
void SetAtlasCaptureParams(ShaderParams& params) {
    params.SetMatrix(ShaderMatrix::World, D3D9::MatrixIdentity());
    // Only a starting value; DrawAtlasClassViews sets the view anew before each render.
    params.SetMatrix(ShaderMatrix::View, D3D9::MatrixIdentity());
    params.SetMatrix(ShaderMatrix::Projection, BillboardAtlas::Projection());
    // A unit vector at 45 degrees (0.7071 squared twice is about 1), upwards and towards -y, the
    // side the eye is on.
    params.SetVector(ShaderVector::SunDirWorld, D3D9::Vec4{0.0f, -0.7071f, 0.7071f, 0.0f});
    params.SetVector(ShaderVector::SunColor, D3D9::Vec4{1.0f, 1.0f, 1.0f, 1.0f});
    params.SetVector(ShaderVector::SunBackColor, D3D9::Vec4{0.3f, 0.3f, 0.3f, 1.0f});
    params.SetVector(ShaderVector::SkyColor, D3D9::Vec4{0.5f, 0.5f, 0.5f, 1.0f});
    params.SetVector(ShaderVector::EyePosWorld, D3D9::Vec4{0.0f, -1000.0f, 0.0f, 1.0f});
}

// Both failures return before streaming, device state or the current parameters are touched. Only
// a successful call has to be paired with FinishBillboardGeneration, which puts back the target,
// viewport, parameters and streaming.
bool InitBillboardGeneration(BillboardAtlasRecord& rec) {
    IShaderCache* cache = GetEngineShaderCache();
    if (!cache || !cache->GetShaderDefault(rec.shader, QAR::StrID(kBillboardCaptureShader)) || !rec.shader ||
        !rec.shader->GetEffect()) {
        QAR_LOG(QAR::Cat::ZQ, "Billboard atlas not generated: %s could not be loaded\n", kBillboardCaptureShader);
        return false;
    }
    const auto find = [&](const char* name) {
        return rec.shader->FindParam(name, D3D9::ParameterClass::Scalar, D3D9::ParameterType::Float);
    };
    rec.tangentSpace = find("TangentSpace");
    rec.granny = find("Granny");
    rec.generateNMap = find("GenerateNMap");

    RenderTargetDesc desc;
    desc.width = desc.height = BillboardAtlas::kSize;
    desc.colourKind = TargetKind::Texture;
    desc.colourFormat = D3D9::Format::A8R8G8B8;
    desc.depthKind = TargetKind::Surface;
    desc.depthFormat = D3D9::Format::D16;
    desc.name = QAR::StrID("billboards");
    rec.target = rec.rd.CreateRenderTarget(desc);
    if (rec.target < 0) {
        QAR_LOG(QAR::Cat::ZQ, "Billboard atlas not generated: the \"billboards\" target could not be made\n");
        return false;
    }
    if (TextureManager* textures = TextureManager::Get()) {
        // Read before it is switched off, so the end of the run can restore it.
        rec.streamingWas = textures->IsDTMEnabled();
        textures->EnableDTM(false);
    }
    rec.rd.SetAnisotropy(2);
    rec.slotsUsed = 0;
    rec.stream = std::make_unique<InstStreamData>();
    rec.queue = CreateRenderQueue(&rec.rd, rec.stream.get());
    rec.queue->SetPass(RenderPass::Main);
    if (rec.run.drawHook) rec.queue->SetStateHook(rec.run.drawHook);

    // The viewport of the engine's target, taken before the atlas target replaces it.
    if (D3D9::Failed(rec.rd.GetDevice()->GetViewport(rec.savedViewport))) rec.savedViewport = D3D9::Viewport{};
    rec.rd.SelectRenderTarget(rec.target, true);
    // The clear colour is a setting of the device, so it is borrowed for this one clear and put
    // back. RunAtlasPass does not clear again: the normal pass draws over the cells of the colour
    // pass.
    const uint32_t clearColour = rec.rd.GetClearColour();
    rec.rd.SetClearColour(BillboardAtlas::kBackground);
    rec.rd.Clear(3);
    rec.rd.SetClearColour(clearColour);
    // Set after the clear, because a Direct3D 9 clear is limited to the viewport and would
    // otherwise reach a single cell.
    rec.rd.SetViewport(BillboardAtlas::CellViewport(0, 0));
    rec.rd.SetRenderState(D3D9::RenderState::AlphaBlendEnable, 0);
    SetAtlasCaptureParams(rec.params);
    // Must be read before the next line replaces it.
    rec.savedParams = GetCurrentShaderParams();
    SetCurrentShaderParams(&rec.params);
    rec.rd.BeginScene();
    return true;
}

// Undoes InitBillboardGeneration and must run after the last pass has saved its file, since it
// releases the target.
void FinishBillboardGeneration(BillboardAtlasRecord& rec) {
    rec.rd.EndScene();
    rec.rd.SetRenderState(D3D9::RenderState::SeparateAlphaBlendEnable, 0);
    rec.rd.SetRenderState(D3D9::RenderState::AlphaBlendEnable, 0);
    // The main target is bound first, so the atlas target is no longer in use when it is released
    // below.
    rec.rd.SelectRenderTarget(rec.run.mainTarget, true);
    // Comes after the target change, because setting a render target in Direct3D 9 resets the
    // viewport to the full target. A zero width means the old viewport could not be read, and then
    // that reset one stays.
    if (rec.savedViewport.width > 0) rec.rd.SetViewport(rec.savedViewport);
    SetCurrentShaderParams(rec.savedParams);
    rec.rd.ReleaseRenderTarget(rec.target);
    rec.target = -1;
    // The queue goes before the stream it was made with.
    rec.queue.reset();
    rec.stream.reset();
    // Streaming goes back to what it was: a run must not switch it on where it was off.
    if (TextureManager* textures = TextureManager::Get()) textures->EnableDTM(rec.streamingWas);
}

// The first state, in the entity's order, drawn without an animation; -1 when there is none.
int32_t FindAtlasStaticState(IBillboardAtlasWorld& world, const VYK::Entity* entity, QAR::Point& min, QAR::Point& max) {
    // The order only moves forward, so a walk that turns back ends rather than loops.
    for (int32_t state = world.GetNextAtlasState(entity, -1), last = -1; state > last;
         last = state, state = world.GetNextAtlasState(entity, state)) {
        // With an order of 0, 4, 2 the walk tries 0 and 4 and ends at 2; the -1 after a last state
        // ends it the same way.
        std::string anim;
        // The box is filled for each state tried, so on success it belongs to the returned state.
        // After -1 it may hold that of a rejected one.
        if (world.DescribeAtlasState(entity, state, anim, min, max) && anim.empty()) return state;
    }
    return -1;
}

// The eight views of one render object into the slot's cells.
void DrawAtlasClassViews(BillboardAtlasRecord& rec, IRenderObj& renderObj, Material* material, bool normalPass, float h, float s,
                    const float centre[3]) {
    // Only a material with a normal texture turns this on; an object without a material is drawn
    // with it off.
    SetAtlasEffectFloat(rec, rec.tangentSpace, material && material->textures[ShaderTexture::Normal] != kNoTexture);
    SetAtlasEffectFloat(rec, rec.granny, renderObj.GetTypeId() == GrannyRenderObj::kTypeId);
    SetAtlasEffectFloat(rec, rec.generateNMap, normalPass);
    // Bit 0 of the material flags turns culling off. Without a material the object counts as
    // single-sided.
    const bool twoSided = material && (material->flags & 1u);
    rec.rd.SetRenderState(D3D9::RenderState::CullMode,
                          uint32_t(twoSided ? D3D9::CullMode::None : D3D9::CullMode::CounterClockwise));
    // Prepared and uploaded once for all the views, since only the viewport and view matrix change
    // between them.
    rec.queue->Prepare();
    rec.stream->Upload();
    for (int32_t view = 0; view < int32_t(BillboardAtlas::kViews); ++view) {
        // slotsUsed still names the free slot here; RenderClassBillboards advances it after the
        // capture succeeded.
        rec.rd.SetViewport(BillboardAtlas::CellViewport(rec.slotsUsed, view));
        // These parameters have been the current ones since InitBillboardGeneration, so changing
        // them here is enough for the next render.
        rec.params.SetMatrix(ShaderMatrix::View, BillboardAtlas::ViewMatrix(view, h, s, centre));
        rec.queue->Render();
    }
}

// The class's render object drawn into its slot; false when it had none to draw.
bool CaptureAtlasState(BillboardAtlasRecord& rec, const StateRenderData* data, bool normalPass, float h, float s, const float centre[3]) {
    // Only the first entry and its first material pair are captured. Each false return comes
    // before drawing, so the slot stays blank for the next class.
    if (!data || data->entries.empty() || !data->entries.front().mesh) return false;
    const StateRenderData::Entry& entry = data->entries.front();
    // Owned by this function until the delete at its end.
    IRenderObj* renderObj = entry.mesh->CreateRenderObj();
    if (!renderObj) return false;
    renderObj->SetMesh(entry.mesh.Get());
    // A new render object is unplaced (a NaN position), which would put every vertex of the
    // capture at NaN and leave the cells empty: the view matrices expect the mesh at the origin.
    renderObj->GetTransform().SetPosition(0, 0, 0);
    renderObj->AddInstanceDataToOps(AtlasColorModifierKey(), &rec.colorModifier);
    Material* material = entry.materials.empty() ? nullptr : entry.materials.front().second;
    if (material) renderObj->SetMaterials(material);
    // Replaces the shader on each op, so the switches set on the capture effect govern the whole
    // object.
    for (uint32_t i = 0, n = renderObj->GetOpCount(); i < n; ++i)
        if (IRenderOp* op = renderObj->GetOp(i)) op->ForceShader(rec.shader.Get());
    (void)renderObj->AddToQueue(rec.queue.get());  // an object that queues nothing leaves its cells empty
    DrawAtlasClassViews(rec, *renderObj, material, normalPass, h, s, centre);
    rec.queue->Clear();
    delete renderObj;  // drawn only by the capture's own queue, emptied above
    return true;
}

// Captures one class through a temporary game object, which each exit after its creation must
// destroy. A skipped class leaves slotsUsed alone, so slots stay consecutive and the next class
// takes the cells.
void RenderClassBillboards(BillboardAtlasRecord& rec, const BillboardClassEntry& cls, bool normalPass) {
    if (!(cls.flags & kClassHasBillboard)) return;
    const char* name = cls.name.c_str();
    // Checked before an object is made; slots run from 0 to kCapacity - 1.
    if (rec.slotsUsed >= BillboardAtlas::kCapacity) {
        QAR_LOG(QAR::Cat::Debug, "Class %s not billboarded: no more room left in the billboard atlas\n", name);
        return;
    }
    VYK::GameObject* object = rec.world.CreateAtlasObject(name);
    if (!object) return;
    const VYK::Entity* entity = rec.world.GetAtlasObjectEntity(object);
    if (!entity) {
        rec.world.DestroyAtlasObject(object);
        return;
    }
    QAR::Point min, max;
    const int32_t state = FindAtlasStaticState(rec.world, entity, min, max);
    if (state < 0) {
        QAR_LOG(QAR::Cat::Debug, "Class %s has no static mesh state and can not not have billboard\n", name);
        rec.world.DestroyAtlasObject(object);
        return;
    }
    rec.world.SetAtlasObjectState(object, state);
    float h = 0, s = 0, centre[3] = {};
    if (!BillboardAtlas::BoxScales(min, max, h, s, centre)) {
        QAR_LOG(QAR::Cat::Debug, "Class %s not billboarded: its static state's box is flat\n", name);
        rec.world.DestroyAtlasObject(object);
        return;
    }
    if (!CaptureAtlasState(rec, rec.world.GetAtlasRenderData(entity, state), normalPass, h, s, centre)) {
        QAR_LOG(QAR::Cat::Debug, "Class %s is missing render data in it's default state.\n", name);
        rec.world.DestroyAtlasObject(object);
        return;
    }
    rec.world.DestroyAtlasObject(object);
    // State and slot share one number: state 3 in slot 17 gives 3 * 65536 + 17 = 196625. This
    // needs slots below 65536. In the normal pass the index is null and nothing is written. The
    // name belongs to cls, so it outlives the destroyed object.
    if (rec.index) (void)rec.index->SetInt(kBillboardIndexSection, name, state * 65536 + rec.slotsUsed);  // 0: a new key
    ++rec.slotsUsed;
}

// Resolves the target before writing it. A failed write is only logged and the run goes on.
void SaveAtlasTarget(BillboardAtlasRecord& rec, const char* file) {
    rec.rd.ResolveRenderTarget(rec.target, 1);
    if (!rec.rd.SaveRenderTargetToFile(rec.target, NativeFilePath(file).c_str()))
        QAR_LOG(QAR::Cat::ZQ, "Billboard atlas: %s could not be written\n", file);
}

// Both passes start at slot 0 and walk the same sorted list. Colour and normal cells match only if
// the same classes are captured in both, since the index records the slots of the colour pass
// alone.
void RunAtlasPass(BillboardAtlasRecord& rec, const std::vector<BillboardClassEntry>& classes, bool normalPass) {
    rec.slotsUsed = 0;
    for (const BillboardClassEntry& cls : classes) RenderClassBillboards(rec, cls, normalPass);
    SaveAtlasTarget(rec, normalPass ? kBillboardWriteNormal : kBillboardWriteColour);
}

// Holds unflagged classes too; they are filtered out where the list is used.
std::vector<BillboardClassEntry> CollectAtlasClasses(IScriptReader& reader) {
    std::vector<BillboardClassEntry> classes;
    reader.EnumClasses([&](const ScriptClassInfo& info) { classes.push_back(BillboardClassEntry{std::string(info.name), info.classFlags}); });
    // Byte-wise, case-sensitive: slots follow this order.
    std::sort(classes.begin(), classes.end(), [](const BillboardClassEntry& a, const BillboardClassEntry& b) { return a.name < b.name; });
    return classes;
}

// zq.SceneThreshold held at 0 for the run and put back the way scripts change it.
class SceneThresholdHold {
public:
    // A threshold already at 0 is neither set nor notified, here or on the way out.
    SceneThresholdHold() : m_old(Vars::zq_SceneThreshold.Get()) {
        if (m_old != 0.0f) Set(0.0f);
    }
    ~SceneThresholdHold() {
        if (m_old != 0.0f) Set(m_old);
    }
    // A copy would put the old value back a second time, perhaps while the run still needs 0.
    SceneThresholdHold(const SceneThresholdHold&) = delete;
    SceneThresholdHold& operator=(const SceneThresholdHold&) = delete;

private:
    static void Set(float value) {
        Vars::zq_SceneThreshold.Set(value);
        Vars::zq_SceneThreshold.NotifyChanged();
    }
    float m_old;
};

}  // namespace

IBillboardAtlasWorld* GetBillboardAtlasWorld() { return g_atlasWorld.load(); }
void SetBillboardAtlasWorld(IBillboardAtlasWorld* world) { g_atlasWorld.store(world); }

// The names follow slot order, but a position here is not a slot number: the capture skips classes
// it cannot draw, and later ones move up.
std::vector<std::string> CollectBillboardClasses(IScriptReader& classes) {
    std::vector<std::string> names;
    for (const BillboardClassEntry& cls : CollectAtlasClasses(classes))
        if (cls.flags & kClassHasBillboard) names.push_back(cls.name);
    return names;
}

// Answers the number of classes captured, kBillboardAtlasBusy when the game lock is taken, or -1
// without a device or when set-up fails. Files that could not be written are logged but do not
// change the answer.
int32_t GenerateBillboardAtlas(IBillboardAtlasWorld& world, IScriptReader& classes, const BillboardAtlasRun& run) {
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !rd->GetDevice()) return -1;
    // Tries the lock without waiting and holds it for the whole run. The threshold below is
    // declared later, so it is restored before the lock is let go.
    QAR::GameLockTryScope gameLock;
    if (!gameLock.Held()) return kBillboardAtlasBusy;
    SceneThresholdHold threshold;
    const std::vector<BillboardClassEntry> sorted = CollectAtlasClasses(classes);
    (void)QAR::FSCreateDirectory(kBillboardWriteFolder);  // an existing folder answers an error, which is fine
    BillboardAtlasRecord rec(world, *rd, run);
    if (!InitBillboardGeneration(rec)) {
        // Set-up that failed skips FinishBillboardGeneration, so a target already made is released
        // here.
        if (rec.target >= 0) rd->ReleaseRenderTarget(rec.target);
        return -1;
    }
    rec.index = QAR::CreateIni();
    RunAtlasPass(rec, sorted, false);
    // Taken now, because the normal pass starts the counter again from 0.
    const int32_t slots = rec.slotsUsed;
    if (!rec.index->Save(kBillboardWriteIndex)) QAR_LOG(QAR::Cat::ZQ, "Billboard atlas: %s could not be written\n", kBillboardWriteIndex);
    // Dropping the index keeps the normal pass from writing entries.
    rec.index = nullptr;
    RunAtlasPass(rec, sorted, true);
    FinishBillboardGeneration(rec);
    QAR_LOG(QAR::Cat::ZQ, "Billboard atlas generated: %d classes\n", slots);
    return slots;
}

}  // namespace ZQ
