#include "VYK/Script/luaBacktrace.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Sys/sysProcess.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crCrash.h"
#include "QAR/crDebug.h"
#include "QAR/crSync.h"
#include "QAR/fsFileSystem.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/ldblapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// Files up to this size are read into the buffer kept since registration: a crash report should
// not need the heap, and a buffer this size on the stack could overflow the logic thread's stack
// when a script prints deep in a call chain.
constexpr uint32_t kKeptReadBytes = 131072;
// How long the crash report waits for the file-system lock before it gives up on the files.
constexpr int kCrashLockTries = 100;
constexpr uint32_t kCrashLockTryMs = 10;

constexpr const char* kSkippedSources[] = {"network/network.lua", "global/lualib.lua", "global/luathread.lua"};

// A chunk's source name as recorded: a copy, so that no record reads a name the script machine
// has freed since. The machine's short form tells a freed name's reused address apart.
struct Source {
    std::string name;
    char shortSrc[LUA_IDSIZE];
    bool skipped = false;
    int records = 0;  // ring records naming it
};

// Sources by the address of the machine's name. Once a chunk has been seen, a line costs one
// lookup and no allocation.
class SourceTable {
public:
    Source* Find(const char* name, const char* shortSrc) {
        const auto it = m_byAddress.find(name);
        if (it != m_byAddress.end() && std::strcmp(it->second->shortSrc, shortSrc) == 0) return it->second;
        if (m_all.size() >= kSweepAt) Sweep();
        auto source = std::make_unique<Source>();
        source->name = name;
        std::strncpy(source->shortSrc, shortSrc, sizeof source->shortSrc - 1);
        source->shortSrc[sizeof source->shortSrc - 1] = '\0';
        for (const char* skipped : kSkippedSources)
            source->skipped = source->skipped || source->name.find(skipped) != std::string::npos;
        Source* out = source.get();
        m_byAddress[name] = out;
        m_all.push_back(std::move(source));
        return out;
    }
    void Clear() {
        m_byAddress.clear();
        m_all.clear();
    }

private:
    // At most kBacktraceRecords sources stay referenced, so a sweep frees at least half the table
    // and sweeps stay rare.
    static constexpr size_t kSweepAt = 2 * kBacktraceRecords + 48;
    void Sweep() {
        std::erase_if(m_byAddress, [](const auto& entry) { return entry.second->records == 0; });
        std::erase_if(m_all, [](const std::unique_ptr<Source>& source) { return source->records == 0; });
    }
    std::unordered_map<const char*, Source*> m_byAddress;
    std::vector<std::unique_ptr<Source>> m_all;
};

struct Record {
    Source* source = nullptr;
    int line = 0;
    std::string text;  // built when first printed
};

// Written on the script thread under the game lock; a crash report reads it from whatever thread
// faulted.
struct Ring {
    Record records[kBacktraceRecords];
    int write = 0;
    int count = 0;
};

Ring g_ring;
SourceTable g_sources;
std::vector<char> g_readBuffer;
std::string g_lastLine;
void (*g_debugOutput)(const char*) = nullptr;
std::atomic<CrashRealmFolderQuery> g_realmFolderQuery{nullptr};

void BacktraceHook(lua_State* L, lua_Debug* ar) {
    if (ar->event != LUA_HOOKLINE || !lua_getinfo(L, "Sl", ar)) return;
    Source* source = g_sources.Find(ar->source, ar->short_src);
    Record& record = g_ring.records[g_ring.write];
    if (record.source != source) {
        if (record.source) --record.source->records;
        ++source->records;
        record.source = source;
    }
    record.line = ar->currentline;
    record.text.clear();
    if (g_ring.count < kBacktraceRecords) ++g_ring.count;
    g_ring.write = (g_ring.write + 1) % kBacktraceRecords;
}

// Line n (from 1) of a text split at "\n" (a "\r" before it is dropped); false past the end.
bool FindLine(const char* data, size_t size, int n, std::string_view& out) {
    if (n < 1) return false;
    const char* at = data;
    const char* end = data + size;
    for (int i = 1; i < n; ++i) {
        const void* newline = std::memchr(at, '\n', size_t(end - at));
        if (!newline) return false;
        at = static_cast<const char*>(newline) + 1;
    }
    if (at == end) return false;  // nothing after the last line break
    const void* newline = std::memchr(at, '\n', size_t(end - at));
    const char* stop = newline ? static_cast<const char*>(newline) : end;
    if (stop > at && stop[-1] == '\r') --stop;
    out = std::string_view(at, size_t(stop - at));
    return true;
}

std::string Positioned(const std::string& path, int line, std::string_view rest) {
    std::string text = path;
    text += '(';
    text += std::to_string(line);
    text += "): ";
    text += rest;
    return text;
}

// The source files of one print: the last file read stays cached.
class SourceFiles {
public:
    // Without files every file record reads "[File open error]".
    explicit SourceFiles(bool files) : m_files(files) {}

    void Describe(Record& record) {
        const std::string& name = record.source->name;
        if (name.empty() || name[0] != '@') {
            record.text = "[Inline source] " + name;
            return;
        }
        const char* path = name.c_str() + 1;
        if (!m_loaded || m_path != path) Load(path);
        std::string_view line;
        switch (m_state) {
        case State::OpenFailed: record.text = m_osPath + ": [File open error]"; break;
        case State::ReadFailed: record.text = Positioned(m_osPath, record.line, "[File read error]"); break;
        case State::Read:
            record.text = FindLine(m_data, m_size, record.line, line)
                              ? Positioned(m_osPath, record.line, line)
                              : Positioned(m_osPath, record.line, "[Line number outside of file range]");
            break;
        }
    }

private:
    enum class State { OpenFailed, ReadFailed, Read };

    void Load(const char* path) {
        m_loaded = true;
        m_path = path;
        m_osPath = path;
        m_state = State::OpenFailed;
        if (!m_files) return;
        std::string osPath;
        if (!QAR::FSGetMetadataString(path, QAR::MetaKeyOSPath(), osPath) && !osPath.empty()) m_osPath = osPath;
        QAR::RCPtr<QAR::IBlock> file;
        if (QAR::FSOpen(file, path, QAR::OpenSharedRead) || !file) return;
        m_state = State::ReadFailed;
        m_size = file->GetSize();
        char* buffer;
        if (m_size <= kKeptReadBytes && m_size <= g_readBuffer.size()) {
            buffer = g_readBuffer.data();
        } else {
            m_heap.resize(size_t(m_size) + 16);
            buffer = m_heap.data();
        }
        if (file->Read(0, buffer, m_size)) return;
        m_data = buffer;
        m_state = State::Read;
    }

    bool m_files;
    bool m_loaded = false;
    std::string m_path;
    std::string m_osPath;
    State m_state = State::OpenFailed;
    const char* m_data = nullptr;
    uint32_t m_size = 0;
    std::vector<char> m_heap;
};

using Sink = void (*)(const std::string& text, void* user);

// The newest n records, oldest first, each text built on its first print.
void PrintNewest(int n, Sink sink, void* user, bool files = true) {
    if (g_ring.count == 0) return;
    n = std::clamp(n, 1, g_ring.count);
    SourceFiles sources(files);
    for (int i = n; i >= 1; --i) {
        Record& record = g_ring.records[(g_ring.write - i + kBacktraceRecords) % kBacktraceRecords];
        if (!record.source || record.source->skipped) continue;
        if (record.text.empty()) sources.Describe(record);
        sink(record.text, user);
    }
}

void DebugOutputSink(const std::string& text, void*) {
    if (!QAR::IsVerboseOutput()) return;
    const std::string line = text + "\n";
    if (g_debugOutput) g_debugOutput(line.c_str());
    else Sys::DebugOutput(line.c_str());
}

void LogSink(const std::string& text, void*) { QAR_LOG(QAR::Cat::Debug, "%s", text.c_str()); }

void CollectSink(const std::string& text, void* user) {
    std::string& out = *static_cast<std::string*>(user);
    out += text;
    out += "\r\n";
}

void AssignSink(const std::string& text, void* user) { *static_cast<std::string*>(user) = text; }

int SetBacktraceHook(lua_State* L) {
    lua_State* target = lua_isthread(L, 1) ? lua_tothread(L, 1) : L;
    lua_sethook(target, BacktraceHook, LUA_MASKLINE, 0);
    return 0;
}

// The one count argument of both printing functions; a bad one is reported.
bool ParseCount(lua_State* L, int32_t& n) {
    const ParseResult parsed = LuaParams<int>::Parse(L, n);
    if (!parsed) ReportLuaError(L, parsed.message, 1);
    return bool(parsed);
}

int LuaBacktrace(lua_State* L) {
    int32_t n = 0;
    if (ParseCount(L, n)) PrintNewest(n, DebugOutputSink, nullptr);
    return 0;
}

int LuaBacktraceDump(lua_State* L) {
    int32_t n = 0;
    if (!ParseCount(L, n)) return 0;
    std::string text;
    PrintNewest(n, CollectSink, &text);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Stack dump lines go to the log only.
void DumpLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void DumpLine(const char* fmt, ...) {
    char text[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    QAR::Cat::Debug.Printf("%s", text);
}

bool KnownRecursiveKey(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING) return false;
    const char* key = lua_tostring(L, index);
    for (const char* known : {"desktop", "ui", "targets", "Trigger"})
        if (std::strcmp(key, known) == 0) return true;
    return false;
}

void DumpValue(lua_State* L, int index, int depth, int label) {
    if (index < 0) index = lua_gettop(L) + index + 1;
    const std::string prefix(size_t(depth), '\t');
    if (depth > 9) {
        DumpLine("%s -- STACK TOO DEEP --", prefix.c_str());
        return;
    }
    char head[64];
    std::snprintf(head, sizeof head, "%s#%d ", prefix.c_str(), label);
    switch (lua_type(L, index)) {
    case LUA_TNIL: DumpLine("%sNil", head); break;
    case LUA_TBOOLEAN: DumpLine("%sBool %s", head, lua_toboolean(L, index) ? "true" : "false"); break;
    case LUA_TNUMBER: DumpLine("%sNumber %d", head, int(lua_tointeger(L, index))); break;
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        DumpLine("%sString (%d) '%s'", head, int(length), text);
        break;
    }
    case LUA_TFUNCTION: DumpLine("%sFunction", head); break;
    case LUA_TUSERDATA:
        if (const QAR::Point* p = ToPoint(L, index)) {
            if (p->z == QAR::NoZ) DumpLine("%sPoint2D: (%d, %d)", head, p->x, p->y);
            else DumpLine("%sPoint3D: (%d, %d, %d)", head, p->x, p->y, p->z);
        } else {
            DumpLine("%sUnknown userdata", head);
        }
        break;
    case LUA_TTABLE: {
        DumpLine("%sTable (%d) :", head, int(lua_objlen(L, index)));
        if (!lua_checkstack(L, 3)) break;
        int entry = 0;
        lua_pushnil(L);
        while (lua_next(L, index)) {
            ++entry;
            DumpValue(L, -2, depth + 1, entry);
            if (KnownRecursiveKey(L, -2)) DumpLine("%s\t (a known recursive object)", prefix.c_str());
            else DumpValue(L, -1, depth + 1, entry);
            lua_pop(L, 1);
        }
        break;
    }
    default: DumpLine("%sUnknown (%d)", head, lua_type(L, index)); break;
    }
}

// Tries the file-system lock for a bounded time. Without a root file system there is no lock
// and nothing to wait for.
bool TryFSLockBounded(QAR::CriticalSection* lock) {
    if (!lock) return true;
    for (int i = 0; i < kCrashLockTries; ++i) {
        if (lock->TryEnter()) return true;
        Sys::SleepMs(kCrashLockTryMs);
    }
    return false;
}

const luaL_Reg kFunctions[] = {
    {"SetBacktraceHook", SetBacktraceHook},
    {"LuaBacktrace", LuaBacktrace},
    {"LuaBacktraceDump", LuaBacktraceDump},
};

}  // namespace

void RegisterBacktraceFunctions(lua_State* L) {
    if (g_readBuffer.empty()) g_readBuffer.resize(kKeptReadBytes + 16);
    for (const luaL_Reg& function : kFunctions) lua_register(L, function.name, function.func);
    QAR::SetScriptCrashInfo(PrintLuaCrashInfo);
}

void PrintLuaBacktrace(int n) { PrintNewest(n, DebugOutputSink, nullptr); }

const std::string& LastLuaBacktraceLine() {
    g_lastLine.clear();
    PrintNewest(1, AssignSink, &g_lastLine);
    return g_lastLine;
}

void PrintLuaCrashInfo() {
    if (QAR::Cat::Debug.IsEnabled()) {
        std::string folder;
        const CrashRealmFolderQuery query = g_realmFolderQuery.load();
        if (query && query(folder))
            QAR::Cat::Debug.Printf("\r\nRealm folder:\r\n%s", folder.c_str());
        else
            QAR::Cat::Debug.Printf("\r\nRealm folder:\r\n(no game session started?)");
    }
    QAR::CriticalSection* lock = QAR::GetFSLock();
    const bool locked = TryFSLockBounded(lock);
    PrintNewest(g_ring.count, LogSink, nullptr, locked);
    if (locked && lock) lock->Leave();
}

void DumpLuaStackToLog(lua_State* L) {
    if (!QAR::Cat::Debug.IsEnabled()) return;
    const int top = lua_gettop(L);
    DumpLine("\nLua stack contains %d items:", top);
    for (int i = 1; i <= top; ++i) DumpValue(L, i, 1, i);
}

void SetBacktraceDebugOutput(void (*output)(const char* text)) { g_debugOutput = output; }

void SetCrashRealmFolderQuery(CrashRealmFolderQuery query) { g_realmFolderQuery.store(query); }

void ResetLuaBacktrace() {
    for (Record& record : g_ring.records) record = Record{};
    g_ring.write = 0;
    g_ring.count = 0;
    g_sources.Clear();
}

}  // namespace VYK
