// The debug graphs by name, their layout and their drawing.
#include "ZQ/Debug/reDebugGraphs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "QAR/crSync.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/reRenderDevice.h"

namespace ZQ {

namespace {

// Keeps a table of named sample graphs behind one lock and draws them as line charts over the
// screen. Callers create a graph, may set its window, range and colours, then push values into its
// ring, which the drawing walks from oldest to newest. Each public call takes the lock itself, so
// one thread can push while another draws. A slot holds NaN until a value is written, and the
// drawing leaves gaps there. Windows are rearranged only when a graph is deleted; otherwise one
// set by hand stays where it was put.
constexpr float kEmpty = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t kTop = 150, kGap = 10;

struct Graphs {
    QAR::CriticalSection lock;
    std::map<QAR::StrID, DebugGraph> byName;
};

Graphs& GetGraphs() {
    static Graphs graphs;
    return graphs;
}

// Window, range and colours survive. Empty slots get NaN rather than 0 because 0 is a valid
// sample.
void Rewind(DebugGraph& g) {
    std::fill(g.samples.begin(), g.samples.end(), kEmpty);
    g.writePos = 0;
}

// The spans are half open: a graph at x 50 with 600 samples covers columns 50 to 649, so one
// starting at 650 shares none with it.
bool SharesColumns(const DebugGraph& a, const DebugGraph& b) {
    return a.x < b.x + b.sampleCount && b.x < a.x + a.sampleCount;
}

// Top to bottom by y (then by name, so equal rows keep one order): each as high as it may go.
void LayOut(std::map<QAR::StrID, DebugGraph>& graphs) {
    std::vector<DebugGraph*> order;
    for (auto& [name, g] : graphs) order.push_back(&g);
    std::stable_sort(order.begin(), order.end(), [](const DebugGraph* a, const DebugGraph* b) { return a->y < b->y; });
    for (size_t i = 0; i < order.size(); ++i) {
        int32_t y = kTop;
        // Graphs before i already have their final y, so one pass is enough. With three graphs of
        // height 150 at 150, 310 and 470, deleting the first moves the others to 150 and 150 + 150
        // + 10 = 310.
        for (size_t j = 0; j < i; ++j)
            if (SharesColumns(*order[i], *order[j])) y = std::max(y, order[j]->y + order[j]->height + kGap);
        order[i]->y = y;
    }
}

// Runs f on the named graph under the lock; nothing for an unknown name.
template <typename F>
void WithGraph(QAR::StrID name, F f) {
    Graphs& graphs = GetGraphs();
    QAR::ScopedLock hold(graphs.lock);
    auto found = graphs.byName.find(name);
    if (found != graphs.byName.end()) f(found->second);
}

}  // namespace

bool CreateDebugGraph(QAR::StrID name) {
    Graphs& graphs = GetGraphs();
    QAR::ScopedLock hold(graphs.lock);
    if (graphs.byName.count(name)) return false;
    DebugGraph g;
    g.name = name;
    g.x = 50;
    g.y = kTop;
    g.sampleCount = 600;
    g.height = 150;
    // Lowest means the greatest y, not the greatest bottom edge. Range and colours are not taken
    // over from it.
    const DebugGraph* lowest = nullptr;
    for (const auto& [other, existing] : graphs.byName)
        if (!lowest || existing.y > lowest->y) lowest = &existing;
    if (lowest) {
        g.x = lowest->x;
        g.sampleCount = lowest->sampleCount;
        g.height = lowest->height;
        g.y = lowest->y + lowest->height + kGap;
    }
    // The inherited count may be negative, since the window setter stores it unchanged; without
    // the clamp the conversion to size_t would give a huge size.
    g.samples.assign(size_t(std::max(g.sampleCount, 0)), kEmpty);
    graphs.byName.emplace(name, std::move(g));
    return true;
}

void SetDebugGraphWindow(QAR::StrID name, int32_t x, int32_t y, int32_t sampleCount, int32_t height) {
    WithGraph(name, [&](DebugGraph& g) {
        g.x = x;
        g.y = y;
        g.height = height;
        // Moving the window or changing its height keeps the samples; only a new count, or an
        // empty ring, goes on to reallocate.
        if (sampleCount == g.sampleCount && !g.samples.empty()) return;
        g.sampleCount = sampleCount;
        g.samples.assign(size_t(std::max(sampleCount, 0)), kEmpty);
        g.writePos = 0;
    });
}

// A ring without samples has no position to write to (the position is taken modulo its size).
void PushDebugGraphValue(QAR::StrID name, float value) {
    WithGraph(name, [&](DebugGraph& g) {
        if (g.samples.empty()) return;
        g.samples[size_t(g.writePos)] = value;
        // After the step the position names the oldest slot, the next to be overwritten; DrawGraph
        // starts reading there.
        g.writePos = int32_t((size_t(g.writePos) + 1) % g.samples.size());
    });
}

void SetDebugGraphRange(QAR::StrID name, float minimum, float maximum) {
    WithGraph(name, [&](DebugGraph& g) {
        g.minimum = minimum;
        g.maximum = maximum;
    });
}

void SetDebugGraphColors(QAR::StrID name, uint32_t background, uint32_t line, uint32_t zeroLine) {
    WithGraph(name, [&](DebugGraph& g) {
        g.colours[0] = background;
        g.colours[1] = line;
        g.colours[2] = zeroLine;
    });
}

void DeleteDebugGraph(QAR::StrID name) {
    Graphs& graphs = GetGraphs();
    QAR::ScopedLock hold(graphs.lock);
    // An unknown name must not trigger a new layout, which would move windows placed by hand.
    if (!graphs.byName.erase(name)) return;
    LayOut(graphs.byName);
}

void DeleteAllDebugGraphs() {
    Graphs& graphs = GetGraphs();
    QAR::ScopedLock hold(graphs.lock);
    graphs.byName.clear();
}

void ResetDebugGraphs() {
    Graphs& graphs = GetGraphs();
    QAR::ScopedLock hold(graphs.lock);
    for (auto& [name, g] : graphs.byName) Rewind(g);
}

bool GetDebugGraph(QAR::StrID name, DebugGraph& out) {
    bool found = false;
    WithGraph(name, [&](DebugGraph& g) {
        out = g;
        found = true;
    });
    return found;
}

// ---- Drawing ----

namespace {

// Pixels of the current render target to post-projection space.
struct Screen {
    float w = 1, h = 1;
    // Pixel y grows downwards and projected y upwards, hence the flipped sign. On a 1280 x 720
    // target, pixel (50, 150) becomes about (-0.922, 0.583).
    void Vertex(float x, float y) const { ImVertex(2 * x / w - 1, 1 - 2 * y / h, 0); }
};

// Where a value lies in the window, clamped to it.
float ValueY(const DebugGraph& g, float value) {
    const float range = g.maximum - g.minimum;
    // An empty range would divide by zero, so its values lie on the bottom edge. With y and height
    // 150 and a range of -100 to 100, the value 50 gives f = 0.75 and 300 - 112.5 = 187.5.
    const float f = range != 0 ? (value - g.minimum) / range : 0;
    return float(g.y + g.height) - std::clamp(f, 0.0f, 1.0f) * float(g.height);
}

void DrawGraph(const DebugGraph& g, const Screen& s) {
    const float left = float(g.x), right = float(g.x + g.sampleCount), top = float(g.y), bottom = float(g.y + g.height);
    ImSetBlend(true);
    ImBegin(ImAttr::Color, ImSpace::PostProjection, ImKind::TriangleStrip);
    ImColor(g.colours[0]);
    s.Vertex(left, top);
    s.Vertex(right, top);
    s.Vertex(left, bottom);
    s.Vertex(right, bottom);
    ImEnd();
    // Oldest sample first; a segment needs both ends.
    const size_t n = g.samples.size();
    ImBegin(ImAttr::Color, ImSpace::PostProjection, ImKind::LineList);
    ImColor(g.colours[1]);
    // Stops one short of n so that the newest sample is not joined to the oldest. With n = 4 and
    // writePos = 1 the slots are read as 1, 2, 3, 0, making three segments.
    for (size_t i = 0; i + 1 < n; ++i) {
        const float a = g.samples[(size_t(g.writePos) + i) % n], b = g.samples[(size_t(g.writePos) + i + 1) % n];
        if (std::isnan(a) || std::isnan(b)) continue;
        s.Vertex(left + float(i), ValueY(g, a));
        s.Vertex(left + float(i + 1), ValueY(g, b));
    }
    ImEnd();
    if (g.minimum <= 0 && g.maximum >= 0) {
        ImBegin(ImAttr::Color, ImSpace::PostProjection, ImKind::LineList);
        ImColor(g.colours[2]);
        s.Vertex(left, ValueY(g, 0));
        s.Vertex(right, ValueY(g, 0));
        ImEnd();
    }
    ImSetBlend(false);
}

}  // namespace

void DrawDebugGraphs() {
    Graphs& graphs = GetGraphs();
    QAR::ScopedLock hold(graphs.lock);
    if (graphs.byName.empty()) return;
    Screen screen;
    uint32_t w = 0, h = 0;
    // The size stays 1 x 1 when there is no device or no usable target size, so the vertex
    // conversion never divides by zero.
    if (RenderDevice* device = RenderDevice::Get();
        device && device->GetRenderTargetSize(device->GetCurrentRenderTarget(), w, h) && w && h) {
        screen.w = float(w);
        screen.h = float(h);
    }
    ImSetDepthTest(false);
    ImSetDepthWrite(false);
    for (const auto& [name, g] : graphs.byName)
        if (!g.samples.empty()) DrawGraph(g, screen);
}

}  // namespace ZQ
