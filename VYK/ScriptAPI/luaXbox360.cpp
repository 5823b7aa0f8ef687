/*
 * Registers a table of fixed answers as Lua globals, all of them served by a single C function.
 * Registration stores the index of a row in each closure; a call reads the index back, checks the
 * arguments the row asks for and pushes the row's answer. No state is kept between calls, so
 * starting or cancelling something never changes what a later query returns. A new stub with a
 * known argument form and answer takes one more row and a higher count in the assertion, while a
 * new form or answer also needs an enum value and a case in the matching switch.
 */
#include "VYK/ScriptAPI/luaXbox360.h"

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// What a stub checks before it answers; the others ignore their arguments.
enum class Args { None, String, StringBool, Number };

enum class Answer {
    Nothing,
    True,
    False,
    Complete,       // 100, 0: a transfer at 100 percent without error
    TrueNewTable,   // true and a fresh empty table
    NewTable,
    NoStorageError, // 0, the storage error code "no error"
    TrueTrue,
};

// One row of the table. The name is used as the global's name at registration, and the other two
// fields are read on every call.
struct Stub {
    const char* name;
    Args args;
    Answer answer;
};

// The order of the rows is free, because each index is taken from this same table at registration
// and not written down anywhere else.
const Stub kStubs[] = {
    {"Xbox360TestUnmountTMS", Args::None, Answer::Nothing},
    {"Xbox360TestMountTMS", Args::None, Answer::Nothing},
    {"Xbox360IsTitleStorageError", Args::None, Answer::Nothing},
    {"Xbox360IsTitleStorageDownloaded", Args::None, Answer::Nothing},
    {"Xbox360CancelTitleStorageDownload", Args::None, Answer::Nothing},
    {"Xbox360StartTitleStorageDownload", Args::None, Answer::Nothing},
    {"Xbox360PlayerCard", Args::None, Answer::Nothing},
    {"Xbox360CancelDownload", Args::None, Answer::Nothing},
    {"Xbox360StartGameClipDownload", Args::None, Answer::Nothing},
    {"Xbox360StartGameClipUpload", Args::None, Answer::Nothing},
    {"Xbox360LastLiveError", Args::None, Answer::Nothing},
    {"Xbox360ClearLiveError", Args::None, Answer::Nothing},
    {"Xbox360SetActiveController", Args::None, Answer::Nothing},
    {"Xbox360PresenceSetInfo", Args::None, Answer::Nothing},
    {"Xbox360PresenceSetMap", Args::None, Answer::Nothing},
    {"Xbox360GetLeaderboardPage", Args::None, Answer::Nothing},
    {"Xbox360StartGettingLeaderboardPage", Args::None, Answer::Nothing},
    {"Xbox360IsScoreSubmitted", Args::None, Answer::Nothing},
    {"Xbox360IsGameEnded", Args::None, Answer::Nothing},
    {"Xbox360IsGameStarted", Args::None, Answer::Nothing},
    {"Xbox360CancelGame", Args::None, Answer::Nothing},
    {"Xbox360GameEnd", Args::None, Answer::Nothing},
    {"Xbox360SubmitScore", Args::None, Answer::Nothing},
    {"Xbox360GameStart", Args::None, Answer::Nothing},
    {"Xbox360IsTextInputComplete", Args::None, Answer::Nothing},
    {"Xbox360RequestTextInput", Args::None, Answer::Nothing},
    {"Xbox360QueryAchievements", Args::None, Answer::Nothing},
    {"Xbox360ShowSaveDeviceUI", Args::None, Answer::Nothing},
    {"Xbox360ShowSignInUI", Args::None, Answer::Nothing},
    {"Xbox360IsOwnContent", Args::None, Answer::True},
    {"Xbox360AllowUserContent", Args::None, Answer::True},
    {"Xbox360HasStorage", Args::None, Answer::True},
    {"Xbox360HasLive", Args::None, Answer::True},
    {"Xbox360UnmountContent", Args::None, Answer::True},
    {"Xbox360GetSignInStatus", Args::None, Answer::True},
    {"Xbox360IsGameClipDownloaded", Args::None, Answer::False},
    {"Xbox360IsGameClipUploaded", Args::None, Answer::False},
    {"Xbox360IsUIOpen", Args::None, Answer::False},
    {"Xbox360GetGameClipDownloadProgress", Args::None, Answer::Complete},
    {"Xbox360GetGameClipUploadProgress", Args::None, Answer::Complete},
    {"Xbox360GetAchievements", Args::None, Answer::TrueNewTable},
    {"Xbox360GetSaveGameFiles", Args::None, Answer::NewTable},
    {"Xbox360DeleteContent", Args::String, Answer::True},
    {"Xbox360MountContent", Args::StringBool, Answer::NoStorageError},
    {"Xbox360IsAchievementUnlockFinished", Args::Number, Answer::TrueTrue},
    {"Xbox360UnlockAchievement", Args::Number, Answer::True},
};
// Adding or dropping a row stops the build until the count is changed too, so a stub can't vanish
// unnoticed.
static_assert(sizeof kStubs / sizeof kStubs[0] == 46);

// Returns null when the arguments fit, otherwise the message to report. The parsed values are
// thrown away, since no answer depends on them.
const char* CheckArgs(lua_State* L, Args args) {
    const char* text = nullptr;
    bool flag = false;
    int32_t number = 0;
    switch (args) {
    case Args::None: return nullptr;
    case Args::String: return LuaParams<const char*>::Parse(L, text).message;
    case Args::StringBool: return LuaParams<const char*, bool>::Parse(L, text, flag).message;
    case Args::Number: return LuaParams<int>::Parse(L, number).message;
    }
    // Reached only by a value outside the enum, which no row holds.
    return nullptr;
}

// Pushes the answer and returns how many values it pushed, as Lua expects from a C function. From
// here on a plain Answer means this function, while Answer:: still finds the enum.
int Answer(lua_State* L, Answer answer) {
    switch (answer) {
    case Answer::Nothing: return 0;
    case Answer::True: return PushBoolean(L, true);
    case Answer::False: return PushBoolean(L, false);
    case Answer::Complete:
        // Results reach the script in the order they are pushed, so the percentage must go before
        // the error code.
        lua_pushinteger(L, 100);
        lua_pushinteger(L, 0);
        return 2;
    case Answer::TrueNewTable:
        lua_pushboolean(L, 1);
        // A new table for each call, so a script that fills or changes it does not affect the next
        // answer.
        lua_newtable(L);
        return 2;
    case Answer::NewTable: lua_newtable(L); return 1;
    case Answer::NoStorageError: return PushInteger(L, 0);
    case Answer::TrueTrue:
        lua_pushboolean(L, 1);
        lua_pushboolean(L, 1);
        return 2;
    }
    return 0;
}

// One function serves every stub: its row is the closure's upvalue.
int CallStub(lua_State* L) {
    // The index is not range checked: it is a row number that RegisterXbox360Functions stored, and
    // scripts pass arguments, not upvalues. For Xbox360DeleteContent("a") the row asks for one
    // string, the check passes and the script gets true.
    const Stub& stub = kStubs[lua_tointeger(L, lua_upvalueindex(1))];
    if (const char* message = CheckArgs(L, stub.args)) {
        ReportLuaError(L, message, 1);
        // With wrong arguments the stub's answer is withheld, so the script gets no result at all.
        return 0;
    }
    return Answer(L, stub.answer);
}

}  // namespace

void RegisterXbox360Functions(lua_State* L) {
    for (size_t i = 0; i < sizeof kStubs / sizeof kStubs[0]; ++i) {
        lua_pushinteger(L, static_cast<lua_Integer>(i));
        // Takes the index off the stack into the closure, and lua_setglobal then takes the
        // closure, so each turn leaves the stack as it found it.
        lua_pushcclosure(L, CallStub, 1);
        lua_setglobal(L, kStubs[i].name);
    }
}

}  // namespace VYK
