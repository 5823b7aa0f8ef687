// The billboard index read back: only flagged classes with an entity and a key take the value.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "QAR/crIni.h"
#include "ZQ/Device/reScriptReader.h"
#include "ZQ/Mesh/zqGenerateBillboards.h"
#include "ZQ/Scene/zqGameObjects.h"

namespace {

using namespace ZQ;

// Makes a distinct fake address per n, used only as a map key. n must not be 0, which would give
// the null that stands for a class without entity.
const VYK::Entity* IndexEntity(uintptr_t n) { return reinterpret_cast<const VYK::Entity*>(n * 64); }

// Only EnumClasses supplies data; the other calls fail or hand back the caller's default.
class FakeClassReader final : public IScriptReader {
public:
    bool RunFile(const char*) override { return false; }
    bool RunCode(const char*) override { return false; }
    bool IsTable(const ScriptPath&) override { return false; }
    float ReadFloat(const ScriptPath&, float def) override { return def; }
    int32_t ReadInt(const ScriptPath&, int32_t def) override { return def; }
    std::string ReadString(const ScriptPath&, const char* def) override { return def; }
    bool ReadBool(const ScriptPath&, bool def) override { return def; }
    bool ListTableKeys(const ScriptPath&, std::vector<std::string>& out) override {
        out.clear();
        return false;
    }
    void EnumClasses(const std::function<void(const ScriptClassInfo&)>& visit) override {
        for (const ScriptClassInfo& c : classes) visit(c);
    }
    std::vector<ScriptClassInfo> classes;
};

// An entity absent from values was never given an index.
class FakeBillboardEntities final : public IEntityRenderStates {
public:
    void SetEntityBillboard(const VYK::Entity* entity, int32_t value) override { values[entity] = value; }
    std::map<const VYK::Entity*, int32_t> values;
};

ScriptClassInfo Class(const char* name, uint32_t flags, const VYK::Entity* entity) {
    ScriptClassInfo c;
    c.name = name;
    c.classFlags = flags;
    c.entity = entity;
    return c;
}

TEST(BillboardIndex, OnlyFlaggedClassesWithEntityAndKeyTakeTheirValue) {
    QAR::RCPtr<QAR::IIni> ini = QAR::CreateIni();
    const char text[] = "[BillboardMap]\nTree = 131077\nBush = 1\nRock = 2\nNoEntity = 3\n[Other]\nShrub = 4\n";
    // The size leaves out the terminating zero.
    ASSERT_TRUE(ini->LoadText(text, sizeof(text) - 1));
    FakeClassReader reader;
    // Tree and Bush qualify, and Bush's extra bit shows that the flag is tested as a bit. Rock
    // lacks the flag, NoEntity the entity, Shrub has its key in another section, and Fern has no
    // key.
    reader.classes = {Class("Tree", kClassHasBillboard, IndexEntity(1)), Class("Bush", kClassHasBillboard | 1, IndexEntity(2)),
                      Class("Rock", 0, IndexEntity(3)), Class("NoEntity", kClassHasBillboard, nullptr),
                      Class("Shrub", kClassHasBillboard, IndexEntity(4)), Class("Fern", kClassHasBillboard, IndexEntity(5))};
    FakeBillboardEntities entities;
    ApplyBillboardIndex(*ini, reader, entities);
    // 131077 is 2 * 65536 + 5, so the value must arrive whole and not cut to 16 bits. Comparing
    // whole maps also catches entities that should have been left alone.
    const std::map<const VYK::Entity*, int32_t> expected = {{IndexEntity(1), 2 * 65536 + 5}, {IndexEntity(2), 1}};
    EXPECT_EQ(entities.values, expected);
}

}  // namespace
