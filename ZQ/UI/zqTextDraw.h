// The engine's own screen texts (the text overlay): a bold 12-pixel face with a black drop shadow,
// drawn through the interface layer in a rebuild only when shown since the previous one. One
// renderer in layer -1 draws every text shown; the overlay lock guards its set.
// Beside it the world-placed texts: short texts or images anchored at world points, queued during
// a frame and drawn at its composition as screen-facing quads, farthest first, texts from the
// cells of a bitmap font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZQ {

class IShaderCache;
struct View;

class TextDraw {
public:
    virtual ~TextDraw() = default;
    virtual void SetText(const char* text) = 0;
    virtual void SetPosition(float x, float y) = 0;
    virtual float GetX() const = 0;
    virtual float GetY() const = 0;
    // Draws the text in the next rebuild of the layer.
    virtual void Show() = 0;
    virtual int32_t GetLineHeight() = 0;
    // Null before the first non-empty text.
    virtual const char* GetText() const = 0;
    virtual int32_t GetTextWidth() = 0;

    uint8_t visible = 1;
};

// A new overlay text; the first one creates and registers the renderer.
TextDraw* CreateDrawText();
// Whether the overlay's renderer exists (it goes with the layer's shutdown).
bool TextDrawRendererExists();

// The engine's overlay text, made at (x, y) after the renderer's initialisation, and its end.
void CreateTextOverlay(int32_t x, int32_t y);
void DeleteTextOverlay();
TextDraw* GetTextOverlay();

// ---- world-placed texts (render-device thread only) ---------------------------------------------

inline constexpr const char kWorldTextFontFile[] = "Common/ui/courier.tga";
inline constexpr const char kWorldTextShaderFile[] = "shaders/ZQ/billboard.fx";
// The bitmap font: cells of 10 x 17 pixels, (texture width / 10) a row, from character 32.
inline constexpr int32_t kWorldTextCellWidth = 10, kWorldTextCellHeight = 17, kWorldTextFirstCharacter = 32;

struct WorldTextRecord {
    enum Kind : int32_t { Text = 0, Image = 1 };
    float position[3] = {};  // world, metres
    float depth = 0;         // the sort key: the distance along the view, greater drawn first
    int32_t kind = Text;
    float colour[4] = {1, 1, 1, 1};  // red, green, blue, alpha
    std::string text;                // lines separated by '\n'
    int32_t texture = -1;            // the image's, or the bitmap font's for a text
};

// The engine's late initialisation: the bitmap font and the billboard effect (from the shader
// cache, a shader held before released), the queue reserved.
void InitTextDraw(IShaderCache* shaders);
// The engine's shutdown: the shader released, the queue emptied; nothing is drawn until the next
// InitTextDraw.
void ReleaseTextDraw();
// The start of a frame's composition: the queue emptied, the view's camera values and its
// view-projection kept for the frame.
void BeginText3DFrame(const View& view);
// Queues a text or an image at a world point for this frame; its depth is taken with the frame's
// view-projection.
void QueueText3D(const float position[3], const float colour[4], const char* text);
void QueueImage3D(const float position[3], const float colour[4], int32_t texture);
// Draws the queue, farthest first; nothing without a queue, effect or device.
void DrawText3D();
const std::vector<WorldTextRecord>& GetText3DQueue();

}  // namespace ZQ
