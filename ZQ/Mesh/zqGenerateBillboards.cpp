/*
 * Hands the stored atlas values to the entities of billboarded classes. LoadBillboardIndex opens
 * the index and fetches the class reader and entity states, and ApplyBillboardIndex then walks the
 * classes.
 */
#include "ZQ/Mesh/zqGenerateBillboards.h"

#include <atomic>
#include <string>

#include "ZQ/Device/reScriptReader.h"
#include "ZQ/Scene/zqGameObjects.h"

namespace ZQ {

void ApplyBillboardIndex(QAR::IIni& index, IScriptReader& classes, IEntityRenderStates& entities) {
    classes.EnumClasses([&](const ScriptClassInfo& info) {
        if (!(info.classFlags & kClassHasBillboard) || !info.entity) return;
        const std::string name(info.name);
        // Tested apart from the read, so a missing key leaves the entity's value untouched.
        if (!index.HasKey(kBillboardIndexSection, name.c_str())) return;
        entities.SetEntityBillboard(info.entity, index.GetInt(kBillboardIndexSection, name.c_str()));
    });
}

bool LoadBillboardIndex() {
    static std::atomic<bool> applied{false};
    if (applied.load()) return true;
    QAR::RCPtr<QAR::IIni> index = QAR::LoadIni(kBillboardIndexFile);
    // The flag is still unset here, so a later call tries the file again.
    if (!index) return false;
    IScriptReader* classes = GetScriptReader();
    IEntityRenderStates* entities = GetEntityRenderStates();
    if (classes && entities) ApplyBillboardIndex(*index, *classes, *entities);
    applied.store(true);
    return true;
}

}  // namespace ZQ
