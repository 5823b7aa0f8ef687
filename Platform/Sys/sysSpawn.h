// Child processes started through the shell: a command line run by "/bin/sh -c", optionally fed a
// text on its standard input, and either left to run on its own or waited for with its standard
// output and standard error collected whole. A program given texts from outside runs with an
// argument vector instead, never through a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Sys {


struct ShellCommand {
    std::string command;
    // When set, `input` becomes the child's standard input (through an unnamed temporary file, so
    // a child that never reads it cannot block us and nothing is left on disk).
    bool feedInput = false;
    std::string input;
    // Wait for the child, collecting its standard output and error; otherwise it runs on its own
    // with our standard streams.
    bool wait = false;
};

struct ShellResult {
    int32_t pid = 0;
    // The shell's exit code (128 + signal number when a signal ended it); 0 when not waited for.
    int exitCode = 0;
    std::string out;
    std::string err;
};

// Starts the command. Returns 0, or the errno of the step that failed (temporary file, pipe,
// process); no descriptor stays open after a failure.
int StartShellCommand(const ShellCommand& cmd, ShellResult& result);

// The errno that a waited command's exit code stands for when the shell could not find (127) or
// could not run (126) the program; 0 for any other code.
int ShellStartError(int exitCode);

// Runs the program argv[0] (looked up on PATH when it holds no '/') with exactly these arguments,
// no shell between, and waits for it, collecting its standard output and error; its standard
// input is empty. Returns 0, or the errno of the step that failed: ENOENT when there is no such
// program, E2BIG when an argument is too long for the system to hand over.
int RunProgram(const std::vector<std::string>& argv, ShellResult& result);

// Runs the command with our standard streams and waits for it: its exit code as above, or -1 when
// the shell could not be started.
int RunShellCommand(const char* command);

// The system's text for an errno value.
std::string SystemMessage(int err);

// The folder for temporary files: $TMPDIR when set, else "/tmp".
std::string TempFolder();

// Collects the exit status of children that were not waited for and have ended since. Every
// start does this too, so ended children never pile up.
void ReapDetachedChildren();

}  // namespace Sys
