// Font faces of the interface: made from one-line descriptions ("Arial, 16", "Tahoma, 10, bold")
// and known everywhere by their index in one process-wide registry. A face measures texts and
// rasterises their glyphs into 32-bit bitmaps for the text cache; the game's font files are loaded
// at engine start so descriptions can name them like installed fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QAR/crPoint.h"

namespace Fnt {
class Face;
}

namespace ZQ {

class IFontFace {
public:
    virtual ~IFontFace() = default;
    // The extent box of the text: (0, 0)-(width, height), no z. An empty text gives width 0 and
    // the height of a space. With overhang: how far the last glyph's ink passes or stops short of
    // its advance.
    virtual void MeasureText(QAR::Box& box, const char* text, int32_t* overhang) = 0;
    // Writes the glyphs into a buffer of (pitch / 4) x height 0xAARRGGBB pixels: covered pixels
    // become white with the coverage as alpha, others keep their value.
    virtual void RenderGlyphs(const char* text, uint32_t* buffer, int32_t pitch, int32_t height) = 0;
};

class CWinFontFace final : public IFontFace {
public:
    CWinFontFace();
    ~CWinFontFace() override;

    // Parses the description (after replacing a "style:" one by its FontStyles entry) and makes
    // the face; false when the description has no ',' or no face can be made of it.
    bool Create(const char* description);
    void MeasureText(QAR::Box& box, const char* text, int32_t* overhang) override;
    void RenderGlyphs(const char* text, uint32_t* buffer, int32_t pitch, int32_t height) override;

    int32_t Ascent() const { return m_ascent; }
    // 0 automatic (antialiased above an ascent of 20), 1 always, 2 never.
    int32_t AAMode() const { return m_aaMode; }
    bool Bold() const { return m_bold; }
    bool Italic() const { return m_italic; }
    bool Underline() const { return m_underline; }
    bool Strikeout() const { return m_strikeout; }
    const std::string& FaceName() const { return m_faceName; }
    int32_t Size() const { return m_size; }
    // What the face was made from ("DejaVu Sans Bold").
    std::string Describe() const;

private:
    std::unique_ptr<Fnt::Face> m_font;
    int32_t m_ascent = 0;
    int32_t m_aaMode = 0;
    int32_t m_size = 0;
    bool m_bold = false, m_italic = false, m_underline = false, m_strikeout = false;
    std::string m_faceName;
};

// The index of the face with exactly this description, made on first use; 0 (with "Error
// creating font face") when it cannot be made, again on every request.
int32_t CreateFontFace(const char* description);
// The face at the index; null outside the registry.
IFontFace* GetFontFace(int32_t index);
int32_t FontFaceCount();
// The description of the face at the index, empty outside the registry.
std::string FontFaceDescription(int32_t index);
// Adds a face of the caller's under a description (an existing description keeps its face and
// index); its index.
int32_t RegisterFontFace(const char* description, std::unique_ptr<IFontFace> face);

// Loads "*.ttf" and "*.otf" of "Fonts/" and then of "Common/Fonts/" from the root file system.
void LoadFontFiles();
// Destroys every face, empties the registry and forgets the loaded font files.
void UnloadFontFaces();
// The number of font files loaded.
int32_t LoadedFontFileCount();
// Whether families missing from the loaded files are looked up in the system's fonts (on).
void SetSystemFontLookup(bool on);

}  // namespace ZQ
