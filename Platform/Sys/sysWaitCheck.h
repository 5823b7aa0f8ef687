// The check an event's wait without a time limit calls first: the engine's lock checker of the
// test builds reports such a wait made while the thread holds one of the engine's locks (the
// thread that would set the event may be waiting for that lock). None by default.
#pragma once

namespace Sys {

using BlockingWaitCheck = void (*)(const char* what);
void SetBlockingWaitCheck(BlockingWaitCheck check);

}  // namespace Sys
