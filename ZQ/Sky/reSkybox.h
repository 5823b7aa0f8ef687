// The sky: a textured cylinder around the camera with a flat top and bottom cap, and the sky
// sprites on it. Scripts choose skies by name: a sky is the texture pair "<name>.dds" (the side,
// wrapped once around a side texture eight times as wide as high) and "<name>.top.dds" (the top
// cap). A new sky is prefetched into a second texture pair in the background and then shown, at
// once or cross-faded over the current one on the game clock. The engine makes one SkyCylinder at
// its post-initialisation, has it continue its loads every frame on the device thread and draw
// itself while a scene view is drawn; the script functions reach it through GetEngineSky, which
// answers a sky that does nothing while none is made.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "QAR/crSync.h"
#include "ZQ/Sky/reSkySprites.h"

namespace ZQ {

class ShaderParams;

extern const char kSkyboxShaderFile[];  // "shaders/ZQ/Skybox.fx"
constexpr int32_t kSkySideVertices = 22;
constexpr int32_t kSkySideIndices = 60;
constexpr int32_t kSkySidePrimitives = 20;

class ISky {
public:
    // Releases the four texture ids.
    virtual ~ISky();
    // Stores the name and answers true.
    virtual bool SetSky(const char* name, int32_t fadeMs, int32_t alpha, bool flag);
    // Draws with the scene view's shader parameters (device thread).
    virtual void Render(ShaderParams* params) = 0;
    virtual void PrefetchStart(const char* name) = 0;
    // No load is pending.
    virtual bool PrefetchDone() = 0;
    // The sky that is loaded and ready; empty when none is.
    virtual std::string PrefetchedName() = 0;
    // The running fade stops; the next pair is no longer drawn.
    virtual void ResetFade() = 0;
    // Device thread, once a frame: continues the pending load.
    virtual void LoadTextures() = 0;

protected:
    std::string m_skyName;
    TextureId m_textureIds[4] = {-1, -1, -1, -1};
};

// The sky while none is made: no prefetch is pending, the names are empty, set and reset do
// nothing.
class NullSky final : public ISky {
public:
    bool SetSky(const char*, int32_t, int32_t, bool) override { return false; }
    void Render(ShaderParams*) override {}
    void PrefetchStart(const char*) override {}
    bool PrefetchDone() override { return true; }
    std::string PrefetchedName() override { return {}; }
    void ResetFade() override {}
    void LoadTextures() override {}
};

// The game time now, in ms.
using SkyClock = std::function<int32_t()>;
// The session's game time (0 outside a session).
int32_t SessionGameTime();

class SkyCylinder final : public ISky {
public:
    explicit SkyCylinder(SkyClock clock = SessionGameTime);
    ~SkyCylinder() override;
    SkyCylinder(const SkyCylinder&) = delete;
    SkyCylinder& operator=(const SkyCylinder&) = delete;

    bool SetSky(const char* name, int32_t fadeMs, int32_t alpha, bool flag) override;
    void Render(ShaderParams* params) override;
    void PrefetchStart(const char* name) override;
    bool PrefetchDone() override;
    std::string PrefetchedName() override;
    void ResetFade() override;
    void LoadTextures() override;

    // What the sky holds, for the engine's diagnostics and the tests.
    struct State {
        TextureId currentSide = -1, currentTop = -1, nextSide = -1, nextTop = -1;
        int32_t pending = 0, inFlight = 0, ready = 0;
        bool fading = false;
        int32_t fadeStart = 0, fadeEnd = 0, startAlpha = 0, targetAlpha = 0;
        std::string skyName, requested, readyName, previousName;
    };
    State GetState() const;
    // The alpha the next pair is drawn with at a game time (after the fade's end: its settled one).
    int32_t FadeAlpha(int32_t now) const;

private:
    struct Pair {
        TextureId side = -1, top = -1;
    };
    void EndFadeIfDone(int32_t now);
    void DrawCaps(const Pair& pair, int32_t alpha);
    void DrawSide(const Pair& pair, int32_t alpha);
    void ReleaseEntries();

    SkyClock m_clock;
    mutable QAR::CriticalSection m_lock;
    bool m_fading = false;
    int32_t m_fadeStart = 0, m_fadeEnd = 0, m_startAlpha = 0, m_targetAlpha = 0;
    Pair m_current, m_next;
    std::string m_requested, m_readyName, m_previousName, m_loadingName, m_failedName;
    std::atomic<int32_t> m_pending{0}, m_inFlight{0}, m_ready{0};
    // The frame being drawn (device thread, under the lock).
    ShaderParams* m_params = nullptr;
};

// The shared resources: the effect, the vertex declaration, the side's vertex and index buffers,
// the sprite buffer (made on the first sprite draw, gone with a lost device). Device thread.
void CreateSkyResources();
void ReleaseSkyResources();
// Whether any of the shared resources exists.
bool SkyResourcesExist();
SkyCylinder* CreateSkyCylinder(SkyClock clock = SessionGameTime);

// The quarter of the side: 11 columns from 45 to 135 degrees, top and bottom, and 10 quads.
void BuildSkySide(SkyVertex vertices[kSkySideVertices], uint16_t indices[kSkySideIndices]);
// zq.SkyRotationAngle clamped to a turn, in degrees.
int32_t SkyRotationDegrees();

// The engine's sky (the null sky while none is installed); the engine installs its own.
ISky& GetEngineSky();
void SetEngineSky(ISky* sky);

}  // namespace ZQ
