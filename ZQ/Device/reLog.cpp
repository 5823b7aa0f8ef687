// The renderer's error log.
#include "ZQ/Device/reLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"

namespace ZQ {

const char kUnsupportedVideoCardText[] =
    "[[VYK_1650][You need a supported DX9-compatible video card with a recent driver to play this game. Check our "
    "web site for a list of supported chipsets.][]]";
const char kGraphicsFailedText[] =
    "[[VYK_D3D_FAILED][Failed to initialize graphics subsystem.\nPlease install DirectX 9.0c from the game CD.][]]";

namespace {

// One message buffer shared by every thread, as large as the longest message the renderer writes.
constexpr size_t kMessageSize = 8192;
std::mutex s_logLock;
char s_message[kMessageSize];

}  // namespace

void LogRenderError(D3D9::Result code, const char* format, ...) {
    // Held until the output call returns, since that call still reads the shared buffer. The mutex
    // is not recursive, so nothing called from here may log through this function again.
    std::lock_guard<std::mutex> lock(s_logLock);
    size_t used = 0;
    s_message[0] = '\0';
    if (code != D3D9::Result::Ok) {
        const int n = std::snprintf(s_message, kMessageSize, "%s\n", D3D9::ResultName(code));
        // snprintf returns the length it wanted, not what it wrote, so a cut name is clamped to
        // 8191. The second print then starts on the terminator and overwrites it, with at least
        // one byte of room.
        used = n < 0 ? 0 : std::min(size_t(n), kMessageSize - 1);
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_message + used, kMessageSize - used, format, args);
    va_end(args);
    // Passed as an argument, so percent signs in the finished message are not read as conversions.
    if (QAR::Cat::DX9.IsEnabled()) QAR::Cat::DX9.Error("%s", s_message);
}

void ReportRenderFatal(const char* text) {
    if (!QAR::Cat::ZQ.IsEnabled()) return;
    QAR::DebugPrintf("%s", text);
    QAR::HookCriticalError(text);
}

void ReportUnsupportedVideoCard() { ReportRenderFatal(kUnsupportedVideoCardText); }

}  // namespace ZQ
