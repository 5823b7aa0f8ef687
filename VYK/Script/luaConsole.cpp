// Console routing.
#include "VYK/Script/luaConsole.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crString.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

struct ConsoleLine {
    int32_t kind;
    std::string text;
};

// The pending list belongs to the game lock; its own small lock only keeps the container whole
// when a poster runs before the game lock exists.
std::mutex g_pendingLock;
std::deque<ConsoleLine> g_pending;
uint64_t g_dropped = 0;
std::atomic<ConsoleShownQuery> g_shownQuery{nullptr};

// Set while this thread hands a line to the script console. A line posted meanwhile comes from
// the console's own failure (a failing AddConsoleLog reports through this same path): showing it
// would recurse without end, so it only reaches the log.
thread_local bool t_delivering = false;

bool ConsoleShown() {
    ConsoleShownQuery query = g_shownQuery.load();
    return query && query();
}

void Append(int32_t kind, const char* text) {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    if (g_pending.size() >= kMaxPendingConsoleLines) {
        g_pending.pop_front();
        ++g_dropped;
    }
    g_pending.push_back({kind, text});
}

void Show(const char* text) {
    QAR::GameLockScope lock;
    t_delivering = true;
    CallUIAddConsoleLog(text, true);
    t_delivering = false;
}

// Log line of a shown console text: a source reference names the file on disk, the line number,
// then the text around the reference.
void LogShownText(const char* text) {
    if (!QAR::Cat::Console.IsEnabled()) return;
    std::string name;
    int line = 0;
    const char* rest = nullptr;
    const char* ref = QAR::ParseSourceReference("lua", text, name, line, rest);
    if (!ref) {
        QAR_LOG(QAR::Cat::Console, "%s", text);
        return;
    }
    constexpr size_t kMaxLogText = 4000;
    std::string around(text, size_t(ref - text));
    around += rest ? rest : "";
    if (around.size() > kMaxLogText) around.resize(kMaxLogText);
    QAR_LOG(QAR::Cat::Console, "%s(%d)%s", QAR::ToOSPath(name.c_str()).c_str(), line, around.c_str());
}

void Deliver(int32_t kind, const char* text) {
    Show(text);
    if (kind == kConsoleText || kind == kConsoleScriptError) LogShownText(text);
}

// Text and error lines: flush, then show (and log) or queue (and log).
void PostLoggedLine(int32_t kind, const char* text) {
    if (!text) return;
    QAR::GameLockScope lock;
    if (t_delivering) {
        QAR_LOG(QAR::Cat::Console, "%s", text);
        return;
    }
    FlushPendingConsoleLines();
    if (ConsoleShown()) {
        Deliver(kind, text);
        return;
    }
    Append(kind, text);
    if (kind == kConsoleScriptError)
        QAR_LOG_ERROR(QAR::Cat::Console, "%s", text);
    else
        QAR_LOG(QAR::Cat::Console, "%s", text);
}

}  // namespace

void PostConsoleText(const char* text) { PostLoggedLine(kConsoleText, text); }

void PostConsoleError(const char* text) { PostLoggedLine(kConsoleScriptError, text); }

void PostConsolePrint(const char* text) {
    if (!text) return;
    // These two come from the log, which any thread may write while holding any lock: only the
    // game lock's holder shows the line now, every other thread queues it for the logic thread.
    if (!QAR::HookGameLockHeld()) return Append(kConsolePrint, text);
    QAR::GameLockScope lock;
    if (t_delivering) return;  // came from the log, which already has it
    FlushPendingConsoleLines();
    if (ConsoleShown())
        Show(text);
    else
        Append(kConsolePrint, text);
}

void PostConsoleChannelError(const char* text) {
    if (!text) return;
    if (!QAR::HookGameLockHeld()) return Append(kConsoleLogError, text);
    QAR::GameLockScope lock;
    if (t_delivering) return;
    if (ConsoleShown())
        Show(text);
    else
        Append(kConsoleLogError, text);
}

void FlushPendingConsoleLines() {
    QAR::GameLockScope lock;
    if (t_delivering || !ConsoleShown()) return;
    // Only the lines present now: lines that arrive meanwhile wait for the next flush, so a flush
    // always ends.
    size_t count;
    {
        std::lock_guard<std::mutex> guard(g_pendingLock);
        count = g_pending.size();
    }
    for (; count > 0; --count) {
        ConsoleLine line;
        {
            std::lock_guard<std::mutex> guard(g_pendingLock);
            if (g_pending.empty()) return;
            line = std::move(g_pending.front());
            g_pending.pop_front();
        }
        Deliver(line.kind, line.text.c_str());
    }
}

uint32_t GetPendingConsoleLineCount() {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    return uint32_t(g_pending.size());
}

uint64_t GetDroppedConsoleLineCount() {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    return g_dropped;
}

void ClearPendingConsoleLines() {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    g_pending.clear();
    g_dropped = 0;
}

void SetConsoleShownQuery(ConsoleShownQuery query) { g_shownQuery = query; }

void InstallConsoleHooks() {
    QAR::Hooks().postConsoleChannelError = PostConsoleChannelError;
    QAR::Hooks().postConsolePrint = PostConsolePrint;
}

}  // namespace VYK
