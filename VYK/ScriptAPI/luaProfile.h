// The player's profile and the data-file functions of the scripts' utility globals: the profile is
// one text kept LZSS-compressed in "AppData/vevazad"; beside it scripts compress any file into the
// same form, read files back as text, fingerprint them and ask how old they are.
#pragma once

#include <cstdint>

struct lua_State;

namespace VYK {

// The clock FileAgeOlderThanDays compares with: now in UTC milliseconds since 1970, and the local
// zone's distance from UTC (milliseconds east) at a local time given in the same count. Null
// members use the system's; tests inject a fixed clock and zone.
struct FileAgeClock {
    int64_t (*utcNowMs)() = nullptr;
    int64_t (*zoneOffsetMs)(int64_t localMs) = nullptr;
};
void SetFileAgeClock(const FileAgeClock& clock);

// Milliseconds since 1970 of a calendar date and time, counted without any zone.
int64_t CivilToMs(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                  int32_t milliseconds);

}  // namespace VYK

namespace VYK::UtilityGlobals {

int WritePlayerProfile(lua_State* L);
int ReadPlayerProfile(lua_State* L);
int ObfuscateData(lua_State* L);
int UnobfuscateData(lua_State* L);
int AuthenticateFile(lua_State* L);
int FileAgeOlderThanDays(lua_State* L);
int Entangle(lua_State* L);
int Disentangle(lua_State* L);
int IsEntangled(lua_State* L);

}  // namespace VYK::UtilityGlobals
