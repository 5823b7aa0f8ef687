// System services and the process entry.
#include "QAR/crSystem.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/Sys/sysFolders.h"
#include "Platform/Sys/sysOS.h"
#include "Platform/Sys/sysProcess.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crHooks.h"
#include "QAR/crRegistry.h"

namespace QAR {

namespace {

// Written by the entry before the application main runs and freed after it returns.
struct ProcessGlobals {
    void* instance = nullptr;
    void* prevInstance = nullptr;
    // Stays as given for the whole run; the splitting works on argCopy.
    std::string commandLine;
    int showFlag = 0;
    int argCount = 0;
    // The command line with its blanks turned into terminators. argVector points into this buffer,
    // so it must not grow or move while arguments are in use.
    std::vector<char> argCopy;
    std::vector<char*> argVector;
    int screenWidth = 0;
    int screenHeight = 0;
};

ProcessGlobals& Globals() {
    // Built on first use, so it is ready whichever code asks first. The members have no lock.
    static ProcessGlobals g;
    return g;
}

// Counts per second of the counter. While it is 0, GetTimeMs and GetTime10us use the millisecond
// tick instead.
std::atomic<uint32_t> g_frequency{0};
std::atomic<uint64_t (*)()> g_counter{nullptr};
std::atomic<uint32_t (*)()> g_tickCount{nullptr};

// The name caches: SetAppKeyName may run on any thread, so they sit under one lock and are
// handed out as copies.
struct NameCaches {
    std::mutex lock;
    std::string appKeyName;
    // Empty means "not known yet" for this and the language; the getters then ask the registry.
    std::string appName;
    std::string language;
};

NameCaches& Names() {
    static NameCaches n;
    return n;
}

uint32_t ScaleCounter(uint64_t counter, uint32_t frequency, int64_t unitsPerSecond) {
    // counter * units / frequency, split so the product cannot overflow after a long uptime
    // (a plain product leaves 64 bits after about 106 days at a 1 GHz counter).
    const int64_t c = static_cast<int64_t>(counter);
    const int64_t f = frequency;
    // Whole seconds and the remainder are scaled apart. 2,500,000,000 counts at 1 GHz in
    // milliseconds: 2 * 1000 + 500,000,000 * 1000 / 1,000,000,000 = 2500. The frequency must not
    // be 0, which both callers test first. The result is cut to 32 bits and so wraps.
    return static_cast<uint32_t>((c / f) * unitsPerSecond + (c % f) * unitsPerSecond / f);
}

uint64_t ReadCounter() {
    // Loaded once, so the pointer tested is the pointer called even if SetTimerSource replaces it
    // in between.
    auto counter = g_counter.load();
    return counter ? counter() : Sys::MonotonicNs();
}

uint32_t ReadTickCount() {
    auto tick = g_tickCount.load();
    return tick ? tick() : Sys::TickCountMs();
}

// An executable cache: the initial text until the path can be read, then the derived text.
struct ExecCache {
    explicit ExecCache(const char* initial) : text(initial) {}
    std::mutex lock;
    // Set after text has its final value. The release store and the acquire load make that text
    // visible to readers that skip the lock.
    std::atomic<bool> done{false};
    std::string text;
};

const char* FillExecCache(ExecCache& cache, std::string (*derive)(const std::string&)) {
    if (cache.done.load(std::memory_order_acquire)) return cache.text.c_str();
    std::lock_guard<std::mutex> guard(cache.lock);
    // Tested again under the lock, because another thread may have filled the cache while this one
    // waited.
    if (!cache.done.load(std::memory_order_relaxed)) {
        const std::string path = Sys::ExecutablePath();
        // An empty path leaves done unset, so the initial text is returned and the next call tries
        // again.
        if (!path.empty()) {
            cache.text = derive(AnsiToUtf8(path.c_str()));
            cache.done.store(true, std::memory_order_release);
        }
    }
    return cache.text.c_str();
}

// Reads one value of the application's key "Software\Velorash Games\<key name>" below the
// local-machine root, trying the exact name first and then its lower-case spelling.
ErrorCat ReadAppValue(const char* name, const char* lowerName, std::string* out) {
    // A copy, taken before the registry is read, so the name lock is not held during the slow
    // part.
    const std::string keyName = GetAppKeyName();
    // All three start as kRegNone because the closes at the end run on the error path too, where
    // some keys were never opened.
    RegKey software = kRegNone, company = kRegNone, app = kRegNone;
    ErrorCat err = RegistryOpenKey(kRegLocalMachine, "Software", kRegAccessRead, software);
    if (!err) err = RegistryOpenKey(software, "Velorash Games", kRegAccessRead, company);
    if (!err) err = RegistryOpenKey(company, keyName.c_str(), kRegAccessRead, app);
    if (!err) {
        *out = RegistryReadString(app, name);
        // A value that is empty under both spellings is no error: the caller gets null and an
        // empty text, and chooses the fallback itself.
        if (out->empty()) *out = RegistryReadString(app, lowerName);
    }
    RegistryCloseKey(app);
    RegistryCloseKey(company);
    RegistryCloseKey(software);
    return err;
}

}  // namespace

// ---- process entry ------------------------------------------------------------------------------

int WinMain(void* instance, void* prevInstance, const char* commandLine, int showFlag, AppMainFn appMain) {
    // The order matters: the command line is stored before it is split, and the arguments are
    // freed after appMain returns, so pointers from GetArg last as long as the application main.
    ProcessGlobals& g = Globals();
    g.instance = instance;
    g.prevInstance = prevInstance;
    g.commandLine = commandLine ? commandLine : "";
    g.showFlag = showFlag;
    InitSystemInfo();
    SplitCommandLine();
    const int result = appMain ? appMain() : 0;
    FreeCommandLine();
    return result;
}

std::string CommandLineFromArgs(int argc, const char* const* argv) {
    std::string text;
    // Starts at 1 to leave the program's own name out. A null argument still gets its blank: "a",
    // null, "b" becomes "a  b", which SplitCommandLine counts as two arguments.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text.push_back(' ');
        text += argv[i] ? argv[i] : "";
    }
    return text;
}

void InitSystemInfo() {
    // Replaces a frequency set earlier by SetTimerSource but leaves its functions in place, so a
    // custom source with another frequency has to be set after this call.
    g_frequency.store(static_cast<uint32_t>(Sys::kCounterFrequency));
    ProcessGlobals& g = Globals();
    // Zeroed first, so that without a desktopSize hook the size reads as 0 by 0.
    g.screenWidth = g.screenHeight = 0;
    if (auto desktopSize = Hooks().desktopSize) desktopSize(&g.screenWidth, &g.screenHeight);
}

void SplitCommandLine() {
    ProcessGlobals& g = Globals();
    const std::string& line = g.commandLine;
    g.argCopy.assign(line.begin(), line.end());
    // Ends the last argument, which has no blank behind it. The copy has its full size before the
    // first pointer into it is taken.
    g.argCopy.push_back('\0');
    // An argument starts at a non-blank that is first or follows a blank, so runs of blanks count
    // once: "  -a  b" gives 2. Tabs and quotes are ordinary characters.
    int count = 0;
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] != ' ' && (i == 0 || line[i - 1] == ' ')) ++count;
    g.argVector.clear();
    g.argVector.reserve(static_cast<size_t>(count));
    // The tests read the untouched line, not the copy: there the blanks before an argument have
    // already become zero bytes and no start would be found.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ')
            g.argCopy[i] = '\0';
        else if (i == 0 || line[i - 1] == ' ')
            g.argVector.push_back(&g.argCopy[i]);
    }
    g.argCount = count;
}

void FreeCommandLine() {
    ProcessGlobals& g = Globals();
    g.argVector.clear();
    g.argVector.shrink_to_fit();
    g.argCopy.clear();
    g.argCopy.shrink_to_fit();
    // With the count at 0, GetArg returns null from here on. Pointers it handed out earlier are no
    // longer valid.
    g.argCount = 0;
}

int GetArgCount() { return Globals().argCount; }

const char* GetArg(int index) {
    ProcessGlobals& g = Globals();
    // Index 0 is the first argument after the program's name.
    if (index < 0 || index >= g.argCount) return nullptr;
    return g.argVector[static_cast<size_t>(index)];
}

const char* GetProcessCommandLine() { return Globals().commandLine.c_str(); }
int GetStartupScreenWidth() { return Globals().screenWidth; }
int GetStartupScreenHeight() { return Globals().screenHeight; }

// ---- clocks -------------------------------------------------------------------------------------

uint32_t GetTimeMs() {
    const uint32_t f = g_frequency.load();
    if (f == 0) return ReadTickCount();
    // The 32-bit result wraps after about 49.7 days, so times are best compared by unsigned
    // difference.
    return ScaleCounter(ReadCounter(), f, 1000);
}

uint32_t GetTime10us() {
    const uint32_t f = g_frequency.load();
    // The fallback counts in the same unit but moves in steps of 100, one per millisecond. On the
    // counter or the tick, this clock passes 2^32 after about 11.9 hours.
    if (f == 0) return ReadTickCount() * 100u;
    return ScaleCounter(ReadCounter(), f, 100000);
}

uint32_t GetTimerFrequency() { return g_frequency.load(); }

uint64_t ReadTimerCounter() { return ReadCounter(); }

void SetTimerSource(uint64_t (*counter)(), uint32_t (*tickCountMs)(), uint32_t frequency) {
    // A null function goes back to the platform's own clock. The frequency has to be that of the
    // counter in use, and 0 switches both time functions to the tick count.
    g_counter.store(counter);
    g_tickCount.store(tickCountMs);
    g_frequency.store(frequency);
}

// ---- operating system ---------------------------------------------------------------------------

int ClassifyOSVersion(OSPlatform platform, uint32_t major, uint32_t minor, uint32_t build) {
    // Codes 1 to 4 are the ones IsWin9x accepts; combinations not listed give 0.
    if (platform == OSPlatform::NT) {
        if (major <= 3) return 5;
        if (major == 4) return minor == 0 ? 6 : 0;
        if (major == 5) {
            // Minor 0, 1 and 2 give 7, 8 and 9.
            if (minor <= 2) return static_cast<int>(7 + minor);
            return 0;
        }
        return 10;
    }
    if (platform == OSPlatform::Windows && major == 4) {
        if (minor < 10) return 1;
        // The low 16 bits alone hold the build number compared here: 0x040A08AE counts as 0x08AE =
        // 2222 and gives 3.
        if (minor < 90) return (build & 0xFFFF) < 2222 ? 2 : 3;
        return 4;
    }
    return 0;
}

// The fixed version 6.0 gives code 10, which also makes IsWin9x false.
int GetOSVersion() { return ClassifyOSVersion(OSPlatform::NT, 6, 0, 0); }

bool IsWin9x() {
    const int code = GetOSVersion();
    return code >= 1 && code <= 4;
}

std::string GetOSVersionText() { return Sys::OSDescription(); }

// ---- executable, text, folders, user ------------------------------------------------------------

std::string ExecFilenameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExecDirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // Keeps the final slash, so a file name can be appended directly: "/opt/game/app" splits into
    // "/opt/game/" and "app". Without a slash the directory is empty and the name is the whole
    // path.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* GetExecFilename() {
    // Each getter has its own cache, because the cache keeps the derived text and not the path.
    static ExecCache cache("GetExecFilename doesnt work in console builds");
    return FillExecCache(cache, ExecFilenameOf);
}

const char* GetExecDirectory() {
    static ExecCache cache("GetExecDirectory doesnt work in console builds");
    return FillExecCache(cache, ExecDirectoryOf);
}

void ToForwardSlashes(char* text) {
    if (!text) return;
    for (char* p = text; *p; ++p) {
        if (*p != '\\') continue;
        // Reading p[1] is within the text, as it is at worst the terminator. "Data\Maps" becomes
        // "Data/Maps", while the leading pair of "\\host\x" stays and the single one changes.
        if (p[1] == '\\')
            ++p;  // a doubled backslash stays as it is
        else
            *p = '/';
    }
}

// The bytes are copied unchanged; null gives an empty text.
std::string AnsiToUtf8(const char* text) { return text ? std::string(text) : std::string(); }

std::string GetSpecialFolderPath(int folderId) {
    switch (folderId) {
        case kFolderDocuments: return Sys::DocumentsFolder();
        case kFolderAppData: return Sys::DataHome();
        case kFolderPictures: return Sys::PicturesFolder();
        default: return {};
    }
}

std::string GetPicturesFolder() { return GetSpecialFolderPath(kFolderPictures); }
std::string GetAppDataFolder() { return GetSpecialFolderPath(kFolderAppData); }
std::string GetDocumentsFolder() { return GetSpecialFolderPath(kFolderDocuments); }

std::string GetCurrentUserName() {
    std::string name = Sys::UserName();
    return name.empty() ? std::string("UNKNOWN") : name;
}

// ---- application name and language --------------------------------------------------------------

void SetAppKeyName(const char* name) {
    NameCaches& n = Names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.appKeyName = name ? name : "";
    // Both texts were read or derived under the old key name; clearing them makes the next getter
    // read again.
    n.appName.clear();
    n.language.clear();
}

std::string GetAppKeyName() {
    NameCaches& n = Names();
    std::lock_guard<std::mutex> guard(n.lock);
    return n.appKeyName;
}

ErrorCat GetRegistryAppName() {
    std::string text;
    // Reads before taking the lock: ReadAppValue calls GetAppKeyName, which locks the same
    // non-recursive mutex, and would deadlock if it were held here. On an error the cached name
    // stays as it was.
    if (ErrorCat err = ReadAppValue("AppName", "appname", &text)) return err;
    NameCaches& n = Names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.appName = text;
    return nullptr;
}

ErrorCat GetRegistryLanguage() {
    std::string text;
    if (ErrorCat err = ReadAppValue("Language", "language", &text)) return err;
    NameCaches& n = Names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.language = text;
    return nullptr;
}

std::string GetApplicationName(bool keepEmpty) {
    NameCaches& n = Names();
    {
        // This guard ends with its block, because GetRegistryAppName takes the lock itself.
        std::lock_guard<std::mutex> guard(n.lock);
        if (!n.appName.empty()) return n.appName;
    }
    const ErrorCat err = GetRegistryAppName();
    std::lock_guard<std::mutex> guard(n.lock);
    // A failed read falls back to the key name whatever keepEmpty says; keepEmpty matters when the
    // value was read but is empty. An empty name is not remembered as known, so the next call
    // reads the registry again.
    if (err || (n.appName.empty() && !keepEmpty)) n.appName = n.appKeyName;
    return n.appName;
}

std::string GetLanguage() {
    NameCaches& n = Names();
    {
        std::lock_guard<std::mutex> guard(n.lock);
        if (!n.language.empty()) return n.language;
    }
    const ErrorCat err = GetRegistryLanguage();
    std::lock_guard<std::mutex> guard(n.lock);
    // The fallback is cached like a value that was read, so the registry is not asked again until
    // SetAppKeyName clears it.
    if (err || n.language.empty()) n.language = "English";
    return n.language;
}

void SetThreadName(const char* name) { Sys::SetCurrentThreadName(name); }

}  // namespace QAR
