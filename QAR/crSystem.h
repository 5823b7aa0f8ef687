// System services and the process entry: the command line and its split, the two clocks, the
// executable's name and folder, the application name and language kept in the registry store, the
// operating-system version, the user's name and folders, and naming a thread.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"

namespace QAR {

// ---- process entry ------------------------------------------------------------------------------

// The application main the entry hands over to; its result is the process exit code.
using AppMainFn = int (*)();

// Stores the entry's arguments, reads the timer frequency and screen size, splits the command
// line, runs the application main, frees the split and returns the main's result. `instance`
// and `prevInstance` are kept only (there are no module handles here).
int WinMain(void* instance, void* prevInstance, const char* commandLine, int showFlag, AppMainFn appMain);
// The command line text of a C main: argv[1..] joined by single blanks (the program name left out).
std::string CommandLineFromArgs(int argc, const char* const* argv);

void InitSystemInfo();
// Splits the stored command line at blanks (0x20 only: tabs and quotes are ordinary characters).
void SplitCommandLine();
void FreeCommandLine();
int GetArgCount();
// The argument at a 0-based index; null when the index is negative or not below the count.
const char* GetArg(int index);
const char* GetProcessCommandLine();
int GetStartupScreenWidth();
int GetStartupScreenHeight();

// ---- clocks -------------------------------------------------------------------------------------

// Milliseconds and 10-microsecond units from the performance counter, wrapping at 32 bits; only
// differences mean anything. With a frequency of 0 both fall back to the tick count.
uint32_t GetTimeMs();
uint32_t GetTime10us();
// Low 32 bits of the performance-counter frequency, set by InitSystemInfo.
uint32_t GetTimerFrequency();
// The raw performance-counter reading, in units of GetTimerFrequency.
uint64_t ReadTimerCounter();
// Replaces the clock sources (counter, tick count) and the frequency; null sources restore the
// system's. For tests of the clock arithmetic.
void SetTimerSource(uint64_t (*counter)(), uint32_t (*tickCountMs)(), uint32_t frequency);

// ---- operating system ---------------------------------------------------------------------------

// Operating-system codes: 0 unknown, 1-4 the old consumer line, 5-9 the NT line up to 5.2, 10
// NT 6 or later.
enum class OSPlatform { Windows, NT, Other };
int ClassifyOSVersion(OSPlatform platform, uint32_t major, uint32_t minor, uint32_t build);
// This system's code: always 10 (a current system; never the old consumer line).
int GetOSVersion();
bool IsWin9x();
// The kernel as text: "Linux 6.1.0-18-amd64 x86_64".
std::string GetOSVersionText();

// ---- executable, text, folders, user ------------------------------------------------------------

// File name of the executable without its folder; "GetExecFilename doesnt work in console builds"
// when the executable's path cannot be read.
const char* GetExecFilename();
// Folder of the executable ending in "/"; "GetExecDirectory doesnt work in console builds" when
// the path cannot be read.
const char* GetExecDirectory();
// The two halves of an executable path as the two operations above cut it (at the last '/').
std::string ExecFilenameOf(const std::string& path);
std::string ExecDirectoryOf(const std::string& path);
// A single backslash becomes '/', a doubled one stays as two backslashes.
void ToForwardSlashes(char* text);
// Texts are UTF-8 throughout, so this is a copy.
std::string AnsiToUtf8(const char* text);

// Shell folder ids understood by GetSpecialFolderPath.
constexpr int kFolderDocuments = 0x05;
constexpr int kFolderAppData = 0x1A;
constexpr int kFolderPictures = 0x27;
// The folder's path without a trailing '/', or an empty text for an unknown id or unknown folder.
std::string GetSpecialFolderPath(int folderId);
std::string GetPicturesFolder();
std::string GetAppDataFolder();
std::string GetDocumentsFolder();
// The login name, "UNKNOWN" when it cannot be read.
std::string GetCurrentUserName();

// ---- application name and language --------------------------------------------------------------

// Sets the key name under "Software\Velorash Games" and forgets the cached name and language.
void SetAppKeyName(const char* name);
std::string GetAppKeyName();
// Fill the application-name or language cache from the registry ("AppName", else "appname";
// "Language", else "language"). Null, or the registry error category with the cache untouched.
ErrorCat GetRegistryAppName();
ErrorCat GetRegistryLanguage();
// The cached application name, read on first use; when the registry fails, or gives nothing and
// keepEmpty is false, the application key name.
std::string GetApplicationName(bool keepEmpty = false);
// The cached language, read on first use; "English" when the registry gives nothing.
std::string GetLanguage();

// Names the calling thread for debuggers and system tools.
void SetThreadName(const char* name);

}  // namespace QAR
