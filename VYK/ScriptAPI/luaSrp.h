// The script table srp: SRP-6 password logins for the multiplayer scripts (client and host
// sessions, account data), SHA-1 and random keys. The scripts carry every byte string it returns
// over their own sockets; the table only computes. A session is a userdata released by
// srp.done_client or srp.done_server, or by the collector when a script drops it.
#pragma once

#include "VYK/Net/srpGroups.h"

struct lua_State;

namespace VYK {

// Creates the global table srp and leaves it on the stack (one result).
int luaopen_srp(lua_State* L);
// Forgets the host's group as a new process would, so that the next call that needs it reads
// fileName (tests point it at their own folder).
void ResetSrpHostGroup(const char* fileName = kSrpGroupFileName);

}  // namespace VYK
