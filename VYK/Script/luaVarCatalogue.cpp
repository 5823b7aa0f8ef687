// The engine-variable catalogue: the variables built from the table, and their change callbacks.
#include "VYK/Script/luaVarCatalogue.h"

#include "QAR/crCrash.h"
#include "QAR/crDebug.h"
#include "QAR/fsChangeMonitor.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

RendererVarHooks s_rendererHooks;

// GPU classes below this cannot instance.
constexpr int32_t kMinInstancingGpuClass = 768;

// No support page is configured by default; a deployment sets its own.
const char kDefaultCrashURL[] = "";

int32_t IntValue(LuaVar* var) { return static_cast<LuaInt*>(var)->Get(); }
bool BoolValue(LuaVar* var) { return static_cast<LuaBool*>(var)->Get(); }

void OnDTMSettingChanged(LuaVar*) {
    if (s_rendererHooks.dtmSettingsChanged) s_rendererHooks.dtmSettingsChanged();
}

void OnRenderPathChanged(LuaVar* var) {
    if (s_rendererHooks.renderPathChanged) s_rendererHooks.renderPathChanged(static_cast<LuaStr*>(var)->Get()->c_str());
}

void OnMaxInstanceCapChanged(LuaVar* var) {
    if (s_rendererHooks.maxInstanceCapChanged) s_rendererHooks.maxInstanceCapChanged(IntValue(var));
}

// Instancing stays off on devices that cannot do it: the variable falls back to 0, and the
// fall-back is itself announced as a change.
void OnInstancingMethodChanged(LuaVar* var) {
    if (!s_rendererHooks.gpuClass) return;
    auto* method = static_cast<LuaInt*>(var);
    if (s_rendererHooks.gpuClass() < kMinInstancingGpuClass && method->Get() != 0) {
        method->Set(0);
        method->Touch();
    }
}

void OnDeveloperChanged(LuaVar* var) { SetLuaDeveloperMode(BoolValue(var)); }

void OnFSChangeNotifyTimeChanged(LuaVar* var) {
    const int32_t ms = IntValue(var);
    QAR::SetChangeNotifyInterval(ms > 0 ? static_cast<uint32_t>(ms) : 0u);
}

void OnOutputDebugStringChanged(LuaVar* var) { QAR::SetLogDebuggerOutput(BoolValue(var)); }
void OnAssertMessageChanged(LuaVar* var) { SetAssertMessages(BoolValue(var)); }
void OnLuaErrorMessageChanged(LuaVar* var) { QAR::SetLuaErrorMessageEnabled(BoolValue(var)); }

}  // namespace

RendererVarHooks& GetRendererVarHooks() { return s_rendererHooks; }

const QAR::StrID InvalidStateName("--invalid state--");

namespace Vars {

#define VYK_DEFINE_VAR_INT(id, name, value, callback) LuaInt id(name, value, callback);
#define VYK_DEFINE_VAR_BOOL(id, name, value, callback) LuaBool id(name, value, callback);
#define VYK_DEFINE_VAR_FLOAT(id, name, value, callback) LuaFloat id(name, value, callback);
#define VYK_DEFINE_VAR_STR(id, name, value, callback) LuaStr id(name, value, callback);
VYK_ENGINE_VARS(VYK_DEFINE_VAR_INT, VYK_DEFINE_VAR_BOOL, VYK_DEFINE_VAR_FLOAT, VYK_DEFINE_VAR_STR)

#define VYK_COUNT_VAR(id, name, value, callback) +1
int CatalogueSize() { return 0 VYK_ENGINE_VARS(VYK_COUNT_VAR, VYK_COUNT_VAR, VYK_COUNT_VAR, VYK_COUNT_VAR); }

LuaFloat* const zq_LODDistance[4] = {&zq_LOD2Distance, &zq_LOD4Distance, &zq_LOD8Distance, &zq_LOD16Distance};
LuaInt* const DTM_num[11] = {&DTM_num_4096, &DTM_num_2048, &DTM_num_1024, &DTM_num_512, &DTM_num_256, &DTM_num_128,
                             &DTM_num_64,   &DTM_num_32,   &DTM_num_16,   &DTM_num_8,   &DTM_num_4};
LuaInt* const DTM_forced_dxt1[11] = {&DTM_forced_dxt1_4096, &DTM_forced_dxt1_2048, &DTM_forced_dxt1_1024,
                                     &DTM_forced_dxt1_512,  &DTM_forced_dxt1_256,  &DTM_forced_dxt1_128,
                                     &DTM_forced_dxt1_64,   &DTM_forced_dxt1_32,   &DTM_forced_dxt1_16,
                                     &DTM_forced_dxt1_8,    &DTM_forced_dxt1_4};
LuaInt* const DTM_forced_dxt3[11] = {&DTM_forced_dxt3_4096, &DTM_forced_dxt3_2048, &DTM_forced_dxt3_1024,
                                     &DTM_forced_dxt3_512,  &DTM_forced_dxt3_256,  &DTM_forced_dxt3_128,
                                     &DTM_forced_dxt3_64,   &DTM_forced_dxt3_32,   &DTM_forced_dxt3_16,
                                     &DTM_forced_dxt3_8,    &DTM_forced_dxt3_4};

}  // namespace Vars

}  // namespace VYK
