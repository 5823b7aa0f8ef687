// Fuzzes the font layer's reading of a font file from the game's data: any bytes added as a font
// file; a file it takes is opened at a small size, a text with invalid UTF-8 measured and its
// glyphs rendered both ways.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Font/fntFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x200000) return 0;
    Fnt::Library library;
    library.SetSystemLookup(false);
    std::vector<std::string> families;
    if (!library.AddFontFile(std::vector<uint8_t>(data, data + size), &families)) return 0;
    if (families.empty()) __builtin_trap();  // a file taken names its faces
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    Fnt::FaceRequest request;
    request.pixelSize = 12;
    request.bold = size & 1;
    request.italic = size & 2;
    auto face = library.OpenFaceFromMemory(bytes, request);
    if (!face) return 0;
    std::vector<char32_t> text;
    Fnt::DecodeUtf8("Ag \xC3\xA9\xE2\x82", 7, text);
    int32_t width = 0, height = 0;
    (void)face->Extent(text.data(), text.size(), width, height, nullptr);  // a broken glyph is an answer
    Fnt::GlyphBitmap glyph;
    for (char32_t c : text) {
        if (face->Render(c, true, glyph) && glyph.levels.size() != size_t(glyph.metrics.width) * size_t(glyph.metrics.height))
            __builtin_trap();
        (void)face->Render(c, false, glyph);  // as above, one bit a pixel
    }
    return 0;
}
