// The main script state, protected calls, error reporting and expression evaluation.
#include "VYK/Script/luaState.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QAR/crCrash.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crStats.h"
#include "QAR/crString.h"
#include "QAR/fsFileSystem.h"
#include "QAR/memAlloc.h"
#include "QAR/memTLSF.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/lualib.h"
#include "VYK/External/Lua/pluto.h"
#include "VYK/External/LuaFS/lfs.h"
#include "VYK/Script/luaParams.h"
#include "VYK/External/LuaSocket/lsocket.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaIO.h"
#include "VYK/Script/luaLoad.h"
#include "VYK/Script/luaVars.h"

namespace VYK {

namespace {

// Script memory statistics, fed by the script allocator. The report runs on whichever thread
// prints the statistics: it reads the allocator's counters and never the script state.
class CLuaStatsSender : public QAR::StatsSender {
public:
    CLuaStatsSender() : QAR::StatsSender(1200) {}
    int WriteStats(char* buffer, int size, float secondsSinceLast, bool) override {
        if (size <= 0) return 0;
        const LuaAllocStats& stats = GetLuaAllocStats();
        const uint64_t total = stats.allocations.load(std::memory_order_relaxed);
        const uint64_t allocations = total - m_reportedAllocations;
        m_reportedAllocations = total;
        const double perSecond = secondsSinceLast > 0 ? double(allocations) / secondsSinceLast : 0.0;
        const int n = snprintf(buffer, size_t(size), "Lua memory: %dK of %dK (%dK peak), %0.2f allocations per second\n",
                               int(stats.bytes.load(std::memory_order_relaxed) / 1024), int(kScriptPoolBytes / 1024),
                               int(stats.peak.load(std::memory_order_relaxed) / 1024), perSecond);
        return n < 0 || n >= size ? size : n;
    }
    const char* GetName() const override { return "Lua"; }

private:
    // Only the reporting thread reads and writes it.
    uint64_t m_reportedAllocations = GetLuaAllocStats().allocations.load(std::memory_order_relaxed);
};

lua_State* g_mainState = nullptr;
// Numbers the main states of the process: a new state may sit at the address of a closed one.
uint32_t g_mainSerial = 0;
uint32_t g_lastSerial = 0;
void* g_poolBlock = nullptr;
int32_t g_stateUsers = 0;
CLuaStatsSender* g_statsSender = nullptr;

std::atomic<bool> g_dialogActive{false};
std::atomic<bool> g_stackDumpActive{false};
std::atomic<bool> g_developerMode{false};
std::atomic<LuaErrorDialogFn> g_errorDialog{QAR::LuaErrorDialog};
std::atomic<LuaAssertDialogFn> g_assertDialog{QAR::LuaAssertDialog};

// The libraries of the main state, opened in this order. A library that is not built yet keeps its
// place as a comment: enable its line when it lands, never reorder. The host additions replace
// standard functions, so they come after the libraries they replace.
const lua_CFunction kLibraryOpeners[] = {
    luaopen_base,  // globals and coroutine
    luaopen_table,
    luaopen_package,
    luaopen_string,
    luaopen_profiler,
    OpenHostIoOs,  // host os and io libraries
    OpenTableForeachv,
    luaopen_debug,
    luaopen_lfs,
    OpenHostBaseAndUtf8,
};

void OpenLibraries(lua_State* L) {
    for (lua_CFunction opener : kLibraryOpeners) {
        lua_pushcfunction(L, opener);
        lua_call(L, 0, 0);
    }
    // The socket library is loaded on demand: require "socket.core" finds its opener here.
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "preload");
        if (lua_istable(L, -1)) {
            lua_pushcfunction(L, luaopen_socket_core);
            lua_setfield(L, -2, "socket.core");
        }
    }
    lua_settop(L, 0);
}

// Text form of an error value; "unknown" for values that have none (tables, nil, booleans).
const char* ErrorText(lua_State* L, int idx) {
    const char* text = lua_isstring(L, idx) ? lua_tostring(L, idx) : nullptr;
    return text ? text : "unknown";
}

// True when the message starts with a script position "<source>:<line>:" as the script machine
// writes it, so no second position is put in front of it.
bool CarriesScriptPosition(const char* message) {
    for (const char* p = message; *p && *p != '\n'; ++p) {
        if (*p != ':' || p == message) continue;
        const char* q = p + 1;
        if (*q < '0' || *q > '9') continue;
        while (*q >= '0' && *q <= '9') ++q;
        if (*q == ':') return true;
    }
    return false;
}

// Walks the call levels from level upward, handing each "<file>(<line>)" text to the visitor.
void WalkStack(lua_State* L, int level, void (*visit)(const char* line, void* user), void* user) {
    lua_Debug ar;
    for (int lvl = level; lua_getstack(L, lvl, &ar); ++lvl) {
        lua_getinfo(L, "Sl", &ar);
        char line[LUA_IDSIZE + 1200];
        snprintf(line, sizeof line, "%s(%d)", LuaLevelFileName(ar.short_src).c_str(), ar.currentline);
        visit(line, user);
    }
}

// Compiles and runs a text on the main state under the game lock and converts its one result.
bool EvaluateText(const char* text, size_t length, bool (*convert)(lua_State*, void*), void* out) {
    QAR::GameLockScope lock;
    lua_State* L = g_mainState;
    if (!L) return false;
    const int top = lua_gettop(L);
    int status = luaL_loadbuffer(L, text, length, text);
    if (status == 0) status = lua_pcall(L, 0, 1, 0);
    bool ok = false;
    if (status != 0) {
        QAR_LOG(QAR::Cat::Debug, "LuaEval %s", lua_isstring(L, -1) ? lua_tostring(L, -1) : "(null)");
    } else {
        ok = convert(L, out);
    }
    lua_settop(L, top);
    return ok;
}

// Formats the expression into the fixed buffer and evaluates it; a text that does not fit is
// refused rather than cut, since a cut expression could mean something else.
bool Evaluate(const char* format, va_list args, bool (*convert)(lua_State*, void*), void* out) {
    char text[kLuaEvalBufferSize] = {};
    const int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0 || n >= kLuaEvalBufferSize) {
        QAR_LOG(QAR::Cat::Debug, "LuaEval %s", "expression does not fit 1024 bytes; refused");
        return false;
    }
    return EvaluateText(text, size_t(n), convert, out);
}

// The result conversions are the engine variables' own.
bool ConvertInt(lua_State* L, void* out) { return LuaToInt(L, -1, *static_cast<int32_t*>(out)); }
bool ConvertFloat(lua_State* L, void* out) { return LuaToFloat(L, -1, *static_cast<float*>(out)); }
bool ConvertString(lua_State* L, void* out) { return LuaTopToString(L, *static_cast<std::string*>(out)); }

// The base library's upward hooks: an expression evaluated into text, and a text translated by
// the script function TranslateText (called with the text as a value, never pasted into code).
bool EvalScriptHook(const char* expression, std::string& result) {
    if (!expression) return false;
    return EvaluateText(expression, strlen(expression),
                        [](lua_State* L, void* out) {
                            if (!lua_isstring(L, -1)) return false;
                            size_t len = 0;
                            const char* s = lua_tolstring(L, -1, &len);
                            static_cast<std::string*>(out)->assign(s, len);
                            return true;
                        },
                        &result);
}

// Translating is part of reporting errors, which may happen under any lock: the game lock is only
// tried (its holder, the usual caller, has it at once), and a thread that cannot have it gets no
// translation instead of waiting for a holder that may be waiting for it.
bool TranslateTextHook(const std::string& text, std::string& result) {
    QAR::GameLockTryScope lock;
    lua_State* L = g_mainState;
    if (!lock.Held() || !L) return false;
    const int top = lua_gettop(L);
    lua_getglobal(L, "TranslateText");
    lua_pushlstring(L, text.data(), text.size());
    bool ok = lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TSTRING;
    if (ok) {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        result.assign(s, len);
    } else if (lua_isstring(L, -1)) {
        QAR_LOG(QAR::Cat::Debug, "LuaEval %s", lua_tostring(L, -1));
    }
    lua_settop(L, top);
    return ok;
}

}  // namespace

// --- State ----------------------------------------------------------------------------------------

constexpr int kFailedCheckExitCode = 3;

lua_State* InitLuaState() {
    // One pool serves one main state: a second one would format the pool under the first.
    if (g_mainState) {
        // The caller sees null; the slot says why.
        (void)QAR::RaiseError(QAR::Err::AllocationError, "the main script state exists already");
        return nullptr;
    }
    if (g_stateUsers == 0) {
        QAR::GetGlobalAllocator();
        g_statsSender = new CLuaStatsSender();
    }
    ++g_stateUsers;
    g_poolBlock = malloc(kScriptPoolBytes);
    ResetLuaAllocStats();
    QAR::ScriptPool = g_poolBlock ? QAR::tlsf_create(g_poolBlock, kScriptPoolBytes) : nullptr;
    lua_State* L = QAR::ScriptPool ? lua_newstate() : nullptr;
    if (L) luaM_setreserve(kScriptReserveBytes);
    if (!L) {
        (void)QAR::RaiseError(QAR::Err::AllocationError, "no room for the script pool or the main script state");
        DoneLuaState();
        return nullptr;
    }
    lua_atpanic(L, LuaPanicHandler);
    // A failed host-interface check is a fault of the engine, not of a script: it gets the log and
    // the crash report a fault gets, and the script machine's own exit code.
    luaA_setcheckfailhandler([](const char* line) { QAR::EndOnFailedCheck(line, kFailedCheckExitCode); });
    g_mainState = L;
    g_mainSerial = ++g_lastSerial;
    OpenLibraries(L);
    lua_gc(L, LUA_GCSETPAUSE, 100);
    QAR::Hooks().evalScript = EvalScriptHook;
    QAR::Hooks().translateText = TranslateTextHook;
    return L;
}

void DoneLuaState() {
    if (g_mainState) {
        QAR::Hooks().evalScript = nullptr;
        QAR::Hooks().translateText = nullptr;
        lua_close(g_mainState);
        luaA_setcheckfailhandler(nullptr);
    }
    if (QAR::ScriptPool) luaM_setreserve(0);  // the reserve lives in the pool that goes now
    g_mainState = nullptr;
    g_mainSerial = 0;
    QAR::ScriptPool = nullptr;
    free(g_poolBlock);
    g_poolBlock = nullptr;
    if (g_stateUsers > 0 && --g_stateUsers == 0) {
        delete g_statsSender;
        g_statsSender = nullptr;
    }
}

lua_State* GetMainLuaState() { return g_mainState; }

uint32_t MainLuaStateSerial() { return g_mainSerial; }

size_t ScriptMemoryLeft() {
    const int64_t held = GetLuaAllocStats().bytes.load(std::memory_order_relaxed) + int64_t(luaM_reservesize());
    return held < int64_t(kScriptPoolBytes) ? size_t(int64_t(kScriptPoolBytes) - held) : 0;
}

int LuaPanicHandler(lua_State* L) {
    // The process ends when this returns: the lines must reach the file first, not wait for the
    // once-a-second write-out. The error line goes out before the stack dump, which needs script
    // memory that may be gone (an error there ends the process at once). Only a string is read
    // as it is: converting a number would need memory too.
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "unknown";
    QAR_LOG_ERROR(QAR::Cat::Debug, "Error while executing Lua code from C++: %s", text);
    QAR::Debug::WriteOutBuffer();
    DumpStackForError(L, 1);
    QAR::Debug::WriteOutBuffer();
    return 0;
}

int LuaErrorHandler(lua_State* L) {
    lua_settop(L, 1);
    const char* text = lua_isstring(L, 1) ? lua_tostring(L, 1) : nullptr;  // converts a number in place
    if (!text) text = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    ReportLuaError(L, text, 1);
    lua_settop(L, 1);
    return 1;
}

// --- Protected calls ------------------------------------------------------------------------------

void GetLuaFunction(const char* tableName, lua_State* L, const char* functionName) {
    if (!tableName) {
        lua_pushcfunction(L, LuaErrorHandler);
        lua_getglobal(L, functionName);
        return;
    }
    lua_getglobal(L, tableName);
    lua_pushcfunction(L, LuaErrorHandler);
    if (lua_istable(L, -2))
        lua_getfield(L, -2, functionName);
    else
        lua_pushnil(L);
}

int CallLuaFunctionChecked(int nargs, int nresults, lua_State* L, const char* name) {
    const int handler = lua_gettop(L) - nargs - 1;
    const int status = lua_pcall(L, nargs, nresults, handler);
    if (status != 0) {
        char line[1024];
        snprintf(line, sizeof line, "%s error: %s", name ? name : "", ErrorText(L, -1));
        PostConsoleError(line);
    }
    return status;
}

bool CallLuaFunctionForInt(lua_State* L, const char* name, int32_t& out) {
    const int top = lua_gettop(L);
    GetLuaFunction(nullptr, L, name);
    const bool called = CallLuaFunctionChecked(0, 1, L, name) == 0;
    if (called) {
        int32_t value = 0;
        // A result that is not a number reads as 0, which the converter has already stored.
        (void)CheckArgNumber(L, lua_gettop(L), value);
        out = value;
    }
    lua_settop(L, top);
    return called;
}

bool CallLuaField(const char* tableName, const char* functionName, lua_State* L) {
    const int top = lua_gettop(L);
    GetLuaFunction(tableName, L, functionName);
    const int status = CallLuaFunctionChecked(0, 1, L, functionName);
    lua_settop(L, top);
    return status == 0;
}

int PushThreadToState(lua_State* L, lua_State* target) {
    lua_pushthread(L);
    lua_xmove(L, target, 1);
    return 1;
}

bool StartLuaDebuggerForThread(lua_State* L) {
    lua_State* M = g_mainState;
    if (!M) return false;
    const int top = lua_gettop(M);
    GetLuaFunction(nullptr, M, "startdebugger");
    PushThreadToState(L, M);
    const int status = CallLuaFunctionChecked(1, 1, M, "startdebugger");
    lua_settop(M, top);
    return status == 0;
}

bool RunLuaCode(const char* code, lua_State* L) {
    int status = luaL_loadbuffer(L, code, strlen(code), code);
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    if (status == 0) return true;
    PostConsoleError(ErrorText(L, -1));
    lua_pop(L, 1);
    return false;
}

bool RunLuaFile(const char* path, bool popMessage) {
    lua_State* L = g_mainState;
    if (!L || !path) return false;
    std::vector<char> buffer;
    const std::string lower = QAR::ToLowerCase(path);
    {
        QAR::RCPtr<QAR::IBlock> file;
        QAR::ErrorCat err;
        {
            QAR::FSLockScope fsLock;
            err = QAR::FSOpen(file, lower.c_str(), QAR::OpenSharedRead);
        }
        uint32_t size = 0;
        if (!err) {
            size = file->GetSize();
            buffer.assign(size_t(size) + 1, '\0');
            err = file->Read(0, buffer.data(), size);
        }
        if (err) {
            QAR_LOG(QAR::Cat::Debug, "RunLuaFile: cannot read %s: %s", path, err.Text());
            return false;
        }
        if (size > 0 && buffer[0] == LUA_SIGNATURE[0] && !PrecompiledChunkAllowed(lower.c_str())) {
            char line[1024];
            snprintf(line, sizeof line, "%s: %s", path, kPrecompiledOutsidePack);
            PostConsoleError(line);
            return false;
        }
        buffer.resize(size);
    }
    // "@" marks the name as a file's: messages and backtraces show the path, not "[string ...]".
    const std::string chunkName = "@" + lower;
    int status = luaL_loadbuffer(L, buffer.data(), buffer.size(), chunkName.c_str());
    if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status == 0) return true;
    PostConsoleError(ErrorText(L, -1));
    if (popMessage) lua_pop(L, 1);
    return false;
}

// --- Error reporting ------------------------------------------------------------------------------

std::string FormatLuaCallStack(const char* message, lua_State* L, int level) {
    std::string text;
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Snl", &ar);
        if (ar.currentline > 0 && !CarriesScriptPosition(message)) {
            char position[LUA_IDSIZE + 32];
            snprintf(position, sizeof position, "%s(%d): ", ar.short_src, ar.currentline);
            text += position;
        }
    }
    const char* name = nullptr;
    if (level > 0 && lua_getstack(L, level - 1, &ar)) {
        lua_getinfo(L, "n", &ar);
        if (ar.name && strcmp(ar.name, "printerror") != 0) name = ar.name;
    }
    if (!name && lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "n", &ar);
        if (ar.name && strcmp(ar.name, "?") != 0) name = ar.name;
    }
    if (name) {
        text += "function '";
        text += name;
        text += "' - ";
    }
    text += message;
    return text;
}

void ReportLuaError(lua_State* L, const char* message, int level) {
    const std::string text = FormatLuaCallStack(message ? message : "", L, level);
    PostConsoleError(text.c_str());
    DumpStackForError(L, level);
    if (!IsLuaDeveloperMode() || g_dialogActive.exchange(true)) return;
    LuaErrorDialogFn dialog = g_errorDialog.load();
    if (dialog && dialog(text.c_str())) {
        if (L == g_mainState)
            CallLuaField(nullptr, "startdebugger", L);
        else
            StartLuaDebuggerForThread(L);
    }
    g_dialogActive = false;
}

void DumpStackForError(lua_State* L, int level) {
    if (g_stackDumpActive.exchange(true)) return;
    PostConsoleError("--- Called from : ---");
    DumpLuaStackToConsole(L, level);
    PostConsoleError("--- End of stack dump ---");
    PostConsoleError("\n");
    g_stackDumpActive = false;
}

void DumpLuaStackToConsole(lua_State* L, int level) {
    WalkStack(
        L, level,
        [](const char* line, void*) {
            PostConsolePrint(line);
            QAR_LOG(QAR::Cat::Debug, "%s", line);
        },
        nullptr);
}

std::string FormatLuaStackTrace(lua_State* L, int level) {
    std::string text;
    WalkStack(
        L, level,
        [](const char* line, void* user) {
            auto& out = *static_cast<std::string*>(user);
            out += line;
            out += "\n";
        },
        &text);
    return text;
}

std::string LuaLevelFileName(const char* shortSource) {
    if (strcmp(shortSource, "[C]") == 0) return "C function caller";
    return QAR::ToOSPath(shortSource);
}

// --- Console script functions ---------------------------------------------------------------------

bool CallUIShowConsoleLog(bool show) {
    lua_State* L = g_mainState;
    if (!L) return false;
    const int top = lua_gettop(L);
    GetLuaFunction("UI", L, "ShowConsoleLog");
    lua_pushboolean(L, show);
    const int status = CallLuaFunctionChecked(1, 1, L, "ShowConsoleLog");
    lua_settop(L, top);
    return status == 0;
}

bool CallUIAddConsoleLog(const char* text, bool flag) {
    lua_State* L = g_mainState;
    if (!L) return false;
    const int top = lua_gettop(L);
    GetLuaFunction("UI", L, "AddConsoleLog");
    lua_pushstring(L, text);
    lua_pushboolean(L, flag);
    const int status = CallLuaFunctionChecked(2, 1, L, "AddConsoleLog");
    lua_settop(L, top);
    return status == 0;
}

// --- Evaluation -----------------------------------------------------------------------------------

int32_t LuaEvalInt(int32_t def, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t value = def;
    if (!Evaluate(format, args, ConvertInt, &value)) value = def;
    va_end(args);
    return value;
}

float LuaEvalFloat(float def, const char* format, ...) {
    va_list args;
    va_start(args, format);
    float value = def;
    if (!Evaluate(format, args, ConvertFloat, &value)) value = def;
    va_end(args);
    return value;
}

std::string& LuaEvalString(std::string& out, const char* def, const char* format, ...) {
    out = def ? def : "";
    va_list args;
    va_start(args, format);
    std::string value;
    if (Evaluate(format, args, ConvertString, &value)) out = std::move(value);
    va_end(args);
    return out;
}

// --- Switches -------------------------------------------------------------------------------------

void SetLuaDeveloperMode(bool on) { g_developerMode = on; }
bool IsLuaDeveloperMode() { return g_developerMode; }
void SetLuaErrorDialogProvider(LuaErrorDialogFn fn) { g_errorDialog = fn; }
void SetLuaAssertDialogProvider(LuaAssertDialogFn fn) { g_assertDialog = fn; }
LuaAssertDialogFn GetLuaAssertDialogProvider() { return g_assertDialog; }
bool IsLuaDialogActive() { return g_dialogActive; }
void SetLuaDialogActive(bool on) { g_dialogActive = on; }

}  // namespace VYK
