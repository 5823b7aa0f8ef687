// Error categories, the per-thread error slots and the failure trace.
#include "QAR/crError.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>

#include "BuildInfo.h"
#include "Platform/Sys/sysThread.h"
#include "Platform/Sys/sysProcess.h"

namespace QAR {

namespace Err {
// The extern declarations in the header give these const arrays external linkage, so each category
// has one address in the whole program. ErrorCat compares that address, not the characters.
const char FileSystem[] = "File Sytem Error";
const char AccessDenied[] = "Access Denied";
const char PathNotFound[] = "Path Not Found";
const char FileNotFound[] = "File Not Found";
const char NotReady[] = "Not Ready";
const char TooManyOpenFiles[] = "Too Many Open Files";
const char VolumeNotFound[] = "Volume Not Found";
const char NoMoreFiles[] = "No More Files";
const char WriteProtect[] = "Write Protect";
const char SharingViolation[] = "Sharing Violation";
const char DiskFull[] = "Disk Full";
const char NoUnicodeTranslation[] = "No Unicode Translation";
const char InvalidFormat[] = "Invalid Format";
const char PoolError[] = "Pool Error";
const char BlockError[] = "Block Error";
const char AllocationError[] = "Allocation Error";
const char NotSizable[] = "Memory block is not sizable";
const char PersistError[] = "Persist Error";
const char IniError[] = "INI error";
const char XmlError[] = "XML Error";
const char Utf8Overflow[] = "UTF8 buffer overflow";
const char TempFile[] = "Error creating temp file";
const char RegistryKey[] = "Registry Key Error";
}  // namespace Err

namespace {

// A slot stays with its thread id for good: nothing here lowers the count. A later thread that is
// given the same id finds the old slot with its old text.
ErrorSlot g_slots[kErrorSlotCount];
// Slots in use. A slot is published by storing its thread id before the count is raised, so a
// reader scanning [0, count) only ever sees complete slots.
std::atomic<int> g_slotsInUse{0};
// Serialises only the taking of a new slot; lookups of existing slots go without a lock.
std::mutex g_takeSlotLock;

char g_rootFolder[1024] = "../";

std::atomic<bool> g_debugOutput{true};
// Keeps the recorded file and line a matching pair, and keeps debugger lines of different threads
// from mixing, since TraceError holds it while it writes.
std::mutex g_traceLock;
const char* g_traceFile = nullptr;
int g_traceLine = 0;

// The acquire load pairs with the release store in GetErrorBuffer, so the thread id of each
// counted slot is visible here.
ErrorSlot* FindSlot(uint32_t tid) {
    const int count = g_slotsInUse.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (g_slots[i].threadId == tid) return &g_slots[i];
    return nullptr;
}

}  // namespace

ErrorSlot* GetErrorBuffer() {
    const uint32_t tid = Sys::CurrentThreadId();
    // No second lookup is needed under the lock: a slot with this id is added by this very thread
    // only, so it cannot have appeared in between.
    if (ErrorSlot* slot = FindSlot(tid)) return slot;
    std::lock_guard<std::mutex> guard(g_takeSlotLock);
    const int count = g_slotsInUse.load(std::memory_order_relaxed);
    if (count >= kErrorSlotCount) return nullptr;
    g_slots[count].threadId = tid;
    g_slotsInUse.store(count + 1, std::memory_order_release);
    return &g_slots[count];
}

const char* FindThreadErrorSlot() {
    ErrorSlot* slot = FindSlot(Sys::CurrentThreadId());
    return slot ? slot->text : nullptr;
}

// "/home/game/bin/app" is cut to "/home/game" and then to "/home". "/game/bin/app" gives an empty
// root, while "/bin/app", with no slash left before the cut, falls back to "../" like a path
// without "/bin/".
void DeriveErrorRootFolder(const char* exePath, char* out, int outSize) {
    std::string path = exePath ? exePath : "";
    const size_t bin = path.find("/bin/");
    bool ok = false;
    if (bin != std::string::npos) {
        path.resize(bin);
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            path.resize(slash);
            ok = true;
        }
    }
    std::snprintf(out, outSize, "%s", ok ? path.c_str() : "../");
}

// Writes the slots and the root folder without a lock, so it has to run while no other thread
// raises or traces errors.
void InitErrorBuffers() {
    for (ErrorSlot& slot : g_slots) {
        slot.threadId = 0;
        slot.text[0] = 0;
    }
    DeriveErrorRootFolder(Sys::ExecutablePath().c_str(), g_rootFolder, sizeof g_rootFolder);
}

const char* GetErrorRootFolder() { return g_rootFolder; }

std::ostream& operator<<(std::ostream& out, ErrorCat cat) { return out << (cat ? cat.Text() : "(no error)"); }

// Replaces the thread's earlier text. When no slot is left only the detail is lost, as the
// category is still returned. The category must not be null, because its text is printed with
// "%s".
ErrorCat RaiseError(ErrorCat cat, const char* fmt, ...) {
    ErrorSlot* slot = GetErrorBuffer();
    if (!slot) return cat;
    if (!fmt) {
        std::snprintf(slot->text, kErrorTextSize - 1, "%s -> no other information available", cat.Text());
        return cat;
    }
    // The detail is formatted in a local buffer first, so an argument may point into the slot's
    // own text, for instance to wrap an earlier message; the slot is overwritten only afterwards.
    char detail[kErrorTextSize];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(detail, sizeof detail, fmt, args);
    va_end(args);
    std::snprintf(slot->text, kErrorTextSize - 1, "%s -> %s", cat.Text(), detail);
    return cat;
}

void AppendErrorDetail(const char* fmt, ...) {
    ErrorSlot* slot = GetErrorBuffer();
    if (!slot) return;
    const size_t used = std::strlen(slot->text);
    // Below this limit there is room for at least one character and the terminator: 2045 used
    // characters leave a size of 2. The arguments must not point into the slot, since it is
    // written in place.
    if (used >= kErrorTextSize - 2) return;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(slot->text + used, kErrorTextSize - 1 - used, fmt, args);
    va_end(args);
}

bool GetDebugOutputSwitch() { return g_debugOutput.load(std::memory_order_relaxed); }
void SetDebugOutputSwitch(bool on) { g_debugOutput.store(on, std::memory_order_relaxed); }

ErrorCat TraceError(ErrorCat cat, const char* file, int line) {
    // Source paths are reported relative to the source tree, as the engine's own paths are.
    const char* relative = file;
    const size_t prefix = std::strlen(ENGINE_SOURCE_DIR);
    if (std::strncmp(file, ENGINE_SOURCE_DIR, prefix) == 0) relative = file + prefix;
    // The format below supplies the separator, so a slash left over from the prefix would be
    // doubled.
    if (*relative == '/') ++relative;

    std::lock_guard<std::mutex> guard(g_traceLock);
    // Only the pointer is kept, so the string must live on, as a __FILE__ literal does. The
    // position is recorded even when debugger output is off.
    g_traceFile = file;
    g_traceLine = line;
    if (GetDebugOutputSwitch() && Sys::DebugOutputWanted()) {
        // Looks the slot up without taking one, so tracing does not use up a slot for a thread
        // that has recorded nothing.
        const char* text = FindThreadErrorSlot();
        char buffer[5120];
        std::snprintf(buffer, sizeof buffer, "%s/%s(%d) :[ERROR] %s\n", g_rootFolder, relative, line,
                      text ? text : "(null)");
        Sys::DebugOutput(buffer);
    }
    return cat;
}

const char* GetLastTraceFile() {
    std::lock_guard<std::mutex> guard(g_traceLock);
    return g_traceFile;
}

int GetLastTraceLine() {
    std::lock_guard<std::mutex> guard(g_traceLock);
    return g_traceLine;
}

// The results are string literals, so a caller may keep the pointer and nothing is allocated while
// a crash is being reported.
const char* GetExceptionName(uint32_t code) {
    switch (code) {
    case 0x80000002u: return "Datatype misalignment";
    case 0xC0000005u: return "Access violation";
    case 0xC0000006u: return "In page error";
    case 0xC000001Du: return "Illegal instruction";
    case 0xC0000025u: return "Noncontinuable exception";
    case 0xC0000026u: return "Invalid disposition";
    case 0xC000008Cu: return "Array bounds exceeded";
    case 0xC000008Du: return "Float denormal operand";
    case 0xC000008Eu: return "Float divide by zero";
    case 0xC000008Fu: return "Float inexact result";
    case 0xC0000090u: return "Float invalid operation";
    case 0xC0000091u: return "Float overflow";
    case 0xC0000092u: return "Float stack check";
    case 0xC0000093u: return "Float underflow";
    case 0xC0000094u: return "Integer divide by zero";
    case 0xC0000095u: return "Integer overflow";
    case 0xC0000096u: return "Privilege instruction";
    case 0xC00000FDu: return "Stack overflow";
    default: return "Unknown exception";
    }
}

Exception::~Exception() = default;

}  // namespace QAR
