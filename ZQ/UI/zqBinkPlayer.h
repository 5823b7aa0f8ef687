// The full-screen movie player: one movie over the whole screen for intros and cut scenes. Scripts
// ask for a movie and stop it from the logic thread; the device thread opens it, decodes each frame
// as it falls due straight into plane textures, and draws it scaled to cover the screen through
// the player's own colour-conversion effect, with a volume and a timed fade to grey. Wraps and
// closes reach scripts as the terminal events "OnBinkLooped" and "OnBinkStopped".
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "Platform/Bink/binkVideo.h"
#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dEffect.h"

namespace ZQ {

// Where the player's events go (the application queues them for the logic thread); null drops them.
using MovieEventHook = void (*)(const char* name);
void SetMovieEventHook(MovieEventHook hook);

// Where a movie of movieWidth x movieHeight lies on the screen to cover it: the larger of the two
// scales, centred, cut on the other axis. Nothing when a size is not positive.
struct MovieRect {
    float left = 0, top = 0, width = 0, height = 0;
};
bool CoverMovieRect(float screenWidth, float screenHeight, float movieWidth, float movieHeight, MovieRect& out);

// The fade to grey at a tick: start + (target - start) x the elapsed part of (startTick, endTick),
// clamped; the target itself when the end is not after the start.
struct MovieFade {
    float start = 0, target = 0;
    uint32_t startTick = 0, endTick = 0;
    float At(uint32_t now) const;
};

class BinkPlayer {
public:
    static constexpr int kPlanes = 4;  // Y, Cr, Cb, alpha

    // Logic thread (scripts).
    void Request(const char* file, bool loop, int32_t volumePercent);
    void RequestStop();
    // A movie is open and not being stopped, or one is requested.
    bool IsPlaying() const;
    void SetVolume(int32_t percent);
    // Fades from the previous target to target / 1000 (1000 is fully grey) over duration ms.
    void SetDesaturation(int32_t target, int32_t duration);

    // Device thread. The effect and declaration at the layer's start; false (and the error logged)
    // when they cannot be made. The fade is reset either way.
    bool CreateShaders();
    // Once a frame, at the start of the final composition and of the loading frame: requests,
    // the due frame, and the drawing.
    void Update();
    // At the layer's shutdown: the playing movie closed (raising "OnBinkStopped"), the textures,
    // the effect and the declaration released.
    void Release();

    // What tests read (device thread).
    bool IsOpen() const { return m_bink != nullptr; }
    const MovieRect& LastRect() const { return m_lastRect; }
    float LastDesaturation() const { return m_lastDesaturation; }
    bool HasShaders() const { return m_effect != nullptr; }

private:
    void ProcessRequests();
    void Play(const std::string& file, bool loop);
    bool CreateTextures();
    void ReleaseTextures();
    void Close(bool raise);
    bool LockPlanes();
    void UnlockPlanes();
    void DecodeDueFrame();
    void Draw();

    // Crossing from the logic thread.
    mutable std::mutex m_requestLock;
    std::string m_requestFile;
    bool m_requestLoop = false;
    bool m_playRequested = false;
    bool m_stopRequested = false;
    int32_t m_volume = 0;  // percent
    MovieFade m_fade;
    std::atomic<bool> m_open{false};

    // Device thread only.
    Bink::BinkHandle* m_bink = nullptr;
    bool m_loop = false;
    bool m_wrapped = false;   // the last frame was shown and the movie went back to its first
    bool m_endShown = false;  // the last frame of a movie that does not loop was shown
    Bink::BinkFrameBuffers m_buffers;
    D3D9::ITexture* m_textures[Bink::kMaxFrameBufferSets][kPlanes] = {};
    D3D9::IEffect* m_effect = nullptr;
    D3D9::IVertexDeclaration* m_declaration = nullptr;
    D3D9::EffectHandle m_planeParams[kPlanes], m_consta, m_desat;
    MovieRect m_lastRect;
    float m_lastDesaturation = 0;
};

BinkPlayer& GetBinkPlayer();

}  // namespace ZQ
