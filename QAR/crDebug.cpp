// The log file, its categories and its header.
#include "QAR/crDebug.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "BuildInfo.h"
#include "Platform/Sys/sysFile.h"
#include "Platform/Sys/sysOS.h"
#include "Platform/Sys/sysProcess.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crCPUInfo.h"
#include "QAR/crError.h"
#include "QAR/crHooks.h"
#include "QAR/crSystem.h"
#include "QAR/fsFileSystem.h"
#include "QAR/crLockRank.h"

namespace fs = std::filesystem;

namespace QAR {

namespace {

// The tick count at start, taken by a static initialiser: the header and the closing block
// report against it.
const uint32_t s_startTick = Sys::TickCountMs();

DebugCategory* s_firstCategory = nullptr;
// Set by the first error line and never cleared: scripts ask whether the run has seen one.
std::atomic<bool> s_errorRaised{false};

std::atomic<const char*> s_sourceFile{"DEBUG"};
std::atomic<int> s_sourceLine{0};
std::atomic<bool> s_logDebuggerOutput{true};
std::atomic<bool> s_verboseOutput{true};

constexpr size_t kLogBufferSize = 65536;
constexpr auto kWriteOutInterval = std::chrono::seconds(1);
std::atomic<bool> s_periodicWriteOut{true};
constexpr size_t kPrintfSize = 16280;  // text cut at 16279 characters
constexpr size_t kErrorSize = 2048;

// Everything of the open log; one lock serialises all writes, so a line is appended whole. The
// lock is recursive so that a crash report written on a thread whose fault abandoned a log write
// (the lock still taken by the abandoned frames) gets it again.
struct LogState {
    std::recursive_timed_mutex lock;
    std::FILE* file = nullptr;
    std::string path;
    std::string folder;
    std::string minidumpFile;
    std::string crashFolder;
    std::string mapFolder;
    std::string mapFile;
    size_t used = 0;
    char buffer[kLogBufferSize];
};

LogState& Log() {
    // Never destroyed: threads and static destructors may still log late.
    static LogState* state = new LogState;
    return *state;
}

// The thread writing a crash report, and whether it has given up waiting for the log's lock.
thread_local bool t_crashReporter = false;
std::atomic<bool> s_crashGaveUpLock{false};
constexpr auto kCrashLockWait = std::chrono::milliseconds(500);

// The log's lock for one write. Ordinary writes wait for it as long as it takes, so no line is
// lost. The crash reporter waits a bounded time: a thread that faulted while writing (and was
// stopped for good by the crash) keeps the lock forever, and the report must still come out; after
// one wait in vain it writes without the lock.
class LogLock {
public:
    explicit LogLock(LogState& log) : m_log(log) {
        if (!t_crashReporter) {
            if (kLockRankChecked) LockRankWait(&m_log.lock, LockRank::Log, "log lock");
            m_log.lock.lock();
            if (kLockRankChecked) LockRankTaken(&m_log.lock, LockRank::Log, "log lock");
            m_held = true;
        } else if (!s_crashGaveUpLock.load() && m_log.lock.try_lock_for(kCrashLockWait)) {
            m_held = true;
        } else {
            s_crashGaveUpLock.store(true);
        }
    }
    ~LogLock() {
        if (!m_held) return;
        m_log.lock.unlock();
        if (kLockRankChecked) LockRankLeft(&m_log.lock);
    }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

    bool Held() const { return m_held; }

private:
    LogState& m_log;
    bool m_held = false;
};

void WriteOut(LogState& log, const char* data, size_t size) {
    // The log's own lock serialises the writes; the stream's lock would be one more lock that a
    // thread stopped by a crash could keep.
    if (log.file && size) fwrite_unlocked(data, 1, size, log.file);
}

void LogWriteLocked(LogState& log, const char* text, size_t size) {
    if (!log.file) return;
    if (size > kLogBufferSize - log.used) {
        WriteOut(log, log.buffer, log.used);
        log.used = 0;
    }
    if (size > kLogBufferSize) {
        // Larger than the whole buffer: straight to the file, still in order.
        WriteOut(log, text, size);
        return;
    }
    std::memcpy(log.buffer + log.used, text, size);
    log.used += size;
}

void LogWriteText(const char* text, size_t size, bool debuggerOutput) {
    if (debuggerOutput && s_logDebuggerOutput.load(std::memory_order_relaxed) && GetDebugOutputSwitch())
        Sys::DebugOutput(text);
    LogState& log = Log();
    LogLock guard(log);
    LogWriteLocked(log, text, size);
}

// ---- repeated lines ------------------------------------------------------------------------------
// A loop that fails the same way every frame must not fill the disk: a line that comes again from
// the same place with the same text is counted instead of written, and every interval a summary
// line says how often it came. The table is small and fixed (no allocation: out-of-memory reports
// pass here) and lives under the log's own lock.

constexpr int kRepeatSlots = 64;
constexpr size_t kRepeatText = 160;
std::atomic<uint32_t> s_repeatIntervalMs{10000};
std::atomic<uint32_t (*)()> s_repeatClock{nullptr};

// Where the line was logged from: the macros record it for the calling thread, and the line that
// follows takes it, so a call without the macro never borrows another call's place.
thread_local const char* t_placeFile = nullptr;
thread_local int t_placeLine = 0;

struct RepeatSlot {
    const DebugCategory* category = nullptr;  // null: free
    const char* format = nullptr;
    const char* file = nullptr;
    int line = 0;
    uint64_t hash = 0;
    size_t size = 0;
    uint32_t windowStart = 0;
    uint32_t lastSeen = 0;
    uint32_t count = 0;    // repeats not yet summarised
    uint32_t written = 0;  // lines written in full since the place was last quiet
    char text[kRepeatText] = {};
};
RepeatSlot s_repeats[kRepeatSlots];

uint32_t RepeatNow() {
    uint32_t (*clock)() = s_repeatClock.load();
    return clock ? clock() : Sys::TickCountMs();
}

uint64_t HashText(const char* text, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
    return h;
}

// "<text> [repeated <n> times in <s> s]", under the log's lock.
void WriteRepeatSummary(LogState& log, RepeatSlot& slot, uint32_t now) {
    if (slot.count == 0) return;
    char line[kRepeatText + 96];
    const uint32_t seconds = (now - slot.windowStart + 999) / 1000;
    const int n = std::snprintf(line, sizeof line, "%s [repeated %u times in %u s]\n", slot.text, slot.count, seconds);
    LogWriteLocked(log, line, std::min(static_cast<size_t>(n < 0 ? 0 : n), sizeof line - 1));
    slot.count = 0;
}

// Summarises the slots whose interval has passed and frees the ones that stayed quiet through one.
void FlushRepeatsLocked(LogState& log, uint32_t now, bool all) {
    const uint32_t interval = s_repeatIntervalMs.load(std::memory_order_relaxed);
    for (RepeatSlot& slot : s_repeats) {
        if (!slot.category || (!all && now - slot.windowStart < interval)) continue;
        if (slot.count == 0 && (all || now - slot.lastSeen >= interval)) {
            slot.category = nullptr;
            continue;
        }
        WriteRepeatSummary(log, slot, now);
        slot.windowStart = now;
    }
}

RepeatSlot* FindRepeat(const DebugCategory* category, const char* format, uint64_t hash, size_t size) {
    for (RepeatSlot& slot : s_repeats)
        if (slot.category == category && slot.format == format && slot.file == t_placeFile &&
            slot.line == t_placeLine && slot.hash == hash && slot.size == size)
            return &slot;
    return nullptr;
}

// A slot for a new line: a free one, else the one quiet the longest (its count summarised first).
RepeatSlot& TakeRepeatSlot(LogState& log, uint32_t now) {
    RepeatSlot* best = &s_repeats[0];
    for (RepeatSlot& slot : s_repeats) {
        if (!slot.category) return slot;
        if ((slot.count == 0) != (best->count == 0) ? slot.count == 0 : now - slot.lastSeen > now - best->lastSeen)
            best = &slot;
    }
    WriteRepeatSummary(log, *best, now);
    return *best;
}

// Writes a category's line unless it repeats one written within the interval; false when it was
// only counted.
bool LogCategoryLine(const DebugCategory* category, const char* format, const char* text, size_t size,
                     bool debuggerOutput) {
    const char* file = t_placeFile;
    const int line = t_placeLine;
    LogState& log = Log();
    bool written = true;
    {
        LogLock guard(log);
        if (log.file) {
            const uint32_t now = RepeatNow();
            FlushRepeatsLocked(log, now, false);
            const uint64_t hash = HashText(text, size);
            if (RepeatSlot* slot = FindRepeat(category, format, hash, size)) {
                slot->lastSeen = now;
                if (slot->written < Debug::kRepeatedLineBurst) {
                    ++slot->written;
                } else {
                    ++slot->count;
                    written = false;
                }
            } else {
                RepeatSlot& fresh = TakeRepeatSlot(log, now);
                fresh = RepeatSlot{};
                fresh.category = category;
                fresh.format = format;
                fresh.file = file;
                fresh.line = line;
                fresh.hash = hash;
                fresh.size = size;
                fresh.windowStart = fresh.lastSeen = now;
                fresh.written = 1;
                size_t kept = std::min(size, kRepeatText - 1);
                std::memcpy(fresh.text, text, kept);
                while (kept > 0 && (fresh.text[kept - 1] == '\n' || fresh.text[kept - 1] == '\r')) fresh.text[--kept] = '\0';
            }
        }
    }
    t_placeFile = nullptr;
    t_placeLine = 0;
    if (written) LogWriteText(text, size, debuggerOutput);
    return written;
}

// The buffer keeps writes cheap; this thread bounds how long a line waits in it. It runs for the
// rest of the process: the log state it touches is never destroyed, and after Done it finds no
// file and writes nothing.
void StartWriteOutThread() {
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            Sys::SetCurrentThreadName("log write-out");
            for (;;) {
                std::this_thread::sleep_for(kWriteOutInterval);
                if (!s_periodicWriteOut.load(std::memory_order_relaxed)) continue;
                Debug::FlushRepeatedLines();
                Debug::WriteOutBuffer();
            }
        }).detach();
    });
}

// Formats into buf (size bytes); returns the length kept, cut at size - 1.
size_t FormatInto(char* buf, size_t size, const char* fmt, va_list args) {
    const int n = std::vsnprintf(buf, size, fmt, args);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return std::min(static_cast<size_t>(n), size - 1);
}

// A line always ends with a line break, also when the text was cut: the next line must not
// continue it.
size_t EndLine(char* buf, size_t length, size_t size) {
    if (length > 0 && buf[length - 1] == '\n') return length;
    if (length + 1 < size) {
        buf[length++] = '\n';
    } else {
        buf[size - 2] = '\n';
        length = size - 1;
    }
    buf[length] = '\0';
    return length;
}

}  // namespace

// ---- categories --------------------------------------------------------------------------------

DebugCategory::DebugCategory(const char* name, int32_t flags) : m_flags(flags), m_name(name), m_next(s_firstCategory) {
    s_firstCategory = this;
}

void DebugCategory::Printf(const char* fmt, ...) const {
    char text[kPrintfSize + 1];
    va_list args;
    va_start(args, fmt);
    size_t length = FormatInto(text, kPrintfSize, fmt, args);
    va_end(args);
    length = EndLine(text, length, sizeof text);
    (void)LogCategoryLine(this, fmt, text, length, (m_flags & kDebugger) != 0);  // counted repeats still reach the console
    if (m_flags & kConsole) HookPostConsolePrint(text);
}

void DebugCategory::Error(const char* fmt, ...) const {
    s_errorRaised.store(true, std::memory_order_relaxed);
    char text[kErrorSize];
    size_t length;
    va_list args;
    va_start(args, fmt);
    if (std::strncmp(fmt, "%s(%d)", 6) == 0) {
        // The first two arguments are the file and the line; the category goes behind them. The
        // prefix is formatted as text, never as part of a format.
        const char* file = va_arg(args, const char*);
        const int line = va_arg(args, int);
        int n = std::snprintf(text, sizeof text, "%s(%d): [%s Error] ", file ? file : "(null)", line, m_name);
        length = std::min(static_cast<size_t>(n < 0 ? 0 : n), sizeof text - 1);
        length += FormatInto(text + length, sizeof text - length, fmt + 6, args);
    } else {
        int n = std::snprintf(text, sizeof text, "[%s Error] ", m_name);
        length = std::min(static_cast<size_t>(n < 0 ? 0 : n), sizeof text - 1);
        length += FormatInto(text + length, sizeof text - length, fmt, args);
    }
    va_end(args);
    length = EndLine(text, length, sizeof text);
    (void)LogCategoryLine(this, fmt, text, length, (m_flags & kDebugger) != 0);  // counted repeats still reach the console
    if (m_flags & kConsole) HookPostConsoleChannelError(text);
}

const DebugCategory* FirstDebugCategory() { return s_firstCategory; }

bool IsErrorRaised() { return s_errorRaised.load(std::memory_order_relaxed); }

DebugCategory* FindDebugCategory(const char* name) {
    if (!name) return nullptr;
    for (DebugCategory* cat = s_firstCategory; cat; cat = const_cast<DebugCategory*>(cat->Next()))
        if (std::strcmp(cat->Name(), name) == 0) return cat;
    return nullptr;
}

bool SetCategoryEnabled(const char* name, bool on) {
    DebugCategory* cat = FindDebugCategory(name);
    if (!cat) return false;
    cat->SetEnabled(on);
    return true;
}

namespace Cat {
DebugCategory Assert("Assert", 5), Debug("Debug", 5), System("System", 5), Version("Version", 5),
    fsPool("fsPool", 5), memDbgAlloc("memDbgAlloc", 5), AllocStats("AllocStats", 5), snd("snd", 0x0FFFFFFF),
    LocCat("LocCat", 5), GrAnim("GrAnim", 0x0FFFFFFF), GrMesh("GrMesh", 0x0FFFFFFF), LuaGO("LuaGO", 3),
    Core("Core", 1), DX9("DX9", 5), ZQ("ZQ", 5), CreateRT("CreateRT", 5), render("render", 5),
    EntityPrecacheDbg("EntityPrecacheDbg", 0x0FFFFFFF), GameRenderObjectDbg("GameRenderObjectDbg", 0x0FFFFFFF),
    ParticleManager("ParticleManager", 5), AtlasManager("AtlasManager", 5), dbgDTMCat("dbgDTMCat", 2),
    ZQ_Shader("ZQ_Shader", 5), ConsoleInput("ConsoleInput", 5), GrRObj("GrRObj", 5), GrVF("GrVF", 0x0FFFFFFF),
    SkMeshDbg("SkMeshDbg", 0x0FFFFFFF), Construction("Construction", 0x0FFFFFFF), Classes("Classes", 1),
    VYK_Entity("VYK_Entity", 0x0FFFFFFF), GO("GO", 0x0FFFFFFF), SetStateDbg("SetStateDbg", 0x0FFFFFFF),
    realm("realm", 5), realms_browser("realms_browser", 5), PFStats("PFStats", 1), Console("Console", 5);
}  // namespace Cat

// ---- writing -----------------------------------------------------------------------------------

void SetLogSourcePosition(const char* file, int line) {
    s_sourceFile.store(file, std::memory_order_relaxed);
    s_sourceLine.store(line, std::memory_order_relaxed);
    t_placeFile = file;
    t_placeLine = line;
}
const char* GetLogSourceFile() { return s_sourceFile.load(std::memory_order_relaxed); }
int GetLogSourceLine() { return s_sourceLine.load(std::memory_order_relaxed); }

void SetLogDebuggerOutput(bool on) { s_logDebuggerOutput.store(on, std::memory_order_relaxed); }
bool GetLogDebuggerOutput() { return s_logDebuggerOutput.load(std::memory_order_relaxed); }

void SetVerboseOutput(bool on) { s_verboseOutput.store(on, std::memory_order_relaxed); }
bool IsVerboseOutput() { return s_verboseOutput.load(std::memory_order_relaxed); }

void LogWrite(const char* text, bool debuggerOutput) {
    if (text) LogWriteText(text, std::strlen(text), debuggerOutput);
}

void DebugPrintf(const char* fmt, ...) {
    char text[kErrorSize];
    va_list args;
    va_start(args, fmt);
    const size_t length = FormatInto(text, sizeof text, fmt, args);
    va_end(args);
    LogWriteText(text, length, true);
}

// ---- the log file ------------------------------------------------------------------------------

std::string ToOSPath(const char* path) {
    if (!path) return std::string();
    if (path[0] != ':' && FSExists(path)) {
        std::string osPath;
        if (!FSGetMetadataString(path, MetaKeyOSPath(), osPath) && !osPath.empty()) return osPath;
    }
    return path;
}

uint32_t GetLinkTimeStamp() { return static_cast<uint32_t>(ENGINE_BUILD_TIMESTAMP); }

std::string FormatAscTime(time_t t) {
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[(tm.tm_wday % 7 + 7) % 7],
                  kMonths[(tm.tm_mon % 12 + 12) % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    return text;
}

std::string MakeLogFileName(const std::string& folder, const std::tm& t, uint32_t linkStamp) {
    char name[96];
    std::snprintf(name, sizeof name, "%d%02d%02d-%02d.%02d.%02d-%08x.log", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, linkStamp);
    return folder + name;
}

std::string MakeUniqueFileName(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return path;
    // The extension starts at the last '.' of the file name (not of a folder).
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExt ? path.substr(0, dot) : path;
    const std::string ext = hasExt ? path.substr(dot) : std::string();
    for (unsigned n = 1;; ++n) {
        std::string candidate = stem + "-" + std::to_string(n) + ext;
        if (!fs::exists(candidate, ec)) return candidate;
    }
}

void DeleteOldLogs(const std::string& folder) {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Entry> logs;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".log") continue;
        const fs::file_time_type time = it->last_write_time(ec);
        if (!ec) logs.push_back({it->path(), time});
    }
    if (logs.size() <= static_cast<size_t>(kKeptLogs)) return;
    // Newest first; equal times fall back to the name, which sorts by date and time too.
    std::sort(logs.begin(), logs.end(), [](const Entry& a, const Entry& b) {
        if (a.time != b.time) return a.time > b.time;
        return a.path.filename() > b.path.filename();
    });
    for (size_t i = kKeptLogs; i < logs.size(); ++i) fs::remove(logs[i].path, ec);
}

const std::string& GetLogFolder() { return Log().folder; }
const std::string& GetLogFilePath() { return Log().path; }
bool MoveLogFile(const std::string& newPath) {
    LogState& log = Log();
    LogLock guard(log);
    if (log.path.empty() || Sys::RenameNoReplace(log.path.c_str(), newPath.c_str()) != Sys::FileError::None) return false;
    log.path = newPath;
    return true;
}
const std::string& GetMinidumpFile() { return Log().minidumpFile; }
const std::string& GetCrashFolder() { return Log().crashFolder; }
void SetMinidumpFile(const std::string& path) { Log().minidumpFile = path; }
void SetCrashFolder(const std::string& folder) { Log().crashFolder = folder; }
const std::string& GetMapFolder() { return Log().mapFolder; }
const std::string& GetMapFile() { return Log().mapFile; }
void SetMapFile(const std::string& folder, const std::string& file) {
    Log().mapFolder = folder;
    Log().mapFile = file;
}

std::string DefaultMapFile(const std::string& exePath) {
    const size_t slash = exePath.find_last_of('/');
    const size_t dot = exePath.find_last_of('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? exePath.substr(0, dot) : exePath) + ".map";
}

namespace {

// Creates the folder; true when it exists afterwards.
bool CreateFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder;
}

// "MemTotal:  16303560 kB" and friends of /proc/meminfo, in bytes; 0 when missing.
uint64_t MemInfoBytes(const char* text, const char* key) {
    const char* at = std::strstr(text, key);
    if (!at) return 0;
    at += std::strlen(key);
    while (*at == ' ' || *at == '\t') ++at;
    uint64_t value = 0;
    while (*at >= '0' && *at <= '9') value = value * 10 + static_cast<uint64_t>(*at++ - '0');
    return value * 1024;
}

}  // namespace

SystemFacts GatherSystemFacts(const char* exePath) {
    SystemFacts facts;
    facts.exePath = exePath ? exePath : "";
    facts.linkStamp = GetLinkTimeStamp();
    facts.cpuCount = static_cast<int>(std::thread::hardware_concurrency());
    if (std::FILE* f = std::fopen("/proc/meminfo", "rb")) {
        char text[8192];
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        text[n] = '\0';
        std::fclose(f);
        facts.physicalMemoryBytes = MemInfoBytes(text, "MemTotal:");
        const uint64_t available = MemInfoBytes(text, "MemAvailable:");
        if (facts.physicalMemoryBytes && available <= facts.physicalMemoryBytes)
            facts.memoryInUsePercent =
                static_cast<int>((facts.physicalMemoryBytes - available) * 100 / facts.physicalMemoryBytes);
    }
    // The free space of the file system that holds the log.
    std::error_code ec;
    const fs::space_info space = fs::space(Log().folder.empty() ? "/" : Log().folder, ec);
    if (!ec) facts.diskFreeBytes = space.available;
    CPUInfo cpu;
    ReadCPUInfo(cpu);
    facts.cpuName = GetCPUName(cpu);
    // The kernel release "6.1.0-18-amd64" gives the three numbers; its build text takes the place
    // of a service pack.
    const Sys::OSInfo os = Sys::GetOSInfo();
    facts.osName = os.system.empty() ? "Linux" : os.system;
    int* numbers[3] = {&facts.osMajor, &facts.osMinor, &facts.osBuild};
    const char* at = os.release.c_str();
    for (int i = 0; i < 3 && *at >= '0' && *at <= '9'; ++i) {
        long value = 0;
        while (*at >= '0' && *at <= '9' && value < 100000000) value = value * 10 + (*at++ - '0');
        *numbers[i] = static_cast<int>(value);
        if (*at == '.') ++at;
    }
    facts.osExtra = os.version;
    facts.myDocsFolder = GetDocumentsFolder();
    facts.appDataFolder = GetAppDataFolder();
    facts.startTick = s_startTick;
    return facts;
}

std::string FormatLogHeader(const SystemFacts& f) {
    std::string out;
    char line[1400];
    auto add = [&](const char* fmt, auto... args) {
        std::snprintf(line, sizeof line, fmt, args...);
        out += line;
    };
    out += "*** executable info\r\n";
    add("Name:          \t%s\r\n", f.exePath.c_str());
    add("Timestamp:     \t%x\r\n", f.linkStamp);
    add("Date:          \t%s\r\n", FormatAscTime(static_cast<time_t>(f.linkStamp)).c_str());
    out += "\r\n\r\n*** hardware info\r\n";
    add("CPU           \t%s\r\n", f.cpuName.c_str());
    add("CPU count     \t%d\r\n", f.cpuCount);
    add("Phys. Memory   \t%d MBytes\r\n", static_cast<int>((f.physicalMemoryBytes + 1048575) / 1048576));
    add("Memory In Use  \t%d%%\r\n", f.memoryInUsePercent);
    add("Disk Free      \t%d MBytes\r\n", static_cast<int>(f.diskFreeBytes / 1048576));
    out += "\r\n\r\n*** OS info\r\n";
    add("OS             \t%s\r\n", f.osName.c_str());
    add("Version        \t%d.%d.%d %s\r\n", f.osMajor, f.osMinor, f.osBuild, f.osExtra.c_str());
    add("MyDocs folder: \t%s\r\n", f.myDocsFolder.c_str());
    add("AppData folder:\t%s\r\n", f.appDataFolder.c_str());
    out += "\r\n\r\n*** Debug::Init()\r\n";
    add("Time           \t%u milliseconds\r\n", f.startTick);
    out += "\r\n\r\n";
    return out;
}

bool InitDebug(const char* logFolder, const char* minidumpFile, const char* crashFolder) {
    LogState& log = Log();
    {
        LogLock guard(log);
        if (log.file) std::fclose(log.file);
        log.file = nullptr;
        log.path.clear();
        log.used = 0;
        for (RepeatSlot& slot : s_repeats) slot = RepeatSlot{};  // a new log starts with nothing counted
        log.minidumpFile = minidumpFile ? minidumpFile : "";
        log.crashFolder = crashFolder ? crashFolder : "";
        log.folder = WithSlash(logFolder ? logFolder : "");
        const std::string exePath = Sys::ExecutablePath();
        log.mapFolder = exePath.substr(0, exePath.find_last_of('/') + 1);
        log.mapFile = DefaultMapFile(exePath);
    }
    std::string folder = log.folder;
    if (!CreateFolder(folder)) {
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        if (ec) return false;
        folder = WithSlash((temp / fs::path(folder).relative_path()).string());
        if (!CreateFolder(folder)) return false;
    }
    DeleteOldLogs(folder);

    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string path = MakeUniqueFileName(MakeLogFileName(folder, local, GetLinkTimeStamp()));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::setvbuf(file, nullptr, _IONBF, 0);  // the log keeps its own buffer
    {
        LogLock guard(log);
        log.folder = folder;
        log.path = path;
        log.file = file;
    }
    StartWriteOutThread();
    Debug::Init(Sys::ExecutablePath().c_str());
    return true;
}

namespace Debug {

void Init(const char* exePath) {
    if (!Cat::Debug.IsEnabled()) return;
    const std::string header = FormatLogHeader(GatherSystemFacts(exePath));
    // Written as one block so that no other thread's line lands inside the header.
    LogWriteText(header.c_str(), header.size(), (Cat::Debug.Flags() & DebugCategory::kDebugger) != 0);
}

void Done() {
    {
        LogState& log = Log();
        LogLock guard(log);
        FlushRepeatsLocked(log, RepeatNow(), true);
    }
    char text[128];
    std::snprintf(text, sizeof text, "\r\n\r\n*** Debug::Done()\r\nTime (ms)\t%u\r\n\r\n\r\n",
                  Sys::TickCountMs() - s_startTick);
    LogWriteText(text, std::strlen(text), true);
    LogState& log = Log();
    LogLock guard(log);
    WriteOut(log, log.buffer, log.used);
    log.used = 0;
    // A crash report written without the lock leaves the file open: the thread that keeps the lock
    // may still hold the stream. Every byte is on disk already (the stream is unbuffered).
    if (!guard.Held()) return;
    if (log.file) std::fclose(log.file);
    log.file = nullptr;
}

void BeginCrashReport() { t_crashReporter = true; }

void HoldLogLockWhile(void (*fn)(void*), void* context) {
    LogLock guard(Log());
    fn(context);
}

size_t BufferedBytes() {
    LogState& log = Log();
    LogLock guard(log);
    return log.used;
}

void WriteOutBuffer() {
    LogState& log = Log();
    LogLock guard(log);
    WriteOut(log, log.buffer, log.used);
    log.used = 0;
}

void SetPeriodicWriteOut(bool on) { s_periodicWriteOut.store(on, std::memory_order_relaxed); }

void FlushRepeatedLines() {
    LogState& log = Log();
    LogLock guard(log);
    if (log.file) FlushRepeatsLocked(log, RepeatNow(), false);
}

void SetRepeatedLineInterval(uint32_t ms) { s_repeatIntervalMs.store(ms ? ms : 1, std::memory_order_relaxed); }
uint32_t GetRepeatedLineInterval() { return s_repeatIntervalMs.load(std::memory_order_relaxed); }
void SetRepeatedLineClock(uint32_t (*clock)()) { s_repeatClock.store(clock); }

}  // namespace Debug

}  // namespace QAR
