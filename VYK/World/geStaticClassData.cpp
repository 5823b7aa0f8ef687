// The static class registry.
#include "VYK/World/geStaticClassData.h"

#include <map>
#include <memory>

namespace VYK {

namespace {
std::map<QAR::StrID, std::unique_ptr<StaticClassData>>& Registry() {
    static std::map<QAR::StrID, std::unique_ptr<StaticClassData>> registry;
    return registry;
}
}  // namespace

StaticClassData* FindStaticClassData(QAR::StrID classId) {
    auto it = Registry().find(classId);
    return it == Registry().end() ? nullptr : it->second.get();
}

StaticClassData* GetOrCreateStaticClassData(QAR::StrID classId) {
    std::unique_ptr<StaticClassData>& slot = Registry()[classId];
    if (!slot) {
        slot = std::make_unique<StaticClassData>();
        slot->classId = classId;
    }
    return slot.get();
}

void DestroyStaticClassData() { Registry().clear(); }

}  // namespace VYK
