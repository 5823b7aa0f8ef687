/*
 * Turns one-line font descriptions into faces that measure and rasterise text, and keeps them in
 * one process-wide registry addressed by index. CreateFontFace looks the description up, makes a
 * face through the registry's font library when it is new, and lets RegisterFontFace store it and
 * give the index that GetFontFace resolves later. LoadFontFiles should run before descriptions
 * that name the game's own fonts, because a face is opened from what the library knows at that
 * moment. UnloadFontFaces ends the life of every face and index at once.
 */
#include "ZQ/UI/zqWinFontFace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/Font/fntFont.h"
#include "QAR/crDebug.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reScriptReader.h"

namespace ZQ {

namespace {

// Counted in bytes of the description. A 40-byte name is cut to its first 31, while the size is
// still read after the comma.
constexpr size_t kMaxFaceName = 31;

// faces and descriptions run in parallel, and indices maps a description back to its position in
// both. The lock guards these three containers, which must change together.
struct FontRegistry {
    std::mutex lock;
    std::vector<std::unique_ptr<IFontFace>> faces;
    std::vector<std::string> descriptions;
    std::unordered_map<std::string, int32_t> indices;
    Fnt::Library library;
};

FontRegistry& Registry() {
    static FontRegistry* registry = new FontRegistry;  // lives past static destruction of its users
    return *registry;
}

// A case-sensitive search anywhere in the text: "semibold" counts as bold, "Bold" does not.
bool Has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Opaque white over rows [top, top + rows) and columns [0, right), cut at the buffer's edges.
void FillRows(uint32_t* buffer, int32_t width, int32_t height, int64_t top, int32_t rows, int32_t right) {
    // Worked out in 64 bits so that top + rows cannot overflow. Top -2 with 5 rows fills rows 0 to
    // 2; a band wholly outside the buffer leaves the loop empty.
    const int64_t first = std::max<int64_t>(top, 0), last = std::min<int64_t>(top + rows, height);
    const int32_t columns = std::clamp(right, 0, width);
    for (int64_t y = first; y < last; ++y) std::fill_n(buffer + size_t(y) * size_t(width), size_t(columns), 0xFFFFFFFFu);
}

}  // namespace

// Defined here because the header only forward-declares Fnt::Face, and unique_ptr needs the
// complete type to destroy it.
CWinFontFace::CWinFontFace() = default;
CWinFontFace::~CWinFontFace() = default;

std::string CWinFontFace::Describe() const { return m_font ? m_font->Describe() : std::string(); }

// Splits at the first two commas: "Tahoma, 10, bold" gives the name "Tahoma", the size text " 10"
// and the flags " bold". A missing second comma means no flags.
bool CWinFontFace::Create(const char* description) {
    // The old face goes first, so after a failed call the object has no font: it measures as an
    // empty box and draws nothing.
    m_font.reset();
    std::string desc = description ? description : "";
    if (const size_t style = desc.find("style:"); style != std::string::npos) {
        // Skips the six characters of "style:"; the name then runs to the next comma or the end.
        const size_t from = style + 6;
        const size_t comma = desc.find(',', from);
        const std::string name = desc.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // The name travels as a key, never spliced into code, so a quote in it reads literally.
        if (IScriptReader* reader = GetScriptReader()) desc = reader->ReadString({"FontStyles", name}, desc.c_str());
    }
    const size_t first = desc.find(',');
    if (first == std::string::npos) return false;
    m_faceName = desc.substr(0, std::min(first, kMaxFaceName));
    const size_t second = desc.find(',', first + 1);
    const std::string sizeText = desc.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const std::string flags = second == std::string::npos ? std::string() : desc.substr(second + 1);
    // strtol skips the blank after the comma and gives 0 when no number follows.
    m_size = int32_t(std::strtol(sizeText.c_str(), nullptr, 10));
    m_bold = Has(flags, "bold");
    m_italic = Has(flags, "italic");
    m_underline = Has(flags, "underline");
    m_strikeout = Has(flags, "strikeout");
    // "noaa" contains "aa", so it has to be tested first.
    if (Has(flags, "noaa")) m_aaMode = 2;
    else if (Has(flags, "aa")) m_aaMode = 1;

    Fnt::FaceRequest request;
    // Trimmed only for the request; m_faceName keeps its blanks, and the cut to the maximum length
    // comes before the trimming.
    request.family = Trimmed(m_faceName);
    request.pixelSize = m_size;
    request.bold = m_bold;
    request.italic = m_italic;
    request.underline = m_underline;
    request.strikeout = m_strikeout;
    m_font = Registry().library.OpenFace(request);
    if (!m_font) return false;
    // Kept because RenderGlyphs uses it as the baseline's row and for the automatic antialiasing
    // choice.
    m_ascent = m_font->Metrics().ascent;
    return true;
}

void CWinFontFace::MeasureText(QAR::Box& box, const char* text, int32_t* overhang) {
    // Both results are set before anything can fail, so each early return leaves them defined.
    if (overhang) *overhang = 0;
    box = QAR::Box{};
    box.min = QAR::Point{0, 0, QAR::NoZ};
    box.max = QAR::Point{0, 0, QAR::NoZ};
    if (!m_font) return;
    std::vector<char32_t> chars;
    if (text && *text) Fnt::DecodeUtf8(text, std::strlen(text), chars);
    // Empty text still takes up a line: width 0, but the face's full height.
    if (chars.empty()) {
        box.max.y = m_font->Metrics().height;
        return;
    }
    int32_t width = 0, height = 0;
    if (!m_font->Extent(chars.data(), chars.size(), width, height, nullptr)) {
        QAR_LOG_ERROR(QAR::Cat::Debug, "Font error: %s", "a glyph of the text cannot be loaded");
        box.max.y = m_font->Metrics().height;
        return;
    }
    box.max.x = width;
    box.max.y = height;
    // With originX 1, width 9 and advance 8 the ink passes the advance by 2. Ink that stops 2
    // short gives 2 as well, since the sign is dropped.
    if (overhang) {
        Fnt::GlyphMetrics glyph;
        if (m_font->Glyph(chars.back(), glyph))
            *overhang = std::abs(glyph.originX + glyph.width - glyph.advance);
        else
            QAR_LOG_ERROR(QAR::Cat::Debug, "Font error: %s", "the last glyph cannot be loaded");
    }
}

void CWinFontFace::RenderGlyphs(const char* text, uint32_t* buffer, int32_t pitch, int32_t height) {
    // The pitch is in bytes and a pixel takes 4, so a smaller pitch holds no pixel.
    if (!m_font || !text || !buffer || pitch < 4 || height < 1) return;
    std::vector<char32_t> chars;
    Fnt::DecodeUtf8(text, std::strlen(text), chars);
    if (chars.empty()) return;
    const int32_t width = pitch / 4;
    // In automatic mode an ascent of 20 still draws hard edges and 21 is antialiased.
    const bool antialiased = m_aaMode == 1 || (m_aaMode == 0 && m_ascent > 20);
    // Running totals: advances[i] is the pen position after character i, so character i starts at
    // advances[i - 1]. Two advances of 8 give 8 and 16.
    std::vector<int32_t> advances;
    int32_t extentW = 0, extentH = 0;
    if (!m_font->Extent(chars.data(), chars.size(), extentW, extentH, &advances)) return;
    Fnt::GlyphBitmap glyph;
    // How far the pen got: underline and strikeout run under the characters drawn, up to a
    // glyph that cannot be rendered.
    int32_t penEnd = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (!m_font->Render(chars[i], antialiased, glyph)) break;  // the glyphs so far stay
        // Set before the test for an empty bitmap, so that blanks are underlined too.
        penEnd = advances[i];
        const Fnt::GlyphMetrics& m = glyph.metrics;
        if (m.width <= 0 || m.height <= 0) continue;
        const int64_t left = int64_t(i ? advances[i - 1] : 0) + m.originX;
        // originY counts upwards from the baseline: with an ascent of 15 and an originY of 12 the
        // bitmap starts at row 3.
        const int64_t top = int64_t(m_ascent) - m.originY;
        for (int32_t row = 0; row < m.height; ++row) {
            const int64_t y = top + row;
            // Rows above the buffer are skipped because later ones may still fall inside; past the
            // bottom none can. The columns are cut in the same way.
            if (y < 0) continue;
            if (y >= height) break;
            const uint8_t* src = glyph.levels.data() + size_t(row) * size_t(m.width);
            uint32_t* dst = buffer + size_t(y) * size_t(width);
            for (int32_t col = 0; col < m.width; ++col) {
                const int64_t x = left + col;
                if (x < 0) continue;
                if (x >= width) break;
                const uint32_t v = src[col];
                // Zero must not reach the formula below: 4 * 0 - 1 wraps round and would give an
                // opaque black pixel. Level 1 gives alpha 3 and level 64 gives 255.
                if (!v) continue;
                dst[x] = antialiased ? (((4 * v - 1) << 24) | 0xFFFFFFu) : 0xFFFFFFFFu;
            }
        }
    }
    const Fnt::FaceMetrics& metrics = m_font->Metrics();
    // The underline's position is the middle of its stroke below the baseline; the strikeout's is
    // the top of its stroke above it. Both are solid across the characters' advances.
    if (m_underline)
        FillRows(buffer, width, height, int64_t(m_ascent) + metrics.underlinePosition - metrics.underlineThickness / 2,
                 metrics.underlineThickness, penEnd);
    // For an ascent of 15 and a position of 5 the stroke starts at row 10. It comes after the
    // glyphs and overwrites their soft edges with opaque white.
    if (m_strikeout)
        FillRows(buffer, width, height, int64_t(m_ascent) - metrics.strikeoutPosition, metrics.strikeoutThickness, penEnd);
}

// The key is the exact text: "Arial,16" and "Arial, 16" become two faces. Null counts as the empty
// description.
int32_t CreateFontFace(const char* description) {
    const std::string desc = description ? description : "";
    FontRegistry& registry = Registry();
    {
        std::lock_guard<std::mutex> hold(registry.lock);
        if (auto found = registry.indices.find(desc); found != registry.indices.end()) return found->second;
    }
    // Made outside the lock: a "style:" description reads the scripts under the game lock.
    auto face = std::make_unique<CWinFontFace>();
    // A failure is not stored, so the next request tries again. The 0 returned is also the index
    // of the first face registered.
    if (!face->Create(desc.c_str())) {
        QAR_LOG_ERROR(QAR::Cat::Debug, "Error creating font face");
        return 0;
    }
    return RegisterFontFace(desc.c_str(), std::move(face));
}

// Takes ownership in either case: when the description is already known, the face handed in is
// destroyed on return.
int32_t RegisterFontFace(const char* description, std::unique_ptr<IFontFace> face) {
    const std::string desc = description ? description : "";
    FontRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.lock);
    // Another thread may have made the same description meanwhile: the first one stays.
    if (auto found = registry.indices.find(desc); found != registry.indices.end()) return found->second;
    // Taken before the push, so it equals the new face's position. Single faces are never removed,
    // which keeps indices valid until UnloadFontFaces.
    const auto index = int32_t(registry.faces.size());
    registry.faces.push_back(std::move(face));
    registry.descriptions.push_back(desc);
    registry.indices.emplace(desc, index);
    return index;
}

// The registry keeps ownership. The pointer survives growth of the vector, but not
// UnloadFontFaces; the lock covers only the lookup.
IFontFace* GetFontFace(int32_t index) {
    FontRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.lock);
    if (index < 0 || size_t(index) >= registry.faces.size()) return nullptr;
    return registry.faces[size_t(index)].get();
}

int32_t FontFaceCount() {
    FontRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.lock);
    return int32_t(registry.faces.size());
}

// Returns a copy made under the lock, so it stays valid after the registry changes.
std::string FontFaceDescription(int32_t index) {
    FontRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.lock);
    if (index < 0 || size_t(index) >= registry.descriptions.size()) return {};
    return registry.descriptions[size_t(index)];
}

namespace {

void LoadFontFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    // A file that cannot be read is logged and skipped; LoadFontFiles goes on with the next.
    if (QAR::ErrorCat error = QAR::FSReadWholeFile(path.c_str(), bytes); error) {
        QAR_LOG_ERROR(QAR::Cat::Debug, "Failed to load font from\n %s\n%s", path.c_str(), error.Text());
        return;
    }
    std::vector<std::string> families;
    if (!Registry().library.AddFontFile(std::move(bytes), &families)) {
        // Skipped, and said once: its faces would otherwise be missing without a word.
        QAR_LOG_ERROR(QAR::Cat::Debug, "Failed to load font from\n %s\nnot a scalable font with Unicode characters",
                      path.c_str());
        return;
    }
    for (const std::string& family : families) QAR_LOG(QAR::Cat::Debug, "Font loaded: %s (%s)", family.c_str(), path.c_str());
}

}  // namespace

void LoadFontFiles() {
    std::vector<std::string> paths;
    for (const char* folder : {"Fonts/", "Common/Fonts/"})
        for (const char* pattern : {"*.ttf", "*.otf"}) {
            std::vector<std::string> found;
            // A missing folder lists nothing; that is the usual case for the second one.
            (void)QAR::FSListFiles(folder, found, pattern);
            paths.insert(paths.end(), found.begin(), found.end());
        }
    for (const std::string& path : paths) LoadFontFile(path);
}

// Indices start again from 0 afterwards, so one kept from before may name a different face.
void UnloadFontFaces() {
    FontRegistry& registry = Registry();
    std::vector<std::unique_ptr<IFontFace>> faces;
    {
        std::lock_guard<std::mutex> hold(registry.lock);
        // Swapped out under the lock and destroyed after it is released, so no face's destructor
        // runs while the registry is locked.
        faces.swap(registry.faces);
        registry.descriptions.clear();
        registry.indices.clear();
    }
    // The faces were opened through the library, so they go before its font files are removed.
    faces.clear();
    registry.library.RemoveFontFiles();
    Fnt::ReleaseSystemFonts();
}

int32_t LoadedFontFileCount() { return int32_t(Registry().library.FontFileCount()); }

void SetSystemFontLookup(bool on) { Registry().library.SetSystemLookup(on); }

}  // namespace ZQ
