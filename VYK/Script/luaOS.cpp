// The host os library.
#include "VYK/Script/luaOS.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Platform/Sys/sysSpawn.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/fsFileSystem.h"
#include "VYK/External/Lua/lauxlib.h"

namespace VYK {

namespace {

const uint64_t g_processStartNs = Sys::MonotonicNs();
std::atomic<ProcessClockFn> g_processClock{nullptr};

int64_t ElapsedMs() {
    if (ProcessClockFn clock = g_processClock.load()) return clock();
    return int64_t((Sys::MonotonicNs() - g_processStartNs) / 1000000);
}

// Script numbers carry the low 32 bits of a time; they come back sign-extended.
lua_Integer TimeToScript(int64_t t) { return lua_Integer(int32_t(uint32_t(uint64_t(t)))); }

// ---- clocks and dates ----

int os_clock(lua_State* L) {
    lua_pushinteger(L, lua_Integer(int32_t(ElapsedMs() / 1000 * 1000)));
    return 1;
}

int DateField(lua_State* L, const char* key, int def) {
    lua_getfield(L, -1, key);
    int value = def;
    if (lua_isnumber(L, -1)) value = int(lua_tointeger(L, -1));
    else if (def < 0) luaL_error(L, "field `%s' missing in date table", key);
    lua_pop(L, 1);
    return value;
}

int os_time(lua_State* L) {
    std::time_t t;
    if (lua_isnoneornil(L, 1)) {
        t = std::time(nullptr);
    } else {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_settop(L, 1);
        std::tm fields{};
        fields.tm_sec = DateField(L, "sec", 0);
        fields.tm_min = DateField(L, "min", 0);
        fields.tm_hour = DateField(L, "hour", 12);
        fields.tm_mday = DateField(L, "day", -1);
        fields.tm_mon = DateField(L, "month", -1) - 1;
        fields.tm_year = DateField(L, "year", -1) - 1900;
        // Without the field, the calendar decides whether summer time applies, so a date given as
        // day, month and year is noon on the clock of that day.
        lua_getfield(L, -1, "isdst");
        fields.tm_isdst = lua_isnil(L, -1) ? -1 : lua_toboolean(L, -1);
        lua_pop(L, 1);
        t = std::mktime(&fields);
    }
    if (t == std::time_t(-1)) lua_pushnil(L);
    else lua_pushinteger(L, TimeToScript(t));
    return 1;
}

void SetTableField(lua_State* L, const char* key, int value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

int os_date(lua_State* L) {
    const char* format = luaL_optstring(L, 1, "%c");
    std::time_t t = lua_isnoneornil(L, 2) ? std::time(nullptr) : std::time_t(luaL_checkinteger(L, 2));
    if (t == std::time_t(-1)) t = std::time(nullptr);
    std::tm fields{};
    bool converted;
    if (*format == '!') {
        ++format;
        converted = gmtime_r(&t, &fields) != nullptr;
    } else {
        converted = localtime_r(&t, &fields) != nullptr;
    }
    if (!converted) {
        lua_pushnil(L);
        return 1;
    }
    if (std::strcmp(format, "*t") == 0) {
        lua_createtable(L, 0, 9);
        SetTableField(L, "sec", fields.tm_sec);
        SetTableField(L, "min", fields.tm_min);
        SetTableField(L, "hour", fields.tm_hour);
        SetTableField(L, "day", fields.tm_mday);
        SetTableField(L, "month", fields.tm_mon + 1);
        SetTableField(L, "year", fields.tm_year + 1900);
        SetTableField(L, "wday", fields.tm_wday + 1);
        SetTableField(L, "yday", fields.tm_yday + 1);
        lua_pushboolean(L, fields.tm_isdst > 0);
        lua_setfield(L, -2, "isdst");
        return 1;
    }
    // strftime answers 0 both for a result that does not fit and for an empty one; a leading space
    // tells them apart, so an empty format gives the empty text.
    const std::string spaced = std::string(" ") + format;
    char buffer[257];
    const size_t n = std::strftime(buffer, sizeof buffer, spaced.c_str(), &fields);
    if (n == 0) luaL_error(L, "`date' format too long");
    lua_pushlstring(L, buffer + 1, n - 1);
    return 1;
}

int os_difftime(lua_State* L) {
    const int64_t t2 = luaL_checkinteger(L, 1);
    const int64_t t1 = luaL_optinteger(L, 2, 0);
    lua_pushinteger(L, lua_Integer(int32_t(uint32_t(uint64_t(t2 - t1)))));
    return 1;
}

// ---- environment and processes ----

int os_getenv(lua_State* L) {
    lua_pushstring(L, std::getenv(luaL_checkstring(L, 1)));
    return 1;
}

int os_execute(lua_State* L) {
    lua_pushinteger(L, Sys::RunShellCommand(luaL_checkstring(L, 1)));
    return 1;
}

// The process ends here without the application's teardown, so the log is closed first: its last
// lines and closing block reach the file.
int os_exit(lua_State* L) {
    const int code = int(luaL_optinteger(L, 1, 0));
    QAR::Debug::Done();
    std::exit(code);
}

int os_sleep(lua_State* L) {
    const lua_Integer ms = luaL_checkinteger(L, 1);
    if (ms > 0) Sys::SleepMs(uint32_t(ms));
    return 0;
}

int os_tmpname(lua_State* L) { luaL_error(L, "`tmpname' not supported"); }

// A field of the os.exec options: absent (nil) is fine, otherwise it must have the given kind.
bool ExecField(lua_State* L, const char* key, bool wantString, const char* message) {
    lua_getfield(L, 1, key);
    if (lua_isnil(L, -1)) return false;
    const bool fits = wantString ? lua_isstring(L, -1) != 0 : lua_type(L, -1) == LUA_TBOOLEAN;
    if (!fits) luaL_error(L, "%s", message);
    return true;
}

int os_exec(lua_State* L) {
    Sys::ShellCommand cmd;
    const int kind = lua_type(L, 1);
    if (kind == LUA_TTABLE) {
        lua_getfield(L, 1, "command");
        if (!lua_isstring(L, -1)) luaL_error(L, "'command' string expected");
        cmd.command = lua_tostring(L, -1);
        if (ExecField(L, "stdin", true, "'stdin' should be a string")) {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            cmd.input.assign(text, length);
            cmd.feedInput = true;
        }
        // Programs here get no console window of their own: title and show state are checked and
        // have nothing to act on.
        ExecField(L, "title", true, "'title' should be a string");
        if (ExecField(L, "wait", false, "'wait' should be a boolean")) cmd.wait = lua_toboolean(L, -1);
        ExecField(L, "hidden", false, "'hidden' should be a boolean");
        ExecField(L, "minimized", false, "'minimized' should be a boolean");
    } else if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
        cmd.command = lua_tostring(L, 1);
    } else {
        luaL_error(L, "table or string expected.");
    }
    if (cmd.command.empty()) luaL_error(L, "no command to execute.");

    Sys::ShellResult result;
    int err = Sys::StartShellCommand(cmd, result);
    // The shell starts whatever the command names; a program it cannot find or run is reported
    // like a failed start.
    if (!err && cmd.wait) err = Sys::ShellStartError(result.exitCode);
    if (err) {
        const std::string message = Sys::SystemMessage(err);
        lua_pushinteger(L, 1);
        lua_pushliteral(L, "");
        lua_pushlstring(L, message.data(), message.size());
        return 3;
    }
    lua_pushinteger(L, cmd.wait ? result.exitCode : 0);
    lua_pushlstring(L, result.out.data(), result.out.size());
    lua_pushlstring(L, result.err.data(), result.err.size());
    lua_pushinteger(L, result.pid);
    return 4;
}

// ---- files ----

int os_remove(lua_State* L) { return PushOutcome(L, QAR::FSDelete(luaL_checkstring(L, 1))); }

int os_rename(lua_State* L) {
    const char* from = luaL_checkstring(L, 1);
    const char* to = luaL_checkstring(L, 2);
    QAR::RCPtr<QAR::IFileSystem> root;
    QAR::GetRootFS(root);
    QAR::FSLockScope guard;
    return PushOutcome(L, root ? root->Rename(from, to) : QAR::RaiseError(QAR::Err::PathNotFound, "no root file system"));
}

// ---- locale ----

// Numbers are read and written the same everywhere in the engine, so scripts may change every
// part of the locale but the numeric one: a request for it is refused unless it names the
// plain locale, and "all" keeps it plain.
const char* SetScriptLocale(int category, const char* locale) {
    if (!locale) return std::setlocale(category, nullptr);
    if (category == LC_NUMERIC) {
        const bool plain = std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0;
        return plain ? std::setlocale(LC_NUMERIC, locale) : nullptr;
    }
    if (!std::setlocale(category, locale)) return nullptr;
    if (category == LC_ALL) std::setlocale(LC_NUMERIC, "C");
    return std::setlocale(category, nullptr);
}

int os_setlocale(lua_State* L) {
    static const int kCategories[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
    static const char* const kNames[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
    const char* locale = nullptr;
    if (!lua_isnoneornil(L, 1)) {
        if (lua_type(L, 1) != LUA_TSTRING) luaL_argerror(L, 1, "string expected");
        locale = lua_tostring(L, 1);
    }
    const int option = luaL_checkoption(L, 2, "all", kNames);
    lua_pushstring(L, SetScriptLocale(kCategories[option], locale));
    return 1;
}

const luaL_Reg kOsFunctions[] = {
    {"clock", os_clock},     {"date", os_date},         {"difftime", os_difftime}, {"execute", os_execute},
    {"exit", os_exit},       {"getenv", os_getenv},     {"remove", os_remove},     {"rename", os_rename},
    {"setlocale", os_setlocale}, {"time", os_time},     {"sleep", os_sleep},       {"tmpname", os_tmpname},
    {"exec", os_exec},       {nullptr, nullptr},
};

}  // namespace

void SetProcessClock(ProcessClockFn elapsedMs) { g_processClock.store(elapsedMs); }

int PushFailure(lua_State* L, QAR::ErrorCat err) {
    lua_pushnil(L);
    lua_pushstring(L, err.Text());
    return 2;
}

int PushOutcome(lua_State* L, QAR::ErrorCat err) {
    if (err) return PushFailure(L, err);
    lua_pushboolean(L, 1);
    return 1;
}

int OpenHostOs(lua_State* L) {
    luaL_register(L, "os", kOsFunctions);
    return 1;
}

}  // namespace VYK
