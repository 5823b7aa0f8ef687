// Error categories: an operation that can fail returns a static category text (null on success)
// and leaves "category -> detail" in the calling thread's error slot. Callers compare categories by
// pointer, stop at the first failure and pass the same category up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace QAR {

// A category is one static text; null means success. The wrapper costs no more than the pointer
// and exists so that the compiler flags every call whose failure nobody looks at; a caller that
// means to drop one writes `(void)Call(); // why`.
struct [[nodiscard]] ErrorCat {
    constexpr ErrorCat() = default;
    constexpr ErrorCat(std::nullptr_t) {}
    constexpr ErrorCat(const char* category) : m_text(category) {}

    explicit constexpr operator bool() const { return m_text != nullptr; }
    // The category text for logs and messages; null on success.
    constexpr const char* Text() const { return m_text; }

    // Categories are told apart by pointer: each is one static text.
    friend constexpr bool operator==(ErrorCat a, ErrorCat b) { return a.m_text == b.m_text; }
    friend constexpr bool operator==(ErrorCat a, const char* b) { return a.m_text == b; }

private:
    const char* m_text = nullptr;
};

// The category text, or "(no error)": lets test assertions show which category they got.
std::ostream& operator<<(std::ostream& out, ErrorCat cat);

namespace Err {
extern const char FileSystem[];        // "File Sytem Error" (sic: stored texts keep the spelling)
extern const char AccessDenied[];      // "Access Denied"
extern const char PathNotFound[];      // "Path Not Found"
extern const char FileNotFound[];      // "File Not Found"
extern const char NotReady[];          // "Not Ready"
extern const char TooManyOpenFiles[];  // "Too Many Open Files"
extern const char VolumeNotFound[];    // "Volume Not Found"
extern const char NoMoreFiles[];       // "No More Files"
extern const char WriteProtect[];      // "Write Protect"
extern const char SharingViolation[];  // "Sharing Violation"
extern const char DiskFull[];          // "Disk Full"
extern const char NoUnicodeTranslation[];  // "No Unicode Translation"
extern const char InvalidFormat[];     // "Invalid Format"
extern const char PoolError[];         // "Pool Error"
extern const char BlockError[];        // "Block Error"
extern const char AllocationError[];   // "Allocation Error"
extern const char NotSizable[];        // "Memory block is not sizable"
extern const char PersistError[];      // "Persist Error"
extern const char IniError[];          // "INI error"
extern const char XmlError[];          // "XML Error"
extern const char Utf8Overflow[];      // "UTF8 buffer overflow"
extern const char TempFile[];          // "Error creating temp file"
extern const char RegistryKey[];       // "Registry Key Error"
}  // namespace Err

constexpr int kErrorSlotCount = 32;
constexpr int kErrorTextSize = 2048;

struct ErrorSlot {
    uint32_t threadId;
    char text[kErrorTextSize];
};

// The calling thread's slot, taken on first use; null once all 32 slots are held by other threads.
ErrorSlot* GetErrorBuffer();
// The calling thread's slot text, or null when the thread has no slot. Never takes a slot.
const char* FindThreadErrorSlot();
// Clears every slot's thread id and text (not the count in use) and derives the trace root folder.
void InitErrorBuffers();
// Root folder used as the prefix of trace lines.
const char* GetErrorRootFolder();
// Derives the root folder from an executable path: cut at the first "/bin/", then at the last '/'.
// Exposed so the rule can be tested without moving the executable.
void DeriveErrorRootFolder(const char* exePath, char* out, int outSize);

// Records a failure: writes "%s -> %s" (category, formatted detail), or
// "%s -> no other information available" when fmt is null, and returns the category.
ErrorCat RaiseError(ErrorCat cat, const char* fmt = nullptr, ...)
    __attribute__((format(printf, 2, 3)));
// Appends further detail behind the text already in the slot, within the slot's size.
void AppendErrorDetail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Debugger-output switch shared by failure traces and log lines; on at start.
bool GetDebugOutputSwitch();
void SetDebugOutputSwitch(bool on);

// Passing a failure up: records the source position and, when debugger output is on, writes
// "<root><file>(<line>) :[ERROR] <slot text>" to the debugger output. Returns cat unchanged.
ErrorCat TraceError(ErrorCat cat, const char* file, int line);
// Last position recorded by TraceError.
const char* GetLastTraceFile();
int GetLastTraceLine();

// Text of a structured-exception code, for crash reports ("Unknown exception" for any other).
const char* GetExceptionName(uint32_t code);

// Declared for completeness: nothing constructs or throws it.
class Exception {
public:
    virtual ~Exception();
};

}  // namespace QAR

// Evaluates an expression returning an ErrorCat; on failure traces it and returns it from the caller.
#define QAR_CHECK(expr)                                                   \
    do {                                                                  \
        ::QAR::ErrorCat qarCheckErr_ = (expr);                            \
        if (qarCheckErr_) return ::QAR::TraceError(qarCheckErr_, __FILE__, __LINE__); \
    } while (0)

// For a failure no caller is left to take (a destructor, a release, a void interface): evaluates an
// expression returning an ErrorCat and traces a failure, which ends here.
#define QAR_REPORT(expr)                                                                \
    do {                                                                                \
        if (::QAR::ErrorCat qarReportErr_ = (expr))                                     \
            (void)::QAR::TraceError(qarReportErr_, __FILE__, __LINE__);                 \
    } while (0)
