/*
 * Caches strings as measured, rasterised pieces and turns the text draw calls into draw items that
 * refer to them by index. A draw call measures its text, finds or adds cache entries and appends
 * items; no pixels are made at that point. Later the image cache's rebuild calls PlaceNew or
 * Repack to give each entry atlas strips or a texture of its own, and then Upload to rasterise
 * what was queued. Repack also drops texts that are no longer referenced and rewrites the
 * registered indices. The public draw and measure calls work under the interface layer's lock,
 * because the entries, the queue and the packer are shared with the rebuild.
 */
#include "ZQ/UI/zqUILText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "QAR/crDebug.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/UI/zqUIL.h"
#include "ZQ/UI/zqUILCommon.h"
#include "ZQ/UI/zqWinFontFace.h"

namespace ZQ {

namespace {

int32_t Sign(int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

int32_t BoxW(const QAR::Box& b) { return b.max.x - b.min.x; }
int32_t BoxH(const QAR::Box& b) { return b.max.y - b.min.y; }

D3D9::IDevice* TextDevice() {
    RenderDevice* rd = RenderDevice::Get();
    return rd ? rd->GetDevice() : nullptr;
}

// Text "Go" in font 3 without effect gives "Go_3"; an effect adds its two sizes and its kind.
// Colour is no part of the key because it travels in the draw item, so one entry serves all
// colours. Four numbers of at most 11 characters and four underscores make 48, which fits the
// buffer.
std::string TextKey(const std::string& text, int32_t font, int32_t effect, int32_t a, int32_t b) {
    char tail[64];
    if (effect == kUILTextNoEffect) std::snprintf(tail, sizeof tail, "_%d", font);
    else std::snprintf(tail, sizeof tail, "_%d_%d_%d_%d", font, a, b, effect);
    return text + tail;
}

}  // namespace

UILTextCache::~UILTextCache() { ReleaseTextures(); }

UILTextCache& UILGetTextCache() {
    static UILTextCache cache;
    return cache;
}

// The widest strip a text is cut into: an atlas width of 1024 gives 512 / 3 = 170. Place cuts by
// this value and Rasterise finds each strip's source column by it, so it must not change while
// strips are placed.
int32_t UILTextCache::StripLimit() const {
    const int32_t limit = (Vars::zq_uiTextureWidth.Get() / 2) / 3;
    return std::max(limit, 1);  // a tiny atlas would cut texts into strips of width 0 for ever
}

// The pointer lasts only until the next FindOrAdd or Repack, which may move the entries to other
// memory.
UILText* UILTextCache::Text(int32_t index) {
    return index >= 0 && size_t(index) < m_texts.size() ? &m_texts[size_t(index)] : nullptr;
}

// Returns the index of the entry, measuring and adding it when new, or -1 for an empty or
// oversized text. Only the text, font and sizes are stored here: the caller has to fill in the
// effect fields of a new entry before the next rebuild rasterises it.
int32_t UILTextCache::FindOrAdd(const std::string& text, int32_t font, int32_t effect, int32_t a, int32_t b) {
    if (text.empty()) return -1;
    const std::string key = TextKey(text, font, effect, a, b);
    if (auto found = m_keys.find(key); found != m_keys.end()) return found->second;
    QAR::Box box = kUILEmptyBox;
    int32_t overhang = 0;
    if (IFontFace* face = GetFontFace(font)) face->MeasureText(box, text.c_str(), &overhang);
    // Sizes come from scripts: computed in 64 bits and refused beyond the limits.
    int64_t growX = 0, growY = 0;
    if (effect == kUILTextOutline) growX = std::abs(2 * int64_t(a)), growY = std::abs(2 * int64_t(b));
    else if (effect == kUILTextShadow) growX = std::abs(int64_t(a)), growY = std::abs(int64_t(b));
    // rasterWidth counts the pixels to render, with the overhang; width is what a draw call lays
    // out, one more than the measured advance. A 40 x 12 text with overhang 3 and an outline of 2
    // grows by 4 each way: rasterWidth 47, width 45, height 17.
    const int64_t w = std::max<int64_t>(BoxW(box), 0), h = std::max<int64_t>(BoxH(box), 0);
    const int64_t rasterWidth = w + overhang + growX, width = w + growX + 1, height = h + growY + 1;
    // The 2 added to each side is the border a stretched or turned text may get later, so the byte
    // limit holds for that size too. Nothing is stored for a refused text.
    if (rasterWidth > kUILTextMaxSide || width > kUILTextMaxSide || height > kUILTextMaxSide ||
        (rasterWidth + 2) * (height + 2) * 4 > kUILTextMaxBytes)
        return -1;
    UILText entry;
    entry.text = text;
    entry.font = font;
    entry.rasterWidth = int32_t(rasterWidth);
    entry.width = int32_t(width);
    entry.height = int32_t(height);
    const auto index = int32_t(m_texts.size());
    m_texts.push_back(std::move(entry));
    m_keys.emplace(key, index);
    return index;
}

// Reserves room for the text and stores the node numbers; Rasterise fills them in later. It tries
// one piece, then strips, and then, only with force, a texture of its own. Without force, false
// means that the atlas has no room and the text is left without strips.
bool UILTextCache::Place(int32_t index, bool force, AtlasPacker& packer) {
    UILText* t = Text(index);
    if (!t) return false;
    t->strips.clear();
    // One texel on each side, left zero by Rasterise, so that filtered sampling of a scaled or
    // turned piece fades to transparent at its edge instead of touching a neighbour.
    const int32_t border = t->bordered ? 2 : 0;
    const int32_t height = t->height + border;
    const int32_t limit = StripLimit();
    if (t->rasterWidth <= limit) {
        const int32_t node = packer.Insert(t->rasterWidth + border, height, uint32_t(index));
        if (node >= 0) {
            t->strips.push_back(node);
            if (t->texture) (void)t->texture->Release();  // the atlas replaces it
            t->texture = nullptr;
            return true;
        }
    }
    std::vector<std::pair<int32_t, int32_t>> sizes;
    // A rasterWidth of 400 with a limit of 170 gives strips of 170, 170 and 60, or 172, 172 and 62
    // with the border.
    for (int32_t x = 0; x < t->rasterWidth; x += limit) sizes.emplace_back(std::min(limit, t->rasterWidth - x) + border, height);
    // All strips are tested together before the first is inserted, so a text that does not fit
    // takes no room for only a part of itself.
    if (!sizes.empty() && packer.CanPlaceAll(sizes)) {
        for (const auto& [w, h] : sizes) t->strips.push_back(packer.Insert(w, h, uint32_t(index)));
        return true;
    }
    if (!force) return false;
    if (!t->texture && t->rasterWidth > 0 && t->height > 0)
        if (D3D9::IDevice* device = TextDevice()) {
            D3D9::ITexture* texture = nullptr;
            if (D3D9::Succeeded(device->CreateTexture(uint32_t(t->rasterWidth), uint32_t(t->height), 1, 0,
                                                      D3D9::Format::A8R8G8B8, D3D9::Pool::Managed, texture)))
                t->texture = texture;
        }
    return true;  // also without a texture: drawn solid
}

// Renders the text into rasterWidth x height pixels, tightly packed, zero where nothing is drawn.
// For an effect the glyphs go into a smaller buffer first, its size found by taking off the growth
// FindOrAdd added, and are then spread into the full one. The result holds only the effect's
// shape; the plain text is a separate entry.
std::vector<uint32_t> UILTextCache::Bitmap(const UILText& t) const {
    const int32_t W = t.rasterWidth, H = t.height;
    std::vector<uint32_t> out(size_t(std::max(W, 0)) * size_t(std::max(H, 0)), 0);
    IFontFace* face = GetFontFace(t.font);
    if (!face || out.empty()) return out;
    const int32_t d = t.effectSize;
    if (t.effect == kUILTextOutline) {
        const int32_t gw = W - 2 * d, gh = H - 2 * d;
        if (gw <= 0 || gh <= 0) return out;
        std::vector<uint32_t> glyphs(size_t(gw) * size_t(gh), 0);
        face->RenderGlyphs(t.text.c_str(), glyphs.data(), gw * 4, gh);
        for (int32_t y = 0; y < gh; ++y)
            for (int32_t x = 0; x < gw; ++x) {
                const uint32_t p = glyphs[size_t(y) * gw + x];
                if (!p) continue;
                // Each glyph pixel is stamped over a square of 2d + 1 texels, shifted by d so that
                // no index is negative. With W = 45 and d = 2 the glyph buffer is 41 wide, and its
                // last column, 40, reaches 40 to 44, the last column of the output.
                for (int32_t ty = y; ty <= y + 2 * d; ++ty)
                    for (int32_t tx = x; tx <= x + 2 * d; ++tx) {
                        uint32_t& q = out[size_t(ty) * W + tx];
                        // Where stamps overlap, the larger 32-bit value stays. Alpha is the top
                        // byte, so the more opaque pixel wins, whatever the order of the loops.
                        q = std::max(q, p);
                    }
            }
        return out;
    }
    if (t.effect == kUILTextShadow) {
        const int32_t ox = t.effectOffset.x, oy = t.effectOffset.y;
        const int32_t gw = W - (ox ? d : 0), gh = H - (oy ? d : 0);
        if (gw <= 0 || gh <= 0) return out;
        std::vector<uint32_t> glyphs(size_t(gw) * size_t(gh), 0);
        face->RenderGlyphs(t.text.c_str(), glyphs.data(), gw * 4, gh);
        // A shadow that runs left or up is moved by d, so that it starts at the bitmap's edge and
        // not before it. With ox = -1 and d = 3, the pixel at column 0 lands on columns 2, 1 and
        // 0.
        const int32_t sx = ox < 0 ? d : 0, sy = oy < 0 ? d : 0;
        for (int32_t y = 0; y < gh; ++y)
            for (int32_t x = 0; x < gw; ++x) {
                const uint32_t p = glyphs[size_t(y) * gw + x];
                if (!p) continue;
                // The copies run from 1 to d steps along the direction, which leaves a solid trail
                // and not one displaced copy. The glyph's own position is not drawn by this loop.
                for (int32_t i = 1; i <= d; ++i) {
                    const int32_t tx = x + i * ox + sx, ty = y + i * oy + sy;
                    if (tx < 0 || ty < 0 || tx >= W || ty >= H) continue;
                    uint32_t& q = out[size_t(ty) * W + tx];
                    q = std::max(q, p);
                }
            }
        return out;
    }
    face->RenderGlyphs(t.text.c_str(), out.data(), W * 4, H);
    return out;
}

// Renders the whole text once, then cuts it into its strips or copies it into its own texture.
// Strips go through the image cache, which writes them to the system-memory atlas and marks them
// for sending, so this belongs inside a rebuild, before the transfer.
void UILTextCache::Rasterise(int32_t index, UILImageCache& cache) {
    UILText* t = Text(index);
    if (!t || t->rasterWidth <= 0 || t->height <= 0) return;
    const std::vector<uint32_t> bitmap = Bitmap(*t);
    const int32_t W = t->rasterWidth, H = t->height;
    if (!t->strips.empty()) {
        const int32_t limit = StripLimit();
        const int32_t border = t->bordered ? 1 : 0;
        for (size_t j = 0; j < t->strips.size(); ++j) {
            const int32_t from = int32_t(j) * limit;
            const int32_t w = std::min(limit, W - from);
            if (w <= 0 || !cache.Packer().IsNode(t->strips[j])) continue;
            // Here the border is counted per side, so the strip has exactly the size Place asked
            // the packer for. CopyIntoAtlas takes its extent from the node and would refuse a
            // smaller source. The zero ring is copied along and wipes whatever the place held
            // before.
            const int32_t sw = w + 2 * border, sh = H + 2 * border;
            std::vector<uint32_t> strip(size_t(sw) * size_t(sh), 0);
            for (int32_t y = 0; y < H; ++y)
                std::memcpy(&strip[size_t(y + border) * sw + border], &bitmap[size_t(y) * W + from], size_t(w) * 4);
            if (!cache.CopyIntoAtlas(cache.Packer().NodeRect(t->strips[j]), strip.data(), sw, sh, 0, 0))
                QAR_LOG(QAR::Cat::render, "UIL text strip outside the atlas");
        }
        return;
    }
    if (!t->texture) return;
    D3D9::LockedRect lr;
    const D3D9::Result r = t->texture->LockRect(0, lr, nullptr, 0);
    if (D3D9::Failed(r)) {
        LogRenderError(r, "Cannot create offscreen surface for text rasterization");
        return;
    }
    for (int32_t y = 0; y < H; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.bits) + size_t(y) * size_t(lr.pitch), &bitmap[size_t(y) * W], size_t(W) * 4);
    (void)t->texture->UnlockRect(0);  // a texture locked by us unlocks
}

// Stops at the first text that does not fit and leaves m_placed as it was. The image cache answers
// with a complete repack, which empties the queue and places all the kept texts again, so the
// partial work here is not used.
bool UILTextCache::PlaceNew(AtlasPacker& packer) {
    for (size_t i = m_placed; i < m_texts.size(); ++i) {
        if (!Place(int32_t(i), false, packer)) return false;
        m_queued.push_back(int32_t(i));
    }
    m_placed = uint32_t(m_texts.size());
    return true;
}

// Keeps only the texts that m_refs points to, closes the gaps and rewrites the indices through
// those pointers; with no references all texts are dropped. As every kept text gets a new place,
// each one is queued for rasterising. A pointer must be registered only once, or its index would
// be renumbered twice.
void UILTextCache::Repack(AtlasPacker& packer) {
    std::vector<int32_t> renumber(m_texts.size(), -1);
    for (const int32_t* ref : m_refs)
        if (*ref >= 0 && size_t(*ref) < renumber.size()) renumber[size_t(*ref)] = 0;
    std::vector<UILText> kept;
    for (size_t i = 0; i < m_texts.size(); ++i) {
        if (renumber[i] < 0) {
            if (m_texts[i].texture) (void)m_texts[i].texture->Release();  // our reference
            continue;
        }
        renumber[i] = int32_t(kept.size());
        kept.push_back(std::move(m_texts[i]));
    }
    m_texts = std::move(kept);
    for (int32_t* ref : m_refs) *ref = *ref >= 0 && size_t(*ref) < renumber.size() ? renumber[size_t(*ref)] : -1;
    // The references serve one repack only and have to be registered again before the next.
    m_refs.clear();
    m_keys.clear();
    m_queued.clear();
    for (size_t i = 0; i < m_texts.size(); ++i) {
        const UILText& t = m_texts[i];
        // The key must come out as the draw call built it: an outline passes its size twice, a
        // shadow its direction times its size. Direction (-1, 1) with size 3 gives -3 and 3 again.
        // Otherwise the next lookup would miss and add a second entry for the same text.
        m_keys.emplace(TextKey(t.text, t.font, t.effect,
                               t.effect == kUILTextOutline ? t.effectSize : t.effectOffset.x * t.effectSize,
                               t.effect == kUILTextOutline ? t.effectSize : t.effectOffset.y * t.effectSize),
                       int32_t(i));
        (void)Place(int32_t(i), true, packer);  // a text that gets nothing is drawn solid
        m_queued.push_back(int32_t(i));
    }
    m_placed = uint32_t(m_texts.size());
}

// The snapshot is not used: queued texts are always rasterised anew. Without an image cache the
// queue is kept for later.
void UILTextCache::Upload(bool /*complete*/, const uint32_t* /*snapshot*/, int32_t /*atlasWidth*/, int32_t /*atlasHeight*/) {
    if (!m_cache) return;
    std::vector<int32_t> queued;
    queued.swap(m_queued);
    std::sort(queued.begin(), queued.end());
    // The same text can be queued twice, once when placed and once when a draw call gave it a
    // border, and is rendered only once.
    queued.erase(std::unique(queued.begin(), queued.end()), queued.end());
    for (int32_t index : queued) Rasterise(index, *m_cache);
}

// Gives up the pixels and places but keeps the entries, so the indices and keys stay valid. With
// m_placed at 0, the next PlaceNew starts again from the first text.
void UILTextCache::ReleaseTextures() {
    for (UILText& t : m_texts) {
        if (t.texture) (void)t.texture->Release();  // our reference
        t.texture = nullptr;
        t.strips.clear();
    }
    m_placed = 0;
    m_queued.clear();
    for (size_t i = 0; i < m_texts.size(); ++i) m_queued.push_back(int32_t(i));
}

// The textures are released while the entries that hold their raw pointers still exist.
// ReleaseTextures fills the queue again, so it has to be emptied afterwards.
void UILTextCache::Clear() {
    ReleaseTextures();
    m_texts.clear();
    m_keys.clear();
    m_queued.clear();
    m_refs.clear();
    m_placed = 0;
}

// ---- draw calls ---------------------------------------------------------------------------------

QAR::Box UILMeasureTextWithFace(const char* text, int32_t font) {
    QAR::ScopedLock lock(UILLock());
    QAR::Box box = kUILEmptyBox;
    if (IFontFace* face = GetFontFace(font)) face->MeasureText(box, text ? text : "", nullptr);
    return box;
}

// Appends one draw item for a cached text at x within the line box; an index without an entry
// appends nothing. It takes no lock of its own: the calls in this code hold the interface layer's
// lock. The optional offset box is added corner by corner, so it can move the rectangle or stretch
// it.
void UILAppendText(const UILImageAnimation* animation, const QAR::Box& lineBox, int32_t index, int32_t x, int32_t width,
                   int32_t height, uint32_t color, uint8_t desaturation, float angle, const QAR::Box* offsetBox) {
    UILTextCache& cache = UILGetTextCache();
    UILText* t = cache.Text(index);
    if (!t) return;
    QAR::Box rect{{lineBox.min.x + x, lineBox.min.y, QAR::NoZ},
                  {lineBox.min.x + x + width, lineBox.max.y == lineBox.min.y ? lineBox.min.y + height : lineBox.max.y, QAR::NoZ}};
    if (offsetBox) {
        rect.min.x += offsetBox->min.x, rect.min.y += offsetBox->min.y;
        rect.max.x += offsetBox->max.x, rect.max.y += offsetBox->max.y;
    }
    const uint64_t rectHeight = uint64_t(std::max(BoxH(rect), 0));
    // Stretched means drawn more than 5 percent taller than the entry. For a height of 20, 21
    // gives 105 and stays as it is, while 22 gives 110 and gets the border.
    const bool stretched = height > 0 && rectHeight * 100 / uint64_t(height) > 105;
    if ((stretched || angle != 0.0f) && !t->bordered) {
        // The border stays with the entry from here on. A text without strips only needs the flag,
        // which its first placement reads; one already placed needs larger nodes. If those do not
        // fit, it has no strips until the repack that SetCacheFull asks for.
        t->bordered = true;
        if (!t->strips.empty()) {
            // Only the packer is touched here: the pixels follow in the next rebuild on the device thread.
            if (!cache.Place(index, false, UILGetImageCache().Packer())) UILGetImageCache().SetCacheFull();
            else cache.QueueRaster(index);
        }
    }
    UILDrawItem item = UILFreshItem(UILItemKind::Text);
    item.index = index;
    item.rect = rect;
    item.color = color;
    item.desaturation = desaturation;
    item.angle = angle;
    UILAppendItem(item, animation);
}

namespace {

// A pending second texture is laid proportionally over the text block: its origin is the box's
// min, its drawing size the box's when it has a width, else the text's extent.
void InstallTextMapping(const QAR::Box& box, bool hasWidth, int64_t extentWidth, int64_t extentHeight) {
    // Without a width the box gives no usable size, so the measured extent takes its place. The
    // clamp turns a negative height into 0 and keeps the 64-bit extent within an int.
    const int64_t w = hasWidth ? BoxW(box) : extentWidth, h = hasWidth ? BoxH(box) : extentHeight;
    UILSetSecondTextureMapping(box.min, int32_t(std::clamp<int64_t>(w, 0, INT32_MAX)),
                               int32_t(std::clamp<int64_t>(h, 0, INT32_MAX)));
}

}  // namespace

// Draws a line word by word, so that words repeated across texts share one cache entry. A box with
// a width scales the line to fill it; without one the words keep their own widths. The pending
// second texture is cleared on each way out, so it does not carry over to a later draw call.
void UILAddText(const char* text, const QAR::Box& box, int32_t font, uint32_t color, uint8_t desaturation, float angle,
                const QAR::Box* shadowBox, uint32_t shadowColor, const UILImageAnimation* animation) {
    QAR::ScopedLock lock(UILLock());
    if (!text || !*text) {
        UILCommonClearPendingSecondTexture();
        return;
    }
    UILTextCache& cache = UILGetTextCache();
    int32_t overhang = 0;
    QAR::Box extent = kUILEmptyBox;
    if (IFontFace* face = GetFontFace(font)) face->MeasureText(extent, text, &overhang);
    const int64_t ew = std::max<int64_t>(int64_t(BoxW(extent)) + overhang, 0), eh = std::max<int64_t>(BoxH(extent), 0);
    const bool hasWidth = BoxW(box) > 0;
    const int64_t bw = BoxW(box), bh = BoxH(box);
    InstallTextMapping(box, hasWidth, ew, eh);
    std::vector<std::string> words;
    const std::string whole(text);
    if (angle != 0.0f) {
        // Turned text stays in one piece, because each draw item carries the angle with its own
        // rectangle and separate words would not turn as one line.
        words.push_back(whole);
    } else {
        // Each space becomes an entry of its own between the words. Two spaces in a row leave an
        // empty word between them, which FindOrAdd refuses and the drawing loop skips.
        size_t from = 0;
        for (size_t at = whole.find(' '); ; at = whole.find(' ', from)) {
            words.push_back(whole.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos) break;
            words.push_back(" ");
            from = at + 1;
        }
    }
    // -2 means not looked up yet, as distinct from the -1 of a space that was refused.
    int32_t space = -2;  // looked up once per call
    int64_t x = 0;
    for (const std::string& word : words) {
        int32_t index;
        if (word == " ") {
            if (space == -2) space = cache.FindOrAdd(" ", font, kUILTextNoEffect, 0, 0);
            index = space;
        } else {
            index = cache.FindOrAdd(word, font, kUILTextNoEffect, 0, 0);
        }
        const UILText* t = cache.Text(index);
        if (!t) continue;
        int64_t width = t->width;
        // The word gets its share of the box: in a box 200 wide, with a measured extent of 100, a
        // width of 31 becomes 62. The product is taken in 64 bits, and an extent of 0 gives 0
        // instead of a division by zero.
        if (hasWidth) width = ew > 0 ? int64_t(uint64_t(uint32_t(bw)) * uint64_t(uint32_t(t->width)) / uint64_t(ew)) : 0;
        // The shadow is appended ahead of its word, and a space gets none. Its offset is scaled
        // like the text, so 2 pixels become 4 when the box is twice the measured extent.
        if (shadowBox && word != " ") {
            QAR::Box shadow = *shadowBox;
            if (hasWidth && ew > 0 && eh > 0) {
                shadow.min.x = int32_t(shadow.min.x * bw / ew), shadow.max.x = int32_t(shadow.max.x * bw / ew);
                shadow.min.y = int32_t(shadow.min.y * bh / eh), shadow.max.y = int32_t(shadow.max.y * bh / eh);
            }
            UILAppendText(nullptr, box, index, int32_t(x), int32_t(width), t->height, shadowColor, desaturation, angle,
                          &shadow);
        }
        UILAppendText(animation, box, index, int32_t(x), int32_t(width), t->height, color, desaturation, angle, nullptr);
        // FindOrAdd makes each width one larger than the measured advance; taking it off again
        // puts the next word directly after this one.
        x += width - 1;
    }
    UILCommonClearPendingSecondTexture();
}

void UILAddStretchedText(const char* text, const QAR::Box& box, int32_t font, uint32_t color, int32_t style,
                         uint32_t effectColor, int32_t distance, const QAR::Point& offset, uint8_t desaturation,
                         float angle) {
    // A negative distance counts as 0. The offset gives only the direction: (5, -3) with distance
    // 2 moves the effect by (2, -2).
    const int32_t d = std::max(distance, 0);
    const int32_t ox = Sign(offset.x), oy = Sign(offset.y);
    // Style 2 needs no effect entry, only a moved copy of each word. It is handed on before the
    // lock is taken here, since UILAddText takes it itself.
    if (style == 2) {
        const QAR::Box shadow{{ox * d, oy * d, QAR::NoZ}, {ox * d, oy * d, QAR::NoZ}};
        UILAddText(text, box, font, color, desaturation, angle, &shadow, effectColor, nullptr);
        return;
    }
    QAR::ScopedLock lock(UILLock());
    if (!text || !*text || (style != 1 && style != 3)) {
        UILCommonClearPendingSecondTexture();
        return;
    }
    UILTextCache& cache = UILGetTextCache();
    int32_t overhang = 0;
    QAR::Box extent = kUILEmptyBox;
    if (IFontFace* face = GetFontFace(font)) face->MeasureText(extent, text, &overhang);
    const int64_t ew = std::max<int64_t>(int64_t(BoxW(extent)) + overhang, 0), eh = std::max<int64_t>(BoxH(extent), 0);
    InstallTextMapping(box, BoxW(box) > 0, ew, eh);
    int32_t a = d, b = d;
    QAR::Box off = kUILEmptyBox;
    // The entry's width already includes the outline's growth, so both x edges just move left by
    // d. The height comes from the box, so there the edges are spread by d up and down. A shadow
    // likewise moves left only when it runs left, and extends only the side in y it runs to.
    if (style == 1) {
        off = QAR::Box{{-d, -d, QAR::NoZ}, {-d, d, QAR::NoZ}};
    } else {
        a = ox * d, b = oy * d;
        if (ox < 0) off.min.x = off.max.x = -d;
        if (oy < 0) off.min.y = -d;
        if (oy > 0) off.max.y = d;
    }
    const int32_t effectIndex = cache.FindOrAdd(text, font, style, a, b);
    // The effect is written after every lookup, which changes nothing for an entry that was
    // already there, since its key holds the same sizes. It is in time for a new one, because
    // Bitmap reads these fields only in a later rebuild.
    if (UILText* e = cache.Text(effectIndex)) {
        e->effect = style;
        e->effectSize = d;
        e->effectOffset = QAR::Point{ox, oy, QAR::NoZ};
    }
    const bool hasWidth = BoxW(box) > 0;
    const int64_t bw = BoxW(box), bh = BoxH(box);
    auto scaled = [&](int32_t w) {
        return ew > 0 ? int32_t(uint64_t(uint32_t(bw)) * uint64_t(uint32_t(w)) / uint64_t(ew)) : 0;
    };
    if (const UILText* e = cache.Text(effectIndex)) {
        if (hasWidth) {
            QAR::Box scaledOff = off;
            if (ew > 0 && eh > 0) {
                scaledOff.min.x = int32_t(off.min.x * bw / ew), scaledOff.max.x = int32_t(off.max.x * bw / ew);
                scaledOff.min.y = int32_t(off.min.y * bh / eh), scaledOff.max.y = int32_t(off.max.y * bh / eh);
            }
            UILAppendText(nullptr, box, effectIndex, 0, scaled(e->width), e->height, effectColor, desaturation, angle,
                          &scaledOff);
        } else {
            // At a point (a box without height) the effect item keeps its entry's own height from
            // the moved point: spreading the corners by the offset would leave it the offset's
            // few pixels high, squashing the whole outline or shadow into a bar.
            const bool atPoint = box.max.y == box.min.y;
            const int32_t top = box.min.y + off.min.y;
            const QAR::Box moved{{box.min.x + off.min.x, top, QAR::NoZ},
                                 {box.max.x + off.max.x, atPoint ? top : box.max.y + off.max.y, QAR::NoZ}};
            UILAppendText(nullptr, moved, effectIndex, 0, e->width, e->height, effectColor, desaturation, angle, nullptr);
        }
    }
    // The plain text is appended after its effect. It needs its own lookup, and as that may move
    // the entries, the pointer to the effect's entry is not used past this point. If the effect
    // was refused for its size, the plain text is still tried.
    const int32_t plain = cache.FindOrAdd(text, font, kUILTextNoEffect, 0, 0);
    if (const UILText* t = cache.Text(plain))
        UILAppendText(nullptr, box, plain, 0, hasWidth ? scaled(t->width) : t->width, t->height, color, desaturation,
                      angle, nullptr);
    UILCommonClearPendingSecondTexture();
}

}  // namespace ZQ
