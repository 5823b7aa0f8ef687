// The user-interface layer as the engine drives it: its per-frame update, the cursor manager, the
// cursor kept inside the window and the font faces released at shutdown. Until it lands a null
// object answers; the layer replaces it with SetUserInterface.
#pragma once

namespace ZQ {

class IUserInterface {
public:
    virtual ~IUserInterface() = default;
    // Once per presented frame, and before each boot frame.
    virtual void Update() = 0;
    // The cursor manager shows a cursor file.
    virtual void ShowCursorFile(const char* file) = 0;
    virtual void ClipCursorToWindow() = 0;
    virtual void UnloadFontFaces() = 0;
};

// Until the subsystem lands: each call does nothing and says so in the log once.
class NullUserInterface final : public IUserInterface {
public:
    void Update() override;
    void ShowCursorFile(const char* file) override;
    void ClipCursorToWindow() override;
    void UnloadFontFaces() override;
};

// The installed subsystem, the null object when none is.
IUserInterface& GetUserInterface();
// Installs one (null: the null object again); returns the one installed before, null when it was
// the null object.
IUserInterface* SetUserInterface(IUserInterface* installed);

}  // namespace ZQ
