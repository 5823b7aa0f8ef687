// The script terminal target: the input target that hands every window input event to the scripts'
// terminal.MouseEvent, terminal.KbEvent and terminal.SysEvent. A handler that returns "break"
// consumes the event, so later targets (key bindings, cameras) do not see it.
#pragma once

#include "QAR/crTerminal.h"

namespace VYK {

class CLuaTerminalTarget : public QAR::Terminal::Target {
public:
    int32_t OnKey(const QAR::Terminal::KeyEvent& event) override;
    // "MouseMove" reaches the scripts only while terminal.ReceiveMouseMove is not 0.
    int32_t OnMouse(const QAR::Terminal::MouseEvent& event) override;
    int32_t OnSystem(int32_t code) override;
};

// The one target of the application: made by the boot's preload step after the game keyboard
// (replacing an earlier one), deleted by the shutdown; deleting it takes it off the target list.
void CreateLuaTerminalTarget();
void DestroyLuaTerminalTarget();
CLuaTerminalTarget* GetLuaTerminalTarget();

}  // namespace VYK
