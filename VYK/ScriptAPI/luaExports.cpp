// One call per module of the engine exports, in registration order.
#include "VYK/ScriptAPI/luaExports.h"

namespace VYK {

// Each module of the exports adds its register call here, in the order scripts rely on.
void RegisterExportFunctions(lua_State*) {}

}  // namespace VYK
