// Fault capture with sigaction on an alternate signal stack. The signal handler only copies the
// faulting thread's state into a static record (registers, code bytes, stack bytes, return
// addresses) and jumps back to the guard's frame; the report itself is written in ordinary code
// there, where the log, files and the allocator may be used.
#include "Platform/Crash/crashGuard.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace Crash {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The handler's own needs are small, but sanitizer-instrumented unwinding is not.
constexpr size_t kAltStackSize = 256 * 1024;
// A SIGSEGV this close to the low end of the thread's stack, with the stack pointer there too,
// is the stack running out.
constexpr uint64_t kOverflowSlack = 64 * 1024;

struct ThreadGuard {
    sigjmp_buf* guardJump;
    sigjmp_buf* stepJump;
    int depth;
    void* altStack;
    stack_t previousAltStack;
    uint64_t stackLow;
    uint64_t stackHigh;
};
// Initial-exec so that the signal handler reaches it without calling into the loader.
__attribute__((tls_model("initial-exec"))) thread_local ThreadGuard t_guard;

std::once_flag g_installOnce;
struct sigaction g_previous[NSIG];
// The thread id of the thread whose fault is being reported; 0 before any fault.
std::atomic<long> g_reporter{0};
FaultInfo g_fault;

// ReadMemory's pipe: writing from an unreadable address fails with EFAULT instead of faulting.
int g_probe[2] = {-1, -1};
std::atomic_flag g_probeBusy = ATOMIC_FLAG_INIT;
std::once_flag g_probeOnce;

void OpenProbe() {
    if (pipe2(g_probe, O_CLOEXEC | O_NONBLOCK) != 0) g_probe[0] = g_probe[1] = -1;
}

long ThreadId() { return static_cast<long>(gettid()); }

void SnapshotRegisters(FaultInfo& f, const ucontext_t* uc) {
    const greg_t* g = uc->uc_mcontext.gregs;
    f.rax = uint64_t(g[REG_RAX]);
    f.rbx = uint64_t(g[REG_RBX]);
    f.rcx = uint64_t(g[REG_RCX]);
    f.rdx = uint64_t(g[REG_RDX]);
    f.rsi = uint64_t(g[REG_RSI]);
    f.rdi = uint64_t(g[REG_RDI]);
    f.rbp = uint64_t(g[REG_RBP]);
    f.rsp = uint64_t(g[REG_RSP]);
    f.r8 = uint64_t(g[REG_R8]);
    f.r9 = uint64_t(g[REG_R9]);
    f.r10 = uint64_t(g[REG_R10]);
    f.r11 = uint64_t(g[REG_R11]);
    f.r12 = uint64_t(g[REG_R12]);
    f.r13 = uint64_t(g[REG_R13]);
    f.r14 = uint64_t(g[REG_R14]);
    f.r15 = uint64_t(g[REG_R15]);
    f.rip = uint64_t(g[REG_RIP]);
    f.eflags = uint64_t(g[REG_EFL]);
    // The kernel packs CS, GS, FS and SS into one slot; DS and ES are not saved (they hold the
    // same flat selector in every 64-bit thread), so they are read here.
    const uint64_t packed = uint64_t(g[REG_CSGSFS]);
    f.cs = uint16_t(packed);
    f.gs = uint16_t(packed >> 16);
    f.fs = uint16_t(packed >> 32);
    f.ss = uint16_t(packed >> 48);
    uint16_t ds = 0, es = 0;
    __asm__ volatile("mov %%ds, %0" : "=r"(ds));
    __asm__ volatile("mov %%es, %0" : "=r"(es));
    f.ds = ds;
    f.es = es;
}

void Snapshot(int signal, const siginfo_t* si, const ucontext_t* uc, const ThreadGuard& t) {
    FaultInfo& f = g_fault;
    f.signal = signal;
    f.signalCode = si->si_code;
    SnapshotRegisters(f, uc);

    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(si->si_addr));
    const bool memoryFault = (signal == SIGSEGV || signal == SIGBUS) && si->si_code > 0;
    bool overflow = false;
    if (signal == SIGSEGV && t.stackLow != 0) {
        overflow = f.rsp < t.stackLow + kOverflowSlack && address + kOverflowSlack >= t.stackLow &&
                   address < t.stackLow + kOverflowSlack;
    }
    f.exceptionCode = ExceptionCodeOf(signal, si->si_code, overflow);
    f.hasAccessAddress = memoryFault;
    f.accessAddress = address;
    // Bit 1 of the page-fault error code tells a write from a read.
    f.isWrite = memoryFault && (uint64_t(uc->uc_mcontext.gregs[REG_ERR]) & 2) != 0;

    if (ReadMemory(f.rip, f.code, kCodeBytes)) {
        std::fill(f.codeReadable, f.codeReadable + kCodeBytes, true);
    } else {
        for (int i = 0; i < kCodeBytes; ++i) f.codeReadable[i] = ReadMemory(f.rip + uint64_t(i), &f.code[i], 1);
    }

    uint64_t size = kStackBytes;
    if (t.stackHigh > f.rsp) size = std::min<uint64_t>(size, t.stackHigh - f.rsp);
    f.stackSize = 0;
    f.stackReadable = false;
    // Page by page, so a stack that ends early still shows what it has.
    while (uint64_t(f.stackSize) < size) {
        const uint64_t at = f.rsp + uint64_t(f.stackSize);
        const uint64_t pageEnd = (at | 4095) + 1;
        const uint64_t chunk = std::min(size - uint64_t(f.stackSize), pageEnd - at);
        if (!ReadMemory(at, f.stack + f.stackSize, chunk)) break;
        f.stackSize += int(chunk);
        f.stackReadable = true;
    }

    // The handler's own frames come first; the report starts at the faulting instruction.
    void* raw[kMaxFrames + 16];
    const int count = backtrace(raw, kMaxFrames + 16);
    int first = 0;
    for (int i = 0; i < count; ++i) {
        if (uint64_t(reinterpret_cast<uintptr_t>(raw[i])) == f.rip) {
            first = i;
            break;
        }
    }
    f.frameCount = 0;
    for (int i = first; i < count && f.frameCount < kMaxFrames; ++i)
        f.frames[f.frameCount++] = uint64_t(reinterpret_cast<uintptr_t>(raw[i]));
}

// A fault of a thread outside any guard goes to whoever handled the signal before us (the
// default action, or a sanitizer's report).
void PassOn(int signal, const siginfo_t* si) {
    sigaction(signal, &g_previous[signal], nullptr);
    // A fault repeats when the instruction runs again; a sent signal has to be sent again (it
    // stays pending until this handler returns).
    if (si->si_code <= 0) raise(signal);
}

void OnSignal(int signal, siginfo_t* si, void* context) {
    ThreadGuard& t = t_guard;
    if (t.stepJump) siglongjmp(*t.stepJump, 1);
    const long self = ThreadId();
    if (t.guardJump) {
        long expected = 0;
        if (g_reporter.compare_exchange_strong(expected, self)) {
            Snapshot(signal, si, static_cast<const ucontext_t*>(context), t);
            siglongjmp(*t.guardJump, 1);
        }
    }
    const long reporter = g_reporter.load();
    // A fault while writing the report, outside any protected step: nothing more can be done.
    if (reporter == self) _exit(255);
    // Another thread is reporting and will end the process.
    if (reporter != 0) {
        for (;;) pause();
    }
    PassOn(signal, si);
}

void Install() {
    // backtrace loads the unwinder on first use; do that now, not inside a signal handler.
    void* warm[2];
    backtrace(warm, 2);
    std::call_once(g_probeOnce, OpenProbe);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &OnSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaction(signal, &action, &g_previous[signal]);
}

void EnterThread(ThreadGuard& t) {
    pthread_attr_t attr;
    t.stackLow = t.stackHigh = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) {
            t.stackLow = uint64_t(reinterpret_cast<uintptr_t>(low));
            t.stackHigh = t.stackLow + size;
        }
        pthread_attr_destroy(&attr);
    }
    void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    t.altStack = stack == MAP_FAILED ? nullptr : stack;
    if (!t.altStack) return;
    stack_t alt;
    alt.ss_sp = t.altStack;
    alt.ss_size = kAltStackSize;
    alt.ss_flags = 0;
    if (sigaltstack(&alt, &t.previousAltStack) != 0) {
        munmap(t.altStack, kAltStackSize);
        t.altStack = nullptr;
    }
}

void LeaveThread(ThreadGuard& t) {
    if (!t.altStack) return;
    stack_t restore = t.previousAltStack;
    if (restore.ss_flags & SS_DISABLE) {
        restore.ss_sp = nullptr;
        restore.ss_size = 0;
        restore.ss_flags = SS_DISABLE;
    }
    sigaltstack(&restore, nullptr);
    munmap(t.altStack, kAltStackSize);
    t.altStack = nullptr;
}

}  // namespace

uint32_t ExceptionCodeOf(int signal, int signalCode, bool stackOverflow) {
    switch (signal) {
    case SIGSEGV: return stackOverflow ? kStackOverflow : kAccessViolation;
    case SIGBUS: return signalCode == BUS_ADRALN ? kDatatypeMisalignment : kInPageError;
    case SIGILL: return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? kPrivilegedInstruction : kIllegalInstruction;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV: return kIntegerDivideByZero;
        case FPE_INTOVF: return kIntegerOverflow;
        case FPE_FLTDIV: return kFloatDivideByZero;
        case FPE_FLTOVF: return kFloatOverflow;
        case FPE_FLTUND: return kFloatUnderflow;
        case FPE_FLTRES: return kFloatInexactResult;
        default: return kFloatInvalidOperation;
        }
    case SIGABRT: return kFatalAppExit;
    default: return 0;
    }
}

void RunGuarded(void (*body)(void*), void* context, FaultHandler onFault, void* handlerContext) {
    std::call_once(g_installOnce, Install);
    ThreadGuard& t = t_guard;
    if (t.depth++ == 0) EnterThread(t);
    sigjmp_buf jump;
    sigjmp_buf* const outer = t.guardJump;
    if (sigsetjmp(jump, 1) == 0) {
        t.guardJump = &jump;
        body(context);
        t.guardJump = outer;
        if (--t.depth == 0) LeaveThread(t);
        return;
    }
    // Back from the signal handler: the faulting frames are abandoned, g_fault holds them.
    t.guardJump = nullptr;
    onFault(g_fault, handlerContext);
    _exit(255);
}

bool IsGuarded() { return t_guard.guardJump != nullptr; }

bool TryStep(void (*step)(void*), void* context) {
    std::call_once(g_installOnce, Install);
    ThreadGuard& t = t_guard;
    sigjmp_buf jump;
    sigjmp_buf* const outer = t.stepJump;
    if (sigsetjmp(jump, 1) == 0) {
        t.stepJump = &jump;
        step(context);
        t.stepJump = outer;
        return true;
    }
    t.stepJump = outer;
    return false;
}

bool ReadMemory(uint64_t address, void* out, size_t size) {
    if (size == 0) return true;
    // Opened by the guard before any signal can arrive; here only for callers outside a guard.
    if (g_probe[1] < 0) std::call_once(g_probeOnce, OpenProbe);
    if (g_probe[1] < 0 || size > 4096) return false;
    // One reader at a time: the pipe holds one copy. Spin only briefly; this runs in a signal
    // handler and the holder could be the interrupted code of this very thread.
    int spins = 0;
    while (g_probeBusy.test_and_set(std::memory_order_acquire)) {
        if (++spins > 100000) return false;
    }
    // Raw system calls: the memory is read as it is, not as a sanitizer's interceptor would
    // judge it (a stack dump crosses its red zones on purpose).
    const ssize_t written = syscall(SYS_write, g_probe[1], reinterpret_cast<const void*>(uintptr_t(address)), size);
    bool ok = written == ssize_t(size);
    if (written > 0) {
        // Drain what went in, whole or not.
        const ssize_t got = syscall(SYS_read, g_probe[0], out, size_t(written));
        ok = ok && got == written;
    }
    g_probeBusy.clear(std::memory_order_release);
    return ok;
}

bool FindSymbol(uint64_t address, SymbolInfo* info) {
    *info = SymbolInfo();
    Dl_info dl;
    void* entry = nullptr;
    if (dladdr1(reinterpret_cast<void*>(uintptr_t(address)), &dl, &entry, RTLD_DL_SYMENT) == 0) return false;
    const ElfW(Sym)* sym = static_cast<const ElfW(Sym)*>(entry);
    info->module = dl.dli_fname ? dl.dli_fname : "";
    info->moduleBase = uint64_t(reinterpret_cast<uintptr_t>(dl.dli_fbase));
    // dladdr gives the nearest exported symbol below the address; past its size the address
    // belongs to some function that was not exported.
    if (!dl.dli_sname || !dl.dli_saddr) return false;
    const uint64_t start = uint64_t(reinterpret_cast<uintptr_t>(dl.dli_saddr));
    if (sym && sym->st_size != 0 && address - start >= sym->st_size) return false;
    int status = 0;
    char* demangled = abi::__cxa_demangle(dl.dli_sname, nullptr, nullptr, &status);
    info->name = status == 0 && demangled ? demangled : dl.dli_sname;
    std::free(demangled);
    info->symbolAddress = start;
    return true;
}

uint64_t ExecutableLoadBias() {
    uint64_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* module, size_t, void* out) -> int {
            *static_cast<uint64_t*>(out) = uint64_t(module->dlpi_addr);
            return 1;  // the executable comes first
        },
        &bias);
    return bias;
}

void ListModules(void (*visit)(const ModuleInfo& module, void* context), void* context) {
    std::vector<ModuleInfo> modules;
    dl_iterate_phdr(
        [](dl_phdr_info* module, size_t, void* out) -> int {
            auto& list = *static_cast<std::vector<ModuleInfo>*>(out);
            ModuleInfo m;
            m.path = module->dlpi_name ? module->dlpi_name : "";
            m.base = uint64_t(module->dlpi_addr);
            // The executable has no name in the list; its image starts at its first segment.
            if (list.empty() && m.path.empty()) {
                char exe[PATH_MAX];
                const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
                if (n > 0) m.path.assign(exe, size_t(n));
            }
            for (int i = 0; i < module->dlpi_phnum; ++i) {
                if (module->dlpi_phdr[i].p_type == PT_LOAD) {
                    m.base = uint64_t(module->dlpi_addr) + module->dlpi_phdr[i].p_vaddr;
                    break;
                }
            }
            list.push_back(std::move(m));
            return 0;
        },
        &modules);
    // Called outside the loader's lock, so a visitor may do what it likes.
    for (ModuleInfo& m : modules) {
        struct stat st;
        if (m.path.empty() || stat(m.path.c_str(), &st) != 0) continue;  // no file: the vdso
        m.fileSize = int64_t(st.st_size);
        visit(m, context);
    }
}

}  // namespace Crash
