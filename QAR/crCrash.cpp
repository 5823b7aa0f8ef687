// The crash guard's report and the script dialogs.
#include "QAR/crCrash.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Sys/sysFile.h"
#include "Platform/Sys/sysFolders.h"
#include "Platform/Window/winDialog.h"
#include "QAR/crDebug.h"
#include "QAR/crError.h"
#include "QAR/crHooks.h"
#include "QAR/crParsemap.h"
#include "QAR/crSystem.h"
#include "QAR/fsFileSystem.h"
#include "QAR/memAlloc.h"

namespace QAR {

// ---- crash report -------------------------------------------------------------------------------

namespace {

constexpr size_t kMaxFunctionName = 1024;
const char kNoMapPath[] = "MAP FILE PATH (g_pMapFileLocation) NOT INITIALIZED";
const char kNoMap[] = "COULDN'T FIND OR PARSE MAP FILE";

std::atomic<bool> g_reportWritten{false};
std::string g_functionName;
std::atomic<void (*)()> g_scriptCrashInfo{nullptr};

// One line (or block) of the report through the "Debug" category.
void Report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* fmt, ...) {
    if (!Cat::Debug.IsEnabled()) return;
    char text[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Cat::Debug.Printf("%s", text);
}

const char* FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

const char* ExceptionNameOf(uint32_t code) {
    // abort() is no structured exception of its own; name it plainly.
    return code == Crash::kFatalAppExit ? "Abort" : GetExceptionName(code);
}

// What names code addresses: the map file when it parsed, else the loaded modules' symbols.
struct Symbolizer {
    MapSymbols map;
    const char* mapText = nullptr;  // set when the map is not available
    uint64_t loadBias = 0;

    // The address as "<address> <function>+0x<offset> (<object>)"; false when nothing names it.
    bool Format(uint64_t address, std::string& out, std::string* plainName) const {
        if (map.parsed && address >= loadBias && address - loadBias <= UINT32_MAX) {
            const uint32_t linkAddress = uint32_t(address - loadBias);
            const TAddress* record = FindMapSymbol(map, linkAddress);
            if (record && FormatMapSymbol(*record, linkAddress, out)) {
                if (plainName) *plainName = PlainMapName(record->name);
                return true;
            }
        }
        Crash::SymbolInfo symbol;
        if (!Crash::FindSymbol(address, &symbol)) return false;
        char text[2048];
        std::snprintf(text, sizeof text, "%016" PRIx64 " %s+0x%04" PRIx64 " (%s)", address, symbol.name.c_str(),
                      address - symbol.symbolAddress, FileNameOf(symbol.module));
        out = text;
        if (plainName) *plainName = PlainSymbolName(symbol.name);
        return true;
    }
};

struct MapStep {
    Symbolizer* symbolizer;
};

void ParseMapStep(void* context) {
    Symbolizer& s = *static_cast<MapStep*>(context)->symbolizer;
    const std::string& path = GetMapFile();
    if (path.empty()) {
        s.mapText = kNoMapPath;
        return;
    }
    if (!ParseMap(path.c_str(), s.map)) s.mapText = kNoMap;
}

struct DumpStep {
    const Crash::FaultInfo* info;
    const Symbolizer* symbolizer;
};

// Stack bytes from the stack pointer up: address, 16 bytes in hex, the same as characters.
void DumpStack(void* context) {
    const Crash::FaultInfo& f = *static_cast<DumpStep*>(context)->info;
    Report("Stack:\r\n");
    for (int line = 0; line < f.stackSize; line += 16) {
        char text[128];
        int n = std::snprintf(text, sizeof text, "%" PRIx64 ": ", f.rsp + uint64_t(line));
        for (int i = 0; i < 16; ++i) {
            if (line + i < f.stackSize)
                n += std::snprintf(text + n, sizeof text - size_t(n), "%02x ", f.stack[line + i]);
            else
                n += std::snprintf(text + n, sizeof text - size_t(n), "   ");
        }
        for (int i = 0; i < 16 && line + i < f.stackSize; ++i) {
            const uint8_t c = f.stack[line + i];
            // The log is UTF-8 text: bytes that are no printable ASCII show as '.'.
            text[n++] = c < 32 || c >= 127 ? '.' : char(c);
        }
        std::snprintf(text + n, sizeof text - size_t(n), "\r\n");
        Report("%s", text);
    }
    Report("\r\n\r\n");
}

// The faulting address and the return addresses of the faulting thread.
void DumpCalls(void* context) {
    const DumpStep& step = *static_cast<DumpStep*>(context);
    const Crash::FaultInfo& f = *step.info;
    Report("Calls:\r\n");
    std::string text;
    Report("%s --> exception fired here.\r\n", step.symbolizer->Format(f.rip, text, nullptr) ? text.c_str() : "Unknown Function");
    for (int i = 0; i < f.frameCount; ++i) {
        if (i == 0 && f.frames[0] == f.rip) continue;
        // A return address points behind its call; the call itself names the calling function.
        if (step.symbolizer->Format(f.frames[i] - 1, text, nullptr)) {
            Report("%s\r\n", text.c_str());
            continue;
        }
        Crash::SymbolInfo symbol;
        Crash::FindSymbol(f.frames[i] - 1, &symbol);
        if (!symbol.module.empty())
            Report("%016" PRIx64 " (%s+0x%" PRIx64 ")\r\n", f.frames[i], FileNameOf(symbol.module),
                   f.frames[i] - symbol.moduleBase);
    }
}

void ReportModule(const Crash::ModuleInfo& module, void*) {
    Report("%s, loaded at 0x%" PRIx64 ", size %" PRId64 " bytes\r\n", module.path.c_str(), module.base, module.fileSize);
}

bool CopyFileBytes(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    std::FILE* out = std::fopen(to.c_str(), "wb");
    bool ok = out != nullptr;
    char buffer[64 * 1024];
    while (ok) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, in);
        if (n == 0) {
            ok = !std::ferror(in);
            break;
        }
        ok = std::fwrite(buffer, 1, n, out) == n;
    }
    if (out && std::fclose(out) != 0) ok = false;
    std::fclose(in);
    return ok;
}

std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// "<folder>/<user>-<base><extension>", made unique.
std::string CrashName(const std::string& folder, const std::string& base, const char* extension) {
    return MakeUniqueFileName(WithoutTrailingSlash(folder) + "/" + GetCurrentUserName() + "-" + base + extension);
}

// The exit code of a reported fault; a failed check sets its own before raising the fault.
std::atomic<int> g_faultExitCode{-1};

// The guard's answer to a fault: the report, the crash files, and the end of the process.
void OnFault(const Crash::FaultInfo& info, void*) {
    SetCrashReported();
    // The fault may have struck inside a log write, on this thread or another: the report must not
    // wait forever for the log's lock.
    Debug::BeginCrashReport();
    PrintErrorInfo(info);
    if (Hooks().onCrashReported) Hooks().onCrashReported();
    Debug::Done();
    const std::string filed = MoveCrashFiles();
    if (!filed.empty()) CopyFileBytes(filed, "crash.log");
    CrashAllocatorShutdown();
    ReleaseRootFS();
    _exit(g_faultExitCode.load());
}

struct IntCall {
    int (*fn)(void*);
    void* context;
    int result;
};

void CallInt(void* context) {
    IntCall& call = *static_cast<IntCall*>(context);
    call.result = call.fn(call.context);
}

}  // namespace

int RunGuarded(int (*fn)(void* context), void* context) {
    IntCall call{fn, context, 0};
    Crash::RunGuarded(&CallInt, &call, &OnFault, nullptr);
    return call.result;
}

void RunGuarded(void (*fn)(void* context), void* context) { Crash::RunGuarded(fn, context, &OnFault, nullptr); }

void EndOnFailedCheck(const char* text, int exitCode) {
    QAR_LOG(Cat::Debug, "%s", text);
    g_faultExitCode.store(exitCode);
    // The guard snapshots this thread and writes the report as for any fault; it never returns.
    if (Crash::IsGuarded()) raise(SIGABRT);
    Debug::Done();
    _exit(exitCode);
}

void PrintErrorInfo(const Crash::FaultInfo& f) {
    if (g_reportWritten.exchange(true)) return;
    Report("-- PrintErrorInfo() start --\r\n");
    // There is no minidump on this system; the report's own lines carry the fault.
    Report("Writing minidump (if there's no 'Minidump Done' below, it crashed)\r\n");
    Report("\t\tMinidump Done\r\n");

    Symbolizer symbolizer;
    symbolizer.loadBias = Crash::ExecutableLoadBias();
    Report("Parsing map file (if there's no 'ParseMap Done' below, it crashed)\r\n");
    MapStep mapStep{&symbolizer};
    if (!Crash::TryStep(&ParseMapStep, &mapStep)) {
        Report("\t\tParseMap Crashed\r\n");
        symbolizer.map = MapSymbols();
        symbolizer.mapText = kNoMap;
    }
    Report("\t\tParseMap Done\r\n");

    Report("%s\r\n", std::string(62, '-').c_str());
    Report("-- Exception Information\r\n");
    Report("--\r\n");
    Report("\r\n");

    Crash::SymbolInfo module;
    Crash::FindSymbol(f.rip, &module);
    Report("Module:        \t%s\r\n", module.module.empty() ? "Unknown" : FileNameOf(module.module));
    Report("Address:       \t%04x:%016" PRIx64 "\r\n", f.cs, f.rip);

    std::string function, plainName;
    if (!symbolizer.Format(f.rip, function, &plainName)) function = symbolizer.mapText ? symbolizer.mapText : "Unknown";
    if (plainName.size() > kMaxFunctionName) plainName.resize(kMaxFunctionName);
    g_functionName = plainName;
    Report("Function:      \t%s\r\n", function.c_str());

    Report("Error:         \t%s\r\n", ExceptionNameOf(f.exceptionCode));
    if (f.hasAccessAddress && f.exceptionCode == Crash::kAccessViolation)
        Report("Remarks:       \t%s location %016" PRIx64 "\r\n", f.isWrite ? "Write to" : "Read from", f.accessAddress);
    else
        Report("Remarks:       \tnone\r\n");

    Report("\r\n");
    Report("CS:RIP:\r\n");
    char bytes[256];
    int n = 0;
    for (int i = 0; i < Crash::kCodeBytes; ++i) {
        if (f.codeReadable[i])
            n += std::snprintf(bytes + n, sizeof bytes - size_t(n), "%02x ", f.code[i]);
        else
            n += std::snprintf(bytes + n, sizeof bytes - size_t(n), "?? ");
        if (i % 16 == 15 && i + 1 < Crash::kCodeBytes) n += std::snprintf(bytes + n, sizeof bytes - size_t(n), "\r\n");
    }
    Report("%s\r\n\r\n", bytes);

    Report("Registers:\r\n");
    Report("RAX=%016" PRIx64 " CS=%04x RIP=%016" PRIx64 " EFLAGS=%08x\r\n", f.rax, f.cs, f.rip, uint32_t(f.eflags));
    Report("RBX=%016" PRIx64 " SS=%04x RSP=%016" PRIx64 " RBP=%016" PRIx64 "\r\n", f.rbx, f.ss, f.rsp, f.rbp);
    Report("RCX=%016" PRIx64 " DS=%04x RSI=%016" PRIx64 " FS=%04x\r\n", f.rcx, f.ds, f.rsi, f.fs);
    Report("RDX=%016" PRIx64 " ES=%04x RDI=%016" PRIx64 " GS=%04x\r\n", f.rdx, f.es, f.rdi, f.gs);
    Report("R8=%016" PRIx64 " R9=%016" PRIx64 " R10=%016" PRIx64 " R11=%016" PRIx64 "\r\n", f.r8, f.r9, f.r10, f.r11);
    Report("R12=%016" PRIx64 " R13=%016" PRIx64 " R14=%016" PRIx64 " R15=%016" PRIx64 "\r\n", f.r12, f.r13, f.r14, f.r15);
    Report("\r\n");

    DumpStep dump{&f, &symbolizer};
    if (!Crash::TryStep(&DumpStack, &dump) || !Crash::TryStep(&DumpCalls, &dump)) Report("Error dumping stack!!!\r\n");

    Report("\r\n");
    Report("Modules:\r\n");
    Crash::ListModules(&ReportModule, nullptr);

    Report("\r\nLast lua lines:\r\n");
    if (void (*writer)() = g_scriptCrashInfo.load()) {
        if (!Crash::TryStep([](void* w) { reinterpret_cast<void (*)()>(w)(); }, reinterpret_cast<void*>(writer)))
            Report("(script information crashed)\r\n");
    }
    Report("\r\n");
    Report("-- PrintErrorInfo() end --\r\n");
}

std::string MoveCrashFiles() {
    const std::string logPath = GetLogFilePath();
    if (logPath.empty()) return std::string();
    std::string base = FileNameOf(logPath);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.resize(dot);
    const std::string logFolder = logPath.substr(0, logPath.size() - std::strlen(FileNameOf(logPath)));

    std::string crashFile;
    if (Sys::PathExists(logPath.c_str())) {
        const std::string moved = CrashName(logFolder.empty() ? "." : logFolder, base, ".crash");
        // The log's own path follows, so that whatever is still written to it, and the name it
        // reports, are those of the crash file.
        if (MoveLogFile(moved)) crashFile = moved;
    }

    std::string folder = GetCrashFolder();
    if (folder.empty() || crashFile.empty()) return std::string();
    if (folder.back() != '/') folder += '/';
    if (!Sys::MakeFolders(folder)) return std::string();
    if (!g_functionName.empty()) {
        const std::string sub = folder + SanitizeCrashName(g_functionName) + "/";
        if (Sys::MakeFolders(sub)) folder = sub;
    }
    const std::string copy = CrashName(folder, base, ".crash");
    return CopyFileBytes(crashFile, copy) ? copy : std::string();
}

const std::string& GetCrashFunctionName() { return g_functionName; }

std::string SanitizeCrashName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (std::strchr("\\/:*?\"<>|", c) && c != '\0') c = '_';
    }
    return out;
}

std::string PlainSymbolName(const std::string& demangled) {
    std::string name = demangled;
    // Qualifiers behind the parameter list, then the parameter list itself.
    for (const char* suffix : {" const", " volatile", " &&", " &"}) {
        const size_t n = std::strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) name.resize(name.size() - n);
    }
    if (!name.empty() && name.back() == ')') {
        int depth = 0;
        for (size_t i = name.size(); i-- > 0;) {
            if (name[i] == ')') ++depth;
            else if (name[i] == '(' && --depth == 0) {
                name.resize(i);
                break;
            }
        }
    }
    // The last component outside template arguments: after the last "::" or, for a template
    // function, after its return type.
    int angle = 0;
    size_t start = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<') ++angle;
        else if (c == '>' && angle > 0) --angle;
        else if (angle == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
        else if (angle == 0 && c == ' ' && name.compare(i + 1, 8, "operator") != 0 &&
                 !(i >= 8 && name.compare(i - 8, 8, "operator") == 0)) start = i + 1;
    }
    return name.substr(start);
}

void SetScriptCrashInfo(void (*writer)()) { g_scriptCrashInfo.store(writer); }

// ---- script dialogs -----------------------------------------------------------------------------

namespace {

// One script dialog at a time: a script error raised while a dialog is open (another thread, or
// the message pump running scripts) is not shown.
std::atomic<bool> g_dialogOpen{false};
std::atomic<bool> g_askErrors{true};
std::atomic<bool> g_askAsserts{true};
std::atomic<bool> g_luaErrorMessage{true};

// Shared by both dialogs: the re-entrancy guard, the ask-again flag and the four answers.
bool RunScriptDialog(std::atomic<bool>& askAgain, const char* caption, const char* message) {
    if (!askAgain.load() || !g_luaErrorMessage.load()) return false;
    bool expected = false;
    if (!g_dialogOpen.compare_exchange_strong(expected, true)) return false;
    const int answer = ShowAssertDialog(caption, message);
    g_dialogOpen.store(false);
    switch (answer) {
    case kDialogAbort:
        Debug::Done();
        std::exit(kAbortExitCode);
    case kDialogIgnoreAll:
        askAgain.store(false);
        return false;
    case kDialogDebug:
        return true;
    default:
        return false;
    }
}

}  // namespace

int ShowAssertDialog(const char* caption, const char* message) {
    static const Window::DialogButton kButtons[] = {
        {"&Debug", kDialogDebug},
        {"&Abort", kDialogAbort},
        {"&Ignore", kDialogIgnore},
        {"Ig&nore All", kDialogIgnoreAll},
    };
    const char* text = message ? message : "";
    if (Cat::Debug.IsEnabled()) Cat::Debug.Printf("%s: %s", caption, text);
    // Without a window layer the process is headless.
    auto showDialog = Hooks().showDialog;
    if (!showDialog) return kDialogIgnore;
    return showDialog(caption, text, kButtons, 4, kDialogIgnore, Window::DialogIcon::Error);
}

bool LuaErrorDialog(const char* message) { return RunScriptDialog(g_askErrors, "Lua error", message); }

const char* LastTwoPathComponents(const char* path) {
    if (!path) return "";
    const char* last = nullptr;
    const char* previous = nullptr;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/') {
            previous = last;
            last = p;
        }
    }
    return previous ? previous + 1 : path;
}

bool LuaAssertDialog(const char* file, int line, const char* message) {
    if (!g_askAsserts.load() || !g_luaErrorMessage.load()) return false;
    char text[4096];
    std::snprintf(text, sizeof text, "%s(%d): %s", LastTwoPathComponents(file), line, message ? message : "");
    return RunScriptDialog(g_askAsserts, "Lua assert failed", text);
}

void SetLuaErrorMessageEnabled(bool on) { g_luaErrorMessage.store(on); }
bool IsLuaErrorMessageEnabled() { return g_luaErrorMessage.load(); }

void ResetScriptDialogs() {
    g_askErrors.store(true);
    g_askAsserts.store(true);
}

}  // namespace QAR
