// The real mesh service: what of the mesh subsystem is built answers the engine's calls (the
// static, skinned, vertex and run-time mesh factories over the engine's chunked lists, the binary
// mesh pack, the device steps of the meshes at the teardown, the code renderables); what is not
// built yet still answers as the null object does. The application
// installs it before the engine initialises.
#pragma once

#include <memory>

#include "ZQ/Mesh/reMeshes.h"
#include "ZQ/Mesh/reRenderBillboardObjects.h"

namespace ZQ {

class MeshSystem final : public IMeshSystem {
public:
    // Boot thread: the pack's meshes and animations (plain memory only).
    void LoadBinaryPacks() override;
    // The "Granny skinning" thread's step: the registry of animated run-time objects.
    void UpdateSkinning() override;
    // Device thread, at the frame set-up: the run-time pose flip and its LOD error.
    void UpdateLodError() override;
    // Logic thread, once per presented frame under the game lock: every code renderable's update.
    void UpdateCodeRenderables() override;
    // Device thread: the code renderables' list and shader at PostInit, drawn into a view's pass.
    void InitCodeRenderables() override;
    void DrawCodeRenderables(SceneView& view) override;
    // Device thread, after the scene: the per-object debug shapes queued for this frame.
    void FlushObjectDebugShapes() override;

    // Device thread: the static, skinned and vertex factories (caches, lists, declarations).
    void InitFactories(VertexBufferList& vertices, IndexBufferList& indices) override;
    // Device thread: the waiting device steps run, then the factories go, and the code renderables'
    // list and shader with them.
    void ShutdownFactories() override;
    // Device thread: the pack's buffers made and locked (PostInit), then attached and unlocked (LateInit).
    void InitBinaryMeshes() override;
    void FinishBinaryMeshes() override;
    // Building thread, once a frame: the wind of grass, trees and water at the session's real-time
    // clock, or at its game clock with zq.WindGameTime (time 0 outside a session).
    void UpdateWindParams() override;
    // Logic thread: the collector emptied, then the state's render data released
    // (CollectAndReleaseStateRenderData).
    void ReleaseStateRenderData(const VYK::Entity* entity, int32_t state, bool releaseFiles) override;

    // The object billboards over the installed world and terrain. Device thread: the grid of the
    // terrain and the atlas textures, once the index has been read (LateInit, terrain change); the
    // pending cells uploaded; the cells drawn in a view; everything released. Building thread:
    // the cells under the map's changed box rebuilt.
    void InitBillboards() override;
    void UpdateVisibleBillboardCells() override;
    void BuildBillboardBuffers() override;
    void RenderBillboards(SceneView& view) override;
    void ReleaseBillboards() override;
    // Device thread: the atlas of the classes over the installed atlas world and script reader;
    // false while the game lock is held elsewhere.
    bool GenerateBillboardAtlas(int32_t mainTarget) override;
    BillboardObjectRenderer* GetBillboardRenderer() { return m_billboards.get(); }

private:
    NullMeshSystem m_notBuilt;
    std::unique_ptr<BillboardObjectRenderer> m_billboards;
    IBillboardWorld* m_billboardWorld = nullptr;
    IBillboardTerrain* m_billboardTerrain = nullptr;
    int32_t m_atlasColour = -1, m_atlasNormal = -1;  // texture ids
};

// The process's mesh service, for the application to install.
MeshSystem& GetRealMeshSystem();

}  // namespace ZQ
