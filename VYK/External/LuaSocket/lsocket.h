// The script socket library "socket.core": TCP and UDP objects, select, sleep, time and name
// service, with the engine's additions (large descriptor sets, millisecond select, persistent
// select sets, fractional sleep, server shutdown). Numbers are the machine's 32-bit integers.
#pragma once

#include <cstdint>
#include <vector>

struct lua_State;

// Opens the library into the global table "socket" and leaves it on the stack.
int luaopen_socket_core(lua_State* L);

namespace LuaSocket {

// Test seams: the sleep of socket.sleep, and an observer of the timeout that each select wait
// gets (milliseconds, negative without limit). nullptr restores the default.
using SleepFunction = void (*)(uint32_t ms);
void SetSleepFunction(SleepFunction fn);
using WaitObserver = void (*)(int64_t timeoutMs);
void SetWaitObserver(WaitObserver fn);

// Copies of the persistent read and write sets, for inspection.
std::vector<int> PersistentReadSet();
std::vector<int> PersistentWriteSet();

}  // namespace LuaSocket
