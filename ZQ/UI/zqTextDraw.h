// The engine's own screen texts (the text overlay): a bold 12-pixel face with a black drop shadow,
// drawn through the interface layer in a rebuild only when shown since the previous one. One
// renderer in layer -1 draws every text shown; the overlay lock guards its set.
#pragma once

#include <cstdint>
#include <string>

namespace ZQ {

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

}  // namespace ZQ
