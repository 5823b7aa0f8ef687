// The run's log: one file per run in the per-user "logs/" folder, written through named
// categories that can be switched on and off, headed by executable, hardware and OS facts, and
// buffered in 64 KB. Lines from several threads never mix inside a line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace QAR {

// A named log category: a static object registered, by its constructor, at the front of one
// process-wide list. Flag value 2 also posts its lines to the console, value 4 also sends them to
// the debugger output; bit 0 is not read by the log.
class DebugCategory {
public:
    enum : int32_t { kConsole = 2, kDebugger = 4 };

    DebugCategory(const char* name, int32_t flags);
    DebugCategory(const DebugCategory&) = delete;
    DebugCategory& operator=(const DebugCategory&) = delete;

    const char* Name() const { return m_name; }
    int32_t Flags() const { return m_flags; }
    bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void SetEnabled(bool on) { m_enabled.store(on, std::memory_order_relaxed); }
    const DebugCategory* Next() const { return m_next; }

    // An information line: the text (cut at 16279 characters) with a line break added when it
    // has none. Callers test IsEnabled first (the QAR_LOG macro does).
    void Printf(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    // An error line "[<name> Error] <message>"; a format beginning with "%s(%d)" takes a file and
    // a line as its first two arguments and gives "<file>(<line>): [<name> Error] <message>".
    void Error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

private:
    int32_t m_flags;
    std::atomic<bool> m_enabled{true};
    const char* m_name;
    DebugCategory* m_next;
};

// The head of the category list (the last registered first).
const DebugCategory* FirstDebugCategory();
// Switches the first category of the list with exactly this name; false when there is none.
bool SetCategoryEnabled(const char* name, bool on);
DebugCategory* FindDebugCategory(const char* name);

// The categories of the engine, registered by the base library so that the configuration file can
// switch every one of them by name from the start.
namespace Cat {
extern DebugCategory Assert, Debug, System, Version, fsPool, memDbgAlloc, AllocStats, snd, LocCat, GrAnim,
    GrMesh, LuaGO, Core, DX9, ZQ, CreateRT, render, EntityPrecacheDbg, GameRenderObjectDbg, ParticleManager,
    AtlasManager, dbgDTMCat, ZQ_Shader, ConsoleInput, GrRObj, GrVF, SkMeshDbg, Construction, Classes,
    VYK_Entity, GO, SetStateDbg, realm, realms_browser, PFStats, Console;
}  // namespace Cat

// Source position of the last log call; every call site through the macros stores its own.
void SetLogSourcePosition(const char* file, int line);
const char* GetLogSourceFile();
int GetLogSourceLine();

// True once any error line has been written (DebugCategory::Error); it stays true for the run.
bool IsErrorRaised();

// Formats into 2048 characters and writes to the log, asking for debugger output too.
void DebugPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Appends text to the log buffer (writing the buffer out first when the text does not fit) and,
// when asked and both debugger-output switches are on, to the debugger output. Without an open
// log only the debugger output is reached. The whole text is written under one lock.
void LogWrite(const char* text, bool debuggerOutput);

// The log writer's debugger-output switch (the engine variable config.OutputDebugString); on.
void SetLogDebuggerOutput(bool on);
bool GetLogDebuggerOutput();

// The verbose-output switch: timing scopes log their durations only while it is on. On at start;
// the boot turns it on again in developer mode.
void SetVerboseOutput(bool on);
bool IsVerboseOutput();

// Opens the run's log: creates the log folder (falling back to the same name under the system's
// temporary folder), keeps only the newest logs, names the new log from the local time and the
// build's time stamp, makes the name unique and writes the header. The minidump file and the
// crash folder are kept for the crash guard. Returns false when no log could be opened.
bool InitDebug(const char* logFolder, const char* minidumpFile, const char* crashFolder);

constexpr int kKeptLogs = 20;
// Deletes all but the newest kKeptLogs "*.log" files of the folder (newest by modification time:
// a log is written only while its run lasts).
void DeleteOldLogs(const std::string& folder);
// "<folder><year><month><day>-<hh>.<mm>.<ss>-<stamp as 8 hex digits>.log"
std::string MakeLogFileName(const std::string& folder, const std::tm& localTime, uint32_t linkStamp);
// When the path exists, the first "<path without extension>-<n><extension>" (n = 1, 2, ...)
// that does not.
std::string MakeUniqueFileName(const std::string& path);

// The path on disk of a path of the virtual file system (its "OSPath" metadata), when the path does
// not begin with ':' and exists; otherwise the path unchanged. For log lines that name files.
std::string ToOSPath(const char* path);

// The build's time stamp, standing in for the executable's link time.
uint32_t GetLinkTimeStamp();
// "Www Mmm dd hh:mm:ss yyyy" of a unix time in local time (the asctime form, no line break).
std::string FormatAscTime(time_t t);

// Paths kept by InitDebug (the debug configuration file may replace the crash locations).
const std::string& GetLogFolder();
const std::string& GetLogFilePath();
// Renames the log file without replacing an existing one; the log's path follows it, and an open
// log goes on writing into the renamed file. False when the rename failed (nothing changes).
bool MoveLogFile(const std::string& newPath);
const std::string& GetMinidumpFile();
const std::string& GetCrashFolder();
void SetMinidumpFile(const std::string& path);
void SetCrashFolder(const std::string& folder);
// The linker map file for crash reports: by default beside the executable, named as it with the
// extension "map".
const std::string& GetMapFolder();
const std::string& GetMapFile();
void SetMapFile(const std::string& folder, const std::string& file);
std::string DefaultMapFile(const std::string& exePath);

// The facts of the log header.
struct SystemFacts {
    std::string exePath;
    uint32_t linkStamp = 0;
    std::string cpuName;
    int cpuCount = 0;
    uint64_t physicalMemoryBytes = 0;
    int memoryInUsePercent = 0;
    uint64_t diskFreeBytes = 0;
    std::string osName;  // "Linux"
    int osMajor = 0, osMinor = 0, osBuild = 0;
    std::string osExtra;  // the text that follows the version
    std::string myDocsFolder;
    std::string appDataFolder;
    uint32_t startTick = 0;
};
SystemFacts GatherSystemFacts(const char* exePath);
std::string FormatLogHeader(const SystemFacts& facts);

namespace Debug {
// Writes the header blocks through the "Debug" category.
void Init(const char* exePath);
// Writes the closing block, writes out the buffer and closes the file.
void Done();
// Bytes waiting in the buffer.
size_t BufferedBytes();
// Writes out what the buffer holds. A thread started with the first log does this once a second,
// so the file of a running or killed process holds its lines up to the last second.
void WriteOutBuffer();
// Switches that once-a-second write-out (on by default); tests of the buffer itself turn it off.
void SetPeriodicWriteOut(bool on);
// Repeated lines: a category's line with the same text from the same place (the logging macro's
// file and line, and the format) as one written within the interval is only counted, once it has
// been written kRepeatedLineBurst times; once the
// interval has passed a line "<text> [repeated <n> times in <s> s]" sums up the count and a new
// interval starts. A line quiet for a whole interval is written again when it returns. Debug::Done
// sums up what is left. The write-out thread sums up due lines once a second; this does it now.
void FlushRepeatedLines();
// How many times a line from one place is written in full before its repeats are only counted: an
// error that comes a few times is still seen each time, a loop that repeats it every frame is not.
constexpr uint32_t kRepeatedLineBurst = 8;
// The interval, 10 000 ms by default.
void SetRepeatedLineInterval(uint32_t ms);
uint32_t GetRepeatedLineInterval();
// The clock of the intervals in milliseconds (tests); null: the tick count.
void SetRepeatedLineClock(uint32_t (*clock)());
// Marks the calling thread as the one writing a crash report: from now on its writes wait for the
// log's lock only a bounded time and, once such a wait failed, write without it. A fault inside a
// log write, or on a thread that the crash stopped while it was writing, leaves the lock taken,
// and the report must not wait for it forever.
void BeginCrashReport();
// Runs fn(context) while the calling thread holds the log's lock (for tests of the crash path).
void HoldLogLockWhile(void (*fn)(void*), void* context);
}  // namespace Debug

}  // namespace QAR

// Log through a category when it is enabled, recording the call site first.
#define QAR_LOG(cat, ...)                                         \
    do {                                                          \
        if ((cat).IsEnabled()) {                                  \
            ::QAR::SetLogSourcePosition(__FILE__, __LINE__);      \
            (cat).Printf(__VA_ARGS__);                            \
        }                                                         \
    } while (0)
#define QAR_LOG_ERROR(cat, ...)                                   \
    do {                                                          \
        if ((cat).IsEnabled()) {                                  \
            ::QAR::SetLogSourcePosition(__FILE__, __LINE__);      \
            (cat).Error(__VA_ARGS__);                             \
        }                                                         \
    } while (0)
