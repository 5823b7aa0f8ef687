// The sun's shadow map.
#include "ZQ/Shadow/reShadowmap.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "QAR/crDebug.h"
#include "ZQ/Device/reMaths.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reMeshes.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Scene/reRenderHooks.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace ZQ {

using D3D9::Format;
using D3D9::Matrix;
using D3D9::Plane;
using D3D9::Vec3;

namespace {

// Used when the point setting is below 1. Both point arrays are sized once, in the constructor, so
// this is then the limit for a whole view.
constexpr uint32_t kDefaultCapacity = 1024;
constexpr float kPatchUnit = 32.0f;  // metres per patch-grid step


// A coordinate in metres as whole game units, held to the 32-bit range.
int32_t ToGameUnits(float metres) {
    // The 0.1 lifts products that land just under a whole unit before the fraction is cut: 1.29f
    // times 100 comes to about 128.999997, which would otherwise become 128 instead of 129. The
    // clamp is done in double because converting an out-of-range value to int32_t is undefined.
    const double units = std::trunc(double(metres) * 100.0 + 0.1);
    return int32_t(std::clamp(units, double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

Shadowmap::Shadowmap(RenderDevice* device) : QAR::StatsSender(kStatsOrder), m_device(device) {
    const int32_t wanted = Vars::zq_ShadowMaxPoints.Get();
    // Any count below 1 gives the default capacity; 0 is the documented case.
    const uint32_t capacity = wanted < 1 ? kDefaultCapacity : uint32_t(wanted);
    m_points.resize(capacity);
    // Must be as long as m_points, since FitView writes one light-space point for each collected
    // point without checking the bound.
    m_lightPoints.resize(capacity);
    m_statsId = QAR::StrID("shadowmap");
    // The name has to be in the descriptor before Init, which hands the descriptor to the device
    // when it creates the target.
    m_desc.name = m_statsId;
    m_lightView = D3D9::MatrixIdentity();
    m_shadowMatrix = D3D9::MatrixIdentity();
    Init(true);
}

Shadowmap::~Shadowmap() {
    ReleaseTargets();
    SetShaderShadowMapMode(-1);
}

void Shadowmap::ReleaseTargets() {
    // An index of -1 means no target, so calling this again, or before anything was created,
    // releases nothing.
    for (int32_t* index : {&m_target, &m_secondTarget}) {
        if (*index >= 0 && m_device) m_device->ReleaseRenderTarget(*index);
        *index = -1;
    }
}

bool Shadowmap::Supports(uint32_t usage, D3D9::ResourceType type, Format format) const {
    // Without a device or adapter every format counts as unsupported, and ChooseFormats then takes
    // none of its branches.
    D3D9::IAdapter* adapter = m_device ? m_device->GetAdapter() : nullptr;
    return adapter && adapter->CheckDeviceFormat(Format::X8R8G8B8, usage, type, format) == D3D9::Result::Ok;
}

void Shadowmap::Init(bool firstTime) {
    const int32_t size = Vars::zq_ShadowmapSize.Get();
    const bool depth = Vars::zq_ShadowmapDepth.Get() != 0;
    const uint32_t resets = m_device ? m_device->GetResetCounter() : 0;
    // The target is rebuilt only when the size, the depth setting or the device's reset counter
    // differs from the values stored by the last rebuild. The constructor passes true to get past
    // this test, as nothing has been created yet.
    if (!firstTime && size == m_width && depth == m_depthFlag && resets == m_resetCount) return;
    ReleaseTargets();
    m_width = size;
    m_desc.width = m_desc.height = uint32_t(std::max(size, 0));
    m_counter = 0;
    QAR_LOG(QAR::Cat::ZQ, "[*] Shadowmap initialization...\n");
    QAR_LOG(QAR::Cat::ZQ, "\t%d x %d\n", size, size);
    const bool floatTarget = Supports(D3D9::Usage::RenderTarget, D3D9::ResourceType::Texture, Format::R32F);
    const bool forced = Vars::zq_ForceFPSMap.Get() != 0 && floatTarget;
    // With the depth setting off, the mode and the descriptor's formats stay as they were.
    if (depth) ChooseFormats(forced, floatTarget);
    // The mode is a define of every shader: a change keys them anew, and the cache reloads.
    SetShaderShadowMapMode(m_mode);
    // Compares with the old m_depthFlag, so it has to come before the assignment below. The first
    // call skips the reload.
    if (!firstTime && depth != m_depthFlag) AdvanceShaderReloadCounter();
    m_resetCount = resets;
    m_depthFlag = depth;
    // A size of 0 or less names no map: nothing to make until the scripts set one.
    if (size > 0 && m_device) m_target = m_device->CreateRenderTarget(m_desc);
}

// Tries formats in a fixed order: D16, D24S8, then DF24 or DF16 if the setting allows them, and
// last an R32F colour target. Init sets forced only when R32F is supported, so a forced choice
// always reaches the last branch. If nothing fits, the mode and the descriptor are left unchanged.
void Shadowmap::ChooseFormats(bool forced, bool floatTarget) {
    auto depthTexture = [this](Format f) {
        return Supports(D3D9::Usage::DepthStencil, D3D9::ResourceType::Texture, f);
    };
    auto vendorDepth = [this](Format depth, int bits) {
        // Where the Null format is missing, a real R5G6B5 colour texture goes with the depth
        // texture instead.
        const bool null = Supports(D3D9::Usage::RenderTarget, D3D9::ResourceType::Surface, Format::Null);
        m_mode = kDepthTexture;
        m_desc.depthKind = TargetKind::Texture;
        m_desc.depthFormat = depth;
        // A colour target without memory is a surface; nothing samples it.
        m_desc.colourKind = null ? TargetKind::Surface : TargetKind::Texture;
        m_desc.colourFormat = null ? Format::Null : Format::R5G6B5;
        QAR_LOG(QAR::Cat::ZQ, "\tNV %d-bit depth texture, %s color texture\n", bits, null ? "NULL" : "16-bit");
    };
    if (!forced && depthTexture(Format::D16)) {
        vendorDepth(Format::D16, 16);
    } else if (!forced && depthTexture(Format::D24S8)) {
        vendorDepth(Format::D24S8, 24);
    } else if (!forced && Vars::zq_Shadow_AllowATI.Get() != 0 &&
               (depthTexture(Format::DF16) || depthTexture(Format::DF24))) {
        // The branch is entered when either format is supported, so if DF24 is not, DF16 must be.
        // With both present DF24 wins.
        const bool df24 = depthTexture(Format::DF24);
        m_mode = kFetchableDepth;
        m_desc.depthKind = TargetKind::Texture;
        m_desc.colourKind = TargetKind::Texture;
        m_desc.colourFormat = Format::R5G6B5;
        m_desc.depthFormat = df24 ? Format::DF24 : Format::DF16;
        QAR_LOG(QAR::Cat::ZQ, "%s", df24 ? "\tATI 24-bit depth texture\n" : "\tATI 16-bit depth texture\n");
    } else if (floatTarget) {
        m_mode = kFloatColour;
        // In this mode the shaders read the colour texture (see BindForSampling), so depth can be
        // a plain surface used just for the depth test while drawing.
        m_desc.depthKind = TargetKind::Surface;
        m_desc.colourKind = TargetKind::Texture;
        m_desc.colourFormat = Format::R32F;
        m_desc.depthFormat = Format::D16;
        QAR_LOG(QAR::Cat::ZQ, "\t16-bit floating point color buffer, 16-bit depth buffer\n");
        if (forced) QAR_LOG(QAR::Cat::ZQ, "\tFORCED!\n");
    }
}

// ---- collection ---------------------------------------------------------------------------------

bool Shadowmap::AddPoints(const Vec3* points, uint32_t count) {
    // All or nothing: with 1024 places and 1020 taken, four corners fit but eight are refused.
    // Comparing with the room left, instead of adding count to m_pointCount, cannot wrap, because
    // m_pointCount never exceeds the capacity.
    if (count > GetCapacity() - m_pointCount) return false;
    std::copy(points, points + count, m_points.begin() + m_pointCount);
    m_pointCount += count;
    return true;
}

void Shadowmap::AddPolyhedronPoints(const ShadowPolyhedron& poly) {
    // Asks for room for the largest polyhedron, however few points this one has, so the copy below
    // needs no check of its own. With 1024 places, polyhedra are taken until more than 980 are
    // filled.
    if (GetCapacity() - m_pointCount < ShadowPolyhedron::kMaxPoints) return;
    // Clipping leaves cut-off points in the array and appends new ones, so only points that a
    // remaining edge refers to still belong to the shape.
    bool used[ShadowPolyhedron::kMaxPoints] = {};
    for (uint32_t e = 0; e < poly.edgeCount; ++e) used[poly.edges[e][0]] = used[poly.edges[e][1]] = true;
    for (uint32_t i = 0; i < poly.pointCount; ++i)
        if (used[i]) m_points[m_pointCount++] = poly.points[i];
}

// The part of the box inside the view (the box is clipped in place), and the part of the view
// inside the box. The view's copy is a member: a polyhedron on the stack would be cleared whole
// (44 points) for every object, where only the used points and edges need copying.
void Shadowmap::AddClippedBox(ShadowPolyhedron& box, const Plane boxPlanes[6], const PlaneSet& viewPlanes,
                              uint32_t viewMask) {
    // Clipping shortens edges and never adds any, so this half yields just pieces of the box's own
    // edges. A view lying wholly inside a large box would get nothing from it; the second half,
    // view edges cut by the box, supplies those points.
    if (ClipPolyhedronByPlanes(box, viewPlanes.planes, viewPlanes.count, viewMask)) AddPolyhedronPoints(box);
    // Slot 1, because AddObjectLocked passes slot 0 as the box.
    ShadowPolyhedron& frustum = m_clipScratch[1];
    frustum.pointCount = m_frustum.pointCount;
    frustum.edgeCount = m_frustum.edgeCount;
    std::copy(m_frustum.points, m_frustum.points + m_frustum.pointCount, frustum.points);
    for (uint32_t e = 0; e < m_frustum.edgeCount; ++e) {
        frustum.edges[e][0] = m_frustum.edges[e][0];
        frustum.edges[e][1] = m_frustum.edges[e][1];
    }
    // 0x3F sets the low six bits, one for each box plane.
    if (ClipPolyhedronByPlanes(frustum, boxPlanes, 6, 0x3F)) AddPolyhedronPoints(frustum);
}

// Opens the collection for one view: it empties the point list, builds the view polyhedron that
// boxes are clipped against, and adds the terrain. The view is kept by pointer, so it must stay
// alive until FitView lets go of it; AddObjects reads it in between.
void Shadowmap::BeginView(SceneView& view, float targetHeight) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_pointCount = 0;
    m_view = &view;
    const Transform& camera = view.view.placement;
    m_cameraPlaced = camera.IsPlaced();
    const Vec3& dir = camera.rows[2];
    const float range = view.params ? view.params->GetFloat(ShaderFloat::ShadowmapRange) : Vars::zq_ShadowRange.Get();
    float reach = 1.5f * range;
    // A camera looking down gets a longer reach, so that its horizontal extent stays at 1.5 times
    // the range. With a range of 100 and dir.z of -0.8 the horizontal part is 0.6, and 150 / 0.6
    // gives 250. The floor of 0.01 limits the stretch to a hundredfold when looking straight down,
    // and the inner max keeps rounding from giving a negative root.
    if (dir.z < 0) reach /= std::max(0.01f, std::sqrt(std::max(0.0f, 1.0f - dir.z * dir.z)));
    Vec3 corners[8];
    FrustumCorners(camera, std::tan(view.view.fovX * 0.5f), std::tan(view.view.fovY * 0.5f), view.view.zNear, reach,
                   corners);
    m_frustum.SetBox(corners);
    const Vec3 far{camera.position.x + dir.x * reach, camera.position.y + dir.y * reach,
                   camera.position.z + dir.z * reach};
    // The normal points back at the camera, so the inner side that clipping keeps is everything
    // nearer than reach.
    const Plane closing = D3D9::PlaneFromPointNormal(far, {-dir.x, -dir.y, -dir.z});
    if (m_cameraPlaced) CollectTerrainPatches(view, closing, reach);
    m_viewDir = dir;
    m_halfFovY = view.view.fovY * 0.5f;
    const float cutOff = targetHeight * Vars::zq_ShadowScanObjectRadiusCutOff.Get() / 768.0f;
    const float simple = targetHeight * Vars::zq_ShadowScanObjectRadiusSimple.Get() / 768.0f;
    // Squared because AddObjectLocked compares both limits with radius² / distance², which saves a
    // square root for each object.
    m_cutOff = cutOff * cutOff;
    m_simple = simple * simple;
}

// Visible patches in reach give the part of their box inside the view (the planes they still
// cross, the near plane and the region's closing plane) and the part of the view inside the box.
void Shadowmap::CollectTerrainPatches(const SceneView& view, const Plane& closing, float reach) {
    // A copy, so the closing plane added here does not leak into the view's own plane set.
    PlaneSet planes = view.planesA;
    // If the set is already full the bit stays 0, and patches are clipped by the view's planes
    // alone instead of by a plane that was never stored. With six view planes the closing plane
    // gets index 6 and bit 0x40, so a patch mask of 0x0A becomes 0x4B below.
    const uint32_t closingBit = planes.count < PlaneSet::kMaxPlanes ? 1u << planes.count : 0;
    if (closingBit) planes.planes[planes.count++] = closing;
    const ITerrainQueries& terrain = GetTerrainQueries();
    const float sink = float(Vars::zq_MaxVisHeight.Get());
    for (const void* record : view.visiblePatches) {
        TerrainPatchInfo patch;
        if (!terrain.DescribePatch(record, patch) || !(patch.flags & 1u) || patch.distance > reach) continue;
        // Minimum corner first, then maximum, already in world metres, hence the identity matrices
        // below. A patch at x = 3 with size 2 spans 96 to 160.
        const float box[6] = {float(patch.x) * kPatchUnit,                  float(patch.y) * kPatchUnit,
                              patch.baseHeight,
                              float(patch.x + patch.size) * kPatchUnit,     float(patch.y + patch.size) * kPatchUnit,
                              patch.topHeight - sink};
        Vec3 corners[8];
        BoxCorners(box, D3D9::MatrixIdentity(), corners);
        ShadowPolyhedron poly;
        poly.SetBox(corners);
        Plane boxPlanes[6];
        BoxPlanes(box, D3D9::MatrixIdentity(), boxPlanes);
        AddClippedBox(poly, boxPlanes, planes, patch.planeMask | 1u | closingBit);
    }
}

void Shadowmap::AddObjects(IRenderObj* const* objects, size_t count) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Objects are taken only between BeginView and FitView, which clears m_view, and only for a
    // camera that has a position.
    if (!m_view || !m_cameraPlaced) return;
    for (size_t i = 0; i < count; ++i) AddObjectLocked(objects[i]);
}

// Spends points according to how large the object appears: none below the cut-off, the top four
// corners below the simple limit, all eight when it counts as fully in view, and otherwise the
// points of the box and the view clipped by each other.
void Shadowmap::AddObjectLocked(IRenderObj* object) {
    if (!object) return;
    const Vec3& eye = m_view->view.placement.position;
    const float* sphere = object->GetWorldSphere();
    const Vec3 toObject = Sub(object->GetTransform().position, eye);
    const float d2 = Dot(toObject, toObject);
    // The squared ratio of radius to distance: radius 3 at distance 100 gives 0.0009. An object
    // exactly at the eye gets the largest value, so it passes both limits and goes on to the full
    // test.
    const float e = d2 > 0 ? sphere[3] * sphere[3] / d2 : FLT_MAX;
    // Written as a negation so that a NaN ratio is rejected as well.
    if (!(e >= m_cutOff)) return;  // too small on screen to cast a shadow worth the points
    float local[6];
    object->GetLocalBox(local);
    const Matrix world = object->GetTransform().ToMatrix();
    Vec3 corners[8];
    if (e < m_simple) {
        // Starting at 4, BoxCorners leaves corners 0-3 unwritten, so only the upper half of the
        // array may be read here.
        BoxCorners(local, world, corners, 4);
        (void)AddPoints(corners + 4, 4);  // a group that does not fit is dropped whole
        return;
    }
    BoxCorners(local, world, corners);
    // a is the angle the object's radius takes up and b the angle of its sphere's centre off the
    // view direction. If their sum stays below half the vertical field of view, clipping is
    // skipped. Radius 5 at distance 50 gives a of about 5.7 degrees; with b at 20 degrees the sum
    // of 25.7 passes for a half angle of 30.
    const float a = std::atan(std::sqrt(e));
    const Vec3 toCentre = Sub({sphere[0], sphere[1], sphere[2]}, eye);
    const float centreLength = std::sqrt(Dot(toCentre, toCentre));
    // Rounding can push the cosine slightly past 1, where acos would return NaN.
    const float b = centreLength > 0 ? std::acos(std::clamp(Dot(m_viewDir, toCentre) / centreLength, -1.0f, 1.0f)) : 0;
    if (m_halfFovY > b + a) {
        (void)AddPoints(corners, 8);
        return;
    }
    ShadowPolyhedron& box = m_clipScratch[0];
    box.SetBox(corners);
    Plane boxPlanes[6];
    BoxPlanes(local, world, boxPlanes);
    const PlaneSet& viewPlanes = m_view->planesA;
    // Sets one bit for each view plane, so six planes give 0x3F. The limit of 31 is there because
    // shifting a 32-bit value by 32 is undefined.
    AddClippedBox(box, boxPlanes, viewPlanes, (1u << std::min(viewPlanes.count, 31u)) - 1u);
}

// ---- fitting ------------------------------------------------------------------------------------

float Shadowmap::SampleCameraGround(const Vec3& camera) const {
    IGroundHeights* world = GetGroundHeights();
    int32_t height = 0;
    // Without height data, or where sampling fails, the ground counts as 0, and FitView then uses
    // the camera's plain z as its height.
    if (!world || !world->SampleSurfaceHeight(ToGameUnits(camera.x), ToGameUnits(camera.y), height)) return 0.0f;
    // Heights come back in hundredths of a metre: 1234 is 12.34 m.
    return float(height) * 0.01f;
}

// Closes the collection and turns its points into the shadow matrix and the caster planes. On a
// false return m_hasShadow stays false, while the matrix and planes may still be those of an
// earlier view.
bool Shadowmap::FitView(SceneView& view) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_view = nullptr;
    m_hasShadow = false;
    const Transform& camera = view.view.placement;
    // A camera without a position would sample the ground at a NaN cell.
    if (!camera.IsPlaced()) return false;
    Vec3 light{0, 0, -1};
    if (view.params) {
        const D3D9::Vec4& sun = view.params->GetVector(ShaderVector::SunDirWorld);
        light = {sun.x, sun.y, sun.z};
    }
    m_lightView = ComputeLightView(camera.position, camera.rows[2], light, Vars::zq_ShadowRange.Get(),
                                   float(Vars::zq_ShadowFrustumNearCapOffset.Get()));
    // Stored before the point checks, so the shaders get the current light view even when no
    // shadow can be fitted.
    if (view.params) view.params->SetMatrix(ShaderMatrix::LightView, m_lightView);
    if (m_pointCount < 4) return false;
    float minZ = FLT_MAX, maxZ = -FLT_MAX;
    for (uint32_t i = 0; i < m_pointCount; ++i) {
        const Vec3 p = TransformShadowPoint(m_points[i], m_lightView);
        // The trapezoid is fitted in the light's plane, so just x and y are kept for each point;
        // depth survives only as the minZ to maxZ range for the caster planes.
        m_lightPoints[i] = {p.x, p.y};
        minZ = std::min(minZ, p.z);
        maxZ = std::max(maxZ, p.z);
    }
    // Compacts m_lightPoints in place, so its indices no longer match m_points, and from here on
    // only the first kept entries are valid.
    const uint32_t kept = ReduceByOctagon(m_lightPoints.data(), m_pointCount);
    m_visiblePoints = kept;
    if (kept == 0) return false;
    const float ground = SampleCameraGround(camera.position);
    // The trapezoid is fitted from the ground point below the camera, not from the camera itself.
    const Vec3 grounded{camera.position.x, camera.position.y, ground};
    const Vec3 eye = D3D9::Vec3TransformCoord(grounded, m_lightView);
    Vec3 forward = D3D9::Vec3TransformNormal(camera.rows[2], m_lightView);
    // When the camera looks nearly along the light, its direction almost vanishes in the light's
    // plane and would normalise to an unstable axis. Below a squared length of 0.1 (a length of
    // about 0.32) the camera's rows[1] axis is used instead.
    if (forward.x * forward.x + forward.y * forward.y < 0.1f) forward = D3D9::Vec3TransformNormal(camera.rows[1], m_lightView);
    const D3D9::Vec2 axis = D3D9::Vec2Normalize({forward.x, forward.y});
    const float range = view.params ? view.params->GetFloat(ShaderFloat::ShadowmapRange) : Vars::zq_ShadowRange.Get();
    const float target = TrapezoidTargetRatio(camera.position.z - ground, range, view.view.fovY, camera.rows[2]);
    Trapezoid trapezoid = FitTrapezoid(m_lightPoints.data(), kept, {eye.x, eye.y}, axis, target,
                                       Vars::zq_ShadowMovebackSteps.Get());
    BuildCasterPlanes(m_lightPoints.data(), kept, minZ, maxZ, float(Vars::zq_ShadowFrustumNearCapOffset.Get()),
                      m_lightView, m_casterPlanes);
    // Also moves the trapezoid's corners, so it must run before TrapezoidToSquareMatrix, which has
    // to map the moved corners.
    const Matrix normalise = NormaliseTrapezoid(trapezoid, Vars::zq_snx.Get(), Vars::zq_sny.Get());
    const Matrix toSquare = TrapezoidToSquareMatrix(trapezoid.corners);
    // Points are row vectors, so the product applies from left to right: world to light view, then
    // the normalising move and turn, then the square.
    m_shadowMatrix = D3D9::MatrixMultiply(D3D9::MatrixMultiply(m_lightView, normalise), toSquare);
    m_projectionKind = ShadowProjectionKindOf(m_shadowMatrix);
    m_hasShadow = true;
    if (view.params) LoadMatrices(*view.params);
    return true;
}

void Shadowmap::LoadMatrices(ShaderParams& params) const {
    params.SetMatrix(ShaderMatrix::LightView, m_lightView);
    params.SetMatrix(ShaderMatrix::LightProjection, m_shadowMatrix);  // sets the projection kind too
}

// ---- device side --------------------------------------------------------------------------------

void Shadowmap::RenderPass(SceneView& view, bool shadowsOn) {
    // Everything below needs a target; m_target is -1 until Init has created one.
    if (!shadowsOn || m_target < 0 || !m_device) return;
    if (m_device->GetCurrentRenderTarget() != m_target) m_device->SelectRenderTarget(m_target, false);
    // White is the farthest depth in every mode; the device's own clear colour is put back.
    const uint32_t colour = m_device->GetClearColour();
    m_device->SetClearColour(0xFFFFFFFFu);
    m_device->Clear(m_mode == kDepthTexture ? 2u : 3u);
    m_device->SetClearColour(colour);
    RunRenderHooks(RenderEvent::ShadowBegin);
    if (Vars::zq_Shadow_NoTerrain.Get() == 0 && Vars::zq_ShadowFromTerrain.Get() != 0)
        GetTerrainFrameSteps().RenderShadow(view);
    if (view.queue0) view.queue0->Render();
    GetMeshSystem().DrawCodeRenderables(view);
    if (Vars::zq_ShadowFromTransparent.Get() != 0 && view.queue0) view.queue0->RenderTranslucent();
    RunRenderHooks(RenderEvent::ShadowEnd);
    // Chooses by the same mode test as BindForSampling, and runs before the main target is
    // selected again and the texture is bound for reading.
    m_device->ResolveRenderTarget(m_target, m_mode == kFloatColour ? 1u : 2u);
    m_device->SelectRenderTarget(m_device->GetMainRenderTarget(), false);
    if (view.params) BindForSampling(*view.params);
}

void Shadowmap::BindForSampling(ShaderParams& params) const {
    if (!m_device || m_target < 0) return;
    // Only the float mode keeps its depth in colour. The other two modes gave the target a depth
    // texture in ChooseFormats, and that is what gets sampled.
    D3D9::ITexture* texture = m_mode == kFloatColour ? m_device->GetRenderTargetTexture(m_target)
                                                     : m_device->GetRenderTargetDepthTexture(m_target);
    params.SetShadowmap(texture, m_width);
}

int Shadowmap::WriteStats(char* buffer, int size, float secondsSinceLast, bool) {
    if (!buffer || size <= 0) return 0;
    // Ends the string before the early return below, so a caller that gets 0 still has a valid
    // empty text.
    buffer[0] = '\0';
    if (!m_cameraPlaced || Vars::zq_Shadowmap.Get() == 0) return 0;
    const char* cull = m_projectionKind == ShadowProjection::Degenerate    ? "CCW"
                       : m_projectionKind == ShadowProjection::Perspective ? "CW"
                                                                           : "NONE";
    // A zero interval gives a rate of 0 instead of a division by zero.
    const float rate = secondsSinceLast != 0 ? float(m_counter) / secondsSinceLast : 0.0f;
    const int n = std::snprintf(buffer, size_t(size), "SwMap: %0.2f int, cull: %s, VisPts: %d\n", double(rate), cull,
                                int(m_visiblePoints));
    // Restarts the count, so each report covers the time since the one before.
    m_counter = 0;
    return n < 0 ? 0 : std::min(n, size);
}

}  // namespace ZQ
