/*
 * Turns font files into faces that measure and rasterise single characters through FreeType, and
 * decodes UTF-8 text into the code points they take. A library keeps a list of faces from files
 * added in memory; opening a face searches that list by family first and asks fontconfig only when
 * the family is not there. An opened face shares ownership of the FreeType library object and of
 * its font bytes, so it can outlive the library that made it. One lock guards FreeType's face
 * creation and destruction, another the library's list, and each face has its own for its glyph
 * slot.
 */
#include "Platform/Font/fntFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace Fnt {

// Replaces the contents of out; null text leaves it empty. Malformed input never stops the
// decoding: it yields U+FFFD and reading goes on.
void DecodeUtf8(const char* text, size_t size, std::vector<char32_t>& out) {
    out.clear();
    if (!text) return;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < size) {
        const uint32_t lead = p[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int more = 0;
        uint32_t value = 0, least = 0;
        // The lead byte gives the number of continuation bytes, the first value bits and the
        // smallest value that needs this length. E2 82 AC runs 0x2, 0x82, 0x20AC. C0 80 gives 0,
        // below 0x80, and is refused as overlong.
        if ((lead & 0xE0) == 0xC0) more = 1, value = lead & 0x1F, least = 0x80;
        else if ((lead & 0xF0) == 0xE0) more = 2, value = lead & 0x0F, least = 0x800;
        else if ((lead & 0xF8) == 0xF0) more = 3, value = lead & 0x07, least = 0x10000;
        else {
            out.push_back(0xFFFD);  // a stray continuation byte or an invalid lead
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool good = true;
        for (int k = 0; k < more; ++k, ++j) {
            // Stops on the offending byte without consuming it, so E2 41 decodes to U+FFFD and
            // then "A". Text cut off inside a sequence ends here too.
            if (j >= size || (p[j] & 0xC0) != 0x80) {
                good = false;
                break;
            }
            value = (value << 6) | (p[j] & 0x3F);
        }
        // Overlong forms, values past the Unicode range and surrogates are well formed byte by
        // byte, so the whole sequence becomes one U+FFFD.
        if (good && (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) good = false;
        out.push_back(good ? value : 0xFFFD);
        i = good ? j : std::max(j, i + 1);
    }
}

// FreeType's library object and the lock its face creation and destruction need.
struct FontLibraryShared {
    // Null when FreeType could not start; Open then refuses every face.
    FT_Library library = nullptr;
    std::mutex lock;
    // Runs when the last owner lets go, be it the library or a face, so FreeType shuts down only
    // after those faces are done.
    ~FontLibraryShared() {
        if (library) FT_Done_FreeType(library);
    }
};

// One face of an added file. The faces of a collection share the same bytes and differ in index.
struct MemoryFontFace {
    std::string family;  // lower case
    bool italic = false;
    int32_t weight = 400;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    FT_Long index = 0;
};

namespace {

constexpr int32_t kMaxPixelSize = 4096;
// tan(12 degrees) in 16.16: the shear of a synthetic italic.
constexpr FT_Fixed kItalicShear = 13930;

// Rounds 26.6 fixed point to whole pixels, halves upwards: 96 (1.5) gives 128 >> 6 = 2, and -32
// (-0.5) gives 0.
int32_t Round26(FT_Pos v) { return int32_t((v + 32) >> 6); }

// Works byte by byte, and null gives an empty string. The cast matters because tolower is
// undefined for negative values, which bytes above 0x7F would be where char is signed.
std::string Lower(const char* s) {
    std::string out(s ? s : "");
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Prefers the weight in the font's OS/2 table; version 0xFFFF is FreeType's mark for a font
// without one. The bold flag then decides between 700 and 400.
int32_t WeightOf(FT_Face face) {
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF)
        return os2->usWeightClass;
    return (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
}

class FreeTypeFace final : public Face {
public:
    // Takes ownership of the face. The size must be set before the metrics are read, since
    // FreeType scales them to it.
    FreeTypeFace(std::shared_ptr<FontLibraryShared> shared, std::shared_ptr<const std::vector<uint8_t>> bytes, FT_Face face,
                 bool emboldened, bool sheared, const FaceRequest& request)
        : m_shared(std::move(shared)), m_bytes(std::move(bytes)), m_face(face), m_embolden(emboldened),
          m_shear(sheared) {
        FT_Set_Pixel_Sizes(m_face, 0, FT_UInt(request.pixelSize));
        // FreeType applies the transform at each later load, so setting it once slants every
        // glyph. A point 100 units above the baseline moves about 21 to the right.
        if (m_shear) {
            FT_Matrix shear{0x10000, kItalicShear, 0, 0x10000};
            FT_Set_Transform(m_face, &shear, nullptr);
        }
        const FT_Size_Metrics& sm = m_face->size->metrics;
        m_metrics.ascent = Round26(sm.ascender);
        // FreeType's descender is negative below the baseline; the sign is turned so that height
        // is a plain sum, without the font's line gap.
        m_metrics.descent = Round26(-sm.descender);
        m_metrics.height = m_metrics.ascent + m_metrics.descent;
        if (FT_IS_SCALABLE(m_face)) {
            // y_scale takes font units to 26.6 pixels. With a scale of 0.5, an underline position
            // of -200 becomes 100, or 2 pixels below the baseline. Thickness is at least 1, so
            // thin lines do not vanish at small sizes.
            m_metrics.underlinePosition = Round26(-FT_MulFix(m_face->underline_position, sm.y_scale));
            m_metrics.underlineThickness = std::max(1, Round26(FT_MulFix(m_face->underline_thickness, sm.y_scale)));
            auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
            if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
                m_metrics.strikeoutPosition = Round26(FT_MulFix(os2->yStrikeoutPosition, sm.y_scale));
                m_metrics.strikeoutThickness = std::max(1, Round26(FT_MulFix(os2->yStrikeoutSize, sm.y_scale)));
            } else {
                // Without usable strikeout data the line sits a third of the ascent above the
                // baseline, as thick as the underline.
                m_metrics.strikeoutPosition = m_metrics.ascent / 3;
                m_metrics.strikeoutThickness = m_metrics.underlineThickness;
            }
        }
        m_describe = std::string(m_face->family_name ? m_face->family_name : "") + " " +
                     (m_face->style_name ? m_face->style_name : "") + (m_embolden ? " +bold" : "") +
                     (m_shear ? " +italic" : "");
    }
    ~FreeTypeFace() override {
        // The body runs before the members are released, so the font bytes and the library object
        // still exist while FreeType closes the face.
        std::lock_guard<std::mutex> hold(m_shared->lock);
        FT_Done_Face(m_face);
    }

    const FaceMetrics& Metrics() const override { return m_metrics; }
    std::string Describe() const override { return m_describe; }

    // Entry i of cumulative is the pen position after character i. Empty text gives width 0 and
    // the full height. On failure width stays 0 and cumulative holds only the characters before
    // the failing one.
    bool Extent(const char32_t* text, size_t count, int32_t& width, int32_t& height,
                std::vector<int32_t>* cumulative) override {
        std::lock_guard<std::mutex> hold(m_lock);
        width = 0;
        height = m_metrics.height;
        if (cumulative) cumulative->clear();
        int64_t pen = 0;
        for (size_t i = 0; i < count; ++i) {
            if (!Load(text[i])) return false;
            // Rounds each advance rather than the sum, so positions fall on whole pixels: three
            // advances of 666/64 give 30, not 31. No kerning is added.
            pen += Round26(m_face->glyph->advance.x);
            // Keeps the running sum within 32 bits, so the casts below lose nothing.
            pen = std::clamp<int64_t>(pen, INT32_MIN, INT32_MAX);
            if (cumulative) cumulative->push_back(int32_t(pen));
        }
        width = int32_t(pen);
        return true;
    }

    bool Glyph(char32_t c, GlyphMetrics& out) override {
        // Renders the glyph, because the box is known from the bitmap. Render takes m_lock, which
        // is not recursive, so it must not be held here. On failure out is left alone.
        GlyphBitmap bitmap;
        if (!Render(c, true, bitmap)) return false;
        out = bitmap.metrics;
        return true;
    }

    // Levels run from 0 to 64 when antialiased and are 0 or 1 otherwise. Out is reset first, so a
    // failure loses its former contents.
    bool Render(char32_t c, bool antialiased, GlyphBitmap& out) override {
        std::lock_guard<std::mutex> hold(m_lock);
        out = GlyphBitmap{};
        if (!Load(c)) return false;
        FT_GlyphSlot slot = m_face->glyph;
        if (FT_Render_Glyph(slot, antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return false;
        const FT_Bitmap& bm = slot->bitmap;
        out.metrics.originX = slot->bitmap_left;
        out.metrics.originY = slot->bitmap_top;
        out.metrics.width = int32_t(bm.width);
        out.metrics.height = int32_t(bm.rows);
        out.metrics.advance = Round26(slot->advance.x);
        // Rows are packed without padding. A blank such as a space can have no pixels and still
        // succeeds, with its advance set.
        out.levels.assign(size_t(bm.width) * bm.rows, 0);
        for (uint32_t y = 0; y < bm.rows; ++y) {
            // The pitch is a signed byte count that can differ from the width, hence the signed
            // arithmetic.
            const uint8_t* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
            uint8_t* dst = out.levels.data() + size_t(y) * bm.width;
            for (uint32_t x = 0; x < bm.width; ++x) {
                // Mono rows hold eight pixels a byte, leftmost in the top bit: x = 10 tests 0x20
                // of byte 1. Grey coverage is scaled with rounding, so 255 gives 64 and 128 gives
                // 32.
                if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                    dst[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
                else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                    dst[x] = uint8_t((uint32_t(row[x]) * 64 + 127) / 255);
                else
                    return false;
            }
        }
        return true;
    }

private:
    // Call with m_lock held: each load overwrites the face's one glyph slot. Emboldening changes
    // the outline and the advance, so doing it here keeps Extent and Render in agreement.
    bool Load(char32_t c) {
        if (FT_Load_Char(m_face, FT_ULong(c), FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) != 0) return false;
        if (m_embolden) FT_GlyphSlot_Embolden(m_face->glyph);
        return true;
    }

    std::shared_ptr<FontLibraryShared> m_shared;
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;  // FreeType reads the file from here
    FT_Face m_face;
    bool m_embolden, m_shear;
    FaceMetrics m_metrics;
    std::string m_describe;
    std::mutex m_lock;
};

}  // namespace

// fontconfig's process-wide state: made on the first system lookup, given back by
// ReleaseSystemFonts (its caches are not freed otherwise).
static std::mutex g_fontconfigLock;
// Guarded by g_fontconfigLock. It stays false when initialisation fails, so the next lookup tries
// again.
static bool g_fontconfigReady = false;

// The lock here guards systemLookup, faces and files; FreeType calls use the one in shared.
// FromSystem takes the fontconfig lock before that one, so never take them in the opposite order.
struct Library::Impl {
    std::shared_ptr<FontLibraryShared> shared = std::make_shared<FontLibraryShared>();
    bool systemLookup = true;
    std::vector<MemoryFontFace> faces;
    // Counts files, not faces: a collection adds one.
    size_t files = 0;
    mutable std::mutex lock;

    // Opens face `index` of bytes, or of the file at path when bytes is null.
    FT_Face Open(const std::shared_ptr<const std::vector<uint8_t>>& bytes, const char* path, FT_Long index) {
        if (!shared->library) return nullptr;
        std::lock_guard<std::mutex> hold(shared->lock);
        FT_Face face = nullptr;
        // FreeType does not copy the bytes, so they must live as long as the face.
        FT_Error error = bytes ? FT_New_Memory_Face(shared->library, bytes->data(), FT_Long(bytes->size()), index, &face)
                               : FT_New_Face(shared->library, path, index, &face);
        if (error != 0) return nullptr;
        // Accepts only outline fonts with a Unicode character map, because sizes are arbitrary and
        // characters are looked up by code point.
        if (!FT_IS_SCALABLE(face) || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
            FT_Done_Face(face);
            return nullptr;
        }
        return face;
    }

    std::unique_ptr<Face> Make(std::shared_ptr<const std::vector<uint8_t>> bytes, FT_Face face, const FaceRequest& request) {
        // Styles are imitated only where the font lacks them: a bold request thickens a 400 face
        // but leaves a 600 one as it is.
        const bool embolden = request.bold && WeightOf(face) < 600;
        const bool shear = request.italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
        return std::make_unique<FreeTypeFace>(shared, std::move(bytes), face, embolden, shear, request);
    }

    std::unique_ptr<Face> FromSystem(const FaceRequest& request) {
        std::lock_guard<std::mutex> hold(g_fontconfigLock);
        if (!g_fontconfigReady) g_fontconfigReady = FcInit() == FcTrue;
        if (!g_fontconfigReady) return nullptr;
        FcPattern* pattern = FcPatternCreate();
        if (!pattern) return nullptr;
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(request.family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, request.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        // Both substitutions must precede the match: they add the configured aliases and fill in
        // the properties left open.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // Returns the nearest font, so an unknown family normally yields a face of some other
        // family.
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        if (!match) return nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        std::unique_ptr<Face> made;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            (void)FcPatternGetInteger(match, FC_INDEX, 0, &index);  // absent: the file's first face
            // The path belongs to match, so the face must be opened before match is destroyed.
            if (FT_Face face = Open(nullptr, reinterpret_cast<const char*>(file), index)) made = Make(nullptr, face, request);
        }
        FcPatternDestroy(match);
        return made;
    }
};

Library::Library() : m_impl(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&m_impl->shared->library) != 0) m_impl->shared->library = nullptr;
}

Library::~Library() = default;

void ReleaseSystemFonts() {
    std::lock_guard<std::mutex> hold(g_fontconfigLock);
    // Faces already opened hold no fontconfig objects and stay usable; the next system lookup
    // initialises it again.
    if (g_fontconfigReady) FcFini();
    g_fontconfigReady = false;
}

void Library::SetSystemLookup(bool on) {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    m_impl->systemLookup = on;
}

// Appends "Family Style" names to families in their own spelling, without clearing it. The list
// gains all the file's faces under one lock, so OpenFace on another thread never sees half a file.
bool Library::AddFontFile(std::vector<uint8_t> bytes, std::vector<std::string>* families) {
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return false;
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    std::vector<MemoryFontFace> found;
    // The true count is known only once face 0 is open, so one pass is assumed until then. If face
    // 0 fails the file is refused; later failures are skipped.
    FT_Long count = 1;
    for (FT_Long index = 0; index < count && index < 256; ++index) {
        FT_Face face = m_impl->Open(shared, nullptr, index);
        if (!face) {
            if (index == 0) return false;
            continue;
        }
        count = face->num_faces;
        if (face->family_name) {
            MemoryFontFace entry{Lower(face->family_name), (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0, WeightOf(face),
                             shared, index};
            if (families)
                families->push_back(std::string(face->family_name) + " " + (face->style_name ? face->style_name : ""));
            found.push_back(std::move(entry));
        }
        // Open takes this same lock, so it is acquired only after Open has returned. The face was
        // needed just to read its names and style; OpenFace opens it again by index.
        std::lock_guard<std::mutex> hold(m_impl->shared->lock);
        FT_Done_Face(face);
    }
    if (found.empty()) return false;
    std::lock_guard<std::mutex> hold(m_impl->lock);
    for (auto& f : found) m_impl->faces.push_back(std::move(f));
    ++m_impl->files;
    return true;
}

void Library::RemoveFontFiles() {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    // Open faces share their bytes and are not affected.
    m_impl->faces.clear();
    m_impl->files = 0;
}

size_t Library::FontFileCount() const {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    return m_impl->files;
}

std::unique_ptr<Face> Library::OpenFace(const FaceRequest& request) {
    if (request.pixelSize < 1 || request.pixelSize > kMaxPixelSize) return nullptr;
    const std::string family = Lower(request.family.c_str());
    const MemoryFontFace* best = nullptr;
    int32_t bestScore = INT32_MAX;
    bool systemLookup;
    MemoryFontFace chosen;
    {
        std::lock_guard<std::mutex> hold(m_impl->lock);
        systemLookup = m_impl->systemLookup;
        const int32_t target = request.bold ? 700 : 400;
        for (const MemoryFontFace& f : m_impl->faces) {
            if (f.family != family) continue;
            // A wrong slant costs more than any usual weight gap. For bold italic, a 400 italic
            // scores 300 and a 700 upright 10000, so the italic wins. On a tie the face added
            // first stays.
            const int32_t score = std::abs(f.weight - target) + (f.italic != request.italic ? 10000 : 0);
            if (score < bestScore) bestScore = score, best = &f;
        }
        // Copied under the lock, since the list may change once it is released. After this block
        // best is only tested for null, never followed.
        if (best) chosen = *best;
    }
    if (best) {
        FT_Face face = m_impl->Open(chosen.bytes, nullptr, chosen.index);
        // A family found in memory does not fall back to the system, even when its face fails to
        // open.
        return face ? m_impl->Make(chosen.bytes, face, request) : nullptr;
    }
    if (!systemLookup || family.empty()) return nullptr;
    return m_impl->FromSystem(request);
}

// Opens the first face of the bytes without adding it to the list; the requested family is
// ignored. The new face shares ownership of the bytes.
std::unique_ptr<Face> Library::OpenFaceFromMemory(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                                  const FaceRequest& request) {
    if (!bytes || bytes->empty() || bytes->size() > size_t(INT32_MAX)) return nullptr;
    if (request.pixelSize < 1 || request.pixelSize > kMaxPixelSize) return nullptr;
    FT_Face face = m_impl->Open(bytes, nullptr, 0);
    return face ? m_impl->Make(std::move(bytes), face, request) : nullptr;
}

}  // namespace Fnt
