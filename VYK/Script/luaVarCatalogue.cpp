// The engine-variable catalogue: the variables built from the table, and their change callbacks.
#include "VYK/Script/luaVarCatalogue.h"

#include "QAR/crCrash.h"
#include "QAR/crDebug.h"
#include "QAR/fsChangeMonitor.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// No support page is configured by default; a deployment sets its own.
const char kDefaultCrashURL[] = "";
// The text hashed before a file's bytes, so that only this program's fingerprints match. It is
// no secret and proves nothing about who wrote a file.
const char kDefaultFileFingerprintKey[] =
    "8e574ccf0fe9b99883123f0591776cab0a7ba96ba42219b7acd2f67ed2ab300a26897f00e54cc5b5";

int32_t IntValue(LuaVar* var) { return static_cast<LuaInt*>(var)->Get(); }
bool BoolValue(LuaVar* var) { return static_cast<LuaBool*>(var)->Get(); }

void OnDeveloperChanged(LuaVar* var) { SetLuaDeveloperMode(BoolValue(var)); }

void OnFSChangeNotifyTimeChanged(LuaVar* var) {
    const int32_t ms = IntValue(var);
    QAR::SetChangeNotifyInterval(ms > 0 ? static_cast<uint32_t>(ms) : 0u);
}

void OnOutputDebugStringChanged(LuaVar* var) { QAR::SetLogDebuggerOutput(BoolValue(var)); }
void OnAssertMessageChanged(LuaVar* var) { SetAssertMessages(BoolValue(var)); }
void OnLuaErrorMessageChanged(LuaVar* var) { QAR::SetLuaErrorMessageEnabled(BoolValue(var)); }

}  // namespace

const QAR::StrID InvalidStateName("--invalid state--");

namespace Vars {

#define VYK_DEFINE_VAR_INT(id, name, value, callback) LuaInt id(name, value, callback);
#define VYK_DEFINE_VAR_BOOL(id, name, value, callback) LuaBool id(name, value, callback);
#define VYK_DEFINE_VAR_FLOAT(id, name, value, callback) LuaFloat id(name, value, callback);
#define VYK_DEFINE_VAR_STR(id, name, value, callback) LuaStr id(name, value, callback);
VYK_ENGINE_VARS(VYK_DEFINE_VAR_INT, VYK_DEFINE_VAR_BOOL, VYK_DEFINE_VAR_FLOAT, VYK_DEFINE_VAR_STR)

#define VYK_COUNT_VAR(id, name, value, callback) +1
// Counting the renderer's table through its own function is also what links the renderer's
// variables into every program that links this catalogue (see ZQ::Vars::CatalogueSize).
int CatalogueSize() {
    return ZQ::Vars::CatalogueSize() + 0 VYK_ENGINE_VARS(VYK_COUNT_VAR, VYK_COUNT_VAR, VYK_COUNT_VAR, VYK_COUNT_VAR);
}

}  // namespace Vars

}  // namespace VYK
