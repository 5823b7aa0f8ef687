// Catching faults of a guarded run: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (and a stack
// overflow, through an alternate signal stack) are caught, a snapshot of the faulting thread is
// taken inside the signal handler, and the guarded call is left for the report to be written in
// ordinary code. Also the executable's own symbols and loaded modules for the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Crash {

// Structured-exception codes that faults are reported as.
constexpr uint32_t kAccessViolation = 0xC0000005u;
constexpr uint32_t kInPageError = 0xC0000006u;
constexpr uint32_t kDatatypeMisalignment = 0x80000002u;
constexpr uint32_t kIllegalInstruction = 0xC000001Du;
constexpr uint32_t kPrivilegedInstruction = 0xC0000096u;
constexpr uint32_t kFloatDivideByZero = 0xC000008Eu;
constexpr uint32_t kFloatInexactResult = 0xC000008Fu;
constexpr uint32_t kFloatInvalidOperation = 0xC0000090u;
constexpr uint32_t kFloatOverflow = 0xC0000091u;
constexpr uint32_t kFloatUnderflow = 0xC0000093u;
constexpr uint32_t kIntegerDivideByZero = 0xC0000094u;
constexpr uint32_t kIntegerOverflow = 0xC0000095u;
constexpr uint32_t kStackOverflow = 0xC00000FDu;
// abort(): the status of a fatal application exit.
constexpr uint32_t kFatalAppExit = 0x40000015u;

// The exception code of a signal (its si_code refines it); a SIGSEGV on the guard pages below
// the thread's stack is a stack overflow.
uint32_t ExceptionCodeOf(int signal, int signalCode, bool stackOverflow);

constexpr int kCodeBytes = 32;
constexpr int kStackBytes = 1024;
constexpr int kMaxFrames = 64;

// The faulting thread as the signal handler found it. Everything is copied into this record, so
// the report can be written after the faulting frames are gone.
struct FaultInfo {
    int signal = 0;
    int signalCode = 0;
    uint32_t exceptionCode = 0;
    bool hasAccessAddress = false;  // a memory fault with the address it touched
    bool isWrite = false;
    uint64_t accessAddress = 0;

    uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0;
    uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
    uint64_t rip = 0, eflags = 0;
    uint16_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;

    // The bytes at the instruction pointer; readable[i] is false for a byte that cannot be read.
    uint8_t code[kCodeBytes] = {};
    bool codeReadable[kCodeBytes] = {};
    // The stack from the stack pointer up, at most kStackBytes and never past the stack's base.
    uint8_t stack[kStackBytes] = {};
    int stackSize = 0;
    bool stackReadable = false;
    // Return addresses of the faulting thread, innermost first, starting at the faulting frame.
    uint64_t frames[kMaxFrames] = {};
    int frameCount = 0;
};

// Called in ordinary code after a guarded call faulted, on the thread that faulted. It writes the
// report; when it returns the process ends with exit code -1.
using FaultHandler = void (*)(const FaultInfo& info, void* context);

// Runs body(context) with the guard: signal handlers installed for the process (once), an
// alternate signal stack for this thread. On a fault in this thread the call is abandoned and
// onFault runs; the process never returns from a fault. Guards nest; only the first fault of the
// process is reported and a fault of another thread while it is reported waits for the end.
void RunGuarded(void (*body)(void*), void* context, FaultHandler onFault, void* handlerContext);

// Whether the calling thread is inside RunGuarded: a fault raised now would be reported.
bool IsGuarded();

// Runs one step of a report (or any read that may fault) under its own protection: false when
// the step faulted, after which the caller goes on. For use on a thread inside RunGuarded or
// inside a FaultHandler.
bool TryStep(void (*step)(void*), void* context);

// Copies bytes of this process's memory without faulting; false (nothing copied) when the range
// is not readable. Safe inside a signal handler.
bool ReadMemory(uint64_t address, void* out, size_t size);

// The symbol of a code address from the loaded modules' dynamic symbol tables (link with
// -rdynamic for the executable's own functions).
struct SymbolInfo {
    std::string module;      // the module's path
    uint64_t moduleBase = 0; // its load address
    std::string name;        // demangled; empty when no symbol covers the address
    uint64_t symbolAddress = 0;
};
bool FindSymbol(uint64_t address, SymbolInfo* info);
// The address the executable was loaded at relative to its link-time addresses (0 when it is not
// position independent): a map file's addresses are link-time addresses.
uint64_t ExecutableLoadBias();

// The loaded modules in load order: path, load address and file size on disk.
struct ModuleInfo {
    std::string path;
    uint64_t base = 0;
    int64_t fileSize = 0;
};
void ListModules(void (*visit)(const ModuleInfo& module, void* context), void* context);

}  // namespace Crash
