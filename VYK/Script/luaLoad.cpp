// Host script loading, utf8 and the base additions.
#include "VYK/Script/luaLoad.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <string>

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/fsFileSystem.h"
#include "QAR/crStrID.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"

namespace VYK {

const char kPrecompiledOutsidePack[] = "precompiled chunks load only from packs";
const char kScriptFileTooLarge[] = "script file larger than 64 MiB";

namespace {

constexpr uint32_t kReadPiece = 0x8000;

struct ScriptFileState {
    QAR::IBlock* block;
    uint32_t offset;
    bool readError;
    char buffer[kReadPiece];
};

// Hands the file out in pieces of at most 32 KB; the UTF-8 byte order mark of the first piece is
// skipped. A read error ends the input and is remembered.
const char* ScriptFileReader(lua_State*, void* ud, size_t* size) {
    auto* state = static_cast<ScriptFileState*>(ud);
    *size = 0;
    const uint32_t total = state->block->GetSize();
    if (state->readError || state->offset >= total) return nullptr;
    const uint32_t count = total - state->offset < kReadPiece ? total - state->offset : kReadPiece;
    if (state->block->Read(state->offset, state->buffer, count)) {
        state->readError = true;
        return nullptr;
    }
    const bool bom = state->offset == 0 && count >= 3 && memcmp(state->buffer, "\xEF\xBB\xBF", 3) == 0;
    state->offset += count;
    *size = bom ? count - 3 : count;
    return bom ? state->buffer + 3 : state->buffer;
}

// True when the file's first byte (after a byte order mark) starts a precompiled chunk.
bool StartsPrecompiled(QAR::IBlock* block) {
    unsigned char head[4] = {};
    const uint32_t n = block->GetSize() < 4 ? block->GetSize() : 4;
    if (block->Read(0, head, n)) return false;  // the reader meets the same error
    const uint32_t at = n >= 3 && memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    return at < n && head[at] == static_cast<unsigned char>(LUA_SIGNATURE[0]);
}

// Argument errors of these functions are reported, not raised: the call gives no results.
bool Reported(lua_State* L, const char* message) {
    if (!message) return false;
    ReportLuaError(L, message, 1);
    return true;
}

// loadfile and dofile: exactly one string argument.
bool CheckPathArgument(lua_State* L) {
    const char* path = nullptr;
    return !Reported(L, LuaParams<const char*>::Parse(L, path).message);
}

int HostLoadfile(lua_State* L) {
    if (!CheckPathArgument(L)) return 0;
    if (LoadScriptFile(L, lua_tostring(L, 1)) == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int HostDofile(lua_State* L) {
    if (!CheckPathArgument(L)) return 0;
    if (LoadScriptFile(L, lua_tostring(L, 1)) != 0) lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

int HostPrinterror(lua_State* L) {
    lua_State* target = L;
    int arg = 1;
    if (lua_isthread(L, 1)) {
        target = lua_tothread(L, 1);
        arg = 2;
    }
    const char* message = "-- no error message given --";
    if (lua_type(L, arg) == LUA_TSTRING || lua_type(L, arg) == LUA_TNUMBER) message = lua_tostring(L, arg++);
    const int level = lua_isnumber(L, arg) ? int(lua_tointeger(L, arg)) : 1;
    ReportLuaError(target, message, level);
    return 0;
}

// The source line shown by the assertion dialog, through the script function getline.
std::string CallLuaGetline(lua_State* L, const char* file, int line) {
    std::string text;
    const int top = lua_gettop(L);
    GetLuaFunction(nullptr, L, "getline");
    lua_pushstring(L, file);
    lua_pushinteger(L, line);
    if (CallLuaFunctionChecked(2, 1, L, "getline") == 0 && lua_isstring(L, -1)) text = lua_tostring(L, -1);
    lua_settop(L, top);
    return text;
}

void AssertLine(const char* text) {
    PostConsolePrint(text);
    QAR_LOG(QAR::Cat::Debug, "%s", text);
}

std::atomic<int> g_assertsInProgress{0};

int HostAssert(lua_State* L) {
    if (g_assertsInProgress.load() != 0) return 0;
    // Arguments are checked before the in-progress count is taken: a raised argument error must
    // not leave the count set, which would silence every later assertion.
    luaL_checkany(L, 1);
    if (lua_toboolean(L, 1)) return 0;
    const char* message = lua_isnoneornil(L, 2) ? "" : luaL_checkstring(L, 2);
    g_assertsInProgress = 1;
    struct Release {
        ~Release() { g_assertsInProgress = 0; }
    } release;

    AssertLine("Assert failed");
    AssertLine(message);
    AssertLine("......... Dumping stack .........");
    lua_Debug ar;
    for (int level = 1; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "Sl", &ar);
        const std::string file = LuaLevelFileName(ar.short_src);
        char line[LUA_IDSIZE + 1300];
        snprintf(line, sizeof line, level == 1 ? "%s(%d)   <--- Assertion failed here" : "%s(%d)", file.c_str(),
                 ar.currentline);
        PostConsolePrint(line);
        QAR_LOG(QAR::Cat::Debug, "%s(%d)", file.c_str(), ar.currentline);
    }
    AssertLine("........ End of stack dump .......");

    if (!IsLuaDeveloperMode()) return 0;
    if (IsLuaDialogActive()) return lua_gettop(L);
    SetLuaDialogActive(true);
    std::string file;
    int line = 0;
    std::string source;
    if (lua_getstack(L, 1, &ar)) {
        lua_getinfo(L, "Sl", &ar);
        file = LuaLevelFileName(ar.short_src);
        line = ar.currentline;
        source = CallLuaGetline(L, ar.short_src, line);
    }
    LuaAssertDialogFn dialog = GetLuaAssertDialogProvider();
    if (dialog && dialog(file.c_str(), line, source.c_str())) CallLuaField(nullptr, "startdebugger", L);
    SetLuaDialogActive(false);
    return 0;
}

// Entry 2 of package.loaders; its environment is the package table. It is called with the module
// name alone; any other count is reported like a binding's and the searcher gives nothing.
int HostModuleSearcher(lua_State* L) {
    if (lua_gettop(L) != 1) {
        ReportLuaError(L, FormatCountError(1, lua_gettop(L)), 1);
        return 0;
    }
    const char* name = luaL_checkstring(L, 1);
    const std::string moduleName = name;
    std::string fileName = name;
    for (char& c : fileName)
        if (c == '.') c = '/';
    lua_getfield(L, LUA_ENVIRONINDEX, "path");
    if (lua_type(L, -1) != LUA_TSTRING) luaL_error(L, "'package.%s' must be a string", "path");
    const char* templates = lua_tostring(L, -1);

    std::vector<std::string> parts;
    QAR::SplitString(templates, ";", parts);
    std::string misses;
    std::string found;
    for (const std::string& part : parts) {
        std::string candidate;
        for (char c : part) {
            if (c == '?')
                candidate += fileName;
            else
                candidate += c;
        }
        if (!candidate.empty() && QAR::FSExists(candidate.c_str())) {
            found = candidate;
            break;
        }
        misses += "\n\tno file '";
        misses += candidate;
        misses += "'";
    }
    if (found.empty()) {
        lua_pushlstring(L, misses.data(), misses.size());
        return 1;
    }
    if (LoadScriptFile(L, found.c_str()) != 0)
        luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", moduleName.c_str(), found.c_str(),
                   lua_tostring(L, -1));
    return 1;
}

// --- utf8 -----------------------------------------------------------------------------------------

bool IsLeadByte(unsigned char c) { return (c & 0xC0) != 0x80; }

uint32_t CharCount(const char* s, size_t len) {
    uint32_t n = 0;
    for (size_t i = 0; i < len; ++i) n += IsLeadByte(static_cast<unsigned char>(s[i]));
    return n;
}

// Byte offset of the start of character k (counting from 0); len when the text has fewer.
size_t CharOffset(const char* s, size_t len, int64_t k) {
    if (k <= 0) return 0;
    for (size_t i = 0; i < len; ++i) {
        if (IsLeadByte(static_cast<unsigned char>(s[i])) && k-- == 0) return i;
    }
    return len;
}

// After a reported argument error the script still gets a value, the number 0, so a caller that
// goes on counting with it does not fail a second time on nil.
int Utf8Failed(lua_State* L, const char* message) {
    ReportLuaError(L, message, 1);
    lua_pushinteger(L, 0);
    return 1;
}

int Utf8Len(lua_State* L) {
    const char* text = nullptr;
    if (const char* message = LuaParams<const char*>::Parse(L, text).message) return Utf8Failed(L, message);
    size_t len = 0;
    const char* s = lua_tolstring(L, 1, &len);
    lua_pushinteger(L, lua_Integer(CharCount(s, len)));
    return 1;
}

int Utf8Sub(lua_State* L) {
    const char* text = nullptr;
    int32_t first = 0, last = -1;
    const ParseResult parsed = lua_gettop(L) == 2 ? LuaParams<const char*, int>::Parse(L, text, first)
                                                  : LuaParams<const char*, int, int>::Parse(L, text, first, last);
    if (parsed.message) return Utf8Failed(L, parsed.message);
    size_t len = 0;
    const char* s = lua_tolstring(L, 1, &len);
    const int64_t count = CharCount(s, len);
    int64_t i = first;
    int64_t j = last;
    if (i < 0) i += count + 1;
    if (j < 0) j += count + 1;
    // The walk stays inside the text: positions before the first character start at it, positions
    // after the last end with it.
    if (i < 1) i = 1;
    if (j > count) j = count;
    if (i > j) {
        lua_pushliteral(L, "");
        return 1;
    }
    const size_t begin = CharOffset(s, len, i - 1);
    const size_t end = CharOffset(s, len, j);
    lua_pushlstring(L, s + begin, end - begin);
    return 1;
}

int Utf8Byte(lua_State* L) {
    const char* text = nullptr;
    int32_t index = 0;
    if (const char* message = LuaParams<const char*, int>::Parse(L, text, index).message) return Utf8Failed(L, message);
    size_t len = 0;
    const char* s = lua_tolstring(L, 1, &len);
    const int64_t i = index;
    // Past either end there is no character: 0.
    if (i < 0 || i >= int64_t(CharCount(s, len))) {
        lua_pushinteger(L, 0);
        return 1;
    }
    // One code unit; a character outside the Basic Multilingual Plane gives its low 16 bits.
    char16_t units[2] = {};
    if (QAR::Utf8ToUtf16(s + CharOffset(s, len, i), units, units + 2, 1)) units[0] = 0;
    lua_pushinteger(L, lua_Integer(units[0]));
    return 1;
}

int TableForeachv(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    const int n = int(lua_objlen(L, 1));
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, 2);
        lua_rawgeti(L, 1, i);
        lua_call(L, 1, 1);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
    }
    return 0;
}

}  // namespace

bool PrecompiledChunkAllowed(const char* path) {
    std::string osPath;
    if (QAR::FSGetMetadataString(path, QAR::MetaKeyOSPath(), osPath)) return false;
    return osPath.empty();
}

int LoadScriptFile(lua_State* L, const char* path) {
    const std::string lower = QAR::ToLowerCase(path ? path : "");
    lua_pushfstring(L, "@%s", lower.c_str());
    const int nameIndex = lua_gettop(L);
    QAR::RCPtr<QAR::IBlock> block;
    QAR::ErrorCat err;
    {
        QAR::FSLockScope fsLock;
        err = QAR::FSOpen(block, lower.c_str(), QAR::OpenSharedRead);
    }
    if (!err && block->GetSize() > kMaxScriptFileSize) err = kScriptFileTooLarge;
    if (!err && StartsPrecompiled(block.Get()) && !PrecompiledChunkAllowed(lower.c_str())) err = kPrecompiledOutsidePack;
    if (err) {
        lua_pushfstring(L, "cannot read %s: %s", lower.c_str(), err);
        lua_replace(L, nameIndex);
        return LUA_ERRFILE;
    }
    auto state = std::make_unique<ScriptFileState>();
    state->block = block.Get();
    state->offset = 0;
    state->readError = false;
    const int status = lua_load(L, ScriptFileReader, state.get(), lua_tostring(L, nameIndex));
    if (state->readError) {
        lua_settop(L, nameIndex);
        lua_pushfstring(L, "cannot read %s: %s", lower.c_str(), "fff");
        lua_replace(L, nameIndex);
        return LUA_ERRFILE;
    }
    lua_remove(L, nameIndex);
    return status;
}

int OpenHostBaseAndUtf8(lua_State* L) {
    static const luaL_Reg base[] = {{"assert", HostAssert},   {"printerror", HostPrinterror},
                                    {"loadfile", HostLoadfile}, {"dofile", HostDofile},
                                    {nullptr, nullptr}};
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_register(L, nullptr, base);
    lua_getfield(L, -1, "dofile");
    lua_setfield(L, -2, "pc_dofile");  // the very same function
    lua_pop(L, 1);

    // The searcher inherits the package table as its environment from this opener.
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, -1);
        lua_replace(L, LUA_ENVIRONINDEX);
        lua_getfield(L, -1, "loaders");
        if (lua_istable(L, -1)) {
            lua_pushcfunction(L, HostModuleSearcher);
            lua_rawseti(L, -2, 2);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);

    static const luaL_Reg utf8[] = {{"len", Utf8Len}, {"sub", Utf8Sub}, {"byte", Utf8Byte}, {nullptr, nullptr}};
    luaL_register(L, "utf8", utf8);
    lua_pop(L, 1);
    return 0;
}

int OpenTableForeachv(lua_State* L) {
    static const luaL_Reg funcs[] = {{"foreachv", TableForeachv}, {nullptr, nullptr}};
    luaL_register(L, "table", funcs);
    lua_pop(L, 1);
    return 0;
}

}  // namespace VYK
