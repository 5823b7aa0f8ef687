// The interface layer: layers and renderers, the retained lists, the vertex build with its batches,
// the upload into the layer's vertex buffer and the drawing through the layer's shader.
#include "ZQ/UI/zqUIL.h"
#include "ZQ/UI/zqTextDraw.h"
#include "ZQ/UI/zqUILCommon.h"
#include "ZQ/UI/zqUILText.h"
#include "ZQ/UI/zqWinFontFace.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crRefCounted.h"
#include "QAR/crStrID.h"
#include "QAR/crTerminal.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/UI/zqPreciseSelection.h"
#include "ZQ/UI/zqCursor.h"
#include "ZQ/UI/zqBinkVideo.h"
#include "ZQ/UI/zqMinimap.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/Texture/txTextureDTM.h"
#include "ZQ/Texture/txBlend.h"
#include "ZQ/UI/zqUserInterface.h"

namespace ZQ {

const char kUILShaderFile[] = "shaders/ZQ/UIL.fx";

namespace {

constexpr size_t kInitialItems = 1024;
constexpr size_t kInitialCommands = 256;
constexpr size_t kInitialVertices = 1024;
// The vertex size used for the buffer, the stream and the direct quad draws; UILVertex and
// kUILDeclaration have to agree with it.
constexpr uint32_t kVertexStride = sizeof(UILVertex);
// Vertices added on top of the need when the buffer is made again, so a list that grows a little
// each rebuild does not need a new buffer each time.
constexpr uint32_t kGrowthSpare = 1024;

// Binds the layer's textures by name on the layer's effect.
class UILShaderData final : public IShaderData {
public:
    // Looks all the texture parameters up again, since the handles belong to the effect they were
    // found on.
    void Bind(Shader* shader) override {
        auto find = [shader](const char* name) {
            return shader->FindParam(name, D3D9::ParameterClass::Object, D3D9::ParameterType::Texture);
        };
        tex = find("tex");
        tex2wrap = find("tex2wrap");
        tex2clamp = find("tex2clamp");
        texY = find("tex_Y");
        texCr = find("tex_Cr");
        texCb = find("tex_Cb");
    }
    // UILInit creates this object with new and hands it to the shader, so nothing in the layer
    // deletes it.
    bool IsOwnedByShader() const override { return true; }

    D3D9::EffectHandle tex, tex2wrap, tex2clamp, texY, texCr, texCb;
};


enum class BatchKind { None, Triangles, Lines };

// What the whole layer shares. Renderers append to items; the build turns items into commands and
// vertices; the upload copies the vertices into buffer; the draw walks commands. Items stay until
// the next rebuild, so a frame without changes draws the same commands again.
struct LayerState {
    // Taken again by functions that already hold it, as UILDrawLoadingFrame does through
    // UILRebuildCache, so it has to stay a lock its owner can enter more than once.
    QAR::CriticalSection lock{QAR::LockRank::Interface, "interface lock"};
    // Indexed by layer number plus one, as the lowest layer is -1.
    std::vector<std::vector<std::unique_ptr<IUILRenderer>>> layers;
    std::vector<UILDrawItem> items;
    std::vector<UILDrawCommand> commands;
    std::vector<UILVertex> vertices;
    // Copied into each item when it is made, so a later change of the clip leaves items already in
    // the list as they are.
    QAR::Box clip = kUILEmptyBox;
    uint32_t color = 0xFFFFFFFFu;
    uint8_t desaturation = 0;
    // Borrowed: UILUnbindTransition has to clear it here and in the items before the transition
    // goes away.
    UILTransition* transition = nullptr;
    bool active = true;
    // Atomic because UILInvalidate sets it without the interface lock.
    std::atomic<bool> invalidated{false};
    // Set when the items, the atlas contents or the device buffer change; while it is false
    // UILRebuildCache and UILBuildVertexBuffers return at once.
    bool verticesDirty = false;
    bool containsVideo = false;
    int64_t lastFrame = -1;
    UILImageCache cache;
    VertexBuffer buffer{"UIL"};
    // How many built vertices the buffer really holds. It is below vertices.size() when growth is
    // refused, and 0 when no buffer could be made or locked.
    uint32_t uploaded = 0;
    // Keeps the message about cut batches to one until the next UILInit.
    bool trimTold = false;
    D3D9::IVertexDeclaration* declaration = nullptr;
    QAR::RCPtr<Shader> shader;
};

LayerState& State() {
    static LayerState* state = new LayerState;  // lives to the end: the lock outlives every static user
    return *state;
}

D3D9::IDevice* LayerDevice() {
    RenderDevice* rd = RenderDevice::Get();
    return rd ? rd->GetDevice() : nullptr;
}

// Prefers the main render target's size and falls back to the terminal's. The result is at least 1
// each way, because Builder divides by it.
void ScreenSize(int32_t& width, int32_t& height) {
    uint32_t w = 0, h = 0;
    RenderDevice* rd = RenderDevice::Get();
    if (rd && rd->GetMainRenderTargetSize(w, h) && w && h) {
        width = int32_t(w);
        height = int32_t(h);
        return;
    }
    width = std::max(QAR::Terminal::GetScreenWidth(), 1);
    height = std::max(QAR::Terminal::GetScreenHeight(), 1);
}

bool IsInverted(const QAR::Box& b) {
    return b.min.x > b.max.x || b.min.y > b.max.y || (b.min.HasZ() && b.max.HasZ() && b.min.z > b.max.z);
}

// ---- appending ----------------------------------------------------------------------------------

UILDrawItem FreshItem(UILItemKind kind) {
    LayerState& s = State();
    UILDrawItem item;
    item.kind = kind;
    // The clip and the transition are captured now, so callers set them before the draw call they
    // are meant for.
    item.clip = s.clip;
    item.transition = s.transition;
    return item;
}

// The one way into the item list; list order is paint order. The animation is registered first, so
// the item carries its index rather than the caller's pointer.
void Append(UILDrawItem item, const UILImageAnimation* animation) {
    LayerState& s = State();
    if (animation) item.animation = UILCommonAddAnimation(animation);
    // A second texture set beforehand goes to the next item that can show one. A solid shape or a
    // line drops it, so it does not reach an unrelated image later, and a minimap leaves it
    // pending.
    switch (item.kind) {
        case UILItemKind::Image:
        case UILItemKind::Texture:
        case UILItemKind::Text:
        case UILItemKind::Video: item.secondTexture = UILCommonAttachSecondTexture(item); break;
        case UILItemKind::Minimap: break;
        default: UILCommonClearPendingSecondTexture(); break;
    }
    if (item.kind == UILItemKind::Video) UILCommonClearPendingSecondTexture();
    // The list may move its items when it grows, and built commands can point at them, so the
    // vertices have to be rebuilt before the commands are drawn again.
    s.items.push_back(item);
    s.verticesDirty = true;
}

}  // namespace

UILDrawItem UILFreshItem(UILItemKind kind) { return FreshItem(kind); }
void UILAppendItem(const UILDrawItem& item, const UILImageAnimation* animation) { Append(item, animation); }

namespace {

// ---- vertex build -------------------------------------------------------------------------------

struct Builder {
    LayerState& s;
    float sx = 1, sy = 1;          // 2 / screen size
    float au = 1, av = 1;          // 1 / atlas size
    float whiteU = 0, whiteV = 0;  // second coordinates inside the white image
    // The kind of the batch being filled, and below it the index of its first vertex. Neighbouring
    // items of one kind share a batch and so one draw call.
    BatchKind open = BatchKind::None;
    int32_t first = 0;
    const UILDrawItem* current = nullptr;  // the stored item a command keeps
    UILSecondMap white, solid;             // constant maps: the white image, the atlas's white texels
    UILSecondMap second;                   // the current item's second texture (or the white image)
    QAR::Box secondRect = kUILEmptyBox;    // the item rectangle the map spans

    // Takes the scales once for the whole build, so the atlas must have its final size and places
    // by now: UILRebuildCache runs before this.
    explicit Builder(LayerState& state) : s(state) {
        int32_t w = 1, h = 1;
        ScreenSize(w, h);
        sx = 2.0f / float(w);
        sy = 2.0f / float(h);
        au = 1.0f / float(std::max(s.cache.AtlasWidth(), 1));
        av = 1.0f / float(std::max(s.cache.AtlasHeight(), 1));
        // The fallback when the white image is not in the atlas: the corner shared by the first
        // four texels, the same point that solid shapes use.
        whiteU = au, whiteV = av;
        const UILImage* whiteImage = s.cache.Image(s.cache.WhiteImage());
        if (whiteImage && whiteImage->node >= 0) {
            const QAR::Box r = s.cache.Packer().NodeRect(whiteImage->node);
            // The middle of the white image, so filtering does not reach its neighbours. A node
            // from 8 to 12 in an atlas 1024 wide gives (8 + 2) / 1024.
            whiteU = (float(r.min.x) + float(r.max.x - r.min.x) / 2.0f) * au;
            whiteV = (float(r.min.y) + float(r.max.y - r.min.y) / 2.0f) * av;
        }
        white.u0 = whiteU, white.v0 = whiteV;
        solid.u0 = au, solid.v0 = av;
        second = white;
    }

    // Turns the vertices since first into one command. A batch that got none, for instance because
    // all its items were clipped away, leaves no command. The next batch starts where this one
    // ends.
    void Close() {
        const int32_t count = int32_t(s.vertices.size()) - first;
        if (open != BatchKind::None && count > 0) {
            UILDrawCommand c;
            c.kind = open == BatchKind::Lines ? UILCommandKind::LineBatch : UILCommandKind::TriangleBatch;
            c.firstVertex = first;
            c.vertexCount = count;
            s.commands.push_back(c);
        }
        open = BatchKind::None;
        first = int32_t(s.vertices.size());
    }
    void Open(BatchKind kind) {
        // A change of kind ends the running batch; the same kind goes on with it.
        if (open != kind && open != BatchKind::None) Close();
        if (open == BatchKind::None) first = int32_t(s.vertices.size());
        open = kind;
    }

    // A vertex at (px, py) whose second coordinates are the map's at (mx, my): the unturned place of
    // the corner, so the second texture turns with a turned item.
    void Vertex(float px, float py, float u, float v, const UILSecondMap& map, float mx, float my,
                const UILDrawItem& item) {
        UILVertex out;
        // Pixel to clip units with the half-pixel shift of Direct3D 9: at a width of 1920, px = 0
        // gives about -1.0005 and px = 1920 about 0.9995. The y axis is not turned over here, so
        // the top row is near -1 as well.
        out.x = (px - 0.5f) * sx - 1.0f;
        out.y = (py - 0.5f) * sy - 1.0f;
        out.u = u, out.v = v;
        map.At(mx, my, out.u2, out.v2);
        out.angle2 = map.angle, out.aspect2 = map.aspect;
        out.desaturation = float(item.desaturation) / 255.0f;
        out.color = item.color;
        s.vertices.push_back(out);
    }

    // An axis-aligned rectangle with its texture rectangle, clipped, as two triangles.
    void ClippedQuad(const UILDrawItem& item, const QAR::Box& rect, float u1, float v1, float u2, float v2,
                     const UILSecondMap& map) {
        // Works on copies of the edges. UILClipSpan moves a texture coordinate along with each
        // edge it cuts; it carries two coordinates an edge, of which one is used here. A rectangle
        // wholly outside adds no vertices.
        int32_t x1 = rect.min.x, x2 = rect.max.x, y1 = rect.min.y, y2 = rect.max.y;
        float ca[2] = {u1, 0}, cb[2] = {u2, 0};
        if (!UILClipSpan(x1, x2, item.clip.min.x, item.clip.max.x, ca, cb)) return;
        float da[2] = {v1, 0}, db[2] = {v2, 0};
        if (!UILClipSpan(y1, y2, item.clip.min.y, item.clip.max.y, da, db)) return;
        const float X[2] = {float(x1), float(x2)}, Y[2] = {float(y1), float(y2)};
        const float U[2] = {ca[0], cb[0]}, V[2] = {da[0], db[0]};
        // Two triangles that share the diagonal from corner (0, 0) to corner (1, 1).
        static constexpr int kCorners[6][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}};
        for (const auto& k : kCorners)
            Vertex(X[k[0]], Y[k[1]], U[k[0]], V[k[1]], map, X[k[0]], Y[k[1]], item);
    }

    // The same rectangle turned about its centre, unclipped.
    void RotatedQuad(const UILDrawItem& item, const QAR::Box& rect, float u1, float v1, float u2, float v2) {
        const int32_t x1 = rect.min.x, y1 = rect.min.y, x2 = rect.max.x, y2 = rect.max.y;
        // The centre is a whole pixel: edges 10 and 21 give 10 + 11 / 2 = 15.
        const int32_t cx = x1 + (x2 - x1) / 2, cy = y1 + (y2 - y1) / 2;
        float sine = 0, cosine = 1;
        // The angle is rounded to a whole number before the sine and cosine are taken.
        QAR::SinCosF(int32_t(std::lround(item.angle)), sine, cosine);
        const int32_t X[2] = {x1, x2}, Y[2] = {y1, y2};
        const float U[2] = {u1, u2}, V[2] = {v1, v2};
        static constexpr int kCorners[6][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}};
        for (const auto& k : kCorners) {
            const float dx = float(X[k[0]] - cx), dy = float(Y[k[1]] - cy);
            // The turned offsets are cut towards zero to whole pixels, so the corners land on
            // pixels as those of unturned quads do.
            const int32_t rx = int32_t(dx * cosine - dy * sine), ry = int32_t(dx * sine + dy * cosine);
            Vertex(float(cx + rx), float(cy + ry), U[k[0]], V[k[1]], second, float(X[k[0]]), float(Y[k[1]]), item);
        }
    }

    // All four corners take the same texture point, so the texture is constant over the shape and
    // the item's colour tells shapes apart.
    void Solid(const UILDrawItem& item, const QAR::Box& rect) {
        Open(BatchKind::Triangles);
        ClippedQuad(item, rect, au, av, au, av, solid);
    }

    // A turned text turns about the top-left corner of its line: every strip of the line about the
    // same point, so the strips stay joined (about their own centres they would fall apart).
    void TurnAboutLineStart(const UILDrawItem& item) {
        // Changes the command pushed last, so it has to follow the Quad call directly; Quad has
        // just set the centre of that one strip.
        if (item.angle == 0.0f) return;
        s.commands.back().centerX = item.rect.min.x;
        s.commands.back().centerY = item.rect.min.y;
    }

    void Triangle(const UILDrawItem& item);
    void Line(const UILDrawItem& item);
    void Image(const UILDrawItem& item, bool ownCommand);
    void Text(const UILDrawItem& item, bool ownCommand);
    void Texture(const UILDrawItem& item);
    void Quad(const UILDrawItem& item, D3D9::IBaseTexture* texture, int32_t width, int32_t height, int32_t format,
              const QAR::Box& source);
    void Item(const UILDrawItem& stored);
};

struct FPoint {
    float x, y;
};

// A convex polygon of at most 7 points: a triangle cut by four lines, each adding one point.
struct Polygon {
    FPoint p[8];
    size_t n = 0;
};

// One Sutherland-Hodgman pass: keeps the side where inside(p) holds.
template <typename Inside, typename Cut>
Polygon ClipPolygon(const Polygon& in, Inside inside, Cut cut) {
    Polygon out;
    // One point can add two to the result, so the loop stops while there is still room for both in
    // the array.
    for (size_t i = 0; i < in.n && out.n + 2 <= std::size(out.p); ++i) {
        const FPoint& p = in.p[i];
        const FPoint& q = in.p[(i + 1) % in.n];
        const bool pin = inside(p), qin = inside(q);
        if (pin) out.p[out.n++] = p;
        // An edge that crosses the line adds the crossing point. The triangle (0, 0), (10, 0), (0,
        // 10) cut to x >= 5 becomes (5, 0), (10, 0), (5, 5).
        if (pin != qin) out.p[out.n++] = cut(p, q);
    }
    return out;
}

// The division holds because a cut is asked for when p and q lie on different sides of the line,
// so their x differ; the same goes for y in CutY.
FPoint CutX(const FPoint& p, const FPoint& q, float x) { return {x, p.y + (q.y - p.y) * (x - p.x) / (q.x - p.x)}; }
FPoint CutY(const FPoint& p, const FPoint& q, float y) { return {p.x + (q.x - p.x) * (y - p.y) / (q.y - p.y), y}; }

// The three corners are packed in the item as rect.min, rect.max and source.min, so rect is not a
// real rectangle here and may be inverted.
void Builder::Triangle(const UILDrawItem& item) {
    Open(BatchKind::Triangles);
    Polygon poly;
    poly.p[0] = {float(item.rect.min.x), float(item.rect.min.y)};
    poly.p[1] = {float(item.rect.max.x), float(item.rect.max.y)};
    poly.p[2] = {float(item.source.min.x), float(item.source.min.y)};
    poly.n = 3;
    const float x1 = float(item.clip.min.x), x2 = float(item.clip.max.x);
    const float y1 = float(item.clip.min.y), y2 = float(item.clip.max.y);
    poly = ClipPolygon(poly, [x1](const FPoint& p) { return p.x >= x1; }, [x1](const FPoint& p, const FPoint& q) { return CutX(p, q, x1); });
    if (poly.n >= 3)
        poly = ClipPolygon(poly, [x2](const FPoint& p) { return p.x <= x2; }, [x2](const FPoint& p, const FPoint& q) { return CutX(p, q, x2); });
    if (poly.n >= 3)
        poly = ClipPolygon(poly, [y1](const FPoint& p) { return p.y >= y1; }, [y1](const FPoint& p, const FPoint& q) { return CutY(p, q, y1); });
    if (poly.n >= 3)
        poly = ClipPolygon(poly, [y2](const FPoint& p) { return p.y <= y2; }, [y2](const FPoint& p, const FPoint& q) { return CutY(p, q, y2); });
    if (poly.n < 3) return;
    // A convex polygon is drawn as a fan around its first point: 5 points give 3 triangles and 9
    // vertices.
    for (size_t i = 1; i + 1 < poly.n; ++i)
        for (const FPoint& p : {poly.p[0], poly.p[i], poly.p[i + 1]}) Vertex(p.x, p.y, au, av, solid, p.x, p.y, item);
}

// One bit for each side the point lies beyond: 1 left, 2 right, 4 above, 8 below. A point on the
// edge counts as inside. With a clip of 800 x 600 the point (-5, 700) gives 1 + 8 = 9.
uint32_t OutCode(float x, float y, const QAR::Box& clip) {
    uint32_t code = 0;
    if (x < float(clip.min.x)) code |= 1;
    else if (x > float(clip.max.x)) code |= 2;
    if (y < float(clip.min.y)) code |= 4;
    else if (y > float(clip.max.y)) code |= 8;
    return code;
}

// Cohen-Sutherland clipping: while an end lies outside, that end is moved to one of the clip's
// edges and its code taken again. The segment runs from rect.max to rect.min, since UILDrawLine
// stores its start in max.
void Builder::Line(const UILDrawItem& item) {
    Open(BatchKind::Lines);  // even when nothing of the segment remains
    float x0 = float(item.rect.max.x), y0 = float(item.rect.max.y);
    float x1 = float(item.rect.min.x), y1 = float(item.rect.min.y);
    const QAR::Box& c = item.clip;
    uint32_t c0 = OutCode(x0, y0, c), c1 = OutCode(x1, y1, c);
    for (;;) {
        if ((c0 | c1) == 0) break;
        // Both ends lie beyond the same side, so no part of the segment can be inside.
        if (c0 & c1) return;
        const uint32_t out = c0 ? c0 : c1;
        float x = 0, y = 0;
        // The other end does not have this bit, or the test above would have returned, so the two
        // ends differ along the divided axis and the divisor is not 0. From (-10, 5) to (20, 5)
        // with a left edge of 0, the first end becomes (0, 5).
        if (out & 8) x = x0 + (x1 - x0) * (float(c.max.y) - y0) / (y1 - y0), y = float(c.max.y);
        else if (out & 4) x = x0 + (x1 - x0) * (float(c.min.y) - y0) / (y1 - y0), y = float(c.min.y);
        else if (out & 2) y = y0 + (y1 - y0) * (float(c.max.x) - x0) / (x1 - x0), x = float(c.max.x);
        else y = y0 + (y1 - y0) * (float(c.min.x) - x0) / (x1 - x0), x = float(c.min.x);
        // c0 is picked whenever it is not 0, so equality tells which end was cut.
        if (out == c0) x0 = x, y0 = y, c0 = OutCode(x0, y0, c);
        else x1 = x, y1 = y, c1 = OutCode(x1, y1, c);
    }
    Vertex(x0, y0, au, av, solid, x0, y0, item);
    Vertex(x1, y1, au, av, solid, x1, y1, item);
}

// Records a command of its own instead of adding vertices; UILQuadVertices makes the corners at
// each draw. No batch may be open here, or that batch would be pushed after the quad and painted
// over it. Item closes it beforehand.
void Builder::Quad(const UILDrawItem& item, D3D9::IBaseTexture* texture, int32_t width, int32_t height,
                   int32_t format, const QAR::Box& source) {
    UILDrawCommand c;
    c.kind = UILCommandKind::TexturedQuad;
    c.rect = item.rect;
    c.clip = item.clip;
    c.source = source;
    c.texWidth = width, c.texHeight = height, c.texFormat = format;
    c.texture = texture;
    c.color = item.color;
    c.desaturation = item.desaturation;
    c.angle = item.angle;
    if (item.angle != 0.0f) {
        // The turn is about the middle of the rectangle, in whole pixels; an inverted side counts
        // as 0 long.
        c.centerX = item.rect.min.x + std::max(item.rect.max.x - item.rect.min.x, 0) / 2;
        c.centerY = item.rect.min.y + std::max(item.rect.max.y - item.rect.min.y, 0) / 2;
    }
    // The stored item is needed at draw time to pick the animation cell and to map the second
    // texture again. Other quads leave it null and skip that work.
    if (item.animation >= 0 || item.secondTexture >= 0) {
        c.item = current;
        c.secondTexture = UILCommonSecondTextureDevice(item);
    }
    c.second = second;
    c.secondRect = secondRect;
    s.commands.push_back(c);
}

// Chooses among three ways: an image with its own texture becomes a quad from that texture, one in
// the atlas becomes either a quad from the atlas or part of the running batch, and an unknown one
// is skipped.
void Builder::Image(const UILDrawItem& item, bool ownCommand) {
    const UILImage* image = s.cache.Image(item.index);
    if (!image) return;
    if (image->texture) {
        Quad(item, image->texture, image->width, image->height, int32_t(D3D9::Format::A8R8G8B8), item.source);
        return;
    }
    if (image->node < 0) return;  // neither in the atlas nor with a texture: not drawn
    // The source is relative to the image, so the image's place in the atlas is added: 0..32 with
    // the node at x = 100 becomes 100..132.
    const QAR::Point at = s.cache.Packer().NodePosition(image->node);
    const QAR::Box moved{{item.source.min.x + at.x, item.source.min.y + at.y, QAR::NoZ},
                         {item.source.max.x + at.x, item.source.max.y + at.y, QAR::NoZ}};
    if (ownCommand) {
        Quad(item, s.cache.Atlas(), s.cache.AtlasWidth(), s.cache.AtlasHeight(), int32_t(D3D9::Format::A8R8G8B8), moved);
        return;
    }
    Open(BatchKind::Triangles);
    const float u1 = float(moved.min.x) * au, v1 = float(moved.min.y) * av;
    const float u2 = float(moved.max.x) * au, v2 = float(moved.max.y) * av;
    // A turned image goes through the unclipped path, as an axis-aligned clip cannot be applied to
    // turned edges by moving spans.
    if (item.angle != 0.0f) RotatedQuad(item, item.rect, u1, v1, u2, v2);
    else ClippedQuad(item, item.rect, u1, v1, u2, v2, second);
}

// One quad a strip, laid left to right over the item's rect, each strip's width scaled by rect
// width / text width; a bordered strip's border texel is left out of its texture rectangle. A text
// with neither strips nor a texture of its own is a solid rectangle.
void Builder::Text(const UILDrawItem& item, bool ownCommand) {
    const UILText* text = UILGetTextCache().Text(item.index);
    if (!text) return;
    if (text->texture) {
        Quad(item, text->texture, text->rasterWidth, text->height, int32_t(D3D9::Format::A8R8G8B8),
             QAR::Box{{0, 0, QAR::NoZ}, {text->rasterWidth, text->height, QAR::NoZ}});
        TurnAboutLineStart(item);
        return;
    }
    if (text->strips.empty()) {
        Solid(item, item.rect);
        return;
    }
    // A long line is stored as several atlas nodes, none of which shows more than this many pixels
    // of the raster.
    const int32_t limit = UILGetTextCache().StripLimit();
    const int32_t border = text->bordered ? 1 : 0;
    const int64_t rectWidth = int64_t(item.rect.max.x) - item.rect.min.x;
    int64_t x = item.rect.min.x;
    for (size_t j = 0; j < text->strips.size(); ++j) {
        if (!s.cache.Packer().IsNode(text->strips[j])) continue;
        const QAR::Box node = s.cache.Packer().NodeRect(text->strips[j]);
        // With a border, a node from 100 to 164 is read from 101 to 163.
        const QAR::Box source{{node.min.x + border, node.min.y + border, QAR::NoZ},
                              {node.max.x - border, node.max.y - border, QAR::NoZ}};
        // The last strip takes what is left: a raster of 600 with a limit of 256 gives 256, 256
        // and 88.
        const int32_t stripWidth = std::min(limit, text->rasterWidth - int32_t(j) * limit);
        // Scales the strip to the rectangle, multiplied in 64 bits before dividing: 256 of a text
        // 600 wide in a rectangle of 300 becomes 128. A text without width gives strips of width
        // 0.
        const int64_t width = text->width > 0 ? int64_t(stripWidth) * rectWidth / text->width : 0;
        const QAR::Box rect{{int32_t(x), item.rect.min.y, QAR::NoZ}, {int32_t(x + width), item.rect.max.y, QAR::NoZ}};
        x += width;
        UILDrawItem strip = item;
        strip.rect = rect;
        if (ownCommand) {
            Quad(strip, s.cache.Atlas(), s.cache.AtlasWidth(), s.cache.AtlasHeight(), int32_t(D3D9::Format::A8R8G8B8), source);
            TurnAboutLineStart(item);
            continue;
        }
        Open(BatchKind::Triangles);
        const float u1 = float(source.min.x) * au, v1 = float(source.min.y) * av;
        const float u2 = float(source.max.x) * au, v2 = float(source.max.y) * av;
        ClippedQuad(strip, rect, u1, v1, u2, v2, second);
    }
}

// The type is checked before the cast, since a base texture can also be a cube or volume texture.
D3D9::ITexture* AsTexture(D3D9::IBaseTexture* texture) {
    return texture && texture->GetType() == D3D9::ResourceType::Texture ? static_cast<D3D9::ITexture*>(texture) : nullptr;
}

void Builder::Texture(const UILDrawItem& item) {
    D3D9::IBaseTexture* texture = item.texture;
    int32_t width = 0, height = 0, format = 0;
    TextureManager* manager = TextureManager::Get();
    // A manager id takes precedence over a device texture in the item. With neither a usable id
    // nor a plain texture the sizes stay 0, and UILQuadVertices then divides by 1.
    if (item.textureId >= 0 && manager) {
        texture = manager->GetTexture(item.textureId);
        const TextureSize size = manager->GetTextureSize(item.textureId);
        width = int32_t(size.width), height = int32_t(size.height);
        format = int32_t(manager->GetTextureFormat(item.textureId));
    } else if (D3D9::ITexture* t = AsTexture(texture)) {
        D3D9::SurfaceDesc desc;
        if (D3D9::Succeeded(t->GetLevelDesc(0, desc))) width = int32_t(desc.width), height = int32_t(desc.height), format = int32_t(desc.format);
    }
    QAR::Box source = item.source;
    // An empty source means the whole texture.
    if (source.IsEmpty()) source = QAR::Box{{0, 0, QAR::NoZ}, {width, height, QAR::NoZ}};
    Quad(item, texture, width, height, format, source);
    // Kept so that DrawQuad asks the manager for the texture again at each draw instead of using
    // the pointer found during this build.
    s.commands.back().textureId = item.textureId;
}

// Turns one item into vertices or commands. The transition is applied to a copy, so the stored
// item keeps its original values and the next build starts from them and not from changed ones.
void Builder::Item(const UILDrawItem& stored) {
    if (UILCommonIsHiddenFrame(stored)) return;
    current = &stored;
    UILDrawItem item = stored;
    if (item.transition) UILCommonApplyTransition(item);
    // The second texture spans the whole item (every strip of a text takes its part of it).
    second = white;
    secondRect = item.rect;
    if (item.secondTexture >= 0 && !UILCommonSecondTextureMap(item, second)) second = white;
    // An animated item needs its own command because its cell is picked at draw time, which
    // vertices already in the buffer could not follow. A turned text needs one so that its strips
    // can turn about a common point.
    const bool ownCommand = item.animation >= 0 || UILCommonSecondTextureNeedsCommand(item) ||
                            (item.kind == UILItemKind::Text && item.angle != 0.0f);
    const UILImage* image = item.kind == UILItemKind::Image ? s.cache.Image(item.index) : nullptr;
    // Anything that draws with a command of its own ends the running batch first, so that commands
    // stay in the order of the items and later items cover earlier ones.
    bool breaks = ownCommand || item.kind == UILItemKind::Video || item.kind == UILItemKind::Minimap ||
                  item.kind == UILItemKind::Texture || (image && image->texture);
    breaks = breaks || (open == BatchKind::Lines && item.kind != UILItemKind::Line) ||
             (open == BatchKind::Triangles && item.kind == UILItemKind::Line);
    if (breaks) Close();
    switch (item.kind) {
        case UILItemKind::Image: Image(item, ownCommand); break;
        case UILItemKind::Texture: Texture(item); break;
        case UILItemKind::Text: Text(item, ownCommand); break;
        case UILItemKind::SolidRect: Solid(item, item.rect); break;
        case UILItemKind::SolidTriangle: Triangle(item); break;
        case UILItemKind::Line: Line(item); break;
        // Leaves the drawing to the minimap, which gets the place, the clip, the angle and the id
        // of the mask texture.
        case UILItemKind::Minimap: {
            UILDrawCommand c;
            c.kind = UILCommandKind::Minimap;
            c.rect = item.rect, c.clip = item.clip, c.maskTexture = item.textureId, c.angle = item.angle;
            s.commands.push_back(c);
            break;
        }
        case UILItemKind::Video: {
            UILDrawCommand c;
            c.kind = UILCommandKind::Video;
            c.rect = item.rect, c.source = item.source, c.clip = item.clip;
            c.color = item.color, c.desaturation = item.desaturation, c.angle = item.angle;
            c.video = item.object;
            // As with a quad, the turn is about the middle of the rectangle.
            if (item.angle != 0.0f) {
                c.centerX = item.rect.min.x + std::max(item.rect.max.x - item.rect.min.x, 0) / 2;
                c.centerY = item.rect.min.y + std::max(item.rect.max.y - item.rect.min.y, 0) / 2;
            }
            // A set item also selects another shader pass for the video in DrawVideoCommand.
            if (item.animation >= 0 || item.secondTexture >= 0) {
                c.item = &stored;
                c.secondTexture = UILCommonSecondTextureDevice(item);
            }
            c.second = second;
            c.secondRect = secondRect;
            s.commands.push_back(c);
            break;
        }
    }
}

// ---- upload -------------------------------------------------------------------------------------

bool GrowthAllowed() {
    // Growth is allowed in developer mode or by the setting; without the hook the setting alone
    // decides.
    bool developer = false;
    if (auto hook = GetRendererVarHooks().developerMode) developer = hook();
    return developer || Vars::zq_UIL_DoGrow.Get() != 0;
}

// Copies the built vertices to the device buffer and sets uploaded to the number that fit. On each
// early return uploaded is 0, and TrimBatches then removes the batches.
void Upload(LayerState& s) {
    const uint32_t n = uint32_t(s.vertices.size());
    s.uploaded = 0;
    if (n == 0) return;
    uint32_t count = n;
    if (s.buffer.GetCount() < n) {
        // Growth can be refused only once a buffer exists; the first one is made in any case.
        if (s.buffer.GetDeviceBuffer() && !GrowthAllowed()) {
            count = s.buffer.GetCount();
        } else {
            s.buffer.Release();
            // Takes the larger of the need plus the spare and the configured size: 3000 vertices
            // with a setting of 4000 give 4024. A negative setting counts as 0.
            const uint32_t capacity = std::max<uint32_t>(n + kGrowthSpare, uint32_t(std::max(Vars::zq_UIL_NumVertices.Get(), 0)));
            RenderDevice* rd = RenderDevice::Get();
            D3D9::IVertexBuffer* created = nullptr;
            if (!rd || !rd->CreateDefaultVertexBuffer(created, capacity * kVertexStride, D3D9::Usage::WriteOnly,
                                                      D3D9::Pool::Managed, "zqUIL", __LINE__))
                return;  // logged and flagged by the device; no batch is drawn
            s.buffer.Attach(created, 0, capacity, kVertexStride);
            (void)created->Release();  // the handle holds its own reference
        }
    }
    void* bits = s.buffer.Lock(0, count, LockMode::NoOverwrite);
    if (!bits) return;  // logged by the handle
    std::memcpy(bits, s.vertices.data(), size_t(count) * kVertexStride);
    s.buffer.Unlock();
    s.uploaded = count;
}

// Batches reach no further than the vertices the buffer holds: with growth off a longer list is
// cut, and the batches past the cut are dropped.
void TrimBatches(LayerState& s) {
    if (s.uploaded >= s.vertices.size()) return;
    bool cut = false;
    for (auto it = s.commands.begin(); it != s.commands.end();) {
        // Quads, videos and minimaps do not draw from the buffer, so they are kept whatever was
        // uploaded.
        const bool batch = it->kind == UILCommandKind::TriangleBatch || it->kind == UILCommandKind::LineBatch;
        if (!batch || uint32_t(it->firstVertex + it->vertexCount) <= s.uploaded) {
            ++it;
            continue;
        }
        cut = true;
        if (uint32_t(it->firstVertex) >= s.uploaded) {
            it = s.commands.erase(it);
            continue;
        }
        // With 1000 vertices uploaded, a batch of 300 from 900 is cut to 100, and DrawBatch then
        // draws the 33 whole triangles in it. A batch that starts at 1000 or later was erased
        // above.
        it->vertexCount = int32_t(s.uploaded) - it->firstVertex;
        ++it;
    }
    if (cut && !s.trimTold) {
        s.trimTold = true;
        LogRenderError(D3D9::Result::Ok, "UIL vertex buffer holds %u of %zu vertices: batches cut", s.uploaded,
                       s.vertices.size());
    }
}

// ---- drawing ------------------------------------------------------------------------------------

UILShaderData* ShaderDataOf(Shader* shader) {
    // Null when the shader is missing or carries data of another type, in which case
    // ShaderPass::Begin refuses.
    return shader ? dynamic_cast<UILShaderData*>(shader->GetShaderData()) : nullptr;
}

// Scope of one draw through the layer's effect: Begin opens the effect and the pass, and the
// destructor closes them. The draw call must be made while the object lives.
struct ShaderPass {
    Shader* shader;
    UILShaderData* data;
    bool begun = false;
    // Stays -1 when the effect has no pass of the wanted index, so the destructor does not end a
    // pass that was not begun.
    int32_t pass = -1;
    ShaderPass(Shader* s, UILShaderData* d) : shader(s), data(d) {}
    // planes: a video's Y, Cr and Cb textures, or null.
    bool Begin(int32_t index, D3D9::IBaseTexture* tex, D3D9::EffectHandle second, D3D9::IBaseTexture* tex2,
               D3D9::IBaseTexture* const* planes = nullptr) {
        // A failure here leaves begun false, so the destructor has nothing to undo.
        if (!shader || !data || !shader->BeginShader()) return false;
        begun = true;
        shader->SetTexture(tex, data->tex);
        shader->SetTexture(tex2, second);
        if (planes) {
            shader->SetTexture(planes[0], data->texY);
            shader->SetTexture(planes[1], data->texCr);
            shader->SetTexture(planes[2], data->texCb);
        }
        if (index < shader->GetPassCount()) {
            shader->BeginPass(index);
            pass = index;
        }
        shader->CommitChanges();
        return true;
    }
    ~ShaderPass() {
        if (!begun) return;
        if (pass >= 0) shader->EndPass();
        shader->EndShader();
        // The effect lets go of the textures, so a reset finds no default-pool texture it holds.
        for (D3D9::EffectHandle h : {data->tex, data->tex2wrap, data->tex2clamp, data->texY, data->texCr, data->texCb})
            shader->SetTexture(nullptr, h);
    }
};

// Draws one range of the shared buffer with the atlas bound as both textures; vertices without a
// second texture point at its white spot.
void DrawBatch(LayerState& s, const UILDrawCommand& c, D3D9::IDevice* device) {
    if (!s.buffer.GetDeviceBuffer() || c.vertexCount <= 0) return;
    s.buffer.Activate(0, 0, false, kVertexStride);  // a failure is logged; the batch is still drawn
    (void)device->SetVertexDeclaration(s.declaration);  // refused only without a device
    ShaderPass pass(s.shader.Get(), ShaderDataOf(s.shader.Get()));
    UILShaderData* data = ShaderDataOf(s.shader.Get());
    if (!pass.Begin(0, s.cache.Atlas(), data ? data->tex2clamp : D3D9::EffectHandle{}, s.cache.Atlas())) return;
    const bool lines = c.kind == UILCommandKind::LineBatch;
    // Two vertices make a line and three a triangle; the division drops an incomplete one at the
    // end of a cut batch.
    const uint32_t primitives = uint32_t(c.vertexCount) / (lines ? 2u : 3u);
    if (primitives == 0) return;
    const D3D9::Result r = device->DrawPrimitive(lines ? D3D9::PrimitiveType::LineList : D3D9::PrimitiveType::TriangleList,
                                                 uint32_t(c.firstVertex), primitives);
    if (D3D9::Failed(r)) LogRenderError(r, "UIL batch draw failed");
}

// The second texture's map of a command, taken again at each draw: its animation and its box and
// angle transition move on without a rebuild of the vertices.
void RemapSecond(const UILDrawCommand& c, UILDrawCommand& cell) {
    if (!c.item || c.item->secondTexture < 0) return;
    UILDrawItem mapped = *c.item;
    // The map spans the whole item as built, with its transition applied. The stored item's own
    // rectangle lacks that, and the command's rectangle may be just one strip of a text.
    mapped.rect = c.secondRect;
    UILSecondMap map;
    if (UILCommonSecondTextureMap(mapped, map)) cell.second = map;
}

void DrawQuad(LayerState& s, const UILDrawCommand& c, D3D9::IDevice* device) {
    D3D9::IBaseTexture* texture = c.texture;
    // The manager is asked again at each draw, so a texture it has replaced since the build is
    // picked up.
    if (c.textureId >= 0)
        if (TextureManager* manager = TextureManager::Get()) texture = manager->GetTexture(c.textureId);
    UILVertex quad[4];
    UILDrawCommand cell = c;
    // Changes the source in the copy alone; the command keeps the original one for the next draw.
    if (c.item && c.item->animation >= 0) UILCommonSelectAnimationCell(*c.item, cell.source);
    RemapSecond(c, cell);
    // False means wholly clipped away, so neither the declaration nor the shader is touched.
    if (!UILQuadVertices(cell, quad)) return;
    (void)device->SetVertexDeclaration(s.declaration);  // refused only without a device
    UILShaderData* data = ShaderDataOf(s.shader.Get());
    // Pass 1 goes with the wrapping second texture, pass 0 with the clamped one; the handle chosen
    // below has to match.
    const bool wrap = c.item && UILCommonSecondTextureWraps(*c.item);
    D3D9::IBaseTexture* second = c.secondTexture ? c.secondTexture : s.cache.Atlas();
    ShaderPass pass(s.shader.Get(), data);
    if (!pass.Begin(wrap ? 1 : 0, texture, data ? (wrap ? data->tex2wrap : data->tex2clamp) : D3D9::EffectHandle{}, second))
        return;
    const D3D9::Result r = device->DrawPrimitiveUP(D3D9::PrimitiveType::TriangleStrip, 2, quad, kVertexStride);
    if (D3D9::Failed(r)) LogRenderError(r, "UIL quad draw failed");
}

// A video: the object makes its textures when it has none; one asked to close is closed here, on
// the device thread, and not drawn; one wholly clipped away is neither drawn nor decoded.
void DrawVideoCommand(LayerState& s, const UILDrawCommand& c, D3D9::IDevice* device) {
    // Null and objects of another class are skipped alike.
    BinkWrapper* video = dynamic_cast<BinkWrapper*>(c.video);
    if (!video) return;
    const bool prepared = video->PrepareTextures();
    if (video->CloseRequested()) {
        video->Close();
        return;
    }
    if (!prepared) return;  // tried again at the next draw
    // The plane size is known only from the video object, so it is filled into a copy. An empty
    // source, as recorded when the size was not yet known, then becomes the whole plane.
    UILDrawCommand cell = c;
    cell.texWidth = video->PlaneWidth(), cell.texHeight = video->PlaneHeight();
    if (cell.texWidth <= 0 || cell.texHeight <= 0) return;
    if (cell.source.IsEmpty()) cell.source = QAR::Box{{0, 0, QAR::NoZ}, {cell.texWidth, cell.texHeight, QAR::NoZ}};
    RemapSecond(c, cell);
    UILVertex quad[4];
    // Comes before DecodeAndBind, so a video outside its clip costs no decoding.
    if (!UILQuadVertices(cell, quad)) return;
    D3D9::IBaseTexture* planes[3] = {};
    const bool bound = video->DecodeAndBind([&planes](const char* name, D3D9::IBaseTexture* texture) {
        // The video names its planes and the array is ordered Y, Cr, Cb, as ShaderPass::Begin
        // expects; a name other than the first two is taken as Cb.
        const int index = std::strcmp(name, "tex_Y") == 0 ? 0 : std::strcmp(name, "tex_Cr") == 0 ? 1 : 2;
        planes[index] = texture;
    });
    if (!bound) return;
    (void)device->SetVertexDeclaration(s.declaration);  // refused only without a device
    UILShaderData* data = ShaderDataOf(s.shader.Get());
    D3D9::IBaseTexture* second = c.secondTexture ? c.secondTexture : s.cache.Atlas();
    ShaderPass pass(s.shader.Get(), data);
    // Pass 3 is for a video with an animation or a second texture, pass 2 for a plain one.
    if (!pass.Begin(c.item ? 3 : 2, nullptr, data ? data->tex2clamp : D3D9::EffectHandle{}, second, planes)) return;
    const D3D9::Result r = device->DrawPrimitiveUP(D3D9::PrimitiveType::TriangleStrip, 2, quad, kVertexStride);
    if (D3D9::Failed(r)) LogRenderError(r, "UIL video draw failed");
}

// The offsets follow from the element sizes: 16 bytes of position, 8 and 12 of texture coordinates
// and 4 of colour, 40 in all. A change to UILVertex has to be made here too.
const D3D9::VertexElement kUILDeclaration[] = {
    {0, 0, D3D9::DeclType::Float4, 0, D3D9::DeclUsage::Position, 0},
    {0, 16, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::TexCoord, 0},
    {0, 24, D3D9::DeclType::Float3, 0, D3D9::DeclUsage::TexCoord, 1},
    {0, 36, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
    D3D9::kDeclEnd,
};

void StreamingFill(float x0, float y0, float x1, float y1, uint32_t colour) {
    // The coordinates lose their fractions, as the layer's rectangles are in whole pixels.
    UILDrawSolidRect(QAR::Box{{int32_t(x0), int32_t(y0), QAR::NoZ}, {int32_t(x1), int32_t(y1), QAR::NoZ}}, colour, 0);
}

void StreamingImage(float x0, float y0, float x1, float y1, D3D9::IBaseTexture* texture) {
    UILDrawDeviceTexture(texture, 0xFFFFFFFFu,
                         QAR::Box{{int32_t(x0), int32_t(y0), QAR::NoZ}, {int32_t(x1), int32_t(y1), QAR::NoZ}});
}

// A line of the chart's text at its natural size in the layer's default face.
void StreamingText(float x, float y, const char* text, uint32_t colour) {
    // The box has no size, just a place.
    const QAR::Box at{{int32_t(x), int32_t(y), QAR::NoZ}, {int32_t(x), int32_t(y), QAR::NoZ}};
    UILAddText(text, at, CreateFontFace("Arial, 16"), colour, 0, 0.0f, nullptr, 0, nullptr);
}

}  // namespace

// ---- videos -------------------------------------------------------------------------------------

int32_t UILVideoWidth(const IUILVideo* video) {
    // Null or a video of another class gives 0, as the pointer form of dynamic_cast does not
    // throw.
    const BinkWrapper* b = dynamic_cast<const BinkWrapper*>(video);
    return b ? b->PlaneWidth() : 0;
}
int32_t UILVideoHeight(const IUILVideo* video) {
    const BinkWrapper* b = dynamic_cast<const BinkWrapper*>(video);
    return b ? b->PlaneHeight() : 0;
}

// For callers that need several layer calls, or work on the font faces, to be one step for other
// threads.
QAR::CriticalSection& UILLock() { return State().lock; }

// ---- life cycle ---------------------------------------------------------------------------------

void UILInit() {
    // Brings the layer to a known state under the lock. The image cache and the text cache are
    // linked to each other before the atlas is set up, as texts keep their strips in that atlas.
    LayerState& s = State();
    QAR::ScopedLock lock(s.lock);
    UILCommonStart();
    UILCommonCreateMovieShaders();
    // The text cache gets its image cache and the image cache its text side, so a rebuild of the
    // atlas can handle both.
    UILGetTextCache().SetImageCache(&s.cache);
    s.cache.SetTextAtlas(&UILGetTextCache());
    s.cache.Init(Vars::zq_uiTextureWidth.Get(), Vars::zq_uiTextureHeight.Get());
    s.color = 0xFFFFFFFFu;
    s.desaturation = 0;
    s.transition = nullptr;
    s.active = true;
    s.invalidated = false;
    // No frame has this number, so the first UILUpdate after a start is not taken for a repeat.
    s.lastFrame = -1;
    s.trimTold = false;
    s.items.clear(), s.items.reserve(kInitialItems);
    s.commands.clear(), s.commands.reserve(kInitialCommands);
    // Sets the clip to the whole screen; before this it is the empty box and items would be cut
    // away.
    UILSetScreenSize();
    if (D3D9::IDevice* device = LayerDevice()) {
        const D3D9::Result r = device->CreateVertexDeclaration(kUILDeclaration, s.declaration);
        // The pointer is set to null on failure, so UILShutdown does not release something that
        // was never made.
        if (D3D9::Failed(r)) {
            s.declaration = nullptr;
            LogRenderError(r, "UIL vertex declaration failed");
        }
    }
    // The shader comes from a shared cache and may already carry its data from an earlier start,
    // so new data is attached only when there is none.
    if (IShaderCache* shaders = GetEngineShaderCache())
        if (shaders->GetShaderDefault(s.shader, QAR::StrID(kUILShaderFile)) && s.shader && !s.shader->GetShaderData())
            s.shader->SetShaderData(new UILShaderData);
    (void)s.cache.FindOrAdd(kUILWhiteImage);  // a missing file leaves the white coordinates on the atlas texels
    s.verticesDirty = true;
    RegisterLostCallback(&UILOnDeviceLost);
    QAR_LOG(QAR::Cat::ZQ, "UIL: started, atlas %d x %d", s.cache.AtlasWidth(), s.cache.AtlasHeight());
}

void UILShutdown() {
    LayerState& s = State();
    // The movie player and the videos are closed before the interface lock is taken.
    UILCommonReleaseMoviePlayer();
    CloseAllVideos();
    QAR::ScopedLock lock(s.lock);
    // Taken off before anything is released, so a lost device no longer calls into a layer that is
    // being taken apart.
    UnregisterLostCallback(&UILOnDeviceLost);
    UILCommonStop();
    // Destroys the renderers that the layer owns; the one of the overlay texts clears its global
    // pointer on the way.
    for (auto& layer : s.layers) layer.clear();
    s.layers.clear();
    s.items.clear();
    s.commands.clear();
    s.vertices.clear();
    ReleaseClosedVideos();  // no item is left to point at them
    s.cache.Shutdown();
    UILGetTextCache().Clear();
    DestroyAllBlendImages();
    s.buffer.Release();
    s.uploaded = 0;
    if (s.declaration) (void)s.declaration->Release();  // the last reference
    s.declaration = nullptr;
    s.shader = nullptr;
    s.verticesDirty = false;
    s.invalidated = false;
    s.lastFrame = -1;
}

// Drops what lives on the device and keeps the items, so the next frame builds and uploads the
// same picture again without asking the renderers. Until then DrawBatch finds no buffer and
// returns.
void UILOnDeviceLost() {
    LayerState& s = State();
    QAR::ScopedLock lock(s.lock);
    s.buffer.Release();
    s.uploaded = 0;
    s.cache.OnDeviceLost();
    s.verticesDirty = true;
}

// ---- layers and update --------------------------------------------------------------------------

bool UILRegisterRenderer(int32_t layer, std::unique_ptr<IUILRenderer> renderer) {
    if (layer < -1 || !renderer) return false;
    LayerState& s = State();
    // Layer -1 goes to position 0 and layer 3 to position 4. The sum is made in 64 bits so that
    // the largest layer number does not overflow.
    const size_t position = size_t(int64_t(layer) + 1);
    if (s.layers.size() <= position) s.layers.resize(position + 1);
    // Within a layer, renderers run in the order they were registered.
    s.layers[position].push_back(std::move(renderer));
    return true;
}

size_t UILLayerCount() { return State().layers.size(); }

// Runs at most once a frame, however often it is called. Rebuilds the item list when something
// asked for it; the vertices follow later, in UILBuildVertexBuffers.
void UILUpdate() {
    LayerState& s = State();
    const int64_t frame = GetRenderFrameNumber();
    if (frame == s.lastFrame) return;
    s.lastFrame = frame;
    QAR::Box window = kUILEmptyBox;
    // Asked before the check for an active layer; the result is used at the end, once the
    // interface lock has been let go.
    const bool minimap = GetMinimap().GetDirtyBox(window);
    UILCommonApplyTransitions();
    if (!s.active) return;
    // While the game boots the main thread updates the interface, and the logic thread may then
    // hold the game lock while it waits for the main thread (a world change's terrain): an update
    // that finds the lock taken keeps the invalidation for a later frame instead of waiting.
    if (s.invalidated.load()) {
        QAR::GameLockTryScope game;
        if (game.Held()) {
            QAR::ScopedLock lock(s.lock);
            // The commands go together with the items because they can point at them. If the
            // renderers then add nothing, the empty command list makes the layer draw nothing.
            s.items.clear();
            s.commands.clear();
            ReleaseClosedVideos();  // the last items that could point at them are gone
            UILCommonClearLists();
            // Cleared before the renderers run, so one that calls UILInvalidate while drawing gets
            // another rebuild in a later frame.
            s.invalidated = false;
            s.containsVideo = false;
            // From the lowest layer up, which makes higher layers cover lower ones.
            for (auto& layer : s.layers)
                for (auto& renderer : layer) renderer->Render();
        }
    }
    if (minimap) GetMinimap().CollectMarkers(window);  // takes the interface lock itself, after the map's
}

// Prepares the atlas for what the items use. It has to run before the build, since texture
// coordinates come from the places of the images in the atlas.
void UILRebuildCache() {
    LayerState& s = State();
    QAR::ScopedLock lock(s.lock);
    if (!s.verticesDirty) return;
    // Holds the addresses of the indices and not their values, so the rebuild can change an index
    // where it is stored. The item list must not grow while these are in use.
    std::vector<int32_t*> refs;
    for (UILDrawItem& item : s.items)
        if (item.kind == UILItemKind::Image) refs.push_back(&item.index);
    UILCommonCollectImageRefs(refs);
    // Until an item is drawn (or a repack is asked for) nothing needs the atlas: it is made, and
    // sent whole to the device, with the first frame that draws one, not on the frames before,
    // the first frame above all.
    if (s.items.empty() && refs.empty() && !s.cache.Atlas() && !s.cache.IsCacheFull()) return;
    std::vector<int32_t*> textRefs;
    for (UILDrawItem& item : s.items)
        if (item.kind == UILItemKind::Text) textRefs.push_back(&item.index);
    // The text indices are handed over before the rebuild, which lays out images and text strips
    // in the same atlas.
    UILGetTextCache().SetRefs(std::move(textRefs));
    s.cache.Rebuild(refs);
}

// Builds all commands and vertices anew from the items, then uploads them. A frame without changes
// returns at once and keeps both.
void UILBuildVertexBuffers() {
    LayerState& s = State();
    QAR::ScopedLock lock(s.lock);
    if (!s.verticesDirty) return;
    s.commands.clear();
    s.vertices.clear();
    s.vertices.reserve(kInitialVertices);
    Builder builder(s);
    for (const UILDrawItem& item : s.items) builder.Item(item);
    // The last batch has no following item to close it; without this its vertices would have no
    // command.
    builder.Close();
    s.verticesDirty = false;
    Upload(s);
    // Has to follow the upload, which tells how many vertices the batches may use.
    TrimBatches(s);
}

// Walks the commands in order, which is the paint order of the items. It changes neither list, so
// the same commands serve until the next build.
void UILDraw() {
    LayerState& s = State();
    QAR::ScopedLock lock(s.lock);
    D3D9::IDevice* device = LayerDevice();
    if (!device) return;
    for (const UILDrawCommand& c : s.commands) {
        switch (c.kind) {
            case UILCommandKind::TriangleBatch:
            case UILCommandKind::LineBatch: DrawBatch(s, c, device); break;
            case UILCommandKind::TexturedQuad: DrawQuad(s, c, device); break;
            case UILCommandKind::Video: DrawVideoCommand(s, c, device); break;
            case UILCommandKind::Minimap: GetMinimap().Draw(c); break;
        }
    }
}

void UILRenderFrame() {
    UILCommonUpdateMoviePlayer();
    UILDrawLoadingFrame();
}

// The order matters: atlas places first, then vertices made from them, then the draw. One hold of
// the lock covers all steps, so no other thread can append an item and move the list while
// commands point into it.
void UILDrawLoadingFrame() {
    QAR::ScopedLock lock(State().lock);
    UILRebuildCache();
    UILCommonUpdateImageAnimations();
    UILBuildVertexBuffers();
    UILDraw();
}

// ---- state --------------------------------------------------------------------------------------

void UILSetScreenSize() {
    int32_t w = 1, h = 1;
    // The size is read before the lock is taken.
    ScreenSize(w, h);
    QAR::ScopedLock lock(State().lock);
    State().clip = QAR::Box{{0, 0, QAR::NoZ}, {w, h, QAR::NoZ}};
}

QAR::Box UILGetScreenBox() {
    int32_t w = 1, h = 1;
    ScreenSize(w, h);
    return QAR::Box{{0, 0, QAR::NoZ}, {w, h, QAR::NoZ}};
}

// Only raises a flag, so it can be called without the lock; the rebuild happens in a later
// UILUpdate.
void UILInvalidate() { State().invalidated = true; }
void UILSetActive(bool on) {
    QAR::ScopedLock lock(State().lock);
    // Switching off stops rebuilds, while UILDraw goes on drawing the commands of the last one. An
    // invalidation made meanwhile is kept and acted on once the layer is active again.
    State().active = on;
}
bool UILIsActive() {
    QAR::ScopedLock lock(State().lock);
    return State().active;
}
void UILSetClip(const QAR::Box& clip) {
    QAR::ScopedLock lock(State().lock);
    State().clip = clip;
}
QAR::Box UILGetClip() {
    QAR::ScopedLock lock(State().lock);
    return State().clip;
}
void UILSetVerticesDirty() {
    QAR::ScopedLock lock(State().lock);
    State().verticesDirty = true;
}
// Colour and desaturation are single words the logic thread writes while it holds the game lock.
void UILSetColor(uint32_t color) { State().color = color; }
uint32_t UILGetColor() { return State().color; }
void UILSetDesaturation(uint8_t desaturation) { State().desaturation = desaturation; }
uint8_t UILGetDesaturation() { return State().desaturation; }
void UILBindTransition(UILTransition* transition) {
    QAR::ScopedLock lock(State().lock);
    // Applies to items made from now on; null ends the binding without touching items already in
    // the list.
    State().transition = transition;
}
UILTransition* UILBoundTransition() {
    QAR::ScopedLock lock(State().lock);
    return State().transition;
}
// To be called before a transition is destroyed: takes it out of each stored item and out of the
// binding for new ones. The vertices are rebuilt, because they were made with its effect applied.
void UILUnbindTransition(const UILTransition* transition) {
    LayerState& s = State();
    QAR::ScopedLock lock(s.lock);
    if (!transition) return;
    for (UILDrawItem& item : s.items)
        if (item.transition == transition) item.transition = nullptr;
    if (s.transition == transition) s.transition = nullptr;
    s.verticesDirty = true;
}

// ---- draw calls ---------------------------------------------------------------------------------

void UILDrawSolidRect(const QAR::Box& rect, uint32_t color, uint8_t desaturation) {
    // Held over both steps, so the clip read by FreshItem and the place in the list belong
    // together.
    QAR::ScopedLock lock(State().lock);
    UILDrawItem item = FreshItem(UILItemKind::SolidRect);
    item.rect = rect, item.color = color, item.desaturation = desaturation;
    Append(item, nullptr);
}

void UILDrawSolidTriangle(const QAR::Point& a, const QAR::Point& b, const QAR::Point& c, uint32_t color,
                          uint8_t desaturation) {
    QAR::ScopedLock lock(State().lock);
    UILDrawItem item = FreshItem(UILItemKind::SolidTriangle);
    // The box serves as storage for two corners and the third goes into source.min;
    // Builder::Triangle reads them back the same way.
    item.rect = QAR::Box{a, b};
    item.source.min = c;
    item.color = color, item.desaturation = desaturation;
    Append(item, nullptr);
}

void UILDrawLine(const QAR::Point& from, const QAR::Point& to, uint32_t color, uint8_t desaturation) {
    QAR::ScopedLock lock(State().lock);
    UILDrawItem item = FreshItem(UILItemKind::Line);
    // The start goes into max and the end into min, the order in which Builder::Line reads them.
    item.rect = QAR::Box{to, from};
    item.color = color, item.desaturation = desaturation;
    Append(item, nullptr);
}

void UILDrawTexture(const UILImageAnimation* animation, int32_t textureId, uint32_t color, uint8_t desaturation,
                    float angle, const QAR::Box& rect) {
    QAR::ScopedLock lock(State().lock);
    UILDrawItem item = FreshItem(UILItemKind::Texture);
    item.textureId = textureId, item.color = color, item.desaturation = desaturation, item.angle = angle;
    item.rect = rect;
    Append(item, animation);
}

void UILDrawDeviceTexture(D3D9::IBaseTexture* texture, uint32_t color, const QAR::Box& rect) {
    QAR::ScopedLock lock(State().lock);
    UILDrawItem item = FreshItem(UILItemKind::Texture);
    item.texture = texture, item.color = color, item.rect = rect;
    Append(item, nullptr);
}

void UILAppendImage(const QAR::Box& source, const QAR::Box& rect, int32_t imageIndex, uint32_t color,
                    uint8_t desaturation, float angle, const UILImageAnimation* animation) {
    LayerState& s = State();
    QAR::ScopedLock lock(s.lock);
    UILDrawItem item = FreshItem(UILItemKind::Image);
    item.index = imageIndex, item.rect = rect, item.color = color, item.desaturation = desaturation;
    item.angle = angle;
    item.source = source;
    // An empty or inverted source stands for the whole image; an index the cache does not know
    // gives a source of size 0.
    if (source.IsEmpty() || IsInverted(source)) {
        const UILImage* image = s.cache.Image(imageIndex);
        item.source = QAR::Box{{0, 0, QAR::NoZ}, {image ? image->width : 0, image ? image->height : 0, QAR::NoZ}};
    }
    Append(item, animation);
}

void UILDrawImage(const char* name, const QAR::Box& rect, const QAR::Box& source, uint32_t color,
                  uint8_t desaturation, float angle, const UILImageAnimation* animation) {
    // Finds the image in one of two places. Without a source rectangle the texture manager is
    // tried first, loaded textures before files; with one, or when that finds nothing, the image
    // goes through the atlas cache. A name found in neither draws nothing.
    LayerState& s = State();
    QAR::ScopedLock lock(s.lock);
    TextureManager* manager = TextureManager::Get();
    int32_t textureId = -1;
    if (source.IsEmpty() && manager && name) {
        textureId = manager->FindByName(name);
        if (textureId < 0) textureId = manager->LoadTextureIfExists(name, 0);
    }
    if (textureId >= 0) {
        UILDrawTexture(animation, textureId, color, desaturation, angle, rect);
    } else {
        const int32_t index = s.cache.FindOrAdd(name);
        if (index >= 0) UILAppendImage(source, rect, index, color, desaturation, angle, animation);
    }
    // Drops the pending second texture on each path, also when no item was added, so it does not
    // reach the next image.
    UILCommonClearPendingSecondTexture();
}

void UILDrawVideo(IUILVideo* video, const QAR::Box& rect, uint32_t color, uint8_t desaturation) {
    LayerState& s = State();
    QAR::ScopedLock lock(s.lock);
    UILDrawItem item = FreshItem(UILItemKind::Video);
    item.object = video, item.rect = rect, item.color = color, item.desaturation = desaturation;
    // Empty while the video has no planes yet; DrawVideoCommand then uses the whole plane.
    item.source = QAR::Box{{0, 0, QAR::NoZ}, {UILVideoWidth(video), UILVideoHeight(video), QAR::NoZ}};
    Append(item, nullptr);
    s.containsVideo = true;
}

// ---- image cache --------------------------------------------------------------------------------

int32_t UILFindOrAddImage(const char* name) {
    QAR::ScopedLock lock(State().lock);
    return State().cache.FindOrAdd(name);
}

QAR::Box UILMeasureImage(const char* name) {
    QAR::ScopedLock lock(State().lock);
    return State().cache.Measure(name);
}

bool UILIsCachedImage(const char* name) {
    QAR::ScopedLock lock(State().lock);
    return State().cache.IsCached(name);
}

bool UILRefetchImage(const char* oldName, const char* newName) {
    LayerState& s = State();
    QAR::ScopedLock lock(s.lock);
    if (!s.cache.Refetch(oldName, newName)) return false;
    // The name now stands for other contents, so vertices made from the old image are out of date;
    // a refused change leaves them alone.
    s.verticesDirty = true;
    return true;
}

// Returned without the lock, so a caller that shares the cache with other threads holds UILLock
// while using it.
UILImageCache& UILGetImageCache() { return State().cache; }

// Makes the four corners of a command's quad, or returns false when it lies wholly outside its
// clip. The clip is applied first and the turn afterwards, so a turned quad can reach past its
// clip.
bool UILQuadVertices(const UILDrawCommand& c, UILVertex out[4]) {
    LayerState& s = State();
    QAR::ScopedLock lock(s.lock);
    // A size of 0 counts as 1, which keeps the divisions defined.
    const float w = float(std::max(c.texWidth, 1)), h = float(std::max(c.texHeight, 1));
    int32_t x1 = c.rect.min.x, x2 = c.rect.max.x, y1 = c.rect.min.y, y2 = c.rect.max.y;
    // Built for its screen scale and its white map alone; it adds no vertices or commands here.
    Builder b(s);
    const UILSecondMap& map = c.second.mapped ? c.second : b.white;
    float ca[2] = {float(c.source.min.x) / w, 0}, cb[2] = {float(c.source.max.x) / w, 0};
    float da[2] = {float(c.source.min.y) / h, 0}, db[2] = {float(c.source.max.y) / h, 0};
    if (!UILClipSpan(x1, x2, c.clip.min.x, c.clip.max.x, ca, cb)) return false;
    if (!UILClipSpan(y1, y2, c.clip.min.y, c.clip.max.y, da, db)) return false;
    float sine = 0, cosine = 1;
    const bool turn = c.angle != 0.0f;
    if (turn) QAR::SinCosF(int32_t(std::lround(c.angle)), sine, cosine);
    const int32_t X[2] = {x1, x2}, Y[2] = {y1, y2};
    // Strip order: top left, top right, bottom left, bottom right, which makes two triangles.
    static constexpr int kStrip[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        const int ix = kStrip[i][0], iy = kStrip[i][1];
        int32_t px = X[ix], py = Y[iy];
        if (turn) {
            const float dx = float(px - c.centerX), dy = float(py - c.centerY);
            // With a sine of 1 and a cosine of 0, an offset of (10, 0) becomes (0, 10). The
            // results are cut towards zero to whole pixels.
            px = c.centerX + int32_t(dx * cosine - dy * sine);
            py = c.centerY + int32_t(dx * sine + dy * cosine);
        }
        UILVertex& v = out[i];
        v = UILVertex{};
        v.x = (float(px) - 0.5f) * b.sx - 1.0f;
        v.y = (float(py) - 0.5f) * b.sy - 1.0f;
        v.u = ix ? cb[0] : ca[0], v.v = iy ? db[0] : da[0];
        map.At(float(X[ix]), float(Y[iy]), v.u2, v.v2);  // at the corner's unturned place
        v.angle2 = map.angle, v.aspect2 = map.aspect;
        v.desaturation = float(c.desaturation) / 255.0f;
        v.color = c.color;
    }
    return true;
}

// ---- clipping -----------------------------------------------------------------------------------

bool UILClipSpan(int32_t& a, int32_t& b, int32_t lo, int32_t hi, float ca[2], float cb[2]) {
    // A span of length 0 inside the limits also ends here, so it does not reach the division
    // below.
    if (a >= lo && b <= hi) return true;
    // A span that only touches a limit is kept and may end with length 0.
    if (a > hi || b < lo) return false;
    // The difference is taken in 64 bits, as two extreme edges could overflow 32.
    const float length = float(int64_t(b) - int64_t(a));
    // Coordinate change for each pixel, taken before an edge moves. A span 0..100 with coordinates
    // 0..1 cut to 25..75 has a slope of 0.01 and ends with 0.25 and 0.75.
    const float slope[2] = {(cb[0] - ca[0]) / length, (cb[1] - ca[1]) / length};
    if (a < lo) {
        const float moved = float(int64_t(lo) - int64_t(a));
        for (int i = 0; i < 2; ++i) ca[i] += slope[i] * moved;
        a = lo;
    }
    if (b > hi) {
        const float moved = float(int64_t(b) - int64_t(hi));
        for (int i = 0; i < 2; ++i) cb[i] -= slope[i] * moved;
        b = hi;
    }
    return true;
}

// ---- what tests read ----------------------------------------------------------------------------

const std::vector<UILDrawItem>& UILItems() { return State().items; }
const std::vector<UILDrawCommand>& UILCommands() { return State().commands; }
const std::vector<UILVertex>& UILBuiltVertices() { return State().vertices; }
// Counted in vertices; 0 without a device buffer.
uint32_t UILVertexBufferCapacity() { return State().buffer.GetDeviceBuffer() ? State().buffer.GetCount() : 0; }

// ---- the engine's view --------------------------------------------------------------------------

namespace {

// Joins the engine's five interface slots to the functions of this layer, so the engine does not
// call them directly. It holds no state of its own.
class UILUserInterface final : public IInterfaceLayer,
                               public IInterfaceCursor,
                               public IInterfaceTexts,
                               public IInterfacePicking,
                               public IInterfaceMinimap {
public:
    void Update() override { UILUpdate(); }
    void ShowCursorFile(const char* file) override { ShowCursorImage(file); }
    void InitCursor() override { (void)ZQ::InitCursor(); }  // the choice is kept beside the cursors
    void ClipCursorToWindow() override { QAR::ClipCursorToWindow(); }
    void UnloadFontFaces() override { ZQ::UnloadFontFaces(); }
    void LoadFontFiles() override { ZQ::LoadFontFiles(); }
    // The qualifier is needed: without it the name would mean this method and the call would
    // recurse, as in the other methods named like the function they call.
    void CreateTextOverlay(int32_t x, int32_t y) override { ZQ::CreateTextOverlay(x, y); }
    void DeleteTextOverlay() override { ZQ::DeleteTextOverlay(); }
    void InitTextDraw() override { ZQ::InitTextDraw(GetEngineShaderCache()); }
    void ReleaseTextDraw() override { ZQ::ReleaseTextDraw(); }
    void BeginText3DFrame(const View& view) override { ZQ::BeginText3DFrame(view); }
    void DrawText3D() override { ZQ::DrawText3D(); }
    int32_t CreateFontFace(const char* description) override { return ZQ::CreateFontFace(description); }
    void MeasureText(int32_t font, QAR::Box& box, const char* text, int32_t* overhang) override {
        QAR::ScopedLock lock(UILLock());
        // Set before the face is looked up, so an unknown font gives an empty box and no overhang.
        box = kUILEmptyBox;
        if (overhang) *overhang = 0;
        if (IFontFace* face = GetFontFace(font)) face->MeasureText(box, text ? text : "", overhang);
    }
    void RenderGlyphs(int32_t font, const char* text, uint32_t* buffer, int32_t pitch, int32_t height) override {
        QAR::ScopedLock lock(UILLock());
        if (IFontFace* face = GetFontFace(font)) face->RenderGlyphs(text ? text : "", buffer, pitch, height);
    }
    void Init() override {
        UILInit();
        // The hooks draw through the layer, so they are installed after it has started and removed
        // before it shuts down.
        InstallUILStreamingHooks(true);
    }
    void Shutdown() override {
        InstallUILStreamingHooks(false);
        UILShutdown();
    }
    void SetScreenSize() override { UILSetScreenSize(); }
    void UpdateVideo() override { UILCommonUpdateMoviePlayer(); }
    // The cursor goes over everything the frame drew.
    void DrawLoadingFrame() override {
        UILDrawLoadingFrame();
        UpdateCursor();
    }
    void RenderFrame() override {
        UILRenderFrame();
        UpdateCursor();
    }
    void InitPreciseSelection() override { GetPreciseSelection().Init(); }
    void ReleasePreciseSelection() override { GetPreciseSelection().Release(); }
    void AssignPreciseSelectionId(std::atomic<uint8_t>& id, VYK::GameObject* object, const float* sphere,
                                  const View& view) override {
        GetPreciseSelection().Assign(id, object, sphere, view);
    }
    VYK::GameObject* GetPreciseSelectionObject() const override { return GetPreciseSelection().GetObject(); }
    void FlipPreciseSelection() override { GetPreciseSelection().Flip(); }
    void PreciseSelectionPass() override { GetPreciseSelection().Pass(); }
    void InitMinimap() override { GetMinimap().Init(Vars::zq_MiniMapSize.Get()); }
    void ReleaseMinimap() override { GetMinimap().Release(); }
    void RenderMinimapObjects() override { GetMinimap().RenderObjects(); }
};

UILUserInterface& TheUILUserInterface() {
    static UILUserInterface ui;
    return ui;
}

}  // namespace

const UILInterfaces& GetUILInterface() {
    UILUserInterface& ui = TheUILUserInterface();
    // One object fills all five places, each seen through another of its base classes.
    static const UILInterfaces interfaces{ui, ui, ui, ui, ui};
    return interfaces;
}

// All or nothing: each setter returns what the slot held before, and if one of them held another
// object, all five are put back as they were. Installing the same object again changes nothing.
void InstallUILInterface() {
    UILUserInterface& ui = TheUILUserInterface();
    IInterfaceLayer* layer = SetInterfaceLayer(&ui);
    IInterfaceCursor* cursor = SetInterfaceCursor(&ui);
    IInterfaceTexts* texts = SetInterfaceTexts(&ui);
    IInterfacePicking* picking = SetInterfacePicking(&ui);
    IInterfaceMinimap* minimap = SetInterfaceMinimap(&ui);
    // An empty slot and one that already holds this object both count as free.
    const bool another = (layer && layer != &ui) || (cursor && cursor != &ui) || (texts && texts != &ui) ||
                         (picking && picking != &ui) || (minimap && minimap != &ui);
    if (!another) return;
    (void)SetInterfaceLayer(layer);
    (void)SetInterfaceCursor(cursor);
    (void)SetInterfaceTexts(texts);
    (void)SetInterfacePicking(picking);
    (void)SetInterfaceMinimap(minimap);
}

void RemoveUILInterface() { EmptyInterfaceSlots(&TheUILUserInterface()); }

void InstallUILStreamingHooks(bool on) {
    StreamingHooks& hooks = GetStreamingHooks();
    // Null takes a hook out again; the three are switched together.
    hooks.fill = on ? StreamingFill : nullptr;
    hooks.image = on ? StreamingImage : nullptr;
    hooks.text = on ? StreamingText : nullptr;
}

}  // namespace ZQ
