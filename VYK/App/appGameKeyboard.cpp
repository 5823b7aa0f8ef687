// The game keyboard as an input target.
#include "VYK/App/appGameKeyboard.h"

namespace VYK {

namespace {

constexpr int32_t kVkAlt = 0x12;
constexpr int32_t kVkF4 = 0x73;

GameKeyboard* g_gameKeyboard = nullptr;

}  // namespace

int32_t GameKeyboard::OnKey(const QAR::Terminal::KeyEvent& event) {
    if (event.type != QAR::Terminal::kKeyDown || event.virtualKey != kVkF4 ||
        (QAR::GetVirtualKeyState(kVkAlt) & 1) == 0)
        return 1;
    QAR::Terminal::RequestQuit();
    return 0;
}

void CreateGameKeyboard() {
    DestroyGameKeyboard();
    g_gameKeyboard = new GameKeyboard;
    QAR::Terminal::AddTarget(g_gameKeyboard);
}

void DestroyGameKeyboard() {
    delete g_gameKeyboard;  // leaves the target list
    g_gameKeyboard = nullptr;
}

}  // namespace VYK
