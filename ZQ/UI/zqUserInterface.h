// The user-interface layer as the engine drives it: its per-frame update, the cursor manager, the
// cursor kept inside the window and the font faces released at shutdown. Until it lands a null
// object answers; the layer replaces it with SetUserInterface.
#pragma once

#include <atomic>
#include <cstdint>

#include "QAR/crPoint.h"

namespace VYK {
class GameObject;
}

namespace ZQ {

class IRenderObj;
struct SceneView;
struct View;

class IUserInterface {
public:
    virtual ~IUserInterface() = default;
    // Once per presented frame, and before each boot frame.
    virtual void Update() = 0;
    // The cursor manager shows a cursor file.
    virtual void ShowCursorFile(const char* file) = 0;
    virtual void ClipCursorToWindow() = 0;
    virtual void UnloadFontFaces() = 0;

    // The renderer's life cycle (no-ops until the layer lands): fonts and the layer at Init, the
    // text overlay and minimap at PostInit, precise selection and text drawing at LateInit, and
    // their release at teardown in the reverse order.
    virtual void LoadFontFiles() {}
    virtual void InitCursor() {}
    virtual void Init() {}
    virtual void Shutdown() {}
    virtual void SetScreenSize() {}
    virtual void CreateTextOverlay(int32_t /*x*/, int32_t /*y*/) {}
    virtual void DeleteTextOverlay() {}
    virtual void InitMinimap() {}
    virtual void ReleaseMinimap() {}
    virtual void InitPreciseSelection() {}
    virtual void ReleasePreciseSelection() {}
    virtual void InitTextDraw() {}
    virtual void ReleaseTextDraw() {}
    // The loading frame (no scene shown): the video player's step, then, under the layer's own
    // lock, its cache rebuilt, image animations advanced, vertex buffers built and the layer drawn.
    virtual void UpdateVideo() {}
    virtual void DrawLoadingFrame() {}
    // Font faces by description and by index (the registry's index, 0 when a description fails);
    // without the layer no face exists: index 0, nothing measured or drawn.
    virtual int32_t CreateFontFace(const char* /*description*/) { return 0; }
    virtual void MeasureText(int32_t /*font*/, QAR::Box& box, const char* /*text*/, int32_t* overhang) {
        box = QAR::Box{{0, 0, QAR::NoZ}, {0, 0, QAR::NoZ}};
        if (overhang) *overhang = 0;
    }
    virtual void RenderGlyphs(int32_t /*font*/, const char* /*text*/, uint32_t* /*buffer*/, int32_t /*pitch*/,
                              int32_t /*height*/) {}
    // Gives a game object's render object queued in the main view its precise-selection id for
    // this frame (the byte it keeps; its world sphere in metres).
    virtual void AssignPreciseSelectionId(std::atomic<uint8_t>& /*id*/, VYK::GameObject* /*object*/,
                                          const float* /*sphere*/, const View& /*view*/) {}
    // The game object under the cursor pixel by the last read-back; null when none. The caller
    // checks that it still lives.
    virtual VYK::GameObject* GetPreciseSelectionObject() const { return nullptr; }

    // The frame's steps (no-ops until the layer lands). Building thread, once a frame is built:
    // the precise-selection buffers change halves. Device thread: the minimap's object markers at
    // the set-up; the world-placed texts started for the frame's view and drawn after the
    // post-processing; the precise-selection pass after the translucent scene; the interface.
    virtual void FlipPreciseSelection() {}
    virtual void RenderMinimapObjects() {}
    virtual void BeginText3DFrame(const View& /*view*/) {}
    virtual void DrawText3D() {}
    virtual void PreciseSelectionPass() {}
    virtual void RenderFrame() {}
};

// Until the subsystem lands: each call does nothing and says so in the log once.
class NullUserInterface final : public IUserInterface {
public:
    void Update() override;
    void ShowCursorFile(const char* file) override;
    void ClipCursorToWindow() override;
    void UnloadFontFaces() override;
};

// The installed subsystem, the null object when none is.
IUserInterface& GetUserInterface();
// Installs one (null: the null object again); returns the one installed before, null when it was
// the null object.
IUserInterface* SetUserInterface(IUserInterface* installed);

}  // namespace ZQ
