// The bitmap font of the texts placed in the world: a grid of 10 x 17-pixel cells, sixteen a row,
// holding the characters 32 to 127 in order, rasterised from DejaVu Sans Mono (found through the
// system's fonts) as white with the coverage in alpha. The size is the largest whose advance and
// line fit a cell; each glyph is centred across its cell on a common baseline.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "Platform/Font/fntFont.h"
#include "artgen.h"

namespace {

constexpr int32_t kCellWidth = 10, kCellHeight = 17, kColumns = 16, kFirst = 32, kCount = 96;

std::unique_ptr<Fnt::Face> MonoFace(Fnt::Library& library) {
    for (int32_t size = 24; size >= 6; --size) {
        Fnt::FaceRequest request;
        request.family = "DejaVu Sans Mono";
        request.pixelSize = size;
        std::unique_ptr<Fnt::Face> face = library.OpenFace(request);
        if (!face) return nullptr;
        Fnt::GlyphMetrics m;
        if (face->Glyph(U'M', m) && m.advance <= kCellWidth && face->Metrics().height <= kCellHeight) return face;
    }
    return nullptr;
}

bool MakeBitmapFont(Artgen::ArtOutput& out) {
    Fnt::Library library;
    std::unique_ptr<Fnt::Face> face = MonoFace(library);
    if (!face || face->Describe().find("DejaVu Sans Mono") != 0) {
        Fnt::ReleaseSystemFonts();
        fprintf(stderr, "artgen: DejaVu Sans Mono is not among the system's fonts (fonts-dejavu-core)\n");
        return false;
    }
    const Fnt::FaceMetrics& metrics = face->Metrics();
    const int32_t baseline = (kCellHeight - metrics.height) / 2 + metrics.ascent;
    const uint32_t width = kColumns * kCellWidth, height = (kCount + kColumns - 1) / kColumns * kCellHeight;
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
    Fnt::GlyphBitmap glyph;
    for (int32_t cell = 0; cell < kCount; ++cell) {
        if (!face->Render(char32_t(kFirst + cell), true, glyph)) continue;  // no glyph: an empty cell
        const Fnt::GlyphMetrics& m = glyph.metrics;
        const int32_t cellX = cell % kColumns * kCellWidth, cellY = cell / kColumns * kCellHeight;
        const int32_t left = (kCellWidth - m.advance) / 2 + m.originX, top = baseline - m.originY;
        for (int32_t row = 0; row < m.height; ++row)
            for (int32_t col = 0; col < m.width; ++col) {
                const int32_t x = left + col, y = top + row;
                if (x < 0 || x >= kCellWidth || y < 0 || y >= kCellHeight) continue;  // kept inside its cell
                const uint32_t level = glyph.levels[size_t(row) * size_t(m.width) + size_t(col)];
                if (!level) continue;
                uint8_t* p = &pixels[(size_t(cellY + y) * width + size_t(cellX + x)) * 4];
                p[0] = p[1] = p[2] = 255;
                p[3] = uint8_t(std::min<uint32_t>(255, (level * 255 + 32) / 64));
            }
    }
    face.reset();
    Fnt::ReleaseSystemFonts();  // fontconfig's caches, which would otherwise outlive the tool
    return out.WriteImage("Common/ui/courier.tga", pixels, width, height);
}

}  // namespace

ARTGEN_RECIPE("bitmap font", MakeBitmapFont);
