// Words of the interface per second: measured and rasterised by a font face when new, found in
// the text cache when cached, against the glyph loop of the font layer alone (FreeType loading
// and rendering each glyph, nothing else). The faces come from the system's DejaVu Sans.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Font/fntFont.h"
#include "ZQ/UI/zqUILText.h"
#include "ZQ/UI/zqWinFontFace.h"

namespace {

// Three benchmarks share 256 generated words, each a stem plus its index, so all of them differ
// and a word comes back only after a full round. The first renders characters straight through the
// font library, the second measures and rasterises through a face handle, and the third fills a
// text cache before timing and then repeats the same requests. A running counter picks the word
// for each iteration and ends as the item count, so an item is a whole word in each benchmark.
std::vector<std::string> Words(size_t count) {
    static const char* const kStems[] = {"harbour", "timber", "grain", "stone", "market", "tavern", "chapel", "mill"};
    std::vector<std::string> words;
    for (size_t i = 0; i < count; ++i) words.push_back(std::string(kStems[i % 8]) + std::to_string(i));
    return words;
}

void BM_FreeTypeGlyphLoop(benchmark::State& state) {
    Fnt::Library library;
    Fnt::FaceRequest request;
    request.family = "DejaVu Sans";
    request.pixelSize = 16;
    auto face = library.OpenFace(request);
    if (!face) {
        state.SkipWithError("no DejaVu Sans");
        return;
    }
    const std::vector<std::string> words = Words(256);
    Fnt::GlyphBitmap glyph;
    size_t done = 0;
    for (auto _ : state) {
        // The modulo wraps the list, so iteration 256 takes word 0 again. One char can stand for
        // one code point because the words hold only ASCII letters and digits.
        for (char c : words[done++ % words.size()]) benchmark::DoNotOptimize(face->Render(char32_t(c), true, glyph));
    }
    state.SetItemsProcessed(int64_t(done));
}
BENCHMARK(BM_FreeTypeGlyphLoop);

void BM_FaceMeasureAndRasteriseNewWords(benchmark::State& state) {
    const int32_t font = ZQ::CreateFontFace("DejaVu Sans, 16");
    ZQ::IFontFace* face = ZQ::GetFontFace(font);
    if (!face) {
        state.SkipWithError("no DejaVu Sans");
        return;
    }
    const std::vector<std::string> words = Words(256);
    std::vector<uint32_t> pixels;
    size_t done = 0;
    for (auto _ : state) {
        const std::string& word = words[done++ % words.size()];
        QAR::Box box;
        int32_t overhang = 0;
        face->MeasureText(box, word.c_str(), &overhang);
        const int32_t width = box.max.x + overhang, height = box.max.y + 1;
        // The buffer is zeroed for each word, so no pixels of the previous one remain. Its size
        // must match the width and height passed to RenderGlyphs, where the row pitch is width * 4
        // bytes, one uint32_t per pixel.
        pixels.assign(size_t(width) * size_t(height), 0);
        face->RenderGlyphs(word.c_str(), pixels.data(), width * 4, height);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(int64_t(done));
}
BENCHMARK(BM_FaceMeasureAndRasteriseNewWords);

void BM_CachedWords(benchmark::State& state) {
    const int32_t font = ZQ::CreateFontFace("DejaVu Sans, 16");
    ZQ::UILTextCache cache;
    const std::vector<std::string> words = Words(256);
    // The lookups in the timed loop must repeat this font, effect and trailing zeros to ask for
    // the same entries.
    for (const std::string& word : words) (void)cache.FindOrAdd(word, font, ZQ::kUILTextNoEffect, 0, 0);
    size_t done = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.FindOrAdd(words[done++ % words.size()], font, ZQ::kUILTextNoEffect, 0, 0));
    state.SetItemsProcessed(int64_t(done));
}
BENCHMARK(BM_CachedWords);

}  // namespace
