// The crash guard and its report, and the modal dialogs that script errors and script assertions
// raise. A fault inside a guarded run writes the report into the log, moves the log to a crash
// file, files a copy in the crash folder under the faulting function's name and ends the process.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Crash/crashGuard.h"

namespace QAR {

// ---- crash guard --------------------------------------------------------------------------------

// Runs fn(context) inside the crash guard and returns its result. A fault inside (this thread's
// own: every engine thread runs its procedure through here) sets the crash flag, writes the report
// (PrintErrorInfo), calls the crash hook, closes the log, moves the crash files (MoveCrashFiles),
// copies the filed crash log to "crash.log" in the current folder, shuts the allocator down,
// releases the root file system and ends the process with exit code -1.
int RunGuarded(int (*fn)(void* context), void* context);
void RunGuarded(void (*fn)(void* context), void* context);

// Ends the process after a failed check of the engine's own consistency (a host-interface check of
// the script machine): the text goes to the log; on a thread inside a guarded run the crash report
// is written and the crash files are moved as for a fault; the log is closed and the process ends
// with exitCode.
[[noreturn]] void EndOnFailedCheck(const char* text, int exitCode);

// Writes the crash report of a fault through the log category "Debug"; once per process.
void PrintErrorInfo(const Crash::FaultInfo& info);

// Moves the log to "<user>-<log name>.crash" in the log folder (the log's path follows it, so
// GetLogFilePath names the crash file from then on) and files a copy in the crash folder, in a
// sub-folder named after the faulting function when it is known. Names that exist already get
// "-1", "-2", ... Returns the filed copy's path; empty when none was made.
std::string MoveCrashFiles();

// The faulting function's name as the report found it (at most 1024 characters); empty when no
// symbol names the faulting address.
const std::string& GetCrashFunctionName();
// A function name usable as a folder name: \ / : * ? " < > | become '_'.
std::string SanitizeCrashName(const std::string& name);
// The function's own name from a demangled symbol: "ns::CGame::Run(int) const" -> "Run".
std::string PlainSymbolName(const std::string& demangled);

// Writes the script host's part of a report (after "Last lua lines:"); set by the script host.
void SetScriptCrashInfo(void (*writer)());

// ---- script dialogs -----------------------------------------------------------------------------

// Button results of the script dialogs.
constexpr int kDialogDebug = 4667;
constexpr int kDialogAbort = 3;
constexpr int kDialogIgnore = 5;
constexpr int kDialogIgnoreAll = 4666;
// The exit code of a run ended by "&Abort": a run cut short is not a success.
constexpr int kAbortExitCode = 3;

// Shows the script dialog (buttons "&Debug", "&Abort", "&Ignore", "Ig&nore All") through the
// dialog hook and returns the pressed button's result; headless, or without a dialog hook, it
// answers kDialogIgnore. Its caption and text go to the "Debug" log category (when enabled) first,
// so the run's log keeps them whether or not anybody saw the dialog.
int ShowAssertDialog(const char* caption, const char* message);

// A script error: nothing (false) while another script dialog is open, after "Ig&nore All" or with
// config.LuaErrorMessage off. "&Abort" ends the process with kAbortExitCode; "&Debug" returns true
// (the caller breaks into the debugger); "&Ignore" and "Ig&nore All" return false.
bool LuaErrorDialog(const char* message);
// A failed script assertion: as LuaErrorDialog, captioned "Lua assert failed", with the text
// "<file>(<line>): <message>", the file cut to its last two path components.
bool LuaAssertDialog(const char* file, int line, const char* message);
// The last two components of a path ("a/b/c.lua" -> "b/c.lua"); '/' and '\' both separate.
const char* LastTwoPathComponents(const char* path);

// The engine variable config.LuaErrorMessage, set by the script host (on at start).
void SetLuaErrorMessageEnabled(bool on);
bool IsLuaErrorMessageEnabled();
// Turns both dialogs' ask-again flags on again (a new run of the tests, or a new session).
void ResetScriptDialogs();

}  // namespace QAR
