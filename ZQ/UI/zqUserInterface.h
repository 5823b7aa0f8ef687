// The user-interface layer as the engine and the game drive it: its per-frame steps, the cursor
// manager, texts and fonts, precise selection and the minimap. Null objects answer until the layer
// fills their slots.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "QAR/crPoint.h"

namespace VYK {
class GameObject;
}

namespace ZQ {

class IRenderObj;
struct SceneView;
struct View;

// The layer is cut by who calls it; each interface has its own slot with a null object, and the layer
// fills the slots of the interfaces it implements (FillInterfaceSlots).

// The layer's own steps: once per presented frame (and before each boot frame) the update; its
// start and stop with the renderer and its screen size; the loading frame (no scene shown: the
// video player's step, then, under the layer's own lock, its cache rebuilt, image animations
// advanced, vertex buffers built and the layer drawn); the interface drawn into a frame (device
// thread).
class IInterfaceLayer {
public:
    virtual ~IInterfaceLayer() = default;
    virtual void Update() = 0;
    virtual void Init() {}
    virtual void Shutdown() {}
    virtual void SetScreenSize() {}
    virtual void UpdateVideo() {}
    virtual void DrawLoadingFrame() {}
    virtual void RenderFrame() {}
};

// The cursor manager: it shows a cursor file, keeps the cursor inside the window, and chooses
// between the device-drawn and the system cursor at LateInit.
class IInterfaceCursor {
public:
    virtual ~IInterfaceCursor() = default;
    virtual void ShowCursorFile(const char* file) = 0;
    virtual void ClipCursorToWindow() = 0;
    virtual void InitCursor() {}
};

// Texts and fonts: the font files at Init and the faces released at shutdown, the text overlay
// (PostInit) and text drawing (LateInit) and their release; font faces by description and by
// index (the registry's index, 0 when a description fails; without the layer no face exists:
// index 0, nothing measured or drawn); the world-placed texts started for the frame's view and
// drawn after the post-processing (device thread).
class IInterfaceTexts {
public:
    virtual ~IInterfaceTexts() = default;
    virtual void UnloadFontFaces() = 0;
    virtual void LoadFontFiles() {}
    virtual void CreateTextOverlay(int32_t /*x*/, int32_t /*y*/) {}
    virtual void DeleteTextOverlay() {}
    virtual void InitTextDraw() {}
    virtual void ReleaseTextDraw() {}
    virtual int32_t CreateFontFace(const char* /*description*/) { return 0; }
    virtual void MeasureText(int32_t /*font*/, QAR::Box& box, const char* /*text*/, int32_t* overhang) {
        box = QAR::Box{{0, 0, QAR::NoZ}, {0, 0, QAR::NoZ}};
        if (overhang) *overhang = 0;
    }
    virtual void RenderGlyphs(int32_t /*font*/, const char* /*text*/, uint32_t* /*buffer*/, int32_t /*pitch*/,
                              int32_t /*height*/) {}
    virtual void BeginText3DFrame(const View& /*view*/) {}
    virtual void DrawText3D() {}
};

// Precise selection: made at LateInit and released at teardown; the building thread flips its
// buffers once a frame is built and gives each game object's render object queued in the main view
// its id for the frame (the byte it keeps; its world sphere in metres); the device thread draws the
// selection pass after the translucent scene; the object under the cursor pixel by the last
// read-back (null when none; the caller checks that it still lives).
class IInterfacePicking {
public:
    virtual ~IInterfacePicking() = default;
    virtual void InitPreciseSelection() {}
    virtual void ReleasePreciseSelection() {}
    virtual void AssignPreciseSelectionId(std::atomic<uint8_t>& /*id*/, VYK::GameObject* /*object*/,
                                          const float* /*sphere*/, const View& /*view*/) {}
    virtual VYK::GameObject* GetPreciseSelectionObject() const { return nullptr; }
    virtual void FlipPreciseSelection() {}
    virtual void PreciseSelectionPass() {}
};

// The minimap: made at PostInit, released at teardown, its object markers drawn at the frame's
// set-up (device thread).
class IInterfaceMinimap {
public:
    virtual ~IInterfaceMinimap() = default;
    virtual void InitMinimap() {}
    virtual void ReleaseMinimap() {}
    virtual void RenderMinimapObjects() {}
};

// Without the layer: each call does nothing, and the update, the cursor calls and the release of
// the font faces say so in the log once.
class NullInterfaceLayer final : public IInterfaceLayer {
public:
    void Update() override;
};
class NullInterfaceCursor final : public IInterfaceCursor {
public:
    void ShowCursorFile(const char* file) override;
    void ClipCursorToWindow() override;
};
class NullInterfaceTexts final : public IInterfaceTexts {
public:
    void UnloadFontFaces() override;
};
class NullInterfacePicking final : public IInterfacePicking {};
class NullInterfaceMinimap final : public IInterfaceMinimap {};

// The installed interfaces, the null objects where none is.
IInterfaceLayer& GetInterfaceLayer();
IInterfaceCursor& GetInterfaceCursor();
IInterfaceTexts& GetInterfaceTexts();
IInterfacePicking& GetInterfacePicking();
IInterfaceMinimap& GetInterfaceMinimap();
// Each installs its interface (null: the null object again) and returns the one installed before,
// null when it was the null object.
IInterfaceLayer* SetInterfaceLayer(IInterfaceLayer* installed);
IInterfaceCursor* SetInterfaceCursor(IInterfaceCursor* installed);
IInterfaceTexts* SetInterfaceTexts(IInterfaceTexts* installed);
IInterfacePicking* SetInterfacePicking(IInterfacePicking* installed);
IInterfaceMinimap* SetInterfaceMinimap(IInterfaceMinimap* installed);

// Fills the slot of every interface the user interface implements.
template <class Interface>
void FillInterfaceSlots(Interface* ui) {
    if constexpr (std::is_base_of_v<IInterfaceLayer, Interface>) (void)SetInterfaceLayer(ui);
    if constexpr (std::is_base_of_v<IInterfaceCursor, Interface>) (void)SetInterfaceCursor(ui);
    if constexpr (std::is_base_of_v<IInterfaceTexts, Interface>) (void)SetInterfaceTexts(ui);
    if constexpr (std::is_base_of_v<IInterfacePicking, Interface>) (void)SetInterfacePicking(ui);
    if constexpr (std::is_base_of_v<IInterfaceMinimap, Interface>) (void)SetInterfaceMinimap(ui);
}
// Puts the null object back in each slot the interface still holds (another one installed since
// stays).
template <class Interface>
void EmptyInterfaceSlots(Interface* ui) {
    if constexpr (std::is_base_of_v<IInterfaceLayer, Interface>)
        if (&GetInterfaceLayer() == ui) (void)SetInterfaceLayer(nullptr);
    if constexpr (std::is_base_of_v<IInterfaceCursor, Interface>)
        if (&GetInterfaceCursor() == ui) (void)SetInterfaceCursor(nullptr);
    if constexpr (std::is_base_of_v<IInterfaceTexts, Interface>)
        if (&GetInterfaceTexts() == ui) (void)SetInterfaceTexts(nullptr);
    if constexpr (std::is_base_of_v<IInterfacePicking, Interface>)
        if (&GetInterfacePicking() == ui) (void)SetInterfacePicking(nullptr);
    if constexpr (std::is_base_of_v<IInterfaceMinimap, Interface>)
        if (&GetInterfaceMinimap() == ui) (void)SetInterfaceMinimap(nullptr);
}

}  // namespace ZQ
