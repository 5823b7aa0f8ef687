// The script library DTM over the texture manager and its streaming manager.
#include "VYK/ScriptAPI/luaDTM.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "ZQ/Texture/txTextureDTM.h"

namespace VYK {

namespace {

using ZQ::CDynamicTextureManager;
using ZQ::TextureManager;

// A switch stored for scripts that set it; nothing reads it.
bool g_clampError = false;

// Parses the arguments; false (the message reported) when they do not fit.
template <class... Args>
bool Parse(lua_State* L, typename ArgTraits<Args>::Out&... out) {
    // The types in Args cannot be deduced from the outputs, so callers name them, as in
    // Parse<bool>(L, on). Outputs are to be used only after a true result; callers that get false
    // return without acting.
    if (ParseResult parse = LuaParams<Args...>::Parse(L, out...); !parse) {
        ReportLuaError(L, parse.message, 1);
        return false;
    }
    return true;
}

// The streaming manager under TextureLock, for one change; nothing without one.
template <class F>
void WithDTM(F change) {
    // The lock is taken before the manager is looked up and held until the change returns, so the
    // pointer cannot be fetched under one hold and used under another. Keep script calls out of
    // the change.
    QAR::ScopedLock lock(ZQ::TextureLock());
    if (CDynamicTextureManager* dtm = ZQ::GetDynamicTextureManager()) change(*dtm);
}

// A bool argument handed to a setter of the streaming manager.
template <void (CDynamicTextureManager::*Set)(bool)>
int SetSwitch(lua_State* L) {
    // The setter is a template argument because Lua takes a plain function pointer: each setter
    // named in the table below gets a function of its own, with nothing captured.
    bool on = false;
    if (Parse<bool>(L, on)) WithDTM([on](CDynamicTextureManager& dtm) { (dtm.*Set)(on); });
    return 0;
}

int Enable(lua_State* L) {
    bool on = false;
    if (!Parse<bool>(L, on)) return 0;
    // The switch goes to the texture manager as a request, not to the streaming manager through
    // WithDTM. Without a texture manager the call has no effect.
    if (TextureManager* textures = TextureManager::Get()) textures->RequestDTM(on);
    return 0;
}

int UseAsyncReader(lua_State* L) {
    bool on = false;
    if (Parse<bool>(L, on)) ZQ::SetUseAsyncReader(on);
    return 0;
}

int SetPriorityBoost(lua_State* L) {
    int32_t percent = 0;
    // Scripts speak in percent and the engine in fractions: 150 is handed on as 1.5.
    if (Parse<int>(L, percent)) ZQ::Streaming::SetPriorityBoost(float(percent) * 0.01f);
    return 0;
}

// Rounded, so that a boost set in percent reads back as the same percent.
int GetPriorityBoost(lua_State* L) {
    if (!Parse<>(L)) return 0;
    // Plain truncation could lose one: 29 percent becomes a float just under 0.29, which times 100
    // gives 28.999999. lround makes that 29 again, where a cast would give 28.
    lua_pushinteger(L, lua_Integer(std::lround(double(ZQ::Streaming::PriorityBoost()) * 100.0)));
    return 1;
}

int SetDecay(lua_State* L) {
    int32_t percent = 0;
    // The same percent scale as the boost, so 5 is handed on as 0.05, but this setter belongs to
    // the streaming manager and therefore runs under the texture lock.
    if (Parse<int>(L, percent)) WithDTM([percent](CDynamicTextureManager& dtm) { dtm.SetDecay(float(percent) * 0.01f); });
    return 0;
}

int SetReloadDelay(lua_State* L) {
    int32_t ms = 0;
    if (Parse<int>(L, ms)) WithDTM([ms](CDynamicTextureManager& dtm) { dtm.SetReloadDelay(ms); });
    return 0;
}

int SetAccurate(lua_State* L) {
    bool on = false;
    if (Parse<bool>(L, on)) ZQ::Streaming::SetAccurate(on);
    return 0;
}

int SetClampError(lua_State* L) {
    bool on = false;
    if (Parse<bool>(L, on)) g_clampError = on;
    return 0;
}

// "off" turns the debug textures off, any other text on; "acc" picks debug mode 1.
int SetDebugTextures(lua_State* L) {
    const char* mode = nullptr;
    if (!Parse<const char*>(L, mode)) return 0;
    // Two settings follow from the one text: "off" gives off and mode 0, "acc" gives on and mode
    // 1, and other texts give on and mode 0. The comparison is exact, so "OFF" counts as on.
    const bool on = std::strcmp(mode, "off") != 0;
    if (TextureManager* textures = TextureManager::Get()) textures->SetDebugTextures(on);
    WithDTM([mode](CDynamicTextureManager& dtm) { dtm.SetDebugMode(std::strcmp(mode, "acc") == 0 ? 1 : 0); });
    return 0;
}

int Uncache(lua_State* L) {
    const char* name = nullptr;
    if (!Parse<const char*>(L, name)) return 0;
    // Held to the end of the function, so that the id found by name and the uncaching of that id
    // see the same texture table.
    QAR::ScopedLock lock(ZQ::TextureLock());
    TextureManager* textures = TextureManager::Get();
    CDynamicTextureManager* dtm = ZQ::GetDynamicTextureManager();
    if (!textures || !dtm) return 0;
    // The id comes from AddTexture, not from a plain search, so the kind passed here matters. A
    // negative id means there is no texture to uncache.
    const ZQ::TextureId id = textures->LowLevel().AddTexture(name, ZQ::TextureKind::Streamed);
    if (id >= 0) dtm->Uncache(id);
    return 0;
}

int Flush(lua_State* L) {
    if (!Parse<>(L)) return 0;
    if (TextureManager* textures = TextureManager::Get()) textures->RequestDTMFlush();
    return 0;
}

int Reset(lua_State* L) {
    if (!Parse<>(L)) return 0;
    ZQ::Streaming::RequestRebuild();
    return 0;
}

int GetSlotLevels(lua_State* L) {
    if (!Parse<>(L)) return 0;
    // Counts the sizes from smallest to largest by doubling, both ends included: 64 to 1024 steps
    // through 128, 256, 512 and 1024 and gives 5. Equal ends give 1. The smallest size has to be
    // above zero, since doubling zero would never reach the largest.
    const ZQ::SlotSizeRange range = ZQ::GetSlotSizeRange();
    int levels = 1;
    for (int32_t size = range.smallest; size < range.largest; size *= 2) ++levels;
    lua_pushinteger(L, levels);
    return 1;
}

// The text goes to print as its argument: names are data, never code.
void Print(lua_State* L, const char* text) {
    // Looked up by name at each call, so a print that scripts have replaced is the one used. The
    // call asks for no results and a failure leaves one message, which is popped; the stack is
    // level either way.
    lua_getglobal(L, "print");
    lua_pushstring(L, text);
    if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);  // a missing or failing print prints nothing
}

int TexName(lua_State* L) {
    int32_t id = 0;
    if (!Parse<int>(L, id)) return 0;
    // Declared outside the locked block so that the text outlives it. Print runs script code,
    // which may take long or call back into this library, so it has to wait until the lock is
    // released.
    std::string text;
    {
        QAR::ScopedLock lock(ZQ::TextureLock());
        TextureManager* textures = TextureManager::Get();
        // The id comes straight from the script, so it is checked before Entry uses it. An invalid
        // one returns without printing.
        if (!textures || !textures->LowLevel().IsValid(id)) return 0;
        const ZQ::TextureEntry& e = textures->LowLevel().Entry(id);
        text = "texid " + std::to_string(id) + ": " + e.requestedName.c_str() + " (" + e.fileName.c_str() + ")";
    }
    Print(L, text.c_str());
    return 0;
}

int CountFormats(lua_State* L) {
    if (!Parse<>(L)) return 0;
    struct Row {
        D3D9::Format format;
        const char* name;
        int count;
    };
    Row rows[] = {{D3D9::Format::A8R8G8B8, "argb32", 0}, {D3D9::Format::DXT1, "dxt1", 0}, {D3D9::Format::DXT2, "dxt2", 0},
                  {D3D9::Format::DXT3, "dxt3", 0},       {D3D9::Format::DXT4, "dxt4", 0}, {D3D9::Format::DXT5, "dxt5", 0},
                  {D3D9::Format::Unknown, "unknown", 0}};
    {
        QAR::ScopedLock lock(ZQ::TextureLock());
        TextureManager* textures = TextureManager::Get();
        if (!textures) return 0;
        ZQ::CTextureLowLevel& table = textures->LowLevel();
        for (size_t id = 0; id < table.Count(); ++id) {
            const D3D9::Format format = table.GetEntry(ZQ::TextureId(id)).format;
            // Only the first six rows are searched. When none matches, find_if returns rows + 6,
            // which is the "unknown" row, so the increment below has a real row to count in. A new
            // format goes before that last row, and the 6 must grow with it.
            Row* row = std::find_if(rows, rows + 6, [format](const Row& r) { return r.format == format; });
            ++row->count;  // the last row takes every other format
        }
    }
    // Printed after the lock is released, as in TexName. Formats with no textures are left out, so
    // an empty table prints nothing.
    for (const Row& row : rows)
        if (row.count) Print(L, (std::string(row.name) + " = " + std::to_string(row.count)).c_str());
    return 0;
}

int RequestMemoryYield(lua_State* L) {
    int32_t bytes = 0;
    if (Parse<int>(L, bytes)) WithDTM([bytes](CDynamicTextureManager& dtm) { dtm.RequestMemoryYield(bytes); });
    return 0;
}

int MemoryYielded(lua_State* L) {
    if (!Parse<>(L)) return 0;
    bool yielded = false;
    // The change runs before WithDTM returns, so writing to the local by reference works. Without
    // a streaming manager it is not run and the answer stays false.
    WithDTM([&yielded](CDynamicTextureManager& dtm) { yielded = dtm.MemoryYielded(); });
    lua_pushboolean(L, yielded);
    return 1;
}

int RequestMemoryReclaim(lua_State* L) {
    if (!Parse<>(L)) return 0;
    WithDTM([](CDynamicTextureManager& dtm) { dtm.RequestMemoryReclaim(); });
    return 0;
}

int TestMemoryAlloc(lua_State* L) {
    (void)Parse<>(L);  // nothing to do either way; a wrong call is still reported
    return 0;
}

// The null row at the end is required: luaI_openlib reads rows until it meets a null name.
const luaL_Reg kDTMFunctions[] = {
    {"Enable", Enable},
    {"UseAsyncReader", UseAsyncReader},
    {"SetPriorityBoost", SetPriorityBoost},
    {"GetPriorityBoost", GetPriorityBoost},
    {"SetDecay", SetDecay},
    {"SetReloadDelay", SetReloadDelay},
    {"SetAccurate", SetAccurate},
    {"SetClampError", SetClampError},
    {"ForceErrTex", SetSwitch<&CDynamicTextureManager::SetForceErrorTexture>},
    {"ForceFallbacks", SetSwitch<&CDynamicTextureManager::SetForceFallbacks>},
    {"EnableStatsRecord", SetSwitch<&CDynamicTextureManager::SetStatsRecord>},
    {"SetDebugTextures", SetDebugTextures},
    {"Uncache", Uncache},
    {"Flush", Flush},
    {"Reset", Reset},
    {"GetSlotLevels", GetSlotLevels},
    {"TexName", TexName},
    {"CountFormats", CountFormats},
    {"RequestMemoryYield", RequestMemoryYield},
    {"MemoryYielded", MemoryYielded},
    {"RequestMemoryReclaim", RequestMemoryReclaim},
    {"TestMemoryAlloc", TestMemoryAlloc},
    {nullptr, nullptr},
};

}  // namespace

void RegisterDTMLibrary(lua_State* L) {
    // The call leaves the library table on the stack, which the pop below removes so that the
    // caller's stack is unchanged. The 0 means the functions share no upvalues.
    luaI_openlib(L, "DTM", kDTMFunctions, 0);
    lua_pop(L, 1);
}

}  // namespace VYK
