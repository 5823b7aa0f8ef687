// The renderer's script reader over the main script state: every read takes the game lock and
// walks its path with keys passed as values. The application installs it (with the class walk,
// which needs the game world) when the renderer starts.
#pragma once

#include "ZQ/Device/reScriptReader.h"

namespace VYK {

class LuaScriptReader : public ZQ::IScriptReader {
public:
    bool RunFile(const char* path) override;
    bool RunCode(const char* code) override;
    bool IsTable(const ZQ::ScriptPath& path) override;
    float ReadFloat(const ZQ::ScriptPath& path, float def) override;
    int32_t ReadInt(const ZQ::ScriptPath& path, int32_t def) override;
    std::string ReadString(const ZQ::ScriptPath& path, const char* def) override;
    bool ReadBool(const ZQ::ScriptPath& path, bool def) override;
    bool ListTableKeys(const ZQ::ScriptPath& path, std::vector<std::string>& out) override;
};

}  // namespace VYK
