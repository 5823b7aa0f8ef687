// Key bindings: key presses and wheel turns become calls of the functions scripts keep in the table
// `keybindings` under modifier-prefixed key names ("ctrl-S", "-shift-F1"); and the scripts' switch of
// the bindings, which they turn off while a text field has focus.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crTerminal.h"

struct lua_State;

namespace VYK {

// The key codes the wheel turns into.
constexpr int32_t kKeyMouseWheelUp = 0x0FFDE101;
constexpr int32_t kKeyMouseWheelDown = 0x0FFDE102;

// The bindings as an input target: consumes a key event that found a function, passes on others.
class CKeybindings : public QAR::Terminal::Target {
public:
    int32_t OnKey(const QAR::Terminal::KeyEvent& event) override;
    // A wheel turn is a key-down of kKeyMouseWheelUp or kKeyMouseWheelDown; other events pass on.
    int32_t OnMouse(const QAR::Terminal::MouseEvent& event) override;

    bool IsActive() const { return m_active; }
    void SetActive(bool active) { m_active = active; }

private:
    bool m_active = true;  // scripts switch it off while a text field has focus
};

// The one bindings object: created active and added as the last input target by InitPostLoad,
// deleted (leaving the target list) by ShutdownGame.
CKeybindings* CreateKeybindings();
CKeybindings* GetKeybindings();
void DestroyKeybindings();

// Calls keybindings[name] on the main state when it is a function (an error in it is reported by
// the script host and still counts as found); false when there is no such function.
bool CallKeybinding(const std::string& name);
// Tries prefix + each name of the event's key, then prefix + its character; true when one found a
// function.
bool TryKeyBindings(const std::string& prefix, const QAR::Terminal::KeyEvent& event);

// AreKeybindingsActive and KeybindingsActivate.
void RegisterKeybindingFunctions(lua_State* L);

}  // namespace VYK
