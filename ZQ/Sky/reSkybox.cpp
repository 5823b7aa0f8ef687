// The sky cylinder: shared resources, the prefetch and the switch, the caps, the four side draws
// and the sprites.
#include "ZQ/Sky/reSkybox.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

// Draws the sky as a textured cylinder with two caps around the camera, fades one sky over another
// and puts the sprites on top. A prefetch records a name, LoadTextures reads its two pictures into
// the next pair over several frames, SetSky then swaps the pairs or starts a fade, and Render
// advances the fade and draws. The counters m_pending, m_inFlight and m_ready carry a request
// through these steps, and the sky's own lock guards the pairs, names and fade values. The device
// objects are shared by the process: CreateSkyResources has to run first, or Render returns
// without drawing.
const char kSkyboxShaderFile[] = "shaders/ZQ/Skybox.fx";

namespace {

// Five floats, 20 bytes. The vertex declaration in CreateSkyResources spells out the same layout,
// so a change to SkyVertex has to be made there too.
constexpr uint32_t kSkyStride = sizeof(SkyVertex);
constexpr double kSkyRadians = std::numbers::pi / 180.0;
// Blend factors by number.
constexpr uint32_t kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendFactor = 14, kBlendInvFactor = 15;

// The effect's parameters, found again whenever the effect was made anew.
class SkyShaderData final : public IShaderData {
public:
    // With no shader or no effect each handle becomes empty, and SetVector and SetMatrix skip
    // empty handles, so a missing parameter costs its value and not the draw.
    void Bind(Shader* shader) override {
        D3D9::IEffect* fx = shader ? shader->GetEffect() : nullptr;
        const auto find = [fx](const char* name) { return fx ? fx->GetParameterByName({}, name) : D3D9::EffectHandle{}; };
        matView = find("matView");
        matProj = find("matProj");
        diffuseMap = find("DiffuseMap");
        texRemap = find("TexRemap");
        skyboxRemap = find("SkyboxRemap");
        modulation = find("diff_modulation");
    }
    // CreateSkyResources hands the object over with new and keeps no pointer for deleting it.
    bool IsOwnedByShader() const override { return true; }

    D3D9::EffectHandle matView, matProj, diffuseMap, texRemap, skyboxRemap, modulation;
};

// One set for the process. The sprite buffer lives in the default pool: a lost device takes it,
// and the next sprite draw makes it again.
class SkyResources final : public DeviceLostRestorer {
public:
    SkyResources() : DeviceLostRestorer(1) {}
    ~SkyResources() override { Release(); }
    // The side and index buffers come from the managed pool, which Direct3D restores itself after
    // a reset, so they can stay.
    void OnLostDevice() override { ReleaseSpriteBuffer(); }
    bool OnResetDevice(int) override { return true; }

    void ReleaseSpriteBuffer() {
        if (spriteBuffer) (void)spriteBuffer->Release();  // the device keeps its own count
        spriteBuffer = nullptr;
        spriteCapacity = 0;
    }
    // Each pointer is cleared once released, so a second call, such as the one from the
    // destructor, releases nothing twice.
    void Release() {
        shader = nullptr;
        for (D3D9::IObject* o : std::initializer_list<D3D9::IObject*>{declaration, side, indices})
            if (o) (void)o->Release();
        declaration = nullptr;
        side = nullptr;
        indices = nullptr;
        ReleaseSpriteBuffer();
    }
    // The cast relies on CreateSkyResources attaching a SkyShaderData to this shader; other data
    // attached to it would be misread here.
    SkyShaderData* Data() const { return shader ? static_cast<SkyShaderData*>(shader->GetShaderData()) : nullptr; }

    QAR::RCPtr<Shader> shader;
    D3D9::IVertexDeclaration* declaration = nullptr;
    D3D9::IVertexBuffer* side = nullptr;
    D3D9::IIndexBuffer* indices = nullptr;
    D3D9::IVertexBuffer* spriteBuffer = nullptr;
    uint32_t spriteCapacity = 0;  // vertices
    // Scratch space for the sprite being drawn. It is kept between draws so that its memory is
    // reused.
    std::vector<SkyVertex> spriteVertices;
};

// Holds null until CreateSkyResources has run with a device, and again after ReleaseSkyResources.
std::unique_ptr<SkyResources>& Resources() {
    static std::unique_ptr<SkyResources> resources;
    return resources;
}

NullSky& TheNullSky() {
    static NullSky sky;
    return sky;
}
// The sky is not owned here: whoever sets it has to unset it before destroying it. The release
// store pairs with the acquire load in GetEngineSky, so a thread that sees the pointer also sees
// the finished object.
std::atomic<ISky*> g_engineSky{nullptr};

D3D9::IDevice* SkyDevice() {
    RenderDevice* rd = RenderDevice::Get();
    return rd ? rd->GetDevice() : nullptr;
}

D3D9::Matrix RotationZ(double degrees) {
    return D3D9::MatrixRotationAxis(D3D9::Vec3{0, 0, 1}, float(degrees * kSkyRadians));
}

void SetVector(D3D9::IEffect& fx, D3D9::EffectHandle h, const D3D9::Vec4& v) {
    if (h) (void)fx.SetVector(h, v);
}
void SetMatrix(D3D9::IEffect& fx, D3D9::EffectHandle h, const D3D9::Matrix& m) {
    if (h) (void)fx.SetMatrix(h, m);
}

// A pair at 255 is drawn opaque; below, blended over what is there by the constant factor.
void BlendPair(D3D9::IDevice& device, int32_t alpha) {
    if (alpha >= 255) {
        (void)device.SetRenderState(D3D9::RenderState::AlphaBlendEnable, 0);
        return;
    }
    // The alpha fills all four channels of the constant factor. 128 gives 0x80808080, so the
    // result is 128/255 of the new picture plus 127/255 of what is there.
    const uint32_t a = uint32_t(std::clamp(alpha, 0, 255));
    (void)device.SetRenderState(D3D9::RenderState::AlphaBlendEnable, 1);
    (void)device.SetRenderState(D3D9::RenderState::SrcBlend, kBlendFactor);
    (void)device.SetRenderState(D3D9::RenderState::DestBlend, kBlendInvFactor);
    (void)device.SetRenderState(D3D9::RenderState::BlendFactor, (a << 24) | (a << 16) | (a << 8) | a);
}

// What a pair's draw works with (Render checked that all of it exists), its blending set.
struct PairDraw {
    SkyResources& res;
    SkyShaderData& data;
    Shader& shader;
    D3D9::IEffect& fx;
    D3D9::IDevice& device;
    // May be null, unlike the references above it, so the draws test it before each use.
    TextureManager* textures;
};
// Dereferences everything unchecked, so it may be called only after Render's checks have passed.
PairDraw BeginPairDraw(int32_t alpha) {
    SkyResources& res = *Resources();
    PairDraw c{res, *res.Data(), *res.shader, *res.shader->GetEffect(), *SkyDevice(), TextureManager::Get()};
    BlendPair(c.device, alpha);
    return c;
}

// The sprite buffer holds at least the vertices, made again with exactly that many when smaller.
bool EnsureSpriteBuffer(SkyResources& res, uint32_t vertices) {
    // The buffer grows and does not shrink: after a sprite of 60 vertices one of 30 reuses it, and
    // one of 240 has it made again.
    if (res.spriteBuffer && res.spriteCapacity >= vertices) return true;
    // The old buffer goes first. If the creation below fails, the pointer is null and the capacity
    // 0, so the next sprite tries again.
    res.ReleaseSpriteBuffer();
    RenderDevice* rd = RenderDevice::Get();
    D3D9::IVertexBuffer* buffer = nullptr;
    if (!rd || !rd->CreateDefaultVertexBuffer(buffer, vertices * kSkyStride, D3D9::Usage::Dynamic | D3D9::Usage::WriteOnly,
                                              D3D9::Pool::Default, "reSkybox", __LINE__))
        return false;
    res.spriteBuffer = buffer;
    res.spriteCapacity = vertices;
    return true;
}

void DrawSprites(SkyResources& res, SkyShaderData& data, Shader& shader, const D3D9::Matrix& view,
                 const D3D9::Matrix& proj, int32_t now) {
    D3D9::IDevice& device = *SkyDevice();
    D3D9::IEffect& fx = *shader.GetEffect();
    // The sprites have a pass of their own when the effect offers a third one; otherwise they are
    // drawn in the pass Render opened. Either way one pass is left open for Render to end.
    if (shader.GetPassCount() > 2) {
        shader.EndPass();
        shader.BeginPass(2);
    }
    // DrawSide leaves matView turned to its last quarter, so the plain view has to be set again
    // before the sprites.
    SetMatrix(fx, data.matView, view);
    SetMatrix(fx, data.matProj, proj);
    (void)device.SetRenderState(D3D9::RenderState::AlphaBlendEnable, 1);
    TextureManager* textures = TextureManager::Get();
    // The list stays locked for the whole loop. A script that inserts or erases waits until the
    // sprites are drawn, and a texture in use here is not released by an erase in the middle.
    VisitSkySprites([&](const SkySprite& sprite) {
        const SkySpriteFrame frame = SkySpriteAt(sprite, now);
        SetVector(fx, data.modulation, D3D9::Vec4{frame.colour[0], frame.colour[1], frame.colour[2], frame.colour[3]});
        // DrawSide leaves its quarter offset in this parameter, and sprites carry their own
        // texture coordinates.
        SetVector(fx, data.skyboxRemap, D3D9::Vec4{0, 0, 1, 1});
        SetVector(fx, data.texRemap, D3D9::Vec4{0, 0, 1, 1});
        if (textures) shader.SetTexture(textures->GetTexture(sprite.texture), data.diffuseMap);
        BuildSkySpriteVertices(frame, res.spriteVertices);
        const uint32_t count = uint32_t(res.spriteVertices.size());
        // An empty rectangle or a failed buffer skips this sprite alone; the return leaves the
        // lambda and the visit goes on.
        if (count == 0 || !EnsureSpriteBuffer(res, count)) return;
        void* bits = nullptr;
        // All sprites share this one buffer. Discard lets the driver hand out fresh memory, so a
        // draw already queued for the sprite before keeps its vertices.
        if (D3D9::Failed(res.spriteBuffer->Lock(0, count * kSkyStride, bits, D3D9::LockFlag::Discard)) || !bits) {
            LogRenderError(D3D9::Result::Ok, "VertexBuffer lock failed");
            return;
        }
        std::memcpy(bits, res.spriteVertices.data(), count * kSkyStride);
        if (D3D9::Failed(res.spriteBuffer->Unlock())) LogRenderError(D3D9::Result::Ok, "VertexBuffer unlock failed");
        if (D3D9::Failed(device.SetStreamSource(0, res.spriteBuffer, 0, kSkyStride)))
            LogRenderError(D3D9::Result::Ok, "VertexBuffer activation failed");
        // Inside an open pass, parameter changes reach the device only through this call, so it
        // has to follow the settings above and come before the draw.
        shader.CommitChanges();
        (void)device.SetRenderState(D3D9::RenderState::ZWriteEnable, 0);
        switch (sprite.blend) {
            case kSkyBlendAlpha:
                (void)device.SetRenderState(D3D9::RenderState::SrcBlend, kBlendSrcAlpha);
                (void)device.SetRenderState(D3D9::RenderState::DestBlend, kBlendInvSrcAlpha);
                break;
            case kSkyBlendAdd:
                (void)device.SetRenderState(D3D9::RenderState::SrcBlend, kBlendSrcAlpha);
                (void)device.SetRenderState(D3D9::RenderState::DestBlend, kBlendOne);
                break;
            case kSkyBlendPremultiplied:
                (void)device.SetRenderState(D3D9::RenderState::SrcBlend, kBlendOne);
                (void)device.SetRenderState(D3D9::RenderState::DestBlend, kBlendInvSrcAlpha);
                break;
            default:
                break;  // the factors the sprite before left
        }
        (void)ZQ_CHECK(device.DrawPrimitive(D3D9::PrimitiveType::TriangleList, 0, count / 3));
    });
}

}  // namespace

int32_t SessionGameTime() {
    SessionClocks clocks;
    if (IFrameWorld* world = GetFrameWorld()) (void)world->GetSessionClocks(clocks);  // none: 0
    return clocks.gameTime;
}

// The angle is clamped, not wrapped: 370 gives 360, not 10.
int32_t SkyRotationDegrees() { return std::clamp(Vars::zq_SkyRotationAngle.Get(), 0, 360); }

// Builds one quarter of the cylinder, from 45 to 135 degrees, as 11 columns of a top and a bottom
// vertex; DrawSide draws it four times, turned. Column k is at 45 + 9k degrees and u = k / 10, so
// u runs from 0 to 1 over the quarter.
void BuildSkySide(SkyVertex vertices[kSkySideVertices], uint16_t indices[kSkySideIndices]) {
    const double zTop = kSkyRadius * std::tan(kSkyHighDegrees * kSkyRadians);
    const double zBottom = kSkyRadius * std::tan(kSkyLowDegrees * kSkyRadians);
    for (int32_t k = 0; k <= 10; ++k) {
        const double a = (45.0 + k * 9.0) * kSkyRadians;
        const float x = float(kSkyRadius * std::cos(a)), y = float(kSkyRadius * std::sin(a)), u = 0.1f * float(k);
        vertices[2 * k] = SkyVertex{x, y, float(zTop), u, 0};
        vertices[2 * k + 1] = SkyVertex{x, y, float(zBottom), u, 1};
    }
    for (int32_t k = 0; k < 10; ++k) {
        // Column k owns vertices 2k (top) and 2k + 1 (bottom). For k = 3 the two triangles are 6,
        // 7, 8 and 8, 7, 9.
        const uint16_t b = uint16_t(2 * k);
        const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3)};
        std::copy(quad, quad + 6, indices + 6 * k);
    }
}

void CreateSkyResources() {
    std::unique_ptr<SkyResources>& held = Resources();
    // The old set goes before the device is checked, so a call without a device leaves no
    // resources rather than stale ones.
    held.reset();
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !rd->GetDevice()) return;
    auto res = std::make_unique<SkyResources>();
    if (IShaderCache* cache = GetEngineShaderCache()) {
        // A shader that cannot be had does not stop the rest from being made; Render finds the
        // null pointer and draws nothing.
        if (!cache->GetShaderDefault(res->shader, QAR::StrID(kSkyboxShaderFile))) res->shader = nullptr;
        if (res->shader) res->shader->SetShaderData(new SkyShaderData);
    }
    // The second element starts at byte 12, right after the three floats of the position.
    const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float3, 0, D3D9::DeclUsage::Position, 0},
                                            {0, 12, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::TexCoord, 0},
                                            D3D9::kDeclEnd};
    if (D3D9::Failed(ZQ_CHECK(rd->GetDevice()->CreateVertexDeclaration(elements, res->declaration))))
        res->declaration = nullptr;
    const bool vb = rd->CreateDefaultVertexBuffer(res->side, kSkySideVertices * kSkyStride, D3D9::Usage::WriteOnly,
                                                  D3D9::Pool::Managed, "reSkybox", __LINE__);
    const bool ib = rd->CreateDefaultIndexBuffer(res->indices, kSkySideIndices, D3D9::Usage::WriteOnly,
                                                 D3D9::Pool::Managed, "reSkybox", __LINE__);
    if (vb && ib) {
        SkyVertex vertices[kSkySideVertices];
        uint16_t indices[kSkySideIndices];
        BuildSkySide(vertices, indices);
        void* vbits = nullptr;
        void* ibits = nullptr;
        if (D3D9::Failed(res->side->Lock(0, sizeof vertices, vbits, 0)) || !vbits) {
            LogRenderError(D3D9::Result::Ok, "VertexBuffer lock failed");
        } else {
            std::memcpy(vbits, vertices, sizeof vertices);
            if (D3D9::Failed(res->side->Unlock())) LogRenderError(D3D9::Result::Ok, "VertexBuffer unlock failed");
        }
        if (D3D9::Failed(res->indices->Lock(0, sizeof indices, ibits, 0)) || !ibits) {
            LogRenderError(D3D9::Result::Ok, "IndexBuffer lock failed");
        } else {
            std::memcpy(ibits, indices, sizeof indices);
            if (D3D9::Failed(res->indices->Unlock())) LogRenderError(D3D9::Result::Ok, "IndexBuffer unlock failed");
        }
    }
    // The set is stored even when a part could not be made. Render checks the shader, its data and
    // the declaration, and DrawSide checks the two buffers, so a missing buffer still leaves the
    // caps.
    held = std::move(res);
}

void ReleaseSkyResources() { Resources().reset(); }

bool SkyResourcesExist() { return Resources() != nullptr; }

// The caller owns the returned object.
SkyCylinder* CreateSkyCylinder(SkyClock clock) { return new SkyCylinder(std::move(clock)); }

// Gives the null sky while none is set, so callers need no null test.
ISky& GetEngineSky() {
    ISky* sky = g_engineSky.load(std::memory_order_acquire);
    return sky ? *sky : TheNullSky();
}
void SetEngineSky(ISky* sky) { g_engineSky.store(sky, std::memory_order_release); }

// ---- ISky ----

ISky::~ISky() {
    TextureManager* textures = TextureManager::Get();
    for (TextureId& id : m_textureIds) {
        if (textures && id >= 0) textures->ReleaseTexture(id);
        id = -1;
    }
}

// The base version records the name and reports success at once; the fade time, the alpha and the
// flag have no effect.
bool ISky::SetSky(const char* name, int32_t, int32_t, bool) {
    m_skyName = name ? name : "";
    return true;
}

// ---- SkyCylinder ----

SkyCylinder::SkyCylinder(SkyClock clock) : m_clock(clock ? std::move(clock) : SkyClock(SessionGameTime)) {}

SkyCylinder::~SkyCylinder() { ReleaseEntries(); }

void SkyCylinder::ReleaseEntries() {
    QAR::ScopedLock hold(m_lock);
    TextureManager* textures = TextureManager::Get();
    // The ids are reset even when the texture manager is already gone, so a later call does not
    // release them again.
    for (TextureId* id : {&m_current.side, &m_current.top, &m_next.side, &m_next.top}) {
        if (textures && *id >= 0) textures->ReleaseTexture(*id);
        *id = -1;
    }
}

void SkyCylinder::PrefetchStart(const char* name) {
    const std::string wanted = name ? name : "";
    QAR::ScopedLock hold(m_lock);
    // A sky that is already loaded is not read twice. With nothing loaded m_readyName is empty, so
    // a null or empty name also ends here.
    if (QAR::EqualNoCase(wanted, m_readyName)) return;
    m_requested = wanted;
    // One waiting request is enough, since LoadTextures reads whatever name is newest when it
    // starts. During a read one more is counted, because the finished read takes its own off: "a"
    // being read and then "b" asked for makes 2, the end of "a" leaves 1 and the end of "b" 0.
    if (m_pending.load() == 0 || m_inFlight.load() != 0) m_pending.fetch_add(1);
}

// Reads the atomic counter without the lock, so polling it does not wait for a frame being drawn.
// It is also true when nothing was ever requested.
bool SkyCylinder::PrefetchDone() { return m_pending.load() == 0; }

std::string SkyCylinder::PrefetchedName() {
    QAR::ScopedLock hold(m_lock);
    return m_ready.load() != 0 ? m_readyName : std::string();
}

void SkyCylinder::ResetFade() {
    QAR::ScopedLock hold(m_lock);
    m_fading = false;
    // With the start alpha at 0 FadeAlpha gives 0, so Render stops drawing the next pair. The
    // pairs are not swapped: the current sky stays.
    m_fadeStart = m_fadeEnd = m_startAlpha = m_targetAlpha = 0;
}

bool SkyCylinder::SetSky(const char* name, int32_t fadeMs, int32_t alpha, bool /*flag*/) {
    QAR::ScopedLock hold(m_lock);
    // Refuses until a prefetched pair is ready, and also while a read is writing into the next
    // pair. The caller has to try again.
    if (m_ready.load() == 0 || m_inFlight.load() != 0) return false;
    // Uses up the prefetched sky, so another switch needs another prefetch.
    m_ready.fetch_sub(1);
    m_skyName = name ? name : "";
    // An instant, opaque switch needs no fade: the pairs change places here, and the old sky's
    // entries become the target of the next read.
    if (fadeMs == 0 && alpha == 255) {
        m_fading = false;
        m_fadeStart = m_fadeEnd = m_startAlpha = m_targetAlpha = 0;
        std::swap(m_current, m_next);
        // Despite its name this holds the name of the sky that has just become the current one.
        m_previousName = m_readyName;
        m_readyName.clear();
        return true;
    }
    // A flag of its own marks the fade: a fade started at game time 0 runs like any other.
    const int32_t now = m_clock();
    m_fading = true;
    m_fadeStart = now;
    // Added as unsigned numbers, so a clock near the top of its range wraps instead of overflowing
    // a signed value.
    m_fadeEnd = int32_t(uint32_t(now) + uint32_t(fadeMs));
    m_startAlpha = 0;
    // A fade time of 0 with an alpha below 255 also comes here. Start and end are then equal, so
    // the new sky stays hidden until the clock has passed that moment and EndFadeIfDone swaps the
    // pairs.
    m_targetAlpha = std::clamp(alpha, 0, 255);
    return true;
}

void SkyCylinder::LoadTextures() {
    // Tested before the lock is taken, so a frame with nothing to load costs one atomic read.
    if (m_pending.load() == 0) return;
    QAR::ScopedLock hold(m_lock);
    // During a fade the next pair is on the screen and must not be overwritten. The request stays
    // pending until the fade has ended.
    if (m_fading) return;
    TextureManager* textures = TextureManager::Get();
    if (!textures) return;
    // The entries are read here on the device thread while the logic thread may add others (the
    // table grows under the texture lock).
    QAR::ScopedLock table(TextureLock());
    // A name stands for two files: "night" gives night.dds for the side and night.top.dds for the
    // top cap.
    const std::string sideFile = m_requested + ".dds", topFile = m_requested + ".top.dds";
    // The four entries are made once and then kept: later skies are read into the ids already
    // there, and a switch merely exchanges the pairs.
    for (TextureId* id : {&m_current.side, &m_next.side})
        if (*id < 0) *id = textures->LoadNew(sideFile.c_str());
    for (TextureId* id : {&m_current.top, &m_next.top})
        if (*id < 0) *id = textures->LoadNew(topFile.c_str());
    // The request is still pending here, so the next call tries again for the entries that are
    // missing.
    if (m_current.side < 0 || m_current.top < 0 || m_next.side < 0 || m_next.top < 0) return;
    CTextureLowLevel& low = textures->LowLevel();
    bool issued = true;
    if (!low.IsBusy(m_next.side) && !low.IsBusy(m_next.top)) {
        m_inFlight.fetch_add(1);
        // Remembers which name this read is for, because PrefetchStart may change m_requested
        // before the read ends.
        m_loadingName = m_requested;
        // The sky polls its own reads: tracked ones would be taken by the texture manager's frame.
        const char* sideError = textures->LoadCustomTextureAsync(m_next.side, sideFile.c_str(), false);
        const char* topError = textures->LoadCustomTextureAsync(m_next.top, topFile.c_str(), false);
        if (sideError || topError) {
            // A read that could not start leaves the old picture in the entry: it must not count
            // as the new sky. The request stays pending and is tried again next frame.
            if (m_failedName != m_requested)
                QAR_LOG_ERROR(QAR::Cat::ZQ, "Sky \"%s\" could not be loaded: %s", m_requested.c_str(),
                              sideError ? sideError : topError);
            // The retry comes back each frame; keeping the name makes the error appear once per
            // sky. A successful load clears it.
            m_failedName = m_requested;
            issued = false;
        }
    }
    if (low.IsBusy(m_next.side) || low.IsBusy(m_next.top)) {
        (void)low.PollAsyncLoad(m_next.side);  // a failed read empties the entry's file: not ready
        (void)low.PollAsyncLoad(m_next.top);
        // Still reading: m_inFlight and m_loadingName stay as they are, and the next call comes
        // back to the polling without starting another read.
        if (low.IsBusy(m_next.side) || low.IsBusy(m_next.top)) return;
    }
    const bool loaded = issued && low.IsReady(m_next.side) && low.IsReady(m_next.top);
    m_inFlight.fetch_sub(1);
    // Another sky was asked for during the read. This request is counted off without raising
    // m_ready, and the newer one is still pending for the next call.
    if (m_loadingName != m_requested) {
        m_pending.fetch_sub(1);
        if (loaded) m_readyName = m_loadingName;
    } else if (loaded) {
        m_pending.fetch_sub(1);
        // The count stays at 1 at most: a second sky loaded before any SetSky replaces the first
        // in the same pair and is still one sky to switch to.
        if (m_ready.load() == 0) m_ready.fetch_add(1);
        m_readyName = m_requested;
        m_failedName.clear();
    }
    m_loadingName.clear();
}

int32_t SkyCylinder::FadeAlpha(int32_t now) const {
    QAR::ScopedLock hold(m_lock);
    if (m_fading && m_fadeStart != m_fadeEnd) {
        // 64-bit arithmetic keeps the difference and the product from overflowing. Example: a fade
        // from 1000 to 3000 with target 200 gives 200 * 500 / 2000 = 50 at 1500.
        const int64_t span = int64_t(m_fadeEnd) - m_fadeStart;
        const int64_t elapsed = std::clamp<int64_t>(int64_t(now) - m_fadeStart, 0, span);
        return int32_t(m_startAlpha + (int64_t(m_targetAlpha) - m_startAlpha) * elapsed / span);
    }
    // Without a running fade this is the settled overlay: 0 after an opaque switch, so the next
    // pair is not drawn.
    return m_startAlpha;
}

void SkyCylinder::EndFadeIfDone(int32_t now) {
    // Render calls this with the lock held. The comparison is strict, so a frame exactly at the
    // end time still shows the target alpha before the pairs change places.
    if (!m_fading || now <= m_fadeEnd) return;
    m_fading = false;
    m_fadeStart = 0;
    // A fade below 255 settles on its last picture: the old sky stays over the new one at the
    // complement of the fade's alpha once the pairs exchanged.
    m_startAlpha = m_targetAlpha >= 255 ? 0 : 255 - m_targetAlpha;
    // With a target of 200 both become 55. Before the swap the new sky covered the old at 200/255;
    // afterwards the old one lies over the new at 55/255, which is the same mix.
    m_targetAlpha = m_startAlpha;
    m_previousName = m_readyName;
    // Cleared so that the same name can be prefetched again; PrefetchStart would otherwise take it
    // as already loaded.
    m_readyName.clear();
    std::swap(m_current, m_next);
}

void SkyCylinder::DrawCaps(const Pair& pair, int32_t alpha) {
    const PairDraw c = BeginPairDraw(alpha);
    // Named references rather than a structured binding: clang lets no lambda (the error checks
    // are lambdas) capture a structured binding.
    SkyResources& res = c.res;
    SkyShaderData& data = c.data;
    Shader& shader = c.shader;
    D3D9::IEffect& fx = c.fx;
    D3D9::IDevice& device = c.device;
    TextureManager* textures = c.textures;
    const double r = SkyRotationDegrees() * kSkyRadians;
    if (textures) shader.SetTexture(textures->GetTexture(pair.top), data.diffuseMap);
    SetVector(fx, data.texRemap, D3D9::Vec4{0, 0, 1, 1});
    (void)device.SetVertexDeclaration(res.declaration);
    SetMatrix(fx, data.matView, m_params->GetMatrix(ShaderMatrix::View));
    SetMatrix(fx, data.matProj, m_params->GetMatrix(ShaderMatrix::Projection));
    // The same rotation angle goes to the caps as a cosine and a sine and to the sides as a
    // fraction of a turn, so both have to keep reading SkyRotationDegrees.
    SetVector(fx, data.skyboxRemap, D3D9::Vec4{0, 1, float(std::cos(r)), float(std::sin(r))});
    const float corners[6][4] = {{20, 20, 0, 0},   {-20, 20, 1, 0},   {20, -20, 0, 1},
                                 {20, -20, 0, 1}, {-20, -20, 1, 1}, {-20, 20, 1, 0}};
    SkyVertex cap[6];
    // At 0.99 of the angle the cap lies at z 11.41, just below the side's upper edge at 11.55. The
    // 40 by 40 square reaches the cylinder all round, so no gap shows at the rim.
    const float zTop = float(kSkyRadius * std::tan(0.99 * kSkyHighDegrees * kSkyRadians));
    for (int32_t i = 0; i < 6; ++i) cap[i] = SkyVertex{corners[i][0], corners[i][1], zTop, corners[i][2], corners[i][3]};
    shader.CommitChanges();
    (void)ZQ_CHECK(device.DrawPrimitiveUP(D3D9::PrimitiveType::TriangleList, 2, cap, kSkyStride));
    // The bottom cap takes the bottom edge of the side texture.
    if (textures) shader.SetTexture(textures->GetTexture(pair.side), data.diffuseMap);
    const float zBottom = float(kSkyRadius * std::tan(0.99 * kSkyLowDegrees * kSkyRadians));
    // The corners keep their x and y. All six get the texture coordinate (0, 1), so the picture is
    // not spread over this cap as it is over the top one.
    for (int32_t i = 0; i < 6; ++i) cap[i] = SkyVertex{corners[i][0], corners[i][1], zBottom, 0, 1};
    shader.CommitChanges();
    (void)ZQ_CHECK(device.DrawPrimitiveUP(D3D9::PrimitiveType::TriangleList, 2, cap, kSkyStride));
}

void SkyCylinder::DrawSide(const Pair& pair, int32_t alpha) {
    // Render does not check these two buffers, so a set without them is caught here and the caps
    // are still drawn.
    if (!Resources()->side || !Resources()->indices) return;
    const PairDraw c = BeginPairDraw(alpha);
    // Named references rather than a structured binding: clang lets no lambda (the error checks
    // are lambdas) capture a structured binding.
    SkyResources& res = c.res;
    SkyShaderData& data = c.data;
    Shader& shader = c.shader;
    D3D9::IEffect& fx = c.fx;
    D3D9::IDevice& device = c.device;
    TextureManager* textures = c.textures;
    TextureSize size;
    if (textures) {
        shader.SetTexture(textures->GetTexture(pair.side), data.diffuseMap);
        size = textures->GetTextureSize(pair.side);
    }
    // A side eight times as wide as high wraps once: each quarter takes 2h / w of it.
    const float quarter = size.width > 0 ? 2.0f * float(size.height) / float(size.width) : 0.0f;
    // The first offset is the rotation as a part of a turn, 90 degrees being 0.25. A side of 2048
    // by 256 gives a quarter of 0.25 and wraps once, one of 1024 by 256 gives 0.5 and wraps twice.
    // With no known size the quarter is 0, which avoids a division by zero.
    D3D9::Vec4 remap{float(SkyRotationDegrees()) / 360.0f, quarter, 1, 0};
    SetVector(fx, data.texRemap, D3D9::Vec4{0, 0, 1, 1});
    (void)device.SetVertexDeclaration(res.declaration);
    if (D3D9::Failed(device.SetStreamSource(0, res.side, 0, kSkyStride)))
        LogRenderError(D3D9::Result::Ok, "VertexBuffer activation failed");
    if (D3D9::Failed(device.SetIndices(res.indices))) LogRenderError(D3D9::Result::Ok, "IndexBuffer activation failed");
    const D3D9::Matrix plus = RotationZ(90.0);
    // The turn stands left of the view, so it acts on the mesh first. The four draws use -90, 0,
    // 90 and 180 degrees, which carries the 45 to 135 degree quarter round the whole circle from
    // -45.
    D3D9::Matrix view = D3D9::MatrixMultiply(RotationZ(-90.0), m_params->GetMatrix(ShaderMatrix::View));
    SetMatrix(fx, data.matProj, m_params->GetMatrix(ShaderMatrix::Projection));
    for (int32_t i = 0; i < 4; ++i) {
        if (i > 0) {
            view = D3D9::MatrixMultiply(plus, view);
            // The texture offset moves on with the turn, so each quarter begins where the one
            // before ended.
            remap.x += quarter;
        }
        SetMatrix(fx, data.matView, view);
        SetVector(fx, data.skyboxRemap, remap);
        shader.CommitChanges();
        (void)ZQ_CHECK(device.DrawIndexedPrimitive(D3D9::PrimitiveType::TriangleList, 0, 0, kSkySideVertices, 0,
                                                   kSkySidePrimitives));
    }
}

void SkyCylinder::Render(ShaderParams* params) {
    // Held for the whole draw, so neither a switch nor a load can change the pairs between the
    // caps and the sides.
    QAR::ScopedLock hold(m_lock);
    if (m_current.side < 0 || !params) return;
    SkyResources* res = Resources().get();
    D3D9::IDevice* device = SkyDevice();
    // BeginPairDraw and DrawSprites dereference all of this without looking again, so a new
    // dependency there needs its test here.
    if (!res || !res->shader || !res->shader->GetEffect() || !res->Data() || !res->declaration || !device) return;
    Shader& shader = *res->shader;
    SkyShaderData& data = *res->Data();
    // DrawCaps and DrawSide read their matrices through this member. It is valid during this call
    // and cleared at the end.
    m_params = params;
    const bool zRange = Vars::zq_SkyboxZRange.Get() != 0;
    D3D9::Viewport saved;
    if (zRange) {
        (void)device->GetViewport(saved);
        D3D9::Viewport far = saved;
        far.minZ = far.maxZ = 1.0f;  // the sky lies on the far plane
        (void)device->SetViewport(far);
    }
    (void)device->SetRenderState(D3D9::RenderState::DepthBias, 0);
    (void)device->SetRenderState(D3D9::RenderState::SlopeScaleDepthBias, 0);
    // The handles belong to one effect object, so they have to be found again before the first
    // parameter is set on a new one.
    if (shader.NeedsRebind()) data.Bind(&shader);
    SetCurrentShaderParams(params);
    if (shader.BeginShader()) {
        // Pass 0 goes with the viewport squeezed to the far plane, pass 1 with the ordinary depth
        // range.
        shader.BeginPass(zRange ? 0 : 1);
        shader.CommitSceneParams();
        D3D9::IEffect& fx = *shader.GetEffect();
        SetVector(fx, data.skyboxRemap, D3D9::Vec4{0, 1, 1, 0});
        SetVector(fx, data.modulation, D3D9::Vec4{1, 1, 1, 1});
        // One reading of the clock serves the whole frame, so the fade and the sprites agree on
        // the time.
        const int32_t now = m_clock();
        // Has to come before the alpha is read and the pairs are drawn: it may swap the pairs, and
        // the alpha has to belong to the pairs as they then stand.
        EndFadeIfDone(now);
        const int32_t alpha = FadeAlpha(now);
        DrawCaps(m_current, 255);
        // The next pair is blended over the opaque current one, so it has to follow it. At alpha
        // 0, or before its side entry exists, it is left out.
        if (alpha != 0 && m_next.side >= 0) DrawCaps(m_next, alpha);
        DrawSide(m_current, 255);
        if (alpha != 0 && m_next.side >= 0) DrawSide(m_next, alpha);
        // The sprites come last because they blend with the finished sky behind them.
        if (Vars::zq_DisableSkySprites.Get() == 0)
            DrawSprites(*res, data, shader, params->GetMatrix(ShaderMatrix::View),
                        params->GetMatrix(ShaderMatrix::Projection), now);
        shader.EndPass();
        shader.EndShader();
    }
    // Whatever is drawn after the sky needs the full depth range back.
    if (zRange) (void)device->SetViewport(saved);
    m_params = nullptr;
}

SkyCylinder::State SkyCylinder::GetState() const {
    // One hold of the lock for the whole copy, so the ids, names and fade values belong to the
    // same moment.
    QAR::ScopedLock hold(m_lock);
    State s;
    s.currentSide = m_current.side, s.currentTop = m_current.top, s.nextSide = m_next.side, s.nextTop = m_next.top;
    s.pending = m_pending.load(), s.inFlight = m_inFlight.load(), s.ready = m_ready.load();
    s.fading = m_fading;
    s.fadeStart = m_fadeStart, s.fadeEnd = m_fadeEnd, s.startAlpha = m_startAlpha, s.targetAlpha = m_targetAlpha;
    s.skyName = m_skyName, s.requested = m_requested, s.readyName = m_readyName, s.previousName = m_previousName;
    return s;
}

}  // namespace ZQ
