// The sun's shadow map: its render target with the formats the hardware offers, and per frame the
// light-space projection fitted to what the camera sees. While a frame's main view is built it
// collects shadow points (visible terrain patches and objects, clipped to the view), wraps them in
// a trapezoid in light space and derives the shadow matrix and the planes bounding the casters;
// on the device thread it draws the casters into the map and hands the map to the shaders.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crStats.h"
#include "QAR/crStrID.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reView.h"
#include "ZQ/Shadow/reShadowFit.h"

namespace ZQ {

class IRenderObj;
class ShaderParams;
struct SceneView;

class Shadowmap final : public QAR::StatsSender {
public:
    static constexpr int32_t kStatsOrder = 300;
    // Depth kept how: a vendor depth texture compared in hardware, a float colour target, or a
    // fetchable depth texture.
    enum Mode : int32_t { kDepthTexture = 0, kFloatColour = 1, kFetchableDepth = 2 };

    // Makes the target at once (the first initialisation always does).
    explicit Shadowmap(RenderDevice* device);
    ~Shadowmap() override;
    Shadowmap(const Shadowmap&) = delete;
    Shadowmap& operator=(const Shadowmap&) = delete;

    // Device thread, once per frame: nothing unless zq.ShadowmapSize, whether zq.ShadowmapDepth is
    // set, or the device's reset counter changed since the last call.
    void Init(bool firstTime = false);

    // Scene side, under the shadow lock. BeginView starts the main view's collection (terrain
    // patches in range first); targetHeight is the height of the view's render target in pixels.
    void BeginView(SceneView& view, float targetHeight);
    void AddObject(IRenderObj* object) { AddObjects(&object, 1); }
    // A batch of objects in order, under one hold of the lock.
    void AddObjects(IRenderObj* const* objects, size_t count);
    // Fits the shadow projection to the points collected and loads it into the view's parameters;
    // false when the view casts no shadow this frame.
    bool FitView(SceneView& view);

    // The light view and shadow matrices and the shadow projection kind into a parameter block.
    void LoadMatrices(ShaderParams& params) const;
    // Device thread: draws the view's casters into the map (when shadows are on and the map
    // exists) and binds it for sampling.
    void RenderPass(SceneView& view, bool shadowsOn);
    void BindForSampling(ShaderParams& params) const;

    int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) override;

    // Accessors.
    Mode GetMode() const { return m_mode; }
    int32_t GetTarget() const { return m_target; }
    const RenderTargetDesc& GetTargetDesc() const { return m_desc; }
    uint32_t GetCapacity() const { return uint32_t(m_points.size()); }
    uint32_t GetPointCount() const { return m_pointCount; }
    const D3D9::Vec3* GetPoints() const { return m_points.data(); }
    uint32_t GetVisiblePoints() const { return m_visiblePoints; }
    const PlaneSet& GetCasterPlanes() const { return m_casterPlanes; }
    const D3D9::Matrix& GetLightView() const { return m_lightView; }
    const D3D9::Matrix& GetShadowMatrix() const { return m_shadowMatrix; }
    int32_t GetProjectionKind() const { return m_projectionKind; }
    bool HasShadow() const { return m_hasShadow; }
    // A group of points, dropped whole when it does not fit (tests and the collection).
    bool AddPoints(const D3D9::Vec3* points, uint32_t count);
    // The points of the polyhedron's edges; nothing unless 44 slots remain.
    void AddPolyhedronPoints(const ShadowPolyhedron& poly);

private:
    void ReleaseTargets();
    void ChooseFormats(bool forced, bool floatTargetSupported);
    bool Supports(uint32_t usage, D3D9::ResourceType type, D3D9::Format format) const;
    void CollectTerrainPatches(const SceneView& view, const D3D9::Plane& closing, float reach);
    void AddObjectLocked(IRenderObj* object);
    void AddClippedBox(ShadowPolyhedron& box, const D3D9::Plane boxPlanes[6], const PlaneSet& viewPlanes,
                       uint32_t viewMask);
    float SampleCameraGround(const D3D9::Vec3& camera) const;

    std::recursive_mutex m_lock;  // the shadow lock of the collection and the fit
    bool m_depthFlag = false;
    Mode m_mode = kDepthTexture;
    uint32_t m_resetCount = 0;
    SceneView* m_view = nullptr;
    RenderDevice* m_device;
    int32_t m_width = 0;
    int32_t m_target = -1;
    int32_t m_secondTarget = -1;
    std::vector<D3D9::Vec3> m_points;
    uint32_t m_pointCount = 0;
    std::vector<D3D9::Vec2> m_lightPoints;
    uint32_t m_counter = 0;
    uint32_t m_visiblePoints = 0;
    RenderTargetDesc m_desc;
    QAR::StrID m_statsId;
    D3D9::Matrix m_lightView;
    PlaneSet m_casterPlanes;
    ShadowPolyhedron m_frustum;
    ShadowPolyhedron m_clipScratch[2];  // an object's box and the view's copy, clipped under the lock
    D3D9::Vec3 m_viewDir;
    float m_halfFovY = 0;
    float m_cutOff = 0, m_simple = 0;  // squared object thresholds
    D3D9::Matrix m_shadowMatrix;
    int32_t m_projectionKind = 2;
    bool m_hasShadow = false;
    bool m_cameraPlaced = false;
};

}  // namespace ZQ
