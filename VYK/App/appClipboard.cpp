// The clipboard for scripts: one process-wide result text, as the script functions hand it out.
#include "VYK/App/appClipboard.h"

#include <mutex>
#include <string>

#include "Platform/Window/winClipboard.h"

namespace VYK {

namespace {

std::mutex g_resultLock;
std::string g_result;

}  // namespace

bool CopyTextToClipboard(const char* utf8) { return Window::SetClipboardText(utf8 ? utf8 : ""); }

const char* GetTextFromClipboard() {
    std::string text;
    if (!Window::GetClipboardText(text)) return nullptr;
    std::lock_guard<std::mutex> guard(g_resultLock);
    g_result = std::move(text);
    return g_result.c_str();
}

}  // namespace VYK
