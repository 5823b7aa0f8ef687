// How the renderer reads the game's scripts: runs files and chunks, and reads values out of script
// tables named by a path of keys from the globals. Keys travel as values, never as code, so a name
// holding quotes or operators reads literally. The game engine installs its reader (the main
// script state, under the game lock) at start; tests install a fake; without one nothing is read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace VYK {
class Entity;
}

namespace ZQ {

// One step of a path: a text key or an integer index.
struct ScriptKey {
    std::string text;
    int32_t index = 0;
    bool isIndex = false;

    ScriptKey(const char* key) : text(key ? key : "") {}
    ScriptKey(std::string key) : text(std::move(key)) {}
    ScriptKey(std::string_view key) : text(key) {}
    ScriptKey(int32_t i) : index(i), isIndex(true) {}
};
// From the globals inward: {"ShadowBias", name, "sssb"} is ShadowBias[name].sssb.
using ScriptPath = std::vector<ScriptKey>;

// A script class as the class walk hands it over: its name, its ShadowBias member (empty for none),
// its entity (null for none) with the entity's name, its class flags and its states' mesh names.
struct ScriptClassInfo {
    std::string_view name;
    std::string_view shadowBias;
    const VYK::Entity* entity = nullptr;
    std::string_view entityName;
    bool dynamicTexture = false;  // the class is, or derives from, "CDTObject"
    int32_t dtmPriority = -1;     // dtm_priority_modifier, per mille; -1 for the default
    uint32_t classFlags = 0;      // __classflags (bit 2: the class has a billboard)
    // The non-empty mesh description names of the entity's valid states, state by state.
    std::vector<std::string> meshNames;
};

class IScriptReader {
public:
    virtual ~IScriptReader() = default;
    // Errors go to the console; false when the file or chunk did not run.
    virtual bool RunFile(const char* path) = 0;
    virtual bool RunCode(const char* code) = 0;
    // Whether the value at the path is a table.
    virtual bool IsTable(const ScriptPath& path) = 0;
    // The value at the path, converted as the engine variables convert; the default when it is
    // missing, of another kind, or a lookup on the way fails.
    virtual float ReadFloat(const ScriptPath& path, float def) = 0;
    virtual int32_t ReadInt(const ScriptPath& path, int32_t def) = 0;
    virtual std::string ReadString(const ScriptPath& path, const char* def) = 0;
    virtual bool ReadBool(const ScriptPath& path, bool def) = 0;
    // The keys (as text) of the entries of the table at the path whose values are tables, in the
    // table's traversal order; false, with out empty, when there is no table there.
    virtual bool ListTableKeys(const ScriptPath& path, std::vector<std::string>& out) = 0;
    // Visits every script class; the game engine's reader knows them, others visit none.
    virtual void EnumClasses(const std::function<void(const ScriptClassInfo&)>& /*visit*/) {}
};

// The installed reader, or null.
IScriptReader* GetScriptReader();
// Installs one (null: none); returns the one installed before.
IScriptReader* SetScriptReader(IScriptReader* reader);

}  // namespace ZQ
