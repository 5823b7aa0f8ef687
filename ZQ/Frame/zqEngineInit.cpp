// The engine's life cycle: the window description, Init, PostInit, LateInit, the terrain, the video
// mode, dropping the frame data, the clock and the teardown.
#include "ZQ/Effects/reEnginePostproc.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqBillboardTerrain.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Platform/D3D9/d3dFront.h"
#include "Platform/Sys/sysProcess.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crProfile.h"
#include "QAR/crSystem.h"
#include "QAR/crTerminal.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reIndexBufferList.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVertexBufferList.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Frame/zqObjectDraw.h"
#include "ZQ/Frame/zqWater.h"
#include "ZQ/Frame/zqEnginePrecache.h"
#include "ZQ/Mesh/reCodeRenderable.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Mesh/reMeshes.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Terrain/trRoadSystem.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/zqMinimap.h"
#include "ZQ/UI/zqUserInterface.h"

namespace ZQ {

const char kRenderWindowFailedText[] = "RenderWindow::Init failed";
const char kLinearDepthShader[] = "shaders/ZQ/lineardepth.fx";
static constexpr char kGlobalBumpTexture[] = "Textures/water/global-bump.norm.tga";

namespace {

std::atomic<uint32_t (*)()> g_tickMs{nullptr};
std::atomic<void (*)(uint32_t)> g_sleepMs{nullptr};

// The squeeze holds 1 MB targets: at most this many, and never more than the device says it has.
constexpr int32_t kSqueezeLimit = 4096;
constexpr uint32_t kSqueezeTargetSize = 512;

bool IsDeveloperMode() {
    bool (*developer)() = GetRendererVarHooks().developerMode;
    return developer && developer();
}

}  // namespace

void SetEngineTimeSource(const EngineTimeSource& source) {
    g_tickMs.store(source.tickMs);
    g_sleepMs.store(source.sleepMs);
}

uint32_t EngineTickMs() {
    uint32_t (*tick)() = g_tickMs.load();
    return tick ? tick() : QAR::GetTimeMs();
}

void EngineSleepMs(uint32_t ms) {
    void (*sleep)(uint32_t) = g_sleepMs.load();
    if (sleep) sleep(ms);
    else Sys::SleepMs(ms);
}

uint32_t MaxFpsInterval(int32_t maxFps) { return maxFps > 0 ? uint32_t(1000 / maxFps) : 0; }

// ---- window description -------------------------------------------------------------------------

void GetRenderWindowParams(RenderWindowDesc& desc) {
    desc = RenderWindowDesc{};
    desc.title = QAR::GetApplicationName().substr(0, 256);
    if (Vars::config_Width.Get()) desc.width = Vars::config_Width.Get();
    if (Vars::config_Height.Get()) desc.height = Vars::config_Height.Get();
    const bool fullScreen = Vars::config_IsFullscreen.Get();
    const bool colour16 = Vars::config_ColorBits.Get() == 16;
    if (fullScreen) desc.windowFlags |= 1 | (colour16 ? 2 : 4);
    const std::string& align = *Vars::config_Align.Get();
    static constexpr struct {
        const char* word;
        uint32_t flag;
    } kAlign[] = {{"top", 8}, {"bottom", 16}, {"left", 32}, {"right", 64}};
    for (const auto& a : kAlign)
        if (align.find(a.word) != std::string::npos) desc.windowFlags |= a.flag;
    desc.deviceFlags = Vars::config_DepthBits.Get() == 16 ? 1 : 2;
    if (fullScreen) desc.deviceFlags |= 0x400 | (colour16 ? DeviceFlag::BackBuffer16 : DeviceFlag::BackBuffer32);
    if (Vars::config_VSync.Get()) desc.deviceFlags |= DeviceFlag::VSync;
    if (Vars::config_RefRast.Get()) desc.deviceFlags |= DeviceFlag::Reference;
    desc.refresh = Vars::config_Frequency.Get();
    desc.vertexChunkBytes = uint32_t(std::max(0, Vars::config_MeshVertexBufferChunkSizeKb.Get())) * 1024u;
    desc.indexChunkBytes = uint32_t(std::max(0, Vars::config_MeshIndexBufferChunkSizeKb.Get())) * 1024u;
    desc.vramSqueezeMb = Vars::config_MaxVramMb.Get();
}

void ApplyMinimumWindowSize(RenderWindowDesc& desc, int32_t minWidth, int32_t minHeight, int32_t defaultWidth,
                            int32_t defaultHeight) {
    if (desc.width < minWidth || desc.height < minHeight) {
        desc.width = defaultWidth;
        desc.height = defaultHeight;
    }
}

// ---- clock --------------------------------------------------------------------------------------

void RenderClock::Reset(uint32_t nowMs) {
    *this = RenderClock{};
    startTick = nowMs;
}

void RenderClock::Advance(uint32_t nowMs) {
    const float real = float(nowMs - startTick) * 0.001f;  // unsigned: a wrapped tick stays small
    const float step = real - lastReal;
    const float oldScaled = scaled, oldUnscaled = unscaled;
    if (step <= 2.0f) unscaled += step;
    scaled = scale * unscaled + offset;
    scaledDelta = scaled - oldScaled;
    unscaledDelta = unscaled - oldUnscaled;
    lastReal = real;
}

// ---- engine -------------------------------------------------------------------------------------

namespace {
std::atomic<Engine*> g_engine{nullptr};
}  // namespace

Engine* GetEngine() { return g_engine.load(std::memory_order_acquire); }

namespace {
std::atomic<IMaterialManager*> g_materialLookup{nullptr};
}  // namespace

IMaterialManager* GetMaterialLookup() {
    if (IMaterialManager* installed = g_materialLookup.load()) return installed;
    Engine* engine = GetEngine();
    return engine ? engine->GetMaterialManager() : nullptr;
}

IMaterialManager* SetMaterialLookup(IMaterialManager* manager) { return g_materialLookup.exchange(manager); }

// The device's reset drops the frames in flight and wakes a waiting builder.
class Engine::DeviceOwner final : public IDeviceOwner {
public:
    explicit DeviceOwner(Engine& engine) : m_engine(engine) {}
    void ClearFrameData() override { m_engine.ClearFrameData(); }
    void ReleasePostProcessTargets() override {
        if (m_engine.GetDevice()) ReleasePostProcessingTargets(*m_engine.GetDevice());
    }
    void ReloadPostProcess(bool forced) override { m_engine.CheckPostProcessing(forced); }
    void SetFrameEvent() override { m_engine.Handover().OpenBuildTurn(); }
    bool TryHoldFrames() override { return m_engine.TryHoldFrames(); }
    void ReleaseFrames() override { m_engine.ReleaseFrames(); }

private:
    Engine& m_engine;
};

Engine::Engine() : m_water(std::make_unique<WaterReflection>(*this)) {
    m_clock.Reset(EngineTickMs());
    const RendererHooks& hooks = GetRendererHooks();
    QAR_LOG(QAR::Cat::ZQ,
            "*** Engine info\n\tSizes:\n\t\tGameObject: %d\n\t\tGameObjectEx: %d\n\t\tIRenderObj: %d\n\t\tIRenderOp: "
            "%d\n\t\tGameRenderObj: %d\n",
            hooks.gameObjectSize, hooks.gameObjectExSize, int32_t(sizeof(IRenderObj)), int32_t(sizeof(IRenderOp)),
            int32_t(sizeof(GameRenderObj)));
    Engine* expected = nullptr;
    // A second engine is not the process's renderer.
    if (g_engine.compare_exchange_strong(expected, this)) SetRenderObjMaker(this);
}

RendererHooks& GetRendererHooks() {
    static RendererHooks hooks;
    return hooks;
}

bool Engine::Init(const RenderWindowDesc& desc) {
    QAR::ScopedTimer all("Engine :: Init");
    // The best class the adapter allows; the scripts' zq.RenderPath may lower it from here on, and
    // the shaders and the post-processing chain are chosen by it.
    InitGpuClass();
    // The scripts set the configuration variables before the window and device are made from them.
    if (GetRendererHooks().applyOptions) GetRendererHooks().applyOptions();
    {
        QAR::ScopedTimer step("Engine::Init::Terminal & Device");
        if (!QAR::RenderWindow::Init(desc.icon, desc.title.c_str(), desc.width, desc.height, desc.windowFlags)) {
            ReportRenderFatal(kRenderWindowFailedText);
            return false;
        }
        m_windowMade = true;
    }
    {
        QAR::ScopedTimer step("Engine::Init::InitRenderDevice");
        DeviceSetup setup;
        setup.fullScreen = (desc.windowFlags & 1) != 0;
        setup.width = uint32_t(std::max(1, QAR::Terminal::GetScreenWidth()));
        setup.height = uint32_t(std::max(1, QAR::Terminal::GetScreenHeight()));
        setup.flags = desc.deviceFlags;
        setup.refresh = uint32_t(std::max(0, desc.refresh));
        setup.window = QAR::Terminal::GetWindowHandle();
        m_device = std::make_unique<RenderDevice>();
        if (!m_device->Init(setup)) {
            // The device reported why (the card, or no graphics at all) through the fatal output.
            m_device.reset();
            return false;
        }
        // The back end's refusals, broken device rules and objects left alive at its end go into
        // the log under its name.
        if (D3D9::IDeviceControl* control = D3D9::DeviceControl(m_device->GetDevice())) {
            const char* name = control->BackEndName();
            control->SetLogSink([name](const std::string& line) { QAR_LOG(QAR::Cat::ZQ, "%s: %s\n", name, line.c_str()); });
        }
        m_owner = std::make_unique<DeviceOwner>(*this);
        m_device->SetOwner(m_owner.get());
        if (IsDeveloperMode() && desc.vramSqueezeMb) SqueezeVideoMemory(desc.vramSqueezeMb);
        m_device->SetupMainRenderTarget();
        m_screenTarget = m_device->GetMainRenderTarget();
        UpdateBillboardScale();
        RegisterLostCallback(&Engine::ReleaseDepthTextureOnLoss);
        EnsureDepthTexture();
        m_device->SetAnisotropy(Vars::zq_Anisotropy.Get());
        QAR::SetWindowSize(int32_t(setup.width), int32_t(setup.height), setup.fullScreen);
        GetInterfaceTexts().LoadFontFiles();
    }
    {
        QAR::ScopedTimer step("Engine::Init::TextureManager");
        SetTextureStreamingFactory(CreateDynamicTextureManager);
        TextureManager::Create(Vars::zq_UseDtm.Get() != 0)->SetDevice(m_device->GetDevice());
        m_textureManagerMade = true;
    }
    {
        QAR::ScopedTimer step("Engine::Init::Shaders");
        InitShaders();
    }
    {
        QAR::ScopedTimer step("Engine::Init::GeomBuffers");
        InitGeometryBuffers(desc);
    }
    { QAR::ScopedTimer step("Engine::Init::Entities"); }
    {
        QAR::ScopedTimer step("Engine::Init::Shadowmap");
        GetShadowPart().CreateShadows(*m_device);
    }
    {
        QAR::ScopedTimer step("Engine::Init::UIL");
        GetInterfaceLayer().Init();
    }
    SetShaderParameterStartValues();
    GetImmediatePart().ImInit(*m_device);
    return true;
}

namespace {

constexpr const char* kSystemTextureFiles[kSystemTextureCount] = {
    "Common/ui/system/green.dds", "Common/ui/system/red.dds", "Common/ui/system/black.dds",
    "Common/ui/system/disabled_diffuse.dds"};
std::atomic<int32_t> g_systemTextures[kSystemTextureCount] = {-1, -1, -1, -1};

}  // namespace

int32_t GetSystemTexture(SystemTexture which) {
    return which < kSystemTextureCount ? g_systemTextures[which].load() : -1;
}

// The engine's parameter block becomes the current one, the shader cache is made, and the system
// textures get their ids.
void Engine::InitShaders() {
    SetCurrentShaderParams(&m_shaderParams);
    m_shaderCache = CreateShaderCache();
    SetEngineShaderCache(m_shaderCache.get());
    InitShaderGlobals(m_device->GetDevice());
    TextureManager* textures = TextureManager::Get();
    for (int32_t i = 0; i < kSystemTextureCount; ++i)
        g_systemTextures[i].store(textures ? textures->LoadTexture(0, kSystemTextureFiles[i]) : -1);
    SetDiffuseOverrideTextures(GetSystemTexture(kDisabledDiffuseTexture), GetSystemTexture(kBlackTexture),
                               GetSystemTexture(kRedTexture), GetSystemTexture(kGreenTexture));
}

// The chunked vertex and index lists of the configured chunk sizes; the mesh factories allocate
// from them.
void Engine::InitGeometryBuffers(const RenderWindowDesc& desc) {
    m_vertexLists = std::make_unique<VertexBufferChunkedList>(desc.vertexChunkBytes);
    m_indexLists = std::make_unique<IndexBufferChunkedList>(desc.indexChunkBytes);
    GetMeshSystem().InitFactories(*m_vertexLists, *m_indexLists);
}

void Engine::SetShaderParameterStartValues() {
    m_shaderParams.SetVector(ShaderVector::SunDirWorld, D3D9::Vec4{0.0f, 0.0f, -1.0f, 1.0f});
    static constexpr struct {
        uint32_t index;
        float value;
    } kStart[] = {{ShaderFloat::FogStart, 10.0f},  {ShaderFloat::FogEnd, 430.0f},
                  {ShaderFloat::FogStart2, 10.0f}, {ShaderFloat::FogEnd2, 430.0f},
                  {ShaderFloat::ShadowmapRange, 120.0f}};
    for (const auto& start : kStart) m_shaderParams.SetFloat(start.index, start.value);
}

void Engine::EnsureDepthTexture() {
    if (!m_device) return;
    uint32_t width = 0, height = 0;
    if (!m_device->GetRenderTargetSize(m_screenTarget, width, height) || !width || !height) return;
    if (m_depthTexture) {
        D3D9::SurfaceDesc level;
        if (D3D9::Succeeded(m_depthTexture->GetLevelDesc(0, level)) && level.width == width && level.height == height)
            return;
        ReleaseDepthTexture();
    }
    D3D9::ITexture* made = nullptr;
    if (D3D9::Succeeded(m_device->CreateTexture(width, height, 1, D3D9::Usage::RenderTarget, D3D9::Format::R32F,
                                                D3D9::Pool::Default, made)))
        m_depthTexture = made;
}

void Engine::ReleaseDepthTexture() {
    if (m_depthTexture) (void)m_depthTexture->Release();  // the engine held the only reference
    m_depthTexture = nullptr;
}

void Engine::ReleaseDepthTextureOnLoss() {
    if (Engine* engine = GetEngine()) engine->ReleaseDepthTexture();
}

// Holds about N MB of video memory for the whole run: 1 MB targets are made while the device has
// room for them (never past what it reports, nor more than 4096), then the last N are let go.
void Engine::SqueezeVideoMemory(int32_t megabytes) {
    const uint32_t budget = m_device->GetDevice()->GetAvailableTextureMem() >> 20;
    const int32_t limit = int32_t(std::min<uint32_t>(budget, kSqueezeLimit));
    RenderTargetDesc rt;
    rt.width = rt.height = kSqueezeTargetSize;
    rt.name = QAR::StrID("artificial RT");
    while (int32_t(m_squeezeTargets.size()) < limit) {
        const int32_t index = m_device->CreateRenderTarget(rt);
        if (index < 0) break;
        m_squeezeTargets.push_back(index);
    }
    const int32_t made = int32_t(m_squeezeTargets.size());
    if (made >= kSqueezeLimit) {
        QAR_LOG(QAR::Cat::ZQ, "** Setup of maximal VRAM failed: system can allocate more than 4Gb of VRAM?!\n");
        for (int32_t index : m_squeezeTargets) m_device->ReleaseRenderTarget(index);
        m_squeezeTargets.clear();
    } else {
        const int32_t freed = std::min(megabytes > 0 ? megabytes : made, made);
        for (int32_t i = 0; i < freed; ++i) {
            m_device->ReleaseRenderTarget(m_squeezeTargets.back());
            m_squeezeTargets.pop_back();
        }
        QAR_LOG(QAR::Cat::ZQ, "** Maximal VRAM succeeded: %d RT-s allocated, %d RT-s freed (1 RT - 1mb)\n",
                int32_t(m_squeezeTargets.size()), freed);
    }
    m_device->ClearResourceFailure();
}

void Engine::UpdateBillboardScale() {
    uint32_t width = 0, height = 0;
    if (m_device) (void)m_device->GetRenderTargetSize(m_screenTarget, width, height);  // none: 0 x 0
    m_billboardScale = float(height) * Vars::zq_BillboardDistanceModifier.Get() / 768.0f;
}

namespace {

// What the minimap reads of the engine: the terrain's pictures, and the green system texture in
// their place while the terrain renderer has none.
MinimapEngine MinimapEngineHooks() {
    MinimapEngine hooks;
    hooks.hasTerrain = [] { return GetEngine() && GetEngine()->HasTerrain(); };
    hooks.mainView = []() -> const SceneView* { return GetEngine() ? GetEngine()->GetViewInDraw() : nullptr; };
    hooks.terrainMinimap = [] { return GetTerrainQueries().GetTerrainMinimapTexture(); };
    hooks.terrainNormals = [] { return GetTerrainQueries().GetTerrainNormalTexture(); };
    hooks.influenceMap = [](D3D9::IBaseTexture*& map, D3D9::IBaseTexture*& palette, float& scale) {
        return GetTerrainQueries().GetInfluenceMap(map, palette, scale);
    };
    hooks.fallback = []() -> D3D9::IBaseTexture* {
        TextureManager* textures = TextureManager::Get();
        const int32_t green = GetSystemTexture(kGreenTexture);
        return textures && green >= 0 ? textures->GetTexture(green) : nullptr;
    };
    return hooks;
}

// The code renderables' labels measure and render with the interface layer's font faces.
class InterfaceFonts final : public ICodeRenderableFonts {
public:
    int32_t CreateFontFace(const char* description) override { return GetInterfaceTexts().CreateFontFace(description); }
    void MeasureText(int32_t font, QAR::Box& box, const char* text) override {
        GetInterfaceTexts().MeasureText(font, box, text, nullptr);
    }
    void RenderGlyphs(int32_t font, const char* text, uint32_t* buffer, int32_t pitch, int32_t height) override {
        GetInterfaceTexts().RenderGlyphs(font, text, buffer, pitch, height);
    }
};

}  // namespace

void Engine::PostInit() {
    QAR::ScopedTimer timer("Engine :: PostInit");
    if (!m_device || m_frameA) return;
    m_lightSet = std::make_unique<LightSet>();
    GetInterfaceTexts().CreateTextOverlay(5, 90);
    static InterfaceFonts fonts;
    SetCodeRenderableFonts(&fonts);
    GetMeshSystem().InitCodeRenderables();
    GetWaterSkyPart().CreateSky();
    SetMinimapEngine(MinimapEngineHooks());
    GetInterfaceMinimap().InitMinimap();
    GetParticleSystem().CreateTrailBuffers();
    // The frame's full-screen passes draw 16-byte vertices of a float2 position and a float2 texture
    // coordinate; the instance data's CPU side is shared by both frame data sets.
    (void)m_device->CreateQuadDeclaration();  // a failure is logged; the quad draw tries again
    AllocInstanceBuffer();
    m_frameA = std::make_unique<FrameData>();
    m_frameB = std::make_unique<FrameData>();
    CreateFrameData(*m_frameA, m_device.get());
    CreateFrameData(*m_frameB, m_device.get());
    // Until a frame is handed over the device draws with the start values.
    m_frameA->defaults->Copy(m_shaderParams);
    m_frameB->defaults->Copy(m_shaderParams);
    m_deviceFrame = m_frameA.get();
    m_collector = std::make_unique<RenderObjGC>();
    SetRenderObjGC(m_collector.get());
    GetShadowPart().InitShadowBias();
    InstallObjectDrawServices();
    m_clock.Reset(EngineTickMs());
    m_clock.Advance(EngineTickMs());
    GetMeshSystem().InitBinaryMeshes();
}

// The roads' shared buffers, once a world's late initialisation is done (device thread); a failure
// is logged and leaves the roads undrawn.
void Engine::InitRoadRendering() {
    if (!m_device || !m_device->GetDevice()) return;
    (void)ZQ::InitRoadRendering();  // false: logged, and no road gets a render object
}

void Engine::LateInit() {
    QAR::ScopedTimer timer("Engine :: LateInit");
    QAR_LOG(QAR::Cat::ZQ, "Engine :: LateInit\n");
    if (TextureManager* textures = TextureManager::Get()) {
        {
            QAR::ScopedTimer step("LateInit::TextureManager");
            textures->LoadTextureLists();
        }
        QAR::ScopedTimer atlases("LateInit::Atlases");
        {
            QAR::ScopedTimer step("LateInit::Atlases::ReloadAtlasIndex");
            textures->LoadAtlases();
        }
        QAR::ScopedTimer step("LateInit::Atlases::LoadAtlases");
        (void)textures->LoadAtlasTextures();  // the count is the streaming manager's business
    }
    {
        QAR::ScopedTimer step("LateInit::Shaders");
        QAR::RCPtr<Shader> depth;
        if (m_shaderCache && m_shaderCache->GetShaderDefault(depth, QAR::StrID(kLinearDepthShader))) m_depthShader = depth;
    }
    {
        QAR::ScopedTimer step("LateInit::Materials");
        m_materials = std::make_unique<MaterialManager>();
        m_materials->LoadBinaryMaterials();
        SetStateMaterialManager(m_materials.get());
        GetPrecacheHooks().buildAllStateRenderData = BuildAllStateRenderData;
    }
    {
        QAR::ScopedTimer step("LateInit::Subsystems");
        GetLightsPart().InitLightFlickerTable();
        GetPostProcessPart().SetUpPostProcessing();
        GetTerrainLifeCycle().InitSharedResources();
        GetInterfacePicking().InitPreciseSelection();
    }
    {
        QAR::ScopedTimer step("LateInit::Binary Meshes & Anims");
        GetMeshSystem().FinishBinaryMeshes();
    }
    {
        QAR::ScopedTimer step("LateInit::Particles");
        GetParticleSystem().CreateRenderer();
    }
    {
        QAR::ScopedTimer step("LateInit::BillboardObjectRenderer");
        GetMeshSystem().InitBillboards();
        GetInterfaceTexts().InitTextDraw();
    }
    if (TextureManager* textures = TextureManager::Get())
        (void)textures->GetTexture(textures->LoadTexture(0, kGlobalBumpTexture));  // resident from now on
    if (GetRendererHooks().buildGrassClassTable) GetRendererHooks().buildGrassClassTable();
    Handover().MarkLateInitialised();
}

void Engine::SetLightSet(const LightSet& lights) {
    if (!m_lightSet) return;
    *m_lightSet = lights;
    m_lightSet->changed = LightSet::kAllChanged;
}

// The caller has dropped the frame data and holds the frame lock.
void Engine::SetTerrain(ITerrainSource* source) {
    QAR::ScopedTimer timer("Engine::SetTerrain");
    ITerrainLifeCycle& renderer = GetTerrainLifeCycle();
    if (!source && m_collector) {
        renderer.ClearObjectCells();
        m_collector->CollectAll();
    }
    renderer.SetTerrain(source);
    SetBillboardTerrainSource(source);
    m_hasTerrain.store(source != nullptr);
    if (source) GetMeshSystem().InitBillboards();
    GetDebugDrawPart().ResetDebugGraphs();
}

// The device's present settings once it exists; before, those it will be made with.
bool Engine::IsVSync() const { return m_device ? m_device->IsVSyncOn() : Vars::config_VSync.Get() != 0; }

bool Engine::IsFullScreen() const { return m_device ? QAR::Terminal::IsFullScreen() : Vars::config_IsFullscreen.Get(); }

// Off the device thread (an entity reload) the draw lock keeps the device from drawing meanwhile
// (the device holds it from the frame set-up to the present and waits on nothing under it), and
// the build lock keeps the builder from filling a frame meanwhile (it waits on nothing either).
void Engine::ClearFrameData() {
    std::lock_guard<QAR::CriticalSection> draw(m_drawLock);
    std::lock_guard<QAR::CriticalSection> build(m_buildLock);
    GetParticleSystem().FlipFrame();
    if (m_frameA) m_frameA->ResetViews();
    if (m_frameB) m_frameB->ResetViews();
    m_builtFrame.store(nullptr);
    m_keptFrame = nullptr;
    ClearDeviceQueues();
    RenderEngine::ClearFrameData();
}

void Engine::HoldFrames(const std::function<void()>& job) {
    std::lock_guard<QAR::CriticalSection> draw(m_drawLock);
    std::lock_guard<QAR::CriticalSection> build(m_buildLock);
    job();
}

bool Engine::TryHoldFrames() {
    if (!m_drawLock.try_lock()) return false;
    if (m_buildLock.try_lock()) return true;
    m_drawLock.unlock();
    return false;
}

void Engine::ReleaseFrames() {
    m_buildLock.unlock();
    m_drawLock.unlock();
}

void Engine::RequestVideoModeChange(int32_t width, int32_t height, int32_t colourBits, int32_t refresh,
                                    bool fullScreen, bool vsync) {
    std::lock_guard<std::mutex> hold(m_videoMode.lock);
    m_videoMode.width = width;
    m_videoMode.height = height;
    m_videoMode.colourBits = colourBits;
    m_videoMode.refresh = refresh;
    m_videoMode.fullScreen = fullScreen;
    m_videoMode.vsync = vsync;
    m_videoMode.state.store(kVideoModeRequested);
}

void Engine::ChangeVideoMode() {
    if (m_videoMode.state.load() != kVideoModeRequested || !m_device) return;
    // The window and the device change under the reset's locks, taken before anything changes: when
    // they are held elsewhere the request stays and the next frame tries again.
    ResetLockHold locks(m_owner.get());
    if (!locks.Held()) return;
    std::lock_guard<std::mutex> hold(m_videoMode.lock);
    m_device->ClearResourceFailure();
    QAR::SetWindowSize(m_videoMode.width, m_videoMode.height, m_videoMode.fullScreen);
    QAR::Terminal::ApplyWindowSize();
    uint32_t width = uint32_t(std::max(1, QAR::Terminal::GetScreenWidth()));
    uint32_t height = uint32_t(std::max(1, QAR::Terminal::GetScreenHeight()));
    if (m_videoMode.fullScreen) {
        width = uint32_t(std::max(1, m_videoMode.width));
        height = uint32_t(std::max(1, m_videoMode.height));
    }
    QAR_LOG(QAR::Cat::ZQ, "ChangeVideoMode begin: %d x %d (%s) vsync: %s", int32_t(width), int32_t(height),
            m_videoMode.fullScreen ? "fullscreen" : "windowed", m_videoMode.vsync ? "on" : "off");
    m_device->SetModeChanging(true);
    const bool changed = m_device->ChangeMode(m_videoMode.fullScreen, width, height,
                                              uint32_t(std::max(0, m_videoMode.colourBits)),
                                              uint32_t(std::max(0, m_videoMode.refresh)), m_videoMode.vsync);
    m_device->SetModeChanging(false);
    // The main target takes the new size before the change is told done: other threads read its
    // size (the scripts' screen size) as this thread's setup of it published it.
    m_device->SetupMainRenderTarget();
    m_videoMode.state.store(changed && !m_device->HasResourceFailure() ? kVideoModeNone : kVideoModeFailed);
    QAR::SetWindowSize(int32_t(width), int32_t(height), m_videoMode.fullScreen);
    QAR::Terminal::ApplyWindowSize();
    GetInterfaceLayer().SetScreenSize();
    UpdateBillboardScale();
    QAR_LOG(QAR::Cat::ZQ, "ChangeVideoMode end.");
    Handover().OpenBuildTurn();
}

void Engine::PrecompileShadersIfRequested() {
    if (m_shaderCache) (void)RunRequestedPrecompile(*m_shaderCache);  // false: nothing was requested
}

bool Engine::RequestReset() { return m_device && m_device->RequestReset(); }
void Engine::BeginScene() {
    if (m_device) m_device->BeginScene();
}
void Engine::Clear(uint32_t flags) {
    if (m_device) m_device->Clear(flags);
}
void Engine::Present() {
    if (!m_device) return;
    m_device->Present();
    // How long the process took to show something, once per process.
    static std::once_flag firstPresent;
    std::call_once(firstPresent, [] {
        const int64_t ms = Sys::MillisecondsSinceProcessStart();
        if (ms >= 0) QAR_LOG(QAR::Cat::ZQ, "first frame after %lld ms", static_cast<long long>(ms));
    });
    // One frame number, the device's: the pipeline's counter and the render objects' stamp follow it.
    Handover().SyncPresentedFrames(m_device->GetFrameNumber());
    SetRenderFrameNumber(int32_t(m_device->GetFrameNumber()));
}

// The parts above the device go first, in the reverse order of their making; the device and the
// window last.
void Engine::TearDownSubsystems() {
    IMeshSystem& meshes = GetMeshSystem();
    GetDebugDrawPart().ReportShaderCompileTime();
    m_frameSteps.LogSummary();
    m_depthShader = nullptr;
    m_water->Release();
    GetWaterSkyPart().ReleaseHorizonWater();
    GetInterfacePicking().ReleasePreciseSelection();
    GetTerrainLifeCycle().ReleaseSharedResources();
    ReleaseDepthTexture();
    UnregisterLostCallback(&Engine::ReleaseDepthTextureOnLoss);
    if (m_hasTerrain.load()) SetTerrain(nullptr);
    RemoveObjectDrawServices();
    if (m_collector) {
        m_collector->CollectAll();
        SetRenderObjGC(nullptr);
        m_collector.reset();
    }
    // After the collector: the road render objects gave their segments back.
    ReleaseRoadRendering();
    GetParticleSystem().DestroyRenderer();
    // The current block may be a frame's: it goes with the frames.
    for (FrameData* frame : {m_frameA.get(), m_frameB.get()}) {
        if (!frame) continue;
        const ShaderParams* current = GetCurrentShaderParams();
        for (SceneView* view : {frame->main.get(), frame->reflection.get(), frame->shadow.get()})
            if (current && view && current == view->params.get()) SetCurrentShaderParams(&m_shaderParams);
        if (current && current == frame->defaults.get()) SetCurrentShaderParams(&m_shaderParams);
    }
    m_deviceFrame = nullptr;
    if (m_frameA) DestroyFrameData(*m_frameA);
    if (m_frameB) DestroyFrameData(*m_frameB);
    m_frameA.reset();  // views and queues before the device they were made on
    m_frameB.reset();
    FreeInstanceBuffer();
    GetShadowPart().DestroyShadows();
    GetInterfaceLayer().Shutdown();
    meshes.ReleaseBillboards();
    GetInterfaceMinimap().ReleaseMinimap();
    GetWaterSkyPart().ReleaseSky();
    GetInterfaceTexts().ReleaseTextDraw();
    GetParticleSystem().ReleaseTrailBuffers();
    GetPostProcessPart().ReleasePostProcessing();
    GetInterfaceTexts().DeleteTextOverlay();
    m_lightSet.reset();
    meshes.ReleaseEntityRenderData();
    if (IEntityRenderStates* states = GetEntityRenderStates()) states->ReleaseEntityRenderData();
    meshes.ShutdownFactories();
    if (m_vertexLists) m_vertexLists->ReleaseAll();
    if (m_indexLists) m_indexLists->ReleaseAll();
    m_vertexLists.reset();
    m_indexLists.reset();
    for (auto& id : g_systemTextures) id.store(-1);
    SetDiffuseOverrideTextures(-1, -1, -1, -1);
    GetImmediatePart().ImShutdown();
    SetStateMaterialManager(nullptr);
    GetPrecacheHooks().buildAllStateRenderData = nullptr;
    m_materials.reset();
}

void Engine::TearDownDevice() {
    if (m_shaderCache) {
        SetEngineShaderCache(nullptr);
        m_shaderCache.reset();
    }
    if (GetCurrentShaderParams() == &m_shaderParams) SetCurrentShaderParams(nullptr);
    if (m_textureManagerMade) TextureManager::Destroy();
    if (m_textureManagerMade) SetTextureStreamingFactory(nullptr);
    m_textureManagerMade = false;
    GetDebugDrawPart().DeleteAllDebugGraphs();
    if (m_device) {
        for (int32_t index : m_squeezeTargets) m_device->ReleaseRenderTarget(index);
        m_squeezeTargets.clear();
        m_device->SetOwner(nullptr);
    }
    m_device.reset();
    m_owner.reset();
}

Engine::~Engine() {
    TearDownSubsystems();
    TearDownDevice();
    if (m_windowMade) QAR::Terminal::Done();
    Engine* self = this;
    if (g_engine.compare_exchange_strong(self, nullptr)) SetRenderObjMaker(nullptr);
}

// Texture loads finished by the readers, and releases asked for off the device thread.
void Engine::ProcessPendingLoads() {
    if (TextureManager* textures = TextureManager::Get()) textures->ProcessPendingLoads();
}

}  // namespace ZQ
