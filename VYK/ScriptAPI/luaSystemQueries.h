// Members of the scripts' utility globals that report facts about the machine, the build and the
// run (clock, network, processor, build identity), the safe-mode and developer flags, and the
// file-system and allocator statistics, which this engine does not keep.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"

struct lua_State;

namespace QAR {
class IBlock;
class IHash;
class IVersion;
struct DateTime;
}  // namespace QAR

namespace VYK {

// The program's version as boot read it, or the built-in one before boot.
const QAR::IVersion& CurrentVersion();

// The application's safe-mode flag: read by video playback and the renderer's options; nothing
// sets it, scripts clear it.
bool IsSafeModeOn();
void SetSafeMode(bool on);

// "%08x%04x%04x%08x" of n, the major and minor version and the XOR of the four big-endian words of
// the file's MD5 digest; the file is read in chunks. The file's error category when it cannot be
// opened or read.
[[nodiscard]] QAR::ErrorCat FormatUserUpdateString(int32_t n, const char* path, std::string& out);

// Feeds the block's bytes to the hash in chunks of at most chunkSize bytes, so a large file never
// sits in memory whole; the first failing read ends it.
[[nodiscard]] QAR::ErrorCat HashBlockContent(QAR::IBlock& block, QAR::IHash& hash, uint32_t chunkSize);

// The local date and time ExtractVideoModeEx stamps (null: the system's); for tests.
void SetVideoModeDateSource(void (*now)(QAR::DateTime& out));

}  // namespace VYK

namespace VYK::UtilityGlobals {

int GetClock(lua_State* L);
int IsThereInternetConnection(lua_State* L);
int IsDeveloper(lua_State* L);
int StartInSafeMode(lua_State* L);
int ClearSafeModeFlag(lua_State* L);
int GetProcessorDescription(lua_State* L);
int GetBuildType(lua_State* L);
int GetUserUpdateString(lua_State* L);
int ExtractVideoModeEx(lua_State* L);
int GetFsStats(lua_State* L);
int DumpFsLog(lua_State* L);
int SaveLoadOrder(lua_State* L);
int SaveAllocStats(lua_State* L);
int ResetAllocStats(lua_State* L);
int XenonAchievementUnlock(lua_State* L);

}  // namespace VYK::UtilityGlobals
