// The mesh service over the built mesh kinds.
#include "ZQ/Mesh/reMeshSystem.h"

#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reCodeRenderable.h"
#include "ZQ/Mesh/reGrannyAnim.h"
#include "ZQ/Mesh/reGrannyBinaryPack.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Mesh/reGrannySkinning.h"
#include "ZQ/Mesh/reSkinMesh.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Mesh/reVertexMesh.h"
#include "ZQ/Device/reScriptReader.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Mesh/reGenerateBillboards.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/Mesh/reObjectDebug.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Scene/reWind.h"

namespace ZQ {

void MeshSystem::InitFactories(VertexBufferList& vertices, IndexBufferList& indices) {
    RenderDevice* rd = RenderDevice::Get();
    D3D9::IDevice* device = rd ? rd->GetDevice() : nullptr;
    StaticMeshFactory::Init(device, vertices, indices);
    SkinMeshFactory::Init(device, vertices, indices);
    VertexMeshFactory::Init(device, vertices, indices);
    GrannyInit(vertices, indices);
    InstallGrannyAnimation();
}

namespace {

// The pack's steps say how they went; their callers go on either way.
void LogPackStep(const char* step, const char* error) {
    if (error)
        QAR_LOG(QAR::Cat::ZQ, "GrannyBinaryPack :: %s: %s\n", step, error);
    else
        QAR_LOG(QAR::Cat::ZQ, "GrannyBinaryPack :: %s done (%u meshes, %u animations)\n", step,
                unsigned(GrannyBinaryPack::MeshCount()), unsigned(GrannyBinaryPack::AnimCount()));
}

}  // namespace

void MeshSystem::InitBinaryMeshes() { LogPackStep("InitMeshes", GrannyBinaryPack::InitMeshes()); }

void MeshSystem::LoadBinaryPacks() {
    LogPackStep("LoadMeshes", GrannyBinaryPack::LoadMeshes());
    LogPackStep("LoadAnimations", GrannyBinaryPack::LoadAnimations());
}

void MeshSystem::FinishBinaryMeshes() {
    GrannyBinaryPack::FinishMeshes();
    LogPackStep("FinishMeshes", nullptr);
    // The states whose run-time files the pack brought are built now, not at their first sight.
    PrecacheAllLoadData();
}

void MeshSystem::UpdateSkinning() { UpdateGrannySkinning(); }

void MeshSystem::UpdateLodError() { UpdateGrannyLodError(); }

void MeshSystem::ShutdownFactories() {
    GrannyShutdown();
    // The run-time objects are gone with the frames: their poses wait in the pool, and the two
    // shared local poses go with them.
    DestroyWorldPosePool();
    DestroyGrannyLocalPoses();
    VertexMeshFactory::Shutdown();
    SkinMeshFactory::Shutdown();
    StaticMeshFactory::Shutdown();
    // What the debug drawing drew, for a run that asked for it.
    const ObjectDebugCounts debug = GetObjectDebugCounts();
    QAR_LOG(QAR::Cat::ZQ, "Code renderables: %llu shapes drawn; object debug shapes: %llu requests drawn, "
            "%llu collision spheres, %llu collision boxes\n", (unsigned long long)GetCodeRenderableDrawCount(),
            (unsigned long long)debug.requests, (unsigned long long)debug.spheres, (unsigned long long)debug.boxes);
    const BillboardDrawCounts billboards = GetBillboardDrawCounts();
    QAR_LOG(QAR::Cat::ZQ, "Object billboards: %llu cells drawn, %llu quads drawn\n", (unsigned long long)billboards.cells,
            (unsigned long long)billboards.quads);
    ShutdownCodeRenderables();
}

void MeshSystem::UpdateCodeRenderables() { UpdateAllCodeRenderables(); }
void MeshSystem::InitCodeRenderables() { ZQ::InitCodeRenderables(); }
void MeshSystem::DrawCodeRenderables(SceneView& view) { DrawAllCodeRenderables(view); }
void MeshSystem::FlushObjectDebugShapes() { ZQ::FlushObjectDebugShapes(); }

void MeshSystem::UpdateWindParams() {
    SessionClocks clocks;
    IFrameWorld* world = GetFrameWorld();
    if (world) (void)world->GetSessionClocks(clocks);  // outside a session both clocks stay 0
    UpdateWindVectors(Vars::zq_WindGameTime.Get() != 0 ? clocks.gameTime : clocks.realTime);
}

void MeshSystem::ReleaseStateRenderData(const VYK::Entity* entity, int32_t state, bool releaseFiles) {
    CollectAndReleaseStateRenderData(entity, state, releaseFiles);
}

void MeshSystem::InitBillboards() {
    // Without the index nothing is drawn for the run.
    if (!LoadBillboardIndex()) return;
    IBillboardWorld* world = GetBillboardWorld();
    IBillboardTerrain* terrain = GetBillboardTerrain();
    if (!world || !terrain) return;
    if (!m_billboards || world != m_billboardWorld || terrain != m_billboardTerrain) {
        ReleaseBillboards();
        m_billboards = std::make_unique<BillboardObjectRenderer>(*world, *terrain);
        m_billboardWorld = world;
        m_billboardTerrain = terrain;
    }
    if (TextureManager* textures = TextureManager::Get()) {
        if (m_atlasColour < 0) m_atlasColour = textures->LoadTexture(TextureKind::Plain, kBillboardColourTexture);
        if (m_atlasNormal < 0) m_atlasNormal = textures->LoadTexture(TextureKind::Plain, kBillboardNormalTexture);
    }
    (void)m_billboards->Init();  // false without a terrain: no grid, nothing drawn until the next one
}

void MeshSystem::UpdateVisibleBillboardCells() {
    if (m_billboards) m_billboards->UpdateVisibleCells();
}

void MeshSystem::BuildBillboardBuffers() {
    if (m_billboards) m_billboards->BuildBuffers();
}

void MeshSystem::RenderBillboards(SceneView& view) {
    if (!m_billboards) return;
    TextureManager* textures = TextureManager::Get();
    if (!textures || m_atlasColour < 0) return;
    // The quads carry positions relative to their cell: a reflection view draws them untransformed.
    if (view.reflection && view.params) view.params->SetMatrix(ShaderMatrix::World, D3D9::MatrixIdentity());
    m_billboards->Render(view, textures->GetTexture(m_atlasColour), textures->GetTexture(m_atlasNormal));
}

void MeshSystem::ReleaseBillboards() {
    if (m_billboards) m_billboards->Release();
    m_billboards.reset();
    m_billboardWorld = nullptr;
    m_billboardTerrain = nullptr;
    if (TextureManager* textures = TextureManager::Get()) {
        if (m_atlasColour >= 0) textures->ReleaseTexture(m_atlasColour);
        if (m_atlasNormal >= 0) textures->ReleaseTexture(m_atlasNormal);
    }
    m_atlasColour = m_atlasNormal = -1;
}

bool MeshSystem::GenerateBillboardAtlas(int32_t mainTarget) {
    IBillboardAtlasWorld* world = GetBillboardAtlasWorld();
    IScriptReader* classes = GetScriptReader();
    if (!world || !classes) {
        QAR_LOG(QAR::Cat::ZQ, "Billboard atlas requested: no game world to draw it from\n");
        return true;
    }
    BillboardAtlasRun run;
    run.mainTarget = mainTarget;
    // Any other answer is final: the run logs what it made or why not.
    return ZQ::GenerateBillboardAtlas(*world, *classes, run) != kBillboardAtlasBusy;
}

MeshSystem& GetRealMeshSystem() {
    static MeshSystem system;
    return system;
}

}  // namespace ZQ
