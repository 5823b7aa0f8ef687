// The mouse cursor: hotspots, icons of the window system and the device-drawn quad.
#include "ZQ/UI/zqCursor.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "Platform/D3D9/d3dImage.h"
#include "Platform/Window/winCursor.h"
#include "QAR/crDebug.h"
#include "QAR/crSystem.h"
#include "QAR/crTerminal.h"
#include "QAR/fsUtil.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

// Turns image files into a mouse cursor and keeps one of two ways of showing it. InitCursor
// settles on WINCursor or DXCursor; ShowCursorImage passes image names to that choice, or
// remembers one until there is a choice. SetImage only stores a pending name under a lock, and the
// next Update takes it, loads what it needs and shows the result. Both kinds share the pixel
// loader and the hotspot reader, while icons are made and destroyed through the replaceable
// ICursorIcons.
const char kDefaultCursorImage[] = "Common/ui/cursor.tga";

namespace {

// The 24-bit icon's mask is refused above this many bytes (older systems' cursors were small).
constexpr uint64_t kMaxMaskBytes = 1024;

// A file's level 0 as B, G, R, A pixels, rows from the top; false when it cannot be read.
bool LoadCursorPixels(const char* name, uint32_t& width, uint32_t& height, std::vector<uint8_t>& bgra) {
    std::vector<uint8_t> bytes;
    // A non-zero result from the file read counts as failure here, and an empty file is refused
    // before its bytes reach the decoder.
    if (!name || !*name || QAR::FSReadWholeFile(name, bytes) || bytes.empty()) return false;
    D3D9::ImageData image, converted;
    if (D3D9::Failed(D3D9::LoadImageFromMemory(bytes.data(), uint32_t(bytes.size()), image))) return false;
    if (image.width == 0 || image.height == 0) return false;
    if (D3D9::Failed(D3D9::ConvertImage(image, D3D9::Format::A8R8G8B8, image.width, image.height, 1, converted)))
        return false;
    width = converted.width;
    height = converted.height;
    bgra = std::move(converted.Surface(0, 0));
    // Callers index the pixels as tightly packed rows of width * 4 bytes and copy the whole
    // buffer, so any other size is refused. Width and height may already be set when this returns
    // false.
    return bgra.size() == size_t(width) * size_t(height) * 4;
}

bool EndsWith(const std::string& text, const char* ending) {
    const size_t n = std::strlen(ending);
    return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

class PlatformCursorIcons final : public ICursorIcons {
public:
    Window::CursorIcon* CreateColour(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                                     int32_t hotY) override {
        return Window::CreateColourCursor(pixels, width, height, hotX, hotY);
    }
    Window::CursorIcon* CreateMasked(const uint8_t* pixels, const uint8_t* mask, int32_t width, int32_t height,
                                     int32_t hotX, int32_t hotY) override {
        return Window::CreateMaskedCursor(pixels, mask, width, height, hotX, hotY);
    }
    void Set(Window::CursorIcon* icon) override { Window::SetCursorIcon(icon); }
    void Destroy(Window::CursorIcon* icon) override { Window::DestroyCursorIcon(icon); }
};

PlatformCursorIcons g_platformIcons;
// Null stands for g_platformIcons, so installing null brings the platform's icons back.
std::atomic<ICursorIcons*> g_icons{nullptr};

// The lock guards the other three fields. hasRemembered, not the text, tells whether an image was
// asked for before the choice.
struct CursorChoice {
    std::mutex lock;
    Cursor* chosen = nullptr;
    std::string remembered;  // an image asked for before the choice
    bool hasRemembered = false;
};
CursorChoice& Choice() {
    static CursorChoice choice;
    return choice;
}

}  // namespace

ICursorIcons& GetCursorIcons() {
    ICursorIcons* icons = g_icons.load();
    return icons ? *icons : g_platformIcons;
}

// Only the pointer is swapped and no ownership is taken: the caller keeps the object alive while
// it is installed.
ICursorIcons* SetCursorIcons(ICursorIcons* icons) { return g_icons.exchange(icons); }

CursorHotspot ReadCursorHotspot(const char* image) {
    CursorHotspot hotspot;
    std::string name = image ? image : "";
    // Both endings are four characters long, so one replace serves either: "a/b.tga" becomes
    // "a/b.hotspot". A name with another ending stays as it is, and the image then marks its own
    // hotspot.
    if (EndsWith(name, ".tga") || EndsWith(name, ".dds")) name.replace(name.size() - 4, 4, ".hotspot");
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
    if (!LoadCursorPixels(name.c_str(), width, height, bgra)) return hotspot;
    uint64_t count = 0, sumX = 0, sumY = 0;
    for (uint32_t x = 0; x < width; ++x)
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
            // Alpha is ignored: any non-zero blue, green or red marks the pixel. Marks at (3, 4)
            // and (6, 4) give sums 9 and 8 over a count of 2, so the hotspot is (4, 4) after
            // integer division.
            if (p[0] | p[1] | p[2]) {
                ++count;
                sumX += x;
                sumY += y;
            }
        }
    if (count) {
        hotspot.x = int32_t(sumX / count);
        hotspot.y = int32_t(sumY / count);
    }
    return hotspot;
}

Window::CursorIcon* CreateIconCursor32(const char* image) {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
    if (!LoadCursorPixels(image, width, height, bgra)) return nullptr;
    std::vector<uint32_t> pixels(size_t(width) * height);
    // The byte counts match because LoadCursorPixels accepts only width * height * 4 bytes. On a
    // little-endian machine the B, G, R, A bytes read back as 0xAARRGGBB values.
    std::memcpy(pixels.data(), bgra.data(), bgra.size());
    const CursorHotspot hotspot = ReadCursorHotspot(image);
    return GetCursorIcons().CreateColour(pixels.data(), int32_t(width), int32_t(height), hotspot.x, hotspot.y);
}

Window::CursorIcon* CreateIconCursor24(const char* image) {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
    if (!LoadCursorPixels(image, width, height, bgra)) return nullptr;
    const uint64_t pixelsCount = uint64_t(width) * height;
    // One mask bit per pixel: 64 x 64 needs 512 bytes and passes, while 128 x 128 needs 2048 and
    // yields null.
    if (pixelsCount / 8 > kMaxMaskBytes) return nullptr;
    std::vector<uint8_t> bgr(size_t(pixelsCount) * 3);
    for (size_t i = 0; i < pixelsCount; ++i) std::memcpy(&bgr[i * 3], &bgra[i * 4], 3);
    // One bit a pixel, most significant first, rows from the bottom of the image up, no padding.
    std::vector<uint8_t> mask(size_t((pixelsCount + 7) / 8), 0);
    size_t bit = 0;
    // The test runs before the decrement, so the body sees height - 1 down to 0 without the
    // unsigned row wrapping inside it. In a 32 x 32 image the pixel at x = 9 of the bottom row is
    // bit 9, which is 0x40 in mask[1].
    for (uint32_t row = height; row-- > 0;)
        for (uint32_t x = 0; x < width; ++x, ++bit)
            if (bgra[(size_t(row) * width + x) * 4 + 3] < 128) mask[bit / 8] |= uint8_t(0x80u >> (bit % 8));
    const CursorHotspot hotspot = ReadCursorHotspot(image);
    return GetCursorIcons().CreateMasked(bgr.data(), mask.data(), int32_t(width), int32_t(height), hotspot.x,
                                         hotspot.y);
}

Window::CursorIcon* CreateIconCursor(const char* image) {
    const int os = QAR::GetOSVersion();
    // Codes 8, 9 and 10 take the 32-bit icon; every other value takes the masked one, with its
    // size limit.
    return os >= 8 && os <= 10 ? CreateIconCursor32(image) : CreateIconCursor24(image);
}

// ---- the system cursor --------------------------------------------------------------------------

WINCursor::WINCursor() { m_icons.max_load_factor(4.0f); }

WINCursor::~WINCursor() {
    // The map owns the icons, and they go back through whichever ICursorIcons is installed at this
    // moment, so that must be one able to destroy them.
    for (auto& entry : m_icons) GetCursorIcons().Destroy(entry.second);
}

void WINCursor::SetImage(const char* file) {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    // There is a single pending slot: of several calls between two Updates, only the last takes
    // effect.
    m_pending = QAR::StrID(file ? file : "");
}

void WINCursor::Update() {
    QAR::StrID pending;
    {
        // The lock covers only the hand-over. Reading and building the icon happens after it is
        // released, so SetImage does not wait for file access.
        std::lock_guard<std::mutex> guard(m_pendingLock);
        pending = m_pending;
        m_pending = QAR::EmptyStrID;
    }
    if (!pending.IsEmpty()) {
        auto found = m_icons.find(pending);
        if (found != m_icons.end()) {
            m_current = found->second;
        } else {
            // A failed build leaves no current icon and is not put in the map, so asking for the
            // same name again makes a new attempt.
            m_current = CreateIconCursor(pending.c_str());
            if (m_current) m_icons.emplace(pending, m_current);
        }
    }
    // Runs on every Update, even when no new image is pending.
    GetCursorIcons().Set(m_current);
}

// ---- the device-drawn cursor --------------------------------------------------------------------

void DXCursor::SetImage(const char* file) {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_pending = file ? file : "";
}

void DXCursor::Update() {
    // Returning before the pending name is taken keeps it for the first Update in which the cursor
    // is visible and the terminal active.
    if (QAR::Terminal::IsMouseCursorHidden() || !QAR::Terminal::IsActive()) return;
    // Where the window's own mouse events last put the mouse, as the game sees it: the system's
    // global pointer query does not follow the pointer on every display server.
    const QAR::Point mouse = QAR::Terminal::GetLastMousePos();
    const int32_t x = mouse.x, y = mouse.y;
    TextureManager* textures = TextureManager::Get();
    std::string pending;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        pending.swap(m_pending);
    }
    if (!pending.empty() && textures) {
        m_texture = textures->LoadTexture(0, pending.c_str());
        // The hotspot file is read again only when the texture index changes, so asking for the
        // image already shown costs no second read.
        if (m_texture != m_hotspotTexture) {
            m_hotspotTexture = m_texture;
            m_hotspot = ReadCursorHotspot(pending.c_str());
        }
    }
    RenderDevice* rd = RenderDevice::Get();
    if (!textures || m_texture < 0 || !rd || !rd->GetDevice()) return;
    D3D9::IBaseTexture* texture = textures->GetTexture(m_texture);
    const TextureSize size = textures->GetTextureSize(m_texture);
    uint32_t targetWidth = 0, targetHeight = 0;
    // A zero target size must stop here, since clipX and clipY divide by it.
    if (!texture || size.width <= 0 || size.height <= 0 ||
        !rd->GetRenderTargetSize(rd->GetCurrentRenderTarget(), targetWidth, targetHeight) || !targetWidth ||
        !targetHeight)
        return;
    // Pixels to post-projection space, with the half-pixel shift of pixel centres.
    m_lastRect[0] = x - m_hotspot.x;
    m_lastRect[1] = y - m_hotspot.y;
    m_lastRect[2] = m_lastRect[0] + size.width;
    m_lastRect[3] = m_lastRect[1] + size.height;
    const float left = float(m_lastRect[0]), top = float(m_lastRect[1]);
    const float right = float(m_lastRect[2]), bottom = float(m_lastRect[3]);
    // On a target 800 wide, 0.5 maps to -1 and 400.5 to 0. clipY is mirrored because pixel rows
    // grow downwards while clip space grows upwards.
    const auto clipX = [&](float px) { return (px - 0.5f) * 2.0f / float(targetWidth) - 1.0f; };
    const auto clipY = [&](float py) { return 1.0f - (py - 0.5f) * 2.0f / float(targetHeight); };
    ImResetState();
    ImSetBlend(true);
    ImSetTexture(texture);
    ImSetColorMode(0);  // the texture modulated by the vertex colour
    ImSetAlphaTexture();
    ImBegin(ImAttr::Color | ImAttr::TexCoord, ImSpace::PostProjection, ImKind::TriangleList);
    // White leaves the texture's own colours unchanged when they are modulated.
    ImColor(0xFFFFFFFFu);
    // Each row is x, y, u, v. The two triangles share the diagonal from top left to bottom right
    // and wind the same way on screen.
    const float corners[6][4] = {{left, top, 0, 0},     {right, top, 1, 0},    {right, bottom, 1, 1},
                                 {right, bottom, 1, 1}, {left, bottom, 0, 1}, {left, top, 0, 0}};
    for (const auto& c : corners) {
        ImTexCoord(c[2], c[3]);
        ImVertex(clipX(c[0]), clipY(c[1]), 0);
    }
    ImEnd();
    ImResetState();
}

WINCursor& GetWINCursor() {
    static WINCursor cursor;
    return cursor;
}

DXCursor& GetDXCursor() {
    static DXCursor cursor;
    return cursor;
}

// ---- the choice ---------------------------------------------------------------------------------

Cursor* InitCursor() {
    CursorChoice& choice = Choice();
    Cursor* chosen = nullptr;
    if (Vars::config_UseDXCursor.Get() == 0) {
        if (Window::CursorIcon* probe = CreateIconCursor(kDefaultCursorImage)) {
            // The probe never enters WINCursor's map, so nothing else would destroy it.
            GetCursorIcons().Destroy(probe);  // it only proved that icons can be made
            chosen = &GetWINCursor();
        }
    }
    if (!chosen) {
        Window::SetSystemCursorSuppressed(true);
        // Set before the remembered image is handed over below, which then replaces this default
        // in the pending slot.
        GetDXCursor().SetImage(kDefaultCursorImage);
        chosen = &GetDXCursor();
        QAR::DebugPrintf("Cursor: drawn by the device\n");
    }
    // Publishing the choice and handing over the image happen under one lock. A concurrent
    // ShowCursorImage therefore either stores its name in time to be handed over here or finds the
    // chosen cursor.
    std::lock_guard<std::mutex> guard(choice.lock);
    choice.chosen = chosen;
    if (choice.hasRemembered) chosen->SetImage(choice.remembered.c_str());
    choice.hasRemembered = false;
    choice.remembered.clear();
    return chosen;
}

Cursor* GetChosenCursor() {
    CursorChoice& choice = Choice();
    std::lock_guard<std::mutex> guard(choice.lock);
    return choice.chosen;
}

void ShowCursorImage(const char* file) {
    CursorChoice& choice = Choice();
    std::lock_guard<std::mutex> guard(choice.lock);
    if (choice.chosen) {
        // Called with the choice lock held, and SetImage then takes the cursor's own lock. Keep
        // that order: a cursor method must not take the choice lock while holding its pending
        // lock.
        choice.chosen->SetImage(file);
        return;
    }
    choice.remembered = file ? file : "";
    choice.hasRemembered = true;
}

void UpdateCursor() {
    // GetChosenCursor has released the choice lock by the time Update runs, so loading an image
    // does not block ShowCursorImage.
    if (Cursor* cursor = GetChosenCursor()) cursor->Update();
}

void ResetCursorChoice() {
    Window::SetSystemCursorSuppressed(false);
    CursorChoice& choice = Choice();
    std::lock_guard<std::mutex> guard(choice.lock);
    // Only the choice is dropped. The two cursor objects are function statics and keep their
    // icons, texture and pending names for a later InitCursor.
    choice.chosen = nullptr;
    choice.remembered.clear();
    choice.hasRemembered = false;
}

}  // namespace ZQ
