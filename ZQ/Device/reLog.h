// The renderer's error log: a failed device call named with its result code, and the fatal report
// that the video card cannot run the game.
#pragma once

#include "Platform/D3D9/d3dResult.h"

namespace ZQ {

// Logs a printf-style message about a failed device call through the "DX9" category's error
// output, behind the code's name and a line break when the code is not Ok. Any thread; nothing is
// written while "DX9" is switched off.
void LogRenderError(D3D9::Result code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The fatal output of the renderer: while the "ZQ" category is on, the text goes to the log and to
// the application's critical-error handler, which shows it and ends the process. With "ZQ" off
// nothing is written and the caller goes on to report its failure.
void ReportRenderFatal(const char* text);
// The fatal report that no supported video card is present.
void ReportUnsupportedVideoCard();

extern const char kUnsupportedVideoCardText[];
extern const char kGraphicsFailedText[];

}  // namespace ZQ

// Runs a device call and logs it with its source position and expression when it fails; gives the
// call's result.
#define ZQ_CHECK(expr)                                                                   \
    ([&]() -> ::D3D9::Result {                                                          \
        const ::D3D9::Result zqCheckResult_ = (expr);                                   \
        if (::D3D9::Failed(zqCheckResult_))                                             \
            ::ZQ::LogRenderError(zqCheckResult_, "%s(%d): %s\n", __FILE__, __LINE__, #expr); \
        return zqCheckResult_;                                                          \
    }())
