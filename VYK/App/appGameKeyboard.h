// The game keyboard: the first input target, which ends the game on Alt+F4.
#pragma once

#include <cstdint>

#include "QAR/crTerminal.h"

namespace VYK {

// Alt+F4 asks the terminal to quit and is consumed; every other event passes on.
class GameKeyboard : public QAR::Terminal::Target {
public:
    int32_t OnKey(const QAR::Terminal::KeyEvent& event) override;
};

// Added as the first input target by InitPreload, deleted by ShutdownGame.
void CreateGameKeyboard();
void DestroyGameKeyboard();

}  // namespace VYK
