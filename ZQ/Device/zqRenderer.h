// The renderer as the engine drives it: the main view, the late initialisation, road rendering and
// the terrain cursor. Until the renderer lands a null object answers; the renderer replaces it with
// SetRenderer.
#pragma once

namespace ZQ {

class IRenderer {
public:
    virtual ~IRenderer() = default;
    // The main view, made before the preload.
    virtual void InitPreload() = 0;
    // The late initialisation after the packs are loaded.
    virtual void PostInit() = 0;
    // Road rendering, started after the late initialisation of a world.
    virtual void InitRoadRendering() = 0;
    // The terrain cursor placed under the camera, and drawn.
    virtual void UpdateTerrainCursor() = 0;
    virtual void DrawTerrainCursor() = 0;
};

// Until the subsystem lands: each call does nothing and says so in the log once.
class NullRenderer final : public IRenderer {
public:
    void InitPreload() override;
    void PostInit() override;
    void InitRoadRendering() override;
    void UpdateTerrainCursor() override;
    void DrawTerrainCursor() override;
};

// The installed subsystem, the null object when none is.
IRenderer& GetRenderer();
// Installs one (null: the null object again); returns the one installed before, null when it was
// the null object.
IRenderer* SetRenderer(IRenderer* installed);

}  // namespace ZQ
