// The interface layer's text cache: a draw call breaks a text into words and spaces, each distinct
// (text, font face, effect) is rasterised once by its face into strips of the shared atlas (or a
// texture of its own) and drawn as Text items. Outlines and baked shadows are cached as separate
// bitmaps drawn under the plain text. Everything here runs under the layer's lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "QAR/crPoint.h"
#include "ZQ/UI/zqUILImageCache.h"

namespace ZQ {

struct UILImageAnimation;

constexpr int32_t kUILTextNoEffect = int32_t(0x80000000u);
constexpr int32_t kUILTextOutline = 1;
constexpr int32_t kUILTextShadow = 3;
// A bitmap larger than this a side, or than 256 MB, is not cached.
constexpr int64_t kUILTextMaxSide = 16384;
constexpr int64_t kUILTextMaxBytes = int64_t(256) << 20;

struct UILText {
    std::string text;
    int32_t font = 0;
    int32_t rasterWidth = 0;  // measured width + the last glyph's overhang + the effect's growth
    int32_t height = 0;       // measured height + growth + 1
    int32_t width = 0;        // measured width + growth + 1
    std::vector<int32_t> strips;  // atlas nodes from left to right; empty when not in the atlas
    D3D9::ITexture* texture = nullptr;  // own texture, null when none
    int32_t effect = kUILTextNoEffect;
    int32_t effectSize = 0;
    QAR::Point effectOffset{0, 0, QAR::NoZ};
    bool bordered = false;  // a transparent texel around every strip
};

class UILTextCache final : public IUILTextAtlas {
public:
    ~UILTextCache() override;

    // The text's index (added and measured when new); -1 for an empty text or a bitmap too large.
    int32_t FindOrAdd(const std::string& text, int32_t font, int32_t effect, int32_t a, int32_t b);
    UILText* Text(int32_t index);
    size_t Size() const { return m_texts.size(); }
    // (zq.uiTextureWidth / 2) / 3, at least 1.
    int32_t StripLimit() const;
    // Strips in the atlas, or with force its own texture; false when it got neither.
    bool Place(int32_t index, bool force, AtlasPacker& packer);
    // The text's bitmap (rasterWidth x height) with its effect.
    std::vector<uint32_t> Bitmap(const UILText& text) const;
    // Writes the bitmap into its strips of the system-memory atlas or its own texture.
    void Rasterise(int32_t index, UILImageCache& cache);
    // A text that became bordered while appending: re-placed now, rasterised by the next rebuild.
    void QueueRaster(int32_t index) { m_queued.push_back(index); }
    // The text indices the draw list holds, rewritten by a complete rebuild.
    void SetRefs(std::vector<int32_t*> refs) { m_refs = std::move(refs); }
    void Clear();

    // IUILTextAtlas
    bool PlaceNew(AtlasPacker& packer) override;
    void Repack(AtlasPacker& packer) override;
    void Upload(bool complete, const uint32_t* snapshot, int32_t atlasWidth, int32_t atlasHeight) override;
    void ReleaseTextures() override;
    uint32_t Count() const override { return uint32_t(m_texts.size()); }

    void SetImageCache(UILImageCache* cache) { m_cache = cache; }

private:
    std::vector<UILText> m_texts;
    std::unordered_map<std::string, int32_t> m_keys;
    std::vector<int32_t> m_queued;     // to rasterise at the next upload
    std::vector<int32_t*> m_refs;
    uint32_t m_placed = 0;
    UILImageCache* m_cache = nullptr;
};

UILTextCache& UILGetTextCache();

// The words of a text in a box (min = max: natural size at that point; a width stretches, a height
// spans every word over it), with an optional shadow copy under each word.
void UILAddText(const char* text, const QAR::Box& box, int32_t font, uint32_t color, uint8_t desaturation, float angle,
                const QAR::Box* shadowBox, uint32_t shadowColor, const UILImageAnimation* animation);
// Style 1 outline, 2 shadow copy, 3 baked shadow.
void UILAddStretchedText(const char* text, const QAR::Box& box, int32_t font, uint32_t color, int32_t style,
                         uint32_t effectColor, int32_t distance, const QAR::Point& offset, uint8_t desaturation,
                         float angle);
// One Text item; the caller holds the layer's lock.
void UILAppendText(const UILImageAnimation* animation, const QAR::Box& lineBox, int32_t index, int32_t x, int32_t width,
                   int32_t height, uint32_t color, uint8_t desaturation, float angle, const QAR::Box* offsetBox);
QAR::Box UILMeasureTextWithFace(const char* text, int32_t font);

}  // namespace ZQ
