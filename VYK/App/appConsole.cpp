// Terminal events.
#include "VYK/App/appConsole.h"

#include <atomic>
#include <string>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crHooks.h"
#include "QAR/crSync.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

QAR::CriticalSection g_terminalLock;
std::vector<std::string> g_terminalQueue;
std::atomic<uint32_t> g_terminalQueueThread{0};

void DeliverTerminalEvent(const char* name) {
    QAR::GameLockScope lock;
    if (lua_State* L = GetMainLuaState()) CallLuaField("terminal", name, L);
}

}  // namespace

void RaiseTerminalEvent(const char* name) {
    if (!name) return;
    if (Sys::CurrentThreadId() == g_terminalQueueThread.load()) {
        QAR::ScopedLock guard(g_terminalLock);
        g_terminalQueue.emplace_back(name);
        return;
    }
    DeliverTerminalEvent(name);
}

void ProcessTerminalQueue() {
    // Take the queue whole and deliver without the lock, so the main thread never waits for a
    // script handler to raise its next event.
    std::vector<std::string> events;
    {
        QAR::ScopedLock guard(g_terminalLock);
        events.swap(g_terminalQueue);
    }
    for (const std::string& name : events) DeliverTerminalEvent(name.c_str());
}

void SetTerminalQueueThread(uint32_t threadId) { g_terminalQueueThread = threadId; }

}  // namespace VYK
