// The mesh subsystem as the engine drives it: the mesh and animation binary packs, the skinning
// thread's step and the per-frame update of the code renderables. Until it lands a null object
// answers; the subsystem replaces it with SetMeshSystem.
#pragma once

#include <cstdint>

namespace VYK {
class Entity;
}

namespace ZQ {

class IndexBufferList;
class VertexBufferList;
struct SceneView;

class IMeshSystem {
public:
    virtual ~IMeshSystem() = default;
    // The meshes and animations of the binary packs, the last preload operation.
    virtual void LoadBinaryPacks() = 0;
    // One step of the skinning thread.
    virtual void UpdateSkinning() = 0;
    // Once per presented frame on the logic thread.
    virtual void UpdateCodeRenderables() = 0;

    // The frame's steps (no-ops until the subsystem lands). Building thread: the object
    // billboards' cells inside the visible terrain, the wind of trees, grass and water. Device
    // thread: the animation's level-of-detail error (not while the frame is kept paused) and the
    // billboards' buffers at the set-up; the billboards drawn in a view; the per-object debug
    // shapes of the frame drawn after the scene.
    virtual void UpdateVisibleBillboardCells() {}
    virtual void UpdateWindParams() {}
    virtual void UpdateLodError() {}
    virtual void BuildBillboardBuffers() {}
    virtual void RenderBillboards(SceneView& /*view*/) {}
    virtual void FlushObjectDebugShapes() {}
    // Device thread, between frames: a requested billboard atlas drawn and saved; the engine's
    // main render target is current again afterwards. False when the game lock was held by
    // another thread and nothing was drawn: the request stands for a later frame. Says in the log
    // that nothing was drawn until the subsystem lands.
    virtual bool GenerateBillboardAtlas(int32_t mainTarget);

    // The renderer's life cycle (no-ops until the subsystem lands): the mesh factories over the
    // engine's chunked buffer lists at Init, code renderables and the binary meshes at PostInit,
    // the binary meshes finished and billboards at LateInit, and their release at teardown.
    virtual void InitFactories(VertexBufferList& /*vertices*/, IndexBufferList& /*indices*/) {}
    virtual void ShutdownFactories() {}
    virtual void InitCodeRenderables() {}
    virtual void InitBinaryMeshes() {}
    virtual void FinishBinaryMeshes() {}
    virtual void InitBillboards() {}
    virtual void ReleaseBillboards() {}
    virtual void ReleaseEntityRenderData() {}
    // Draws the code renderables into the view's current pass (the shadow map among them).
    virtual void DrawCodeRenderables(SceneView& /*view*/) {}
    // A content file changed: the state's render data goes, to be built again from the files on
    // its next use (with releaseFiles its meshes and animation leave their caches too). The
    // caller holds the frames (RenderEngine::HoldFrames, the frames in flight dropped) and the
    // game lock. Nothing to release until the subsystem lands.
    virtual void ReleaseStateRenderData(const VYK::Entity* /*entity*/, int32_t /*state*/, bool /*releaseFiles*/) {}
};

// Until the subsystem lands: each call does nothing and says so in the log once.
class NullMeshSystem final : public IMeshSystem {
public:
    void LoadBinaryPacks() override;
    void UpdateSkinning() override;
    void UpdateCodeRenderables() override;
};

// The installed subsystem, the null object when none is.
IMeshSystem& GetMeshSystem();
// Installs one (null: the null object again); returns the one installed before, null when it was
// the null object.
IMeshSystem* SetMeshSystem(IMeshSystem* installed);

}  // namespace ZQ
