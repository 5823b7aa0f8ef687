// The application's services to the script tables, in a file of its own: the command-line tools
// that register a table asking for them link this slot, not the library table and all it pulls in.
#include <atomic>

#include "VYK/ScriptAPI/luaLibraries.h"

namespace VYK {

namespace {
std::atomic<const ShellServices*> g_shell{nullptr};
}  // namespace

void SetShellServices(const ShellServices* services) { g_shell.store(services); }

const ShellServices* GetShellServices() { return g_shell.load(); }

}  // namespace VYK
