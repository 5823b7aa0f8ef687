// The one provider of modal dialogs: a message box with a title, a text and a set of buttons. On a
// desktop it is an SDL2 message box; headless (no display, or SDL_VIDEODRIVER=dummy) the text goes
// to standard error and the default answer comes back at once, so nothing waits on a person.
#pragma once

namespace Window {

struct DialogButton {
    const char* label;  // "&" marks the mnemonic letter ("&&" is a literal ampersand)
    int result;         // what ShowDialog returns when the button is pressed
};

enum class DialogIcon { Error, Warning, Information };

// Shows the dialog and waits for a button. Returns that button's result, or `defaultResult` when
// headless, when the box cannot be shown or when it is closed without a button.
int ShowDialog(const char* title, const char* text, const DialogButton* buttons, int buttonCount,
               int defaultResult, DialogIcon icon = DialogIcon::Error);

// True when no dialog can be shown to a person: no X11 or Wayland display is named in the
// environment, or SDL's video driver is "dummy".
bool IsHeadless();

// Answers every dialog in place of a person (tests choose buttons this way); null restores the
// normal behaviour. The responder receives the dialog and returns a button's result.
using DialogResponder = int (*)(const char* title, const char* text, const DialogButton* buttons,
                                int buttonCount, int defaultResult);
void SetDialogResponder(DialogResponder responder);

// A button label as shown: the "&" mnemonic markers removed ("&&" gives one "&").
void StripMnemonic(const char* label, char* out, int outSize);

}  // namespace Window
