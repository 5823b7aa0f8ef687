// Fonts for the engine's texts, over FreeType and fontconfig: faces made from font files held in
// memory (the game's own, looked up by family and style) or from the system's best match, their
// metrics, the extents of texts and glyph bitmaps. Nothing of either library shows here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Fnt {

// A face's metrics in whole pixels at its size (the em's pixel size).
struct FaceMetrics {
    int32_t ascent = 0;   // the scaled ascender
    int32_t descent = 0;  // below the baseline, positive
    int32_t height = 0;   // ascent + descent: a line
    int32_t underlinePosition = 0;  // rows below the baseline (positive down)
    int32_t underlineThickness = 0;
    int32_t strikeoutPosition = 0;  // rows above the baseline
    int32_t strikeoutThickness = 0;
};

// One glyph: its ink box and where it sits relative to the pen.
struct GlyphMetrics {
    int32_t originX = 0;  // left edge of the ink right of the pen
    int32_t originY = 0;  // top row of the ink above the baseline
    int32_t width = 0;    // ink columns
    int32_t height = 0;   // ink rows
    int32_t advance = 0;  // pen movement
};

// Coverage of a glyph's ink box: one byte a pixel, rows of `width` bytes. Antialiased glyphs
// carry 65 levels (0 .. 64); one-bit glyphs carry 0 or 1.
struct GlyphBitmap {
    GlyphMetrics metrics;
    std::vector<uint8_t> levels;
};

struct FaceRequest {
    std::string family;
    int32_t pixelSize = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
};

// Code points of UTF-8 text: an invalid or cut sequence gives U+FFFD and nothing past `size` is read.
void DecodeUtf8(const char* text, size_t size, std::vector<char32_t>& out);

class Face {
public:
    virtual ~Face() = default;
    virtual const FaceMetrics& Metrics() const = 0;
    // The advance of every character summed (cumulative advances after each, when asked for) and
    // the line height. False when a glyph cannot be loaded.
    virtual bool Extent(const char32_t* text, size_t count, int32_t& width, int32_t& height,
                        std::vector<int32_t>* cumulative) = 0;
    virtual bool Glyph(char32_t c, GlyphMetrics& out) = 0;
    // The coverage of one glyph, antialiased or one-bit.
    virtual bool Render(char32_t c, bool antialiased, GlyphBitmap& out) = 0;
    // The family and style the face was actually made from.
    virtual std::string Describe() const = 0;
};

// Frees fontconfig's caches (at shutdown); a later system lookup loads them again. Faces already
// made stay usable.
void ReleaseSystemFonts();

// Font files and face creation; one per process is usual, tests make their own.
class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Whether families not among the added files are looked up through fontconfig (on by default).
    void SetSystemLookup(bool on);
    // Adds every face of a font file held in memory; the bytes live as long as any face made from
    // them. False (nothing added) when FreeType refuses the file. `families` receives "family
    // style" of each face added.
    bool AddFontFile(std::vector<uint8_t> bytes, std::vector<std::string>* families = nullptr);
    // Forgets the added files; faces already made keep their bytes.
    void RemoveFontFiles();
    size_t FontFileCount() const;
    // A face of the family at the size: the added files first (family compared without case, the
    // closest style), then fontconfig's best match. Bold and italic the family lacks are made by
    // emboldening and a 12-degree shear. Null when no face can be made or the size is not 1..4096.
    std::unique_ptr<Face> OpenFace(const FaceRequest& request);
    // A face straight from font bytes (the first face of the file); null when they are refused.
    std::unique_ptr<Face> OpenFaceFromMemory(std::shared_ptr<const std::vector<uint8_t>> bytes, const FaceRequest& request);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Fnt
