/*
 * Draws two kinds of engine text. An overlay text is an object its creator keeps: Show puts it in
 * the set of one renderer in layer -1, and the renderer's Render draws the set and empties it, so
 * a text has to be shown again for the next rebuild. World texts and images go through a queue
 * instead: BeginText3DFrame empties it and sets the view-projection, the queue calls take each
 * record's depth with that matrix, and DrawText3D sorts the records and draws them. The overlay
 * lock covers the renderer pointer and its set, while the world texts' state has no lock and
 * relies on one thread using it.
 */
#include "ZQ/UI/zqTextDraw.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "Platform/D3D9/d3dMath.h"
#include "Platform/Font/fntFont.h"
#include "QAR/crDebug.h"
#include "QAR/crRefCounted.h"
#include "QAR/crStrID.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reView.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/zqUIL.h"
#include "ZQ/UI/zqUILText.h"
#include "ZQ/UI/zqWinFontFace.h"

namespace ZQ {

namespace {

class CDrawText;

class TextDrawRenderer;
// Not an owner: the interface layer holds the renderer, and the renderer's destructor sets this
// back to null, after which CreateDrawText registers a new one.
TextDrawRenderer* g_renderer = nullptr;
std::mutex g_overlayLock;  // guards the renderer's set and g_renderer

int32_t OverlayFont() {
    char description[64];
    std::snprintf(description, sizeof description, "%s,%d", "Lucida Console", 12);
    return CreateFontFace((std::string(description) + ",bold").c_str());
}

class CDrawText final : public TextDraw {
public:
    CDrawText() : m_font(OverlayFont()) {}
    ~CDrawText() override;

    // Null and "" both clear the text. m_hasText stays true after the first real text, so GetText
    // then returns "" and not null again. Any real change asks the layer for a rebuild, since the
    // drawn items keep the old text until then.
    void SetText(const char* text) override {
        if (!text || !*text) {
            if (!m_hasText || m_text.empty()) return;  // empty meets empty: nothing changes
            m_text.clear();
        } else {
            m_text = text;
            m_hasText = true;
        }
        UILInvalidate();
    }
    void SetPosition(float x, float y) override { m_x = x, m_y = y; }
    float GetX() const override { return m_x; }
    float GetY() const override { return m_y; }
    void Show() override;
    // Measures the empty string, so the height depends on the face alone and not on the text; a
    // box turned upside down counts as 0.
    int32_t GetLineHeight() override {
        const QAR::Box box = UILMeasureTextWithFace("", m_font);
        return std::max(box.max.y - box.min.y, 0);
    }
    const char* GetText() const override { return m_hasText ? m_text.c_str() : nullptr; }
    int32_t GetTextWidth() override {
        if (!m_hasText) return 0;
        const QAR::Box box = UILMeasureTextWithFace(m_text.c_str(), m_font);
        return std::max(box.max.x - box.min.x, 0);
    }

    // Called from Render with the overlay lock held. Each line is measured at the origin and its
    // box moved to the text's position. Empty lines draw nothing but still take a line height:
    // "a\n\nb" at y = 1 with a height of 12 puts a at 1 and b at 25.
    void Draw() {
        if (!visible || !m_hasText) return;
        const int32_t h = GetLineHeight();
        const auto x = int32_t(m_x);
        auto y = int32_t(m_y);
        const QAR::Box screen = UILGetScreenBox();
        // The clip is state of the layer that each new item copies, so whatever was set last would
        // otherwise cut these texts. The box starts at 0, 0 and has the size of the screen.
        UILSetClip(QAR::Box{{0, 0, QAR::NoZ}, {screen.max.x - screen.min.x, screen.max.y - screen.min.y, QAR::NoZ}});
        size_t from = 0;
        while (from < m_text.size()) {
            const size_t end = m_text.find('\n', from);
            const std::string line = m_text.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (!line.empty()) {
                QAR::Box box = UILMeasureTextWithFace(line.c_str(), m_font);
                box.min.x += x, box.max.x += x, box.min.y += y, box.max.y += y;
                UILAddStretchedText(line.c_str(), box, m_font, 0xFFFFFFFF, 2, 0xFF000000, 1, QAR::Point{1, 1, QAR::NoZ}, 0,
                                    0.0f);
            }
            y += h;
            if (end == std::string::npos) break;
            from = end + 1;  // a final '\n' adds no line
        }
    }

private:
    int32_t m_font;
    std::string m_text;
    bool m_hasText = false;
    float m_x = 5.0f, m_y = 1.0f;
};

class TextDrawRenderer final : public IUILRenderer {
public:
    ~TextDrawRenderer() override {
        // The pointer is cleared under the lock, so Show and a text's destructor find either a
        // live renderer or null. The comparison leaves another registered renderer in place.
        std::lock_guard<std::mutex> hold(g_overlayLock);
        if (g_renderer == this) g_renderer = nullptr;
    }
    // Draws and empties the set in one hold of the lock. The mutex is not recursive, so nothing
    // called from Draw may show or delete an overlay text.
    void Render() override {
        std::lock_guard<std::mutex> hold(g_overlayLock);
        for (CDrawText* text : shown) text->Draw();
        shown.clear();
    }
    // The pointers are borrowed; each text takes itself out in its destructor.
    std::set<CDrawText*> shown;  // ordered by reference
};

// Showing a text twice before a rebuild draws it once, and without a renderer the call does
// nothing. It does not ask for a rebuild itself, so the text waits for the next one.
void CDrawText::Show() {
    std::lock_guard<std::mutex> hold(g_overlayLock);
    if (g_renderer) g_renderer->shown.insert(this);
}

CDrawText::~CDrawText() {
    // A deleted text leaves the set, so a rebuild never draws it.
    std::lock_guard<std::mutex> hold(g_overlayLock);
    if (g_renderer) g_renderer->shown.erase(this);
}

std::unique_ptr<TextDraw> g_overlay;

}  // namespace

// The caller owns the returned text. Layer -1 is the lowest the layer accepts, so its items come
// first in the list and those of other layers are drawn over them.
TextDraw* CreateDrawText() {
    bool create;
    {
        std::lock_guard<std::mutex> hold(g_overlayLock);
        create = !g_renderer;
    }
    if (create) {
        auto renderer = std::make_unique<TextDrawRenderer>();
        TextDrawRenderer* raw = renderer.get();
        // Registered without the overlay lock, because a refused renderer is destroyed on the way
        // and its destructor takes that same lock.
        if (UILRegisterRenderer(-1, std::move(renderer))) {
            std::lock_guard<std::mutex> hold(g_overlayLock);
            g_renderer = raw;
        }
    }
    return new CDrawText;
}

bool TextDrawRendererExists() {
    std::lock_guard<std::mutex> hold(g_overlayLock);
    return g_renderer != nullptr;
}

void CreateTextOverlay(int32_t x, int32_t y) {
    // The new text is made before the old one is deleted, and the old one leaves the renderer's
    // set in its destructor.
    g_overlay.reset(CreateDrawText());
    g_overlay->SetPosition(float(x), float(y));
}

void DeleteTextOverlay() { g_overlay.reset(); }

TextDraw* GetTextOverlay() { return g_overlay.get(); }

// ---- world-placed texts -------------------------------------------------------------------------

namespace {

constexpr size_t kWorldTextReserve = 256;

struct WorldTexts {
    // Gates DrawText3D alone: records can be queued while it is false.
    bool initialised = false;
    QAR::RCPtr<Shader> shader;
    // The effect the parameter handles were looked up on: a new or reloaded effect looks again.
    const void* handlesOf = nullptr;
    D3D9::EffectHandle image{}, position{}, color{};
    TextureId font = -1;
    std::vector<WorldTextRecord> queue;
    // The camera values kept for the frame: near and far distance, vertical field of view and
    // aspect; a record nearer than the near distance is not drawn.
    float camera[4] = {1.0f, 2047.0f, 1.287f, 1.0f};
    D3D9::Matrix viewProjection = D3D9::MatrixIdentity();
};

WorldTexts& Texts3D() {
    static WorldTexts texts;
    return texts;
}

// Takes the depth as the clip-space w under the frame's matrix, which for a perspective projection
// is the distance along the view. BeginText3DFrame must have run first, as it replaces the matrix
// and empties the queue.
void QueueRecord(const float position[3], const float colour[4], WorldTextRecord&& record) {
    WorldTexts& t = Texts3D();
    std::copy_n(position, 3, record.position);
    std::copy_n(colour, 4, record.colour);
    record.depth = D3D9::Vec3Transform(D3D9::Vec3{position[0], position[1], position[2]}, t.viewProjection).w;
    t.queue.push_back(std::move(record));
}

// The screen the quads are measured against and the anchor snapped to its pixel, in clip units
// with the device's half-pixel shift of pixel centres, so cells cover whole pixels.
struct Anchor {
    float x = 0, y = 0, z = 0;
    float W = 0, H = 0;
};

// False when the point lies nearer than the near distance or behind the eye (a projection there
// would mirror it onto the screen).
bool ProjectRecord(const WorldTextRecord& record, const WorldTexts& t, Anchor& a) {
    const D3D9::Vec4 p =
        D3D9::Vec3Transform(D3D9::Vec3{record.position[0], record.position[1], record.position[2]}, t.viewProjection);
    // Written as a negated comparison so that a w that is not a number is refused too.
    if (!(p.w > 0.0f) || p.w < t.camera[0]) return false;
    // The anchor is rounded to a whole pixel, then moved half a pixel back. With W = 1920 a point
    // in the middle gives px = 960 and x = 959.5 * 2 / 1920 - 1, about -0.0005.
    const float px = std::round((p.x / p.w + 1.0f) * 0.5f * a.W);
    const float py = std::round((1.0f - p.y / p.w) * 0.5f * a.H);
    if (!std::isfinite(px) || !std::isfinite(py)) return false;
    a.x = (px - 0.5f) * 2.0f / a.W - 1.0f;
    a.y = 1.0f - (py - 0.5f) * 2.0f / a.H;
    a.z = p.z / p.w;
    return true;
}

// One quad of two triangles at pixel offsets from the anchor (x to the right, y downwards).
void EmitCell(const Anchor& a, int64_t left, int64_t top, int64_t width, int64_t height, const float uv[4]) {
    // Turns pixel offsets into clip units: with W = 1920 a cell of 10 pixels is 20 / 1920 wide.
    // The y offsets are negated because clip y points up. The anchor is not added here, as
    // DrawText3D hands it to the effect as a parameter.
    const float x0 = float(left) * 2.0f / a.W, x1 = float(left + width) * 2.0f / a.W;
    const float y0 = -float(top) * 2.0f / a.H, y1 = -float(top + height) * 2.0f / a.H;
    const float corners[6][4] = {{x0, y0, uv[0], uv[1]}, {x0, y1, uv[0], uv[3]}, {x1, y0, uv[2], uv[1]},
                                 {x1, y0, uv[2], uv[1]}, {x0, y1, uv[0], uv[3]}, {x1, y1, uv[2], uv[3]}};
    for (const auto& c : corners) {
        ImTexCoord(c[2], c[3]);
        ImVertex(c[0], c[1], 0);
    }
}

// The cells of a text's lines, stacked downwards with the block centred on the anchor and each line
// centred; characters the font has no cell for (below 32, past its last cell, invalid UTF-8) are
// left out.
void EmitText(const Anchor& a, const std::string& text, const TextureSize& font) {
    // A font 256 pixels wide holds 25 cells a row and its last 6 pixels are unused. A texture of
    // unknown or too small size stops here, before the divisions by perRow.
    const int32_t perRow = font.width / kWorldTextCellWidth, rows = font.height / kWorldTextCellHeight;
    if (perRow <= 0 || rows <= 0) return;
    const int64_t cells = int64_t(perRow) * rows;
    std::vector<std::vector<int32_t>> lines(1);
    std::vector<char32_t> characters;
    Fnt::DecodeUtf8(text.data(), text.size(), characters);
    for (char32_t c : characters) {
        if (c == U'\n') {
            lines.emplace_back();
            continue;
        }
        // 'A' is 65, so its cell is 33; with 25 cells a row that is column 8 of row 1.
        const int64_t cell = int64_t(c) - kWorldTextFirstCharacter;
        if (cell >= 0 && cell < cells) lines.back().push_back(int32_t(cell));
    }
    // Pixel offsets in 64 bits: a long text only reaches past the screen.
    int64_t top = -int64_t(lines.size()) * kWorldTextCellHeight / 2;
    for (const std::vector<int32_t>& line : lines) {
        // A line of 5 characters is 50 pixels wide and starts at -25, so the anchor lies in its
        // middle.
        int64_t left = -int64_t(line.size()) * kWorldTextCellWidth / 2;
        for (int32_t cell : line) {
            const int32_t column = cell % perRow, row = cell / perRow;
            const float uv[4] = {float(column * kWorldTextCellWidth) / float(font.width),
                                 float(row * kWorldTextCellHeight) / float(font.height),
                                 float((column + 1) * kWorldTextCellWidth) / float(font.width),
                                 float((row + 1) * kWorldTextCellHeight) / float(font.height)};
            EmitCell(a, left, top, kWorldTextCellWidth, kWorldTextCellHeight, uv);
            left += kWorldTextCellWidth;
        }
        top += kWorldTextCellHeight;
    }
}

}  // namespace

void InitTextDraw(IShaderCache* shaders) {
    WorldTexts& t = Texts3D();
    // Forgetting the handles along with the shader matters: a new effect could get the address of
    // the old one and would then pass for it in DrawText3D.
    t.shader.Reset();
    t.handlesOf = nullptr;
    if (TextureManager* textures = TextureManager::Get()) t.font = textures->LoadTexture(0, kWorldTextFontFile);
    if (!shaders || !shaders->GetShaderDefault(t.shader, QAR::StrID(kWorldTextShaderFile)))
        QAR::Cat::ZQ.Error("Cannot load the world-text shader %s", kWorldTextShaderFile);
    t.queue.clear();
    t.queue.reserve(kWorldTextReserve);
    t.initialised = true;
}

void ReleaseTextDraw() {
    WorldTexts& t = Texts3D();
    t.initialised = false;
    t.shader.Reset();
    t.handlesOf = nullptr;
    t.queue.clear();
}

// Must come before the frame's queue calls, whose depths use this matrix, and before DrawText3D,
// which projects with it and compares against the near distance.
void BeginText3DFrame(const View& view) {
    WorldTexts& t = Texts3D();
    t.queue.clear();
    t.camera[0] = view.zNear, t.camera[1] = view.zFar, t.camera[2] = view.fovY, t.camera[3] = view.aspect;
    t.viewProjection = D3D9::MatrixMultiply(view.viewMatrix, view.projectionMatrix);
}

void QueueText3D(const float position[3], const float colour[4], const char* text) {
    WorldTextRecord record;
    record.kind = WorldTextRecord::Text;
    // A null text is queued as an empty one, which emits no cells.
    record.text = text ? text : "";
    record.texture = Texts3D().font;
    QueueRecord(position, colour, std::move(record));
}

void QueueImage3D(const float position[3], const float colour[4], int32_t texture) {
    WorldTextRecord record;
    record.kind = WorldTextRecord::Image;
    record.texture = texture;
    QueueRecord(position, colour, std::move(record));
}

const std::vector<WorldTextRecord>& GetText3DQueue() { return Texts3D().queue; }

// Draws the queue but does not empty it; BeginText3DFrame does that. All needed objects are
// checked before any device state changes.
void DrawText3D() {
    WorldTexts& t = Texts3D();
    if (t.queue.empty() || !t.initialised) return;
    RenderDevice* rd = RenderDevice::Get();
    TextureManager* textures = TextureManager::Get();
    Shader* shader = t.shader.Get();
    if (!rd || !rd->GetDevice() || !textures || !shader || !shader->GetEffect()) return;
    Anchor screen;
    uint32_t W = 0, H = 0;
    if (!rd->GetRenderTargetSize(0, W, H) || W == 0 || H == 0) return;
    screen.W = float(W), screen.H = float(H);

    // Sorts pointers, so the records and their strings do not move; the queue must not grow while
    // they are in use. Records of equal depth keep the order they were queued in.
    std::vector<const WorldTextRecord*> order;
    order.reserve(t.queue.size());
    for (const WorldTextRecord& record : t.queue) order.push_back(&record);
    std::stable_sort(order.begin(), order.end(),
                     [](const WorldTextRecord* a, const WorldTextRecord* b) { return a->depth > b->depth; });

    if (t.handlesOf != shader->GetEffect() || shader->NeedsRebind()) {
        t.image = shader->FindParam("image", D3D9::ParameterClass::Object, D3D9::ParameterType::Texture);
        t.position = shader->FindParam("position", D3D9::ParameterClass::Vector, D3D9::ParameterType::Float);
        t.color = shader->FindParam("color", D3D9::ParameterClass::Vector, D3D9::ParameterType::Float);
        t.handlesOf = shader->GetEffect();
    }
    if (!shader->BeginShader()) return;
    shader->BeginPass(0);
    rd->SetRenderState(D3D9::RenderState::ZEnable, 0);  // sorted: drawn over the scene, farthest first
    const TextureSize fontSize = textures->GetTextureSize(t.font);
    int32_t bound = -2;  // no texture id is -2: the first record binds its own
    for (const WorldTextRecord* record : order) {
        // Starts from the screen size and gets its own position; a record that cannot be projected
        // is skipped before any of its parameters are set.
        Anchor at = screen;
        if (!ProjectRecord(*record, t, at)) continue;
        if (record->texture != bound) {
            shader->SetTexture(textures->GetTexture(record->texture), t.image);
            bound = record->texture;
        }
        // A handle found as a float vector takes any four floats; an effect without one is skipped.
        if (t.position) (void)shader->GetEffect()->SetVector(t.position, D3D9::Vec4{at.x, at.y, at.z, 1.0f});
        if (t.color)
            (void)shader->GetEffect()->SetVector(
                t.color, D3D9::Vec4{record->colour[0], record->colour[1], record->colour[2], record->colour[3]});
        // The parameters change inside an open pass, so the effect has to be told to send them to
        // the device before the vertices follow.
        shader->CommitChanges();
        ImBegin(ImAttr::TexCoord, ImSpace::OwnShader, ImKind::TriangleList);
        if (record->kind == WorldTextRecord::Text) {
            EmitText(at, record->text, fontSize);
        } else if (const TextureSize size = textures->GetTextureSize(record->texture); size.width > 0 && size.height > 0) {
            const float uv[4] = {0, 0, 1, 1};
            EmitCell(at, -size.width / 2, -size.height / 2, size.width, size.height, uv);
        }
        ImEnd();
    }
    shader->SetTexture(nullptr, t.image);  // a bound texture would outlive its release
    shader->EndPass();
    shader->EndShader();
    // Depth testing is set on again for what is drawn next, whatever it was before the call.
    rd->SetRenderState(D3D9::RenderState::ZEnable, 1);
}

}  // namespace ZQ
