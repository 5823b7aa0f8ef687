// Child processes through posix_spawn of "/bin/sh -c", with pipes drained by poll.
#include "Platform/Sys/sysSpawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

extern char** environ;

namespace Sys {

namespace {

// Children started without waiting; their exit status is collected later so they do not stay
// behind as zombies.
std::mutex g_detachedLock;
std::vector<pid_t> g_detached;

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Exit code from a wait status, the shell's way: 128 + signal for a child ended by a signal.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int WaitForExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return ExitCodeOf(status);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// An unnamed temporary file holding the text, positioned at its start. The name exists only between
// mkostemp and unlink; the random suffix keeps it unpredictable in the shared folder.
int MakeInputFile(const std::string& text, int& fd) {
    std::string path = TempFolder() + "/qar-stdin-XXXXXX";
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    unlink(path.c_str());
    if (!WriteAll(fd, text.data(), text.size()) || lseek(fd, 0, SEEK_SET) != 0) {
        const int err = errno ? errno : EIO;
        CloseFd(fd);
        return err;
    }
    return 0;
}

// Reads what the pipe holds now into out. False once the pipe is at its end (or broken).
bool DrainPipe(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

// Collects both pipes until the child has ended, reading whatever arrives as it arrives, so a
// child that writes more than a pipe holds never blocks. Output that a grandchild still writes
// after the child ended is not waited for. Returns the exit code.
int CollectUntilExit(pid_t pid, int outFd, int errFd, ShellResult& result) {
    int fds[2] = {outFd, errFd};
    std::string* texts[2] = {&result.out, &result.err};
    for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // With a process descriptor the end of the child wakes the poll; without one we look every 10 ms.
    int pidFd = int(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    bool ended = false;
    while (!ended) {
        pollfd polls[3];
        int slots[3];
        nfds_t count = 0;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0) continue;
            polls[count] = {fds[i], POLLIN, 0};
            slots[count++] = i;
        }
        if (count == 0) break;  // both pipes closed: only the exit is left to wait for
        if (pidFd >= 0) {
            polls[count] = {pidFd, POLLIN, 0};
            slots[count++] = -1;
        }
        const int ready = poll(polls, count, pidFd >= 0 ? -1 : 10);
        if (ready < 0 && errno != EINTR) break;
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (slots[i] < 0 || polls[i].revents == 0) continue;
            const int slot = slots[i];
            if (!DrainPipe(fds[slot], *texts[slot])) CloseFd(fds[slot]);
        }
        const pid_t done = waitpid(pid, &status, WNOHANG);
        ended = done == pid || (done < 0 && errno != EINTR);
    }
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) DrainPipe(fds[i], *texts[i]);
        CloseFd(fds[i]);
    }
    CloseFd(pidFd);
    return ended ? ExitCodeOf(status) : WaitForExit(pid);
}

// Starts the program with the argument vector and the given standard streams (-1: our own), with
// default signal handling and an empty signal mask whatever the engine set for itself; the
// program is looked up on PATH when searchPath is set.
int SpawnArgv(const char* program, char* const argv[], bool searchPath, int in, int out, int errFd, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int err = posix_spawn_file_actions_init(&actions);
    if (err) return err;
    err = posix_spawnattr_init(&attr);
    if (err) {
        posix_spawn_file_actions_destroy(&actions);
        return err;
    }
    const int streams[3] = {in, out, errFd};
    for (int target = 0; target < 3 && !err; ++target) {
        if (streams[target] >= 0) err = posix_spawn_file_actions_adddup2(&actions, streams[target], target);
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (!err) err = posix_spawnattr_setsigmask(&attr, &none);
    if (!err) err = posix_spawnattr_setsigdefault(&attr, &all);
    if (!err) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!err) {
        err = searchPath ? posix_spawnp(&pid, program, &actions, &attr, argv, environ)
                         : posix_spawn(&pid, program, &actions, &attr, argv, environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return err;
}

// Starts "/bin/sh -c command".
int Spawn(const char* command, int in, int out, int errFd, pid_t& pid) {
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, const_cast<char*>(command), nullptr};
    return SpawnArgv(shell, argv, false, in, out, errFd, pid);
}

// The words the shell runs itself: a command starting with one of them is never looked up.
bool IsShellWord(std::string_view word) {
    static const std::string_view kWords[] = {
        ".",     ":",     "[",       "alias",  "bg",   "break", "case",  "cd",     "chdir",    "command",
        "continue", "do", "done",    "echo",   "elif", "else",  "esac",  "eval",   "exec",     "exit",
        "export", "false", "fc",     "fg",     "fi",   "for",   "getopts", "hash", "if",       "in",
        "jobs",  "kill",  "local",   "printf", "pwd",  "read",  "readonly", "return", "set",   "shift",
        "test",  "then",  "times",   "trap",   "true", "type",  "ulimit", "umask", "unalias",  "unset",
        "until", "wait",  "while",
    };
    for (std::string_view w : kWords)
        if (w == word) return true;
    return false;
}

// 0 when the file can be run, else ENOENT or EACCES.
int RunnableFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return ENOENT;
    return S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0 ? 0 : EACCES;
}

// Finds the program a command starts with, as the shell would, so a missing one is reported before
// anything starts: with and without waiting alike, and without the shell's own complaint on our
// standard error. Commands whose first word the shell would expand or run itself are left to it (0).
int CheckProgram(const std::string& command) {
    const size_t start = command.find_first_not_of(" \t\n");
    if (start == std::string::npos) return 0;
    const size_t end = command.find_first_of(" \t\n;|&<>()", start);
    const std::string word = command.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (word.find_first_of("'\"\\$`*?[]{}~=#!") != std::string::npos || IsShellWord(word)) return 0;
    if (word.find('/') != std::string::npos) return RunnableFile(word);
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    int found = ENOENT;
    for (size_t at = 0;;) {
        const size_t colon = folders.find(':', at);
        std::string folder = folders.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (folder.empty()) folder = ".";
        const int err = RunnableFile(folder + "/" + word);
        if (err == 0) return 0;
        if (err == EACCES) found = EACCES;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return found;
}

}  // namespace

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

std::string SystemMessage(int err) {
    char buffer[256];
    // The GNU strerror_r hands back its own text or fills the buffer.
    return std::string(strerror_r(err, buffer, sizeof buffer));
}

int ShellStartError(int exitCode) {
    if (exitCode == 127) return ENOENT;
    if (exitCode == 126) return EACCES;
    return 0;
}

void ReapDetachedChildren() {
    std::lock_guard<std::mutex> guard(g_detachedLock);
    size_t kept = 0;
    for (pid_t pid : g_detached) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == 0 || (done < 0 && errno == EINTR)) g_detached[kept++] = pid;
    }
    g_detached.resize(kept);
}

int StartShellCommand(const ShellCommand& cmd, ShellResult& result) {
    ReapDetachedChildren();
    result = ShellResult();
    int inFd = -1;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    auto closeAll = [&] {
        CloseFd(inFd);
        for (int& fd : outPipe) CloseFd(fd);
        for (int& fd : errPipe) CloseFd(fd);
    };
    int err = CheckProgram(cmd.command);
    if (!err && cmd.feedInput) err = MakeInputFile(cmd.input, inFd);
    if (!err && cmd.wait && (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)) err = errno;
    pid_t pid = 0;
    if (!err) err = Spawn(cmd.command.c_str(), inFd, outPipe[1], errPipe[1], pid);
    if (err) {
        closeAll();
        return err;
    }
    // The child holds its own copies now; the input file disappears once the child closes it.
    CloseFd(inFd);
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);
    result.pid = int32_t(pid);
    if (cmd.wait) {
        result.exitCode = CollectUntilExit(pid, outPipe[0], errPipe[0], result);
        outPipe[0] = errPipe[0] = -1;  // closed by the collector
    } else {
        std::lock_guard<std::mutex> guard(g_detachedLock);
        g_detached.push_back(pid);
    }
    return 0;
}

int RunProgram(const std::vector<std::string>& argv, ShellResult& result) {
    ReapDetachedChildren();
    result = ShellResult();
    if (argv.empty() || argv[0].empty()) return ENOENT;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int inFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int err = inFd < 0 ? errno : 0;
    if (!err && (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)) err = errno;
    pid_t pid = 0;
    const bool searchPath = argv[0].find('/') == std::string::npos;
    if (!err) err = SpawnArgv(args[0], args.data(), searchPath, inFd, outPipe[1], errPipe[1], pid);
    CloseFd(inFd);
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);
    if (err) {
        CloseFd(outPipe[0]);
        CloseFd(errPipe[0]);
        return err;
    }
    result.pid = int32_t(pid);
    result.exitCode = CollectUntilExit(pid, outPipe[0], errPipe[0], result);
    return 0;
}

int RunShellCommand(const char* command) {
    pid_t pid = 0;
    if (Spawn(command, -1, -1, -1, pid) != 0) return -1;
    return WaitForExit(pid);
}

}  // namespace Sys
