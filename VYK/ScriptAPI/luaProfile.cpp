// Player profile and data-file functions for scripts.
#include "VYK/ScriptAPI/luaProfile.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "QAR/crMD5.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsLZSS.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsUtil.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaSystemQueries.h"
#include "VYK/ScriptAPI/luaWorldFunctions.h"

namespace VYK {

namespace {

using QAR::ErrorCat;
using QAR::IBlock;
using QAR::RCPtr;

constexpr char kProfilePath[] = "AppData/vevazad";
constexpr uint32_t kFingerprintChunk = 262144;
// No LZSS parameter packs more than 33 bytes into a 16-bit copy token, so a stored file never
// decodes to much more than 16 times its own size: a far larger size in the header is forged.
constexpr uint64_t kMaxLZSSExpansion = 32;
constexpr int64_t kMsPerDay = 86400000;

FileAgeClock g_fileAgeClock;

// --- the profile ----------------------------------------------------------------------------------

ErrorCat WriteProfile(const char* text, uint32_t length) {
    RCPtr<IBlock> file, packed;
    QAR_CHECK(QAR::FSOpen(file, kProfilePath, QAR::OpenRead | QAR::OpenWrite | QAR::OpenCreate | QAR::OpenTruncate));
    QAR_CHECK(QAR::CreateLZSSBlock(packed, file.Get()));
    QAR_CHECK(packed->SetSize(length));
    QAR_CHECK(packed->Write(0, text, length));
    // Flushed here, not on release, where a full disk would go unnoticed.
    QAR_CHECK(packed->Flush());
    packed = nullptr;
    return file->Flush();
}

// The code and, on success, the text. A file that opens but does not decode is corrupt, whatever
// the codec calls it; a size its pages could not hold is never allocated.
int32_t ReadProfile(std::string& out) {
    RCPtr<IBlock> file, packed;
    if (ErrorCat err = QAR::FSOpen(file, kProfilePath, QAR::OpenRead | QAR::OpenWrite)) return SaveErrorToCode(err);
    if (QAR::OpenLZSSBlock(packed, file.Get())) return kErrorFileCorrupt;
    const uint32_t size = packed->GetSize();
    if (size == 0 || size > uint64_t(file->GetSize()) * kMaxLZSSExpansion) return kErrorFileCorrupt;
    out.resize(size);
    if (packed->Read(0, out.data(), size)) return kErrorFileCorrupt;
    return kErrorNoError;
}

// A refused file operation: nil and the category text.
int PushFailure(lua_State* L, ErrorCat err) {
    lua_pushnil(L);
    lua_pushstring(L, err.Text());
    return 2;
}

ErrorCat Obfuscate(const char* source, const char* target) {
    RCPtr<IBlock> in, out, packed;
    QAR_CHECK(QAR::FSOpen(in, source, QAR::OpenSharedRead));
    QAR_CHECK(QAR::FSOpen(out, target, QAR::OpenNewFile | QAR::OpenRead | QAR::OpenShareRead | QAR::OpenShareWrite));
    QAR_CHECK(QAR::CreateLZSSBlock(packed, out.Get()));
    QAR_CHECK(QAR::CopyBlock(in.Get(), packed.Get()));
    return packed->Flush();
}

// The fingerprint's hex digest, or the empty text when the file cannot be read.
std::string Fingerprint(const char* path) {
    RCPtr<IBlock> file;
    if (QAR::FSOpen(file, path, QAR::OpenSharedRead)) return {};
    const std::unique_ptr<QAR::IHash> hash = QAR::CreateMd5Hash();
    hash->Init();
    const std::shared_ptr<const std::string> key = Vars::config_FileFingerprintKey.Get();
    hash->Update(key->data(), uint32_t(key->size()));
    if (HashBlockContent(*file, *hash, kFingerprintChunk)) return {};
    hash->Final();
    return hash->GetHexDigest();
}

// --- file age -----------------------------------------------------------------------------------

int64_t SystemUtcNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The zone's distance from UTC at a local time: the local fields read back through the system's
// zone rules (daylight saving included).
int64_t SystemZoneOffsetMs(int64_t localMs) {
    const std::time_t asUtc = std::time_t(localMs / 1000);
    std::tm fields{};
    if (!gmtime_r(&asUtc, &fields)) return 0;
    fields.tm_isdst = -1;
    const std::time_t utc = std::mktime(&fields);
    return utc == std::time_t(-1) ? 0 : (int64_t(asUtc) - int64_t(utc)) * 1000;
}

// The file's creation as UTC milliseconds; false when the file has no readable creation time.
bool CreationTimeUtc(const char* path, int64_t& out) {
    uint16_t t[8] = {};
    if (QAR::FSGetCreationTime(path, t) || t[1] < 1 || t[1] > 12 || t[3] < 1 || t[3] > 31) return false;
    const int64_t local = CivilToMs(t[0], t[1], t[3], t[4], t[5], t[6], t[7]);
    const auto offset = g_fileAgeClock.zoneOffsetMs ? g_fileAgeClock.zoneOffsetMs : SystemZoneOffsetMs;
    out = local - offset(local);
    return true;
}

bool CheckText(lua_State* L, const char*& text) {
    ParseResult parse = LuaParams<const char*>::Parse(L, text);
    if (!parse) ReportArgs(parse);
    return bool(parse);
}

}  // namespace

void SetFileAgeClock(const FileAgeClock& clock) { g_fileAgeClock = clock; }

int64_t CivilToMs(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                  int32_t milliseconds) {
    // Days since 1970-01-01 of the proleptic Gregorian calendar, counted in 400-year eras that
    // start on 1 March, so the leap day falls at the end of each year.
    const int64_t y = int64_t(year) - (month <= 2);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = era * 146097 + dayOfEra - 719468;
    return days * kMsPerDay + int64_t(hour) * 3600000 + int64_t(minute) * 60000 + int64_t(second) * 1000 +
           milliseconds;
}

}  // namespace VYK

namespace VYK::UtilityGlobals {

int WritePlayerProfile(lua_State* L) {
    const char* checked = nullptr;
    if (!CheckText(L, checked)) return 0;
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);  // zero bytes included
    return PushInteger(L, SaveErrorToCode(WriteProfile(text, uint32_t(length))));
}

int ReadPlayerProfile(lua_State* L) {
    std::string text;
    if (const int32_t code = ReadProfile(text); code != kErrorNoError) return PushInteger(L, code);
    lua_pushinteger(L, kErrorNoError);
    lua_pushlstring(L, text.data(), text.size());
    return 2;
}

int ObfuscateData(lua_State* L) {
    const char *source = nullptr, *target = nullptr;
    if (ParseResult parse = LuaParams<const char*, const char*>::Parse(L, source, target); !parse)
        return ReportArgs(parse);
    if (ErrorCat err = Obfuscate(source, target)) return PushFailure(L, err);
    return 0;
}

int UnobfuscateData(lua_State* L) {
    const char* path = nullptr;
    if (!CheckText(L, path)) return 0;
    std::string text;
    if (ErrorCat err = QAR::FSReadTextFile(path, text)) return PushFailure(L, err);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int AuthenticateFile(lua_State* L) {
    const char* path = nullptr;
    if (!CheckText(L, path)) return PushString(L, "");
    const std::string digest = Fingerprint(path);
    return PushString(L, digest.c_str());
}

// Whether the file was made at least days whole days ago: its local creation time and the clock
// compared in one time base. A file without a creation time counts as old.
int FileAgeOlderThanDays(lua_State* L) {
    const char* path = nullptr;
    int32_t days = 0;
    if (ParseResult parse = LuaParams<const char*, int>::Parse(L, path, days); !parse) return ReportArgs(parse);
    int64_t created = 0;
    if (!CreationTimeUtc(path, created)) return PushBoolean(L, true);
    const int64_t now = g_fileAgeClock.utcNowMs ? g_fileAgeClock.utcNowMs() : SystemUtcNowMs();
    return PushBoolean(L, created <= now - int64_t(days) * kMsPerDay);
}

// Kept for the scripts that call them: the text passes through unchanged.
int Entangle(lua_State* L) {
    const char* text = nullptr;
    if (!CheckText(L, text)) return PushString(L, "");
    lua_settop(L, 1);
    return 1;
}

int Disentangle(lua_State* L) { return Entangle(L); }

int IsEntangled(lua_State* L) {
    const char* text = nullptr;
    return PushBoolean(L, CheckText(L, text));
}

}  // namespace VYK::UtilityGlobals
