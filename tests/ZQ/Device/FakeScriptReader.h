// A script reader over tables a test writes down: named tables of text values, in the order given
// (the order a script table's traversal would give), and the script classes of a class walk.
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZQ/Device/reScriptReader.h"

namespace ZQTest {

// Answers the renderer's script reads from rows held in memory, running no script. Constructing
// one installs it as the script reader and destroying it puts the earlier reader back, so nested
// instances must end in reverse order. A value is read by a path of global, table and key, which
// Value logs before looking it up through Find; the typed readers then use what was found or fall
// back to the caller's default. EnumClasses works from its own rows and does not depend on the
// global.
class FakeScriptReader final : public ZQ::IScriptReader {
public:
    using Values = std::vector<std::pair<std::string, std::string>>;
    struct Table {
        std::string name;
        Values values;
    };
    struct ClassRow {
        std::string name, shadowBias;
        const VYK::Entity* entity;
        std::string entityName;
        bool dynamicTexture = false;
        int32_t dtmPriority = -1;
    };

    FakeScriptReader() { m_previous = ZQ::SetScriptReader(this); }
    ~FakeScriptReader() override { ZQ::SetScriptReader(m_previous); }

    // The global whose entries are the tables; without it nothing is a table.
    std::string global = "ShadowBias";
    bool hasGlobal = true;
    std::vector<Table> tables;
    std::vector<ClassRow> classes;
    // The class flags and mesh names of a class of the walk, by class name (none: 0 and none).
    struct ClassMeshes {
        uint32_t flags = 0;
        std::vector<std::string> names;
    };
    std::map<std::string, ClassMeshes> classMeshes;
    std::vector<std::string> reads;  // every path read, keys joined by '/'

    bool RunFile(const char*) override { return false; }
    bool RunCode(const char*) override { return false; }
    bool IsTable(const ZQ::ScriptPath& path) override {
        return (path.size() == 1 && path[0].text == global && hasGlobal) || (path.size() == 2 && Find(path));
    }
    // A path with no value gives def, but a value whose text is not a number gives 0, since strtof
    // returns zero when it converts nothing.
    float ReadFloat(const ZQ::ScriptPath& path, float def) override {
        const std::string* v = Value(path);
        return v ? std::strtof(v->c_str(), nullptr) : def;
    }
    // Base 10 takes the leading digits and drops the rest, so "12.7" reads as 12.
    int32_t ReadInt(const ZQ::ScriptPath& path, int32_t def) override {
        const std::string* v = Value(path);
        return v ? int32_t(std::strtol(v->c_str(), nullptr, 10)) : def;
    }
    std::string ReadString(const ZQ::ScriptPath& path, const char* def) override {
        const std::string* v = Value(path);
        return v ? *v : std::string(def ? def : "");
    }
    bool ReadBool(const ZQ::ScriptPath& path, bool def) override { return Value(path) ? true : def; }
    // The list is cleared before the path is checked, so a false answer also leaves it empty.
    bool ListTableKeys(const ZQ::ScriptPath& path, std::vector<std::string>& out) override {
        out.clear();
        if (path.size() != 1 || path[0].text != global || !hasGlobal) return false;
        for (const Table& t : tables) out.push_back(t.name);
        return true;
    }
    void EnumClasses(const std::function<void(const ZQ::ScriptClassInfo&)>& visit) override {
        for (const ClassRow& row : classes) {
            ZQ::ScriptClassInfo info;
            info.name = row.name;
            info.shadowBias = row.shadowBias;
            info.entity = row.entity;
            info.entityName = row.entityName;
            info.dynamicTexture = row.dynamicTexture;
            info.dtmPriority = row.dtmPriority;
            auto extra = classMeshes.find(row.name);
            if (extra != classMeshes.end()) {
                info.classFlags = extra->second.flags;
                info.meshNames = extra->second.names;
            }
            // The description is a local rebuilt for each row, so a visitor must copy what it
            // wants to keep.
            visit(info);
        }
    }

private:
    // Longer paths are accepted so that Value can pass its three keys and have the first two
    // resolved. Of two tables with the same name the first wins.
    const Table* Find(const ZQ::ScriptPath& path) const {
        if (path.size() < 2 || path[0].text != global || !hasGlobal) return nullptr;
        for (const Table& t : tables)
            if (t.name == path[1].text) return &t;
        return nullptr;
    }
    const std::string* Value(const ZQ::ScriptPath& path) {
        std::string joined;
        for (const ZQ::ScriptKey& k : path) joined += (joined.empty() ? "" : "/") + k.text;
        // Logged before the lookup, so a read that ends in the default is listed too, for example
        // "ShadowBias/Tree/bias" with no such table.
        reads.push_back(joined);
        const Table* t = Find(path);
        if (!t || path.size() != 3) return nullptr;
        for (const auto& [key, value] : t->values)
            if (key == path[2].text) return &value;
        return nullptr;
    }

    ZQ::IScriptReader* m_previous = nullptr;
};

}  // namespace ZQTest
