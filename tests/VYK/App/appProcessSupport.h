// The built executable run as a child process in a game folder of the test's own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Sys/sysProcess.h"

extern char** environ;

namespace AppProcess {

namespace fs = std::filesystem;

// The executable and the demo content lie beside the test program in the build folder.
inline fs::path BuildFolder() { return fs::path(Sys::ExecutablePath()).parent_path().parent_path(); }
inline fs::path Executable() { return BuildFolder() / "bin" / "solvara3"; }

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The exit code of a child, or -1 when it did not exit by itself.
inline int WaitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Starts the executable in a folder; standard output goes into `stdoutFd` and standard error into
// `stderrPath` when given. -1 when it could not start.
inline pid_t Start(const fs::path& folder, int stdoutFd, const fs::path& stderrPath = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (!stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = Executable().string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Runs the executable to its end with standard output into a file; the exit code, or -1.
inline int Run(const fs::path& folder, const fs::path& output, const fs::path& errors = {}) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return -1;
    const pid_t pid = Start(folder, fd, errors);
    close(fd);
    return pid < 0 ? -1 : WaitExit(pid);
}

}  // namespace AppProcess
