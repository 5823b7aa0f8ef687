// The subsystems the engine drives (user interface, meshes, particles, terrain renderer and the
// renderer's later parts), installed as one fake that writes each step's name into a log, so a
// test sees the order of Init, PostInit, LateInit, a frame and the teardown.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Mesh/reMeshes.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/UI/zqUserInterface.h"

namespace ZQTest {

// Stands in for the engine's subsystems by filling their service slots with one object, so calls
// made through those slots arrive here instead of doing real work. An override typically just
// passes a step name to Note, which appends it to one shared list, and a test collects the list
// with Take. Since the subsystems share that list, their steps can be compared in a single order.
// A few calls are answered without an entry, and three public flags choose the answers or entries
// that vary. The object has to outlive whatever still calls the services, including an engine
// teardown whose steps are to be seen.
class RecordingServices final : public ZQ::ShadowPart,
                                public ZQ::ImmediatePart,
                                public ZQ::PostProcessPart,
                                public ZQ::ScreenshotPart,
                                public ZQ::WaterSkyPart,
                                public ZQ::DebugDrawPart,
                                public ZQ::FrameTimeOverlayPart,
                                public ZQ::LightsPart,
                                public ZQ::IInterfaceLayer,
                                public ZQ::IInterfaceCursor,
                                public ZQ::IInterfaceTexts,
                                public ZQ::IInterfacePicking,
                                public ZQ::IInterfaceMinimap,
                                public ZQ::IMeshSystem,
                                public ZQ::IParticleSystem,
                                public ZQ::ITerrainLifeCycle,
                                public ZQ::ITerrainFrameSteps {
public:
    // The members are initialised before this body runs, so a step noted as soon as a slot is
    // filled already finds the lock and the list ready.
    RecordingServices() {
        ZQ::SetShadowPart(this);
        ZQ::SetImmediatePart(this);
        ZQ::SetPostProcessPart(this);
        ZQ::SetScreenshotPart(this);
        ZQ::SetWaterSkyPart(this);
        ZQ::SetDebugDrawPart(this);
        ZQ::SetFrameTimeOverlayPart(this);
        ZQ::SetLightsPart(this);
        ZQ::FillInterfaceSlots(this);
        ZQ::SetMeshSystem(this);
        ZQ::SetParticleSystem(this);
        ZQ::FillTerrainSlots(this);
    }
    // Slots with a setter of their own are set to null rather than given back to an earlier
    // holder. Two instances should therefore not overlap: the first to be destroyed would also
    // clear the slots the other one had taken.
    ~RecordingServices() override {
        ZQ::SetShadowPart(nullptr);
        ZQ::SetImmediatePart(nullptr);
        ZQ::SetPostProcessPart(nullptr);
        ZQ::SetScreenshotPart(nullptr);
        ZQ::SetWaterSkyPart(nullptr);
        ZQ::SetDebugDrawPart(nullptr);
        ZQ::SetFrameTimeOverlayPart(nullptr);
        ZQ::SetLightsPart(nullptr);
        ZQ::EmptyInterfaceSlots(this);
        ZQ::SetMeshSystem(nullptr);
        ZQ::SetParticleSystem(nullptr);
        ZQ::EmptyTerrainSlots(this);
    }

    // Hands over the steps noted since the last call and leaves the list empty, because the swap
    // trades it for a new vector. Calling it once after start-up and again after a frame gives the
    // frame's steps alone in the second result. With nothing noted the result is empty.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::string> steps;
        steps.swap(m_steps);
        return steps;
    }
    // Appends under the same lock Take uses, so steps noted on different threads land whole, in
    // the order in which they got the lock. Being public, it also lets a test put a mark of its
    // own between the engine's steps.
    void Note(const std::string& step) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_steps.emplace_back(step);
    }

    // The renderer's parts.
    void CreateShadows(ZQ::RenderDevice&) override { Note("CreateShadows"); }
    void InitShadowBias() override { Note("InitShadowBias"); }
    void DestroyShadows() override { Note("DestroyShadows"); }
    // The device is not used and nothing is created on it; the entry in the log is the call's only
    // effect.
    void ImInit(ZQ::RenderDevice&) override { Note("ImInit"); }
    void ImShutdown() override { Note("ImShutdown"); }
    void SetUpPostProcessing() override { Note("SetUpPostProcessing"); }
    // Only phase 0 is told apart: 1 gives "PostProcess1", and so would any other non-zero phase.
    void RunPostProcessing(int32_t phase) override { Note(phase == 0 ? "PostProcess0" : "PostProcess1"); }
    void ReleasePostProcessing() override { Note("ReleasePostProcessing"); }
    void InitLightFlickerTable() override { Note("InitLightFlickerTable"); }
    void CreateSky() override { Note("CreateSky"); }
    void ReleaseSky() override { Note("ReleaseSky"); }
    void ReleaseHorizonWater() override { Note("ReleaseHorizonWater"); }
    void ResetDebugGraphs() override { Note("ResetDebugGraphs"); }
    void DeleteAllDebugGraphs() override { Note("DeleteAllDebugGraphs"); }
    void ReportShaderCompileTime() override { Note("ReportShaderCompileTime"); }
    // The frame's requests.
    bool ShadowsOn() const override { return shadows; }
    void ApplyShadowBias(ZQ::ShaderParams&, bool reread) override {
        // The flag becomes part of the step's text, so a test comparing whole strings must expect
        // the exact variant.
        Note(reread ? "ApplyShadowBias reread" : "ApplyShadowBias");
    }
    void RenderReflectionView(ZQ::FrameData&) override { Note("RenderReflectionView"); }
    void BeginShadowView(ZQ::SceneView&) override { Note("BeginShadowView"); }
    void FitShadowView() override { Note("FitShadowView"); }
    void LoadShadowMatrices(ZQ::ShaderParams&) override { Note("LoadShadowMatrices"); }
    void GetShadowCasterPlanes(ZQ::PlaneSet&) override { Note("GetShadowCasterPlanes"); }
    void InitShadowmap(bool first) override { Note(first ? "InitShadowmap first" : "InitShadowmap"); }
    void EnsureReflectionTargets() override { Note("EnsureReflectionTargets"); }
    void EnsureRefractionTarget() override { Note("EnsureRefractionTarget"); }
    void BeginMovieFrame() override { Note("BeginMovieFrame"); }
    void EndAccumulatedScreenshot() override { Note("EndAccumulatedScreenshot"); }
    void EndMovieFrame() override { Note("EndMovieFrame"); }
    bool LoadPostProcessing() override {
        // Noted before the answer is given, so an attempt that returns false is in the log as
        // well, and repeated attempts show up as repeated steps.
        Note("LoadPostProcessing");
        return postProcessingLoads;
    }
    void FlipDebugDrawQueue() override { Note("FlipDebugDrawQueue"); }
    void RenderReflectionPass(ZQ::FrameData&) override { Note("RenderReflectionPass"); }
    void RenderShadowPass(ZQ::SceneView&) override { Note("RenderShadowPass"); }
    void BindShadowmapForSampling() override { Note("BindShadowmapForSampling"); }
    void LoadShadowLightView(ZQ::ShaderParams&) override { Note("LoadShadowLightView"); }
    void RenderSky(ZQ::SceneView&) override { Note("RenderSky"); }
    // The pass number is kept in the text so that several passes in one frame can be told apart:
    // pass 1 gives "RenderHorizonWater 1".
    void RenderHorizonWater(ZQ::SceneView&, int32_t pass) override { Note("RenderHorizonWater " + std::to_string(pass)); }
    void DrawDepthBufferView(D3D9::ITexture*, D3D9::ITexture*) override { Note("DrawDepthBufferView"); }
    void SaveScreenshot(int32_t width, int32_t height, const std::string& file) override {
        // The file comes before the size here, unlike in the parameters: 640, 480 and "a.png" give
        // "SaveScreenshot a.png 640x480".
        Note(("SaveScreenshot " + file + " " + std::to_string(width) + "x" + std::to_string(height)).c_str());
    }
    void InternalScreenshot(int32_t, int32_t, const std::string&) override { Note("InternalScreenshot"); }
    void ScreenshotToMemory() override { Note("ScreenshotToMemory"); }
    void AddUpsampledScreenshotSample(int32_t column, int32_t row) override {
        Note(("AddUpsampledScreenshotSample " + std::to_string(column) + "," + std::to_string(row)).c_str());
    }
    void DrawFrameTimeOverlay() override { Note("DrawFrameTimeOverlay"); }
    void DrawOverlayNumber(int32_t line, int32_t value, uint32_t colour) override {
        // The longest text is 50 characters (the name's 17, three spaces, two signed numbers of up
        // to 11 and eight hex digits), so 64 bytes hold it with its terminator. A longer format
        // needs this sum done again.
        char text[64];
        std::snprintf(text, sizeof text, "DrawOverlayNumber %d %d %08X", line, value, colour);
        Note(text);
    }

    // The user interface.
    void Update() override { Note("UILUpdate"); }
    // Cursor changes leave no entry, so a test cannot tell from the log whether this call or the
    // next was made.
    void ShowCursorFile(const char*) override {}
    void ClipCursorToWindow() override {}
    void UnloadFontFaces() override { Note("UnloadFontFaces"); }
    void LoadFontFiles() override { Note("LoadFontFiles"); }
    void InitCursor() override { Note("InitCursor"); }
    // The prefix keeps such general names apart from other subsystems' steps in the shared log. An
    // expected list must use the logged text, not the method's name.
    void Init() override { Note("UILInit"); }
    void Shutdown() override { Note("UILShutdown"); }
    void SetScreenSize() override { Note("UILSetScreenSize"); }
    // Logged under a different name from the method's, as its counterpart DeleteTextOverlay is,
    // and without the size asked for.
    void CreateTextOverlay(int32_t, int32_t) override { Note("CreateDrawText"); }
    void DeleteTextOverlay() override { Note("DeleteDrawText"); }
    void InitMinimap() override { Note("InitMinimap"); }
    void ReleaseMinimap() override { Note("ReleaseMinimap"); }
    void InitPreciseSelection() override { Note("InitPreciseSelection"); }
    void ReleasePreciseSelection() override { Note("ReleasePreciseSelection"); }
    void InitTextDraw() override { Note("InitTextDraw"); }
    void UpdateVideo() override { Note("UpdateVideo"); }
    void DrawLoadingFrame() override { Note("DrawLoadingFrame"); }
    void ReleaseTextDraw() override { Note("ReleaseTextDraw"); }
    void FlipPreciseSelection() override { Note("FlipPreciseSelection"); }
    void RenderMinimapObjects() override { Note("RenderMinimapObjects"); }
    void BeginText3DFrame(const ZQ::View&) override { Note("BeginText3DFrame"); }
    void DrawText3D() override { Note("DrawText3D"); }
    void PreciseSelectionPass() override { Note("PreciseSelectionPass"); }
    void RenderFrame() override { Note("UILRenderFrame"); }

    // Meshes.
    void LoadBinaryPacks() override {}
    // Called without a trace, like the calls on either side of it, so a list of expected steps
    // must not contain them.
    void UpdateSkinning() override {}
    void UpdateCodeRenderables() override {}
    // The buffer lists are left as they came; nothing is added to them here.
    void InitFactories(ZQ::VertexBufferList&, ZQ::IndexBufferList&) override { Note("InitMeshFactories"); }
    void ShutdownFactories() override { Note("ShutdownMeshFactories"); }
    void InitCodeRenderables() override { Note("InitCodeRenderables"); }
    void InitBinaryMeshes() override { Note("InitBinaryMeshes"); }
    void FinishBinaryMeshes() override { Note("FinishBinaryMeshes"); }
    void InitBillboards() override { Note("InitBillboards"); }
    void ReleaseBillboards() override { Note("ReleaseBillboards"); }
    void ReleaseEntityRenderData() override { Note("ReleaseEntityRenderData"); }
    void UpdateVisibleBillboardCells() override { Note("UpdateVisibleBillboardCells"); }
    void UpdateWindParams() override { Note("UpdateWindParams"); }
    void UpdateLodError() override { Note("UpdateGrannyLodError"); }
    void BuildBillboardBuffers() override { Note("BuildBillboardBuffers"); }
    void RenderBillboards(ZQ::SceneView&) override { Note("RenderBillboards"); }
    void FlushObjectDebugShapes() override { Note("FlushObjectDebugShapes"); }
    void DrawCodeRenderables(ZQ::SceneView&) override { Note("DrawCodeRenderables"); }

    // Particles.
    void LoadSystems() override {}
    // These particle updates are accepted and ignored; the log starts with the buffer and renderer
    // steps below.
    void CollectFinished() override {}
    void Simulate() override {}
    void ForgetLiveSystems() override {}
    void ResetClocks() override {}
    void CreateTrailBuffers() override { Note("CreateTrailBuffers"); }
    void ReleaseTrailBuffers() override { Note("ReleaseTrailBuffers"); }
    void CreateRenderer() override { Note("CreateParRenderer"); }
    void DestroyRenderer() override { Note("DestroyParRenderer"); }
    void FlipFrame() override { Note("ParFlipFrame"); }
    void SubmitVisible(ZQ::SceneView&) override { Note("ParSubmitVisible"); }

    // The terrain renderer.
    void SetTerrain(ZQ::ITerrainSource* source) override {
        // One call serves both directions, and a null source is what marks a removal. The source
        // itself is neither kept nor read.
        Note(source ? "SetTerrain" : "RemoveTerrain");
    }
    void ClearObjectCells() override { Note("ClearObjectCells"); }
    void PlaceObject(ZQ::IRenderObj*) override {}
    // No record is made of placed objects, so the answer stays false even after PlaceObject was
    // called with the same object.
    bool IsObjectPlaced(const ZQ::IRenderObj*) const override { return false; }
    void InitSharedResources() override { Note("InitTerrainSharedResources"); }
    void ReleaseSharedResources() override { Note("ReleaseTerrainSharedResources"); }
    void ReleaseSplatBuffers() override { Note("ReleaseSplatBuffers"); }
    // The pointer is not read, so the log shows that the step happened but not where;
    // UpdatePatchVertexSlots treats its own the same way.
    void UpdateSplatRegion(const float*) override { Note("UpdateSplatRegion"); }
    void ProcessDirtyGrassBlocks() override { Note("ProcessDirtyGrassBlocks"); }
    void UpdateRoads() override { Note("UpdateRoads"); }
    void UpdateInfluenceTexture() override { Note("UpdateInfluenceTexture"); }
    void UploadSplatIndexBuffers() override { Note("UploadSplatIndexBuffers"); }
    void UpdatePatchVertexSlots(const float*) override { Note("UpdatePatchVertexSlots"); }
    void ResizeGrassSlots() override { Note("ResizeGrassSlots"); }
    void RefreshChangedPatches() override { Note("RefreshPatches"); }
    void ApplyChanges() override { Note("ApplyTerrainChanges"); }
    void RefreshDecals() override { Note("RefreshTerrainDecals"); }
    void LoadMaterialTextures(ZQ::SceneView&) override { Note("LoadMaterialTextures"); }
    void RenderTerrain(ZQ::SceneView&) override { Note("RenderTerrain"); }
    void RenderWaterAndInfluence(ZQ::SceneView&) override { Note("RenderWaterAndInfluence"); }
    void CountVisiblePatches(ZQ::SceneView&) override { Note("CountVisiblePatches"); }
    void CullAndSubmit(ZQ::SceneView& view) override {
        // Without this switch culls are dropped altogether, which keeps them out of the logs of
        // tests that compare only the other steps.
        if (!noteCulls) return;
        // The shadow flag is tested first, so a view with both flags set is noted as a shadow
        // view. Whether a fill is under way is asked only for shadow views and at the moment of
        // the call, so the same view can give either shadow text.
        if (view.shadow) Note(ZQ::IsFillingShadowView() ? "CullAndSubmit shadow fill" : "CullAndSubmit shadow");
        else Note(view.reflection ? "CullAndSubmit reflection" : "CullAndSubmit main");
    }

    // What ShadowsOn answers; whether the views' culls are noted.
    bool shadows = false;
    // Off by default, so a test interested in the views' culls must turn it on before the frame.
    // Like the other two flags it is not covered by m_lock and should not be changed while another
    // thread may be calling in.
    bool noteCulls = false;
    // What LoadPostProcessing answers (false: the game lock was held elsewhere).
    bool postProcessingLoads = true;

private:
    // Guards m_steps alone; it is held for a single append or swap and never while calling out to
    // other code.
    std::mutex m_lock;
    // Steps in the order noted, repeats included, since the last Take.
    std::vector<std::string> m_steps;
};

}  // namespace ZQTest
