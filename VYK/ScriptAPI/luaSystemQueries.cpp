// System queries, build identity and the statistics functions for scripts.
#include "VYK/ScriptAPI/luaSystemQueries.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "Platform/Net/netInterfaces.h"
#include "Platform/Sys/sysProcess.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crCPUInfo.h"
#include "QAR/crMD5.h"
#include "QAR/crVersion.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "QAR/locTranslate.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/World/geSession.h"

namespace VYK {

namespace {

std::atomic<bool> g_safeMode{false};
std::atomic<void (*)(QAR::DateTime&)> g_dateSource{nullptr};

constexpr char kNoStatsFS[] = "can't find StatsFS!";
constexpr uint32_t kHashChunk = 1u << 20;

// The statistics file system does not exist in this engine: scripts see its missing form, the
// text printed through their own print.
int PrintNoStatsFS(lua_State* L) {
    GetLuaFunction(nullptr, L, "print");
    lua_pushstring(L, kNoStatsFS);
    const int top = lua_gettop(L) - 3;
    (void)CallLuaFunctionChecked(1, 0, L, "print");  // a failure is on the console already
    lua_settop(L, top);
    return 0;
}

// The functions that only check their one text argument.
bool CheckPathArg(lua_State* L) {
    const char* path = nullptr;
    if (ParseResult r = LuaParams<const char*>::Parse(L, path); !r) {
        ReportLuaError(L, r.message, 1);
        return false;
    }
    return true;
}

uint32_t FoldDigest(const uint8_t* digest) {
    uint32_t fold = 0;
    for (int word = 0; word < 4; ++word) {
        const uint8_t* b = digest + word * 4;
        fold ^= uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    }
    return fold;
}

// The file's MD5 read in chunks, so a large executable never sits in memory whole.
QAR::ErrorCat HashFile(const char* path, QAR::IHash& hash) {
    QAR::RCPtr<QAR::IFileSystem> native;
    QAR_CHECK(QAR::CreateNativeFS(native));
    QAR::RCPtr<QAR::IBlock> block;
    QAR_CHECK(native->Open(block, path, QAR::OpenSharedRead));
    hash.Init();
    QAR_CHECK(HashBlockContent(*block, hash, kHashChunk));
    hash.Final();
    return nullptr;
}

void SystemNow(QAR::DateTime& out) { out.Now(); }

}  // namespace

const QAR::IVersion& CurrentVersion() {
    const ShellServices* shell = GetShellServices();
    if (const QAR::IVersion* version = shell && shell->version ? shell->version() : nullptr) return *version;
    static const QAR::RCPtr<QAR::Version> builtIn = QAR::MakeBuiltInVersion();
    return *builtIn;
}

bool IsSafeModeOn() { return g_safeMode.load(); }
void SetSafeMode(bool on) { g_safeMode.store(on); }

QAR::ErrorCat FormatUserUpdateString(int32_t n, const char* path, std::string& out) {
    const std::unique_ptr<QAR::IHash> hash = QAR::CreateMd5Hash();
    QAR_CHECK(HashFile(path, *hash));
    const QAR::IVersion& version = CurrentVersion();
    char text[40];
    snprintf(text, sizeof text, "%08x%04x%04x%08x", uint32_t(n), uint32_t(version.GetMajor()),
             uint32_t(version.GetMinor()), FoldDigest(hash->GetDigest()));
    out = text;
    return nullptr;
}

void SetVideoModeDateSource(void (*now)(QAR::DateTime& out)) { g_dateSource.store(now); }

QAR::ErrorCat HashBlockContent(QAR::IBlock& block, QAR::IHash& hash, uint32_t chunkSize) {
    const uint32_t size = block.GetSize();
    std::vector<uint8_t> chunk(std::min(size, chunkSize));
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t count = std::min(size - offset, chunkSize);
        QAR_CHECK(block.Read(offset, chunk.data(), count));
        hash.Update(chunk.data(), count);
        offset += count;
    }
    return nullptr;
}

}  // namespace VYK

namespace VYK::UtilityGlobals {

int GetClock(lua_State* L) { return PushInteger(L, int32_t(Sys::TickCountMs())); }

int IsThereInternetConnection(lua_State* L) { return PushBoolean(L, Net::HasNetworkConnection()); }

int IsDeveloper(lua_State* L) { return PushBoolean(L, IsLuaDeveloperMode()); }

int StartInSafeMode(lua_State* L) { return PushBoolean(L, IsSafeModeOn()); }

int ClearSafeModeFlag(lua_State*) {
    SetSafeMode(false);
    return 0;
}

int GetProcessorDescription(lua_State* L) {
    static const std::string name = [] {
        QAR::CPUInfo info;
        QAR::ReadCPUInfo(info);
        return QAR::GetCPUName(info);
    }();
    lua_pushstring(L, name.c_str());
    lua_pushinteger(L, Sys::AllowedProcessorCount());
    return 2;
}

int GetBuildType(lua_State* L) {
    lua_pushstring(L, "goldmaster");
    lua_pushstring(L, "linux");
    return 2;
}

int GetUserUpdateString(lua_State* L) {
    int32_t n = 0;
    if (ParseResult r = LuaParams<int>::Parse(L, n); !r) {
        ReportLuaError(L, r.message, 1);
        return 0;
    }
    std::string text;
    if (QAR::ErrorCat err = FormatUserUpdateString(n, Sys::ExecutablePath().c_str(), text)) {
        lua_pushnil(L);
        lua_pushstring(L, err.Text());
        return 2;
    }
    return PushString(L, text.c_str());
}

// The local time packed into bits 3-28 (minute, hour, day, two bits of the month), the random
// bits of one raw draw of the process generator around it.
int ExtractVideoModeEx(lua_State* L) {
    QAR::DateTime now;
    auto source = g_dateSource.load();
    (source ? source : SystemNow)(now);
    const uint32_t r = uint32_t(NextAsync());
    const uint32_t v = uint32_t(now.minute & 63) << 20 | uint32_t(now.hour & 31) << 12 | uint32_t(now.day & 31) << 5 |
                       uint32_t(now.month & 3);
    const QAR::IVersion& version = CurrentVersion();
    lua_pushinteger(L, int32_t((r & 0xE0000007u) | v << 3));
    lua_pushinteger(L, version.GetMajor() * 65536 + version.GetMinor());
    return 2;
}

int GetFsStats(lua_State* L) { return PushString(L, kNoStatsFS); }

int DumpFsLog(lua_State* L) { return CheckPathArg(L) ? PrintNoStatsFS(L) : 0; }

int SaveLoadOrder(lua_State* L) { return CheckPathArg(L) ? PrintNoStatsFS(L) : 0; }

// The standard allocator keeps no statistics: the arguments are checked and nothing is written.
int SaveAllocStats(lua_State* L) {
    (void)CheckPathArg(L);  // reported when wrong; there is nothing to do either way
    return 0;
}

int ResetAllocStats(lua_State*) { return 0; }

int XenonAchievementUnlock(lua_State*) { return 0; }

}  // namespace VYK::UtilityGlobals
