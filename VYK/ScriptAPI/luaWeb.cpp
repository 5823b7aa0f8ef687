// Registry, download and bug-report globals over the registry store and the shell's transfers.
#include "VYK/ScriptAPI/luaWeb.h"

#include <cstdint>
#include <string>

#include "QAR/crRegistry.h"
#include "QAR/crSystem.h"
#include "QAR/crVersion.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaSystemQueries.h"

namespace VYK {

namespace {

constexpr char kDownloadFile[] = "AppData/download.tmp";
constexpr char kOneDownload[] =
    "Only one download can be executed at the same time! Stop or wait for the finish previous one.";
constexpr char kOneReport[] = "Only one bug can be reported at the same time! Close the reporting of the previous bug.";

// The single slots: set from a successful begin to the end. A report too large to send is active
// without a transfer behind it and reads failed.
bool g_downloadActive = false;
bool g_reportActive = false;
bool g_reportRefused = false;

const ShellServices* Shell() { return GetShellServices(); }

// A refused file operation: nil and the category text.
int PushNilAndCategory(lua_State* L, QAR::ErrorCat err) {
    lua_pushnil(L);
    lua_pushstring(L, err.Text());
    return 2;
}

// ---- registry -------------------------------------------------------------------------------------

// The application's key, opened (or made) for one call: the company key and the name the
// application was started with.
QAR::ErrorCat OpenAppKey(QAR::RegistryKeyHolder& holder) {
    const std::string key = std::string(QAR::kCompanyKey) + "\\" + QAR::GetAppKeyName();
    return QAR::RegistryOpenKey(holder.root, key.c_str(), QAR::kRegAccessRead | QAR::kRegAccessWrite | QAR::kRegAccess64,
                                holder.key);
}

int ScriptRegistryRead(lua_State* L) {
    const char* name = nullptr;
    if (ReportIfRefused(LuaParams<const char*>::Parse(L, name))) return 0;
    QAR::RegistryKeyHolder holder;
    (void)OpenAppKey(holder);  // a key that cannot be made holds no value: the text is empty
    return PushString(L, QAR::RegistryReadString(holder.key, name).c_str());
}

int ScriptRegistryWrite(lua_State* L) {
    if (Vars::config_WriteToRegistry.Get() == 0) return 0;
    const char* name = nullptr;
    const char* text = nullptr;
    if (ReportIfRefused(LuaParams<const char*, const char*>::Parse(L, name, text))) return 0;
    QAR::RegistryKeyHolder holder;
    if (OpenAppKey(holder)) return 0;  // the category is in the log; scripts are not told
    QAR::RegistryWriteString(holder.key, name, text);
    return 0;
}

// ---- downloads ------------------------------------------------------------------------------------

// "<application name> <major>.<minor>.<build>", the name read from the registry when it is set.
std::string UserAgent() { return QAR::GetApplicationName() + " " + CurrentVersion().GetLongText(); }

int ScriptDownloadBegin(lua_State* L) {
    if (g_downloadActive) {
        ReportLuaError(L, kOneDownload, 1);
        return 0;
    }
    const char* url = nullptr;
    int32_t size = 0;
    if (ReportIfRefused(LuaParams<const char*, int>::Parse(L, url, size))) return 0;
    // Taken unsigned, a negative size would lift the cap on what the server may send.
    if (size <= 0) return 0;
    QAR::RCPtr<QAR::IBlock> file;
    constexpr uint32_t kFlags =
        QAR::OpenWrite | QAR::OpenCreate | QAR::OpenTruncate | QAR::OpenShareRead | QAR::OpenShareWrite;
    if (QAR::ErrorCat err = QAR::FSOpen(file, kDownloadFile, kFlags)) return PushNilAndCategory(L, err);
    if (QAR::ErrorCat err = file->SetSize(0)) return PushNilAndCategory(L, err);
    const ShellServices* shell = Shell();
    // A worker that does not start leaves the download failed, for the script to end.
    if (shell && shell->startDownload)
        (void)shell->startDownload(url, static_cast<uint32_t>(size), UserAgent().c_str(), file.Get());
    g_downloadActive = true;
    return PushBoolean(L, true);
}

struct DownloadState {
    bool running = false;
    bool failed = true;  // without the shell's transfers nothing is ever received
    uint32_t bytes = 0;
};

DownloadState ReadDownloadState() {
    DownloadState state;
    if (const ShellServices* shell = Shell(); shell && shell->downloadState)
        shell->downloadState(state.running, state.failed, state.bytes);
    return state;
}

int ScriptDownloadStatus(lua_State* L) {
    if (!g_downloadActive) return 0;
    const DownloadState state = ReadDownloadState();
    lua_pushboolean(L, state.running);
    lua_pushboolean(L, state.failed);
    return 2;
}

int ScriptDownloadSize(lua_State* L) {
    if (!g_downloadActive) return 0;
    // The count is unsigned: scripts see its 32 bits as the number type holds them.
    return PushInteger(L, static_cast<int32_t>(ReadDownloadState().bytes));
}

int ScriptDownloadEnd(lua_State* L) {
    if (!g_downloadActive) return 0;
    bool result = false;
    if (lua_gettop(L) >= 1) {
        const char* target = nullptr;
        if (ReportIfRefused(LuaParams<const char*>::Parse(L, target))) return 0;
        const DownloadState state = ReadDownloadState();
        if (!state.running && !state.failed) {
            // The download stays, so the script may try another target.
            if (QAR::ErrorCat err = QAR::CommitDownload(target)) return PushNilAndCategory(L, err);
            result = true;
        }
    }
    if (const ShellServices* shell = Shell(); shell && shell->endDownload) shell->endDownload();
    g_downloadActive = false;
    (void)QAR::FSDelete(kDownloadFile);  // a file already gone is as good
    return PushBoolean(L, result);
}

// ---- bug reports ----------------------------------------------------------------------------------

bool ReportSlotTaken() {
    if (!g_reportActive) return false;
    PostConsoleError(kOneReport);
    return true;
}

// Seven or eight texts are accepted and ignored: this form of report is not sent anywhere. Only
// the seven-text form reports a wrong text; every other count is read as the eight-text form, whose
// refusal ends the call quietly.
int ScriptReportBugBegin(lua_State* L) {
    if (ReportSlotTaken()) return 0;
    const char* t[8] = {};
    if (lua_gettop(L) == 7) {
        if (ReportIfRefused(LuaParams<const char*, const char*, const char*, const char*, const char*, const char*,
                                      const char*>::Parse(L, t[0], t[1], t[2], t[3], t[4], t[5], t[6])))
            return 0;
    } else if (!LuaParams<const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                          const char*>::Parse(L, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7])) {
        return 0;
    }
    return PushBoolean(L, true);
}

int ScriptReportBetaBugBegin(lua_State* L) {
    if (ReportSlotTaken()) return 0;
    const char* url = nullptr;
    const char* summary = nullptr;
    const char* description = nullptr;
    const char* file = nullptr;
    // Anything but four texts ends the call without a report.
    if (!LuaParams<const char*, const char*, const char*, const char*>::Parse(L, url, summary, description, file))
        return 0;
    const ShellServices* shell = Shell();
    // A form too large to send still becomes the active report, one that reads failed: the
    // script must not take it for sent.
    g_reportRefused = !(shell && shell->startBugReport && shell->startBugReport(url, summary, description, file));
    g_reportActive = true;
    return PushBoolean(L, true);
}

int ScriptReportBugStatus(lua_State* L) {
    bool running = false, failed = false;
    if (g_reportActive && g_reportRefused) {
        failed = true;
    } else if (const ShellServices* shell = Shell(); g_reportActive && shell && shell->bugReportState) {
        shell->bugReportState(running, failed);
    }
    lua_pushboolean(L, running);
    lua_pushboolean(L, failed);
    return 2;
}

int ScriptReportBugEnd(lua_State*) {
    if (!g_reportActive) return 0;
    if (const ShellServices* shell = Shell(); shell && shell->endBugReport) shell->endBugReport();
    g_reportActive = false;
    g_reportRefused = false;
    return 0;
}

struct Function {
    const char* name;
    lua_CFunction function;
};

const Function kWebFunctions[] = {
    {"RegistryRead", ScriptRegistryRead},
    {"RegistryWrite", ScriptRegistryWrite},
    {"DownloadBegin", ScriptDownloadBegin},
    {"DownloadStatus", ScriptDownloadStatus},
    {"DownloadSize", ScriptDownloadSize},
    {"DownloadEnd", ScriptDownloadEnd},
    {"ReportBugBegin", ScriptReportBugBegin},
    {"ReportBetaBugBegin", ScriptReportBetaBugBegin},
    {"ReportBugStatus", ScriptReportBugStatus},
    {"ReportBugEnd", ScriptReportBugEnd},
};

}  // namespace

void RegisterWebFunctions(lua_State* L) {
    // A new script state starts without transfers: one an earlier state left behind is ended.
    if (const ShellServices* shell = Shell()) {
        if (g_downloadActive && shell->endDownload) shell->endDownload();
        if (g_reportActive && shell->endBugReport) shell->endBugReport();
    }
    g_downloadActive = g_reportActive = g_reportRefused = false;
    for (const Function& f : kWebFunctions) lua_register(L, f.name, f.function);
}

}  // namespace VYK
