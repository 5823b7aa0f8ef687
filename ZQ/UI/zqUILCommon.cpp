// Fonts, minimap placement, image animations, second textures, nine-slice frames and centre
// rectangles of the interface layer, and the parts of the layer they fill.
#include "ZQ/UI/zqUILCommon.h"

#include <atomic>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>

#include "QAR/crDebug.h"
#include "QAR/crSync.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/zqBinkPlayer.h"
#include "ZQ/UI/zqUILTransitions.h"
#include "ZQ/UI/zqWinFontFace.h"

namespace ZQ {

namespace {

// The far corner lies before the near one, so the width is -1 and a caller can tell this answer
// from a marker rectangle of even a single pixel.
constexpr QAR::Box kNoCentre{{0, 0, QAR::NoZ}, {-1, -1, QAR::NoZ}};
constexpr char kDefaultFont[] = "Arial, 16";

// One pending record can serve many items: Attach reads it without using it up, so it applies to
// each item attached until it is cleared or replaced.
struct PendingSecond {
    std::string name;  // empty: nothing pending
    QAR::Box box = kUILEmptyBox;
    bool useBox = true;
    bool second = true;
    float angle = 0.0f;
    bool animated = false;
    UILImageAnimation animation;
    // The proportional mapping of a nine-slice frame or a text: the drawing size it maps from, and
    // the origin of the text block a text's line boxes are taken relative to.
    bool mapping = false;
    int32_t drawWidth = 0, drawHeight = 0;
    int32_t originX = 0, originY = 0;
};

// The layer's lock guards the font, mask, lists and pending record. The centre fields use
// centreLock instead, and the started flag is atomic.
struct CommonState {
    int32_t font = -1;  // made on first use
    int32_t minimapMask = -1;
    std::vector<UILImageAnimation> animations;
    std::vector<UILSecondTexture> seconds;
    PendingSecond pending;
    // The centre rectangles have a lock of their own: the texture manager's start-up scan fills
    // them while it holds its lock, and the layer's lock is taken before the texture manager's.
    QAR::CriticalSection centreLock;
    std::unordered_map<std::string, QAR::Box> centres;
    bool centresReady = false;
    // Between UILCommonStart and UILCommonStop: the layer's calls into the parts take effect.
    std::atomic<bool> started{false};
};

CommonState& Common() {
    static CommonState* state = new CommonState;  // lives to the end, like the layer's lock
    return *state;
}

// The acquire load pairs with the release stores in UILCommonStart and UILCommonStop, so a thread
// that sees true also sees the lists already emptied by the start.
bool Started() { return Common().started.load(std::memory_order_acquire); }

int32_t Width(const QAR::Box& b) { return b.max.x - b.min.x; }
int32_t Height(const QAR::Box& b) { return b.max.y - b.min.y; }

QAR::Box Rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return QAR::Box{{x1, y1, QAR::NoZ}, {x2, y2, QAR::NoZ}}; }

// The product is formed in 64 bits so that large sizes do not overflow before the division. With
// size 256, x 30 and from 64 the result is 7680 / 64 = 120; a from of 0 gives 0 instead of
// dividing by it.
int32_t Scaled(int32_t size, int32_t x, int32_t from) {
    return from != 0 ? int32_t(int64_t(size) * x / from) : 0;
}

// Textures already registered are looked up first, and a load is tried only for an unknown name. A
// missing manager or an empty name gives -1.
int32_t FindTexture(const char* name) {
    TextureManager* manager = TextureManager::Get();
    if (!manager || !name || !*name) return -1;
    const int32_t id = manager->FindByName(name);
    return id >= 0 ? id : manager->LoadTextureIfExists(name, 0);
}

// Turns the pending record into a list entry for one item and returns its index. It resolves the
// name to a texture or a cached image, works out the area to lay over the item, then copies the
// animation. Nothing is appended when it returns -1.
int32_t Attach(const UILDrawItem& item) {
    CommonState& c = Common();
    const PendingSecond& p = c.pending;
    if (p.name.empty()) return -1;
    UILSecondTexture record;
    const bool boxGiven = !p.box.IsEmpty();
    const int32_t textureId = FindTexture(p.name.c_str());
    int32_t width = 0, height = 0;
    // A known texture is bound directly when no box was given, when the box is not valid, or when
    // the item has a transition. A valid box on an item without a transition goes through the
    // image cache, and so does a name that FindTexture could not resolve.
    if (textureId >= 0 && !(boxGiven && p.box.IsValid() && !item.transition)) {
        record.isTexture = 1;
        record.textureId = textureId;
        if (!boxGiven) {
            const TextureSize size = TextureManager::Get()->GetTextureSize(textureId);
            width = int32_t(size.width), height = int32_t(size.height);
        }
    } else {
        record.imageIndex = UILFindOrAddImage(p.name.c_str());
        if (record.imageIndex < 0) return -1;
        if (!boxGiven) {
            const QAR::Box measured = UILMeasureImage(p.name.c_str());
            width = Width(measured), height = Height(measured);
        }
    }
    // A given box replaces the measured size, with negative extents counted as 0. Only the
    // proportional mapping below uses this size.
    if (boxGiven) width = std::max(Width(p.box), 0), height = std::max(Height(p.box), 0);
    // Without useBox the area is as large as the item, so one texel covers one pixel. This case is
    // tested first and therefore wins over an installed mapping.
    if (!p.useBox) {
        record.box = Rect(0, 0, std::max(Width(item.rect), 0), std::max(Height(item.rect), 0));
    } else if (p.mapping) {
        QAR::Box b = item.source;
        if (item.kind == UILItemKind::Text)
            b = Rect(item.rect.min.x - p.originX, item.rect.min.y - p.originY, item.rect.max.x - p.originX,
                     item.rect.max.y - p.originY);
        // Each edge is scaled by itself, so neighbouring pieces share the same rounded edge and
        // leave no seam. For a drawing 64 wide and a second texture 256 wide, a piece with source
        // x from 16 to 48 gets 64 to 192.
        record.box = Rect(Scaled(width, b.min.x, p.drawWidth), Scaled(height, b.min.y, p.drawHeight),
                          Scaled(width, b.max.x, p.drawWidth), Scaled(height, b.max.y, p.drawHeight));
    } else {
        record.box = p.box;
    }
    record.angle = p.angle;
    record.second = p.second ? 1 : 0;
    // The record borrows this pointer. UILUnbindSecondTextures has to clear it before the
    // transition goes away.
    record.transition = item.transition;
    // Each record gets its own copy of the animation, appended to the same list as the item
    // animations, so UILCommonUpdateImageAnimations steps it along with them.
    if (p.animated) {
        record.animation = int32_t(c.animations.size());
        c.animations.push_back(p.animation);
    }
    c.seconds.push_back(record);
    return int32_t(c.seconds.size()) - 1;
}

// The cell of an animation's current frame in a box divided into columns x rows cells.
QAR::Box AnimationCell(const UILImageAnimation& a, const QAR::Box& box) {
    // Cells are numbered along each row, then downwards. In a 256 x 128 box with 4 columns and 2
    // rows, frame 5 has column 1 and row 1, which gives (64, 64)-(128, 128). A frame of -1, as
    // before the first step, shows cell 0, and rows past the last wrap round to the top.
    const int32_t columns = std::max<int32_t>(a.columns, 1), rows = std::max<int32_t>(a.rows, 1);
    const int32_t frame = std::max<int32_t>(a.currentFrame, 0);
    const int32_t w = Width(box) / columns, h = Height(box) / rows;
    const int32_t x = box.min.x + frame % columns * w, y = box.min.y + frame / columns % rows * h;
    return Rect(x, y, x + w, y + h);
}

// Where a second texture's pixels lie in the texture bound for it: its size and the offset of the
// picture in it (an image in the atlas sits at its node). False when it has no pixels to bind.
bool SecondPixels(const UILSecondTexture& s, float& width, float& height, float& x, float& y) {
    x = 0, y = 0;
    if (s.isTexture) {
        TextureManager* manager = TextureManager::Get();
        if (!manager) return false;
        const TextureSize size = manager->GetTextureSize(s.textureId);
        width = float(size.width), height = float(size.height);
        return size.width > 0 && size.height > 0;
    }
    UILImageCache& cache = UILGetImageCache();
    const UILImage* image = cache.Image(s.imageIndex);
    if (!image) return false;
    // A picture in the atlas is addressed in atlas coordinates, so the divisor is the atlas size
    // and the node's corner is the offset. A picture with its own texture uses its own size and no
    // offset.
    if (image->node >= 0) {
        const QAR::Point at = cache.Packer().NodePosition(image->node);
        x = float(at.x), y = float(at.y);
        width = float(cache.AtlasWidth()), height = float(cache.AtlasHeight());
    } else {
        width = float(image->width), height = float(image->height);
    }
    return width > 0 && height > 0;
}

// The map laying the mapping box B over the item's rectangle R: the corner R.min takes B.min and
// R.max takes B.max, and the picture turns clockwise on the screen by the angle about B's centre,
// so the coordinates turn the other way.
UILSecondMap SecondMapOf(const QAR::Box& r, const QAR::Box& b, float angle, float width, float height, float ox,
                         float oy) {
    // An item without width or height is treated as 1 pixel across, which keeps the scale factors
    // finite.
    const double rw = Width(r) != 0 ? double(Width(r)) : 1.0, rh = Height(r) != 0 ? double(Height(r)) : 1.0;
    const double kx = double(Width(b)) / rw, ky = double(Height(b)) / rh;
    const double cx = (double(b.min.x) + double(b.max.x)) / 2.0, cy = (double(b.min.y) + double(b.max.y)) / 2.0;
    // Offsets from B's centre at the screen origin.
    const double dx = double(b.min.x) - double(r.min.x) * kx - cx, dy = double(b.min.y) - double(r.min.y) * ky - cy;
    const double a = double(angle) * 3.14159265358979323846 / 180.0;
    const double cosine = std::cos(a), sine = std::sin(a);
    UILSecondMap m;
    m.mapped = true;
    m.ux = float(cosine * kx / width), m.uy = float(sine * ky / width);
    // Take an item from x 100 to 200, a box from 0 to 50, a texture 100 wide and no angle or
    // offset. Then kx is 0.5, cx 25 and dx -75, so ux is 0.005 and u0 is -0.5. The left edge gets
    // -0.5 + 0.5 = 0 and the right edge gets 0.5, which is texel 50.
    m.u0 = float((cx + ox + cosine * dx + sine * dy) / width);
    m.vx = float(-sine * kx / height), m.vy = float(cosine * ky / height);
    m.v0 = float((cy + oy - sine * dx + cosine * dy) / height);
    m.angle = float(a);
    m.aspect = Height(b) != 0 ? float(Width(b)) / float(Height(b)) : 1.0f;
    return m;
}

}  // namespace

void UILCommonUpdateMoviePlayer() {
    if (!Started()) return;
    GetBinkPlayer().Update();
}

void UILCommonCreateMovieShaders() {
    if (!Started()) return;
    (void)GetBinkPlayer().CreateShaders();  // a failure is logged
}

void UILCommonReleaseMoviePlayer() {
    if (!Started()) return;
    GetBinkPlayer().Release();
}

void UILCommonApplyTransitions() {
    if (!Started()) return;
    UILApplyTransitions(UILRealTime());
}

void UILCommonUpdateImageAnimations() {
    if (!Started()) return;
    QAR::ScopedLock lock(UILLock());
    const uint32_t session = UILRealTime(), tick = UILTickCount();
    bool changed = false;
    // The step stands before the || so that it runs for every animation. The other way round, the
    // first change would stop the rest from advancing in this pass.
    for (UILImageAnimation& a : Common().animations) changed = UILStepAnimation(a, session, tick) || changed;
    if (changed) UILSetVerticesDirty();
}

void UILCommonApplyTransition(UILDrawItem& item) {
    if (!Started()) return;
    UILApplyTransitionToItem(item);
}

// Callers get an index because a later append may move the records. A pointer from UILAnimationAt
// holds only until the list next grows or is cleared.
int32_t UILCommonAddAnimation(const UILImageAnimation* animation) {
    if (!Started()) return -1;
    if (!animation) return -1;
    std::vector<UILImageAnimation>& list = Common().animations;
    list.push_back(*animation);
    return int32_t(list.size()) - 1;
}

// Both lists go together because second-texture records hold indices into the animation list;
// emptying that list alone would leave them pointing at nothing or at a later animation.
void UILCommonClearLists() {
    if (!Started()) return;
    Common().animations.clear();
    Common().seconds.clear();
}

bool UILCommonIsHiddenFrame(const UILDrawItem& item) {
    if (!Started()) return false;
    const UILImageAnimation* a = UILAnimationAt(item.animation);
    // With activeFrame 3 the item shows only while currentFrame is 3. A negative activeFrame never
    // hides it.
    return a && a->activeFrame >= 0 && a->currentFrame != a->activeFrame;
}

int32_t UILCommonAttachSecondTexture(const UILDrawItem& item) {
    if (!Started()) return -1;
    return Attach(item);
}

void UILCommonClearPendingSecondTexture() {
    if (!Started()) return;
    Common().pending = PendingSecond{};
}

// A cached image held in the atlas joins the batch, which samples it clamped from the atlas;
// the rest binds a texture of its own, wraps, or moves on between vertex builds.
bool UILCommonSecondTextureNeedsCommand(const UILDrawItem& item) {
    if (!Started()) return false;
    const UILSecondTexture* s = UILSecondTextureAt(item.secondTexture);
    if (!s) return false;
    if (s->isTexture || s->animation >= 0 || !s->second) return true;
    // A transition still under way can change the box and angle from frame to frame, so
    // coordinates baked into the batch would go stale. Once all its channels are done, this no
    // longer stands in the way of batching.
    if (s->transition && s->transition->done != kUILAllChannels) return true;
    const UILImage* image = UILGetImageCache().Image(s->imageIndex);
    return !image || image->node < 0;
}

// Null stands for the atlas, but also for an item without a second texture or an image the cache
// no longer has. UILCommonSecondTextureMap tells these apart, since it returns false for the last
// two.
D3D9::IBaseTexture* UILCommonSecondTextureDevice(const UILDrawItem& item) {
    if (!Started()) return nullptr;
    const UILSecondTexture* s = UILSecondTextureAt(item.secondTexture);
    if (!s) return nullptr;
    if (!s->isTexture) {
        const UILImage* image = UILGetImageCache().Image(s->imageIndex);
        return image && image->node < 0 ? image->texture : nullptr;  // null: the atlas
    }
    TextureManager* manager = TextureManager::Get();
    return manager ? manager->GetTexture(s->textureId) : nullptr;
}

bool UILCommonSecondTextureMap(const UILDrawItem& item, UILSecondMap& map) {
    if (!Started()) return false;
    const UILSecondTexture* s = UILSecondTextureAt(item.secondTexture);
    if (!s) return false;
    QAR::Box box = s->box;
    float angle = s->angle;
    // The transition works on copies of the box and angle, so the record keeps its starting values
    // for the next call. The animation cell is cut afterwards, from the box as the transition left
    // it.
    UILApplyTransitionToSecond(s->transition, box, angle);
    if (const UILImageAnimation* a = UILAnimationAt(s->animation)) box = AnimationCell(*a, box);
    float width = 0, height = 0, x = 0, y = 0;
    if (!SecondPixels(*s, width, height, x, y)) return false;
    map = SecondMapOf(item.rect, box, angle, width, height, x, y);
    return true;
}

bool UILCommonSecondTextureWraps(const UILDrawItem& item) {
    if (!Started()) return false;
    const UILSecondTexture* s = UILSecondTextureAt(item.secondTexture);
    return s && !s->second;
}

// The pointers lead into the record list itself, so they must be used before another second
// texture is attached or the lists are cleared.
void UILCommonCollectImageRefs(std::vector<int32_t*>& refs) {
    if (!Started()) return;
    for (UILSecondTexture& s : Common().seconds)
        if (!s.isTexture) refs.push_back(&s.imageIndex);
}

void UILCommonSelectAnimationCell(const UILDrawItem& item, QAR::Box& source) {
    if (!Started()) return;
    const UILImageAnimation* a = UILAnimationAt(item.animation);
    if (a) source = AnimationCell(*a, source);
}

namespace {

void ComputeCentreHook(const char* path) { (void)UILGetCenterRectangle(path); }  // kept in the cache
void CentresReadyHook() { UILSetCenterRectanglesReady(true); }

// Names that differ only in case share one cache entry. The cast to unsigned char is needed
// because std::tolower is undefined for negative values, which a plain char above 127 may have.
std::string Lowered(const char* name) {
    std::string key(name);
    for (char& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return key;
}

// Appends a piece of the frame image when both its source and its destination hold pixels.
void Piece(int32_t index, const QAR::Box& source, const QAR::Box& dest, uint32_t color, uint8_t desaturation) {
    // UILDrawFrame relies on this test: a border of 0 yields empty corners and edges, and a small
    // destination yields inner areas with negative extents. Neither adds an item.
    if (Width(source) <= 0 || Height(source) <= 0 || Width(dest) <= 0 || Height(dest) <= 0) return;
    UILAppendImage(source, dest, index, color, desaturation, 0.0f, nullptr);
}

// Copies of the source at natural size over the area from its top-left corner; the last copy in
// each direction is cut in destination and source alike.
void Tile(int32_t index, const QAR::Box& source, const QAR::Box& area, uint32_t color, uint8_t desaturation) {
    const int32_t sw = Width(source), sh = Height(source);
    // A step of 0 would keep the loops below from ever ending.
    if (sw <= 0 || sh <= 0) return;
    // The counters are 64-bit so that the last step past an edge near the 32-bit limit cannot
    // overflow. A 32-pixel source over a width of 100 gives three full copies and one 4 pixels
    // wide.
    for (int64_t y = area.min.y; y < area.max.y; y += sh) {
        const int32_t h = int32_t(std::min<int64_t>(sh, area.max.y - y));
        for (int64_t x = area.min.x; x < area.max.x; x += sw) {
            const int32_t w = int32_t(std::min<int64_t>(sw, area.max.x - x));
            Piece(index, Rect(source.min.x, source.min.y, source.min.x + w, source.min.y + h),
                  Rect(int32_t(x), int32_t(y), int32_t(x) + w, int32_t(y) + h), color, desaturation);
        }
    }
}

}  // namespace

// ---- animations ---------------------------------------------------------------------------------

bool UILStepAnimation(UILImageAnimation& a, uint32_t sessionTime, uint32_t tickCount) {
    uint32_t clock = sessionTime;
    // A start time ahead of the session clock would make the unsigned subtraction below wrap
    // round, so the tick count is used in that case as well as on request.
    if (clock < a.startTime || (a.flags & kUILAnimRealTime)) clock = tickCount;
    // Tables with a zero interval, column or row count are read as 1: each is a divisor below.
    const uint32_t interval = std::max<uint32_t>(a.interval, 1);
    const uint32_t cells = std::max<uint32_t>(a.columns, 1) * std::max<uint32_t>(a.rows, 1);
    // The start frame is added to the frames elapsed, so it also shortens the first pass. At 24
    // frames per 1000 ms, 500 ms give 12; with start frame 1, n is 13, which on a sheet of 8 cells
    // is frame 5 of cycle 1.
    const uint32_t n = uint32_t(a.framesPerInterval) * (clock - a.startTime) / interval + uint32_t(int32_t(a.startFrame));
    uint32_t frame = n % cells;
    const uint32_t cycle = n / cells;
    const int32_t current = a.currentFrame;
    // A sequential animation moves on by one cell per step instead of jumping, so slow drawing
    // skips no cell: at cell 2 with 5 due, it shows 3. The cycle count still follows the clock.
    if ((a.flags & kUILAnimSequential) && int32_t(frame) != current) frame = uint32_t(current + 1) % cells;
    if (a.loops != 0 && cycle >= a.loops) {
        // A finished animation rests where its last pass ended. When passes alternate in
        // direction, an even loop count ends on a backward pass at cell 0 and an odd count at the
        // last cell.
        const bool last = !(a.flags & kUILAnimReverse) || (a.loops & 1u);
        a.currentFrame = int16_t(last ? cells - 1 : 0);
        return a.currentFrame != current && a.activeFrame >= 0;
    }
    // Odd passes run backwards: with 8 cells, frame 2 becomes 5.
    if ((a.flags & kUILAnimReverse) && (cycle & 1u)) frame = cells - 1 - frame;
    if (int32_t(frame) == current) return false;
    a.currentFrame = int16_t(frame);
    // Only an animation with an active frame reports the change, since only there can a new frame
    // show or hide the item.
    return a.activeFrame >= 0;
}

UILImageAnimation* UILAnimationAt(int32_t index) {
    std::vector<UILImageAnimation>& list = Common().animations;
    return index >= 0 && size_t(index) < list.size() ? &list[size_t(index)] : nullptr;
}

size_t UILAnimationCount() { return Common().animations.size(); }

// ---- second textures ----------------------------------------------------------------------------

void UILSetSecondTexture(const char* name, const QAR::Box& box, bool useBox, bool second, float angle,
                         const UILImageAnimation* animation) {
    QAR::ScopedLock lock(UILLock());
    PendingSecond& p = Common().pending;
    // The reset comes before the name test, so an empty name clears the record. It also drops any
    // mapping, so UILSetSecondTextureMapping has to be called after this function.
    p = PendingSecond{};
    if (!name || !*name) return;
    p.name = name;
    p.box = box;
    p.useBox = useBox;
    p.second = second;
    p.angle = angle;
    if (animation) {
        p.animated = true;
        p.animation = *animation;
    }
}

void UILClearSecondTexture() {
    QAR::ScopedLock lock(UILLock());
    Common().pending = PendingSecond{};
}

void UILSetSecondTextureMapping(const QAR::Point& origin, int32_t width, int32_t height) {
    QAR::ScopedLock lock(UILLock());
    PendingSecond& p = Common().pending;
    p.mapping = true;
    // A size of 0 is harmless, because Scaled answers 0 for it.
    p.drawWidth = std::max(width, 0), p.drawHeight = std::max(height, 0);
    p.originX = origin.x, p.originY = origin.y;
}

bool UILHasPendingSecondTexture() {
    QAR::ScopedLock lock(UILLock());
    return !Common().pending.name.empty();
}

const UILSecondTexture* UILSecondTextureAt(int32_t index) {
    const std::vector<UILSecondTexture>& list = Common().seconds;
    return index >= 0 && size_t(index) < list.size() ? &list[size_t(index)] : nullptr;
}

size_t UILSecondTextureCount() { return Common().seconds.size(); }

// Call this before a transition is destroyed or reused, as the records do not own it. They stay in
// the list and are drawn with their own box and angle.
void UILUnbindSecondTextures(const UILTransition* transition) {
    QAR::ScopedLock lock(UILLock());
    for (UILSecondTexture& s : Common().seconds)
        if (s.transition == transition) s.transition = nullptr;
}

// ---- font and minimap ---------------------------------------------------------------------------

void UILSetFont(int32_t font) {
    QAR::ScopedLock lock(UILLock());
    Common().font = font;
}

int32_t UILGetFont() {
    QAR::ScopedLock lock(UILLock());
    CommonState& c = Common();
    // A negative font means the default, so passing -1 to UILSetFont returns to it. If the face
    // cannot be made and the result is negative, the next call tries again.
    if (c.font < 0) c.font = CreateFontFace(kDefaultFont);
    return c.font;
}

int32_t UILFontOfDescription(const char* description) {
    QAR::ScopedLock lock(UILLock());
    // UILGetFont takes the layer's lock again while it is held here, so that lock must allow
    // re-entry by the same thread.
    if (!description || !*description) return UILGetFont();
    return CreateFontFace(description);
}

void UILSetMinimapMask(const char* name) {
    QAR::ScopedLock lock(UILLock());
    // An empty or unknown name stores -1, which removes the mask.
    Common().minimapMask = FindTexture(name);
}

int32_t UILGetMinimapMask() {
    QAR::ScopedLock lock(UILLock());
    return Common().minimapMask;
}

void UILDrawMinimap(const QAR::Box& dest, float angle) {
    QAR::ScopedLock lock(UILLock());
    UILDrawItem item = UILFreshItem(UILItemKind::Minimap);
    item.rect = dest;
    item.textureId = Common().minimapMask;
    item.angle = angle;
    UILAppendItem(item, nullptr);
}

// ---- nine-slice frames --------------------------------------------------------------------------

void UILDrawFrame(const char* name, const QAR::Box& dest, const QAR::Box& centre, bool stretch, bool noCentre) {
    QAR::ScopedLock lock(UILLock());
    if (!name || !*name) return;
    const QAR::Box image = UILMeasureImage(name);
    const bool proper = image.max.x >= image.min.x && image.max.y >= image.min.y && !(image.min == image.max);
    if (!proper || !UILIsCachedImage(name)) return;
    const int32_t index = UILFindOrAddImage(name);
    if (index < 0) return;
    const int32_t w = Width(image), h = Height(image);
    CommonState& c = Common();
    // Spreads a pending second texture over the frame as a whole: each piece appended below takes
    // the share that matches its source in the w x h image. It must be installed before the first
    // piece.
    UILSetSecondTextureMapping(QAR::Point{0, 0, QAR::NoZ}, w, h);
    const QAR::Box q = centre.IsValid() ? centre : image;
    // The borders are what the centre leaves on each side. A 64 x 64 image with centre (16,
    // 16)-(48, 48) has borders of 16, and over (0, 0)-(200, 100) the inner area is (16, 16)-(184,
    // 84). Without a valid centre the whole image serves as the centre.
    const int32_t left = q.min.x, top = q.min.y, right = w - q.max.x, bottom = h - q.max.y;
    const uint32_t color = UILGetColor();
    const uint8_t desaturation = UILGetDesaturation();
    const QAR::Box& d = dest;
    Piece(index, Rect(0, 0, left, top), Rect(d.min.x, d.min.y, d.min.x + left, d.min.y + top), color, desaturation);
    Piece(index, Rect(q.max.x, 0, w, top), Rect(d.max.x - right, d.min.y, d.max.x, d.min.y + top), color, desaturation);
    Piece(index, Rect(0, q.max.y, left, h), Rect(d.min.x, d.max.y - bottom, d.min.x + left, d.max.y), color, desaturation);
    Piece(index, Rect(q.max.x, q.max.y, w, h), Rect(d.max.x - right, d.max.y - bottom, d.max.x, d.max.y), color,
          desaturation);
    // If the destination is narrower than both borders, x2 falls below x1: the corners overlap,
    // and the centre, top and bottom are dropped for lack of width.
    const int32_t x1 = d.min.x + left, y1 = d.min.y + top, x2 = d.max.x - right, y2 = d.max.y - bottom;
    const struct {
        QAR::Box source, area;
    } inner[] = {
        {Rect(q.min.x, q.min.y, q.max.x, q.max.y), Rect(x1, y1, x2, y2)},    // centre
        {Rect(q.min.x, 0, q.max.x, top), Rect(x1, d.min.y, x2, y1)},          // top
        {Rect(q.min.x, q.max.y, q.max.x, h), Rect(x1, y2, x2, d.max.y)},      // bottom
        {Rect(0, q.min.y, left, q.max.y), Rect(d.min.x, y1, x1, y2)},         // left
        {Rect(q.max.x, q.min.y, w, q.max.y), Rect(x2, y1, d.max.x, y2)},      // right
    };
    // The centre must stay first in the table, because leaving it out simply means starting at
    // index 1.
    for (size_t i = noCentre ? 1 : 0; i < std::size(inner); ++i) {
        if (stretch) Piece(index, inner[i].source, inner[i].area, color, desaturation);
        else Tile(index, inner[i].source, inner[i].area, color, desaturation);
    }
    // A second texture set before the frame serves that one frame only.
    c.pending = PendingSecond{};
}

// ---- centre rectangles --------------------------------------------------------------------------

QAR::Box UILCenterRectangleOfPixels(const uint32_t* pixels, int32_t width, int32_t height) {
    int32_t x1 = -1, x2 = -1, y1 = -1, y2 = -1;
    // The mask ignores the top byte, so a pixel counts as marked by its colour alone, even at zero
    // alpha.
    auto marked = [](uint32_t pixel) { return (pixel & 0x00FFFFFFu) != 0; };
    if (pixels && width > 0 && height > 0) {
        // The scan ends at the second mark and later ones have no effect. In a row of 64, marks at
        // 16 and 47 give 16 to 47, a single mark at 16 gives 16 to 63, and no mark gives 0 to 63.
        for (int32_t x = 0; x < width && x2 < 0; ++x) {
            if (!marked(pixels[x])) continue;
            if (x1 < 0) x1 = x;
            else x2 = x;
        }
        for (int32_t y = 0; y < height && y2 < 0; ++y) {
            if (!marked(pixels[size_t(y) * size_t(width)])) continue;
            if (y1 < 0) y1 = y;
            else y2 = y;
        }
    }
    return Rect(x1 < 0 ? 0 : x1, y1 < 0 ? 0 : y1, x2 < 0 ? width - 1 : x2, y2 < 0 ? height - 1 : y2);
}

QAR::Box UILGetCenterRectangle(const char* name) {
    if (!name || !*name) return kNoCentre;
    CommonState& c = Common();
    // The lock is held through reading and decoding, so two threads asking for the same image do
    // not both decode it.
    QAR::ScopedLock lock(c.centreLock);
    const std::string key = Lowered(name);
    if (auto it = c.centres.find(key); it != c.centres.end()) return it->second;
    // Once the scan is over, the cache alone answers and no file is read during drawing. Failures
    // are not stored, so until then a failing name is tried again on each call.
    if (c.centresReady) return kNoCentre;
    // The image's size passes the image limits before anything is decoded.
    int32_t width = 0, height = 0;
    std::vector<uint8_t> file;
    std::vector<uint32_t> pixels;
    if (!UILReadImageInfo(name, width, height, file)) return kNoCentre;
    if (!UILDecodeImage(file, width, height, pixels)) {
        QAR_LOG_ERROR(QAR::Cat::ZQ, "the marker image %s cannot be decoded", name);
        return kNoCentre;
    }
    const QAR::Box box = UILCenterRectangleOfPixels(pixels.data(), width, height);
    c.centres.emplace(key, box);
    return box;
}

void UILSetCenterRectanglesReady(bool ready) {
    QAR::ScopedLock lock(Common().centreLock);
    Common().centresReady = ready;
}

void UILForgetCenterRectangles() {
    QAR::ScopedLock lock(Common().centreLock);
    // Dropping the ready flag with the cache lets images be read from their files again; otherwise
    // each name would give the empty answer. UILCommonStart and UILCommonStop leave this cache
    // alone.
    Common().centres.clear();
    Common().centresReady = false;
}

// ---- start and stop -----------------------------------------------------------------------------

bool UILCommonStarted() { return Started(); }

void UILCommonStart() {
    QAR::ScopedLock lock(UILLock());
    CommonState& c = Common();
    c.font = -1;
    c.minimapMask = -1;
    c.animations.clear();
    c.seconds.clear();
    c.pending = PendingSecond{};
    // The flag is set only after the state is reset, so calls that it lets through cannot meet
    // leftovers of an earlier run.
    c.started.store(true, std::memory_order_release);
    TextureHooks& hooks = GetTextureHooks();
    hooks.computeCenterRectangle = ComputeCentreHook;
    hooks.setCenterRectanglesReady = CentresReadyHook;
}

void UILCommonStop() {
    QAR::ScopedLock lock(UILLock());
    // Transitions are reset first, while the second-texture records that may point at them still
    // exist; the records are dropped right after, under the same lock.
    UILResetTransitions();
    CommonState& c = Common();
    c.animations.clear();
    c.seconds.clear();
    c.pending = PendingSecond{};
    c.started.store(false, std::memory_order_release);
    TextureHooks& hooks = GetTextureHooks();
    // A hook is cleared only if it is still the one installed here, so a replacement set by other
    // code stays in place.
    if (hooks.computeCenterRectangle == ComputeCentreHook) hooks.computeCenterRectangle = nullptr;
    if (hooks.setCenterRectanglesReady == CentresReadyHook) hooks.setCenterRectanglesReady = nullptr;
}

}  // namespace ZQ
