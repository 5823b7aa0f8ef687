// The renderer's engine variables: the variables built from the table, and their change callbacks.
#include "ZQ/Device/reVars.h"

namespace ZQ {

namespace {

using QAR::LuaInt;
using QAR::LuaStr;
using QAR::LuaVar;

// Builds the renderer's variables from the shared table and passes changes of some of them on to
// the renderer. A change reaches a callback here, which looks up its entry in this one struct and
// calls it if it is set. The struct starts out with null entries before any constructor runs, so a
// callback that fires early finds nothing to call and does nothing. The renderer fills the entries
// through GetRendererVarHooks.
RendererVarHooks s_rendererHooks;

// GPU classes below this cannot instance.
constexpr int32_t kMinInstancingGpuClass = 768;

// One callback serves many variables and ignores which one changed, so the hook has to read the
// settings again itself.
void OnDTMSettingChanged(LuaVar*) {
    if (s_rendererHooks.dtmSettingsChanged) s_rendererHooks.dtmSettingsChanged();
}

// The cast is unchecked: it holds because the table builds zq.RenderPath with the string kind.
void OnRenderPathChanged(LuaVar* var) {
    if (s_rendererHooks.renderPathChanged) s_rendererHooks.renderPathChanged(static_cast<LuaStr*>(var)->Get()->c_str());
}

void OnMaxInstanceCapChanged(LuaVar* var) {
    if (s_rendererHooks.maxInstanceCapChanged) s_rendererHooks.maxInstanceCapChanged(static_cast<LuaInt*>(var)->Get());
}

// Instancing stays off on devices that cannot do it: the variable falls back to 0, and the
// fall-back is itself announced as a change.
void OnInstancingMethodChanged(LuaVar* var) {
    // Without the hook the GPU class is unknown, so the requested value is left alone.
    if (!s_rendererHooks.gpuClass) return;
    auto* method = static_cast<LuaInt*>(var);
    // The test for 0 also ends the recursion when Touch runs this callback again: on class 512 a
    // value of 2 becomes 0, and the second pass finds 0 and stops. Class 768 itself keeps its
    // value.
    if (s_rendererHooks.gpuClass() < kMinInstancingGpuClass && method->Get() != 0) {
        method->Set(0);
        method->Touch();
    }
}

}  // namespace

RendererVarHooks& GetRendererVarHooks() { return s_rendererHooks; }

namespace Vars {

// Callback names are written unqualified in the table and are looked up here, so each one must be
// declared above this point in ZQ or its unnamed namespace.
#define ZQ_DEFINE_VAR_INT(id, name, value, callback) QAR::LuaInt id(name, value, callback);
#define ZQ_DEFINE_VAR_BOOL(id, name, value, callback) QAR::LuaBool id(name, value, callback);
#define ZQ_DEFINE_VAR_FLOAT(id, name, value, callback) QAR::LuaFloat id(name, value, callback);
#define ZQ_DEFINE_VAR_STR(id, name, value, callback) QAR::LuaStr id(name, value, callback);
// Within this file the variables are constructed in table order, from the first row to the last.
ZQ_RENDERER_VARS(ZQ_DEFINE_VAR_INT, ZQ_DEFINE_VAR_BOOL, ZQ_DEFINE_VAR_FLOAT, ZQ_DEFINE_VAR_STR)

#define ZQ_COUNT_VAR(id, name, value, callback) +1
int CatalogueSize() { return 0 ZQ_RENDERER_VARS(ZQ_COUNT_VAR, ZQ_COUNT_VAR, ZQ_COUNT_VAR, ZQ_COUNT_VAR); }

// Entry i is the distance for level 2 << i, so index 0 is 2 and index 3 is 16. The arrays hold
// addresses only and are ready before the variables themselves are constructed.
QAR::LuaFloat* const zq_LODDistance[4] = {&zq_LOD2Distance, &zq_LOD4Distance, &zq_LOD8Distance, &zq_LOD16Distance};
// The order is the meaning: entry i must be the variable for size 4096 >> i. A missing entry would
// compile and leave a null pointer at the end.
QAR::LuaInt* const DTM_num[11] = {&DTM_num_4096, &DTM_num_2048, &DTM_num_1024, &DTM_num_512, &DTM_num_256, &DTM_num_128,
                                  &DTM_num_64,   &DTM_num_32,   &DTM_num_16,   &DTM_num_8,   &DTM_num_4};
QAR::LuaInt* const DTM_forced_dxt1[11] = {&DTM_forced_dxt1_4096, &DTM_forced_dxt1_2048, &DTM_forced_dxt1_1024,
                                          &DTM_forced_dxt1_512,  &DTM_forced_dxt1_256,  &DTM_forced_dxt1_128,
                                          &DTM_forced_dxt1_64,   &DTM_forced_dxt1_32,   &DTM_forced_dxt1_16,
                                          &DTM_forced_dxt1_8,    &DTM_forced_dxt1_4};
QAR::LuaInt* const DTM_forced_dxt3[11] = {&DTM_forced_dxt3_4096, &DTM_forced_dxt3_2048, &DTM_forced_dxt3_1024,
                                          &DTM_forced_dxt3_512,  &DTM_forced_dxt3_256,  &DTM_forced_dxt3_128,
                                          &DTM_forced_dxt3_64,   &DTM_forced_dxt3_32,   &DTM_forced_dxt3_16,
                                          &DTM_forced_dxt3_8,    &DTM_forced_dxt3_4};

}  // namespace Vars

}  // namespace ZQ
