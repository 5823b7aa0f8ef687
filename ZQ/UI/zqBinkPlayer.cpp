// The full-screen movie player.
#include "ZQ/UI/zqBinkPlayer.h"

#include <algorithm>
#include <cstring>

#include "QAR/crDebug.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/UI/zqBinkVideo.h"
#include "ZQ/UI/zqUILTransitions.h"

namespace ZQ {

namespace {

// Atomic, so that SetMovieEventHook may swap the hook while the device thread is raising events.
std::atomic<MovieEventHook> g_eventHook{nullptr};

// Loads the hook once and calls that copy, so a hook cleared between the test and the call is not
// called as null. The player raises events without holding m_requestLock, so a hook may call back
// into the request methods.
void RaiseMovieEvent(const char* name) {
    if (MovieEventHook hook = g_eventHook.load()) hook(name);
}

// Y, Cr, Cb and alpha planes, each read from the alpha of its 8-bit texture; cr and cb first drawn
// towards 0.5 by the desaturation, then turned into colour and multiplied by consta.
const char kMovieEffect[] = R"(
texture tex0;
texture tex1;
texture tex2;
texture tex3;
float4 consta = float4(1.0, 1.0, 1.0, 1.0);
float4 desat;

sampler2D YPlane = sampler_state { Texture = <tex0>; MinFilter = Linear; MagFilter = Linear; MipFilter = None; AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; };
sampler2D CrPlane = sampler_state { Texture = <tex1>; MinFilter = Linear; MagFilter = Linear; MipFilter = None; AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; };
sampler2D CbPlane = sampler_state { Texture = <tex2>; MinFilter = Linear; MagFilter = Linear; MipFilter = None; AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; };
sampler2D APlane = sampler_state { Texture = <tex3>; MinFilter = Linear; MagFilter = Linear; MipFilter = None; AddressU = Clamp; AddressV = Clamp; AddressW = Clamp; };

vertex_shader MovieVS {
    out vec2 uv;
    void main() {
        gl_Position = inPosition;
        uv = inTexCoord0.xy;
    }
}

#define MOVIE_RGB(at) (1.164123535 * texture(YPlane, at).a \
    + vec3(1.595794678, -0.813476563, 0.0) * mix(texture(CrPlane, at).a, 0.5, desat.a) \
    + vec3(0.0, -0.391448975, 2.017822266) * mix(texture(CbPlane, at).a, 0.5, desat.a) \
    + vec3(-0.87065506, 0.529705048, -1.081668854))

pixel_shader MoviePS {
    in vec2 uv;
    void main() { outColor0 = vec4(MOVIE_RGB(uv), 1.0) * consta; }
}

pixel_shader MovieAlphaPS {
    in vec2 uv;
    void main() { outColor0 = vec4(MOVIE_RGB(uv), texture(APlane, uv).a) * consta; }
}

technique Movie {
    pass Opaque {
        VertexShader = MovieVS;
        PixelShader = MoviePS;
        Sampler[0] = <YPlane>;
        Sampler[1] = <CrPlane>;
        Sampler[2] = <CbPlane>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        StencilEnable = False;
        AlphaBlendEnable = False;
    }
    pass WithAlpha {
        VertexShader = MovieVS;
        PixelShader = MovieAlphaPS;
        Sampler[0] = <YPlane>;
        Sampler[1] = <CrPlane>;
        Sampler[2] = <CbPlane>;
        Sampler[3] = <APlane>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        StencilEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
}
)";

// A position already in clip space, and one texture coordinate: 24 bytes.
struct MovieVertex {
    // MovieVS passes the position through unchanged, so w must be 1 for x and y to be clip
    // coordinates as they stand.
    float x, y, z, w;
    float u, v;
};
static_assert(sizeof(MovieVertex) == 24, "the declared stream is 24 bytes a vertex");

// The offsets must follow MovieVertex: four floats fill bytes 0 to 15, so the texture coordinate
// starts at byte 16.
const D3D9::VertexElement kMovieDeclaration[] = {
    {0, 0, D3D9::DeclType::Float4, 0, D3D9::DeclUsage::Position, 0},
    {0, 16, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::TexCoord, 0},
    D3D9::kDeclEnd,
};

D3D9::IDevice* PlayerDevice() {
    RenderDevice* rd = RenderDevice::Get();
    return rd ? rd->GetDevice() : nullptr;
}

// Measures the current render target, which is what the movie has to cover. A zero width or height
// counts as failure because Draw divides by both.
bool ScreenSize(uint32_t& width, uint32_t& height) {
    RenderDevice* rd = RenderDevice::Get();
    return rd && rd->GetRenderTargetSize(rd->GetCurrentRenderTarget(), width, height) && width && height;
}

}  // namespace

void SetMovieEventHook(MovieEventHook hook) { g_eventHook.store(hook); }

bool CoverMovieRect(float screenWidth, float screenHeight, float movieWidth, float movieHeight, MovieRect& out) {
    out = MovieRect{};
    // Written as !(x > 0) so that a NaN is refused along with zero and negative sizes; out then
    // stays all zero.
    if (!(screenWidth > 0) || !(screenHeight > 0) || !(movieWidth > 0) || !(movieHeight > 0)) return false;
    // The larger scale leaves no bare edge. A movie of 800 x 400 on a screen of 1600 x 1200 has
    // scales 2 and 3, so it becomes 2400 x 1200 with left = -400 and top = 0, losing 400 pixels on
    // each side.
    const float scale = std::max(screenWidth / movieWidth, screenHeight / movieHeight);
    out.width = movieWidth * scale;
    out.height = movieHeight * scale;
    out.left = (screenWidth - out.width) / 2;
    out.top = (screenHeight - out.height) / 2;
    return true;
}

float MovieFade::At(uint32_t now) const {
    float part = 1.0f;
    // Ticks are compared by signed difference, so a fade that runs across the wrap of the 32-bit
    // counter still works. With ticks 1000 to 3000 and now = 1500 the part is 500 / 2000 = 0.25; a
    // now before the start is clamped to 0.
    if (int32_t(endTick - startTick) > 0)
        part = std::clamp(float(int32_t(now - startTick)) / float(int32_t(endTick - startTick)), 0.0f, 1.0f);
    return start + (target - start) * part;
}

// ---- logic thread -------------------------------------------------------------------------------

void BinkPlayer::Request(const char* file, bool loop, int32_t volumePercent) {
    // Replaces a request the device thread has not taken yet, so the newest movie wins. The fade
    // is reset too, so grey asked for during an earlier movie does not carry over.
    std::lock_guard<std::mutex> guard(m_requestLock);
    m_requestFile = file ? file : "";
    m_requestLoop = loop;
    m_volume = volumePercent;
    m_fade = MovieFade{};
    m_playRequested = true;
}

void BinkPlayer::RequestStop() {
    std::lock_guard<std::mutex> guard(m_requestLock);
    m_stopRequested = true;
}

bool BinkPlayer::IsPlaying() const {
    std::lock_guard<std::mutex> guard(m_requestLock);
    // Both flags count before the device thread acts on them: a script sees true right after
    // Request, and a stop hides the open movie at once although it closes at the next Update.
    return (m_open.load() && !m_stopRequested) || m_playRequested;
}

void BinkPlayer::SetVolume(int32_t percent) {
    std::lock_guard<std::mutex> guard(m_requestLock);
    // Heard from the next decoded frame on, since DecodeDueFrame reads it there.
    m_volume = percent;
}

void BinkPlayer::SetDesaturation(int32_t target, int32_t duration) {
    const uint32_t now = UILTickCount();
    std::lock_guard<std::mutex> guard(m_requestLock);
    // The new fade starts from the old target, even if the old fade is still running and has not
    // reached it. A target of 500 ends at 0.5, and a duration of 0 makes At return the target at
    // once.
    m_fade.start = m_fade.target;
    m_fade.target = float(target) / 1000.0f;
    m_fade.startTick = now;
    m_fade.endTick = now + uint32_t(duration);
}

// ---- device thread ------------------------------------------------------------------------------

bool BinkPlayer::CreateShaders() {
    bool ok = false;
    if (D3D9::IDevice* device = PlayerDevice()) {
        std::string messages;
        // The declaration is tried only after the effect was made, so a failure can leave an
        // effect alone; the else branch below releases whichever exists.
        ok = D3D9::Succeeded(D3D9::CreateEffect(device, kMovieEffect, uint32_t(std::strlen(kMovieEffect)), nullptr, 0,
                                                nullptr, m_effect, &messages)) &&
             D3D9::Succeeded(device->CreateVertexDeclaration(kMovieDeclaration, m_declaration));
        if (!ok && !messages.empty()) QAR::DebugPrintf("%s\n", messages.c_str());
    }
    if (ok) {
        static const char* const kPlaneNames[kPlanes] = {"tex0", "tex1", "tex2", "tex3"};
        // The handles are looked up once and reused by each Draw. The names follow the plane order
        // of PlaneOf: Y, Cr, Cb, alpha.
        for (int p = 0; p < kPlanes; ++p) m_planeParams[p] = m_effect->GetParameterByName({}, kPlaneNames[p]);
        m_consta = m_effect->GetParameterByName({}, "consta");
        m_desat = m_effect->GetParameterByName({}, "desat");
    } else {
        if (m_effect) (void)m_effect->Release();  // the last reference
        if (m_declaration) (void)m_declaration->Release();
        m_effect = nullptr;
        m_declaration = nullptr;
        QAR::DebugPrintf("BINK initialization error: failed to create shaders!\n");
    }
    std::lock_guard<std::mutex> guard(m_requestLock);
    m_fade = MovieFade{};
    return ok;
}

void BinkPlayer::Release() {
    // Closed before the lock is taken, because closing raises an event and the hook may call a
    // method that takes the same non-recursive mutex.
    Close(true);
    if (m_effect) (void)m_effect->Release();  // the last reference
    if (m_declaration) (void)m_declaration->Release();
    m_effect = nullptr;
    m_declaration = nullptr;
    std::lock_guard<std::mutex> guard(m_requestLock);
    // Requests still pending are dropped, so that they do not start a movie if the layer is
    // brought up again.
    m_playRequested = m_stopRequested = false;
    m_requestFile.clear();
}

void BinkPlayer::ProcessRequests() {
    bool stop = false, play = false, loop = false;
    std::string file;
    {
        // The requests are moved out under the lock and carried out after it, so opening a file
        // does not hold up the logic thread and the event hook runs unlocked.
        std::lock_guard<std::mutex> guard(m_requestLock);
        stop = m_stopRequested;
        play = m_playRequested;
        loop = m_requestLoop;
        file.swap(m_requestFile);
        m_stopRequested = m_playRequested = m_requestLoop = false;
    }
    // Stop acts on the movie already open, and a play taken in the same update opens its movie
    // afterwards, whichever was asked for first.
    if (stop) Close(true);
    if (play) Play(file, loop);
}

void BinkPlayer::Play(const std::string& file, bool loop) {
    // A movie already playing gives way: closed, with its event, before the new one opens.
    Close(true);
    QAR_LOG(QAR::Cat::ZQ, "BinkPlayer::Play(%s)", file.c_str());
    // The flag leaves the frame buffers to the player, which supplies the memory of its own
    // textures through m_buffers.
    m_bink = Bink::BinkOpen(file.c_str(), Bink::kOpenNoFrameBuffers);
    if (!m_bink) {
        QAR::DebugPrintf("BinkOpen failed: %s\n", Bink::BinkGetError());
        return;
    }
    Bink::BinkGetFrameBuffersInfo(m_bink, &m_buffers);
    m_wrapped = m_endShown = false;
    m_loop = loop;
    if (!CreateTextures()) {
        QAR::DebugPrintf("Create_Bink_textures failed\n");
        // Closed without an event: the movie never counted as open, so scripts are not told that
        // it stopped.
        Close(false);
        return;
    }
    // Set last, so IsPlaying reports the movie as open only once its textures exist.
    m_open.store(true);
}

bool BinkPlayer::CreateTextures() {
    D3D9::IDevice* device = PlayerDevice();
    // A picture without area has nothing to draw, and the cover scale divides by its size.
    if (!device || m_buffers.yAWidth == 0 || m_buffers.yAHeight == 0) return false;
    const int32_t sets = std::clamp(m_buffers.totalFrames, 0, Bink::kMaxFrameBufferSets);
    for (int32_t s = 0; s < sets; ++s)
        for (int p = 0; p < kPlanes; ++p) {
            Bink::BinkPlane& plane = PlaneOf(m_buffers.frames[s], p);
            // Planes the video does not ask for keep a null texture; a missing alpha plane is how
            // Draw knows the movie is opaque.
            if (!plane.allocate) continue;
            const bool full = p == 0 || p == 3;
            const uint32_t w = full ? m_buffers.yAWidth : m_buffers.cRcBWidth;
            const uint32_t h = full ? m_buffers.yAHeight : m_buffers.cRcBHeight;
            D3D9::ITexture*& texture = m_textures[s][p];
            D3D9::LockedRect locked;
            // A8 because the effect reads each plane from alpha. Managed textures survive a device
            // reset, so the player needs no restore step for them.
            if (D3D9::Failed(device->CreateTexture(w, h, 1, 0, D3D9::Format::A8, D3D9::Pool::Managed, texture)) ||
                D3D9::Failed(texture->LockRect(0, locked, nullptr, 0))) {
                ReleaseTextures();
                return false;
            }
            // These addresses hold only for this lock; LockPlanes fills them in again before each
            // decode.
            plane.buffer = locked.bits;
            plane.pitch = uint32_t(locked.pitch);
            (void)texture->UnlockRect(0);  // unlocking a locked texture does not fail
        }
    return true;
}

// Walks every possible set rather than totalFrames, and nulls as it goes, so it also cleans up
// after a half-finished CreateTextures and may be called twice.
void BinkPlayer::ReleaseTextures() {
    for (int32_t s = 0; s < Bink::kMaxFrameBufferSets; ++s)
        for (int p = 0; p < kPlanes; ++p) {
            if (m_textures[s][p]) (void)m_textures[s][p]->Release();  // the last reference
            m_textures[s][p] = nullptr;
            PlaneOf(m_buffers.frames[s], p).buffer = nullptr;
            PlaneOf(m_buffers.frames[s], p).pitch = 0;
        }
}

void BinkPlayer::Close(bool raise) {
    // Without an open movie nothing happens, which keeps "OnBinkStopped" to one per movie however
    // many paths call Close.
    if (!m_bink) return;
    // The decoder goes before the textures, as it was given pointers into their memory.
    Bink::BinkClose(m_bink);
    m_bink = nullptr;
    ReleaseTextures();
    m_open.store(false);
    // Raised last, when the player is fully closed and a hook that asks finds no open movie.
    if (raise) RaiseMovieEvent("OnBinkStopped");
}

bool BinkPlayer::LockPlanes() {
    const int32_t sets = std::clamp(m_buffers.totalFrames, 0, Bink::kMaxFrameBufferSets);
    for (int32_t s = 0; s < sets; ++s)
        for (int p = 0; p < kPlanes; ++p) {
            D3D9::ITexture* texture = m_textures[s][p];
            if (!texture) continue;
            // The current set is written to and the others are only read as earlier pictures. A
            // read-only lock does not mark a managed texture as changed, so those are not uploaded
            // again.
            const uint32_t flags = s == m_buffers.frameNum ? 0u : D3D9::LockFlag::ReadOnly;
            D3D9::LockedRect locked;
            if (D3D9::Failed(texture->LockRect(0, locked, nullptr, flags))) {
                UnlockPlanes();
                return false;
            }
            Bink::BinkPlane& plane = PlaneOf(m_buffers.frames[s], p);
            plane.buffer = locked.bits;
            plane.pitch = uint32_t(locked.pitch);
        }
    // Registered after each lock, since a lock may return other addresses than the one before.
    Bink::BinkRegisterFrameBuffers(m_bink, &m_buffers);
    return true;
}

void BinkPlayer::UnlockPlanes() {
    for (auto& set : m_textures)
        for (D3D9::ITexture* texture : set)
            if (texture) (void)texture->UnlockRect(0);  // one not locked answers an error, harmlessly
}

// The video layer times frames by the current frame's start, so each shown frame is followed at
// once by the step to the next one: its time then says when that one falls due. What a wrap or
// the end means is acted on when the following frame falls due, after the last one had its time
// on screen.
void BinkPlayer::DecodeDueFrame() {
    // Not due yet: Update goes on to draw the picture already decoded.
    if (Bink::BinkWait(m_bink)) return;
    // The last frame has now been on screen for its full time, so this is the moment to close.
    if (m_endShown) {
        QAR_LOG(QAR::Cat::ZQ, "Playing finished");
        Close(true);
        return;
    }
    if (!LockPlanes()) return;  // a lost lock tries again at the next update
    int32_t volume = 0;
    {
        std::lock_guard<std::mutex> guard(m_requestLock);
        volume = m_volume;
    }
    // Percent to the 0x8000 scale, in 64 bits; below 0 is silence.
    const int64_t scaled = int64_t(std::max(volume, 0)) * kBinkFullVolume / 100;
    // 50 percent gives 50 x 32768 / 100 = 16384. Values above 100 amplify, up to the cap that
    // keeps the cast in range.
    Bink::BinkSetVolume(m_bink, 0, int32_t(std::min<int64_t>(scaled, INT32_MAX)));
    // The wrap was noted when the last frame was decoded; the event waits until the first frame is
    // really due.
    if (m_wrapped) RaiseMovieEvent("OnBinkLooped");
    m_wrapped = false;
    (void)Bink::BinkDoFrame(m_bink);  // a frame that fails to decode shows the older picture
    // While playback is late, frames are decoded without being shown, because later frames build
    // on them. The last frame of a movie that does not loop is not skipped, so it is still seen.
    while (Bink::BinkShouldSkip(m_bink)) {
        const bool last = m_bink->FrameNum >= m_bink->Frames;
        if (last && !m_loop) break;
        Bink::BinkNextFrame(m_bink);
        // A wrap inside the catch-up is reported here at once, as m_wrapped is only set for a last
        // frame that is shown.
        if (last) RaiseMovieEvent("OnBinkLooped");
        (void)Bink::BinkDoFrame(m_bink);
    }
    UnlockPlanes();
    // Tested before BinkNextFrame, which moves FrameNum on and would hide that this was the last
    // frame.
    if (m_bink->FrameNum >= m_bink->Frames) (m_loop ? m_wrapped : m_endShown) = true;
    Bink::BinkNextFrame(m_bink);
}

void BinkPlayer::Update() {
    ProcessRequests();
    if (!m_bink) return;
    DecodeDueFrame();
    // Tested again because DecodeDueFrame closes a movie that has ended.
    if (m_bink) Draw();
}

void BinkPlayer::Draw() {
    D3D9::IDevice* device = PlayerDevice();
    uint32_t screenWidth = 0, screenHeight = 0;
    if (!device || !ScreenSize(screenWidth, screenHeight)) return;
    MovieFade fade;
    {
        std::lock_guard<std::mutex> guard(m_requestLock);
        fade = m_fade;
    }
    m_lastDesaturation = fade.At(UILTickCount());
    (void)CoverMovieRect(float(screenWidth), float(screenHeight), float(m_bink->Width), float(m_bink->Height),
                         m_lastRect);

    // Black behind the movie, seen where its alpha lets it through.
    ImResetState();
    ImBegin(ImAttr::Color, ImSpace::PostProjection, ImKind::TriangleStrip);
    ImColor(0xFF000000u);
    ImVertex(-1, 1, 0);
    ImVertex(1, 1, 0);
    ImVertex(-1, -1, 0);
    ImVertex(1, -1, 0);
    ImEnd();

    // Without shaders the movie keeps its timing and events, and the screen stays black.
    if (!m_effect || !m_declaration) return;
    const int32_t set = std::clamp(m_buffers.frameNum, 0, Bink::kMaxFrameBufferSets - 1);
    const bool alpha = m_textures[set][3] != nullptr;
    for (int p = 0; p < kPlanes; ++p)
        (void)m_effect->SetTexture(m_planeParams[p], p < 3 || alpha ? m_textures[set][p] : nullptr);
    (void)m_effect->SetVector(m_consta, D3D9::Vec4{1, 1, 1, 1});
    (void)m_effect->SetVector(m_desat, D3D9::Vec4{m_lastDesaturation, m_lastDesaturation, m_lastDesaturation,
                                                  m_lastDesaturation});
    // Pixels to clip space, with the half-pixel shift of pixel centres.
    const float sx = 2.0f / float(screenWidth), sy = 2.0f / float(screenHeight);
    // On an 800 x 600 screen exactly covered, x runs from -0.5 x 0.0025 - 1 = -1.00125 to 799.5 x
    // 0.0025 - 1 = 0.99875. The y axis is turned over, as pixels count down and clip space counts
    // up.
    const float x0 = (m_lastRect.left - 0.5f) * sx - 1.0f, x1 = (m_lastRect.left + m_lastRect.width - 0.5f) * sx - 1.0f;
    const float y0 = 1.0f - (m_lastRect.top - 0.5f) * sy, y1 = 1.0f - (m_lastRect.top + m_lastRect.height - 0.5f) * sy;
    const MovieVertex quad[4] = {{x0, y0, 0, 1, 0, 0}, {x1, y0, 0, 1, 1, 0}, {x0, y1, 0, 1, 0, 1}, {x1, y1, 0, 1, 1, 1}};
    uint32_t passes = 0;
    if (D3D9::Succeeded(m_effect->Begin(passes, 0))) {
        // The index follows the order of the passes in kMovieEffect: 0 is Opaque, 1 is WithAlpha.
        if (D3D9::Succeeded(m_effect->BeginPass(alpha ? 1 : 0))) {
            (void)device->SetVertexDeclaration(m_declaration);  // refused only without a device
            const D3D9::Result r = device->DrawPrimitiveUP(D3D9::PrimitiveType::TriangleStrip, 2, quad, sizeof(MovieVertex));
            if (D3D9::Failed(r)) LogRenderError(r, "movie draw failed");
            (void)m_effect->EndPass();
        }
        (void)m_effect->End();
    }
    // Unbound so that the effect keeps no hold on the textures, which ReleaseTextures expects to
    // free with its own release.
    for (int p = 0; p < kPlanes; ++p) (void)m_effect->SetTexture(m_planeParams[p], nullptr);
}

BinkPlayer& GetBinkPlayer() {
    static BinkPlayer player;
    return player;
}

}  // namespace ZQ
