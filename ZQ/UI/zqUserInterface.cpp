// The null object and the installed one.
#include "ZQ/UI/zqUserInterface.h"

#include <atomic>

#include "QAR/crNotBuilt.h"

namespace ZQ {

namespace {
QAR::SubsystemSlot<IUserInterface, NullUserInterface> g_userInterface;
}  // namespace

IUserInterface& GetUserInterface() { return g_userInterface.Get(); }
IUserInterface* SetUserInterface(IUserInterface* installed) { return g_userInterface.Set(installed); }

void NullUserInterface::Update() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "UILUpdate");
}

void NullUserInterface::ShowCursorFile(const char*) { QAR::LogNotBuilt("Cursor manager"); }

void NullUserInterface::ClipCursorToWindow() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "ClipCursorToWindow");
}

void NullUserInterface::UnloadFontFaces() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "UnloadFontFaces");
}

}  // namespace ZQ
