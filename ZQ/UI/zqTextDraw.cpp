#include "ZQ/UI/zqTextDraw.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "ZQ/UI/zqUIL.h"
#include "ZQ/UI/zqUILText.h"
#include "ZQ/UI/zqWinFontFace.h"

namespace ZQ {

namespace {

class CDrawText;

class TextDrawRenderer;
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

    void Draw() {
        if (!visible || !m_hasText) return;
        const int32_t h = GetLineHeight();
        const auto x = int32_t(m_x);
        auto y = int32_t(m_y);
        const QAR::Box screen = UILGetScreenBox();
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
        std::lock_guard<std::mutex> hold(g_overlayLock);
        if (g_renderer == this) g_renderer = nullptr;
    }
    void Render() override {
        std::lock_guard<std::mutex> hold(g_overlayLock);
        for (CDrawText* text : shown) text->Draw();
        shown.clear();
    }
    std::set<CDrawText*> shown;  // ordered by reference
};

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

TextDraw* CreateDrawText() {
    bool create;
    {
        std::lock_guard<std::mutex> hold(g_overlayLock);
        create = !g_renderer;
    }
    if (create) {
        auto renderer = std::make_unique<TextDrawRenderer>();
        TextDrawRenderer* raw = renderer.get();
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
    g_overlay.reset(CreateDrawText());
    g_overlay->SetPosition(float(x), float(y));
}

void DeleteTextOverlay() { g_overlay.reset(); }

TextDraw* GetTextOverlay() { return g_overlay.get(); }

}  // namespace ZQ
