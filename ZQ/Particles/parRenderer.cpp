// The particle renderer, its render objects and ops, and the vertex build.
#include "ZQ/Particles/parRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "QAR/crDebug.h"
#include "ZQ/Device/reParticleRenderLock.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Particles/parManager.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reGrannyVF.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ::Particles {

namespace {

using D3D9::Vec3;

// Turns simulated particles into quads and draws them through render ops. A render object ties one
// particle system to the scene and owns two ops per render group, one for camera-facing and one
// for oriented particles. AddToQueue notes the object as drawn; SubmitVisible then rebuilds
// vertices where time has moved on, queues the ops and sends the staging data to the vertex
// buffer. FlipFrame copies the ops' current placement to the previous one, which Render uses. The
// particle render lock guards the object list, the drawn list and the work on the systems.
std::atomic<ParRenderer*> g_renderer{nullptr};

// Every live particle render object, each knowing its position (particle render lock held).
std::vector<ParRenderObj*>& AllObjects() {
    // The position each object stores lets its destructor take it out without a search.
    static std::vector<ParRenderObj*> objects;
    return objects;
}

// The 16-bit range is used symmetrically, from -32767 to 32767, so the centre falls exactly on 0.
constexpr float kQuantMax = 32767.0f;
constexpr int32_t kVerticesPerParticle = 4;
constexpr double kRadiansPerDegree = 0.017453292519943295;

const char* const kParticleFC = "shaders/ZQ/ParticleFC.fx";
const char* const kParticleFN = "shaders/ZQ/ParticleFN.fx";

int32_t TruncToInt(double v) { return ClampToInt(v); }

Vec3 MinOf(const Vec3& a, const Vec3& b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
Vec3 MaxOf(const Vec3& a, const Vec3& b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }

// Falling back to identity keeps the box and the camera axes of a system scaled to nothing finite.
D3D9::Matrix InverseOf(const D3D9::Matrix& m) {
    D3D9::Matrix inverse = D3D9::MatrixIdentity();
    if (!D3D9::MatrixInverse(inverse, m)) return D3D9::MatrixIdentity();  // a collapsed transform
    return inverse;
}

// The first plane of the view's object frustum (the near plane, its normal along the view).
D3D9::Plane NearPlane(const SceneView* view) {
    if (!view) return {};
    if (view->planesB.valid && view->planesB.count > 0) return view->planesB.planes[0];
    if (view->planesA.valid && view->planesA.count > 0) return view->planesA.planes[0];
    return {};
}

// Asked again for each placed op in SetFrameState, because the depth texture and the setting can
// change while an op lives.
bool SoftAllowed(float softness) {
    return GetLinearDepthTexture() != nullptr && Vars::zq_SoftParticles.Get() != 0 && softness > 0.0f;
}

// A shader variant need not have all the parameters; an empty handle is passed over.
void SetVectorIf(D3D9::IEffect* fx, D3D9::EffectHandle h, const D3D9::Vec4& v) {
    if (h) (void)fx->SetVector(h, v);  // a refused upload leaves the effect's default
}
void SetMatrixIf(D3D9::IEffect* fx, D3D9::EffectHandle h, const D3D9::Matrix& m) {
    if (h) (void)fx->SetMatrix(h, m);  // as above
}


}  // namespace

// ---- vertex pieces --------------------------------------------------------------------------------

int16_t QuantiseCoord(float p, float centre, float halfExtent) {
    // Written as a negation so that a NaN extent also ends here. With no extent, each point lies
    // on the centre, which is 0.
    if (!(halfExtent > 0.0f)) return 0;
    // Centre 10, half extent 2 and p = 11 give 16383.5, rounded to 16384. Render scales back by
    // half extent / 32767, so the error is half a step at most. The clamp keeps an overshoot from
    // wrapping in 16 bits.
    const double q = std::round((double(p) - double(centre)) * double(kQuantMax) / double(halfExtent));
    return int16_t(std::clamp(q, -double(kQuantMax), double(kQuantMax)));
}

uint8_t CornerByte(float size, float largest, bool plus) {
    if (!(largest > 0.0f)) return 128;
    // Offsets are fractions of the largest size around 128: the largest itself gives 254 and 2,
    // half of it 191 and 65. A size above largest could leave the byte, so BuildVertices takes
    // largest over the same particles it writes.
    const double offset = 126.0 * double(size) / double(largest);
    return uint8_t(TruncToInt(plus ? 128.0 + offset : 128.0 - offset) & 0xFF);
}

uint8_t RotationByte(float degrees) {
    // Taking the remainder first keeps the product small. 90 degrees give 22950 / 360 = 63; -90
    // give -63, which the mask turns into 193.
    const int32_t whole = TruncToInt(double(degrees)) % 360;
    return uint8_t((whole * 255 / 360) & 0xFF);
}

// 180 steps make one texture width, so 0.5 is 90 and 1.0 is 180. Coordinates up to about 1.41 fit
// the byte; beyond that the mask wraps them.
uint8_t TexByte(float t) { return uint8_t(TruncToInt(double(t) * 180.0) & 0xFF); }

// ---- render groups --------------------------------------------------------------------------------

bool CompareParticleRenderParams(const ParticleRenderParams& a, const ParticleRenderParams& b) {
    // A new parameter that affects drawing belongs in this list: an op keeps one set of parameters
    // for its whole group, so members that differ would be drawn with another's. Textures are left
    // to CanShareRenderGroup, which compares what the names load.
    return a.alphaTestValue == b.alphaTestValue && a.blendMode == b.blendMode && a.global == b.global &&
           a.alignToDirection == b.alignToDirection && a.depthWrite == b.depthWrite && a.drawOrder == b.drawOrder &&
           a.alignDirection.x == b.alignDirection.x && a.alignDirection.y == b.alignDirection.y &&
           a.alignDirection.z == b.alignDirection.z && a.softness == b.softness &&
           a.viewDependentOpacity == b.viewDependentOpacity && a.texFramesX == b.texFramesX &&
           a.texFramesY == b.texFramesY;
}

bool CanShareRenderGroup(const Behavior* a, const Behavior* b) {
    if (!a || !b || a->GetPhaseMask() != 0 || b->GetPhaseMask() != 0) return false;
    const ParticleRenderParams* pa = a->GetRenderParams();
    const ParticleRenderParams* pb = b->GetRenderParams();
    if (!pa || !pb || !CompareParticleRenderParams(*pa, *pb)) return false;
    TextureManager* textures = TextureManager::Get();
    // Loaded ids are compared instead of names, as two names may lead to one texture. Without a
    // texture manager each name gives -1, so they count as equal.
    const auto load = [textures](const std::string& name) {
        return textures ? textures->LoadTexture(0, name.c_str()) : TextureId(-1);
    };
    if (load(pa->texture) != load(pb->texture)) return false;
    // An op has one shader and one normal texture, so behaviours with and without a normal map
    // cannot be mixed in it.
    if (pa->normalMap.empty() != pb->normalMap.empty()) return false;
    return pa->normalMap.empty() || load(pa->normalMap) == load(pb->normalMap);
}

// ---- shaders --------------------------------------------------------------------------------------

const char* const PaShaderData::kNames[PaShaderData::Count] = {
    "DiffuseMap", "DiffuseRemap", "NormalMap",  "NormalRemap", "SunDirWorld",         "SunColor",
    "SkyColor",   "FogColor",     "FogColor2",  "FogCoef",     "WorldView",           "Projection",
    "WorldViewProjection",        "MaxParticleSize",           "ColorModifier",       "Softness"};

void PaShaderData::Bind(Shader* shader) {
    D3D9::IEffect* fx = shader ? shader->GetEffect() : nullptr;
    // Names and handles share one index, so kNames must keep the order of the enum. Without an
    // effect the handles are emptied, and the uploads in Render skip them.
    for (uint32_t i = 0; i < Count; ++i) handles[i] = fx ? fx->GetParameterByName(D3D9::EffectHandle{}, kNames[i]) : D3D9::EffectHandle{};
}

int32_t ShaderVariantIndex(const ParticleRenderParams& params, bool soft, bool oriented) {
    // Packs five choices into 0 to 31: additive, soft, normal-mapped and camera-facing is 16 + 8 +
    // 2 = 26. ShaderVariantKey reads the same bits back, so both must change together. Blend mode
    // 3 does not set the additive bit, although BlendStateOf marks it additive for the fog.
    return (params.blendMode == 1 ? 16 : 0) + (soft ? 8 : 0) + (params.viewDependentOpacity ? 4 : 0) +
           (params.normalMap.empty() ? 0 : 2) + (oriented ? 1 : 0);
}

TShaderKey ShaderVariantKey(int32_t variant) {
    TShaderKey key;
    // The oriented bit picks another effect file instead of a feature: those vertices hold
    // finished corners and a packed normal, where camera-facing ones hold a centre and corner
    // offsets.
    key.file = QAR::StrID((variant & 1) ? kParticleFN : kParticleFC);
    if (variant & 2) key.desc.features |= 0x2;  // NORMALMAP
    if (variant & 4) key.desc.features |= ShaderFeature::VIEWDEPENDENTOPACITY;
    std::string defines;
    // The order of the defines is fixed, so one variant gives one string: 26 becomes
    // "|SOFT|ADDITIVE" on the camera-facing file with the normal map feature.
    if (variant & 8) defines += "|SOFT";
    if (variant & 16) defines += "|ADDITIVE";
    if (!defines.empty()) key.desc.extras = QAR::StrID(defines.c_str());
    return key;
}

// The numbers are Direct3D 9 blend factors that Render hands to the device as they are. The flag
// makes Render send black as fog colour. An unlisted mode is drawn like mode 0.
BlendState BlendStateOf(int32_t blendMode) {
    switch (blendMode) {
    case 1: return {5, 2, true};
    case 2: return {2, 6, false};
    case 3: return {10, 9, true};
    default: return {5, 6, false};
    }
}

// ---- the op -----------------------------------------------------------------------------------------

ParRenderOp::~ParRenderOp() { ReleaseVertices(); }

// The range goes back before the members are reset, because FreeVertices reads m_half to find its
// half. A second call finds -1 and frees nothing. Without a renderer there is nothing to hand
// back, and just the members are cleared.
void ParRenderOp::ReleaseVertices() {
    if (m_half >= 0) {
        if (ParRenderer* r = ParRenderer::Get()) r->FreeVertices(*this);
    }
    m_half = -1;
    m_first = -1;
    m_vertexCount = 0;
}

void ParRenderOp::Setup(ParRenderObj* object, ParticleSystem* system, int32_t group, bool isOriented) {
    owner = object;
    renderGroup = group;
    const int32_t behaviours = system ? system->GetBehaviorCount() : 0;
    // One entry per behaviour of the whole system; those outside this group stay at -1.
    textureIds.assign(size_t(std::max(behaviours, 0)), -1);
    TextureManager* textures = TextureManager::Get();
    for (int32_t i = 0; i < behaviours; ++i) {
        Behavior* b = system->GetBehavior(i);
        const ParticleRenderParams* p = b ? b->GetRenderParams() : nullptr;
        if (!p || system->GetBehaviorGroup(i) != group) continue;
        textureIds[size_t(i)] = textures ? textures->LoadTexture(0, p->texture.c_str()) : -1;
        // The first member whose texture loads gives the op its texture and normal map. The other
        // fields are overwritten by each member in turn, which changes nothing while the members
        // of a group compare equal.
        if (textureId == -1) {
            textureId = textureIds[size_t(i)];
            if (!p->normalMap.empty() && textures) normalTextureId = textures->LoadTexture(0, p->normalMap.c_str());
        }
        global = p->global;
        // A draw order step moves the op a quarter unit in the queue's distance: order 4 adds 1.0
        // in SetFrameState.
        drawOrderTerm = float(p->drawOrder) * 0.25f;
        depthWrite = p->depthWrite ? 1 : 0;
        alphaReference = p->alphaTestValue;
        // Stored as a reciprocal for the shader: 50 becomes 2. A value of 0 or less becomes 0,
        // which SoftAllowed refuses.
        softness = p->softness > 0 ? 100.0f / float(p->softness) : 0.0f;
        params = *p;
    }
    oriented = isOriented;
    // The variant depends on params, oriented and soft, so these have to be set before
    // ChooseShader.
    soft = SoftAllowed(softness);
    ChooseShader();
    const BlendState blend = BlendStateOf(params.blendMode);
    sourceBlend = blend.source;
    destinationBlend = blend.destination;
    additive = blend.additive;
    // Oriented quads get their direction from the vertices, so alignment is taken over for
    // camera-facing ones alone.
    if (!oriented) {
        aligned = params.alignToDirection;
        alignDirection = params.alignDirection;
    }
}

void ParRenderOp::ChooseShader() {
    variant = ShaderVariantIndex(params, soft, oriented);
    ParRenderer* r = ParRenderer::Get();
    // A missing renderer or variant stores null, so the slot does not keep the shader of the
    // earlier variant.
    StoreSlot(0, r ? r->GetShader(variant) : nullptr, nullptr);
}

void ParRenderOp::SetFrameState(float depth, const D3D9::Matrix& world, float value) {
    SetDistance(depth + drawOrderTerm);
    currentWorld = world;
    objectValue = value;
    // Looks the shader up again just when softness was switched on or off since the last
    // placement.
    const bool nowSoft = SoftAllowed(softness);
    if (nowSoft != soft) {
        soft = nowSoft;
        ChooseShader();
    }
}

// Render draws with the previous values while the next build overwrites the current ones. Vertices
// are quantised against centre and half extent, so values from another build would move and
// stretch them.
void ParRenderOp::CopyToPrevious() {
    previousCentre = currentCentre;
    previousHalf = currentHalf;
    previousWorld = currentWorld;
    previousLargest = currentLargest;
}

void ParRenderOp::GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex, uint32_t& indexCount,
                              D3D9::PrimitiveType& type) {
    ParRenderer* r = ParRenderer::Get();
    vertexCount = m_vertexCount;
    indices = r ? &r->GetIndexBuffer() : nullptr;
    // The index pattern is the same for each quad, so an op starts at index 0 and the base vertex
    // from GetVertexBuffer moves it to its own range. Three particles use 18 indices.
    startIndex = 0;
    indexCount = uint32_t(std::max(particleCount, 0)) * 6;
    type = D3D9::PrimitiveType::TriangleList;
}

void ParRenderOp::GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) {
    ParRenderer* r = ParRenderer::Get();
    // The buffer is the one the range was allocated in; the renderer's current half may already be
    // the other one. A released range has no buffer.
    IDynVbStack* stack = r && m_half >= 0 ? r->GetStack(m_half) : nullptr;
    buffer = stack ? &stack->GetVertexBuffer() : nullptr;
    baseVertex = m_first >= 0 ? uint32_t(m_first) : 0;
}

D3D9::IVertexDeclaration* ParRenderOp::GetVertexDecl(int32_t, bool) {
    ParRenderer* r = ParRenderer::Get();
    return r ? r->GetDeclaration() : nullptr;
}

void ParRenderOp::Render(Shader* shader, int32_t queuePass, int32_t) {
    if (!shader) return;
    // Undoes QuantiseCoord: the stored values are scaled by half extent / 32767 and moved to the
    // centre. A local op then goes through the world matrix, while the positions of a global one
    // are world positions already.
    D3D9::Matrix m = D3D9::MatrixTranslation(previousCentre.x, previousCentre.y, previousCentre.z);
    m.m[0][0] = previousHalf.x / kQuantMax;
    m.m[1][1] = previousHalf.y / kQuantMax;
    m.m[2][2] = previousHalf.z / kQuantMax;
    if (!global) m = D3D9::MatrixMultiply(m, previousWorld);
    // The first draw with a shader creates its handle table, and later draws find it there, so
    // names are looked up once per table.
    auto* data = dynamic_cast<PaShaderData*>(shader->GetShaderData());
    if (!data) {
        data = new PaShaderData();
        shader->SetShaderData(data);
        data->Bind(shader);
    }
    shader->SetObjectParams(m, nullptr, GetInstanceData(), GetInstanceDataCount(), 0,
                            uint32_t(std::clamp(queuePass, 0, 3)));
    D3D9::IEffect* fx = shader->GetEffect();
    if (!fx) return;
    const D3D9::EffectHandle* h = data->handles;
    if (h[PaShaderData::MaxParticleSize]) (void)fx->SetFloat(h[PaShaderData::MaxParticleSize], previousLargest);
    if (TextureManager* textures = TextureManager::Get()) {
        if (h[PaShaderData::DiffuseMap]) (void)fx->SetTexture(h[PaShaderData::DiffuseMap], textures->GetTexture(textureId));
        SetVectorIf(fx, h[PaShaderData::DiffuseRemap], textures->GetTextureRemap(textureId));
        if (normalTextureId != -1) {
            if (h[PaShaderData::NormalMap])
                (void)fx->SetTexture(h[PaShaderData::NormalMap], textures->GetTexture(normalTextureId));
            SetVectorIf(fx, h[PaShaderData::NormalRemap], textures->GetTextureRemap(normalTextureId));
        }
    }
    if (h[PaShaderData::Softness]) (void)fx->SetFloat(h[PaShaderData::Softness], softness);
    ShaderParams* params = GetCurrentShaderParams();
    if (!params) return;
    // Sun and sky light are needed for shading by a normal map; without one they are not uploaded.
    if (normalTextureId != -1) {
        SetVectorIf(fx, h[PaShaderData::SunDirWorld], params->GetVector(ShaderVector::SunDirWorld));
        SetVectorIf(fx, h[PaShaderData::SunColor], params->GetVector(ShaderVector::SunColor));
        SetVectorIf(fx, h[PaShaderData::SkyColor], params->GetVector(ShaderVector::SkyColor));
    }
    const D3D9::Vec4 none{0, 0, 0, 0};
    // Additive particles add to the picture, so a fog colour would brighten it. With black they
    // can fade in the fog without adding its light.
    SetVectorIf(fx, h[PaShaderData::FogColor], additive ? none : params->GetVector(ShaderVector::FogColor));
    SetVectorIf(fx, h[PaShaderData::FogColor2], additive ? none : params->GetVector(ShaderVector::FogColor2));
    SetVectorIf(fx, h[PaShaderData::FogCoef], params->GetVector(ShaderVector::FogCoef));
    D3D9::Matrix view = params->GetMatrix(ShaderMatrix::View);
    D3D9::Matrix projection = params->GetMatrix(ShaderMatrix::Projection);
    if (!oriented && aligned) {
        Vec3 d = alignDirection;
        // Rain ignores the configured direction and leans by the setting, read at each draw: 50
        // gives (0.5, 0, 1) before normalising. The clamp limits the lean to 45 degrees.
        if (owner && owner->GetSystem() && owner->GetSystem()->IsRain())
            d = D3D9::Vec3Normalize({std::clamp(float(Vars::zq_RainOffset.Get()) * 0.01f, -1.0f, 1.0f), 0.0f, 1.0f});
        D3D9::Matrix r, inverse;
        // The turn goes into the view and its inverse into the projection, so the two cancel for
        // the particle centres. What is added between them, the corner offsets of the quad, ends
        // up turned.
        BuildAlignMatrices(d, view, r, inverse);
        view = D3D9::MatrixMultiply(view, r);
        projection = D3D9::MatrixMultiply(inverse, projection);
    }
    const D3D9::Matrix worldView = D3D9::MatrixMultiply(m, view);
    // Oriented corners are finished positions, so one combined matrix does. Camera-facing quads
    // are spread between the view and the projection and need the two apart, as does an oriented
    // shader without the combined parameter.
    if (oriented && h[PaShaderData::WorldViewProjection]) {
        SetMatrixIf(fx, h[PaShaderData::WorldViewProjection], D3D9::MatrixMultiply(worldView, projection));
    } else {
        SetMatrixIf(fx, h[PaShaderData::WorldView], worldView);
        SetMatrixIf(fx, h[PaShaderData::Projection], projection);
    }
    // These states belong to the op and can differ between ops that share a shader, so they are
    // set at each draw. The alpha reference is clamped to 0 to 255 first.
    RenderDevice* rd = RenderDevice::Get();
    if (D3D9::IDevice* device = rd ? rd->GetDevice() : nullptr) {
        // A refused state keeps the pass's own; the draw goes on.
        (void)device->SetRenderState(D3D9::RenderState::SrcBlend, sourceBlend);
        (void)device->SetRenderState(D3D9::RenderState::DestBlend, destinationBlend);
        (void)device->SetRenderState(D3D9::RenderState::ZWriteEnable, uint32_t(depthWrite));
        (void)device->SetRenderState(D3D9::RenderState::AlphaRef, uint32_t(std::clamp(alphaReference, 0, 255)));
    }
}

// ---- the render object ------------------------------------------------------------------------------

ParRenderObj::ParRenderObj(const char* systemName, int32_t bornAnim, const void* owner) {
    // Held over the whole set-up, so SubmitVisible, which walks the list under the same lock, does
    // not meet a half-built object.
    std::lock_guard<QAR::CriticalSection> lock(ParticleRenderLock());
    // Without a name or a created system the pointer is null: BuildOps then makes no ops and
    // AddToQueue refuses the object.
    m_system = systemName ? CreateSystem(QAR::StrID(systemName)) : nullptr;
    if (m_system) {
        m_system->SetCreationTime(bornAnim);
        m_system->SetOwner(owner);
    }
    BuildOps();
    std::vector<ParRenderObj*>& all = AllObjects();
    // The size before the push is the index the object is about to get.
    listPosition = uint32_t(all.size());
    all.push_back(this);
}

ParRenderObj::~ParRenderObj() {
    std::lock_guard<QAR::CriticalSection> lock(ParticleRenderLock());
    // Ranges, ops and system go in this order, because the ops were set up from the system and
    // hold ranges of the renderer.
    ReleaseVertexRanges();
    m_ops.clear();
    if (m_system) m_system->Release();
    m_system = nullptr;
    std::vector<ParRenderObj*>& all = AllObjects();
    if (listPosition < all.size() && all[listPosition] == this) {
        // The last object fills the gap and learns its new position before the pop: removing index
        // 1 of 4 moves index 3 to 1. When this object is itself the last, it is assigned to its
        // own place and then popped.
        all[listPosition] = all.back();
        all[listPosition]->listPosition = listPosition;
        all.pop_back();
    }
    // A pair of the frame being built must not outlive its object.
    if (ParRenderer* r = ParRenderer::Get()) r->RemoveObject(this);
}

void ParRenderObj::BuildOps() {
    m_ops.clear();
    m_sorted = false;
    if (!m_system) return;
    // Op 2g draws the camera-facing particles of group g and op 2g + 1 the oriented ones, so group
    // 3 has ops 6 and 7. BuildVertices divides the particles by the same two values.
    const int32_t count = 2 * m_system->GetGroupCount();
    m_ops.reserve(size_t(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
        auto op = std::make_unique<ParRenderOp>();
        op->Setup(this, m_system, i / 2, (i & 1) != 0);
        m_ops.push_back(std::move(op));
    }
    for (int32_t i = 0; i < m_system->GetBehaviorCount(); ++i) {
        Behavior* b = m_system->GetBehavior(i);
        const ParticleRenderParams* p = b && b->IsEmitter() ? b->GetRenderParams() : nullptr;
        // These are the listed modes BlendStateOf does not mark as additive; their result depends
        // on drawing far particles first. One such emitter makes the whole system sorted, since
        // its ops share one sorted list.
        if (p && (p->blendMode == 0 || p->blendMode == 2)) {
            m_sorted = true;
            break;
        }
    }
}

bool ParRenderObj::GetGameBox(QAR::Point& min, QAR::Point& max) const {
    // Joins metres to centimetres with the bounds setting: a setting of 1.5 turns 2 m into 300.
    // The coordinates themselves are scaled, so the box grows about the object's origin and not
    // about its own centre.
    const float k = Vars::zq_ParticleBoundsModifier.Get() * 100.0f;
    const auto cm = [k](float metres) { return ClampToInt(double(metres) * double(k) + 0.1); };
    min = QAR::Point{cm(m_box.min.x), cm(m_box.min.y), cm(m_box.min.z)};
    max = QAR::Point{cm(m_box.max.x), cm(m_box.max.y), cm(m_box.max.z)};
    return true;
}

void ParRenderObj::Update(uint32_t) {
    UpdateWorldSphere();
    const D3D9::Matrix world = m_transform.ToMatrix();
    ParRenderer* r = ParRenderer::Get();
    // GetCameraView takes the particle render lock itself, so it is asked before the lock is taken
    // here. It returns the view SubmitVisible stored last.
    const D3D9::Matrix view = r ? r->GetCameraView() : D3D9::MatrixIdentity();
    std::lock_guard<QAR::CriticalSection> lock(ParticleRenderLock());
    if (m_system) m_system->SetWorldTransform(&world, &view);
}

bool ParRenderObj::AddToQueue(IRenderQueue* queue) {
    if (Vars::zq_RenderParticles.Get() == 0 || !m_system) return false;
    std::lock_guard<QAR::CriticalSection> lock(ParticleRenderLock());
    if (m_system->GetActivity() == kFinished) return false;
    ParRenderer* r = ParRenderer::Get();
    if (!r) return false;
    if (m_system->GetChangeState() == kRebuilt) {
        // The queues of the frame in flight may still draw the old ops.
        ReleaseVertexRanges();
        // The old ops stay alive in the retired list until FlipFrame drops them. The change state
        // is cleared after BuildOps has read the new groups; left set, it would replace the ops at
        // each queueing.
        r->RetireOps(std::move(m_ops));
        BuildOps();
        m_system->ClearChangeState();
    }
    // Just noted here: SubmitVisible builds and queues later, when the particle count of the whole
    // frame is known.
    r->AddDrawn(this, queue);
    return true;
}

void ParRenderObj::GetLocalSphere(float out[4]) const { std::copy(m_sphere, m_sphere + 4, out); }

void ParRenderObj::GetLocalBox(float out[6]) const {
    out[0] = m_box.min.x;
    out[1] = m_box.min.y;
    out[2] = m_box.min.z;
    out[3] = m_box.max.x;
    out[4] = m_box.max.y;
    out[5] = m_box.max.z;
}

IRenderOp* ParRenderObj::GetOp(uint32_t index) const { return index < m_ops.size() ? m_ops[index].get() : nullptr; }

void ParRenderObj::ReleaseVertexRanges() {
    // The flag goes down together with the ranges, so an object without vertices is built again
    // before it is placed.
    for (auto& op : m_ops) op->ReleaseVertices();
    m_built = false;
}

void ParRenderObj::Build(ParRenderer& renderer, const SceneView* view) {
    const D3D9::Matrix world = m_transform.ToMatrix();
    // The sorted list is a scratch list of the renderer and holds one system at a time, so the
    // sort and the building of this object's ops must not be interleaved with another object's.
    if (m_system && m_sorted) renderer.SortParticles(m_system, view);
    for (auto& op : m_ops) renderer.BuildVertices(*op, m_system, world, m_sorted);
    m_box = AABox{};
    for (size_t i = 0; i < m_ops.size(); ++i) {
        // The first op's box is taken as it is, so the reset value of m_box does not stretch the
        // union.
        m_box.min = i == 0 ? m_ops[i]->box.min : MinOf(m_box.min, m_ops[i]->box.min);
        m_box.max = i == 0 ? m_ops[i]->box.max : MaxOf(m_box.max, m_ops[i]->box.max);
    }
    // The sphere encloses the box: its radius is half the diagonal, so half extents of (3, 4, 0)
    // give 5.
    const Vec3 centre = Scale(Add(m_box.min, m_box.max), 0.5f);
    const Vec3 reach = Sub(m_box.max, centre);
    m_sphere[0] = centre.x;
    m_sphere[1] = centre.y;
    m_sphere[2] = centre.z;
    m_sphere[3] = std::sqrt(Dot(reach, reach));
    // SubmitVisible compares this time with the system's to see whether the vertices are out of
    // date.
    m_buildTime = m_system ? m_system->GetTime() : 0;
    m_previousBuildTime = m_system ? m_system->GetPreviousTime() : 0;
    m_built = true;
}

void ParRenderObj::Place(ParRenderer& renderer, IRenderQueue* queue, const SceneView* view) {
    const D3D9::Matrix world = m_transform.ToMatrix();
    UpdateWorldSphere();
    SetOpsCullSize(m_worldSphere[3]);
    // A build time of 0 means there was no system or its clock had not started, so there is
    // nothing to place.
    if (m_ops.empty() || m_buildTime == 0) return;
    const D3D9::Plane plane = NearPlane(view);
    // The distance of the sphere's centre from the near plane. All ops of the object share it and
    // are then set apart by their draw order term.
    const float depth =
        m_worldSphere[0] * plane.a + m_worldSphere[1] * plane.b + m_worldSphere[2] * plane.c + plane.d;
    for (auto& op : m_ops) {
        if (!op->HasVertices()) continue;
        op->SetFrameState(depth, world, float(m_userValue));
        if (queue) (void)queue->Add(op.get(), true);  // a refused op is simply not drawn this frame
    }
    renderer.CountPlacement(m_system ? m_system->GetParticleCount() : 0);
}

// ---- the renderer -----------------------------------------------------------------------------------

ParRenderer* ParRenderer::Get() { return g_renderer.load(std::memory_order_acquire); }

ParRenderer::ParRenderer() : QAR::StatsSender(kStatsOrder), m_cameraView(D3D9::MatrixIdentity()) {
    RenderDevice* rd = RenderDevice::Get();
    if (D3D9::IDevice* device = rd ? rd->GetDevice() : nullptr) {
        // The offsets must match ParticleVertex: 8 bytes of position with w, 4 of colour and 4
        // single bytes, 16 in all.
        const D3D9::VertexElement elements[] = {
            {0, 0, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::Position, 0},
            {0, 8, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
            {0, 12, D3D9::DeclType::UByte4, 0, D3D9::DeclUsage::TexCoord, 0},
            D3D9::kDeclEnd};
        if (D3D9::Failed(ZQ_CHECK(device->CreateVertexDeclaration(elements, m_declaration)))) m_declaration = nullptr;
    }
    // Pairs with the acquire load in Get: a thread that sees the pointer also sees what was
    // written before this store.
    g_renderer.store(this, std::memory_order_release);
    CreateBuffers();
    CreateShaders();
    // Lets systems group their behaviours by what one op can draw; the destructor takes the
    // predicate back before the renderer goes.
    SetGroupPredicate(&CanShareRenderGroup);
    m_drawn.reserve(kDrawnListReserve);
}

ParRenderer::~ParRenderer() {
    SetGroupPredicate(nullptr);
    {
        std::lock_guard<QAR::CriticalSection> lock(ParticleRenderLock());
        // The objects that outlive the renderer give their vertices and systems back now: the
        // manager that owns the systems goes with the renderer.
        for (ParRenderObj* object : AllObjects()) {
            // The ranges must be handed back while Get still returns this renderer, because
            // ReleaseVertices finds it that way; hence the pointer is cleared at the end of the
            // block.
            object->ReleaseVertexRanges();
            if (object->m_system) object->m_system->Release();
            object->m_system = nullptr;
        }
        m_drawn.clear();
        m_retired.clear();
        g_renderer.store(nullptr, std::memory_order_release);
    }
    for (auto& shader : m_shaders) shader = nullptr;
    m_sort.clear();
    m_indices.Release();
    for (int half = 0; half < 2; ++half) {
        m_staging[half].clear();
        m_stacks[half].reset();
    }
    if (m_declaration) (void)m_declaration->Release();  // the count left is the device's business
    m_declaration = nullptr;
}

void ParRenderer::CreateBuffers() {
    const int32_t wanted = Vars::zq_MaxParticles.Get();
    // Without a budget there are no buffers; BuildVertices and SubmitVisible return early on a
    // budget of 0.
    if (wanted <= 0) return;
    m_budget = std::min(wanted, kMaxBudget);
    const uint32_t vertices = uint32_t(m_budget) * kVerticesPerParticle;
    RenderDevice* rd = RenderDevice::Get();
    for (int half = 0; half < 2; ++half)
        if (rd) m_stacks[half] = CreateDynVBStack(vertices);
    // Vertices are written to this memory first and sent to the buffer by FillCurrentHalf. There
    // are two halves so that one can be filled while the other is still in use by a frame being
    // drawn.
    for (int half = 0; half < 2; ++half) m_staging[half].assign(vertices, ParticleVertex{});
    m_sort.reserve(size_t(m_budget));
    if (!rd) return;
    const uint32_t indexCount = uint32_t(m_budget) * 6;
    D3D9::IIndexBuffer* buffer = nullptr;
    if (!rd->CreateDefaultIndexBuffer(buffer, indexCount, D3D9::Usage::WriteOnly, D3D9::Pool::Managed, __FILE__,
                                      __LINE__) ||
        !buffer) {
        LogRenderError(D3D9::Result::Ok, "%s(%d): Failed to allocate %s %s index buffer (%u Kb)", __FILE__, __LINE__,
                       "MANAGED", "WRITEONLY", (indexCount * 2) / 1024);
        rd->SetResourceFailure();
        return;
    }
    m_indices.Attach(buffer, 0, indexCount);
    (void)buffer->Release();  // the handle holds it now
    auto* out = static_cast<uint16_t*>(m_indices.Lock(0, indexCount, LockMode::NoOverwrite));
    if (!out) {
        QAR_LOG(QAR::Cat::ZQ, "IndexBuffer lock failed");
        return;
    }
    for (uint32_t i = 0; i < uint32_t(m_budget); ++i) {
        // Indices are 16 bits wide, which is enough for 16384 particles, whose last vertex is
        // 65535. A larger budget would wrap here.
        const uint16_t v = uint16_t(i * 4);
        // Two triangles sharing a diagonal: particle 2 gets 8, 9, 10 and 8, 10, 11. BuildVertices
        // writes the corners around the quad to fit this.
        const uint16_t quad[6] = {v, uint16_t(v + 1), uint16_t(v + 2), v, uint16_t(v + 2), uint16_t(v + 3)};
        std::copy(quad, quad + 6, out + i * 6);
    }
    m_indices.Unlock();
}

void ParRenderer::CreateShaders() {
    IShaderCache* cache = GetEngineShaderCache();
    for (int32_t i = 0; i < 32; ++i) {
        QAR::RCPtr<Shader> shader;
        if (cache) {
            const TShaderKey key = ShaderVariantKey(i);
            // A variant that cannot be had stays null; the others are still usable.
            if (!cache->GetShader(shader, key.file, key.desc, true)) shader = nullptr;
        }
        m_shaders[i] = shader;
    }
}

Shader* ParRenderer::GetShader(int32_t variant) const {
    return variant >= 0 && variant < 32 ? m_shaders[variant].Get() : nullptr;
}

// Ops already set up keep their shader until ChooseShader runs again, at a change of softness or
// in a new op.
void ParRenderer::SetShader(int32_t variant, Shader* shader) {
    if (variant >= 0 && variant < 32) m_shaders[variant] = shader;
}

D3D9::Matrix ParRenderer::GetCameraView() const {
    // SubmitVisible writes the matrix under the same lock, so a reader does not get parts of two
    // views.
    std::lock_guard<QAR::CriticalSection> lock(ParticleRenderLock());
    return m_cameraView;
}

void ParRenderer::Simulate() {
    IFrameWorld* world = GetFrameWorld();
    SessionClocks clocks;
    if (!world || !world->GetSessionClocks(clocks)) return;
    const int32_t clock = Vars::zq_ParticlesGameTime.Get() != 0 ? clocks.gameTime : clocks.realTime;
    // A clock that stands still or jumps back makes no step, but its value is taken over: after
    // 5000, a clock of 200 is stored, and 216 steps again. Otherwise the simulation would wait
    // until 5000 was passed.
    if (clock <= m_lastClock) {
        m_lastClock = clock;
        return;
    }
    m_lastClock = clock;
    if (Vars::zq_SimulateParticles.Get() != 0) Particles::Update(clock, clocks.gameTime);
}

// The caller holds the particle render lock. An object may be listed several times, with a
// different queue in each pair.
void ParRenderer::AddDrawn(ParRenderObj* object, IRenderQueue* queue) { m_drawn.emplace_back(object, queue); }

const std::vector<ParRenderObj*>& ParRenderer::GetObjects() { return AllObjects(); }

void ParRenderer::RemoveObject(ParRenderObj* object) {
    m_drawn.erase(std::remove_if(m_drawn.begin(), m_drawn.end(), [object](const auto& p) { return p.first == object; }),
                  m_drawn.end());
}

void ParRenderer::RetireOps(std::vector<std::unique_ptr<ParRenderOp>>&& ops) {
    if (ops.empty()) return;
    // The vertices go back now, while the ops themselves stay in memory, since queues may still
    // point at them. The frame number tells FlipFrame when they can go.
    for (auto& op : ops) op->ReleaseVertices();
    m_retired.emplace_back(GetRenderFrameNumber(), std::move(ops));
}

void ParRenderer::CountPlacement(int32_t particles) {
    ++m_placements;
    m_placedParticles += particles;
}

bool ParRenderer::AllocateVertices(ParRenderOp& op, uint32_t count) {
    // An op holds one range at most, so the old one is given back before a new one is looked for.
    op.ReleaseVertices();
    const uint32_t capacity = uint32_t(m_staging[m_half].size());
    // Compared with the space left, so no sum can overflow: with a capacity of 40000 and the top
    // at 39996, 4 vertices fit and 8 are refused. The top does not pass the capacity, so the
    // difference is not negative.
    if (count == 0 || count > capacity - m_top[m_half]) return false;
    op.m_half = m_half;
    op.m_first = int32_t(m_top[m_half]);
    op.m_vertexCount = count;
    // Ranges are handed out from the bottom up and just their number is kept, so a gap left by one
    // op is not used again before the half is empty.
    m_top[m_half] += count;
    ++m_liveRanges[m_half];
    return true;
}

void ParRenderer::FreeVertices(ParRenderOp& op) {
    // The op's own half is used, as the current one may have changed since. The mask turns -1 into
    // a valid index before the next line tests it.
    const int32_t half = op.m_half & 1;
    if (op.m_half < 0 || m_liveRanges[half] == 0) return;
    // As the device's stack: the top goes back to the bottom once every range was handed back.
    if (--m_liveRanges[half] == 0) m_top[half] = 0;
}

void ParRenderer::SortParticles(ParticleSystem* system, const SceneView* view) {
    const ParticleArray& particles = system->GetParticles();
    const D3D9::Plane plane = NearPlane(view);
    m_sort.resize(particles.size());
    for (size_t i = 0; i < particles.size(); ++i) {
        const Vec3& p = particles[i].position;
        // The plane's constant is left out, as it shifts all particles alike and does not change
        // their order. Indices are sorted instead of particles, so the system's array stays as it
        // is.
        m_sort[i] = {p.x * plane.a + p.y * plane.b + p.z * plane.c, int32_t(i)};
    }
    // Farthest first, so that nearer particles are blended over those behind them.
    std::sort(m_sort.begin(), m_sort.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
}

void ParRenderer::BuildVertices(ParRenderOp& op, ParticleSystem* system, const D3D9::Matrix& world, bool sorted) {
    // Cleared before the first early return, so an op with nothing to draw keeps no box, count or
    // range from the last build.
    op.box = AABox{};
    op.particleCount = 0;
    op.ReleaseVertices();
    if (!system || m_budget == 0) return;
    const ParticleArray& particles = system->GetParticles();
    if (particles.empty()) return;
    // Step flags of 0 mean camera-facing, others oriented, so a particle of the group falls to
    // exactly one of its two ops. Counting and writing both use this test; if they differed, the
    // vertices could run past the range.
    const auto selected = [&op](const Particle& p) {
        return int32_t(p.renderGroup) == op.renderGroup && (p.stepFlags != 0) == op.oriented;
    };
    int32_t count = 0;
    Vec3 lo{}, hi{};
    float largest = 0;
    for (const Particle& p : particles) {
        if (!selected(p)) continue;
        lo = count == 0 ? p.position : MinOf(lo, p.position);
        hi = count == 0 ? p.position : MaxOf(hi, p.position);
        largest = std::max({largest, p.sizeX, p.sizeY});
        ++count;
    }
    if (count == 0) return;
    op.currentLargest = largest;
    op.particleCount = count;
    // A square reaches 0.707 of its side from the centre, so 0.75 of the largest size holds it at
    // any rotation: 1.414 within 1.5 for size 2. Corners outside the box would be clamped when
    // quantised. The margin also gives a single particle an extent above 0.
    const float margin = 0.75f * largest;
    AABox box{Sub(lo, {margin, margin, margin}), Add(hi, {margin, margin, margin})};
    op.currentCentre = Scale(Add(box.min, box.max), 0.5f);
    op.currentHalf = Sub(box.max, op.currentCentre);
    const D3D9::Matrix inverse = InverseOf(world);
    // The object's bounds are local, so the world box of a global op is carried back by the
    // inverse. The half extents used for the vertices stay in the op's own space.
    op.box = op.global ? TransformBox(box, inverse) : box;
    // When the half is full, the whole op is left out of this build, not a part of it.
    if (!AllocateVertices(op, uint32_t(count) * kVerticesPerParticle)) {
        op.particleCount = 0;
        return;
    }
    ParticleVertex* out = m_staging[m_half].data() + op.m_first;
    const Vec3 c = op.currentCentre, h = op.currentHalf;

    // Frame layout per behaviour; a count below 1 (the file gave none) is one frame.
    const float shrink = float(Vars::zq_ParticleTexCoordsShrink.Get()) * 0.001f;
    // The inset and the size of one texture frame. With 4 columns the width is 0.25, and column 1
    // runs from 0.25 plus the inset to 0.5 minus it, which keeps filtering away from the
    // neighbouring frame.
    struct Row {
        float su, sv, fw, fh;
    };
    const Row plain{0, 0, 1, 1};
    Row row = plain;
    // Remembers whose row is loaded, so a run of particles from one emitter looks it up once. A
    // behaviour without render parameters gets the whole texture.
    int32_t rowOf = -1;
    const auto loadRow = [&](int32_t behaviour) {
        row = plain;
        rowOf = behaviour;
        Behavior* b = system->GetBehavior(behaviour);
        const ParticleRenderParams* p = b ? b->GetRenderParams() : nullptr;
        if (!p) return;
        row = {shrink, shrink, 1.0f / float(std::max(p->texFramesX, 1)), 1.0f / float(std::max(p->texFramesY, 1))};
    };

    const D3D9::Matrix camera = GetPreviousParticleViewMatrix();
    // The third and second columns of the view matrix are the camera's forward and up axes in the
    // world. Local quads are built in local space, so the axes are brought there and normalised
    // again, as the inverse may scale.
    Vec3 forward{camera.m[0][2], camera.m[1][2], camera.m[2][2]};
    Vec3 up{camera.m[0][1], camera.m[1][1], camera.m[2][1]};
    if (!op.global) {
        forward = D3D9::Vec3Normalize(D3D9::Vec3TransformNormal(forward, inverse));
        up = D3D9::Vec3Normalize(D3D9::Vec3TransformNormal(up, inverse));
    }
    const auto quantise = [&c, &h](const Vec3& v, ParticleVertex& out) {
        out.x = QuantiseCoord(v.x, c.x, h.x);
        out.y = QuantiseCoord(v.y, c.y, h.y);
        out.z = QuantiseCoord(v.z, c.z, h.z);
    };

    const size_t n = sorted ? m_sort.size() : particles.size();
    for (size_t k = 0; k < n; ++k) {
        // The sorted indices must stem from this same system, which Build ensures by sorting just
        // before.
        const size_t index = sorted ? size_t(m_sort[k].second) : k;
        if (index >= particles.size()) continue;
        const Particle& p = particles[index];
        if (!selected(p)) continue;
        if (p.emitterIndex != rowOf) loadRow(p.emitterIndex);
        const float col = float(p.frameColumn), rw = float(p.frameRow);
        // Column 1 of 4 with an inset of 0.005 runs from 0.255 to 0.495, which gives the bytes 45
        // and 89.
        const uint8_t uLo = TexByte(col * row.fw + row.su), uHi = TexByte((col + 1) * row.fw - row.su);
        const uint8_t vLo = TexByte(rw * row.fh + row.sv), vHi = TexByte((rw + 1) * row.fh - row.sv);
        if (!op.oriented) {
            const uint8_t xm = CornerByte(p.sizeX, largest, false), xp = CornerByte(p.sizeX, largest, true);
            const uint8_t ym = CornerByte(p.sizeY, largest, false), yp = CornerByte(p.sizeY, largest, true);
            const uint8_t rot = RotationByte(p.rotation);
            // All four vertices share the particle's position and differ by their corner bytes,
            // the x offset in w and the y offset in b3. The lower corners take vHi because v runs
            // downwards in the texture.
            const uint8_t corners[4][4] = {{xm, ym, uLo, vHi}, {xp, ym, uHi, vHi}, {xp, yp, uHi, vLo}, {xm, yp, uLo, vLo}};
            for (int v = 0; v < 4; ++v) {
                ParticleVertex& o = out[v];
                quantise(p.position, o);
                o.w = int16_t(corners[v][0]);
                o.colour = p.colour;
                o.u = corners[v][2];
                o.v = corners[v][3];
                o.b2 = rot;
                o.b3 = corners[v][1];
            }
        } else {
            const Vec3 nrm = p.facing;
            Vec3 e1, e2;
            if (p.stepFlags & 2) {
                const Vec3 d = D3D9::Vec3Normalize(p.velocity);
                // With a facing, the quad stands across it. Without one, it turns about its
                // movement toward the camera. Within about 2.6 degrees of the view direction that
                // cross product nearly vanishes, and the camera's up axis takes its place.
                if (p.stepFlags & 1) e1 = D3D9::Vec3Normalize(Cross(d, nrm));
                else if (1.0f - std::fabs(Dot(forward, d)) > 0.001f) e1 = D3D9::Vec3Normalize(Cross(d, forward));
                else e1 = up;
                e2 = d;
            } else {
                // Facing alone leaves the turn open, so a starting axis is picked at right angles
                // to it. The first formula collapses for a vertical normal: (0, 0, 1) takes (1, 0,
                // 0), and b becomes (0, 1, 0). The particle's rotation then turns both about the
                // normal.
                const Vec3 a = std::fabs(std::fabs(nrm.z) - 1.0f) > 0.01f ? D3D9::Vec3Normalize({-nrm.y, nrm.x, 0.0f})
                                                                          : Vec3{1, 0, 0};
                const Vec3 b = Cross(nrm, a);
                const D3D9::Matrix r = D3D9::MatrixRotationAxis(nrm, float(double(p.rotation) * kRadiansPerDegree));
                e1 = D3D9::Vec3TransformNormal(a, r);
                e2 = D3D9::Vec3TransformNormal(b, r);
            }
            e1 = Scale(e1, p.sizeX);
            e2 = Scale(e2, p.sizeX);
            // Half of both edges back from the centre: edges of 2 along x and y about the origin
            // start at (-1, -1, 0).
            const Vec3 start = Sub(p.position, Scale(Add(e1, e2), 0.5f));
            const float facing[3] = {nrm.x, nrm.y, nrm.z};
            // The normal's bytes go where camera-facing vertices keep their corner offsets and
            // rotation: the lowest in w, the next in b3, the third in b2.
            const uint32_t packed = PackNormalToColor(facing);
            const Vec3 at[4] = {start, Add(start, e1), Add(Add(start, e1), e2), Add(start, e2)};
            const uint8_t uv[4][2] = {{uHi, vHi}, {uLo, vHi}, {uLo, vLo}, {uHi, vLo}};
            for (int v = 0; v < 4; ++v) {
                ParticleVertex& o = out[v];
                quantise(at[v], o);
                o.w = int16_t(packed & 0xFF);
                o.colour = p.colour;
                o.u = uv[v][0];
                o.v = uv[v][1];
                o.b2 = uint8_t((packed >> 16) & 0xFF);
                o.b3 = uint8_t((packed >> 8) & 0xFF);
            }
        }
        // Moves on after a written particle alone, so the range is filled without gaps.
        out += 4;
    }
}

void ParRenderer::SubmitVisible(const SceneView* view) {
    std::lock_guard<QAR::CriticalSection> lock(ParticleRenderLock());
    if (view) {
        m_cameraView = view->view.viewMatrix;
        SetMainViewMatrix(view->view.viewMatrix);
    }
    ++m_placementFrames;
    ++m_particleFrames;
    if (m_budget == 0) return;
    // An object drawn in several queues is built once but placed once per queue. Sorting by
    // address brings the duplicates together for unique.
    m_distinct.clear();
    for (const auto& pair : m_drawn) m_distinct.push_back(pair.first);
    std::sort(m_distinct.begin(), m_distinct.end());
    m_distinct.erase(std::unique(m_distinct.begin(), m_distinct.end()), m_distinct.end());
    bool rebuild = false;
    for (ParRenderObj* object : m_distinct) {
        const int32_t time = object->m_system ? object->m_system->GetTime() : 0;
        // One object without vertices, with a newer time or with a clock set back by more than
        // kRebuildAfterMs is enough to rebuild all drawn ones. A smaller step back keeps the
        // vertices. The difference is taken in 64 bits so it cannot overflow.
        if (!object->m_built || time > object->m_buildTime ||
            int64_t(time) < int64_t(object->m_buildTime) - kRebuildAfterMs)
            rebuild = true;
    }
    if (rebuild) {
        // Objects that are not drawn give their ranges back too: a single range left behind would
        // keep the top of its half from returning to 0.
        for (ParRenderObj* object : AllObjects()) object->ReleaseVertexRanges();
        m_half = 1 - m_half;
        int64_t total = 0;
        for (ParRenderObj* object : m_distinct)
            if (object->m_system) total += object->m_system->GetParticleCount();
        // The larger of total and budget, so budget / limit is 1 at most: a budget of 8000 gives
        // one half for 16000 particles and 1 for 4000. The total has to be complete before the
        // first system is thinned.
        const int32_t limit = int32_t(std::min<int64_t>(std::max<int64_t>(total, m_budget), INT32_MAX));
        for (ParRenderObj* object : m_distinct) {
            if (object->m_system) object->m_system->ThinOut(m_budget, limit);
            object->Build(*this, view);
        }
    }
    for (const auto& [object, queue] : m_drawn) {
        if (!object->m_built) object->Build(*this, view);
        object->Place(*this, queue, view);
    }
    FillCurrentHalf();
}

void ParRenderer::FillCurrentHalf() {
    IDynVbStack* stack = m_stacks[m_half].get();
    const uint32_t count = m_top[m_half];
    if (!stack || count == 0) return;
    const bool immediate = IsDeviceThread();
    // The staging memory stays with the renderer and is not copied by this call, so it must not
    // change before a queued fill has run. On the device thread the fill is asked for at once.
    if (!QueueVertexBufferFill(&stack->GetVertexBuffer(), count, m_staging[m_half].data(), FillOwnership::Caller,
                               immediate))
        QAR_LOG(QAR::Cat::ZQ, "ParRenderer: the vertex fill could not be queued");
}

void ParRenderer::FlipFrame() {
    std::lock_guard<QAR::CriticalSection> lock(ParticleRenderLock());
    // Must come before the list is cleared, as it names the objects whose placement is handed to
    // Render. An object listed twice is copied twice with the same result.
    for (const auto& pair : m_drawn)
        for (auto& op : pair.first->m_ops) op->CopyToPrevious();
    m_drawn.clear();
    m_drawn.reserve(kDrawnListReserve);
    // A replaced op array may sit in the queues of the frame drawn now; two frames on none holds it.
    const int32_t frame = GetRenderFrameNumber();
    m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                                   [frame](const auto& r) { return frame - r.first >= 2 || frame < r.first; }),
                    m_retired.end());
}

int ParRenderer::WriteStats(char* buffer, int size, float, bool flag) {
    if (!flag || !buffer || size <= 0) return 0;
    const int32_t systems = Vars::zq_SimulateParticles.Get() != 0 ? LiveSystemCount() : 0;
    // Reading and resetting are one step, so counts added meanwhile fall into the next report
    // instead of getting lost.
    const int32_t placements = m_placements.exchange(0), placedParticles = m_placedParticles.exchange(0);
    const int32_t placementFrames = m_placementFrames.exchange(0), particleFrames = m_particleFrames.exchange(0);
    // Averages per submitted frame: 300 placements in 60 frames show 5, and no frames show 0.
    const int32_t placed = placementFrames ? placements / placementFrames : 0;
    const int32_t particles = particleFrames ? placedParticles / particleFrames : 0;
    const int n = std::snprintf(buffer, size_t(size), "ParSys( sim: %d, vis: %d )  Particles( sim: %d, vis: %d )\n",
                                systems, placed, -1, particles);
    if (n < 0) return 0;
    // snprintf returns the length it wanted even when the text was cut, so the result is held to
    // the buffer's size.
    return n >= size ? size : n;
}

}  // namespace ZQ::Particles
