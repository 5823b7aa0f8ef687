// The mouse cursor: an image file with a hotspot read from a companion image, shown either as an
// icon of the window system (WINCursor) or drawn by the device over each finished frame at the
// mouse position (DXCursor). The engine chooses one at start; the application's cursor choice sets
// its image (logic thread) and the device thread makes it effective at the end of every frame.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "QAR/crStrID.h"

namespace Window {
struct CursorIcon;
}

namespace ZQ {

extern const char kDefaultCursorImage[];

class Cursor {
public:
    virtual ~Cursor() = default;
    // Device thread: makes the current image effective.
    virtual void Update() = 0;
    // Any thread: the image the next Update shows.
    virtual void SetImage(const char* file) = 0;
};

struct CursorHotspot {
    int32_t x = 0, y = 0;
};
// The centroid of the non-black pixels of the image's hotspot companion: the name with ".tga" or
// ".dds" (letter case as written) replaced by ".hotspot", else the image itself. (0, 0) when the
// file cannot be read or no pixel is marked.
CursorHotspot ReadCursorHotspot(const char* image);

// What the system cursor asks of the window system: the platform's cursors unless a test gives
// its own.
class ICursorIcons {
public:
    virtual ~ICursorIcons() = default;
    virtual Window::CursorIcon* CreateColour(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                                             int32_t hotY) = 0;
    virtual Window::CursorIcon* CreateMasked(const uint8_t* pixels, const uint8_t* mask, int32_t width,
                                             int32_t height, int32_t hotX, int32_t hotY) = 0;
    virtual void Set(Window::CursorIcon* icon) = 0;
    virtual void Destroy(Window::CursorIcon* icon) = 0;
};
ICursorIcons& GetCursorIcons();
// Installs icons (null: the platform's again); returns the ones installed before, null for the
// platform's.
ICursorIcons* SetCursorIcons(ICursorIcons* icons);

// Icons from an image file: 32-bit colour with alpha, or 24-bit colour with a mask of the pixels
// whose alpha is below 128 (refused above 1024 mask bytes). Null when the file cannot be read or
// the window system makes no cursor.
Window::CursorIcon* CreateIconCursor32(const char* image);
Window::CursorIcon* CreateIconCursor24(const char* image);
// The one of the two the system's version calls for (32-bit from code 8 up).
Window::CursorIcon* CreateIconCursor(const char* image);

class WINCursor final : public Cursor {
public:
    WINCursor();
    ~WINCursor() override;  // destroys every icon it built
    void Update() override;
    void SetImage(const char* file) override;

    // What tests read.
    size_t IconCount() const { return m_icons.size(); }
    Window::CursorIcon* CurrentIcon() const { return m_current; }

private:
    std::mutex m_pendingLock;  // the pending image is set on the logic thread
    QAR::StrID m_pending;
    std::unordered_map<QAR::StrID, Window::CursorIcon*> m_icons;
    Window::CursorIcon* m_current = nullptr;
};

class DXCursor final : public Cursor {
public:
    void Update() override;
    void SetImage(const char* file) override;

    // What tests read.
    int32_t GetTexture() const { return m_texture; }
    CursorHotspot GetHotspot() const { return m_hotspot; }
    // The pixels the last drawn quad covered (left, top, right, bottom).
    const int32_t* LastRect() const { return m_lastRect; }

private:
    std::mutex m_pendingLock;
    std::string m_pending;
    int32_t m_texture = -1;
    int32_t m_hotspotTexture = -1;
    CursorHotspot m_hotspot;
    int32_t m_lastRect[4] = {};
};

WINCursor& GetWINCursor();
DXCursor& GetDXCursor();

// Chooses the cursor once (main thread, after the device is made): the system cursor when
// config.UseDXCursor is 0 and the window system makes an icon of the default image, else the
// device-drawn one with the system cursor hidden. An image asked for before is handed over.
Cursor* InitCursor();
// The chosen cursor; null before InitCursor.
Cursor* GetChosenCursor();
// The application's cursor file: the chosen cursor's image, remembered until one is chosen.
void ShowCursorImage(const char* file);
// The chosen cursor's Update; nothing before one is chosen.
void UpdateCursor();
// Forgets the choice and the remembered image and gives the system cursor back (tests).
void ResetCursorChoice();

}  // namespace ZQ
